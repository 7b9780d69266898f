// Per-device preparation of the renderer: the OpenCL program built from the carried source text,
// or the CUDA module loaded from the carried PTX, with the four entry points looked up.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "gpu/gpu_api.h"

namespace dw {

// What the host reports for a device: OpenCL device, context and command queue, or for CUDA the
// device (unused), context and stream. All three belong to the host.
struct DeviceHandles {
    void* device = nullptr;
    void* context = nullptr;
    void* queue = nullptr;
};

enum : std::int32_t { GPU_KIND_OPENCL = 0, GPU_KIND_CUDA = 1 };

struct GpuDevice {
    std::int32_t kind = GPU_KIND_OPENCL;
    cl_context ocl_context = nullptr;
    cl_device_id ocl_device = nullptr;
    cl_program ocl_program = nullptr;
    cl_kernel ocl_tone_area = nullptr;
    cl_kernel ocl_tone_blur = nullptr;
    cl_kernel ocl_shape = nullptr;
    cl_kernel ocl_render = nullptr;
    CUcontext cuda_context = nullptr;
    CUmodule cuda_module = nullptr;
    CUfunction cuda_tone_area = nullptr;
    CUfunction cuda_tone_blur = nullptr;
    CUfunction cuda_shape = nullptr;
    CUfunction cuda_render = nullptr;
    std::mutex lock;           // held for the whole of a frame on this device
    double ns_per_unit = 0.0;  // measured render speed, kept across frames (guarded by lock)
};

// Builds the renderer for a device from the embedded texts. Null on failure, with the reason in
// *error_text when error_text is not null (its previous content is replaced).
GpuDevice* gpu_setup_device(bool is_cuda, const DeviceHandles& handles, std::string* error_text);

// The same with a given renderer text (OpenCL source or PTX) in place of the embedded one.
GpuDevice* gpu_setup_device_from_text(bool is_cuda, const DeviceHandles& handles, const std::string& text,
                                      std::string* error_text);

// Releases what set-up made; null does nothing. The host's context, device and queue stay.
void gpu_free_device(GpuDevice* gpu);

}  // namespace dw
