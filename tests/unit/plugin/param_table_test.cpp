/*
 * Sends the parameter setup command to the effect through a fake host and compares what the host
 * recorded with tables written out by hand. Each test builds a SetupRun, changes its host where
 * needed, calls run() and then reads the recorded definitions back by parameter index. That index
 * starts at 1 and is the key of the tables, while the id is a separate number. The later tests
 * have the host refuse a parameter or lack a callback, and check how much of the table remains.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "fake_host.h"

namespace {

// getline yields no last field after a trailing separator, so that one is added by hand: "A|"
// gives "A" and "", and "A||B" gives three items with an empty one in the middle. An empty string
// gives no items at all.
std::vector<std::string> split_items(const std::string& s) {
    std::vector<std::string> items;
    std::stringstream in(s);
    std::string item;
    while (std::getline(in, item, '|')) items.push_back(item);
    if (!s.empty() && s.back() == '|') items.push_back("");
    return items;
}

// Runs parameter setup against a fake host and returns it.
struct SetupRun {
    dwtest::FakeHost host;
    PF_Err err = PF_Err_NONE;
    SetupRun() = default;
    // Kept apart from construction so that a test can set on_add or clear a callback on the host
    // first; changes made after this call have no effect on the recorded table.
    void run() {
        err = EffectMain(PF_Cmd_PARAMS_SETUP, &host.in_data, &host.out_data, nullptr, nullptr, nullptr);
    }
    // Index 1 is element 0 of the recorded list. The checked at() throws when setup stopped early,
    // and index 0 wraps to a huge position and throws as well, so a bad index cannot read past the
    // list.
    const PF_ParamDef& at(int index) const { return host.added.at(static_cast<size_t>(index - 1)); }
    // Uses the same index shift as at(), because the host keeps the texts in a list parallel to
    // the definitions. For a popup this is the item string, for a checkbox the label beside the
    // box.
    const std::string& text(int index) const {
        return host.added_item_texts.at(static_cast<size_t>(index - 1));
    }
};

// These are the table's own bits, not the host's flag values; the test translates each one to its
// PF_ParamFlag counterpart before comparing.
enum Flags { None = 0, Sup = 1, Collapsed = 2 };

// Position and id are independent: "Tone From" sits at index 4 but carries id 31. A row therefore
// pins both, and moving a parameter changes its index without touching its id.
struct Expected {
    int index;
    int id;
    const char* name;
    PF_ParamType type;
    int flags;
};

// clang-format off
const Expected kTable[] = {
    {1, 1, "Orrelcode", PF_Param_NO_DATA, None},
    {2, 2, "Pattern", PF_Param_POPUP, Sup},
    {3, 3, "Color Preset", PF_Param_POPUP, Sup},
    {4, 31, "Tone From", PF_Param_POPUP, Sup},
    {5, 4, "Size", PF_Param_FLOAT_SLIDER, None},
    {6, 5, "Angle", PF_Param_ANGLE, None},
    {7, 6, "Ignore Edges", PF_Param_CHECKBOX, None},
    {8, 10, "Pattern Options", PF_Param_GROUP_START, Collapsed},
    {9, 11, "Element Shape", PF_Param_POPUP, None},
    {10, 12, "Element Aspect", PF_Param_FLOAT_SLIDER, None},
    {11, 13, "Element Rotation", PF_Param_ANGLE, None},
    {12, 14, "Distortion", PF_Param_FLOAT_SLIDER, None},
    {13, 15, "Distortion Size", PF_Param_FLOAT_SLIDER, None},
    {14, 16, "Pattern Offset", PF_Param_POINT, None},
    {15, 17, "Drift X (px/sec)", PF_Param_FLOAT_SLIDER, None},
    {16, 18, "Drift Y (px/sec)", PF_Param_FLOAT_SLIDER, None},
    {17, 19, "Evolution", PF_Param_ANGLE, None},
    {18, 20, "Evolution Speed (rev/sec)", PF_Param_FLOAT_SLIDER, None},
    {19, 21, "", PF_Param_GROUP_END, None},
    {20, 30, "Tone Levels", PF_Param_GROUP_START, Collapsed},
    {21, 32, "Black Point", PF_Param_FLOAT_SLIDER, None},
    {22, 33, "White Point", PF_Param_FLOAT_SLIDER, None},
    {23, 34, "Gamma", PF_Param_FLOAT_SLIDER, None},
    {24, 35, "Min Ink", PF_Param_FLOAT_SLIDER, None},
    {25, 36, "Max Ink", PF_Param_FLOAT_SLIDER, None},
    {26, 37, "Tone Smoothing", PF_Param_FLOAT_SLIDER, None},
    {27, 38, "", PF_Param_GROUP_END, None},
    {28, 40, "Mask Shape & Feather", PF_Param_GROUP_START, None},
    {29, 41, "Use Masks", PF_Param_POPUP, Sup},
    {30, 42, "Mask", PF_Param_PATH, None},
    {31, 43, "Feather", PF_Param_FLOAT_SLIDER, None},
    {32, 44, "Feather Position", PF_Param_POPUP, None},
    {33, 45, "Feather Curve", PF_Param_POPUP, None},
    {34, 46, "Edge Transition", PF_Param_POPUP, None},
    {35, 47, "Mask Expansion", PF_Param_FLOAT_SLIDER, None},
    {36, 48, "Edge Roughness", PF_Param_FLOAT_SLIDER, None},
    {37, 49, "Roughness Size", PF_Param_FLOAT_SLIDER, None},
    {38, 50, "Open Mask Width", PF_Param_FLOAT_SLIDER, None},
    {39, 51, "Invert Shape", PF_Param_CHECKBOX, None},
    {40, 52, "Clip to Shape", PF_Param_CHECKBOX, None},
    {41, 53, "", PF_Param_GROUP_END, None},
    {42, 60, "Edge Elements", PF_Param_GROUP_START, None},
    {43, 61, "Apply", PF_Param_POPUP, None},
    {44, 62, "Size Near Edge", PF_Param_FLOAT_SLIDER, None},
    {45, 63, "Random Position", PF_Param_FLOAT_SLIDER, None},
    {46, 64, "Random Scale", PF_Param_FLOAT_SLIDER, None},
    {47, 65, "Random Rotation", PF_Param_FLOAT_SLIDER, None},
    {48, 66, "Random Dropout", PF_Param_FLOAT_SLIDER, None},
    {49, 67, "Edge Color", PF_Param_COLOR, Sup},
    {50, 68, "Edge Color Mix", PF_Param_FLOAT_SLIDER, None},
    {51, 69, "Random Colors", PF_Param_FLOAT_SLIDER, None},
    {52, 70, "Random Seed", PF_Param_SLIDER, None},
    {53, 71, "", PF_Param_GROUP_END, None},
    {54, 80, "Color", PF_Param_GROUP_START, None},
    {55, 81, "Color Mode", PF_Param_POPUP, Sup},
    {56, 82, "Ink 1", PF_Param_COLOR, Sup},
    {57, 83, "Ink 2", PF_Param_COLOR, Sup},
    {58, 84, "Ink 3", PF_Param_COLOR, Sup},
    {59, 85, "Ink 4", PF_Param_COLOR, Sup},
    {60, 86, "Background", PF_Param_POPUP, Sup},
    {61, 87, "Paper", PF_Param_COLOR, Sup},
    {62, 88, "Ink Opacity", PF_Param_FLOAT_SLIDER, None},
    {63, 89, "Misregistration", PF_Param_FLOAT_SLIDER, None},
    {64, 90, "", PF_Param_GROUP_END, None},
    {65, 100, "Render", PF_Param_GROUP_START, Collapsed},
    {66, 101, "Edges", PF_Param_POPUP, None},
    {67, 102, "Blend with Original", PF_Param_FLOAT_SLIDER, None},
    {68, 103, "", PF_Param_GROUP_END, None},
};

// The valid range limits what may be typed in, and the slider range lies inside it and covers only
// the drag. Both are held as double and narrowed to float when compared.
struct FloatSlider {
    int index;
    double valid_min, valid_max, slider_min, slider_max, dflt;
    int decimals;
    bool percent;
};
// Row 23, for example, is Gamma: valid from 0.1 to 10, dragged from 0.2 to 4, default 1, shown
// with two decimals and no percent sign. A new float slider needs a row here, or the count check
// in the test fails.
const FloatSlider kSliders[] = {
    {5, 1, 2000, 3, 80, 16, 1, false},          {10, 5, 2000, 20, 400, 100, 0, true},
    {12, 0, 1000, 0, 300, 100, 0, true},        {13, 5, 2000, 20, 400, 100, 0, true},
    {15, -10000, 10000, -200, 200, 0, 1, false}, {16, -10000, 10000, -200, 200, 0, 1, false},
    {18, -100, 100, -2, 2, 0, 2, false},        {21, 0, 100, 0, 100, 0, 1, true},
    {22, 0, 100, 0, 100, 100, 1, true},         {23, 0.1, 10, 0.2, 4, 1, 2, false},
    {24, 0, 100, 0, 100, 0, 1, true},           {25, 0, 100, 0, 100, 100, 1, true},
    {26, 0, 200, 0, 100, 50, 0, true},          {31, 0, 20000, 0, 400, 80, 1, false},
    {35, -10000, 10000, -200, 200, 0, 1, false}, {36, 0, 5000, 0, 100, 0, 1, false},
    {37, 1, 10000, 5, 400, 60, 1, false},       {38, 0, 10000, 0, 400, 40, 1, false},
    {44, 0, 400, 0, 300, 100, 0, true},         {45, 0, 300, 0, 200, 0, 0, true},
    {46, 0, 100, 0, 100, 0, 0, true},           {47, 0, 3600, 0, 360, 0, 0, false},
    {48, 0, 100, 0, 100, 0, 0, true},           {50, 0, 100, 0, 100, 0, 0, true},
    {51, 0, 100, 0, 100, 0, 0, true},           {62, 0, 100, 0, 100, 100, 0, true},
    {63, 0, 500, 0, 20, 0, 1, false},           {67, 0, 100, 0, 100, 0, 0, true},
};

// The default counts from 1, so row 33 with default 2 starts on "Smooth", the second of its four
// items.
struct Popup {
    int index;
    int count;
    int dflt;
    const char* items;  // null: checked separately
};
// Neighbouring literals join into one string, so a broken line must keep its own separator or two
// items merge. The count includes separator entries as well as real choices.
const Popup kPopups[] = {
    {2, 25, 4, nullptr},
    {3, 22, 2, "Custom|Black on White|Newsprint|Knockout Yellow|Comic Red|Pop Art Duotone|Riso Blue + Pink|"
               "Riso Teal + Orange|Blueprint|Night Neon|Game Boy|Sepia Print|Vaporwave|Gold on Navy|"
               "Black on Transparent|White on Transparent|CMYK Process|CMYK Riso|RGB Light|"
               "Original Colors on White|Original Colors on Black|Knockout (Layer Through)"},
    {4, 5, 1, "Image (Auto)|Image Darkness|Image Brightness|Alpha|Full Ink (Shape Only)"},
    {9, 11, 1, "Auto (Pattern)|Circle|Euclidean|Square|Diamond|Triangle|Hexagon|Star|Cross|Ring|Heart"},
    {29, 3, 1, "All Masks|One Mask|Off"},
    {32, 3, 1, "Inside|Centered|Outside"},
    {33, 4, 2, "Linear|Smooth|Ease In|Ease Out"},
    {34, 3, 1, "Shrink|Dissolve|Shrink + Dissolve"},
    {43, 2, 1, "Near the Edge|Everywhere"},
    {55, 6, 1, "Single Ink|Duotone|CMYK|RGB|Original Colors|Knockout (Layer Through Ink)"},
    {60, 4, 1, "Paper (Layer Area)|Paper (Full Frame)|Transparent|Original Layer"},
    {66, 2, 1, "Smooth|Hard (No Semi-Transparent Pixels)"},
};

// The colour is packed as 0xRRGGBB: 0xE8402A stands for red 232, green 64 and blue 42.
struct Colour {
    int index;
    unsigned rgb;
};
const Colour kColours[] = {{49, 0xE8402A}, {56, 0x111111}, {57, 0xE8402A}, {58, 0x1E6FD9},
                           {59, 0xF2B705}, {61, 0xFFFFFF}};
// clang-format on

}  // namespace

TEST(ParamTable, DeclaresEveryParameterInOrderWithIdsKindsAndFlags) {
    SetupRun s;
    s.run();
    ASSERT_EQ(s.err, PF_Err_NONE);
    // An assert, not an expect, since the loop below reads all 68 positions.
    ASSERT_EQ(s.host.added.size(), 68u);
    // One more than the number added, because the host counts the input layer as parameter 0.
    EXPECT_EQ(s.host.out_data.num_params, 69);
    for (const Expected& e : kTable) {
        SCOPED_TRACE(e.index);
        const PF_ParamDef& d = s.at(e.index);
        EXPECT_EQ(d.uu.id, e.id);
        EXPECT_STREQ(d.name, e.name);
        EXPECT_EQ(d.param_type, e.type);
        // Both sides are reduced to true or false, as the bit values in the table differ from the
        // host's.
        EXPECT_EQ((d.flags & PF_ParamFlag_SUPERVISE) != 0, (e.flags & Sup) != 0);
        EXPECT_EQ((d.flags & PF_ParamFlag_START_COLLAPSED) != 0, (e.flags & Collapsed) != 0);
        // With the two flags already checked masked out, nothing may be left, so an unexpected
        // extra flag fails too.
        EXPECT_EQ(d.flags & ~(PF_ParamFlag_SUPERVISE | PF_ParamFlag_START_COLLAPSED), 0);
        // The first parameter is the custom control; its ui_flags are compared in the next test.
        if (e.index != 1) {
            EXPECT_EQ(d.ui_flags, 0);
        }
    }
    EXPECT_EQ(s.host.register_ui_calls, 1);
    EXPECT_EQ(s.host.registered.events, PF_CustomEFlag_EFFECT);
}

TEST(ParamTable, ValuesDefaultsAndRanges) {
    SetupRun s;
    s.run();
    ASSERT_EQ(s.host.added.size(), 68u);

    const PF_ParamDef& header = s.at(1);
    EXPECT_EQ(header.ui_flags, PF_PUI_CONTROL);
    EXPECT_EQ(header.ui_width, 262);
    EXPECT_EQ(header.ui_height, 46);

    for (const FloatSlider& f : kSliders) {
        SCOPED_TRACE(s.at(f.index).name);
        const PF_FloatSliderDef& d = s.at(f.index).u.fs_d;
        // The expected value is narrowed first, because 0.1 as a double does not equal 0.1 stored
        // as a float.
        EXPECT_EQ(d.valid_min, static_cast<float>(f.valid_min));
        EXPECT_EQ(d.valid_max, static_cast<float>(f.valid_max));
        EXPECT_EQ(d.slider_min, static_cast<float>(f.slider_min));
        EXPECT_EQ(d.slider_max, static_cast<float>(f.slider_max));
        EXPECT_EQ(d.dephault, static_cast<float>(f.dflt));
        // No cast is needed for the defaults in the table: they are whole numbers, exact in either
        // type.
        EXPECT_EQ(d.value, f.dflt);
        EXPECT_EQ(d.precision, f.decimals);
        EXPECT_EQ(d.display_flags, f.percent ? PF_ValueDisplayFlag_PERCENT : PF_ValueDisplayFlag_NONE);
    }
    int float_sliders = 0;
    // Each comparison adds 1 or 0, giving the number of float sliders declared. Together with the
    // loop above, this catches a slider that has no row in kSliders.
    for (const PF_ParamDef& d : s.host.added) float_sliders += d.param_type == PF_Param_FLOAT_SLIDER;
    EXPECT_EQ(float_sliders, static_cast<int>(std::size(kSliders)));

    for (const Popup& p : kPopups) {
        SCOPED_TRACE(s.at(p.index).name);
        const PF_PopupDef& d = s.at(p.index).u.pd;
        EXPECT_EQ(d.num_choices, p.count);
        EXPECT_EQ(d.dephault, p.dflt);
        EXPECT_EQ(d.value, p.dflt);
        // Counts the items in the text itself, so a declared number of choices that disagrees with
        // the string is caught even for the popup whose items are null here.
        EXPECT_EQ(static_cast<int>(split_items(s.text(p.index)).size()), p.count);
        if (p.items) {
            EXPECT_EQ(s.text(p.index), p.items);
        }
    }

    for (const Colour& c : kColours) {
        SCOPED_TRACE(s.at(c.index).name);
        const PF_ColorDef& d = s.at(c.index).u.cd;
        // The starting value and the reset value are stored separately in the definition, so both
        // go through the same four checks.
        for (const PF_Pixel& px : {d.value, d.dephault}) {
            EXPECT_EQ(px.alpha, 255);
            // Shifting and masking takes out one byte at a time: 0x1E6FD9 shifted right by 16
            // leaves 0x1E for red.
            EXPECT_EQ(px.red, (c.rgb >> 16) & 0xFF);
            EXPECT_EQ(px.green, (c.rgb >> 8) & 0xFF);
            EXPECT_EQ(px.blue, c.rgb & 0xFF);
        }
    }

    struct Check {
        int index;
        int on;
        const char* text;
    } checks[] = {{7, 1, ""}, {39, 0, "Invert"}, {40, 0, "Clip"}};
    for (const Check& c : checks) {
        EXPECT_EQ(s.at(c.index).u.bd.value, c.on);
        EXPECT_EQ(s.at(c.index).u.bd.dephault, c.on);
        EXPECT_EQ(s.text(c.index), c.text);
    }

    // Angle, Element Rotation and Evolution, the three angle parameters in kTable.
    for (int index : {6, 11, 17}) {
        EXPECT_EQ(s.at(index).u.ad.value, 0);
        EXPECT_EQ(s.at(index).u.ad.dephault, 0);
    }
    const PF_PointDef& offset = s.at(14).u.td;
    // Fixed point with 16 fraction bits: 0x32 is 50, so 0x320000 is 50.0 on both axes.
    EXPECT_EQ(offset.x_value, 0x320000);
    EXPECT_EQ(offset.y_value, 0x320000);
    EXPECT_EQ(offset.x_dephault, 0x320000);
    EXPECT_EQ(offset.y_dephault, 0x320000);
    EXPECT_FALSE(offset.restrict_bounds);

    const PF_SliderDef& seed = s.at(52).u.sd;
    EXPECT_EQ(seed.valid_min, 0);
    EXPECT_EQ(seed.valid_max, 100000);
    EXPECT_EQ(seed.slider_min, 0);
    EXPECT_EQ(seed.slider_max, 1000);
    EXPECT_EQ(seed.dephault, 1);
    EXPECT_EQ(seed.value, 1);

    EXPECT_EQ(s.at(30).u.path_d.path_id, 0u);
}

TEST(ParamTable, PatternItemsHaveTheSeparatorBeforeCrosshatch) {
    SetupRun s;
    s.run();
    const auto items = split_items(s.text(2));
    ASSERT_EQ(items.size(), 25u);
    // Positions here count from 0, so the separator is choice 22 in the popup and Crosshatch is
    // choice 23. Removing the separator would move the choices behind it down by one.
    EXPECT_EQ(items[21], "(-");
    EXPECT_EQ(items[3], "Grid Dots Angle");  // default item 4
    EXPECT_EQ(items[22], "Crosshatch");
    for (size_t i = 0; i < items.size(); ++i)
        if (i != 21) {
            EXPECT_FALSE(items[i].empty()) << i;
        }
}

// When the host refuses the path type, a checkbox takes the same slot and the same id, 42. Keeping
// the slot matters because later parameters are found by index: Feather must stay at 31.
TEST(ParamTable, HostWithoutMaskPathsGetsTheDisabledPlaceholder) {
    SetupRun s;
    // Refuses by type, not by id, so the checkbox that replaces the path is accepted.
    s.host.on_add = [](const PF_ParamDef& d) {
        return d.param_type == PF_Param_PATH ? PF_Err(PF_Err_UNRECOGNIZED_PARAM_TYPE) : PF_Err(PF_Err_NONE);
    };
    s.run();
    ASSERT_EQ(s.err, PF_Err_NONE);
    // Still 68: the refused path is not recorded, only its replacement.
    ASSERT_EQ(s.host.added.size(), 68u);
    const PF_ParamDef& mask = s.at(30);
    EXPECT_EQ(mask.param_type, PF_Param_CHECKBOX);
    EXPECT_EQ(mask.uu.id, 42);
    EXPECT_STREQ(mask.name, "Mask (After Effects only)");
    // The replacement can be seen but not operated, and its value stays off.
    EXPECT_EQ(mask.ui_flags, PF_PUI_DISABLED);
    EXPECT_EQ(mask.u.bd.value, 0);
    EXPECT_EQ(mask.u.bd.dephault, 0);
    EXPECT_EQ(s.text(30), "");
    EXPECT_EQ(s.at(31).uu.id, 43);
    EXPECT_STREQ(s.at(31).name, "Feather");
    EXPECT_EQ(s.host.out_data.num_params, 69);
}

// Setup stops at the first error it cannot work around. Size is the fifth parameter, so four were
// accepted before it; id 42 is the thirtieth, so 29 were. The second case matches by id, which
// refuses a path and equally a checkbox that reuses the id.
TEST(ParamTable, AnErrorStopsTheTableAndIsReturned) {
    struct Case {
        const char* what;
        std::function<PF_Err(const PF_ParamDef&)> add;
        size_t added;
        PF_Err expected;
    } cases[] = {
        {"error at Size",
         [](const PF_ParamDef& d) { return d.uu.id == 4 ? PF_Err(PF_Err_OUT_OF_MEMORY) : 0; }, 4,
         PF_Err_OUT_OF_MEMORY},
        {"placeholder refused too",
         [](const PF_ParamDef& d) { return d.uu.id == 42 ? PF_Err(PF_Err_INVALID_INDEX) : 0; }, 29,
         PF_Err_INVALID_INDEX},
    };
    for (auto& c : cases) {
        // A fresh host per case, so the counts below start from nothing.
        SetupRun s;
        s.host.on_add = c.add;
        s.run();
        EXPECT_EQ(s.err, c.expected) << c.what;
        EXPECT_EQ(s.host.added.size(), c.added) << c.what;
        // The parameter count is still zero after a failure, and so is the number of custom UI
        // registrations, which shows that both belong to the end of a complete table.
        EXPECT_EQ(s.host.out_data.num_params, 0) << c.what;
        EXPECT_EQ(s.host.register_ui_calls, 0) << c.what;
    }
}

TEST(ParamTable, MissingCustomUiRegistrationStillCompletesTheTable) {
    SetupRun s;
    // Stands for a host that offers no custom UI. The header parameter is still added, so the
    // indexes after it do not shift.
    s.host.in_data.inter.register_ui = nullptr;
    s.run();
    EXPECT_EQ(s.err, PF_Err_NONE);
    EXPECT_EQ(s.host.added.size(), 68u);
    EXPECT_EQ(s.host.out_data.num_params, 69);
}
