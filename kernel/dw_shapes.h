/* Element shapes, table lookups and the element signed distance.
 *
 * An element is drawn by its signed distance (cells; negative inside). Each unit shape has a
 * circumradius close to 1 in the element's own frame, y growing downwards in the image. The size
 * tables turn a requested coverage into the size at which a lattice of the shape covers it.
 */
#ifndef DW_SHAPES_H
#define DW_SHAPES_H

/* ---- unit shapes -------------------------------------------------------------------------- */

DW_FN float dw_sd_box(DW_F2 f, float hx, float hy) {
    float dx = dw_fabs(f.x) - hx;
    float dy = dw_fabs(f.y) - hy;
    float ox = dw_fmax(dx, 0.0f);
    float oy = dw_fmax(dy, 0.0f);
    return dw_sqrt(ox * ox + oy * oy) + dw_fmin(dw_fmax(dx, dy), 0.0f);
}

/* Equilateral triangle, circumradius 1, one vertex at (0, -1) (pointing up in the image). */
DW_FN float dw_sd_triangle(DW_F2 f) {
    const float k = 1.7320508f;
    float px = dw_fabs(f.x) - 0.8660254f;
    float py = -f.y + 0.5f;
    if (px + k * py > 0.0f) {
        float nx = (px - k * py) / 2.0f;
        float ny = (-k * px - py) / 2.0f;
        px = nx;
        py = ny;
    }
    px -= dw_clampf(px, -1.7320508f, 0.0f);
    float d = dw_sqrt(px * px + py * py);
    return py >= 0.0f ? -d : d;
}

/* Regular hexagon, flat edges on y = +-0.8660254, vertices at (+-1, 0). */
DW_FN float dw_sd_hexagon(DW_F2 f) {
    const float kx = -0.866025404f;
    const float ky = 0.5f;
    float px = dw_fabs(f.x);
    float py = dw_fabs(f.y);
    float m = 2.0f * dw_fmin(kx * px + ky * py, 0.0f);
    px -= m * kx;
    py -= m * ky;
    px -= dw_clampf(px, -0.5f, 0.5f);
    py -= 0.8660254f;
    float d = dw_sqrt(px * px + py * py);
    return py < 0.0f ? -d : d;
}

/* Five-pointed star, outer radius 1, one point at (0, -1), inner-radius factor 0.45. */
DW_FN float dw_sd_star(DW_F2 f) {
    const float k1x = 0.809016994375f;
    const float k1y = -0.587785252292f;
    const float k2x = -0.809016994375f;
    const float k2y = -0.587785252292f;
    float px = dw_fabs(f.x);
    float py = -f.y;
    float d1 = k1x * px + k1y * py;
    if (d1 > 0.0f) {
        px -= 2.0f * d1 * k1x;
        py -= 2.0f * d1 * k1y;
    }
    float d2 = k2x * px + k2y * py;
    if (d2 > 0.0f) {
        px -= 2.0f * d2 * k2x;
        py -= 2.0f * d2 * k2y;
    }
    px = dw_fabs(px);
    py -= 1.0f;
    float bx = 0.45f * 0.587785252292f;
    float by = 0.45f * 0.809016994375f - 1.0f;
    float h = dw_clamp01((px * bx + py * by) / (bx * bx + by * by));
    float ex = px - h * bx;
    float ey = py - h * by;
    float d = dw_sqrt(ex * ex + ey * ey);
    return py * bx - px * by < 0.0f ? -d : d;
}

/* Heart, lobes up and point down in the image. */
DW_FN float dw_sd_heart(DW_F2 f) {
    float px = dw_fabs(f.x) * 0.62f;
    float py = -f.y * 0.62f + 0.55f;
    float d;
    if (px + py > 1.0f) {
        float ex = px - 0.25f;
        float ey = py - 0.75f;
        d = dw_sqrt(ex * ex + ey * ey) - 0.35355339f;
    } else {
        float qy = py - 1.0f;
        float a = px * px + qy * qy;
        float m = 0.5f * dw_fmax(px + py, 0.0f);
        float mx = px - m;
        float my = py - m;
        float b = mx * mx + my * my;
        d = dw_sqrt(dw_fmin(a, b));
        if (px < py) d = -d;
    }
    return d / 0.62f;
}

/* Unit shape distance; circle for Auto, Euclid and any unknown code. */
DW_FN float dw_sd_unit(int shape, DW_F2 f) {
    switch (shape) {
        case DW_SHAPE_SQUARE:
            return dw_sd_box(f, 0.70710678f, 0.70710678f);
        case DW_SHAPE_DIAMOND:
            return (dw_fabs(f.x) + dw_fabs(f.y) - 1.0f) * 0.70710678f;
        case DW_SHAPE_TRIANGLE:
            return dw_sd_triangle(f);
        case DW_SHAPE_HEXAGON:
            return dw_sd_hexagon(f);
        case DW_SHAPE_STAR:
            return dw_sd_star(f);
        case DW_SHAPE_CROSS:
            return dw_fmin(dw_sd_box(f, 1.0f, 0.34f), dw_sd_box(f, 0.34f, 1.0f));
        case DW_SHAPE_RING:
            return dw_fabs(dw_len2(f) - 0.75f) - 0.25f;
        case DW_SHAPE_HEART:
            return dw_sd_heart(f);
        default:
            return dw_len2(f) - 1.0f;
    }
}

/* ---- table lookups ------------------------------------------------------------------------ */

/* Coverage parameter that makes the frame's pattern really cover D. */
DW_FN float dw_xfer(DW_PP P, float D) {
#if defined(DW_HAS_XFER)
    float t = dw_clamp01(D) * 64.0f;
    int i = (int)t;
    if (i > 63) i = 63;
    float f = t - (float)i;
    int row = DW_ICLAMP(P->pattern, 0, DW_NUM_PATTERNS - 1) * DW_XFER_N;
    return dw_xfer_lut[row + i] * (1.0f - f) + dw_xfer_lut[row + i + 1] * f;
#else
    (void)P;
    return dw_clamp01(D);
#endif
}

/* Element size (cells) at which a lattice of the shape covers D. The square root spends the
 * table's resolution on small coverages, where the size changes fastest. */
DW_FN float dw_shape_size(int shape, float D) {
    /* an unknown code draws as the circle (dw_sd_unit), so it takes the circle's sizes */
    if (shape < 0 || shape >= DW_NUM_SHAPES) shape = DW_SHAPE_CIRCLE;
    float t = dw_sqrt(dw_clamp01(D)) * 64.0f;
    int i = (int)t;
    if (i > 63) i = 63;
    float f = t - (float)i;
    int row = shape * DW_SHAPE_LUT_N;
    return dw_shape_lut[row + i] * (1.0f - f) + dw_shape_lut[row + i + 1] * f;
}

/* Radius of the Euclidean dot for coverage D in 0..1/2. */
DW_FN float dw_euclid_r(float D) {
    float t = dw_sqrt(dw_clamp01(2.0f * D)) * 64.0f;
    int i = (int)t;
    if (i > 63) i = 63;
    float f = t - (float)i;
    return dw_euclid_lut[i] * (1.0f - f) + dw_euclid_lut[i + 1] * f;
}

/* Stone size parameter of a Voronoi screen (0 pavers, 1 pebbles) for coverage D. */
DW_FN float dw_vor_size(int which, float D) {
    which = DW_ICLAMP(which, 0, 1);
    float t = dw_sqrt(dw_clamp01(D)) * 64.0f;
    int i = (int)t;
    if (i > 63) i = 63;
    float f = t - (float)i;
    int row = which * DW_VOR_LUT_N;
    return dw_vor_lut[row + i] * (1.0f - f) + dw_vor_lut[row + i + 1] * f;
}

/* Cumulative distribution of noise screen sub at field value n, and its derivative in *slope. */
DW_FN float dw_cdf(int sub, float n, float* slope) {
    sub = DW_ICLAMP(sub, 0, DW_NUM_NOISE - 1);
    float lo = dw_cdf_range[2 * sub];
    float hi = dw_cdf_range[2 * sub + 1];
    float sc = 128.0f / (hi - lo);
    float t = (n - lo) * sc;
    if (!(t > 0.0f)) { /* also NaN */
        *slope = 0.0f;
        return 0.0f;
    }
    if (t >= 128.0f) {
        *slope = 0.0f;
        return 1.0f;
    }
    int i = (int)t;
    if (i > 127) i = 127;
    float f = t - (float)i;
    float a = dw_cdf_lut[sub * DW_CDF_N + i];
    float b = dw_cdf_lut[sub * DW_CDF_N + i + 1];
    *slope = (b - a) * sc;
    return a + (b - a) * f;
}

/* ---- elements ----------------------------------------------------------------------------- */

/* Into the element's own frame: rotate (c, s = cosine, sine), then stretch. */
DW_FN DW_F2 dw_elem_frame(DW_PP P, DW_F2 f, float c, float s) {
    float x = c * f.x + s * f.y;
    float y = -s * f.x + c * f.y;
    return dw_f2(x * P->asp_x, y * P->asp_y);
}

/* 0 below 99 %, 1 at 100 %: over the last percent elements grow so a full tone is solid. */
DW_FN float dw_full_ramp(float D) {
    return dw_clamp01((D - 0.99f) * 100.0f);
}

/* An element's fate from its hash h and the shape value S and edge weight w where it sits: 0 when it
 * is faded out, dropped or left without ink, else 1, with *D (its ink amount) shrunk by the shape
 * where the fade style says so. */
DW_FN int dw_elem_keep(DW_PP P, dw_uint h, float S, float w, float* D) {
    if (P->fade_style != DW_FADE_SHRINK && dw_rnd(h, 1u) >= S) return 0;
    if (P->fade_style != DW_FADE_DISSOLVE) *D *= S;
    if (P->dropout > 0.0f && dw_rnd(h, 2u) < P->dropout * w) return 0;
    return *D <= 1e-4f ? 0 : 1;
}

/* An element's scale: its own size variation and, near the edge, its random scale and the edge size. */
DW_FN float dw_elem_scale(DW_PP P, dw_uint h, float w) {
    float sc = 1.0f + P->size_var * dw_srnd(h, 3u);
    if (w > 0.0f) sc = sc * (1.0f + P->rand_scale * w * dw_srnd(h, 6u)) * (1.0f + (P->edge_size - 1.0f) * w);
    return sc;
}

/* An element's record for coverage parameter D, scale sc and rotation rot (turns). */
DW_FN DW_Elem dw_elem_make(DW_PP P, float D, float sc, float rot) {
    DW_Elem e;
    e.c = 1.0f;
    e.s = 0.0f;
    if (rot != 0.0f) {
        e.c = dw_cos_turns(rot);
        e.s = dw_sin_turns(rot);
    }
    sc = dw_fmax(sc, 0.001f);
    e.sc = sc;
    e.D = D;
    e.sz = 0.0f;
    e.r = 0.0f;
    e.margin = 0.0f;
    if (P->shape == DW_SHAPE_EUCLID) {
        if (D <= 0.5f) {
            e.r = dw_euclid_r(D) * sc;
        } else {
            /* the holes close completely at 100 %: a zero radius would still leave an anti-aliased
             * dimple */
            e.r = dw_euclid_r(1.0f - D) / sc - P->overlap * dw_full_ramp(D);
            /* cells meet edge to edge: about half a pixel of overlap hides the seams, the full margin
             * at 100 % */
            e.margin = P->overlap * (0.34f + 0.66f * dw_full_ramp(D));
        }
    } else {
        e.sz = (dw_shape_size(P->shape, D) + P->overlap * dw_full_ramp(D)) * sc;
    }
    return e;
}

/* Euclidean dot: round, a diamond at 50 % (checkerboard), then the whole cell with round holes at
 * its corners. The diamond and cell box stay on the lattice so elements always tile; rotation,
 * aspect and scale shape only the dot and the holes. */
DW_FN float dw_sd_euclid(DW_PP P, DW_F2 f, const DW_Elem* e) {
    float ax = dw_fabs(f.x);
    float ay = dw_fabs(f.y);
    float dd = (ax + ay - 0.5f) * 0.70710678f;
    if (e->D <= 0.5f) return dw_fmax(dw_len2(dw_elem_frame(P, f, e->c, e->s)) - e->r, dd);
    DW_F2 hc = dw_f2(f.x - (f.x < 0.0f ? -0.5f : 0.5f), f.y - (f.y < 0.0f ? -0.5f : 0.5f));
    float hole = dw_fmax(dw_len2(dw_elem_frame(P, hc, e->c, e->s)) - e->r, -dd);
    float box = dw_fmax(ax, ay) - 0.5f - e->margin;
    return dw_fmax(box, -hole);
}

/* Signed distance (cells) of element e at offset f (cells, lattice frame) from its centre;
 * DW_BIG when the element is absent. */
DW_FN float dw_elem_sd_at(DW_PP P, DW_F2 f, const DW_Elem* e) {
    if (P->shape == DW_SHAPE_EUCLID) return dw_sd_euclid(P, f, e);
    if (e->sz < 1e-5f) return DW_BIG;
    DW_F2 fe = dw_elem_frame(P, f, e->c, e->s);
    return dw_sd_unit(P->shape, fe / e->sz) * e->sz;
}

/* The same for an element given by coverage parameter D, scale sc and rotation rot (turns). */
DW_FN float dw_elem_sd(DW_PP P, DW_F2 f, float D, float sc, float rot) {
    DW_Elem e = dw_elem_make(P, D, sc, rot);
    return dw_elem_sd_at(P, f, &e);
}

#endif /* DW_SHAPES_H */
