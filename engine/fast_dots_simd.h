// Dot lattices, several pixels per instruction: part of one fast-pass variant (included by
// fast_render_variant.cpp inside the variant's namespace, so every function here is compiled for that
// variant's instruction set only).
//
// A run of kLanes neighbouring pixels of one row shares most of its candidate elements, so the run
// walks the union of its pixels' candidate cells in the per-pixel order (rows of cells, then columns),
// and each lane takes an element only when the cell is one of its own candidates. Every lane thereby
// sees exactly the elements, in exactly the order, that the per-pixel pass gives its pixel. The
// arithmetic below is that of the renderer's dw_dots.h and dw_shapes.h written on vectors, operation
// for operation (no contraction, no reassociation, the same min/max rules for NaN), so the pixels are
// the reference path's bit for bit; the tests hold every shape, lattice and variant to that.
#pragma once

#include "engine/fast_simd.h"

// ---- unit shapes (dw_shapes.h) ----------------------------------------------------------------

static inline VF vsd_box(VF fx, VF fy, float hx, float hy) {
    VF dx = vabs(fx) - hx;
    VF dy = vabs(fy) - hy;
    VF ox = vmax(dx, 0.0f);
    VF oy = vmax(dy, 0.0f);
    return vsqrt(ox * ox + oy * oy) + vmin(vmax(dx, dy), 0.0f);
}

static inline VF vsd_triangle(VF fx, VF fy) {
    const float k = 1.7320508f;
    VF px = vabs(fx) - 0.8660254f;
    VF py = -fy + 0.5f;
    const VI m = px + k * py > 0.0f;
    VF nx = (px - k * py) / 2.0f;
    VF ny = (-k * px - py) / 2.0f;
    px = m ? nx : px;
    py = m ? ny : py;
    px -= vclamp(px, -1.7320508f, 0.0f);
    VF d = vsqrt(px * px + py * py);
    return py >= 0.0f ? -d : d;
}

static inline VF vsd_hexagon(VF fx, VF fy) {
    const float kx = -0.866025404f;
    const float ky = 0.5f;
    VF px = vabs(fx);
    VF py = vabs(fy);
    VF m = 2.0f * vmin(kx * px + ky * py, 0.0f);
    px -= m * kx;
    py -= m * ky;
    px -= vclamp(px, -0.5f, 0.5f);
    py -= 0.8660254f;
    VF d = vsqrt(px * px + py * py);
    return py < 0.0f ? -d : d;
}

static inline VF vsd_star(VF fx, VF fy) {
    const float k1x = 0.809016994375f;
    const float k1y = -0.587785252292f;
    const float k2x = -0.809016994375f;
    const float k2y = -0.587785252292f;
    VF px = vabs(fx);
    VF py = -fy;
    VF d1 = k1x * px + k1y * py;
    VI m1 = d1 > 0.0f;
    px = m1 ? px - 2.0f * d1 * k1x : px;
    py = m1 ? py - 2.0f * d1 * k1y : py;
    VF d2 = k2x * px + k2y * py;
    VI m2 = d2 > 0.0f;
    px = m2 ? px - 2.0f * d2 * k2x : px;
    py = m2 ? py - 2.0f * d2 * k2y : py;
    px = vabs(px);
    py -= 1.0f;
    const float bx = 0.45f * 0.587785252292f;
    const float by = 0.45f * 0.809016994375f - 1.0f;
    VF h = vclamp01((px * bx + py * by) / (bx * bx + by * by));
    VF ex = px - h * bx;
    VF ey = py - h * by;
    VF d = vsqrt(ex * ex + ey * ey);
    return py * bx - px * by < 0.0f ? -d : d;
}

static inline VF vsd_heart(VF fx, VF fy) {
    VF px = vabs(fx) * 0.62f;
    VF py = -fy * 0.62f + 0.55f;
    VF ex = px - 0.25f;
    VF ey = py - 0.75f;
    VF da = vsqrt(ex * ex + ey * ey) - 0.35355339f;
    VF qy = py - 1.0f;
    VF a = px * px + qy * qy;
    VF m = 0.5f * vmax(px + py, 0.0f);
    VF mx = px - m;
    VF my = py - m;
    VF b = mx * mx + my * my;
    VF db = vsqrt(vmin(a, b));
    db = px < py ? -db : db;
    VF d = px + py > 1.0f ? da : db;
    return d / 0.62f;
}

static inline VF vsd_unit(int shape, VF fx, VF fy) {
    switch (shape) {
        case DW_SHAPE_SQUARE:
            return vsd_box(fx, fy, 0.70710678f, 0.70710678f);
        case DW_SHAPE_DIAMOND:
            return (vabs(fx) + vabs(fy) - 1.0f) * 0.70710678f;
        case DW_SHAPE_TRIANGLE:
            return vsd_triangle(fx, fy);
        case DW_SHAPE_HEXAGON:
            return vsd_hexagon(fx, fy);
        case DW_SHAPE_STAR:
            return vsd_star(fx, fy);
        case DW_SHAPE_CROSS:
            return vmin(vsd_box(fx, fy, 1.0f, 0.34f), vsd_box(fx, fy, 0.34f, 1.0f));
        case DW_SHAPE_RING:
            return vabs(vlen(fx, fy) - 0.75f) - 0.25f;
        case DW_SHAPE_HEART:
            return vsd_heart(fx, fy);
        default:
            return vlen(fx, fy) - 1.0f;
    }
}

// dw_elem_frame: into the element's own frame.
static inline void velem_frame(const DW_Params* P, VF fx, VF fy, float c, float s, VF* x, VF* y) {
    VF rx = c * fx + s * fy;
    VF ry = -s * fx + c * fy;
    *x = rx * P->asp_x;
    *y = ry * P->asp_y;
}

static inline VF vsd_euclid(const DW_Params* P, VF fx, VF fy, const DW_Elem& e) {
    VF ax = vabs(fx);
    VF ay = vabs(fy);
    VF dd = (ax + ay - 0.5f) * 0.70710678f;
    VF x;
    VF y;
    if (e.D <= 0.5f) {
        velem_frame(P, fx, fy, e.c, e.s, &x, &y);
        return vmax(vlen(x, y) - e.r, dd);
    }
    VF hx = fx - (fx < 0.0f ? vsplat(-0.5f) : vsplat(0.5f));
    VF hy = fy - (fy < 0.0f ? vsplat(-0.5f) : vsplat(0.5f));
    velem_frame(P, hx, hy, e.c, e.s, &x, &y);
    VF hole = vmax(vlen(x, y) - e.r, -dd);
    VF box = vmax(ax, ay) - 0.5f - e.margin;
    return vmax(box, -hole);
}

// dw_elem_sd_at for offsets (fx, fy) of every lane from one element.
static inline VF velem_sd(const DW_Params* P, VF fx, VF fy, const DW_Elem& e) {
    if (P->shape == DW_SHAPE_EUCLID) return vsd_euclid(P, fx, fy, e);
    if (e.sz < 1e-5f) return vsplat(DW_BIG);
    if (P->shape == DW_SHAPE_CIRCLE && e.c == 1.0f && e.s == 0.0f && P->asp_x == 1.0f && P->asp_y == 1.0f) {
        // The element's frame is the lattice's: turning by nothing and stretching by one change at most
        // the sign of a zero offset, which the circle's squares drop.
        return (vlen(fx / e.sz, fy / e.sz) - 1.0f) * e.sz;
    }
    VF x;
    VF y;
    velem_frame(P, fx, fy, e.c, e.s, &x, &y);
    return vsd_unit(P->shape, x / e.sz, y / e.sz) * e.sz;
}

// ---- one plate for a run of pixels (dw_eval_dots) ---------------------------------------------

// Where no pinhole fill follows, a pixel's ink comes from its element of the largest coverage, and an
// element that covers none of the pixel leaves it as it is whichever it beats. An unturned, unstretched
// round dot covers nothing of a pixel farther from its centre than its radius and half the anti-aliasing
// ramp along either axis (sd / aa at least a half), so such lanes skip it. The reach has a margin far
// above the distance's rounding. The same for every plate of a screen.
struct VReach {
    bool skip_far;
    float halo;  // cells beyond the radius
};

static inline VReach vreach(const DW_Params* P, bool fill) {
    return VReach{!fill && P->sub == DW_LAT_SQUARE && P->shape == DW_SHAPE_CIRCLE && P->asp_x == 1.0f &&
                      P->asp_y == 1.0f,
                  (P->hard != 0 ? 0.0f : 0.5f * P->aa / P->cell) * 1.0001f + 1e-4f};
}

// Plate k at world points (wx[i], wy): each lane's best element, and, when want_dmax, the largest
// coverage parameter among its elements (for the pinhole fill, which runs per pixel afterwards).
static inline void vdots_plate(const DW_Params* P, int k, const DW_F4* tg, const float* sg, VF wx, float wy,
                               VHit* hit, VF* dmax_out, bool want_dmax, const VReach& reach_of) {
    const dw_uint pseed = (dw_uint)P->plates[k].seed;
    VF qx;
    VF qy;
    vto_pat(P, k, wx, wy, &qx, &qy);
    // Lattice warps are rare and need sines: those lanes take the renderer's own function.
    VF lx = qx;
    VF ly = qy;
    const int sub = P->sub;
    if (sub == DW_LAT_MESH || sub == DW_LAT_DIAGMESH || sub == DW_LAT_ROWWAVE || sub == DW_LAT_NOISEWARP) {
        for (int i = 0; i < kLanes; ++i) {
            const DW_F2 q = dw_f2(qx[i], qy[i]);
            const DW_F2 l = q - dw_lat_warp(P, q, pseed);
            lx[i] = l.x;
            ly[i] = l.y;
        }
    }
    const bool mesh = sub == DW_LAT_MESH;
    const VF ex = mesh ? lx : qx;
    const VF ey = mesh ? ly : qy;

    const float e = P->e_max;
    const VI cx0 = vceil_i(lx - e - 0.5f);
    const VI cx1 = vfloor_i(lx + e - 0.5f);
    const VI cy0 = vceil_i(ly - e - 0.5f);
    const VI cy1 = vfloor_i(ly + e - 0.5f);
    int x_lo, x_hi, y_lo, y_hi;
    vspan(cx0, cx1, &x_lo, &x_hi);
    vspan(cy0, cy1, &y_lo, &y_hi);

    VF dmax = vsplat(0.0f);
    const float cell = P->cell;
    for (int cy = y_lo; cy <= y_hi; ++cy) {
        const VI my = (cy0 <= cy) & (cy1 >= cy);
        if (!vany(my)) continue;
        for (int cx = x_lo; cx <= x_hi; ++cx) {
            VI m = my & (cx0 <= cx) & (cx1 >= cx);
            if (!vany(m)) continue;
            const DW_DotRec* r = dw_dot_cached(P, k, tg, sg, cx, cy, nullptr);
            if (r->on == 0) continue;
            if (want_dmax) dmax = m ? vmax(dmax, r->e.D) : dmax;
            const VF fx = ex - r->c.x;
            const VF fy = ey - r->c.y;
            if (reach_of.skip_far && r->e.c == 1.0f && r->e.s == 0.0f) {
                const float reach = r->e.sz * 1.0001f + reach_of.halo;
                m &= (vabs(fx) <= reach) & (vabs(fy) <= reach);
                if (!vany(m)) continue;
            }
            const VF sd = velem_sd(P, fx, fy, r->e) * cell;
            const VF cv = vcov(P, sd);
            vhit_take(hit, m, cv, sd, vsplat(r->w), VU{} + r->h, vsplat(r->tc.x), vsplat(r->tc.y),
                      vsplat(r->tc.z), vsplat(r->tc.w));
        }
    }
    *dmax_out = dmax;
}

// Output pixels (x, y) .. (x + n - 1, y) of a dot screen, n <= kLanes, into out[0 .. n).
static inline void shade_dots_run(const DW_Params* P, const DW_F4* in, const DW_F4* tg, const float* sg,
                                  int x, int y, int n, DW_F4* out) {
    VRun run;
    vrun_begin(P, x, y, n, &run);
    VAcc acc;
    vacc_begin(P, in, run, &acc);
    const int mesh = P->sub == DW_LAT_MESH ? 1 : 0;
    // Only jittered and rigidly warped lattices fill pinholes (dw_dots_fill), pixel by pixel.
    const bool fill = P->sub != DW_LAT_SQUARE && mesh == 0;
    const VReach reach = vreach(P, fill);
    for (int k = 0; k < P->num_plates; ++k) {
        VHit h = vhit_empty();
        VF dmax;
        vdots_plate(P, k, tg, sg, run.wx, run.wy, &h, &dmax, fill, reach);
        if (fill) {
            for (int i = 0; i < n; ++i) {
                DW_Hit hit = vhit_lane(h, i);
                dw_dots_fill(P, k, tg, sg, run.wx[i], run.wy, mesh, dmax[i], &hit);
                vhit_set_lane(&h, i, hit);
            }
        }
        vpx_plate(P, k, h, &acc);
    }
    vpx_end(P, sg, run, n, acc, out);
}
