// Whole 1920 x 1080 frames through cpu_render_frame: one pattern of each family, one and four plates,
// with and without a mask, and the thread scaling. Reports ns per pixel and plate.
#include <benchmark/benchmark.h>
#include <png.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "cpu_pipeline.h"
#include "plan.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// The photograph scaled (bilinear) to cover the frame and cropped to its centre; empty on failure.
std::vector<DW_F4> load_frame() {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, DW_BENCH_IMAGE)) return {};
    image.format = PNG_FORMAT_RGBA;
    std::vector<unsigned char> rgba(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr)) return {};
    const int w = static_cast<int>(image.width), h = static_cast<int>(image.height);
    const double scale = std::max(static_cast<double>(kWidth) / w, static_cast<double>(kHeight) / h);
    const double ox = (w * scale - kWidth) / 2, oy = (h * scale - kHeight) / 2;
    std::vector<DW_F4> frame(static_cast<std::size_t>(kWidth) * kHeight);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const double sx = std::clamp((x + ox + 0.5) / scale - 0.5, 0.0, w - 1.0);
            const double sy = std::clamp((y + oy + 0.5) / scale - 0.5, 0.0, h - 1.0);
            const int x0 = static_cast<int>(sx), y0 = static_cast<int>(sy);
            const int x1 = std::min(x0 + 1, w - 1), y1 = std::min(y0 + 1, h - 1);
            const double fx = sx - x0, fy = sy - y0;
            float c[4];
            for (int k = 0; k < 4; ++k) {
                auto at = [&](int px, int py) {
                    return rgba[(static_cast<std::size_t>(py) * w + px) * 4 + k] / 255.0;
                };
                c[k] = static_cast<float>((at(x0, y0) * (1 - fx) + at(x1, y0) * fx) * (1 - fy) +
                                          (at(x0, y1) * (1 - fx) + at(x1, y1) * fx) * fy);
            }
            frame[static_cast<std::size_t>(y) * kWidth + x] = DW_F4{c[2], c[1], c[0], c[3]};
        }
    }
    return frame;
}

const std::vector<DW_F4>& frame() {
    static const std::vector<DW_F4> f = load_frame();
    return f;
}

dw::MaskOutline ellipse_mask() {
    dw::MaskOutline o;
    for (int i = 0; i < 720; ++i) {
        const double a = i * 2 * 3.14159265358979 / 720;
        o.points.push_back(static_cast<float>(960 + 700 * std::cos(a)));
        o.points.push_back(static_cast<float>(540 + 420 * std::sin(a)));
    }
    return o;
}

// Args: pattern id, plates (1 = Single Ink, 4 = CMYK), mask (0/1), threads.
void BM_Frame(benchmark::State& state) {
    const std::vector<DW_F4>& in = frame();
    if (in.empty()) {
        state.SkipWithError("cannot read " DW_BENCH_IMAGE);
        return;
    }
    dw::EffectSettings s;
    s.pattern = static_cast<int>(state.range(0));
    s.color_mode = state.range(1) == 4 ? DW_CM_CMYK : DW_CM_SINGLE;
    s.size = 12.0f;
    s.feather = 120.0f;
    dw::PlanRequest r;
    r.out_w = r.in_w = kWidth;
    r.out_h = r.in_h = kHeight;
    std::vector<dw::MaskOutline> masks;
    if (state.range(2)) masks.push_back(ellipse_mask());
    dw::RenderPlan plan;
    std::string error;
    if (!dw::build_plan(s, r, masks, plan, error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    std::vector<DW_F4> out(static_cast<std::size_t>(kWidth) * kHeight);
    const int threads = static_cast<int>(state.range(3));
    const auto wall0 = std::chrono::steady_clock::now();
    const std::clock_t cpu0 = std::clock();  // the whole process: the workers' time too
    for (auto _ : state) {
        const bool ok = dw::cpu_render_frame(plan, in.data(), kWidth, out.data(), kWidth, {}, threads);
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(out.data());
    }
    const double cpu_s = static_cast<double>(std::clock() - cpu0) / CLOCKS_PER_SEC;
    const double wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    const double units = static_cast<double>(kWidth) * kHeight * plan.params.num_plates * state.iterations();
    // Wall time per pixel and plate, and processor time summed over all threads.
    state.counters["ns_px_plate"] = wall_s * 1e9 / units;
    state.counters["cpu_ns_px_plate"] = cpu_s * 1e9 / units;
    state.SetLabel(std::string(dw::pattern_info(s.pattern).name) +
                   (state.range(1) == 4 ? ", CMYK" : ", Single") + (state.range(2) ? ", mask" : "") + ", " +
                   std::to_string(threads) + " thr");
}

void family_args(benchmark::internal::Benchmark* b) {
    for (const int pattern : {DW_PAT_GRID_DOTS_ANGLE, DW_PAT_CROSSHATCH, DW_PAT_GRAIN, DW_PAT_PEBBLES})
        for (const int plates : {1, 4})
            for (const int mask : {0, 1}) b->Args({pattern, plates, mask, 2});
}

void scaling_args(benchmark::internal::Benchmark* b) {
    for (const int pattern : {DW_PAT_GRID_DOTS_ANGLE, DW_PAT_PEBBLES})
        for (const int threads : {1, 2}) b->Args({pattern, 1, 0, threads});
}

BENCHMARK(BM_Frame)->Name("Frame1080p")->Apply(family_args)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Frame)->Name("Scaling")->Apply(scaling_args)->Unit(benchmark::kMillisecond)->UseRealTime();

// Planning alone, with 32 detailed masks (outline conversion, reduction and binning).
void BM_BuildPlanMasks(benchmark::State& state) {
    std::vector<dw::MaskOutline> masks;
    for (int m = 0; m < 32; ++m) {
        dw::MaskOutline o;
        for (int i = 0; i < 2000; ++i) {
            const double a = i * 2 * 3.14159265358979 / 2000, rr = 80 + 20 * std::sin(9 * a);
            o.points.push_back(static_cast<float>(120 + (m % 8) * 230 + rr * std::cos(a)));
            o.points.push_back(static_cast<float>(130 + (m / 8) * 260 + rr * std::sin(a)));
        }
        masks.push_back(std::move(o));
    }
    dw::EffectSettings s;
    s.feather = 40.0f;
    dw::PlanRequest r;
    r.out_w = r.in_w = kWidth;
    r.out_h = r.in_h = kHeight;
    dw::RenderPlan plan;
    std::string error;
    for (auto _ : state) {
        const bool ok = dw::build_plan(s, r, masks, plan, error);
        benchmark::DoNotOptimize(ok);
    }
    state.counters["items"] = static_cast<double>(plan.items.size());
}
BENCHMARK(BM_BuildPlanMasks)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
