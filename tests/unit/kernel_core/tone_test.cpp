// Tone grid passes and the tone, shape and ink lookups (processor build).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "kernel/DotwrightKernel.h"

namespace {

using namespace dwk;

// A layer of in_w x in_h pixels (straight B,G,R,A) and a tone grid over it.
struct ToneFixture {
    DW_Params P{};
    std::vector<DW_F4> in;
    std::vector<DW_F4> grid;

    ToneFixture(int w, int h, DW_F4 fill) {
        P.in_w = w;
        P.in_h = h;
        P.in_pitch = w;
        P.p2w_x = P.p2w_y = P.w2p_x = P.w2p_y = 1.0f;
        P.tg_step = 1;
        P.tg_w = w;
        P.tg_h = h;
        in.assign(static_cast<size_t>(w) * h, fill);
    }
    void grid_of(int x0, int y0, int gw, int gh, int step) {
        P.tg_x0 = x0;
        P.tg_y0 = y0;
        P.tg_w = gw;
        P.tg_h = gh;
        P.tg_step = step;
    }
    void area() {
        grid.assign(static_cast<size_t>(P.tg_w) * P.tg_h, DW_F4{-7.0f, -7.0f, -7.0f, -7.0f});
        for (int j = 0; j < P.tg_h; ++j)
            for (int i = 0; i < P.tg_w; ++i) dw_tone_area_px(&P, in.data(), grid.data(), i, j);
    }
    void blur() {
        std::vector<DW_F4> tmp(grid.size());
        for (int j = 0; j < P.tg_h; ++j)
            for (int i = 0; i < P.tg_w; ++i) dw_tone_blur_px(&P, grid.data(), tmp.data(), 0, i, j);
        for (int j = 0; j < P.tg_h; ++j)
            for (int i = 0; i < P.tg_w; ++i) dw_tone_blur_px(&P, tmp.data(), grid.data(), 1, i, j);
    }
    DW_F4& cell(int i, int j) { return grid[static_cast<size_t>(j) * P.tg_w + i]; }
};

void expect_f4(const DW_F4& got, float r, float g, float b, float a, float tol = 1e-6f) {
    EXPECT_NEAR(got.x, r, tol);
    EXPECT_NEAR(got.y, g, tol);
    EXPECT_NEAR(got.z, b, tol);
    EXPECT_NEAR(got.w, a, tol);
}

TEST(ToneArea, PremultipliedAverageInRgbOrder) {
    // B,G,R,A in, R,G,B,A premultiplied out.
    ToneFixture f(4, 2, DW_F4{0.2f, 0.4f, 0.8f, 0.5f});
    f.in[1] = DW_F4{1.0f, 1.0f, 1.0f, 1.0f};
    f.grid_of(0, 0, 2, 1, 2);
    f.area();
    // cell 0: three pixels (0.8,0.4,0.2)*0.5 and one white opaque, over 4 px
    expect_f4(f.cell(0, 0), (3 * 0.4f + 1.0f) / 4, (3 * 0.2f + 1.0f) / 4, (3 * 0.1f + 1.0f) / 4,
              (3 * 0.5f + 1.0f) / 4);
    expect_f4(f.cell(1, 0), 0.4f, 0.2f, 0.1f, 0.5f);
}

TEST(ToneArea, AwkwardPixels) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* what;
        DW_F4 px;
        DW_F4 want;  // R,G,B,A of a 1 x 1 cell
    } cases[] = {
        {"alpha above 1 counts as 1", {0.25f, 0.5f, 0.75f, 2.0f}, {0.75f, 0.5f, 0.25f, 1.0f}},
        {"negative alpha is skipped", {0.25f, 0.5f, 0.75f, -1.0f}, {0, 0, 0, 0}},
        {"NaN alpha is skipped", {0.25f, 0.5f, 0.75f, nan}, {0, 0, 0, 0}},
        {"colour clamped to +-10000", {-1e9f, 2e5f, 3.0f, 0.5f}, {1.5f, 5000.0f, -5000.0f, 0.5f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ToneFixture f(1, 1, c.px);
        f.area();
        expect_f4(f.cell(0, 0), c.want.x, c.want.y, c.want.z, c.want.w);
    }
}

// A 4 x 4 opaque red layer covering render px 8..12 x 10..14, under cells of 4 px from (8, 8).
TEST(ToneArea, CellsOffTheLayerFadeUnlessEdgesRepeat) {
    for (int edge_clamp : {0, 1}) {
        SCOPED_TRACE(edge_clamp);
        ToneFixture f(4, 4, DW_F4{0.0f, 0.0f, 1.0f, 1.0f});
        f.P.in_x0 = 8;
        f.P.in_y0 = 10;
        f.P.edge_clamp = edge_clamp;
        f.grid_of(8, 8, 2, 2, 4);
        f.area();
        float half = edge_clamp ? 1.0f : 0.5f;  // half of each cell's rows lie on the layer
        float off = edge_clamp ? 1.0f : 0.0f;   // a column of cells beside the layer
        expect_f4(f.cell(0, 0), half, 0.0f, 0.0f, half);
        expect_f4(f.cell(0, 1), half, 0.0f, 0.0f, half);
        expect_f4(f.cell(1, 0), off, 0.0f, 0.0f, off);
        expect_f4(f.cell(1, 1), off, 0.0f, 0.0f, off);
    }
}

TEST(ToneArea, NoInputGivesEmptyCellsEvenWithRepeatedEdges) {
    for (int edge_clamp : {0, 1}) {
        ToneFixture f(3, 3, DW_F4{1.0f, 1.0f, 1.0f, 1.0f});
        f.P.in_w = 0;
        f.P.in_h = 0;
        f.P.edge_clamp = edge_clamp;
        f.grid_of(-4, -4, 3, 3, 4);
        f.area();
        for (const DW_F4& c : f.grid) expect_f4(c, 0, 0, 0, 0);
    }
}

TEST(ToneArea, ItemsBeyondTheGridWriteNothing) {
    ToneFixture f(2, 2, DW_F4{1.0f, 1.0f, 1.0f, 1.0f});
    f.grid_of(0, 0, 2, 2, 1);
    std::vector<DW_F4> g(5, DW_F4{-7.0f, -7.0f, -7.0f, -7.0f});
    dw_tone_area_px(&f.P, f.in.data(), g.data(), 2, 0);
    dw_tone_area_px(&f.P, f.in.data(), g.data(), 0, 2);
    std::vector<DW_F4> t(5, DW_F4{-7.0f, -7.0f, -7.0f, -7.0f});
    dw_tone_blur_px(&f.P, g.data(), t.data(), 0, 2, 0);
    dw_tone_blur_px(&f.P, g.data(), t.data(), 1, 0, 2);
    for (const DW_F4& c : g) EXPECT_EQ(c.x, -7.0f);
    for (const DW_F4& c : t) EXPECT_EQ(c.x, -7.0f);
}

TEST(ToneBlur, RadiusZeroIsACopy) {
    ToneFixture f(5, 3, DW_F4{0.0f, 0.0f, 0.0f, 0.0f});
    for (size_t k = 0; k < f.in.size(); ++k) {
        f.in[k] = DW_F4{dw_rnd(static_cast<dw_uint>(k), 1u), dw_rnd(static_cast<dw_uint>(k), 2u), 0.3f, 0.9f};
    }
    f.area();
    std::vector<DW_F4> before = f.grid;
    f.P.blur_r = 0;
    f.P.blur_sigma = 0.35f;
    f.blur();
    for (size_t k = 0; k < before.size(); ++k) {
        EXPECT_EQ(f.grid[k].x, before[k].x);
        EXPECT_EQ(f.grid[k].y, before[k].y);
        EXPECT_EQ(f.grid[k].w, before[k].w);
    }
}

TEST(ToneBlur, GaussianWeightsWithRepeatedBorders) {
    // A single bright cell in a 7 x 1 row; sigma 1, radius 2.
    ToneFixture f(7, 1, DW_F4{0.0f, 0.0f, 0.0f, 0.0f});
    f.in[3] = DW_F4{0.0f, 0.0f, 1.0f, 1.0f};
    f.area();
    f.P.blur_sigma = 1.0f;
    f.P.blur_r = 2;
    f.blur();
    double w[3] = {1.0, std::exp(-0.5), std::exp(-2.0)};
    double sum = w[0] + 2 * w[1] + 2 * w[2];
    for (int i = 0; i < 7; ++i) {
        int d = std::abs(i - 3);
        double want = d <= 2 ? w[d] / sum : 0.0;
        EXPECT_NEAR(f.cell(i, 0).x, want, 1e-6) << i;
        EXPECT_NEAR(f.cell(i, 0).w, want, 1e-6) << i;
    }
    // Border cells repeat: a constant grid stays constant right up to its edges.
    ToneFixture c(6, 4, DW_F4{0.5f, 0.5f, 0.5f, 1.0f});
    c.area();
    c.P.blur_sigma = 2.0f;
    c.P.blur_r = 5;
    c.blur();
    for (const DW_F4& v : c.grid) expect_f4(v, 0.5f, 0.5f, 0.5f, 1.0f, 1e-6f);
}

// Bilinear lookups of both grids; cell centres lie on integers of the grid coordinate.
TEST(GridLookup, BilinearWithHeldEdgesOnBothGrids) {
    DW_Params P{};
    P.w2p_x = 0.5f;  // 2 world units per render px along x
    P.w2p_y = 1.0f;
    P.tg_step = P.sg_step = 2;
    P.tg_x0 = P.sg_x0 = -4;  // first cell covers render px -4..-2, centre -3
    P.tg_y0 = P.sg_y0 = 0;
    P.tg_w = P.sg_w = 3;
    P.tg_h = P.sg_h = 2;
    std::vector<DW_F4> tg(6);
    std::vector<float> sg(6);
    for (int k = 0; k < 6; ++k) {
        tg[k] = DW_F4{float(k), 10.0f * k, 0.0f, 1.0f};
        sg[k] = float(k);
    }
    struct Case {
        float rx, ry;  // render px
        float want;
    } cases[] = {
        {-3.0f, 1.0f, 0.0f},    // centre of cell (0,0)
        {1.0f, 3.0f, 5.0f},     // centre of cell (2,1)
        {-2.0f, 1.0f, 0.5f},    // halfway between cells 0 and 1
        {-2.0f, 2.0f, 2.0f},    // middle of four cells: (0+1+3+4)/4
        {-40.0f, -9.0f, 0.0f},  // far outside: nearest edge cell
        {300.0f, 0.0f, 2.0f},   // beyond the right edge, first row
        {1e12f, 1e12f, 5.0f},   // beyond the clamp of the grid coordinate
        {-1e12f, 1e12f, 3.0f},
    };
    for (const Case& c : cases) {
        float wx = c.rx * 2.0f, wy = c.ry;
        EXPECT_NEAR(dw_tone_at(&P, tg.data(), wx, wy).x, c.want, 1e-6f) << c.rx << "," << c.ry;
        EXPECT_NEAR(dw_tone_at(&P, tg.data(), wx, wy).y, 10.0f * c.want, 1e-5f) << c.rx << "," << c.ry;
        EXPECT_NEAR(dw_shape_d(&P, sg.data(), wx, wy), c.want, 1e-6f) << c.rx << "," << c.ry;
    }
    // NaN positions read an edge cell, never outside the grid.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(dw_shape_d(&P, sg.data(), nan, nan), 0.0f);
}

TEST(FeatherZone, CurvesAndEdgeWeight) {
    DW_Params P{};
    struct CurveCase {
        int curve;
        float want;  // at u = 0.25
    } curves[] = {{DW_FCURVE_LINEAR, 0.25f},
                  {DW_FCURVE_EASE_IN, 0.0625f},
                  {DW_FCURVE_EASE_OUT, 0.4375f},
                  {DW_FCURVE_SMOOTH, 0.15625f},
                  {99, 0.15625f}};
    for (const CurveCase& c : curves) {
        P.f_curve = c.curve;
        EXPECT_NEAR(dw_curve(&P, 0.25f), c.want, 1e-7f) << c.curve;
        EXPECT_EQ(dw_curve(&P, 0.0f), 0.0f);
        EXPECT_EQ(dw_curve(&P, 1.0f), 1.0f);
    }

    // Shape grid of one constant distance per case; feather zone [-4, 0] (f_d1 0, width 4).
    P.w2p_x = P.w2p_y = 1.0f;
    P.sg_step = 1;
    P.sg_w = P.sg_h = 1;
    P.f_d1 = 0.0f;
    P.f_inv_w = 0.25f;
    P.f_curve = DW_FCURVE_LINEAR;
    float w = -1.0f;
    struct ZoneCase {
        int has_shape, everywhere;
        float d, S, w;
    } zones[] = {
        {0, 0, 0.0f, 1.0f, 0.0f},   // no shape: inside everywhere, no edge effects
        {0, 1, 0.0f, 1.0f, 1.0f},   // ...unless they act everywhere
        {1, 0, -6.0f, 1.0f, 0.0f},  // solid core
        {1, 0, -4.0f, 1.0f, 0.0f},  // inner end of the zone
        {1, 0, -1.0f, 0.25f, 0.75f}, {1, 0, 0.0f, 0.0f, 1.0f},  // outer end
        {1, 0, 3.0f, 0.0f, 1.0f},    {1, 1, -6.0f, 1.0f, 1.0f},
    };
    for (const ZoneCase& z : zones) {
        P.has_shape = z.has_shape;
        P.rand_everywhere = z.everywhere;
        float sg = z.d;
        float S = dw_zone(&P, &sg, 0.5f, 0.5f, &w);
        EXPECT_NEAR(S, z.S, 1e-7f) << z.has_shape << z.everywhere << " d " << z.d;
        EXPECT_NEAR(w, z.w, 1e-7f) << z.has_shape << z.everywhere << " d " << z.d;
    }
}

// A block set up for plate tones: no levels, no gamma, ink from 0 to 1.
DW_Params tone_block(int color_mode, int tone_src) {
    DW_Params P{};
    P.color_mode = color_mode;
    P.tone_src = tone_src;
    P.tone_a = -1.0f;  // darkness
    P.tone_b = 1.0f;
    P.t_black = 0.0f;
    P.t_inv_range = 1.0f;
    P.t_gamma = 1.0f;
    P.ink_min = 0.0f;
    P.ink_range = 1.0f;
    return P;
}

DW_F4 rgba(float r, float g, float b, float a) {
    return DW_F4{r * a, g * a, b * a, a};
}

TEST(PlateTone, ColourModes) {
    struct Case {
        const char* what;
        int mode, src;
        DW_F4 c;
        float plates[4];
    } cases[] = {
        {"CMYK black", DW_CM_CMYK, 0, rgba(0, 0, 0, 1), {0, 0, 0, 1}},
        {"CMYK grey", DW_CM_CMYK, 0, rgba(0.5f, 0.5f, 0.5f, 1), {0, 0, 0, 0.5f}},
        {"CMYK red", DW_CM_CMYK, 0, rgba(1, 0, 0, 1), {0, 1, 1, 0}},
        {"CMYK dark orange", DW_CM_CMYK, 0, rgba(0.6f, 0.4f, 0.2f, 1), {0, 1.0f / 3, 2.0f / 3, 0.4f}},
        {"CMYK white", DW_CM_CMYK, 0, rgba(1, 1, 1, 1), {0, 0, 0, 0}},
        {"RGB", DW_CM_RGB, 0, rgba(0.1f, 0.6f, 0.9f, 1), {0.1f, 0.6f, 0.9f, 0.9f}},
        {"half-transparent black", DW_CM_SINGLE, DW_TONE_DARK, rgba(0, 0, 0, 0.5f), {0.5f, 0.5f, 0.5f, 0.5f}},
        {"luminance weights",
         DW_CM_SINGLE,
         DW_TONE_DARK,
         rgba(0, 1, 0, 1),
         {0.2848f, 0.2848f, 0.2848f, 0.2848f}},
        {"alpha source", DW_CM_SINGLE, DW_TONE_ALPHA, rgba(1, 1, 1, 0.3f), {0.3f, 0.3f, 0.3f, 0.3f}},
        {"alpha source, invisible", DW_CM_SINGLE, DW_TONE_ALPHA, rgba(1, 1, 1, 0.0005f), {0, 0, 0, 0}},
        {"full ink on nothing", DW_CM_SINGLE, DW_TONE_FULL, DW_F4{0, 0, 0, 0}, {1, 1, 1, 1}},
        {"no input", DW_CM_SINGLE, DW_TONE_DARK, DW_F4{0, 0, 0, 0}, {0, 0, 0, 0}},
        {"duotone at 0.42", DW_CM_DUOTONE, DW_TONE_DARK, rgba(0.58f, 0.58f, 0.58f, 1), {0, 0.42f, 0, 0}},
        {"duotone at 1", DW_CM_DUOTONE, DW_TONE_DARK, rgba(0, 0, 0, 1), {1, 1, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DW_Params P = tone_block(c.mode, c.src);
        int n = c.mode == DW_CM_DUOTONE ? 2 : (c.mode == DW_CM_RGB ? 3 : 4);
        for (int k = 0; k < n; ++k)
            EXPECT_NEAR(dw_plate_tone(&P, c.c, k), c.plates[k], 2e-6f) << "plate " << k;
    }
}

TEST(PlateTone, LevelsGammaAndInkRange) {
    DW_Params P = tone_block(DW_CM_SINGLE, DW_TONE_BRIGHT);
    P.tone_a = 1.0f;
    P.tone_b = 0.0f;
    DW_F4 grey = rgba(0.25f, 0.25f, 0.25f, 1.0f);
    EXPECT_NEAR(dw_plate_tone(&P, grey, 0), 0.25f, 1e-6f);
    P.t_black = 1.0f;
    P.t_inv_range = -1.0f;  // white point below black point: reversed
    EXPECT_NEAR(dw_plate_tone(&P, grey, 0), 0.75f, 1e-6f);
    P.t_black = 0.2f;
    P.t_inv_range = 1.0f / 0.4f;  // black 0.2, white 0.6
    EXPECT_NEAR(dw_plate_tone(&P, grey, 0), 0.125f, 1e-6f);
    P.t_gamma = 2.0f;
    EXPECT_NEAR(dw_plate_tone(&P, grey, 0), 0.015625f, 1e-6f);
    P.ink_min = 0.3f;
    P.ink_range = -0.2f;
    EXPECT_NEAR(dw_plate_tone(&P, grey, 0), 0.3f - 0.2f * 0.015625f, 1e-6f);
    EXPECT_NEAR(dw_plate_tone(&P, rgba(0.25f, 0.25f, 0.25f, 0.5f), 0), 0.5f * (0.3f - 0.2f * 0.015625f),
                1e-6f);
}

TEST(InkAt, ToneSampleAndShape) {
    DW_Params P = tone_block(DW_CM_SINGLE, DW_TONE_DARK);
    P.w2p_x = P.w2p_y = 1.0f;
    P.tg_step = P.sg_step = 1;
    P.tg_w = P.tg_h = P.sg_w = P.sg_h = 1;
    P.has_shape = 1;
    P.f_d1 = 0.0f;
    P.f_inv_w = 0.5f;
    P.f_curve = DW_FCURVE_LINEAR;
    DW_F4 tg = rgba(0.5f, 0.5f, 0.5f, 1.0f);
    float sg = -1.0f;
    float S = 0.0f, w = 0.0f;
    DW_F4 tc{};
    P.need_tone = 1;
    float D = dw_ink_at(&P, &tg, &sg, 0, 0.5f, 0.5f, &S, &w, &tc);
    EXPECT_NEAR(D, 0.5f, 1e-6f);  // the shape is not applied to D
    EXPECT_NEAR(S, 0.5f, 1e-6f);
    EXPECT_NEAR(w, 0.5f, 1e-6f);
    EXPECT_EQ(tc.x, 0.5f);
    // Without tone every sample is opaque black, and the grid is never read.
    P.need_tone = 0;
    D = dw_ink_at(&P, nullptr, &sg, 0, 0.5f, 0.5f, &S, &w, &tc);
    EXPECT_EQ(D, 1.0f);
    expect_f4(tc, 0, 0, 0, 1);
}

}  // namespace
