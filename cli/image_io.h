// Still images for the command line: PNG through libpng, OpenEXR through the OpenEXR library.
#pragma once

#include "errors.h"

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
    Raster(int w, int h, SampleDepth d) : width(w), height(h), depth(d), rgba(std::size_t(w) * h * 4, 0.0f) {}
    float* pixel(int x, int y) { return rgba.data() + (std::size_t(y) * width + x) * 4; }
    const float* pixel(int x, int y) const { return rgba.data() + (std::size_t(y) * width + x) * 4; }
};

// What an image file failed at; the message already names the file.
struct ImageError : CliError {
    using CliError::CliError;
};

enum class FileFormat { Png, Exr };

// Storage of a written file: PNG 8 or 16 bits, OpenEXR half or float.
enum class OutputDepth { Png8, Png16, ExrHalf, ExrFloat };

// Format by extension (.png, .exr, any case); throws ImageError naming the path otherwise.
FileFormat format_for_path(const std::string& path);

// Parses a --depth word for the given format ("8", "16" for PNG; "half", "float", "16", "32" for EXR).
// An empty word picks the default for the rendered depth: PNG 8 for 8-bit renders and 16 otherwise,
// OpenEXR half for integer renders and float for float renders.
OutputDepth output_depth_for(FileFormat format, const std::string& word, SampleDepth rendered);

Raster read_png(const std::string& path);
Raster read_exr(const std::string& path);
Raster read_image(const std::string& path);  // by extension

// Writes through a temporary file in the same folder that is renamed over `path` only when complete,
// so a failed write never leaves a partial file under the final name.
void write_image(const std::string& path, const Raster& image, OutputDepth depth);

// The temporary-name-then-rename step on its own: `write_to` receives the temporary path and must
// create the whole file there; when it throws, the temporary file is removed and the error passes on.
void write_file_atomically(const std::string& path, const std::function<void(const std::string&)>& write_to);

}  // namespace dwcli
