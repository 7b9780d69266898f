// Draws the artwork of the effect-controls header and writes it as C++ data for the plug-in:
//   - the logo badge (a dark navy rounded badge carrying a small dot-screen ramp), straight-alpha
//     B,G,R,A, drawn procedurally with 8 x 8 supersampling;
//   - the two text blocks as 8-bit coverage masks, rasterised with FreeType: the product name with
//     its version and by-line, and the web domain with the About link.
// Each piece is made at display scales 1 and 2 and placed in the header's fixed rectangles; ink that
// would fall outside its rectangle is an error, so a font change cannot silently cut a glyph.
//
// usage: make_header_art REGULAR.ttf BOLD.ttf OUT_DIR   (writes OUT_DIR/header_art.h and .cpp)
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

struct Rect {
    int x, y, w, h;
};

// The rectangles the plug-in places the pieces in, per scale (index 0: scale 1, 1: scale 2).
constexpr Rect kLogoRect[2] = {{4, 9, 49, 28}, {8, 18, 98, 56}};
constexpr Rect kText1Rect[2] = {{60, 7, 149, 30}, {121, 17, 295, 57}};
constexpr Rect kText2Rect[2] = {{133, 27, 109, 10}, {266, 53, 217, 21}};

// Text layout in header (scale 1) pixels: pen start, baseline, pixel size. Block 2 must keep the
// domain inside the link's hit region (x 132..203) and "About", set flush right in the block, inside
// its own (x 211..242).
constexpr int kNameX = 60, kNameBaseline = 21, kNameSize = 16;
constexpr int kVersionGap = 3, kVersionSize = 9;
constexpr int kBylineX = 60, kBylineBaseline = 34, kBylineSize = 9;
constexpr int kDomainX = 133, kLinkBaseline = 34, kLinkSize = 9;

constexpr const char* kName = "Dotwright";
#ifndef DW_HEADER_VERSION
#error "DW_HEADER_VERSION names the version the header shows (the project's, from CMake)"
#endif
constexpr const char* kVersion = "v" DW_HEADER_VERSION;
constexpr const char* kByline = "by Orrelcode";
constexpr const char* kDomain = "orrelcode.com";
constexpr const char* kAbout = "About";

struct Mask {
    Rect r;  // placement in header pixels of this scale
    std::vector<std::uint8_t> a;
    long clipped = 0;  // coverage that fell outside the rectangle
    int ink_left = 1 << 20, ink_top = 1 << 20, ink_right = -(1 << 20), ink_bottom = -(1 << 20);
    explicit Mask(Rect rect) : r(rect), a(std::size_t(rect.w) * std::size_t(rect.h), 0) {}
    void put(int hx, int hy, std::uint8_t v) {
        if (v == 0) return;
        ink_left = std::min(ink_left, hx), ink_right = std::max(ink_right, hx + 1);
        ink_top = std::min(ink_top, hy), ink_bottom = std::max(ink_bottom, hy + 1);
        const int x = hx - r.x, y = hy - r.y;
        if (x < 0 || y < 0 || x >= r.w || y >= r.h) {
            clipped += v;
            return;
        }
        std::uint8_t& d = a[std::size_t(y) * std::size_t(r.w) + std::size_t(x)];
        d = std::max(d, v);
    }
};

class Font {
  public:
    Font(FT_Library lib, const char* path) {
        if (FT_New_Face(lib, path, 0, &face_) != 0)
            throw std::runtime_error(std::string("cannot open font ") + path);
    }
    ~Font() { FT_Done_Face(face_); }
    Font(const Font&) = delete;
    Font& operator=(const Font&) = delete;

    // Draws `s` into the mask with its pen starting at header x `x` on header baseline `baseline`;
    // returns the pen position after the text.
    int draw(Mask& m, int px, int x, int baseline, const std::string& s) const {
        FT_Set_Pixel_Sizes(face_, 0, FT_UInt(px));
        long pen = long(x) * 64;
        for (unsigned char ch : s) {
            if (FT_Load_Char(face_, ch, kLoad | FT_LOAD_RENDER) != 0)
                throw std::runtime_error("glyph missing from the font");
            const FT_GlyphSlot g = face_->glyph;
            const FT_Bitmap& b = g->bitmap;
            const int gx = int((pen + 32) >> 6) + g->bitmap_left;
            const int gy = baseline - g->bitmap_top;
            for (unsigned row = 0; row < b.rows; ++row)
                for (unsigned col = 0; col < b.width; ++col)
                    m.put(gx + int(col), gy + int(row), b.buffer[long(row) * b.pitch + long(col)]);
            pen += g->advance.x;
        }
        return int((pen + 32) >> 6);
    }

  private:
    static constexpr FT_Int32 kLoad = FT_LOAD_TARGET_LIGHT;
    FT_Face face_ = nullptr;
};

Mask make_text1(const Font& regular, const Font& bold, int s) {
    Mask m(kText1Rect[s - 1]);
    const int end = bold.draw(m, kNameSize * s, kNameX * s, kNameBaseline * s, kName);
    regular.draw(m, kVersionSize * s, end + kVersionGap * s, kNameBaseline * s, kVersion);
    regular.draw(m, kBylineSize * s, kBylineX * s, kBylineBaseline * s, kByline);
    return m;
}

Mask make_text2(const Font& regular, int s) {
    Mask m(kText2Rect[s - 1]);
    const int domain_end = regular.draw(m, kLinkSize * s, kDomainX * s, kLinkBaseline * s, kDomain);
    // "About" ends flush with the block: measure where its ink ends for a pen at 0.
    Mask probe({-1000, -1000, 4000, 4000});
    regular.draw(probe, kLinkSize * s, 0, 0, kAbout);
    const Rect& block = kText2Rect[s - 1];
    const int about_x = block.x + block.w - probe.ink_right;
    if (domain_end > 203 * s || about_x < 211 * s)
        throw std::runtime_error("the link texts do not fit their click regions at this font size");
    regular.draw(m, kLinkSize * s, about_x, kLinkBaseline * s, kAbout);
    return m;
}

// ---- logo badge -------------------------------------------------------------------------------------

struct Colour {
    double r, g, b;
};
constexpr Colour kNavy{0x16, 0x23, 0x42};
constexpr Colour kRim{0x2C, 0x40, 0x6E};
constexpr Colour kDot{0xF2, 0xE8, 0xCF};
constexpr Colour kAccent{0xE8, 0x40, 0x2A};

// Signed distance to a rounded rectangle [0,w] x [0,h] with corner radius r (negative inside).
double rounded_rect_distance(double x, double y, double w, double h, double r) {
    const double qx = std::fabs(x - w / 2) - (w / 2 - r);
    const double qy = std::fabs(y - h / 2) - (h / 2 - r);
    const double ox = std::max(qx, 0.0), oy = std::max(qy, 0.0);
    return std::hypot(ox, oy) + std::min(std::max(qx, qy), 0.0) - r;
}

// Colour of the badge at logical point (x, y) in badge pixels (49 x 28), or false outside it.
bool badge_colour(double x, double y, Colour& out) {
    const double d = rounded_rect_distance(x, y, 49, 28, 6);
    if (d > 0) return false;
    out = d > -1.0 ? kRim : kNavy;
    // A dot screen ramp on a lattice turned 45 degrees: dots grow from left to right, as a tone
    // ramp printed in halftone does; one dot near the right end is the accent colour.
    constexpr double kPitch = 5.0;
    const auto cell = [&](double px, double py, double& cx, double& cy) {
        const double cu = std::round((px + py) / kPitch), cv = std::round((px - py) / kPitch);
        cx = (cu + cv) * kPitch / 2;
        cy = (cu - cv) * kPitch / 2;
    };
    double cx, cy, ax, ay;
    cell(x, y, cx, cy);
    cell(40, 14, ax, ay);
    if (cx < 6 || cx > 44 || cy < 5 || cy > 23) return true;
    const double t = (cx - 6) / 38;  // 0 at the left, 1 at the right
    const double radius = 0.4 + 1.3 * t;
    if (std::hypot(x - cx, y - cy) <= radius) out = (cx == ax && cy == ay) ? kAccent : kDot;
    return true;
}

std::vector<std::uint8_t> make_logo(int s) {
    const Rect r = kLogoRect[s - 1];
    std::vector<std::uint8_t> px(std::size_t(r.w) * std::size_t(r.h) * 4, 0);
    constexpr int kSub = 8;
    for (int y = 0; y < r.h; ++y) {
        for (int x = 0; x < r.w; ++x) {
            double n = 0, acc[3] = {0, 0, 0};
            for (int sy = 0; sy < kSub; ++sy) {
                for (int sx = 0; sx < kSub; ++sx) {
                    Colour c;
                    const double lx = (x + (sx + 0.5) / kSub) / s, ly = (y + (sy + 0.5) / kSub) / s;
                    if (!badge_colour(lx, ly, c)) continue;
                    n += 1;
                    acc[0] += c.r, acc[1] += c.g, acc[2] += c.b;
                }
            }
            if (n == 0) continue;
            std::uint8_t* p = &px[(std::size_t(y) * std::size_t(r.w) + std::size_t(x)) * 4];
            p[0] = std::uint8_t(std::lround(acc[2] / n));  // straight alpha: colour of the covered part
            p[1] = std::uint8_t(std::lround(acc[1] / n));
            p[2] = std::uint8_t(std::lround(acc[0] / n));
            p[3] = std::uint8_t(std::lround(255.0 * n / (kSub * kSub)));
        }
    }
    return px;
}

// ---- output -------------------------------------------------------------------------------------------

void emit_array(std::FILE* f, const char* name, const std::vector<std::uint8_t>& bytes) {
    std::fprintf(f, "\nconst std::uint8_t %s[%zu] = {", name, bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i)
        std::fprintf(f, "%s0x%02x,", i % 20 == 0 ? "\n    " : "", bytes[i]);
    std::fprintf(f, "\n};\n");
}

void write_file(const std::string& path, const std::string& text) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(text.data(), 1, text.size(), f) != text.size() || std::fclose(f) != 0)
        throw std::runtime_error("cannot write " + path);
}

std::string rect_constants(const char* name, const Rect& r) {
    char buf[160];
    std::snprintf(buf, sizeof buf, "inline constexpr ArtRect %s{%d, %d, %d, %d};\n", name, r.x, r.y, r.w,
                  r.h);
    return buf;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: make_header_art REGULAR.ttf BOLD.ttf OUT_DIR\n");
        return 2;
    }
    try {
        FT_Library lib;
        if (FT_Init_FreeType(&lib) != 0) throw std::runtime_error("cannot start FreeType");
        std::vector<std::uint8_t> logo[2], text1[2], text2[2];
        {
            const Font regular(lib, argv[1]);
            const Font bold(lib, argv[2]);
            for (int s = 1; s <= 2; ++s) {
                logo[s - 1] = make_logo(s);
                Mask t1 = make_text1(regular, bold, s);
                Mask t2 = make_text2(regular, s);
                for (const Mask* m : {&t1, &t2})
                    if (m->clipped > 0)
                        throw std::runtime_error(
                            "text ink (" + std::to_string(m->ink_left) + ", " + std::to_string(m->ink_top) +
                            ")-(" + std::to_string(m->ink_right) + ", " + std::to_string(m->ink_bottom) +
                            ") falls outside its rectangle at scale " + std::to_string(s));
                text1[s - 1] = std::move(t1.a);
                text2[s - 1] = std::move(t2.a);
            }
        }
        FT_Done_FreeType(lib);

        const std::string dir = argv[3];
        std::string h =
            "// Generated by tools/make_header_art from DejaVu Sans; do not edit. Regenerate with the\n"
            "// regen_header_art target.\n"
            "// The header's artwork at display scales 1 and 2, placed in header pixels of that scale:\n"
            "// logo badge as straight-alpha B,G,R,A rows, text blocks as 8-bit coverage rows.\n"
            "#pragma once\n\n#include <cstdint>\n\nnamespace dw::plugin::art {\n\n"
            "struct ArtRect {\n    int x, y, width, height;\n};\n\n"
            "// The version the text shows; the effect checks it against its own when it is built.\n"
            "inline constexpr const char kDrawnVersion[] = \"" DW_HEADER_VERSION "\";\n\n";
        const char* suffix[2] = {"1", "2"};
        for (int i = 0; i < 2; ++i) {
            h += rect_constants(("kLogoRect" + std::string(suffix[i])).c_str(), kLogoRect[i]);
            h += rect_constants(("kText1Rect" + std::string(suffix[i])).c_str(), kText1Rect[i]);
            h += rect_constants(("kText2Rect" + std::string(suffix[i])).c_str(), kText2Rect[i]);
        }
        h += "\n";
        for (int i = 0; i < 2; ++i) {
            h += "extern const std::uint8_t kLogo" + std::string(suffix[i]) + "[" +
                 std::to_string(logo[i].size()) + "];\n";
            h += "extern const std::uint8_t kText1_" + std::string(suffix[i]) + "[" +
                 std::to_string(text1[i].size()) + "];\n";
            h += "extern const std::uint8_t kText2_" + std::string(suffix[i]) + "[" +
                 std::to_string(text2[i].size()) + "];\n";
        }
        h += "\n}  // namespace dw::plugin::art\n";
        write_file(dir + "/header_art.h", h);

        std::string cpp_path = dir + "/header_art.cpp";
        std::FILE* f = std::fopen(cpp_path.c_str(), "wb");
        if (!f) throw std::runtime_error("cannot write " + cpp_path);
        std::fprintf(f,
                     "// Generated by tools/make_header_art; do not edit.\n// clang-format off\n"
                     "#include \"plugin/resources/header_art.h\"\n\nnamespace dw::plugin::art {\n");
        for (int i = 0; i < 2; ++i) {
            emit_array(f, ("kLogo" + std::string(suffix[i])).c_str(), logo[i]);
            emit_array(f, ("kText1_" + std::string(suffix[i])).c_str(), text1[i]);
            emit_array(f, ("kText2_" + std::string(suffix[i])).c_str(), text2[i]);
        }
        std::fprintf(f, "\n}  // namespace dw::plugin::art\n");
        if (std::fclose(f) != 0) throw std::runtime_error("cannot write " + cpp_path);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make_header_art: %s\n", e.what());
        return 1;
    }
    return 0;
}
