// Registration, about text, global setup and the command dispatcher.
#include <cstdio>
#include <exception>
#include <new>

#include "plugin/command_handlers.h"
#include "plugin/effect_identity.h"

#if defined(_WIN32)
#define DW_EXPORT __declspec(dllexport)
#else
#define DW_EXPORT __attribute__((visibility("default")))
#endif

namespace dw::plugin {

// The \r characters are the line breaks of the about box. snprintf cuts a long text and still
// writes the terminator, which is why a size of 0 has to be turned away first.
void WriteAboutText(char* buffer, std::size_t size) {
    if (buffer == nullptr || size == 0) return;
    std::snprintf(buffer, size, "%s v%s\r%s\rCreated by %s\r%s\r%s", kEffectName, kVersionText, kDescription,
                  kMakerName, kWebAddress, kNotice);
}

// Assigns both flag words whole instead of adding bits. QueryDynamicFlags later adjusts
// PF_OutFlag_NON_PARAM_VARY for the actual settings.
PF_Err GlobalSetup(PF_OutData* out_data) {
    out_data->my_version = kEffectVersion;
    out_data->out_flags = kGlobalOutFlags;
    out_data->out_flags2 = kGlobalOutFlags2;
    return PF_Err_NONE;
}

namespace {

// The type behind `extra` depends on the command, and nothing checks it at run time, so each cast
// must match the structure the host passes for that command. CPU and GPU rendering share
// PF_SmartRenderExtra, while pre-render has its own type.
PF_Err dispatch(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], void* extra) {
    switch (cmd) {
        case PF_Cmd_ABOUT:
            // sizeof gives the full buffer size because return_msg is an array inside the
            // structure; with a pointer it would give the pointer's size.
            WriteAboutText(out_data->return_msg, sizeof(out_data->return_msg));
            return PF_Err_NONE;
        case PF_Cmd_GLOBAL_SETUP:
            return GlobalSetup(out_data);
        case PF_Cmd_PARAMS_SETUP:
            return ParamsSetup(in_data, out_data);
        case PF_Cmd_USER_CHANGED_PARAM:
            return UserChangedParam(params, static_cast<const PF_UserChangedParamExtra*>(extra));
        case PF_Cmd_UPDATE_PARAMS_UI:
            return UpdateParamsUI(in_data, out_data, params);
        case PF_Cmd_EVENT:
            return HandleEvent(in_data, out_data, static_cast<PF_EventExtra*>(extra));
        case PF_Cmd_QUERY_DYNAMIC_FLAGS:
            return QueryDynamicFlags(in_data, out_data);
        case PF_Cmd_SMART_PRE_RENDER:
            return SmartPreRender(in_data, static_cast<PF_PreRenderExtra*>(extra));
        case PF_Cmd_SMART_RENDER:
            return SmartRenderCPU(in_data, out_data, static_cast<PF_SmartRenderExtra*>(extra));
        case PF_Cmd_SMART_RENDER_GPU:
            return SmartRenderGPU(in_data, out_data, static_cast<PF_SmartRenderExtra*>(extra));
        case PF_Cmd_GPU_DEVICE_SETUP:
            return GpuDeviceSetup(in_data, out_data, static_cast<PF_GPUDeviceSetupExtra*>(extra));
        case PF_Cmd_GPU_DEVICE_SETDOWN:
            return GpuDeviceSetdown(in_data, out_data, static_cast<PF_GPUDeviceSetdownExtra*>(extra));
        default:
            // Sequence, frame, dialog, audio and every unknown command: nothing to do, nothing touched.
            return PF_Err_NONE;
    }
}

}  // namespace
}  // namespace dw::plugin

// C linkage keeps the exported name unmangled, so the host can find the function by its plain
// name. The same holds for EffectMain.
extern "C" DW_EXPORT PF_Err PluginDataEntryFunction2(PF_PluginDataPtr inPtr,
                                                     PF_PluginDataCB2 inPluginDataCallBackPtr,
                                                     SPBasicSuite* /*inSPBasicSuitePtr*/,
                                                     const char* /*inHostName*/,
                                                     const char* /*inHostVersion*/) {
    using namespace dw::plugin;
    if (inPluginDataCallBackPtr == nullptr) return PF_Err_INVALID_CALLBACK;
    // The callback wants unsigned characters. Only the pointer type changes, and the strings are
    // literals that stay valid after this function returns.
    const auto text = [](const char* s) { return reinterpret_cast<const A_u_char*>(s); };
    // The argument order is fixed by the callback type. Several neighbours share one type, so
    // swapping two of them would compile. The callback's own result is passed back to the host.
    return inPluginDataCallBackPtr(inPtr, text(kEffectName), text(kMatchName), text(kCategory),
                                   text(kEntryPointName), kPluginKind, kSdkVersionMajor, kSdkVersionMinor,
                                   kReservedInfo, text(kWebAddress));
}

extern "C" DW_EXPORT PF_Err EffectMain(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data,
                                       PF_ParamDef* params[], PF_LayerDef* /*output*/, void* extra) {
    // No exception may cross into the host.
    try {
        return dw::plugin::dispatch(cmd, in_data, out_data, params, extra);
    } catch (const std::bad_alloc&) {
        // Reached, for example, when a vector in the control-state handlers cannot be allocated.
        // It has to stand before the catch-all, which would otherwise be the only report the host
        // gets.
        return PF_Err_OUT_OF_MEMORY;
    } catch (...) {
        return PF_Err_INTERNAL_STRUCT_DAMAGED;
    }
}
