// How much memory a render needs and how much this process can have.
#pragma once

#include "frontend/raster.h"

#include <cstdint>
#include <optional>
#include <string>

namespace dwcli {

// Peak memory of a still render of `width` × `height` pixels of `depth`, its writer holding
// `output_bytes_per_pixel` more for each rendered pixel, with a reduced-resolution render when a
// downsample factor is above 1. The figures per pixel were measured on the processor path (the whole
// process, its fixed part included).
std::uint64_t estimated_render_memory(int width, int height, SampleDepth depth,
                                      std::uint64_t output_bytes_per_pixel, int downsample_x = 1,
                                      int downsample_y = 1);
// What this process can still allocate: the machine's available memory, or what is left under an
// address-space limit when that is lower. Empty when neither can be read.
std::optional<std::uint64_t> memory_available();
// "needs about 5.7 GB of memory and only 3.0 GB is available" when `need` is above memory_available();
// empty when it is not (or when nothing is known of the memory).
std::string memory_shortfall(std::uint64_t need);

}  // namespace dwcli
