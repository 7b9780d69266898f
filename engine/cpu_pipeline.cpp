#include "engine/cpu_pipeline.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/fast_render.h"
#include "engine/kernel_cpp.h"
#include "platform/platform.h"

namespace dw {
namespace {

std::atomic<int32_t> g_active_cpu_renders{0};

// Counts a render for as long as the object lives, so an abort or a std::bad_alloc also lowers the
// count again. Copying is deleted because a copy would subtract one it had never added.
struct ActiveRender {
    ActiveRender() { g_active_cpu_renders.fetch_add(1); }
    ~ActiveRender() { g_active_cpu_renders.fetch_sub(1); }
    ActiveRender(const ActiveRender&) = delete;
    ActiveRender& operator=(const ActiveRender&) = delete;
};

// Number of cells to allocate for a grid. The product is taken in 64 bits so that large sizes
// cannot overflow int, negative sizes count as 0, and the result is at least 1, so element 0
// exists even for a 0 x 0 grid.
std::size_t cells(int w, int h) {
    const int64_t n = static_cast<int64_t>(std::max(w, 0)) * static_cast<int64_t>(std::max(h, 0));
    return static_cast<std::size_t>(std::max<int64_t>(n, 1));
}

// A whole grid pass: one job per grid row.
template <class Cell>
bool grid_pass(int w, int h, int budget, const AbortCheck& abort, Cell cell) {
    // Grid rows run at the same time on several threads, so cell may write only its own cell (i,
    // j) and may read only buffers this pass does not write.
    RowJob job(
        h,
        [&](int j) {
            for (int i = 0; i < w; ++i) cell(i, j);
        },
        abort);
    // run_rows returns true on an abort; the sign is turned here so that true means the pass
    // completed.
    return !run_rows(job, budget);
}

// The tone grid's gaussian taps, t = -blur_r .. blur_r, made by the renderer's own expression once per
// frame instead of once per tap of every cell.
std::vector<float> blur_weights(const DW_Params& P) {
    // The weight for offset t sits at index t + r: with blur_r = 2 there are five weights, t = -2
    // at index 0 and t = 2 at index 4. blur_sigma must not be 0, since k divides by its square.
    const int r = P.blur_r;
    const float k = -0.72134752f / (P.blur_sigma * P.blur_sigma);
    std::vector<float> wt(static_cast<std::size_t>(2 * r + 1));
    for (int t = -r; t <= r; ++t) wt[static_cast<std::size_t>(t + r)] = dwk::dw_exp2(k * (float)(t * t));
    return wt;
}

// dw_tone_blur_px with the taps from blur_weights: the same sums in the same order, so the same bits.
void tone_blur_px(const DW_Params& P, const float* wt, const DW_F4* src, DW_F4* dst, int dir, int i, int j) {
    // One direction of a separable blur: dir 0 runs along the row, any other value along the
    // column. Offsets past the edge repeat the edge cell, so with r = 2 cell 0 is read for t = -2,
    // -1 and 0. src and dst must be different buffers, because neighbours still need the unblurred
    // values.
    const int r = P.blur_r;
    float ax = 0.0f, ay = 0.0f, az = 0.0f, aw = 0.0f, ws = 0.0f;
    for (int t = -r; t <= r; ++t) {
        const int ti = dir == 0 ? std::clamp(i + t, 0, P.tg_w - 1) : i;
        const int tj = dir == 0 ? j : std::clamp(j + t, 0, P.tg_h - 1);
        const float w = wt[t + r];
        const DW_F4 p = src[tj * P.tg_w + ti];
        ax = ax + p.x * w;
        ay = ay + p.y * w;
        az = az + p.z * w;
        aw = aw + p.w * w;
        ws += w;
    }
    // Dividing by the summed weights keeps a flat area at its value; the weights themselves are
    // not normalised.
    dst[j * P.tg_w + i] = DW_F4{ax / ws, ay / ws, az / ws, aw / ws};
}

// One grid row of the area pass, every cell as dw_tone_area_px gives it. Four neighbouring cells that lie
// wholly inside the layer's columns are summed side by side, each over its own pixels in the renderer's
// order (rows, then columns), so that their additions overlap; the other cells go one by one.
// The layer rows [ya, yb) that grid row j sums, and its cells [lo, hi) whose columns [x0, x0 + s) all lie in
// [0, in_w), which no clamp touches either way (first_x: x0 of cell 0).
struct AreaRow {
    int s, w, ya, yb, first_x, lo, hi;
};

AreaRow area_row(const DW_Params& Q, int j) {
    AreaRow a;
    a.s = Q.tg_step;
    a.w = Q.tg_w;
    const int y0 = Q.tg_y0 + j * a.s - Q.in_y0;
    a.ya = y0;
    a.yb = y0 + a.s;
    if (!(Q.edge_clamp == 1 && Q.in_w > 0 && Q.in_h > 0)) {
        a.ya = std::clamp(y0, 0, Q.in_h);
        a.yb = std::clamp(y0 + a.s, 0, Q.in_h);
    }
    a.first_x = Q.tg_x0 - Q.in_x0;
    a.lo = std::clamp(a.first_x >= 0 ? 0 : (-a.first_x + a.s - 1) / a.s, 0, a.w);
    a.hi = std::clamp(Q.in_w - a.s - a.first_x >= 0 ? (Q.in_w - a.s - a.first_x) / a.s + 1 : 0, a.lo, a.w);
    return a;
}

void tone_area_row(const DW_Params& Q, const DW_F4* in, DW_F4* tg, int j) {
    const auto [s, w, ya, yb, first_x, lo, hi] = area_row(Q, j);
    int i = 0;
    for (; i < lo; ++i) dwk::dw_tone_area_px(&Q, in, tg, i, j);
    const float area = static_cast<float>(s) * static_cast<float>(s);
    for (; i + 4 <= hi; i += 4) {
        float a[4][4] = {};
        const int x0 = first_x + i * s;
        for (int y = ya; y < yb; ++y) {
            const DW_F4* row =
                in + static_cast<std::ptrdiff_t>(std::clamp(y, 0, Q.in_h - 1)) * Q.in_pitch + x0;
            for (int dx = 0; dx < s; ++dx) {
                for (int k = 0; k < 4; ++k) {
                    const DW_F4 p = row[k * s + dx];
                    if (!(p.w > 0.0f)) continue;  // NaN alpha counts as empty too
                    const float pa = dwk::dw_fmin(p.w, 1.0f);
                    a[k][0] += dwk::dw_clampf(p.z, -10000.0f, 10000.0f) * pa;
                    a[k][1] += dwk::dw_clampf(p.y, -10000.0f, 10000.0f) * pa;
                    a[k][2] += dwk::dw_clampf(p.x, -10000.0f, 10000.0f) * pa;
                    a[k][3] += pa;
                }
            }
        }
        for (int k = 0; k < 4; ++k)
            tg[static_cast<std::ptrdiff_t>(j) * w + i + k] =
                dwk::dw_f4(a[k][0] / area, a[k][1] / area, a[k][2] / area, a[k][3] / area);
    }
    for (; i < w; ++i) dwk::dw_tone_area_px(&Q, in, tg, i, j);
}

#if defined(__SSE2__)
// The sums of N neighbouring cells of s x s 8-bit host pixels, the first at column x0, over layer rows
// [ya, yb) (clamped into [0, in_h)): each a vector of R, G, B and alpha sums, each added pixel by pixel in
// the renderer's order (rows, then columns) from the floats host_to_float makes of a pixel.
template <int N>
inline void sum_cells_u8(const unsigned char* host, std::ptrdiff_t rowbytes, int in_h, int ya, int yb, int s,
                         int x0, __m128* out) {
    const __m128 scale = _mm_set1_ps(0.003921569f), one = _mm_set1_ps(1.0f);
    const __m128 colour = _mm_castsi128_ps(_mm_set_epi32(0, -1, -1, -1));  // lanes R, G, B kept, alpha's 1
    const __m128 alpha_one = _mm_set_ps(1.0f, 0.0f, 0.0f, 0.0f);
    const __m128i zero = _mm_setzero_si128();
    __m128 a[N];
    for (int k = 0; k < N; ++k) a[k] = _mm_setzero_ps();
    for (int y = ya; y < yb; ++y) {
        const unsigned char* row = host + static_cast<std::ptrdiff_t>(std::clamp(y, 0, in_h - 1)) * rowbytes + 4 * x0;
        for (int dx = 0; dx < s; ++dx) {
            for (int k = 0; k < N; ++k) {
                const unsigned char* px = row + 4 * (k * s + dx);
                if (px[0] == 0) continue;  // alpha 0: an empty pixel
                int32_t bytes;
                std::memcpy(&bytes, px, 4);
                const __m128i v = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(bytes), zero), zero);
                const __m128 f = _mm_mul_ps(_mm_cvtepi32_ps(v), scale);  // A, R, G, B
                const __m128 pa = _mm_min_ps(_mm_shuffle_ps(f, f, _MM_SHUFFLE(0, 0, 0, 0)), one);
                // R, G, B and 1: alpha's lane adds pa itself (1 * pa is pa).
                const __m128 c = _mm_or_ps(_mm_and_ps(_mm_shuffle_ps(f, f, _MM_SHUFFLE(0, 3, 2, 1)), colour), alpha_one);
                a[k] = _mm_add_ps(a[k], _mm_mul_ps(c, pa));
            }
        }
    }
    for (int k = 0; k < N; ++k) out[k] = a[k];
}

// tone_area_row over a layer of 8-bit host pixels (A, R, G, B bytes, `rowbytes` apart, row 0 the layer's
// row Q.in_y0), read straight from the host's rows: each pixel becomes the floats host_to_float makes of
// it, and each cell sums R, G, B and alpha, as the four lanes of one vector, in the same order and with the
// same operations as tone_area_row (a byte alpha of 0 is the pixel it skips; at most 1, alpha needs no
// clamp, nor the colour). `edges` holds the layer as floats in columns [0, s) and [in_w - s, in_w) only:
// what the cells that cross the layer's sides read.
void tone_area_row_u8(const DW_Params& Q, const DW_F4* edges, const unsigned char* host, std::ptrdiff_t rowbytes,
                      DW_F4* tg, int j) {
    const auto [s, w, ya, yb, first_x, lo, hi] = area_row(Q, j);
    int i = 0;
    for (; i < lo; ++i) dwk::dw_tone_area_px(&Q, edges, tg, i, j);
    const __m128 area = _mm_set1_ps(static_cast<float>(s) * static_cast<float>(s));
    DW_F4* cells = tg + static_cast<std::ptrdiff_t>(j) * w;
    for (; i + 4 <= hi; i += 4) {
        __m128 a[4];
        sum_cells_u8<4>(host, rowbytes, Q.in_h, ya, yb, s, first_x + i * s, a);
        for (int k = 0; k < 4; ++k) _mm_storeu_ps(&cells[i + k].x, _mm_div_ps(a[k], area));
    }
    for (; i < hi; ++i) {  // the last few of the middle, one by one (they too read only host pixels)
        __m128 a[1];
        sum_cells_u8<1>(host, rowbytes, Q.in_h, ya, yb, s, first_x + i * s, a);
        _mm_storeu_ps(&cells[i].x, _mm_div_ps(a[0], area));
    }
    for (i = hi; i < w; ++i) dwk::dw_tone_area_px(&Q, edges, tg, i, j);
}
#endif

// One grid row of a blur pass, every cell as tone_blur_px gives it: each cell sums its taps in the same
// order, so the bits are the same, but four neighbouring cells are summed side by side, so their additions
// overlap instead of each waiting for the one before. `ws` is the sum of the taps in order, the same for
// every cell. Four cells go together where none of their taps is clamped differently: anywhere in a row
// for the vertical pass (its clamp is on the row, which they share), away from the ends for the
// horizontal one.
void tone_blur_row(const DW_Params& P, const float* wt, float ws, const DW_F4* src, DW_F4* dst, int dir,
                   int j) {
    const int r = P.blur_r, w = P.tg_w;
    const int lo = dir == 0 ? std::min(r, w) : 0;
    const int hi = dir == 0 ? std::max(w - r, lo) : w;
    int i = 0;
    for (; i < lo; ++i) tone_blur_px(P, wt, src, dst, dir, i, j);
    for (; i + 4 <= hi; i += 4) {
        float a[4][4] = {};
        for (int t = -r; t <= r; ++t) {
            const float wv = wt[t + r];
            const DW_F4* p =
                dir == 0 ? src + static_cast<std::ptrdiff_t>(j) * w + i + t
                         : src + static_cast<std::ptrdiff_t>(std::clamp(j + t, 0, P.tg_h - 1)) * w + i;
            for (int k = 0; k < 4; ++k) {
                a[k][0] = a[k][0] + p[k].x * wv;
                a[k][1] = a[k][1] + p[k].y * wv;
                a[k][2] = a[k][2] + p[k].z * wv;
                a[k][3] = a[k][3] + p[k].w * wv;
            }
        }
        for (int k = 0; k < 4; ++k)
            dst[static_cast<std::ptrdiff_t>(j) * w + i + k] =
                DW_F4{a[k][0] / ws, a[k][1] / ws, a[k][2] / ws, a[k][3] / ws};
    }
    for (; i < w; ++i) tone_blur_px(P, wt, src, dst, dir, i, j);
}

float finite_or_zero(float v) {
    return std::isfinite(v) ? v : 0.0f;
}

template <class T>
T to_int_channel(float v, float scale) {
    const float c = std::min(std::max(finite_or_zero(v), 0.0f), 1.0f);
    return static_cast<T>(c * scale + 0.5f);
}

// ---- render path ---------------------------------------------------------------------------

constexpr int kPathUnset = -1;
// Holds a CpuPath value or kPathUnset, which lies outside the enum because its values start at 0.
std::atomic<int> g_path{kPathUnset};

struct PathName {
    CpuPath path;
    const char* name;
};
// Read in both directions, by cpu_path_name and parse_cpu_path, so a new path needs just one entry
// here for the two to stay inverse.
constexpr PathName kPathNames[] = {{CpuPath::Auto, "auto"},           {CpuPath::Reference, "reference"},
                                   {CpuPath::X86_64, "x86-64"},       {CpuPath::X86_64_V2, "x86-64-v2"},
                                   {CpuPath::X86_64_V3, "x86-64-v3"}, {CpuPath::X86_64_V4, "x86-64-v4"}};

// The band renderer for an already resolved path; nullptr tells render_frame to shade pixel by
// pixel. On x86 builds Auto also lands on nullptr, so pass it through resolved_cpu_path first or
// it would silently run the reference loop.
fast::BandFn band_fn(CpuPath path) {
#if defined(DW_FAST_X86)
    switch (path) {
        case CpuPath::X86_64:
            return fast::render_band_x86_64;
        case CpuPath::X86_64_V2:
            return fast::render_band_x86_64_v2;
        case CpuPath::X86_64_V3:
            return fast::render_band_x86_64_v3;
        case CpuPath::X86_64_V4:
            return fast::render_band_x86_64_v4;
        default:
            return nullptr;
    }
#else
    return path == CpuPath::Reference ? nullptr : fast::render_band_generic;
#endif
}

// Frames get distinct generations, so a thread's cached records never outlive their frame.
std::atomic<uint32_t> g_generation{0};

uint32_t next_generation() {
    // The first frame gets 1. When the counter wraps, the sum comes out as 0 and the loop draws
    // again, giving 1.
    uint32_t g = g_generation.fetch_add(1) + 1;
    while (g == 0) g = g_generation.fetch_add(1) + 1;  // 0 marks a slot never filled
    return g;
}

// A buffer of `size` pixels that every job writes before it reads them: not cleared when made.
struct PixelRoom {
    std::unique_ptr<DW_F4[]> data;
    std::size_t size = 0;
};

// Working memory of one job of a pass: record caches, a band of float pixels on their way to the host's
// format, and layer rows converted from the host's format. A job (in the render pass, a thread for all of
// its bands) leases one from a process-wide shelf and gives it back when it ends, so the memory outlives the
// pass's threads and is made only when more leases are held at once than ever before. (No thread_local objects with destructors: with emulated thread-local
// storage, as the Windows toolchain has it, their destructors can run after the thread's storage is gone.)
struct Scratch {
    std::unique_ptr<fast::Caches> caches;
    PixelRoom band, layer;
};

class ScratchLease {
  public:
    ScratchLease() {
        {
            const std::lock_guard<std::mutex> lock(shelf_mu());
            if (!shelf().empty()) {
                s_ = std::move(shelf().back());
                shelf().pop_back();
            }
        }
        if (!s_) s_ = std::make_unique<Scratch>();
    }
    ~ScratchLease() {
        const std::lock_guard<std::mutex> lock(shelf_mu());
        try {
            shelf().push_back(std::move(s_));
        } catch (...) {
            // no room on the shelf: the memory goes with the lease
        }
    }
    ScratchLease(const ScratchLease&) = delete;
    ScratchLease& operator=(const ScratchLease&) = delete;

    // The record caches, stamped with the frame's generation (slots of other frames read as empty).
    fast::Caches* caches(uint32_t gen) {
        if (!s_->caches) s_->caches.reset(new fast::Caches());  // zeroed: every slot empty
        s_->caches->gen = gen;
        return s_->caches.get();
    }
    DW_F4* band(std::size_t pixels) { return room(s_->band, pixels); }
    DW_F4* layer(std::size_t pixels) { return room(s_->layer, pixels); }

  private:
    static DW_F4* room(PixelRoom& r, std::size_t pixels) {
        if (r.size < pixels) {
            r.data.reset();  // the old buffer goes before the larger one is made
            r.size = 0;
            r.data.reset(new DW_F4[pixels]);
            r.size = pixels;
        }
        return r.data.get();
    }
    static std::mutex& shelf_mu() {
        static std::mutex mu;
        return mu;
    }
    static std::vector<std::unique_ptr<Scratch>>& shelf() {
        static std::vector<std::unique_ptr<Scratch>> kept;
        return kept;
    }
    std::unique_ptr<Scratch> s_;
};

// Where a frame's pixels go: floats (out != nullptr) or the host's format.
struct Sink {
    // out and host are alternatives: one is set and the other stays null. out_pitch counts pixels,
    // rowbytes counts bytes, and depth matters only with host.
    DW_F4* out = nullptr;
    int out_pitch = 0;
    void* host = nullptr;
    std::ptrdiff_t rowbytes = 0;
    HostDepth depth = HostDepth::U8;
};

// Where the layer comes from: floats (in), or the host's pixels (host != nullptr), converted range of
// rows by range of rows as the passes reach them.
struct Source {
    const DW_F4* in = nullptr;
    int in_pitch = 0;
    const unsigned char* host = nullptr;
    std::ptrdiff_t rowbytes = 0;
    HostDepth depth = HostDepth::U8;
};

bool render_frame(const RenderPlan& plan, const Source& src, const Sink& sink, const AbortCheck& abort,
                  int threads);

}  // namespace

CpuPath cpu_path() {
    int v = g_path.load();
    // The environment is looked at only while no path has been stored, so a set_cpu_path call made
    // earlier keeps it from being read.
    if (v == kPathUnset) {
        CpuPath p = CpuPath::Auto;
        const char* env = std::getenv("DW_CPU_PATH");
        // An unknown name leaves p untouched, so it stays Auto.
        if (env != nullptr) (void)parse_cpu_path(env, p);
        int expected = kPathUnset;
        // Stores only if the path is still unset. If another thread set one in the meantime that
        // value stands, and the load after it returns whichever won.
        g_path.compare_exchange_strong(expected, static_cast<int>(p));
        v = g_path.load();
    }
    return static_cast<CpuPath>(v);
}

// Availability is not checked here; each frame resolves the stored path for itself. A render whose
// bands have already started keeps its path.
void set_cpu_path(CpuPath path) {
    g_path.store(static_cast<int>(path));
}

const char* cpu_path_name(CpuPath path) {
    for (const PathName& n : kPathNames)
        if (n.path == path) return n.name;
    return "auto";
}

// Matches the whole name, case included. name must not be null, and path is left unchanged when
// nothing matches.
bool parse_cpu_path(const char* name, CpuPath& path) {
    for (const PathName& n : kPathNames) {
        if (std::strcmp(n.name, name) == 0) {
            path = n.path;
            return true;
        }
    }
    return false;
}

// Needs both the build to contain the variant and the processor to report its features. Without
// DW_FAST_X86 the x86 paths fall through to false.
bool cpu_path_available(CpuPath path) {
    switch (path) {
        case CpuPath::Auto:
        case CpuPath::Reference:
            return true;
#if defined(DW_FAST_X86)
        case CpuPath::X86_64:
            return true;
        case CpuPath::X86_64_V2:
            // Fills in the processor data that __builtin_cpu_supports reads, which matters if this
            // runs before static constructors have.
            __builtin_cpu_init();
            return __builtin_cpu_supports("sse4.2") && __builtin_cpu_supports("popcnt");
        case CpuPath::X86_64_V3:
            __builtin_cpu_init();
            return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") &&
                   __builtin_cpu_supports("bmi2");
        case CpuPath::X86_64_V4:
            __builtin_cpu_init();
            return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                   __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512dq") &&
                   __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2");
#endif
        default:
            return false;
    }
}

CpuPath resolved_cpu_path(CpuPath path) {
    if (path == CpuPath::Reference) return path;
#if defined(DW_FAST_X86)
    // A variant that cannot run is replaced by the best one that can, not by the next one down:
    // asking for x86-64-v2 where it is missing ends at plain x86-64.
    if (path != CpuPath::Auto && cpu_path_available(path)) return path;
    for (const CpuPath p : {CpuPath::X86_64_V4, CpuPath::X86_64_V3, CpuPath::X86_64_V2})
        if (cpu_path_available(p)) return p;
    return CpuPath::X86_64;
#else
    // Here Auto is a final answer: band_fn maps it to the generic band renderer.
    return CpuPath::Auto;
#endif
}

int active_cpu_renders() {
    return g_active_cpu_renders.load();
}

// With 16 processors and 3 renders each gets 5 threads; with 2 processors and 5 renders the
// division gives 0, raised to 1. Fewer than two renders count as one, which also rules out
// dividing by zero.
int cpu_thread_budget(int threads, unsigned processors, int renders_in_flight) {
    if (threads > 0) return threads;
    const unsigned p = processors < 1 ? 4u : processors;
    const unsigned n = renders_in_flight < 2 ? 1u : static_cast<unsigned>(renders_in_flight);
    const unsigned t = p / n;
    return t == 0 ? 1 : static_cast<int>(t);
}

RenderBands render_bands(int out_h, int budget) {
    RenderBands b;
    if (out_h <= 0) return b;
    const int threads = std::max(budget, 1);
    const int64_t per = 8 * static_cast<int64_t>(threads);
    const int h = static_cast<int>(std::min<int64_t>(std::max<int64_t>(out_h / per, 0), 15));
    b.height = h + 1;
    b.count = static_cast<int>((static_cast<int64_t>(out_h) + h) / b.height);
    for (int t = 0; t < threads; ++t)
        b.run_starts.push_back(static_cast<int32_t>(static_cast<int64_t>(b.count) * t / threads));
    return b;
}

bool cpu_render_frame(const RenderPlan& plan, const DW_F4* in, int in_pitch, DW_F4* out, int out_pitch,
                      const AbortCheck& abort, int threads) {
    // The null host pointer marks both ends as float buffers, so the U8 given here is never used.
    return render_frame(plan, Source{in, in_pitch, nullptr, 0, HostDepth::U8},
                        Sink{out, out_pitch, nullptr, 0, HostDepth::U8}, abort, threads);
}

bool cpu_render_frame_host(const RenderPlan& plan, const DW_F4* in, int in_pitch, void* out,
                           std::ptrdiff_t rowbytes, HostDepth depth, const AbortCheck& abort, int threads) {
    return render_frame(plan, Source{in, in_pitch, nullptr, 0, HostDepth::U8},
                        Sink{nullptr, 0, out, rowbytes, depth}, abort, threads);
}

bool cpu_render_world(const RenderPlan& plan, const void* in, std::ptrdiff_t in_rowbytes, void* out,
                      std::ptrdiff_t rowbytes, HostDepth depth, const AbortCheck& abort, int threads) {
    return render_frame(plan, Source{nullptr, 0, static_cast<const unsigned char*>(in), in_rowbytes, depth},
                        Sink{nullptr, 0, out, rowbytes, depth}, abort, threads);
}

namespace {

const DW_F4 kEmptyPixel = {0.0f, 0.0f, 0.0f, 0.0f};

// Layer rows [r0, r1) (of P's layer) for a pass: the float layer itself, or those rows converted into
// this thread's scratch, with *Q describing them (the layer's origin moved to row r0, r1 - r0 rows).
// A pass that reads only rows in the range reads the same values either way. With `edge` > 0 only
// columns [0, e) and [in_w - e, in_w) of each row are converted (e = min(edge, in_w)) and the rest of the
// rows is left unset, for a pass that reads the layer's middle elsewhere.
const DW_F4* layer_rows(const Source& src, const DW_Params& P, int r0, int r1, DW_Params& Q,
                        ScratchLease& scratch, int edge = 0) {
    Q = P;
    if (src.host == nullptr || P.in_w < 1) return src.in;
    const int n_rows = std::max(r1 - r0, 0);
    const std::size_t n = static_cast<std::size_t>(P.in_w) * static_cast<std::size_t>(n_rows);
    if (n == 0) {
        Q.in_h = 0;
        return &kEmptyPixel;
    }
    DW_F4* rows = scratch.layer(n);
    const unsigned char* first = src.host + static_cast<std::ptrdiff_t>(r0) * src.rowbytes;
    if (edge <= 0) {
        host_to_float(first, P.in_w, n_rows, src.rowbytes, src.depth, rows);
    } else {
        const int e = std::min(edge, P.in_w);
        const int bpp = src.depth == HostDepth::U8 ? 4 : src.depth == HostDepth::U16 ? 8 : 16;
        for (int r = 0; r < n_rows; ++r) {
            const unsigned char* from = first + static_cast<std::ptrdiff_t>(r) * src.rowbytes;
            DW_F4* to = rows + static_cast<std::ptrdiff_t>(r) * P.in_w;
            host_to_float(from, e, 1, src.rowbytes, src.depth, to);
            host_to_float(from + static_cast<std::ptrdiff_t>(P.in_w - e) * bpp, e, 1, src.rowbytes, src.depth,
                          to + (P.in_w - e));
        }
    }
    Q.in_y0 = P.in_y0 + r0;
    Q.in_h = r1 - r0;
    Q.in_pitch = P.in_w;
    return rows;
}

// A grid every cell of which its first pass writes before anything reads it: not cleared first (clearing
// would fault in every page of it on one thread; the pass faults them in on all of its threads).
std::unique_ptr<DW_F4[]> unset_cells(std::size_t n) {
    return std::unique_ptr<DW_F4[]>(new DW_F4[n]);
}

bool render_frame(const RenderPlan& plan, const Source& src, const Sink& sink, const AbortCheck& abort,
                  int threads) {
    ActiveRender active;
    const int budget = cpu_thread_budget(threads, threads > 0 ? 0u : platform::active_processor_count(),
                                         g_active_cpu_renders.load());

    DW_Params P = plan.params;
    P.in_pitch = src.in_pitch;
    P.out_pitch = sink.out != nullptr ? sink.out_pitch : P.out_w;
    const DW_F4* in = src.in;
    if ((src.in == nullptr && src.host == nullptr) || P.in_w < 1 || P.in_h < 1) {
        in = &kEmptyPixel;
        P.in_w = 0;
        P.in_h = 0;
    }
    Source layer = src;
    if (P.in_w == 0) layer = Source{in, 0, nullptr, 0, HostDepth::U8};

    const std::size_t tone_cells = cells(P.tg_w, P.tg_h);
    const std::unique_ptr<DW_F4[]> tone = unset_cells(tone_cells);
    if (plan.run_tone) {
        DW_F4* tg = tone.get();
        // 8-bit host pixels are summed from the host's rows; only the cells that cross the layer's sides
        // read converted floats.
#if defined(__SSE2__)
        const bool u8_area = layer.host != nullptr && layer.depth == HostDepth::U8 && P.in_w >= 2 * P.tg_step;
#else
        const bool u8_area = false;
#endif
        // Grid row j averages layer rows [y0, y0 + step), clamped into the layer as the area pass clamps.
        const bool clamp_rows = P.edge_clamp == 1 && P.in_w > 0 && P.in_h > 0;
        RowJob area(
            P.tg_h,
            [&](int j) {
                const int y0 = P.tg_y0 + j * P.tg_step - P.in_y0;
                const int r0 = clamp_rows ? std::clamp(y0, 0, P.in_h - 1) : std::clamp(y0, 0, P.in_h);
                const int r1 = clamp_rows ? std::clamp(y0 + P.tg_step - 1, 0, P.in_h - 1) + 1
                                          : std::clamp(y0 + P.tg_step, 0, P.in_h);
                DW_Params Q;
                ScratchLease scratch;
                const DW_F4* rows = layer_rows(layer, P, r0, r1, Q, scratch, u8_area ? P.tg_step : 0);
#if defined(__SSE2__)
                if (u8_area && Q.in_h > 0) {
                    tone_area_row_u8(Q, rows, layer.host + static_cast<std::ptrdiff_t>(r0) * layer.rowbytes,
                                     layer.rowbytes, tg, j);
                    return;
                }
#endif
                tone_area_row(Q, rows, tg, j);
            },
            abort);
        if (run_rows(area, budget)) return false;
        if (plan.run_blur) {
            const std::unique_ptr<DW_F4[]> scratch = unset_cells(tone_cells);  // the first blur writes it all
            DW_F4* sc = scratch.get();
            const std::vector<float> wt = blur_weights(P);
            float ws = 0.0f;
            for (const float v : wt) ws += v;  // in tap order, as every cell sums them
            for (const int dir : {0, 1}) {
                const DW_F4* from = dir == 0 ? tg : sc;
                DW_F4* to = dir == 0 ? sc : tg;
                RowJob blur(
                    P.tg_h, [&](int j) { tone_blur_row(P, wt.data(), ws, from, to, dir, j); }, abort);
                if (run_rows(blur, budget)) return false;
            }
        }
    } else {
        tone[0] = DW_F4{0.0f, 0.0f, 0.0f, 1.0f};  // opaque black, never read
    }

    std::vector<float> shape(cells(P.sg_w, P.sg_h), -DW_BIG);
    if (plan.run_shape) {
        // Own DW_F4 copy of the segments: aligned, and no float/vector aliasing.
        std::vector<DW_F4> segs(std::max<std::size_t>(plan.segments.size() / 4, 1),
                                DW_F4{0.0f, 0.0f, 0.0f, 0.0f});
        if (!plan.segments.empty())
            std::memcpy(segs.data(), plan.segments.data(), plan.segments.size() / 4 * sizeof(DW_F4));
        const DW_F4* sp = segs.data();
        const int* items = plan.items.empty() ? nullptr : plan.items.data();
        std::vector<int32_t> no_items;
        if (items == nullptr) {
            no_items.assign(4, 0);
            items = no_items.data();
        }
        float* sg = shape.data();
        if (!grid_pass(P.sg_w, P.sg_h, budget, abort,
                       [&](int i, int j) { dwk::dw_shape_px(&P, sp, items, sg, i, j); }))
            return false;
    }

    const RenderBands bands = render_bands(P.out_h, budget);
    const DW_F4* tg = tone.get();
    const float* sg = shape.data();
    const int out_w = P.out_w;
    const fast::BandFn fast_band = band_fn(resolved_cpu_path(cpu_path()));
    const uint32_t gen = fast_band != nullptr ? next_generation() : 0u;
    auto* host = static_cast<unsigned char*>(sink.host);
    // Each thread keeps its scratch (and with it its record caches) for all its bands.
    std::vector<std::unique_ptr<ScratchLease>> leases(static_cast<std::size_t>(std::max(budget, 1)));
    RowJob render(
        bands.count, bands.run_starts,
        [&](int b, int thread) {
            const int y0 = b * bands.height;
            const int y1 = std::min(y0 + bands.height, P.out_h);
            std::unique_ptr<ScratchLease>& lease = leases[static_cast<std::size_t>(thread)];
            if (!lease) lease = std::make_unique<ScratchLease>();
            ScratchLease& scratch = *lease;
            // A pixel reads only its own layer pixel: the band's rows of the layer.
            DW_Params Q;
            const DW_F4* rows_in = layer_rows(layer, P, std::clamp(P.out_y0 + y0 - P.in_y0, 0, P.in_h),
                                              std::clamp(P.out_y0 + y1 - P.in_y0, 0, P.in_h), Q, scratch);
            // Floats go straight to the caller's buffer; host pixels pass through a band of scratch.
            DW_F4* rows =
                sink.out != nullptr
                    ? sink.out + static_cast<std::ptrdiff_t>(y0) * sink.out_pitch
                    : scratch.band(static_cast<std::size_t>(out_w) * static_cast<std::size_t>(y1 - y0));
            const int pitch = sink.out != nullptr ? sink.out_pitch : out_w;
            if (fast_band != nullptr) {
                fast_band(fast::Band{&Q, rows_in, tg, sg, rows, pitch, y0, y1, scratch.caches(gen)});
            } else {
                for (int y = y0; y < y1; ++y) {
                    DW_F4* row = rows + static_cast<std::ptrdiff_t>(y - y0) * pitch;
                    for (int x = 0; x < out_w; ++x) row[x] = dwk::dw_shade_px(&Q, rows_in, tg, sg, x, y);
                }
            }
            if (host != nullptr)
                float_to_host(rows, pitch, out_w, y1 - y0,
                              host + static_cast<std::ptrdiff_t>(y0) * sink.rowbytes, sink.rowbytes,
                              sink.depth);
        },
        abort);
    return !run_rows(render, budget);
}

}  // namespace

void host_to_float_reference(const void* data, int width, int height, std::ptrdiff_t rowbytes,
                             HostDepth depth, DW_F4* out) {
    const auto* base = static_cast<const unsigned char*>(data);
    for (int y = 0; y < height; ++y) {
        const unsigned char* row = base + static_cast<std::ptrdiff_t>(y) * rowbytes;
        DW_F4* o = out + static_cast<std::ptrdiff_t>(y) * width;
        switch (depth) {
            case HostDepth::U8: {
                const float s = 0.003921569f;
                for (int x = 0; x < width; ++x) {
                    const unsigned char* p = row + 4 * x;
                    o[x] = DW_F4{p[3] * s, p[2] * s, p[1] * s, p[0] * s};
                }
                break;
            }
            case HostDepth::U16: {
                const float s = 1.0f / 32768.0f;
                for (int x = 0; x < width; ++x) {
                    uint16_t p[4];
                    std::memcpy(p, row + 8 * x, sizeof p);
                    o[x] = DW_F4{p[3] * s, p[2] * s, p[1] * s, p[0] * s};
                }
                break;
            }
            case HostDepth::F32:
                for (int x = 0; x < width; ++x) {
                    float p[4];
                    std::memcpy(p, row + 16 * x, sizeof p);
                    o[x] = DW_F4{p[3], p[2], p[1], p[0]};
                }
                break;
        }
    }
}

void float_to_host_reference(const DW_F4* in, int pitch, int width, int height, void* data,
                             std::ptrdiff_t rowbytes, HostDepth depth) {
    auto* base = static_cast<unsigned char*>(data);
    for (int y = 0; y < height; ++y) {
        unsigned char* row = base + static_cast<std::ptrdiff_t>(y) * rowbytes;
        const DW_F4* src = in + static_cast<std::ptrdiff_t>(y) * pitch;
        for (int x = 0; x < width; ++x) {
            const float argb[4] = {src[x].w, src[x].z, src[x].y, src[x].x};
            switch (depth) {
                case HostDepth::U8:
                    for (int c = 0; c < 4; ++c)
                        row[4 * x + c] = to_int_channel<unsigned char>(argb[c], 255.0f);
                    break;
                case HostDepth::U16: {
                    uint16_t p[4];
                    for (int c = 0; c < 4; ++c) p[c] = to_int_channel<uint16_t>(argb[c], 32768.0f);
                    std::memcpy(row + 8 * x, p, sizeof p);
                    break;
                }
                case HostDepth::F32: {
                    float p[4];
                    for (int c = 0; c < 4; ++c) p[c] = finite_or_zero(argb[c]);
                    std::memcpy(row + 16 * x, p, sizeof p);
                    break;
                }
            }
        }
    }
}

namespace {

#if defined(__SSE2__)
// Four lanes at a time, with the reference's operations lane by lane: the same values. B,G,R,A floats and
// the host's A,R,G,B samples are each other reversed.
inline __m128 reversed(__m128 v) {
    return _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 1, 2, 3));
}

// clamp(finite_or_zero(v), 0, 1) * scale + 0.5, truncated: NaN and infinities (v - v is not 0) become 0;
// max and min differ from std::max and std::min only for -0, which truncates to 0 all the same.
inline __m128i to_int_lanes(__m128 v, __m128 scale) {
    const __m128 zero = _mm_setzero_ps();
    v = _mm_and_ps(v, _mm_cmpeq_ps(_mm_sub_ps(v, v), zero));
    v = _mm_min_ps(_mm_max_ps(v, zero), _mm_set1_ps(1.0f));
    return _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(v, scale), _mm_set1_ps(0.5f)));
}

void float_row_to_u8(const DW_F4* src, int width, unsigned char* row) {
    const __m128 scale = _mm_set1_ps(255.0f);
    int x = 0;
    for (; x + 4 <= width; x += 4) {
        __m128i q[4];
        for (int k = 0; k < 4; ++k) q[k] = to_int_lanes(reversed(_mm_loadu_ps(&src[x + k].x)), scale);
        const __m128i lo = _mm_packs_epi32(q[0], q[1]), hi = _mm_packs_epi32(q[2], q[3]);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(row + 4 * x), _mm_packus_epi16(lo, hi));
    }
    if (x < width) float_to_host_reference(src + x, width - x, width - x, 1, row + 4 * x, 0, HostDepth::U8);
}

void float_row_to_u16(const DW_F4* src, int width, unsigned char* row) {
    const __m128 scale = _mm_set1_ps(32768.0f);
    const __m128i half = _mm_set1_epi32(32768);
    const __m128i flip = _mm_set1_epi16(static_cast<short>(0x8000));
    int x = 0;
    for (; x + 2 <= width; x += 2) {
        // 0 .. 32768 does not fit a signed 16-bit pack: pack it moved down by 32768, then move it back.
        const __m128i a = _mm_sub_epi32(to_int_lanes(reversed(_mm_loadu_ps(&src[x].x)), scale), half);
        const __m128i b = _mm_sub_epi32(to_int_lanes(reversed(_mm_loadu_ps(&src[x + 1].x)), scale), half);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(row + 8 * x), _mm_xor_si128(_mm_packs_epi32(a, b), flip));
    }
    if (x < width) float_to_host_reference(src + x, width - x, width - x, 1, row + 8 * x, 0, HostDepth::U16);
}

void u8_row_to_float(const unsigned char* row, int width, DW_F4* o) {
    const __m128 s = _mm_set1_ps(0.003921569f);
    const __m128i zero = _mm_setzero_si128();
    int x = 0;
    for (; x + 4 <= width; x += 4) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 4 * x));
        const __m128i lo = _mm_unpacklo_epi8(bytes, zero), hi = _mm_unpackhi_epi8(bytes, zero);
        const __m128i px[4] = {_mm_unpacklo_epi16(lo, zero), _mm_unpackhi_epi16(lo, zero),
                               _mm_unpacklo_epi16(hi, zero), _mm_unpackhi_epi16(hi, zero)};
        for (int k = 0; k < 4; ++k)
            _mm_storeu_ps(&o[x + k].x, reversed(_mm_mul_ps(_mm_cvtepi32_ps(px[k]), s)));
    }
    if (x < width) host_to_float_reference(row + 4 * x, width - x, 1, 0, HostDepth::U8, o + x);
}
#endif

}  // namespace

void host_to_float(const void* data, int width, int height, std::ptrdiff_t rowbytes, HostDepth depth,
                   DW_F4* out) {
#if defined(__SSE2__)
    if (depth == HostDepth::U8) {
        const auto* base = static_cast<const unsigned char*>(data);
        for (int y = 0; y < height; ++y)
            u8_row_to_float(base + static_cast<std::ptrdiff_t>(y) * rowbytes, width,
                            out + static_cast<std::ptrdiff_t>(y) * width);
        return;
    }
#endif
    host_to_float_reference(data, width, height, rowbytes, depth, out);
}

void float_to_host(const DW_F4* in, int pitch, int width, int height, void* data, std::ptrdiff_t rowbytes,
                   HostDepth depth) {
#if defined(__SSE2__)
    if (depth == HostDepth::U8 || depth == HostDepth::U16) {
        auto* base = static_cast<unsigned char*>(data);
        for (int y = 0; y < height; ++y) {
            const DW_F4* src = in + static_cast<std::ptrdiff_t>(y) * pitch;
            unsigned char* row = base + static_cast<std::ptrdiff_t>(y) * rowbytes;
            if (depth == HostDepth::U8)
                float_row_to_u8(src, width, row);
            else
                float_row_to_u16(src, width, row);
        }
        return;
    }
#endif
    float_to_host_reference(in, pitch, width, height, data, rowbytes, depth);
}

}  // namespace dw
