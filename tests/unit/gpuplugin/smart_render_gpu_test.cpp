// The graphics render driver through the effect's entry point, on the CUDA stand-in driver (which runs
// the processor build of the kernels over host memory posing as device memory): frames rendered on the
// device, the processor fall-back of a failed frame, aborts, the one-pixel input stand-in, and what
// each outcome does to the failure table and the log.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/cpu_pipeline.h"
#include "gpu/gpu_api.h"
#include "plugin/gpu_backoff.h"
#include "gpu_fake_host.h"
#include "plugin/render_driver.h"

namespace {

using gputest::DeviceWorld;
using gputest::GpuFakeHost;
using gputest::LogCapture;

constexpr int kW = 40, kH = 28;

// One effect instance with a CUDA device set up on the stand-in driver, an input layer and an output
// on the device (rows padded, so pitch and width differ), and the log captured. Torn down with
// every device buffer given back.
struct Rig {
    A_u_long index;
    LogCapture log;
    GpuFakeHost g;
    DeviceWorld in{g.memory, kW, kH, 3};
    DeviceWorld out{g.memory, kW, kH, 1};
    void* record = nullptr;

    explicit Rig(A_u_long device_index, bool input_on_device = true) : index(device_index) {
        fake::reset_cuda();
        dw::override_cuda_api_for_testing(&fake::cuda_table());
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x)
                in.at(x, y) =
                    DW_F4{0.5f + 0.01f * float(x), float(y) / kH, float(x) / kW, x < 30 ? 1.0f : 0.4f};
        if (input_on_device) g.on_device(in);
        g.on_device(out);
        g.input = &in.world;
        g.output = &out.world;
        EXPECT_EQ(g.setup(PF_GPU_Framework_CUDA, index, &record), PF_Err_NONE);
        EXPECT_NE(record, nullptr);
        fake::reset_cuda();  // the frame's calls only from here on
    }
    ~Rig() {
        g.setdown(record, index);
        dw::clear_driver_overrides_for_testing();
        EXPECT_EQ(g.memory.live(), 0u) << "device memory left allocated";
        EXPECT_EQ(g.host.outstanding_params(), 0);
        EXPECT_EQ(g.host.outstanding_suites(), 0);
    }
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    PF_Err render() { return g.render(index, record); }

    // The frame the processor pipeline makes of the same plan.
    std::vector<DW_F4> processor_frame(bool with_input) {
        dw::RenderPlan plan{};
        EXPECT_TRUE(dw::plugin::prepare_frame(&g.host.in_data, with_input ? &in.world : nullptr, with_input,
                                              &out.world, plan));
        std::vector<DW_F4> px(std::size_t(out.pitch) * kH);
        EXPECT_TRUE(dw::cpu_render_frame(plan, with_input ? in.pixels : nullptr, with_input ? in.pitch : 0,
                                         px.data(), out.pitch, {}, 1));
        return px;
    }
    // Output pixels (within the frame) that differ, bit for bit, from `want`.
    int differing(const std::vector<DW_F4>& want) { return out.differing(want); }
    bool output_untouched() {
        const auto* b = reinterpret_cast<const unsigned char*>(out.pixels);
        return std::all_of(b, b + std::size_t(out.world.rowbytes) * kH,
                           [](unsigned char v) { return v == 0xFF; });
    }
    int driver_calls(const std::string& prefix) {
        const auto& log = fake::cuda().log;
        return int(std::count_if(log.begin(), log.end(),
                                 [&](const std::string& s) { return s.rfind(prefix, 0) == 0; }));
    }
};

// Whether a failure was counted: the slot held one failure before the frame. Counted, it now holds
// two and withholds the device; not counted (nor reset), one more failure withholds it.
void expect_failure_counted(A_u_long index, bool counted) {
    if (counted) {
        EXPECT_FALSE(dw::plugin::GpuPathAllowed(index));
        return;
    }
    EXPECT_TRUE(dw::plugin::GpuPathAllowed(index));
    dw::plugin::RecordGpuResult(index, 3);
    EXPECT_FALSE(dw::plugin::GpuPathAllowed(index)) << "the earlier failure was forgotten";
}

TEST(SmartRenderGPU, FrameRendersOnTheDeviceAndClearsTheFailureCount) {
    Rig r(1);
    dw::plugin::RecordGpuResult(r.index, 3);
    EXPECT_EQ(r.render(), PF_Err_NONE);
    EXPECT_EQ(r.differing(r.processor_frame(true)), 0);
    EXPECT_GT(r.driver_calls("launch dw_render"), 0);
    EXPECT_EQ(r.driver_calls("DtoH"), 0) << "no processor fall-back";
    EXPECT_EQ(r.g.layer_checkouts, 1);
    EXPECT_EQ(r.g.layer_checkins, 1);
    EXPECT_EQ(r.log.text(), "");
    dw::plugin::RecordGpuResult(r.index, 3);
    EXPECT_TRUE(dw::plugin::GpuPathAllowed(r.index)) << "one failure since the success";
}

TEST(SmartRenderGPU, FailedFramesAreLoggedAndRenderedOnTheProcessor) {
    struct Case {
        const char* name;
        std::function<void(Rig&)> arrange;
        std::string message;
        bool counted;
    };
    const Case cases[] = {
        {"host refuses device memory", [](Rig& r) { r.g.memory.fail_at = 0; },
         "GPU render failed (2):  - using the CPU for this frame", false},
        {"driver out of memory",
         [](Rig&) {
             fake::cuda().failures.push_back({"HtoD", 0, 2});
         },
         "GPU render failed (2): CUDA render failed (2) - using the CPU for this frame", false},
        {"render launch fails",
         [](Rig&) {
             fake::cuda().failures.push_back({"launch dw_render", 0, 700});
         },
         "GPU render failed (3): CUDA render failed (700) - using the CPU for this frame", true},
    };
    A_u_long index = 2;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r(index++);
        dw::plugin::RecordGpuResult(r.index, 3);
        c.arrange(r);
        EXPECT_EQ(r.render(), PF_Err_NONE);
        EXPECT_EQ(r.differing(r.processor_frame(true)), 0);
        EXPECT_EQ(r.log.messages(), std::vector<std::string>{c.message});
        // The whole device input, padded rows included, is read back once.
        EXPECT_EQ(r.driver_calls("DtoH " + std::to_string(r.in.world.rowbytes * kH)), 1);
        EXPECT_EQ(r.g.layer_checkins, 1);
        expect_failure_counted(r.index, c.counted);
    }
}

TEST(SmartRenderGPU, AbortedFrameIsCancelledWithoutLogOrFallback) {
    Rig r(5);
    dw::plugin::RecordGpuResult(r.index, 3);
    r.g.host.abort_result = PF_Interrupt_CANCEL;
    EXPECT_EQ(r.render(), PF_Interrupt_CANCEL);
    EXPECT_TRUE(r.output_untouched());
    EXPECT_EQ(r.driver_calls("launch dw_render"), 0);
    EXPECT_EQ(r.driver_calls("DtoH"), 0);
    EXPECT_EQ(r.log.text(), "");
    EXPECT_EQ(r.g.layer_checkins, 1);
    expect_failure_counted(r.index, false);
}

TEST(SmartRenderGPU, AbortDuringTheFallbackIsCancelled) {
    Rig r(6);
    fake::cuda().failures.push_back({"HtoD", 0, 700});  // fails before the device asks for an abort
    r.g.host.abort_result = PF_Interrupt_CANCEL;
    EXPECT_EQ(r.render(), PF_Interrupt_CANCEL);
    EXPECT_TRUE(r.output_untouched()) << "a cancelled fall-back writes nothing back";
    EXPECT_EQ(r.log.messages(),
              std::vector<std::string>{
                  "GPU render failed (3): CUDA render failed (700) - using the CPU for this frame"});
}

TEST(SmartRenderGPU, InputWithoutDevicePixelsUsesTheOnePixelStandIn) {
    for (bool input_world : {true, false}) {
        SCOPED_TRACE(input_world ? "input world without device memory" : "no input world");
        for (bool fail : {false, true}) {
            SCOPED_TRACE(fail ? "device fails" : "device renders");
            Rig r(7, false);
            if (!input_world) r.g.input = nullptr;
            if (fail) fake::cuda().failures.push_back({"launch dw_render", 0, 700});
            EXPECT_EQ(r.render(), PF_Err_NONE);
            ASSERT_FALSE(r.g.memory.sizes.empty());
            EXPECT_EQ(r.g.memory.sizes[0], 16u) << "the stand-in comes first";
            EXPECT_NE(std::find(r.g.memory.freed.begin(), r.g.memory.freed.end(), r.g.memory.made[0]),
                      r.g.memory.freed.end());
            EXPECT_EQ(r.differing(r.processor_frame(false)), 0) << "rendered as an empty layer";
            EXPECT_EQ(r.driver_calls("DtoH"), 0) << "nothing to read back";
            dw::plugin::RecordGpuResult(r.index, 0);
        }
    }
}

TEST(SmartRenderGPU, FallbackTransferFailuresAreInternalErrors) {
    // Reading the input back fails.
    {
        Rig r(8);
        fake::cuda().failures.push_back({"launch dw_render", 0, 700});
        fake::cuda().failures.push_back({"DtoH", 0, 1});
        EXPECT_EQ(r.render(), PF_Err_INTERNAL_STRUCT_DAMAGED);
        EXPECT_EQ(r.log.messages().size(), 1u);
        EXPECT_EQ(r.g.layer_checkins, 1);
    }
    // Writing the result back fails: the fall-back's write is the frame's last host-to-device copy.
    int copies = 0;
    {
        Rig r(8);
        fake::cuda().failures.push_back({"launch dw_render", 0, 700});
        ASSERT_EQ(r.render(), PF_Err_NONE);
        copies = r.driver_calls("HtoD");
    }
    Rig r(8);
    fake::cuda().failures.push_back({"launch dw_render", 0, 700});
    fake::cuda().failures.push_back({"HtoD", copies - 1, 1});
    EXPECT_EQ(r.render(), PF_Err_INTERNAL_STRUCT_DAMAGED);
    EXPECT_EQ(r.driver_calls("HtoD"), copies);
}

}  // namespace
