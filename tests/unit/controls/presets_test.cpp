// Colour presets: the user-changed-parameter command writes exactly what a preset changes, and a hand
// edit of a colour control turns the popup back to "Custom".
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "plugin/color_presets.h"
#include "plugin/command_handlers.h"
#include "engine/effect_settings.h"
#include "fake_host.h"

namespace {

using dw::plugin::color_preset;
using dw::plugin::color_preset_count;
namespace param = dw::param;

// One index for each colour value a preset row holds; the four inks are consecutive indices
// starting at kInk1, which the loops in state_of and differing also rely on.
constexpr int kColourParams[] = {param::kColorMode, param::kInk1,       param::kInk1 + 1, param::kInk1 + 2,
                                 param::kInk1 + 3,  param::kBackground, param::kPaper,    param::kEdgeColor};

// The command's parameter array over the fake host's store (defaults of a fresh instance).
struct Command {
    dwtest::FakeHost host;
    // Points into host.values, so that vector must not be resized and a Command must not be
    // copied: the copy's pointers would still lead to the first object's values.
    std::vector<PF_ParamDef*> params;
    Command() {
        for (PF_ParamDef& p : host.values) params.push_back(&p);
        clear_flags();  // a command's array carries change flags where parameter setup had ids
    }
    // Only reports that the parameter at index was changed; it edits no value itself, so the
    // caller stores the new popup value or colour first.
    PF_Err user_changed(int index) {
        PF_UserChangedParamExtra extra{index};
        return EffectMain(PF_Cmd_USER_CHANGED_PARAM, &host.in_data, &host.out_data, params.data(), nullptr,
                          &extra);
    }
    PF_ParamDef& at(int index) { return host.values[static_cast<size_t>(index)]; }
    void clear_flags() {
        for (PF_ParamDef& p : host.values) p.uu.change_flags = 0;
    }
    // Walks the array upwards, so the indices come out in ascending order. Only the CHANGED_VALUE
    // bit is tested; other change flags are ignored.
    std::vector<int> flagged() const {
        std::vector<int> out;
        for (size_t i = 0; i < host.values.size(); ++i)
            if (host.values[i].uu.change_flags & PF_ChangeFlag_CHANGED_VALUE)
                out.push_back(static_cast<int>(i));
        return out;
    }
};

// Unpacks 0xRRGGBB into alpha, red, green, blue with alpha fixed at 255. The casts keep the low
// eight bits of each shift: 0xFF2A2A becomes {255, 255, 42, 42}.
PF_Pixel pixel(std::uint32_t rgb) {
    return PF_Pixel{255, static_cast<A_u_char>(rgb >> 16), static_cast<A_u_char>(rgb >> 8),
                    static_cast<A_u_char>(rgb)};
}

// Compares all four channels, alpha included, so two pixels of equal colour but different alpha
// count as different.
bool same_pixel(const PF_Pixel& a, const PF_Pixel& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// What the eight colour parameters hold; popups as item numbers, colours as pixels.
struct ColourState {
    PF_ParamValue mode = 0, background = 0;
    PF_Pixel inks[4]{}, paper{}, edge{};
};

ColourState state_of(Command& c) {
    ColourState s;
    s.mode = c.at(param::kColorMode).u.pd.value;
    s.background = c.at(param::kBackground).u.pd.value;
    for (int i = 0; i < 4; ++i) s.inks[i] = c.at(param::kInk1 + i).u.cd.value;
    s.paper = c.at(param::kPaper).u.cd.value;
    s.edge = c.at(param::kEdgeColor).u.cd.value;
    return s;
}

// Builds the state a preset row should produce. Table rows count popup choices from 0 while popup
// values count from 1, hence the + 1: colour mode 3 in the table is item 4 in the popup.
ColourState state_of_row(int row) {
    const auto& p = color_preset(row);
    ColourState s;
    s.mode = p.color_mode + 1;
    s.background = p.background + 1;
    for (int i = 0; i < 4; ++i) s.inks[i] = pixel(p.inks[i]);
    s.paper = pixel(p.paper);
    s.edge = pixel(p.edge_color);
    return s;
}

// Indices whose value differs between two states.
std::vector<int> differing(const ColourState& a, const ColourState& b) {
    std::vector<int> out;
    if (a.mode != b.mode) out.push_back(param::kColorMode);
    for (int i = 0; i < 4; ++i)
        if (!same_pixel(a.inks[i], b.inks[i])) out.push_back(param::kInk1 + i);
    if (a.background != b.background) out.push_back(param::kBackground);
    if (!same_pixel(a.paper, b.paper)) out.push_back(param::kPaper);
    if (!same_pixel(a.edge, b.edge)) out.push_back(param::kEdgeColor);
    // The pushes above don't follow index order, and flagged() reports ascending indices; without
    // the sort, equal sets could compare as unequal vectors.
    std::sort(out.begin(), out.end());
    return out;
}

// Uses EXPECT throughout so that one run reports every field that differs, and the trace adds the
// preset or value under test to each failure.
void expect_state(const ColourState& got, const ColourState& want, const std::string& what) {
    SCOPED_TRACE(what);
    EXPECT_EQ(got.mode, want.mode);
    EXPECT_EQ(got.background, want.background);
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(same_pixel(got.inks[i], want.inks[i])) << "ink " << i + 1;
    EXPECT_TRUE(same_pixel(got.paper, want.paper)) << "paper";
    EXPECT_TRUE(same_pixel(got.edge, want.edge)) << "edge colour";
}

TEST(ColorPresetTable, HasTheTwentyTwoRowsAndFallsBackToCustom) {
    ASSERT_EQ(color_preset_count(), 22);
    EXPECT_STREQ(color_preset(0).name, "Custom");
    EXPECT_STREQ(color_preset(21).name, "Knockout (Layer Through)");
    // Comparing addresses proves that an index just past the end, a negative one and a huge one
    // all yield row 0 itself, not merely a row with equal contents.
    EXPECT_EQ(&color_preset(22), &color_preset(0));
    EXPECT_EQ(&color_preset(-1), &color_preset(0));
    EXPECT_EQ(&color_preset(1 << 30), &color_preset(0));
}

TEST(ColorPresetTable, ParameterDefaultsAreBlackOnWhite) {
    Command c;
    expect_state(state_of(c), state_of_row(1), "fresh instance");
    // Popup item 2 is row 1, so the preset shown on a fresh instance agrees with the colours it
    // holds.
    EXPECT_EQ(c.at(param::kColorPreset).u.pd.value, 2);
}

TEST(ColorPresetTable, RgbLightRowIsAsPublished) {
    const auto& p = color_preset(18);
    EXPECT_STREQ(p.name, "RGB Light");
    EXPECT_EQ(p.color_mode, 3);  // item 4, RGB
    EXPECT_EQ(p.background, 0);
    EXPECT_EQ(p.inks[0], 0xFF2A2Au);
    EXPECT_EQ(p.paper, 0x000000u);
    EXPECT_EQ(p.edge_color, 0xFFFFFFu);
    EXPECT_EQ(color_preset(21).color_mode, 5);  // Knockout (Layer Through Ink)
    EXPECT_EQ(color_preset(21).background, 2);  // Transparent
}

// Every preset, chosen on a fresh instance and again over another preset, writes its row and flags
// exactly the parameters whose values changed (the popup itself is never flagged by the effect).
TEST(ColorPresetApply, EveryRowWritesAndFlagsExactlyWhatChanges) {
    for (int start_row : {1, 9}) {  // "Black on White" (the defaults) and "Night Neon"
        for (int row = 1; row < color_preset_count(); ++row) {
            Command c;
            c.at(param::kColorPreset).u.pd.value = start_row + 1;
            ASSERT_EQ(c.user_changed(param::kColorPreset), PF_Err_NONE);
            // Drops the flags raised by the starting preset; otherwise they would be counted with
            // those of the second command.
            c.clear_flags();
            const ColourState before = state_of(c);

            c.at(param::kColorPreset).u.pd.value = row + 1;
            ASSERT_EQ(c.user_changed(param::kColorPreset), PF_Err_NONE);
            const std::string what =
                std::string(color_preset(row).name) + " over " + color_preset(start_row).name;
            expect_state(state_of(c), state_of_row(row), what);
            // When row equals start_row the expected list is empty, so choosing the same preset
            // again must flag nothing.
            EXPECT_EQ(c.flagged(), differing(before, state_of_row(row))) << what;
            // The colours written by the command must not count as hand edits, which would send
            // the popup back to item 1.
            EXPECT_EQ(c.at(param::kColorPreset).u.pd.value, row + 1) << what;
        }
    }
}

TEST(ColorPresetApply, BlackOnWhiteOnAFreshInstanceChangesNothing) {
    Command c;
    ASSERT_EQ(c.user_changed(param::kColorPreset), PF_Err_NONE);
    EXPECT_TRUE(c.flagged().empty());
}

TEST(ColorPresetApply, RgbLightKeepsTheBackgroundAndFlagsTheRest) {
    Command c;
    // Item 19 selects row 18.
    c.at(param::kColorPreset).u.pd.value = 19;
    c.user_changed(param::kColorPreset);
    EXPECT_EQ(c.at(param::kColorMode).u.pd.value, 4);
    EXPECT_TRUE(same_pixel(c.at(param::kPaper).u.cd.value, PF_Pixel{255, 0, 0, 0}));
    EXPECT_TRUE(same_pixel(c.at(param::kEdgeColor).u.cd.value, PF_Pixel{255, 255, 255, 255}));
    // In ascending index order, as flagged() returns them; kEdgeColor comes before kColorMode.
    // kBackground is absent because the row's background 0 means item 1, which a fresh instance
    // already has.
    const std::vector<int> want = {param::kEdgeColor, param::kColorMode, param::kInk1, param::kInk1 + 1,
                                   param::kInk1 + 2,  param::kInk1 + 3,  param::kPaper};
    EXPECT_EQ(c.flagged(), want);
}

TEST(ColorPresetApply, ValuesAreWrittenButNeverDefaults) {
    Command c;
    // A copy of the whole definition, taken before the command, so the default can be compared
    // with its earlier value.
    const PF_ParamDef before = c.at(param::kInk1);
    c.at(param::kColorPreset).u.pd.value = 3;  // Newsprint
    c.user_changed(param::kColorPreset);
    EXPECT_TRUE(same_pixel(c.at(param::kInk1).u.cd.dephault, before.u.cd.dephault));
    EXPECT_EQ(c.at(param::kColorMode).u.pd.dephault, 1);
}

TEST(ColorPresetApply, AlphaTakesPartInTheComparison) {
    Command c;
    // Red, green and blue still match row 1, so alpha alone has to trigger the write.
    c.at(param::kPaper).u.cd.value.alpha = 0;  // white but transparent: differs from the preset's white
    c.user_changed(param::kColorPreset);       // "Black on White"
    EXPECT_EQ(c.at(param::kPaper).u.cd.value.alpha, 255);
    EXPECT_EQ(c.flagged(), std::vector<int>{param::kPaper});
}

// Item 1 and values below it apply nothing; a value beyond the table (a damaged project) applies row 0.
TEST(ColorPresetApply, CustomAndDamagedPopupValues) {
    for (PF_ParamValue v : {1, 0, -7}) {
        Command c;
        c.at(param::kColorPreset).u.pd.value = 10;
        c.user_changed(param::kColorPreset);  // Night Neon in force
        c.clear_flags();
        const ColourState before = state_of(c);
        c.at(param::kColorPreset).u.pd.value = v;
        c.user_changed(param::kColorPreset);
        EXPECT_TRUE(c.flagged().empty()) << "value " << v;
        expect_state(state_of(c), before, "value " + std::to_string(v));
    }
    // With 22 items, 23 is the first value past the end: it maps to row 22, which falls back to
    // row 0. Only values are checked here, so the flags of the first command are left in place.
    for (PF_ParamValue v : {23, 1000}) {
        Command c;
        c.at(param::kColorPreset).u.pd.value = 10;
        c.user_changed(param::kColorPreset);
        c.at(param::kColorPreset).u.pd.value = v;
        c.user_changed(param::kColorPreset);
        expect_state(state_of(c), state_of_row(0), "value " + std::to_string(v));
    }
}

TEST(ColorPresetCustom, EditingAColourControlSelectsCustomOnce) {
    for (int k : kColourParams) {
        Command c;
        // Set without running the command, so the colours keep their defaults and the popup is the
        // only parameter that can be flagged below.
        c.at(param::kColorPreset).u.pd.value = 3;  // Newsprint
        ASSERT_EQ(c.user_changed(k), PF_Err_NONE);
        EXPECT_EQ(c.at(param::kColorPreset).u.pd.value, 1) << "index " << k;
        EXPECT_EQ(c.flagged(), std::vector<int>{param::kColorPreset}) << "index " << k;

        // Already "Custom": nothing is written or flagged.
        c.clear_flags();
        // The popup now holds item 1, so a second edit of the same control has nothing left to
        // change.
        c.user_changed(k);
        EXPECT_TRUE(c.flagged().empty()) << "index " << k;
    }
}

TEST(ColorPresetCustom, OtherControlsLeaveThePresetAlone) {
    // Mixes named controls with bare indices, including -1, which cannot be a position in the
    // array; each must return without error and leave the popup at 3.
    for (int k : {param::kInkOpacity, param::kMisregistration, param::kPattern, param::kEdgeColorMix,
                  param::kUseMasks, 0, 68, 69, -1, 1000}) {
        Command c;
        c.at(param::kColorPreset).u.pd.value = 3;
        ASSERT_EQ(c.user_changed(k), PF_Err_NONE);
        EXPECT_EQ(c.at(param::kColorPreset).u.pd.value, 3) << "index " << k;
        EXPECT_TRUE(c.flagged().empty()) << "index " << k;
    }
}

TEST(ColorPresetCustom, MissingExtraDoesNothing) {
    Command c;
    c.at(param::kColorPreset).u.pd.value = 3;
    // Calls the entry point directly because user_changed() always supplies an extra. Without one
    // there is no index to act on, and the command must still succeed.
    EXPECT_EQ(EffectMain(PF_Cmd_USER_CHANGED_PARAM, &c.host.in_data, &c.host.out_data, c.params.data(),
                         nullptr, nullptr),
              PF_Err_NONE);
    EXPECT_TRUE(c.flagged().empty());
    // The popup says item 3, but that preset was never applied, so the colours must still be those
    // of row 1.
    expect_state(state_of(c), state_of_row(1), "untouched");
}

}  // namespace
