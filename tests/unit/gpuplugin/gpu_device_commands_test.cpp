// Graphics device set-up and tear-down through the effect's entry point, over the stand-in drivers:
// what the effect declares for an accepted device, and the log line and failure-table mark of a
// device it cannot use.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "gpu/gpu_api.h"
#include "plugin/gpu_backoff.h"
#include "gpu_fake_host.h"

namespace {

using gputest::GpuFakeHost;
using gputest::LogCapture;

// The stand-in driver tables in place of the system's for one test.
struct StandInDrivers {
    // Resetting drops the log and failures of an earlier case. Anything a test arranges must come
    // after this constructor, or it would be undone.
    StandInDrivers() {
        fake::reset_cuda();
        fake::reset_opencl();
        dw::override_opencl_api_for_testing(&fake::opencl_table());
        dw::override_cuda_api_for_testing(&fake::cuda_table());
    }
    // Being a destructor, this also runs when a fatal assertion leaves the test early.
    ~StandInDrivers() { dw::clear_driver_overrides_for_testing(); }
};

// Each case breaks one step of set-up, expects the device to be withheld, then repeats set-up on
// the same index with working drivers to see the mark lifted.
TEST(GpuDeviceSetupFailure, IsLoggedWithTheBackEndsTextAndWithholdsTheDevice) {
    struct Case {
        const char* name;
        PF_GPU_Framework framework;
        std::function<void(GpuFakeHost&)> arrange;
        std::string message;
    };
    const Case cases[] = {
        {"no OpenCL runtime", PF_GPU_Framework_OPENCL,
         [](GpuFakeHost&) { dw::override_opencl_api_for_testing(nullptr); },
         "GPU setup failed: OpenCL runtime not available"},
        {"no OpenCL context", PF_GPU_Framework_OPENCL, [](GpuFakeHost& g) { g.context = nullptr; },
         "GPU setup failed: OpenCL runtime not available"},
        {"program not created", PF_GPU_Framework_OPENCL,
         [](GpuFakeHost&) {
             // The back end gives no text for this failure, so the expected log line ends right
             // after its prefix.
             fake::opencl().failures.push_back({"create program", 0, -6});
         },
         "GPU setup failed: "},
        {"compiler rejects the source", PF_GPU_Framework_OPENCL,
         [](GpuFakeHost&) {
             fake::opencl().failures.push_back({"build", 0, -11});
         },
         "GPU setup failed: OpenCL build failed (-11): line 1: error: broken"},
        {"kernel missing", PF_GPU_Framework_OPENCL,
         [](GpuFakeHost&) { fake::opencl().missing_kernel = "dw_shape"; },
         "GPU setup failed: OpenCL kernel missing: dw_shape"},
        {"no CUDA context", PF_GPU_Framework_CUDA, [](GpuFakeHost& g) { g.context = nullptr; },
         "GPU setup failed: CUDA driver not available"},
        {"PTX not loaded", PF_GPU_Framework_CUDA,
         [](GpuFakeHost&) {
             fake::cuda().failures.push_back({"load", 0, 218});
         },
         "GPU setup failed: CUDA module load failed (218)"},
        {"function missing", PF_GPU_Framework_CUDA,
         [](GpuFakeHost&) {
             fake::cuda().failures.push_back({"get dw_render", 0, 500});
         },
         "GPU setup failed: CUDA kernel missing: dw_render"},
    };
    // Every case takes a fresh index, 1 to 8, so a mark left by one cannot pass for the result of
    // another. All stay below 15, where indices begin to share a slot.
    A_u_long index = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StandInDrivers drivers;
        LogCapture log;
        GpuFakeHost g;
        // Runs after the drivers and the host are in place, since a case may replace a table,
        // queue a failure or clear a handle.
        c.arrange(g);
        // An arbitrary marker: finding it unchanged shows that a failed set-up does not write the
        // flags at all.
        g.host.out_data.out_flags2 = 0x1234;
        // Starts non-null so that the check for null below proves set-up cleared it.
        void* record = &g;
        // An unusable device is not an error to the host. The command succeeds, and the refusal
        // shows in the null record and the undeclared flag.
        EXPECT_EQ(g.setup(c.framework, index, &record), PF_Err_NONE);
        EXPECT_EQ(record, nullptr);
        EXPECT_EQ(g.host.out_data.out_flags2, 0x1234) << "graphics rendering is not declared";
        EXPECT_FALSE(dw::plugin::GpuPathAllowed(index));
        // Comparing the whole list also catches a second or repeated message.
        EXPECT_EQ(log.messages(), std::vector<std::string>{c.message});
        EXPECT_EQ(g.host.outstanding_suites(), 0);
        // A later set-up of the same device that succeeds offers it again.
        StandInDrivers working;
        GpuFakeHost again;
        ASSERT_EQ(again.setup(c.framework, index, &record), PF_Err_NONE);
        EXPECT_NE(record, nullptr);
        EXPECT_TRUE(dw::plugin::GpuPathAllowed(index));
        // The tear-down must come while the working tables are still installed, as it releases the
        // record through them.
        EXPECT_EQ(again.setdown(record, index), PF_Err_NONE);
        ++index;
    }
}

TEST(GpuDeviceSetup, AcceptedDeviceDeclaresExactlyGraphicsRendering) {
    for (PF_GPU_Framework framework : {PF_GPU_Framework_OPENCL, PF_GPU_Framework_CUDA}) {
        SCOPED_TRACE(framework);
        StandInDrivers drivers;
        LogCapture log;
        GpuFakeHost g;
        // Every bit starts set, so a set-up that only added its flag would leave the others on and
        // fail the comparison below.
        g.host.out_data.out_flags2 = ~PF_OutFlags2(0);
        void* record = nullptr;
        ASSERT_EQ(g.setup(framework, 9, &record), PF_Err_NONE);
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(g.host.out_data.out_flags2, 0x02000000) << "assigned, not added";
        const auto* gpu = static_cast<const dw::GpuDevice*>(record);
        EXPECT_EQ(gpu->kind, framework == PF_GPU_Framework_CUDA ? dw::GPU_KIND_CUDA : dw::GPU_KIND_OPENCL);
        if (framework == PF_GPU_Framework_OPENCL) {
            // The host's handles reach the back end in the order device, context, queue.
            EXPECT_EQ(static_cast<void*>(gpu->ocl_device), g.device);
            EXPECT_EQ(static_cast<void*>(gpu->ocl_context), g.context);
        } else {
            EXPECT_EQ(static_cast<void*>(gpu->cuda_context), g.context);
        }
        // One set-up asks the host for the device information exactly once.
        EXPECT_EQ(g.info_calls, 1);
        EXPECT_TRUE(dw::plugin::GpuPathAllowed(9));
        EXPECT_EQ(g.host.outstanding_suites(), 0);

        // Tear-down gives back what set-up made and leaves the failure table alone.
        EXPECT_EQ(g.setdown(record, 9), PF_Err_NONE);
        if (framework == PF_GPU_Framework_OPENCL) {
            // One for each of the four kernels looked up at set-up: tone area, tone blur, shape
            // and render.
            EXPECT_EQ(fake::opencl().released_kernels, 4);
            EXPECT_EQ(fake::opencl().released_programs, 1);
        } else {
            EXPECT_EQ(std::count(fake::cuda().log.begin(), fake::cuda().log.end(), "unload"), 1);
        }
        EXPECT_TRUE(dw::plugin::GpuPathAllowed(9));
        // Neither a successful set-up nor its tear-down writes to the log.
        EXPECT_EQ(log.text(), "");
    }
}

// Failing device 20 marks the shared slot, so 15 and 31 are refused as well, while 14 still has a
// slot of its own. A later success on 31 lifts the mark for all of them, including 20, which was
// never set up again.
TEST(GpuDeviceSetup, DeviceIndicesFromFifteenOnShareTheLastSlot) {
    StandInDrivers drivers;
    LogCapture log;
    GpuFakeHost g;
    void* record = nullptr;
    // A missing context is the simplest way to make CUDA set-up fail without injecting a driver
    // error.
    g.context = nullptr;
    EXPECT_EQ(g.setup(PF_GPU_Framework_CUDA, 20, &record), PF_Err_NONE);
    EXPECT_FALSE(dw::plugin::GpuPathAllowed(15));
    EXPECT_FALSE(dw::plugin::GpuPathAllowed(31));
    EXPECT_TRUE(dw::plugin::GpuPathAllowed(14));
    g.context = &g;
    ASSERT_EQ(g.setup(PF_GPU_Framework_CUDA, 31, &record), PF_Err_NONE);
    EXPECT_TRUE(dw::plugin::GpuPathAllowed(20)) << "set-up of device 31 cleared the shared mark";
    EXPECT_EQ(g.setdown(record, 31), PF_Err_NONE);
}

}  // namespace
