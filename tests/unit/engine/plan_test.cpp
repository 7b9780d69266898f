#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "DotwrightTypes.h"
#include "plan.h"
#include "render_padding.h"

namespace dw {
namespace {

constexpr double kPi = 3.14159265358979323846;

PlanRequest hd_request() {
    PlanRequest r;
    r.out_w = r.in_w = 1920;
    r.out_h = r.in_h = 1080;
    return r;
}

MaskOutline square(float x0, float y0, float side, int mode = DW_MM_ADD) {
    MaskOutline o;
    o.points = {x0, y0, x0 + side, y0, x0 + side, y0 + side, x0, y0 + side};
    o.mode = mode;
    return o;
}

RenderPlan plan_or_fail(const EffectSettings& s, const PlanRequest& r,
                        const std::vector<MaskOutline>& masks = {}) {
    RenderPlan plan;
    std::string error;
    EXPECT_TRUE(build_plan(s, r, masks, plan, error)) << error;
    return plan;
}

void expect_no_mask_branch(const RenderPlan& plan) {
    const DW_Params& P = plan.params;
    EXPECT_EQ(P.has_shape, 0);
    EXPECT_FALSE(plan.run_shape);
    EXPECT_EQ(P.num_masks, 0);
    EXPECT_EQ(P.nbx, 0);
    EXPECT_EQ(P.nby, 0);
    EXPECT_EQ(P.sg_step, 1);
    EXPECT_EQ(P.sg_w, 1);
    EXPECT_EQ(P.sg_h, 1);
    EXPECT_EQ(P.sg_x0, 0);
    EXPECT_EQ(P.sg_y0, 0);
    EXPECT_EQ(plan.segments, std::vector<float>(4, 0.0f));
    EXPECT_EQ(plan.items, std::vector<int32_t>(4, 0));
}

TEST(BuildPlan, EmptyOutputFailsFirst) {
    for (const auto& [w, h] : {std::pair{0, 100}, std::pair{100, 0}, std::pair{-3, 10}}) {
        PlanRequest r;
        r.out_w = w;
        r.out_h = h;
        r.ds_x = std::numeric_limits<double>::quiet_NaN();
        RenderPlan plan;
        plan.run_tone = true;
        std::string error;
        EXPECT_FALSE(build_plan(EffectSettings{}, r, {square(0, 0, 10)}, plan, error));
        EXPECT_EQ(error, "empty output");
        EXPECT_FALSE(plan.run_tone) << "reset before the check";
        EXPECT_EQ(plan.params.pattern, 0) << "nothing computed";
    }
}

TEST(BuildPlan, DefaultFrameRegionsAndToneGrid) {
    PlanRequest r = hd_request();
    r.in_x0 = -5;
    r.in_w = -1;
    const RenderPlan plan = plan_or_fail(EffectSettings{}, r);
    const DW_Params& P = plan.params;
    EXPECT_EQ(P.out_w, 1920);
    EXPECT_EQ(P.out_h, 1080);
    EXPECT_EQ(P.in_x0, -5);
    EXPECT_EQ(P.in_w, 0);
    EXPECT_EQ(P.row0, 0);
    EXPECT_EQ(P.row1, 1080);
    EXPECT_EQ(P.in_pitch, 0);
    EXPECT_EQ(P.out_pitch, 0);
    EXPECT_EQ(P.pattern, DW_PAT_GRID_DOTS_ANGLE);
    EXPECT_EQ(P.shape, DW_SHAPE_CIRCLE);
    EXPECT_FLOAT_EQ(P.cell * P.inv_cell, 1.0f);
    // Step 4 (four tone cells per 16 px cell), margin 61 as the padding, floor-aligned corner.
    EXPECT_EQ(P.tg_step, 4);
    EXPECT_EQ(P.tg_x0, -64);
    EXPECT_EQ(P.tg_y0, -64);
    EXPECT_EQ(P.tg_w, 513);
    EXPECT_EQ(P.tg_h, 303);
    EXPECT_EQ(P.need_tone, 1);
    EXPECT_TRUE(plan.run_tone);
    EXPECT_TRUE(plan.run_blur);
    EXPECT_NEAR(P.blur_sigma, 0.7f, 1e-6);
    EXPECT_EQ(P.blur_r, 3);
    EXPECT_EQ(P.edge_clamp, 1);
    expect_no_mask_branch(plan);
}

TEST(BuildPlan, ToneGridCoversTheRenderPadding) {
    struct Case {
        int pattern;
        float size, smoothing, misreg;
        double ds, aspect;
        int x0, y0, w, h;
    };
    const Case cases[] = {{3, 16, 0.5f, 0, 1, 1, 0, 0, 1920, 1080},
                          {21, 40, 1.5f, 7, 0.5, 1, -33, 17, 640, 360},
                          {8, 5, 0, 0, 0.25, 2, 100, -100, 300, 200},
                          {12, 300, 2, 500, 1, 0.9, 5, 5, 4000, 3000},
                          {17, 24, 0.5f, 3, 0.333, 1, -1, -1, 1, 1}};
    for (const Case& c : cases) {
        EffectSettings s;
        s.pattern = c.pattern;
        s.size = c.size;
        s.tone_smoothing = c.smoothing;
        s.misregistration = c.misreg;
        PlanRequest r;
        r.out_x0 = c.x0;
        r.out_y0 = c.y0;
        r.out_w = c.w;
        r.out_h = c.h;
        r.ds_x = r.ds_y = c.ds;
        r.pixel_aspect = c.aspect;
        const DW_Params P = plan_or_fail(s, r).params;
        const int m = render_padding(s, c.ds, c.ds, c.aspect, c.w, c.h);
        EXPECT_EQ(P.tg_x0 % P.tg_step, 0);
        EXPECT_LE(P.tg_x0, c.x0 - m);
        EXPECT_GT(P.tg_x0 + P.tg_step, c.x0 - m);
        EXPECT_LE(P.tg_y0, c.y0 - m);
        EXPECT_GE(P.tg_x0 + P.tg_w * P.tg_step, c.x0 + c.w + m);
        EXPECT_GE(P.tg_y0 + P.tg_h * P.tg_step, c.y0 + c.h + m);
    }
}

TEST(BuildPlan, FullInkNeedsNoToneOnlyWithoutProcessInks) {
    EffectSettings s;
    s.tone_from = DW_TONE_FULL;
    for (const int mode : {DW_CM_SINGLE, DW_CM_DUOTONE, DW_CM_KNOCKOUT}) {
        s.color_mode = mode;
        const RenderPlan plan = plan_or_fail(s, hd_request());
        const DW_Params& P = plan.params;
        EXPECT_EQ(P.need_tone, 0);
        EXPECT_FALSE(plan.run_tone);
        EXPECT_FALSE(plan.run_blur);
        EXPECT_EQ(P.tg_step, 1);
        EXPECT_EQ(P.tg_w, 1);
        EXPECT_EQ(P.tg_h, 1);
        EXPECT_EQ(P.tg_x0, 0);
        EXPECT_EQ(P.tg_y0, 0);
        EXPECT_EQ(P.blur_sigma, 0.0f);
        EXPECT_EQ(P.blur_r, 0);
    }
    s.color_mode = DW_CM_CMYK;
    const RenderPlan plan = plan_or_fail(s, hd_request());
    EXPECT_EQ(plan.params.need_tone, 1);
    EXPECT_EQ(plan.params.tg_w, 513);
}

TEST(BuildPlan, NoSmoothingKeepsTheMinimumSigma) {
    EffectSettings s;
    s.tone_smoothing = 0.0f;
    const RenderPlan plan = plan_or_fail(s, hd_request());
    EXPECT_FALSE(plan.run_blur);
    EXPECT_FLOAT_EQ(plan.params.blur_sigma, 0.35f);
    EXPECT_EQ(plan.params.blur_r, 0);
}

TEST(BuildPlan, LevelsAndInkRange) {
    EffectSettings s;
    s.black_point = 0.8f;
    s.white_point = 0.2f;
    s.max_ink = 0.2f;
    s.min_ink = 0.6f;
    s.gamma = 100.0f;
    DW_Params P = plan_or_fail(s, hd_request()).params;
    EXPECT_FLOAT_EQ(P.t_black, 0.8f);
    EXPECT_NEAR(P.t_inv_range, -1.0 / 0.6, 1e-5);
    EXPECT_FLOAT_EQ(P.ink_min, 0.6f);
    EXPECT_NEAR(P.ink_range, -0.4f, 1e-6);
    EXPECT_FLOAT_EQ(P.t_gamma, 20.0f);

    s.black_point = s.white_point = 0.5f;  // an empty ramp stays finite
    P = plan_or_fail(s, hd_request()).params;
    EXPECT_FLOAT_EQ(P.t_inv_range, 10000.0f);
}

TEST(BuildPlan, ToneSourceAndAutoRule) {
    struct Case {
        int tone, mode;
        float ink, paper;  // grey levels of Ink 1 and the paper
        float a, b;
    };
    const Case cases[] = {
        {DW_TONE_AUTO, DW_CM_SINGLE, 0.0f, 1.0f, -1, 1},   // black ink on white paper: darkness
        {DW_TONE_AUTO, DW_CM_SINGLE, 1.0f, 0.0f, 1, 0},    // white ink on black paper: brightness
        {DW_TONE_AUTO, DW_CM_SINGLE, 0.3f, 0.3f, -1, 1},   // same luminance: paper taken as 0.5
        {DW_TONE_AUTO, DW_CM_SINGLE, 0.6f, 0.59f, 1, 0},   // near paper as 0.5, ink lighter
        {DW_TONE_AUTO, DW_CM_ORIGINAL, 0.0f, 0.4f, 1, 0},  // paper alone decides
        {DW_TONE_AUTO, DW_CM_KNOCKOUT, 0.0f, 0.6f, -1, 1}, {DW_TONE_BRIGHT, DW_CM_SINGLE, 0.0f, 1.0f, 1, 0},
        {DW_TONE_DARK, DW_CM_SINGLE, 1.0f, 0.0f, -1, 1},   {DW_TONE_ALPHA, DW_CM_SINGLE, 1.0f, 0.0f, -1, 1},
        {DW_TONE_FULL, DW_CM_SINGLE, 1.0f, 0.0f, -1, 1},
    };
    for (const Case& c : cases) {
        EffectSettings s;
        s.tone_from = c.tone;
        s.color_mode = c.mode;
        for (int i = 0; i < 3; ++i) {
            s.inks[0][i] = c.ink;
            s.paper[i] = c.paper;
        }
        const DW_Params P = plan_or_fail(s, hd_request()).params;
        EXPECT_EQ(P.tone_src, c.tone);
        EXPECT_EQ(P.tone_a, c.a) << "tone " << c.tone << " mode " << c.mode << " ink " << c.ink;
        EXPECT_EQ(P.tone_b, c.b) << "tone " << c.tone << " mode " << c.mode << " ink " << c.ink;
    }
}

TEST(BuildPlan, SingleInkPaletteStartsWithTheEdgeColour) {
    EffectSettings s;
    const DW_Params P = plan_or_fail(s, hd_request()).params;
    EXPECT_EQ(P.num_plates, 1);
    EXPECT_FLOAT_EQ(P.pal_r[0], s.edge_color[0]);
    EXPECT_FLOAT_EQ(P.pal_g[0], s.edge_color[1]);
    EXPECT_FLOAT_EQ(P.pal_b[0], s.edge_color[2]);
    for (int i = 1; i < 4; ++i) {
        EXPECT_FLOAT_EQ(P.pal_r[i], s.inks[i][0]);
        EXPECT_FLOAT_EQ(P.pal_g[i], s.inks[i][1]);
        EXPECT_FLOAT_EQ(P.pal_b[i], s.inks[i][2]);
    }
    s.color_mode = DW_CM_DUOTONE;
    EXPECT_FLOAT_EQ(plan_or_fail(s, hd_request()).params.pal_g[0], s.inks[0][1]);
}

TEST(BuildPlan, PlateAnglesPerColourMode) {
    const struct {
        int mode, plates;
        double degrees[4];
    } cases[] = {{DW_CM_SINGLE, 1, {45}},
                 {DW_CM_DUOTONE, 2, {45, 75}},
                 {DW_CM_CMYK, 4, {15, 75, 0, 45}},
                 {DW_CM_RGB, 3, {15, 75, 0}},
                 {DW_CM_KNOCKOUT, 1, {45}}};
    for (const auto& c : cases) {
        EffectSettings s;
        s.color_mode = c.mode;
        const DW_Params P = plan_or_fail(s, hd_request()).params;
        ASSERT_EQ(P.num_plates, c.plates);
        for (int k = 0; k < c.plates; ++k) {
            EXPECT_NEAR(P.plates[k].cos_t, std::cos(c.degrees[k] * kPi / 180), 1e-6) << c.mode << "/" << k;
            EXPECT_NEAR(P.plates[k].sin_t, std::sin(c.degrees[k] * kPi / 180), 1e-6) << c.mode << "/" << k;
        }
        for (int k = c.plates; k < DW_MAX_PLATES; ++k)
            EXPECT_EQ(P.plates[k].seed, 0) << "unused plates stay zero";
    }
}

TEST(BuildPlan, MisregistrationMovesEveryPlateButTheLast) {
    EffectSettings s;
    s.color_mode = DW_CM_DUOTONE;
    s.misregistration = 5.0f;
    s.offset_x = 10.0f;
    s.offset_y = 20.0f;
    const DW_Params a = plan_or_fail(s, hd_request()).params;
    EXPECT_FLOAT_EQ(a.plates[1].org_x, 10.0f);
    EXPECT_FLOAT_EQ(a.plates[1].org_y, 20.0f);
    EXPECT_NEAR(std::hypot(a.plates[0].org_x - 10.0, a.plates[0].org_y - 20.0), 5.0, 1e-5);
    EXPECT_NE(a.plates[0].seed, a.plates[1].seed);
    EXPECT_EQ(a.seed, 1);

    s.random_seed = 2;
    const DW_Params b = plan_or_fail(s, hd_request()).params;
    EXPECT_NEAR(std::hypot(b.plates[0].org_x - 10.0, b.plates[0].org_y - 20.0), 5.0, 1e-5);
    EXPECT_GT(std::hypot(b.plates[0].org_x - a.plates[0].org_x, b.plates[0].org_y - a.plates[0].org_y), 1e-3)
        << "the seed picks the direction";
    EXPECT_NE(b.plates[0].seed, a.plates[0].seed);
    EXPECT_NE(b.plates[1].seed, a.plates[1].seed);
    EXPECT_EQ(b.seed, 2);

    s.color_mode = DW_CM_CMYK;
    const DW_Params c = plan_or_fail(s, hd_request()).params;
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(std::hypot(c.plates[k].org_x - 10.0, c.plates[k].org_y - 20.0), 5.0, 1e-5) << k;
    EXPECT_FLOAT_EQ(c.plates[3].org_x, 10.0f);
    EXPECT_FLOAT_EQ(c.plates[3].org_y, 20.0f);

    s.color_mode = DW_CM_SINGLE;
    EXPECT_FLOAT_EQ(plan_or_fail(s, hd_request()).params.plates[0].org_x, 10.0f)
        << "a single plate never moves";
}

TEST(BuildPlan, OriginFollowsOffsetDriftAndPixelAspect) {
    EffectSettings s;
    s.offset_x = 10.0f;
    s.offset_y = 4.0f;
    s.drift_x = 3.0f;
    s.drift_y = -2.0f;
    s.time = 2.0;
    PlanRequest r = hd_request();
    r.ds_x = r.ds_y = 0.5;
    r.pixel_aspect = 2.0;
    const DW_Params P = plan_or_fail(s, r).params;
    EXPECT_FLOAT_EQ(P.p2w_x, 4.0f);
    EXPECT_FLOAT_EQ(P.p2w_y, 2.0f);
    EXPECT_FLOAT_EQ(P.plates[0].org_x, 10 * 4 + 3 * 2 * 2);
    EXPECT_FLOAT_EQ(P.plates[0].org_y, 4 * 2 - 2 * 2);
}

TEST(BuildPlan, EvolutionWrapsIntoOneTurn) {
    const struct {
        float evolution, speed;
        double time;
        float evo;
    } cases[] = {
        {0.25f, 0.5f, 3.0, 0.75f}, {-0.25f, 0, 0, 0.75f}, {2.0f, 0, 0, 0.0f}, {0.1f, -1.0f, 0.35, 0.75f}};
    for (const auto& c : cases) {
        EffectSettings s;
        s.evolution = c.evolution;
        s.evolution_speed = c.speed;
        s.time = c.time;
        EXPECT_NEAR(plan_or_fail(s, hd_request()).params.evo, c.evo, 1e-6) << c.evolution << " " << c.time;
    }
}

TEST(BuildPlan, FeatherZonePlacement) {
    const struct {
        float feather;
        int position;
        double ds;
        float d1, inv_w;
    } cases[] = {{0, DW_FPOS_INSIDE, 1, 0, 1},
                 {0, DW_FPOS_INSIDE, 0.5, 0, 0.5f},
                 {80, DW_FPOS_CENTERED, 1, 40, 1 / 80.f},
                 {80, DW_FPOS_OUTSIDE, 1, 80, 1 / 80.f},
                 {80, 9, 1, 80, 1 / 80.f},
                 {80, -4, 1, 0, 1 / 80.f}};
    for (const auto& c : cases) {
        EffectSettings s;
        s.feather = c.feather;
        s.feather_position = c.position;
        PlanRequest r = hd_request();
        r.ds_x = r.ds_y = c.ds;
        const DW_Params P = plan_or_fail(s, r).params;
        EXPECT_FLOAT_EQ(P.f_d1, c.d1) << c.feather << "/" << c.position;
        EXPECT_FLOAT_EQ(P.f_inv_w, c.inv_w) << c.feather << "/" << c.position;
    }
}

TEST(BuildPlan, UseMasksOffTakesTheNoMaskBranch) {
    EffectSettings s;
    s.use_masks = kUseMasksOff;
    s.invert_shape = true;
    s.clip_to_shape = true;
    const RenderPlan plan = plan_or_fail(s, hd_request(), {square(100, 100, 200)});
    expect_no_mask_branch(plan);
    EXPECT_EQ(plan.params.invert_shape, 1) << "set independently of the masks";
    EXPECT_EQ(plan.params.clip, 1);

    // Outlines that are all unusable behave the same.
    s.use_masks = kUseAllMasks;
    MaskOutline bad = square(0, 0, 10);
    bad.points[3] = std::numeric_limits<float>::infinity();
    expect_no_mask_branch(plan_or_fail(s, hd_request(), {bad, MaskOutline{}}));
}

TEST(BuildPlan, MaskedFrameFillsShapeGridAndBins) {
    EffectSettings s;
    const RenderPlan plan =
        plan_or_fail(s, hd_request(), {square(100, 100, 400, DW_MM_SUBTRACT), square(0, 0, 50)});
    const DW_Params& P = plan.params;
    EXPECT_TRUE(plan.run_shape);
    EXPECT_EQ(P.has_shape, 1);
    EXPECT_EQ(P.num_masks, 2);
    EXPECT_EQ(P.first_full, 1) << "a first Subtract mask starts from everything inside";
    EXPECT_EQ(plan.segments.size(), 8u * 4u);
    EXPECT_EQ(P.masks[1].seg_begin, 4);
    EXPECT_EQ(P.masks[1].seg_end, 8);
    // Feather 80 at full resolution: step floor(0.125 x 80) = 10 over the tone grid's rectangle.
    EXPECT_EQ(P.sg_step, 10);
    EXPECT_EQ(P.sg_x0, -70);
    EXPECT_EQ(P.sg_w, (1981 + 9 + 70) / 10 + 1);
    EXPECT_FLOAT_EQ(P.d_clamp, 80 + 0 + 0 + 0 + 4 + 2 * 10);
    EXPECT_GE(P.nbx, 1);
    EXPECT_GE(P.nby, 1);
    EXPECT_EQ(P.bands_off, 2 * P.nbx * P.nby);
    EXPECT_GT(plan.items.size(), static_cast<std::size_t>(2 * P.nbx * P.nby + 2 * P.nby));

    s.use_masks = kUseOneMask;
    EXPECT_EQ(plan_or_fail(s, hd_request(), {square(100, 100, 400, DW_MM_SUBTRACT)}).params.first_full, 0)
        << "One Mask draws with Add";
}

TEST(BuildPlan, RoughnessRefinesTheShapeGrid) {
    EffectSettings s;
    s.edge_roughness = 50.0f;
    s.roughness_size = 60.0f;
    s.feather = 80.0f;
    const DW_Params P = plan_or_fail(s, hd_request(), {square(100, 100, 400)}).params;
    EXPECT_EQ(P.sg_step, 5);
    EXPECT_FLOAT_EQ(P.rough_amp, 50.0f);
    EXPECT_FLOAT_EQ(P.rough_inv_size, 1.0f / 60.0f);
    EXPECT_FLOAT_EQ(P.d_clamp, 80 + 1.6f * 50 + 4 + 2 * 5);
}

TEST(BuildPlan, ToneGridTooLarge) {
    PlanRequest r;
    r.out_w = r.out_h = 2000000000;
    RenderPlan plan;
    std::string error;
    EXPECT_FALSE(build_plan(EffectSettings{}, r, {}, plan, error));
    EXPECT_EQ(error, "tone grid too large");
}

// Every setting non-finite or far out of range: planning still succeeds with finite, bounded values.
TEST(BuildPlan, UntrustedSettingsNeverFailAPlan) {
    std::mt19937 rng(12345);
    const float specials[] = {std::numeric_limits<float>::quiet_NaN(),
                              std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(),
                              1e30f,
                              -1e30f,
                              0.0f,
                              -1.0f,
                              0.5f,
                              3.0f};
    auto any_float = [&] {
        if (rng() % 2) return specials[rng() % std::size(specials)];
        return std::uniform_real_distribution<float>(-1e4f, 1e4f)(rng);
    };
    auto any_int = [&] { return static_cast<int>(rng()); };
    for (int iter = 0; iter < 300; ++iter) {
        EffectSettings s;
        float* floats[] = {
            &s.size,           &s.angle,           &s.elem_aspect,     &s.elem_rotation,  &s.offset_x,
            &s.offset_y,       &s.distortion,      &s.distortion_size, &s.evolution,      &s.evolution_speed,
            &s.drift_x,        &s.drift_y,         &s.black_point,     &s.white_point,    &s.gamma,
            &s.min_ink,        &s.max_ink,         &s.tone_smoothing,  &s.feather,        &s.mask_expansion,
            &s.edge_roughness, &s.roughness_size,  &s.open_mask_width, &s.size_near_edge, &s.random_position,
            &s.random_scale,   &s.random_rotation, &s.random_dropout,  &s.edge_color_mix, &s.random_colors,
            &s.ink_opacity,    &s.misregistration, &s.blend,           &s.edge_color[0],  &s.edge_color[2],
            &s.paper[1],       &s.inks[0][0],      &s.inks[3][2]};
        for (float* f : floats) *f = any_float();
        int* ints[] = {&s.pattern,          &s.shape,         &s.tone_from,       &s.use_masks,
                       &s.feather_position, &s.feather_curve, &s.edge_transition, &s.random_seed,
                       &s.color_mode,       &s.background};
        for (int* i : ints) *i = (rng() % 3 == 0) ? any_int() : static_cast<int>(rng() % 8) - 1;
        s.time = any_float();
        PlanRequest r;
        r.out_x0 = static_cast<int>(rng() % 2001) - 1000;
        r.out_w = 1 + static_cast<int>(rng() % 400);
        r.out_h = 1 + static_cast<int>(rng() % 400);
        r.in_w = any_int();
        r.ds_x = any_float();
        r.ds_y = any_float();
        r.pixel_aspect = any_float();
        std::vector<MaskOutline> masks;
        if (iter % 2) masks.push_back(square(any_float(), 10, 50 + static_cast<float>(rng() % 500)));
        if (iter % 3 == 0) masks.push_back(square(-20, -20, 100, any_int()));

        RenderPlan plan;
        std::string error;
        ASSERT_TRUE(build_plan(s, r, masks, plan, error)) << "iteration " << iter << ": " << error;
        const DW_Params& P = plan.params;
        const float values[] = {P.p2w_x,
                                P.p2w_y,
                                P.w2p_x,
                                P.w2p_y,
                                P.aa,
                                P.cell,
                                P.inv_cell,
                                P.asp_x,
                                P.asp_y,
                                P.wave_amp,
                                P.wave_len,
                                P.irreg,
                                P.e_max,
                                P.overlap,
                                P.tone_a,
                                P.t_black,
                                P.t_inv_range,
                                P.t_gamma,
                                P.ink_min,
                                P.ink_range,
                                P.f_d1,
                                P.f_inv_w,
                                P.rand_pos,
                                P.rand_scale,
                                P.rand_rot,
                                P.dropout,
                                P.edge_size,
                                P.edge_mix,
                                P.rand_color,
                                P.edge_r,
                                P.paper_g,
                                P.ink_opacity,
                                P.blend,
                                P.blur_sigma,
                                P.d_clamp,
                                P.bin_size,
                                P.inv_bin,
                                P.expansion,
                                P.rough_amp,
                                P.rough_inv_size,
                                P.plates[0].cos_t,
                                P.plates[0].org_x,
                                P.plates[0].org_y,
                                P.plates[0].ink_r,
                                P.pal_b[3]};
        for (const float v : values) ASSERT_TRUE(std::isfinite(v)) << "iteration " << iter;
        EXPECT_GE(P.evo, 0.0f);
        EXPECT_LT(P.evo, 1.0f);
        EXPECT_GE(P.elem_rot, 0.0f);
        EXPECT_LT(P.elem_rot, 1.0f);
        EXPECT_GE(P.pattern, 0);
        EXPECT_LT(P.pattern, DW_NUM_PATTERNS);
        EXPECT_GE(P.shape, DW_SHAPE_CIRCLE);
        EXPECT_LE(P.shape, DW_SHAPE_HEART);
        EXPECT_GE(P.num_plates, 1);
        EXPECT_LE(P.num_plates, 4);
        EXPECT_GE(P.tg_w, 1);
        EXPECT_GE(P.tg_step, 1);
        EXPECT_LE(P.blur_r, 64);
        EXPECT_GE(P.sg_w, 1);
        EXPECT_GE(P.sg_step, 1);
        EXPECT_FALSE(plan.segments.empty());
        EXPECT_FALSE(plan.items.empty());
        EXPECT_EQ(plan.run_tone, P.need_tone == 1);
        EXPECT_EQ(plan.run_shape, P.has_shape == 1);
    }
}

}  // namespace
}  // namespace dw
