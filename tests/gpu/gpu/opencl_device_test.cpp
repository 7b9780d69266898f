// The graphics back end on a real OpenCL runtime (PoCL on the build machines): the embedded
// renderer text is built once for the suite, frames are rendered on the device and compared with
// the processor pipeline on the same plan.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/cpu_pipeline.h"
#include "gpu/gpu_device.h"
#include "gpu/gpu_frame.h"
#include "plan_fixtures.h"

// The few host-side runtime calls the test needs to stand in for the host (context, queue and
// device memory); the effect itself reaches the runtime only through its driver table.
using cl_platform_id = struct dw_cl_platform_opaque*;
extern "C" {
dw::cl_int clGetPlatformIDs(dw::cl_uint, cl_platform_id*, dw::cl_uint*);
dw::cl_int clGetDeviceIDs(cl_platform_id, dw::cl_ulong, dw::cl_uint, dw::cl_device_id*, dw::cl_uint*);
dw::cl_context clCreateContext(const std::intptr_t*, dw::cl_uint, const dw::cl_device_id*,
                               void (*)(const char*, const void*, std::size_t, void*), void*, dw::cl_int*);
dw::cl_command_queue clCreateCommandQueue(dw::cl_context, dw::cl_device_id, dw::cl_ulong, dw::cl_int*);
dw::cl_mem clCreateBuffer(dw::cl_context, dw::cl_ulong, std::size_t, void*, dw::cl_int*);
dw::cl_int clReleaseMemObject(dw::cl_mem);
dw::cl_int clReleaseCommandQueue(dw::cl_command_queue);
dw::cl_int clReleaseContext(dw::cl_context);
}

namespace {

constexpr dw::cl_ulong kDeviceTypeAll = 0xFFFFFFFFu;
constexpr dw::cl_ulong kMemReadWrite = 1u << 0;

struct Runtime {
    dw::cl_device_id device = nullptr;
    dw::cl_context context = nullptr;
    dw::cl_command_queue queue = nullptr;
    dw::cl_command_queue ooo_queue = nullptr;  // out-of-order, when the runtime offers one
    dw::GpuDevice* gpu = nullptr;
    std::string setup_text;
};
Runtime* g_rt = nullptr;

// Device memory through the runtime, counted so a leak shows.
struct ClMemory {
    int live = 0;
    int failures = 0;
    dw::DeviceMemory callbacks() {
        dw::DeviceMemory m;
        m.allocate = [this](std::size_t bytes) -> void* {
            dw::cl_int err = 0;
            dw::cl_mem mem = clCreateBuffer(g_rt->context, kMemReadWrite, bytes, nullptr, &err);
            if (mem == nullptr || err != 0) {
                ++failures;
                return nullptr;
            }
            ++live;
            return mem;
        };
        m.free = [this](void* address) {
            clReleaseMemObject(static_cast<dw::cl_mem>(address));
            --live;
        };
        return m;
    }
};

class OpenClDevice : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        g_rt = new Runtime;
        cl_platform_id platform = nullptr;
        dw::cl_uint platforms = 0;
        if (dw::opencl_api() == nullptr || clGetPlatformIDs(1, &platform, &platforms) != 0 || platforms == 0)
            return;
        dw::cl_uint devices = 0;
        if (clGetDeviceIDs(platform, kDeviceTypeAll, 1, &g_rt->device, &devices) != 0 || devices == 0) return;
        dw::cl_int err = 0;
        g_rt->context = clCreateContext(nullptr, 1, &g_rt->device, nullptr, nullptr, &err);
        if (g_rt->context == nullptr) return;
        g_rt->queue = clCreateCommandQueue(g_rt->context, g_rt->device, 0, &err);
        g_rt->ooo_queue = clCreateCommandQueue(g_rt->context, g_rt->device,
                                               dw::CL_QUEUE_OUT_OF_ORDER_EXEC_MODE_ENABLE, &err);
        if (err != 0) g_rt->ooo_queue = nullptr;
    }

    // Building the renderer takes seconds: once per process, and only for the tests that render.
    static dw::GpuDevice* renderer() {
        if (g_rt->gpu == nullptr && g_rt->setup_text.empty()) {
            const auto t0 = std::chrono::steady_clock::now();
            g_rt->gpu = dw::gpu_setup_device(false, handles(), &g_rt->setup_text);
            const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            std::printf("OpenCL renderer built in %.1f s\n", seconds);
        }
        return g_rt->gpu;
    }
    static void TearDownTestSuite() {
        dw::gpu_free_device(g_rt->gpu);
        if (g_rt->ooo_queue != nullptr) clReleaseCommandQueue(g_rt->ooo_queue);
        if (g_rt->queue != nullptr) clReleaseCommandQueue(g_rt->queue);
        if (g_rt->context != nullptr) clReleaseContext(g_rt->context);
        delete g_rt;
        g_rt = nullptr;
    }
    void SetUp() override {
        if (g_rt->queue == nullptr) GTEST_SKIP() << "no OpenCL runtime with a device";
    }

    static dw::DeviceHandles handles(dw::cl_command_queue queue = nullptr) {
        return {g_rt->device, g_rt->context, queue != nullptr ? queue : g_rt->queue};
    }

    struct Comparison {
        float max_diff = 0.0f;
        int differing = 0;  // pixels with a channel off by more than the tolerance
        int pixels = 0;
    };

    // Renders `plan` on the device (with `layer` as input, or the 16-byte stand-in without one) and
    // on the processor, and compares the two. `band_rows` 0 renders the frame as one band: the
    // runtime here compiles a kernel afresh for every new launch size, so the tests keep to a few
    // fixed sizes instead of measured bands.
    Comparison render_both(const dw::RenderPlan& plan, const std::vector<DW_F4>& layer,
                           dw::cl_command_queue queue, float tolerance, int band_rows = 0) {
        Comparison c;
        dw::GpuDevice* gpu = renderer();
        EXPECT_NE(gpu, nullptr) << g_rt->setup_text;
        if (gpu == nullptr) return c;
        const int w = plan.params.out_w, h = plan.params.out_h;
        const int rows = band_rows > 0 ? band_rows : h;
        gpu->ns_per_unit = 35000000.0 / (dw::gpu_work_per_row(plan.params) * (rows + 0.5));
        const dw::DeviceHandles hd = handles(queue);
        ClMemory memory;
        dw::DeviceMemory callbacks = memory.callbacks();
        const bool has_input = !layer.empty();
        dw::FrameBuffers buffers;
        buffers.in_mem = callbacks.allocate(has_input ? layer.size() * sizeof(DW_F4) : 16);
        buffers.in_pitch = has_input ? plan.params.in_w : 1;
        buffers.out_mem = callbacks.allocate(std::size_t(w) * h * sizeof(DW_F4));
        buffers.out_pitch = w;
        EXPECT_TRUE(buffers.in_mem && buffers.out_mem);
        if (has_input) {
            EXPECT_TRUE(
                dw::gpu_write_buffer(gpu, hd, buffers.in_mem, 0, layer.data(), layer.size() * sizeof(DW_F4)));
        }
        std::string text;
        EXPECT_EQ(dw::gpu_render_frame(gpu, hd, plan, buffers, callbacks, {}, &text), dw::GPU_DONE) << text;
        std::vector<DW_F4> device(std::size_t(w) * h);
        EXPECT_TRUE(
            dw::gpu_read_buffer(gpu, hd, buffers.out_mem, 0, device.data(), device.size() * sizeof(DW_F4)));
        callbacks.free(buffers.in_mem);
        callbacks.free(buffers.out_mem);
        EXPECT_EQ(memory.live, 0);

        std::vector<DW_F4> cpu(device.size());
        EXPECT_TRUE(dw::cpu_render_frame(plan, has_input ? layer.data() : nullptr,
                                         has_input ? plan.params.in_w : 0, cpu.data(), w, {}, 1));
        c.pixels = w * h;
        for (std::size_t i = 0; i < device.size(); ++i) {
            const float d[4] = {device[i].x - cpu[i].x, device[i].y - cpu[i].y, device[i].z - cpu[i].z,
                                device[i].w - cpu[i].w};
            float m = 0.0f;
            for (float v : d) m = std::isnan(v) ? INFINITY : std::max(m, std::fabs(v));
            c.max_diff = std::max(c.max_diff, m);
            c.differing += m > tolerance;
        }
        return c;
    }
};

// Device builds may fuse multiply-adds and use their own exp2/log2, so values agree to rounding:
// a colour or alpha off by a few float ulps is invisible. A pixel can differ by more only where a
// coverage comparison lands within rounding of its threshold (an element edge, a dropout draw, a
// hard-edge cut) and flips; those are single pixels, so a handful per frame is tolerated, and
// anything systematic (a wrong argument, pitch or pass order) breaks most of the frame.
constexpr float kRounding = 2.0e-3f;     // under half an 8-bit step
constexpr double kFlippedShare = 0.005;  // at most 0.5 % of the pixels

TEST_F(OpenClDevice, FramesMatchTheProcessorPipeline) {
    const int w = 96, h = 64;
    const std::vector<DW_F4> layer = fixture::test_layer(w, h);
    const fixture::FrameCase cases[] = {
        {"grid dots angle", DW_PAT_GRID_DOTS_ANGLE, DW_CM_SINGLE, false},
        {"pointillism 2", DW_PAT_POINTILLISM_2, DW_CM_SINGLE, false},
        {"dot wave", DW_PAT_DOT_WAVE, DW_CM_SINGLE, false},
        {"crosshatch", DW_PAT_CROSSHATCH, DW_CM_SINGLE, false},
        {"spiral", DW_PAT_SPIRAL, DW_CM_SINGLE, false},
        {"grain", DW_PAT_GRAIN, DW_CM_SINGLE, false},
        {"petroglyph", DW_PAT_PETROGLYPH, DW_CM_SINGLE, false},
        {"pavers", DW_PAT_PAVERS, DW_CM_SINGLE, false},
        {"duotone", DW_PAT_GRID_ANGLE, DW_CM_DUOTONE, false},
        {"cmyk", DW_PAT_GRID_DOTS_ANGLE, DW_CM_CMYK, false},
        {"rgb", DW_PAT_ANGLE_LINES_1, DW_CM_RGB, false},
        {"original colours", DW_PAT_PEBBLES, DW_CM_ORIGINAL, false},
        {"knockout", DW_PAT_PLASMA, DW_CM_KNOCKOUT, false},
        {"masked", DW_PAT_LINE_WAVE_ANGLE, DW_CM_CMYK, true},
    };
    for (const fixture::FrameCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Comparison r = render_both(fixture::make_plan(c, w, h), layer, g_rt->queue, kRounding);
        std::printf("%-18s largest difference %.3g, %d of %d pixels beyond %.0e\n", c.name.c_str(),
                    r.max_diff, r.differing, r.pixels, double(kRounding));
        EXPECT_LE(r.differing, int(kFlippedShare * r.pixels));
    }
}

TEST_F(OpenClDevice, EmptyLayerUsesTheOnePixelStandIn) {
    dw::EffectSettings s;
    s.background = DW_BG_PAPER_FULL;  // paper everywhere, so the frame is not just transparency
    s.tone_from = DW_TONE_ALPHA;
    s.size = 9.0f;
    dw::RenderPlan plan = fixture::make_plan(s, 96, 64, false, false);
    ASSERT_EQ(plan.params.in_w, 0);
    const Comparison r = render_both(plan, {}, g_rt->queue, kRounding);
    EXPECT_EQ(r.differing, 0) << r.max_diff;
}

TEST_F(OpenClDevice, BandsAndOutOfOrderQueuesGiveTheSameFrame) {
    const int w = 96, h = 64;
    const dw::RenderPlan plan =
        fixture::make_plan({"masked", DW_PAT_GRID_DOTS_ANGLE, DW_CM_CMYK, true}, w, h);
    const std::vector<DW_F4> layer = fixture::test_layer(w, h);
    Comparison r = render_both(plan, layer, g_rt->queue, kRounding, 16);
    EXPECT_LE(r.differing, int(kFlippedShare * r.pixels));
    if (g_rt->ooo_queue == nullptr) GTEST_SKIP() << "runtime has no out-of-order queues";
    r = render_both(plan, layer, g_rt->ooo_queue, kRounding, 16);
    EXPECT_LE(r.differing, int(kFlippedShare * r.pixels));
}

TEST_F(OpenClDevice, BrokenSourceReportsTheCompilerLog) {
    std::string text;
    dw::GpuDevice* gpu = dw::gpu_setup_device_from_text(
        false, handles(), "__kernel void dw_render(__global float* p) { p[0] = undeclared_name; }", &text);
    EXPECT_EQ(gpu, nullptr);
    const std::string head = "OpenCL build failed (-11): ";
    ASSERT_EQ(text.compare(0, head.size(), head), 0) << text;
    EXPECT_NE(text.find("undeclared_name"), std::string::npos) << text;

    // A source that builds but lacks the entries names the first one missing.
    gpu = dw::gpu_setup_device_from_text(false, handles(),
                                         "__kernel void dw_other(__global float* p) { p[0] = 1; }", &text);
    EXPECT_EQ(gpu, nullptr);
    EXPECT_EQ(text, "OpenCL kernel missing: dw_tone_area");
}

TEST_F(OpenClDevice, TransfersRoundTripAtAnOffset) {
    dw::GpuDevice record;  // transfers need only an OpenCL record, not a built renderer
    ClMemory memory;
    dw::DeviceMemory callbacks = memory.callbacks();
    void* buffer = callbacks.allocate(256);
    ASSERT_NE(buffer, nullptr);
    std::vector<std::uint8_t> up(256), down(64, 0);
    for (int i = 0; i < 256; ++i) up[i] = std::uint8_t(255 - i);
    ASSERT_TRUE(dw::gpu_write_buffer(&record, handles(), buffer, 0, up.data(), 256));
    ASSERT_TRUE(dw::gpu_read_buffer(&record, handles(), buffer, 100, down.data(), 64));
    EXPECT_TRUE(std::equal(down.begin(), down.end(), up.begin() + 100));
    EXPECT_FALSE(dw::gpu_read_buffer(&record, handles(), buffer, 240, down.data(), 64)) << "past the end";
    callbacks.free(buffer);
}

}  // namespace
