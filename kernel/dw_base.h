/* Math wrappers, vector constructors and operators, and the per-plate hit record.
 *
 * The renderer calls the library only through the wrappers below, so each build can pick the
 * function it trusts: OpenCL built-ins, CUDA single-precision intrinsics (exp2 and log2 as the
 * hardware approximations), or the C++ float overloads. Out-parameters are plain pointers
 * throughout the renderer, since OpenCL C has no references.
 */
#ifndef DW_BASE_H
#define DW_BASE_H

/* ---- wrappers ----------------------------------------------------------------------------- */
#if defined(DW_OPENCL)

DW_FN float dw_sqrt(float x) {
    return sqrt(x);
}
DW_FN float dw_floor(float x) {
    return floor(x);
}
DW_FN float dw_fabs(float x) {
    return fabs(x);
}
DW_FN float dw_fmin(float a, float b) {
    return fmin(a, b);
}
DW_FN float dw_fmax(float a, float b) {
    return fmax(a, b);
}
DW_FN float dw_exp2(float x) {
    return exp2(x);
}
DW_FN float dw_log2(float x) {
    return log2(x);
}

#elif defined(DW_CUDA)

DW_FN float dw_sqrt(float x) {
    return sqrtf(x);
}
DW_FN float dw_floor(float x) {
    return floorf(x);
}
DW_FN float dw_fabs(float x) {
    return fabsf(x);
}
DW_FN float dw_fmin(float a, float b) {
    return fminf(a, b);
}
DW_FN float dw_fmax(float a, float b) {
    return fmaxf(a, b);
}
DW_FN float dw_exp2(float x) {
    float r;
    asm("ex2.approx.f32 %0, %1;" : "=f"(r) : "f"(x));
    return r;
}
DW_FN float dw_log2(float x) {
    float r;
    asm("lg2.approx.f32 %0, %1;" : "=f"(r) : "f"(x));
    return r;
}

#else

/* The compiler's built-ins rather than std::sqrt and friends: those are inline functions of the
 * standard library, which an unoptimised build emits once per object file, and the fast pass compiles
 * this renderer for several instruction sets; the linker must never pick a copy built for a processor
 * the machine lacks. The results are the library's. */
DW_FN float dw_sqrt(float x) {
    return __builtin_sqrtf(x);
}
DW_FN float dw_fabs(float x) {
    return __builtin_fabsf(x);
}
/* Written out rather than calling the C library: without SSE4.1 the compiler emits floorf, fminf
 * and fmaxf as out-of-line calls, which cost the hot render loop about a sixth of its time. The
 * results are the library's, NaN rules included. */
DW_FN float dw_floor(float x) {
    /* 2^23 and beyond every float is an integer (NaN falls through unchanged as well). */
    if (!(__builtin_fabsf(x) < 8388608.0f)) return x;
    float t = (float)(int)x;
    return t > x ? t - 1.0f : t;
}
/* A NaN argument yields the other one, as fminf/fmaxf do. */
DW_FN float dw_fmin(float a, float b) {
    return (a <= b || b != b) ? a : b;
}
DW_FN float dw_fmax(float a, float b) {
    return (a >= b || b != b) ? a : b;
}
DW_FN float dw_exp2(float x) {
    return __builtin_exp2f(x);
}
DW_FN float dw_log2(float x) {
    return __builtin_log2f(x);
}

#endif

/* ---- vectors ------------------------------------------------------------------------------ */
#if defined(DW_OPENCL)

#define dw_f2(a, b) ((float2)((a), (b)))
#define dw_f4(a, b, c, d) ((float4)((a), (b), (c), (d)))

#else

DW_FN DW_F2 dw_f2(float a, float b) {
    DW_F2 r;
    r.x = a;
    r.y = b;
    return r;
}
DW_FN DW_F4 dw_f4(float a, float b, float c, float d) {
    DW_F4 r;
    r.x = a;
    r.y = b;
    r.z = c;
    r.w = d;
    return r;
}

DW_FN DW_F2 operator+(DW_F2 a, DW_F2 b) {
    return dw_f2(a.x + b.x, a.y + b.y);
}
DW_FN DW_F2 operator-(DW_F2 a, DW_F2 b) {
    return dw_f2(a.x - b.x, a.y - b.y);
}
DW_FN DW_F2 operator-(DW_F2 a) {
    return dw_f2(-a.x, -a.y);
}
DW_FN DW_F2 operator*(DW_F2 a, float s) {
    return dw_f2(a.x * s, a.y * s);
}
DW_FN DW_F2 operator*(float s, DW_F2 a) {
    return dw_f2(s * a.x, s * a.y);
}
DW_FN DW_F2 operator/(DW_F2 a, float s) {
    return dw_f2(a.x / s, a.y / s);
}

DW_FN DW_F4 operator+(DW_F4 a, DW_F4 b) {
    return dw_f4(a.x + b.x, a.y + b.y, a.z + b.z, a.w + b.w);
}
DW_FN DW_F4 operator*(DW_F4 a, float s) {
    return dw_f4(a.x * s, a.y * s, a.z * s, a.w * s);
}
DW_FN DW_F4 operator*(float s, DW_F4 a) {
    return dw_f4(s * a.x, s * a.y, s * a.z, s * a.w);
}

#endif

/* ---- hits --------------------------------------------------------------------------------- */

/* An empty hit: no coverage, infinitely far, no colour data. */
DW_FN DW_Hit dw_hit_empty(void) {
    DW_Hit r;
    r.cov = 0.0f;
    r.w = 0.0f;
    r.h = 0u;
    r.sd = DW_BIG;
    r.tc = dw_f4(0.0f, 0.0f, 0.0f, 0.0f);
    return r;
}

/* Keep the most covering element; on equal coverage the nearer one. A plate's coverage is that of
 * one element, never a sum, so its colour data always belongs to the element that won. */
DW_FN void dw_hit_take(DW_Hit* hit, float cv, float sd, float w, dw_uint h, DW_F4 tc) {
    if (cv > hit->cov || (cv == hit->cov && sd < hit->sd)) {
        hit->cov = cv;
        hit->w = w;
        hit->h = h;
        hit->sd = sd;
        hit->tc = tc;
    }
}

#endif /* DW_BASE_H */
