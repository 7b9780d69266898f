/*
 * Learns what each colour preset does by having the effect apply it, then presents the results as
 * a text table, JSON or an image. color_presets() drives the host and returns plain records; the
 * three presenters work from those records alone and need no host. plates_of_mode() decides how
 * many inks a record holds, so its text and RGB ink lists have equal length.
 */
#include "cli/presets_command.h"

#include "cli/resources/label_font.h"

#include "frontend/param_values.h"

#include <algorithm>
#include <sstream>

namespace dwcli {

using dwhost::ParamDesc;

int plates_of_mode(const std::string& mode) {
    if (mode == "Duotone") return 2;
    if (mode == "CMYK") return 4;
    if (mode == "RGB") return 3;
    // Elements take the layer's own colour (Original Colors) or let the layer show through (Knockout).
    if (mode == "Original Colors" || mode.starts_with("Knockout")) return 0;
    // Any mode not named above counts as one ink, so a mode with more plates needs its own line.
    // color_presets() uses the result as a bound into an array of four ink controls, so it must
    // not exceed 4.
    return 1;
}

std::vector<ColorPreset> color_presets(dwhost::Host& host) {
    const int preset = host.param_index("Color Preset");
    const int mode = host.param_index("Color Mode");
    const int background = host.param_index("Background");
    const int paper = host.param_index("Paper");
    int inks[4];
    for (int i = 0; i < 4; ++i) inks[i] = host.param_index("Ink " + std::to_string(i + 1));
    const auto rgb = [&](int index) {
        // The components are kept on a 0 to 255 scale, which preset_swatches() later divides by
        // 255; int() drops any fraction.
        const dwhost::ParamValue v = host.value(index);
        return std::array<int, 3>{int(v.v[0]), int(v.v[1]), int(v.v[2])};
    };
    const ParamDesc& p = host.param(preset);
    std::vector<ColorPreset> out;
    for (std::size_t item = 0; item < p.popup_items.size(); ++item) {
        const std::string& name = p.popup_items[item];
        if (ParamDesc::is_separator(name) || name == "Custom") continue;  // Custom keeps what is set
        // Popup values count from 1 and separators use up a number, so the raw position is needed:
        // in {Custom, separator, Newsprint}, Newsprint is at index 2 and is chosen with 3.
        host.user_change(preset, dwhost::ParamValue::number(double(item + 1)));
        ColorPreset c;
        c.name = name;
        // Read back only after the change above, and before the inks, since the mode decides how
        // many of them are read.
        c.color_mode = format_param_value(host.param(mode), host.value(mode));
        c.background = format_param_value(host.param(background), host.value(background));
        for (int i = 0; i < plates_of_mode(c.color_mode); ++i) {
            c.inks.push_back(format_param_value(host.param(inks[i]), host.value(inks[i])));
            c.ink_rgb.push_back(rgb(inks[i]));
        }
        c.paper = format_param_value(host.param(paper), host.value(paper));
        c.paper_rgb = rgb(paper);
        out.push_back(std::move(c));
    }
    return out;
}

std::string presets_text(const std::vector<ColorPreset>& presets) {
    // The starting widths are the lengths of the headings PRESET, COLOR MODE and BACKGROUND, so a
    // column is never narrower than its title.
    std::size_t wn = 6, wm = 10, wb = 10;
    for (const auto& c : presets) {
        wn = std::max(wn, c.name.size());
        wm = std::max(wm, c.color_mode.size());
        wb = std::max(wb, c.background.size());
    }
    // Needs w to be at least s.size(), or the unsigned subtraction wraps. The maxima above ensure
    // it for three columns, and 7 is the length of "#RRGGBB".
    const auto pad = [](const std::string& s, std::size_t w) { return s + std::string(w + 2 - s.size(), ' '); };
    std::ostringstream out;
    out << pad("PRESET", wn) << pad("COLOR MODE", wm) << pad("BACKGROUND", wb) << pad("PAPER", 7) << "INKS\n";
    for (const auto& c : presets) {
        out << pad(c.name, wn) << pad(c.color_mode, wm) << pad(c.background, wb) << pad(c.paper, 7);
        for (std::size_t i = 0; i < c.inks.size(); ++i) out << (i ? " " : "") << c.inks[i];
        if (c.inks.empty()) out << "(the layer's own colours)";
        out << "\n";
    }
    return out.str();
}

Json presets_json(const std::vector<ColorPreset>& presets) {
    Json list = Json::array();
    for (const auto& c : presets)
        list.push_back(Json{{"name", c.name},
                            {"color_mode", c.color_mode},
                            {"background", c.background},
                            {"paper", c.paper},
                            {"inks", c.inks}});
    return Json{{"presets", list}};
}

namespace {

// Width in pixels of a label drawn with the built-in font.
int label_width(const std::string& text) {
    // Counts the same characters that draw_label() draws, 32 to 126, so the measured width equals
    // the distance its pen moves.
    int w = 0;
    for (char c : text)
        if (c >= 32 && c < 127) w += label_font::kGlyphs[c - 32].advance;
    return w;
}

// Draws text with its baseline at (x, baseline) in colour c over what is there (coverage as alpha).
void draw_label(Raster& r, int x, int baseline, const std::string& text, const std::array<int, 3>& c) {
    for (char ch : text) {
        if (ch < 32 || ch >= 127) continue;
        const label_font::Glyph& g = label_font::kGlyphs[ch - 32];
        for (int gy = 0; gy < g.height; ++gy)
            for (int gx = 0; gx < g.width; ++gx) {
                const int px = x + g.left + gx, py = baseline - g.top + gy;
                if (px < 0 || py < 0 || px >= r.width || py >= r.height) continue;
                const float a = float(label_font::kCoverage[g.offset + gy * g.width + gx]) / 255.0f;
                float* p = r.pixel(px, py);
                // Moves each channel towards the label colour by the coverage: black at 0.5 over
                // white gives 1 + (0 - 1) * 0.5 = 0.5. Alpha is left as it was.
                for (int k = 0; k < 3; ++k) p[k] += (float(c[std::size_t(k)]) / 255.0f - p[k]) * a;
            }
        x += g.advance;
    }
}

}  // namespace

Raster preset_swatches(const std::vector<ColorPreset>& presets) {
    // kInks is 4 * 36 + 8 = 152, room for four squares: the last starts at 8 + 3 * 36 = 116 and
    // ends at 144. Names start at 156.
    constexpr int kRow = 40, kSquare = 28, kInks = 4 * (kSquare + 8) + 8;
    int names = 0;
    for (const auto& p : presets) names = std::max(names, label_width(p.name));
    const int width = kInks + names + 12;
    // An empty list still gets one row, so the image never has zero height.
    Raster r(width, std::max<int>(1, int(presets.size())) * kRow, SampleDepth::U8);
    const auto fill = [&](int x0, int y0, int w, int h, const std::array<int, 3>& c) {
        for (int y = y0; y < y0 + h; ++y)
            for (int x = x0; x < x0 + w; ++x) {
                float* p = r.pixel(x, y);
                for (int k = 0; k < 3; ++k) p[k] = float(c[std::size_t(k)]) / 255.0f;
                p[3] = 1.0f;
            }
    };
    for (std::size_t i = 0; i < presets.size(); ++i) {
        const int top = int(i) * kRow;
        const auto& paper = presets[i].paper_rgb;
        fill(0, top, width, kRow, {128, 128, 128});  // a grey rule between rows
        fill(0, top + 1, width, kRow - 2, paper);
        for (std::size_t k = 0; k < presets[i].ink_rgb.size(); ++k)
            fill(8 + int(k) * (kSquare + 8), top + (kRow - kSquare) / 2, kSquare, kSquare, presets[i].ink_rgb[k]);
        // The name in black or white, whichever stands out from the paper.
        const int luma = (paper[0] * 299 + paper[1] * 587 + paper[2] * 114) / 1000;
        // The weights add up to 1000, so luma stays within 0 to 255. Paper 255, 240, 200 gives
        // 239925 / 1000 = 239, hence a black name.
        const std::array<int, 3> ink = luma > 128 ? std::array<int, 3>{0, 0, 0} : std::array<int, 3>{255, 255, 255};
        draw_label(r, kInks + 4, top + (kRow + label_font::kAscent) / 2 - 2, presets[i].name, ink);
    }
    return r;
}

}  // namespace dwcli
