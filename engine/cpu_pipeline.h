// Renders one frame of a plan on the processor, pass by pass over worker threads, and converts
// pixels between the host's buffers and the pipeline's float buffers.
#pragma once

#include <cstddef>

#include "DotwrightTypes.h"
#include "render_plan.h"
#include "row_scheduler.h"

namespace dw {

// True when every pass completed; false when the abort check reported an abort (the output then
// holds a partial frame). `in` may be null (a transparent layer). `threads` > 0 uses exactly that
// many threads, otherwise the processors are shared among the renders in flight.
// Throws std::bad_alloc when a work buffer cannot be allocated.
bool cpu_render_frame(const RenderPlan& plan, const DW_F4* in, int in_pitch, DW_F4* out, int out_pitch,
                      const AbortCheck& abort, int threads);

// Processor renders currently in progress in this process.
int active_cpu_renders();

// Thread budget: `threads` when positive, else processors / renders in flight (at least 1);
// 0 processors counts as 4.
int cpu_thread_budget(int threads, unsigned processors, int renders_in_flight);

// Render-pass bands: about eight per thread, 1 to 16 rows each.
struct RenderBands {
    int height = 1;
    int count = 0;
};
RenderBands render_bands(int out_h, int budget);

// The host's pixels: A, R, G, B per pixel, 8-bit, 16-bit (full scale 32768) or float.
enum class HostDepth { U8, U16, F32 };

// Host pixels -> packed B, G, R, A floats (width x height, pitch = width); nothing is clamped.
void host_to_float(const void* data, int width, int height, std::ptrdiff_t rowbytes, HostDepth depth,
                   DW_F4* out);

// Floats -> host pixels; NaN and infinities become 0, integer formats are clamped to 0..1 and rounded.
void float_to_host(const DW_F4* in, int pitch, int width, int height, void* data, std::ptrdiff_t rowbytes,
                   HostDepth depth);

}  // namespace dw
