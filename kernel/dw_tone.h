/* Tone grid passes and the lookups every pattern family makes at an element's position.
 *
 * Elements take their ink from the layer's tone where they sit, not from the pixel under them. The
 * layer is reduced once per frame to a coarse grid of premultiplied area averages, optionally
 * smoothed by a separable gaussian; elements then read it bilinearly. All positions come from the
 * absolute layer coordinate, so bands and tiles of one frame read bit-identical values.
 */
#ifndef DW_TONE_H
#define DW_TONE_H

/* ---- passes ------------------------------------------------------------------------------- */

/* Tone grid cell (i, j): premultiplied R,G,B,A area average over its tg_step x tg_step block. */
DW_FN void dw_tone_area_px(DW_PP P, const DW_G DW_F4* in, DW_G DW_F4* tg, int i, int j) {
    if (i < 0 || j < 0 || i >= P->tg_w || j >= P->tg_h) return;
    int s = P->tg_step;
    int x0 = P->tg_x0 + i * s - P->in_x0;
    int y0 = P->tg_y0 + j * s - P->in_y0;
    int xa;
    int xb;
    int ya;
    int yb;
    if (P->edge_clamp == 1 && P->in_w > 0 && P->in_h > 0) {
        /* the layer's edge pixels repeat outwards */
        xa = x0;
        xb = x0 + s;
        ya = y0;
        yb = y0 + s;
    } else {
        xa = DW_ICLAMP(x0, 0, P->in_w);
        xb = DW_ICLAMP(x0 + s, 0, P->in_w);
        ya = DW_ICLAMP(y0, 0, P->in_h);
        yb = DW_ICLAMP(y0 + s, 0, P->in_h);
    }
    float sr = 0.0f;
    float sg = 0.0f;
    float sb = 0.0f;
    float sa = 0.0f;
    for (int y = ya; y < yb; ++y) {
        int ry = DW_ICLAMP(y, 0, P->in_h - 1);
        for (int x = xa; x < xb; ++x) {
            int rx = DW_ICLAMP(x, 0, P->in_w - 1);
            DW_F4 p = in[ry * P->in_pitch + rx];
            if (!(p.w > 0.0f)) continue; /* NaN alpha counts as empty too */
            float pa = dw_fmin(p.w, 1.0f);
            sr += dw_clampf(p.z, -10000.0f, 10000.0f) * pa;
            sg += dw_clampf(p.y, -10000.0f, 10000.0f) * pa;
            sb += dw_clampf(p.x, -10000.0f, 10000.0f) * pa;
            sa += pa;
        }
    }
    /* Divided by the whole cell area, so the tone fades where the cell leaves the layer. */
    float area = (float)s * (float)s;
    tg[j * P->tg_w + i] = dw_f4(sr / area, sg / area, sb / area, sa / area);
}

/* One direction of the separable gaussian: dir 0 along x, 1 along y; border cells repeat. */
DW_FN void dw_tone_blur_px(DW_PP P, const DW_G DW_F4* src, DW_G DW_F4* dst, int dir, int i, int j) {
    if (i < 0 || j < 0 || i >= P->tg_w || j >= P->tg_h) return;
    int r = P->blur_r;
    float k = -0.72134752f / (P->blur_sigma * P->blur_sigma); /* exp2(k t^2) = exp(-t^2 / 2 sigma^2) */
    DW_F4 acc = dw_f4(0.0f, 0.0f, 0.0f, 0.0f);
    float ws = 0.0f;
    for (int t = -r; t <= r; ++t) {
        int ti = i;
        int tj = j;
        if (dir == 0) {
            ti = DW_ICLAMP(i + t, 0, P->tg_w - 1);
        } else {
            tj = DW_ICLAMP(j + t, 0, P->tg_h - 1);
        }
        float wt = dw_exp2(k * (float)(t * t));
        acc = acc + src[tj * P->tg_w + ti] * wt;
        ws += wt;
    }
    dst[j * P->tg_w + i] = dw_f4(acc.x / ws, acc.y / ws, acc.z / ws, acc.w / ws);
}

/* ---- bilinear lookups --------------------------------------------------------------------- */

/* Tone at a world point; beyond the grid the edge cells hold. */
DW_FN DW_F4 dw_tone_at(DW_PP P, const DW_G DW_F4* tg, float wx, float wy) {
    float inv = 1.0f / (float)P->tg_step;
    float gx = dw_clampf(wx * P->w2p_x * inv - 0.5f, -4.0e6f, 4.0e6f);
    float gy = dw_clampf(wy * P->w2p_y * inv - 0.5f, -4.0e6f, 4.0e6f);
    float fx = dw_floor(gx);
    float fy = dw_floor(gy);
    int x0 = (int)fx - P->tg_x0 / P->tg_step;
    int y0 = (int)fy - P->tg_y0 / P->tg_step;
    float ax = gx - fx;
    float ay = gy - fy;
    int x1 = DW_ICLAMP(x0 + 1, 0, P->tg_w - 1);
    int y1 = DW_ICLAMP(y0 + 1, 0, P->tg_h - 1);
    x0 = DW_ICLAMP(x0, 0, P->tg_w - 1);
    y0 = DW_ICLAMP(y0, 0, P->tg_h - 1);
    DW_F4 a = tg[y0 * P->tg_w + x0];
    DW_F4 b = tg[y0 * P->tg_w + x1];
    DW_F4 c = tg[y1 * P->tg_w + x0];
    DW_F4 d = tg[y1 * P->tg_w + x1];
    return (a * (1.0f - ax) + b * ax) * (1.0f - ay) + (c * (1.0f - ax) + d * ax) * ay;
}

/* Signed distance to the mask shape at a world point (world units, negative inside). */
DW_FN float dw_shape_d(DW_PP P, const DW_G float* sg, float wx, float wy) {
    float inv = 1.0f / (float)P->sg_step;
    float gx = dw_clampf(wx * P->w2p_x * inv - 0.5f, -4.0e6f, 4.0e6f);
    float gy = dw_clampf(wy * P->w2p_y * inv - 0.5f, -4.0e6f, 4.0e6f);
    float fx = dw_floor(gx);
    float fy = dw_floor(gy);
    int x0 = (int)fx - P->sg_x0 / P->sg_step;
    int y0 = (int)fy - P->sg_y0 / P->sg_step;
    float ax = gx - fx;
    float ay = gy - fy;
    int x1 = DW_ICLAMP(x0 + 1, 0, P->sg_w - 1);
    int y1 = DW_ICLAMP(y0 + 1, 0, P->sg_h - 1);
    x0 = DW_ICLAMP(x0, 0, P->sg_w - 1);
    y0 = DW_ICLAMP(y0, 0, P->sg_h - 1);
    float a = sg[y0 * P->sg_w + x0];
    float b = sg[y0 * P->sg_w + x1];
    float c = sg[y1 * P->sg_w + x0];
    float d = sg[y1 * P->sg_w + x1];
    return (a * (1.0f - ax) + b * ax) * (1.0f - ay) + (c * (1.0f - ax) + d * ax) * ay;
}

/* ---- feather zone ------------------------------------------------------------------------- */

DW_FN float dw_curve(DW_PP P, float u) {
    int c = P->f_curve;
    if (c == DW_FCURVE_LINEAR) return u;
    if (c == DW_FCURVE_EASE_IN) return u * u;
    if (c == DW_FCURVE_EASE_OUT) {
        float v = 1.0f - u;
        return 1.0f - v * v;
    }
    return u * u * (3.0f - 2.0f * u);
}

/* Returns S, the ink the shape allows (1 inside, 0 outside, feathered between); *w gets the edge
 * weight, 0 in the solid core rising linearly to 1 at the zone's outer end (1 everywhere with
 * rand_everywhere). */
DW_FN float dw_zone(DW_PP P, const DW_G float* sg, float wx, float wy, float* w) {
    if (P->has_shape == 0) {
        *w = P->rand_everywhere == 1 ? 1.0f : 0.0f;
        return 1.0f;
    }
    float d = dw_shape_d(P, sg, wx, wy);
    float u = dw_clamp01((P->f_d1 - d) * P->f_inv_w);
    *w = P->rand_everywhere == 1 ? 1.0f : 1.0f - u;
    return dw_curve(P, u);
}

/* ---- ink amount --------------------------------------------------------------------------- */

/* Plate k's ink amount for a premultiplied R,G,B,A sample, before the shape is applied. */
DW_FN float dw_plate_tone(DW_PP P, DW_F4 c, int k) {
    float a = dw_clamp01(c.w);
    float r = 0.0f;
    float g = 0.0f;
    float b = 0.0f;
    if (c.w > 1e-6f) {
        r = dw_clamp01(c.x / c.w);
        g = dw_clamp01(c.y / c.w);
        b = dw_clamp01(c.z / c.w);
    }
    float cover = a;
    float T;
    int cm = P->color_mode;
    if (cm == DW_CM_CMYK) {
        float C = 1.0f - r;
        float M = 1.0f - g;
        float Y = 1.0f - b;
        float K = dw_fmin(C, dw_fmin(M, Y));
        if (k == 3) {
            T = K;
        } else {
            /* full grey-component replacement */
            float v = k == 0 ? C : (k == 1 ? M : Y);
            T = K < 0.9999f ? (v - K) / (1.0f - K) : 0.0f;
        }
    } else if (cm == DW_CM_RGB) {
        T = k == 0 ? r : (k == 1 ? g : b);
    } else {
        float L = 0.2126f * r + 0.7152f * g + 0.0722f * b;
        if (P->tone_src == DW_TONE_ALPHA) {
            T = a;
            cover = a > 0.001f ? 1.0f : 0.0f;
        } else if (P->tone_src == DW_TONE_FULL) {
            T = 1.0f;
            cover = 1.0f;
        } else {
            T = dw_clamp01(P->tone_a * L + P->tone_b);
        }
    }
    T = dw_clamp01((T - P->t_black) * P->t_inv_range);
    if (P->t_gamma != 1.0f) T = dw_pow(T, P->t_gamma);
    /* the first duotone ink prints only in the deeper tones */
    if (cm == DW_CM_DUOTONE && k == 0) T = dw_smoothstep(0.42f, 1.0f, T);
    return cover * (P->ink_min + P->ink_range * T);
}

/* What every plate reads at a world point: the tone sample (returned), the shape value *S and the
 * edge weight *w. */
DW_FN DW_F4 dw_ink_sample(DW_PP P, const DW_G DW_F4* tg, const DW_G float* sg, float wx, float wy, float* S,
                          float* w) {
    *S = dw_zone(P, sg, wx, wy, w);
    if (P->need_tone == 1) return dw_tone_at(P, tg, wx, wy);
    return dw_f4(0.0f, 0.0f, 0.0f, 1.0f);
}

/* Where that sample comes from: read here; a build may instead keep the last one, which the plates of
 * one pixel share. */
#ifndef DW_INK_SAMPLE
#define DW_INK_SAMPLE dw_ink_sample
#endif

/* Ink amount D of plate k at a world point (before the shape), with the shape value *S, the edge
 * weight *w and the tone sample *tc the element carries for its colour. */
DW_FN float dw_ink_at(DW_PP P, const DW_G DW_F4* tg, const DW_G float* sg, int k, float wx, float wy,
                      float* S, float* w, DW_F4* tc) {
    *tc = DW_INK_SAMPLE(P, tg, sg, wx, wy, S, w);
    return dw_plate_tone(P, *tc, k);
}

#endif /* DW_TONE_H */
