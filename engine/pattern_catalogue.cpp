/*
 * Holds one preset row per pattern id and translates between ids and popup items. Row order is id
 * order, and the popup text is built from the same rows, so moving a row changes both what an id
 * draws and what an item is called. The separator uses up an item number of its own, so item and
 * id differ by one before it and by two after it.
 */
#include "engine/pattern_catalogue.h"

#include "kernel/DotwrightTypes.h"

namespace dw {
namespace {

// Stands in for out-of-range ids and for popup items of zero or less; items past the end go to the
// spiral instead.
constexpr int kDefaultPattern = DW_PAT_GRID_DOTS_ANGLE;
// Must stay DW_PAT_CROSSHATCH + 1: 21 names come before the separator, which makes it item 22. A
// pattern added ahead of it shifts both.
constexpr int kSeparatorItem = 22;  // popup item of the "(-" line, before "Crosshatch"

// clang-format off
constexpr PatternInfo kPatterns[DW_NUM_PATTERNS] = {
    {"Grid",                 DW_FAM_DOTS,    DW_LAT_SQUARE,    DW_SHAPE_CIRCLE, 0.0f,   1.0f, 0.0f, 0.0f,  8.0f,  0.0f, 0.0f},
    {"Grid Angle",           DW_FAM_DOTS,    DW_LAT_SQUARE,    DW_SHAPE_EUCLID, 45.0f,  1.0f, 0.0f, 0.0f,  8.0f,  0.0f, 0.0f},
    {"Grid Dots",            DW_FAM_DOTS,    DW_LAT_SQUARE,    DW_SHAPE_EUCLID, 0.0f,   1.0f, 0.0f, 0.0f,  8.0f,  0.0f, 0.0f},
    {"Grid Dots Angle",      DW_FAM_DOTS,    DW_LAT_SQUARE,    DW_SHAPE_CIRCLE, 45.0f,  1.0f, 0.0f, 0.0f,  8.0f,  0.0f, 0.0f},
    {"Vertical Lines",       DW_FAM_LINES,   DW_LINE_STRAIGHT, DW_SHAPE_CIRCLE, 90.0f,  1.0f, 0.0f, 0.0f,  8.0f,  0.0f, 0.0f},
    {"Horizontal Lines",     DW_FAM_LINES,   DW_LINE_STRAIGHT, DW_SHAPE_CIRCLE, 0.0f,   1.0f, 0.0f, 0.0f,  8.0f,  0.0f, 0.0f},
    {"Angle Lines 1",        DW_FAM_LINES,   DW_LINE_STRAIGHT, DW_SHAPE_CIRCLE, -62.0f, 1.0f, 0.0f, 0.0f,  8.0f,  0.0f, 0.0f},
    {"Angle Lines 2",        DW_FAM_LINES,   DW_LINE_STRAIGHT, DW_SHAPE_CIRCLE, 33.0f,  1.0f, 0.0f, 0.0f,  8.0f,  0.0f, 0.0f},
    {"Grain",                DW_FAM_NOISE,   DW_NOISE_GRAIN,   DW_SHAPE_CIRCLE, 0.0f,   1.0f, 0.0f, 0.0f,  8.0f,  1.0f, 0.0f},
    {"Petroglyph",           DW_FAM_NOISE,   DW_NOISE_PETRO,   DW_SHAPE_CIRCLE, 0.0f,   1.0f, 0.0f, 0.0f,  8.0f,  1.0f, 0.0f},
    {"Pavers",               DW_FAM_VORONOI, DW_VOR_PAVERS,    DW_SHAPE_CIRCLE, 0.0f,   1.0f, 0.0f, 0.0f,  8.0f,  1.0f, 0.0f},
    {"Plasma",               DW_FAM_NOISE,   DW_NOISE_PLASMA,  DW_SHAPE_CIRCLE, 0.0f,   1.0f, 0.0f, 0.0f,  8.0f,  1.0f, 0.0f},
    {"Pebbles",              DW_FAM_VORONOI, DW_VOR_PEBBLES,   DW_SHAPE_CIRCLE, 0.0f,   1.0f, 0.0f, 0.0f,  8.0f,  1.0f, 0.0f},
    {"Pointillism 1",        DW_FAM_DOTS,    DW_LAT_NOISEWARP, DW_SHAPE_CIRCLE, 0.0f,   1.0f, 0.0f, 0.28f, 6.0f,  0.0f, 0.14f},
    {"Pointillism 2",        DW_FAM_DOTS,    DW_LAT_JITTER,    DW_SHAPE_CIRCLE, 0.0f,   1.0f, 0.0f, 0.0f,  8.0f,  0.8f, 0.2f},
    {"Mesh Wave",            DW_FAM_DOTS,    DW_LAT_MESH,      DW_SHAPE_EUCLID, 45.0f,  1.4f, 0.0f, 0.28f, 11.0f, 0.0f, 0.0f},
    {"Dot Mesh Wave",        DW_FAM_DOTS,    DW_LAT_DIAGMESH,  DW_SHAPE_CIRCLE, 45.0f,  1.0f, 0.0f, 0.6f,  12.0f, 0.0f, 0.0f},
    {"Dot Wave",             DW_FAM_DOTS,    DW_LAT_ROWWAVE,   DW_SHAPE_CIRCLE, 30.0f,  1.0f, 0.0f, 0.5f,  8.0f,  0.0f, 0.0f},
    {"Line Wave Angle",      DW_FAM_LINES,   DW_LINE_WAVE_A,   DW_SHAPE_CIRCLE, 72.0f,  1.0f, 0.0f, 1.6f,  24.0f, 0.0f, 0.0f},
    {"Line Wave Vertical",   DW_FAM_LINES,   DW_LINE_WAVE_V,   DW_SHAPE_CIRCLE, 90.0f,  1.0f, 0.0f, 2.0f,  30.0f, 0.0f, 0.0f},
    {"Line Wave Horizontal", DW_FAM_LINES,   DW_LINE_WAVE_H,   DW_SHAPE_CIRCLE, 0.0f,   1.0f, 0.0f, 1.0f,  12.0f, 0.0f, 0.0f},
    {"Crosshatch",           DW_FAM_LINES,   DW_LINE_CROSS,    DW_SHAPE_CIRCLE, 45.0f,  1.0f, 0.0f, 0.0f,  8.0f,  0.0f, 0.0f},
    {"Concentric Circles",   DW_FAM_LINES,   DW_LINE_RINGS,    DW_SHAPE_CIRCLE, 0.0f,   1.0f, 0.0f, 0.0f,  8.0f,  0.0f, 0.0f},
    {"Spiral",               DW_FAM_LINES,   DW_LINE_SPIRAL,   DW_SHAPE_CIRCLE, 0.0f,   1.0f, 0.0f, 0.0f,  8.0f,  0.0f, 0.0f},
};
// clang-format on

}  // namespace

const PatternInfo& pattern_info(int id) {
    // The range test keeps a bad id from indexing outside the array. The reference is to a
    // constant table, so callers may keep it.
    if (id < 0 || id >= DW_NUM_PATTERNS) return kPatterns[kDefaultPattern];
    return kPatterns[id];
}

int pattern_from_popup(int item) {
    if (item <= 0) return kDefaultPattern;
    if (item < kSeparatorItem) return item - 1;
    if (item == kSeparatorItem) return DW_PAT_CROSSHATCH;
    // Past the separator two is taken off: item 23 becomes id 21 and item 24 becomes id 22. Item
    // 25 and above fall through to the last return.
    if (item < DW_NUM_PATTERNS + 1) return item - 2;
    return DW_PAT_SPIRAL;
}

int pattern_to_popup(int id) {
    if (id < 0 || id >= DW_NUM_PATTERNS) id = kDefaultPattern;
    // Undoes pattern_from_popup for valid ids: id 20 gives item 21 and id 21 gives item 23, so the
    // separator's item 22 is never returned.
    return id < DW_PAT_CROSSHATCH ? id + 1 : id + 2;
}

const std::string& pattern_popup_text() {
    // The lambda runs on the first call only, and the language makes concurrent first calls wait
    // for it.
    static const std::string text = [] {
        std::string s;
        for (int i = 0; i < DW_NUM_PATTERNS; ++i) {
            if (i == DW_PAT_CROSSHATCH) s += "(-|";
            s += kPatterns[i].name;
            // No bar follows the last name, as it would open another, empty item.
            if (i + 1 < DW_NUM_PATTERNS) s += '|';
        }
        return s;
    }();
    return text;
}

}  // namespace dw
