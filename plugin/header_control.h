// The Effect Controls header: logo badge, name, version, by-line, web link and About link, drawn as one
// cached image per colour scheme, display scale and pixel layout.
#pragma once

#include <cstdint>
#include <vector>

#include "hostapi/hostapi.h"

namespace dw::plugin {

struct HeaderImage {
    std::int32_t scale = 1;
    std::uint8_t text_rgb[3] = {};
    std::uint8_t link_rgb[3] = {};
    bool argb = false;  // A,R,G,B bytes per pixel instead of B,G,R,A
    std::vector<std::uint8_t>
        pixels;  // (262 * scale) x (46 * scale), rows 1048 * scale bytes, straight alpha
};

inline constexpr int kHeaderCacheLimit = 64;

enum class HeaderRegion { None, About, Link, Logo };

// Region under a point in header coordinates.
HeaderRegion header_region(std::int64_t x, std::int64_t y);

// Top of the header inside the control frame (vertically centred when the frame is taller).
A_long header_top(const PF_Rect& frame);

// Text and link colours from the host's interface colours, with contrast repairs.
void PickHeaderColors(SPBasicSuite* basic_suite, std::uint8_t text_rgb[3], std::uint8_t link_rgb[3]);

// The cached image for the request; the entry stays owned by the cache.
const HeaderImage& GetHeaderImage(int scale, const std::uint8_t text_rgb[3], const std::uint8_t link_rgb[3],
                                  bool argb);

// Entries in the cache right now.
int header_cache_size();

}  // namespace dw::plugin
