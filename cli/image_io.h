// Still images for the command line: PNG through libpng, OpenEXR through the OpenEXR library, JPEG through
// libjpeg-turbo, TIFF through libtiff and WebP through libwebp.
#pragma once

#include "frontend/raster.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace dwcli {

enum class FileFormat { Png, Exr, Jpeg, Tiff, Webp };

// Size and depth from a file's header alone (the pixels are not decoded), the limit checked.
struct ImageHeader {
    FileFormat format = FileFormat::Png;
    int width = 0;
    int height = 0;
    SampleDepth depth = SampleDepth::U8;
};

const char* format_name(FileFormat format);  // "PNG", "OpenEXR", "JPEG", "TIFF", "WebP"

// Storage of a written file: PNG 8 or 16 bits, OpenEXR half or float, JPEG 8 bits, TIFF 8, 16 bits or
// float, WebP 8 bits.
enum class OutputDepth { Png8, Png16, ExrHalf, ExrFloat, Jpeg8, Tiff8, Tiff16, TiffFloat, Webp8 };

// How the file stores its samples: "8-bit", "16-bit", "half" or "float".
const char* output_depth_name(OutputDepth depth);

// Format by extension (.png, .exr, .jpg/.jpeg, .tif/.tiff, .webp, any case); throws ImageError naming the
// path otherwise. Used for names of files to write.
FileFormat format_for_path(const std::string& path);

// Format of an existing file by its first bytes, whatever its name says. Throws ImageError naming the
// file when it cannot be opened or is none of the formats above.
FileFormat detect_format(const std::string& path);

// Parses a --depth word for the given format: "8", "16" for PNG; "half", "float" for OpenEXR; "8" for
// JPEG and WebP; "8", "16", "float" for TIFF. An empty word picks the default for the rendered depth:
// PNG 8 for 8-bit renders and 16 otherwise, OpenEXR half for integer renders and float for float renders,
// TIFF the render's own depth, JPEG and WebP 8. Any other word is an ImageError naming the depths the
// format has.
OutputDepth output_depth_for(FileFormat format, const std::string& word, SampleDepth rendered);

Raster read_png(const std::string& path);
// The same file row by row, without holding it whole (unless it is interlaced): `begin(width, height,
// depth)`, then `row(y, samples)` for every row, the samples R, G, B, A at 8 or 16 bits in native byte
// order, exactly those read_png turns into floats.
void read_png_rows(const std::string& path, const std::function<void(int, int, SampleDepth)>& begin,
                   const std::function<void(int, const void*)>& row);
Raster read_exr(const std::string& path);
// Baseline and progressive, grey, RGB and CMYK; the EXIF orientation is applied (the picture as shown).
Raster read_jpeg(const std::string& path);
// 8 and 16 bits and float; grey, RGB, RGBA (associated alpha is made straight); any compression libtiff
// reads; the orientation tag is applied. Other layouts (palette, CMYK, YCbCr, tiles) come through
// libtiff's 8-bit RGBA reader.
Raster read_tiff(const std::string& path);
Raster read_webp(const std::string& path);  // lossy and lossless, with or without alpha; still images
Raster read_image(const std::string& path);  // by content (detect_format)
ImageHeader read_image_header(const std::string& path);  // by content; the limit checked

// Extra choices for a written file.
struct WriteOptions {
    // JPEG: 1 .. 100 (default 90). WebP: lossy at this quality; unset: lossless. Other formats: unused.
    int quality = -1;
    // Text recorded in the file's own text field (PNG iTXt "dotwright", OpenEXR string attribute
    // "dotwright", TIFF ImageDescription, JPEG comment, WebP XMP); empty: none.
    std::string settings;
    // Polled while the file is written and before it takes the final name; true discards it and throws
    // WriteInterrupted. A SIGINT or SIGTERM caught by install_stop_signals() (output_file.h) does the same.
    std::function<bool()> abort;
};

// Writes through a temporary file in the same folder that is renamed over `path` only when complete (see
// OutputFile), so a failed or stopped write never leaves a partial file under the final name.
void write_image(const std::string& path, const Raster& image, OutputDepth depth);
void write_image(const std::string& path, const Raster& image, OutputDepth depth, const WriteOptions& options);
// The same from rows: PNG is encoded row by row; the other formats gather the rows into a raster first.
void write_image(const std::string& path, const RowSource& rows, OutputDepth depth, const WriteOptions& options);
// The same into a file opened beforehand (before a long render, so that a name that cannot be written fails
// first), which is committed when complete. The abort check is the OutputFile's.
class OutputFile;
void write_image(OutputFile& out, const Raster& image, OutputDepth depth, const WriteOptions& options);
void write_image(OutputFile& out, const RowSource& rows, OutputDepth depth, const WriteOptions& options);

// The PNG file write_image makes of `rows` (8 or 16 bits, `settings` recorded when not empty), as bytes.
std::string encode_png(const RowSource& rows, bool sixteen, const std::string& settings);

// The settings text a file records (see WriteOptions::settings); empty when it records none. Throws
// ImageError when the file cannot be read.
std::string read_image_settings(const std::string& path);

}  // namespace dwcli
