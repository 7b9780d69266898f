/*
 * Turns one frame's settings, downsample factors and pixel aspect into the numbers that describe
 * its screen. Inputs are first forced into finite ranges, then the pixel mapping sets the smallest
 * cell, and the cell scales overlap, blur and reach. The pattern's family picks how far an element
 * may extend, counted in cells, and the last step turns that into world units. Nothing is kept
 * between calls.
 */
#include "engine/screen_geometry.h"

#include <algorithm>
#include <cmath>

#include "engine/kernel_cpp.h"

namespace dw {

// The finite test has to come first: comparisons with NaN are false, so NaN would slip through
// both max and min. Infinity gives the fallback, not the nearer bound, and the fallback is clamped
// too.
double sanitize(double v, double fallback, double lo, double hi) {
    if (!std::isfinite(v)) v = fallback;
    return std::min(std::max(v, lo), hi);
}

ScreenGeometry compute_screen_geometry(const EffectSettings& s, double ds_x, double ds_y,
                                       double pixel_aspect) {
    ScreenGeometry g;
    const double par = sanitize(pixel_aspect, 1.0, 0.05, 20.0);
    const double dx = sanitize(ds_x, 1.0, 0.001, 64.0);
    const double dy = sanitize(ds_y, 1.0, 0.001, 64.0);

    // World units per render px: square pixels at a downsample factor of 0.5 give 2. The clamps
    // above keep both divisors positive.
    g.p2w_x = par / dx;
    g.p2w_y = 1.0 / dy;
    g.w2p_x = 1.0 / g.p2w_x;
    g.w2p_y = 1.0 / g.p2w_y;
    // The geometric mean gives one pixel size for both axes: 2 by 0.5 counts as 1.
    g.aa = std::sqrt(g.p2w_x * g.p2w_y);

    g.row = pattern_info(s.pattern);
    g.shape = (s.shape >= DW_SHAPE_CIRCLE && s.shape <= DW_SHAPE_HEART) ? s.shape : g.row.default_shape;

    // A cell is never smaller than one and a half render px.
    double cell = sanitize(s.size, 16.0, 0.5, 4000.0);
    // Must precede the overlap, which therefore never exceeds 1. With size 16, an aa of 16 raises
    // the cell to 24.
    if (1.5 * g.aa > cell) cell = 1.5 * g.aa;
    g.cell = static_cast<float>(cell);
    const double overlap = 1.5 * g.aa / cell;
    g.overlap = static_cast<float>(overlap);

    const double elem_aspect = sanitize(s.elem_aspect, 1.0, 0.05, 20.0);
    g.aspect = static_cast<float>(sanitize(elem_aspect * g.row.base_aspect, 1.0, 0.05, 20.0));

    const double f = sanitize(s.distortion, 1.0, 0.0, 10.0);
    const double ds = sanitize(s.distortion_size, 1.0, 0.05, 20.0);
    const double wave_amp = g.row.wave_amp * f;
    // The floor also keeps the division by wave_len below finite.
    const double wave_len = std::max(ds * g.row.wave_len, 0.5);
    const double irreg = g.row.irreg * f;
    g.wave_amp = static_cast<float>(wave_amp);
    g.wave_len = static_cast<float>(wave_len);
    g.irreg = static_cast<float>(irreg);

    const double size_var = sanitize(g.row.size_var, 0.0, 0.0, 0.9);
    const double rand_pos = sanitize(s.random_position, 0.0, 0.0, 3.0);
    const double rand_scale = sanitize(s.random_scale, 0.0, 0.0, 1.0);
    const double size_near_edge = sanitize(s.size_near_edge, 1.0, 0.0, 4.0);
    g.size_var = static_cast<float>(size_var);
    g.rand_pos = static_cast<float>(rand_pos);
    g.rand_scale = static_cast<float>(rand_scale);
    g.size_near_edge = static_cast<float>(size_near_edge);

    // The largest size factor an element can get.
    const double grow = std::max(size_near_edge, 1.0) * (1.0 + rand_scale) * (1.0 + size_var);
    double e_max = 0.0;
    double p = 0.0;  // reach factor, cells
    switch (g.row.family) {
        case DW_FAM_NOISE:
            p = 2.5 * rand_pos + 1.0;
            break;
        case DW_FAM_LINES:
            // Half a line's width in cells: overlap 0.1, grow 1 and no random shift give 0.62.
            e_max = std::min(4.0, (2.0 * overlap + 1.0) * 0.5 * grow + rand_pos + 0.02);
            p = 1.5 * wave_amp + rand_pos + e_max + 2.0;
            break;
        case DW_FAM_DOTS: {
            double full;
            if (g.shape == DW_SHAPE_EUCLID) {
                full = 1.5 * overlap + 0.7072;
            } else {
                const double last = dwk::dw_shape_lut[g.shape * DW_SHAPE_LUT_N + DW_SHAPE_LUT_N - 1];
                full = (overlap + last) * dwk::dw_shape_extent[g.shape];
            }
            // The aspect is split between the axes, so the bound takes the longer one: 4 and 0.25
            // both give a factor of 2.
            const double n = std::sqrt(static_cast<double>(g.aspect));
            double v = std::max(n, 1.0 / n) * full * grow + rand_pos + 0.02;
            const int sub = g.row.sub;
            if (sub == DW_LAT_NOISEWARP) v += 0.6 * wave_amp;
            if (sub == DW_LAT_JITTER) v += 0.45 * irreg;
            if (sub == DW_LAT_JITTER || sub == DW_LAT_MESH || sub == DW_LAT_DIAGMESH || sub == DW_LAT_ROWWAVE)
                v += 0.15 * wave_amp + 0.5 * wave_amp * wave_amp * 6.3 / wave_len;
            e_max = std::min(4.0, v);
            p = 2.0 * wave_amp + e_max + 1.5;
            break;
        }
        default:  // Voronoi and any unknown family
            p = rand_pos + 3.5;
            break;
    }
    g.e_max = static_cast<float>(e_max);

    const double blur = cell * 0.35 * sanitize(s.tone_smoothing, 0.5, 0.0, 2.0);
    g.blur = static_cast<float>(blur);
    const double misreg = sanitize(s.misregistration, 0.0, 0.0, 500.0);
    g.misreg = static_cast<float>(misreg);
    // Only p is in cells; misreg and blur are world units already. Three sigmas cover the blur's
    // tail.
    g.reach = p * cell + misreg + 3.0 * blur;
    return g;
}

}  // namespace dw
