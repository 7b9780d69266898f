// Cell screens, several pixels per instruction: part of one fast-pass variant (see fast_simd.h).
//
// Each pixel belongs to the cell of its nearest seed. A run walks the union of its pixels' nine candidate
// cells in the per-pixel order (rows of cells, then columns), each lane comparing only its own cells, so
// ties go to the cell the per-pixel search visits first. The lanes of a run mostly fall in one or two
// cells: the soft maximum over a cell's 24 neighbours is then taken for all lanes of that cell at once,
// from the stone and neighbourhood records made once per frame. The arithmetic is dw_eval_voronoi and
// dw_vor_rho (dw_voronoi.h) on vectors operation for operation; the final power is the renderer's own
// dw_pow lane by lane, since no vector exp2/log2 gives the library's bits. The seeds the searches read
// (and Pebbles' wobble gradients) come from tables made on vectors before each column of a band, by
// dw_vor_seed's and dw_gvec's arithmetic (vcell_tables).
#pragma once

#include "engine/fast_simd.h"
#include "engine/fast_noise_simd.h"

// dw_rnd and dw_srnd, lane by lane.
static inline VF vrnd(VU h, dw_uint i) {
    return __builtin_convertvector((VI)(vhash(h + i * 0x9E3779B9u) >> 8u), VF) * (1.0f / 16777216.0f);
}
static inline VF vsrnd(VU h, dw_uint i) {
    return vrnd(h, i) * 2.0f - 1.0f;
}

// dw_vor_seed of cells (cx[i], cy[i]).
static inline void vvor_seed(const DW_Params* P, VI cx, VI cy, dw_uint seed, VF* sx, VF* sy) {
    const VU h = vhash3(cx, cy, seed);
    const float J = dw_fmin(P->irreg, 1.25f);
    const VF a = vrnd(h, 3u) + ((h & 2u) != 0u ? vsplat(P->evo) : vsplat(-P->evo));
    *sx = (__builtin_convertvector(cx, VF) + 0.5f) + J * (0.32f * vsrnd(h, 1u) + 0.08f * vsin_turns(a + 0.25f));
    *sy = (__builtin_convertvector(cy, VF) + 0.5f) + J * (0.32f * vsrnd(h, 2u) + 0.08f * vsin_turns(a));
}

// The pattern-space box of plate k's lattice under output pixels [x0, x1) x [y0, y1), from the tile's
// corners (the screen is a rotation and a scale, clamped as vto_pat clamps); false for a box that is not
// a number.
static inline bool vtile_box(const DW_Params* P, int k, int x0, int x1, int y0, int y1, double* lo_x,
                             double* hi_x, double* lo_y, double* hi_y) {
    const DW_Plate& pl = P->plates[k];
    for (int corner = 0; corner < 4; ++corner) {
        const double wx = ((double)P->out_x0 + ((corner & 1) != 0 ? x1 - 1 : x0) + 0.5) * P->p2w_x;
        const double wy = ((double)P->out_y0 + ((corner & 2) != 0 ? y1 - 1 : y0) + 0.5) * P->p2w_y;
        const double dx = wx - pl.org_x, dy = wy - pl.org_y;
        double qx = (dx * pl.cos_t + dy * pl.sin_t) * P->inv_cell;
        double qy = (-dx * pl.sin_t + dy * pl.cos_t) * P->inv_cell;
        if (!(qx == qx) || !(qy == qy)) return false;
        qx = qx < -1.0e8 ? -1.0e8 : (qx > 1.0e8 ? 1.0e8 : qx);
        qy = qy < -1.0e8 ? -1.0e8 : (qy > 1.0e8 ? 1.0e8 : qy);
        *lo_x = corner == 0 || qx < *lo_x ? qx : *lo_x;
        *hi_x = corner == 0 || qx > *hi_x ? qx : *hi_x;
        *lo_y = corner == 0 || qy < *lo_y ? qy : *lo_y;
        *hi_y = corner == 0 || qy > *hi_y ? qy : *hi_y;
    }
    return true;
}

// Plate k's tables for output pixels [x0, x1) x [y0, y1): the seed of every cell that the tile's
// searches, neighbourhoods and stones can read and, for Pebbles, the gradients of every cell of the
// wobble's lattice under it. The margins cover the rounding of the corners' positions (one cell), the
// search's ring (one) and the neighbourhood's (two). A table that would not fit is left empty.
static inline void vcell_tables(const DW_Params* P, int k, int x0, int x1, int y0, int y1,
                                dw::fast::SeedTable* t, dw::fast::GcellTable* g) {
    t->w = 0;
    t->seed = (dw_uint)P->plates[k].seed;
    g->w = 0;
    g->seed = t->seed + 51u;  // dw_pebble_wobble's field
    std::memcpy(&g->evo_bits, &P->evo, sizeof g->evo_bits);
    double lo_x = 0.0, hi_x = 0.0, lo_y = 0.0, hi_y = 0.0;
    if (!vtile_box(P, k, x0, x1, y0, y1, &lo_x, &hi_x, &lo_y, &hi_y)) return;
    VI lane = VI{};
    for (int i = 0; i < kLanes; ++i) lane[i] = i;

    constexpr int kMargin = 4;
    const int cx0 = (int)__builtin_floor(lo_x) - kMargin, cx1 = (int)__builtin_floor(hi_x) + kMargin;
    const int cy0 = (int)__builtin_floor(lo_y) - kMargin, cy1 = (int)__builtin_floor(hi_y) + kMargin;
    const int w = cx1 - cx0 + 1, h = cy1 - cy0 + 1;
    const int pitch = (w + kLanes - 1) / kLanes * kLanes;
    if (pitch <= dw::fast::kSeedTableCells / h) {
        for (int j = 0; j < h; ++j) {
            const VI cy = vsplat_i(cy0 + j);
            for (int i = 0; i < pitch; i += kLanes) {
                VF sx, sy;
                vvor_seed(P, cx0 + i + lane, cy, t->seed, &sx, &sy);
                std::memcpy(t->sx + j * pitch + i, &sx, sizeof sx);
                std::memcpy(t->sy + j * pitch + i, &sy, sizeof sy);
            }
        }
        t->x0 = cx0;
        t->y0 = cy0;
        t->w = w;
        t->h = h;
        t->pitch = pitch;
    }

    if (P->sub != DW_VOR_PEBBLES) return;
    // The wobble reads its lattice at 1.3 times the pattern position: lattice points
    // [gx0, gx0 + gw] x [gy0, gy0 + gh], one cell of margin for the rounding.
    const int gx0 = (int)__builtin_floor(lo_x * 1.3) - 1, gx1 = (int)__builtin_floor(hi_x * 1.3) + 1;
    const int gy0 = (int)__builtin_floor(lo_y * 1.3) - 1, gy1 = (int)__builtin_floor(hi_y * 1.3) + 1;
    const int gw = gx1 - gx0 + 1, gh = gy1 - gy0 + 1;
    if (gw > dw::fast::kGcellTableCells / gh) return;
    // The gradients of one row of lattice points at a time, then each cell's four corners from two rows.
    constexpr int kRow = 64;
    if (gw + 1 > kRow * kLanes) return;
    float rx[2][kRow * kLanes], ry[2][kRow * kLanes];
    for (int j = 0; j <= gh; ++j) {
        float* px = rx[j & 1];
        float* py = ry[j & 1];
        for (int i = 0; i < gw + 1; i += kLanes) {
            VF vx, vy;
            vgvec(gx0 + i + lane, vsplat_i(gy0 + j), g->seed, P->evo, &vx, &vy);
            std::memcpy(px + i, &vx, sizeof vx);
            std::memcpy(py + i, &vy, sizeof vy);
        }
        if (j == 0) continue;
        const float* ax = rx[(j - 1) & 1];
        const float* ay = ry[(j - 1) & 1];
        DW_F2* cell = g->g + (j - 1) * gw * 4;
        for (int i = 0; i < gw; ++i, cell += 4) {
            cell[0] = dw_f2(ax[i], ay[i]);
            cell[1] = dw_f2(ax[i + 1], ay[i + 1]);
            cell[2] = dw_f2(px[i], py[i]);
            cell[3] = dw_f2(px[i + 1], py[i + 1]);
        }
    }
    g->x0 = gx0;
    g->y0 = gy0;
    g->w = gw;
    g->h = gh;
}

// Plate k of a cell screen at world points (wx[i], wy) for the first n lanes.
static inline void vvor_plate(const DW_Params* P, int k, const DW_F4* tg, const float* sg, VF wx, float wy,
                              int n, VHit* hit) {
    const dw_uint pseed = (dw_uint)P->plates[k].seed;
    tl_caches->seed_table = &tl_caches->seed_tables[k];
    VF qx;
    VF qy;
    vto_pat(P, k, wx, wy, &qx, &qy);

    // dw_vor_nearest over the union of the lanes' 3 x 3 blocks of cells.
    const VI bx = vfloor_i(qx);
    const VI by = vfloor_i(qy);
    int x_lo, x_hi, y_lo, y_hi;
    vspan(bx, bx, &x_lo, &x_hi);
    vspan(by, by, &y_lo, &y_hi);
    // Only the winner's cell is kept per lane (its seed is looked up again below, the same record), so
    // that the search's vectors stay in registers.
    VF best = vsplat(DW_BIG);
    VI sx = bx;
    VI sy = by;
    for (int cy = y_lo - 1; cy <= y_hi + 1; ++cy) {
        const VI my = (by - 1 <= cy) & (by + 1 >= cy);
        if (!vany(my)) continue;
        for (int cx = x_lo - 1; cx <= x_hi + 1; ++cx) {
            const VI m = my & (bx - 1 <= cx) & (bx + 1 >= cx);
            if (!vany(m)) continue;
            const DW_F2 s = dw_seed_cached(P, cx, cy, pseed);
            const VF dx = qx - s.x;
            const VF dy = qy - s.y;
            const VF dd = dx * dx + dy * dy;
            const VI t = m & (dd < best);
            best = t ? dd : best;
            sx = t ? cx : sx;
            sy = t ? cy : sy;
        }
    }

    // Each cell among the lanes: its stone, then the soft maximum over its neighbours for its lanes.
    const bool pebbles = P->sub == DW_VOR_PEBBLES;
    VI on = vsplat_i(0);
    VF acc = vsplat(0.0f);
    VF glen = vsplat(1.0f);
    VF sz = vsplat(0.0f);
    VF full = vsplat(0.0f);
    VF w = vsplat(0.0f);
    VU h = VU{};
    VF tx = vsplat(0.0f), ty = vsplat(0.0f), tz = vsplat(0.0f), tw = vsplat(0.0f);
    VI todo = vsplat_i(-1);
    for (int i0 = 0; i0 < kLanes; ++i0) {
        if (todo[i0] == 0) continue;
        const int cx = sx[i0];
        const int cy = sy[i0];
        const VI m = todo & (sx == cx) & (sy == cy);
        todo &= ~m;
        const DW_F2 s0 = dw_seed_cached(P, cx, cy, pseed);
        const DW_VorRec* r = dw_vor_cached(P, k, tg, sg, cx, cy, s0, nullptr);
        if (r->on == 0) continue;
        VF dx = qx;
        VF dy = qy;
        if (r->w > 0.0f) {
            dx = qx - r->off.x;
            dy = qy - r->off.y;
        }
        dx = dx - s0.x;
        dy = dy - s0.y;
        const DW_F4* nb = dw_hood_cached(P, cx, cy, s0, pseed);
        VF rho = vsplat(0.0f);
        VF a = vsplat(0.0f);
        VF gl = vsplat(1.0f);
        for (int j = 0; j < 25; ++j) {
            if (j == 12) continue;
            const VF t = 2.0f * (dx * nb[j].x + dy * nb[j].y) / nb[j].z;
            const VI up = t > rho;
            rho = up ? t : rho;
            gl = up ? vsplat(nb[j].w) : gl;
            const VF t2 = t * t;
            a = t > 0.0f ? a + (pebbles ? t2 * t2 * t : t2 * t2) : a;
        }
        on |= m;
        acc = m ? a : acc;
        glen = m ? gl : glen;
        sz = m ? vsplat(r->sz) : sz;
        full = m ? vsplat(r->full) : full;
        w = m ? vsplat(r->w) : w;
        h = m ? VU{} + r->h : h;
        tx = m ? vsplat(r->tc.x) : tx;
        ty = m ? vsplat(r->tc.y) : ty;
        tz = m ? vsplat(r->tc.z) : tz;
        tw = m ? vsplat(r->tc.w) : tw;
    }
    if (!vany(on)) return;

    VF rho = vsplat(0.0f);
    const float e = pebbles ? 0.2f : 0.25f;
    for (int i = 0; i < n; ++i)
        if (on[i] != 0 && acc[i] > 0.0f) rho[i] = dw_pow(acc[i], e);

    VF sdr;
    if (pebbles) {
        // dw_pebble_wobble, read at the undisplaced position
        tl_caches->gcell_table = &tl_caches->gcell_tables[k];
        const VF gn = vgnoise_value(qx * 1.3f, qy * 1.3f, pseed + 51u, P->evo);
        tl_caches->gcell_table = nullptr;
        rho *= 1.0f + 0.07f * P->irreg * gn;
        sdr = rho - (sz + 2.0f * full);
    } else {
        // A ring that thickens into a solid stone: inked where kin < rho < kout.
        const VI big = sz > 1.0f;
        VF kout = big ? 1.0f + 0.6f * (sz - 1.0f) : vmin(sz, 1.0f);
        VF kin = sz <= 1.0f ? 0.5f * sz : 0.5f * vmax(2.0f - sz, 0.0f);
        kout += 2.0f * full;
        kin -= full;
        sdr = vmax(rho - kout, kin - rho);
    }
    const VF sd = sdr * glen * 0.5f * P->cell;
    vhit_take(hit, on, vcov(P, sd), sd, w, h, tx, ty, tz, tw);
}

// Output pixels (x, y) .. (x + n - 1, y) of a cell screen, n <= kLanes, into out[0 .. n).
static inline void shade_voronoi_run(const DW_Params* P, const DW_F4* in, const DW_F4* tg, const float* sg,
                                     int x, int y, int n, DW_F4* out) {
    VRun run;
    vrun_begin(P, x, y, n, &run);
    VAcc acc;
    vacc_begin(P, in, run, &acc);
    for (int k = 0; k < P->num_plates; ++k) {
        VHit hit = vhit_empty();
        vvor_plate(P, k, tg, sg, run.wx, run.wy, n, &hit);
        vpx_plate(P, k, hit, &acc);
    }
    vpx_end(P, sg, run, n, acc, out);
}
