/*
 * Gives the image codecs common helpers for message text, signature matching, EXIF orientation and
 * turning float samples into integers. The functions share no state and can be called in any
 * order. exif_orientation falls back to 1, for which oriented returns its input unchanged, so one
 * result can go straight into the other. to_u8 and to_u16 pass a sample through unit first, which
 * keeps it in the range round_non_negative needs.
 */
#include "imageio/codec_util.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

namespace dwcli::codec {

std::string lower(std::string s) {
    // std::tolower is undefined for most negative values, so a char above 127 has to arrive as
    // unsigned char.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

std::string listed(const std::vector<std::string>& items, const char* last_word) {
    std::string text;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) text += i + 1 == items.size() ? std::string(" ") + last_word + " " : std::string(", ");
        text += items[i];
    }
    return text;
}

bool holds(const std::uint8_t* head, std::size_t size, const char* magic, std::size_t length,
           std::size_t at) {
    // The size is tested first, so memcmp never reads past a head shorter than the signature.
    return size >= at + length && std::memcmp(head + at, magic, length) == 0;
}

bool fully_opaque(const Raster& image) {
    for (std::size_t i = 3; i < image.rgba.size(); i += 4)
        if (image.rgba[i] < 1.0f) return false;
    return true;
}

namespace {

// std::lround of x for 0 <= x < 2^31, without a call into the C library: x - i is exact for the whole
// part i of a non-negative float, so the comparison with one half decides as lround does (halves away
// from zero).
inline std::uint32_t round_non_negative(float x) {
    const auto i = static_cast<std::uint32_t>(x);
    return i + (x - static_cast<float>(i) >= 0.5f ? 1u : 0u);
}

// Clamped to 0..1; NaN and infinities are 0.
inline float unit(float v) {
    // The finite test comes first because std::clamp passes NaN through, and converting NaN to an
    // integer is undefined.
    return std::isfinite(v) ? std::clamp(v, 0.0f, 1.0f) : 0.0f;
}

}  // namespace

unsigned char to_u8(float v) {
    return static_cast<unsigned char>(round_non_negative(unit(v) * 255.0f));
}

std::uint16_t to_u16(float v) {
    return static_cast<std::uint16_t>(round_non_negative(unit(v) * 65535.0f));
}

Raster oriented(Raster in, int orientation) {
    if (orientation < 2 || orientation > 8) return in;
    const int W = in.width, H = in.height;
    const bool turned = orientation >= 5;
    Raster out(turned ? H : W, turned ? W : H, in.depth);
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x) {
            // x, y walk the output; sx, sy name the source pixel. With orientation 6 a 3 x 2 input
            // gives a 2 x 3 output whose (0, 0) comes from (0, 1) and whose (1, 2) comes from (2,
            // 0): a clockwise quarter turn.
            int sx = x, sy = y;
            switch (orientation) {
                case 2: sx = W - 1 - x; break;
                case 3: sx = W - 1 - x; sy = H - 1 - y; break;
                case 4: sy = H - 1 - y; break;
                case 5: sx = y; sy = x; break;
                case 6: sx = y; sy = H - 1 - x; break;
                case 7: sx = W - 1 - y; sy = H - 1 - x; break;
                case 8: sx = W - 1 - y; sy = x; break;
                default: break;
            }
            std::memcpy(out.pixel(x, y), in.pixel(sx, sy), 4 * sizeof(float));
        }
    return out;
}

int exif_orientation(const unsigned char* d, std::size_t size) {
    // "Exif\0\0", then a TIFF header: byte order, 42, offset of the first directory.
    if (size < 14 || std::memcmp(d, "Exif\0\0", 6) != 0) return 1;
    // TIFF offsets count from the byte order mark, hence t and n. The 14-byte minimum leaves n at
    // least 8, enough for u32(4).
    const unsigned char* t = d + 6;
    const std::size_t n = size - 6;
    const bool little = t[0] == 'I' && t[1] == 'I';
    if (!little && !(t[0] == 'M' && t[1] == 'M')) return 1;
    const auto u16 = [&](std::size_t at) -> unsigned {
        return little ? unsigned(t[at] | (t[at + 1] << 8)) : unsigned((t[at] << 8) | t[at + 1]);
    };
    const auto u32 = [&](std::size_t at) -> std::size_t {
        return little ? std::size_t(u16(at)) | (std::size_t(u16(at + 2)) << 16)
                      : (std::size_t(u16(at)) << 16) | std::size_t(u16(at + 2));
    };
    if (u16(2) != 42) return 1;
    const std::size_t ifd = u32(4);
    if (ifd + 2 > n) return 1;
    const unsigned entries = u16(ifd);
    for (unsigned i = 0; i < entries; ++i) {
        const std::size_t e = ifd + 2 + std::size_t(i) * 12;
        // u16 and u32 check no bounds, so an entry must fit whole before it is read; an overstated
        // count ends here with 1.
        if (e + 12 > n) return 1;
        if (u16(e) == 0x0112) {  // Orientation, a SHORT stored in the value field
            const unsigned v = u16(e + 8);
            return v >= 1 && v <= 8 ? int(v) : 1;
        }
    }
    return 1;
}

}  // namespace dwcli::codec
