// Stochastic screens, several pixels per instruction: part of one fast-pass variant (see fast_simd.h).
//
// The gradient noise under Grain and Plasma is interpolated on vectors; a run that lies in one lattice
// cell reads its four corner gradients from the per-frame lattice records, any other run makes every
// lane's corner gradients on vectors. The arithmetic is dw_gnoise, dw_fbm, dw_vnoise,
// dw_noise_field and dw_eval_noise (dw_math.h, dw_noise.h) written on vectors operation for operation;
// Petroglyph's plane waves use the renderer's polynomial sine on vectors.
#pragma once

#include "engine/fast_simd.h"

// dw_sin_turns.
static inline VF vsin_turns(VF t) {
    t = t - vfloor(t + 0.5f);
    t = t > 0.25f ? 0.5f - t : (t < -0.25f ? -0.5f - t : t);
    const VF a = t * DW_TAU;
    const VF a2 = a * a;
    return a * (1.0f + a2 * (-0.16666666667f +
                             a2 * (0.00833333333f + a2 * (-0.000198412698f + a2 * 2.75573192e-6f))));
}

// dw_gvec at lattice points (ix[i], iy[i]): the gradient turned by the evolution.
static inline void vgvec(VI ix, VI iy, dw_uint seed, float evo, VF* gx, VF* gy) {
    const VU h = vhash3(ix, iy, seed);
    const VF u = __builtin_convertvector((VI)(h >> 8u), VF) * (1.0f / 16777216.0f);
    const VF a = u + ((h & 1u) != 0u ? vsplat(evo) : vsplat(-evo));
    *gx = vsin_turns(a + 0.25f);
    *gy = vsin_turns(a);
}

// dw_gnoise at points (px, py): the value, and (kDerivative) the exact derivative in (dnx, dny). The value
// is the same either way; callers that read no derivative use vgnoise_value.
template <bool kDerivative>
static inline VF vgnoise_t(VF px, VF py, dw_uint seed, float evo, VF* dnx, VF* dny) {
    const VF fx = vfloor(px);
    const VF fy = vfloor(py);
    const VI ix = __builtin_convertvector(fx, VI);
    const VI iy = __builtin_convertvector(fy, VI);
    const VF x = px - fx;
    const VF y = py - fy;

    const VF ux = x * x * x * (x * (6.0f * x - 15.0f) + 10.0f);
    const VF uy = y * y * y * (y * (6.0f * y - 15.0f) + 10.0f);

    VF gax = vsplat(0.0f), gay = gax, gbx = gax, gby = gax, gcx = gax, gcy = gax, gdx = gax, gdy = gax;
    if (vall((ix == ix[0]) & (iy == iy[0]))) {
        const DW_F2* g = dw_gcell_cached(ix[0], iy[0], seed, evo, nullptr);
        // one lattice cell under the whole run, as mostly for the slow warps and the first octave
        gax = vsplat(g[0].x);
        gay = vsplat(g[0].y);
        gbx = vsplat(g[1].x);
        gby = vsplat(g[1].y);
        gcx = vsplat(g[2].x);
        gcy = vsplat(g[2].y);
        gdx = vsplat(g[3].x);
        gdy = vsplat(g[3].y);
    } else {
        // The run crosses lattice cells. A coarse lattice (the value-only callers: warps, edge noise, the
        // pebbles' wobble) has cells of many pixels, whose records serve many runs: up to a few cells are
        // read from them, each for its lanes. Fine octaves cross several cells whose records would mostly
        // be made for a lane or two: each lane's four corner gradients are made here instead, all lanes at
        // once.
        bool done = false;
        if constexpr (!kDerivative) {
            constexpr int kMaxCells = 3;
            VI todo = vsplat_i(-1);
            int cells = 0;
            for (int i0 = 0; i0 < kLanes; ++i0) {
                if (todo[i0] == 0) continue;
                if (++cells > kMaxCells) break;
                const VI m = todo & (ix == ix[i0]) & (iy == iy[i0]);
                todo &= ~m;
                const DW_F2* g = dw_gcell_cached(ix[i0], iy[i0], seed, evo, nullptr);
                gax = m ? vsplat(g[0].x) : gax;
                gay = m ? vsplat(g[0].y) : gay;
                gbx = m ? vsplat(g[1].x) : gbx;
                gby = m ? vsplat(g[1].y) : gby;
                gcx = m ? vsplat(g[2].x) : gcx;
                gcy = m ? vsplat(g[2].y) : gcy;
                gdx = m ? vsplat(g[3].x) : gdx;
                gdy = m ? vsplat(g[3].y) : gdy;
            }
            done = cells <= kMaxCells;
        }
        if (!done) {
            const VI ix1 = ix + 1;
            const VI iy1 = iy + 1;
            vgvec(ix, iy, seed, evo, &gax, &gay);
            vgvec(ix1, iy, seed, evo, &gbx, &gby);
            vgvec(ix, iy1, seed, evo, &gcx, &gcy);
            vgvec(ix1, iy1, seed, evo, &gdx, &gdy);
        }
    }

    const VF va = gax * x + gay * y;
    const VF vb = gbx * (x - 1.0f) + gby * y;
    const VF vc = gcx * x + gcy * (y - 1.0f);
    const VF vd = gdx * (x - 1.0f) + gdy * (y - 1.0f);
    const VF k = va - vb - vc + vd;

    const VF v = va + ux * (vb - va) + uy * (vc - va) + ux * uy * k;
    if constexpr (kDerivative) {
        const VF dux = 30.0f * x * x * (x * (x - 2.0f) + 1.0f);
        const VF duy = 30.0f * y * y * (y * (y - 2.0f) + 1.0f);
        *dnx = gax + ux * (gbx - gax) + uy * (gcx - gax) + ux * uy * (gax - gbx - gcx + gdx) +
               dux * (vb - va + uy * k);
        *dny = gay + ux * (gby - gay) + uy * (gcy - gay) + ux * uy * (gay - gby - gcy + gdy) +
               duy * (vc - va + ux * k);
    } else {
        (void)dnx;
        (void)dny;
    }
    return v;
}

static inline VF vgnoise(VF px, VF py, dw_uint seed, float evo, VF* dnx, VF* dny) {
    return vgnoise_t<true>(px, py, seed, evo, dnx, dny);
}

// dw_gnoise's value alone.
static inline VF vgnoise_value(VF px, VF py, dw_uint seed, float evo) {
    return vgnoise_t<false>(px, py, seed, evo, nullptr, nullptr);
}

// dw_fbm.
static inline VF vfbm(VF px, VF py, int octaves, dw_uint seed, float evo, VF* dnx, VF* dny) {
    VF sum = vsplat(0.0f);
    VF gx = vsplat(0.0f);
    VF gy = vsplat(0.0f);
    float amp = 1.0f;
    float frq = 1.0f;
    for (int o = 0; o < octaves; ++o) {
        const VF pox = px * frq + 13.7f * (float)o;
        const VF poy = py * frq - 7.3f * (float)o;
        VF gix;
        VF giy;
        const VF v = vgnoise(pox, poy, seed + 101u * (dw_uint)o, evo * (float)(o + 1), &gix, &giy);
        sum += amp * v;
        gx += gix * (amp * frq);
        gy += giy * (amp * frq);
        amp *= 0.5f;
        frq *= 2.0f;
    }
    *dnx = gx;
    *dny = gy;
    return sum;
}

// dw_vnoise.
static inline void vvnoise(VF px, VF py, dw_uint seed, float evo, VF* ax, VF* ay) {
    *ax = vgnoise_value(px, py, seed, evo);
    *ay = vgnoise_value(px + 31.7f, py + 11.3f, seed + 977u, evo);
}

// dw_noise_field for Petroglyph: sixteen plane waves over a warped position, their directions and
// phases from the plate's per-frame table.
static inline VF vpetro_field(const DW_Params* P, int k, VF qx, VF qy, dw_uint seed, VF* gx, VF* gy) {
    const dw::fast::WaveSlot& wt = dw_waves_cached(P, k, seed);
    VF wx;
    VF wy;
    vvnoise(qx * 0.16f, qy * 0.16f, seed + 5u, P->evo, &wx, &wy);
    const float amp = 0.55f * P->irreg;
    const VF px = qx + wx * amp;
    const VF py = qy + wy * amp;
    VF nsum = vsplat(0.0f);
    VF sx = vsplat(0.0f);
    VF sy = vsplat(0.0f);
    for (int i = 0; i < dw::fast::kWaves; ++i) {
        const VF ph = wt.kx[i] * px + wt.ky[i] * py + wt.ph[i] + wt.ev[i];
        nsum += vsin_turns(ph + 0.25f);
        const VF s = -DW_TAU * vsin_turns(ph);
        sx += wt.kx[i] * s;
        sy += wt.ky[i] * s;
    }
    *gx = sx * 0.35355339f;
    *gy = sy * 0.35355339f;
    return nsum * 0.35355339f;
}

// dw_noise_field for Grain and Plasma.
static inline VF vnoise_field(const DW_Params* P, int k, VF qx, VF qy, dw_uint seed, VF* gx, VF* gy) {
    if (P->sub == DW_NOISE_PETRO) return vpetro_field(P, k, qx, qy, seed, gx, gy);
    const float evo = P->evo;
    const float irr = P->irreg;
    const bool plasma = P->sub == DW_NOISE_PLASMA;
    const float warp_f = plasma ? 0.42f : 0.5f;
    const float warp_a = plasma ? 0.75f : 0.35f;
    const float zoom = plasma ? 1.45f : 1.9f;
    VF wx;
    VF wy;
    vvnoise(qx * warp_f, qy * warp_f, seed + (plasma ? 7u : 9u), evo, &wx, &wy);
    const VF px = (qx + wx * (warp_a * irr)) * zoom;
    const VF py = (qy + wy * (warp_a * irr)) * zoom;
    VF gnx;
    VF gny;
    const VF n = vfbm(px, py, plasma ? 2 : 3, seed, evo, &gnx, &gny);
    *gx = gnx * zoom;
    *gy = gny * zoom;
    return n;
}

// dw_cdf lane by lane, with its operations: the table's value and slope at each lane's field value.
static inline VF vcdf(int sub, VF n, VF* slope) {
    sub = DW_ICLAMP(sub, 0, DW_NUM_NOISE - 1);
    const float lo = dw_cdf_range[2 * sub];
    const float hi = dw_cdf_range[2 * sub + 1];
    const float sc = 128.0f / (hi - lo);
    const VF t = (n - lo) * sc;
    const VI below = ~(t > 0.0f);  // also NaN
    const VI above = t >= 128.0f;
    const VI inside = ~(below | above);
    VI i = __builtin_convertvector(inside ? t : vsplat(0.0f), VI);
    i = i > 127 ? vsplat_i(127) : i;
    const VF f = t - __builtin_convertvector(i, VF);
    const float* lut = dw_cdf_lut + sub * DW_CDF_N;
    VF a;
    VF b;
    for (int l = 0; l < kLanes; ++l) {
        a[l] = lut[i[l]];
        b[l] = lut[i[l] + 1];
    }
    *slope = inside ? (b - a) * sc : vsplat(0.0f);
    return below ? vsplat(0.0f) : above ? vsplat(1.0f) : a + (b - a) * f;
}

// Where the edge weight w is above 0 (lanes of m), the edge controls displace the field, swell the ink and
// hole it (dw_eval_noise).
static inline void vnoise_edge(const DW_Params* P, dw_uint pseed, VI m, VF w, VF* qx, VF* qy, VF* D) {
    if (P->rand_pos > 0.0f) {
        VF ax;
        VF ay;
        vvnoise(*qx * 0.45f, *qy * 0.45f, pseed + 31u, P->evo, &ax, &ay);
        const VF s = 2.2f * P->rand_pos * w;
        *qx = m ? *qx + ax * s : *qx;
        *qy = m ? *qy + ay * s : *qy;
    }
    VF sm = 1.0f + (P->edge_size - 1.0f) * w;
    if (P->rand_scale > 0.0f) {
        const VF gn = vgnoise_value(*qx * 0.3f, *qy * 0.3f, pseed + 37u, P->evo);
        sm *= 1.0f + P->rand_scale * w * vclamp(2.5f * gn, -1.0f, 1.0f);
    }
    VF d = *D * sm;
    if (P->dropout > 0.0f) {
        const VF v = 0.5f + 1.4f * vgnoise_value(*qx * 0.6f, *qy * 0.6f, pseed + 41u, P->evo);
        d *= vclamp01((v - P->dropout * w) * 6.0f + 0.5f);
    }
    *D = m ? d : *D;
}

// Output pixels (x, y) .. (x + n - 1, y) of a stochastic screen, n <= kLanes, into out[0 .. n).
static inline void shade_noise_run(const DW_Params* P, const DW_F4* in, const DW_F4* tg, const float* sg,
                                   int x, int y, int n, DW_F4* out) {
    VRun run;
    vrun_begin(P, x, y, n, &run);
    VAcc acc;
    vacc_begin(P, in, run, &acc);
    VInk ink;
    vink_sample(P, tg, sg, run, &ink);
    const VI edge = ink.w > 0.0f;
    const bool any_edge = vany(edge);
    for (int k = 0; k < P->num_plates; ++k) {
        const dw_uint pseed = (dw_uint)P->plates[k].seed;
        VF qx;
        VF qy;
        vto_pat(P, k, run.wx, run.wy, &qx, &qy);
        VF D = vink_plate(P, ink, k);
        if (any_edge) vnoise_edge(P, pseed, edge, ink.w, &qx, &qy, &D);

        // Where the ink is full or nil the distance is fixed and the field is not read: a run all of whose
        // pixels are so needs no octave of it.
        const VI fixed = (D >= 1.0f) | (D <= 1e-4f);
        VF sd = D >= 1.0f ? vsplat(-DW_BIG) : vsplat(DW_BIG);
        if (!vall(fixed)) {
            VF gx;
            VF gy;
            const VF nf = vnoise_field(P, k, qx, qy, pseed, &gx, &gy);
            VF slope;
            const VF U = vcdf(P->sub, nf, &slope);
            // First-order distance to the level set U = D, in world units.
            const VF gw = vmax(slope * vlen(gx, gy) * P->inv_cell, 1e-6f);
            sd = fixed ? sd : (U - vmin(D, 1.0001f)) / gw;
        }

        // One colour choice per block of 2 x 2 cells.
        const VU hr = vhash3(vfloor_i(qx * 0.5f), vfloor_i(qy * 0.5f), pseed);
        VHit hit = vhit_empty();
        vhit_take(&hit, vsplat_i(-1), vcov(P, sd), sd, ink.w, hr, ink.tx, ink.ty, ink.tz, ink.tw);
        vpx_plate(P, k, hit, &acc);
    }
    vpx_end(P, sg, run, n, acc, out);
}
