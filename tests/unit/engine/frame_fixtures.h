// Small frames for the processor pipeline's tests: plans over a layer of w x h and elliptical masks.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/plan.h"

namespace dw::test {

// The plan of a w x h layer; the output is the whole layer, or the ow x oh rectangle at (x0, y0).
inline RenderPlan make_plan(const EffectSettings& s, int w, int h, std::vector<MaskOutline> masks = {},
                            int x0 = 0, int y0 = 0, int ow = -1, int oh = -1) {
    PlanRequest r;
    r.out_x0 = x0;
    r.out_y0 = y0;
    r.out_w = ow < 0 ? w : ow;
    r.out_h = oh < 0 ? h : oh;
    r.in_w = w;
    r.in_h = h;
    RenderPlan plan;
    std::string error;
    EXPECT_TRUE(build_plan(s, r, masks, plan, error)) << error;
    return plan;
}

inline MaskOutline ellipse(float cx, float cy, float rx, float ry) {
    MaskOutline o;
    for (int i = 0; i < 64; ++i) {
        const float a = i * 6.2831853f / 64;
        o.points.push_back(cx + rx * std::cos(a));
        o.points.push_back(cy + ry * std::sin(a));
    }
    return o;
}

}  // namespace dw::test
