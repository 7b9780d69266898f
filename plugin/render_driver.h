// Shared by the processor and the graphics render drivers: the frame's plan and the abort check.
#pragma once

#include "hostapi/hostapi.h"
#include "engine/render_plan.h"
#include "engine/row_scheduler.h"

namespace dw::plugin {

// Settings snapshot, mask outlines, check-in of every parameter, plan. False when the plan fails (logged
// as "plan failed: ..."). `plan` must be freshly zero-filled.
bool prepare_frame(PF_InData* in_data, const PF_EffectWorld* input, bool has_input,
                   const PF_EffectWorld* output, RenderPlan& plan);

// Asks the host's abort callback; true means stop. Valid only during the render call that made it and
// only on that call's thread.
AbortCheck make_abort_check(PF_InData* in_data);

}  // namespace dw::plugin
