// The preset table and PF_Cmd_USER_CHANGED_PARAM: applying a preset, and falling back to "Custom" when
// the user edits one of the colour controls by hand.
#include "plugin/color_presets.h"

#include <cstring>
#include <iterator>

#include "plugin/command_handlers.h"
#include "engine/effect_settings.h"

namespace dw::plugin {

namespace {

// clang-format off
constexpr ColorPreset kPresets[] = {
    {"Custom",                   0, 0, {0x111111, 0xE8402A, 0x1E6FD9, 0xF2B705}, 0xFFFFFF, 0xE8402A},
    {"Black on White",           0, 0, {0x111111, 0xE8402A, 0x1E6FD9, 0xF2B705}, 0xFFFFFF, 0xE8402A},
    {"Newsprint",                0, 0, {0x1C1B19, 0x8C2F1B, 0x3F5E73, 0xC9A227}, 0xEFE8D8, 0x8C2F1B},
    {"Knockout Yellow",          0, 0, {0x101010, 0xD7263D, 0x1B998B, 0x2E294E}, 0xF7C948, 0xD7263D},
    {"Comic Red",                0, 0, {0xE23A2E, 0x1A1A1A, 0xF6C445, 0x2F6FBA}, 0xFFF4E0, 0x1A1A1A},
    {"Pop Art Duotone",          1, 0, {0xE4007C, 0xFFE600, 0x00A3E0, 0x111111}, 0xFFFFFF, 0x00A3E0},
    {"Riso Blue + Pink",         1, 0, {0x3255A4, 0xFF48B0, 0xFFE800, 0x00A95C}, 0xF5F0E6, 0xFF48B0},
    {"Riso Teal + Orange",       1, 0, {0x00838A, 0xFF6C2F, 0xFFB511, 0x5D3A9B}, 0xF4EFE3, 0xFF6C2F},
    {"Blueprint",                0, 0, {0xF2F6FA, 0x9FD3FF, 0xFFD166, 0x7AE7C7}, 0x1D4E89, 0x9FD3FF},
    {"Night Neon",               0, 0, {0x00F0FF, 0xFF2EC4, 0xB4FF39, 0x8C5BFF}, 0x0B0B1A, 0xFF2EC4},
    {"Game Boy",                 0, 0, {0x0F380F, 0x306230, 0x8BAC0F, 0x0F380F}, 0x9BBC0F, 0x306230},
    {"Sepia Print",              0, 0, {0x5B3A1E, 0xA0522D, 0x8A6D3B, 0x3B2A1A}, 0xF1E3C6, 0xA0522D},
    {"Vaporwave",                1, 0, {0x7B2FF7, 0xFF71CE, 0x01CDFE, 0x05FFA1}, 0x10102A, 0x01CDFE},
    {"Gold on Navy",             0, 0, {0xE0B04B, 0xF2E8CF, 0xC9772E, 0x8FB8DE}, 0x14213D, 0xF2E8CF},
    {"Black on Transparent",     0, 2, {0x111111, 0xE8402A, 0x1E6FD9, 0xF2B705}, 0xFFFFFF, 0xE8402A},
    {"White on Transparent",     0, 2, {0xFFFFFF, 0xFFD166, 0x7AE7C7, 0xFF8FAB}, 0x000000, 0xFFD166},
    {"CMYK Process",             2, 0, {0x00AEEF, 0xEC008C, 0xFFF200, 0x231F20}, 0xFFFFFF, 0xE8402A},
    {"CMYK Riso",                2, 0, {0x0078BF, 0xFF48B0, 0xFFE800, 0x1A1A1A}, 0xF6F1E7, 0xFF48B0},
    {"RGB Light",                3, 0, {0xFF2A2A, 0x2AFF5A, 0x2A6BFF, 0xFFFFFF}, 0x000000, 0xFFFFFF},
    {"Original Colors on White", 4, 0, {0x111111, 0xE8402A, 0x1E6FD9, 0xF2B705}, 0xFFFFFF, 0xE8402A},
    {"Original Colors on Black", 4, 0, {0xFFFFFF, 0xE8402A, 0x1E6FD9, 0xF2B705}, 0x0A0A0A, 0xE8402A},
    {"Knockout (Layer Through)", 5, 2, {0x111111, 0xE8402A, 0x1E6FD9, 0xF2B705}, 0xFFFFFF, 0xE8402A},
};
// clang-format on
constexpr int kPresetCount = static_cast<int>(std::size(kPresets));
// Popup item n is row n - 1, so a row's position is its identity: inserting or moving a row makes
// an already chosen popup value select a different preset. Adding or removing a row stops the
// build until this number is changed too.
static_assert(kPresetCount == 22);

// Unpacks 0xRRGGBB by shifting and masking: 0xE8402A gives red 232, green 64 and blue 42. Alpha is
// set to 255 because the table holds no alpha.
PF_Pixel to_pixel(std::uint32_t rgb) {
    PF_Pixel p{};
    p.alpha = 255;
    p.red = static_cast<A_u_char>((rgb >> 16) & 0xFF);
    p.green = static_cast<A_u_char>((rgb >> 8) & 0xFF);
    p.blue = static_cast<A_u_char>(rgb & 0xFF);
    return p;
}

// `value` is the one-based popup item. A parameter that already holds it gets no change flag, so
// only real differences are reported. A null entry is skipped, so one absent parameter does not
// keep the others from being set.
void set_popup(PF_ParamDef* param, PF_ParamValue value) {
    if (param == nullptr || param->u.pd.value == value) return;
    param->u.pd.value = value;
    param->uu.change_flags |= PF_ChangeFlag_CHANGED_VALUE;
}

void set_color(PF_ParamDef* param, std::uint32_t rgb) {
    if (param == nullptr) return;
    const PF_Pixel want = to_pixel(rgb);
    // The comparison covers all four bytes, alpha included, so a control with the same RGB but
    // another alpha is still rewritten.
    if (std::memcmp(&param->u.cd.value, &want, sizeof want) == 0) return;
    param->u.cd.value = want;
    param->uu.change_flags |= PF_ChangeFlag_CHANGED_VALUE;
}

}  // namespace

int color_preset_count() {
    return kPresetCount;
}

const ColorPreset& color_preset(int row) {
    // The table is static, so callers may keep the returned reference.
    return (row >= 0 && row < kPresetCount) ? kPresets[row] : kPresets[0];
}

const std::string& color_preset_popup_text() {
    static const std::string text = [] {
        // Starting from row 0 and putting the separator before each later name gives 21 separators
        // for 22 names, with none at the end. The order must stay that of the table, because the
        // chosen item is turned back into a row number.
        std::string s = kPresets[0].name;
        for (int r = 1; r < kPresetCount; ++r) {
            s += '|';
            s += kPresets[r].name;
        }
        return s;
    }();
    return text;
}

// Works in two directions: editing a colour control moves the preset popup to item 1, while
// choosing a preset overwrites those same controls. The case list must cover every parameter that
// the preset branch writes, or a hand edit to one of them would leave the old preset name showing.
PF_Err UserChangedParam(PF_ParamDef* params[], const PF_UserChangedParamExtra* extra) {
    if (extra == nullptr || params == nullptr) return PF_Err_NONE;
    const int k = extra->param_index;
    switch (k) {
        case param::kEdgeColor:
        case param::kColorMode:
        case param::kInk1:
        case param::kInk1 + 1:
        case param::kInk1 + 2:
        case param::kInk1 + 3:
        case param::kBackground:
        case param::kPaper:
            set_popup(params[param::kColorPreset], 1);  // "Custom"
            return PF_Err_NONE;
        case param::kColorPreset: {
            const PF_ParamDef* popup = params[param::kColorPreset];
            if (popup == nullptr) return PF_Err_NONE;
            const PF_ParamValue v = popup->u.pd.value;
            if (v < 2) return PF_Err_NONE;  // "Custom" (or damaged) applies nothing
            // Popup items count from 1 and the table counts from 0. Item 6 reads row 5, "Pop Art
            // Duotone", whose color_mode 1 becomes popup item 2 and whose background 0 becomes
            // item 1.
            const ColorPreset& row = color_preset(v - 1);
            set_popup(params[param::kColorMode], row.color_mode + 1);
            // The four inks must keep consecutive parameter indices from kInk1 on, here and in the
            // case list above.
            for (int i = 0; i < 4; ++i) set_color(params[param::kInk1 + i], row.inks[i]);
            set_popup(params[param::kBackground], row.background + 1);
            set_color(params[param::kPaper], row.paper);
            set_color(params[param::kEdgeColor], row.edge_color);
            return PF_Err_NONE;
        }
        default:
            return PF_Err_NONE;
    }
}

}  // namespace dw::plugin
