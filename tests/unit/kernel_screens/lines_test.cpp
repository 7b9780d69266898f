// Line screens: field gradients, the strip area rule, solid and empty ink, segments joining into
// lines.
#include "screen_fixtures.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// The gradient each field reports is the derivative of its value: the anti-aliasing and the line
// thickness depend on it.
TEST(LineFields, GradientIsTheFieldsDerivative) {
    const struct {
        int pattern;
        int fam;
    } cases[] = {{DW_PAT_HORIZONTAL_LINES, 0}, {DW_PAT_LINE_WAVE_ANGLE, 0}, {DW_PAT_LINE_WAVE_VERTICAL, 0},
                 {DW_PAT_LINE_WAVE_HORIZ, 0},  {DW_PAT_CROSSHATCH, 0},      {DW_PAT_CROSSHATCH, 1},
                 {DW_PAT_CONCENTRIC, 0},       {DW_PAT_SPIRAL, 0}};
    const DW_F2 points[] = {{2.3f, 1.7f}, {-3.1f, 0.4f}, {0.6f, -2.9f}, {7.9f, 5.2f}};
    for (const auto& c : cases) {
        dwt::Frame f = fx::uniform(c.pattern, 0.5f);
        f.P.evo = 0.2f;
        for (DW_F2 q : points) {
            DW_F2 g;
            DW_F2 g2;
            float along;
            dwk::dw_line_phi(&f.P, c.fam, q, &g, &along);
            const float h = 1e-2f;
            float px = dwk::dw_line_phi(&f.P, c.fam, dwk::dw_f2(q.x + h, q.y), &g2, &along) -
                       dwk::dw_line_phi(&f.P, c.fam, dwk::dw_f2(q.x - h, q.y), &g2, &along);
            float py = dwk::dw_line_phi(&f.P, c.fam, dwk::dw_f2(q.x, q.y + h), &g2, &along) -
                       dwk::dw_line_phi(&f.P, c.fam, dwk::dw_f2(q.x, q.y - h), &g2, &along);
            EXPECT_NEAR(g.x, px / (2.0f * h), 2e-3f)
                << dwt::pattern_row(c.pattern).name << " at " << q.x << "," << q.y;
            EXPECT_NEAR(g.y, py / (2.0f * h), 2e-3f)
                << dwt::pattern_row(c.pattern).name << " at " << q.x << "," << q.y;
        }
    }
}

TEST(LineFields, RingsAndSpiralAreDefinedAtTheirCentre) {
    for (int p : {DW_PAT_CONCENTRIC, DW_PAT_SPIRAL}) {
        dwt::Frame f = fx::uniform(p, 0.5f);
        DW_F2 g;
        float along;
        float phi = dwk::dw_line_phi(&f.P, 0, dwk::dw_f2(0.0f, 0.0f), &g, &along);
        EXPECT_TRUE(std::isfinite(phi) && std::isfinite(g.x) && std::isfinite(g.y) && std::isfinite(along));
        dwt::Grids gr = fx::grids(f);
        EXPECT_TRUE(std::isfinite(dwt::plate_hit(f, gr, 0, 0.0f, 0.0f).cov));
    }
}

// Horizontal lines one cell (16 px) apart, line kk on world y = 16 kk: a line half a pixel thick
// covers half of the pixel centred on it (the plain ramp would give 3/4), and a gap half a pixel
// wide leaves half of its pixel uncovered.
TEST(WholeLines, ThinLinesAndThinGapsKeepTheirArea) {
    dwt::Frame thin = fx::uniform(DW_PAT_HORIZONTAL_LINES, 1.0f / 32.0f);
    dwt::Frame gap = fx::uniform(DW_PAT_HORIZONTAL_LINES, 31.0f / 32.0f);
    dwt::Grids g = fx::grids(thin);
    EXPECT_NEAR(dwt::plate_hit(thin, g, 0, 10.5f, 48.0f).cov, 0.5f, 1e-5f);
    EXPECT_NEAR(dwt::plate_hit(gap, g, 0, 10.5f, 56.0f).cov, 0.5f, 1e-5f);
    EXPECT_EQ(dwt::plate_hit(thin, g, 0, 10.5f, 50.0f).cov, 0.0f);
}

TEST(WholeLines, EmptyAtZeroSolidAtFull) {
    for (int p : {DW_PAT_ANGLE_LINES_1, DW_PAT_LINE_WAVE_VERTICAL, DW_PAT_CROSSHATCH, DW_PAT_SPIRAL}) {
        dwt::Frame none = fx::uniform(p, 0.0f);
        dwt::Frame full = fx::uniform(p, 1.0f);
        dwt::Grids g = fx::grids(none);
        for (float y = 0.5f; y < 120.0f; y += 1.3f)
            for (float x = 0.5f; x < 120.0f; x += 1.7f) {
                ASSERT_EQ(dwt::plate_hit(none, g, 0, x, y).cov, 0.0f) << dwt::pattern_row(p).name;
                ASSERT_EQ(dwt::plate_hit(full, g, 0, x, y).cov, 1.0f) << dwt::pattern_row(p).name;
            }
    }
}

// Any per-element control cuts the lines into one-cell segments everywhere; with no edge effect
// acting (w = 0) the segments join into the same lines, without gaps at their joints.
TEST(Segments, JoinIntoTheWholeLines) {
    for (int p : {DW_PAT_ANGLE_LINES_2, DW_PAT_CROSSHATCH, DW_PAT_CONCENTRIC}) {
        dwt::Frame whole = fx::uniform(p, 0.45f, 12.0f);
        dwt::Frame cut = whole;
        cut.P.rand_color = 0.5f;
        cut.P.e_max = dwt::element_reach(cut.P);
        ASSERT_EQ(dwk::dw_segmented(&whole.P), 0);
        ASSERT_EQ(dwk::dw_segmented(&cut.P), 1);
        dwt::Grids g = fx::grids(whole);
        float worst = 0.0f;
        for (float y = -60.5f; y < 60.0f; y += 0.77f)
            for (float x = -60.5f; x < 60.0f; x += 1.13f)
                worst = std::fmax(worst, std::fabs(dwt::plate_hit(whole, g, 0, x, y).cov -
                                                   dwt::plate_hit(cut, g, 0, x, y).cov));
        EXPECT_LT(worst, 0.02f) << dwt::pattern_row(p).name;
    }
}

// Segments are dropped whole: with the dropout everywhere, a segment is either drawn along its
// full length or not at all.
TEST(Segments, DropoutRemovesWholeSegments) {
    dwt::Frame f = fx::uniform(DW_PAT_HORIZONTAL_LINES, 0.5f, 16.0f);
    f.P.dropout = 0.5f;
    f.P.rand_everywhere = 1;
    f.P.e_max = dwt::element_reach(f.P);
    dwt::Grids g = fx::grids(f);
    int drawn = 0;
    for (int mm = 0; mm < 40; ++mm) {
        // along one segment of line 2 (world y = 32), away from its joints
        float first = dwt::plate_hit(f, g, 0, mm * 16.0f + 3.0f, 32.0f).cov;
        for (float x = 3.0f; x <= 13.0f; x += 2.0f)
            EXPECT_EQ(dwt::plate_hit(f, g, 0, mm * 16.0f + x, 32.0f).cov, first);
        drawn += first > 0.0f ? 1 : 0;
    }
    EXPECT_GT(drawn, 8);
    EXPECT_LT(drawn, 32);
}

}  // namespace
