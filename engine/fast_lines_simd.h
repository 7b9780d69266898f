// Line screens, several pixels per instruction: part of one fast-pass variant (see fast_simd.h).
//
// Whole lines have no elements: each pixel reads the ink once (shared by its plates) and measures its
// distance to the nearest level line of each family. Lines cut into segments by the edge controls are
// elements one cell long, walked like dot cells. The arithmetic is dw_eval_lines (dw_lines.h) written on
// vectors operation for operation; screens whose field needs sines or angles (waves, rings, spirals)
// take the renderer's own dw_line_phi lane by lane.
#pragma once

#include "engine/fast_simd.h"

// dw_cov_strip.
static inline VF vcov_strip(const DW_Params* P, VF sd, VF wd, VF gp) {
    if (P->hard != 0) return sd < 0.0f ? vsplat(1.0f) : vsplat(0.0f);
    VF c = vmin(0.5f - sd / P->aa, wd / P->aa);
    c = vmax(c, 1.0f - gp / P->aa);
    return vclamp01(c);
}

// Line family fam of plate k at pattern points q: the field, its gradient and the coordinate along the
// line. The straight field (also the crosshatch's first family) and the crosshatch's second are written
// here; the others per lane.
static inline void vline_phi(const DW_Params* P, int fam, VF qx, VF qy, VF* phi, VF* gx, VF* gy, VF* along) {
    const int sub = P->sub;
    if (sub == DW_LINE_WAVE_A || sub == DW_LINE_WAVE_V || sub == DW_LINE_WAVE_H || sub == DW_LINE_RINGS ||
        sub == DW_LINE_SPIRAL) {
        for (int i = 0; i < kLanes; ++i) {
            DW_F2 g;
            float al;
            (*phi)[i] = dw_line_phi(P, fam, dw_f2(qx[i], qy[i]), &g, &al);
            (*gx)[i] = g.x;
            (*gy)[i] = g.y;
            (*along)[i] = al;
        }
        return;
    }
    if (sub == DW_LINE_CROSS && fam == 1) {
        *phi = qx;
        *gx = vsplat(1.0f);
        *gy = vsplat(0.0f);
        *along = qy;
        return;
    }
    *phi = qy;
    *gx = vsplat(0.0f);
    *gy = vsplat(1.0f);
    *along = qx;
}

// One line family at a run's pattern points: field, gradient, the coordinate along the line and the
// gradient's length (held above 1e-4).
struct VLine {
    VF phi, gx, gy, along, gl;
};

static inline VLine vline_at(const DW_Params* P, int fam, VF qx, VF qy) {
    VLine l;
    vline_phi(P, fam, qx, qy, &l.phi, &l.gx, &l.gy, &l.along);
    l.gl = vmax(vlen(l.gx, l.gy), 1e-4f);
    return l;
}

// Plate k of a line screen cut into segments (dw_eval_lines' segmented branch). The run walks the union
// of its lanes' candidate segments (lines, then segments along them, ascending), each lane taking only its
// own, so every lane sees its pixel's segments in the per-pixel order. A segment's keep, drop and colour
// come from the shape at its centre, read per lane; the tone is the pixel's own sample unless the segment
// moved, in which case that lane reads it where the segment took it.
static inline void vlines_segments(const DW_Params* P, int k, const DW_F4* tg, const float* sg,
                                   const VRun& run, const VInk& ink, VHit* hit) {
    const dw_uint pseed = (dw_uint)P->plates[k].seed;
    const float c = P->plates[k].cos_t;
    const float s = P->plates[k].sin_t;
    const float ox = P->plates[k].org_x;
    const float oy = P->plates[k].org_y;
    const float cell = P->cell;
    const bool cross = P->sub == DW_LINE_CROSS;
    VF qx;
    VF qy;
    vto_pat(P, k, run.wx, run.wy, &qx, &qy);
    const VF D0 = vplate_tone(P, ink.tx, ink.ty, ink.tz, ink.tw, k);
    for (int fam = 0; fam < (cross ? 2 : 1); ++fam) {
        const VLine ln = vline_at(P, fam, qx, qy);
        const VF phi = ln.phi, gx = ln.gx, gy = ln.gy, along = ln.along, gl = ln.gl;
        const VF gl2 = gl * gl;
        const VF nx = gx / gl2;
        const VF ny = gy / gl2;
        const VF tnx = -gy / gl;
        const VF tny = gx / gl;
        const float e = P->e_max;
        const float ea = 0.5f + P->rand_pos + P->overlap;
        const VI k0 = vceil_i(phi - e);
        const VI k1 = vfloor_i(phi + e);
        const VI m0 = vfloor_i(along - ea);
        const VI m1 = vfloor_i(along + ea);
        int k_lo, k_hi, m_lo, m_hi;
        vspan(k0, k1, &k_lo, &k_hi);
        vspan(m0, m1, &m_lo, &m_hi);
        for (int kk = k_lo; kk <= k_hi; ++kk) {
            const VI mk = (k0 <= kk) & (k1 >= kk);
            if (!vany(mk)) continue;
            const VF dphi = phi - (float)kk;
            for (int mm = m_lo; mm <= m_hi; ++mm) {
                VI m = mk & (m0 <= mm) & (m1 >= mm);
                if (!vany(m)) continue;
                const dw_uint h = dw_hash3(kk * 2 + fam, mm, pseed);

                // Keep, drop and colour from the shape at the segment's centre.
                const float mc = (float)mm + 0.5f;
                const VF da0 = mc - along;
                VF Sc = vsplat(1.0f);
                VF wc = vsplat(P->rand_everywhere == 1 ? 1.0f : 0.0f);
                if (P->has_shape != 0) {
                    const VF qcx = qx - nx * dphi + tnx * da0;
                    const VF qcy = qy - ny * dphi + tny * da0;
                    const VF cwx = ox + (qcx * c - qcy * s) * cell;
                    const VF cwy = oy + (qcx * s + qcy * c) * cell;
                    for (int i = 0; i < kLanes; ++i) {
                        if (m[i] == 0) continue;
                        float wl;
                        Sc[i] = dw_zone(P, sg, cwx[i], cwy[i], &wl);
                        wc[i] = wl;
                    }
                }
                if (P->fade_style != DW_FADE_SHRINK) m &= !(dw_rnd(h, 1u) >= Sc);
                if (P->dropout > 0.0f) m &= !(dw_rnd(h, 2u) < P->dropout * wc);
                if (!vany(m)) continue;

                const float sc0 = 1.0f + P->size_var * dw_srnd(h, 3u);
                VF dv = vsplat(0.0f);
                VF da = vsplat(0.0f);
                VF sc = vsplat(sc0);
                const VI ew = wc > 0.0f;
                if (vany(ew & m)) {
                    dv = ew ? P->rand_pos * wc * dw_srnd(h, 4u) : dv;
                    da = ew ? P->rand_pos * wc * dw_srnd(h, 5u) : da;
                    sc = ew ? sc0 * (1.0f + P->rand_scale * wc * dw_srnd(h, 6u)) *
                                  (1.0f + (P->edge_size - 1.0f) * wc)
                            : sc;
                }

                // The tone at the pixel, shifted with the segment.
                const VF vx = nx * dv + tnx * da;
                const VF vy = ny * dv + tny * da;
                const VF offx = (vx * c - vy * s) * cell;
                const VF offy = (vx * s + vy * c) * cell;
                VF S = ink.S;
                VF tx = ink.tx, ty = ink.ty, tz = ink.tz, tw = ink.tw;
                VF Dg = D0;
                const VI moved = m & ((offx != 0.0f) | (offy != 0.0f));
                if (vany(moved)) {
                    for (int i = 0; i < kLanes; ++i) {
                        if (moved[i] == 0) continue;
                        float Sl;
                        float wl;
                        const DW_F4 tc =
                            dw_ink_sample(P, tg, sg, run.wx[i] - offx[i], run.wy - offy[i], &Sl, &wl);
                        S[i] = Sl;
                        tx[i] = tc.x;
                        ty[i] = tc.y;
                        tz[i] = tc.z;
                        tw[i] = tc.w;
                    }
                    Dg = moved ? vplate_tone(P, tx, ty, tz, tw, k) : Dg;
                }
                if (P->fade_style != DW_FADE_DISSOLVE) Dg *= S;
                m &= !(Dg <= 1e-4f);
                if (!vany(m)) continue;

                // dw_line_thick(P, Dg, 1), scaled
                const VF Dc = vclamp01(Dg);
                VF t = cross ? 1.0f - vsqrt(1.0f - Dc) : Dc;
                t += 2.0f * P->overlap * vclamp01((Dc - 0.99f) * 100.0f);
                t = t * sc;
                const VF sa = (vabs(dphi - dv) - 0.5f * t) / gl;
                const VF sl = vabs(along - mc - da) - 0.5f - P->overlap;
                const VF sd = vmax(sa, sl) * cell;
                vhit_take(hit, m, vcov_strip(P, sd, t * cell / gl, vsplat(DW_BIG)), sd, wc, VU{} + h, tx, ty,
                          tz, tw);
            }
        }
    }
}

// Output pixels (x, y) .. (x + n - 1, y) of a line screen, n <= kLanes, into out[0 .. n).
static inline void shade_lines_run(const DW_Params* P, const DW_F4* in, const DW_F4* tg, const float* sg,
                                   int x, int y, int n, DW_F4* out) {
    VRun run;
    vrun_begin(P, x, y, n, &run);
    VAcc acc;
    vacc_begin(P, in, run, &acc);
    VInk ink;
    vink_sample(P, tg, sg, run, &ink);
    const int nfam = P->sub == DW_LINE_CROSS ? 2 : 1;
    const float cell = P->cell;
    const bool segmented = dw_segmented(P) != 0;
    for (int k = 0; k < P->num_plates; ++k) {
        if (segmented) {
            VHit hit = vhit_empty();
            vlines_segments(P, k, tg, sg, run, ink, &hit);
            vpx_plate(P, k, hit, &acc);
            continue;
        }
        const dw_uint h2 = dw_hash((dw_uint)0 * 0xd8163841u + dw_hash((dw_uint)P->plates[k].seed));
        const VF D = vink_plate(P, ink, k);
        // dw_line_thick(P, D, 0)
        const VF Dc = vclamp01(D);
        const VF t = P->sub == DW_LINE_CROSS ? 1.0f - vsqrt(1.0f - Dc) : Dc;
        VF qx;
        VF qy;
        vto_pat(P, k, run.wx, run.wy, &qx, &qy);
        VHit hit = vhit_empty();
        for (int fam = 0; fam < nfam; ++fam) {
            const VLine ln = vline_at(P, fam, qx, qy);
            const VF phi = ln.phi, gl = ln.gl;
            const VF kk = vfloor(phi + 0.5f);
            const VF sd = (vabs(phi - kk) - 0.5f * t) / gl;
            const VF cl = cell / gl;
            const VF sdc = sd * cell;
            const VU a = (VU)(__builtin_convertvector(kk, VI) * 2 + fam);
            const VU h = vhash(a * 0x8da6b343u + h2);
            vhit_take(&hit, vsplat_i(-1), vcov_strip(P, sdc, t * cl, (1.0f - t) * cl), sdc, ink.w, h, ink.tx,
                      ink.ty, ink.tz, ink.tw);
        }
        vpx_plate(P, k, hit, &acc);
    }
    vpx_end(P, sg, run, n, acc, out);
}
