// Renders the contact sheet: every pattern over a tone ramp, the eleven element shapes, the six
// colour modes on a photograph and the mask edge effects, each sheet one labelled PNG file.
//
// usage: contact_sheet_gen OUTPUT_DIR PHOTO.png
#include "kernel_harness.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using dwt::Image;
using dwt::Look;
using dwt::Rect;
using dwt::Rgb;

// ---- labels: a 5 x 7 pixel font ---------------------------------------------------------------

struct Glyph {
    char c;
    // Rows run from top to bottom. 'A' begins with 14, binary 01110, so its top row lights the
    // three middle columns.
    unsigned char rows[7];  // bit 4 is the leftmost column
};

// clang-format off
const Glyph kFont[] = {
    {'A', {14, 17, 17, 31, 17, 17, 17}}, {'B', {30, 17, 17, 30, 17, 17, 30}}, {'C', {14, 17, 16, 16, 16, 17, 14}},
    {'D', {30, 17, 17, 17, 17, 17, 30}}, {'E', {31, 16, 16, 30, 16, 16, 31}}, {'F', {31, 16, 16, 30, 16, 16, 16}},
    {'G', {14, 17, 16, 23, 17, 17, 15}}, {'H', {17, 17, 17, 31, 17, 17, 17}}, {'I', {14, 4, 4, 4, 4, 4, 14}},
    {'J', {7, 2, 2, 2, 2, 18, 12}},      {'K', {17, 18, 20, 24, 20, 18, 17}}, {'L', {16, 16, 16, 16, 16, 16, 31}},
    {'M', {17, 27, 21, 21, 17, 17, 17}}, {'N', {17, 17, 25, 21, 19, 17, 17}}, {'O', {14, 17, 17, 17, 17, 17, 14}},
    {'P', {30, 17, 17, 30, 16, 16, 16}}, {'Q', {14, 17, 17, 17, 21, 18, 13}}, {'R', {30, 17, 17, 30, 20, 18, 17}},
    {'S', {15, 16, 16, 14, 1, 1, 30}},   {'T', {31, 4, 4, 4, 4, 4, 4}},       {'U', {17, 17, 17, 17, 17, 17, 14}},
    {'V', {17, 17, 17, 17, 17, 10, 4}},  {'W', {17, 17, 17, 21, 21, 21, 10}}, {'X', {17, 17, 10, 4, 10, 17, 17}},
    {'Y', {17, 17, 10, 4, 4, 4, 4}},     {'Z', {31, 1, 2, 4, 8, 16, 31}},     {'0', {14, 17, 19, 21, 25, 17, 14}},
    {'1', {4, 12, 4, 4, 4, 4, 14}},      {'2', {14, 17, 1, 2, 4, 8, 31}},     {'3', {31, 2, 4, 2, 1, 17, 14}},
    {'4', {2, 6, 10, 18, 31, 2, 2}},     {'5', {31, 16, 30, 1, 1, 17, 14}},   {'6', {6, 8, 16, 30, 17, 17, 14}},
    {'7', {31, 1, 2, 4, 8, 8, 8}},       {'8', {14, 17, 17, 14, 17, 17, 14}}, {'9', {14, 17, 17, 15, 1, 2, 12}},
    {'-', {0, 0, 0, 31, 0, 0, 0}},       {'+', {0, 4, 4, 31, 4, 4, 0}},       {'.', {0, 0, 0, 0, 0, 12, 12}},
    {'%', {24, 25, 2, 4, 8, 19, 3}},     {'/', {0, 1, 2, 4, 8, 16, 0}},       {'(', {2, 4, 8, 8, 8, 4, 2}},
    {')', {8, 4, 2, 2, 2, 4, 8}},        {':', {0, 12, 12, 0, 12, 12, 0}},
};
// clang-format on

const Glyph* glyph_of(char c) {
    // The table holds capitals only, so lower case is folded first: 'd' is looked up as 'D'.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    for (const Glyph& g : kFont)
        if (g.c == c) return &g;
    // A character with no entry, such as the space in a label, gives null and the caller has to
    // test for it.
    return nullptr;
}

// Text at (x, y), each font pixel drawn as scale x scale image pixels.
void draw_text(Image& img, int x, int y, const std::string& text, Rgb col, int scale = 1) {
    for (char ch : text) {
        const Glyph* g = glyph_of(ch);
        if (g != nullptr) {
            for (int r = 0; r < 7; ++r)
                for (int c = 0; c < 5; ++c)
                    if ((g->rows[r] >> (4 - c)) & 1)
                        for (int sy = 0; sy < scale; ++sy)
                            for (int sx = 0; sx < scale; ++sx) {
                                // Font pixel (r, c) becomes a block of image pixels. At scale 2,
                                // column 3 covers x + 6 and x + 7.
                                int px = x + c * scale + sx;
                                int py = y + r * scale + sy;
                                // Text that runs past an edge is cut pixel by pixel, so a long
                                // label needs no measuring beforehand. The write below stores blue
                                // first and red third, the reverse of the order in Rgb.
                                if (px >= 0 && py >= 0 && px < img.w && py < img.h)
                                    img.at(px, py) = DW_F4{col[2], col[1], col[0], 1.0f};
                            }
        }
        // Five columns and one blank make the advance. It also runs for characters without a
        // glyph, which is how a space leaves its gap.
        x += 6 * scale;
    }
}

// ---- sheets -----------------------------------------------------------------------------------

constexpr int kLabel = 14;  // label strip under every tile
const Rgb kBlack = {0, 0, 0};
const Rgb kWhite = {1, 1, 1};

// A sheet of cols x rows tiles of tw x th pixels, each with a label strip, on white.
struct Sheet {
    // The row count is not kept, as it only sizes the image. The caller must keep tile numbers
    // below columns times rows, because put() does not check them.
    int cols, tw, th;
    Image img;
    // Tiles have 8 pixels between them and around the border. Six columns and four rows of 240 x
    // 150 tiles give 6 * 248 + 8 = 1496 by 4 * 172 + 8 = 696 pixels.
    Sheet(int c, int r, int w, int h)
        : cols(c), tw(w), th(h), img(c * (w + 8) + 8, r * (h + kLabel + 8) + 8) {
        for (DW_F4& p : img.px) p = DW_F4{1, 1, 1, 1};
    }
    // Tiles are numbered along the rows. In a six-column sheet of 240 x 150 tiles, n = 7 is column
    // 1, row 1, and starts at (256, 180).
    void put(int n, const Image& tile, const std::string& label) {
        int x0 = 8 + (n % cols) * (tw + 8);
        int y0 = 8 + (n / cols) * (th + kLabel + 8);
        // Flattening onto white first lets transparent parts of a render show the same white as
        // the sheet around them.
        Image flat = dwt::over(tile, Rgb{1, 1, 1});
        // Only the overlap of tile and cell is copied: a larger tile is cropped, a smaller one
        // leaves white at its right and bottom.
        for (int y = 0; y < tile.h && y < th; ++y)
            for (int x = 0; x < tile.w && x < tw; ++x) img.at(x0 + x, y0 + y) = flat.at(x, y);
        // Starting 4 pixels below the cell, the 7-pixel glyphs end 3 pixels above the bottom of
        // the 14-pixel strip.
        draw_text(img, x0, y0 + th + 4, label, kBlack);
    }
};

// A layer that runs from white at the left to black at the right.
Image tone_ramp(int w, int h) {
    Image img(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // The tone is sampled at pixel centres, so neither end is quite pure: at 240 pixels
            // wide it runs from about 0.998 down to 0.002.
            float v = 1.0f - (static_cast<float>(x) + 0.5f) / static_cast<float>(w);
            img.at(x, y) = DW_F4{v, v, v, 1.0f};
        }
    return img;
}

// The layer's full rectangle is passed for both rectangles of the frame, so nothing is cropped
// here. All the sheets render through this function.
Image render_look(const Look& look, const Image& layer) {
    Rect r{0, 0, layer.w, layer.h};
    dwt::Frame f = dwt::build_frame(look, r, r);
    return dwt::render(f, layer);
}

// A failed write is reported and returned, not fatal, which lets main() carry on with the
// remaining sheets.
bool save(const Image& img, const std::string& path) {
    std::string err;
    if (!dwt::write_png(path, img, &err)) {
        std::fprintf(stderr, "contact_sheet: %s\n", err.c_str());
        return false;
    }
    std::printf("wrote %s\n", path.c_str());
    return true;
}

bool patterns_sheet(const std::string& dir) {
    const int tw = 240, th = 150;
    Sheet sheet(6, 4, tw, th);
    Image layer = tone_ramp(tw, th);
    for (int p = 0; p < DW_NUM_PATTERNS; ++p) {
        // A fresh Look for each tile keeps the settings of one tile out of the next.
        Look look;
        look.pattern = p;
        look.size = 16.0f;
        look.ignore_edges = true;
        // The pattern number is also the cell number, so the 6 x 4 grid has room for 24 patterns;
        // more of them need a larger grid.
        sheet.put(p, render_look(look, layer), std::to_string(p) + " " + dwt::pattern_row(p).name);
    }
    return save(sheet.img, dir + "/patterns.png");
}

bool shapes_sheet(const std::string& dir) {
    // Indexed by shape number, so the order matters. A shape added without a name here would leave
    // a null pointer, which the label below cannot be built from.
    static const char* const names[DW_NUM_SHAPES] = {"Auto",    "Circle",   "Euclidean", "Square",
                                                     "Diamond", "Triangle", "Hexagon",   "Star",
                                                     "Cross",   "Ring",     "Heart"};
    const int tw = 240, th = 130;
    Sheet sheet(4, 3, tw, th);
    Image layer = tone_ramp(tw, th);
    for (int s = 0; s < DW_NUM_SHAPES; ++s) {
        Look look;
        // The pattern stays fixed so that the tiles differ in shape alone.
        look.pattern = DW_PAT_GRID;
        look.shape = s;
        look.size = 20.0f;
        look.ignore_edges = true;
        sheet.put(s, render_look(look, layer), std::to_string(s) + " " + names[s]);
    }
    return save(sheet.img, dir + "/shapes.png");
}

bool color_modes_sheet(const std::string& dir, const Image& photo) {
    // Indexed by colour mode number; the order must follow those numbers or the tiles are labelled
    // wrongly.
    static const char* const names[6] = {"Single Ink", "Duotone",         "CMYK",
                                         "RGB",        "Original Colors", "Knockout"};
    // Cells take the photograph's size, so the sheet grows with it: a 600 x 400 photograph gives
    // 1832 x 1274 pixels. Seven of the nine cells are filled.
    Sheet sheet(3, 3, photo.w, photo.h);
    // The untouched photograph takes cell 0 for comparison, which moves mode cm to cell cm + 1.
    sheet.put(0, photo, "Layer");
    for (int cm = 0; cm < 6; ++cm) {
        Look look;
        look.color_mode = cm;
        // This call is given nothing but the look, so the colour mode has to be set before it. The
        // paper colours below come after it, so that they have the last word.
        dwt::default_inks(look);
        look.size = 7.0f;
        look.tone_src = DW_TONE_AUTO;
        look.background = DW_BG_PAPER_LAYER;
        if (cm == DW_CM_RGB) look.paper = kBlack;  // light adds up on black
        if (cm == DW_CM_KNOCKOUT) look.paper = Rgb{0.95f, 0.93f, 0.86f};
        sheet.put(cm + 1, render_look(look, photo), names[cm]);
    }
    return save(sheet.img, dir + "/color_modes.png");
}

// A five-pointed star outline, as planning would flatten a mask path (world units).
dwt::Outline star_mask(float cx, float cy, float r_out, float r_in) {
    dwt::Outline o;
    for (int i = 0; i < 10; ++i) {
        // The first point lies straight up, as y grows downwards, and each further point is 36
        // degrees on.
        double a = -3.14159265358979 / 2.0 + i * 3.14159265358979 / 5.0;
        // Even points are tips and odd ones are notches, which makes five of each.
        double r = (i % 2 == 0) ? r_out : r_in;
        // Points are stored flat as x, y pairs, 20 floats in all, and the first point is not
        // repeated at the end.
        o.pts.push_back(static_cast<float>(cx + r * std::cos(a)));
        o.pts.push_back(static_cast<float>(cy + r * std::sin(a)));
    }
    return o;
}

bool mask_sheet(const std::string& dir) {
    const int tw = 240, th = 220;
    Sheet sheet(4, 3, tw, th);
    // A flat grey layer leaves the mask settings as the one difference between tiles.
    Image layer = dwt::solid(tw, th, 0.45f, 0.45f, 0.45f);
    struct Case {
        const char* name;
        // A plain function pointer is enough because none of the lambdas captures anything.
        void (*set)(Look&);
    };
    // Each case changes only a few fields of the common look set up in the loop. The first turns
    // the feather of 36 off, while the others keep it. The twelve cases fill the 4 x 3 sheet, so
    // another one needs another row.
    const Case cases[] = {
        {"No mask effect", [](Look& l) { l.feather = 0.0f; }},
        {"Feather inside", [](Look& l) { l.feather_pos = DW_FPOS_INSIDE; }},
        {"Feather centered", [](Look& l) { l.feather_pos = DW_FPOS_CENTERED; }},
        {"Feather outside", [](Look& l) { l.feather_pos = DW_FPOS_OUTSIDE; }},
        {"Dissolve", [](Look& l) { l.fade = DW_FADE_DISSOLVE; }},
        {"Scatter",
         [](Look& l) {
             l.rand_pos = 1.0f;
             l.rand_rot = 90.0f;
             l.rand_scale = 0.5f;
         }},
        {"Dropout", [](Look& l) { l.dropout = 0.7f; }},
        {"Recolour",
         [](Look& l) {
             l.edge_mix = 1.0f;
             l.rand_color = 0.5f;
         }},
        {"Clip", [](Look& l) { l.clip = true; }},
        {"Clip + outside",
         [](Look& l) {
             l.clip = true;
             l.feather_pos = DW_FPOS_OUTSIDE;
         }},
        {"Roughness",
         [](Look& l) {
             l.roughness = 16.0f;
             l.roughness_size = 40.0f;
         }},
        {"Inverted shape", [](Look& l) { l.invert_shape = true; }},
    };
    int n = 0;
    for (const Case& c : cases) {
        Look look;
        look.pattern = DW_PAT_GRID_DOTS_ANGLE;
        look.size = 9.0f;
        look.shape = DW_SHAPE_CIRCLE;
        look.tone_src = DW_TONE_FULL;
        look.ink_max = 0.55f;
        look.inks = {Rgb{0.1f, 0.1f, 0.35f}, Rgb{0.9f, 0.2f, 0.1f}, Rgb{0.1f, 0.6f, 0.2f},
                     Rgb{0.95f, 0.7f, 0.1f}};
        look.edge_color = Rgb{0.9f, 0.1f, 0.3f};
        // tinted paper, so that a clip shows as cut paper against the sheet's white
        look.background = DW_BG_PAPER_FULL;
        look.paper = Rgb{0.93f, 0.9f, 0.8f};
        look.feather = 36.0f;
        // The centre sits 8 pixels low because the star reaches 100 pixels up but only about 81
        // down (100 * cos 36). It spans y = 18 to 199 of the 220 rows, nearly equal margins.
        look.masks.push_back(star_mask(tw / 2.0f, th / 2.0f + 8.0f, 100.0f, 48.0f));
        // The case must come after the common settings, or they would overwrite it; the first
        // case's feather of 0 would go back to 36.
        c.set(look);
        sheet.put(n++, render_look(look, layer), c.name);
    }
    return save(sheet.img, dir + "/mask_edges.png");
}

}  // namespace

int main(int argc, char** argv) {
    // Exit status 2 means a wrong call, 1 a failure while working, and 0 that every sheet was
    // written.
    if (argc != 3) {
        std::fprintf(stderr, "usage: contact_sheet_gen OUTPUT_DIR PHOTO.png\n");
        return 2;
    }
    std::string dir = argv[1];
    std::error_code ec;
    // A folder that already exists is no error here, and the error_code form reports failures
    // without throwing.
    std::filesystem::create_directories(dir, ec);
    if (ec) {
        std::fprintf(stderr, "contact_sheet: cannot create %s: %s\n", dir.c_str(), ec.message().c_str());
        return 1;
    }
    Image photo;
    std::string err;
    // The photograph is read before any sheet is rendered, so a bad path ends the run early.
    if (!dwt::read_png(argv[2], photo, &err)) {
        std::fprintf(stderr, "contact_sheet: %s\n", err.c_str());
        return 1;
    }
    bool ok = patterns_sheet(dir);
    // The call stands to the left of && so that it runs even after an earlier sheet failed; the
    // other way round, the sheet would be skipped.
    ok = shapes_sheet(dir) && ok;
    ok = color_modes_sheet(dir, photo) && ok;
    ok = mask_sheet(dir) && ok;
    return ok ? 0 : 1;
}
