// One frame as both back ends run it: the block, the mask arrays and the pass switches.
#pragma once

#include <cstdint>
#include <vector>

#include "kernel/DotwrightTypes.h"

namespace dw {

struct RenderPlan {
    DW_Params params{};           // in_pitch and out_pitch are left 0; each back end sets its own copy
    std::vector<float> segments;  // 4 floats per mask segment, world units; never empty after a build
    std::vector<int32_t> items;   // bin and band tables and lists; never empty after a build
    bool run_tone = false;        // tone-area pass (and the blur passes when run_blur)
    bool run_shape = false;       // shape pass
    bool run_blur = false;        // two tone-blur passes
};

}  // namespace dw
