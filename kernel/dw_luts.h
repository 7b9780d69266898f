/* Stand-in until tools/make_luts has run: every table empty, as with DW_NO_LUTS. */
#ifndef DW_LUTS_H
#define DW_LUTS_H

DW_CDATA float dw_shape_lut[DW_NUM_SHAPES * DW_SHAPE_LUT_N] = {0.0f};
DW_CDATA float dw_shape_extent[DW_NUM_SHAPES] = {0.0f};
DW_CDATA float dw_euclid_lut[DW_EUCLID_LUT_N] = {0.0f};
DW_CDATA float dw_vor_lut[2 * DW_VOR_LUT_N] = {0.0f};
DW_CDATA float dw_cdf_lut[DW_NUM_NOISE * DW_CDF_N] = {0.0f};
DW_CDATA float dw_cdf_range[DW_NUM_NOISE * 2] = {-1.0f, 1.0f, -1.0f, 1.0f, -1.0f, 1.0f};

#endif /* DW_LUTS_H */
