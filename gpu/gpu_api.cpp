/*
 * Fills the OpenCL and CUDA function tables from the system's driver libraries and hands them out.
 * An accessor first looks at the test override; without one it loads the library once, resolves
 * the entry points by name through a SymbolResolver and returns the process-wide table, or null
 * when that table is not available. The fill functions take the resolver as a parameter, so they
 * work the same with a real library or a made-up lookup.
 */
#include "gpu/gpu_api.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "platform/platform.h"

namespace dw {
namespace {

#if defined(_WIN32)
constexpr const char* kOpenClLibrary = "OpenCL.dll";
constexpr const char* kCudaLibrary = "nvcuda.dll";
#else
constexpr const char* kOpenClLibrary = "libOpenCL.so.1";
constexpr const char* kCudaLibrary = "libcuda.so.1";
#endif

// Stores a resolved entry into a typed function pointer; false when the name did not resolve.
template <typename Fn>
bool bind(const SymbolResolver& resolve, const char* name, Fn& slot) {
    void* entry = resolve(name);
    static_assert(sizeof(Fn) == sizeof(void*), "function pointers are pointer-sized");
    // The bytes are copied since standard C++ does not promise a cast from void* to a function
    // pointer; the assertion above keeps both sizes equal. A missing name stores null in the slot.
    std::memcpy(&slot, &entry, sizeof(slot));
    return entry != nullptr;
}

SymbolResolver library_resolver(void* library) {
    // The lambda holds just the raw handle, so the library must stay loaded while the resolver is
    // in use.
    return [library](const char* name) { return platform::resolve_symbol(library, name); };
}

OpenClApi g_opencl;
CudaApi g_cuda;
std::once_flag g_opencl_once;
std::once_flag g_cuda_once;

// Test seam: an override replaces the loaded table (or its absence) for the whole process.
std::atomic<bool> g_opencl_overridden{false};
std::atomic<const OpenClApi*> g_opencl_override{nullptr};
std::atomic<bool> g_cuda_overridden{false};
std::atomic<const CudaApi*> g_cuda_override{nullptr};

}  // namespace

bool fill_opencl_api(const SymbolResolver& resolve, OpenClApi& t) {
    t = OpenClApi{};
    // &= does not short-circuit, so after one missing name the remaining entries are still looked
    // up, and a single failure leaves ok false.
    bool ok = true;
    // Every entry must resolve, also the three the effect never calls: a runtime that lacks
    // one of them is too old or incomplete to trust.
    ok &= bind(resolve, "clCreateProgramWithSource", t.clCreateProgramWithSource);
    ok &= bind(resolve, "clBuildProgram", t.clBuildProgram);
    ok &= bind(resolve, "clGetProgramBuildInfo", t.clGetProgramBuildInfo);
    ok &= bind(resolve, "clCreateKernel", t.clCreateKernel);
    ok &= bind(resolve, "clReleaseKernel", t.clReleaseKernel);
    ok &= bind(resolve, "clReleaseProgram", t.clReleaseProgram);
    ok &= bind(resolve, "clSetKernelArg", t.clSetKernelArg);
    ok &= bind(resolve, "clEnqueueNDRangeKernel", t.clEnqueueNDRangeKernel);
    ok &= bind(resolve, "clEnqueueWriteBuffer", t.clEnqueueWriteBuffer);
    ok &= bind(resolve, "clEnqueueReadBuffer", t.clEnqueueReadBuffer);
    ok &= bind(resolve, "clFinish", t.clFinish);
    ok &= bind(resolve, "clCreateBuffer", t.clCreateBuffer);
    ok &= bind(resolve, "clReleaseMemObject", t.clReleaseMemObject);
    ok &= bind(resolve, "clGetDeviceInfo", t.clGetDeviceInfo);
    ok &= bind(resolve, "clGetCommandQueueInfo", t.clGetCommandQueueInfo);
    t.available = ok;
    return ok;
}

bool fill_cuda_api(const SymbolResolver& resolve, CudaApi& t) {
    t = CudaApi{};
    bool ok = true;
    ok &= bind(resolve, "cuInit", t.cuInit);
    ok &= bind(resolve, "cuCtxPushCurrent_v2", t.cuCtxPushCurrent_v2);
    ok &= bind(resolve, "cuCtxPopCurrent_v2", t.cuCtxPopCurrent_v2);
    ok &= bind(resolve, "cuModuleLoadDataEx", t.cuModuleLoadDataEx);
    ok &= bind(resolve, "cuModuleUnload", t.cuModuleUnload);
    ok &= bind(resolve, "cuModuleGetFunction", t.cuModuleGetFunction);
    ok &= bind(resolve, "cuLaunchKernel", t.cuLaunchKernel);
    ok &= bind(resolve, "cuMemcpyHtoDAsync_v2", t.cuMemcpyHtoDAsync_v2);
    ok &= bind(resolve, "cuMemcpyDtoHAsync_v2", t.cuMemcpyDtoHAsync_v2);
    ok &= bind(resolve, "cuStreamSynchronize", t.cuStreamSynchronize);
    ok &= bind(resolve, "cuMemAlloc_v2", t.cuMemAlloc_v2);
    ok &= bind(resolve, "cuMemFree_v2", t.cuMemFree_v2);
    // cuInit is only worth calling on a complete driver; its failure (no usable device) makes the
    // driver unavailable for good.
    t.available = ok && t.cuInit(0) == CUDA_SUCCESS;
    return t.available;
}

const OpenClApi* opencl_api() {
    // A null override is returned as it stands, which is how a test plays a machine without the
    // driver.
    if (g_opencl_overridden.load(std::memory_order_acquire)) return g_opencl_override.load();
    std::call_once(g_opencl_once, [] {
        void* library = platform::find_or_load_system_library(kOpenClLibrary);
        // When the library is not found, the table keeps its default available = false and the
        // accessor returns null; later calls do not search again.
        if (library != nullptr) fill_opencl_api(library_resolver(library), g_opencl);
    });
    return g_opencl.available ? &g_opencl : nullptr;
}

const CudaApi* cuda_api() {
    if (g_cuda_overridden.load(std::memory_order_acquire)) return g_cuda_override.load();
    std::call_once(g_cuda_once, [] {
        void* library = platform::find_or_load_system_library(kCudaLibrary);
        if (library != nullptr) fill_cuda_api(library_resolver(library), g_cuda);
    });
    return g_cuda.available ? &g_cuda : nullptr;
}

void override_opencl_api_for_testing(const OpenClApi* table) {
    // The pointer is stored before the flag is released, so a reader that sees the flag set also
    // sees this table.
    g_opencl_override.store(table);
    g_opencl_overridden.store(true, std::memory_order_release);
}

void override_cuda_api_for_testing(const CudaApi* table) {
    g_cuda_override.store(table);
    g_cuda_overridden.store(true, std::memory_order_release);
}

void clear_driver_overrides_for_testing() {
    // The flags go down first, so a call that starts after this uses the loaded table rather than
    // finding the override on with a null pointer.
    g_opencl_overridden.store(false, std::memory_order_release);
    g_cuda_overridden.store(false, std::memory_order_release);
    g_opencl_override.store(nullptr);
    g_cuda_override.store(nullptr);
}

}  // namespace dw
