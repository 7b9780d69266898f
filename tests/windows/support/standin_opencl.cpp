// An OpenCL runtime of the test host's own, under a name of its own (dw_host_opencl.dll): one platform with
// one device whose memory objects are plain host allocations. The headless host opens it in place of the
// system's OpenCL.dll, so it can offer a device in a process where the system has no OpenCL runtime at all.
// Only the entry points the host itself calls are here; the effect never finds this library.
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

using cl_int = std::int32_t;
using cl_uint = std::uint32_t;
using cl_ulong = std::uint64_t;

constexpr cl_int kSuccess = 0;
constexpr cl_int kInvalidValue = -30;
constexpr cl_int kInvalidMemObject = -38;
constexpr cl_int kOutOfHostMemory = -6;
constexpr cl_uint kDeviceName = 0x102B;
constexpr char kName[] = "Dotwright stand-in device";

// Distinct addresses serve as the handles.
char g_platform, g_device, g_context, g_queue;

// Memory objects: a size header in front of the bytes.
struct Buffer {
    std::size_t size;
};

unsigned char* bytes_of(void* memory) {
    return static_cast<unsigned char*>(memory) + sizeof(Buffer);
}

cl_int copy_check(void* queue, void* memory, std::size_t offset, std::size_t size, const void* host) {
    if (queue != &g_queue || memory == nullptr || (host == nullptr && size != 0)) return kInvalidValue;
    const Buffer* b = static_cast<const Buffer*>(memory);
    return offset <= b->size && size <= b->size - offset ? kSuccess : kInvalidValue;
}

}  // namespace

#define DW_CL_EXPORT extern "C" __declspec(dllexport)

DW_CL_EXPORT cl_int __stdcall clGetPlatformIDs(cl_uint entries, void** platforms, cl_uint* count) {
    if ((entries == 0) != (platforms == nullptr)) return kInvalidValue;
    if (platforms != nullptr) platforms[0] = &g_platform;
    if (count != nullptr) *count = 1;
    return kSuccess;
}

DW_CL_EXPORT cl_int __stdcall clGetDeviceIDs(void* platform, cl_ulong, cl_uint entries, void** devices,
                                             cl_uint* count) {
    if (platform != &g_platform || (entries == 0) != (devices == nullptr)) return kInvalidValue;
    if (devices != nullptr) devices[0] = &g_device;
    if (count != nullptr) *count = 1;
    return kSuccess;
}

DW_CL_EXPORT cl_int __stdcall clGetDeviceInfo(void* device, cl_uint what, std::size_t size, void* value,
                                              std::size_t* size_ret) {
    if (device != &g_device || what != kDeviceName) return kInvalidValue;
    if (size_ret != nullptr) *size_ret = sizeof kName;
    if (value != nullptr) {
        if (size < sizeof kName) return kInvalidValue;
        std::memcpy(value, kName, sizeof kName);
    }
    return kSuccess;
}

DW_CL_EXPORT void* __stdcall clCreateContext(const std::intptr_t*, cl_uint count, void* const* devices, void*,
                                             void*, cl_int* err) {
    const bool ok = count == 1 && devices != nullptr && devices[0] == &g_device;
    if (err != nullptr) *err = ok ? kSuccess : kInvalidValue;
    return ok ? &g_context : nullptr;
}

DW_CL_EXPORT void* __stdcall clCreateCommandQueue(void* context, void* device, cl_ulong, cl_int* err) {
    const bool ok = context == &g_context && device == &g_device;
    if (err != nullptr) *err = ok ? kSuccess : kInvalidValue;
    return ok ? &g_queue : nullptr;
}

DW_CL_EXPORT cl_int __stdcall clReleaseCommandQueue(void* queue) {
    return queue == &g_queue ? kSuccess : kInvalidValue;
}

DW_CL_EXPORT cl_int __stdcall clReleaseContext(void* context) {
    return context == &g_context ? kSuccess : kInvalidValue;
}

DW_CL_EXPORT void* __stdcall clCreateBuffer(void* context, cl_ulong, std::size_t size, void*, cl_int* err) {
    if (context != &g_context || size == 0) {
        if (err != nullptr) *err = kInvalidValue;
        return nullptr;
    }
    auto* b = static_cast<Buffer*>(std::calloc(1, sizeof(Buffer) + size));
    if (err != nullptr) *err = b != nullptr ? kSuccess : kOutOfHostMemory;
    if (b != nullptr) b->size = size;
    return b;
}

DW_CL_EXPORT cl_int __stdcall clReleaseMemObject(void* memory) {
    if (memory == nullptr) return kInvalidMemObject;
    std::free(memory);
    return kSuccess;
}

DW_CL_EXPORT cl_int __stdcall clEnqueueWriteBuffer(void* queue, void* memory, cl_uint, std::size_t offset,
                                                   std::size_t size, const void* host, cl_uint, const void*,
                                                   void*) {
    const cl_int err = copy_check(queue, memory, offset, size, host);
    if (err == kSuccess && size != 0) std::memcpy(bytes_of(memory) + offset, host, size);
    return err;
}

DW_CL_EXPORT cl_int __stdcall clEnqueueReadBuffer(void* queue, void* memory, cl_uint, std::size_t offset,
                                                  std::size_t size, void* host, cl_uint, const void*, void*) {
    const cl_int err = copy_check(queue, memory, offset, size, host);
    if (err == kSuccess && size != 0) std::memcpy(host, bytes_of(memory) + offset, size);
    return err;
}
