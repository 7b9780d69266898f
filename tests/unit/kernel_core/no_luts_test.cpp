// The renderer built without generated tables, as the table generators build it.
#define DW_NO_LUTS 1
#include <gtest/gtest.h>

#include "kernel/DotwrightKernel.h"

#if defined(DW_HAS_XFER)
#error "DW_NO_LUTS must leave the transfer table out"
#endif

namespace {

using namespace dwk;

TEST(NoLutsBuild, TablesAreEmptyAndTheTransferIsTheIdentity) {
    for (float v : dw_shape_lut) ASSERT_EQ(v, 0.0f);
    for (float v : dw_shape_extent) ASSERT_EQ(v, 0.0f);
    for (float v : dw_euclid_lut) ASSERT_EQ(v, 0.0f);
    for (float v : dw_vor_lut) ASSERT_EQ(v, 0.0f);
    for (float v : dw_cdf_lut) ASSERT_EQ(v, 0.0f);
    for (int s = 0; s < DW_NUM_NOISE; ++s) {
        EXPECT_EQ(dw_cdf_range[2 * s], -1.0f);
        EXPECT_EQ(dw_cdf_range[2 * s + 1], 1.0f);
    }
    DW_Params P{};
    P.pattern = DW_PAT_POINTILLISM_2;  // a measured row in the real table
    EXPECT_EQ(dw_xfer(&P, 0.3f), 0.3f);
    EXPECT_EQ(dw_xfer(&P, 1.7f), 1.0f);
    // Without sizes every element is absent.
    P.shape = DW_SHAPE_CIRCLE;
    P.asp_x = P.asp_y = 1.0f;
    EXPECT_EQ(dw_elem_sd(&P, dw_f2(0.0f, 0.0f), 0.5f, 1.0f, 0.0f), DW_BIG);
}

}  // namespace
