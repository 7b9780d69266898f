// PF_Cmd_SMART_RENDER_GPU: the frame on the host's graphics device, with a processor re-render from the
// device buffers when the device fails.
#include <cstddef>
#include <string>
#include <vector>

#include "plugin/command_handlers.h"
#include "engine/cpu_pipeline.h"
#include "plugin/diagnostic_log.h"
#include "plugin/gpu_backoff.h"
#include "gpu/gpu_frame.h"
#include "plugin/render_driver.h"
#include "plugin/suite_scope.h"

namespace dw::plugin {

namespace {

// Counts whole rows including any padding at their ends, because buffers are copied to and from
// the device in one piece. A zero or negative row size or height gives 0, and both factors are
// widened before multiplying so that large frames do not overflow int.
std::size_t byte_size(const PF_EffectWorld& world) {
    if (world.rowbytes <= 0 || world.height <= 0) return 0;
    return static_cast<std::size_t>(world.rowbytes) * static_cast<std::size_t>(world.height);
}

// Re-renders a failed frame on the processor: device input read back, result written to the device output.
PF_Err render_on_processor(GpuDevice* gpu, const DeviceHandles& handles, const RenderPlan& plan,
                           const PF_EffectWorld* input, void* in_mem, bool placeholder,
                           const PF_EffectWorld& output, void* out_mem, const AbortCheck& abort) {
    // Sizes are in bytes and the vector holds 4-byte floats, hence the division. The host copy has
    // the same row layout as the device buffer, padding included, so one write can put it back.
    std::vector<float> out_host(byte_size(output) / 4, 0.0f);
    std::vector<float> in_host;
    const DW_F4* in = nullptr;
    int in_pitch = 0;
    // With the placeholder in use there is no layer to read back: `in` stays null and the pitch 0,
    // matching the zero input size that render_frame left in the plan.
    if (!placeholder && input != nullptr) {
        in_host.assign(byte_size(*input) / 4, 0.0f);
        if (!gpu_read_buffer(gpu, handles, in_mem, 0, in_host.data(), byte_size(*input)))
            return PF_Err_INTERNAL_STRUCT_DAMAGED;
        in = reinterpret_cast<const DW_F4*>(in_host.data());
        // The pitch counts pixels of four floats, 16 bytes each: a row of 30720 bytes is a pitch
        // of 1920.
        in_pitch = input->rowbytes / 16;
    }
    if (!cpu_render_frame(plan, in, in_pitch, reinterpret_cast<DW_F4*>(out_host.data()), output.rowbytes / 16,
                          abort, 0))
        return PF_Interrupt_CANCEL;
    return gpu_write_buffer(gpu, handles, out_mem, 0, out_host.data(), byte_size(output))
               ? PF_Err_NONE
               : PF_Err_INTERNAL_STRUCT_DAMAGED;
}

// Renders one frame on the device: look up the device handles, find the worlds' device memory,
// plan, run, record the outcome, and fall back to the processor if the device failed. The same
// plan serves both attempts, so the fallback does not read the parameters again.
PF_Err render_frame(PF_InData* in_data, const PF_GPUDeviceSuite1& suite,
                    const PF_SmartRenderInput& render_input, PF_EffectWorld* input, PF_EffectWorld* output) {
    const A_u_long device_index = render_input.device_index;
    PF_GPUDeviceInfo info{};
    if (suite.GetDeviceInfo == nullptr) return PF_Err_UNRECOGNIZED_PARAM_TYPE;
    if (const PF_Err err = suite.GetDeviceInfo(in_data->effect_ref, device_index, &info); err != PF_Err_NONE)
        return err;
    DeviceHandles handles;
    handles.device = info.devicePV;
    handles.context = info.contextPV;
    handles.queue = info.command_queuePV;
    // The host hands the device data back as a const pointer, while the frame code needs a mutable
    // one. It may be null, which is dealt with as a failed render below.
    auto* gpu = static_cast<GpuDevice*>(const_cast<void*>(render_input.gpu_data));

    // Errors from the two lookups are ignored on purpose of the null test: a pointer that was not
    // filled in stays null, and a null input leads to the placeholder.
    void* in_mem = nullptr;
    void* out_mem = nullptr;
    if (suite.GetGPUWorldData != nullptr) {
        if (input != nullptr) (void)suite.GetGPUWorldData(in_data->effect_ref, input, &in_mem);
        (void)suite.GetGPUWorldData(in_data->effect_ref, output, &out_mem);
    }

    RenderPlan plan{};
    if (!prepare_frame(in_data, input, in_mem != nullptr, output, plan)) return PF_Err_OUT_OF_MEMORY;

    DeviceMemory memory;
    // Both callbacks capture locals of this call by reference, the suite among them, so `memory`
    // must not be kept beyond it. A failed allocation comes back as null, whatever error the host
    // gave.
    memory.allocate = [&](std::size_t bytes) -> void* {
        void* address = nullptr;
        if (suite.AllocateDeviceMemory == nullptr ||
            suite.AllocateDeviceMemory(in_data->effect_ref, device_index, bytes, &address) != PF_Err_NONE)
            return nullptr;
        return address;
    };
    memory.free = [&](void* address) {
        if (suite.FreeDeviceMemory != nullptr)
            (void)suite.FreeDeviceMemory(in_data->effect_ref, device_index, address);
    };
    const AbortCheck abort = make_abort_check(in_data);

    FrameBuffers buffers;
    // Pitches are in 16-byte pixels, as in render_on_processor; without an input world the pitch
    // is 1.
    buffers.in_pitch = input != nullptr ? input->rowbytes / 16 : 1;
    buffers.in_mem = in_mem;
    buffers.out_mem = out_mem;
    buffers.out_pitch = output->rowbytes / 16;

    // A one-pixel stand-in when the host gave no input on the device; owned here, freed on every way out.
    struct Placeholder {
        // A reference is enough because `memory` is declared earlier and so is destroyed later
        // than this object.
        const DeviceMemory& memory;
        void* address = nullptr;
        ~Placeholder() {
            if (address != nullptr) memory.free(address);
        }
    } placeholder{memory};
    // True also when there is an input world but no device memory for it, so the test is on the
    // address and not on `input`.
    const bool uses_placeholder = in_mem == nullptr;
    if (uses_placeholder) {
        placeholder.address = memory.allocate(16);
        buffers.in_mem = placeholder.address;
        buffers.in_pitch = 1;
        plan.params.in_w = 0;
        plan.params.in_h = 0;
    }

    std::string error;
    const GpuResult result =
        gpu != nullptr ? gpu_render_frame(gpu, handles, plan, buffers, memory, abort, &error) : GPU_FAILED;
    // Freed before the outcome is handled, so it is not held during a processor re-render.
    // Clearing the address keeps the destructor from freeing it a second time.
    if (placeholder.address != nullptr) {
        memory.free(placeholder.address);
        placeholder.address = nullptr;
    }
    // Recorded for every outcome, aborts included, and before the fallback, so a frame rescued by
    // the processor still counts as a device failure. A null `gpu` is recorded as GPU_FAILED too.
    RecordGpuResult(device_index, result);

    switch (result) {
        case GPU_DONE:
            return PF_Err_NONE;
        case GPU_ABORTED:
            return PF_Interrupt_CANCEL;
        default:
            LogMessage("GPU render failed (%d): %s - using the CPU for this frame", static_cast<int>(result),
                       error.c_str());
            // The fallback reads and writes the device buffers through `gpu`, so without it there
            // is no way to deliver a processor result and the frame fails.
            if (gpu == nullptr) return PF_Err_INTERNAL_STRUCT_DAMAGED;
            return render_on_processor(gpu, handles, plan, input, in_mem, uses_placeholder, *output, out_mem,
                                       abort);
    }
}

}  // namespace

PF_Err SmartRenderGPU(PF_InData* in_data, PF_OutData* /*out_data*/, PF_SmartRenderExtra* extra) {
    if (in_data == nullptr || extra == nullptr || extra->input == nullptr || extra->cb == nullptr ||
        extra->cb->checkout_layer_pixels == nullptr || extra->cb->checkout_output == nullptr ||
        extra->cb->checkin_layer_pixels == nullptr)
        return PF_Err_BAD_CALLBACK_PARAM;
    const PF_SmartRenderCallbacks& cb = *extra->cb;

    PF_Err err = PF_Err_NONE;
    {
        // The suite is held for the whole render because the memory callbacks call through it, and
        // it is released at the end of this block, before the layer's pixels are checked in.
        SuiteScope<PF_GPUDeviceSuite1> suite(in_data->pica_basicP, kPFGPUDeviceSuite,
                                             kPFGPUDeviceSuiteVersion1);
        if (!suite) {
            err = PF_Err_UNRECOGNIZED_PARAM_TYPE;
        } else {
            PF_EffectWorld* input = nullptr;
            PF_EffectWorld* output = nullptr;
            err = cb.checkout_layer_pixels(in_data->effect_ref, 0, &input);
            if (err == PF_Err_NONE) err = cb.checkout_output(in_data->effect_ref, &output);
            if (err == PF_Err_NONE && output != nullptr && output->width > 0 && output->height > 0)
                err = render_frame(in_data, *suite.get(), *extra->input, input, output);
        }
    }
    // Made on the normal paths only: an exception leaves through the entry point without it.
    cb.checkin_layer_pixels(in_data->effect_ref, 0);
    return err;
}

}  // namespace dw::plugin
