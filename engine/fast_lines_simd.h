// Whole lines, several pixels per instruction: part of one fast-pass variant (see fast_simd.h).
//
// Unsegmented line screens have no elements: each pixel reads the ink once (shared by its plates) and
// measures its distance to the nearest level line of each family. The arithmetic is dw_eval_lines'
// whole-line branch (dw_lines.h) written on vectors operation for operation; screens whose field
// needs sines or angles (waves, rings, spirals) take the renderer's own dw_line_phi lane by lane.
// Segmented lines (cut into elements by the edge controls) are shaded pixel by pixel instead.
#pragma once

#include "fast_simd.h"

// dw_cov_strip.
static inline VF vcov_strip(const DW_Params* P, VF sd, VF wd, VF gp) {
    if (P->hard != 0) return sd < 0.0f ? vsplat(1.0f) : vsplat(0.0f);
    VF c = vmin(0.5f - sd / P->aa, wd / P->aa);
    c = vmax(c, 1.0f - gp / P->aa);
    return vclamp01(c);
}

// Line family fam of plate k at pattern points q: the field, its gradient. The straight field (also the
// crosshatch's first family) and the crosshatch's second are written here; the others per lane.
static inline void vline_phi(const DW_Params* P, int fam, VF qx, VF qy, VF* phi, VF* gx, VF* gy) {
    const int sub = P->sub;
    if (sub == DW_LINE_WAVE_A || sub == DW_LINE_WAVE_V || sub == DW_LINE_WAVE_H || sub == DW_LINE_RINGS ||
        sub == DW_LINE_SPIRAL) {
        for (int i = 0; i < kLanes; ++i) {
            DW_F2 g;
            float along;
            (*phi)[i] = dw_line_phi(P, fam, dw_f2(qx[i], qy[i]), &g, &along);
            (*gx)[i] = g.x;
            (*gy)[i] = g.y;
        }
        return;
    }
    if (sub == DW_LINE_CROSS && fam == 1) {
        *phi = qx;
        *gx = vsplat(1.0f);
        *gy = vsplat(0.0f);
        return;
    }
    *phi = qy;
    *gx = vsplat(0.0f);
    *gy = vsplat(1.0f);
}

// Output pixels (x, y) .. (x + n - 1, y) of an unsegmented line screen, n <= kLanes, into out[0 .. n).
static inline void shade_lines_run(const DW_Params* P, const DW_F4* in, const DW_F4* tg, const float* sg, int x,
                                   int y, int n, DW_F4* out) {
    VRun run;
    vrun_begin(P, x, y, n, &run);
    VAcc acc;
    vacc_begin(P, in, run, &acc);
    VInk ink;
    vink_sample(P, tg, sg, run, &ink);
    const int nfam = P->sub == DW_LINE_CROSS ? 2 : 1;
    const float cell = P->cell;
    for (int k = 0; k < P->num_plates; ++k) {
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
            VF phi;
            VF gx;
            VF gy;
            vline_phi(P, fam, qx, qy, &phi, &gx, &gy);
            const VF gl = vmax(vlen(gx, gy), 1e-4f);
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
