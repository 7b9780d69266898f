/* Voronoi screens: one stone per cell of a jittered lattice of seed points. A pixel belongs to the
 * cell of its nearest seed and is tested only against that cell's stone, whose outline follows a
 * normalised cell coordinate rho (0 at the seed, 1 on the cell border).
 */
#ifndef DW_VORONOI_H
#define DW_VORONOI_H

DW_FN DW_F2 dw_vor_seed(DW_PP P, int cx, int cy, dw_uint seed) {
    dw_uint h = dw_hash3(cx, cy, seed);
    float J = dw_fmin(P->irreg, 1.25f);
    float a = dw_rnd(h, 3u) + ((h & 2u) != 0u ? P->evo : -P->evo);
    return dw_f2((float)cx + 0.5f + J * (0.32f * dw_srnd(h, 1u) + 0.08f * dw_cos_turns(a)),
                 (float)cy + 0.5f + J * (0.32f * dw_srnd(h, 2u) + 0.08f * dw_sin_turns(a)));
}

/* rho of sample qq in the cell (sx, sy) of seed s0: a soft maximum over the neighbours of the
 * bisector coordinate, which rounds the cell's corners. *glen is the distance to the neighbour seed
 * of the largest term, the scale that turns rho into a distance. */
DW_FN float dw_vor_rho(DW_PP P, DW_F2 qq, DW_F2 s0, int sx, int sy, dw_uint pseed, float* glen) {
    int pebbles = P->sub == DW_VOR_PEBBLES ? 1 : 0;
    DW_F2 d = qq - s0;
    float rho = 0.0f;
    float acc = 0.0f;
    *glen = 1.0f;
    for (int j = -2; j <= 2; ++j) {
        for (int i = -2; i <= 2; ++i) {
            if (i == 0 && j == 0) continue;
            DW_F2 v = dw_vor_seed(P, sx + i, sy + j, pseed) - s0;
            float vv = dw_dot2(v, v);
            float t = 2.0f * dw_dot2(d, v) / vv; /* 1 on the bisector of the two seeds */
            if (t > rho) {
                rho = t;
                *glen = dw_sqrt(vv);
            }
            if (t > 0.0f) {
                float t2 = t * t;
                acc += pebbles != 0 ? t2 * t2 * t : t2 * t2;
            }
        }
    }
    if (acc > 0.0f) return dw_pow(acc, pebbles != 0 ? 0.2f : 0.25f);
    return 0.0f;
}

/* The nearest seed to q among the nine cells around it, with its cell in *sx, *sy; on a tie the
 * cell visited first (rows, then columns, ascending) wins. */
DW_FN DW_F2 dw_vor_nearest(DW_PP P, DW_F2 q, dw_uint pseed, int* sx, int* sy) {
    int bx = (int)dw_floor(q.x);
    int by = (int)dw_floor(q.y);
    float best = DW_BIG;
    DW_F2 s0 = dw_f2(0.0f, 0.0f);
    *sx = bx;
    *sy = by;
    for (int j = -1; j <= 1; ++j) {
        for (int i = -1; i <= 1; ++i) {
            DW_F2 s = dw_vor_seed(P, bx + i, by + j, pseed);
            DW_F2 d = q - s;
            float dd = dw_dot2(d, d);
            if (dd < best) {
                best = dd;
                *sx = bx + i;
                *sy = by + j;
                s0 = s;
            }
        }
    }
    return s0;
}

/* The factor by which a pebble's outline wobbles at pattern position q (read undisplaced). */
DW_FN float dw_pebble_wobble(DW_PP P, DW_F2 q, dw_uint pseed) {
    DW_F2 dn;
    return 1.0f + 0.07f * P->irreg * dw_gnoise(q * 1.3f, pseed + 51u, P->evo, &dn);
}

DW_FN void dw_eval_voronoi(DW_PP P, int k, const DW_G DW_F4* tg, const DW_G float* sg, float wx, float wy,
                           DW_Hit* hit) {
    dw_uint pseed = (dw_uint)P->plates[k].seed;
    DW_F2 q = dw_to_pat(P, k, wx, wy);
    int sx;
    int sy;
    DW_F2 s0 = dw_vor_nearest(P, q, pseed, &sx, &sy);

    /* One tone and one shape value per stone. */
    dw_uint h = dw_hash3(sx, sy, pseed);
    DW_F2 sw = dw_from_pat(P, k, s0);
    float S;
    float w;
    DW_F4 tc;
    float D = dw_ink_at(P, tg, sg, k, sw.x, sw.y, &S, &w, &tc);
    if (P->fade_style != DW_FADE_SHRINK && dw_rnd(h, 1u) >= S) return;
    if (P->fade_style != DW_FADE_DISSOLVE) D *= S;
    if (P->dropout > 0.0f && dw_rnd(h, 2u) < P->dropout * w) return;
    if (D <= 1e-4f) return;

    float sc = 1.0f + P->size_var * dw_srnd(h, 3u);
    DW_F2 qq = q;
    if (w > 0.0f) {
        /* Moving the sample one way moves the stone the other way inside its cell. */
        qq = q - dw_f2(dw_srnd(h, 4u), dw_srnd(h, 5u)) * (0.5f * P->rand_pos * w);
        sc = sc * (1.0f + P->rand_scale * w * dw_srnd(h, 6u)) * (1.0f + (P->edge_size - 1.0f) * w);
    }

    float glen;
    float rho = dw_vor_rho(P, qq, s0, sx, sy, pseed, &glen);

    /* Over the last percent the stones swell over their joints (and the pavers' centres close) so
     * that 100 % is solid. */
    D = dw_xfer(P, D);
    float sz = dw_vor_size(P->sub, D) * sc;
    float full = dw_full_ramp(D);

    float sdr;
    if (P->sub == DW_VOR_PEBBLES) {
        rho *= dw_pebble_wobble(P, q, pseed);
        sdr = rho - (sz + 2.0f * full);
    } else {
        /* A ring that thickens into a solid stone: inked where kin < rho < kout. */
        float kout = dw_fmin(sz, 1.0f);
        float kin = sz <= 1.0f ? 0.5f * sz : 0.5f * dw_fmax(2.0f - sz, 0.0f);
        if (sz > 1.0f) kout = 1.0f + 0.6f * (sz - 1.0f);
        kout += 2.0f * full;
        kin -= full;
        sdr = dw_fmax(rho - kout, kin - rho);
    }

    /* rho 1 lies half a seed distance from the seed. */
    float sd = sdr * glen * 0.5f * P->cell;
    dw_hit_take(hit, dw_cov(P, sd), sd, w, h, tc);
}

#endif /* DW_VORONOI_H */
