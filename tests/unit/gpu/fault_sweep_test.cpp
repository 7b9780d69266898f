// Driver faults at every call site of the frame pipeline, on a plan that runs every pass (tone, both
// blurs, the mask shape and two render bands) over stand-in drivers that carry the frame out with the
// processor build: each call of a clean frame is made to fail in turn, with several codes. Checked for
// each: result and text, the frame stopping at the failure, every work buffer given back in the order
// it was made, the device lock free and the CUDA context balanced, and a frame whose failure is not
// fatal still equal to the processor's.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/cpu_pipeline.h"
#include "fake_drivers.h"
#include "fault_expectations.h"
#include "gpu/gpu_frame.h"
#include "plan_fixtures.h"

namespace {

using Calls = std::vector<std::string>;

char g_device, g_context, g_queue;
const dw::DeviceHandles kHandles{&g_device, &g_context, &g_queue};

constexpr int kW = 16, kH = 8;

TEST(FrameFaultSweep, EveryCallFailingInTurn) {
    struct Setting {
        const char* name;
        bool cuda;
        bool out_of_order;
        std::vector<int> codes;
    };
    const Setting settings[] = {
        {"OpenCL, in-order queue", false, false, {-5, -4, -36, -30, -38, -52}},
        {"OpenCL, out-of-order queue", false, true, {-5, -36}},
        {"CUDA", true, false, {2, 1, 201, 700}},
    };

    dw::RenderPlan plan = fixture::make_plan(
        fixture::FrameCase{"masked dots", DW_PAT_GRID_DOTS_ANGLE, DW_CM_CMYK, true}, kW, kH);
    ASSERT_TRUE(plan.run_tone && plan.run_blur && plan.run_shape) << "every pass has a call site";
    const std::vector<DW_F4> layer = fixture::test_layer(kW, kH);
    std::vector<DW_F4> want(std::size_t(kW) * kH);
    ASSERT_TRUE(dw::cpu_render_frame(plan, layer.data(), kW, want.data(), kW, {}, 1));

    for (const Setting& s : settings) {
        SCOPED_TRACE(s.name);
        fake::reset_cuda();
        fake::reset_opencl();
        fake::opencl().out_of_order = s.out_of_order;
        dw::override_cuda_api_for_testing(&fake::cuda_table());
        dw::override_opencl_api_for_testing(&fake::opencl_table());
        Calls& log = s.cuda ? fake::cuda().log : fake::opencl().log;
        std::vector<fake::CallFailure>& fail_calls =
            s.cuda ? fake::cuda().fail_calls : fake::opencl().fail_calls;

        std::unique_ptr<dw::GpuDevice, void (*)(dw::GpuDevice*)> device(
            dw::gpu_setup_device(s.cuda, kHandles, nullptr), dw::gpu_free_device);
        dw::GpuDevice* gpu = device.get();
        ASSERT_NE(gpu, nullptr);
        fake::HostDeviceMemory memory;
        dw::FrameBuffers buffers;
        buffers.in_mem = memory.make(layer.size() * sizeof(DW_F4));
        std::memcpy(buffers.in_mem, layer.data(), layer.size() * sizeof(DW_F4));
        buffers.in_pitch = kW;
        buffers.out_mem = memory.make(want.size() * sizeof(DW_F4));
        buffers.out_pitch = kW;

        // One frame with the given failures, from a NaN output, in 4-row bands. The stand-ins carry
        // out the work only when the picture is looked at.
        std::string text;
        const auto frame = [&](std::vector<fake::CallFailure> failures, bool execute) {
            fake::opencl().execute = fake::cuda().execute = execute;
            std::memset(buffers.out_mem, 0xFF, want.size() * sizeof(DW_F4));
            log.clear();
            fail_calls = std::move(failures);
            memory.made.clear();
            memory.freed.clear();
            text.clear();
            gpu->ns_per_unit = 1.0e9;
            const dw::GpuResult result =
                dw::gpu_render_frame(gpu, kHandles, plan, buffers, memory.callbacks(), {}, &text);
            fail_calls.clear();
            return result;
        };
        const auto output_is_the_processors = [&] {
            return std::memcmp(buffers.out_mem, want.data(), want.size() * sizeof(DW_F4)) == 0;
        };

        ASSERT_EQ(frame({}, true), dw::GPU_DONE);
        ASSERT_TRUE(output_is_the_processors());
        const Calls baseline = log;
        const std::size_t render_start = fault::render_phase_start(baseline);
        ASSERT_LT(render_start, baseline.size());

        for (std::size_t k = 0; k < baseline.size(); ++k) {
            for (int code : s.codes) {
                SCOPED_TRACE("call " + std::to_string(k) + " (" + baseline[k] + ") fails with " +
                             std::to_string(code));
                const fault::Expected e =
                    fault::frame_call_failure(s.cuda, baseline[k], k >= render_start, code);
                // The picture of a frame that survives its failure does not depend on the code.
                const bool look = !e.fatal && code == s.codes.front();
                const dw::GpuResult result = frame({{int(k), code}}, look);
                ASSERT_GT(log.size(), k);
                EXPECT_EQ(log[k], baseline[k]);
                if (e.fatal) {
                    EXPECT_EQ(result, e.result);
                    EXPECT_EQ(text, e.text);
                    EXPECT_TRUE(fault::stopped_at(log, k, s.cuda));
                } else {
                    EXPECT_EQ(result, dw::GPU_DONE);
                    EXPECT_EQ(text, "");
                    if (look) {
                        EXPECT_TRUE(output_is_the_processors());
                    }
                }
                EXPECT_FALSE(memory.made.empty());
                EXPECT_EQ(memory.freed, memory.made);
                EXPECT_EQ(memory.live(), 0u);
                EXPECT_EQ(fake::cuda().pushes, fake::cuda().pops);
                EXPECT_TRUE(gpu->lock.try_lock()) << "device lock still held";
                gpu->lock.unlock();
            }
        }
        dw::gpu_free_device(device.release());
        EXPECT_EQ(fake::opencl().live_objects(), 0);
        EXPECT_EQ(fake::opencl().bad_releases, 0);
        EXPECT_EQ(fake::cuda().live_modules, 0);
        EXPECT_EQ(fake::cuda().bad_unloads, 0);
        dw::clear_driver_overrides_for_testing();
    }
}

}  // namespace
