/*
 * Picks the tone-grid step and the margin around an area. Both callers share one loop, so the
 * layer area requested in advance fits the grid built later. Step and margin depend on each other:
 * a coarser step widens the margin, which adds cells again.
 */
#include "engine/render_padding.h"

#include <algorithm>
#include <cmath>

namespace dw {
namespace {

constexpr double kMaxToneCells = 8000000.0;
constexpr int kMaxStep = 100000;

double margin_for(const ScreenGeometry& g, int step) {
    // The larger scale makes one margin enough for both axes.
    const double m_hi = std::max(g.w2p_x, g.w2p_y);
    return std::min(1000000.0, 3.0 * step + m_hi * g.reach + 4.0);
}

double cells_for(double margin, int step, double w, double h) {
    return ((2.0 * margin + w) / step + 2.0) * ((2.0 * margin + h) / step + 2.0);
}

int grown_step(double cells, int step) {
    // Cells fall with the square of the step: 32,000,000 cells at step 3 give step 6.
    const double s = std::ceil(std::sqrt(cells / kMaxToneCells) * step);
    return static_cast<int>(std::min(s, static_cast<double>(kMaxStep)));
}

}  // namespace

ToneMargin tone_margin(const ScreenGeometry& g, double w, double h, bool final_increase) {
    const double m_lo = std::min(g.w2p_x, g.w2p_y);
    // About four tone cells per screen cell.
    const double s0 = std::floor(static_cast<double>(g.cell) * m_lo * 0.25);
    ToneMargin t;
    t.step = static_cast<int>(std::min(std::max(s0, 1.0), static_cast<double>(kMaxStep)));
    t.margin = margin_for(g, t.step);
    double n = cells_for(t.margin, t.step, w, h);
    for (int i = 0; i < 3 && n > kMaxToneCells; ++i) {
        t.step = grown_step(n, t.step);
        t.margin = margin_for(g, t.step);
        n = cells_for(t.margin, t.step, w, h);
    }
    // The margin is left as it was, so it equals the one found without this increase.
    if (final_increase && n > kMaxToneCells) t.step = grown_step(n, t.step);
    return t;
}

int render_padding(const EffectSettings& settings, double ds_x, double ds_y, double pixel_aspect, int width,
                   int height) {
    const ScreenGeometry g = compute_screen_geometry(settings, ds_x, ds_y, pixel_aspect);
    const double w = width >= 2 ? width : 1;
    const double h = height >= 2 ? height : 1;
    return static_cast<int>(tone_margin(g, w, h, false).margin);
}

}  // namespace dw
