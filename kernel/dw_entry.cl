/* OpenCL entry points: one work item per grid cell or output pixel, two-dimensional ranges.
 * Items beyond the grid or the band do nothing, so launches may be rounded up freely. */
#include "DotwrightKernel.h"

/* ---- tone passes -------------------------------------------------------------------------- */

__kernel void dw_tone_area(DW_PP P, __global const DW_F4* in, __global DW_F4* tg) {
    dw_tone_area_px(P, in, tg, (int)get_global_id(0), (int)get_global_id(1));
}

__kernel void dw_tone_blur(DW_PP P, __global const DW_F4* src, __global DW_F4* dst, int dir) {
    dw_tone_blur_px(P, src, dst, dir, (int)get_global_id(0), (int)get_global_id(1));
}

/* ---- shape and render passes -------------------------------------------------------------- */

__kernel void dw_shape(DW_PP P, __global const DW_F4* segs, __global const int* items, __global float* sgrid) {
    dw_shape_px(P, segs, items, sgrid, (int)get_global_id(0), (int)get_global_id(1));
}

/* The band comes from the arguments, so one uploaded block serves every band of a frame. */
__kernel void dw_render(DW_PP P, __global const DW_F4* in, __global const DW_F4* tg, __global const float* sg,
                        __global DW_F4* out, int row0, int row1) {
    dw_render_px(P, in, tg, sg, out, (int)get_global_id(0), (int)get_global_id(1), row0, row1);
}
