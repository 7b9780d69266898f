// The generated Voronoi, distribution and transfer tables against their reference entries. The
// tables are measurements, so the comparison allows for their sampling noise; the identity rows of
// the transfer are exact.
#include "kernel_harness.h"

#include <gtest/gtest.h>

namespace {

bool non_decreasing(const float* row, int n) {
    for (int i = 1; i < n; ++i)
        if (row[i] < row[i - 1]) return false;
    return true;
}

TEST(VoronoiTable, ReferenceEntries) {
    struct Row {
        int which;
        float at16, at32, at48, full, full_tol;
    };
    // Entry 64 is where the sampled coverage first becomes complete, an extreme of the samples, so
    // it carries more noise than the body.
    const Row rows[] = {{DW_VOR_PAVERS, 0.3351f, 0.66849041f, 1.0025201f, 1.9949998f, 0.01f},
                        {DW_VOR_PEBBLES, 0.27377021f, 0.54791164f, 0.82206857f, 1.3215998f, 0.06f}};
    for (const Row& r : rows) {
        const float* row = &dwk::dw_vor_lut[r.which * DW_VOR_LUT_N];
        EXPECT_EQ(row[0], 0.0f);
        EXPECT_NEAR(row[16], r.at16, 0.01f * r.at16) << "row " << r.which;
        EXPECT_NEAR(row[32], r.at32, 0.01f * r.at32) << "row " << r.which;
        EXPECT_NEAR(row[48], r.at48, 0.01f * r.at48) << "row " << r.which;
        EXPECT_NEAR(row[64], r.full, r.full_tol) << "row " << r.which;
        EXPECT_TRUE(non_decreasing(row, DW_VOR_LUT_N)) << "row " << r.which;
        // the lookup reads the row asked for
        EXPECT_FLOAT_EQ(dwk::dw_vor_size(r.which, 0.25f), row[32]);
    }
}

TEST(DistributionTables, RangesAndReferenceEntries) {
    const float ref_range[3][2] = {
        {-0.76983678f, 0.77951074f}, {-3.4046533f, 3.4062903f}, {-0.73963648f, 0.74041551f}};
    const int js[5] = {1, 32, 64, 96, 127};
    const float ref[3][5] = {{0.00026666667f, 0.061804168f, 0.50790167f, 0.94303751f, 0.99973333f},
                             {0.00026249999f, 0.044474166f, 0.50020164f, 0.95561665f, 0.99975336f},
                             {0.00027166668f, 0.06427417f, 0.50043499f, 0.93614918f, 0.99972749f}};
    for (int s = 0; s < DW_NUM_NOISE; ++s) {
        const float lo = dwk::dw_cdf_range[2 * s];
        const float hi = dwk::dw_cdf_range[2 * s + 1];
        const float span = ref_range[s][1] - ref_range[s][0];
        EXPECT_NEAR(lo, ref_range[s][0], 0.02f * span) << "screen " << s;
        EXPECT_NEAR(hi, ref_range[s][1], 0.02f * span) << "screen " << s;
        const float* row = &dwk::dw_cdf_lut[s * DW_CDF_N];
        EXPECT_EQ(row[0], 0.0f);
        EXPECT_EQ(row[DW_CDF_N - 1], 1.0f);
        EXPECT_TRUE(non_decreasing(row, DW_CDF_N)) << "screen " << s;
        // Our range differs from the reference by its own noise, so the distribution is compared
        // where the reference tabulated it: at the reference's field values.
        for (int k = 0; k < 5; ++k) {
            float n = ref_range[s][0] + static_cast<float>(js[k]) * span / 128.0f;
            float slope;
            float U = dwk::dw_cdf(s, n, &slope);
            EXPECT_NEAR(U, ref[s][k], 0.0015f) << "screen " << s << " j " << js[k];
        }
    }
}

TEST(TransferTable, IdentityRowsAreExact) {
    for (int p = 0; p < DW_NUM_PATTERNS; ++p) {
        if (p >= DW_PAT_PAVERS && p <= DW_PAT_DOT_WAVE && p != DW_PAT_PLASMA) continue;  // measured rows
        for (int i = 0; i < DW_XFER_N; ++i) {
            ASSERT_EQ(dwk::dw_xfer_lut[p * DW_XFER_N + i], static_cast<float>(i) / 64.0f) << "pattern " << p;
        }
        DW_Params P{};
        P.pattern = p;
        for (int i = 0; i <= 64; i += 7) EXPECT_EQ(dwk::dw_xfer(&P, i / 64.0f), i / 64.0f) << "pattern " << p;
    }
}

TEST(TransferTable, MeasuredRowsMatchTheReference) {
    struct Row {
        int pattern;
        float at16, at32, at48, at60;
    };
    const Row rows[] = {
        {DW_PAT_PAVERS, 0.249206f, 0.499365f, 0.751997f, 0.938632f},
        {DW_PAT_PEBBLES, 0.248195f, 0.497390f, 0.748219f, 0.939429f},
        {DW_PAT_POINTILLISM_1, 0.245803f, 0.495148f, 0.760679f, 0.945415f},
        {DW_PAT_POINTILLISM_2, 0.245007f, 0.510325f, 0.834133f, 0.979976f},
        {DW_PAT_MESH_WAVE, 0.249317f, 0.506273f, 0.750710f, 0.938171f},
        {DW_PAT_DOT_MESH_WAVE, 0.247392f, 0.498097f, 0.797823f, 0.963764f},
        {DW_PAT_DOT_WAVE, 0.247939f, 0.498532f, 0.750624f, 0.921104f},
    };
    for (const Row& r : rows) {
        const float* row = &dwk::dw_xfer_lut[r.pattern * DW_XFER_N];
        const char* name = dwt::pattern_row(r.pattern).name;
        EXPECT_EQ(row[0], 0.0f) << name;
        EXPECT_EQ(row[64], 1.0f) << name;
        EXPECT_NEAR(row[16], r.at16, 0.006f) << name;
        EXPECT_NEAR(row[32], r.at32, 0.006f) << name;
        EXPECT_NEAR(row[48], r.at48, 0.008f) << name;
        EXPECT_NEAR(row[60], r.at60, 0.006f) << name;
        EXPECT_TRUE(non_decreasing(row, DW_XFER_N)) << name;
    }
}

}  // namespace
