// How far beyond the requested rectangle the layer must be supplied, and the tone-grid step and
// margin that the plan builder derives by the same rule.
#pragma once

#include "engine/effect_settings.h"
#include "engine/screen_geometry.h"

namespace dw {

struct ToneMargin {
    int step = 1;       // render px per tone-grid cell
    double margin = 0;  // render px, not yet truncated
};

// Tone step s and margin M for an area of W x H render px. The step grows (at most three times)
// until the grid holds no more than 8,000,000 cells; `final_increase` allows the plan builder's
// fourth increase, which changes only the step.
ToneMargin tone_margin(const ScreenGeometry& g, double width, double height, bool final_increase);

// Render px to add on every side of a width x height request. Pure, never fails.
int render_padding(const EffectSettings& settings, double ds_x, double ds_y, double pixel_aspect, int width,
                   int height);

}  // namespace dw
