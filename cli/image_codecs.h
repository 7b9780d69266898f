// Pieces of image_io shared between the format files; not part of the library's interface.
#pragma once

#include "cli/image_io.h"

#include "frontend/output_file.h"

#include <string>

namespace dwcli::codec {

// The C library's text for the current errno.
std::string errno_text();

// The picture as shown for a TIFF/EXIF orientation value (1 .. 8; anything else is taken as 1).
Raster oriented(Raster image, int orientation);

// Orientation value (1 .. 8) in an EXIF block as a JPEG APP1 carries it ("Exif\0\0" then a TIFF header);
// 1 when it holds none or cannot be read.
int exif_orientation(const unsigned char* data, std::size_t size);

// True when every pixel is fully opaque (then the alpha channel is left out of the file).
bool fully_opaque(const Raster& image);

// A sample 0..1 (clamped; NaN as 0) as an 8-bit value.
unsigned char to_u8(float v);

// Encoders into the file being written; errors name the output (OutputFile::path).
void write_jpeg_file(ByteSink& out, const Raster& image, int quality, const std::string& settings);
void write_tiff_file(OutputFile& out, const Raster& image, OutputDepth depth, const std::string& settings);
void write_webp_file(ByteSink& out, const Raster& image, int quality, const std::string& settings);

// Size and depth from the header, the pixel limit checked (see read_image_header).
ImageHeader jpeg_header(const std::string& path);
ImageHeader tiff_header(const std::string& path);
ImageHeader webp_header(const std::string& path);

std::string jpeg_settings(const std::string& path);
std::string tiff_settings(const std::string& path);
std::string webp_settings(const std::string& path);

}  // namespace dwcli::codec
