#include "cpu_pipeline.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "kernel_cpp.h"
#include "platform/platform.h"

namespace dw {
namespace {

std::atomic<int32_t> g_active_cpu_renders{0};

struct ActiveRender {
    ActiveRender() { g_active_cpu_renders.fetch_add(1); }
    ~ActiveRender() { g_active_cpu_renders.fetch_sub(1); }
    ActiveRender(const ActiveRender&) = delete;
    ActiveRender& operator=(const ActiveRender&) = delete;
};

std::size_t cells(int w, int h) {
    const int64_t n = static_cast<int64_t>(std::max(w, 0)) * static_cast<int64_t>(std::max(h, 0));
    return static_cast<std::size_t>(std::max<int64_t>(n, 1));
}

// A whole grid pass: one job per grid row.
template <class Cell>
bool grid_pass(int w, int h, int budget, const AbortCheck& abort, Cell cell) {
    RowJob job(
        h,
        [&](int j) {
            for (int i = 0; i < w; ++i) cell(i, j);
        },
        abort);
    return !run_rows(job, budget);
}

float finite_or_zero(float v) {
    return std::isfinite(v) ? v : 0.0f;
}

template <class T>
T to_int_channel(float v, float scale) {
    const float c = std::min(std::max(finite_or_zero(v), 0.0f), 1.0f);
    return static_cast<T>(c * scale + 0.5f);
}

}  // namespace

int active_cpu_renders() {
    return g_active_cpu_renders.load();
}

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
    const int64_t per = 8 * static_cast<int64_t>(std::max(budget, 1));
    const int h = static_cast<int>(std::min<int64_t>(std::max<int64_t>(out_h / per, 0), 15));
    b.height = h + 1;
    b.count = static_cast<int>((static_cast<int64_t>(out_h) + h) / b.height);
    return b;
}

bool cpu_render_frame(const RenderPlan& plan, const DW_F4* in, int in_pitch, DW_F4* out, int out_pitch,
                      const AbortCheck& abort, int threads) {
    static const DW_F4 kEmptyPixel = {0.0f, 0.0f, 0.0f, 0.0f};
    ActiveRender active;
    const int budget = cpu_thread_budget(threads, threads > 0 ? 0u : platform::active_processor_count(),
                                         g_active_cpu_renders.load());

    DW_Params P = plan.params;
    P.in_pitch = in_pitch;
    P.out_pitch = out_pitch;
    if (in == nullptr || P.in_w < 1 || P.in_h < 1) {
        in = &kEmptyPixel;
        P.in_w = 0;
        P.in_h = 0;
    }

    std::vector<DW_F4> tone(cells(P.tg_w, P.tg_h), DW_F4{0.0f, 0.0f, 0.0f, 0.0f});
    if (plan.run_tone) {
        DW_F4* tg = tone.data();
        if (!grid_pass(P.tg_w, P.tg_h, budget, abort,
                       [&](int i, int j) { dwk::dw_tone_area_px(&P, in, tg, i, j); }))
            return false;
        if (plan.run_blur) {
            std::vector<DW_F4> scratch(tone.size(), DW_F4{0.0f, 0.0f, 0.0f, 0.0f});
            DW_F4* sc = scratch.data();
            if (!grid_pass(P.tg_w, P.tg_h, budget, abort,
                           [&](int i, int j) { dwk::dw_tone_blur_px(&P, tg, sc, 0, i, j); }))
                return false;
            if (!grid_pass(P.tg_w, P.tg_h, budget, abort,
                           [&](int i, int j) { dwk::dw_tone_blur_px(&P, sc, tg, 1, i, j); }))
                return false;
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
    const DW_F4* tg = tone.data();
    const float* sg = shape.data();
    const int out_w = P.out_w, out_h = P.out_h;
    RowJob render(
        bands.count,
        [&](int b) {
            const int y0 = b * bands.height;
            const int y1 = std::min(y0 + bands.height, out_h);
            for (int y = y0; y < y1; ++y)
                for (int x = 0; x < out_w; ++x) dwk::dw_render_px(&P, in, tg, sg, out, x, y, 0, out_h);
        },
        abort);
    return !run_rows(render, budget);
}

void host_to_float(const void* data, int width, int height, std::ptrdiff_t rowbytes, HostDepth depth,
                   DW_F4* out) {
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

void float_to_host(const DW_F4* in, int pitch, int width, int height, void* data, std::ptrdiff_t rowbytes,
                   HostDepth depth) {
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

}  // namespace dw
