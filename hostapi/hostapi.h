/* Umbrella header of the effect API as the plug-in and the headless host share it.
 *
 * Calling convention: plain C function pointers. Ownership: every callback table, suite and record handed
 * from host to effect belongs to the host and is valid only for the command it came with (suites until
 * their ReleaseSuite); records the effect fills (PF_OutData, extras' outputs, parameter definitions) are
 * read by the host during or right after the command and copied where it keeps them. The one object the
 * effect hands the host to keep is the per-device record stored in PF_GPUDeviceSetupOutput::gpu_data,
 * which the effect frees at PF_Cmd_GPU_DEVICE_SETDOWN. */
#ifndef DW_HOSTAPI_HOSTAPI_H
#define DW_HOSTAPI_HOSTAPI_H

#include "hostapi/pf_basic.h"
#include "hostapi/sp_basic_suite.h"
#include "hostapi/pf_world.h"
#include "hostapi/pf_params.h"
#include "hostapi/pf_effect.h"
#include "hostapi/pf_smart_render.h"
#include "hostapi/pf_events.h"
#include "hostapi/drawbot.h"
#include "hostapi/pf_suites.h"

#endif
