// Vector primitives of the fast pass: part of one variant (included by fast_render_variant.cpp inside
// the variant's namespace, so everything here is compiled for that variant's instruction set only).
//
// kLanes neighbouring pixels of a row are shaded together. Each primitive is the renderer's scalar
// wrapper of the same name (dw_base.h, dw_math.h) lane by lane: the same IEEE operations, the same NaN
// rules, no contraction; so a vector pass written with them operation for operation gives the scalar
// pass's bits.
#pragma once

// The includer brings <immintrin.h> (outside any namespace) and defines DW_SIMD_X86 on x86.

#if !defined(DW_FAST_LANES)
#if defined(__AVX512F__)
#define DW_FAST_LANES 16
#elif defined(__AVX__)
#define DW_FAST_LANES 8
#else
#define DW_FAST_LANES 4
#endif
#endif
constexpr int kLanes = DW_FAST_LANES;

typedef float VF __attribute__((vector_size(kLanes * 4)));
typedef int32_t VI __attribute__((vector_size(kLanes * 4)));
typedef uint32_t VU __attribute__((vector_size(kLanes * 4)));

static inline VF vsplat(float a) {
    return VF{} + a;
}
static inline VI vsplat_i(int32_t a) {
    return VI{} + a;
}

static inline VF vsqrt(VF x) {
#if defined(DW_SIMD_X86) && defined(__AVX512F__) && DW_FAST_LANES == 16
    // The masked form: GCC 12 warns that the plain one reads an undefined register.
    return (VF)_mm512_mask_sqrt_ps((__m512)x, static_cast<__mmask16>(0xFFFF), (__m512)x);
#elif defined(DW_SIMD_X86) && defined(__AVX__) && DW_FAST_LANES == 8
    return (VF)_mm256_sqrt_ps((__m256)x);
#elif defined(DW_SIMD_X86) && DW_FAST_LANES == 4
    return (VF)_mm_sqrt_ps((__m128)x);
#else
    VF r;
    for (int i = 0; i < kLanes; ++i) r[i] = __builtin_sqrtf(x[i]);
    return r;
#endif
}

static inline bool vany(VI m) {
#if defined(DW_SIMD_X86) && defined(__AVX512F__) && DW_FAST_LANES == 16
    return _mm512_test_epi32_mask((__m512i)m, (__m512i)m) != 0;
#elif defined(DW_SIMD_X86) && defined(__AVX__) && DW_FAST_LANES == 8
    return _mm256_movemask_ps((__m256)m) != 0;
#elif defined(DW_SIMD_X86) && DW_FAST_LANES == 4
    return _mm_movemask_ps((__m128)m) != 0;
#else
    int32_t a = 0;
    for (int i = 0; i < kLanes; ++i) a |= m[i];
    return a != 0;
#endif
}

static inline bool vall(VI m) {
    return !vany(~m);
}

// The renderer's wrappers, lane by lane: a NaN argument yields the other one.
static inline VF vmin(VF a, VF b) {
    return ((a <= b) | (b != b)) ? a : b;
}
static inline VF vmax(VF a, VF b) {
    return ((a >= b) | (b != b)) ? a : b;
}
static inline VF vmin(VF a, float b) {
    return vmin(a, vsplat(b));
}
static inline VF vmax(VF a, float b) {
    return vmax(a, vsplat(b));
}
static inline VF vclamp(VF x, float lo, float hi) {
    return vmin(vmax(x, lo), hi);
}
static inline VF vclamp01(VF x) {
    return vmin(vmax(x, 0.0f), 1.0f);
}
static inline VF vabs(VF x) {
    return (VF)((VU)x & 0x7fffffffu);
}
static inline VF vlen(VF x, VF y) {
    return vsqrt(x * x + y * y);
}
// dw_floor: beyond 2^23 (and for NaN) the argument itself. With a rounding instruction: its floor is the
// same for every float but -0, which dw_floor's conversion turns to +0 (as adding +0 does).
static inline VF vfloor(VF x) {
#if defined(DW_SIMD_X86) && defined(__AVX512F__) && DW_FAST_LANES == 16
    // The masked form, as for vsqrt.
    return (VF)_mm512_mask_roundscale_ps((__m512)x, static_cast<__mmask16>(0xFFFF), (__m512)x,
                                         _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC) +
           0.0f;
#elif defined(DW_SIMD_X86) && defined(__AVX__) && DW_FAST_LANES == 8
    return (VF)_mm256_round_ps((__m256)x, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC) + 0.0f;
#elif defined(DW_SIMD_X86) && defined(__SSE4_1__) && DW_FAST_LANES == 4
    return (VF)_mm_round_ps((__m128)x, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC) + 0.0f;
#else
    const VI big = !(vabs(x) < 8388608.0f);
    const VF xs = big ? vsplat(0.0f) : x;  // no conversion of a value out of int range
    const VF t = __builtin_convertvector(__builtin_convertvector(xs, VI), VF);
    const VF f = t > xs ? t - 1.0f : t;
    return big ? x : f;
#endif
}
static inline VI vfloor_i(VF x) {
    return __builtin_convertvector(vfloor(x), VI);
}
static inline VI vceil_i(VF x) {
    return __builtin_convertvector(-vfloor(-x), VI);
}

// The smallest of lo's lanes and the largest of hi's: the cells a run's candidate ranges span together.
static inline void vspan(VI lo, VI hi, int* lo_out, int* hi_out) {
#if defined(DW_SIMD_X86) && defined(__AVX2__) && DW_FAST_LANES == 8
    const __m256i lo8 = (__m256i)lo;
    const __m256i hi8 = (__m256i)hi;
    __m128i mn = _mm_min_epi32(_mm256_castsi256_si128(lo8), _mm256_extracti128_si256(lo8, 1));
    __m128i mx = _mm_max_epi32(_mm256_castsi256_si128(hi8), _mm256_extracti128_si256(hi8, 1));
    mn = _mm_min_epi32(mn, _mm_shuffle_epi32(mn, 0x4E));
    mx = _mm_max_epi32(mx, _mm_shuffle_epi32(mx, 0x4E));
    mn = _mm_min_epi32(mn, _mm_shuffle_epi32(mn, 0xB1));
    mx = _mm_max_epi32(mx, _mm_shuffle_epi32(mx, 0xB1));
    *lo_out = _mm_cvtsi128_si32(mn);
    *hi_out = _mm_cvtsi128_si32(mx);
#else
    int a = lo[0], b = hi[0];
    for (int i = 1; i < kLanes; ++i) {
        a = lo[i] < a ? lo[i] : a;
        b = hi[i] > b ? hi[i] : b;
    }
    *lo_out = a;
    *hi_out = b;
#endif
}

// dw_hash, lane by lane.
static inline VU vhash(VU x) {
    x ^= x >> 16;
    x *= 0x7feb352du;
    x ^= x >> 15;
    x *= 0x846ca68bu;
    x ^= x >> 16;
    return x;
}

// dw_hash3 of cells (a[i], b[i]) in stream c.
static inline VU vhash3(VI a, VI b, dw_uint c) {
    const dw_uint h1 = dw_hash(c);
    const VU h2 = vhash((VU)b * 0xd8163841u + h1);
    return vhash((VU)a * 0x8da6b343u + h2);
}

// dw_cov.
static inline VF vcov(const DW_Params* P, VF sd) {
    if (P->hard != 0) return sd < 0.0f ? vsplat(1.0f) : vsplat(0.0f);
    return vclamp01(0.5f - sd / P->aa);
}

// ---- hits and runs ----------------------------------------------------------------------------

// A plate's best element per lane (DW_Hit, lane by lane).
struct VHit {
    VF cov, sd, w;
    VU h;
    VF tx, ty, tz, tw;
};

static inline VHit vhit_empty() {
    const DW_Hit e = dw_hit_empty();
    return VHit{vsplat(e.cov),  vsplat(e.sd),   vsplat(e.w),    VU{} + e.h,
                vsplat(e.tc.x), vsplat(e.tc.y), vsplat(e.tc.z), vsplat(e.tc.w)};
}

// dw_hit_take in the lanes of m.
static inline void vhit_take(VHit* hit, VI m, VF cv, VF sd, VF w, VU h, VF tx, VF ty, VF tz, VF tw) {
    const VI t = m & ((cv > hit->cov) | ((cv == hit->cov) & (sd < hit->sd)));
    if (!vany(t)) return;
    hit->cov = t ? cv : hit->cov;
    hit->sd = t ? sd : hit->sd;
    hit->w = t ? w : hit->w;
    hit->h = t ? h : hit->h;
    hit->tx = t ? tx : hit->tx;
    hit->ty = t ? ty : hit->ty;
    hit->tz = t ? tz : hit->tz;
    hit->tw = t ? tw : hit->tw;
}

static inline DW_Hit vhit_lane(const VHit& h, int i) {
    DW_Hit hit;
    hit.cov = h.cov[i];
    hit.sd = h.sd[i];
    hit.w = h.w[i];
    hit.h = h.h[i];
    hit.tc = dw_f4(h.tx[i], h.ty[i], h.tz[i], h.tw[i]);
    return hit;
}

static inline void vhit_set_lane(VHit* h, int i, const DW_Hit& hit) {
    h->cov[i] = hit.cov;
    h->sd[i] = hit.sd;
    h->w[i] = hit.w;
    h->h[i] = hit.h;
    h->tx[i] = hit.tc.x;
    h->ty[i] = hit.tc.y;
    h->tz[i] = hit.tc.z;
    h->tw[i] = hit.tc.w;
}

// dw_to_pat: plate k's pattern space at world points (wx[i], wy).
static inline void vto_pat(const DW_Params* P, int k, VF wx, float wy, VF* qx, VF* qy) {
    const float c = P->plates[k].cos_t;
    const float s = P->plates[k].sin_t;
    const VF dx = wx - P->plates[k].org_x;
    const float dy = wy - P->plates[k].org_y;
    *qx = vclamp((dx * c + dy * s) * P->inv_cell, -1.0e8f, 1.0e8f);
    *qy = vclamp((-dx * s + dy * c) * P->inv_cell, -1.0e8f, 1.0e8f);
}

// A run of n <= kLanes pixels (x, y) .. (x + n - 1, y) and their world positions (dw_px_begin's). Lanes
// past the run repeat its last pixel, so they add no work of their own and widen no candidate range.
struct VRun {
    VF wx;
    float wy;
    int x, y, n;
    VI lane;  // each lane's pixel offset from x
};

static inline void vrun_begin(const DW_Params* P, int x, int y, int n, VRun* run) {
    VI lane = VI{};
    for (int i = 0; i < kLanes; ++i) lane[i] = i < n ? i : n - 1;
    run->lane = lane;
    run->x = x;
    run->y = y;
    run->n = n;
    const VI rx = P->out_x0 + x + lane;
    run->wx = (__builtin_convertvector(rx, VF) + 0.5f) * P->p2w_x;
    run->wy = ((float)(P->out_y0 + y) + 0.5f) * P->p2w_y;
}

// The ink sample every plate reads at each pixel of a run (dw_ink_sample): tone, shape value, edge weight.
struct VInk {
    VF S;
    VF w;
    VF tx, ty, tz, tw;
};

// dw_tone_at: the tone grid read bilinearly at world points (wx[i], wy). The row is the same for the
// whole run; the columns are read lane by lane.
static inline void vtone_at(const DW_Params* P, const DW_F4* tg, VF wx, float wy, VInk* ink) {
    const float inv = 1.0f / (float)P->tg_step;
    const VF gx = vclamp(wx * P->w2p_x * inv - 0.5f, -4.0e6f, 4.0e6f);
    const float gy = dw_clampf(wy * P->w2p_y * inv - 0.5f, -4.0e6f, 4.0e6f);
    const VF fx = vfloor(gx);
    const float fy = dw_floor(gy);
    const VI x0u = __builtin_convertvector(fx, VI) - P->tg_x0 / P->tg_step;
    int y0 = (int)fy - P->tg_y0 / P->tg_step;
    const VF ax = gx - fx;
    const float ay = gy - fy;
    const int y1 = DW_ICLAMP(y0 + 1, 0, P->tg_h - 1);
    y0 = DW_ICLAMP(y0, 0, P->tg_h - 1);
    const DW_F4* row0 = tg + y0 * P->tg_w;
    const DW_F4* row1 = tg + y1 * P->tg_w;
    VF a[4], b[4], c[4], d[4];
    for (int i = 0; i < kLanes; ++i) {
        const int x1 = DW_ICLAMP(x0u[i] + 1, 0, P->tg_w - 1);
        const int x0 = DW_ICLAMP(x0u[i], 0, P->tg_w - 1);
        const DW_F4 pa = row0[x0];
        const DW_F4 pb = row0[x1];
        const DW_F4 pc = row1[x0];
        const DW_F4 pd = row1[x1];
        a[0][i] = pa.x, a[1][i] = pa.y, a[2][i] = pa.z, a[3][i] = pa.w;
        b[0][i] = pb.x, b[1][i] = pb.y, b[2][i] = pb.z, b[3][i] = pb.w;
        c[0][i] = pc.x, c[1][i] = pc.y, c[2][i] = pc.z, c[3][i] = pc.w;
        d[0][i] = pd.x, d[1][i] = pd.y, d[2][i] = pd.z, d[3][i] = pd.w;
    }
    VF t[4];
    for (int ch = 0; ch < 4; ++ch)
        t[ch] = (a[ch] * (1.0f - ax) + b[ch] * ax) * (1.0f - ay) + (c[ch] * (1.0f - ax) + d[ch] * ax) * ay;
    ink->tx = t[0];
    ink->ty = t[1];
    ink->tz = t[2];
    ink->tw = t[3];
}

static inline void vink_sample(const DW_Params* P, const DW_F4* tg, const float* sg, const VRun& run,
                               VInk* ink) {
    // dw_zone: without a mask shape the same everywhere, else read lane by lane
    if (P->has_shape == 0) {
        ink->S = vsplat(1.0f);
        ink->w = vsplat(P->rand_everywhere == 1 ? 1.0f : 0.0f);
    } else {
        for (int i = 0; i < kLanes; ++i) {
            float w = 0.0f;
            ink->S[i] = dw_zone(P, sg, run.wx[i], run.wy, &w);
            ink->w[i] = w;
        }
    }
    if (P->need_tone == 1) {
        vtone_at(P, tg, run.wx, run.wy, ink);
    } else {
        ink->tx = vsplat(0.0f);
        ink->ty = vsplat(0.0f);
        ink->tz = vsplat(0.0f);
        ink->tw = vsplat(1.0f);
    }
}

// dw_plate_tone: plate k's ink amount for each lane's premultiplied sample.
static inline VF vplate_tone(const DW_Params* P, VF cx, VF cy, VF cz, VF cw, int k) {
    const VF a = vclamp01(cw);
    const VI some = cw > 1e-6f;
    const VF r = some ? vclamp01(cx / cw) : vsplat(0.0f);
    const VF g = some ? vclamp01(cy / cw) : vsplat(0.0f);
    const VF b = some ? vclamp01(cz / cw) : vsplat(0.0f);
    VF cover = a;
    VF T;
    const int cm = P->color_mode;
    if (cm == DW_CM_CMYK) {
        const VF C = 1.0f - r;
        const VF M = 1.0f - g;
        const VF Y = 1.0f - b;
        const VF K = vmin(C, vmin(M, Y));
        if (k == 3) {
            T = K;
        } else {
            // full grey-component replacement
            const VF v = k == 0 ? C : (k == 1 ? M : Y);
            T = K < 0.9999f ? (v - K) / (1.0f - K) : vsplat(0.0f);
        }
    } else if (cm == DW_CM_RGB) {
        T = k == 0 ? r : (k == 1 ? g : b);
    } else {
        const VF L = 0.2126f * r + 0.7152f * g + 0.0722f * b;
        if (P->tone_src == DW_TONE_ALPHA) {
            T = a;
            cover = a > 0.001f ? vsplat(1.0f) : vsplat(0.0f);
        } else if (P->tone_src == DW_TONE_FULL) {
            T = vsplat(1.0f);
            cover = vsplat(1.0f);
        } else {
            T = vclamp01(P->tone_a * L + P->tone_b);
        }
    }
    T = vclamp01((T - P->t_black) * P->t_inv_range);
    if (P->t_gamma != 1.0f)
        for (int i = 0; i < kLanes; ++i) T[i] = dw_pow(T[i], P->t_gamma);
    // the first duotone ink prints only in the deeper tones
    if (cm == DW_CM_DUOTONE && k == 0) {
        const VF t = vclamp01((T - 0.42f) / (1.0f - 0.42f));
        T = t * t * (3.0f - 2.0f * t);
    }
    return cover * (P->ink_min + P->ink_range * T);
}

// Plate k's ink amount at each pixel, shrunk by the shape (dw_ink_at, then D * S).
static inline VF vink_plate(const DW_Params* P, const VInk& ink, int k) {
    return vplate_tone(P, ink.tx, ink.ty, ink.tz, ink.tw, k) * ink.S;
}

// ---- composition (dw_px_plate, dw_px_end) -----------------------------------------------------

// A run's pixels on their way through the plates (DW_PxAcc, lane by lane).
struct VAcc {
    VF oa, orr, og, ob;
    VF Mr, Mg, Mb, N;
    VF kr, kg, kb;
};

// dw_px_begin: the layer's own pixels; NaN or non-positive alpha counts as empty.
static inline void vacc_begin(const DW_Params* P, const DW_F4* in, const VRun& run, VAcc* a) {
    VF px = VF{}, py = VF{}, pz = VF{}, pw = VF{};
    const int iy = P->out_y0 + run.y - P->in_y0;
    if (iy >= 0 && iy < P->in_h) {
        const DW_F4* row = in + iy * P->in_pitch;
        for (int i = 0; i < kLanes; ++i) {
            const int ix = P->out_x0 + run.x + run.lane[i] - P->in_x0;
            if (ix >= 0 && ix < P->in_w) {
                const DW_F4 p = row[ix];
                px[i] = p.x;
                py[i] = p.y;
                pz[i] = p.z;
                pw[i] = p.w;
            }
        }
    }
    const VI has = pw > 0.0f;
    a->oa = has ? vmin(pw, 1.0f) : vsplat(0.0f);
    a->orr = has ? vclamp(pz, -10000.0f, 10000.0f) : vsplat(0.0f);
    a->og = has ? vclamp(py, -10000.0f, 10000.0f) : vsplat(0.0f);
    a->ob = has ? vclamp(px, -10000.0f, 10000.0f) : vsplat(0.0f);
    a->Mr = vsplat(1.0f);
    a->Mg = vsplat(1.0f);
    a->Mb = vsplat(1.0f);
    a->N = vsplat(1.0f);
    a->kr = vsplat(0.0f);
    a->kg = vsplat(0.0f);
    a->kb = vsplat(0.0f);
}

// dw_px_plate: lay plate k's ink, as each lane's hit says.
static inline void vpx_plate(const DW_Params* P, int k, const VHit& hit, VAcc* a) {
    const int cm = P->color_mode;
    VF cov = hit.cov * P->ink_opacity;
    if (P->hard != 0) cov = cov >= 0.5f ? vsplat(1.0f) : vsplat(0.0f);
    const VI m = !(cov <= 0.0f);
    if (!vany(m)) return;

    // dw_elem_color
    VF r = vsplat(P->plates[k].ink_r);
    VF g = vsplat(P->plates[k].ink_g);
    VF b = vsplat(P->plates[k].ink_b);
    if (cm == DW_CM_ORIGINAL) {
        const VI some = hit.tw > 1e-6f;
        r = some ? hit.tx / hit.tw : vsplat(0.0f);
        g = some ? hit.ty / hit.tw : vsplat(0.0f);
        b = some ? hit.tz / hit.tw : vsplat(0.0f);
    } else if (cm == DW_CM_KNOCKOUT) {
        r = a->orr;
        g = a->og;
        b = a->ob;
    }
    const VF w = hit.w;
    if (P->edge_mix > 0.0f) {
        const VI e = w > 0.0f;
        const VF t = vclamp01(P->edge_mix * w);
        r = e ? r + (P->edge_r - r) * t : r;
        g = e ? g + (P->edge_g - g) * t : g;
        b = e ? b + (P->edge_b - b) * t : b;
    }
    if (P->rand_color > 0.0f) {
        for (int i = 0; i < kLanes; ++i) {
            if (dw_rnd(hit.h[i], 8u) < P->rand_color * w[i]) {
                const int c = (int)(dw_rnd(hit.h[i], 9u) * 4.0f) & 3;
                r[i] = P->pal_r[c];
                g[i] = P->pal_g[c];
                b[i] = P->pal_b[c];
            }
        }
    }

    if (cm == DW_CM_KNOCKOUT) {
        a->kr = m ? r : a->kr;
        a->kg = m ? g : a->kg;
        a->kb = m ? b : a->kb;
    } else if (cm == DW_CM_RGB) {
        a->Mr = m ? a->Mr * (1.0f - cov * r) : a->Mr;
        a->Mg = m ? a->Mg * (1.0f - cov * g) : a->Mg;
        a->Mb = m ? a->Mb * (1.0f - cov * b) : a->Mb;
    } else {
        a->Mr = m ? a->Mr * (1.0f - cov * (1.0f - r)) : a->Mr;
        a->Mg = m ? a->Mg * (1.0f - cov * (1.0f - g)) : a->Mg;
        a->Mb = m ? a->Mb * (1.0f - cov * (1.0f - b)) : a->Mb;
    }
    a->N = m ? a->N * (1.0f - cov) : a->N;
}

// dw_px_end: the straight B, G, R, A values of the run's n pixels into out[0 .. n).
static inline void vpx_end(const DW_Params* P, const float* sg, const VRun& run, int n, const VAcc& acc,
                           DW_F4* out) {
    const int cm = P->color_mode;
    const VF oa = acc.oa;
    const VF N = acc.N;

    VF ia = 1.0f - N;
    VF ir;
    VF ig;
    VF ib;
    if (cm == DW_CM_KNOCKOUT) {
        ia *= oa;
        ir = acc.kr * ia;
        ig = acc.kg * ia;
        ib = acc.kb * ia;
    } else if (cm == DW_CM_RGB) {
        ir = 1.0f - acc.Mr;
        ig = 1.0f - acc.Mg;
        ib = 1.0f - acc.Mb;
    } else {
        ir = acc.Mr - N;
        ig = acc.Mg - N;
        ib = acc.Mb - N;
    }

    VF br = vsplat(0.0f);
    VF bgg = vsplat(0.0f);
    VF bb = vsplat(0.0f);
    VF ba = vsplat(0.0f);
    if (P->bg_mode == DW_BG_PAPER_LAYER) {
        br = P->paper_r * oa;
        bgg = P->paper_g * oa;
        bb = P->paper_b * oa;
        ba = oa;
    } else if (P->bg_mode == DW_BG_PAPER_FULL) {
        br = vsplat(P->paper_r);
        bgg = vsplat(P->paper_g);
        bb = vsplat(P->paper_b);
        ba = vsplat(1.0f);
    } else if (P->bg_mode == DW_BG_ORIGINAL) {
        br = acc.orr * oa;
        bgg = acc.og * oa;
        bb = acc.ob * oa;
        ba = oa;
    }

    const VF na = 1.0f - ia;
    VF r = ir + na * br;
    VF g = ig + na * bgg;
    VF b = ib + na * bb;
    VF a = ia + na * ba;

    if (P->clip == 1 && P->has_shape == 1) {
        VF d;
        for (int i = 0; i < kLanes; ++i) d[i] = i < n ? dw_shape_d(P, sg, run.wx[i], run.wy) : 0.0f;
        const VF m = P->hard != 0 ? (d < P->f_d1 ? vsplat(1.0f) : vsplat(0.0f))
                                  : vclamp01(0.5f - (d - P->f_d1) / P->aa);
        r *= m;
        g *= m;
        b *= m;
        a *= m;
    }

    if (P->blend > 0.0f) {
        const float t = P->blend;
        r = r + (acc.orr * oa - r) * t;
        g = g + (acc.og * oa - g) * t;
        b = b + (acc.ob * oa - b) * t;
        a = a + (oa - a) * t;
    }

    // Straight alpha; the colour is divided by the unclamped alpha before it is clamped or hardened.
    const VF inv = 1.0f / a;
    VF oa2 = vmin(a, 1.0f);
    if (P->hard != 0) oa2 = a >= 0.5f ? vsplat(1.0f) : vsplat(0.0f);
    const VI keep = (a > 1e-6f) & (oa2 > 0.0f);
    const VF ob = keep ? b * inv : vsplat(0.0f);
    const VF og = keep ? g * inv : vsplat(0.0f);
    const VF orr = keep ? r * inv : vsplat(0.0f);
    const VF oal = keep ? oa2 : vsplat(0.0f);
    for (int i = 0; i < n; ++i) out[i] = dw_f4(ob[i], og[i], orr[i], oal[i]);
}
