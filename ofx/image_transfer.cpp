/*
 * Copies pixels between OpenFX buffers and the effect's images, converting depth, row direction
 * and alpha form on the way. Reading decodes each channel, divides by alpha where needed and
 * stores straight colour; writing fetches the result, multiplies by alpha and encodes. Both
 * directions clip to the overlap of two rectangles before touching memory and flip rows with the
 * same formula, so a change to one has to be mirrored in the other.
 */
#include "ofx/image_transfer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace dwofx {

int OfxImageView::bytes_per_pixel() const {
    const int channel = depth == OfxDepth::Byte ? 1 : depth == OfxDepth::Short ? 2 : 4;
    return channel * components;
}

// There is no range check: callers clip to `bounds` first. A negative row_bytes simply walks
// backwards: with bounds starting at (10, 20), row_bytes -4096 and RGBA bytes, pixel (12, 21) lies
// at -4096 + 8 from `data`.
unsigned char* OfxImageView::pixel(int x, int y) const {
    return static_cast<unsigned char*>(data) + std::ptrdiff_t(y - bounds.y1) * row_bytes +
           std::ptrdiff_t(x - bounds.x1) * bytes_per_pixel();
}

dwhost::PixelDepth host_depth(OfxDepth depth) {
    switch (depth) {
        case OfxDepth::Byte:
            return dwhost::PixelDepth::U8;
        case OfxDepth::Short:
            return dwhost::PixelDepth::U16;
        case OfxDepth::Float:
            break;
    }
    return dwhost::PixelDepth::F32;
}

namespace {

// One channel in normalised units and back.
float load(const unsigned char* p, int c, OfxDepth depth) {
    switch (depth) {
        case OfxDepth::Byte:
            return float(p[c]) / 255.0f;
        case OfxDepth::Short: {
            std::uint16_t v;
            // Copying the bytes avoids assuming that the host's buffer is aligned for the type.
            std::memcpy(&v, p + 2 * c, 2);
            return float(v) / 65535.0f;
        }
        case OfxDepth::Float:
            break;
    }
    float v;
    std::memcpy(&v, p + 4 * c, 4);
    return v;
}

void store(unsigned char* p, int c, OfxDepth depth, float v) {
    switch (depth) {
        case OfxDepth::Byte:
            // NaN is replaced before the clamp, which would let it through to lround, where the
            // result is unspecified. Rounding is to nearest: 0.5 gives 127.5 and is stored as 128.
            p[c] = std::uint8_t(std::lround(std::clamp(std::isnan(v) ? 0.0f : v, 0.0f, 1.0f) * 255.0f));
            return;
        case OfxDepth::Short: {
            const auto s = std::uint16_t(std::lround(std::clamp(std::isnan(v) ? 0.0f : v, 0.0f, 1.0f) * 65535.0f));
            std::memcpy(p + 2 * c, &s, 2);
            return;
        }
        case OfxDepth::Float:
            break;
    }
    // Floats go out as they are, so values outside 0..1 and NaN survive.
    std::memcpy(p + 4 * c, &v, 4);
}

PixelRect intersect(const PixelRect& a, const PixelRect& b) {
    PixelRect r{std::max(a.x1, b.x1), std::max(a.y1, b.y1), std::min(a.x2, b.x2), std::min(a.y2, b.y2)};
    // Rectangles that do not meet collapse to an empty one: [0, 10) and [20, 30) give x1 = 20 and
    // x2 = 10, which becomes 20, and the callers' loops do not run.
    if (r.x2 < r.x1) r.x2 = r.x1;
    if (r.y2 < r.y1) r.y2 = r.y1;
    return r;
}

}  // namespace

void read_layer(const OfxImageView& source, const PixelRect& layer, dwhost::Image& image) {
    if (source.data == nullptr) return;
    const PixelRect area = intersect(source.bounds, layer);
    for (int y = area.y1; y < area.y2; ++y) {
        // With layer.y2 = 100, y = 99 lands in row 0 and y = 0 in row 99.
        const int row = layer.y2 - 1 - y;
        for (int x = area.x1; x < area.x2; ++x) {
            const unsigned char* p = source.pixel(x, y);
            dwhost::PixelF px;
            px.r = load(p, 0, source.depth);
            px.g = load(p, 1, source.depth);
            px.b = load(p, 2, source.depth);
            px.a = source.components == 4 ? load(p, 3, source.depth) : 1.0f;
            // Zero alpha is left alone to avoid dividing by zero, and an alpha of 1 would change
            // nothing. A stored red of 0.25 at alpha 0.5 becomes 0.5.
            if (source.premultiplied && source.components == 4 && px.a > 0 && px.a != 1) {
                px.r /= px.a;
                px.g /= px.a;
                px.b /= px.a;
            }
            image.set_pixel(x - layer.x1, row, px);
        }
    }
}

void write_output(const dwhost::Image& result, const PixelRect& layer, const PixelRect& window,
                  const OfxImageView& output) {
    const PixelRect area = intersect(window, output.bounds);
    const int bpp = output.bytes_per_pixel();
    for (int y = area.y1; y < area.y2; ++y) {
        // The result may start away from the layer's corner, even outside it. With layer.y2 = 100
        // and origin_y = -5, y = 99 reads row 5 of the result.
        const int ry = layer.y2 - 1 - y - result.origin_y;
        unsigned char* p = output.pixel(area.x1, y);
        for (int x = area.x1; x < area.x2; ++x, p += bpp) {
            const int rx = x - layer.x1 - result.origin_x;
            dwhost::PixelF px;
            // Pixels outside the result keep the defaults of PixelF and are still written, so old
            // contents of the window do not remain.
            if (rx >= 0 && rx < result.width && ry >= 0 && ry < result.height) px = result.pixel(rx, ry);
            // RGB has no channel to carry alpha, so its colours are multiplied whatever the flag
            // says: 0.8 at alpha 0.5 is stored as 0.4.
            if (output.premultiplied || output.components == 3) {
                px.r *= px.a;
                px.g *= px.a;
                px.b *= px.a;
            }
            store(p, 0, output.depth, px.r);
            store(p, 1, output.depth, px.g);
            store(p, 2, output.depth, px.b);
            if (output.components == 4) store(p, 3, output.depth, px.a);
        }
    }
}

}  // namespace dwofx
