// Small frames for the graphics back end tests: plans from the planner and a test layer.
#pragma once

#include <string>
#include <vector>

#include "kernel/DotwrightTypes.h"
#include "engine/effect_settings.h"
#include "engine/render_plan.h"

namespace fixture {

struct FrameCase {
    std::string name;
    int pattern = DW_PAT_GRID_DOTS_ANGLE;
    int color_mode = DW_CM_SINGLE;
    bool masked = false;
};

// Plans a w x h output over a layer of the same size (no input when with_input is false).
dw::RenderPlan make_plan(const dw::EffectSettings& settings, int w, int h, bool masked,
                         bool with_input = true);
dw::RenderPlan make_plan(const FrameCase& c, int w, int h);

// A layer of tone ramps and a colour sweep with soft alpha, B,G,R,A straight, rows packed.
std::vector<DW_F4> test_layer(int w, int h);

}  // namespace fixture
