/*
 * Builds render plans and a synthetic input layer for the tests. Plans go through dw::build_plan,
 * so their grids and flags are the planner's own and not filled in by hand. The FrameCase overload
 * turns a case into settings and hands them to the settings overload, which adds the frame size
 * and the mask outlines.
 */
#include "plan_fixtures.h"

#include <cmath>
#include <stdexcept>

#include "engine/plan.h"

namespace fixture {

dw::RenderPlan make_plan(const dw::EffectSettings& settings, int w, int h, bool masked, bool with_input) {
    dw::PlanRequest request;
    request.out_w = w;
    request.out_h = h;
    if (with_input) {
        request.in_w = w;
        request.in_h = h;
    }
    std::vector<dw::MaskOutline> outlines;
    if (masked) {
        // A closed diamond plus an open stroke across it, so the distance, winding and stroke all count.
        dw::MaskOutline diamond;
        // Points are x, y pairs in output pixels. A 16 x 8 frame gives centre (8, 4) and r = 3.2,
        // so the diamond keeps clear of the frame's edges.
        const float cx = w * 0.5f, cy = h * 0.5f, r = h * 0.4f;
        diamond.points = {cx, cy - r, cx + r, cy, cx, cy + r, cx - r, cy};
        outlines.push_back(diamond);
        dw::MaskOutline stroke;
        stroke.closed = false;
        stroke.points = {0.0f, h * 0.8f, w * 0.5f, h * 0.7f, float(w), h * 0.9f};
        outlines.push_back(stroke);
    }
    dw::RenderPlan plan;
    std::string error;
    // Throwing ends the calling test with the planner's text, so a half-built plan is never
    // returned.
    if (!dw::build_plan(settings, request, outlines, plan, error)) throw std::runtime_error("plan: " + error);
    return plan;
}

dw::RenderPlan make_plan(const FrameCase& c, int w, int h) {
    dw::EffectSettings s;
    s.pattern = c.pattern;
    s.color_mode = c.color_mode;
    s.size = 9.0f;
    s.angle = 15.0f;
    if (c.masked) {
        s.feather = 8.0f;
        s.open_mask_width = 6.0f;
        s.edge_roughness = 2.0f;
        s.roughness_size = 10.0f;
        s.random_position = 0.3f;
        s.random_colors = 0.5f;
        s.edge_color_mix = 0.5f;
        s.clip_to_shape = true;
    }
    return make_plan(s, w, h, c.masked);
}

std::vector<DW_F4> test_layer(int w, int h) {
    std::vector<DW_F4> px(std::size_t(w) * std::size_t(h));
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const float u = (x + 0.5f) / float(w), v = (y + 0.5f) / float(h);
            DW_F4& p = px[std::size_t(y) * std::size_t(w) + std::size_t(x)];
            p.x = 0.5f + 0.5f * std::sin(6.2831853f * (u + v));  // blue
            p.y = v;                                             // green
            p.z = u;                                             // red
            // Alpha runs from just above 0.2 at the left edge and is capped at 1 towards the
            // right, so no pixel is fully transparent.
            p.w = std::fmin(1.0f, 0.2f + 1.6f * u * (1.0f - 0.3f * v));
        }
    }
    return px;
}

}  // namespace fixture
