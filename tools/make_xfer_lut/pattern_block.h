/* Fills the pattern fields of a render block as planning would, for the tools and tests that drive
 * the renderer without the planner: the 24 catalogue rows (a copy of the planner's constant table),
 * the element reach and the merge margin.
 *
 * Include after DotwrightKernel.h (processor build): the reach of dot patterns reads the shape
 * tables of the renderer that this translation unit was built with.
 */
#ifndef DW_PATTERN_BLOCK_H
#define DW_PATTERN_BLOCK_H

#include <algorithm>
#include <cmath>

namespace dwt {

struct PatternRow {
    const char* name;
    int family;
    int sub;
    int default_shape;
    float base_angle;
    float base_aspect;
    float base_rotation;
    float wave_amp;
    float wave_len;
    float irreg;
    float size_var;
};

inline const PatternRow& pattern_row(int id) {
    static const PatternRow rows[DW_NUM_PATTERNS] = {
        {"Grid", DW_FAM_DOTS, DW_LAT_SQUARE, DW_SHAPE_CIRCLE, 0.0f, 1.0f, 0.0f, 0.0f, 8.0f, 0.0f, 0.0f},
        {"Grid Angle", DW_FAM_DOTS, DW_LAT_SQUARE, DW_SHAPE_EUCLID, 45.0f, 1.0f, 0.0f, 0.0f, 8.0f, 0.0f,
         0.0f},
        {"Grid Dots", DW_FAM_DOTS, DW_LAT_SQUARE, DW_SHAPE_EUCLID, 0.0f, 1.0f, 0.0f, 0.0f, 8.0f, 0.0f, 0.0f},
        {"Grid Dots Angle", DW_FAM_DOTS, DW_LAT_SQUARE, DW_SHAPE_CIRCLE, 45.0f, 1.0f, 0.0f, 0.0f, 8.0f, 0.0f,
         0.0f},
        {"Vertical Lines", DW_FAM_LINES, DW_LINE_STRAIGHT, DW_SHAPE_CIRCLE, 90.0f, 1.0f, 0.0f, 0.0f, 8.0f,
         0.0f, 0.0f},
        {"Horizontal Lines", DW_FAM_LINES, DW_LINE_STRAIGHT, DW_SHAPE_CIRCLE, 0.0f, 1.0f, 0.0f, 0.0f, 8.0f,
         0.0f, 0.0f},
        {"Angle Lines 1", DW_FAM_LINES, DW_LINE_STRAIGHT, DW_SHAPE_CIRCLE, -62.0f, 1.0f, 0.0f, 0.0f, 8.0f,
         0.0f, 0.0f},
        {"Angle Lines 2", DW_FAM_LINES, DW_LINE_STRAIGHT, DW_SHAPE_CIRCLE, 33.0f, 1.0f, 0.0f, 0.0f, 8.0f,
         0.0f, 0.0f},
        {"Grain", DW_FAM_NOISE, DW_NOISE_GRAIN, DW_SHAPE_CIRCLE, 0.0f, 1.0f, 0.0f, 0.0f, 8.0f, 1.0f, 0.0f},
        {"Petroglyph", DW_FAM_NOISE, DW_NOISE_PETRO, DW_SHAPE_CIRCLE, 0.0f, 1.0f, 0.0f, 0.0f, 8.0f, 1.0f,
         0.0f},
        {"Pavers", DW_FAM_VORONOI, DW_VOR_PAVERS, DW_SHAPE_CIRCLE, 0.0f, 1.0f, 0.0f, 0.0f, 8.0f, 1.0f, 0.0f},
        {"Plasma", DW_FAM_NOISE, DW_NOISE_PLASMA, DW_SHAPE_CIRCLE, 0.0f, 1.0f, 0.0f, 0.0f, 8.0f, 1.0f, 0.0f},
        {"Pebbles", DW_FAM_VORONOI, DW_VOR_PEBBLES, DW_SHAPE_CIRCLE, 0.0f, 1.0f, 0.0f, 0.0f, 8.0f, 1.0f,
         0.0f},
        {"Pointillism 1", DW_FAM_DOTS, DW_LAT_NOISEWARP, DW_SHAPE_CIRCLE, 0.0f, 1.0f, 0.0f, 0.28f, 6.0f, 0.0f,
         0.14f},
        {"Pointillism 2", DW_FAM_DOTS, DW_LAT_JITTER, DW_SHAPE_CIRCLE, 0.0f, 1.0f, 0.0f, 0.0f, 8.0f, 0.8f,
         0.2f},
        {"Mesh Wave", DW_FAM_DOTS, DW_LAT_MESH, DW_SHAPE_EUCLID, 45.0f, 1.4f, 0.0f, 0.28f, 11.0f, 0.0f, 0.0f},
        {"Dot Mesh Wave", DW_FAM_DOTS, DW_LAT_DIAGMESH, DW_SHAPE_CIRCLE, 45.0f, 1.0f, 0.0f, 0.6f, 12.0f, 0.0f,
         0.0f},
        {"Dot Wave", DW_FAM_DOTS, DW_LAT_ROWWAVE, DW_SHAPE_CIRCLE, 30.0f, 1.0f, 0.0f, 0.5f, 8.0f, 0.0f, 0.0f},
        {"Line Wave Angle", DW_FAM_LINES, DW_LINE_WAVE_A, DW_SHAPE_CIRCLE, 72.0f, 1.0f, 0.0f, 1.6f, 24.0f,
         0.0f, 0.0f},
        {"Line Wave Vertical", DW_FAM_LINES, DW_LINE_WAVE_V, DW_SHAPE_CIRCLE, 90.0f, 1.0f, 0.0f, 2.0f, 30.0f,
         0.0f, 0.0f},
        {"Line Wave Horizontal", DW_FAM_LINES, DW_LINE_WAVE_H, DW_SHAPE_CIRCLE, 0.0f, 1.0f, 0.0f, 1.0f, 12.0f,
         0.0f, 0.0f},
        {"Crosshatch", DW_FAM_LINES, DW_LINE_CROSS, DW_SHAPE_CIRCLE, 45.0f, 1.0f, 0.0f, 0.0f, 8.0f, 0.0f,
         0.0f},
        {"Concentric Circles", DW_FAM_LINES, DW_LINE_RINGS, DW_SHAPE_CIRCLE, 0.0f, 1.0f, 0.0f, 0.0f, 8.0f,
         0.0f, 0.0f},
        {"Spiral", DW_FAM_LINES, DW_LINE_SPIRAL, DW_SHAPE_CIRCLE, 0.0f, 1.0f, 0.0f, 0.0f, 8.0f, 0.0f, 0.0f},
    };
    return rows[(id >= 0 && id < DW_NUM_PATTERNS) ? id : DW_PAT_GRID_DOTS_ANGLE];
}

/* The element reach e_max (cells) from the pattern, shape, aspect, warp and edge-element fields
 * already in the block: how far an element centre may lie from a pixel and still touch it. */
inline float element_reach(const DW_Params& P) {
    double R = std::max(static_cast<double>(P.edge_size), 1.0) * (1.0 + P.rand_scale) * (1.0 + P.size_var);
    double ov = P.overlap;
    if (P.family != DW_FAM_LINES && P.family != DW_FAM_DOTS) return 0.0f; /* noise, Voronoi */
    if (P.family == DW_FAM_LINES)
        return static_cast<float>(std::min(4.0, (2.0 * ov + 1.0) * 0.5 * R + P.rand_pos + 0.02));
    double s;
    if (P.shape == DW_SHAPE_EUCLID) {
        s = 1.5 * ov + 0.7072;
    } else {
        int sh = std::clamp(P.shape, 0, DW_NUM_SHAPES - 1);
        s = (ov + dwk::dw_shape_lut[sh * DW_SHAPE_LUT_N + DW_SHAPE_LUT_N - 1]) * dwk::dw_shape_extent[sh];
    }
    double N = P.asp_y; /* the square root of the element aspect */
    double v = std::max(N, 1.0 / N) * s * R + P.rand_pos + 0.02;
    double A = P.wave_amp;
    if (P.sub == DW_LAT_NOISEWARP) v += 0.6 * A;
    if (P.sub == DW_LAT_JITTER) v += 0.45 * P.irreg;
    if (P.sub == DW_LAT_JITTER || P.sub == DW_LAT_MESH || P.sub == DW_LAT_DIAGMESH || P.sub == DW_LAT_ROWWAVE)
        v += 0.15 * A + 0.5 * A * A * 6.3 / P.wave_len;
    return static_cast<float>(std::min(4.0, v));
}

/* Pattern fields for pattern `id` with cell size `cell` (world units) at `aa` world units per render
 * px; shape 0 (or any code outside 1..10) picks the pattern's default shape. Distortion scales the
 * row's wave amplitude and irregularity, distortion size its wave length. The edge-element fields
 * are left alone; call element_reach again after changing them. */
inline void fill_pattern(DW_Params& P, int id, float cell, float aa, int shape = DW_SHAPE_AUTO,
                         float distortion = 1.0f, float distortion_size = 1.0f, float elem_aspect = 1.0f,
                         float elem_rotation_deg = 0.0f) {
    const PatternRow& row = pattern_row(id);
    P.pattern = std::clamp(id, 0, DW_NUM_PATTERNS - 1);
    P.family = row.family;
    P.sub = row.sub;
    P.shape = (shape >= 1 && shape <= 10) ? shape : row.default_shape;
    double c = std::max(static_cast<double>(cell), 1.5 * aa);
    P.cell = static_cast<float>(c);
    P.inv_cell = static_cast<float>(1.0 / P.cell);
    P.overlap = static_cast<float>(1.5 * aa / P.cell);
    double aspect = std::clamp(static_cast<double>(elem_aspect) * row.base_aspect, 0.05, 20.0);
    P.asp_x = static_cast<float>(1.0 / std::sqrt(aspect));
    P.asp_y = static_cast<float>(std::sqrt(aspect));
    double rot = (elem_rotation_deg + row.base_rotation) / 360.0;
    P.elem_rot = static_cast<float>(rot - std::floor(rot));
    P.wave_amp = row.wave_amp * distortion;
    P.wave_len = std::max(distortion_size * row.wave_len, 0.5f);
    P.irreg = row.irreg * distortion;
    P.size_var = std::clamp(row.size_var, 0.0f, 0.9f);
    P.e_max = element_reach(P);
}

/* The plate seed planning derives from the frame's random seed. */
inline int plate_seed(unsigned random_seed, int k) {
    dw_uint inner = dwk::dw_hash(static_cast<dw_uint>(k) * 0xD8163841u + 0xC88C6E89u);
    return static_cast<int>(dwk::dw_hash(random_seed * 0x8DA6B343u + inner));
}

/* Plate k at screen angle `deg` degrees around the world origin (ox, oy). */
inline void set_plate(DW_Params& P, int k, double deg, float ox, float oy, unsigned random_seed) {
    double a = deg * 3.14159265358979323846 / 180.0;
    P.plates[k].cos_t = static_cast<float>(std::cos(a));
    P.plates[k].sin_t = static_cast<float>(std::sin(a));
    P.plates[k].org_x = ox;
    P.plates[k].org_y = oy;
    P.plates[k].seed = plate_seed(random_seed, k);
}

}  // namespace dwt

#endif /* DW_PATTERN_BLOCK_H */
