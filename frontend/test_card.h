// The built-in test card, used when a render names no input.
#pragma once

#include "frontend/raster.h"

namespace dwcli {

// Tone ramps (smooth and stepped) along the top, a colour wheel on the left, soft shapes on the right and
// a transparent region with an alpha ramp in the lower right corner. Values are quantised to `depth`.
Raster make_test_card(int width, int height, SampleDepth depth);

}  // namespace dwcli
