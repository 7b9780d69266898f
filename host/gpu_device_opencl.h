// The host's graphics device: the system's OpenCL runtime (loaded at run time, never linked), one of
// its devices with a context and a command queue, offered to the effect through the graphics device
// commands and the "PF GPU Device Suite", and frames rendered on it with PF_Cmd_SMART_RENDER_GPU.
#pragma once

#include "host/host_internal.h"

#include <optional>

namespace dwhost {

// What a render that asked for the OpenCL device gets: the device index the effect knows it by, and
// whether the effect declared graphics rendering for it at set-up.
struct GpuOffer {
    A_u_long device_index = 0;
    bool effect_accepted = false;
};

// Makes the device and offers it to the effect (PF_Cmd_GPU_DEVICE_SETUP) the first time a render
// asks for it; later calls return the same answer. Throws HostError, saying why, when the system has
// no usable OpenCL runtime or device.
GpuOffer offer_opencl_device(Host::Impl& h);

// PF_Cmd_GPU_DEVICE_SETDOWN for a device that was offered; nothing otherwise. Called before the
// effect's global set-down.
void retire_opencl_device(Host::Impl& h);

// Smart render of one frame on the device: the input is uploaded from the layer as float B,G,R,A,
// the effect gets PF_Cmd_SMART_RENDER_GPU, and on success the output is read back into `out` in the
// layer's format. `input` is the smart-render input the processor path would get.
PF_Err smart_render_on_device(Host::Impl& h, Command& c, RenderState& state, const PF_SmartRenderInput& input,
                              std::optional<Image>& out);

// The "PF GPU Device Suite" v1 table (answers for no device until one is offered).
const PF_GPUDeviceSuite1* gpu_device_suite();

}  // namespace dwhost
