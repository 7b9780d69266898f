/*
 * Converts pixels between the front ends' R, G, B, A order and the host's A, R, G, B order, for
 * single rows and for whole images of 8-bit, 16-bit or float samples. Every path reorders through
 * to_argb or to_rgba; the whole-image paths also scale integer samples to and from floats where
 * 1.0 is full scale. Reading a host image goes through host_row_to_floats, either into a complete
 * Raster or one row at a time on request.
 */
#include "frontend/host_pixels.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

namespace dwcli {

dwhost::PixelDepth host_depth(SampleDepth depth) {
    switch (depth) {
        case SampleDepth::U8:
            return dwhost::PixelDepth::U8;
        case SampleDepth::U16:
            return dwhost::PixelDepth::U16;
        case SampleDepth::F32:
            return dwhost::PixelDepth::F32;
    }
    // Reached only by a value that matches none of the cases above; without it the function would
    // end without returning a value.
    return dwhost::PixelDepth::U8;
}

SampleDepth sample_depth(dwhost::PixelDepth depth) {
    switch (depth) {
        case dwhost::PixelDepth::U8:
            return SampleDepth::U8;
        case dwhost::PixelDepth::U16:
            return SampleDepth::U16;
        case dwhost::PixelDepth::F32:
            return SampleDepth::F32;
    }
    return SampleDepth::U8;
}

namespace {

// The one place the channel orders meet: a pixel of R, G, B, A to A, R, G, B and back, in place or not.
template <typename T>
void to_argb(const T* rgba, T* argb) {
    // All four samples are read before the first is written, so both pointers may name the same
    // pixel. Writing argb[0] first would otherwise destroy the red sample.
    const T r = rgba[0], g = rgba[1], b = rgba[2], a = rgba[3];
    argb[0] = a;
    argb[1] = r;
    argb[2] = g;
    argb[3] = b;
}

template <typename T>
void to_rgba(const T* argb, T* rgba) {
    const T a = argb[0], r = argb[1], g = argb[2], b = argb[3];
    rgba[0] = r;
    rgba[1] = g;
    rgba[2] = b;
    rgba[3] = a;
}

float finite_or_zero(float v) {
    return std::isfinite(v) ? v : 0.0f;
}

}  // namespace

void rgba8_to_host_row(const std::uint8_t* rgba, std::uint8_t* argb, int count) {
    for (int x = 0; x < count; ++x) to_argb(rgba + std::size_t(x) * 4, argb + std::size_t(x) * 4);
}

void host_row_to_rgba8(const std::uint8_t* argb, std::uint8_t* rgba, int count) {
    for (int x = 0; x < count; ++x) to_rgba(argb + std::size_t(x) * 4, rgba + std::size_t(x) * 4);
}

void rgba_float_to_host_row(const float* rgba, float* argb, int count) {
    for (int x = 0; x < count; ++x) {
        const float* in = rgba + std::size_t(x) * 4;
        const float clean[4] = {finite_or_zero(in[0]), finite_or_zero(in[1]), finite_or_zero(in[2]),
                                finite_or_zero(in[3])};
        to_argb(clean, argb + std::size_t(x) * 4);
    }
}

// Nothing is filtered in this direction: a NaN or infinity in the host's row reaches the front end
// as it is.
void host_row_to_rgba_float(const float* argb, float* rgba, int count) {
    for (int x = 0; x < count; ++x) to_rgba(argb + std::size_t(x) * 4, rgba + std::size_t(x) * 4);
}

// Integer samples are converted with integer rounding so that every file value lands on the host value
// nearest to it (8-bit: the same value; 16-bit: s × 32768 / 65535, rounded), and back.
// A 16-bit file sample (0..65535) as the host's 16-bit value (0..32768), rounded to the nearest.
std::uint16_t host_sample16(long s) {
    // Numerator and divisor are both doubled so that adding 65535, half the divisor, rounds to
    // nearest in integers. For s = 3 this is (196608 + 65535) / 131070 = 2, the exact value being
    // just over 1.5.
    return std::uint16_t((s * 2 * 32768 + 65535) / (2 * 65535));
}

dwhost::Image to_host_image(const Raster& raster) {
    dwhost::Image image(raster.width, raster.height, host_depth(raster.depth));
    for (int y = 0; y < raster.height; ++y) {
        std::uint8_t* row = image.row(y);
        for (int x = 0; x < raster.width; ++x) {
            float argb[4];
            to_argb(raster.pixel(x, y), argb);
            for (int c = 0; c < 4; ++c) {
                // A NaN would pass through std::clamp unchanged and give lround no meaningful
                // result, so it is zeroed first. Infinity also becomes 0 here, not full scale.
                const float v = finite_or_zero(argb[c]);
                if (raster.depth == SampleDepth::U8) {
                    row[x * 4 + c] = std::uint8_t(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f));
                } else if (raster.depth == SampleDepth::U16) {
                    // The float is first brought back to its 0..65535 file sample and only then
                    // scaled, so a raster gets the same host values as a caller that passes file
                    // samples straight to host_sample16.
                    const auto h = host_sample16(std::lround(std::clamp(v, 0.0f, 1.0f) * 65535.0f));
                    std::memcpy(row + x * 8 + c * 2, &h, 2);
                } else {
                    std::memcpy(row + x * 16 + c * 4, &argb[c], 4);
                }
            }
        }
    }
    return image;
}

// Row y of a host image as straight R, G, B, A floats (integer samples normalised as a Raster's).
static void host_row_to_floats(const dwhost::Image& image, int y, float* out) {
    const std::uint8_t* row = image.row(y);
    for (int x = 0; x < image.width; ++x) {
        float argb[4];
        for (int c = 0; c < 4; ++c) {
            if (image.depth == dwhost::PixelDepth::U8) {
                argb[c] = float(row[x * 4 + c]) / 255.0f;
            } else if (image.depth == dwhost::PixelDepth::U16) {
                std::uint16_t h = 0;
                std::memcpy(&h, row + x * 8 + c * 2, 2);
                // Host values above 32768 count as full scale. Adding 32768, half the divisor,
                // rounds to nearest: h = 3 gives (393210 + 32768) / 65536 = 6, where plain
                // truncation would give 5. host_sample16 turns that 6 back into 3.
                const long s = (long(std::min<std::uint16_t>(h, 32768)) * 2 * 65535 + 32768) / (2 * 32768);
                argb[c] = float(s) / 65535.0f;
            } else {
                std::memcpy(&argb[c], row + x * 16 + c * 4, 4);
            }
        }
        to_rgba(argb, out + std::size_t(x) * 4);
    }
}

Raster from_host_image(const dwhost::Image& image) {
    Raster r(image.width, image.height, sample_depth(image.depth));
    // Each row is written straight into the raster's own storage, which relies on the pixels of a
    // row lying one after another, four floats each.
    for (int y = 0; y < image.height; ++y) host_row_to_floats(image, y, r.pixel(0, y));
    return r;
}

RowSource host_image_rows(const dwhost::Image& image) {
    // One row buffer is shared by the closure and its copies and lives as long as any of them.
    // Each call overwrites it, so a returned row must be used or copied before the next is asked
    // for, and calls must not run at the same time.
    auto scratch = std::make_shared<std::vector<float>>(std::size_t(image.width) * 4);
    RowSource rows{image.width, image.height, [&image, scratch](int y) {
                       host_row_to_floats(image, y, scratch->data());
                       return static_cast<const float*>(scratch->data());
                   }};
    // Only 8-bit images offer their bytes directly, still in A, R, G, B order. The empty check
    // comes before row(0) is taken, and a reader must step by rowbytes rather than by width × 4.
    if (image.depth == dwhost::PixelDepth::U8 && !image.empty()) {
        rows.argb8 = image.row(0);
        rows.argb8_stride = image.rowbytes;
    }
    return rows;
}

}  // namespace dwcli
