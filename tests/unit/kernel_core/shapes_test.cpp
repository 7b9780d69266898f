// Unit shapes, table lookups and element distances (processor build).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "kernel/DotwrightKernel.h"

namespace {

using namespace dwk;

// Reference geometry is kept in double, so its own rounding stays far below the 3e-6 allowed for
// the float results.
struct Pt {
    double x, y;
};

// Projects p onto the line through a and b and clamps the foot to the segment. For a = (0, 0), b =
// (2, 0), p = (5, 4) the raw t is 2.5, clamped to 1, and the distance is hypot(3, 4) = 5.
double seg_dist(Pt p, Pt a, Pt b) {
    double ex = b.x - a.x, ey = b.y - a.y;
    double t = ((p.x - a.x) * ex + (p.y - a.y) * ey) / (ex * ex + ey * ey);
    t = std::fmin(std::fmax(t, 0.0), 1.0);
    return std::hypot(p.x - a.x - ex * t, p.y - a.y - ey * t);
}

// Signed Euclidean distance to a simple polygon, negative inside (even-odd rule).
double polygon_sd(Pt p, const std::vector<Pt>& v) {
    double d = 1e30;
    bool inside = false;
    // j trails i and starts at the last vertex, so the closing edge is covered without repeating
    // the first point in the list.
    for (size_t i = 0, j = v.size() - 1; i < v.size(); j = i++) {
        d = std::fmin(d, seg_dist(p, v[j], v[i]));
        // Counts the edges crossed by a ray from p towards +x. A vertex level with p counts as not
        // above it, so a ray through a corner is not counted twice, and horizontal edges drop out
        // before the division by their zero height.
        if ((v[i].y > p.y) != (v[j].y > p.y) &&
            p.x < (v[j].x - v[i].x) * (p.y - v[i].y) / (v[j].y - v[i].y) + v[i].x) {
            // An odd number of crossings means inside, so the vertices may run in either
            // direction.
            inside = !inside;
        }
    }
    return inside ? -d : d;
}

std::vector<Pt> star_polygon() {
    std::vector<Pt> v;
    // Ten corners 36 degrees apart, alternating between the outer radius 1 and the inner radius
    // 0.45.
    for (int k = 0; k < 10; ++k) {
        double a = (-90.0 + 36.0 * k) * 3.14159265358979 / 180.0;  // first point at (0, -1): up in the image
        double r = k % 2 == 0 ? 1.0 : 0.45;
        v.push_back({r * std::cos(a), r * std::sin(a)});
    }
    return v;
}

// Shapes that are polygons get exact Euclidean distances inside and outside.
TEST(UnitShapes, PolygonsHaveExactDistances) {
    // Half the square root of 2, which puts the corners of the square at distance 1 from the
    // centre, like those of the triangle and hexagon and the star's outer points.
    const double h = 0.70710678;
    struct Case {
        const char* name;
        int shape;
        std::vector<Pt> poly;
    } cases[] = {
        {"square", DW_SHAPE_SQUARE, {{-h, -h}, {h, -h}, {h, h}, {-h, h}}},
        {"triangle", DW_SHAPE_TRIANGLE, {{0, -1}, {0.8660254, 0.5}, {-0.8660254, 0.5}}},
        {"hexagon",
         DW_SHAPE_HEXAGON,
         {{1, 0}, {0.5, 0.8660254}, {-0.5, 0.8660254}, {-1, 0}, {-0.5, -0.8660254}, {0.5, -0.8660254}}},
        {"star", DW_SHAPE_STAR, star_polygon()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (int yi = -30; yi <= 30; ++yi) {
            for (int xi = -30; xi <= 30; ++xi) {
                // The grid covers about -1.5 to 1.5 in steps of 0.05, so it reaches well outside
                // the unit shapes. The small unequal offsets keep samples off axes and symmetric
                // edges.
                Pt p{xi * 0.05 + 0.0013, yi * 0.05 - 0.0007};
                double want = polygon_sd(p, c.poly);
                float got = dw_sd_unit(c.shape, dw_f2(float(p.x), float(p.y)));
                ASSERT_NEAR(got, want, 3e-6) << p.x << "," << p.y;
            }
        }
    }
}

// The other shapes against independent inside tests (and exact outside distances for the cross).
TEST(UnitShapes, InsideWhereTheFigureIs) {
    // Maps the point to a frame where y points up, at 0.62 of the size and shifted by 0.55. Beyond
    // the line px + py = 1 the figure is a disc around (0.25, 0.75) with radius sqrt(1/8); below
    // it, a triangle. Taking |x| makes one half serve for both.
    auto heart_inside = [](double x, double y) {
        double px = std::fabs(x) * 0.62, py = -y * 0.62 + 0.55;
        if (px + py > 1.0) return std::hypot(px - 0.25, py - 0.75) < 0.35355339;
        return px < py;  // the triangle (0,0), (0.5,0.5), (0,1) of the heart's own frame
    };
    for (int yi = -30; yi <= 30; ++yi) {
        for (int xi = -30; xi <= 30; ++xi) {
            double x = xi * 0.05 + 0.0013, y = yi * 0.05 - 0.0007;
            DW_F2 f = dw_f2(float(x), float(y));
            double r = std::hypot(x, y);
            // These checks compare only the sign, so they say nothing about how exact the
            // distances are.
            ASSERT_EQ(dw_sd_unit(DW_SHAPE_CIRCLE, f) < 0, r < 1.0);
            ASSERT_EQ(dw_sd_unit(DW_SHAPE_RING, f) < 0, r > 0.5 && r < 1.0);
            ASSERT_EQ(dw_sd_unit(DW_SHAPE_DIAMOND, f) < 0, std::fabs(x) + std::fabs(y) < 1.0);
            ASSERT_EQ(dw_sd_unit(DW_SHAPE_HEART, f) < 0, heart_inside(x, y)) << x << "," << y;
            // The cross is the union of a horizontal and a vertical bar, each reaching 1 along its
            // length and 0.34 to either side.
            double b1 = polygon_sd({x, y}, {{-1, -0.34}, {1, -0.34}, {1, 0.34}, {-1, 0.34}});
            double b2 = polygon_sd({x, y}, {{-0.34, -1}, {0.34, -1}, {0.34, 1}, {-0.34, 1}});
            float cross = dw_sd_unit(DW_SHAPE_CROSS, f);
            ASSERT_EQ(cross < 0, b1 < 0 || b2 < 0);
            // The smaller of two exact distances is exact only outside the union. Inside, where
            // the bars overlap, the nearest bar edge may lie within the other bar, so only the
            // sign is checked there.
            if (b1 > 0 && b2 > 0) {
                ASSERT_NEAR(cross, std::fmin(b1, b2), 3e-6);
            }
        }
    }
}

TEST(UnitShapes, ReferencePoints) {
    // The heart rows convert heights v of the heart's own frame by y = (0.55 - v) / 0.62: the
    // notch at v = 1 gives -0.45 / 0.62 and the lower point at v = 0 gives 0.55 / 0.62.
    struct Case {
        const char* what;
        int shape;
        float x, y, want;
    } cases[] = {
        {"circle edge", DW_SHAPE_CIRCLE, 0.6f, 0.8f, 0.0f},
        {"auto draws the circle", DW_SHAPE_AUTO, 0.0f, 2.0f, 1.0f},
        {"euclid code draws the circle", DW_SHAPE_EUCLID, 0.0f, 0.0f, -1.0f},
        {"unknown code draws the circle", 42, 3.0f, 0.0f, 2.0f},
        {"negative code draws the circle", -1, 0.0f, 0.0f, -1.0f},
        {"ring has an empty centre", DW_SHAPE_RING, 0.0f, 0.0f, 0.5f},
        {"ring middle", DW_SHAPE_RING, 0.0f, 0.75f, -0.25f},
        {"diamond inside is exact", DW_SHAPE_DIAMOND, 0.0f, 0.0f, -0.70710678f},
        {"cross arm tip", DW_SHAPE_CROSS, 1.0f, 0.2f, 0.0f},
        {"cross inner corner", DW_SHAPE_CROSS, 0.34f, 0.34f, 0.0f},
        {"heart point (down)", DW_SHAPE_HEART, 0.0f, 0.55f / 0.62f, 0.0f},
        {"heart notch (up)", DW_SHAPE_HEART, 0.0f, -0.45f / 0.62f, 0.0f},
        {"heart lobe top", DW_SHAPE_HEART, 0.25f / 0.62f, -(0.75f + 0.35355339f - 0.55f) / 0.62f, 0.0f},
    };
    for (const Case& c : cases) EXPECT_NEAR(dw_sd_unit(c.shape, dw_f2(c.x, c.y)), c.want, 2e-6f) << c.what;
    // The last two arguments are half extents. The point is 2 beyond the box in both directions,
    // so the distance to the corner is sqrt(8).
    EXPECT_NEAR(dw_sd_box(dw_f2(3.0f, 4.0f), 1.0f, 2.0f), std::sqrt(8.0f), 1e-6f);
    EXPECT_NEAR(dw_sd_box(dw_f2(0.5f, 0.0f), 1.0f, 2.0f), -0.5f, 1e-7f);
}

// ---- lookups ----------------------------------------------------------------------------------

TEST(Transfer, IdentityRowsAndEnds) {
    // Patterns 10 and 12 to 17 are left out here; for them only the ends of the curve are checked,
    // in the loop further down.
    const int identity[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 18, 19, 20, 21, 22, 23};
    DW_Params P{};
    for (int p : identity) {
        P.pattern = p;
        for (int i = 0; i <= 64; ++i)
            ASSERT_EQ(dw_xfer(&P, i / 64.0f), i / 64.0f) << "pattern " << p << " i " << i;
    }
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (int p = -3; p < DW_NUM_PATTERNS + 3; ++p) {  // out-of-range ids read the nearest row
        P.pattern = p;
        EXPECT_EQ(dw_xfer(&P, 0.0f), 0.0f) << p;
        EXPECT_EQ(dw_xfer(&P, 1.0f), 1.0f) << p;
        EXPECT_EQ(dw_xfer(&P, -0.5f), 0.0f) << p;
        EXPECT_EQ(dw_xfer(&P, 7.0f), 1.0f) << p;
        EXPECT_EQ(dw_xfer(&P, nan), 0.0f) << p;
    }
}

// The size tables are spaced evenly in the square root of the coverage, so D reads position 64 *
// sqrt(D). Coverage above 1 stays on entry 64.
TEST(SizeLookups, ReadTheirRowsAndInterpolate) {
    for (int s = 0; s < DW_NUM_SHAPES; ++s) {
        const float* row = &dw_shape_lut[s * DW_SHAPE_LUT_N];
        EXPECT_EQ(dw_shape_size(s, 0.0f), 0.0f);
        EXPECT_EQ(dw_shape_size(s, 1.0f), row[64]);
        EXPECT_EQ(dw_shape_size(s, 4.0f), row[64]);
        EXPECT_EQ(dw_shape_size(s, 0.25f), row[32]);  // D = (32/64)^2
        // The root of this coverage is 20.5 / 64, halfway between entries 20 and 21, so linear
        // interpolation must return their mean.
        float mid = ((20.5f / 64.0f) * (20.5f / 64.0f));
        EXPECT_NEAR(dw_shape_size(s, mid), 0.5f * (row[20] + row[21]), 1e-6f);
    }
    // An unknown code takes the circle's sizes, as it draws the circle.
    EXPECT_EQ(dw_shape_size(57, 0.3f), dw_shape_size(DW_SHAPE_CIRCLE, 0.3f));
    EXPECT_EQ(dw_shape_size(-2, 0.3f), dw_shape_size(DW_SHAPE_CIRCLE, 0.3f));

    EXPECT_EQ(dw_euclid_r(0.5f), 0.5f);
    // Up to moderate coverage the element is a round dot in a unit cell, so its radius is sqrt(D /
    // pi): sqrt(0.125 / pi) = 0.19947.
    EXPECT_NEAR(dw_euclid_r(0.125f), 0.19947115f, 1e-7f);
    EXPECT_EQ(dw_euclid_r(0.0f), dw_euclid_lut[0]);
    EXPECT_EQ(dw_euclid_r(3.0f), 0.5f);

    for (int w = 0; w < 2; ++w) {
        const float* row = &dw_vor_lut[w * DW_VOR_LUT_N];
        EXPECT_EQ(dw_vor_size(w, 0.0f), row[0]);
        EXPECT_EQ(dw_vor_size(w, 1.0f), row[64]);
        // 0.5625 is 0.75 squared, which lands exactly on entry 48.
        EXPECT_EQ(dw_vor_size(w, 0.5625f), row[48]);
    }
}

TEST(CdfLookup, InsideAndBeyondTheRange) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (int s = 0; s < DW_NUM_NOISE; ++s) {
        SCOPED_TRACE(s);
        float lo = dw_cdf_range[2 * s], hi = dw_cdf_range[2 * s + 1];
        const float* row = &dw_cdf_lut[s * DW_CDF_N];
        // The slope is set to -1 before each of these calls, so a path that forgets to write it
        // cannot pass on the 0 left by the previous one.
        float slope = -1.0f;
        EXPECT_EQ(dw_cdf(s, lo - 0.1f, &slope), 0.0f);
        EXPECT_EQ(slope, 0.0f);
        slope = -1.0f;
        EXPECT_EQ(dw_cdf(s, hi + 0.1f, &slope), 1.0f);
        EXPECT_EQ(slope, 0.0f);
        slope = -1.0f;
        // NaN is treated like a value below the range: probability 0 and slope 0.
        EXPECT_EQ(dw_cdf(s, nan, &slope), 0.0f);
        EXPECT_EQ(slope, 0.0f);
        // The range is split into 128 equal intervals, so this is the number of intervals per unit
        // of noise.
        float sc = 128.0f / (hi - lo);
        for (int j : {1, 32, 64, 96, 127}) {
            // The midpoint of interval j, where the result is the mean of its two entries. j = 127
            // is the last interval and reads entry 128.
            float n = lo + (j + 0.5f) / sc;
            float want = 0.5f * (row[j] + row[j + 1]);
            EXPECT_NEAR(dw_cdf(s, n, &slope), want, 1e-5f) << j;
            // The slope is per unit of noise, not per table step, hence the factor sc. The allowed
            // error grows with steep slopes but does not fall below 1e-3.
            EXPECT_NEAR(slope, (row[j + 1] - row[j]) * sc, 1e-3f * std::fmax(1.0f, std::fabs(slope))) << j;
        }
    }
}

// ---- elements ---------------------------------------------------------------------------------

DW_Params elem_block(int shape) {
    // Zero-filling leaves the overlap at 0, but the aspect factors must be set to 1: they multiply
    // the coordinates, and zeros would collapse every point onto the centre.
    DW_Params P{};
    P.shape = shape;
    P.asp_x = P.asp_y = 1.0f;
    return P;
}

TEST(ElementFrame, RotatesThenStretches) {
    DW_Params P = elem_block(DW_SHAPE_CIRCLE);
    P.asp_x = 2.0f;
    P.asp_y = 0.5f;
    // The last two arguments are the cosine and sine. The quarter turn takes (1, 0) to (0, -1),
    // and asp_y then halves it to -0.5; stretching before rotating would give -2.
    DW_F2 f = dw_elem_frame(&P, dw_f2(1.0f, 0.0f), 0.0f, 1.0f);  // a quarter turn
    EXPECT_EQ(f.x, 0.0f);
    EXPECT_EQ(f.y, -0.5f);
    f = dw_elem_frame(&P, dw_f2(1.0f, 3.0f), 1.0f, 0.0f);
    EXPECT_EQ(f.x, 2.0f);
    EXPECT_EQ(f.y, 1.5f);
    EXPECT_EQ(dw_full_ramp(0.5f), 0.0f);
    EXPECT_EQ(dw_full_ramp(0.99f), 0.0f);
    EXPECT_NEAR(dw_full_ramp(0.995f), 0.5f, 1e-4f);
    EXPECT_NEAR(dw_full_ramp(1.0f), 1.0f, 2e-6f);  // 0.99f is not exact
}

TEST(ElementDistance, SizeScaleAndAbsence) {
    DW_Params P = elem_block(DW_SHAPE_CIRCLE);
    float sz = dw_shape_size(DW_SHAPE_CIRCLE, 0.25f);
    // Later checks measure in units of this size, so an almost empty table entry would make them
    // meaningless.
    ASSERT_GT(sz, 0.2f);
    EXPECT_NEAR(dw_elem_sd(&P, dw_f2(0.0f, 0.0f), 0.25f, 1.0f, 0.0f), -sz, 1e-6f);
    EXPECT_NEAR(dw_elem_sd(&P, dw_f2(sz, 0.0f), 0.25f, 1.0f, 0.0f), 0.0f, 1e-6f);
    EXPECT_NEAR(dw_elem_sd(&P, dw_f2(0.0f, 0.0f), 0.25f, 2.0f, 0.0f), -2.0f * sz, 1e-6f);
    // Scale is floored at 0.001, so the element shrinks but stays.
    EXPECT_NEAR(dw_elem_sd(&P, dw_f2(0.0f, 0.0f), 0.25f, -3.0f, 0.0f), -0.001f * sz, 1e-8f);
    EXPECT_EQ(dw_elem_sd(&P, dw_f2(0.0f, 0.0f), 0.0f, 1.0f, 0.0f), DW_BIG);  // no ink, no element
    // Over the last percent the element grows by the merge margin.
    P.overlap = 0.05f;
    float full = dw_shape_size(DW_SHAPE_CIRCLE, 1.0f);
    // At full coverage the ramp is 1 and the whole margin of 0.05 is added; at 0.98, below the
    // ramp's start at 0.99, nothing is.
    EXPECT_NEAR(dw_elem_sd(&P, dw_f2(0.0f, 0.0f), 1.0f, 1.0f, 0.0f), -(full + 0.05f), 1e-6f);
    EXPECT_NEAR(dw_elem_sd(&P, dw_f2(0.0f, 0.0f), 0.98f, 1.0f, 0.0f), -dw_shape_size(DW_SHAPE_CIRCLE, 0.98f),
                1e-6f);
    // Rings are empty at their centre whatever their size.
    P = elem_block(DW_SHAPE_RING);
    // The block was rebuilt for the ring, so the overlap set above no longer applies.
    for (float D : {0.01f, 0.3f, 1.0f})
        EXPECT_GT(dw_elem_sd(&P, dw_f2(0.0f, 0.0f), D, 1.0f, 0.0f), 0.0f) << D;
}

TEST(ElementDistance, RotationAndAspect) {
    DW_Params P = elem_block(DW_SHAPE_SQUARE);
    float sz = dw_shape_size(DW_SHAPE_SQUARE, 0.25f);
    // The flat side lies at 0.707 of the size and the corner at 1, so 0.9 is outside until a turn
    // of 45 degrees brings a corner round. A whole extra turn changes nothing, and a quarter turn
    // brings a flat side back.
    DW_F2 f = dw_f2(0.9f * sz, 0.0f);  // beyond the flat side, inside the corner's reach
    // Rotation exactly 0 uses no trigonometry: the distance is the plain unit shape scaled.
    EXPECT_EQ(dw_elem_sd(&P, f, 0.25f, 1.0f, 0.0f), dw_sd_unit(DW_SHAPE_SQUARE, f / sz) * sz);
    EXPECT_GT(dw_elem_sd(&P, f, 0.25f, 1.0f, 0.0f), 0.0f);
    EXPECT_LT(dw_elem_sd(&P, f, 0.25f, 1.0f, 0.125f), 0.0f);  // turned by 45 degrees
    EXPECT_LT(dw_elem_sd(&P, f, 0.25f, 1.0f, 1.125f), 0.0f);
    EXPECT_GT(dw_elem_sd(&P, f, 0.25f, 1.0f, 0.25f), 0.0f);

    P = elem_block(DW_SHAPE_CIRCLE);
    P.asp_x = 2.0f;
    P.asp_y = 0.5f;
    float c = dw_shape_size(DW_SHAPE_CIRCLE, 0.25f);
    // An aspect above 1 narrows the element, because it scales the coordinates: 0.6c becomes 1.2c,
    // outside the circle, while 1.9c along y becomes 0.95c, inside.
    EXPECT_GT(dw_elem_sd(&P, dw_f2(0.6f * c, 0.0f), 0.25f, 1.0f, 0.0f), 0.0f);
    EXPECT_LT(dw_elem_sd(&P, dw_f2(0.0f, 1.9f * c), 0.25f, 1.0f, 0.0f), 0.0f);
}

// The Euclidean element inks the fraction D of its cell (a round dot, the diamond at 50 %, then
// the cell with round holes at its corners), whatever the rotation.
TEST(EuclideanElement, InksItsCoverageAtAnyRotation) {
    DW_Params P = elem_block(DW_SHAPE_EUCLID);
    const int n = 200;
    for (float rot : {0.0f, 0.1f}) {
        for (float D : {0.05f, 0.2f, 0.35f, 0.5f, 0.65f, 0.8f, 0.95f}) {
            int inked = 0;
            for (int y = 0; y < n; ++y) {
                for (int x = 0; x < n; ++x) {
                    // Samples sit at the centres of a 200 by 200 grid over the unit cell, from
                    // -0.4975 to 0.4975, so each stands for an equal area and the inked share
                    // estimates the coverage.
                    DW_F2 f = dw_f2((x + 0.5f) / n - 0.5f, (y + 0.5f) / n - 0.5f);
                    if (dw_elem_sd(&P, f, D, 1.0f, rot) < 0.0f) ++inked;
                }
            }
            // The tolerance amounts to 240 of the 40000 samples, which absorbs the error of
            // counting whole samples along the outline.
            EXPECT_NEAR(inked / float(n * n), D, 0.006f) << "D " << D << " rot " << rot;
        }
    }
}

TEST(EuclideanElement, DiamondAtHalfAndFullCellAtOne) {
    DW_Params P = elem_block(DW_SHAPE_EUCLID);
    P.overlap = 0.04f;
    for (float rot : {0.0f, 0.13f, 0.5f}) {
        for (int y = -30; y <= 30; ++y) {
            for (int x = -30; x <= 30; ++x) {
                // Samples reach about 0.6, past the cell edge at 0.5 and the grown edge at 0.54,
                // so both sides of each outline are tested.
                float fx = x / 50.0f + 0.001f, fy = y / 50.0f - 0.0013f;
                // The diamond |x| + |y| < 0.5 has area 0.5, exactly the requested coverage. The
                // overlap is set but has no effect at this coverage.
                float diamond = std::fabs(fx) + std::fabs(fy) - 0.5f;
                float sd = dw_elem_sd(&P, dw_f2(fx, fy), 0.5f, 1.0f, rot);
                // Right on the outline rounding decides the sign, so samples within 1e-4 of it are
                // skipped.
                if (std::fabs(diamond) > 1e-4f) {
                    ASSERT_EQ(sd < 0.0f, diamond < 0.0f) << fx << "," << fy;
                }
                // At 100 % the whole cell grown by the margin, no holes.
                float box = std::fmax(std::fabs(fx), std::fabs(fy)) - 0.5f - 0.04f;
                sd = dw_elem_sd(&P, dw_f2(fx, fy), 1.0f, 1.0f, rot);
                if (std::fabs(box) > 1e-4f) {
                    ASSERT_EQ(sd < 0.0f, box < 0.0f) << fx << "," << fy;
                }
            }
        }
    }
}

}  // namespace
