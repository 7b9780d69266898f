/* Clamps and mixes, trigonometry in turns, integer hashes and gradient noise.
 *
 * The trigonometry is polynomial so no build depends on a library sine; every random decision of
 * the renderer is drawn from the 32-bit integer hashes here, which agree bit for bit in all builds.
 */
#ifndef DW_MATH_H
#define DW_MATH_H

/* ---- clamps and mixes --------------------------------------------------------------------- */

/* max first, then min: a NaN argument yields the lower bound. */
DW_FN float dw_clamp01(float x) {
    return dw_fmin(dw_fmax(x, 0.0f), 1.0f);
}
DW_FN float dw_clampf(float x, float lo, float hi) {
    return dw_fmin(dw_fmax(x, lo), hi);
}
DW_FN float dw_mixf(float a, float b, float t) {
    return a + (b - a) * t;
}
DW_FN float dw_len2(DW_F2 v) {
    return dw_sqrt(v.x * v.x + v.y * v.y);
}
DW_FN float dw_dot2(DW_F2 a, DW_F2 b) {
    return a.x * b.x + a.y * b.y;
}
DW_FN float dw_ceil(float x) {
    return -dw_floor(-x);
}

DW_FN float dw_smoothstep(float a, float b, float x) {
    float t = dw_clamp01((x - a) / (b - a));
    return t * t * (3.0f - 2.0f * t);
}

DW_FN float dw_pow(float x, float y) {
    if (x <= 0.0f) return 0.0f;
    return dw_exp2(y * dw_log2(x));
}

/* The lower bound is tested first. */
#define DW_ICLAMP(v, lo, hi) ((v) < (lo) ? (lo) : ((v) > (hi) ? (hi) : (v)))

/* ---- trigonometry in turns ---------------------------------------------------------------- */

DW_FN float dw_sin_turns(float t) {
    t = t - dw_floor(t + 0.5f);
    if (t > 0.25f) {
        t = 0.5f - t;
    } else if (t < -0.25f) {
        t = -0.5f - t;
    }
    float a = t * DW_TAU;
    float a2 = a * a;
    return a * (1.0f + a2 * (-0.16666666667f +
                             a2 * (0.00833333333f + a2 * (-0.000198412698f + a2 * 2.75573192e-6f))));
}

DW_FN float dw_cos_turns(float t) {
    return dw_sin_turns(t + 0.25f);
}

/* About 2e-6 turns at most off; 0 at the origin. */
DW_FN float dw_atan2_turns(float y, float x) {
    float ax = dw_fabs(x);
    float ay = dw_fabs(y);
    float mx = dw_fmax(ax, ay);
    float mn = dw_fmin(ax, ay);
    float a = mn / dw_fmax(mx, 1e-30f);
    float s = a * a;
    float r = ((-0.0464964749f * s + 0.15931422f) * s - 0.327622764f) * s * a + a;
    if (ay > ax) r = 1.57079637f - r;
    if (x < 0.0f) r = 3.14159274f - r;
    if (y < 0.0f) r = -r;
    return r * 0.159154943f;
}

/* ---- integer hashes ----------------------------------------------------------------------- */

DW_FN dw_uint dw_hash(dw_uint x) {
    x ^= x >> 16;
    x *= 0x7feb352du;
    x ^= x >> 15;
    x *= 0x846ca68bu;
    x ^= x >> 16;
    return x;
}

/* Lattice cell (a, b) in random stream c. */
DW_FN dw_uint dw_hash3(int a, int b, dw_uint c) {
    dw_uint h1 = dw_hash(c);
    dw_uint h2 = dw_hash((dw_uint)b * 0xd8163841u + h1);
    return dw_hash((dw_uint)a * 0x8da6b343u + h2);
}

/* The top 24 bits, exact in single precision: never reaches 1. */
DW_FN float dw_u01(dw_uint h) {
    return (float)(h >> 8) * (1.0f / 16777216.0f);
}

/* The i-th independent draw from one element's hash. */
DW_FN float dw_rnd(dw_uint h, dw_uint i) {
    return dw_u01(dw_hash(h + i * 0x9E3779B9u));
}
DW_FN float dw_srnd(dw_uint h, dw_uint i) {
    return dw_rnd(h, i) * 2.0f - 1.0f;
}

/* ---- gradient noise ----------------------------------------------------------------------- */

/* Lattice gradient turned by the evolution, half of them each way, so a field built from them
 * repeats after one turn of evo and flows smoothly in between. */
DW_FN DW_F2 dw_gvec(int ix, int iy, dw_uint seed, float evo) {
    dw_uint h = dw_hash3(ix, iy, seed);
    float a = dw_u01(h) + ((h & 1u) != 0u ? evo : -evo);
    return dw_f2(dw_cos_turns(a), dw_sin_turns(a));
}

/* The gradients at the four corners of lattice cell (ix, iy), in g: (ix, iy), (ix + 1, iy),
 * (ix, iy + 1), (ix + 1, iy + 1). Returns g. */
DW_FN const DW_F2* dw_gcell(int ix, int iy, dw_uint seed, float evo, DW_F2* g) {
    g[0] = dw_gvec(ix, iy, seed, evo);
    g[1] = dw_gvec(ix + 1, iy, seed, evo);
    g[2] = dw_gvec(ix, iy + 1, seed, evo);
    g[3] = dw_gvec(ix + 1, iy + 1, seed, evo);
    return g;
}

/* Where a cell's gradients come from: made on the spot here; a build may instead look them up among
 * those made once per frame (by dw_gcell). tmp is room for four. */
#ifndef DW_GCELL
#define DW_GCELL(ix, iy, seed, evo, tmp) dw_gcell((ix), (iy), (seed), (evo), (tmp))
#endif

/* Gradient noise with its exact derivative in *dn. */
DW_FN float dw_gnoise(DW_F2 p, dw_uint seed, float evo, DW_F2* dn) {
    float fx = dw_floor(p.x);
    float fy = dw_floor(p.y);
    int ix = (int)fx;
    int iy = (int)fy;
    float x = p.x - fx;
    float y = p.y - fy;

    float ux = x * x * x * (x * (6.0f * x - 15.0f) + 10.0f);
    float uy = y * y * y * (y * (6.0f * y - 15.0f) + 10.0f);
    float dux = 30.0f * x * x * (x * (x - 2.0f) + 1.0f);
    float duy = 30.0f * y * y * (y * (y - 2.0f) + 1.0f);

    DW_F2 tmp[4];
    const DW_F2* gq = DW_GCELL(ix, iy, seed, evo, tmp);
    DW_F2 ga = gq[0];
    DW_F2 gb = gq[1];
    DW_F2 gc = gq[2];
    DW_F2 gd = gq[3];

    float va = ga.x * x + ga.y * y;
    float vb = gb.x * (x - 1.0f) + gb.y * y;
    float vc = gc.x * x + gc.y * (y - 1.0f);
    float vd = gd.x * (x - 1.0f) + gd.y * (y - 1.0f);
    float k = va - vb - vc + vd;

    float v = va + ux * (vb - va) + uy * (vc - va) + ux * uy * k;
    float dx = ga.x + ux * (gb.x - ga.x) + uy * (gc.x - ga.x) + ux * uy * (ga.x - gb.x - gc.x + gd.x) +
               dux * (vb - va + uy * k);
    float dy = ga.y + ux * (gb.y - ga.y) + uy * (gc.y - ga.y) + ux * uy * (ga.y - gb.y - gc.y + gd.y) +
               duy * (vc - va + ux * k);
    *dn = dw_f2(dx, dy);
    return v;
}

/* Fractal sum; octave o evolves o + 1 times as fast, so the sum still repeats after one turn. */
DW_FN float dw_fbm(DW_F2 p, int octaves, dw_uint seed, float evo, DW_F2* dn) {
    float sum = 0.0f;
    float gx = 0.0f;
    float gy = 0.0f;
    float amp = 1.0f;
    float frq = 1.0f;
    for (int o = 0; o < octaves; ++o) {
        DW_F2 po = dw_f2(p.x * frq + 13.7f * (float)o, p.y * frq - 7.3f * (float)o);
        DW_F2 gi;
        float v = dw_gnoise(po, seed + 101u * (dw_uint)o, evo * (float)(o + 1), &gi);
        sum += amp * v;
        gx += gi.x * (amp * frq);
        gy += gi.y * (amp * frq);
        amp *= 0.5f;
        frq *= 2.0f;
    }
    *dn = dw_f2(gx, gy);
    return sum;
}

/* A smooth 2-D displacement field for domain warps. */
DW_FN DW_F2 dw_vnoise(DW_F2 p, dw_uint seed, float evo) {
    DW_F2 d0;
    DW_F2 d1;
    float a = dw_gnoise(p, seed, evo, &d0);
    float b = dw_gnoise(dw_f2(p.x + 31.7f, p.y + 11.3f), seed + 977u, evo, &d1);
    return dw_f2(a, b);
}

#endif /* DW_MATH_H */
