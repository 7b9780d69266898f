// Colour presets: one popup fills colour mode, inks, background, paper and edge colour.
#pragma once

#include <cstdint>
#include <string>

namespace dw::plugin {

struct ColorPreset {
    const char* name;
    std::int32_t color_mode;  // zero-based "Color Mode" item (DW_CM_*)
    std::int32_t background;  // zero-based "Background" item (DW_BG_*)
    std::uint32_t inks[4];    // 0xRRGGBB
    std::uint32_t paper;
    std::uint32_t edge_color;
};

int color_preset_count();
// Row 0 ("Custom") for any row outside the table.
const ColorPreset& color_preset(int row);

// "Custom|Black on White|...", built once.
const std::string& color_preset_popup_text();

}  // namespace dw::plugin
