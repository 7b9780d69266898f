// The graphics back end on a Windows system without graphics drivers. This program runs with Wine's own
// OpenCL.dll (which would reach the machine's OpenCL runtime) and any nvcuda.dll switched off, so the system
// folder holds neither library, as on a machine without the drivers. The back end's loaders then find
// nothing, device set-up says which driver is missing, and the effect module, offered a device by a host that
// has an OpenCL runtime of its own, logs the failed set-up and renders its frames on the processor.
#include <gtest/gtest.h>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdint>
#include <regex>
#include <string>

#include "host/dotwright_host.h"
#include "gpu/gpu_api.h"
#include "gpu/gpu_device.h"
#include "gpu/gpu_frame.h"
#include "temp_folder.h"

namespace {

using dwhost::Host;
using dwhost::HostError;
using dwhost::Image;
using dwhost::PixelDepth;
using dwhost::RenderDevice;
using dwhost::RenderInfo;
using dwhost::RenderOptions;

constexpr unsigned kGpuPossible = 0x2;  // PF_RenderOutputFlag_GPU_RENDER_POSSIBLE
const std::string kStamp = R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] )";

bool system_library_present(const wchar_t* name) {
    if (GetModuleHandleW(name) != nullptr) return true;
    HMODULE h = LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (h == nullptr) return false;
    FreeLibrary(h);
    return true;
}

// Handles that look like a host's; nothing may ever use them without a driver.
char g_device, g_context, g_queue;
const dw::DeviceHandles kHandles{&g_device, &g_context, &g_queue};

class NoGraphicsDrivers : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const wchar_t* name : {L"OpenCL.dll", L"nvcuda.dll"})
            ASSERT_FALSE(system_library_present(name))
                << dwtest::utf8(name)
                << " is there: run this program where the system has no graphics driver "
                << "(under Wine: WINEDLLOVERRIDES=opencl,nvcuda=)";
    }
};

TEST_F(NoGraphicsDrivers, DriverTablesStayMissing) {
    for (int call = 0; call < 2; ++call) {
        EXPECT_EQ(dw::opencl_api(), nullptr) << call;
        EXPECT_EQ(dw::cuda_api(), nullptr) << call;
    }
    EXPECT_EQ(GetModuleHandleW(L"OpenCL.dll"), nullptr);
    EXPECT_EQ(GetModuleHandleW(L"nvcuda.dll"), nullptr);
}

TEST_F(NoGraphicsDrivers, DeviceSetupSaysWhichDriverIsMissing) {
    struct Case {
        bool is_cuda;
        const char* text;
    };
    for (const Case c :
         {Case{false, "OpenCL runtime not available"}, Case{true, "CUDA driver not available"}}) {
        for (int attempt = 0; attempt < 2; ++attempt) {
            std::string text = "text of an earlier failure";
            EXPECT_EQ(dw::gpu_setup_device(c.is_cuda, kHandles, &text), nullptr);
            EXPECT_EQ(text, c.text) << attempt;
        }
        EXPECT_EQ(dw::gpu_setup_device(c.is_cuda, kHandles, nullptr), nullptr);
    }
    dw::gpu_free_device(nullptr);
}

TEST_F(NoGraphicsDrivers, FramesAndTransfersFailWithoutTakingDeviceMemory) {
    int allocations = 0, frees = 0;
    dw::DeviceMemory memory;
    memory.allocate = [&](std::size_t) -> void* {
        ++allocations;
        return nullptr;
    };
    memory.free = [&](void*) { ++frees; };
    char in_pixels, out_pixels;
    dw::FrameBuffers buffers;
    buffers.in_mem = &in_pixels;
    buffers.in_pitch = 1;
    buffers.out_mem = &out_pixels;
    buffers.out_pitch = 1;
    const dw::RenderPlan plan{};
    float host[4] = {};

    for (const std::int32_t kind : {dw::GPU_KIND_OPENCL, dw::GPU_KIND_CUDA}) {
        SCOPED_TRACE(kind);
        // A record as set-up would have made it on a machine with the driver; teardown must not reach for
        // the missing driver to release its handles.
        auto* gpu = new dw::GpuDevice;
        gpu->kind = kind;
        gpu->ocl_context = reinterpret_cast<dw::cl_context>(&g_context);
        gpu->ocl_device = reinterpret_cast<dw::cl_device_id>(&g_device);
        gpu->ocl_program = reinterpret_cast<dw::cl_program>(&g_queue);
        gpu->ocl_render = reinterpret_cast<dw::cl_kernel>(&g_queue);
        gpu->cuda_context = reinterpret_cast<dw::CUcontext>(&g_context);
        gpu->cuda_module = reinterpret_cast<dw::CUmodule>(&g_queue);
        std::string text;
        EXPECT_EQ(dw::gpu_render_frame(
                      gpu, kHandles, plan, buffers, memory, [] { return false; }, &text),
                  dw::GPU_FAILED);
        EXPECT_FALSE(dw::gpu_read_buffer(gpu, kHandles, &in_pixels, 0, host, sizeof host));
        EXPECT_FALSE(dw::gpu_write_buffer(gpu, kHandles, &out_pixels, 0, host, sizeof host));
        dw::gpu_free_device(gpu);
    }
    EXPECT_EQ(allocations, 0);
    EXPECT_EQ(frees, 0);
}

// A host whose OpenCL device comes from a runtime of its own (dw_host_opencl.dll), beside a system that has
// none for the effect. The effect writes its log into a temporary folder of this test.
class ModuleOnAHostDevice : public NoGraphicsDrivers {
  protected:
    void SetUp() override {
        NoGraphicsDrivers::SetUp();
        ASSERT_TRUE(folder_.created());
    }
    std::string log() const { return dwtest::read_file(folder_.file(L"Dotwright.log")); }

    dwtest::FreshFolder folder_{L"gpu "};
    dwtest::TempFolderGuard temp_{folder_.path()};
};

// Opaque ramps with a colour sweep, in the layer's own format.
Image layer(PixelDepth depth) {
    Image image(40, 24, depth);
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
            image.set_pixel(x, y, {1, float(x) / 39, float(y) / 23, 1 - float(x + y) / 62});
    return image;
}

RenderOptions on(RenderDevice device) {
    RenderOptions o;
    o.device = device;
    return o;
}

TEST_F(ModuleOnAHostDevice, SetupFailureIsLoggedAndFramesRenderOnTheProcessor) {
    // The log in the temporary folder is already over its limit: the set-up's entry empties it first.
    dwtest::write_file(folder_.file(L"Dotwright.log"), std::string(1048577, 'x'));
    dwhost::HostOptions options;
    options.opencl_library = DW_HOST_OPENCL;
    options.opencl_device_index = 3;
    Host host = Host::load(DW_PLUGIN_MODULE, options);
    for (const PixelDepth depth : {PixelDepth::U8, PixelDepth::U16, PixelDepth::F32}) {
        SCOPED_TRACE(dwhost::depth_name(depth));
        const Image in = layer(depth);
        RenderInfo info;
        const Image offered = host.render(in, on(RenderDevice::OpenCl), &info);
        EXPECT_EQ(info.prerender_flags & kGpuPossible, 0u) << "graphics path allowed after a failed set-up";
        EXPECT_FALSE(info.gpu_render);
        EXPECT_EQ(info.device_allocations, 0);
        const Image processor = host.render(in, on(RenderDevice::Cpu));
        EXPECT_EQ(offered.depth, depth);
        EXPECT_EQ(offered.width, in.width);
        EXPECT_EQ(offered.height, in.height);
        EXPECT_EQ(offered.data, processor.data);
        EXPECT_NE(offered.data, in.data) << "the effect drew nothing";
    }
    EXPECT_TRUE(host.counts().balanced()) << host.counts().describe();
    // One set-up for the host's one device, one line, nothing of the oversized log left.
    const std::string text = log();
    EXPECT_TRUE(
        std::regex_match(text, std::regex(kStamp + "GPU setup failed: OpenCL runtime not available\n")))
        << text.substr(0, 200);
}

TEST_F(ModuleOnAHostDevice, HostWithoutAnOpenClRuntimeRefusesTheDeviceAndStillRenders) {
    Host host = Host::load(DW_PLUGIN_MODULE);  // the system's OpenCL.dll, which is not there
    const Image in = layer(PixelDepth::U8);
    try {
        host.render(in, on(RenderDevice::OpenCl));
        FAIL() << "rendered on a device without an OpenCL runtime";
    } catch (const HostError& e) {
        const std::string text = e.what();
        EXPECT_NE(text.find("cannot render on an OpenCL device: no OpenCL runtime: cannot load OpenCL.dll"),
                  std::string::npos)
            << text;
    }
    EXPECT_EQ(host.render(in).width, in.width);
    EXPECT_TRUE(host.counts().balanced()) << host.counts().describe();
    EXPECT_EQ(log(), "") << "no device was offered, so there is no set-up to fail";
}

}  // namespace
