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

/* Where seeds and neighbourhoods come from: made on the spot here; a build may instead look them up
 * among those made once per frame (by these same functions). */
#ifndef DW_VOR_SEED
#define DW_VOR_SEED dw_vor_seed
#endif

/* Neighbour (sx, sy) of the seed s0: the vector to its seed, its square and its length. */
DW_FN DW_F4 dw_vor_nb(DW_PP P, int sx, int sy, DW_F2 s0, dw_uint pseed) {
    DW_F2 v = DW_VOR_SEED(P, sx, sy, pseed) - s0;
    float vv = dw_dot2(v, v);
    return dw_f4(v.x, v.y, vv, dw_sqrt(vv));
}

#ifndef DW_VOR_NB
#define DW_VOR_HOOD(P, sx, sy, s0, pseed)
#define DW_VOR_NB(P, sx, sy, i, j, s0, pseed) dw_vor_nb((P), (sx) + (i), (sy) + (j), (s0), (pseed))
#endif

/* rho of sample qq in the cell (sx, sy) of seed s0: a soft maximum over the neighbours of the
 * bisector coordinate, which rounds the cell's corners. *glen is the distance to the neighbour seed
 * of the largest term, the scale that turns rho into a distance. */
DW_FN float dw_vor_rho(DW_PP P, DW_F2 qq, DW_F2 s0, int sx, int sy, dw_uint pseed, float* glen) {
    int pebbles = P->sub == DW_VOR_PEBBLES ? 1 : 0;
    DW_F2 d = qq - s0;
    float rho = 0.0f;
    float acc = 0.0f;
    *glen = 1.0f;
    DW_VOR_HOOD(P, sx, sy, s0, pseed)
    for (int j = -2; j <= 2; ++j) {
        for (int i = -2; i <= 2; ++i) {
            if (i == 0 && j == 0) continue;
            DW_F4 nb = DW_VOR_NB(P, sx, sy, i, j, s0, pseed);
            float t = 2.0f * (d.x * nb.x + d.y * nb.y) / nb.z; /* 1 on the bisector of the two seeds */
            if (t > rho) {
                rho = t;
                *glen = nb.w;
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
            DW_F2 s = DW_VOR_SEED(P, bx + i, by + j, pseed);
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

/* Stone (sx, sy) of plate k with seed s0: one tone and one shape value per stone. */
DW_FN void dw_vor_make(DW_PP P, int k, const DW_G DW_F4* tg, const DW_G float* sg, int sx, int sy, DW_F2 s0,
                       DW_VorRec* r) {
    dw_uint pseed = (dw_uint)P->plates[k].seed;
    dw_uint h = dw_hash3(sx, sy, pseed);
    DW_F2 sw = dw_from_pat(P, k, s0);
    float S;
    float w;
    DW_F4 tc;
    float D = dw_ink_at(P, tg, sg, k, sw.x, sw.y, &S, &w, &tc);
    r->on = 0;
    r->h = h;
    r->w = w;
    r->tc = tc;
    r->off = dw_f2(0.0f, 0.0f);
    r->sz = 0.0f;
    r->full = 0.0f;
    if (dw_elem_keep(P, h, S, w, &D) == 0) return;
    float sc = dw_elem_scale(P, h, w);
    /* Moving the sample one way moves the stone the other way inside its cell. */
    if (w > 0.0f) r->off = dw_f2(dw_srnd(h, 4u), dw_srnd(h, 5u)) * (0.5f * P->rand_pos * w);
    /* Over the last percent the stones swell over their joints (and the pavers' centres close) so
     * that 100 % is solid. */
    D = dw_xfer(P, D);
    r->sz = dw_vor_size(P->sub, D) * sc;
    r->full = dw_full_ramp(D);
    r->on = 1;
}

#ifndef DW_VOR_RECORD
#define DW_VOR_RECORD(P, k, tg, sg, sx, sy, s0, tmp) \
    (dw_vor_make((P), (k), (tg), (sg), (sx), (sy), (s0), (tmp)), (tmp))
#endif

DW_FN void dw_eval_voronoi(DW_PP P, int k, const DW_G DW_F4* tg, const DW_G float* sg, float wx, float wy,
                           DW_Hit* hit) {
    dw_uint pseed = (dw_uint)P->plates[k].seed;
    DW_F2 q = dw_to_pat(P, k, wx, wy);
    int sx;
    int sy;
    DW_F2 s0 = dw_vor_nearest(P, q, pseed, &sx, &sy);

    DW_VorRec tmp;
    const DW_VorRec* r = DW_VOR_RECORD(P, k, tg, sg, sx, sy, s0, &tmp);
    if (r->on == 0) return;
    DW_F2 qq = q;
    if (r->w > 0.0f) qq = q - r->off;

    float glen;
    float rho = dw_vor_rho(P, qq, s0, sx, sy, pseed, &glen);
    float sz = r->sz;
    float full = r->full;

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
    dw_hit_take(hit, dw_cov(P, sd), sd, r->w, r->h, r->tc);
}

#endif /* DW_VORONOI_H */
