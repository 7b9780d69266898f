// Screen size, element reach and the render px <-> world mapping of one frame, shared by the plan
// builder and the render padding so that both agree on how much of the layer a frame needs.
#pragma once

#include "engine/effect_settings.h"
#include "engine/pattern_catalogue.h"

namespace dw {

struct ScreenGeometry {
    PatternInfo row{};
    int shape = 0;  // resolved DW_SHAPE_* code, 1..10
    double p2w_x = 1.0, p2w_y = 1.0;
    double w2p_x = 1.0, w2p_y = 1.0;
    double aa = 1.0;
    float cell = 0.0f;
    float overlap = 0.0f;
    float aspect = 1.0f;
    float wave_amp = 0.0f;
    float wave_len = 0.5f;
    float irreg = 0.0f;
    float size_var = 0.0f;
    float rand_pos = 0.0f;
    float rand_scale = 0.0f;
    float size_near_edge = 1.0f;
    float e_max = 0.0f;
    double reach = 0.0;   // world units
    float blur = 0.0f;    // tone smoothing sigma, world units
    float misreg = 0.0f;  // world units
};

// Pure; every input may be non-finite or out of range.
ScreenGeometry compute_screen_geometry(const EffectSettings& settings, double ds_x, double ds_y,
                                       double pixel_aspect);

// Replaces a NaN or infinite value by `fallback`, then clamps.
double sanitize(double v, double fallback, double lo, double hi);

}  // namespace dw
