/*
 * Checks the CPU renderer from its helpers up to whole frames: how rows are split into bands, how
 * threads are shared, how host pixels convert to floats and back, and what cpu_render_frame writes
 * for a plan. A typical frame test lets make_plan turn settings and masks into a plan, runs it
 * through render(), and compares the pixels bit for bit with a second render or with kernel
 * functions called here. Float pixels are in B, G, R, A order and host pixels in A, R, G, B, so
 * each conversion also reverses the channels.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "engine/cpu_pipeline.h"
#include "frame_fixtures.h"
#include "engine/kernel_cpp.h"
#include "engine/plan.h"

namespace dw {
namespace {

TEST(RenderBands, HeightsCountsAndRuns) {
    // Run i starts at band count x i / threads, rounded down: 25 bands on 4 threads give 0, 6, 12
    // and 18. With more threads than bands two runs can start at the same band, as 7 x 0 / 8 and 7
    // x 1 / 8 are both 0, and the first is then empty. No rows means no bands and no runs.
    const struct {
        int rows, threads, height, count;
        std::vector<int32_t> runs;
    } cases[] = {{100, 4, 4, 25, {0, 6, 12, 18}}, {1000, 1, 16, 63, {0}}, {1080, 2, 16, 68, {0, 34}},
                 {7, 8, 1, 7, {0, 0, 1, 2, 3, 4, 5, 6}}, {0, 4, 1, 0, {}}, {1, 1, 1, 1, {0}},
                 {17, 1, 3, 6, {0}}};
    for (const auto& c : cases) {
        const RenderBands b = render_bands(c.rows, c.threads);
        EXPECT_EQ(b.height, c.height) << c.rows << " rows, " << c.threads << " threads";
        EXPECT_EQ(b.count, c.count) << c.rows << " rows, " << c.threads << " threads";
        EXPECT_EQ(b.run_starts, c.runs) << c.rows << " rows, " << c.threads << " threads";
    }
}

TEST(CpuThreadBudget, SharesProcessorsAmongRendersInFlight) {
    // A positive thread setting is taken as it is, however many renders run. Otherwise the
    // processors are divided by the renders, rounded down but not below 1, so 8 for 3 gives 2. A
    // processor count of 0 counts as 4, and 0 renders count as 1.
    const struct {
        int threads;
        unsigned processors;
        int renders, budget;
    } cases[] = {{3, 16, 5, 3}, {0, 8, 2, 4}, {0, 8, 3, 2}, {0, 8, 1, 8}, {0, 8, 0, 8},
                 {0, 0, 1, 4},  {0, 0, 2, 2}, {0, 1, 5, 1}, {-2, 6, 1, 6}};
    for (const auto& c : cases)
        EXPECT_EQ(cpu_thread_budget(c.threads, c.processors, c.renders), c.budget)
            << c.threads << " " << c.processors << " " << c.renders;
}

TEST(PixelConversion, OutputSanitisesAndRounds) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    // B, G, R, A in; A, R, G, B out.
    const DW_F4 px[2] = {{nan, inf, -0.2f, 1.7f}, {-inf, 0.5f, 0.25f, 1.0f}};
    uint8_t u8[2][4];
    // NaN and both infinities become 0, so an infinite sample turns black instead of full. Finite
    // values are clamped to 0..1 and rounded to nearest: 0.25 x 255 = 63.75 gives 64, and 127.5
    // gives 128.
    float_to_host(px, 2, 2, 1, u8, sizeof u8, HostDepth::U8);
    EXPECT_EQ((std::vector<int>{u8[0][0], u8[0][1], u8[0][2], u8[0][3]}), (std::vector<int>{255, 0, 0, 0}));
    EXPECT_EQ((std::vector<int>{u8[1][0], u8[1][1], u8[1][2], u8[1][3]}),
              (std::vector<int>{255, 64, 128, 0}));

    uint16_t u16[2][4];
    float_to_host(px, 2, 2, 1, u16, sizeof u16, HostDepth::U16);
    EXPECT_EQ((std::vector<int>{u16[0][0], u16[0][1], u16[0][2], u16[0][3]}),
              (std::vector<int>{32768, 0, 0, 0}));
    EXPECT_EQ((std::vector<int>{u16[1][0], u16[1][1], u16[1][2], u16[1][3]}),
              (std::vector<int>{32768, 8192, 16384, 0}));

    float f[2][4];
    float_to_host(px, 2, 2, 1, f, sizeof f, HostDepth::F32);
    EXPECT_EQ((std::vector<float>{f[0][0], f[0][1], f[0][2], f[0][3]}),
              (std::vector<float>{1.7f, -0.2f, 0, 0}));
    EXPECT_EQ((std::vector<float>{f[1][0], f[1][1], f[1][2], f[1][3]}),
              (std::vector<float>{1, 0.25f, 0.5f, 0}));
}

TEST(PixelConversion, RowsHonourPitchAndRowBytes) {
    // Two rows of one pixel; the float rows are 3 pixels apart, the host rows 12 bytes apart.
    DW_F4 in[6] = {};
    in[0] = {0.0f, 0.0f, 1.0f, 1.0f};
    in[3] = {1.0f, 0.0f, 0.0f, 0.5f};
    uint8_t host[24];
    std::memset(host, 0xAB, sizeof host);
    // The source pitch counts pixels and the host stride counts bytes, so the second row is read
    // from in[3] and written at host[12].
    float_to_host(in, 3, 1, 2, host, 12, HostDepth::U8);
    EXPECT_EQ((std::vector<int>{host[0], host[1], host[2], host[3]}), (std::vector<int>{255, 255, 0, 0}));
    EXPECT_EQ(host[4], 0xAB) << "beyond the width untouched";
    EXPECT_EQ((std::vector<int>{host[12], host[13], host[14], host[15]}), (std::vector<int>{128, 0, 0, 255}));

    DW_F4 back[2];
    // The float side has no pitch in this direction: rows are packed by width, so the second row
    // lands in back[1].
    host_to_float(host, 1, 2, 12, HostDepth::U8, back);
    EXPECT_EQ(back[0].z, 255 * 0.003921569f);
    EXPECT_EQ(back[1].w, 128 * 0.003921569f);
    EXPECT_EQ(back[1].x, 255 * 0.003921569f);
}

// The conversions run four lanes at a time with a pixel-at-a-time rest; both must give the reference's
// bytes for every kind of sample (NaN, infinities, -0, out of range, each side of every rounding point) at
// every width's rest, with rows padded in both buffers.
TEST(PixelConversion, FastConversionsGiveTheReferencesBytes) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    std::vector<float> samples = {nan,         -nan,  inf,    -inf,
                                  0.0f,        -0.0f, 1.0f,   -1.0f,
                                  1.5f,        1e30f, -1e30f, std::numeric_limits<float>::denorm_min(),
                                  1.0f - 1e-7f};
    for (const float scale : {255.0f, 32768.0f}) {
        // The midpoints (k + 0.5) / scale are where rounding flips from k to k + 1, so each is
        // taken with its two float neighbours. For 8 bits all 256 are tried, and the last, 255.5 /
        // 255, lies past 1.0 and meets the clamp. For 16 bits the step of 97 keeps 338 of them.
        for (int k = 0; k <= int(scale); k += scale > 300.0f ? 97 : 1) {
            const float v = (float(k) + 0.5f) / scale;
            samples.insert(samples.end(), {std::nextafter(v, 0.0f), v, std::nextafter(v, 2.0f)});
        }
    }
    std::vector<DW_F4> px;
    // There are 13 + 3 x 256 + 3 x 338 = 1795 samples, and 7, 13 and 29 share no factor with 1795,
    // so over the whole array every channel goes through every sample, each time in different
    // company.
    for (std::size_t i = 0; i < samples.size(); ++i)
        px.push_back({samples[i], samples[(i * 7 + 1) % samples.size()],
                      samples[(i * 13 + 2) % samples.size()], samples[(i * 29 + 3) % samples.size()]});
    for (const HostDepth depth : {HostDepth::U8, HostDepth::U16, HostDepth::F32}) {
        const int bpp = depth == HostDepth::U8 ? 4 : depth == HostDepth::U16 ? 8 : 16;
        for (const int width : {1, 2, 3, 4, 5, 7, 8, 9, 61}) {
            const int pitch = width + 3, rows = int(px.size()) / pitch;
            // Five bytes of padding make the host stride odd, so 16-bit and float rows don't all
            // start at an address aligned for their samples.
            const std::ptrdiff_t rowbytes = std::ptrdiff_t(width) * bpp + 5;
            std::vector<std::uint8_t> fast(std::size_t(rowbytes) * rows, 0xAB), ref(fast);
            float_to_host(px.data(), pitch, width, rows, fast.data(), rowbytes, depth);
            float_to_host_reference(px.data(), pitch, width, rows, ref.data(), rowbytes, depth);
            ASSERT_EQ(fast, ref) << "floats to host, depth " << int(depth) << ", width " << width;
            // And back: every byte value in every channel comes in as the reference reads it.
            std::vector<std::uint8_t> host(std::size_t(rowbytes) * rows);
            // 37 is odd, so i * 37 + 11 runs through all 256 byte values before it repeats. Read
            // as floats, such bytes can form NaNs, which never compare equal, so the results are
            // compared as memory.
            for (std::size_t i = 0; i < host.size(); ++i) host[i] = std::uint8_t(i * 37 + 11);
            std::vector<DW_F4> in_fast(std::size_t(width) * rows), in_ref(in_fast.size());
            host_to_float(host.data(), width, rows, rowbytes, depth, in_fast.data());
            host_to_float_reference(host.data(), width, rows, rowbytes, depth, in_ref.data());
            ASSERT_EQ(0, std::memcmp(in_fast.data(), in_ref.data(), in_fast.size() * sizeof(DW_F4)))
                << "host to floats, depth " << int(depth) << ", width " << width;
        }
    }
}

TEST(PixelConversion, InputScales) {
    const uint8_t u8[4] = {255, 10, 20, 30};  // A, R, G, B
    DW_F4 o;
    host_to_float(u8, 1, 1, 4, HostDepth::U8, &o);
    EXPECT_EQ(o.w, 255 * 0.003921569f);
    EXPECT_EQ(o.z, 10 * 0.003921569f);
    EXPECT_EQ(o.y, 20 * 0.003921569f);
    EXPECT_EQ(o.x, 30 * 0.003921569f);

    const uint16_t u16[4] = {32768, 16384, 0, 65535};
    host_to_float(u16, 1, 1, 8, HostDepth::U16, &o);
    EXPECT_EQ(o.w, 1.0f);
    EXPECT_EQ(o.z, 0.5f);
    EXPECT_EQ(o.y, 0.0f);
    EXPECT_EQ(o.x, 65535.0f / 32768.0f) << "not clamped";

    const float f[4] = {3.0f, -1.0f, 0.25f, 7.5f};
    host_to_float(f, 1, 1, 16, HostDepth::F32, &o);
    EXPECT_EQ(o.w, 3.0f);
    EXPECT_EQ(o.z, -1.0f);
    EXPECT_EQ(o.y, 0.25f);
    EXPECT_EQ(o.x, 7.5f);
}

// A small layer with tone ramps and colour, straight alpha, fully opaque but for one corner.
std::vector<DW_F4> test_layer(int w, int h) {
    std::vector<DW_F4> px(static_cast<std::size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const float u = (x + 0.5f) / w, v = (y + 0.5f) / h;
            // The 8 x 8 corner keeps its colour under zero alpha, as straight alpha allows. A
            // layer of 8 x 8 or smaller is therefore transparent all over.
            px[y * w + x] = {u * v, 1.0f - u, 0.5f + 0.5f * std::sin(6.0f * u + 3.0f * v),
                             (x < 8 && y < 8) ? 0.0f : 1.0f};
        }
    return px;
}

using test::ellipse;
using test::make_plan;

// Runs a plan into a buffer zeroed first and packed to the plan's output width, so a test can tell
// untouched pixels from drawn ones. An empty input vector is passed on as a null pointer. The ok
// flag receives the pipeline's own verdict, which is false after an abort.
std::vector<DW_F4> render(const RenderPlan& plan, const std::vector<DW_F4>& in, int in_pitch, int threads,
                          bool* ok = nullptr, const AbortCheck& abort = {}) {
    const int w = plan.params.out_w, h = plan.params.out_h;
    std::vector<DW_F4> out(static_cast<std::size_t>(w) * h, DW_F4{0, 0, 0, 0});
    const bool done =
        cpu_render_frame(plan, in.empty() ? nullptr : in.data(), in_pitch, out.data(), w, abort, threads);
    if (ok != nullptr) *ok = done;
    EXPECT_EQ(active_cpu_renders(), 0);
    return out;
}

// Comparing bytes is stricter than comparing floats: 0.0 and -0.0 differ, while equal NaN bits
// match. Sizes go first, since memcmp reads the byte length of a from both buffers.
bool same_bits(const std::vector<DW_F4>& a, const std::vector<DW_F4>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(DW_F4)) == 0;
}

TEST(CpuRenderFrame, ThreadCountDoesNotChangeABit) {
    const int w = 56, h = 44;
    const std::vector<DW_F4> layer = test_layer(w, h);
    const struct {
        int pattern, mode;
        bool mask;
    } cases[] = {{DW_PAT_GRID_DOTS_ANGLE, DW_CM_CMYK, true},
                 {DW_PAT_CROSSHATCH, DW_CM_SINGLE, false},
                 {DW_PAT_GRAIN, DW_CM_DUOTONE, true},
                 {DW_PAT_PEBBLES, DW_CM_ORIGINAL, false}};
    for (const auto& c : cases) {
        EffectSettings s;
        s.pattern = c.pattern;
        s.color_mode = c.mode;
        s.size = 9.0f;
        s.feather = 12.0f;
        s.random_position = 0.3f;
        s.edge_color_mix = 0.5f;
        const RenderPlan plan =
            make_plan(s, w, h, c.mask ? std::vector{ellipse(28, 22, 20, 14)} : std::vector<MaskOutline>{});
        EXPECT_EQ(plan.run_shape, c.mask);
        bool ok1 = false, ok2 = false;
        const auto one = render(plan, layer, w, 1, &ok1);
        const auto two = render(plan, layer, w, 2, &ok2);
        EXPECT_TRUE(ok1 && ok2);
        EXPECT_TRUE(same_bits(one, two)) << "pattern " << c.pattern;
        // Two blank frames would be equal too, so more than a quarter of the 2464 pixels, 616,
        // must carry ink.
        int inked = 0;
        for (const DW_F4& p : one) inked += p.w > 0.0f;
        EXPECT_GT(inked, w * h / 4) << "pattern " << c.pattern << " drew something";
    }
}

// The pipeline's tone grid (area averages, then the gaussian both ways) and its pixels against the
// renderer's own per-cell passes and per-pixel shading run one after the other here: the same bits, for
// narrow and wide blurs, a grid coarser than a pixel and the layer's edges repeated or not.
TEST(CpuRenderFrame, ToneGridPassesGiveTheRenderersBits) {
    const CpuPath saved = cpu_path();
    set_cpu_path(CpuPath::Reference);
    int n = 0;
    // Grids narrower than a blur's reach, and wide ones whose rows hold cells summed four at a time with
    // one to three cells left over at each end.
    for (const auto& [w, h] : {std::pair{47, 38}, std::pair{133, 41}}) {
        const std::vector<DW_F4> layer = test_layer(w, h);
        for (const float smoothing : {0.4f, 0.7f, 1.0f}) {
            for (const float size : {5.0f, 23.0f}) {
                EffectSettings s;
                s.pattern = n % 2 == 0 ? DW_PAT_GRID_DOTS_ANGLE : DW_PAT_CROSSHATCH;
                s.color_mode = DW_CM_CMYK;
                s.size = size;
                s.tone_smoothing = smoothing;
                // Over the 12 cases n runs from 0 to 11. Even n falls on size 5 and odd n on size
                // 23, so the pattern follows the size. Edges are not ignored for n = 1, 4, 7 and
                // 10, which meets both patterns.
                s.ignore_edges = n % 3 != 1;
                ++n;
                const RenderPlan plan = make_plan(s, w, h);
                ASSERT_TRUE(plan.run_blur) << "smoothing " << smoothing;
                // The pipeline gets the pitches as arguments, while the kernel functions called
                // below get only the parameters, so this copy has to carry them.
                DW_Params P = plan.params;
                P.in_pitch = w;
                P.out_pitch = w;
                std::vector<DW_F4> tg(static_cast<std::size_t>(P.tg_w) * P.tg_h), sc(tg.size());
                for (int j = 0; j < P.tg_h; ++j)
                    for (int i = 0; i < P.tg_w; ++i) dwk::dw_tone_area_px(&P, layer.data(), tg.data(), i, j);
                // Each pass must cover the whole grid before the next begins, since the blur of
                // one cell reads its neighbours. The first blur reads tg and writes sc, the second
                // goes back from sc to tg, so the finished tones end up in tg.
                for (int j = 0; j < P.tg_h; ++j)
                    for (int i = 0; i < P.tg_w; ++i) dwk::dw_tone_blur_px(&P, tg.data(), sc.data(), 0, i, j);
                for (int j = 0; j < P.tg_h; ++j)
                    for (int i = 0; i < P.tg_w; ++i) dwk::dw_tone_blur_px(&P, sc.data(), tg.data(), 1, i, j);
                // No mask is set, so the shape cells get the deep-inside value. The minimum length
                // of 1 keeps data() on a real element when the shape grid has no cells.
                const std::vector<float> sg(static_cast<std::size_t>(std::max(P.sg_w * P.sg_h, 1)), -DW_BIG);
                std::vector<DW_F4> want(static_cast<std::size_t>(w) * h);
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x)
                        want[y * w + x] = dwk::dw_shade_px(&P, layer.data(), tg.data(), sg.data(), x, y);
                EXPECT_TRUE(same_bits(render(plan, layer, w, 2), want))
                    << w << " x " << h << ", smoothing " << smoothing << ", size " << size << ", blur radius "
                    << P.blur_r << ", grid " << P.tg_w << " x " << P.tg_h;
            }
        }
    }
    set_cpu_path(saved);
}

TEST(CpuRenderFrame, TileOfAFrameEqualsTheSameRegionOfTheWholeFrame) {
    const int w = 80, h = 60;
    const std::vector<DW_F4> layer = test_layer(w, h);
    EffectSettings s;
    s.size = 10.0f;
    s.color_mode = DW_CM_CMYK;
    const std::vector<MaskOutline> masks{ellipse(40, 30, 30, 20)};
    const auto whole = render(make_plan(s, w, h, masks), layer, w, 2);
    // The last four numbers are the tile's left, top, width and height. The tile still gets the
    // whole layer, and its pixel (0, 0) must equal whole[17 x 80 + 23], so pattern, mask and tone
    // have to be anchored to the frame and not to the tile.
    const RenderPlan tile_plan = make_plan(s, w, h, masks, 23, 17, 31, 29);
    const auto tile = render(tile_plan, layer, w, 2);
    for (int y = 0; y < 29; ++y)
        for (int x = 0; x < 31; ++x)
            ASSERT_EQ(std::memcmp(&tile[y * 31 + x], &whole[(y + 17) * w + x + 23], sizeof(DW_F4)), 0)
                << "pixel " << x + 23 << "," << y + 17;
}

TEST(CpuRenderFrame, AbortDuringTheTonePassLeavesTheOutputUntouched) {
    const int w = 64, h = 48;
    const std::vector<DW_F4> layer = test_layer(w, h);
    const RenderPlan plan = make_plan(EffectSettings{}, w, h, {ellipse(30, 20, 20, 15)});
    ASSERT_TRUE(plan.run_tone);
    int calls = 0;
    int active_inside = 0;
    const AbortCheck abort = [&] {
        active_inside = active_cpu_renders();
        // Only the first question is answered with true. A pipeline that forgot the answer and
        // asked again would hear false, and the call count would show it.
        return ++calls == 1;
    };
    bool ok = true;
    // One thread: the calling thread surely does the pass's first job (with more threads the
    // started ones may take every row before it asks).
    const auto out = render(plan, layer, w, 1, &ok, abort);
    EXPECT_FALSE(ok);
    EXPECT_EQ(calls, 1) << "no later pass asks again";
    EXPECT_EQ(active_inside, 1);
    for (const DW_F4& p : out) ASSERT_TRUE(p.x == 0 && p.y == 0 && p.z == 0 && p.w == 0);

    // An abort in the last pass is still an abort.
    int n = 0;
    // Leaves room for one question per row of the three tone-grid passes (averages and two blurs)
    // and per shape-grid row, then answers true from there on, so that the abort falls in the
    // pixel pass.
    const AbortCheck late = [&] { return ++n > plan.params.tg_h * 3 + plan.params.sg_h; };
    render(plan, layer, w, 1, &ok, late);
    EXPECT_FALSE(ok);
}

TEST(CpuRenderFrame, GridsOfPassesThatDoNotRun) {
    // A hand-made plan that reads grids no pass fills: the tone grid must hold opaque black and the
    // shape grid "deep inside"; zeros would give no ink at all.
    EffectSettings s;
    s.tone_from = DW_TONE_FULL;
    s.background = DW_BG_TRANSPARENT;
    RenderPlan plan = make_plan(s, 40, 30);
    ASSERT_FALSE(plan.run_tone);
    ASSERT_FALSE(plan.run_shape);
    // These edits come after make_plan so that the run flags stay false while the shading is told
    // to read both grids. The background is transparent, so the alpha checked below shows the ink
    // alone.
    plan.params.need_tone = 1;
    plan.params.tone_src = DW_TONE_DARK;
    plan.params.has_shape = 1;
    plan.params.f_d1 = 0.0f;
    plan.params.f_inv_w = 1.0f / 80.0f;
    const auto out = render(plan, {}, 0, 2);
    for (const DW_F4& p : out) ASSERT_GT(p.w, 0.99f);
}

TEST(CpuRenderFrame, MissingInputRendersAsAnEmptyLayer) {
    const int w = 48, h = 40;
    EffectSettings s;
    s.background = DW_BG_PAPER_FULL;
    const RenderPlan with_rect = make_plan(s, w, h);
    ASSERT_GT(with_rect.params.in_w, 0);
    RenderPlan without = with_rect;
    // Two ways of having no input must agree: a null pointer with a non-empty input rectangle, and
    // a real buffer whose rectangle is 0 x 0.
    without.params.in_w = without.params.in_h = 0;
    const auto a = render(with_rect, {}, 0, 2);
    const std::vector<DW_F4> empty_layer(static_cast<std::size_t>(w) * h, DW_F4{0, 0, 0, 0});
    const auto b = render(without, empty_layer, w, 2);
    EXPECT_TRUE(same_bits(a, b));
    EXPECT_EQ(a[0].w, 1.0f) << "full paper everywhere";
}

TEST(CpuRenderFrame, WritesOnlyTheOutputRectangle) {
    const int w = 30, h = 20, pitch = 37;
    const std::vector<DW_F4> layer = test_layer(w, h);
    RenderPlan plan = make_plan(EffectSettings{}, w, h);
    const DW_F4 sentinel{-7.0f, -7.0f, -7.0f, -7.0f};
    std::vector<DW_F4> out(static_cast<std::size_t>(pitch) * (h + 2), sentinel);
    EXPECT_TRUE(cpu_render_frame(plan, layer.data(), w, out.data(), pitch, {}, 2));
    for (int y = 0; y < h + 2; ++y)
        for (int x = 0; x < pitch; ++x) {
            const bool inside = x < w && y < h;
            EXPECT_EQ(out[y * pitch + x].x == -7.0f, !inside) << x << "," << y;
        }

    // Zero height counts as success with nothing to draw: the call returns true and leaves the
    // first pixel as it was.
    plan.params.out_h = 0;
    std::vector<DW_F4> none(4, sentinel);
    EXPECT_TRUE(cpu_render_frame(plan, layer.data(), w, none.data(), pitch, {}, 2));
    EXPECT_EQ(none[0].x, -7.0f);
}

TEST(CpuRenderFrame, FarPatternOriginsKeepCellIndicesDefined) {
    // Drift 1e5 px/s for 1e6 s puts the origin 1e11 world units away, beyond the range of a cell
    // index; every family, whole and segmented lines too, must still render (UBSan checks the indices).
    for (int pattern = 0; pattern < DW_NUM_PATTERNS; ++pattern)
        for (const float scatter : {0.0f, 0.3f}) {
            EffectSettings s;
            s.pattern = pattern;
            s.size = 1.0f;
            s.drift_x = s.drift_y = -1e5f;
            s.offset_x = 1e7f;
            s.time = 1e6;
            s.random_position = scatter;
            s.color_mode = DW_CM_CMYK;
            s.background = DW_BG_PAPER_FULL;
            const RenderPlan plan = make_plan(s, 6, 6);
            ASSERT_GT(std::fabs(plan.params.plates[0].org_y), 1e10f);
            // A 6 x 6 layer lies wholly in the transparent corner of test_layer, so the alpha of 1
            // comes from the full paper background.
            const auto out = render(plan, test_layer(6, 6), 6, 1);
            for (const DW_F4& p : out)
                ASSERT_TRUE(std::isfinite(p.x + p.y + p.z) && p.w == 1.0f) << "pattern " << pattern;
        }
}

}  // namespace
}  // namespace dw
