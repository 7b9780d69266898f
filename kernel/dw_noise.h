/* Stochastic screens: a smooth random field, made uniform through its measured distribution and
 * inked where it lies below the ink amount, so the inked fraction equals the ink amount. There are
 * no elements; the edge controls act as smooth displacement, swelling and holes.
 */
#ifndef DW_NOISE_H
#define DW_NOISE_H

/* The screen's field at pattern position q and its gradient *g (the warp's own derivative is left
 * out). */
DW_FN float dw_noise_field(DW_PP P, int sub, DW_F2 q, dw_uint seed, DW_F2* g) {
    float evo = P->evo;
    float irr = P->irreg;

    if (sub == DW_NOISE_PETRO) {
        /* Sixteen plane waves over half a turn of directions, each jittered inside its sixteenth;
         * neighbouring waves travel opposite ways with the evolution. */
        DW_F2 wv = dw_vnoise(q * 0.16f, seed + 5u, evo);
        DW_F2 p = q + wv * (0.55f * irr);
        float n = 0.0f;
        float gx = 0.0f;
        float gy = 0.0f;
        for (int i = 0; i < 16; ++i) {
            dw_uint hi = dw_hash(seed * 0x2545F491u + (dw_uint)i * 0x9E3779B9u + 77u);
            float ang = ((float)i + 0.8f * dw_u01(hi)) * (0.5f / 16.0f);
            float kx = dw_cos_turns(ang) / 0.9f;
            float ky = dw_sin_turns(ang) / 0.9f;
            float ph = kx * p.x + ky * p.y + dw_u01(dw_hash(hi)) + ((i & 1) != 0 ? evo : -evo);
            n += dw_cos_turns(ph);
            float s = -DW_TAU * dw_sin_turns(ph);
            gx += kx * s;
            gy += ky * s;
        }
        *g = dw_f2(gx * 0.35355339f, gy * 0.35355339f);
        return n * 0.35355339f;
    }
    if (sub == DW_NOISE_PLASMA) {
        DW_F2 wv = dw_vnoise(q * 0.42f, seed + 7u, evo);
        DW_F2 p = (q + wv * (0.75f * irr)) * 1.45f;
        DW_F2 gn;
        float n = dw_fbm(p, 2, seed, evo, &gn);
        *g = gn * 1.45f;
        return n;
    }
    /* grain and any other value */
    DW_F2 wv = dw_vnoise(q * 0.5f, seed + 9u, evo);
    DW_F2 p = (q + wv * (0.35f * irr)) * 1.9f;
    DW_F2 gn;
    float n = dw_fbm(p, 3, seed, evo, &gn);
    *g = gn * 1.9f;
    return n;
}

DW_FN void dw_eval_noise(DW_PP P, int k, const DW_G DW_F4* tg, const DW_G float* sg, float wx, float wy,
                         DW_Hit* hit) {
    dw_uint pseed = (dw_uint)P->plates[k].seed;
    DW_F2 q = dw_to_pat(P, k, wx, wy);

    /* The fade style plays no part: without elements the ink always shrinks with the shape. */
    float S;
    float w;
    DW_F4 tc;
    float D = dw_ink_at(P, tg, sg, k, wx, wy, &S, &w, &tc);
    D *= S;

    if (w > 0.0f) {
        DW_F2 dn;
        if (P->rand_pos > 0.0f) q = q + dw_vnoise(q * 0.45f, pseed + 31u, P->evo) * (2.2f * P->rand_pos * w);
        float sm = 1.0f + (P->edge_size - 1.0f) * w;
        if (P->rand_scale > 0.0f) {
            float gn = dw_gnoise(q * 0.3f, pseed + 37u, P->evo, &dn);
            sm *= 1.0f + P->rand_scale * w * dw_clampf(2.5f * gn, -1.0f, 1.0f);
        }
        D *= sm;
        if (P->dropout > 0.0f) {
            float v = 0.5f + 1.4f * dw_gnoise(q * 0.6f, pseed + 41u, P->evo, &dn);
            D *= dw_clamp01((v - P->dropout * w) * 6.0f + 0.5f);
        }
    }

    DW_F2 g;
    float n = dw_noise_field(P, P->sub, q, pseed, &g);
    float slope;
    float U = dw_cdf(P->sub, n, &slope);

    /* First-order distance to the level set U = D, in world units. */
    float gw = dw_fmax(slope * dw_len2(g) * P->inv_cell, 1e-6f);
    float sd = (U - dw_fmin(D, 1.0001f)) / gw;
    if (D >= 1.0f) {
        sd = -DW_BIG;
    } else if (D <= 1e-4f) {
        sd = DW_BIG;
    }

    /* One colour choice per block of 2 x 2 cells. */
    dw_uint hr = dw_hash3((int)dw_floor(q.x * 0.5f), (int)dw_floor(q.y * 0.5f), pseed);
    dw_hit_take(hit, dw_cov(P, sd), sd, w, hr, tc);
}

#endif /* DW_NOISE_H */
