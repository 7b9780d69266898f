// One instruction-set variant of the fast render pass (see fast_render.h). The build compiles this
// file once per variant with DW_FAST_VARIANT naming it and the matching -march, always without FMA
// contraction, so every variant does exactly the reference path's arithmetic. Only the renderer
// (internal linkage, in a namespace of its own) and the band function live here: nothing inline and
// shared with other files, which the linker could otherwise take from a variant this processor lacks.
#include <cstddef>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
// Intrinsics are always-inline and never emitted out of line, so no variant's copy can reach another.
#include <immintrin.h>
#define DW_SIMD_X86 1
#endif

#include "engine/fast_render.h"

#ifndef DW_FAST_VARIANT
#error "DW_FAST_VARIANT names the variant"
#endif
// Two levels are needed because ## pastes its operands unexpanded: the outer macro expands
// DW_FAST_VARIANT first, so a variant named avx2 gives dwk_fast_avx2 and not
// dwk_fast_DW_FAST_VARIANT.
#define DW_FAST_CAT2(a, b) a##b
#define DW_FAST_CAT(a, b) DW_FAST_CAT2(a, b)
#define DW_CPP_NS DW_FAST_CAT(dwk_fast_, DW_FAST_VARIANT)

namespace DW_CPP_NS {
// This thread's caches for the band being rendered.
#if defined(__ELF__)
// Initial-exec: one register-relative load per lookup instead of a call into the dynamic loader.
static thread_local dw::fast::Caches* tl_caches __attribute__((tls_model("initial-exec"))) = nullptr;
#else
static thread_local dw::fast::Caches* tl_caches = nullptr;
#endif

// The macros below name these functions, so they are declared ahead of the kernel header; their
// bodies call kernel functions such as dw_dot_make and so come after it.
static inline const DW_DotRec* dw_dot_cached(const DW_Params* P, int k, const DW_F4* tg, const float* sg,
                                             int cx, int cy, DW_DotRec* tmp);
static inline const DW_VorRec* dw_vor_cached(const DW_Params* P, int k, const DW_F4* tg, const float* sg,
                                             int sx, int sy, DW_F2 s0, DW_VorRec* tmp);
static inline const DW_F4* dw_hood_cached(const DW_Params* P, int sx, int sy, DW_F2 s0, dw_uint seed);
static inline DW_F2 dw_seed_cached(const DW_Params* P, int cx, int cy, dw_uint seed);
static inline DW_F4 dw_ink_sample_kept(const DW_Params* P, const DW_F4* tg, const float* sg, float wx,
                                       float wy, float* S, float* w);
static inline const DW_F2* dw_gcell_cached(int ix, int iy, dw_uint seed, float evo, DW_F2* tmp);
}  // namespace DW_CPP_NS

#define DW_DOT_RECORD(P, k, tg, sg, cx, cy, tmp) dw_dot_cached((P), (k), (tg), (sg), (cx), (cy), (tmp))
#define DW_VOR_RECORD(P, k, tg, sg, sx, sy, s0, tmp) \
    dw_vor_cached((P), (k), (tg), (sg), (sx), (sy), (s0), (tmp))
// Declares the local dw_hood_ that DW_VOR_NB reads, so it must be expanded first, in the same or
// an enclosing scope.
#define DW_VOR_HOOD(P, sx, sy, s0, pseed) \
    const DW_F4* dw_hood_ = dw_hood_cached((P), (sx), (sy), (s0), (pseed));
// Offsets i and j run from -2 to 2 and index the 5 x 5 block row by row: (-2, -2) is entry 0, (1,
// 0) is 13. The other arguments are ignored; the cell is the one given to DW_VOR_HOOD.
#define DW_VOR_NB(P, sx, sy, i, j, s0, pseed) dw_hood_[((j) + 2) * 5 + (i) + 2]
#define DW_VOR_SEED dw_seed_cached
#define DW_INK_SAMPLE dw_ink_sample_kept
#define DW_GCELL(ix, iy, seed, evo, tmp) dw_gcell_cached((ix), (iy), (seed), (evo), (tmp))

#include "kernel/DotwrightKernel.h"

namespace DW_CPP_NS {

// Mixes three key parts into a slot index of the given number of bits, taken from the top of the
// product. bits must be 1 to 32, since a shift by 32 is undefined. Different keys can share a
// slot, so callers must compare the whole key.
static inline uint32_t slot_of(int32_t a, int32_t b, uint32_t c, int bits) {
    const uint32_t x =
        static_cast<uint32_t>(a) * 0x9E3779B1u ^ static_cast<uint32_t>(b) * 0x85EBCA77u ^ c * 0xC2B2AE3Du;
    return (x ^ (x >> 15)) * 0x27D4EB2Fu >> (32 - bits);
}

static inline const DW_DotRec* dw_dot_cached(const DW_Params* P, int k, const DW_F4* tg, const float* sg,
                                             int cx, int cy, DW_DotRec* tmp) {
    dw::fast::Caches* c = tl_caches;
    constexpr uint32_t kMaskX = (1u << dw::fast::kDotXBits) - 1, kMaskY = (1u << dw::fast::kDotYBits) - 1;
    // The low bits of cx and cy pick the slot directly, so cells collide only when a whole
    // multiple of the table's width or height apart. The unsigned casts make negative cells wrap
    // too: -1 takes the last column.
    dw::fast::DotSlot& s = c->dots[k][(static_cast<uint32_t>(cy) & kMaskY) << dw::fast::kDotXBits |
                                      (static_cast<uint32_t>(cx) & kMaskX)];
    // A slot counts only while its gen equals the caches' gen, so changing that one number empties
    // the table without clearing it. P, tg and sg are not in the key: gen has to change when they
    // do. Plate k needs no check, having its own array.
    if (s.cx != cx || s.cy != cy || s.gen != c->gen) {
        dw_dot_make(P, k, tg, sg, cx, cy, &s.rec);
        s.gen = c->gen;
        s.cx = cx;
        s.cy = cy;
    }
    (void)tmp;
    // Points into the cache, so the record lasts only until a miss on another cell of the same
    // slot overwrites it.
    return &s.rec;
}

static inline const DW_VorRec* dw_vor_cached(const DW_Params* P, int k, const DW_F4* tg, const float* sg,
                                             int sx, int sy, DW_F2 s0, DW_VorRec* tmp) {
    dw::fast::Caches* c = tl_caches;
    // All plates share this table, so k goes into both the hash and the comparison, unlike in the
    // dot cache.
    dw::fast::VorSlot& s = c->stones[slot_of(sx, sy, static_cast<uint32_t>(k), dw::fast::kVorBits)];
    if (s.gen != c->gen || s.sx != sx || s.sy != sy || s.k != k) {
        dw_vor_make(P, k, tg, sg, sx, sy, s0, &s.rec);
        s.gen = c->gen;
        s.k = k;
        s.sx = sx;
        s.sy = sy;
    }
    (void)tmp;
    return &s.rec;
}

// s0 is the seed of cell (sx, sy) under this seed stream, so the key need not hold it.
static inline const DW_F4* dw_hood_cached(const DW_Params* P, int sx, int sy, DW_F2 s0, dw_uint seed) {
    dw::fast::Caches* c = tl_caches;
    dw::fast::HoodSlot& s = c->hoods[slot_of(sx, sy, seed, dw::fast::kHoodBits)];
    if (s.gen != c->gen || s.sx != sx || s.sy != sy || s.seed != seed) {
        for (int j = -2; j <= 2; ++j)
            for (int i = -2; i <= 2; ++i)
                if (i != 0 || j != 0) s.nb[(j + 2) * 5 + i + 2] = dw_vor_nb(P, sx + i, sy + j, s0, seed);
        // Entry 12 is the centre, (0 + 2) * 5 + 0 + 2, which the loop skips; the constant keeps it
        // from being left unset.
        s.nb[12] = dw_f4(0.0f, 0.0f, 1.0f, 1.0f);
        s.gen = c->gen;
        s.sx = sx;
        s.sy = sy;
        s.seed = seed;
    }
    return s.nb;
}

static inline DW_F4 dw_ink_sample_kept(const DW_Params* P, const DW_F4* tg, const float* sg, float wx,
                                       float wy, float* S, float* w) {
    dw::fast::InkMemo& m = tl_caches->ink;
    uint32_t xb;
    uint32_t yb;
    std::memcpy(&xb, &wx, sizeof xb);
    std::memcpy(&yb, &wy, sizeof yb);
    // A single entry serves repeated requests for the same point. Comparing bits instead of floats
    // keeps -0 apart from +0 and lets a repeated NaN match itself.
    if (xb != m.wx_bits || yb != m.wy_bits || m.gen != tl_caches->gen) {
        m.tc = dw_ink_sample(P, tg, sg, wx, wy, &m.S, &m.w);
        m.wx_bits = xb;
        m.wy_bits = yb;
        m.gen = tl_caches->gen;
    }
    *S = m.S;
    *w = m.w;
    return m.tc;
}

// Cell (cx, cy) of a table of cells [x0, x0 + w) x [y0, y0 + h): true with its column and row in *i, *j
// when the table holds it.
template <typename Table>
static inline bool table_cell(const Table& t, int cx, int cy, int64_t* i, int64_t* j) {
    *i = static_cast<int64_t>(cx) - t.x0;
    *j = static_cast<int64_t>(cy) - t.y0;
    // A negative offset turns into a huge unsigned number, so one comparison tests both ends: with
    // x0 = 10 and w = 5, cx = 9 fails and cx = 14 passes as column 4. w and h must not be
    // negative.
    return static_cast<uint64_t>(*i) < static_cast<uint64_t>(t.w) &&
           static_cast<uint64_t>(*j) < static_cast<uint64_t>(t.h);
}

static inline DW_F2 dw_seed_cached(const DW_Params* P, int cx, int cy, dw_uint seed) {
    dw::fast::Caches* c = tl_caches;
    const dw::fast::SeedTable* t = c->seed_table;
    int64_t i, j;
    // The table carries no gen; instead the band function nulls the pointer at both ends of a
    // band. Cells outside it, or of another seed stream, fall through to the hashed slots.
    if (t != nullptr && t->seed == seed && table_cell(*t, cx, cy, &i, &j))
        return dw_f2(t->sx[j * t->pitch + i], t->sy[j * t->pitch + i]);
    dw::fast::SeedSlot& s = c->seeds[slot_of(cx, cy, seed, dw::fast::kSeedBits)];
    if (s.gen != c->gen || s.cx != cx || s.cy != cy || s.seed != seed) {
        s.s = dw_vor_seed(P, cx, cy, seed);
        s.gen = c->gen;
        s.cx = cx;
        s.cy = cy;
        s.seed = seed;
    }
    return s.s;
}

static inline const DW_F2* dw_gcell_cached(int ix, int iy, dw_uint seed, float evo, DW_F2* tmp) {
    dw::fast::Caches* c = tl_caches;
    uint32_t eb;
    std::memcpy(&eb, &evo, sizeof eb);
    const dw::fast::GcellTable* t = c->gcell_table;
    int64_t i, j;
    // Each cell owns four consecutive entries, so with w = 10, column 3 of row 2 starts at (2 * 10
    // + 3) * 4 = 92.
    if (t != nullptr && t->seed == seed && t->evo_bits == eb && table_cell(*t, ix, iy, &i, &j))
        return t->g + (j * t->w + i) * 4;
    // Mixing in evo's bits only spreads the slots; the full comparison below decides whether one
    // matches.
    dw::fast::GcellSlot& s = c->gcells[slot_of(ix, iy, seed ^ eb * 0x2545F491u, dw::fast::kGcellBits)];
    if (s.ix != ix || s.iy != iy || s.seed != seed || s.evo_bits != eb || s.gen != c->gen) {
        dw_gcell(ix, iy, seed, evo, s.g);
        s.gen = c->gen;
        s.ix = ix;
        s.iy = iy;
        s.seed = seed;
        s.evo_bits = eb;
    }
    (void)tmp;
    return s.g;
}

// Plate k's Petroglyph waves (dw_noise_field), made once per frame.
static inline const dw::fast::WaveSlot& dw_waves_cached(const DW_Params* P, int k, dw_uint seed) {
    dw::fast::Caches* c = tl_caches;
    const float evo = P->evo;
    uint32_t eb;
    std::memcpy(&eb, &evo, sizeof eb);
    dw::fast::WaveSlot& s = c->waves[k];
    if (s.gen != c->gen || s.seed != seed || s.evo_bits != eb) {
        for (int i = 0; i < dw::fast::kWaves; ++i) {
            const dw_uint hi = dw_hash(seed * 0x2545F491u + (dw_uint)i * 0x9E3779B9u + 77u);
            // Angle in turns: wave i gets its own 1/32 turn and is jittered within the first 0.8
            // of it, so directions stay in order. For i = 3 and a random value of 0.5 this is 3.4
            // / 32 = 0.10625.
            const float ang = ((float)i + 0.8f * dw_u01(hi)) * (0.5f / 16.0f);
            s.kx[i] = dw_cos_turns(ang) / 0.9f;
            s.ky[i] = dw_sin_turns(ang) / 0.9f;
            // Hashing hi again gives a phase separate from the jitter drawn from hi itself.
            s.ph[i] = dw_u01(dw_hash(hi));
            // Odd waves take evo and even ones -evo, so neighbours move in opposite senses as it
            // changes.
            s.ev[i] = (i & 1) != 0 ? evo : -evo;
        }
        s.gen = c->gen;
        s.seed = seed;
        s.evo_bits = eb;
    }
    return s;
}

#include "engine/fast_dots_simd.h"
#include "engine/fast_lines_simd.h"
#include "engine/fast_noise_simd.h"
#include "engine/fast_voronoi_simd.h"

}  // namespace DW_CPP_NS

namespace dw::fast {

// Renders rows y0 to y1 - 1 into b.out. The cached lookups dereference tl_caches without a null
// check, so it must be set before any shading. gen is left alone, so slots filled by one band can
// serve the next. The lookups write to the caches without locking, so two threads must not share
// one Caches at the same time.
void DW_FAST_CAT(render_band_, DW_FAST_VARIANT)(const Band& b) {
    DW_CPP_NS::tl_caches = b.caches;
    b.caches->seed_table = nullptr;
    b.caches->gcell_table = nullptr;
    const int w = b.P->out_w;
    // Every family shades runs of pixels together.
    using RunFn = void (*)(const DW_Params*, const DW_F4*, const DW_F4*, const float*, int, int, int, DW_F4*);
    // Stays null for a family not listed below, which is then shaded pixel by pixel.
    RunFn run = nullptr;
    if (b.P->family == DW_FAM_DOTS) run = DW_CPP_NS::shade_dots_run;
    if (b.P->family == DW_FAM_LINES) run = DW_CPP_NS::shade_lines_run;
    if (b.P->family == DW_FAM_NOISE) run = DW_CPP_NS::shade_noise_run;
    if (b.P->family == DW_FAM_VORONOI) run = DW_CPP_NS::shade_voronoi_run;
    // Works in column strips of kChunk pixels, all rows of one before the next, which keeps
    // successive lookups among nearby cells. The Voronoi tables cover just one strip, so they are
    // rebuilt for each plate before its rows.
    for (int x0 = 0; x0 < w; x0 += kChunk) {
        const int x1 = x0 + kChunk < w ? x0 + kChunk : w;
        if (b.P->family == DW_FAM_VORONOI)
            for (int k = 0; k < b.P->num_plates; ++k)
                DW_CPP_NS::vcell_tables(b.P, k, x0, x1, b.y0, b.y1, &b.caches->seed_tables[k],
                                        &b.caches->gcell_tables[k]);
        for (int y = b.y0; y < b.y1; ++y) {
            // b.out holds the band alone, so row y0 is at offset 0. Widening before the
            // multiplication keeps a large offset from overflowing int.
            DW_F4* row = b.out + static_cast<std::ptrdiff_t>(y - b.y0) * b.pitch;
            if (run != nullptr) {
                for (int x = x0; x < x1; x += DW_CPP_NS::kLanes) {
                    // The last run of a strip may be short: 21 pixels in 8 lanes go as 8, 8 and 5.
                    const int n = x1 - x < DW_CPP_NS::kLanes ? x1 - x : DW_CPP_NS::kLanes;
                    run(b.P, b.in, b.tg, b.sg, x, y, n, row + x);
                }
            } else {
                for (int x = x0; x < x1; ++x) row[x] = DW_CPP_NS::dw_shade_px(b.P, b.in, b.tg, b.sg, x, y);
            }
        }
    }
    // Drops the pointers so that nothing later on this thread reads this band's tables or a Caches
    // its owner may have released.
    b.caches->seed_table = nullptr;
    b.caches->gcell_table = nullptr;
    DW_CPP_NS::tl_caches = nullptr;
}

}  // namespace dw::fast
