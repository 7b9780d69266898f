// The host side of the graphics path for in-process tests: a "PF GPU Device Suite" whose device memory
// is host memory (the CUDA stand-in driver copies into it and runs the processor build of the kernels
// over it), device worlds over that memory, the smart-render callbacks, and the effect's log captured
// in a folder of its own.
#pragma once

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "kernel/DotwrightTypes.h"
#include "fake_drivers.h"
#include "fake_host.h"
#include "temp_log_folder.h"
#include "gpu/gpu_device.h"

namespace gputest {

namespace fs = std::filesystem;

using LogCapture = dwtest::TempLogFolder;

// A device world over host memory that the stand-in driver treats as device memory. Bytes start as
// 0xFF (NaN in every float), so a pixel nobody wrote shows.
struct DeviceWorld {
    PF_EffectWorld world{};
    DW_F4* pixels = nullptr;
    int pitch = 0;  // pixels per row
    DeviceWorld(fake::HostDeviceMemory& memory, int width, int height, int pad_pixels = 0) {
        pitch = width + pad_pixels;
        world.width = width;
        world.height = height;
        world.rowbytes = pitch * 16;
        const std::size_t bytes = std::size_t(world.rowbytes) * std::size_t(height > 0 ? height : 1);
        pixels = static_cast<DW_F4*>(memory.make(bytes));
    }
    DW_F4& at(int x, int y) { return pixels[std::size_t(y) * std::size_t(pitch) + std::size_t(x)]; }
    // Pixels of the world that differ, bit for bit, from `want` (laid out with the same pitch).
    int differing(const std::vector<DW_F4>& want) {
        int n = 0;
        for (int y = 0; y < world.height; ++y)
            for (int x = 0; x < world.width; ++x)
                n += std::memcmp(&at(x, y), &want[std::size_t(y) * std::size_t(pitch) + std::size_t(x)],
                                 16) != 0;
        return n;
    }
};

class GpuFakeHost {
  public:
    dwtest::FakeHost host;
    PF_GPUDeviceSuite1 suite{};
    fake::HostDeviceMemory memory;
    dw::DeviceMemory allocator = memory.callbacks();

    // What GetDeviceInfo reports; the context is any non-null handle unless a test removes it.
    PF_Err info_error = PF_Err_NONE;
    void* device = &tags_[0];
    void* context = &tags_[1];
    void* queue = &tags_[2];
    int info_calls = 0;

    std::map<const PF_EffectWorld*, void*> device_memory;  // what GetGPUWorldData answers
    PF_EffectWorld* input = nullptr;
    PF_EffectWorld* output = nullptr;
    int layer_checkouts = 0, layer_checkins = 0;

    explicit GpuFakeHost(bool offer_suite = true) {
        me() = this;
        suite.GetDeviceInfo = &device_info;
        suite.AllocateDeviceMemory = &allocate;
        suite.FreeDeviceMemory = &free_memory;
        suite.GetGPUWorldData = &world_data;
        if (offer_suite) host.offer(kPFGPUDeviceSuite, kPFGPUDeviceSuiteVersion1, &suite);
    }
    ~GpuFakeHost() { me() = nullptr; }
    GpuFakeHost(const GpuFakeHost&) = delete;
    GpuFakeHost& operator=(const GpuFakeHost&) = delete;

    // A world whose pixels the host has on the device.
    void on_device(DeviceWorld& w) { device_memory[&w.world] = w.pixels; }

    // PF_Cmd_GPU_DEVICE_SETUP; the record the effect stored (or null) and its result.
    PF_Err setup(PF_GPU_Framework framework, A_u_long index, void** record) {
        PF_GPUDeviceSetupInput in{framework, index};
        PF_GPUDeviceSetupOutput out{nullptr};
        PF_GPUDeviceSetupExtra extra{&in, &out};
        const PF_Err err =
            EffectMain(PF_Cmd_GPU_DEVICE_SETUP, &host.in_data, &host.out_data, nullptr, nullptr, &extra);
        *record = out.gpu_data;
        return err;
    }
    PF_Err setdown(void* record, A_u_long index) {
        PF_GPUDeviceSetdownInput in{record, PF_GPU_Framework_CUDA, index};
        PF_GPUDeviceSetdownExtra extra{&in};
        return EffectMain(PF_Cmd_GPU_DEVICE_SETDOWN, &host.in_data, &host.out_data, nullptr, nullptr, &extra);
    }
    // PF_Cmd_SMART_RENDER_GPU for device `index` with the effect's record.
    PF_Err render(A_u_long index, void* record) {
        PF_SmartRenderInput in{};
        in.device_index = index;
        in.gpu_data = record;
        in.what_gpu = PF_GPU_Framework_CUDA;
        PF_SmartRenderCallbacks cb{&checkout_layer, &checkin_layer, &checkout_output};
        PF_SmartRenderExtra extra{&in, &cb};
        return EffectMain(PF_Cmd_SMART_RENDER_GPU, &host.in_data, &host.out_data, nullptr, nullptr, &extra);
    }

  private:
    char tags_[3] = {};

    static GpuFakeHost*& me() {
        static GpuFakeHost* current = nullptr;
        return current;
    }
    static PF_Err device_info(PF_ProgPtr, A_u_long, PF_GPUDeviceInfo* info) {
        GpuFakeHost& h = *me();
        ++h.info_calls;
        if (h.info_error != PF_Err_NONE) return h.info_error;
        info->devicePV = h.device;
        info->contextPV = h.context;
        info->command_queuePV = h.queue;
        return PF_Err_NONE;
    }
    static PF_Err allocate(PF_ProgPtr, A_u_long, size_t size, void** p) {
        *p = me()->allocator.allocate(size);
        return *p != nullptr ? PF_Err_NONE : PF_Err_OUT_OF_MEMORY;
    }
    static PF_Err free_memory(PF_ProgPtr, A_u_long, void* p) {
        me()->allocator.free(p);
        return PF_Err_NONE;
    }
    static PF_Err world_data(PF_ProgPtr, PF_EffectWorld* w, void** p) {
        auto it = me()->device_memory.find(w);
        *p = it != me()->device_memory.end() ? it->second : nullptr;
        return *p != nullptr ? PF_Err_NONE : PF_Err_BAD_CALLBACK_PARAM;
    }
    static PF_Err checkout_layer(PF_ProgPtr, A_long, PF_EffectWorld** w) {
        ++me()->layer_checkouts;
        *w = me()->input;
        return PF_Err_NONE;
    }
    static PF_Err checkin_layer(PF_ProgPtr, A_long) {
        ++me()->layer_checkins;
        return PF_Err_NONE;
    }
    static PF_Err checkout_output(PF_ProgPtr, PF_EffectWorld** w) {
        *w = me()->output;
        return PF_Err_NONE;
    }
};

}  // namespace gputest
