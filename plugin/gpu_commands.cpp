// PF_Cmd_GPU_DEVICE_SETUP / SETDOWN: prepare the renderer for an OpenCL or CUDA device the host offers. A
// failed set-up is never a host error: the device is just not offered.
#include <string>

#include "plugin/command_handlers.h"
#include "plugin/diagnostic_log.h"
#include "plugin/gpu_backoff.h"
#include "gpu/gpu_device.h"
#include "plugin/suite_scope.h"

namespace dw::plugin {

PF_Err GpuDeviceSetup(PF_InData* in_data, PF_OutData* out_data, PF_GPUDeviceSetupExtra* extra) {
    if (in_data == nullptr || out_data == nullptr || extra == nullptr || extra->input == nullptr ||
        extra->output == nullptr)
        return PF_Err_NONE;
    const PF_GPU_Framework framework = extra->input->what_gpu;
    // The early returns up to here and in the device query below leave the device's back-off slot
    // untouched; only a real set-up attempt marks it.
    if (framework != PF_GPU_Framework_OPENCL && framework != PF_GPU_Framework_CUDA) return PF_Err_NONE;
    const A_u_long device_index = extra->input->device_index;

    SuiteScope<PF_GPUDeviceSuite1> gpu_suite(in_data->pica_basicP, kPFGPUDeviceSuite,
                                             kPFGPUDeviceSuiteVersion1);
    if (!gpu_suite || gpu_suite->GetDeviceInfo == nullptr) return PF_Err_NONE;

    PF_GPUDeviceInfo info{};
    if (gpu_suite->GetDeviceInfo(in_data->effect_ref, device_index, &info) != PF_Err_NONE) return PF_Err_NONE;

    DeviceHandles handles;
    handles.device = info.devicePV;
    handles.context = info.contextPV;
    handles.queue = info.command_queuePV;
    std::string error;
    // The handles come from the host's device information, and `error` is read only when no device
    // is returned.
    GpuDevice* device = gpu_setup_device(framework == PF_GPU_Framework_CUDA, handles, &error);
    if (device != nullptr) {
        // A success also clears the mark of an earlier failed set-up, so a device can come back.
        // It does not reset the count of failed frames.
        MarkGpuSetup(device_index, true);
        // The host keeps this pointer and hands it back as gpu_data at set-down, where it is
        // freed.
        extra->output->gpu_data = device;
        // Setting this flag in reply to the set-up command is what offers the device for GPU
        // rendering; on failure it is not set here.
        out_data->out_flags2 = PF_OutFlag2_SUPPORTS_GPU_RENDER_F32;
    } else {
        MarkGpuSetup(device_index, false);
        LogMessage("GPU setup failed: %s", error.c_str());
    }
    return PF_Err_NONE;
}

// The cast must name the same type that GpuDeviceSetup stored in gpu_data, because the pointer
// travels through the host untyped.
PF_Err GpuDeviceSetdown(PF_InData* /*in_data*/, PF_OutData* /*out_data*/, PF_GPUDeviceSetdownExtra* extra) {
    if (extra != nullptr && extra->input != nullptr)
        gpu_free_device(static_cast<GpuDevice*>(extra->input->gpu_data));
    return PF_Err_NONE;
}

}  // namespace dw::plugin
