// One handler per host command that the effect answers; EffectMain routes to them.
#pragma once

#include <cstddef>

#include "hostapi/hostapi.h"

namespace dw::plugin {

// The about text, cut to `size` bytes including the terminator.
void WriteAboutText(char* buffer, std::size_t size);

PF_Err GlobalSetup(PF_OutData* out_data);
PF_Err ParamsSetup(PF_InData* in_data, PF_OutData* out_data);
PF_Err UserChangedParam(PF_ParamDef* params[], const PF_UserChangedParamExtra* extra);
PF_Err UpdateParamsUI(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[]);
PF_Err QueryDynamicFlags(PF_InData* in_data, PF_OutData* out_data);
PF_Err HandleEvent(PF_InData* in_data, PF_OutData* out_data, PF_EventExtra* extra);
PF_Err SmartPreRender(PF_InData* in_data, PF_PreRenderExtra* extra);
PF_Err SmartRenderCPU(PF_InData* in_data, PF_OutData* out_data, PF_SmartRenderExtra* extra);
PF_Err SmartRenderGPU(PF_InData* in_data, PF_OutData* out_data, PF_SmartRenderExtra* extra);
PF_Err GpuDeviceSetup(PF_InData* in_data, PF_OutData* out_data, PF_GPUDeviceSetupExtra* extra);
PF_Err GpuDeviceSetdown(PF_InData* in_data, PF_OutData* out_data, PF_GPUDeviceSetdownExtra* extra);

}  // namespace dw::plugin

// The module's two exported functions (also callable in-process by the unit tests).
extern "C" {
PF_Err PluginDataEntryFunction2(PF_PluginDataPtr inPtr, PF_PluginDataCB2 inPluginDataCallBackPtr,
                                SPBasicSuite* inSPBasicSuitePtr, const char* inHostName,
                                const char* inHostVersion);
PF_Err EffectMain(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[],
                  PF_LayerDef* output, void* extra);
}
