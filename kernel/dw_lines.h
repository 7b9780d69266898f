/* Line screens: the level sets phi = n of a scalar field over pattern space.
 *
 * Without edge-element controls a line is drawn whole, with the strip area rule for lines and gaps
 * thinner than a pixel; otherwise it is cut into segments one cell long, each moved, scaled,
 * dropped and recoloured on its own.
 */
#ifndef DW_LINES_H
#define DW_LINES_H

/* The field, its exact gradient *g and a coordinate *along the line (cells). fam picks the second
 * family of the crosshatch. */
DW_FN float dw_line_phi(DW_PP P, int fam, DW_F2 q, DW_F2* g, float* along) {
    float A = P->wave_amp;
    float L = P->wave_len;
    float e = P->evo;
    int sub = P->sub;

    if (sub == DW_LINE_WAVE_A) {
        float t = q.x / L + e;
        *g = dw_f2(-A * DW_TAU / L * dw_cos_turns(t), 1.0f);
        *along = q.x;
        return q.y - A * dw_sin_turns(t);
    }
    if (sub == DW_LINE_WAVE_V) {
        /* The amplitude swells between 0.5 A and 1.5 A over 3 L across the lines. */
        float t = q.x / L + e;
        float u = q.y / (3.0f * L);
        float m = 1.0f + 0.5f * dw_sin_turns(u);
        float st = dw_sin_turns(t);
        *g = dw_f2(-A * m * DW_TAU / L * dw_cos_turns(t),
                   1.0f - A * st * 0.5f * DW_TAU / (3.0f * L) * dw_cos_turns(u));
        *along = q.x;
        return q.y - A * m * st;
    }
    if (sub == DW_LINE_WAVE_H) {
        /* The wave's phase shifts back and forth over 2 L across the lines. */
        float u = q.y / (2.0f * L);
        float t = q.x / L + e + 0.35f * dw_sin_turns(u);
        float c = dw_cos_turns(t);
        *g =
            dw_f2(-A * c * DW_TAU / L, 1.0f - A * c * DW_TAU * 0.35f * dw_cos_turns(u) * DW_TAU / (2.0f * L));
        *along = q.x;
        return q.y - A * dw_sin_turns(t);
    }
    if (sub == DW_LINE_CROSS && fam == 1) {
        *g = dw_f2(1.0f, 0.0f);
        *along = q.y;
        return q.x;
    }
    if (sub == DW_LINE_RINGS) {
        float r = dw_fmax(dw_len2(q), 1e-4f);
        *g = dw_f2(q.x / r, q.y / r);
        *along = dw_atan2_turns(q.y, q.x) * DW_TAU * r;
        return r;
    }
    if (sub == DW_LINE_SPIRAL) {
        /* Archimedean: one cell outwards per turn. */
        float r = dw_sqrt(dw_fmax(q.x * q.x + q.y * q.y, 1e-8f));
        float th = dw_atan2_turns(q.y, q.x);
        float k2 = 1.0f / (DW_TAU * r * r);
        *g = dw_f2(q.x / r + q.y * k2, q.y / r - q.x * k2);
        *along = th * DW_TAU * r;
        return r - th;
    }
    /* straight, the crosshatch's first family and any other value */
    *g = dw_f2(0.0f, 1.0f);
    *along = q.x;
    return q.y;
}

/* Thickness as a fraction of the line spacing. Two crossing families of thickness t cover
 * 1 - (1 - t)^2; segments need the margin at 100 % that whole lines get from the strip rule. */
DW_FN float dw_line_thick(DW_PP P, float D, int segmented) {
    D = dw_clamp01(D);
    float t = P->sub == DW_LINE_CROSS ? 1.0f - dw_sqrt(1.0f - D) : D;
    if (segmented != 0) t += 2.0f * P->overlap * dw_full_ramp(D);
    return t;
}

DW_FN void dw_eval_lines(DW_PP P, int k, const DW_G DW_F4* tg, const DW_G float* sg, float wx, float wy,
                         int segmented, DW_Hit* hit) {
    dw_uint pseed = (dw_uint)P->plates[k].seed;
    DW_F2 q = dw_to_pat(P, k, wx, wy);
    int nfam = P->sub == DW_LINE_CROSS ? 2 : 1;

    /* Whole lines read the ink at the pixel, the same for both families; they always shrink with the
     * shape, never dissolve. */
    float S = 1.0f;
    float w = 0.0f;
    DW_F4 tc = dw_f4(0.0f, 0.0f, 0.0f, 0.0f);
    float D = 0.0f;
    if (segmented == 0) {
        D = dw_ink_at(P, tg, sg, k, wx, wy, &S, &w, &tc);
        D *= S;
    }

    for (int fam = 0; fam < nfam; ++fam) {
        DW_F2 g;
        float along;
        float phi = dw_line_phi(P, fam, q, &g, &along);
        float gl = dw_fmax(dw_len2(g), 1e-4f);

        if (segmented == 0) {
            float kk = dw_floor(phi + 0.5f);
            float t = dw_line_thick(P, D, 0);
            float sd = (dw_fabs(phi - kk) - 0.5f * t) / gl;
            float cl = P->cell / gl;
            dw_hit_take(hit, dw_cov_strip(P, sd * P->cell, t * cl, (1.0f - t) * cl), sd * P->cell, w,
                        dw_hash3((int)kk * 2 + fam, 0, pseed), tc);
            continue;
        }

        DW_F2 n = g / (gl * gl);               /* position change per unit of phi */
        DW_F2 tn = dw_f2(-g.y / gl, g.x / gl); /* unit tangent */
        float e = P->e_max;
        float ea = 0.5f + P->rand_pos + P->overlap;
        int k0 = (int)dw_ceil(phi - e);
        int k1 = (int)dw_floor(phi + e);
        int m0 = (int)dw_floor(along - ea);
        int m1 = (int)dw_floor(along + ea);

        for (int kk = k0; kk <= k1; ++kk) {
            for (int mm = m0; mm <= m1; ++mm) {
                dw_uint h = dw_hash3(kk * 2 + fam, mm, pseed);

                /* Keep, drop and colour are decided once per segment, from the shape at its centre. */
                float da0 = ((float)mm + 0.5f) - along;
                DW_F2 qc = q - n * (phi - (float)kk) + tn * da0;
                DW_F2 cw = dw_from_pat(P, k, qc);
                float wc;
                float Sc = dw_zone(P, sg, cw.x, cw.y, &wc);
                if (P->fade_style != DW_FADE_SHRINK && dw_rnd(h, 1u) >= Sc) continue;
                if (P->dropout > 0.0f && dw_rnd(h, 2u) < P->dropout * wc) continue;

                float dv = 0.0f;
                float da = 0.0f;
                float sc = 1.0f + P->size_var * dw_srnd(h, 3u);
                if (wc > 0.0f) {
                    dv = P->rand_pos * wc * dw_srnd(h, 4u);
                    da = P->rand_pos * wc * dw_srnd(h, 5u);
                    sc = sc * (1.0f + P->rand_scale * wc * dw_srnd(h, 6u)) *
                         (1.0f + (P->edge_size - 1.0f) * wc);
                }

                /* The tone is sampled per pixel, shifted with the segment, so the thickness follows
                 * the tone along the segment. */
                DW_F2 off = dw_vec_from_pat(P, k, n * dv + tn * da);
                float Dg = dw_ink_at(P, tg, sg, k, wx - off.x, wy - off.y, &S, &w, &tc);
                if (P->fade_style != DW_FADE_DISSOLVE) Dg *= S;
                if (Dg <= 1e-4f) continue;

                float t = dw_line_thick(P, Dg, 1) * sc;
                float sa = (dw_fabs(phi - (float)kk - dv) - 0.5f * t) / gl;
                float sl = dw_fabs(along - ((float)mm + 0.5f) - da) - 0.5f - P->overlap;
                float sd = dw_fmax(sa, sl);
                dw_hit_take(hit, dw_cov_strip(P, sd * P->cell, t * P->cell / gl, DW_BIG), sd * P->cell, wc, h,
                            tc);
            }
        }
    }
}

#endif /* DW_LINES_H */
