// The table of image formats: one row per format, each defined in a file of its own (png.cpp, exr.cpp,
// jpeg.cpp, tiff.cpp, webp.cpp) and listed in image_format.cpp. Everything else finds a format here (by a
// file's extension, by name, by a file's first bytes) and asks its row, never tests which format it is.
#pragma once

#include "frontend/raster.h"

#include "imageio/image_source.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace dwcli {

class OutputFile;
struct ImageFormat;

// Size and depth from a file's header alone (the pixels are not decoded), the limit checked.
struct ImageHeader {
    const ImageFormat* format = nullptr;
    int width = 0;
    int height = 0;
    SampleDepth depth = SampleDepth::U8;
    bool half_float = false;  // float samples the file stores as 16-bit halves (read as float all the same)
};

// How a written file stores its samples; which of these a format writes is in its row.
enum class OutputDepth { U8, U16, Half, Float };

// "8-bit", "16-bit", "half" or "float".
const char* output_depth_name(OutputDepth depth);
// The --depth word: "8", "16", "half" or "float".
const char* output_depth_word(OutputDepth depth);

// Extra choices for a written file.
struct WriteOptions {
    // Formats that take a quality (ImageFormat::takes_quality): JPEG 1 .. 100 (default 90); WebP lossy at
    // this quality, unset: lossless. Other formats refuse it.
    int quality = -1;
    // Text recorded in the file's own text field (PNG iTXt "dotwright", OpenEXR string attribute
    // "dotwright", TIFF ImageDescription, JPEG comment, WebP XMP); empty: none.
    std::string settings;
    // Polled while the file is written and before it takes the final name; true discards it and throws
    // WriteInterrupted. A SIGINT or SIGTERM caught by install_stop_signals() (output_file.h) does the same.
    std::function<bool()> abort;
};

// One row of the table.
struct ImageFormat {
    const char* id;                           // "png": short, lowercase, one word
    const char* name;                         // "PNG": as messages and `dotwright info` show it
    std::span<const char* const> names;       // lowercase words that name it (id among them)
    std::span<const char* const> extensions;  // lowercase with the dot; the first is the one suggested

    // Whether a file's first bytes (as many as it has, at most kProbeBytes) are this format's signature.
    bool (*probe)(const std::uint8_t* head, std::size_t size);
    // Size and depth from the header, the pixel limit checked; throws ImageError naming the source.
    ImageHeader (*header)(const ImageSource& source);
    // The settings text the file records (WriteOptions::settings), empty when none; the pixel limit does
    // not apply (a file's settings can be read whatever its size).
    std::string (*settings)(const ImageSource& source);
    // The picture as shown (orientation applied), straight alpha.
    Raster (*read)(const ImageSource& source);
    // The same row by row, without the float raster, for formats that can: `begin(width, height, depth)`,
    // then `row(y, samples)` for every row, R, G, B, A at 8 or 16 bits in native byte order, exactly the
    // samples read() turns into floats. Null: read() only.
    void (*read_rows)(const ImageSource& source, const std::function<void(int, int, SampleDepth)>& begin,
                      const std::function<void(int, const void*)>& row);

    std::span<const OutputDepth> depths;  // what it writes, in the order messages list them
    OutputDepth default_depth[3];         // when --depth is not given, for an 8-bit, 16-bit and float render
    bool takes_quality;                   // WriteOptions::quality means something to it
    // Memory its writer holds per pixel besides the image it is given (for the memory estimate).
    std::uint64_t writer_bytes_per_pixel;

    // Encodes the whole image into `out` (not committed); the depth is one of `depths`, the quality is
    // checked. Errors go through out.fail().
    void (*write)(OutputFile& out, const Raster& image, OutputDepth depth, const WriteOptions& options);
    // The same from rows, for formats that encode as rows arrive. Null: the rows are gathered for write().
    void (*write_rows)(OutputFile& out, const RowSource& rows, OutputDepth depth,
                       const WriteOptions& options);
};

// How many of a file's first bytes a probe is shown.
constexpr std::size_t kProbeBytes = 12;

// Every format, in the order messages list them.
std::span<const ImageFormat* const> image_formats();

// The shown names of the formats `has` picks, in the table's order: "A, B or C" (`last_word` "or"),
// "A and B" (`last_word` "and").
std::string format_names(bool (*has)(const ImageFormat& format), const char* last_word);

// The format a word names (any case: "png", "jpg", "OpenEXR"); throws ImageError listing the names.
const ImageFormat& format_named(const std::string& word);

// Format by extension (.png, .exr, .jpg/.jpeg, .tif/.tiff, .webp, any case); throws ImageError naming the
// path otherwise. Used for names of files to write.
const ImageFormat& format_for_path(const std::string& path);

// Format of bytes by their signature, whatever the name says. Throws ImageError naming the source when
// it cannot be opened, is empty or is none of the formats.
const ImageFormat& detect_format(const ImageSource& source);

// The first bytes alone: null when no format claims them.
const ImageFormat* probe_format(const std::uint8_t* head, std::size_t size);

}  // namespace dwcli
