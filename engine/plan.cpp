/*
 * Works out one frame before rendering: the parameter block, the mask segments, the bin lists and
 * the pass switches. compute_screen_geometry runs first, and many fields are copied or derived
 * from its result. The tone grid and the shape grid cover the same enlarged output area, whose
 * margin comes from tone_margin. Masks follow in a fixed order: the number kept decides whether a
 * shape grid is needed, the grid step enters the distance clamp, and binning needs them all. The
 * plan is cleared at the start, so a failure leaves it partly filled.
 */
#include "engine/plan.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "engine/kernel_cpp.h"
#include "engine/render_padding.h"
#include "engine/screen_geometry.h"

namespace dw {
namespace {

constexpr double kPi = 3.14159265358979323846;
// Hard limit tested in place_grid for both grids; kMaxShapeCells is only the target used when the
// shape step is chosen.
constexpr double kMaxGridCells = 120000000.0;
constexpr double kMaxShapeCells = 16000000.0;

int clampi(int v, int lo, int hi) {
    return std::min(std::max(v, lo), hi);
}

// Fractional part in [0, 1), also after narrowing to float.
float frac01(double x) {
    // The subtraction is done in double, but a value just below 1, as from x = -1e-12, rounds to
    // 1.0f when narrowed. The next line turns that into 0, and NaN as well, because it fails both
    // comparisons.
    const float f = static_cast<float>(x - std::floor(x));
    return (f >= 1.0f || !(f >= 0.0f)) ? 0.0f : f;
}

int64_t floor_div(int64_t a, int64_t b) {
    int64_t q = a / b;
    // Integer division truncates toward zero, so a negative inexact quotient needs one less: -5 /
    // 8 gives 0 and becomes -1.
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

double luminance(const float c[3]) {
    return 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2];
}

// Grid of `step` render px over [x0, x1) x [y0, y1), floor-aligned; false when it cannot be stored.
bool place_grid(int64_t x0, int64_t y0, int64_t x1, int64_t y1, int64_t step, int& gx0, int& gy0, int& gw,
                int& gh) {
    // Origins are multiples of the step, so at an equal step the cells stay in place when the
    // output rectangle moves.
    const int64_t ax = floor_div(x0, step) * step;
    const int64_t ay = floor_div(y0, step) * step;
    // Rounds the span up to whole cells and adds one spare. With x0 = -5, x1 = 20 and step 8, ax
    // is -8 and w is 35 / 8 + 1 = 5.
    const int64_t w = (x1 + step - 1 - ax) / step + 1;
    const int64_t h = (y1 + step - 1 - ay) / step + 1;
    constexpr int64_t lo = std::numeric_limits<int>::min(), hi = std::numeric_limits<int>::max();
    // The results are checked in 64 bits before they are narrowed, and the output references are
    // written only on success.
    if (ax < lo || ay < lo || ax > hi || ay > hi || w > hi || h > hi) return false;
    if (static_cast<double>(w) * static_cast<double>(h) > kMaxGridCells) return false;
    gx0 = static_cast<int>(ax);
    gy0 = static_cast<int>(ay);
    gw = static_cast<int>(w);
    gh = static_cast<int>(h);
    return true;
}

// Reads P.tone_src and P.color_mode, so both must be set before the call.
void set_tone(const EffectSettings& s, DW_Params& P) {
    switch (P.tone_src) {
        case DW_TONE_BRIGHT:
            P.tone_a = 1.0f, P.tone_b = 0.0f;
            return;
        case DW_TONE_AUTO:
            break;
        default:  // darkness; alpha and full ink do not read these
            P.tone_a = -1.0f, P.tone_b = 1.0f;
            return;
    }
    double lp = luminance(s.paper);
    lp = sanitize(lp, 1.0, -10.0, 10.0);
    bool bright;
    if (P.color_mode == DW_CM_ORIGINAL || P.color_mode == DW_CM_KNOCKOUT) {
        // In these two modes the paper alone decides: paper darker than 0.5 selects brightness as
        // the tone.
        bright = lp < 0.5;
    } else {
        const double li = sanitize(luminance(s.inks[0]), 0.0, -10.0, 10.0);
        // Ink and paper this close give no usable order, so the ink is compared with mid grey:
        // both at 0.8 select brightness, both at 0.1 select darkness.
        if (std::fabs(li - lp) < 0.02) lp = 0.5;
        bright = li > lp;  // light ink on dark paper
    }
    P.tone_a = bright ? 1.0f : -1.0f;
    P.tone_b = bright ? 0.0f : 1.0f;
}

float chan(float v, double fallback) {
    return static_cast<float>(sanitize(v, fallback, -1000.0, 1000.0));
}

}  // namespace

bool build_plan(const EffectSettings& s, const PlanRequest& rq, const std::vector<MaskOutline>& outlines,
                RenderPlan& plan, std::string& error) {
    // 1. Reset.
    plan.params = DW_Params{};
    plan.segments.clear();
    plan.items.clear();
    plan.run_tone = plan.run_shape = plan.run_blur = false;
    DW_Params& P = plan.params;

    // 2. Output and geometry.
    if (rq.out_w <= 0 || rq.out_h <= 0) {
        error = "empty output";
        return false;
    }
    const double par = sanitize(rq.pixel_aspect, 1.0, 0.05, 20.0);
    const ScreenGeometry G = compute_screen_geometry(s, rq.ds_x, rq.ds_y, par);

    // 3. Regions and mapping.
    P.out_x0 = rq.out_x0;
    P.out_y0 = rq.out_y0;
    P.out_w = rq.out_w;
    P.out_h = rq.out_h;
    P.in_x0 = rq.in_x0;
    P.in_y0 = rq.in_y0;
    // A negative input size becomes an empty input.
    P.in_w = std::max(0, rq.in_w);
    P.in_h = std::max(0, rq.in_h);
    P.row0 = 0;
    P.row1 = rq.out_h;
    P.p2w_x = static_cast<float>(G.p2w_x);
    P.p2w_y = static_cast<float>(G.p2w_y);
    P.w2p_x = static_cast<float>(G.w2p_x);
    P.w2p_y = static_cast<float>(G.w2p_y);
    P.aa = static_cast<float>(G.aa);
    P.hard = s.hard_edges ? 1 : 0;

    // 4. Pattern.
    P.pattern = clampi(s.pattern, 0, DW_NUM_PATTERNS - 1);
    P.family = G.row.family;
    P.sub = G.row.sub;
    P.shape = G.shape;
    P.cell = G.cell;
    P.inv_cell = static_cast<float>(1.0 / G.cell);
    const double root_aspect = std::sqrt(static_cast<double>(G.aspect));
    // The two factors multiply to 1, so the aspect stretches an element without changing its area:
    // an aspect of 4 gives 0.5 and 2.
    P.asp_x = static_cast<float>(1.0 / root_aspect);
    P.asp_y = static_cast<float>(root_aspect);
    // Degrees become a fraction of a turn, so -90 in total is stored as 0.75.
    P.elem_rot = frac01((sanitize(s.elem_rotation, 0.0, -100000.0, 100000.0) + G.row.base_rotation) / 360.0);
    P.wave_amp = G.wave_amp;
    P.wave_len = G.wave_len;
    P.irreg = G.irreg;
    P.size_var = G.size_var;
    P.e_max = G.e_max;
    P.overlap = G.overlap;

    // 5. Time and evolution: a phase in turns advancing by the speed every second.
    const double t = sanitize(s.time, 0.0, -1e6, 1e6);
    // The whole turns are dropped in double before narrowing, so late times do not cost the phase
    // its precision. A speed of 0.25 at 10 s gives 2.5 turns and stores 0.5.
    P.evo =
        frac01(sanitize(s.evolution_speed, 0.0, -1000.0, 1000.0) * t + sanitize(s.evolution, 0.0, -1e6, 1e6));

    // 6. Colour and tone.
    P.color_mode = clampi(s.color_mode, 0, DW_CM_KNOCKOUT);
    switch (P.color_mode) {
        case DW_CM_DUOTONE:
            P.num_plates = 2;
            break;
        case DW_CM_CMYK:
            P.num_plates = 4;
            break;
        case DW_CM_RGB:
            P.num_plates = 3;
            break;
        default:
            P.num_plates = 1;
            break;
    }
    P.tone_src = clampi(s.tone_from, 0, DW_TONE_FULL);
    set_tone(s, P);
    const double black = sanitize(s.black_point, 0.0, 0.0, 1.0);
    const double white = sanitize(s.white_point, 1.0, 0.0, 1.0);
    P.t_black = static_cast<float>(black);
    // Black above white gives a negative slope: 0.2 and 0.7 give 2, swapped they give -2. The
    // 0.0001 floor keeps equal points from dividing by zero and yields a slope of 10000.
    P.t_inv_range = static_cast<float>(black > white ? -1.0 / std::max(0.0001, black - white)
                                                     : 1.0 / std::max(0.0001, white - black));
    P.t_gamma = static_cast<float>(sanitize(s.gamma, 1.0, 0.05, 20.0));
    const double ink_min = sanitize(s.min_ink, 0.0, 0.0, 1.0);
    P.ink_min = static_cast<float>(ink_min);
    // A maximum below the minimum is kept as a negative range: 0.8 and 0.3 give -0.5.
    P.ink_range = static_cast<float>(sanitize(s.max_ink, 1.0, 0.0, 1.0) - ink_min);

    // 7. Plates.
    static constexpr double kDuoOffsets[2] = {0.0, 30.0};
    // Degrees added per plate. CMYK uses all four entries, RGB the first three.
    static constexpr double kProcessOffsets[4] = {-30.0, 30.0, -45.0, 0.0};
    const double angle = sanitize(s.angle, 0.0, -1e6, 1e6) + G.row.base_angle;
    const double ox = sanitize(s.offset_x, 0.0, -1e7, 1e7);
    const double oy = sanitize(s.offset_y, 0.0, -1e7, 1e7);
    const double drift_x = sanitize(s.drift_x, 0.0, -1e5, 1e5);
    const double drift_y = sanitize(s.drift_y, 0.0, -1e5, 1e5);
    // The origin is in world units. Only the drift depends on time, and its x part is scaled by
    // the pixel aspect.
    const double org_x = ox * G.p2w_x + drift_x * t * par;
    const double org_y = oy * G.p2w_y + drift_y * t;
    const dw_uint seed = static_cast<dw_uint>(s.random_seed);
    for (int k = 0; k < P.num_plates; ++k) {
        DW_Plate& pl = P.plates[k];
        double a = angle;
        if (P.color_mode == DW_CM_DUOTONE) a += kDuoOffsets[k];
        if (P.color_mode == DW_CM_CMYK || P.color_mode == DW_CM_RGB) a += kProcessOffsets[k];
        pl.cos_t = static_cast<float>(std::cos(a * kPi / 180.0));
        pl.sin_t = static_cast<float>(std::sin(a * kPi / 180.0));
        double px = org_x, py = org_y;
        // Every plate but the last is knocked off register; the key plate stays put.
        if (G.misreg > 0.0f && P.num_plates >= 2 && k < P.num_plates - 1) {
            // The direction depends on the seed and the plate index but not on time, so a plate's
            // shift stays the same from frame to frame. Its length is always G.misreg.
            const double phi = 2.0 * kPi * dwk::dw_u01(dwk::dw_hash3(s.random_seed, k, 0xA5A5u));
            px += G.misreg * std::cos(phi);
            py += G.misreg * std::sin(phi);
        }
        pl.org_x = static_cast<float>(px);
        pl.org_y = static_cast<float>(py);
        const float* ink = s.inks[std::min(k, 3)];
        pl.ink_r = chan(ink[0], 0.0);
        pl.ink_g = chan(ink[1], 0.0);
        pl.ink_b = chan(ink[2], 0.0);
        const dw_uint ks = dwk::dw_hash(static_cast<dw_uint>(k) * 0xD8163841u + 0xC88C6E89u);
        // Mixing the plate index into the seed gives each plate its own random sequence; unsigned
        // arithmetic lets the products wrap.
        pl.seed = static_cast<int>(dwk::dw_hash(seed * 0x8DA6B343u + ks));
    }
    P.seed = s.random_seed;

    // 8. Edge elements.
    P.fade_style = clampi(s.edge_transition, 0, DW_FADE_BOTH);
    P.rand_everywhere = s.apply_everywhere ? 1 : 0;
    P.rand_pos = G.rand_pos;
    P.rand_scale = G.rand_scale;
    P.rand_rot = static_cast<float>(sanitize(s.random_rotation, 0.0, 0.0, 3600.0) / 360.0);
    P.dropout = static_cast<float>(sanitize(s.random_dropout, 0.0, 0.0, 1.0));
    P.edge_size = G.size_near_edge;
    P.edge_mix = static_cast<float>(sanitize(s.edge_color_mix, 0.0, 0.0, 1.0));
    P.rand_color = static_cast<float>(sanitize(s.random_colors, 0.0, 0.0, 1.0));
    P.edge_r = chan(s.edge_color[0], 0.0);
    P.edge_g = chan(s.edge_color[1], 0.0);
    P.edge_b = chan(s.edge_color[2], 0.0);
    for (int i = 0; i < 4; ++i) {
        P.pal_r[i] = chan(s.inks[i][0], 0.0);
        P.pal_g[i] = chan(s.inks[i][1], 0.0);
        P.pal_b[i] = chan(s.inks[i][2], 0.0);
    }
    if (P.num_plates == 1) {
        // With one plate, ink 0 is already that plate's colour, so the edge colour takes its
        // palette slot. This must follow the loop above, which would overwrite it.
        P.pal_r[0] = P.edge_r;
        P.pal_g[0] = P.edge_g;
        P.pal_b[0] = P.edge_b;
    }

    // 9. Background and output.
    P.bg_mode = clampi(s.background, 0, DW_BG_ORIGINAL);
    P.paper_r = chan(s.paper[0], 1.0);
    P.paper_g = chan(s.paper[1], 1.0);
    P.paper_b = chan(s.paper[2], 1.0);
    P.ink_opacity = static_cast<float>(sanitize(s.ink_opacity, 1.0, 0.0, 1.0));
    P.blend = static_cast<float>(sanitize(s.blend, 0.0, 0.0, 1.0));

    // 10. Tone grid over the output grown by the same margin as the render padding.
    const double m_lo = std::min(G.w2p_x, G.w2p_y);
    // The true permits one more step increase that leaves the margin alone, so the margin still
    // matches what render_padding derives for the same size.
    const ToneMargin tm = tone_margin(G, rq.out_w, rq.out_h, true);
    const int64_t margin = static_cast<int64_t>(tm.margin);
    // 64-bit sums keep a large origin plus the margin from overflowing int.
    const int64_t x0e = int64_t{rq.out_x0} - margin, y0e = int64_t{rq.out_y0} - margin;
    const int64_t x1e = int64_t{rq.out_x0} + rq.out_w + margin, y1e = int64_t{rq.out_y0} + rq.out_h + margin;
    // Full ink needs no tone in these colour modes; the others still run the tone pass even at
    // full ink.
    const bool no_tone =
        P.tone_src == DW_TONE_FULL &&
        (P.color_mode == DW_CM_SINGLE || P.color_mode == DW_CM_DUOTONE || P.color_mode == DW_CM_KNOCKOUT);
    if (no_tone) {
        P.need_tone = 0;
        P.tg_step = 1;
        P.tg_w = P.tg_h = 1;
    } else {
        P.need_tone = 1;
        plan.run_tone = true;
        P.tg_step = tm.step;
        if (!place_grid(x0e, y0e, x1e, y1e, tm.step, P.tg_x0, P.tg_y0, P.tg_w, P.tg_h)) {
            error = "tone grid too large";
            return false;
        }
        // World units become render px, then tone cells: a blur of 8 at scale 1 and step 2 gives
        // sigma 4 and a radius of 12.
        const double sigma = G.blur * m_lo / tm.step;
        plan.run_blur = sigma >= 0.35;
        // The floor keeps sigma above zero even when the blur passes are off.
        P.blur_sigma = static_cast<float>(std::max(sigma, 0.35));
        P.blur_r = plan.run_blur ? static_cast<int>(std::min(std::ceil(3.0 * sigma), 64.0)) : 0;
    }
    P.edge_clamp = s.ignore_edges ? 1 : 0;

    // 11. Masks and the feather zone.
    const double feather = sanitize(s.feather, 80.0, 0.0, 100000.0);
    int kept = 0;
    if (s.use_masks != kUseMasksOff && !outlines.empty()) {
        const double tolerance = std::max(feather / 400.0, 0.05 * G.aa);
        // Can return 0 although outlines were given, when none is usable; the frame is then
        // treated as having no masks.
        kept = convert_outlines(outlines, s, G, tolerance, P, plan.segments);
    }
    P.has_shape = kept > 0 ? 1 : 0;
    plan.run_shape = kept > 0;
    P.clip = s.clip_to_shape ? 1 : 0;
    P.invert_shape = s.invert_shape ? 1 : 0;
    P.f_curve = clampi(s.feather_curve, 0, DW_FCURVE_EASE_OUT);
    // A feather of 0 divides by G.aa instead.
    P.f_inv_w = static_cast<float>(1.0 / std::max(G.aa, feather));
    double f_d1 = 0.0;
    if (s.feather_position == DW_FPOS_CENTERED) f_d1 = feather / 2.0;
    // With a feather of 80 the offset is 40 when centred, 80 from DW_FPOS_OUTSIDE upward and 0
    // otherwise.
    if (s.feather_position >= DW_FPOS_OUTSIDE) f_d1 = feather;
    P.f_d1 = static_cast<float>(f_d1);

    if (kept == 0) {
        // 12. No masks: the whole frame is inside and the shape grid is never read.
        P.sg_step = 1;
        P.sg_w = P.sg_h = 1;
        P.num_masks = 0;
        P.nbx = P.nby = 0;
        plan.segments.assign(4, 0.0f);
        plan.items.assign(4, 0);
        return true;
    }

    // 13. Mask fields.
    P.num_masks = kept;
    const int first_mode = P.masks[0].mode;
    // From an empty start these three modes would stay empty whatever the mask, so the flag marks
    // them for a full one.
    P.first_full =
        (first_mode == DW_MM_SUBTRACT || first_mode == DW_MM_INTERSECT || first_mode == DW_MM_DARKEN) ? 1 : 0;
    const double expansion = sanitize(s.mask_expansion, 0.0, -100000.0, 100000.0);
    const double rough_amp = sanitize(s.edge_roughness, 0.0, 0.0, 10000.0);
    const double rough_size = sanitize(s.roughness_size, 60.0, 1.0, 100000.0);
    P.expansion = static_cast<float>(expansion);
    P.rough_amp = static_cast<float>(rough_amp);
    P.rough_inv_size = static_cast<float>(1.0 / rough_size);

    // 14. Shape grid: about eight samples across the feather (or three quarters of a roughness feature).
    const double detail = rough_amp > 0.0 ? std::min(0.75 * rough_size, feather) : feather;
    // With a scale of 1, a feather of 80 gives a step of 10 px; adding roughness of size 60 lowers
    // the detail to 45 and the step to 5.
    int64_t sstep = static_cast<int64_t>(std::min(64.0, std::max(1.0, std::floor(0.125 * m_lo * detail))));
    const double cells =
        (static_cast<double>(x1e - x0e) / sstep + 2.0) * (static_cast<double>(y1e - y0e) / sstep + 2.0);
    if (cells > kMaxShapeCells)
        sstep = static_cast<int64_t>(std::ceil(std::sqrt(cells / kMaxShapeCells) * sstep));
    if (sstep > std::numeric_limits<int>::max() ||
        !place_grid(x0e, y0e, x1e, y1e, sstep, P.sg_x0, P.sg_y0, P.sg_w, P.sg_h)) {
        error = "shape grid too large";
        return false;
    }
    P.sg_step = static_cast<int>(sstep);

    // 15. Distance clamp and bins.
    const double d_clamp = feather + std::fabs(f_d1) + std::fabs(expansion) + 1.6 * rough_amp + 4.0 * G.aa +
                           2.0 * static_cast<double>(sstep) * std::max(G.p2w_x, G.p2w_y);
    P.d_clamp = static_cast<float>(std::min(2000000.0, d_clamp));
    // Must come after the grid fields, d_clamp and the masks are set, as it reads them all.
    if (!bin_segments(P, kept, plan.segments, G, plan.items)) {
        error = "mask outline too complex";
        return false;
    }

    // 16. No buffer the back ends upload is ever empty.
    if (plan.segments.empty()) plan.segments.assign(4, 0.0f);
    if (plan.items.empty()) plan.items.assign(4, 0);
    return true;
}

}  // namespace dw
