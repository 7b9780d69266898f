/*
 * Builds render plans from settings, a frame request and mask outlines, and checks the resulting
 * kernel parameters against values worked out by hand. The first tests take one topic each, such
 * as the tone grid, the plates or the feather zone, and start from a full HD request with a few
 * fields changed. The later ones draw settings, masks and pixels from a seeded random source. They
 * check that plans stay finite and within bounds, then render the small ones and convert the
 * output to three host formats, which must agree.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "kernel/DotwrightTypes.h"
#include "engine/cpu_pipeline.h"
#include "engine/plan.h"
#include "engine/render_padding.h"
#include "settings_fields.h"

namespace dw {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Input and output cover the same 1920 x 1080 area at the origin. The other fields keep their
// defaults, and tests change just what they are about.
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

// Uses EXPECT because the fatal ASSERT macros work only in functions that return void. A failed
// build is reported with its error text, and the test goes on with whatever plan was left.
RenderPlan plan_or_fail(const EffectSettings& s, const PlanRequest& r,
                        const std::vector<MaskOutline>& masks = {}) {
    RenderPlan plan;
    std::string error;
    EXPECT_TRUE(build_plan(s, r, masks, plan, error)) << error;
    return plan;
}

// Without masks the shape grid shrinks to a single cell and both arrays hold four zeros, so they
// are never empty and can be handed on like those of a masked frame.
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
        // A second bad value, to show that the empty size is what gets reported.
        r.ds_x = std::numeric_limits<double>::quiet_NaN();
        RenderPlan plan;
        // A stale flag from an earlier use of the plan, which the build has to clear even when it
        // fails.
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
    // A negative input width counts as no input and becomes 0, while a negative input position is
    // valid and stays as it is.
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
    // The corner is 0 - 61 rounded down to a multiple of 4. Rounding toward zero would give -60
    // and leave one pixel of the margin uncovered.
    EXPECT_EQ(P.tg_x0, -64);
    EXPECT_EQ(P.tg_y0, -64);
    // The right side is 1920 + 61 = 1981. From -64 that is 2045 px, or 512 cells rounded up, plus
    // one more cell: 513. The height works the same way: 1141 + 64 = 1205 px, 302 cells plus one.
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
    // The cases mix negative and positive origins, reduced resolutions, pixel aspects other than
    // 1, strong misregistration and a one-pixel output, since each of these changes the margin,
    // the step or the rounding.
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
        // Together with the next line this fixes the corner: it is the last multiple of the step
        // that does not lie inside the padded area, so at most step - 1 pixels are wasted.
        EXPECT_LE(P.tg_x0, c.x0 - m);
        EXPECT_GT(P.tg_x0 + P.tg_step, c.x0 - m);
        EXPECT_LE(P.tg_y0, c.y0 - m);
        EXPECT_GE(P.tg_x0 + P.tg_w * P.tg_step, c.x0 + c.w + m);
        EXPECT_GE(P.tg_y0 + P.tg_h * P.tg_step, c.y0 + c.h + m);
    }
}

// Full ink ignores the picture's brightness, so the tone grid shrinks to one cell and neither the
// tone nor the blur pass runs.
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
    // Process inks still take their amounts from the picture's colours, so even full ink needs the
    // normal tone grid of 513 cells.
    s.color_mode = DW_CM_CMYK;
    const RenderPlan plan = plan_or_fail(s, hd_request());
    EXPECT_EQ(plan.params.need_tone, 1);
    EXPECT_EQ(plan.params.tg_w, 513);
}

// The blur pass is off and its radius 0, yet the sigma stays at 0.35 instead of falling to zero.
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
    // Crossed levels are allowed and invert the ramp: 1 / (0.2 - 0.8) = -1.667. The ink range
    // below does the same, 0.2 - 0.6 = -0.4, so code that uses either must accept a negative
    // value.
    EXPECT_NEAR(P.t_inv_range, -1.0 / 0.6, 1e-5);
    EXPECT_FLOAT_EQ(P.ink_min, 0.6f);
    EXPECT_NEAR(P.ink_range, -0.4f, 1e-6);
    // The gamma is clamped, here from 100 down to 20.
    EXPECT_FLOAT_EQ(P.t_gamma, 20.0f);

    s.black_point = s.white_point = 0.5f;  // an empty ramp stays finite
    P = plan_or_fail(s, hd_request()).params;
    // Equal points would mean a division by zero, so the range is held at 0.0001, and its inverse
    // is 10000.
    EXPECT_FLOAT_EQ(P.t_inv_range, 10000.0f);
}

// The pair (a, b) describes tone = a * level + b: (-1, 1) makes dark areas heavy and (1, 0) makes
// bright ones heavy. The automatic choice compares the ink with the paper, as ink should go where
// the picture differs from the paper.
TEST(BuildPlan, ToneSourceAndAutoRule) {
    struct Case {
        int tone, mode;
        float ink, paper;  // grey levels of Ink 1 and the paper
        float a, b;
    };
    // For ink 0.6 on paper 0.59 the two are too close to compare, so the paper counts as 0.5; the
    // ink is then the lighter one and brightness is used. With original colours a paper of 0.4
    // lies below the middle and gives brightness, and with knockout 0.6 gives darkness.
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
        // Equal channels make the luminance the same as the grey level, so the table needs no
        // channel weights.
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

// With a single ink, slot 0 of the palette takes the edge colour while slots 1 to 3 keep their own
// inks. In duotone slot 0 goes back to the first ink.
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

// The angles follow from the default of 45 degrees. A second duotone plate is turned by 30 more,
// and the four process plates stand at 15, 75, 0 and 45, with the last on the base angle. RGB uses
// the first three of these.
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
        // Plates beyond the count are expected to keep their zero seed, so the number of plates is
        // the only guide to which entries are valid.
        for (int k = c.plates; k < DW_MAX_PLATES; ++k)
            EXPECT_EQ(P.plates[k].seed, 0) << "unused plates stay zero";
    }
}

// The setting is the exact distance a plate is moved, not an upper limit; just the direction is
// random. The last plate stays on the pattern's origin as the reference for the others.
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
    // Both seeds give a shift of length 5, so only the distance between the two shifted origins
    // can show that the direction has changed.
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

    // A single plate is also the last one, so the misregistration of 5 leaves its origin at the
    // offset.
    s.color_mode = DW_CM_SINGLE;
    EXPECT_FLOAT_EQ(plan_or_fail(s, hd_request()).params.plates[0].org_x, 10.0f)
        << "a single plate never moves";
}

// The offset is given in render pixels and scaled by the full factor of 4: 10 * 4 = 40. The drift
// is scaled by time and pixel aspect but not by the downsample: 3 * 2 * 2 = 12. Together they give
// 52 for x and 8 - 4 = 4 for y, so drifting looks the same at each preview resolution.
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

// The value is evolution + speed * time, less its floor. So 0.25 + 0.5 * 3 = 1.75 becomes 0.75,
// and 0.1 - 0.35 = -0.25 also becomes 0.75, where a plain fractional part would stay negative. A
// whole number of turns gives 0.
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

// f_d1 is the outer end of the feather zone: 0 for inside, half the feather for centered and all
// of it for outside. Positions past either end are clamped, so 9 acts as outside and -4 as inside.
// A feather of 0 still gets a width of one render pixel, which is two world units at half
// resolution, hence the inverse of 0.5.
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
    // One infinite coordinate, the second corner's y, is enough to reject the whole outline. The
    // other outline has no points, so no usable mask remains.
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
    // The tone grid's padded area ends at 1981. Rounded up from -70 in steps of 10 that is 206
    // cells, plus one more: 207.
    EXPECT_EQ(P.sg_w, (1981 + 9 + 70) / 10 + 1);
    EXPECT_FLOAT_EQ(P.d_clamp, 80 + 0 + 0 + 0 + 4 + 2 * 10);
    EXPECT_GE(P.nbx, 1);
    EXPECT_GE(P.nby, 1);
    EXPECT_EQ(P.bands_off, 2 * P.nbx * P.nby);
    // The tables alone take 2 * nbx * nby + 2 * nby entries, so a larger size shows that some list
    // holds a segment.
    EXPECT_GT(plan.items.size(), static_cast<std::size_t>(2 * P.nbx * P.nby + 2 * P.nby));

    // The same Subtract outline now starts from an empty shape, because the mode is replaced
    // before first_full is decided.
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
    // Without roughness a feather of 80 gives a step of 10. Roughness details of size 60 need a
    // finer grid, so the step falls to 5.
    EXPECT_EQ(P.sg_step, 5);
    EXPECT_FLOAT_EQ(P.rough_amp, 50.0f);
    EXPECT_FLOAT_EQ(P.rough_inv_size, 1.0f / 60.0f);
    // The clamp has to leave room for an edge that roughness moves: 80 + 1.6 * 50 + 4 + 2 * 5 =
    // 174.
    EXPECT_FLOAT_EQ(P.d_clamp, 80 + 1.6f * 50 + 4 + 2 * 5);
}

// The size is positive and still fits an int, so the empty check lets it through. The tone grid
// must then be refused with a message instead of being allocated.
TEST(BuildPlan, ToneGridTooLarge) {
    PlanRequest r;
    r.out_w = r.out_h = 2000000000;
    RenderPlan plan;
    std::string error;
    EXPECT_FALSE(build_plan(EffectSettings{}, r, {}, plan, error));
    EXPECT_EQ(error, "tone grid too large");
}

// Untrusted values: NaN, infinities, huge, negative and ordinary ones (ordinary within +-spread).
class Chaos {
  public:
    // A fixed seed repeats the same run. The raw numbers of mt19937 are the same everywhere, but
    // the float distributions may differ between standard libraries, so tests should not rely on
    // exact values.
    explicit Chaos(unsigned seed, float spread = 1e4f) : rng_(seed), spread_(spread) {}
    bool one_in(unsigned n) { return rng_() % n == 0; }
    // Both ends are included. The span hi - lo + 1 must fit an int and must not be zero, so an
    // empty range such as (0, -1) is not allowed.
    int between(int lo, int hi) { return lo + static_cast<int>(rng_() % static_cast<unsigned>(hi - lo + 1)); }
    float unit() { return std::uniform_real_distribution<float>(0.0f, 1.0f)(rng_); }
    int any_int() { return static_cast<int>(rng_()); }
    // About half the values come from the table of special ones, and the rest are ordinary values
    // within the spread.
    float any_float() {
        static constexpr float specials[] = {std::numeric_limits<float>::quiet_NaN(),
                                             std::numeric_limits<float>::infinity(),
                                             -std::numeric_limits<float>::infinity(),
                                             1e30f,
                                             -1e30f,
                                             0.0f,
                                             -1.0f,
                                             0.5f,
                                             3.0f};
        if (one_in(2)) return specials[rng_() % std::size(specials)];
        return std::uniform_real_distribution<float>(-spread_, spread_)(rng_);
    }
    template <typename T>
    T pick(std::initializer_list<T> values) {
        return values.begin()[rng_() % values.size()];
    }

  private:
    std::mt19937 rng_;
    float spread_;
};

// Every field of the snapshot random; the colours stay within 0..1 when `sane_colours`.
EffectSettings random_settings(Chaos& c, bool sane_colours) {
    EffectSettings s;
    // The field lists come from helpers, so the loops set the members through pointers into s
    // itself.
    for (float* f : test::scalar_fields(s)) *f = c.any_float();
    for (float* v : test::colour_channels(s)) *v = sane_colours ? c.unit() : c.any_float();
    // A third of the choices are arbitrary ints. The others fall between -1 and 25, which hits
    // valid values often as well as those just past the ends.
    for (int* i : test::choice_fields(s)) *i = c.one_in(3) ? c.any_int() : c.between(-1, 25);
    for (bool* b : test::flag_fields(s)) *b = c.one_in(2);
    // The time is a double, so 1e300 tests a value that no float can hold.
    s.time = c.one_in(8) ? 1e300 : c.any_float();
    return s;
}

// Up to three outlines near the frame at (x0, y0): squares and random polygons, open or closed,
// any mode, sometimes with a non-finite or far-out point.
std::vector<MaskOutline> random_masks(Chaos& c, int x0, int y0, int extent) {
    std::vector<MaskOutline> masks;
    for (int n = c.between(0, 3); n > 0; --n) {
        MaskOutline o;
        if (c.one_in(2)) {
            o = square(static_cast<float>(x0 + c.between(-extent, extent)),
                       static_cast<float>(y0 + c.between(-extent, extent)),
                       static_cast<float>(c.between(1, 4 * extent)));
        } else {
            for (int k = c.between(0, 24); k > 0; --k) {
                // unit() * 3 - 1 runs from -1 to 2, so points land up to one extent before the
                // origin and two extents after it, both inside and outside the frame.
                o.points.push_back(static_cast<float>(x0) + (c.unit() * 3 - 1) * static_cast<float>(extent));
                o.points.push_back(static_cast<float>(y0) + (c.unit() * 3 - 1) * static_cast<float>(extent));
            }
        }
        // The empty check must come first: with no points the index range would be (0, -1), and
        // between() would take a remainder by zero.
        if (!o.points.empty() && c.one_in(6))
            o.points[c.between(0, static_cast<int>(o.points.size()) - 1)] = c.any_float();
        o.closed = !c.one_in(4);
        o.inverted = c.one_in(3);
        o.mode = c.one_in(4) ? c.any_int() : c.between(0, 7);
        masks.push_back(std::move(o));
    }
    return masks;
}

bool is_plan_error(const std::string& e) {
    return e == "empty output" || e == "tone grid too large" || e == "shape grid too large" ||
           e == "mask outline too complex";
}

// Every setting non-finite or far out of range: planning still succeeds with finite, bounded values.
TEST(BuildPlan, UntrustedSettingsNeverFailAPlan) {
    Chaos c(12345);
    for (int iter = 0; iter < 300; ++iter) {
        const EffectSettings s = random_settings(c, false);
        PlanRequest r;
        r.out_x0 = c.between(-1000, 1000);
        r.out_y0 = c.between(-1000, 1000);
        // The output stays at 400 px or less per side, so none of the size limits can excuse a
        // failure and each plan has to succeed.
        r.out_w = c.between(1, 400);
        r.out_h = c.between(1, 400);
        r.in_x0 = c.between(-1000, 1000);
        r.in_y0 = c.between(-1000, 1000);
        // The input size may be any int, including negative and huge ones; planning must cope
        // without reading a single pixel.
        r.in_w = c.any_int();
        r.in_h = c.any_int();
        r.ds_x = c.any_float();
        r.ds_y = c.any_float();
        r.pixel_aspect = c.any_float();
        const std::vector<MaskOutline> masks = random_masks(c, r.out_x0, r.out_y0, 300);

        RenderPlan plan;
        std::string error;
        ASSERT_TRUE(build_plan(s, r, masks, plan, error)) << "iteration " << iter << ": " << error;
        const DW_Params& P = plan.params;
        const float values[] = {
            P.p2w_x,       P.p2w_y,         P.w2p_x,       P.w2p_y,    P.aa,       P.cell,      P.inv_cell,
            P.asp_x,       P.asp_y,         P.wave_amp,    P.wave_len, P.irreg,    P.e_max,     P.overlap,
            P.tone_a,      P.t_black,       P.t_inv_range, P.t_gamma,  P.ink_min,  P.ink_range, P.f_d1,
            P.f_inv_w,     P.rand_pos,      P.rand_scale,  P.rand_rot, P.dropout,  P.edge_size, P.edge_mix,
            P.rand_color,  P.edge_r,        P.edge_g,      P.edge_b,   P.paper_r,  P.paper_g,   P.paper_b,
            P.ink_opacity, P.blend,         P.blur_sigma,  P.d_clamp,  P.bin_size, P.inv_bin,   P.expansion,
            P.rough_amp,   P.rough_inv_size};
        for (const float v : values) ASSERT_TRUE(std::isfinite(v)) << "iteration " << iter;
        for (int k = 0; k < DW_MAX_PLATES; ++k) {
            const DW_Plate& pl = P.plates[k];
            for (const float v : {pl.cos_t, pl.sin_t, pl.org_x, pl.org_y, pl.ink_r, pl.ink_g, pl.ink_b})
                ASSERT_TRUE(std::isfinite(v)) << "iteration " << iter << " plate " << k;
            for (const float v : {P.pal_r[k], P.pal_g[k], P.pal_b[k]})
                ASSERT_TRUE(std::isfinite(v)) << "iteration " << iter << " palette " << k;
        }
        for (int k = 0; k < P.num_masks; ++k) ASSERT_TRUE(std::isfinite(P.masks[k].half_w)) << iter;
        // Both angles are fractions of a turn in the half-open range from 0 to 1, so exactly 1 is
        // a failure: it has to wrap to 0.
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
        // The pass flags must mirror the kernel's own fields. If they differed, the kernel would
        // read a grid that no pass had filled, or a pass would run for nothing.
        EXPECT_EQ(plan.run_tone, P.need_tone == 1);
        EXPECT_EQ(plan.run_shape, P.has_shape == 1);
    }
}

// Host pixels of `depth`, A,R,G,B, rows `rowbytes` apart; values anywhere the format allows, or
// within 0..1 when `sane`, float ones including NaN and infinities otherwise.
std::vector<unsigned char> random_host_layer(Chaos& c, int w, int h, HostDepth depth, std::ptrdiff_t rowbytes,
                                             bool sane) {
    // Rows may be longer than their pixels need. The padding bytes stay zero, as only 4 * w
    // channels are written in each row.
    std::vector<unsigned char> data(static_cast<std::size_t>(rowbytes) * h);
    for (int y = 0; y < h; ++y)
        for (int i = 0; i < 4 * w; ++i) {
            unsigned char* row = data.data() + y * rowbytes;
            if (depth == HostDepth::U8) {
                row[i] = static_cast<unsigned char>(c.between(0, 255));
            } else if (depth == HostDepth::U16) {
                // White is 32768 in the host's 16-bit format, so values up to 65535 test what
                // happens above white.
                const auto v = static_cast<uint16_t>(c.between(0, sane ? 32768 : 65535));
                // Copying the bytes avoids writing a wider type through a byte pointer, for which
                // neither alignment nor aliasing would be guaranteed.
                std::memcpy(row + 2 * i, &v, 2);
            } else {
                const float v = (sane || !c.one_in(3)) ? c.unit() : c.any_float();
                std::memcpy(row + 4 * i, &v, 4);
            }
        }
    return data;
}

// Grid and pixel visits of a render, roughly: the random frames render only when this is small.
double render_work(const RenderPlan& plan, bool has_input) {
    // The counts are computed as doubles because products of huge grids would overflow an int.
    const DW_Params& P = plan.params;
    const double tone_cells = double(P.tg_w) * P.tg_h, step = P.tg_step;
    // With clamped edges each tone cell averages step x step pixels, so the cost follows the grid;
    // otherwise it follows the size of the input layer.
    const double reads =
        (P.edge_clamp == 1 && has_input) ? tone_cells * step * step : double(P.in_w) * P.in_h;
    // Each output pixel looks at a square of neighbouring pattern cells for each plate. With e_max
    // = 1 and one plate that is 4 x 4 = 16 cells.
    const double search = (2.0 * P.e_max + 2) * (2.0 * P.e_max + 2) * P.num_plates;
    return tone_cells * (2.0 + 4.0 * P.blur_r) + (plan.run_tone ? reads : 0.0) +
           double(P.sg_w) * P.sg_h * (1.0 + static_cast<double>(plan.segments.size()) / 4) +
           double(P.out_w) * P.out_h * search * 4;
}

// The renders of random untrusted frames reach the host in range: every output float finite, alpha
// within 0..1 (exactly 0 or 1 with hard edges), empty pixels all zero, colour within 0..1 when
// every colour that goes in is, and the 8- and 16-bit outputs agreeing with the float one.
TEST(BuildPlan, UntrustedSmallFramesRenderInRange) {
    Chaos c(4242, 100.0f);  // ordinary values small enough that most frames render quickly
    int rendered = 0;
    const int frames = 200;
    for (int iter = 0; iter < frames; ++iter) {
        const bool sane = c.one_in(2);
        EffectSettings s = random_settings(c, sane);
        PlanRequest r;
        // About one frame in 16 gets sides of up to two billion pixels. These are the only ones
        // allowed to fail planning.
        const bool huge = c.one_in(16);
        r.out_x0 = c.one_in(8) ? c.between(-1000000, 1000000) : c.between(-100, 100);
        r.out_y0 = c.one_in(8) ? c.between(-1000000, 1000000) : c.between(-100, 100);
        r.out_w = huge ? c.between(1, 2000000000) : c.between(1, 32);
        r.out_h = huge ? c.between(1, 2000000000) : c.between(1, 32);
        r.in_x0 = r.out_x0 + c.between(-24, 24);
        r.in_y0 = r.out_y0 + c.between(-24, 24);
        const bool pixels = !c.one_in(6);  // without pixels the plan may still claim a layer
        // Without pixels the claimed size is arbitrary, and the renderer gets a null layer. It
        // must then go by the pointer and not by the size in the plan.
        r.in_w = pixels ? c.between(0, 40) : c.any_int();
        r.in_h = pixels ? c.between(0, 40) : c.any_int();
        r.ds_x = c.one_in(4) ? c.any_float() : c.pick({1.0, 0.5, 0.25, 1.0 / 3, 2.0});
        r.ds_y = c.one_in(4) ? c.any_float() : r.ds_x;
        r.pixel_aspect = c.one_in(4) ? c.any_float() : c.pick({1.0, 0.9, 2.0, 1.0926});
        const std::vector<MaskOutline> masks = random_masks(c, r.out_x0, r.out_y0, 40);

        RenderPlan plan;
        std::string error;
        if (!build_plan(s, r, masks, plan, error)) {
            // A failure on a small frame ends the test at once, and a huge one must give one of
            // the four known messages.
            ASSERT_TRUE(huge) << "iteration " << iter << ": " << error;
            ASSERT_TRUE(is_plan_error(error)) << error;
            continue;
        }
        const bool has_input = pixels && r.in_w > 0 && r.in_h > 0;
        // Huge frames are skipped even when their plan succeeds, as their output might not fit in
        // memory. The rest are skipped when the estimate makes them too slow.
        if (huge || render_work(plan, has_input) > 3e5) continue;
        ++rendered;

        const HostDepth in_depth = c.pick({HostDepth::U8, HostDepth::U16, HostDepth::F32});
        const int in_bytes = in_depth == HostDepth::U8 ? 1 : in_depth == HostDepth::U16 ? 2 : 4;
        std::vector<DW_F4> layer;
        if (has_input) {
            // Up to 12 bytes of padding follow each row. A 10 px wide 16-bit layer has rows of 80
            // to 92 bytes, so code that assumes tightly packed rows would read shifted pixels.
            const std::ptrdiff_t rowbytes = 4 * in_bytes * r.in_w + 4 * c.between(0, 3);
            const auto host = random_host_layer(c, r.in_w, r.in_h, in_depth, rowbytes, sane);
            layer.resize(static_cast<std::size_t>(r.in_w) * r.in_h);
            host_to_float(host.data(), r.in_w, r.in_h, rowbytes, in_depth, layer.data());
        }
        const int w = r.out_w, h = r.out_h;
        std::vector<DW_F4> out(static_cast<std::size_t>(w) * h, DW_F4{0, 0, 0, 0});
        ASSERT_TRUE(cpu_render_frame(plan, has_input ? layer.data() : nullptr, r.in_w, out.data(), w, {},
                                     c.between(1, 3)))
            << iter;

        const std::size_t n = out.size();
        std::vector<uint8_t> u8(4 * n);
        std::vector<uint16_t> u16(4 * n);
        std::vector<float> f32(4 * n);
        // The source stride counts pixels, the destination stride bytes: 4, 8 and 16 bytes per
        // pixel for the three depths.
        float_to_host(out.data(), w, w, h, u8.data(), 4 * w, HostDepth::U8);
        float_to_host(out.data(), w, w, h, u16.data(), 8 * w, HostDepth::U16);
        float_to_host(out.data(), w, w, h, f32.data(), 16 * w, HostDepth::F32);
        for (std::size_t i = 0; i < n; ++i) {
            const DW_F4& p = out[i];
            const std::string where = "iteration " + std::to_string(iter) + " pixel " + std::to_string(i);
            ASSERT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z) && std::isfinite(p.w))
                << where;
            ASSERT_GE(p.w, 0.0f) << where;
            ASSERT_LE(p.w, 1.0f) << where;
            ASSERT_TRUE(!s.hard_edges || p.w == 0.0f || p.w == 1.0f) << where << " alpha " << p.w;
            // A pixel with zero alpha must carry no colour, or later compositing could show a
            // stray fringe.
            ASSERT_TRUE(p.w > 0.0f || (p.x == 0.0f && p.y == 0.0f && p.z == 0.0f)) << where;
            for (const float v : {p.x, p.y, p.z}) {
                // Wild input colours may leave the 0..1 range in the output, so only their
                // finiteness is checked. The small slack below allows for rounding in the kernel.
                if (!sane) break;
                ASSERT_GE(v, -1e-3f) << where;
                ASSERT_LE(v, 1.001f) << where;
            }
            for (std::size_t k = 4 * i; k < 4 * i + 4; ++k) {
                ASSERT_TRUE(std::isfinite(f32[k])) << where;
                // The float output is not clamped, but the integer formats are, so the value is
                // clamped here before the comparison.
                const float unit = std::min(std::max(f32[k], 0.0f), 1.0f);
                ASSERT_LE(u16[k], 32768) << where;
                // Rounding to the nearest step is off by at most 0.5, and 0.01 more covers float
                // error. A value of 0.5 is 127.5 in 8 bits, so both 127 and 128 pass.
                ASSERT_NEAR(u8[k], unit * 255, 0.51) << where << " channel " << k % 4;
                ASSERT_NEAR(u16[k], unit * 32768, 0.51) << where << " channel " << k % 4;
            }
        }
    }
    // frames / 3 is 66, so at least 67 of the 200 frames must really render; otherwise the checks
    // above would prove little.
    EXPECT_GT(rendered, frames / 3) << "most random frames are small enough to render";
}

}  // namespace
}  // namespace dw
