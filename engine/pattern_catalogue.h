// The 24 screen patterns as presets of the four renderer families, and the "Pattern" popup mapping.
#pragma once

#include <string>

namespace dw {

struct PatternInfo {
    const char* name;     // popup name
    int family;           // DW_FAM_*
    int sub;              // variant inside the family
    int default_shape;    // shape used when "Element Shape" is Auto; never Auto itself
    float base_angle;     // degrees added to "Angle"
    float base_aspect;    // factor on "Element Aspect"
    float base_rotation;  // degrees added to "Element Rotation"
    float wave_amp;       // cells at "Distortion" 100 %
    float wave_len;       // cells at "Distortion Size" 100 %
    float irreg;          // irregularity at "Distortion" 100 %
    float size_var;       // built-in random size variation, fraction +-
};

// Row of a pattern id; any id outside 0..23 gives the "Grid Dots Angle" row.
const PatternInfo& pattern_info(int id);

// Popup item (1-based, with one separator before "Crosshatch") -> pattern id; total over all ints.
int pattern_from_popup(int item);

// Pattern id -> popup item (ids outside 0..23 are shown as the default pattern).
int pattern_to_popup(int id);

// "Grid|Grid Angle|...|(-|Crosshatch|Concentric Circles|Spiral", built once.
const std::string& pattern_popup_text();

}  // namespace dw
