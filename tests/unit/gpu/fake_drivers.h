// Stand-in drivers for the graphics back end: tables of plain functions that record every call.
//
// The CUDA stand-in carries out copies (host memory stands in for device memory) and runs launches
// with the processor build of the renderer over the launch grid, so a frame on it produces a real
// image. The OpenCL stand-in carries out its copies the same way (a cl_mem is a host address) and runs
// enqueued kernels only when asked to; real OpenCL runs on PoCL in the gpu tests.
//
// Both number their calls: a call's number is its position in `log` (so clearing the log restarts the
// numbering), and `fail_calls` makes chosen numbers fail whatever the entry point. Objects the
// driver makes (programs, kernels, modules) are counted while alive, so a leak or a second release
// shows.
#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "gpu/gpu_api.h"
#include "gpu/gpu_frame.h"

namespace fake {

// One injected failure: the `nth` call (0-based) whose key equals `key` returns `code`.
// Keys: "push", "load", "get dw_shape", "HtoD", "DtoH", "sync", "launch dw_render", ... for CUDA;
// "create program", "build", "kernel dw_render", "write", "read", "arg", "ndrange dw_render",
// "finish", "queue info" for OpenCL.
struct Failure {
    const char* key = "";
    int nth = 0;
    int code = 0;
};

// One injected failure by call number: the call logged at position `call` returns `code`.
struct CallFailure {
    int call = 0;
    int code = 0;
};

struct Launch {
    std::string name;
    unsigned grid[3];
    unsigned block[3];
    unsigned shared_bytes;
    bool had_extra;
    int row0 = 0, row1 = 0;  // dw_render only
    int dir = -1;            // dw_tone_blur only
    bool lock_held = false;  // the watched mutex was locked during the launch
};

struct CudaFake {
    std::vector<std::string> log;
    std::vector<Launch> launches;
    std::vector<std::vector<unsigned char>> uploads;  // bytes of every host-to-device copy
    std::vector<Failure> failures;
    std::vector<CallFailure> fail_calls;
    std::map<std::string, int> seen;  // calls per key so far
    int init_result = 0;
    unsigned init_flags = 99;
    bool execute = true;  // run launches with the processor build
    std::size_t loaded_image_length = 0;
    const std::mutex* watched = nullptr;
    int pushes = 0, pops = 0;  // pushes that succeeded, pops made
    int live_modules = 0;      // loaded and not unloaded
    int bad_unloads = 0;       // unloads of a module that was not loaded
};

CudaFake& cuda();
void reset_cuda();
// The stand-in table, available, with every entry set.
const dw::CudaApi& cuda_table();

struct OpenClFake {
    std::vector<std::string> log;
    std::vector<Failure> failures;
    std::vector<CallFailure> fail_calls;
    std::map<std::string, int> seen;
    std::string build_log = "line 1: error: broken";
    std::string missing_kernel;
    bool out_of_order = false;
    std::size_t source_length = 0;
    int released_kernels = 0, released_programs = 0;
    // Run enqueued kernels with the processor build over the global range, as the CUDA stand-in does.
    bool execute = false;
    std::map<const void*, int> live;  // programs and kernels made and not yet released
    int bad_releases = 0;             // releases of an object that was not alive
    int live_objects() const;
};

OpenClFake& opencl();
void reset_opencl();
const dw::OpenClApi& opencl_table();

// Host memory standing in for the host's device allocator. Buffers start filled with NaN bytes so a
// pass that reads what nobody wrote shows it.
class HostDeviceMemory {
  public:
    HostDeviceMemory() = default;
    ~HostDeviceMemory();
    HostDeviceMemory(const HostDeviceMemory&) = delete;
    HostDeviceMemory& operator=(const HostDeviceMemory&) = delete;

    dw::DeviceMemory callbacks();
    void* make(std::size_t bytes);  // an allocation the test owns (input and output images)
    std::size_t live() const { return live_.size(); }

    std::vector<std::size_t> sizes;  // sizes asked through the callbacks, in order
    std::vector<void*> made;         // addresses handed out through the callbacks, in order
    std::vector<void*> freed;        // addresses given back through the callbacks, in order
    int fail_at = -1;                // index of the callback allocation that returns null

  private:
    void* raw(std::size_t bytes);
    std::map<void*, std::size_t> live_;
    std::vector<void*> owned_;
};

}  // namespace fake
