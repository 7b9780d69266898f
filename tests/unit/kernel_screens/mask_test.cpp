// The mask distance field: segment distance, winding, mask modes, open masks, clamping, expansion,
// inversion and the shape pass over the grid.
#include "kernel_harness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

dwt::Outline square(float x0, float y0, float x1, float y1, int mode = DW_MM_ADD, bool inverted = false) {
    dwt::Outline o;
    o.pts = {x0, y0, x1, y0, x1, y1, x0, y1};
    o.mode = mode;
    o.inverted = inverted;
    return o;
}

// A frame of 100 x 100 world units whose masks are `masks`; feather 10, so distances clamp at a
// little over 10.
dwt::Frame mask_frame(const std::vector<dwt::Outline>& masks, float expansion = 0.0f) {
    dwt::Look look;
    look.masks = masks;
    look.feather = 10.0f;
    look.expansion = expansion;
    dwt::Rect r{0, 0, 100, 100};
    return dwt::build_frame(look, r, r);
}

float sdf(const dwt::Frame& f, float x, float y) {
    return dwk::dw_mask_sdf(&f.P, f.segs.data(), f.items.data(), x, y);
}

TEST(SegmentDistance, ProjectionEndsAndDegenerate) {
    const DW_F4 s{0, 0, 10, 0};
    EXPECT_FLOAT_EQ(dwk::dw_seg_dist(5, 3, s), 3.0f);
    EXPECT_FLOAT_EQ(dwk::dw_seg_dist(-3, 4, s), 5.0f);
    EXPECT_FLOAT_EQ(dwk::dw_seg_dist(13, -4, s), 5.0f);
    EXPECT_FLOAT_EQ(dwk::dw_seg_dist(4, 3, DW_F4{1, -1, 1, -1}), 5.0f);
}

TEST(MaskField, SquareAddIsSignedDistance) {
    dwt::Frame f = mask_frame({square(20, 20, 60, 60)});
    EXPECT_FLOAT_EQ(sdf(f, 30, 40), -10.0f);  // inside, 10 from the left edge
    EXPECT_FLOAT_EQ(sdf(f, 57, 50), -3.0f);
    EXPECT_FLOAT_EQ(sdf(f, 65, 40), 5.0f);  // outside
    EXPECT_FLOAT_EQ(sdf(f, 63, 64), 5.0f);  // beyond a corner
}

// The mode table: how each mask combines with what came before. Points: a inside the first square
// only, b in the overlap, c inside the second only, d outside both.
TEST(MaskField, ModesCombineAsTheHostDoes) {
    const float pts[4][2] = {{25, 40}, {45, 40}, {65, 40}, {90, 90}};
    struct Case {
        int first, second;
        bool first_inv;
        bool inside[4];
    };
    const Case cases[] = {
        {DW_MM_ADD, DW_MM_ADD, false, {true, true, true, false}},
        {DW_MM_ADD, DW_MM_LIGHTEN, false, {true, true, true, false}},
        {DW_MM_ADD, DW_MM_ACCUM, false, {true, true, true, false}},
        {DW_MM_ADD, DW_MM_NONE, false, {true, true, true, false}},
        {DW_MM_ADD, DW_MM_SUBTRACT, false, {true, false, false, false}},
        {DW_MM_ADD, DW_MM_INTERSECT, false, {false, true, false, false}},
        {DW_MM_ADD, DW_MM_DARKEN, false, {false, true, false, false}},
        {DW_MM_ADD, DW_MM_DIFFERENCE, false, {true, false, true, false}},
        // a first Subtract starts from everything inside
        {DW_MM_SUBTRACT, DW_MM_ADD, false, {false, true, true, true}},
        // an inverted Add over a full start equals a Subtract
        {DW_MM_INTERSECT, DW_MM_ADD, true, {false, true, true, true}},
    };
    for (const Case& c : cases) {
        dwt::Frame f =
            mask_frame({square(20, 20, 50, 60, c.first, c.first_inv), square(40, 20, 70, 60, c.second)});
        for (int i = 0; i < 4; ++i) {
            float d = sdf(f, pts[i][0], pts[i][1]);
            EXPECT_EQ(d < 0.0f, c.inside[i])
                << "modes " << c.first << "," << c.second << " point " << i << " d " << d;
        }
    }
}

TEST(MaskField, InvertedAddEqualsSubtractOverFullStart) {
    dwt::Frame inv = mask_frame({square(20, 30, 60, 70, DW_MM_ADD, true)});
    dwt::Frame sub = mask_frame({square(20, 30, 60, 70, DW_MM_SUBTRACT)});
    ASSERT_EQ(sub.P.first_full, 1);
    for (float y = 1.5f; y < 100.0f; y += 3.1f)
        for (float x = 1.5f; x < 100.0f; x += 2.7f)
            ASSERT_EQ(sdf(inv, x, y), sdf(sub, x, y)) << x << "," << y;
}

// An open path is a stroke of half width half_w around the path, with no inside, even when the path
// comes back to where it started.
TEST(MaskField, OpenMaskIsAStroke) {
    dwt::Outline o = square(20, 20, 60, 60);
    o.closed = false;
    o.pts.push_back(20);
    o.pts.push_back(20);
    dwt::Look look;
    look.masks = {o};
    look.open_width = 8.0f;
    look.feather = 10.0f;
    dwt::Rect r{0, 0, 100, 100};
    dwt::Frame f = dwt::build_frame(look, r, r);
    ASSERT_EQ(f.P.masks[0].flags, DW_MASKF_OPEN);
    EXPECT_FLOAT_EQ(sdf(f, 20, 40), -4.0f);  // on the path
    EXPECT_FLOAT_EQ(sdf(f, 23, 40), -1.0f);
    EXPECT_FLOAT_EQ(sdf(f, 30, 40), 6.0f);  // in the square's middle: outside the stroke
    EXPECT_FLOAT_EQ(sdf(f, 40, 40), 16.0f);
}

// Non-zero winding: a loop wound twice the same way is inside; both lobes of a figure eight are
// inside; a horizontal ray exactly through a vertex counts it once.
TEST(MaskField, WindingRule) {
    dwt::Outline twice;
    twice.pts = {20, 20, 60, 20, 60, 60, 20, 60, 20, 20, 60, 20, 60, 60, 20, 60};
    dwt::Outline eight;
    eight.pts = {20, 20, 80, 60, 80, 20, 20, 60};  // a bow tie crossing at (50, 40)
    dwt::Outline diamond;
    diamond.pts = {50, 20, 70, 40, 50, 60, 30, 40};
    dwt::Frame f2 = mask_frame({twice});
    dwt::Frame f8 = mask_frame({eight});
    dwt::Frame fd = mask_frame({diamond});
    EXPECT_LT(sdf(f2, 40, 40), 0.0f);
    EXPECT_LT(sdf(f8, 25, 40), 0.0f);
    EXPECT_LT(sdf(f8, 75, 40), 0.0f);
    EXPECT_GT(sdf(f8, 50, 30), 0.0f);  // above the crossing, between the lobes
    EXPECT_LT(sdf(fd, 40, 40), 0.0f);  // on the vertices' row, inside
    EXPECT_GT(sdf(fd, 20, 40), 0.0f);  // same row, left of the diamond: the ray meets both vertices
    EXPECT_GT(sdf(fd, 80, 40), 0.0f);
}

// The shape pass: distances clamped to +-d_clamp, then shifted by the expansion; no masks at all
// means everything inside; far beyond the bins nothing is inside.
TEST(ShapePass, ClampExpansionInversionAndNoMasks) {
    dwt::Frame f = mask_frame({square(30, 30, 70, 70)}, 2.0f);
    const float dc = f.P.d_clamp;
    ASSERT_GT(dc, 10.0f);
    ASSERT_LT(dc, 40.0f);
    auto cell = [&](const dwt::Frame& fr, float wx, float wy) {
        std::vector<float> sg(1);
        DW_Params P = fr.P;  // a one-cell grid placed on the point
        P.sg_step = 1;
        P.sg_w = P.sg_h = 1;
        P.sg_x0 = static_cast<int>(std::floor(wx));
        P.sg_y0 = static_cast<int>(std::floor(wy));
        dwk::dw_shape_px(&P, fr.segs.data(), fr.items.data(), sg.data(), 0, 0);
        return sg[0];
    };
    EXPECT_FLOAT_EQ(cell(f, 40.5f, 50.5f), -10.5f - 2.0f);
    EXPECT_FLOAT_EQ(cell(f, 50.5f, 50.5f), -dc - 2.0f);  // 19.5 inside, clamped
    EXPECT_FLOAT_EQ(cell(f, 2.5f, 50.5f), dc - 2.0f);
    EXPECT_FLOAT_EQ(cell(f, 50.5f, 1e6f + 0.5f), dc - 2.0f);  // far below the bins: not inside
    f.P.invert_shape = 1;
    EXPECT_FLOAT_EQ(cell(f, 40.5f, 50.5f), 12.5f);

    dwt::Frame none = mask_frame({}, 3.0f);
    none.P.has_shape = 1;
    none.P.d_clamp = 7.0f;
    none.P.expansion = 3.0f;
    EXPECT_FLOAT_EQ(cell(none, 10.5f, 10.5f), -10.0f);
    none.P.invert_shape = 1;
    EXPECT_FLOAT_EQ(cell(none, 10.5f, 10.5f), 10.0f);
}

// Roughness moves the edge by at most about 1.5 times its amplitude, and is the same at the same
// world point.
TEST(ShapePass, RoughnessStaysWithinItsAmplitude) {
    dwt::Look look;
    look.masks = {square(30, 30, 170, 170)};
    look.feather = 40.0f;
    look.roughness = 5.0f;
    look.roughness_size = 20.0f;
    dwt::Rect r{0, 0, 200, 200};
    dwt::Frame rough = dwt::build_frame(look, r, r);
    look.roughness = 0.0f;
    dwt::Frame smooth = dwt::build_frame(look, r, r);
    smooth.P.sg_x0 = rough.P.sg_x0;  // the same grid, so cells compare point for point
    smooth.P.sg_y0 = rough.P.sg_y0;
    smooth.P.sg_w = rough.P.sg_w;
    smooth.P.sg_h = rough.P.sg_h;
    smooth.P.sg_step = rough.P.sg_step;
    smooth.P.d_clamp = rough.P.d_clamp;
    dwt::Image layer = dwt::solid(200, 200, 0.5f, 0.5f, 0.5f);
    dwt::Grids gr = dwt::run_grid_passes(rough, layer);
    dwt::Grids gs = dwt::run_grid_passes(smooth, layer);
    float most = 0.0f;
    for (size_t i = 0; i < gr.shape.size(); ++i) most = std::fmax(most, std::fabs(gr.shape[i] - gs.shape[i]));
    EXPECT_GT(most, 1.0f);
    EXPECT_LE(most, 1.5f * 5.0f * 1.25f);
}

}  // namespace
