/*
 * Opens an OpenCL device for the benchmarks and hands its objects out as untyped pointers, so that
 * users of the header need no OpenCL declarations. open_opencl_host fills the host only after
 * every step has succeeded; buffers are then made in its context, and close_opencl_host releases
 * the queue and context.
 */
#include "bench/opencl_host.h"

// Must stand before the OpenCL header, which reads it to choose the API level it declares;
// clCreateCommandQueue is a current call at 1.2.
#define CL_TARGET_OPENCL_VERSION 120
#include <CL/cl.h>

#include <vector>

namespace bench {

bool open_opencl_host(OpenClHost& host, std::string& failure) {
    cl_uint count = 0;
    if (clGetPlatformIDs(0, nullptr, &count) != CL_SUCCESS || count == 0) {
        failure = "no OpenCL platform";
        return false;
    }
    std::vector<cl_platform_id> platforms(count);
    if (clGetPlatformIDs(count, platforms.data(), nullptr) != CL_SUCCESS) {
        failure = "cannot list the OpenCL platforms";
        return false;
    }
    // A platform without a device of this type returns an error, which only moves the search to
    // the next platform.
    const auto first_of = [&](cl_device_type type) -> cl_device_id {
        for (cl_platform_id p : platforms) {
            cl_device_id d = nullptr;
            cl_uint n = 0;
            if (clGetDeviceIDs(p, type, 1, &d, &n) == CL_SUCCESS && n > 0) return d;
        }
        return nullptr;
    };
    // Graphics devices are sought on all platforms first, so a processor device on the first
    // platform does not win over a graphics device on the second.
    cl_device_id device = first_of(CL_DEVICE_TYPE_GPU);
    if (device == nullptr) device = first_of(CL_DEVICE_TYPE_ALL);
    if (device == nullptr) {
        failure = "no OpenCL device";
        return false;
    }
    char name[256] = {};
    // One byte is held back from the zeroed array, so the name stays terminated.
    clGetDeviceInfo(device, CL_DEVICE_NAME, sizeof name - 1, name, nullptr);
    cl_int err = CL_SUCCESS;
    cl_context context = clCreateContext(nullptr, 1, &device, nullptr, nullptr, &err);
    if (context == nullptr || err != CL_SUCCESS) {
        failure = "clCreateContext failed (" + std::to_string(err) + ")";
        return false;
    }
    cl_command_queue queue = clCreateCommandQueue(context, device, 0, &err);
    if (queue == nullptr || err != CL_SUCCESS) {
        // The host does not own the context yet, so it is released here.
        clReleaseContext(context);
        failure = "clCreateCommandQueue failed (" + std::to_string(err) + ")";
        return false;
    }
    host.device = device;
    host.context = context;
    host.queue = queue;
    host.name = name;
    return true;
}

void close_opencl_host(OpenClHost& host) {
    if (host.queue != nullptr) clReleaseCommandQueue(static_cast<cl_command_queue>(host.queue));
    if (host.context != nullptr) clReleaseContext(static_cast<cl_context>(host.context));
    // The reset clears the handles, which makes a second close do nothing.
    host = OpenClHost{};
}

void* opencl_allocate(const OpenClHost& host, std::size_t bytes) {
    cl_int err = CL_SUCCESS;
    cl_mem mem =
        clCreateBuffer(static_cast<cl_context>(host.context), CL_MEM_READ_WRITE, bytes, nullptr, &err);
    if (mem != nullptr && err != CL_SUCCESS) {
        clReleaseMemObject(mem);
        return nullptr;
    }
    return mem;
}

void opencl_free(void* memory) {
    if (memory != nullptr) clReleaseMemObject(static_cast<cl_mem>(memory));
}

}  // namespace bench
