/* Pattern space, coverage from signed distance, and the dot lattices.
 *
 * One element per lattice cell in pattern space (the plate's rotated, cell-scaled frame). Every
 * position is derived from absolute world coordinates, so any band or tile of a frame computes the
 * same elements; every random choice comes from the cell's hash, so an element's fate is the same
 * in every pixel it touches.
 */
#ifndef DW_DOTS_H
#define DW_DOTS_H

/* ---- pattern space ------------------------------------------------------------------------ */

DW_FN DW_F2 dw_to_pat(DW_PP P, int k, float wx, float wy) {
    float c = P->plates[k].cos_t;
    float s = P->plates[k].sin_t;
    float dx = wx - P->plates[k].org_x;
    float dy = wy - P->plates[k].org_y;
    /* Held within 1e8 cells, so that cell indices taken from it stay integers: beyond 2^24 a float
     * has no fraction left anyway, and extreme drift or offset could otherwise overflow them. */
    return dw_f2(dw_clampf((dx * c + dy * s) * P->inv_cell, -1.0e8f, 1.0e8f),
                 dw_clampf((-dx * s + dy * c) * P->inv_cell, -1.0e8f, 1.0e8f));
}

DW_FN DW_F2 dw_from_pat(DW_PP P, int k, DW_F2 q) {
    float c = P->plates[k].cos_t;
    float s = P->plates[k].sin_t;
    return dw_f2(P->plates[k].org_x + (q.x * c - q.y * s) * P->cell,
                 P->plates[k].org_y + (q.x * s + q.y * c) * P->cell);
}

DW_FN DW_F2 dw_vec_from_pat(DW_PP P, int k, DW_F2 v) {
    float c = P->plates[k].cos_t;
    float s = P->plates[k].sin_t;
    return dw_f2((v.x * c - v.y * s) * P->cell, (v.x * s + v.y * c) * P->cell);
}

/* ---- coverage ----------------------------------------------------------------------------- */

/* A ramp one render px wide centred on the edge. */
DW_FN float dw_cov(DW_PP P, float sd) {
    if (P->hard != 0) return sd < 0.0f ? 1.0f : 0.0f;
    return dw_clamp01(0.5f - sd / P->aa);
}

/* Box-filter area of a strip of width wd between gaps of width gp: a plain ramp would overdraw a
 * strip (or a gap) thinner than a pixel. */
DW_FN float dw_cov_strip(DW_PP P, float sd, float wd, float gp) {
    if (P->hard != 0) return sd < 0.0f ? 1.0f : 0.0f;
    float c = dw_fmin(0.5f - sd / P->aa, wd / P->aa);
    c = dw_fmax(c, 1.0f - gp / P->aa);
    return dw_clamp01(c);
}

/* ---- lattice warps ------------------------------------------------------------------------ */

DW_FN DW_F2 dw_lat_warp(DW_PP P, DW_F2 c, dw_uint seed) {
    float A = P->wave_amp;
    float L = P->wave_len;
    float e = P->evo;
    int sub = P->sub;
    if (sub == DW_LAT_MESH) {
        return dw_f2(A * dw_sin_turns(c.y / L + e), A * 0.7f * dw_sin_turns(c.x * 0.83f / L + 0.31f + e));
    }
    if (sub == DW_LAT_DIAGMESH) {
        float Ld = L * 1.41421356f;
        return dw_f2(A * dw_sin_turns((c.x + c.y) / Ld + e), A * dw_sin_turns((c.x - c.y) / Ld + 0.25f + e));
    }
    if (sub == DW_LAT_ROWWAVE) {
        return dw_f2(0.0f, A * dw_sin_turns(c.x / L + e));
    }
    if (sub == DW_LAT_NOISEWARP) {
        return dw_vnoise(dw_f2(c.x / L, c.y / L), seed + 4099u, e) * (2.0f * A);
    }
    return dw_f2(0.0f, 0.0f);
}

/* ---- elements ----------------------------------------------------------------------------- */

/* Element (cx, cy) of plate k: its centre, fate, colour data and size, from the element alone. Tone,
 * shape and edge weight are read at the element's real centre, not at the pixel. */
DW_FN void dw_dot_make(DW_PP P, int k, const DW_G DW_F4* tg, const DW_G float* sg, int cx, int cy,
                       DW_DotRec* r) {
    dw_uint pseed = (dw_uint)P->plates[k].seed;
    dw_uint h = dw_hash3(cx, cy, pseed);
    DW_F2 c = dw_f2((float)cx + 0.5f, (float)cy + 0.5f);
    DW_F2 cr = c + dw_lat_warp(P, c, pseed);
    /* Mesh Wave bends the whole tiling (a domain warp, so the elements still tile); the other
     * variants move rigid elements to warped or jittered positions. */
    if (P->sub != DW_LAT_MESH) c = cr;

    if (P->sub == DW_LAT_JITTER) {
        float J = P->irreg;
        float a = dw_rnd(h, 11u) + ((h & 4u) != 0u ? P->evo : -P->evo);
        c = c + dw_f2(0.36f * J * dw_srnd(h, 12u) + 0.09f * J * dw_cos_turns(a),
                      0.36f * J * dw_srnd(h, 13u) + 0.09f * J * dw_sin_turns(a));
        cr = c;
    }

    DW_F2 cw = dw_from_pat(P, k, cr);
    float S;
    float w;
    DW_F4 tc;
    float D = dw_ink_at(P, tg, sg, k, cw.x, cw.y, &S, &w, &tc);
    r->on = 0;
    r->h = h;
    r->w = w;
    r->tc = tc;
    r->c = c;

    if (dw_elem_keep(P, h, S, w, &D) == 0) return;
    float sc = dw_elem_scale(P, h, w);
    /* The displaced element keeps the tone of where it came from. */
    if (w > 0.0f) c = c + dw_f2(dw_srnd(h, 4u), dw_srnd(h, 5u)) * (P->rand_pos * w);
    float rot = P->elem_rot + P->rand_rot * w * dw_srnd(h, 7u);

    r->on = 1;
    r->c = c;
    r->e = dw_elem_make(P, dw_xfer(P, D), sc, rot);
}

/* Where an element's record comes from: made on the spot here; a build may instead look it up among
 * records made once per frame (the same function makes those). tmp is storage for one record. */
#ifndef DW_DOT_RECORD
#define DW_DOT_RECORD(P, k, tg, sg, cx, cy, tmp) (dw_dot_make((P), (k), (tg), (sg), (cx), (cy), (tmp)), (tmp))
#endif

/* Jittered and rigidly warped lattices leave pinholes between elements even at 100 %: fill them over
 * the last half percent so that solid areas are solid. dmax is the largest coverage parameter among
 * the pixel's elements, mesh is 1 when the lattice shades in the warped frame. */
DW_FN void dw_dots_fill(DW_PP P, int k, const DW_G DW_F4* tg, const DW_G float* sg, float wx, float wy, int mesh,
                        float dmax, DW_Hit* hit) {
    if (P->sub != DW_LAT_SQUARE && mesh == 0 && dmax > 0.99f && hit->cov < 1.0f) {
        float S;
        float w;
        DW_F4 tc;
        float D = dw_ink_at(P, tg, sg, k, wx, wy, &S, &w, &tc);
        float Dp = D * S;
        if (P->dropout > 0.0f) Dp *= 1.0f - P->dropout * w;
        float fill = dw_clamp01((dw_xfer(P, Dp) - 0.995f) * 200.0f);
        if (fill > hit->cov) {
            if (hit->sd >= DW_BIG) {
                hit->w = w;
                hit->tc = tc;
            }
            hit->cov = fill;
        }
    }
}

/* ---- evaluator ---------------------------------------------------------------------------- */

DW_FN void dw_eval_dots(DW_PP P, int k, const DW_G DW_F4* tg, const DW_G float* sg, float wx, float wy,
                        DW_Hit* hit) {
    dw_uint pseed = (dw_uint)P->plates[k].seed;
    DW_F2 q = dw_to_pat(P, k, wx, wy);
    DW_F2 ql = q - dw_lat_warp(P, q, pseed);

    /* Mesh Wave shades in the warped frame. */
    int dw = P->sub == DW_LAT_MESH ? 1 : 0;
    DW_F2 qe = dw != 0 ? ql : q;

    float e = P->e_max;
    int cx0 = (int)dw_ceil(ql.x - e - 0.5f);
    int cx1 = (int)dw_floor(ql.x + e - 0.5f);
    int cy0 = (int)dw_ceil(ql.y - e - 0.5f);
    int cy1 = (int)dw_floor(ql.y + e - 0.5f);

    float dmax = 0.0f;
    for (int cy = cy0; cy <= cy1; ++cy) {
        for (int cx = cx0; cx <= cx1; ++cx) {
            DW_DotRec tmp;
            const DW_DotRec* r = DW_DOT_RECORD(P, k, tg, sg, cx, cy, &tmp);
            if (r->on == 0) continue;
            dmax = dw_fmax(dmax, r->e.D);
            float sd = dw_elem_sd_at(P, qe - r->c, &r->e);
            dw_hit_take(hit, dw_cov(P, sd * P->cell), sd * P->cell, r->w, r->h, r->tc);
        }
    }

    dw_dots_fill(P, k, tg, sg, wx, wy, dw, dmax, hit);
}

#endif /* DW_DOTS_H */
