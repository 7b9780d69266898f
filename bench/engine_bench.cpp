// Whole 1920 x 1080 frames through cpu_render_frame: one pattern of each family, one and four plates,
// with and without a mask, and the thread scaling. Reports ns per pixel and plate.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "bench/bench_scene.h"
#include "engine/cpu_pipeline.h"
#include "engine/plan.h"

namespace {

using bench::kHeight;
using bench::kWidth;

// Args: pattern id, plates (1 = Single Ink, 4 = CMYK), mask (0/1), threads, path (0 = the per-pixel
// reference, 1 = the record-cached pass in the best variant here), scale (1 = 1920 x 1080, 2 = 3840 x 2160).
void BM_Frame(benchmark::State& state) {
    const int scale = state.range(5) == 2 ? 2 : 1;
    const std::vector<DW_F4>& in = bench::photo_frame(scale);
    if (in.empty()) {
        state.SkipWithError("cannot read " DW_BENCH_IMAGE);
        return;
    }
    const int pattern = static_cast<int>(state.range(0));
    const int plates = static_cast<int>(state.range(1));
    const bool mask = state.range(2) != 0;
    dw::RenderPlan plan;
    std::string error;
    if (!bench::scene_plan(pattern, plates, mask, plan, error, scale)) {
        state.SkipWithError(error.c_str());
        return;
    }
    const int w = kWidth * scale, h = kHeight * scale;
    // DW_CPU_PATH picks the fast rows' variant (to compare instruction sets); by default the best one here.
    dw::CpuPath path = state.range(4) == 0 ? dw::CpuPath::Reference : dw::CpuPath::Auto;
    if (const char* env = std::getenv("DW_CPU_PATH"); env != nullptr && path == dw::CpuPath::Auto) {
        dw::CpuPath p;
        if (dw::parse_cpu_path(env, p) && p != dw::CpuPath::Reference) path = p;
    }
    dw::set_cpu_path(path);
    std::vector<DW_F4> out(static_cast<std::size_t>(w) * h);
    const int threads = static_cast<int>(state.range(3));
    const auto wall0 = std::chrono::steady_clock::now();
    const std::clock_t cpu0 = std::clock();  // the whole process: the workers' time too
    for (auto _ : state) {
        const bool ok = dw::cpu_render_frame(plan, in.data(), w, out.data(), w, {}, threads);
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(out.data());
    }
    const double cpu_s = static_cast<double>(std::clock() - cpu0) / CLOCKS_PER_SEC;
    const double wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    const double units = static_cast<double>(w) * h * plan.params.num_plates * state.iterations();
    // Wall time per pixel and plate, and processor time summed over all threads.
    state.counters["ns_px_plate"] = wall_s * 1e9 / units;
    state.counters["cpu_ns_px_plate"] = cpu_s * 1e9 / units;
    state.SetLabel(bench::scene_label(pattern, plates, mask) + ", " + std::to_string(threads) + " thr, " +
                   (path == dw::CpuPath::Reference ? "reference" : dw::cpu_path_name(dw::resolved_cpu_path(path))) +
                   (scale == 2 ? ", 3840x2160" : ""));
}

// Reference and fast path of each scene back to back, so both see the same machine load.
void family_args(benchmark::internal::Benchmark* b) {
    for (const int pattern : {DW_PAT_GRID_DOTS_ANGLE, DW_PAT_CROSSHATCH, DW_PAT_GRAIN, DW_PAT_PEBBLES})
        for (const int plates : {1, 4})
            for (const int mask : {0, 1})
                for (const int path : {0, 1}) b->Args({pattern, plates, mask, 2, path, 1});
}

// The family's other patterns, CMYK, reference and fast path.
void more_args(benchmark::internal::Benchmark* b) {
    for (const int pattern : {DW_PAT_PETROGLYPH, DW_PAT_PAVERS, DW_PAT_PLASMA})
        for (const int path : {0, 1}) b->Args({pattern, 4, 0, 2, path, 1});
}

void scaling_args(benchmark::internal::Benchmark* b) {
    for (const int pattern : {DW_PAT_GRID_DOTS_ANGLE, DW_PAT_PEBBLES})
        for (const int threads : {1, 2}) b->Args({pattern, 1, 0, threads, 1, 1});
}

// 3840 x 2160, CMYK, reference and fast path.
void uhd_args(benchmark::internal::Benchmark* b) {
    for (const int pattern : {DW_PAT_GRID_DOTS_ANGLE, DW_PAT_CROSSHATCH, DW_PAT_GRAIN, DW_PAT_PEBBLES})
        for (const int path : {0, 1}) b->Args({pattern, 4, 0, 2, path, 2});
}

BENCHMARK(BM_Frame)->Name("Frame1080p")->Apply(family_args)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Frame)->Name("More1080p")->Apply(more_args)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Frame)->Name("Frame2160p")->Apply(uhd_args)->Unit(benchmark::kMillisecond)->UseRealTime();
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
