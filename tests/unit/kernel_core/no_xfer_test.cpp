// The renderer built without the coverage-transfer table only, as its generator builds it.
#define DW_NO_XFER 1
#include <gtest/gtest.h>

#include "kernel/DotwrightKernel.h"

#if defined(DW_HAS_XFER)
#error "DW_NO_XFER must leave the transfer table out"
#endif

namespace {

using namespace dwk;

TEST(NoXferBuild, TransferIsTheIdentityButTheShapeTablesArePresent) {
    DW_Params P{};
    for (int p = 0; p < DW_NUM_PATTERNS; ++p) {
        P.pattern = p;
        EXPECT_EQ(dw_xfer(&P, 0.37f), 0.37f) << p;
        EXPECT_EQ(dw_xfer(&P, -1.0f), 0.0f) << p;
    }
    EXPECT_GT(dw_shape_lut[DW_SHAPE_CIRCLE * DW_SHAPE_LUT_N + 64], 0.6f);
    EXPECT_EQ(dw_euclid_lut[64], 0.5f);
}

}  // namespace
