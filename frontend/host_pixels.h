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
// The same row by row, without a whole float copy (refers to image, which must outlive it); an 8-bit
// image lends its rows as they are too (RowSource::argb8).
RowSource host_image_rows(const dwhost::Image& image);

// Rows of `count` pixels between a front end's straight R, G, B, A and the host's straight A, R, G, B.
// Either may be the same memory as the other (converted in place).
void rgba8_to_host_row(const std::uint8_t* rgba, std::uint8_t* argb, int count);
void host_row_to_rgba8(const std::uint8_t* argb, std::uint8_t* rgba, int count);
// Float samples keep their values, out of 0 .. 1 included; on the way in, a sample that is not finite
// becomes 0.
void rgba_float_to_host_row(const float* rgba, float* argb, int count);
void host_row_to_rgba_float(const float* argb, float* rgba, int count);

// A 16-bit file sample (0..65535) as the host's 16-bit value (0..32768), rounded to the nearest.
std::uint16_t host_sample16(long s);

}  // namespace dwcli
