// Still images read and written through the table of formats (image_format.h): PNG through libpng, OpenEXR
// through the OpenEXR library, JPEG through libjpeg-turbo, TIFF through libtiff and WebP through libwebp.
// A source is a file's path or bytes in memory (image_source.h); a file is read by its content, written by
// its name's extension.
#pragma once

#include "frontend/host_pixels.h"
#include "frontend/json_file.h"
#include "frontend/raster.h"

#include "imageio/image_format.h"
#include "imageio/image_source.h"

#include "host/dotwright_host.h"

#include <string>

namespace dwcli {

// Parses a --depth word for the given format: one of the words of the depths its row lists ("8", "16",
// "half", "float", any case). An empty word picks the row's default for the rendered depth. Any other word
// is an ImageError naming the depths the format has.
OutputDepth output_depth_for(const ImageFormat& format, const std::string& word, SampleDepth rendered);

Raster read_image(const ImageSource& source);              // by content (detect_format)
ImageHeader read_image_header(const ImageSource& source);  // by content; the limit checked
// The settings text the source records (see WriteOptions::settings); empty when it records none. Throws
// ImageError when it cannot be read.
std::string read_image_settings(const ImageSource& source);

// An image straight into the host's format: to_host_image(read_image(source)), but a format that reads
// row by row goes without the float raster.
dwhost::Image read_host_image(const ImageSource& source);

// The settings an image records, as a project; throws CliError naming the image when it records none.
Json project_recorded_in(const ImageSource& image);

// Writes through a temporary file in the same folder that is renamed over `path` only when complete (see
// OutputFile), so a failed or stopped write never leaves a partial file under the final name. The format
// is the one of the path's extension; the depth must be one it writes.
void write_image(const std::string& path, const Raster& image, OutputDepth depth);
void write_image(const std::string& path, const Raster& image, OutputDepth depth,
                 const WriteOptions& options);
// The same from rows: a format that encodes row by row takes them so; the others gather them first.
void write_image(const std::string& path, const RowSource& rows, OutputDepth depth,
                 const WriteOptions& options);
// The same into a file opened beforehand (before a long render, so that a name that cannot be written fails
// first), which is committed when complete. The abort check is the OutputFile's.
void write_image(OutputFile& out, const Raster& image, OutputDepth depth, const WriteOptions& options);
void write_image(OutputFile& out, const RowSource& rows, OutputDepth depth, const WriteOptions& options);

// The PNG file write_image makes of `rows` (8 or 16 bits, `settings` recorded when not empty), as bytes.
std::string encode_png(const RowSource& rows, bool sixteen, const std::string& settings);

}  // namespace dwcli
