/* CUDA entry points, compiled to PTX at build time: one thread per grid cell or output pixel,
 * two-dimensional grids of 16 x 16 blocks. Threads beyond the grid or the band do nothing, so
 * launches may be rounded up freely. */
#include "DotwrightKernel.h"

/* ---- tone passes -------------------------------------------------------------------------- */

extern "C" __global__ void dw_tone_area(DW_PP P, const DW_F4* in, DW_F4* tg) {
    int i = (int)(blockIdx.x * blockDim.x + threadIdx.x);
    int j = (int)(blockIdx.y * blockDim.y + threadIdx.y);
    dw_tone_area_px(P, in, tg, i, j);
}

extern "C" __global__ void dw_tone_blur(DW_PP P, const DW_F4* src, DW_F4* dst, int dir) {
    int i = (int)(blockIdx.x * blockDim.x + threadIdx.x);
    int j = (int)(blockIdx.y * blockDim.y + threadIdx.y);
    dw_tone_blur_px(P, src, dst, dir, i, j);
}

/* ---- shape and render passes -------------------------------------------------------------- */
/* dw_render carries __launch_bounds__(256, 2): 16 x 16 blocks, two resident per multiprocessor. */

extern "C" __global__ void dw_shape(DW_PP P, const DW_F4* segs, const int* items, float* sgrid) {
    int i = (int)(blockIdx.x * blockDim.x + threadIdx.x);
    int j = (int)(blockIdx.y * blockDim.y + threadIdx.y);
    dw_shape_px(P, segs, items, sgrid, i, j);
}

/* The band comes from the arguments, so one uploaded block serves every band of a frame. */
extern "C" __global__ void __launch_bounds__(256, 2)
    dw_render(DW_PP P, const DW_F4* in, const DW_F4* tg, const float* sg, DW_F4* out, int row0, int row1) {
    int x = (int)(blockIdx.x * blockDim.x + threadIdx.x);
    int y = (int)(blockIdx.y * blockDim.y + threadIdx.y);
    dw_render_px(P, in, tg, sg, out, x, y, row0, row1);
}
