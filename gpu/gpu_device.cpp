/*
 * Builds and tears down the record that holds a GPU program and its four kernels. OpenCL compiles
 * source text for one device; CUDA loads PTX text as a module into a context. Both then look up
 * the same four entry names. While it is being filled, the record belongs to a DevicePtr, so an
 * early return goes through gpu_free_device and releases what exists so far; on success the caller
 * takes over the record and must pass it to gpu_free_device.
 */
#include "gpu/gpu_device.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "gpu/cuda_context_scope.h"
#include "kernel/generated/kernel_texts.h"

namespace dw {
namespace {

// The order matters: entry i is paired with element i of the kernels and functions arrays in the
// setup functions, so index 2, "dw_shape", fills ocl_shape or cuda_shape.
constexpr const char* kEntryNames[4] = {"dw_tone_area", "dw_tone_blur", "dw_shape", "dw_render"};

void set_text(std::string* error_text, std::string text) {
    if (error_text != nullptr) *error_text = std::move(text);
}

struct DeviceDeleter {
    void operator()(GpuDevice* gpu) const { gpu_free_device(gpu); }
};
using DevicePtr = std::unique_ptr<GpuDevice, DeviceDeleter>;

// `given` is the program text, or null for the embedded one (joined only once the driver is there).
GpuDevice* setup_opencl(const DeviceHandles& handles, const std::string* given, std::string* error_text) {
    const OpenClApi* cl = opencl_api();
    if (cl == nullptr || handles.context == nullptr || handles.device == nullptr) {
        set_text(error_text, "OpenCL runtime not available");
        return nullptr;
    }
    DevicePtr gpu(new GpuDevice);
    gpu->kind = GPU_KIND_OPENCL;
    gpu->ocl_context = static_cast<cl_context>(handles.context);
    gpu->ocl_device = static_cast<cl_device_id>(handles.device);

    // Declared outside the conditional so the source reference can bind to it; given text is used
    // in place without a copy.
    std::string embedded;
    const std::string& source = given != nullptr ? *given : (embedded = dw_opencl_text());
    const char* text = source.c_str();
    const std::size_t length = source.size();
    cl_int err = CL_SUCCESS;
    gpu->ocl_program = cl->clCreateProgramWithSource(gpu->ocl_context, 1, &text, &length, &err);
    // A null program skips the build, and the check below treats it as a failure even when err
    // says success.
    if (err == CL_SUCCESS && gpu->ocl_program != nullptr) {
        err = cl->clBuildProgram(gpu->ocl_program, 1, &gpu->ocl_device, "", nullptr, nullptr);
    }
    if (err != CL_SUCCESS || gpu->ocl_program == nullptr) {
        // Without a program there is no log to read, and nothing to say beyond the failure itself.
        if (error_text != nullptr && gpu->ocl_program != nullptr) {
            // The log is read in two calls: the first asks for its size, the second fills a buffer
            // that large.
            std::size_t size = 0;
            std::string log;
            cl->clGetProgramBuildInfo(gpu->ocl_program, gpu->ocl_device, CL_PROGRAM_BUILD_LOG, 0, nullptr,
                                      &size);
            if (size != 0) {
                std::vector<char> buffer(size, '\0');
                if (cl->clGetProgramBuildInfo(gpu->ocl_program, gpu->ocl_device, CL_PROGRAM_BUILD_LOG, size,
                                              buffer.data(), nullptr) == CL_SUCCESS) {
                    // The reported size counts the terminating zero, so the text is cut at the
                    // first one: a buffer of 'o', 'k', zero gives "ok".
                    log.assign(buffer.begin(), std::find(buffer.begin(), buffer.end(), '\0'));
                }
            }
            *error_text = "OpenCL build failed (" + std::to_string(err) + "): " + log;
        }
        return nullptr;
    }

    cl_kernel* kernels[4] = {&gpu->ocl_tone_area, &gpu->ocl_tone_blur, &gpu->ocl_shape, &gpu->ocl_render};
    for (int i = 0; i < 4; ++i) {
        err = CL_SUCCESS;
        *kernels[i] = cl->clCreateKernel(gpu->ocl_program, kEntryNames[i], &err);
        if (*kernels[i] == nullptr || err != CL_SUCCESS) {
            set_text(error_text, std::string("OpenCL kernel missing: ") + kEntryNames[i]);
            return nullptr;
        }
    }
    return gpu.release();
}

GpuDevice* setup_cuda(const DeviceHandles& handles, const std::string* given, std::string* error_text) {
    const CudaApi* cu = cuda_api();
    if (cu == nullptr || handles.context == nullptr) {
        set_text(error_text, "CUDA driver not available");
        return nullptr;
    }
    DevicePtr gpu(new GpuDevice);
    gpu->kind = GPU_KIND_CUDA;
    gpu->cuda_context = static_cast<CUcontext>(handles.context);

    // A failed push is not fatal: the load then goes to whatever context is current.
    CudaContextScope scope(cu, gpu->cuda_context);

    std::string embedded;
    const std::string& ptx = given != nullptr ? *given : (embedded = dw_ptx_text());
    CUmodule module = nullptr;
    // The PTX goes in without a length, so the driver reads up to the terminating zero that
    // c_str() supplies.
    const CUresult rc = cu->cuModuleLoadDataEx(&module, ptx.c_str(), 0, nullptr, nullptr);
    if (rc != CUDA_SUCCESS) {
        set_text(error_text, "CUDA module load failed (" + std::to_string(rc) + ")");
        return nullptr;
    }
    // Stored only after a successful load, because teardown unloads whatever non-null module the
    // record holds.
    gpu->cuda_module = module;

    CUfunction* functions[4] = {&gpu->cuda_tone_area, &gpu->cuda_tone_blur, &gpu->cuda_shape,
                                &gpu->cuda_render};
    for (int i = 0; i < 4; ++i) {
        if (cu->cuModuleGetFunction(functions[i], gpu->cuda_module, kEntryNames[i]) != CUDA_SUCCESS) {
            *functions[i] = nullptr;
            set_text(error_text, std::string("CUDA kernel missing: ") + kEntryNames[i]);
            return nullptr;  // the record's teardown unloads the module
        }
    }
    return gpu.release();
}

}  // namespace

GpuDevice* gpu_setup_device_from_text(bool is_cuda, const DeviceHandles& handles, const std::string& text,
                                      std::string* error_text) {
    return is_cuda ? setup_cuda(handles, &text, error_text) : setup_opencl(handles, &text, error_text);
}

GpuDevice* gpu_setup_device(bool is_cuda, const DeviceHandles& handles, std::string* error_text) {
    return is_cuda ? setup_cuda(handles, nullptr, error_text) : setup_opencl(handles, nullptr, error_text);
}

// Handles are tested for null, so a record that setup left half filled can be freed too; this
// relies on the handles starting out null.
void gpu_free_device(GpuDevice* gpu) {
    if (gpu == nullptr) return;
    if (gpu->kind == GPU_KIND_OPENCL) {
        if (const OpenClApi* cl = opencl_api()) {
            for (cl_kernel k : {gpu->ocl_tone_area, gpu->ocl_tone_blur, gpu->ocl_shape, gpu->ocl_render}) {
                if (k != nullptr) cl->clReleaseKernel(k);
            }
            if (gpu->ocl_program != nullptr) cl->clReleaseProgram(gpu->ocl_program);
        }
    } else if (gpu->cuda_module != nullptr) {
        if (const CudaApi* cu = cuda_api()) {
            // The unload needs the module's context current. On a failed setup the scope in
            // setup_cuda has already ended, since it was declared after the record, so the context
            // is pushed again here.
            CudaContextScope scope(cu, gpu->cuda_context);
            cu->cuModuleUnload(gpu->cuda_module);
        }
    }
    delete gpu;
}

}  // namespace dw
