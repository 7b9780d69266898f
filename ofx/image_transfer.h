// Pixels between OpenFX images and the effect's layer and output. An OpenFX image's rows run bottom-up
// (y grows upwards) at any distance, negative included, in bytes, shorts or floats, RGBA or RGB, usually
// premultiplied; the effect's images run top-down, alpha first, straight alpha.
#pragma once

#include "host/dotwright_host.h"

#include <cstddef>

namespace dwofx {

enum class OfxDepth { Byte, Short, Float };

struct PixelRect {
    int x1 = 0, y1 = 0, x2 = 0, y2 = 0;  // OpenFX pixel coordinates: [x1, x2) × [y1, y2), y upwards
};

// An image the host handed over: `data` is the pixel at (bounds.x1, bounds.y1).
struct OfxImageView {
    void* data = nullptr;
    PixelRect bounds;
    std::ptrdiff_t row_bytes = 0;
    OfxDepth depth = OfxDepth::Byte;
    int components = 4;  // 4 RGBA, 3 RGB
    bool premultiplied = true;

    unsigned char* pixel(int x, int y) const;
    int bytes_per_pixel() const;
};

dwhost::PixelDepth host_depth(OfxDepth depth);

// The layer at render resolution covers `layer` (OpenFX pixels); its row 0 is the top row, layer.y2 - 1.
// Copies what `source` holds of it into `image` (of the layer's size; what the source lacks is left as it
// is), straight alpha, RGB as opaque.
void read_layer(const OfxImageView& source, const PixelRect& layer, dwhost::Image& image);

// Writes `window` (OpenFX pixels) of `output` from the effect's `result` (placed in the layer by its
// origin): what the result does not cover becomes transparent; colours are premultiplied when the output is.
void write_output(const dwhost::Image& result, const PixelRect& layer, const PixelRect& window,
                  const OfxImageView& output);

}  // namespace dwofx
