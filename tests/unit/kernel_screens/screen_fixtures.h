// Small fixtures shared by the screen tests: a block of uniform ink amount, and a shape grid of one
// constant distance so that the shape value S and the edge weight w are the same everywhere.
#pragma once

#include "kernel_harness.h"

namespace fx {

// One plate of pattern `pattern` asking for ink amount D everywhere (Full Ink tone), cell `cell`.
inline dwt::Frame uniform(int pattern, float D, float cell = 16.0f, int shape = DW_SHAPE_AUTO) {
    dwt::Look look;
    look.pattern = pattern;
    look.shape = shape;
    look.size = cell;
    look.tone_src = DW_TONE_FULL;
    look.ink_min = D;
    look.ink_max = D;
    dwt::Rect r{0, 0, 64, 64};
    return dwt::build_frame(look, r, r);
}

// Grids for a block that reads no tone; with `shape_d` set, a one-cell shape grid holding that
// distance (the lookup holds edge cells, so it reads the same everywhere).
inline dwt::Grids grids(dwt::Frame& f, bool with_shape = false, float shape_d = 0.0f) {
    dwt::Grids g;
    g.tone.assign(1, DW_F4{0, 0, 0, 1});
    g.shape.assign(1, shape_d);
    if (with_shape) {
        f.P.has_shape = 1;
        f.P.sg_x0 = f.P.sg_y0 = 0;
        f.P.sg_w = f.P.sg_h = f.P.sg_step = 1;
    }
    return g;
}

// A linear feather of width 1 ending at distance 0: shape distance -s gives S = s and w = 1 - s.
inline void linear_zone(dwt::Frame& f) {
    f.P.f_curve = DW_FCURVE_LINEAR;
    f.P.f_d1 = 0.0f;
    f.P.f_inv_w = 1.0f;
}

}  // namespace fx
