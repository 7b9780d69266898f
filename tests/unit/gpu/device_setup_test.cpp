#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_drivers.h"
#include "gpu/gpu_device.h"
#include "kernel/generated/kernel_texts.h"

namespace {

using Log = std::vector<std::string>;

// Only the addresses matter: three distinct non-null pointers that the tests can recognise when
// they come back in the record.
char g_device, g_context, g_queue;
const dw::DeviceHandles kHandles{&g_device, &g_context, &g_queue};

class DeviceSetup : public ::testing::Test {
  protected:
    // The reset comes first because logs, injected failures and call counts are shared by the
    // whole process and would carry over from the previous test.
    void SetUp() override {
        fake::reset_cuda();
        fake::reset_opencl();
        dw::override_cuda_api_for_testing(&fake::cuda_table());
        dw::override_opencl_api_for_testing(&fake::opencl_table());
    }
    // Runs after a fatal assertion too, so a failed test does not leave its overrides to the next
    // one.
    void TearDown() override { dw::clear_driver_overrides_for_testing(); }
};

// ---- CUDA --------------------------------------------------------------------------------------

TEST_F(DeviceSetup, CudaLoadsTheEmbeddedPtxAndLooksUpTheFourEntries) {
    std::string text = "stale";
    dw::GpuDevice* gpu = dw::gpu_setup_device(true, kHandles, &text);
    ASSERT_NE(gpu, nullptr) << text;
    EXPECT_EQ(gpu->kind, 1);
    EXPECT_EQ(gpu->cuda_context, reinterpret_cast<dw::CUcontext>(&g_context));
    EXPECT_EQ(gpu->ocl_program, nullptr);
    EXPECT_EQ(gpu->ns_per_unit, 0.0);
    EXPECT_NE(gpu->cuda_render, nullptr);
    // Distinct handles show that the entries were looked up separately and not stored from one
    // result.
    EXPECT_NE(gpu->cuda_tone_area, gpu->cuda_render);
    // Loading and all four lookups happen inside a single push and pop of the context.
    EXPECT_EQ(fake::cuda().log, (Log{"push", "load 0", "get dw_tone_area", "get dw_tone_blur", "get dw_shape",
                                     "get dw_render", "pop"}));
    EXPECT_EQ(fake::cuda().loaded_image_length, dw_ptx_text().size());

    // Emptied so that the next comparison sees the calls of tear-down alone; unloading makes the
    // context current again for itself.
    fake::cuda().log.clear();
    dw::gpu_free_device(gpu);
    EXPECT_EQ(fake::cuda().log, (Log{"push", "unload", "pop"}));
}

// Each case gives the failure to inject, the expected text and the exact driver calls. With
// dw_shape missing, set-up pops its context, then pushes it again to unload the module, and
// dw_render is never looked up.
TEST_F(DeviceSetup, CudaFailuresGiveTheirTextsAndLeaveNothingLoaded) {
    struct Case {
        const char* name;
        fake::Failure failure;
        bool null_context;
        const char* text;
        Log log;
    };
    const Case cases[] = {
        {"null context", {}, true, "CUDA driver not available", {}},
        {"module load", {"load", 0, 218}, false, "CUDA module load failed (218)", {"push", "load 0", "pop"}},
        {"missing shape entry",
         {"get dw_shape", 0, 500},
         false,
         "CUDA kernel missing: dw_shape",
         {"push", "load 0", "get dw_tone_area", "get dw_tone_blur", "get dw_shape", "pop", "push", "unload",
          "pop"}},
        // A context that cannot be made current is not fatal, and is then not popped.
        {"push refused",
         {"push", 0, 201},
         false,
         "",
         {"push", "load 0", "get dw_tone_area", "get dw_tone_blur", "get dw_shape", "get dw_render"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Besides the log, this clears the per-key call counts. A failure with nth 0 hits only the
        // first call of its key, so old counts would make it miss.
        fake::reset_cuda();
        // The null-context case injects nothing: its failure keeps the default key and is not
        // queued.
        if (*c.failure.key != 0) fake::cuda().failures.push_back(c.failure);
        dw::DeviceHandles handles = kHandles;
        if (c.null_context) handles.context = nullptr;
        std::string text;
        dw::GpuDevice* gpu = dw::gpu_setup_device(true, handles, &text);
        // Compared before the record is freed below, since freeing adds driver calls of its own.
        EXPECT_EQ(fake::cuda().log, c.log);
        // The refused push is the case where set-up still succeeds, so its record is freed here
        // and the failure checks below are skipped.
        if (std::string(c.text).empty()) {
            ASSERT_NE(gpu, nullptr);
            dw::gpu_free_device(gpu);
            continue;
        }
        EXPECT_EQ(gpu, nullptr);
        EXPECT_EQ(text, c.text);
        // Only successful pushes are counted, so equal numbers mean the host's context stack is
        // left as it was found.
        EXPECT_EQ(fake::cuda().pushes, fake::cuda().pops);
    }
}

TEST_F(DeviceSetup, MissingDriversAreReportedWithoutTouchingAnything) {
    // A null override stands for a driver that is not installed.
    dw::override_cuda_api_for_testing(nullptr);
    dw::override_opencl_api_for_testing(nullptr);
    std::string text;
    EXPECT_EQ(dw::gpu_setup_device(true, kHandles, &text), nullptr);
    EXPECT_EQ(text, "CUDA driver not available");
    EXPECT_EQ(dw::gpu_setup_device(false, kHandles, &text), nullptr);
    // The same string served the CUDA attempt, so an exact match shows that the new text replaces
    // the old one.
    EXPECT_EQ(text, "OpenCL runtime not available");
    EXPECT_EQ(dw::gpu_setup_device(false, kHandles, nullptr), nullptr);  // no text wanted
    // Freeing a null record must do nothing, so callers need not test the pointer first.
    dw::gpu_free_device(nullptr);
}

// ---- OpenCL ------------------------------------------------------------------------------------

TEST_F(DeviceSetup, OpenClBuildsTheEmbeddedSourceAndReleasesInOrder) {
    std::string text;
    dw::GpuDevice* gpu = dw::gpu_setup_device(false, kHandles, &text);
    ASSERT_NE(gpu, nullptr) << text;
    EXPECT_EQ(gpu->kind, 0);
    EXPECT_EQ(gpu->ocl_context, reinterpret_cast<dw::cl_context>(&g_context));
    EXPECT_EQ(gpu->ocl_device, reinterpret_cast<dw::cl_device_id>(&g_device));
    EXPECT_EQ(gpu->cuda_module, nullptr);
    EXPECT_EQ(fake::opencl().source_length, dw_opencl_text().size());
    EXPECT_EQ(fake::opencl().log, (Log{"create program 1", "build 1 ''", "kernel dw_tone_area",
                                       "kernel dw_tone_blur", "kernel dw_shape", "kernel dw_render"}));
    // Tear-down is then checked alone: the kernels go in the order they were looked up, and the
    // program they came from goes last.
    fake::opencl().log.clear();
    dw::gpu_free_device(gpu);
    EXPECT_EQ(fake::opencl().log,
              (Log{"release kernel dw_tone_area", "release kernel dw_tone_blur", "release kernel dw_shape",
                   "release kernel dw_render", "release program"}));
}

TEST_F(DeviceSetup, OpenClFailuresGiveTheirTextsAndReleaseWhatWasMade) {
    {
        SCOPED_TRACE("build failure with its log");
        fake::opencl().failures.push_back({"build", 0, dw::CL_BUILD_PROGRAM_FAILURE});
        std::string text;
        EXPECT_EQ(dw::gpu_setup_device(false, kHandles, &text), nullptr);
        EXPECT_EQ(text, "OpenCL build failed (-11): line 1: error: broken");
        EXPECT_EQ(fake::opencl().released_programs, 1);
        // Kernels are looked up only after a successful build, so there are none to release.
        EXPECT_EQ(fake::opencl().released_kernels, 0);
    }
    {
        SCOPED_TRACE("build failure, no text wanted: the log is not read");
        fake::reset_opencl();
        fake::opencl().failures.push_back({"build", 0, dw::CL_BUILD_PROGRAM_FAILURE});
        EXPECT_EQ(dw::gpu_setup_device(false, kHandles, nullptr), nullptr);
        EXPECT_EQ(fake::opencl().log, (Log{"create program 1", "build 1 ''", "release program"}));
    }
    {
        SCOPED_TRACE("program not created: no text");
        fake::reset_opencl();
        fake::opencl().failures.push_back({"create program", 0, -6});
        // Set beforehand to show that set-up leaves the string alone on this path; a caller must
        // not expect it to be cleared.
        std::string text = "untouched";
        EXPECT_EQ(dw::gpu_setup_device(false, kHandles, &text), nullptr);
        EXPECT_EQ(text, "untouched");
        // No release follows, because no program was made.
        EXPECT_EQ(fake::opencl().log, (Log{"create program 1"}));
    }
    {
        SCOPED_TRACE("kernel missing");
        fake::reset_opencl();
        fake::opencl().missing_kernel = "dw_shape";
        std::string text;
        EXPECT_EQ(dw::gpu_setup_device(false, kHandles, &text), nullptr);
        EXPECT_EQ(text, "OpenCL kernel missing: dw_shape");
        // Lookups run in the order tone area, tone blur, shape, render. Two kernels therefore
        // exist when dw_shape fails, and both are released along with the program.
        EXPECT_EQ(fake::opencl().released_kernels, 2);
        EXPECT_EQ(fake::opencl().released_programs, 1);
    }
    {
        SCOPED_TRACE("no device handle");
        std::string text;
        dw::DeviceHandles handles = kHandles;
        handles.device = nullptr;
        EXPECT_EQ(dw::gpu_setup_device(false, handles, &text), nullptr);
        EXPECT_EQ(text, "OpenCL runtime not available");
    }
}

// Identical handles still give two records, each with its own program, so freeing one cannot take
// the program from the other.
TEST_F(DeviceSetup, EveryDeviceGetsItsOwnRecord) {
    dw::GpuDevice* a = dw::gpu_setup_device(false, kHandles, nullptr);
    dw::GpuDevice* b = dw::gpu_setup_device(false, kHandles, nullptr);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    int builds = 0;
    // rfind with position 0 matches only at the start of the line, so this adds one for each
    // logged build call.
    for (const std::string& line : fake::opencl().log) builds += line.rfind("build", 0) == 0;
    EXPECT_EQ(builds, 2);
    dw::gpu_free_device(a);
    dw::gpu_free_device(b);
    EXPECT_EQ(fake::opencl().released_programs, 2);
}

}  // namespace
