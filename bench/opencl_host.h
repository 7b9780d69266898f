// The host's side of an OpenCL device for the benchmarks: device, context, queue and device memory.
// Kept apart from the renderer's headers, which declare their own driver names.
#pragma once

#include <cstddef>
#include <string>

namespace bench {

struct OpenClHost {
    void* device = nullptr;
    void* context = nullptr;
    void* queue = nullptr;  // in order, as the host's
    std::string name;
};

// A graphics device of any platform before any other device, as the host picks one, with a context
// and a queue on it. False with `failure` set when there is none.
bool open_opencl_host(OpenClHost& host, std::string& failure);
void close_opencl_host(OpenClHost& host);

// A read-write buffer of `bytes` in the context; null on failure.
void* opencl_allocate(const OpenClHost& host, std::size_t bytes);
void opencl_free(void* memory);

}  // namespace bench
