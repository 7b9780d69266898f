// Renders one frame of a plan on the processor, pass by pass over worker threads, and converts
// pixels between the host's buffers and the pipeline's float buffers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "kernel/DotwrightTypes.h"
#include "engine/render_plan.h"
#include "engine/row_scheduler.h"

namespace dw {

// The host's pixels: A, R, G, B per pixel, 8-bit, 16-bit (full scale 32768) or float.
enum class HostDepth { U8, U16, F32 };

// True when every pass completed; false when the abort check reported an abort (the output then
// holds a partial frame). `in` may be null (a transparent layer). `threads` > 0 uses exactly that
// many threads, otherwise the processors are shared among the renders in flight.
// Throws std::bad_alloc when a work buffer cannot be allocated.
bool cpu_render_frame(const RenderPlan& plan, const DW_F4* in, int in_pitch, DW_F4* out, int out_pitch,
                      const AbortCheck& abort, int threads);

// The same frame converted band by band straight into host pixels (A, R, G, B per pixel at `depth`,
// `rowbytes` apart), so no float copy of the whole output is ever held.
bool cpu_render_frame_host(const RenderPlan& plan, const DW_F4* in, int in_pitch, void* out,
                           std::ptrdiff_t rowbytes, HostDepth depth, const AbortCheck& abort, int threads);

// The same with the layer in host pixels too (its plan's in_w x in_h, `in_rowbytes` apart, at `depth`;
// null for a transparent layer): each pass converts the rows it reads as it reaches them, so neither
// the layer nor the output is ever held as floats. Gives the pixels of host_to_float and the float
// overloads.
bool cpu_render_world(const RenderPlan& plan, const void* in, std::ptrdiff_t in_rowbytes, void* out,
                      std::ptrdiff_t rowbytes, HostDepth depth, const AbortCheck& abort, int threads);

// Which render pass the processor runs. Reference shades every pixel on its own, as the graphics
// builds do; the others make each element, stone, seed and lattice gradient once per frame and shade
// pixels from those records, compiled for one instruction set each. Auto takes the best variant this
// processor runs. All give the same pixels.
enum class CpuPath { Auto, Reference, X86_64, X86_64_V2, X86_64_V3, X86_64_V4 };

// The path in use: set_cpu_path's, else the environment's DW_CPU_PATH ("auto", "reference",
// "x86-64", "x86-64-v2", "x86-64-v3", "x86-64-v4"), else Auto. An unknown name counts as Auto.
CpuPath cpu_path();
void set_cpu_path(CpuPath path);
// The name as DW_CPU_PATH spells it; parse_cpu_path is its inverse (false for an unknown name).
const char* cpu_path_name(CpuPath path);
bool parse_cpu_path(const char* name, CpuPath& path);
// Whether this build and processor can run the path (Auto and Reference always can).
bool cpu_path_available(CpuPath path);
// What Auto (or an unavailable variant) resolves to here.
CpuPath resolved_cpu_path(CpuPath path);

// Processor renders currently in progress in this process.
int active_cpu_renders();

// Thread budget: `threads` when positive, else processors / renders in flight (at least 1);
// 0 processors counts as 4.
int cpu_thread_budget(int threads, unsigned processors, int renders_in_flight);

// Render-pass bands: about eight per thread, 1 to 16 rows each; band b is rows [b * height, b * height +
// height) within the output. The bands go in one run of neighbouring bands per thread (a thread's bands
// share the records of the cells on their borders): thread t's run starts at band count * t / threads.
struct RenderBands {
    int height = 1;
    int count = 0;
    std::vector<int32_t> run_starts;
};
RenderBands render_bands(int out_h, int budget);

// Host pixels -> packed B, G, R, A floats (width x height, pitch = width); nothing is clamped.
void host_to_float(const void* data, int width, int height, std::ptrdiff_t rowbytes, HostDepth depth,
                   DW_F4* out);

// Floats -> host pixels; NaN and infinities become 0, integer formats are clamped to 0..1 and rounded.
void float_to_host(const DW_F4* in, int pitch, int width, int height, void* data, std::ptrdiff_t rowbytes,
                   HostDepth depth);

// The same, a pixel and a sample at a time: what the conversions above must give (tests compare them).
void host_to_float_reference(const void* data, int width, int height, std::ptrdiff_t rowbytes,
                             HostDepth depth, DW_F4* out);
void float_to_host_reference(const DW_F4* in, int pitch, int width, int height, void* data,
                             std::ptrdiff_t rowbytes, HostDepth depth);

}  // namespace dw
