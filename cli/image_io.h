// Still images for the command line: PNG through libpng, OpenEXR through the OpenEXR library, JPEG through
// libjpeg-turbo, TIFF through libtiff and WebP through libwebp.
#pragma once

#include "errors.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace dwcli {

// Depth of the samples an image came from; it decides the host buffer format of the render.
enum class SampleDepth { U8, U16, F32 };

const char* depth_name(SampleDepth depth);

// RGBA, straight alpha, rows packed top to bottom. Integer sources are normalised to 0..1 (8-bit s/255,
// 16-bit s/65535); float sources keep their values.
struct Raster {
    int width = 0;
    int height = 0;
    SampleDepth depth = SampleDepth::U8;
    std::vector<float> rgba;

    Raster() = default;
    // Throws OutOfMemory ("not enough memory for a W × H float frame (4.3 GB)") when the samples cannot
    // be allocated.
    Raster(int w, int h, SampleDepth d);
    float* pixel(int x, int y) { return rgba.data() + (std::size_t(y) * width + x) * 4; }
    const float* pixel(int x, int y) const { return rgba.data() + (std::size_t(y) * width + x) * 4; }
};

enum class FileFormat { Png, Exr, Jpeg, Tiff, Webp };

// What an image file failed at; the message already names the file.
struct ImageError : CliError {
    using CliError::CliError;
};

// An allocation that failed; the message says what could not be allocated and how much.
struct OutOfMemory : CliError {
    using CliError::CliError;
};

// The largest image the readers accept, in pixels (width × height): every reader takes the size from the
// file's header and refuses a larger image before it allocates anything for the pixels. The default is
// 16384 × 16384; the limit is the process's (the command sets it from --max-pixels).
constexpr std::uint64_t kDefaultPixelLimit = std::uint64_t(1) << 28;
void set_pixel_limit(std::uint64_t pixels);
std::uint64_t pixel_limit();
// Throws ImageError "WHAT: W x H is N pixels, more than the limit of L pixels (see --max-pixels)" when the
// size is above the limit.
void check_pixel_limit(const std::string& what, std::uint64_t width, std::uint64_t height);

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

// Thrown when WriteOptions::abort asked to stop; nothing was left under the name.
struct WriteInterrupted : ImageError {
    using ImageError::ImageError;
};

// An image handed over one row at a time: row(y) gives the straight R, G, B, A floats of row y (as a
// Raster row), valid until the next call. Lets a writer encode without a whole float copy of the image.
struct RowSource {
    int width = 0;
    int height = 0;
    std::function<const float*(int y)> row;
};
RowSource raster_rows(const Raster& image);  // refers to image, which must outlive it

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
