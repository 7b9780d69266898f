#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "gpu/gpu_frame.h"

namespace {

DW_Params block(int family, int sub, float e_max, float rand_pos, int plates, int out_w) {
    DW_Params p{};
    p.family = family;
    p.sub = sub;
    p.e_max = e_max;
    p.rand_pos = rand_pos;
    p.num_plates = plates;
    p.out_w = out_w;
    return p;
}

TEST(BandHeight, WorkCostFollowsThePatternFamily) {
    struct Case {
        const char* name;
        DW_Params p;
        double cost;
    };
    const Case cases[] = {
        {"dots", block(DW_FAM_DOTS, DW_LAT_SQUARE, 1.5f, 0.0f, 1, 1), 16.0},
        {"straight lines", block(DW_FAM_LINES, DW_LINE_STRAIGHT, 1.0f, 0.5f, 1, 1), 3.0 * 4.0},
        {"crosshatch costs twice", block(DW_FAM_LINES, DW_LINE_CROSS, 1.0f, 0.5f, 1, 1), 2.0 * 3.0 * 4.0},
        {"noise", block(DW_FAM_NOISE, DW_NOISE_PLASMA, 9.0f, 9.0f, 1, 1), 8.0},
        {"voronoi", block(DW_FAM_VORONOI, DW_VOR_PEBBLES, 9.0f, 0.0f, 1, 1), 34.0},
        {"unknown family", block(7, 0, 1.0f, 0.0f, 1, 1), 34.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_DOUBLE_EQ(dw::gpu_work_cost(c.p), c.cost);
    }
    // Plates and width count at least once each, so an empty frame still has work per row.
    EXPECT_DOUBLE_EQ(dw::gpu_work_per_row(block(DW_FAM_NOISE, 0, 0.0f, 0.0f, 0, 0)), 1.0);
    EXPECT_DOUBLE_EQ(dw::gpu_work_per_row(block(DW_FAM_NOISE, 0, 0.0f, 0.0f, 4, 100)), 3200.0);
}

TEST(BandHeight, BandsArePlannedAtAbout35Milliseconds) {
    struct Case {
        const char* name;
        DW_Params p;
        double ns_per_unit;
        int rows_left;
        int rows;
    };
    const Case cases[] = {
        // A fresh device (2 ns per unit): 16 x 1920 units a row gives 569 rows, then the 511 left.
        {"first band of 1080 rows", block(DW_FAM_DOTS, 0, 1.5f, 0.0f, 1, 1920), 0.0, 1080, 569},
        {"second band", block(DW_FAM_DOTS, 0, 1.5f, 0.0f, 1, 1920), 0.0, 511, 511},
        {"measured noise device", block(DW_FAM_NOISE, 0, 1.0f, 0.0f, 4, 4000), 0.5, 10000, 546},
        {"slow device never under 4 rows", block(DW_FAM_VORONOI, 0, 1.0f, 0.0f, 4, 4000), 1.0e6, 1000, 4},
        {"2-row frame still gets 4", block(DW_FAM_DOTS, 0, 1.5f, 0.0f, 1, 100), 0.0, 2, 4},
        {"negative estimate counts as unmeasured", block(DW_FAM_DOTS, 0, 1.5f, 0.0f, 1, 1920), -3.0, 1080,
         569},
        // A corrupt reach counts as one unit a pixel rather than poisoning the band plan.
        {"nan reach", block(DW_FAM_DOTS, 0, std::numeric_limits<float>::quiet_NaN(), 0.0f, 1, 10), 0.0, 100,
         100},
        {"nan estimate", block(DW_FAM_DOTS, 0, 1.5f, 0.0f, 1, 1920), std::nan(""), 1080, 569},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(dw::gpu_band_rows(c.p, c.ns_per_unit, c.rows_left), c.rows);
    }
}

TEST(BandHeight, SpeedEstimateAveragesBandsOfEnoughWork) {
    const DW_Params p = block(DW_FAM_NOISE, 0, 0.0f, 0.0f, 1, 1250);  // 10,000 units a row
    double ns = 0.0;
    dw::gpu_update_speed(ns, 5000000, 9, p);  // 90,000 units: too little to trust
    EXPECT_EQ(ns, 0.0);
    dw::gpu_update_speed(ns, 0, 100, p);
    EXPECT_EQ(ns, 0.0);
    dw::gpu_update_speed(ns, 3000000, 10, p);  // 100,000 units at 30 ns: taken as it is
    EXPECT_DOUBLE_EQ(ns, 30.0);
    dw::gpu_update_speed(ns, 1000000, 100, p);  // 1 ns: averaged with the history
    EXPECT_DOUBLE_EQ(ns, 15.5);
    dw::gpu_update_speed(ns, -5, 100, p);
    EXPECT_DOUBLE_EQ(ns, 15.5);
}

}  // namespace
