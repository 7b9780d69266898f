/* The shared records must stay usable from C. */
#include "hostapi/hostapi.h"

int dw_hostapi_c_sizes(void) {
    PF_InData in_data;
    PF_ParamDef def;
    PF_SmartRenderExtra extra;
    (void)in_data;
    (void)def;
    (void)extra;
    return (int)(sizeof(PF_InData) + sizeof(PF_ParamDef) + sizeof(PF_EventExtra) + sizeof(DRAWBOT_SurfaceSuite2));
}
