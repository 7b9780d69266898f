/*
 * Joins the raw byte arrays of the drawn artwork with their placement in two constant tables, one
 * per display scale, each holding a logo and two text masks. Array sizes and the drawn version are
 * checked at compile time, so a mismatch stops the build. At run time header_art only picks a
 * table, and the tables point into the arrays without copying pixels.
 */
#include "plugin/header_bitmaps.h"

// Drawn by tools/make_header_art (target regen_header_art) and committed, so the build needs no fonts.
#include "plugin/resources/header_art.h"

#include <string_view>

#include "plugin/version.h"

namespace dw::plugin {

namespace {

// A logo takes 4 bytes per pixel, a mask 1; a wrong size would make the row arithmetic of the
// drawing code read the wrong bytes.
static_assert(sizeof(art::kLogo1) == std::size_t(art::kLogoRect1.width) * art::kLogoRect1.height * 4);
static_assert(sizeof(art::kLogo2) == std::size_t(art::kLogoRect2.width) * art::kLogoRect2.height * 4);
static_assert(sizeof(art::kText1_1) == std::size_t(art::kText1Rect1.width) * art::kText1Rect1.height);
static_assert(sizeof(art::kText1_2) == std::size_t(art::kText1Rect2.width) * art::kText1Rect2.height);
static_assert(sizeof(art::kText2_1) == std::size_t(art::kText2Rect1.width) * art::kText2Rect1.height);
static_assert(sizeof(art::kText2_2) == std::size_t(art::kText2Rect2.width) * art::kText2Rect2.height);
static_assert(
    std::string_view(art::kDrawnVersion) == DW_EFFECT_VERSION_TEXT,
    "the header artwork shows another version than the project's: build the regen_header_art target");

constexpr HeaderLogo logo(const art::ArtRect& r, const std::uint8_t* bgra) {
    return {r.x, r.y, r.width, r.height, bgra};
}
constexpr HeaderMask mask(const art::ArtRect& r, const std::uint8_t* a) {
    return {r.x, r.y, r.width, r.height, a};
}

const HeaderArt kArt1{logo(art::kLogoRect1, art::kLogo1), mask(art::kText1Rect1, art::kText1_1),
                      mask(art::kText2Rect1, art::kText2_1)};
const HeaderArt kArt2{logo(art::kLogoRect2, art::kLogo2), mask(art::kText1Rect2, art::kText1_2),
                      mask(art::kText2Rect2, art::kText2_2)};

}  // namespace

// The tables have static storage, so the reference never expires.
const HeaderArt& header_art(int scale) {
    return scale == 2 ? kArt2 : kArt1;
}

}  // namespace dw::plugin
