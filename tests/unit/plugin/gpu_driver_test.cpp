// Graphics device commands and the graphics render driver on the paths that need no real device.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>

#include "fake_host.h"
#include "temp_log_folder.h"
#include "plugin/gpu_backoff.h"

namespace fs = std::filesystem;

namespace {

using LogCapture = dwtest::TempLogFolder;

// A GPU device suite over no real device: device memory is plain heap memory, tracked.
struct GpuHost {
    dwtest::FakeHost host;
    PF_GPUDeviceSuite1 suite{};
    // Returned by GetDeviceInfo; tests set it to make the device query fail.
    PF_Err info_error = PF_Err_NONE;
    // Blocks allocated and not yet freed; empty after a render means that everything was given
    // back.
    std::set<void*> live;
    int allocations = 0;
    PF_EffectWorld* in_world = nullptr;
    PF_EffectWorld* out_world = nullptr;
    int checkins = 0;
    void* world_memory = nullptr;

    // The callbacks ignore the ref they are given and use the latest GpuHost constructed, so a
    // test with two must finish with the first before it builds the second.
    static GpuHost*& me() {
        static GpuHost* g = nullptr;
        return g;
    }
    static PF_Err info(PF_ProgPtr, A_u_long, PF_GPUDeviceInfo* i) {
        // The handles are null even when the call reports success, so no real device can be opened
        // from them.
        i->devicePV = i->contextPV = i->command_queuePV = nullptr;
        return me()->info_error;
    }
    static PF_Err allocate(PF_ProgPtr, A_u_long, size_t size, void** p) {
        *p = std::malloc(size);
        me()->live.insert(*p);
        ++me()->allocations;
        return PF_Err_NONE;
    }
    static PF_Err free_memory(PF_ProgPtr, A_u_long, void* p) {
        me()->live.erase(p);
        std::free(p);
        return PF_Err_NONE;
    }
    // Only the output world has device memory. A null pointer for the input makes the render path
    // allocate a placeholder, which the allocation counters can then see.
    static PF_Err world_data(PF_ProgPtr, PF_EffectWorld* w, void** p) {
        *p = w == me()->out_world ? me()->world_memory : nullptr;  // the input has no device pixels
        return PF_Err_NONE;
    }
    static PF_Err layer(PF_ProgPtr, A_long, PF_EffectWorld** w) {
        *w = me()->in_world;
        return PF_Err_NONE;
    }
    static PF_Err output(PF_ProgPtr, PF_EffectWorld** w) {
        *w = me()->out_world;
        return PF_Err_NONE;
    }
    static PF_Err checkin(PF_ProgPtr, A_long) {
        ++me()->checkins;
        return PF_Err_NONE;
    }
    // Passing false leaves the device suite out, as on a host without graphics support.
    explicit GpuHost(bool offer = true) {
        me() = this;
        suite.GetDeviceInfo = &info;
        suite.AllocateDeviceMemory = &allocate;
        suite.FreeDeviceMemory = &free_memory;
        suite.GetGPUWorldData = &world_data;
        if (offer) host.offer(kPFGPUDeviceSuite, kPFGPUDeviceSuiteVersion1, &suite);
    }
    // Sends the setup command and hands back the device record. The record starts as null here, so
    // the caller's variable is overwritten even when the plug-in does nothing.
    PF_Err setup(PF_GPU_Framework gpu, A_u_long device, void** record) {
        PF_GPUDeviceSetupInput in{gpu, device};
        PF_GPUDeviceSetupOutput out{nullptr};
        PF_GPUDeviceSetupExtra extra{&in, &out};
        const PF_Err err =
            EffectMain(PF_Cmd_GPU_DEVICE_SETUP, &host.in_data, &host.out_data, nullptr, nullptr, &extra);
        *record = out.gpu_data;
        return err;
    }
    // Only the device index and framework are filled in; the rest of the input is zero, so the
    // render arrives without a record from setup.
    PF_Err render(A_u_long device) {
        PF_SmartRenderInput input{};
        input.device_index = device;
        input.what_gpu = PF_GPU_Framework_OPENCL;
        PF_SmartRenderCallbacks cb{&layer, &checkin, &output};
        PF_SmartRenderExtra extra{&input, &cb};
        return EffectMain(PF_Cmd_SMART_RENDER_GPU, &host.in_data, &host.out_data, nullptr, nullptr, &extra);
    }
};

}  // namespace

TEST(GpuDeviceSetup, OtherFrameworksAreIgnored) {
    LogCapture log;
    for (PF_GPU_Framework fw : {PF_GPU_Framework_NONE, PF_GPU_Framework_METAL, PF_GPU_Framework_DIRECTX}) {
        GpuHost g;
        g.host.out_data.out_flags2 = 0x1234;
        // A non-null start value, so the null check below proves that the record was replaced.
        void* record = reinterpret_cast<void*>(1);
        EXPECT_EQ(g.setup(fw, 5, &record), PF_Err_NONE);
        EXPECT_EQ(g.host.out_data.out_flags2, 0x1234);
        EXPECT_EQ(record, nullptr);
        EXPECT_EQ(g.host.outstanding_suites(), 0);
    }
    // An ignored framework must leave no trace: flags unchanged, nothing logged and slot 5 still
    // open.
    EXPECT_EQ(log.text(), "");
    EXPECT_TRUE(dw::plugin::GpuPathAllowed(5));
}

TEST(GpuDeviceSetup, NoSuiteOrNoDeviceInfoIsNotAnError) {
    LogCapture log;
    GpuHost bare(false);
    void* record = nullptr;
    EXPECT_EQ(bare.setup(PF_GPU_Framework_OPENCL, 6, &record), PF_Err_NONE);
    GpuHost failing;
    failing.info_error = PF_Err_INTERNAL_STRUCT_DAMAGED;
    // Unlike a refused device, a failed information query is treated as nothing to set up, so slot
    // 6 stays available.
    EXPECT_EQ(failing.setup(PF_GPU_Framework_CUDA, 6, &record), PF_Err_NONE);
    EXPECT_EQ(failing.host.outstanding_suites(), 0);
    EXPECT_EQ(record, nullptr);
    EXPECT_EQ(log.text(), "");
    EXPECT_TRUE(dw::plugin::GpuPathAllowed(6));
}

TEST(GpuDeviceSetup, FailedSetupIsLoggedAndWithholdsTheSlot) {
    LogCapture log;
    GpuHost g;
    g.host.out_data.out_flags2 = 0x77;
    void* record = nullptr;
    // No usable handles: the graphics back end refuses the device.
    EXPECT_EQ(g.setup(PF_GPU_Framework_OPENCL, 20, &record), PF_Err_NONE);
    EXPECT_EQ(record, nullptr);
    EXPECT_EQ(g.host.out_data.out_flags2, 0x77);
    EXPECT_FALSE(dw::plugin::GpuPathAllowed(15)) << "device 20 lives in slot 15";
    // The search text starts at the bracket that closes the log line's prefix, so whatever comes
    // before it does not matter.
    EXPECT_NE(log.text().find("] GPU setup failed: "), std::string::npos) << log.text();
    EXPECT_EQ(g.host.outstanding_suites(), 0);

    // Tear-down is sent with a null record, the state a failed setup leaves behind.
    PF_GPUDeviceSetdownInput in{nullptr, PF_GPU_Framework_OPENCL, 20};
    PF_GPUDeviceSetdownExtra extra{&in};
    EXPECT_EQ(
        EffectMain(PF_Cmd_GPU_DEVICE_SETDOWN, &g.host.in_data, &g.host.out_data, nullptr, nullptr, &extra),
        PF_Err_NONE);
    EXPECT_FALSE(dw::plugin::GpuPathAllowed(15)) << "tear-down leaves the slot alone";
}

TEST(SmartRenderGPU, MissingSuiteIsUnrecognised) {
    GpuHost g(false);
    dwtest::TestWorld out(8, 8, 16);
    g.out_world = &out.world;
    EXPECT_EQ(g.render(11), PF_Err_UNRECOGNIZED_PARAM_TYPE);
    // The render gives up before reading any parameter, so there is nothing to check in.
    EXPECT_EQ(g.host.checkouts, 0);
}

TEST(SmartRenderGPU, NoDeviceRecordCountsAFailureAndLogs) {
    LogCapture log;
    GpuHost g;
    dwtest::TestWorld in(8, 8, 16);
    dwtest::TestWorld out(8, 8, 16);
    g.world_memory = out.world.data;
    g.in_world = &in.world;
    g.out_world = &out.world;
    EXPECT_EQ(g.render(12), PF_Err_INTERNAL_STRUCT_DAMAGED);
    // The same frame is rendered twice because a single failure is tolerated; the second one
    // closes slot 12.
    EXPECT_EQ(g.render(12), PF_Err_INTERNAL_STRUCT_DAMAGED);
    EXPECT_FALSE(dw::plugin::GpuPathAllowed(12)) << "two counted failures";
    EXPECT_EQ(g.allocations, 2) << "one placeholder input per frame";
    EXPECT_TRUE(g.live.empty()) << "placeholder given back";
    // The error path must also return the input layer, the parameters and the suites, as the
    // counts below confirm.
    EXPECT_EQ(g.checkins, 2);
    EXPECT_EQ(g.host.outstanding_params(), 0);
    EXPECT_EQ(g.host.outstanding_suites(), 0);
    const std::string text = log.text();
    // The 3 in the message is the result code that the back-off counts as a failure.
    EXPECT_NE(text.find("] GPU render failed (3): "), std::string::npos) << text;
    EXPECT_NE(text.find(" - using the CPU for this frame\n"), std::string::npos) << text;
}

TEST(SmartRenderGPU, DeviceInfoErrorAndEmptyOutput) {
    GpuHost g;
    dwtest::TestWorld out(8, 8, 16);
    g.out_world = &out.world;
    g.info_error = PF_Err_OUT_OF_MEMORY;
    EXPECT_EQ(g.render(13), PF_Err_OUT_OF_MEMORY);
    // The layer was checked out before the query failed and must still be returned.
    EXPECT_EQ(g.checkins, 1);
    out.world.width = 0;
    // info_error is still set, so success here shows that an empty output ends the render before
    // that error can matter.
    EXPECT_EQ(g.render(13), PF_Err_NONE);
    // Covers both renders: neither got as far as allocating a placeholder.
    EXPECT_EQ(g.allocations, 0);
    EXPECT_TRUE(dw::plugin::GpuPathAllowed(13));
}
