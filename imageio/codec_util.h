// Pieces the format files share; not part of the library's interface.
#pragma once

#include "frontend/raster.h"

#include "imageio/image_format.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace dwcli::codec {

std::string lower(std::string s);

// "a, b or c" (`last_word` "or"), "a and b", "a" alone.
std::string listed(const std::vector<std::string>& items, const char* last_word);

// Whether `head` holds `magic` (`length` bytes) at offset `at`.
bool holds(const std::uint8_t* head, std::size_t size, const char* magic, std::size_t length,
           std::size_t at = 0);

// The picture as shown for a TIFF/EXIF orientation value (1 .. 8; anything else is taken as 1).
Raster oriented(Raster image, int orientation);

// Orientation value (1 .. 8) in an EXIF block as a JPEG APP1 carries it ("Exif\0\0" then a TIFF header);
// 1 when it holds none or cannot be read.
int exif_orientation(const unsigned char* data, std::size_t size);

// True when every pixel is fully opaque (then the alpha channel is left out of the file).
bool fully_opaque(const Raster& image);

// A sample 0..1 (clamped; NaN and infinities as 0) as an 8- or 16-bit value, rounded as std::lround
// rounds the scaled sample.
unsigned char to_u8(float v);
std::uint16_t to_u16(float v);

}  // namespace dwcli::codec
