// Control states: which controls the update-params-UI command greys out, and the dynamic-flag query.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <set>
#include <vector>

#include "kernel/DotwrightTypes.h"
#include "plugin/command_handlers.h"
#include "engine/effect_settings.h"
#include "fake_host.h"
#include "plugin/param_table.h"
#include "engine/pattern_catalogue.h"

namespace {

namespace param = dw::param;

// A param utils suite that records what the effect asks of it.
struct UtilsRecorder {
    // Holds the definition by value, so a test can still inspect it after the command has returned
    // and the effect's own copy is gone.
    struct Update {
        int index;
        PF_ParamDef def;
    };
    std::vector<Update> updates;
    // Returned by every update call, after the call has been recorded, so a refused update still
    // shows in `updates`.
    PF_Err update_result = PF_Err_NONE;
    std::map<int, PF_KeyIndex> keyframes;  // index -> count answered
    PF_Err keyframe_result = PF_Err_NONE;
    std::vector<int> keyframe_queries;

    // The suite's callbacks are plain function pointers with no context argument, so they find
    // their recorder through this static pointer. The Fixture built last owns it: once a test
    // creates `g`, calls made through `f` would be recorded in `g` too.
    static UtilsRecorder*& current() {
        static UtilsRecorder* r = nullptr;
        return r;
    }
    static PF_Err update_param_ui(PF_ProgPtr, PF_ParamIndex index, const PF_ParamDef* def) {
        current()->updates.push_back({index, *def});
        return current()->update_result;
    }
    // The count is written even when an error is returned, which lets a test check that the effect
    // drops a count that comes with an error. An index without an entry answers 0 keyframes.
    static PF_Err keyframe_count(PF_ProgPtr, PF_ParamIndex index, PF_KeyIndex* count) {
        UtilsRecorder* r = current();
        r->keyframe_queries.push_back(index);
        EXPECT_EQ(*count, -1) << "count must be preset";
        auto it = r->keyframes.find(index);
        *count = it == r->keyframes.end() ? 0 : it->second;
        return r->keyframe_result;
    }
};

// Wires a fake host, the recorder and the parameter array together for one command. It hands out
// addresses of its own members (the recorder, the suite, the parameter values), so it must stay
// where it was built: a copy would leave those pointers aimed at the original.
struct Fixture {
    dwtest::FakeHost host;
    UtilsRecorder rec;
    PF_ParamUtilsSuite3 utils{};
    std::vector<PF_ParamDef*> params;

    Fixture() {
        UtilsRecorder::current() = &rec;
        utils.PF_UpdateParamUI = &UtilsRecorder::update_param_ui;
        utils.PF_GetKeyframeCount = &UtilsRecorder::keyframe_count;
        host.offer(kPFParamUtilsSuite, kPFParamUtilsSuiteVersion3, &utils);
        // The pointers aim into `host.values`, so changes made through `at` are what the effect
        // sees. Resizing that container after this loop would leave them dangling.
        for (PF_ParamDef& p : host.values) params.push_back(&p);
    }
    PF_ParamDef& at(int index) { return host.values[static_cast<size_t>(index)]; }
    void set_popup(int index, PF_ParamValue v) { at(index).u.pd.value = v; }
    PF_Err update_ui() {
        return EffectMain(PF_Cmd_UPDATE_PARAMS_UI, &host.in_data, &host.out_data, params.data(), nullptr,
                          nullptr);
    }
    // Runs the command and applies each update the way a host keeps it; returns the enabled state.
    std::map<int, bool> enabled_after_update() {
        // Without this, updates recorded by an earlier command would be applied again below.
        rec.updates.clear();
        EXPECT_EQ(update_ui(), PF_Err_NONE);
        // Only the UI flags are taken over. A control the effect did not update keeps its old
        // flags, so the map returned describes the state after the command and not just the
        // changes.
        for (const auto& u : rec.updates) at(u.index).ui_flags = u.def.ui_flags;
        std::map<int, bool> out;
        // Starts at 1 because index 0 is the effect's input layer, not a control.
        for (int i = 1; i < dw::plugin::kParamCount; ++i) out[i] = (at(i).ui_flags & PF_PUI_DISABLED) == 0;
        return out;
    }
    PF_Err query() {
        return EffectMain(PF_Cmd_QUERY_DYNAMIC_FLAGS, &host.in_data, &host.out_data, params.data(), nullptr,
                          nullptr);
    }
};

const std::vector<int> kElementControls = {param::kElementShape, param::kElementAspect,
                                           param::kElementRotation, param::kRandomRotation};
const std::vector<int> kDistortionControls = {param::kDistortion, param::kDistortionSize};
const std::vector<int> kFeatherControls = {
    param::kFeather,       param::kFeatherPosition, param::kFeatherCurve,
    param::kMaskExpansion, param::kEdgeRoughness,   param::kRoughnessSize,
    param::kOpenMaskWidth, param::kInvertShape,     param::kClipToShape};
const std::vector<int> kLevels = {param::kBlackPoint, param::kWhitePoint, param::kGamma};

// Looks indices up with `at`, so one that is missing from the map throws and fails the test
// instead of counting as disabled.
void expect_all(const std::map<int, bool>& en, const std::vector<int>& indices, bool want, const char* what) {
    for (int i : indices) EXPECT_EQ(en.at(i), want) << what << ": index " << i;
}

TEST(ControlStates, PatternFamiliesDecideTheElementAndDistortionControls) {
    struct Case {
        int pattern;
        bool elements, distortion;
    };
    // Elements and distortion are independent: the rows cover all four combinations, from Vertical
    // Lines with neither to Pointillism 1 with both.
    const Case cases[] = {
        {DW_PAT_GRAIN, false, true},         // noise family, irregular
        {DW_PAT_GRID, true, false},          // plain dot lattice
        {DW_PAT_POINTILLISM_2, true, true},  // dots with irregularity only
        {DW_PAT_POINTILLISM_1, true, true},  // dots with a wave
        {DW_PAT_DOT_WAVE, true, true},
        {DW_PAT_VERTICAL_LINES, false, false},
        {DW_PAT_LINE_WAVE_ANGLE, false, true},
        {DW_PAT_CROSSHATCH, false, false},
        {DW_PAT_PEBBLES, false, true},  // Voronoi
    };
    for (const Case& k : cases) {
        // A new fixture for each case, because flags greyed out for one pattern would otherwise be
        // the starting state of the next.
        Fixture f;
        f.set_popup(param::kPattern, dw::pattern_to_popup(k.pattern));
        const auto en = f.enabled_after_update();
        const char* name = dw::pattern_info(k.pattern).name;
        expect_all(en, kElementControls, k.elements, name);
        expect_all(en, kDistortionControls, k.distortion, name);
    }
}

TEST(ControlStates, UseMasksDecidesTheMaskControls) {
    struct Case {
        PF_ParamValue use_masks;
        bool mask, feather;
    };
    // With 1 the feather group is live but the mask picker is not, with 2 both are, and with 3
    // neither is.
    for (const Case& k : {Case{1, false, true}, Case{2, true, true}, Case{3, false, false}}) {
        Fixture f;
        f.set_popup(param::kUseMasks, k.use_masks);
        const auto en = f.enabled_after_update();
        EXPECT_EQ(en.at(param::kMask), k.mask) << "Use Masks " << k.use_masks;
        expect_all(en, kFeatherControls, k.feather, "feather and shape");
        EXPECT_TRUE(en.at(param::kEdgeTransition)) << "never disabled";
    }
}

TEST(ControlStates, ColourModeAndToneSourceDecideTheToneControls) {
    struct Case {
        PF_ParamValue mode, tone_from;
        bool tone_from_enabled, levels, ignore_edges, misregistration;
    };
    // Tone From counts only while it is enabled itself. Full Ink (5) therefore greys the levels in
    // mode 1, but in mode 3, where Tone From is greyed, the same 5 is disregarded and the levels
    // stay live. Ignore Edges follows the levels except in mode 5, which keeps it enabled under
    // Full Ink. Misregistration depends on the mode alone: 2, 3 and 4.
    const Case cases[] = {
        {3, 5, false, true, true, true},    // CMYK, Full Ink
        {1, 5, true, false, false, false},  // Single Ink, Full Ink
        {5, 5, true, false, true, false},   // Original Colors, Full Ink
        {6, 5, true, false, false, false},  // Knockout, Full Ink
        {2, 5, true, false, false, true},   // Duotone, Full Ink
        {4, 1, false, true, true, true},    // RGB, Image (Auto)
        {1, 1, true, true, true, false},    // defaults
        {0, 5, false, true, true, false},   // damaged colour mode matches no item
    };
    for (const Case& k : cases) {
        Fixture f;
        f.set_popup(param::kColorMode, k.mode);
        f.set_popup(param::kToneFrom, k.tone_from);
        const auto en = f.enabled_after_update();
        SCOPED_TRACE(testing::Message() << "Color Mode " << k.mode << ", Tone From " << k.tone_from);
        EXPECT_EQ(en.at(param::kToneFrom), k.tone_from_enabled);
        expect_all(en, kLevels, k.levels, "levels");
        EXPECT_EQ(en.at(param::kIgnoreEdges), k.ignore_edges);
        EXPECT_EQ(en.at(param::kMisregistration), k.misregistration);
    }
}

TEST(ControlStates, PaperFollowsTheBackground) {
    // 0 matches no menu item and must leave the paper greyed, like 3 and 4.
    for (PF_ParamValue bg : {1, 2, 3, 4, 0}) {
        Fixture f;
        f.set_popup(param::kBackground, bg);
        EXPECT_EQ(f.enabled_after_update().at(param::kPaper), bg == 1 || bg == 2) << "Background " << bg;
    }
}

TEST(ControlStates, ControlsWithoutARuleAreNeverTouched) {
    Fixture f;
    f.set_popup(param::kPattern, dw::pattern_to_popup(DW_PAT_GRAIN));
    // Together with the grain pattern, these choices grey out the element, mask, feather, level,
    // Ignore Edges, Misregistration and Paper controls, so many rules produce an update in one
    // command.
    f.set_popup(param::kUseMasks, 3);
    f.set_popup(param::kColorMode, 1);
    f.set_popup(param::kToneFrom, 5);
    f.set_popup(param::kBackground, 3);
    ASSERT_EQ(f.update_ui(), PF_Err_NONE);
    // Written as plain numbers, so a parameter that changes its index shows up here. The 23
    // entries match the controls the tests above cover: 4 element, 2 distortion, the mask, 9
    // feather and 7 tone, colour and paper controls.
    const std::set<int> ruled = {9,  10, 11, 47, 12, 13, 30, 31, 32, 33, 35, 36,
                                 37, 38, 39, 40, 4,  21, 22, 23, 7,  61, 63};
    for (const auto& u : f.rec.updates) EXPECT_TRUE(ruled.count(u.index)) << "index " << u.index;
}

// Each update carries the whole parameter with only the disabled bit changed.
TEST(ControlStates, UpdateCopiesTheParameterAndFlipsOnlyTheDisabledBit) {
    Fixture f;
    // A flag that is already set shows whether the effect adds the disabled bit or overwrites the
    // whole field.
    f.at(param::kElementShape).ui_flags = PF_PUI_STD_CONTROL_ONLY;
    f.set_popup(param::kPattern, dw::pattern_to_popup(DW_PAT_GRAIN));
    ASSERT_EQ(f.update_ui(), PF_Err_NONE);
    // Points into `updates`, so no further command may run on `f` while it is in use: a new record
    // could move the elements.
    const PF_ParamDef* shape = nullptr;
    for (const auto& u : f.rec.updates)
        if (u.index == param::kElementShape) shape = &u.def;
    ASSERT_NE(shape, nullptr);
    EXPECT_EQ(shape->ui_flags, PF_PUI_STD_CONTROL_ONLY | PF_PUI_DISABLED);
    // The expected definition is the host's own with one bit added. Comparing all its bytes
    // catches a change in any other field, not just in the flags.
    PF_ParamDef want = f.at(param::kElementShape);
    want.ui_flags |= PF_PUI_DISABLED;
    EXPECT_EQ(std::memcmp(shape, &want, sizeof want), 0);
    // The effect's own array is left as the host delivered it.
    EXPECT_EQ(f.at(param::kElementShape).ui_flags, PF_PUI_STD_CONTROL_ONLY);

    // Enabling clears the bit and nothing else.
    Fixture g;
    // The default pattern uses element controls, so a shape control that starts disabled needs
    // exactly one update to become enabled.
    g.at(param::kElementShape).ui_flags = PF_PUI_DISABLED | PF_PUI_STD_CONTROL_ONLY;
    ASSERT_EQ(g.update_ui(), PF_Err_NONE);
    int shape_updates = 0;
    for (const auto& u : g.rec.updates)
        if (u.index == param::kElementShape) {
            ++shape_updates;
            EXPECT_EQ(u.def.ui_flags, PF_PUI_STD_CONTROL_ONLY);
        }
    EXPECT_EQ(shape_updates, 1);
}

TEST(ControlStates, NoCallForAControlAlreadyInItsState) {
    // Defaults declare every control enabled; the default pattern has no distortion, "Use Masks" is
    // All Masks and the colour mode Single Ink, so exactly four controls must be greyed out.
    Fixture f;
    ASSERT_EQ(f.update_ui(), PF_Err_NONE);
    std::set<int> updated;
    for (const auto& u : f.rec.updates) updated.insert(u.index);
    // An exact set: a missing update and a needless one both fail.
    EXPECT_EQ(updated, (std::set<int>{param::kDistortion, param::kDistortionSize, param::kMask,
                                      param::kMisregistration}));
    // With those applied, a second command has nothing to do.
    for (const auto& u : f.rec.updates) f.at(u.index).ui_flags = u.def.ui_flags;
    // The recorder only appends, so the first command's entries must go before the second can be
    // seen to add none.
    f.rec.updates.clear();
    ASSERT_EQ(f.update_ui(), PF_Err_NONE);
    EXPECT_TRUE(f.rec.updates.empty());
}

TEST(ControlStates, TheMaskPlaceholderIsSkipped) {
    // One Mask would enable the disabled placeholder; All Masks would disable one that is enabled.
    for (auto [use_masks, ui_flags] : {std::pair<int, int>{2, PF_PUI_DISABLED}, {1, 0}}) {
        Fixture f;
        f.at(param::kMask) = dw::plugin::mask_placeholder_def();
        // Must follow the line above, which replaces the whole definition, flags included. Each
        // pair starts the placeholder in the state opposite to what the rule wants, so a missing
        // update proves a skip and not that nothing was needed.
        f.at(param::kMask).ui_flags = ui_flags;
        f.set_popup(param::kUseMasks, use_masks);
        ASSERT_EQ(f.update_ui(), PF_Err_NONE);
        for (const auto& u : f.rec.updates) EXPECT_NE(u.index, param::kMask);
        EXPECT_EQ(f.rec.updates.size(), 3u);  // distortion pair and misregistration only
    }
}

TEST(ControlStates, RefreshIsRequestedEvenWithoutTheSuite) {
    Fixture f;
    // Here the basic suite exists but has no acquire function, while the second half removes the
    // basic suite altogether. The grain pattern would need updates in both, so an empty list means
    // that none were attempted through the suite.
    f.host.basic.AcquireSuite = nullptr;
    f.set_popup(param::kPattern, dw::pattern_to_popup(DW_PAT_GRAIN));
    ASSERT_EQ(f.update_ui(), PF_Err_NONE);
    EXPECT_TRUE(f.host.out_data.out_flags & PF_OutFlag_REFRESH_UI);
    EXPECT_TRUE(f.rec.updates.empty());

    Fixture g;
    g.host.in_data.pica_basicP = nullptr;
    g.set_popup(param::kPattern, dw::pattern_to_popup(DW_PAT_GRAIN));
    ASSERT_EQ(g.update_ui(), PF_Err_NONE);
    EXPECT_TRUE(g.host.out_data.out_flags & PF_OutFlag_REFRESH_UI);
    EXPECT_TRUE(g.rec.updates.empty());
}

TEST(ControlStates, UpdateErrorsAreIgnoredAndTheSuiteReleased) {
    Fixture f;
    f.rec.update_result = PF_Err_BAD_CALLBACK_PARAM;
    f.set_popup(param::kPattern, dw::pattern_to_popup(DW_PAT_GRAIN));
    EXPECT_EQ(f.update_ui(), PF_Err_NONE);
    // Grain greys the four element controls, and the default settings grey the mask and
    // Misregistration as well, so stopping at the first error would leave just one record.
    EXPECT_GE(f.rec.updates.size(), 4u);  // went on after the first failure
    EXPECT_EQ(f.host.outstanding_suites(), 0);
}

// ---- dynamic flags ----

// Drift and evolution speed answered per time; every other check-out as stored.
struct Motion {
    // Answers check-outs by index and time and logs them in the order they arrive. Indices in
    // `failing` return an error instead of a value.
    std::function<double(int index, A_long time)> value;
    std::vector<std::pair<int, A_long>> asked;
    std::set<int> failing;
};

void install(Fixture& f, Motion& m) {
    // Captures the Motion by reference, so it must outlive every command run on the fixture.
    f.host.on_checkout = [&m](int index, A_long time, PF_ParamDef& def) -> PF_Err {
        // Logged before the failure check, so a refused check-out still counts as asked.
        m.asked.emplace_back(index, time);
        if (m.failing.count(index)) return PF_Err_INVALID_INDEX;
        def.u.fs_d.value = m.value(index, time);
        return PF_Err_NONE;
    };
}

TEST(DynamicFlags, AllStillClearsTheFlagAfterSamplingEveryTime) {
    Fixture f;
    Motion m{[](int, A_long) { return 0.0; }, {}, {}};
    install(f, m);
    f.host.in_data.current_time = 7;
    f.host.in_data.total_time = 7;
    // One flag that must be cleared and one that must survive, which catches code that resets the
    // whole field.
    f.host.out_data.out_flags = PF_OutFlag_NON_PARAM_VARY | PF_OutFlag_CUSTOM_UI;
    ASSERT_EQ(f.query(), PF_Err_NONE);
    EXPECT_EQ(f.host.out_data.out_flags, PF_OutFlag_CUSTOM_UI);
    // Current time, 0, then k * total / 4 truncated: 1, 3, 5, 7; each asks 18, 15, 16 in turn.
    std::vector<std::pair<int, A_long>> want;
    // 7 comes twice, once as the current time and once as the last quarter: repeated times are
    // sampled again, not merged.
    for (A_long t : {7, 0, 1, 3, 5, 7})
        for (int index : {param::kEvolutionSpeed, param::kDriftX, param::kDriftY})
            want.emplace_back(index, t);
    EXPECT_EQ(m.asked, want);
    // Each successful check-out has to be returned to the host, also when the value turns out to
    // be zero.
    EXPECT_EQ(f.host.checkins, f.host.checkouts);
    EXPECT_EQ(f.host.outstanding_suites(), 0);
}

TEST(DynamicFlags, WithoutADurationOnlyTheCurrentTimeAndZeroAreSampled) {
    // A negative duration must behave like none: no quarter samples, and so no negative times.
    for (A_long total : {0, -5}) {
        Fixture f;
        Motion m{[](int, A_long) { return 0.0; }, {}, {}};
        install(f, m);
        f.host.in_data.current_time = 48;
        f.host.in_data.total_time = total;
        ASSERT_EQ(f.query(), PF_Err_NONE);
        std::set<A_long> times;
        for (const auto& a : m.asked) times.insert(a.second);
        EXPECT_EQ(times, (std::set<A_long>{48, 0})) << "total " << total;
    }
}

TEST(DynamicFlags, LargeDurationsAreSampledInDoublePrecision) {
    Fixture f;
    Motion m{[](int, A_long) { return 0.0; }, {}, {}};
    install(f, m);
    // Twice 2147483647 is already 4294967294. In doubles the quarters are 536870911.75,
    // 1073741823.5 and 1610612735.25, each truncated when converted back to a time.
    f.host.in_data.total_time = std::numeric_limits<A_long>::max();  // k * total overflows 32 bits
    ASSERT_EQ(f.query(), PF_Err_NONE);
    std::vector<A_long> times;
    // Keeps one parameter out of the three, which leaves one entry per sampled time. The two
    // leading zeros expected below are the current time and the fixed sample at 0.
    for (const auto& a : m.asked)
        if (a.first == param::kEvolutionSpeed) times.push_back(a.second);
    const double total = std::numeric_limits<A_long>::max();
    EXPECT_EQ(times, (std::vector<A_long>{0, 0, A_long(total * 0.25), A_long(2 * total * 0.25),
                                          A_long(3 * total * 0.25), A_long(4 * total * 0.25)}));
}

TEST(DynamicFlags, AValueAtOneSampleMakesTheOutputDynamicAndStopsSampling) {
    Fixture f;
    Motion m{[](int index, A_long time) { return index == param::kDriftY && time == 0 ? 5.0 : 0.0; }, {}, {}};
    install(f, m);
    f.host.in_data.current_time = 12;
    f.host.in_data.total_time = 240;
    ASSERT_EQ(f.query(), PF_Err_NONE);
    EXPECT_TRUE(f.host.out_data.out_flags & PF_OutFlag_NON_PARAM_VARY);
    // At time 12 all three values are zero. At time 0 Evolution Speed and Drift X are zero and
    // Drift Y gives 5, so the quarters of 240 are never reached.
    ASSERT_EQ(m.asked.size(), 6u);  // the current time, then time 0 where Drift Y moves
    EXPECT_EQ(m.asked.back(), (std::pair<int, A_long>{param::kDriftY, 0}));
    EXPECT_EQ(f.host.checkins, f.host.checkouts);
}

TEST(DynamicFlags, NaNCountsAsMoving) {
    Fixture f;
    Motion m{[](int index, A_long) {
                 // Ordered comparisons with NaN are false, so a check such as "greater than zero"
                 // would take this value for still.
                 return index == param::kEvolutionSpeed ? std::numeric_limits<double>::quiet_NaN() : 0.0;
             },
             {},
             {}};
    install(f, m);
    ASSERT_EQ(f.query(), PF_Err_NONE);
    EXPECT_TRUE(f.host.out_data.out_flags & PF_OutFlag_NON_PARAM_VARY);
}

TEST(DynamicFlags, FailedCheckoutsContributeNothing) {
    Fixture f;
    // The value 3 would count as motion if the effect used it in spite of the error.
    Motion m{[](int, A_long) { return 3.0; }, {}, {param::kEvolutionSpeed, param::kDriftX, param::kDriftY}};
    install(f, m);
    f.host.out_data.out_flags = PF_OutFlag_NON_PARAM_VARY;
    ASSERT_EQ(f.query(), PF_Err_NONE);
    EXPECT_FALSE(f.host.out_data.out_flags & PF_OutFlag_NON_PARAM_VARY);
    // A check-out that failed gave nothing to return, so it must not be checked in.
    EXPECT_EQ(f.host.checkins, 0);
}

// Drift X keyframed from 0 to 0 still moves: the keyframe rule answers before any value is read.
TEST(DynamicFlags, KeyframesMakeTheOutputDynamic) {
    for (int index : {param::kEvolutionSpeed, param::kDriftX, param::kDriftY}) {
        Fixture f;
        // Only one parameter has keyframes per round, so each of the three has to trigger the rule
        // by itself.
        f.rec.keyframes[index] = 2;
        Motion m{[](int, A_long) { return 0.0; }, {}, {}};
        install(f, m);
        ASSERT_EQ(f.query(), PF_Err_NONE);
        EXPECT_TRUE(f.host.out_data.out_flags & PF_OutFlag_NON_PARAM_VARY) << "index " << index;
        // No value was checked out, so the flag can only come from the keyframe count.
        EXPECT_TRUE(m.asked.empty()) << "index " << index;
        EXPECT_EQ(f.host.outstanding_suites(), 0);
    }
}

TEST(DynamicFlags, KeyframeQueriesGoInOrderAndTheirErrorsAreIgnored) {
    Fixture f;
    f.rec.keyframes[param::kDriftX] = 3;
    f.rec.keyframe_result = PF_Err_INVALID_INDEX;  // a count with an error is not believed
    Motion m{[](int, A_long) { return 0.0; }, {}, {}};
    install(f, m);
    ASSERT_EQ(f.query(), PF_Err_NONE);
    // The count of 3 for Drift X would have settled the answer. That Drift Y is still queried
    // shows that the error made the effect go on.
    EXPECT_EQ(f.rec.keyframe_queries,
              (std::vector<int>{param::kEvolutionSpeed, param::kDriftX, param::kDriftY}));
    EXPECT_FALSE(f.host.out_data.out_flags & PF_OutFlag_NON_PARAM_VARY);
    EXPECT_FALSE(m.asked.empty());  // fell back to the values
}

TEST(DynamicFlags, WithoutTheSuiteValuesAreStillSampled) {
    Fixture f;
    f.host.in_data.pica_basicP = nullptr;
    // A negative speed is motion too. With no basic suite there is no keyframe query, so this
    // value is the only evidence.
    Motion m{[](int index, A_long) { return index == param::kDriftX ? -1.0 : 0.0; }, {}, {}};
    install(f, m);
    ASSERT_EQ(f.query(), PF_Err_NONE);
    EXPECT_TRUE(f.host.out_data.out_flags & PF_OutFlag_NON_PARAM_VARY);
}

}  // namespace
