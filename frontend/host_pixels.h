// Images at the host boundary: a raster of straight RGBA floats and the host's ARGB buffers, both ways.
#pragma once

#include "frontend/raster.h"

#include "host/dotwright_host.h"

#include <cstdint>

namespace dwcli {

dwhost::PixelDepth host_depth(SampleDepth depth);
SampleDepth sample_depth(dwhost::PixelDepth depth);
dwhost::Image to_host_image(const Raster& raster);
Raster from_host_image(const dwhost::Image& image);
// The same row by row, without a whole float copy (refers to image, which must outlive it).
RowSource host_image_rows(const dwhost::Image& image);

// A 16-bit file sample (0..65535) as the host's 16-bit value (0..32768), rounded to the nearest.
std::uint16_t host_sample16(long s);

}  // namespace dwcli
