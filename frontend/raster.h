// Images in memory and the errors of reading and writing them, with no file format: what the front ends and
// the image files share.
#pragma once

#include "frontend/errors.h"

#include <cstddef>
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
// 16384 × 16384; the limit is the process's, set by its front end (the command from an option of its own).
constexpr std::uint64_t kDefaultPixelLimit = std::uint64_t(1) << 28;
void set_pixel_limit(std::uint64_t pixels);
std::uint64_t pixel_limit();
// What changes the limit in this process's front end ("--max-pixels"), named by the messages of sizes
// above it; none by default.
void set_pixel_limit_option(const std::string& option);
// " (see OPTION)" for that option; empty when there is none.
std::string pixel_limit_hint();
// Throws ImageError "WHAT: W x H is N pixels, more than the limit of L pixels" and the hint when the size
// is above the limit.
void check_pixel_limit(const std::string& what, std::uint64_t width, std::uint64_t height);

// Thrown when a write was asked to stop (an abort check or a signal); nothing was left under the name.
struct WriteInterrupted : ImageError {
    using ImageError::ImageError;
};

// An image handed over one row at a time: row(y) gives the straight R, G, B, A floats of row y (as a
// Raster row), valid until the next call. Lets a writer encode without a whole float copy of the image.
struct RowSource {
    int width = 0;
    int height = 0;
    std::function<const float*(int y)> row;
    // An image held as the host's 8-bit pixels also lends them as they are, so that an 8-bit file needs
    // no float round trip: row y is `argb8 + y * argb8_stride`, 4 bytes a pixel in the order A, R, G, B,
    // and row(y) is exactly those bytes / 255. Null for other images. Unlike row(), any number of
    // threads may read these rows at once.
    const std::uint8_t* argb8 = nullptr;
    std::ptrdiff_t argb8_stride = 0;
};
RowSource raster_rows(const Raster& image);  // refers to image, which must outlive it

}  // namespace dwcli
