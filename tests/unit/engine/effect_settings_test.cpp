/*
 * Checks how effect parameters travel from the host into the renderer's settings. A fake host
 * holds the parameter values, can be told to fail, and records each check-out and check-in.
 * ParamReader fetches a parameter when it is first asked for, keeps the result, and owes the host
 * one check-in for each success; read_settings pulls values through it and converts them to the
 * units of EffectSettings. The check-in record is examined after check_in_all or the reader's
 * destructor has run, since those return what was taken.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "engine/effect_settings.h"
#include "fake_host.h"

namespace dw {
namespace {

using test::FakeHost;

TEST(ParamReader, ChecksOutLazilyOnceAtTheCommandTime) {
    FakeHost host;
    host.number(param::kSize, 24.0);
    ParamReader reader(&host.in);
    EXPECT_TRUE(host.checkouts.empty()) << "nothing is asked for up front";
    EXPECT_EQ(reader.checkout(param::kSize).u.fs_d.value, 24.0);
    // The repeated read must be served from the reader's own copy, which the count of one below
    // proves.
    EXPECT_EQ(reader.checkout(param::kSize).u.fs_d.value, 24.0);
    EXPECT_EQ(host.checkouts[param::kSize], 1);
    // Time, step and scale are the host's current ones; the same 30 and 24 give the 1.25 seconds
    // expected in ConvertsEveryKindOfValue.
    EXPECT_EQ(host.last_time, 30);
    EXPECT_EQ(host.last_step, 1);
    EXPECT_EQ(host.last_scale, 24u);
    // -1 and kCount are the nearest invalid indices on either side, so they pin both bounds of the
    // range check.
    EXPECT_EQ(reader.checkout(-1).u.fs_d.value, 0.0) << "outside the table reads zeros";
    EXPECT_EQ(reader.checkout(param::kCount).u.fs_d.value, 0.0);
}

TEST(ParamReader, FailedCheckOutReadsZeroAndIsRetried) {
    FakeHost host;
    host.number(param::kGamma, 2.5);
    // One failure, then success: the first check-out fails and the next one delivers 2.5.
    host.fail_times[param::kGamma] = 1;
    ParamReader reader(&host.in);
    // This is a reference into the reader, so its zeros are checked before the retry, which may
    // refill the same slot.
    const PF_ParamDef& first = reader.checkout(param::kGamma);
    EXPECT_EQ(first.u.fs_d.value, 0.0);
    EXPECT_EQ(first.param_type, 0) << "the failing host's leftovers are wiped";
    EXPECT_FALSE(reader.checked_out(param::kGamma));
    EXPECT_EQ(reader.checkout(param::kGamma).u.fs_d.value, 2.5);
    // Failed attempts count here too, yet only the successful one is owed a check-in below.
    EXPECT_EQ(host.checkouts[param::kGamma], 2);
    check_in_all(reader);
    EXPECT_EQ(host.checkins, std::vector<int>{param::kGamma});
}

TEST(ParamReader, ChecksInEverySuccessfulCheckOutOnceInIndexOrder) {
    FakeHost host;
    // More failures than this test makes attempts, so kBlend never succeeds and must be absent
    // from the check-ins.
    host.fail_times[param::kBlend] = 5;
    {
        ParamReader reader(&host.in);
        // The order is scrambled and kSize appears twice, so the expected list can only come from
        // index order with one entry per parameter.
        for (const int i : {param::kBlend, param::kPaper, param::kSize, param::kPattern, param::kSize})
            reader.checkout(i);
        check_in_all(reader);
        EXPECT_EQ(host.checkins, (std::vector<int>{param::kPattern, param::kSize, param::kPaper}));
        // A second call must find nothing outstanding; a repeat would push the count below past 3.
        check_in_all(reader);
    }
    EXPECT_EQ(host.checkins.size(), 3u) << "the destructor has nothing left to check in";
    EXPECT_EQ(host.outstanding, 0);

    // When the owning call unwinds, the destructor gives everything back.
    host.checkins.clear();
    try {
        ParamReader reader(&host.in);
        // Requested in descending index order with no explicit check-in, so the ascending list
        // below shows that the destructor follows the same order as check_in_all.
        reader.checkout(param::kMask);
        reader.checkout(param::kHeader);
        throw std::runtime_error("render failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(host.checkins, (std::vector<int>{param::kHeader, param::kMask}));
    EXPECT_EQ(host.outstanding, 0);
}

TEST(ParamReader, WithoutCallbacksEverythingReadsZero) {
    // Zero-initialised, so the callback pointers are null and the time scale is 0.
    PF_InData in{};
    ParamReader reader(&in);
    EXPECT_EQ(reader.checkout(param::kSize).u.fs_d.value, 0.0);
    EffectSettings s;
    read_settings(reader, s);
    // A popup value of 0 is no valid item; for the pattern it is raised to 3, the lowest value
    // seen here.
    EXPECT_EQ(s.pattern, 3);
    ParamReader null_reader(nullptr);
    read_settings(null_reader, s);
    EXPECT_EQ(s.time, 0.0);
}

// Popup items count from 1 and settings from 0, so item 11 becomes 10. Percentages are divided by
// 100 (150 becomes 1.5), while sizes and angles in degrees pass through unchanged.
TEST(ReadSettings, ConvertsEveryKindOfValue) {
    FakeHost host;
    host.popup(param::kPattern, 22);
    host.popup(param::kElementShape, 11);
    host.popup(param::kToneFrom, 3);
    host.number(param::kSize, 24.5);
    host.angle(param::kAngle, -30.5);
    host.check(param::kIgnoreEdges, false);
    host.number(param::kElementAspect, 150);
    host.angle(param::kElementRotation, 90);
    host.number(param::kDistortion, 250);
    host.number(param::kDistortionSize, 40);
    PF_PointDef& offset = host.param(param::kPatternOffset, PF_Param_POINT).u.td;
    // Point coordinates are 16.16 fixed point: 0x320000 / 65536 = 50 and -0x18000 / 65536 = -1.5.
    offset.x_value = 0x320000;
    offset.y_value = -0x18000;
    host.number(param::kDriftX, 12.5);
    host.number(param::kDriftY, -3);
    // Evolution is stored in turns, 720 / 360 = 2.
    host.angle(param::kEvolution, 720);
    host.number(param::kEvolutionSpeed, 0.25);
    host.number(param::kBlackPoint, 10);
    host.number(param::kWhitePoint, 90);
    host.number(param::kGamma, 2.2);
    host.number(param::kMinInk, 5);
    host.number(param::kMaxInk, 95);
    host.number(param::kToneSmoothing, 150);
    host.popup(param::kUseMasks, 2);
    host.number(param::kFeather, 33);
    host.popup(param::kFeatherPosition, 3);
    host.popup(param::kFeatherCurve, 4);
    host.popup(param::kEdgeTransition, 2);
    host.number(param::kMaskExpansion, -7);
    host.number(param::kEdgeRoughness, 4);
    host.number(param::kRoughnessSize, 80);
    host.number(param::kOpenMaskWidth, 12);
    host.check(param::kInvertShape, true);
    host.check(param::kClipToShape, true);
    // This two-way popup becomes a flag that item 2 sets, as does kEdges below.
    host.popup(param::kApply, 2);
    host.number(param::kSizeNearEdge, 200);
    host.number(param::kRandomPosition, 50);
    host.number(param::kRandomScale, 25);
    host.number(param::kRandomRotation, 45);
    host.number(param::kRandomDropout, 10);
    // The arguments run alpha, red, green, blue; 17 is an alpha that must not affect the result.
    host.color(param::kEdgeColor, 17, 255, 0, 0);
    host.number(param::kEdgeColorMix, 60);
    host.number(param::kRandomColors, 30);
    host.param(param::kRandomSeed, PF_Param_SLIDER).u.sd.value = 4242;
    host.popup(param::kColorMode, 3);
    host.color(param::kInk1 + 2, 0, 51, 102, 255);
    host.popup(param::kBackground, 4);
    host.color(param::kPaper, 255, 0, 255, 0);
    host.number(param::kInkOpacity, 80);
    host.number(param::kMisregistration, 2.5);
    host.popup(param::kEdges, 2);
    host.number(param::kBlend, 20);

    EffectSettings s;
    {
        ParamReader reader(&host.in);
        read_settings(reader, s);
        check_in_all(reader);
    }
    EXPECT_EQ(s.pattern, 21) << "the separator item reads as Crosshatch";
    EXPECT_EQ(s.shape, 10);
    EXPECT_EQ(s.tone_from, 2);
    EXPECT_FLOAT_EQ(s.size, 24.5f);
    EXPECT_FLOAT_EQ(s.angle, -30.5f);
    EXPECT_FALSE(s.ignore_edges);
    EXPECT_FLOAT_EQ(s.elem_aspect, 1.5f);
    EXPECT_FLOAT_EQ(s.elem_rotation, 90.0f);
    EXPECT_FLOAT_EQ(s.distortion, 2.5f);
    EXPECT_FLOAT_EQ(s.distortion_size, 0.4f);
    EXPECT_FLOAT_EQ(s.offset_x, 50.0f);
    EXPECT_FLOAT_EQ(s.offset_y, -1.5f);
    EXPECT_FLOAT_EQ(s.drift_x, 12.5f);
    EXPECT_FLOAT_EQ(s.drift_y, -3.0f);
    EXPECT_FLOAT_EQ(s.evolution, 2.0f) << "turns, not wrapped";
    EXPECT_FLOAT_EQ(s.evolution_speed, 0.25f);
    EXPECT_DOUBLE_EQ(s.time, 30.0 / 24.0);
    EXPECT_FLOAT_EQ(s.black_point, 0.1f);
    EXPECT_FLOAT_EQ(s.white_point, 0.9f);
    EXPECT_FLOAT_EQ(s.gamma, 2.2f);
    EXPECT_FLOAT_EQ(s.min_ink, 0.05f);
    EXPECT_FLOAT_EQ(s.max_ink, 0.95f);
    EXPECT_FLOAT_EQ(s.tone_smoothing, 1.5f);
    EXPECT_EQ(s.use_masks, kUseOneMask);
    EXPECT_FLOAT_EQ(s.feather, 33.0f);
    EXPECT_EQ(s.feather_position, 2);
    EXPECT_EQ(s.feather_curve, 3);
    EXPECT_EQ(s.edge_transition, 1);
    EXPECT_FLOAT_EQ(s.mask_expansion, -7.0f);
    EXPECT_FLOAT_EQ(s.edge_roughness, 4.0f);
    EXPECT_FLOAT_EQ(s.roughness_size, 80.0f);
    EXPECT_FLOAT_EQ(s.open_mask_width, 12.0f);
    EXPECT_TRUE(s.invert_shape);
    EXPECT_TRUE(s.clip_to_shape);
    EXPECT_TRUE(s.apply_everywhere);
    EXPECT_FLOAT_EQ(s.size_near_edge, 2.0f);
    EXPECT_FLOAT_EQ(s.random_position, 0.5f);
    EXPECT_FLOAT_EQ(s.random_scale, 0.25f);
    EXPECT_FLOAT_EQ(s.random_rotation, 45.0f);
    EXPECT_FLOAT_EQ(s.random_dropout, 0.1f);
    EXPECT_EQ((std::vector<float>(s.edge_color, s.edge_color + 3)), (std::vector<float>{1, 0, 0}))
        << "alpha ignored";
    EXPECT_FLOAT_EQ(s.edge_color_mix, 0.6f);
    EXPECT_FLOAT_EQ(s.random_colors, 0.3f);
    EXPECT_EQ(s.random_seed, 4242);
    EXPECT_EQ(s.color_mode, 2);
    // Vector comparison is exact, unlike EXPECT_FLOAT_EQ, so 51 / 255 must give the very same
    // float as 0.2f.
    EXPECT_EQ((std::vector<float>(s.inks[2], s.inks[2] + 3)), (std::vector<float>{0.2f, 0.4f, 1.0f}));
    EXPECT_EQ((std::vector<float>(s.inks[0], s.inks[0] + 3)), (std::vector<float>{0, 0, 0}))
        << "unset reads black";
    EXPECT_EQ(s.background, 3);
    EXPECT_EQ((std::vector<float>(s.paper, s.paper + 3)), (std::vector<float>{0, 1, 0}));
    EXPECT_FLOAT_EQ(s.ink_opacity, 0.8f);
    EXPECT_FLOAT_EQ(s.misregistration, 2.5f);
    EXPECT_TRUE(s.hard_edges);
    EXPECT_FLOAT_EQ(s.blend, 0.2f);

    EXPECT_EQ(host.checkouts[param::kPatternOffset], 1) << "one check-out feeds both coordinates";
    EXPECT_EQ(host.outstanding, 0) << "every check-out checked in";
    // is_sorted accepts equal neighbours, so a double check-in is left to the outstanding count
    // above.
    EXPECT_TRUE(std::is_sorted(host.checkins.begin(), host.checkins.end()));
    for (const int skipped : {param::kInput, param::kHeader, param::kColorPreset, param::kMask})
        EXPECT_EQ(host.checkouts.count(skipped), 0u) << "index " << skipped;
}

TEST(ReadSettings, PopupEdgesAndTime) {
    // Items past the separator lose two, not one: 25 becomes 23. Pattern items 0 and 4 both give
    // 3, but shape has no such floor, so item 0 gives -1.
    const struct {
        int pattern_item, pattern, shape_item, shape;
    } cases[] = {{22, 21, 1, 0}, {25, 23, 11, 10}, {0, 3, 0, -1}, {4, 3, 2, 1}};
    for (const auto& c : cases) {
        FakeHost host;
        host.popup(param::kPattern, c.pattern_item);
        host.popup(param::kElementShape, c.shape_item);
        host.in.time_scale = 0;
        EffectSettings s;
        ParamReader reader(&host.in);
        read_settings(reader, s);
        EXPECT_EQ(s.pattern, c.pattern) << "item " << c.pattern_item;
        EXPECT_EQ(s.shape, c.shape) << "item " << c.shape_item;
        EXPECT_EQ(s.time, 0.0) << "no division by a zero time scale";
    }
}

TEST(ReadSettings, FailedCheckOutsReadAsZeroValues) {
    FakeHost host;
    // 1000 exceeds the attempts made here, so no parameter ever succeeds, even if it is retried.
    for (int i = 0; i < param::kCount; ++i) host.fail_times[i] = 1000;
    EffectSettings s;
    ParamReader reader(&host.in);
    read_settings(reader, s);
    EXPECT_EQ(s.pattern, 3);
    // A zeroed popup minus one gives -1, so code using these fields can meet a negative index
    // after a failed read; only the pattern is raised to a valid value.
    EXPECT_EQ(s.shape, -1);
    EXPECT_EQ(s.color_mode, -1);
    EXPECT_EQ(s.use_masks, -1);
    EXPECT_FALSE(s.apply_everywhere);
    EXPECT_FALSE(s.hard_edges);
    EXPECT_FALSE(s.ignore_edges);
    EXPECT_EQ(s.size, 0.0f);
    EXPECT_EQ(s.white_point, 0.0f);
    EXPECT_EQ(s.paper[0], 0.0f);
    EXPECT_EQ(s.random_seed, 0);
    check_in_all(reader);
    EXPECT_TRUE(host.checkins.empty()) << "nothing was checked out";
}

}  // namespace
}  // namespace dw
