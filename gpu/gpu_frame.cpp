/*
 * Renders one planned frame on an OpenCL or CUDA device. The backend locks the device, patches the
 * row pitches into a copy of the parameter block, takes work buffers from the host's allocator and
 * uploads the inputs. Optional tone, blur and shape passes fill grids that are handed to the
 * render pass, which draws the output in bands of rows. Bands are sized from the speed kept in the
 * GpuDevice, their timing updates that speed, and abort is polled between them. The device has to
 * finish its work before the buffers go back, so error paths wait for the queue or stream first.
 */
#include "gpu/gpu_frame.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <mutex>

#include "gpu/cuda_context_scope.h"

namespace dw {
namespace {

// Keeps a request from being zero bytes: a plan without segments still gets a 16-byte buffer, so
// null can only mean that allocation failed.
constexpr std::size_t kMinBuffer = 16;
constexpr double kBandBudgetNs = 35000000.0;  // about 35 ms per band
constexpr double kFirstGuessNs = 2.0;         // ns per unit before the device was measured
constexpr double kMinSampleUnits = 100000.0;  // shorter bands time mostly launch overhead
constexpr int kMinBandRows = 4;
// Edge of the square thread block. cuda_blocks divides by it and the launch passes it as the block
// size, so both have to use the same number.
constexpr int kCudaBlock = 16;

const DW_F4 kTonePlaceholder = {0.0f, 0.0f, 0.0f, 1.0f};  // opaque black, never read
const float kShapePlaceholder = -DW_BIG;                  // deep inside, never read

// The steady clock never runs backwards, so a change of the system time cannot distort a band's
// duration.
std::int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The caller's text ends with an opening bracket, which is closed here: "OpenCL render failed ("
// with code -5 gives "OpenCL render failed (-5)".
void set_text(std::string* error_text, const char* what, long long code) {
    if (error_text != nullptr) *error_text = std::string(what) + std::to_string(code) + ")";
}

// Widening to 64 bits before multiplying keeps large grids exact: 20000 x 20000 cells of 16 bytes
// are 6.4e9 bytes, more than 32 bits hold. A negative side counts as zero.
std::size_t grid_bytes(std::int32_t w, std::int32_t h, std::size_t cell) {
    const std::uint64_t n = std::uint64_t(std::max(w, 0)) * std::uint64_t(std::max(h, 0)) * cell;
    return static_cast<std::size_t>(n);
}

// The frame's device buffers; the tone grid doubles as the blur grid when there is no blur.
struct WorkBuffers {
    // These pointers own nothing; DeviceAllocations gives the memory back. Under OpenCL each one
    // is a cl_mem, under CUDA a device address.
    void* block = nullptr;
    void* segments = nullptr;
    void* items = nullptr;
    void* tone = nullptr;
    void* blur = nullptr;
    void* shape = nullptr;
};

// Stops at the first failure and leaves the earlier buffers alone, because `allocations` has
// recorded them and frees them when the caller returns. A skipped tone or shape pass still gets a
// one-cell buffer, since the render kernel is bound to both grids either way.
bool allocate_work(DeviceAllocations& allocations, const RenderPlan& plan, WorkBuffers& wb) {
    const DW_Params& p = plan.params;
    wb.block = allocations.allocate(sizeof(DW_Params));
    if (wb.block == nullptr) return false;
    wb.segments = allocations.allocate(plan.segments.size() * sizeof(float));
    if (wb.segments == nullptr) return false;
    wb.items = allocations.allocate(plan.items.size() * sizeof(std::int32_t));
    if (wb.items == nullptr) return false;
    wb.tone = allocations.allocate(plan.run_tone ? grid_bytes(p.tg_w, p.tg_h, sizeof(DW_F4)) : sizeof(DW_F4));
    if (wb.tone == nullptr) return false;
    if (plan.run_blur) {
        wb.blur = allocations.allocate(grid_bytes(p.tg_w, p.tg_h, sizeof(DW_F4)));
        if (wb.blur == nullptr) return false;
    } else {
        // An alias, not a second allocation: the address is recorded once and therefore freed
        // once.
        wb.blur = wb.tone;
    }
    wb.shape =
        allocations.allocate(plan.run_shape ? grid_bytes(p.sg_w, p.sg_h, sizeof(float)) : sizeof(float));
    return wb.shape != nullptr;
}

CUdeviceptr device_pointer(const void* address) {
    return static_cast<CUdeviceptr>(reinterpret_cast<std::uintptr_t>(address));
}

// Rounds up to whole blocks: 100 items give (100 + 15) / 16 = 7 blocks, which is 112 threads, so a
// launch can cover more than the items asked for. Zero or negative counts still give one block,
// and the 64-bit sum cannot overflow near the largest int.
unsigned int cuda_blocks(std::int32_t items) {
    return static_cast<unsigned int>((std::uint64_t(std::max(items, 1)) + kCudaBlock - 1) / kCudaBlock);
}

// Keeps an empty grid from producing a zero global size, which older OpenCL versions reject as an
// error.
std::size_t ndrange_size(std::int32_t items) {
    return items > 0 ? std::size_t(items) : std::size_t(1);
}

// Separates a shortage of device memory from other driver errors, so that the caller can react to
// it differently.
GpuResult memory_or_failure_cl(cl_int code) {
    return code == CL_OUT_OF_RESOURCES || code == CL_MEM_OBJECT_ALLOCATION_FAILURE ? GPU_NO_MEMORY
                                                                                   : GPU_FAILED;
}

// ---- OpenCL ------------------------------------------------------------------------------------

struct ClArg {
    // One kernel argument as clSetKernelArg wants it: a size and the address of the value. The
    // driver copies the value during the call, so the address only has to stay valid until then.
    std::size_t size;
    const void* value;
};

GpuResult render_opencl(GpuDevice* gpu, const DeviceHandles& handles, const RenderPlan& plan,
                        const FrameBuffers& buffers, const DeviceMemory& memory, const AbortCheck& abort,
                        std::string* error_text) {
    const OpenClApi* cl = opencl_api();
    if (cl == nullptr) return GPU_FAILED;
    // Held until return because arguments are stored in the shared kernel objects: a second frame
    // setting them in between would change what this one launches. It also guards ns_per_unit.
    std::unique_lock<std::mutex> lock(gpu->lock);

    // The plan is const and may not carry the pitches of these buffers, so a local copy is patched
    // and uploaded in its place.
    DW_Params block = plan.params;
    block.in_pitch = buffers.in_pitch;
    block.out_pitch = buffers.out_pitch;

    // Declared after the lock, so it is destroyed first: the buffers go back while the device is
    // still held.
    DeviceAllocations allocations(memory);
    WorkBuffers wb;
    if (!allocate_work(allocations, plan, wb)) return GPU_NO_MEMORY;

    const auto queue = static_cast<cl_command_queue>(handles.queue);
    cl_int err = CL_SUCCESS;

    // `err` is sticky: after the first failure the later uploads, argument settings and launches
    // do nothing, and the code is reported once after the prepasses. CL_TRUE makes the write
    // blocking, so the source is no longer needed on return. Empty plan arrays are skipped.
    auto upload = [&](void* mem, const void* source, std::size_t bytes) {
        if (err == CL_SUCCESS && bytes != 0) {
            err = cl->clEnqueueWriteBuffer(queue, static_cast<cl_mem>(mem), CL_TRUE, 0, bytes, source, 0,
                                           nullptr, nullptr);
        }
    };
    upload(wb.block, &block, sizeof(block));
    upload(wb.segments, plan.segments.data(), plan.segments.size() * sizeof(float));
    upload(wb.items, plan.items.data(), plan.items.size() * sizeof(std::int32_t));
    if (!plan.run_tone) upload(wb.tone, &kTonePlaceholder, sizeof(kTonePlaceholder));
    if (!plan.run_shape) upload(wb.shape, &kShapePlaceholder, sizeof(kShapePlaceholder));

    // The passes depend on one another; an out-of-order queue needs a finish between them.
    bool out_of_order = false;
    // If the query fails, the queue is treated as in-order and the frame goes on; the failure is
    // not put into `err`.
    if (err == CL_SUCCESS) {
        cl_command_queue_properties properties = 0;
        if (cl->clGetCommandQueueInfo(queue, CL_QUEUE_PROPERTIES, sizeof(properties), &properties, nullptr) ==
            CL_SUCCESS) {
            out_of_order = (properties & CL_QUEUE_OUT_OF_ORDER_EXEC_MODE_ENABLE) != 0;
        }
    }

    // Takes a reference because ClArg keeps the address of the handle variable, not the handle.
    // Pass only variables that outlive the set_args call, such as the members of `wb` and
    // `buffers`.
    const auto mem = [](void* const& address) { return ClArg{sizeof(cl_mem), &address}; };
    // Argument numbers follow the position in the list, so the list must match the kernel's
    // parameter order.
    const auto set_args = [&](cl_kernel kernel, std::initializer_list<ClArg> args) {
        cl_uint index = 0;
        for (const ClArg& arg : args) {
            if (err != CL_SUCCESS) return;
            err = cl->clSetKernelArg(kernel, index++, arg.size, arg.value);
        }
    };
    const auto prepass = [&](cl_kernel kernel, std::initializer_list<ClArg> args, std::int32_t w,
                             std::int32_t h) {
        set_args(kernel, args);
        if (err != CL_SUCCESS) return;
        const std::size_t global[2] = {ndrange_size(w), ndrange_size(h)};
        err = cl->clEnqueueNDRangeKernel(queue, kernel, 2, nullptr, global, nullptr, 0, nullptr, nullptr);
        if (err == CL_SUCCESS && out_of_order) err = cl->clFinish(queue);
    };

    const cl_int dir_x = 0;
    const cl_int dir_y = 1;
    const DW_Params& p = block;
    if (plan.run_tone) {
        prepass(gpu->ocl_tone_area, {mem(wb.block), mem(buffers.in_mem), mem(wb.tone)}, p.tg_w, p.tg_h);
        if (plan.run_blur) {
            // The first blur pass reads tone and writes blur, the second reads blur and writes
            // tone. The result thus ends in the tone buffer, and the render pass binds the same
            // buffer with or without blur.
            prepass(gpu->ocl_tone_blur, {mem(wb.block), mem(wb.tone), mem(wb.blur), {sizeof(cl_int), &dir_x}},
                    p.tg_w, p.tg_h);
            prepass(gpu->ocl_tone_blur, {mem(wb.block), mem(wb.blur), mem(wb.tone), {sizeof(cl_int), &dir_y}},
                    p.tg_w, p.tg_h);
        }
    }
    if (plan.run_shape) {
        prepass(gpu->ocl_shape, {mem(wb.block), mem(wb.segments), mem(wb.items), mem(wb.shape)}, p.sg_w,
                p.sg_h);
    }
    // Waits even on an in-order queue, so that a prepass error shows up here, the first band's
    // timing leaves out the prepasses, and an abort below frees buffers that are no longer in use.
    if (err == CL_SUCCESS) err = cl->clFinish(queue);
    if (err != CL_SUCCESS) {
        set_text(error_text, "OpenCL prepass failed (", err);
        // Commands queued before the failure may still use the work buffers, which are freed on
        // return. The result is ignored so that the original error is the one returned.
        cl->clFinish(queue);
        return memory_or_failure_cl(err);
    }

    if (abort && abort()) return GPU_ABORTED;

    const std::int32_t out_h = p.out_h;
    if (out_h > 0) {
        // Kernel arguments persist between launches, so these five are set once and only 5 and 6,
        // the row range, change per band.
        set_args(gpu->ocl_render,
                 {mem(wb.block), mem(buffers.in_mem), mem(wb.tone), mem(wb.shape), mem(buffers.out_mem)});
    }
    std::int32_t row0 = 0;
    while (row0 < out_h) {
        const std::int32_t rows = gpu_band_rows(p, gpu->ns_per_unit, out_h - row0);
        const std::int32_t row1 = row0 + rows;
        if (err == CL_SUCCESS) err = cl->clSetKernelArg(gpu->ocl_render, 5, sizeof(cl_int), &row0);
        if (err == CL_SUCCESS) err = cl->clSetKernelArg(gpu->ocl_render, 6, sizeof(cl_int), &row1);
        const std::int64_t t0 = now_ns();
        if (err == CL_SUCCESS) {
            // The range counts rows from 0 with no global offset; the band's position reaches the
            // kernel only through argument 5.
            const std::size_t global[2] = {ndrange_size(p.out_w), std::size_t(rows)};
            err = cl->clEnqueueNDRangeKernel(queue, gpu->ocl_render, 2, nullptr, global, nullptr, 0, nullptr,
                                             nullptr);
        }
        // Enqueueing returns before the kernel has run. Without this wait t1 - t0 would measure
        // the launch alone and the next bands would be sized far too large.
        if (err == CL_SUCCESS) err = cl->clFinish(queue);
        if (err == CL_SUCCESS && out_of_order) err = cl->clFinish(queue);
        const std::int64_t t1 = now_ns();
        gpu_update_speed(gpu->ns_per_unit, t1 - t0, rows, p);

        row0 = row1;
        if (err != CL_SUCCESS) {
            set_text(error_text, "OpenCL render failed (", err);
            cl->clFinish(queue);
            return memory_or_failure_cl(err);
        }
        // Not polled after the last band: a frame that is already complete is returned as
        // GPU_DONE.
        if (row0 < out_h && abort && abort()) return GPU_ABORTED;
    }
    return GPU_DONE;
}

// ---- CUDA --------------------------------------------------------------------------------------

GpuResult render_cuda(GpuDevice* gpu, const DeviceHandles& handles, const RenderPlan& plan,
                      const FrameBuffers& buffers, const DeviceMemory& memory, const AbortCheck& abort,
                      std::string* error_text) {
    std::unique_lock<std::mutex> lock(gpu->lock);
    const CudaApi* cu = cuda_api();
    if (cu == nullptr) return GPU_FAILED;
    // Declared before the allocations, so the buffers are freed before this scope ends.
    const CudaContextScope context(cu, gpu->cuda_context);

    DW_Params block = plan.params;
    block.in_pitch = buffers.in_pitch;
    block.out_pitch = buffers.out_pitch;

    DeviceAllocations allocations(memory);
    WorkBuffers wb;
    if (!allocate_work(allocations, plan, wb)) return GPU_NO_MEMORY;

    const auto stream = static_cast<CUstream>(handles.queue);
    CUresult rc = CUDA_SUCCESS;

    // The sources (block copy, placeholders, plan arrays) stay alive until the synchronise below.
    auto upload = [&](void* address, const void* source, std::size_t bytes) {
        // These copies are asynchronous, unlike the OpenCL ones, and run in stream order. `rc` is
        // sticky like `err` there: after a failure the launches below return at once and control
        // reaches fail().
        if (rc == CUDA_SUCCESS && bytes != 0) {
            rc = cu->cuMemcpyHtoDAsync_v2(device_pointer(address), source, bytes, stream);
        }
    };
    upload(wb.block, &block, sizeof(block));
    upload(wb.segments, plan.segments.data(), plan.segments.size() * sizeof(float));
    upload(wb.items, plan.items.data(), plan.items.size() * sizeof(std::int32_t));
    if (!plan.run_tone) upload(wb.tone, &kTonePlaceholder, sizeof(kTonePlaceholder));
    if (!plan.run_shape) upload(wb.shape, &kShapePlaceholder, sizeof(kShapePlaceholder));
    if (rc == CUDA_SUCCESS) rc = cu->cuStreamSynchronize(stream);

    // cuLaunchKernel takes an array of pointers to the argument values, so each device address
    // needs a variable of its own to point to.
    CUdeviceptr d_block = device_pointer(wb.block);
    CUdeviceptr d_in = device_pointer(buffers.in_mem);
    CUdeviceptr d_out = device_pointer(buffers.out_mem);
    CUdeviceptr d_segments = device_pointer(wb.segments);
    CUdeviceptr d_items = device_pointer(wb.items);
    CUdeviceptr d_tone = device_pointer(wb.tone);
    CUdeviceptr d_blur = device_pointer(wb.blur);
    CUdeviceptr d_shape = device_pointer(wb.shape);
    int dir_x = 0;
    int dir_y = 1;

    // Sizes are in items and are rounded up to whole 16 x 16 blocks, so threads beyond w and h are
    // started as well.
    const auto launch = [&](CUfunction function, void** args, std::int32_t w, std::int32_t h) {
        if (rc != CUDA_SUCCESS) return;
        rc = cu->cuLaunchKernel(function, cuda_blocks(w), cuda_blocks(h), 1, kCudaBlock, kCudaBlock, 1, 0,
                                stream, args, nullptr);
    };
    // Waits for the stream before the caller returns and frees the buffers. The wait's own result
    // is dropped, so `rc` still holds the first error for the message and the choice of result.
    const auto fail = [&]() {
        cu->cuStreamSynchronize(stream);
        set_text(error_text, "CUDA render failed (", rc);
        return rc == CUDA_ERROR_OUT_OF_MEMORY ? GPU_NO_MEMORY : GPU_FAILED;
    };

    const DW_Params& p = block;
    if (plan.run_tone) {
        void* area_args[] = {&d_block, &d_in, &d_tone};
        launch(gpu->cuda_tone_area, area_args, p.tg_w, p.tg_h);
        if (plan.run_blur) {
            // As under OpenCL, tone goes to blur and back again, leaving the blurred grid in tone.
            void* blur_x_args[] = {&d_block, &d_tone, &d_blur, &dir_x};
            launch(gpu->cuda_tone_blur, blur_x_args, p.tg_w, p.tg_h);
            void* blur_y_args[] = {&d_block, &d_blur, &d_tone, &dir_y};
            launch(gpu->cuda_tone_blur, blur_y_args, p.tg_w, p.tg_h);
        }
    }
    if (plan.run_shape) {
        void* shape_args[] = {&d_block, &d_segments, &d_items, &d_shape};
        launch(gpu->cuda_shape, shape_args, p.sg_w, p.sg_h);
    }
    if (rc == CUDA_SUCCESS) rc = cu->cuStreamSynchronize(stream);
    if (rc != CUDA_SUCCESS) return fail();

    if (abort && abort()) return GPU_ABORTED;

    const std::int32_t out_h = p.out_h;
    int row0 = 0;
    int row1 = 0;
    // Built once for all bands: the last two entries point at row0 and row1, so each launch picks
    // up their current values. row1 therefore has to be set before the launch.
    void* render_args[] = {&d_block, &d_in, &d_tone, &d_shape, &d_out, &row0, &row1};
    while (row0 < out_h) {
        const std::int32_t rows = gpu_band_rows(p, gpu->ns_per_unit, out_h - row0);
        row1 = row0 + rows;
        const std::int64_t t0 = now_ns();
        launch(gpu->cuda_render, render_args, p.out_w, rows);
        // Ends the timed span when the band has really finished, and brings errors from its
        // execution into `rc`.
        if (rc == CUDA_SUCCESS) rc = cu->cuStreamSynchronize(stream);
        const std::int64_t t1 = now_ns();
        gpu_update_speed(gpu->ns_per_unit, t1 - t0, rows, p);

        row0 = row1;
        if (rc != CUDA_SUCCESS) return fail();
        if (row0 < out_h && abort && abort()) return GPU_ABORTED;
    }
    return GPU_DONE;
}

}  // namespace

// ---- buffers and bands -------------------------------------------------------------------------

DeviceAllocations::DeviceAllocations(const DeviceMemory& memory) : memory_(memory) {
    addresses_.reserve(8);  // a frame makes at most six, so recording never allocates
}

// Does not wait for the device, so callers must have finished or synchronised first. memory_ is a
// reference, so the DeviceMemory has to outlive this object.
DeviceAllocations::~DeviceAllocations() {
    for (void* address : addresses_) memory_.free(address);
}

void* DeviceAllocations::allocate(std::size_t bytes) {
    void* address = memory_.allocate(std::max(bytes, kMinBuffer));
    // Relies on the reserved capacity: if push_back had to grow and threw, the new address would
    // be lost and never freed.
    if (address != nullptr) addresses_.push_back(address);
    return address;
}

double gpu_work_cost(const DW_Params& p) {
    // With e_max = 2, reach is 5: dots cost 25, and lines with rand_pos = 1 cost 5 x (2 + 3) = 25,
    // or 50 for the cross variant. Units only have to be in proportion to one another, because the
    // measured ns per unit supplies the scale.
    const double reach = 2.0 * double(p.e_max) + 1.0;
    switch (p.family) {
        case DW_FAM_DOTS:
            return reach * reach;
        case DW_FAM_LINES: {
            const double cost = reach * (2.0 * double(p.rand_pos) + 3.0);
            return p.sub == DW_LINE_CROSS ? 2.0 * cost : cost;
        }
        case DW_FAM_NOISE:
            return 8.0;
        default:
            return 34.0;
    }
}

double gpu_work_per_row(const DW_Params& p) {
    // Four plates at cost 9 and a width of 1920 give 36 x 1920 = 69120 units. The two floors of 1
    // keep the result from being zero, so gpu_band_rows can divide by it.
    return std::max(1.0, double(p.num_plates) * gpu_work_cost(p)) * std::max(1.0, double(p.out_w));
}

int gpu_band_rows(const DW_Params& p, double ns_per_unit, int rows_left) {
    const double t = ns_per_unit > 0.0 ? ns_per_unit : kFirstGuessNs;
    // At 69120 units per row and the first guess of 2 ns, a row takes 138240 ns and the budget
    // allows 253 rows. Limiting to rows_left happens before the cast, so a huge quotient never
    // reaches int. The minimum of 4 wins over rows_left: with 2 rows left the answer is 4, and the
    // caller's row1 passes out_h.
    double rows = kBandBudgetNs / (gpu_work_per_row(p) * t);
    rows = std::min(rows, double(rows_left));
    // Also catches a NaN from a corrupt block: such a band is simply the minimum.
    if (!(rows >= double(kMinBandRows))) return kMinBandRows;
    return static_cast<int>(rows);
}

void gpu_update_speed(double& ns_per_unit, std::int64_t elapsed_ns, int rows, const DW_Params& p) {
    // `ns_per_unit` is the device's shared estimate, so the caller must hold its lock. A span of
    // zero or less carries no information and would spoil the estimate.
    if (elapsed_ns <= 0) return;
    const double units = double(rows) * gpu_work_per_row(p);
    if (units < kMinSampleUnits) return;
    const double sample = double(elapsed_ns) / units;
    // Zero means not measured yet, so the first sample is taken whole. Later ones count for half:
    // an estimate of 2.0 and a sample of 1.0 give 1.5, then 1.25 after another 1.0, which follows
    // changes in load while damping a single odd band.
    ns_per_unit = ns_per_unit == 0.0 ? sample : (sample + ns_per_unit) * 0.5;
}

// ---- entry points ------------------------------------------------------------------------------

GpuResult gpu_render_frame(GpuDevice* gpu, const DeviceHandles& handles, const RenderPlan& plan,
                           const FrameBuffers& buffers, const DeviceMemory& memory, const AbortCheck& abort,
                           std::string* error_text) {
    // Checked before the lock inside `gpu` is touched. This return leaves *error_text unchanged,
    // so a caller cannot count on a message with every GPU_FAILED.
    if (gpu == nullptr || buffers.in_mem == nullptr || buffers.out_mem == nullptr) return GPU_FAILED;
    if (gpu->kind == GPU_KIND_CUDA)
        return render_cuda(gpu, handles, plan, buffers, memory, abort, error_text);
    return render_opencl(gpu, handles, plan, buffers, memory, abort, error_text);
}

bool gpu_read_buffer(GpuDevice* gpu, const DeviceHandles& handles, void* address, std::size_t offset,
                     void* host, std::size_t bytes) {
    if (gpu == nullptr || address == nullptr) return false;
    if (gpu->kind == GPU_KIND_CUDA) {
        const CudaApi* cu = cuda_api();
        if (cu == nullptr) return false;
        const CudaContextScope context(cu, gpu->cuda_context);
        const auto stream = static_cast<CUstream>(handles.queue);
        // The copy is queued behind earlier work on the stream, and the synchronise makes `host`
        // complete before returning true. `offset` is in bytes and is added to the address; if
        // queueing fails, the wait is skipped.
        return cu->cuMemcpyDtoHAsync_v2(host, device_pointer(address) + offset, bytes, stream) ==
                   CUDA_SUCCESS &&
               cu->cuStreamSynchronize(stream) == CUDA_SUCCESS;
    }
    const OpenClApi* cl = opencl_api();
    if (cl == nullptr) return false;
    // A cl_mem is a handle, not an address, so the offset goes in as a separate argument. CL_TRUE
    // blocks until the bytes have arrived.
    return cl->clEnqueueReadBuffer(static_cast<cl_command_queue>(handles.queue), static_cast<cl_mem>(address),
                                   CL_TRUE, offset, bytes, host, 0, nullptr, nullptr) == CL_SUCCESS;
}

bool gpu_write_buffer(GpuDevice* gpu, const DeviceHandles& handles, void* address, std::size_t offset,
                      const void* host, std::size_t bytes) {
    if (gpu == nullptr || address == nullptr) return false;
    if (gpu->kind == GPU_KIND_CUDA) {
        const CudaApi* cu = cuda_api();
        if (cu == nullptr) return false;
        const CudaContextScope context(cu, gpu->cuda_context);
        const auto stream = static_cast<CUstream>(handles.queue);
        // The synchronise also means the caller may reuse or free `host` as soon as this returns
        // true.
        return cu->cuMemcpyHtoDAsync_v2(device_pointer(address) + offset, host, bytes, stream) ==
                   CUDA_SUCCESS &&
               cu->cuStreamSynchronize(stream) == CUDA_SUCCESS;
    }
    const OpenClApi* cl = opencl_api();
    if (cl == nullptr) return false;
    return cl->clEnqueueWriteBuffer(static_cast<cl_command_queue>(handles.queue),
                                    static_cast<cl_mem>(address), CL_TRUE, offset, bytes, host, 0, nullptr,
                                    nullptr) == CL_SUCCESS;
}

}  // namespace dw
