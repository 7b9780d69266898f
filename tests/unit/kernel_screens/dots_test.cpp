// Dot lattices: element size, solid ink, fades, dropout, hard edges, pattern space.
#include "screen_fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace {

TEST(PatternSpace, WorldRoundTripAndVectors) {
    dwt::Frame f = fx::uniform(DW_PAT_GRID, 0.5f, 12.0f);
    dwt::set_plate(f.P, 1, 33.0, 5.0f, -7.0f, 3u);
    const DW_Params* P = &f.P;
    DW_F2 q = dwk::dw_to_pat(P, 1, 40.0f, 25.0f);
    DW_F2 w = dwk::dw_from_pat(P, 1, q);
    EXPECT_NEAR(w.x, 40.0f, 1e-4f);
    EXPECT_NEAR(w.y, 25.0f, 1e-4f);
    // one cell along the pattern's x is one cell along the plate's screen angle
    DW_F2 v = dwk::dw_vec_from_pat(P, 1, dwk::dw_f2(1.0f, 0.0f));
    EXPECT_NEAR(v.x, 12.0f * std::cos(33.0 * std::numbers::pi / 180.0), 1e-4);
    EXPECT_NEAR(v.y, 12.0f * std::sin(33.0 * std::numbers::pi / 180.0), 1e-4);
}

TEST(Coverage, RampAndStripRule) {
    DW_Params P{};
    P.aa = 2.0f;
    EXPECT_FLOAT_EQ(dwk::dw_cov(&P, 0.0f), 0.5f);
    EXPECT_FLOAT_EQ(dwk::dw_cov(&P, -1.0f), 1.0f);
    EXPECT_FLOAT_EQ(dwk::dw_cov(&P, 0.5f), 0.25f);
    // a strip half a pixel wide centred on the pixel covers half of it, not the ramp's 3/4 ...
    EXPECT_FLOAT_EQ(dwk::dw_cov_strip(&P, -0.5f, 1.0f, 100.0f), 0.5f);
    // ... and a gap half a pixel wide leaves half of it uncovered
    EXPECT_FLOAT_EQ(dwk::dw_cov_strip(&P, 0.5f, 100.0f, 1.0f), 0.5f);
    P.hard = 1;
    EXPECT_EQ(dwk::dw_cov(&P, -1e-6f), 1.0f);
    EXPECT_EQ(dwk::dw_cov(&P, 0.0f), 0.0f);
    EXPECT_EQ(dwk::dw_cov_strip(&P, 0.1f, 100.0f, 0.5f), 0.0f);
}

// Round dots of radius dw_shape_size(circle, D) cells on the lattice, anti-aliased over one px.
TEST(SquareLattice, CircleDotHasTheTableRadius) {
    const float D = 0.3f;
    dwt::Frame f = fx::uniform(DW_PAT_GRID, D, 16.0f);
    dwt::Grids g = fx::grids(f);
    const float r = dwk::dw_shape_size(DW_SHAPE_CIRCLE, D) * 16.0f;
    const float cx = 3.5f * 16.0f;
    const float cy = 2.5f * 16.0f;
    EXPECT_EQ(dwt::plate_hit(f, g, 0, cx, cy).cov, 1.0f);
    EXPECT_NEAR(dwt::plate_hit(f, g, 0, cx + r, cy).cov, 0.5f, 1e-3f);
    EXPECT_NEAR(dwt::plate_hit(f, g, 0, cx, cy - r + 0.25f).cov, 0.75f, 1e-3f);
    EXPECT_NEAR(dwt::plate_hit(f, g, 0, cx + r + 0.5f, cy).cov, 0.0f, 1e-4f);
    EXPECT_EQ(dwt::plate_hit(f, g, 0, cx + 8.0f, cy + 8.0f).cov, 0.0f);  // the lattice corner
}

// Full ink is solid: the elements swell by the margin, and jittered and warped lattices fill their
// pinholes.
TEST(Lattices, FullInkIsSolidAndTinyInkIsEmpty) {
    for (int p : {DW_PAT_GRID, DW_PAT_GRID_DOTS, DW_PAT_GRID_DOTS_ANGLE, DW_PAT_POINTILLISM_1,
                  DW_PAT_POINTILLISM_2, DW_PAT_MESH_WAVE, DW_PAT_DOT_MESH_WAVE, DW_PAT_DOT_WAVE}) {
        dwt::Frame full = fx::uniform(p, 1.0f, 10.0f);
        dwt::Frame tiny = fx::uniform(p, 5e-5f, 10.0f);
        dwt::Grids g = fx::grids(full);
        float worst = 1.0f;
        int specks = 0;
        for (float y = 0.5f; y < 200.0f; y += 1.37f)
            for (float x = 0.5f; x < 200.0f; x += 1.71f) {
                worst = std::fmin(worst, dwt::plate_hit(full, g, 0, x, y).cov);
                specks += dwt::plate_hit(tiny, g, 0, x, y).cov > 0.0f ? 1 : 0;
            }
        // the pinhole fill reaches 1 - 1e-6: (1 - 0.995) x 200 in single precision
        EXPECT_GT(worst, 0.99999f) << dwt::pattern_row(p).name;
        EXPECT_EQ(specks, 0) << dwt::pattern_row(p).name;
    }
}

// Counts, over 20 x 20 elements of the square lattice, the elements drawn at their centre and the
// one element's coverage at a given distance from its centre.
struct ElementCount {
    int drawn = 0;
    int total = 0;
};

ElementCount count_elements(const dwt::Frame& f, const dwt::Grids& g) {
    ElementCount n;
    for (int cy = 0; cy < 20; ++cy)
        for (int cx = 0; cx < 20; ++cx) {
            ++n.total;
            n.drawn +=
                dwt::plate_hit(f, g, 0, (cx + 0.5f) * f.P.cell, (cy + 0.5f) * f.P.cell).cov > 0.5f ? 1 : 0;
        }
    return n;
}

// The radius (world) of the element at cell (cx, cy), found along +x from its centre.
float element_radius(const dwt::Frame& f, const dwt::Grids& g, int cx, int cy) {
    float x0 = (cx + 0.5f) * f.P.cell;
    float y0 = (cy + 0.5f) * f.P.cell;
    float lo = 0.0f;
    float hi = f.P.cell;
    for (int i = 0; i < 30; ++i) {
        float m = 0.5f * (lo + hi);
        if (dwt::plate_hit(f, g, 0, x0 + m, y0).cov > 0.5f) {
            lo = m;
        } else {
            hi = m;
        }
    }
    return lo;
}

// Shape value S = 0.5 everywhere: shrink halves the ink of every element, dissolve keeps half of
// the elements at full size, both does both.
TEST(Fade, ShrinkDissolveBoth) {
    const float D = 0.6f;
    struct Case {
        int fade;
        float kept_lo, kept_hi;
        float ink;
    };
    const Case cases[] = {{DW_FADE_SHRINK, 1.0f, 1.0f, D * 0.5f},
                          {DW_FADE_DISSOLVE, 0.4f, 0.6f, D},
                          {DW_FADE_BOTH, 0.4f, 0.6f, D * 0.5f}};
    for (const Case& c : cases) {
        dwt::Frame f = fx::uniform(DW_PAT_GRID, D, 16.0f);
        dwt::Grids g = fx::grids(f, true, -0.5f);
        fx::linear_zone(f);
        f.P.fade_style = c.fade;
        ElementCount n = count_elements(f, g);
        float kept = static_cast<float>(n.drawn) / static_cast<float>(n.total);
        EXPECT_GE(kept, c.kept_lo) << "fade " << c.fade;
        EXPECT_LE(kept, c.kept_hi) << "fade " << c.fade;
        // every element drawn has the size of its ink amount
        float want = dwk::dw_shape_size(DW_SHAPE_CIRCLE, c.ink) * 16.0f;
        for (int cx = 0; cx < 6; ++cx) {
            float cxw = (cx + 0.5f) * 16.0f;
            if (dwt::plate_hit(f, g, 0, cxw, 8.0f).cov > 0.5f) {
                EXPECT_NEAR(element_radius(f, g, cx, 0), want, 0.01f);
            }
        }
    }
}

// The dropout acts only where the edge weight is above 0.
TEST(Dropout, OnlyWhereTheEdgeWeightIsPositive) {
    dwt::Frame f = fx::uniform(DW_PAT_GRID, 0.5f, 16.0f);
    dwt::Grids g = fx::grids(f);
    f.P.dropout = 1.0f;
    EXPECT_EQ(count_elements(f, g).drawn, 400);  // no shape, not everywhere: w = 0
    f.P.rand_everywhere = 1;
    EXPECT_EQ(count_elements(f, g).drawn, 0);
    f.P.dropout = 0.3f;
    ElementCount n = count_elements(f, g);
    EXPECT_NEAR(n.drawn / 400.0, 0.7, 0.08);
}

// Hard edges: every coverage is 0 or 1, decided at the pixel centre; the amount of ink is kept.
TEST(HardEdges, CoverageIsZeroOrOne) {
    dwt::Frame f = fx::uniform(DW_PAT_POINTILLISM_2, 0.5f, 9.0f);
    f.P.hard = 1;
    dwt::Grids g = fx::grids(f);
    int n = 0;
    double sum = 0.0;
    for (float y = 0.5f; y < 300.0f; y += 2.0f)
        for (float x = 0.5f; x < 300.0f; x += 2.0f) {
            float c = dwt::plate_hit(f, g, 0, x, y).cov;
            ASSERT_TRUE(c == 0.0f || c == 1.0f) << c;
            sum += c;
            ++n;
        }
    EXPECT_NEAR(sum / n, 0.5, 0.03);
}

}  // namespace
