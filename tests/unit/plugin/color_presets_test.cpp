/*
 * Drives the colour presets through EffectMain with PF_Cmd_USER_CHANGED_PARAM, as a host does
 * after an edit. The fake host's values serve as input and output: a test sets a popup or colour,
 * calls changed with that index, then reads back the values and the change flags. Parameter 3 is
 * the preset popup, and its item 1 is Custom.
 */
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "plugin/color_presets.h"
#include "fake_host.h"

namespace {

// The command's params array over the fake host's parameter store, with change flags cleared.
struct Params {
    dwtest::FakeHost host;
    // Holds addresses inside host.values, so that container must not be resized and a Params must
    // not be copied.
    std::vector<PF_ParamDef*> ptrs;
    Params() {
        for (auto& p : host.values) ptrs.push_back(&p);
    }
    PF_Err changed(int index) {
        // Cleared before the call, so flagged reports only what this one command changed.
        for (auto& p : host.values) p.uu.change_flags = 0;
        PF_UserChangedParamExtra extra{index};
        return EffectMain(PF_Cmd_USER_CHANGED_PARAM, &host.in_data, &host.out_data, ptrs.data(), nullptr, &extra);
    }
    std::set<int> flagged() const {
        std::set<int> out;
        for (size_t i = 0; i < host.values.size(); ++i)
            if (host.values[i].uu.change_flags & PF_ChangeFlag_CHANGED_VALUE) out.insert(static_cast<int>(i));
        return out;
    }
    PF_Pixel& colour(int i) { return host.values[static_cast<size_t>(i)].u.cd.value; }
    PF_ParamValue& popup(int i) { return host.values[static_cast<size_t>(i)].u.pd.value; }
};

// Takes the colour as 0xRRGGBB and expects it opaque: 0xFF2A2A means red 255, green 42, blue 42.
void expect_rgb(const PF_Pixel& p, unsigned rgb) {
    EXPECT_EQ(p.alpha, 255);
    EXPECT_EQ(p.red, (rgb >> 16) & 0xFF);
    EXPECT_EQ(p.green, (rgb >> 8) & 0xFF);
    EXPECT_EQ(p.blue, rgb & 0xFF);
}

}  // namespace

TEST(ColorPresets, DefaultPresetOnAFreshInstanceChangesNothing) {
    Params p;
    p.popup(3) = 2;  // "Black on White"
    EXPECT_EQ(p.changed(3), PF_Err_NONE);
    EXPECT_TRUE(p.flagged().empty());
}

TEST(ColorPresets, ApplyingRgbLightWritesAndFlagsOnlyWhatChanged) {
    Params p;
    p.popup(3) = 19;  // "RGB Light"
    ASSERT_EQ(p.changed(3), PF_Err_NONE);
    EXPECT_EQ(p.popup(55), 4);
    expect_rgb(p.colour(56), 0xFF2A2A);
    expect_rgb(p.colour(57), 0x2AFF5A);
    expect_rgb(p.colour(58), 0x2A6BFF);
    expect_rgb(p.colour(59), 0xFFFFFF);
    EXPECT_EQ(p.popup(60), 1);
    expect_rgb(p.colour(61), 0x000000);
    expect_rgb(p.colour(49), 0xFFFFFF);
    // Control 60 is absent although the preset covers it: it already held 1, and a value that
    // stays the same is not flagged.
    EXPECT_EQ(p.flagged(), (std::set<int>{55, 56, 57, 58, 59, 61, 49}));
    EXPECT_EQ(p.popup(3), 19) << "applying a preset does not fall back to Custom";
    // The defaults stay as declared.
    EXPECT_EQ(p.host.values[56].u.cd.dephault.red, 0x11);
}

TEST(ColorPresets, EditingAColourControlFallsBackToCustomOnce) {
    Params p;
    p.popup(3) = 3;  // "Newsprint"
    p.colour(58).red = 1;
    ASSERT_EQ(p.changed(58), PF_Err_NONE);
    EXPECT_EQ(p.popup(3), 1);
    EXPECT_EQ(p.flagged(), (std::set<int>{3}));
    ASSERT_EQ(p.changed(58), PF_Err_NONE);
    EXPECT_TRUE(p.flagged().empty()) << "already Custom";

    // These controls are not part of a preset, so editing them leaves the chosen preset in place.
    for (int other : {62, 63, 2, 4}) {
        p.popup(3) = 5;
        ASSERT_EQ(p.changed(other), PF_Err_NONE);
        EXPECT_EQ(p.popup(3), 5) << other;
    }
    // Together with 58 above, these are the eight controls checked after applying RGB Light. The
    // popup is set to 5 again each time because the previous edit left it at Custom.
    for (int editor : {49, 55, 56, 57, 59, 60, 61}) {
        p.popup(3) = 5;
        ASSERT_EQ(p.changed(editor), PF_Err_NONE);
        EXPECT_EQ(p.popup(3), 1) << editor;
    }
}

TEST(ColorPresets, CustomAndDamagedValues) {
    Params p;
    p.colour(56) = PF_Pixel{255, 1, 2, 3};
    p.popup(3) = 1;  // "Custom" applies nothing
    ASSERT_EQ(p.changed(3), PF_Err_NONE);
    EXPECT_TRUE(p.flagged().empty());
    p.popup(3) = 40;  // beyond the table: row 0
    ASSERT_EQ(p.changed(3), PF_Err_NONE);
    expect_rgb(p.colour(56), 0x111111);
    // Only 56 was moved away from the starting colours, so it is the only control that row 0 has
    // to write.
    EXPECT_EQ(p.flagged(), (std::set<int>{56}));
    EXPECT_EQ(dw::plugin::color_preset(22).name, std::string("Custom"));
    EXPECT_EQ(dw::plugin::color_preset(-1).name, std::string("Custom"));
    // A missing extra is harmless.
    EXPECT_EQ(EffectMain(PF_Cmd_USER_CHANGED_PARAM, &p.host.in_data, &p.host.out_data, p.ptrs.data(), nullptr, nullptr),
              PF_Err_NONE);
}
