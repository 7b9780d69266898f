// Stochastic and Voronoi screens, and what all families share: the evolution repeats after one
// turn, and the edge-element controls do nothing where the edge weight is 0.
#include "screen_fixtures.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(NoiseScreens, FullInkIsSolidTinyInkIsEmpty) {
    for (int p : {DW_PAT_GRAIN, DW_PAT_PETROGLYPH, DW_PAT_PLASMA}) {
        dwt::Frame full = fx::uniform(p, 1.0f);
        dwt::Frame tiny = fx::uniform(p, 1e-4f);
        dwt::Grids g = fx::grids(full);
        for (float y = 0.5f; y < 160.0f; y += 1.9f)
            for (float x = 0.5f; x < 160.0f; x += 1.3f) {
                ASSERT_EQ(dwt::plate_hit(full, g, 0, x, y).cov, 1.0f) << dwt::pattern_row(p).name;
                ASSERT_EQ(dwt::plate_hit(tiny, g, 0, x, y).cov, 0.0f) << dwt::pattern_row(p).name;
            }
    }
}

TEST(VoronoiScreens, FullInkIsSolid) {
    for (int p : {DW_PAT_PAVERS, DW_PAT_PEBBLES}) {
        dwt::Frame full = fx::uniform(p, 1.0f, 12.0f);
        dwt::Grids g = fx::grids(full);
        for (float y = 0.5f; y < 200.0f; y += 1.1f)
            for (float x = 0.5f; x < 200.0f; x += 1.3f)
                ASSERT_EQ(dwt::plate_hit(full, g, 0, x, y).cov, 1.0f)
                    << dwt::pattern_row(p).name << " " << x << "," << y;
    }
}

// The seed scatter stops at irregularity 1.25; the pebbles' outline wobble keeps growing.
TEST(VoronoiScreens, SeedScatterIsCapped) {
    DW_Params a{};
    a.irreg = 1.25f;
    a.evo = 0.3f;
    DW_Params b = a;
    b.irreg = 4.0f;
    DW_F2 sa = dwk::dw_vor_seed(&a, 3, -2, 99u);
    DW_F2 sb = dwk::dw_vor_seed(&b, 3, -2, 99u);
    EXPECT_EQ(sa.x, sb.x);
    EXPECT_EQ(sa.y, sb.y);
    b.irreg = 0.0f;
    DW_F2 c = dwk::dw_vor_seed(&b, 3, -2, 99u);
    EXPECT_EQ(c.x, 3.5f);
    EXPECT_EQ(c.y, -1.5f);
}

// A dissolved stone leaves its whole cell empty: with half the stones dissolved at full ink, every
// pixel is either fully inked or empty, depending only on its cell.
TEST(VoronoiScreens, DissolvedStonesLeaveWholeCellsEmpty) {
    dwt::Frame f = fx::uniform(DW_PAT_PAVERS, 1.0f, 12.0f);
    dwt::Grids g = fx::grids(f, true, -0.5f);
    fx::linear_zone(f);
    f.P.fade_style = DW_FADE_DISSOLVE;
    int inked = 0;
    int n = 0;
    for (float y = 0.5f; y < 240.0f; y += 2.3f)
        for (float x = 0.5f; x < 240.0f; x += 2.9f) {
            float c = dwt::plate_hit(f, g, 0, x, y).cov;
            ASSERT_TRUE(c == 0.0f || c == 1.0f) << c << " at " << x << "," << y;
            inked += c > 0.0f ? 1 : 0;
            ++n;
        }
    EXPECT_NEAR(static_cast<double>(inked) / n, 0.5, 0.1);
}

// Every screen's evolution is a phase in turns: one full turn gives the same screen.
TEST(Evolution, OneTurnGivesTheSameScreen) {
    for (int p :
         {DW_PAT_GRAIN, DW_PAT_PETROGLYPH, DW_PAT_PLASMA, DW_PAT_PAVERS, DW_PAT_PEBBLES, DW_PAT_POINTILLISM_1,
          DW_PAT_POINTILLISM_2, DW_PAT_MESH_WAVE, DW_PAT_DOT_WAVE, DW_PAT_LINE_WAVE_ANGLE}) {
        dwt::Frame a = fx::uniform(p, 0.4f, 10.0f);
        a.P.evo = 0.35f;
        dwt::Frame b = a;
        b.P.evo = 1.35f;
        dwt::Frame c = a;
        c.P.evo = 0.6f;
        dwt::Grids g = fx::grids(a);
        double same = 0.0;
        double other = 0.0;
        for (float y = 0.5f; y < 100.0f; y += 1.7f)
            for (float x = 0.5f; x < 100.0f; x += 1.3f) {
                float ca = dwt::plate_hit(a, g, 0, x, y).cov;
                same = std::fmax(same, std::fabs(ca - dwt::plate_hit(b, g, 0, x, y).cov));
                other = std::fmax(other, std::fabs(ca - dwt::plate_hit(c, g, 0, x, y).cov));
            }
        EXPECT_LT(same, 0.02) << dwt::pattern_row(p).name;
        EXPECT_GT(other, 0.5) << dwt::pattern_row(p).name << ": the evolution does not move the screen";
    }
}

// Where the edge weight is 0 (no shape, not everywhere) the edge-element controls change nothing,
// in every family.
TEST(EdgeControls, InertWhereTheEdgeWeightIsZero) {
    for (int p :
         {DW_PAT_GRID_DOTS_ANGLE, DW_PAT_POINTILLISM_2, DW_PAT_ANGLE_LINES_1, DW_PAT_GRAIN, DW_PAT_PEBBLES}) {
        dwt::Frame plain = fx::uniform(p, 0.5f, 10.0f);
        dwt::Frame edgy = plain;
        DW_Params& P = edgy.P;
        P.rand_pos = 1.5f;
        P.rand_scale = 0.8f;
        P.rand_rot = 0.3f;
        P.dropout = 0.9f;
        P.edge_size = 2.5f;
        P.edge_mix = 1.0f;
        P.rand_color = 1.0f;
        P.e_max = dwt::element_reach(P);
        dwt::Grids g = fx::grids(plain);
        for (float y = 0.5f; y < 90.0f; y += 1.7f)
            for (float x = 0.5f; x < 90.0f; x += 1.3f)
                ASSERT_NEAR(dwt::plate_hit(plain, g, 0, x, y).cov, dwt::plate_hit(edgy, g, 0, x, y).cov,
                            1e-6f)
                    << dwt::pattern_row(p).name << " at " << x << "," << y;
    }
}

// At full edge weight a dropout of 1 removes every element; the noise screens, which have no
// elements, get holes where their noise is low instead.
TEST(EdgeControls, FullDropoutAtFullWeight) {
    for (int p : {DW_PAT_GRID, DW_PAT_VERTICAL_LINES, DW_PAT_PAVERS, DW_PAT_PLASMA}) {
        dwt::Frame f = fx::uniform(p, 0.7f, 10.0f);
        f.P.rand_everywhere = 1;
        f.P.dropout = 1.0f;
        f.P.e_max = dwt::element_reach(f.P);
        dwt::Grids g = fx::grids(f);
        double sum = 0.0;
        int n = 0;
        for (float y = 0.5f; y < 150.0f; y += 1.7f)
            for (float x = 0.5f; x < 150.0f; x += 1.3f) {
                sum += dwt::plate_hit(f, g, 0, x, y).cov;
                ++n;
            }
        if (f.P.family == DW_FAM_NOISE) {
            EXPECT_GT(sum / n, 0.02) << dwt::pattern_row(p).name;
            EXPECT_LT(sum / n, 0.5) << dwt::pattern_row(p).name;
        } else {
            EXPECT_EQ(sum, 0.0) << dwt::pattern_row(p).name;
        }
    }
}

}  // namespace
