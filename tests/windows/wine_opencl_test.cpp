// The graphics path of the Windows build on a real OpenCL runtime. Wine's system folder holds an OpenCL.dll
// of Wine's own that forwards to the machine's runtime (PoCL on the build machines), so under Wine the back
// end's loader finds a complete runtime, and the module set up on the host's device renders its frames there.
#include <gtest/gtest.h>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "host/dotwright_host.h"
#include "gpu/gpu_api.h"
#include "temp_folder.h"

namespace {

using dwhost::Host;
using dwhost::HostError;
using dwhost::Image;
using dwhost::PixelDepth;
using dwhost::RenderDevice;
using dwhost::RenderInfo;
using dwhost::RenderOptions;

// Nothing has loaded OpenCL.dll yet: the loader loads it from the system folder, and its table holds that
// module's own entry points.
TEST(SystemOpenCl, LoaderBindsTheRuntimeInTheSystemFolder) {
    ASSERT_EQ(GetModuleHandleW(L"OpenCL.dll"), nullptr);
    const dw::OpenClApi* cl = dw::opencl_api();
    const HMODULE loaded = GetModuleHandleW(L"OpenCL.dll");
    if (cl == nullptr && loaded == nullptr) {
        HMODULE h = LoadLibraryExW(L"OpenCL.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        ASSERT_EQ(h, nullptr) << "the system folder has an OpenCL.dll the loader did not load";
        GTEST_SKIP() << "the system folder has no OpenCL.dll";
    }
    ASSERT_NE(loaded, nullptr);
    ASSERT_NE(cl, nullptr) << "OpenCL.dll is loaded, but the loader found it incomplete";
    EXPECT_TRUE(cl->available);
    wchar_t system_dir[MAX_PATH], file[MAX_PATH];
    const UINT dir_length = GetSystemDirectoryW(system_dir, MAX_PATH);
    ASSERT_GT(GetModuleFileNameW(loaded, file, MAX_PATH), 0u);
    EXPECT_EQ(CompareStringOrdinal(system_dir, int(dir_length), file, int(dir_length), TRUE), CSTR_EQUAL)
        << dwtest::utf8(file);

    const auto entry = [&](const char* name) {
        return reinterpret_cast<void*>(GetProcAddress(loaded, name));
    };
    const auto bound = [](auto fn) {
        void* p;
        std::memcpy(&p, &fn, sizeof p);
        return p;
    };
    EXPECT_EQ(bound(cl->clCreateProgramWithSource), entry("clCreateProgramWithSource"));
    EXPECT_EQ(bound(cl->clBuildProgram), entry("clBuildProgram"));
    EXPECT_EQ(bound(cl->clEnqueueNDRangeKernel), entry("clEnqueueNDRangeKernel"));
    EXPECT_EQ(bound(cl->clGetCommandQueueInfo), entry("clGetCommandQueueInfo"));
    EXPECT_EQ(dw::opencl_api(), cl);
}

// Opaque colour ramps in the layer's own format; one size for every frame, since the runtime compiles the
// renderer again for every new launch size.
Image layer(PixelDepth depth) {
    Image image(48, 32, depth);
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
            image.set_pixel(x, y,
                            {1, float(x) / 47, float(y) / 31, 0.5f + 0.5f * std::sin(0.3f * float(x + y))});
    return image;
}

TEST(SystemOpenCl, ModuleRendersOnTheHostsDeviceAsOnTheProcessor) {
    dwtest::FreshFolder folder(L"opencl ");
    ASSERT_TRUE(folder.created());
    dwtest::TempFolderGuard temp(folder.path());
    Host host = Host::load(DW_PLUGIN_MODULE);
    for (const PixelDepth depth : {PixelDepth::U8, PixelDepth::F32}) {
        SCOPED_TRACE(dwhost::depth_name(depth));
        const Image in = layer(depth);
        RenderOptions options;
        options.device = RenderDevice::OpenCl;
        RenderInfo info;
        Image device;
        try {
            device = host.render(in, options, &info);
        } catch (const HostError& e) {
            GTEST_SKIP() << e.what();  // no OpenCL platform or device behind Wine's OpenCL.dll
        }
        EXPECT_TRUE(info.gpu_render) << "the module did not take the device: "
                                     << dwtest::read_file(folder.file(L"Dotwright.log"));
        EXPECT_GT(info.device_allocations, 0);
        EXPECT_EQ(info.device_allocations, info.device_frees);
        const Image processor = host.render(in);
        ASSERT_EQ(device.width, processor.width);
        ASSERT_EQ(device.height, processor.height);
        // The device build may round differently; only a pixel whose coverage lands on a threshold may flip.
        int flipped = 0;
        for (int y = 0; y < device.height; ++y)
            for (int x = 0; x < device.width; ++x) {
                const dwhost::PixelF p = device.pixel(x, y), q = processor.pixel(x, y);
                const float d = std::max(
                    {std::fabs(p.a - q.a), std::fabs(p.r - q.r), std::fabs(p.g - q.g), std::fabs(p.b - q.b)});
                flipped += !(d <= 2.0e-3f);
            }
        EXPECT_LE(flipped, device.width * device.height / 200);
    }
    EXPECT_TRUE(host.counts().balanced()) << host.counts().describe();
    EXPECT_EQ(dwtest::read_file(folder.file(L"Dotwright.log")), "")
        << "a set-up or a frame failed on the device";
}

}  // namespace
