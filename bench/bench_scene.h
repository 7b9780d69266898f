// The scene every frame benchmark renders: the photograph fitted to a 1920 x 1080 frame, the default
// settings with "Size" 12 and "Feather" 120, and optionally one large elliptical mask.
#pragma once

#include <string>
#include <vector>

#include "kernel/DotwrightTypes.h"
#include "engine/render_plan.h"

namespace bench {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// The photograph scaled (bilinear) to cover the frame and cropped to its centre, as B,G,R,A floats;
// empty when it cannot be read. Loaded once per process. `scale` 2 is the 3840 x 2160 frame (each
// pixel of the 1920 x 1080 one doubled).
const std::vector<DW_F4>& photo_frame(int scale = 1);

// The plan of one benchmark frame: `plates` 1 is Single Ink, 4 is CMYK; `scale` 2 for 3840 x 2160
// (the mask scaled with it, the cell size not). False with `error` set when planning refuses.
bool scene_plan(int pattern, int plates, bool mask, dw::RenderPlan& plan, std::string& error, int scale = 1);

// "Grid Dots Angle, CMYK, mask" and the like.
std::string scene_label(int pattern, int plates, bool mask);

}  // namespace bench
