// The record-cached render pass against the per-pixel reference path: every instruction-set variant
// this processor runs must give the same bits, for every pattern, shape and colour mode, with masks
// and edge effects, in every host depth, and for tiles of a frame.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "engine/cpu_pipeline.h"
#include "frame_fixtures.h"
#include "engine/plan.h"

namespace dw {
namespace {

// Restores the process's path setting when a test ends.
struct PathGuard {
    CpuPath saved = cpu_path();
    ~PathGuard() { set_cpu_path(saved); }
};

std::vector<DW_F4> layer(int w, int h) {
    std::vector<DW_F4> px(static_cast<std::size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const float u = (x + 0.5f) / w, v = (y + 0.5f) / h;
            // Colour and tone that sweep the whole range, a transparent corner and a half-transparent band.
            px[y * w + x] = {u * v, 1.0f - u, 0.5f + 0.5f * std::sin(9.0f * u + 4.0f * v),
                             (x < 6 && y < 6) ? 0.0f : (y % 13 == 5 ? 0.5f : 1.0f)};
        }
    // A barely visible pixel, a NaN alpha and colours far out of range, which the layer read clamps.
    px[3 * w + 7].w = 1e-4f;
    px[3 * w + 8].w = std::nanf("");
    px[4 * w + 9] = {2.0e4f, -3.0e4f, 1.5f, 1.0f};
    return px;
}

RenderPlan plan_for(const EffectSettings& s, int w, int h, bool mask, int x0 = 0, int y0 = 0, int ow = -1,
                    int oh = -1) {
    std::vector<MaskOutline> masks;
    if (mask) masks.push_back(test::ellipse(w * 0.5f, h * 0.5f, w * 0.35f, h * 0.3f));
    return test::make_plan(s, w, h, masks, x0, y0, ow, oh);
}

std::vector<DW_F4> render(CpuPath path, const RenderPlan& plan, const std::vector<DW_F4>& in, int in_pitch,
                          int threads = 2) {
    set_cpu_path(path);
    const int w = plan.params.out_w, h = plan.params.out_h;
    std::vector<DW_F4> out(static_cast<std::size_t>(w) * h, DW_F4{-1, -1, -1, -1});
    EXPECT_TRUE(cpu_render_frame(plan, in.data(), in_pitch, out.data(), w, {}, threads));
    return out;
}

// The first pixel where two frames differ, or -1.
long first_difference(const std::vector<DW_F4>& a, const std::vector<DW_F4>& b) {
    if (a.size() != b.size()) return 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::memcmp(&a[i], &b[i], sizeof(DW_F4)) != 0) return static_cast<long>(i);
    return -1;
}

// Edge effects on (with a mask they act near its edge), or the plain screen.
void edge_effects(EffectSettings& s, int variant) {
    s.feather = 14.0f;
    s.random_position = 0.35f;
    s.random_scale = 0.4f;
    s.random_rotation = 0.3f;
    s.random_dropout = 0.25f;
    s.edge_color_mix = 0.6f;
    s.random_colors = 0.3f;
    s.size_near_edge = 1.6f;
    s.edge_transition = variant % 3;  // shrink, dissolve, both
    s.apply_everywhere = variant % 4 == 3;
    s.edge_roughness = variant % 2 == 0 ? 6.0f : 0.0f;
}

// The frame of each given path equals the reference frame bit for bit.
void expect_paths_match(const RenderPlan& plan, const std::vector<DW_F4>& in, int in_pitch,
                        const std::string& what, std::initializer_list<CpuPath> paths) {
    const std::vector<DW_F4> ref = render(CpuPath::Reference, plan, in, in_pitch);
    int inked = 0;
    for (const DW_F4& p : ref) inked += p.w > 0.0f;
    for (const CpuPath v : paths) {
        if (!cpu_path_available(v)) continue;
        const long d = first_difference(ref, render(v, plan, in, in_pitch));
        EXPECT_EQ(d, -1) << what << ", " << cpu_path_name(v) << ": first different pixel " << d;
    }
    EXPECT_GT(inked, 0) << what << " drew nothing";
}

// The best variant here against the reference over the whole catalogue (the variants share one source;
// the next test compares each of them).
TEST(FastPath, EveryPatternShapeAndColourModeMatchesTheReference) {
    PathGuard guard;
    const int w = 36, h = 28;
    const std::vector<DW_F4> in = layer(w, h);
    int n = 0;
    for (int pattern = 0; pattern < DW_NUM_PATTERNS; ++pattern) {
        for (int shape = 0; shape < DW_NUM_SHAPES; ++shape) {
            EffectSettings s;
            s.pattern = pattern;
            s.shape = shape;
            s.size = 7.0f + static_cast<float>(n % 5);
            s.angle = 12.0f * static_cast<float>(n % 7);
            s.elem_rotation = shape % 3 == 0 ? 20.0f : 0.0f;
            s.elem_aspect = shape % 4 == 1 ? 1.4f : 1.0f;
            s.evolution = 0.3f * static_cast<float>(n % 3);
            s.color_mode = n % 6;
            const bool mask = n % 2 == 0;
            if (n % 3 != 2) edge_effects(s, n);
            expect_paths_match(plan_for(s, w, h, mask), in, w,
                               "pattern " + std::to_string(pattern) + " shape " + std::to_string(shape) +
                                   " mode " + std::to_string(s.color_mode) + (mask ? " masked" : ""),
                               {CpuPath::Auto});
            ++n;
        }
        for (int mode = 0; mode < 6; ++mode) {
            EffectSettings s;
            s.pattern = pattern;
            s.color_mode = mode;
            s.size = 8.0f;
            s.background = mode % 4;
            s.hard_edges = mode == 3;
            s.clip_to_shape = mode % 2 == 1;
            s.misregistration = mode == 2 ? 2.0f : 0.0f;
            s.blend = mode == 5 ? 0.3f : 0.0f;
            edge_effects(s, mode);
            expect_paths_match(plan_for(s, w, h, true), in, w,
                               "pattern " + std::to_string(pattern) + " mode " + std::to_string(mode),
                               {CpuPath::Auto});
        }
    }
}

TEST(FastPath, EveryInstructionSetVariantMatchesTheReference) {
    PathGuard guard;
    // An odd width: dot screens shade runs of 4, 8 or 16 pixels, so every variant ends rows on a short run.
    const int w = 37, h = 30;
    const std::vector<DW_F4> in = layer(w, h);
    const struct {
        int pattern, shape, mode;
    } cases[] = {{DW_PAT_GRID_DOTS_ANGLE, DW_SHAPE_STAR, DW_CM_CMYK},
                 {DW_PAT_DOT_MESH_WAVE, DW_SHAPE_EUCLID, DW_CM_RGB},
                 {DW_PAT_POINTILLISM_1, DW_SHAPE_HEART, DW_CM_ORIGINAL},
                 {DW_PAT_CROSSHATCH, 0, DW_CM_CMYK},
                 {DW_PAT_SPIRAL, 0, DW_CM_KNOCKOUT},
                 {DW_PAT_PLASMA, 0, DW_CM_DUOTONE},
                 {DW_PAT_PETROGLYPH, 0, DW_CM_SINGLE},
                 {DW_PAT_PAVERS, 0, DW_CM_CMYK}};
    int n = 0;
    for (const auto& c : cases) {
        EffectSettings s;
        s.pattern = c.pattern;
        s.shape = c.shape;
        s.color_mode = c.mode;
        s.size = 8.0f;
        s.angle = 15.0f;
        edge_effects(s, n++);
        expect_paths_match(plan_for(s, w, h, true), in, w, "pattern " + std::to_string(c.pattern),
                           {CpuPath::X86_64, CpuPath::X86_64_V2, CpuPath::X86_64_V3, CpuPath::X86_64_V4});
    }
    // Whole lines (no edge controls, so lines are not cut into elements) of every field, and the stochastic
    // screens, in each variant; with a mask, runs of pixels cross the feathered edge where edge weight
    // begins.
    n = 0;
    for (const int pattern : {DW_PAT_ANGLE_LINES_1, DW_PAT_CROSSHATCH, DW_PAT_LINE_WAVE_ANGLE,
                              DW_PAT_LINE_WAVE_VERTICAL, DW_PAT_LINE_WAVE_HORIZ, DW_PAT_CONCENTRIC,
                              DW_PAT_SPIRAL, DW_PAT_GRAIN, DW_PAT_PLASMA, DW_PAT_PETROGLYPH}) {
        EffectSettings s;
        s.pattern = pattern;
        s.color_mode = n % 2 == 0 ? DW_CM_CMYK : DW_CM_RGB;
        s.size = 5.0f + static_cast<float>(n);
        s.angle = 20.0f;
        s.hard_edges = n == 3;
        s.feather = 10.0f;  // a mask's shape still shrinks whole lines
        // (a small mask leaves Grain nearly all edge zone, which is shaded pixel by pixel: Grain goes
        // unmasked)
        expect_paths_match(plan_for(s, w, h, n % 2 == 1 && pattern != DW_PAT_GRAIN), in, w,
                           "whole pattern " + std::to_string(pattern),
                           {CpuPath::X86_64, CpuPath::X86_64_V2, CpuPath::X86_64_V3, CpuPath::X86_64_V4});
        ++n;
    }
    // Each variant's vector shapes, rotated and stretched, on a plain and a jittered lattice.
    for (int shape = 0; shape < DW_NUM_SHAPES; ++shape) {
        EffectSettings s;
        s.pattern = shape % 2 == 0 ? DW_PAT_GRID_DOTS_ANGLE : DW_PAT_POINTILLISM_2;
        s.shape = shape;
        s.color_mode = DW_CM_CMYK;
        s.size = 6.0f;
        s.angle = 10.0f;
        s.elem_rotation = 25.0f;
        s.elem_aspect = 1.3f;
        s.hard_edges = shape == DW_SHAPE_STAR;
        expect_paths_match(plan_for(s, w, h, shape % 3 == 0), in, w, "shape " + std::to_string(shape),
                           {CpuPath::X86_64, CpuPath::X86_64_V2, CpuPath::X86_64_V3, CpuPath::X86_64_V4});
    }
}

// Cell screens and Petroglyph, which shade runs of pixels on vectors: cells much smaller than a run (so a
// run's lanes fall in several cells and look among different seeds) and larger, rotated plates apart,
// masks and edge effects, misregistration, strong distortion and evolution, odd widths that end rows on
// short runs, in every variant.
TEST(FastPath, CellScreensAndPetroglyphMatchTheReferenceInEveryVariant) {
    PathGuard guard;
    const struct {
        float size, angle, distortion, evolution, misregistration;
        int mode, edges, w;
        bool mask, hard;
    } cases[] = {
        {3.0f, 0.0f, 1.0f, 0.0f, 0.0f, DW_CM_CMYK, -1, 37, false, false},
        {2.2f, 33.0f, 2.0f, 0.45f, 1.5f, DW_CM_RGB, 0, 41, true, false},
        {7.0f, 15.0f, 0.0f, 0.2f, 0.0f, DW_CM_ORIGINAL, 1, 29, true, false},
        {11.0f, 70.0f, 1.3f, 0.8f, 3.0f, DW_CM_KNOCKOUT, 2, 45, true, true},
        {16.0f, 5.0f, 0.6f, 0.1f, 0.0f, DW_CM_SINGLE, 3, 33, false, false},
        {5.0f, 48.0f, 1.0f, 0.6f, 2.0f, DW_CM_DUOTONE, 3, 23, true, false},
    };
    for (const int pattern : {DW_PAT_PAVERS, DW_PAT_PEBBLES, DW_PAT_PETROGLYPH}) {
        int n = 0;
        for (const auto& c : cases) {
            EffectSettings s;
            s.pattern = pattern;
            s.size = c.size;
            s.angle = c.angle;
            s.distortion = c.distortion;
            s.evolution = c.evolution;
            s.misregistration = c.misregistration;
            s.color_mode = c.mode;
            s.hard_edges = c.hard;
            s.gamma = n % 2 == 0 ? 1.0f : 1.7f;
            s.max_ink = n == 3 ? 1.0f : 0.97f;
            if (c.edges >= 0) edge_effects(s, c.edges);
            const int h = 26;
            const std::vector<DW_F4> in = layer(c.w, h);
            expect_paths_match(plan_for(s, c.w, h, c.mask), in, c.w,
                               "pattern " + std::to_string(pattern) + " case " + std::to_string(n),
                               {CpuPath::X86_64, CpuPath::X86_64_V2, CpuPath::X86_64_V3, CpuPath::X86_64_V4});
            ++n;
        }
    }
}

// Cell screens over frames of several columns and bands, whole and as an offset tile: each column of a
// band reads its cells' seeds (and Pebbles its wobble's gradients) from tables made for it, which must
// give the exact bits; cells so small that a column's tables would not fit take them from the caches.
TEST(FastPath, CellScreensOverColumnsAndBandsMatchTheReference) {
    PathGuard guard;
    const int w = 300, h = 70;
    const std::vector<DW_F4> in = layer(w, h);
    const struct {
        int pattern;
        float size, angle;
        int x0, y0, ow, oh;
    } cases[] = {
        {DW_PAT_PEBBLES, 12.0f, 15.0f, 0, 0, -1, -1},   {DW_PAT_PAVERS, 4.0f, 75.0f, 0, 0, -1, -1},
        {DW_PAT_PEBBLES, 1.0f, 45.0f, 0, 0, -1, -1},    {DW_PAT_PEBBLES, 7.0f, -30.0f, 141, 23, 150, 41},
        {DW_PAT_PAVERS, 2.5f, 0.0f, 5, 9, 260, 50},
    };
    for (const auto& c : cases) {
        EffectSettings s;
        s.pattern = c.pattern;
        s.color_mode = DW_CM_CMYK;
        s.size = c.size;
        s.angle = c.angle;
        s.evolution = 0.3f;
        expect_paths_match(plan_for(s, w, h, true, c.x0, c.y0, c.ow, c.oh), in, w,
                           "pattern " + std::to_string(c.pattern) + " size " + std::to_string(c.size),
                           {CpuPath::X86_64, CpuPath::X86_64_V2, CpuPath::X86_64_V3, CpuPath::X86_64_V4});
    }
}

// Round dots on a square lattice, neither turned nor stretched (the default screen): the pass skips the
// elements whose reach leaves a pixel out, so a pixel at the rim of a dot, just inside or just outside its
// anti-aliasing ramp, must come out as the reference gives it. Soft and hard edges, small and large cells,
// tones across the whole range, dots moved and scaled at random (not turned), in every variant.
TEST(FastPath, RoundDotsOnASquareLatticeMatchTheReferenceInEveryVariant) {
    PathGuard guard;
    const struct {
        float size, angle;
        int mode, shape;
        bool hard, mask, scatter;
    } cases[] = {
        {12.0f, 0.0f, DW_CM_CMYK, DW_SHAPE_AUTO, false, false, false},
        {12.0f, 15.0f, DW_CM_SINGLE, DW_SHAPE_CIRCLE, false, false, false},
        {5.0f, 45.0f, DW_CM_RGB, DW_SHAPE_CIRCLE, false, true, false},
        {9.0f, 30.0f, DW_CM_CMYK, DW_SHAPE_CIRCLE, true, false, false},
        {21.0f, 75.0f, DW_CM_DUOTONE, DW_SHAPE_AUTO, false, true, true},
        {3.0f, 10.0f, DW_CM_ORIGINAL, DW_SHAPE_CIRCLE, false, false, true},
    };
    int n = 0;
    for (const auto& c : cases) {
        EffectSettings s;
        s.pattern = DW_PAT_GRID_DOTS_ANGLE;
        s.shape = c.shape;
        s.size = c.size;
        s.angle = c.angle;
        s.color_mode = c.mode;
        s.hard_edges = c.hard;
        s.tone_smoothing = n % 2 == 0 ? 0.5f : 0.0f;
        if (c.scatter) {
            s.random_position = 0.3f;
            s.random_scale = 0.5f;
            s.size_near_edge = 1.4f;
            s.feather = 10.0f;
        }
        const int w = 61, h = 40;
        const std::vector<DW_F4> in = layer(w, h);
        expect_paths_match(plan_for(s, w, h, c.mask), in, w, "round dots case " + std::to_string(n),
                           {CpuPath::X86_64, CpuPath::X86_64_V2, CpuPath::X86_64_V3, CpuPath::X86_64_V4});
        ++n;
    }
}

// Line screens cut into segments: each control that cuts them on its own (and all together), every line
// field, with and without a mask (the shape is read at each segment's centre, and moved segments read the
// tone where they went), in every variant.
TEST(FastPath, SegmentedLinesMatchTheReferenceInEveryVariant) {
    PathGuard guard;
    const int fields[] = {
        DW_PAT_ANGLE_LINES_2,   DW_PAT_CROSSHATCH, DW_PAT_LINE_WAVE_ANGLE, DW_PAT_LINE_WAVE_VERTICAL,
        DW_PAT_LINE_WAVE_HORIZ, DW_PAT_CONCENTRIC, DW_PAT_SPIRAL};
    int n = 0;
    for (int control = 0; control < 7; ++control) {
        for (const int pattern : fields) {
            EffectSettings s;
            s.pattern = pattern;
            s.size = 4.0f + static_cast<float>(n % 5);
            s.angle = 11.0f * static_cast<float>(n % 4);
            s.color_mode = n % 3 == 0 ? DW_CM_CMYK : DW_CM_SINGLE;
            s.feather = 9.0f;
            s.misregistration = n % 4 == 1 ? 1.5f : 0.0f;
            s.apply_everywhere = n % 5 == 2;
            switch (control) {
                case 0:
                    s.random_position = 0.4f;
                    break;
                case 1:
                    s.random_scale = 0.5f;
                    break;
                case 2:
                    s.random_dropout = 0.4f;
                    break;
                case 3:
                    s.edge_transition = 1 + n % 2;
                    break;
                case 4:
                    s.size_near_edge = 1.7f;
                    break;
                case 5:
                    s.color_mode = DW_CM_ORIGINAL;
                    break;
                default:
                    edge_effects(s, n);
                    break;
            }
            const int w = 31 + 2 * (n % 4), h = 24;
            const std::vector<DW_F4> in = layer(w, h);
            expect_paths_match(plan_for(s, w, h, n % 3 != 1), in, w,
                               "pattern " + std::to_string(pattern) + " control " + std::to_string(control),
                               {CpuPath::X86_64, CpuPath::X86_64_V2, CpuPath::X86_64_V3, CpuPath::X86_64_V4});
            ++n;
        }
    }
}

TEST(FastPath, HostDepthsBandsAndTilesMatchTheReference) {
    PathGuard guard;
    const int w = 72, h = 52;
    const std::vector<DW_F4> in = layer(w, h);
    for (const int pattern : {DW_PAT_GRID_DOTS_ANGLE, DW_PAT_CROSSHATCH, DW_PAT_PLASMA, DW_PAT_PAVERS}) {
        EffectSettings s;
        s.pattern = pattern;
        s.color_mode = DW_CM_CMYK;
        s.size = 9.0f;
        edge_effects(s, pattern);
        const RenderPlan whole = plan_for(s, w, h, true);
        for (const HostDepth depth : {HostDepth::U8, HostDepth::U16, HostDepth::F32}) {
            const std::ptrdiff_t rowbytes = w * (depth == HostDepth::U8    ? 4
                                                 : depth == HostDepth::U16 ? 8
                                                                           : 16) +
                                            12;
            std::vector<unsigned char> ref(static_cast<std::size_t>(rowbytes) * h, 0x5A), fast = ref;
            set_cpu_path(CpuPath::Reference);
            ASSERT_TRUE(cpu_render_frame_host(whole, in.data(), w, ref.data(), rowbytes, depth, {}, 2));
            // The float frame converted afterwards gives the same bytes as the banded conversion.
            const std::vector<DW_F4> floats = render(CpuPath::Reference, whole, in, w);
            std::vector<unsigned char> converted = ref;
            float_to_host(floats.data(), w, w, h, converted.data(), rowbytes, depth);
            EXPECT_EQ(converted, ref) << "pattern " << pattern;
            set_cpu_path(CpuPath::Auto);
            ASSERT_TRUE(cpu_render_frame_host(whole, in.data(), w, fast.data(), rowbytes, depth, {}, 3));
            EXPECT_EQ(fast, ref) << "pattern " << pattern;
        }
        // A tile rendered on its own (a different band layout, other cells first) equals its region.
        const std::vector<DW_F4> full = render(CpuPath::Auto, whole, in, w);
        const std::vector<DW_F4> tile =
            render(CpuPath::Auto, plan_for(s, w, h, true, 31, 19, 37, 29), in, w, 1);
        for (int y = 0; y < 29; ++y)
            for (int x = 0; x < 37; ++x)
                ASSERT_EQ(std::memcmp(&tile[y * 37 + x], &full[(y + 19) * w + x + 31], sizeof(DW_F4)), 0)
                    << "pattern " << pattern << " pixel " << x + 31 << "," << y + 19;
    }
}

// Host pixels in and out, converted row range by row range inside the passes, against converting the
// whole layer first: with and without edge repetition, and with an output reaching beyond the layer.
TEST(FastPath, HostWorldsInAndOutMatchConvertingTheWholeLayer) {
    PathGuard guard;
    const int h = 47;
    // Small elements give a tone grid of one pixel a cell, large ones cells of several pixels (with a width
    // whose row of whole cells inside the layer is no multiple of four).
    const struct {
        bool ignore_edges;
        float size;
        int w;
    } cases[] = {{true, 7.0f, 61}, {false, 7.0f, 61}, {false, 30.0f, 75}, {true, 30.0f, 75}};
    for (const auto& [ignore_edges, size, w] : cases) {
        const std::vector<DW_F4> floats = layer(w, h);
        EffectSettings s;
        s.pattern = DW_PAT_GRID_DOTS_ANGLE;
        s.color_mode = DW_CM_CMYK;
        s.size = size;
        s.background = DW_BG_ORIGINAL;
        s.ignore_edges = ignore_edges;
        s.tone_smoothing = 0.8f;
        const RenderPlan plans[] = {test::make_plan(s, w, h),
                                    test::make_plan(s, w, h, {}, -9, -6, w + 20, h + 13),
                                    test::make_plan(s, w, h, {}, 5, 30, 40, 12)};
        for (const RenderPlan& plan : plans) {
            const int ow = plan.params.out_w, oh = plan.params.out_h;
            for (const HostDepth depth : {HostDepth::U8, HostDepth::U16, HostDepth::F32}) {
                const int bpp = depth == HostDepth::U8 ? 4 : depth == HostDepth::U16 ? 8 : 16;
                const std::ptrdiff_t in_rb = w * bpp + 8, out_rb = ow * bpp + 4;
                std::vector<unsigned char> host_in(static_cast<std::size_t>(in_rb) * h);
                float_to_host(floats.data(), w, w, h, host_in.data(), in_rb, depth);
                std::vector<DW_F4> converted(floats.size());
                host_to_float(host_in.data(), w, h, in_rb, depth, converted.data());
                // Another layer rendered just before leaves other pixels in any buffer a pass reuses.
                std::vector<unsigned char> other_in = host_in;
                for (unsigned char& b : other_in) b = static_cast<unsigned char>(255 - b);
                for (const CpuPath path : {CpuPath::Reference, CpuPath::Auto}) {
                    set_cpu_path(path);
                    std::vector<unsigned char> want(static_cast<std::size_t>(out_rb) * oh, 0x33), got = want;
                    ASSERT_TRUE(
                        cpu_render_frame_host(plan, converted.data(), w, want.data(), out_rb, depth, {}, 2));
                    std::vector<unsigned char> other_out = want;
                    ASSERT_TRUE(cpu_render_world(plan, other_in.data(), in_rb, other_out.data(), out_rb, depth, {}, 2));
                    ASSERT_TRUE(
                        cpu_render_world(plan, host_in.data(), in_rb, got.data(), out_rb, depth, {}, 2));
                    EXPECT_EQ(got, want)
                        << "edges " << ignore_edges << ", size " << size << ", output " << plan.params.out_x0 << ","
                        << plan.params.out_y0 << ", depth " << bpp << ", " << cpu_path_name(path);
                }
            }
        }
    }
}

TEST(FastPath, PathNamesAndAvailability) {
    PathGuard guard;
    for (const CpuPath p : {CpuPath::Auto, CpuPath::Reference, CpuPath::X86_64, CpuPath::X86_64_V2,
                            CpuPath::X86_64_V3, CpuPath::X86_64_V4}) {
        CpuPath back = CpuPath::Reference;
        ASSERT_TRUE(parse_cpu_path(cpu_path_name(p), back)) << cpu_path_name(p);
        EXPECT_EQ(back, p);
    }
    CpuPath unchanged = CpuPath::X86_64_V2;
    EXPECT_FALSE(parse_cpu_path("avx9000", unchanged));
    EXPECT_EQ(unchanged, CpuPath::X86_64_V2);
    EXPECT_TRUE(cpu_path_available(CpuPath::Reference));
    EXPECT_EQ(resolved_cpu_path(CpuPath::Reference), CpuPath::Reference);
    // Auto never resolves to the reference, and always to a variant that runs here.
    const CpuPath best = resolved_cpu_path(CpuPath::Auto);
    EXPECT_NE(best, CpuPath::Reference);
    EXPECT_TRUE(cpu_path_available(best));
    set_cpu_path(CpuPath::X86_64_V3);
    EXPECT_EQ(cpu_path(), CpuPath::X86_64_V3);
}

}  // namespace
}  // namespace dw
