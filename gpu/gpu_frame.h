// The graphics frame pipeline: one plan rendered on an OpenCL or CUDA device that the host set up,
// with work buffers from the host's allocator and the render pass cut into timed bands.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "kernel/DotwrightTypes.h"
#include "engine/render_plan.h"
#include "engine/row_scheduler.h"
#include "gpu/gpu_device.h"

namespace dw {

enum GpuResult : int { GPU_DONE = 0, GPU_ABORTED = 1, GPU_NO_MEMORY = 2, GPU_FAILED = 3 };

// The frame's image buffers in device memory (OpenCL memory objects or CUDA device pointers),
// with row pitches in DW_F4 pixels.
struct FrameBuffers {
    void* in_mem = nullptr;
    std::int32_t in_pitch = 0;
    void* out_mem = nullptr;
    std::int32_t out_pitch = 0;
};

// The host's device-memory allocator, valid for one render call. allocate returns null when the
// host cannot allocate. Both must be set.
struct DeviceMemory {
    std::function<void*(std::size_t)> allocate;
    std::function<void(void*)> free;
};

// The device buffers of one frame: every successful allocation is recorded at once and all are
// given back, in the order they were made, when the owner goes away.
class DeviceAllocations {
  public:
    explicit DeviceAllocations(const DeviceMemory& memory);
    ~DeviceAllocations();
    DeviceAllocations(const DeviceAllocations&) = delete;
    DeviceAllocations& operator=(const DeviceAllocations&) = delete;

    // At least 16 bytes; null (and nothing recorded) when the host has no memory left.
    void* allocate(std::size_t bytes);

  private:
    const DeviceMemory& memory_;
    std::vector<void*> addresses_;
};

// Render work per output pixel and plate for the block's pattern family, in units.
double gpu_work_cost(const DW_Params& p);
// Units of one output row: max(1, plates x cost) x max(1, width).
double gpu_work_per_row(const DW_Params& p);
// Height of the next band: about 35 ms at the measured speed (2 ns per unit before the first
// measurement), no more than the rows left, never less than 4.
int gpu_band_rows(const DW_Params& p, double ns_per_unit, int rows_left);
// Folds one band's timing into the running estimate; bands under 100,000 units are ignored.
void gpu_update_speed(double& ns_per_unit, std::int64_t elapsed_ns, int rows, const DW_Params& p);

// Renders `plan` on the device. GPU_DONE leaves the frame in buffers.out_mem; on a driver error
// *error_text (when not null) receives a message. Throws only std::bad_alloc, after giving every
// device buffer back.
GpuResult gpu_render_frame(GpuDevice* gpu, const DeviceHandles& handles, const RenderPlan& plan,
                           const FrameBuffers& buffers, const DeviceMemory& memory, const AbortCheck& abort,
                           std::string* error_text);

// Blocking copies between device memory (at address + offset) and host memory, for the processor
// fallback of a failed frame. No lock is taken. False on any failure.
bool gpu_read_buffer(GpuDevice* gpu, const DeviceHandles& handles, void* address, std::size_t offset,
                     void* host, std::size_t bytes);
bool gpu_write_buffer(GpuDevice* gpu, const DeviceHandles& handles, void* address, std::size_t offset,
                      const void* host, std::size_t bytes);

}  // namespace dw
