// The stored artwork of the header: the logo badge (straight-alpha B,G,R,A) and the two text blocks
// (8-bit coverage), with their placement in header pixels of the given scale.
#pragma once

#include <cstdint>

namespace dw::plugin {

struct HeaderLogo {
    int x, y, width, height;
    const std::uint8_t* bgra;  // rows of width * 4 bytes, no gaps
};

struct HeaderMask {
    int x, y, width, height;
    const std::uint8_t* coverage;  // rows of width bytes, no gaps; 0 none .. 255 full
};

struct HeaderArt {
    HeaderLogo logo;
    HeaderMask text1;  // name, version and by-line, in the text colour
    HeaderMask text2;  // web domain and "About", in the link colour
};

// Scale 1 or 2 (any other value gives scale 1).
const HeaderArt& header_art(int scale);

}  // namespace dw::plugin
