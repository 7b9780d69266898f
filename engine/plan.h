// Turns the settings, the frame's geometry and the mask outlines into a RenderPlan.
#pragma once

#include <string>
#include <vector>

#include "engine/effect_settings.h"
#include "engine/mask_outline.h"
#include "engine/render_plan.h"

namespace dw {

// What the frame looks like, render px in layer coordinates.
struct PlanRequest {
    int out_x0 = 0, out_y0 = 0, out_w = 0, out_h = 0;
    int in_x0 = 0, in_y0 = 0, in_w = 0, in_h = 0;  // all 0 without input
    double ds_x = 1.0, ds_y = 1.0;
    double pixel_aspect = 1.0;
};

// False only for "empty output", "tone grid too large", "shape grid too large" and
// "mask outline too complex" (text in `error`); the plan must then not be rendered.
bool build_plan(const EffectSettings& settings, const PlanRequest& request,
                const std::vector<MaskOutline>& outlines, RenderPlan& plan, std::string& error);

}  // namespace dw
