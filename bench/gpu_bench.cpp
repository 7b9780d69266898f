// The same 1920 x 1080 frames on the processor (cpu_render_frame) and on the system's OpenCL device
// through the graphics pipeline: one pattern of each family, one and four plates, with and without
// a mask. A frame's benchmarks run back to back so they see the same machine load.
//
// The OpenCL device, its context and queue and the built renderer are made once, outside every
// timed loop, the way the host keeps them across frames. A timed device frame is what a frame costs
// the host: the input uploaded, the frame rendered (work buffers, plan upload, passes), the output
// read back. Untimed device frames come first; the last of them is compared with the processor
// frame, so both sides are known to render the same picture.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "bench/bench_scene.h"
#include "engine/cpu_pipeline.h"
#include "gpu/gpu_device.h"
#include "gpu/gpu_frame.h"
#include "bench/opencl_host.h"

namespace {

using bench::kHeight;
using bench::kWidth;

constexpr std::size_t kFrameBytes = std::size_t(kWidth) * kHeight * sizeof(DW_F4);
// Under half an 8-bit step: differences below this are rounding of the device's own maths.
constexpr float kRounding = 2.0e-3f;

int processor_threads() {
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

// ---- the device, made once ----------------------------------------------------------------------

// The host's device and the renderer built for it, kept for the whole run.
struct Device {
    bool tried = false;
    std::string failure;
    bench::OpenClHost host;
    dw::GpuDevice* gpu = nullptr;

    dw::DeviceHandles handles() const { return {host.device, host.context, host.queue}; }

    ~Device() {
        dw::gpu_free_device(gpu);
        bench::close_opencl_host(host);
    }
};

Device& device() {
    static Device d;
    if (d.tried) return d;
    d.tried = true;
    if (!bench::open_opencl_host(d.host, d.failure)) return d;
    const auto t0 = std::chrono::steady_clock::now();
    std::string text;
    d.gpu = dw::gpu_setup_device(false, d.handles(), &text);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (d.gpu == nullptr) {
        d.failure = "renderer set-up failed: " + text;
        return d;
    }
    std::fprintf(stderr, "OpenCL device: %s; renderer built in %.1f s\n", d.host.name.c_str(), seconds);
    return d;
}

// Device memory the way the host lends it: plain read-write buffers of the device's context.
dw::DeviceMemory device_memory(const Device& d) {
    dw::DeviceMemory m;
    m.allocate = [&d](std::size_t bytes) { return bench::opencl_allocate(d.host, bytes); };
    m.free = [](void* memory) { bench::opencl_free(memory); };
    return m;
}

// ---- the processor frame both sides are checked against ------------------------------------------

// The processor frame of the last scene rendered, kept for the device benchmark that follows it.
struct Reference {
    std::tuple<int, int, bool> scene{-1, 0, false};
    std::vector<DW_F4> frame;
};
Reference& reference() {
    static Reference r;
    return r;
}

const std::vector<DW_F4>& reference_frame(int pattern, int plates, bool mask, const dw::RenderPlan& plan) {
    Reference& r = reference();
    if (r.scene != std::make_tuple(pattern, plates, mask)) {
        r.frame.assign(std::size_t(kWidth) * kHeight, DW_F4{});
        dw::cpu_render_frame(plan, bench::photo_frame().data(), kWidth, r.frame.data(), kWidth, {},
                             processor_threads());
        r.scene = {pattern, plates, mask};
    }
    return r.frame;
}

struct Difference {
    double largest = 0.0;  // over all channels of all pixels; NaN counts as infinite
    int beyond = 0;        // pixels with a channel off by more than kRounding
};

Difference compare(const std::vector<DW_F4>& a, const std::vector<DW_F4>& b) {
    Difference d;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const float c[4] = {a[i].x - b[i].x, a[i].y - b[i].y, a[i].z - b[i].z, a[i].w - b[i].w};
        float m = 0.0f;
        for (const float v : c)
            m = std::isnan(v) ? std::numeric_limits<float>::infinity() : std::max(m, std::fabs(v));
        d.largest = std::max(d.largest, double(m));
        d.beyond += m > kRounding;
    }
    return d;
}

// ---- the benchmarks -----------------------------------------------------------------------------

bool prepare(benchmark::State& state, int pattern, int plates, bool mask, dw::RenderPlan& plan) {
    if (bench::photo_frame().empty()) {
        state.SkipWithError("cannot read " DW_BENCH_IMAGE);
        return false;
    }
    std::string error;
    if (!bench::scene_plan(pattern, plates, mask, plan, error)) {
        state.SkipWithError(error.c_str());
        return false;
    }
    return true;
}

// Wall and process time (all threads, the runtime's workers included) per output pixel and plate.
struct Clock {
    std::chrono::steady_clock::time_point wall0 = std::chrono::steady_clock::now();
    std::clock_t cpu0 = std::clock();

    void report(benchmark::State& state, const dw::RenderPlan& plan) const {
        const double cpu_s = static_cast<double>(std::clock() - cpu0) / CLOCKS_PER_SEC;
        const double wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
        const double units = per_unit(state, plan);
        state.counters["ns_px_plate"] = wall_s * 1e9 / units;
        state.counters["cpu_ns_px_plate"] = cpu_s * 1e9 / units;
    }
    static double per_unit(const benchmark::State& state, const dw::RenderPlan& plan) {
        return static_cast<double>(kWidth) * kHeight * plan.params.num_plates * double(state.iterations());
    }
};

void processor_frame(benchmark::State& state, int pattern, int plates, bool mask) {
    dw::RenderPlan plan;
    if (!prepare(state, pattern, plates, mask, plan)) return;
    const std::vector<DW_F4>& in = bench::photo_frame();
    Reference& r = reference();
    r.frame.assign(std::size_t(kWidth) * kHeight, DW_F4{});
    r.scene = {-1, 0, false};
    const int threads = processor_threads();
    const Clock timer;
    for (auto _ : state) {
        const bool ok = dw::cpu_render_frame(plan, in.data(), kWidth, r.frame.data(), kWidth, {}, threads);
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(r.frame.data());
    }
    timer.report(state, plan);
    r.scene = {pattern, plates, mask};
    state.SetLabel(bench::scene_label(pattern, plates, mask) + ", " + std::to_string(threads) + " thr");
}

// How the render pass is cut into bands.
enum class Bands {
    Measured,  // as the pipeline picks them from its speed estimate, starting from a fresh device's
    OneBand,   // the whole frame in one launch: the device's throughput without launch overheads
};

void device_frame(benchmark::State& state, int pattern, int plates, bool mask, Bands bands) {
    dw::RenderPlan plan;
    if (!prepare(state, pattern, plates, mask, plan)) return;
    Device& d = device();
    if (d.gpu == nullptr) {
        state.SkipWithError(d.failure.c_str());
        return;
    }
    const std::vector<DW_F4>& in = bench::photo_frame();
    const dw::DeviceMemory memory = device_memory(d);
    const dw::DeviceHandles handles = d.handles();
    dw::DeviceAllocations frame_buffers(memory);
    dw::FrameBuffers buffers;
    buffers.in_mem = frame_buffers.allocate(kFrameBytes);
    buffers.out_mem = frame_buffers.allocate(kFrameBytes);
    buffers.in_pitch = buffers.out_pitch = kWidth;
    if (buffers.in_mem == nullptr || buffers.out_mem == nullptr) {
        state.SkipWithError("cannot allocate the frame's device buffers");
        return;
    }
    const DW_Params& p = plan.params;
    // An estimate that makes the next band the whole frame.
    const double one_band_ns = 35000000.0 / (dw::gpu_work_per_row(p) * (p.out_h + 0.5));
    std::vector<DW_F4> out(std::size_t(kWidth) * kHeight);
    std::string error = "device frame failed";
    std::int64_t render_ns = 0;
    auto one_frame = [&]() {
        if (bands == Bands::OneBand) d.gpu->ns_per_unit = one_band_ns;
        if (!dw::gpu_write_buffer(d.gpu, handles, buffers.in_mem, 0, in.data(), kFrameBytes)) return false;
        const auto t0 = std::chrono::steady_clock::now();
        const dw::GpuResult result = dw::gpu_render_frame(d.gpu, handles, plan, buffers, memory, {}, &error);
        render_ns +=
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0)
                .count();
        return result == dw::GPU_DONE &&
               dw::gpu_read_buffer(d.gpu, handles, buffers.out_mem, 0, out.data(), kFrameBytes);
    };

    // Untimed frames first: the runtime compiles its code for each new launch shape on first use,
    // and the speed estimate needs a few bands to settle.
    if (bands == Bands::Measured) d.gpu->ns_per_unit = 0.0;
    for (int warm_up = 0; warm_up < 2; ++warm_up) {
        if (!one_frame()) {
            state.SkipWithError(error.c_str());
            return;
        }
    }
    const Difference diff = compare(out, reference_frame(pattern, plates, mask, plan));

    render_ns = 0;
    const Clock timer;
    for (auto _ : state) {
        if (!one_frame()) {
            state.SkipWithError(error.c_str());
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    if (state.error_occurred()) return;
    timer.report(state, plan);
    // The same frames without the input upload and the output read-back.
    state.counters["render_ns_px_plate"] = double(render_ns) / Clock::per_unit(state, plan);
    // The band height the next frame would start with.
    state.counters["band_rows"] =
        bands == Bands::OneBand ? p.out_h : dw::gpu_band_rows(p, d.gpu->ns_per_unit, p.out_h);
    state.counters["max_diff"] = diff.largest;
    state.counters["px_off"] = diff.beyond;
    state.SetLabel(bench::scene_label(pattern, plates, mask));
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    for (const int pattern : {DW_PAT_GRID_DOTS_ANGLE, DW_PAT_CROSSHATCH, DW_PAT_GRAIN, DW_PAT_PEBBLES}) {
        for (const int plates : {1, 4}) {
            for (const bool mask : {false, true}) {
                std::string args = "/";
                args += std::to_string(pattern);
                args += "/";
                args += std::to_string(plates);
                args += mask ? "/1" : "/0";
                benchmark::RegisterBenchmark((std::string("Processor") + args).c_str(), processor_frame,
                                             pattern, plates, mask)
                    ->Unit(benchmark::kMillisecond)
                    ->UseRealTime();
                benchmark::RegisterBenchmark((std::string("OpenCL") + args).c_str(), device_frame, pattern,
                                             plates, mask, Bands::Measured)
                    ->Unit(benchmark::kMillisecond)
                    ->UseRealTime();
                benchmark::RegisterBenchmark((std::string("OpenCLOneBand") + args).c_str(), device_frame,
                                             pattern, plates, mask, Bands::OneBand)
                    ->Unit(benchmark::kMillisecond)
                    ->UseRealTime();
            }
        }
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
