/* Dotwright render block, records, enumerations and the portability layer.
 *
 * This header is read by three compilers: the host C++ compiler (planning, back ends, the processor
 * build of the renderer), the OpenCL C compiler (the renderer text built at run time) and nvcc (the
 * PTX build). Everything here stays inside the common subset: 4-byte scalars in the block, no
 * doubles, no pointers, single-precision literals only.
 */
#ifndef DOTWRIGHT_TYPES_H
#define DOTWRIGHT_TYPES_H

/* ---- build selection ---------------------------------------------------------------------- */
#if defined(__OPENCL_VERSION__) || defined(__OPENCL_C_VERSION__)
#define DW_OPENCL 1
#elif defined(__CUDACC__)
#define DW_CUDA 1
#else
#define DW_CPP 1
#endif

#if defined(DW_OPENCL)
#define DW_FN
#define DW_G __global
#define DW_CDATA __constant
#define DW_PP __constant const struct DW_Params*
typedef uint dw_uint;
typedef float2 DW_F2;
typedef float4 DW_F4;
#elif defined(DW_CUDA)
#define DW_FN static __device__ __forceinline__
#define DW_G
#define DW_CDATA static __constant__
#define DW_PP const struct DW_Params*
typedef unsigned int dw_uint;
typedef struct DW_F2 {
    float x, y;
} DW_F2;
typedef struct __align__(16) DW_F4 {
    float x, y, z, w;
} DW_F4;
#else
#include <cstddef>
#include <cstdint>
#define DW_FN static inline
#define DW_G
#define DW_CDATA static const
#define DW_PP const struct DW_Params*
typedef std::uint32_t dw_uint;
typedef struct DW_F2 {
    float x, y;
} DW_F2;
typedef struct alignas(16) DW_F4 {
    float x, y, z, w;
} DW_F4;
#endif

/* ---- constants ---------------------------------------------------------------------------- */
#define DW_BIG 1.0e9f
#define DW_TAU 6.28318530718f

/* Limits and table sizes as plain macros: they are multiplied with constants of the other
 * enumerations, which C++20 deprecates between distinct enumeration types. */
#define DW_MAX_MASKS 32
#define DW_MAX_PLATES 4
#define DW_NUM_PATTERNS 24
#define DW_NUM_SHAPES 11
#define DW_NUM_NOISE 3
#define DW_XFER_N 65
#define DW_SHAPE_LUT_N 65
#define DW_EUCLID_LUT_N 65
#define DW_VOR_LUT_N 65
#define DW_CDF_N 129

/* Pattern ids follow the pattern popup (minus its separator); stored in projects, append only. */
enum {
    DW_PAT_GRID = 0,
    DW_PAT_GRID_ANGLE = 1,
    DW_PAT_GRID_DOTS = 2,
    DW_PAT_GRID_DOTS_ANGLE = 3,
    DW_PAT_VERTICAL_LINES = 4,
    DW_PAT_HORIZONTAL_LINES = 5,
    DW_PAT_ANGLE_LINES_1 = 6,
    DW_PAT_ANGLE_LINES_2 = 7,
    DW_PAT_GRAIN = 8,
    DW_PAT_PETROGLYPH = 9,
    DW_PAT_PAVERS = 10,
    DW_PAT_PLASMA = 11,
    DW_PAT_PEBBLES = 12,
    DW_PAT_POINTILLISM_1 = 13,
    DW_PAT_POINTILLISM_2 = 14,
    DW_PAT_MESH_WAVE = 15,
    DW_PAT_DOT_MESH_WAVE = 16,
    DW_PAT_DOT_WAVE = 17,
    DW_PAT_LINE_WAVE_ANGLE = 18,
    DW_PAT_LINE_WAVE_VERTICAL = 19,
    DW_PAT_LINE_WAVE_HORIZ = 20,
    DW_PAT_CROSSHATCH = 21,
    DW_PAT_CONCENTRIC = 22,
    DW_PAT_SPIRAL = 23
};

enum { DW_FAM_DOTS = 0, DW_FAM_LINES = 1, DW_FAM_NOISE = 2, DW_FAM_VORONOI = 3 };

enum {
    DW_LAT_SQUARE = 0,
    DW_LAT_NOISEWARP = 1,
    DW_LAT_JITTER = 2,
    DW_LAT_MESH = 3,
    DW_LAT_DIAGMESH = 4,
    DW_LAT_ROWWAVE = 5
};

enum {
    DW_LINE_STRAIGHT = 0,
    DW_LINE_WAVE_A = 1,
    DW_LINE_WAVE_V = 2,
    DW_LINE_WAVE_H = 3,
    DW_LINE_CROSS = 4,
    DW_LINE_RINGS = 5,
    DW_LINE_SPIRAL = 6
};

enum { DW_NOISE_GRAIN = 0, DW_NOISE_PETRO = 1, DW_NOISE_PLASMA = 2 };

enum { DW_VOR_PAVERS = 0, DW_VOR_PEBBLES = 1 };

enum {
    DW_SHAPE_AUTO = 0,
    DW_SHAPE_CIRCLE = 1,
    DW_SHAPE_EUCLID = 2,
    DW_SHAPE_SQUARE = 3,
    DW_SHAPE_DIAMOND = 4,
    DW_SHAPE_TRIANGLE = 5,
    DW_SHAPE_HEXAGON = 6,
    DW_SHAPE_STAR = 7,
    DW_SHAPE_CROSS = 8,
    DW_SHAPE_RING = 9,
    DW_SHAPE_HEART = 10
};

enum { DW_TONE_AUTO = 0, DW_TONE_DARK = 1, DW_TONE_BRIGHT = 2, DW_TONE_ALPHA = 3, DW_TONE_FULL = 4 };

enum {
    DW_CM_SINGLE = 0,
    DW_CM_DUOTONE = 1,
    DW_CM_CMYK = 2,
    DW_CM_RGB = 3,
    DW_CM_ORIGINAL = 4,
    DW_CM_KNOCKOUT = 5
};

enum { DW_BG_PAPER_LAYER = 0, DW_BG_PAPER_FULL = 1, DW_BG_TRANSPARENT = 2, DW_BG_ORIGINAL = 3 };

enum { DW_FPOS_INSIDE = 0, DW_FPOS_CENTERED = 1, DW_FPOS_OUTSIDE = 2 };

enum { DW_FCURVE_LINEAR = 0, DW_FCURVE_SMOOTH = 1, DW_FCURVE_EASE_IN = 2, DW_FCURVE_EASE_OUT = 3 };

enum { DW_FADE_SHRINK = 0, DW_FADE_DISSOLVE = 1, DW_FADE_BOTH = 2 };

/* Numbered as the host's mask modes. */
enum {
    DW_MM_NONE = 0,
    DW_MM_ADD = 1,
    DW_MM_SUBTRACT = 2,
    DW_MM_INTERSECT = 3,
    DW_MM_LIGHTEN = 4,
    DW_MM_DARKEN = 5,
    DW_MM_DIFFERENCE = 6,
    DW_MM_ACCUM = 7
};

enum { DW_MASKF_INVERTED = 1, DW_MASKF_OPEN = 2 };

/* ---- records ------------------------------------------------------------------------------ */

/* One screen (ink plate): 8 words. */
typedef struct DW_Plate {
    float cos_t, sin_t;
    float org_x, org_y;
    float ink_r, ink_g, ink_b;
    int seed;
} DW_Plate;

/* One mask of the layer: 8 words. */
typedef struct DW_Mask {
    int seg_begin, seg_end;
    int mode;
    int flags;
    float half_w;
    float pad0, pad1, pad2;
} DW_Mask;

/* The render parameter block of one frame: 397 four-byte words, identical in every build,
 * uploaded byte for byte to devices and never written by a kernel. */
typedef struct DW_Params {
    /* regions, render px */
    int out_x0, out_y0, out_w, out_h;
    int in_x0, in_y0, in_w, in_h;
    int in_pitch, out_pitch;
    int row0, row1;
    /* mapping */
    float p2w_x, p2w_y, w2p_x, w2p_y;
    float aa;
    int hard;
    /* pattern */
    int pattern, family, sub, shape;
    float cell, inv_cell;
    float asp_x, asp_y;
    float elem_rot;
    float wave_amp, wave_len;
    float irreg;
    float size_var;
    float evo;
    float e_max;
    float overlap;
    int num_plates;
    int color_mode;
    int tone_src;
    float tone_a, tone_b;
    float t_black, t_inv_range, t_gamma;
    float ink_min, ink_range;
    /* shape, feather and edge elements */
    int has_shape;
    float f_d1, f_inv_w;
    int f_curve;
    int rand_everywhere;
    int fade_style;
    int clip;
    float rand_pos, rand_scale, rand_rot;
    float dropout;
    float edge_size;
    float edge_mix;
    float rand_color;
    float edge_r, edge_g, edge_b;
    float pal_r[4], pal_g[4], pal_b[4];
    /* background and output */
    int bg_mode;
    float paper_r, paper_g, paper_b;
    float ink_opacity;
    float blend;
    /* tone grid */
    int tg_x0, tg_y0, tg_w, tg_h, tg_step;
    float blur_sigma;
    int blur_r;
    int need_tone;
    int edge_clamp;
    /* shape grid */
    int sg_x0, sg_y0, sg_w, sg_h, sg_step;
    float d_clamp;
    /* mask acceleration */
    float bin_x0, bin_y0, bin_size, inv_bin;
    int nbx, nby;
    int num_masks;
    int first_full;
    int bins_off, bands_off;
    float expansion;
    float rough_amp, rough_inv_size;
    int invert_shape;
    int seed;
    /* records */
    DW_Plate plates[DW_MAX_PLATES];
    DW_Mask masks[DW_MAX_MASKS];
} DW_Params;

/* The best element found so far at one pixel for one plate. */
typedef struct DW_Hit {
    float cov;
    float w;
    dw_uint h;
    float sd;
    DW_F4 tc;
} DW_Hit;

/* Records: what shading a pixel needs of an element, made once from the element alone. */

/* An element's rotation, scale and size for its coverage parameter D. */
typedef struct DW_Elem {
    float c, s; /* cosine and sine of the rotation */
    float sc;   /* scale, at least 0.001 */
    float D;    /* coverage parameter */
    float sz;   /* size (cells) of every shape but the Euclidean dot */
    float r;    /* Euclidean dot: dot radius (D <= 1/2), else hole radius */
    float margin; /* Euclidean dot above 1/2: the cell box's margin */
} DW_Elem;

/* One element of a dot lattice: on is 0 when it is dropped, faded out or empty. */
typedef struct DW_DotRec {
    DW_F4 tc;
    DW_F2 c; /* centre, lattice frame, displaced */
    float w;
    dw_uint h;
    int on;
    DW_Elem e;
} DW_DotRec;

/* One stone of a Voronoi screen: on is 0 when it is dropped, faded out or empty. */
typedef struct DW_VorRec {
    DW_F4 tc;
    DW_F2 off; /* how far the sample moves inside the cell (pattern units) */
    float w;
    dw_uint h;
    int on;
    float sz;   /* stone size parameter, scaled */
    float full; /* 0 below 99 %, 1 at 100 % */
} DW_VorRec;

/* ---- layout checks ------------------------------------------------------------------------ */
#if defined(DW_OPENCL)
typedef char dw_check_params_size[(sizeof(DW_Params) == 1588) ? 1 : -1];
#if defined(__clang__)
typedef char dw_check_plates_word[(__builtin_offsetof(DW_Params, plates) == 109 * 4) ? 1 : -1];
typedef char dw_check_masks_word[(__builtin_offsetof(DW_Params, masks) == 141 * 4) ? 1 : -1];
#endif
#else
static_assert(sizeof(DW_Plate) == 8 * 4, "DW_Plate is 8 words");
static_assert(sizeof(DW_Mask) == 8 * 4, "DW_Mask is 8 words");
static_assert(sizeof(DW_Params) == 1588, "DW_Params is 397 words");
static_assert(offsetof(DW_Params, plates) == 109 * 4, "plates start at word 109");
static_assert(offsetof(DW_Params, masks) == 141 * 4, "masks start at word 141");
static_assert(offsetof(DW_Params, plates[0].cos_t) == 109 * 4, "plates[0].cos_t is word 109");
static_assert(offsetof(DW_Params, masks[0].seg_begin) == 141 * 4, "masks[0].seg_begin is word 141");
static_assert(sizeof(DW_F4) == 16 && alignof(DW_F4) == 16, "DW_F4 is 16 bytes, 16-aligned");
#endif

#endif /* DOTWRIGHT_TYPES_H */
