// The generated shape, extent and Euclid tables (kernel/dw_luts.h) against their definitions and
// the published reference entries.
#include <gtest/gtest.h>

#include <cmath>

#include "kernel/DotwrightKernel.h"

namespace {

using namespace dwk;

const double k_pi = 3.14159265358979323846;

float lut(int shape, int i) {
    return dw_shape_lut[shape * DW_SHAPE_LUT_N + i];
}

TEST(ShapeTable, RowsStartAtZeroAndNeverFall) {
    for (int s = 0; s < DW_NUM_SHAPES; ++s) {
        EXPECT_EQ(lut(s, 0), 0.0f) << s;
        for (int i = 1; i < DW_SHAPE_LUT_N; ++i)
            ASSERT_GE(lut(s, i), lut(s, i - 1)) << "shape " << s << " i " << i;
    }
    for (int i = 0; i < DW_SHAPE_LUT_N; ++i) {
        EXPECT_EQ(lut(DW_SHAPE_AUTO, i), lut(DW_SHAPE_CIRCLE, i));
        EXPECT_EQ(lut(DW_SHAPE_EUCLID, i), lut(DW_SHAPE_CIRCLE, i));
    }
}

// Union coverage of disks of radius r on the unit lattice (no triple overlaps below 1/sqrt 2).
double disk_lattice_coverage(double r) {
    if (r <= 0.5) return k_pi * r * r;
    double lens = 2.0 * r * r * std::acos(1.0 / (2.0 * r)) - 0.5 * std::sqrt(4.0 * r * r - 1.0);
    return k_pi * r * r - 2.0 * lens;
}

TEST(ShapeTable, CircleRowIsTheExactLatticeRadius) {
    for (int i = 12; i < 64; ++i) {
        double D = (i / 64.0) * (i / 64.0);
        double lo = 0.0, hi = std::sqrt(0.5);
        for (int it = 0; it < 60; ++it) {
            double m = 0.5 * (lo + hi);
            (disk_lattice_coverage(m) < D ? lo : hi) = m;
        }
        EXPECT_NEAR(lut(DW_SHAPE_CIRCLE, i), lo, 0.005 * lo) << i;
    }
}

// While copies do not overlap, coverage is the shape's area times size squared.
TEST(ShapeTable, SizesFollowTheShapeAreasBeforeCopiesOverlap) {
    struct Case {
        int shape;
        double area;  // of the unit shape
        int last;     // last entry before neighbouring copies can touch
    } cases[] = {
        {DW_SHAPE_CIRCLE, k_pi, 56},
        {DW_SHAPE_SQUARE, 2.0, 63},
        {DW_SHAPE_DIAMOND, 2.0, 45},
        {DW_SHAPE_TRIANGLE, 3.0 * std::sqrt(3.0) / 4.0, 42},
        {DW_SHAPE_HEXAGON, 3.0 * std::sqrt(3.0) / 2.0, 51},
        {DW_SHAPE_STAR, 5.0 * 0.45 * std::sin(36.0 * k_pi / 180.0), 36},
        {DW_SHAPE_CROSS, 4.0 * 0.68 - 0.68 * 0.68, 48},
        {DW_SHAPE_RING, 0.75 * k_pi, 49},
    };
    for (const Case& c : cases) {
        for (int i = 8; i <= c.last; ++i) {
            double D = (i / 64.0) * (i / 64.0);
            double want = std::sqrt(D / c.area);
            EXPECT_NEAR(lut(c.shape, i), want, 0.002 * want) << "shape " << c.shape << " i " << i;
        }
    }
}

// The stored reference tables carry their own measurement noise (several percent at the small
// sizes of the square, diamond and cross; the full-coverage size one percent low); a measured
// table agrees with them within that noise.
TEST(ShapeTable, TellingEntries) {
    struct Case {
        int shape;
        float want[5];  // i = 16, 32, 48, 63, 64
    } cases[] = {
        {DW_SHAPE_CIRCLE, {0.14147158f, 0.28294316f, 0.42332789f, 0.62043482f, 0.69739509f}},
        {DW_SHAPE_AUTO, {0.14147158f, 0.28294316f, 0.42332789f, 0.62043482f, 0.69739509f}},
        {DW_SHAPE_EUCLID, {0.14147158f, 0.28294316f, 0.42332789f, 0.62043482f, 0.69739509f}},
        {DW_SHAPE_SQUARE, {0.16787064f, 0.34373513f, 0.52359653f, 0.69719887f, 0.69946104f}},
        {DW_SHAPE_DIAMOND, {0.1806972f, 0.34740573f, 0.53063083f, 0.87704432f, 0.98676652f}},
        {DW_SHAPE_TRIANGLE, {0.21839367f, 0.43595505f, 0.66237199f, 1.0919007f, 1.2384518f}},
        {DW_SHAPE_HEXAGON, {0.15480541f, 0.3120783f, 0.46541494f, 0.6939441f, 0.77902073f}},
        {DW_SHAPE_STAR, {0.21772784f, 0.43484104f, 0.66088814f, 0.99139357f, 1.1545568f}},
        {DW_SHAPE_CROSS, {0.17079876f, 0.33781251f, 0.50791669f, 1.2062014f, 1.4534454f}},
        {DW_SHAPE_RING, {0.16395901f, 0.32524669f, 0.48817658f, 0.91211963f, 0.9962787f}},
        {DW_SHAPE_HEART, {0.16406748f, 0.32800391f, 0.49210992f, 0.75157392f, 0.84759462f}},
    };
    const int idx[5] = {16, 32, 48, 63, 64};
    const double tol[5] = {0.06, 0.04, 0.025, 0.01, 0.02};
    for (const Case& c : cases) {
        for (int k = 0; k < 5; ++k) {
            EXPECT_NEAR(lut(c.shape, idx[k]), c.want[k], tol[k] * c.want[k])
                << "shape " << c.shape << " i " << idx[k];
        }
    }
}

TEST(ShapeExtent, CircumradiusOfEachShape) {
    // Exact circumradii; the reference list (measured coarser) lies at most 0.4 % above them.
    const double exact[DW_NUM_SHAPES] = {1.0,
                                         1.0,
                                         1.0,
                                         1.0,
                                         1.0,
                                         1.0,
                                         1.0,
                                         1.0,
                                         std::sqrt(1.0 + 0.34 * 0.34),
                                         1.0,
                                         (std::hypot(0.25, 0.2) + 0.35355339) / 0.62};
    const double ref[DW_NUM_SHAPES] = {1.0037352, 1.0037352, 1.0,       1.0007706, 1.00125,  1.00125,
                                       1.0012571, 1.00125,   1.0567992, 1.0037352, 1.0901438};
    for (int s = 0; s < DW_NUM_SHAPES; ++s) {
        EXPECT_NEAR(dw_shape_extent[s], exact[s], 2e-6) << s;
        EXPECT_NEAR(dw_shape_extent[s], ref[s], 0.005 * ref[s]) << s;
    }
}

// Entry i: the radius whose disk, cut by the diamond |x| + |y| <= 1/2, has area (i/64)^2 / 2.
TEST(EuclidTable, RadiusForTheCutDiskArea) {
    const double h = std::sqrt(2.0) / 4.0;
    auto area = [&](double r) {
        if (r <= h) return k_pi * r * r;
        return k_pi * r * r - 4.0 * (r * r * std::acos(h / r) - h * std::sqrt(r * r - h * h));
    };
    EXPECT_LT(dw_euclid_lut[0], 1e-18f);
    EXPECT_EQ(dw_euclid_lut[64], 0.5f);
    EXPECT_NEAR(dw_euclid_lut[32], 0.19947115f, 1e-7f);
    for (int i = 1; i < 64; ++i) {
        double D = (i / 64.0) * (i / 64.0) / 2.0;
        EXPECT_NEAR(area(dw_euclid_lut[i]), D, 2e-7 + 1e-6 * D) << i;
        EXPECT_GT(dw_euclid_lut[i], dw_euclid_lut[i - 1]);
    }
}

}  // namespace
