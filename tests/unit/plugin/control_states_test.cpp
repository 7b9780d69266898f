/*
 * Checks which controls are greyed out for given popup values, and when the output is reported as
 * varying over time. UiHost offers a fake parameter suite whose callbacks log each update and
 * write the new flags back to the host's values, so a second update_ui starts from the result of
 * the first. The dynamic flags query looks at keyframe counts first and then at values checked out
 * at several times.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "fake_host.h"
#include "engine/pattern_catalogue.h"

namespace {

// Finds the popup item by pattern name, so the tests do not depend on menu order. An unknown name
// records a failure and returns 0, and the test carries on.
int pattern_item(const char* name) {
    for (int id = 0; id < 24; ++id)
        if (std::string(dw::pattern_info(id).name) == name) return dw::pattern_to_popup(id);
    ADD_FAILURE() << "no pattern " << name;
    return 0;
}

struct UiHost {
    dwtest::FakeHost host;
    PF_ParamUtilsSuite3 utils{};
    std::vector<PF_ParamDef*> ptrs;
    std::vector<std::pair<int, bool>> updates;  // index, disabled
    std::map<int, PF_KeyIndex> keyframes;

    // The suite callbacks get no pointer to their UiHost, so they find it here. The constructor
    // overwrites it: only the newest UiHost receives callbacks, and it must still be alive when
    // they run.
    static UiHost*& me() {
        static UiHost* u = nullptr;
        return u;
    }
    static PF_Err update(PF_ProgPtr, PF_ParamIndex index, const PF_ParamDef* def) {
        me()->updates.emplace_back(index, (def->ui_flags & PF_PUI_DISABLED) != 0);
        // Only the flags are copied back, as a host would keep them; this is what lets enabled see
        // the outcome.
        me()->host.values[static_cast<size_t>(index)].ui_flags = def->ui_flags;
        return PF_Err_NONE;
    }
    // A parameter without an entry in keyframes counts as having none.
    static PF_Err key_count(PF_ProgPtr, PF_ParamIndex index, PF_KeyIndex* count) {
        auto it = me()->keyframes.find(index);
        *count = it == me()->keyframes.end() ? 0 : it->second;
        return PF_Err_NONE;
    }
    // With offer false the suite is not registered, which stands for a host that lacks it.
    explicit UiHost(bool offer = true) {
        me() = this;
        utils.PF_UpdateParamUI = &update;
        utils.PF_GetKeyframeCount = &key_count;
        if (offer) host.offer(kPFParamUtilsSuite, kPFParamUtilsSuiteVersion3, &utils);
        for (auto& p : host.values) ptrs.push_back(&p);
    }
    PF_ParamValue& popup(int i) { return host.values[static_cast<size_t>(i)].u.pd.value; }
    bool enabled(int i) const { return (host.values[static_cast<size_t>(i)].ui_flags & PF_PUI_DISABLED) == 0; }
    PF_Err update_ui() {
        updates.clear();
        return EffectMain(PF_Cmd_UPDATE_PARAMS_UI, &host.in_data, &host.out_data, ptrs.data(), nullptr, nullptr);
    }
    // No params array is passed, so values can be read only through checkouts, which the fake host
    // counts.
    PF_Err query() { return EffectMain(PF_Cmd_QUERY_DYNAMIC_FLAGS, &host.in_data, &host.out_data, nullptr, nullptr, nullptr); }
};

const int kElementControls[] = {9, 10, 11, 47};
// Index 30 is left out because it follows a different rule: it is enabled for item 2 alone, while
// these are enabled for items 1 and 2.
const int kMaskControls[] = {31, 32, 33, 35, 36, 37, 38, 39, 40};

}  // namespace

TEST(ControlStates, PatternDecidesElementAndDistortionControls) {
    struct Case {
        const char* pattern;
        bool elements, distortion;
    } cases[] = {{"Grain", false, true}, {"Grid", true, false}, {"Pointillism 2", true, true}};
    for (const Case& c : cases) {
        // A fresh host for each case, so no greyed control carries over from the case before.
        UiHost u;
        u.popup(2) = pattern_item(c.pattern);
        ASSERT_EQ(u.update_ui(), PF_Err_NONE);
        for (int i : kElementControls) EXPECT_EQ(u.enabled(i), c.elements) << c.pattern << " " << i;
        EXPECT_EQ(u.enabled(12), c.distortion) << c.pattern;
        EXPECT_EQ(u.enabled(13), c.distortion) << c.pattern;
        // Shows that the suite acquired for the update was released again.
        EXPECT_EQ(u.host.outstanding_suites(), 0);
    }
}

TEST(ControlStates, UseMasksDecidesTheMaskControls) {
    struct Case {
        int use_masks;
        bool mask, others;
    } cases[] = {{1, false, true}, {2, true, true}, {3, false, false}};
    for (const Case& c : cases) {
        UiHost u;
        u.popup(29) = c.use_masks;
        ASSERT_EQ(u.update_ui(), PF_Err_NONE);
        EXPECT_EQ(u.enabled(30), c.mask) << c.use_masks;
        for (int i : kMaskControls) EXPECT_EQ(u.enabled(i), c.others) << c.use_masks << " " << i;
    }
}

// Once control 4 is greyed, its value stops counting. Under mode 3 the levels 21 to 23 stay
// enabled although Full Ink is chosen, while under mode 1 the same choice greys them.
TEST(ControlStates, ColourModeAndToneSourceDecideTheToneControls) {
    struct Case {
        int mode, tone_from;
        bool tone_from_on, levels, ignore_edges, misregistration;
    } cases[] = {
        {3, 5, false, true, true, true},   // CMYK, Full Ink
        {1, 5, true, false, false, false}, // Single Ink, Full Ink
        {5, 5, true, false, true, false},  // Original Colors, Full Ink
        {2, 1, true, true, true, true},    // Duotone, Image
        {0, 5, false, true, true, false},  // damaged "Color Mode"
    };
    for (const Case& c : cases) {
        UiHost u;
        u.popup(55) = c.mode;
        u.popup(4) = c.tone_from;
        ASSERT_EQ(u.update_ui(), PF_Err_NONE);
        SCOPED_TRACE(::testing::Message() << "mode " << c.mode << " tone " << c.tone_from);
        EXPECT_EQ(u.enabled(4), c.tone_from_on);
        for (int i : {21, 22, 23}) EXPECT_EQ(u.enabled(i), c.levels) << i;
        EXPECT_EQ(u.enabled(7), c.ignore_edges);
        EXPECT_EQ(u.enabled(63), c.misregistration);
    }
    UiHost u;
    u.popup(60) = 3;  // Transparent background: no paper
    ASSERT_EQ(u.update_ui(), PF_Err_NONE);
    EXPECT_FALSE(u.enabled(61));
}

TEST(ControlStates, OnlyControlsWhoseStateChangesAreUpdated) {
    UiHost u;
    ASSERT_EQ(u.update_ui(), PF_Err_NONE);
    EXPECT_TRUE(u.host.out_data.out_flags & PF_OutFlag_REFRESH_UI);
    // Defaults: Grid Dots Angle, All Masks, Single Ink: "Mask", the distortion pair and Misregistration go grey.
    std::map<int, bool> first(u.updates.begin(), u.updates.end());
    // Compared as a map, so the order of the updates does not matter; true means disabled.
    EXPECT_EQ(first, (std::map<int, bool>{{12, true}, {13, true}, {30, true}, {63, true}}));
    ASSERT_EQ(u.update_ui(), PF_Err_NONE);
    EXPECT_TRUE(u.updates.empty()) << "nothing left to change";
    u.popup(29) = 2;
    ASSERT_EQ(u.update_ui(), PF_Err_NONE);
    // Item 2 brings back control 30 and leaves the state of the others as it was, so exactly one
    // update is expected.
    EXPECT_EQ(u.updates, (std::vector<std::pair<int, bool>>{{30, false}}));
}

TEST(ControlStates, PlaceholderMaskAndMissingSuite) {
    UiHost u;
    // With the placeholder in slot 30, the control must not be updated even though the popup asks
    // for it.
    u.host.values[30] = dw::plugin::mask_placeholder_def();
    u.popup(29) = 2;  // would enable "Mask"
    ASSERT_EQ(u.update_ui(), PF_Err_NONE);
    for (const auto& [index, disabled] : u.updates) EXPECT_NE(index, 30);

    // This takes over the callbacks, so u must not be driven after this line.
    UiHost bare(false);
    // Item 3 would grey control 31 if the suite were there. Without it the command still succeeds
    // and asks for a refresh.
    bare.popup(29) = 3;
    ASSERT_EQ(bare.update_ui(), PF_Err_NONE);
    EXPECT_TRUE(bare.host.out_data.out_flags & PF_OutFlag_REFRESH_UI);
    EXPECT_TRUE(bare.enabled(31)) << "nothing changed without the suite";
}

TEST(DynamicFlags, MotionByKeyframesOrValuesAtTheSampleTimes) {
    {
        UiHost u;
        u.keyframes[15] = 2;  // Drift X keyframed 0 -> 0 still counts
        ASSERT_EQ(u.query(), PF_Err_NONE);
        EXPECT_TRUE(u.host.out_data.out_flags & PF_OutFlag_NON_PARAM_VARY);
        EXPECT_EQ(u.host.checkouts, 0) << "keyframes decide before any value is read";
    }
    {
        UiHost u;
        u.host.in_data.current_time = 100;
        u.host.in_data.total_time = 240;
        // The drift value is nonzero only at time 0, so a look at the current time, 100, would not
        // find it.
        u.host.on_checkout = [](int index, A_long time, PF_ParamDef& def) {
            if (index == 16 && time == 0) def.u.fs_d.value = 5;
            return PF_Err(PF_Err_NONE);
        };
        ASSERT_EQ(u.query(), PF_Err_NONE);
        EXPECT_TRUE(u.host.out_data.out_flags & PF_OutFlag_NON_PARAM_VARY);
        // Three parameters are read at time 100 and again at time 0, which makes six checkouts.
        EXPECT_EQ(u.host.checkouts, 6) << "stops after the time-0 sample";
        EXPECT_EQ(u.host.outstanding_params(), 0);
    }
    {
        UiHost u;
        u.host.in_data.total_time = 240;
        // Both flags are set beforehand, to show that one is cleared and the other is kept.
        u.host.out_data.out_flags = PF_OutFlag_NON_PARAM_VARY | PF_OutFlag_CUSTOM_UI;
        std::vector<A_long> times;
        u.host.on_checkout = [&](int index, A_long time, PF_ParamDef&) {
            // Recording a single index gives one entry per sample time.
            if (index == 18) times.push_back(time);
            return PF_Err(PF_Err_NONE);
        };
        ASSERT_EQ(u.query(), PF_Err_NONE);
        EXPECT_EQ(u.host.out_data.out_flags, PF_OutFlag_CUSTOM_UI) << "still output clears the flag";
        // The first 0 is the current time. The others run from 0 to the total time in quarters:
        // 240 / 4 = 60.
        EXPECT_EQ(times, (std::vector<A_long>{0, 0, 60, 120, 180, 240}));
    }
    {
        UiHost u;
        u.host.on_checkout = [](int index, A_long, PF_ParamDef& def) {
            // NaN is neither below nor above 0, so a motion test built on < and > would miss it,
            // while != 0 catches it.
            if (index == 18) def.u.fs_d.value = std::nan("");
            return PF_Err(PF_Err_NONE);
        };
        ASSERT_EQ(u.query(), PF_Err_NONE);
        EXPECT_TRUE(u.host.out_data.out_flags & PF_OutFlag_NON_PARAM_VARY) << "NaN is not 0";
    }
}
