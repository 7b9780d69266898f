/* The generated lookup tables, or their stand-ins.
 *
 * Switches (defined before DotwrightKernel.h is included):
 *   DW_NO_LUTS  no generated table at all: the shape, Euclid, Voronoi and distribution tables are
 *               zeros, every distribution range is (-1, 1) and the coverage transfer is the
 *               identity. The table generators build the renderer this way, since they measure it
 *               before any table exists.
 *   DW_NO_XFER  only the coverage transfer is left out (the identity); the transfer generator
 *               builds the renderer this way.
 * DW_HAS_XFER is defined here when the transfer table is present, as it is in every build the
 * plug-in uses.
 */
#ifndef DW_TABLES_H
#define DW_TABLES_H

#if defined(DW_NO_LUTS)

DW_CDATA float dw_shape_lut[DW_NUM_SHAPES * DW_SHAPE_LUT_N] = {0.0f};
DW_CDATA float dw_shape_extent[DW_NUM_SHAPES] = {0.0f};
DW_CDATA float dw_euclid_lut[DW_EUCLID_LUT_N] = {0.0f};
DW_CDATA float dw_vor_lut[2 * DW_VOR_LUT_N] = {0.0f};
DW_CDATA float dw_cdf_lut[DW_NUM_NOISE * DW_CDF_N] = {0.0f};
DW_CDATA float dw_cdf_range[DW_NUM_NOISE * 2] = {-1.0f, 1.0f, -1.0f, 1.0f, -1.0f, 1.0f};

#else

#include "dw_luts.h"

#if !defined(DW_NO_XFER)
#define DW_HAS_XFER 1
#include "dw_xfer_lut.h"
#endif

#endif

#if defined(DW_HAS_XFER) && (defined(DW_NO_LUTS) || defined(DW_NO_XFER))
#error "DW_HAS_XFER contradicts DW_NO_LUTS / DW_NO_XFER"
#endif

#endif /* DW_TABLES_H */
