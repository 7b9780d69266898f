/*
 * Builds the parameter block and arrays that the dwk kernel functions read, then runs those
 * functions on the CPU one pixel at a time. build_frame turns a Look into a Frame: the block P,
 * the mask segments and the lookup table over them. run_grid_passes takes that Frame and computes
 * the tone and shape grids, which plate_hit, render_rows, render and mean_alpha then read. Grids
 * must come from the same Frame they are used with, because P holds their origins, steps and
 * sizes.
 */
#include "kernel_harness.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace dwt {

namespace {

// Rec. 709 weights, applied to the values as given, with no gamma decoding. They sum to 1, so
// white gives 1.
double luminance(const Rgb& c) {
    return 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2];
}

// Rounds towards minus infinity, where plain C++ division rounds towards zero; b must be positive.
// floor_div(-5, 4) is -((5 + 3) / 4) = -2, while -5 / 4 would be -1.
int floor_div(int a, int b) {
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}

// How far, in cells, the colour of an output pixel can depend on the layer.
double reach_factor(const DW_Params& P) {
    // Reads rand_pos and e_max, so edge_color_of and update_reach must have filled them first.
    switch (P.family) {
        case DW_FAM_NOISE:
            return 2.5 * P.rand_pos + 1.0;
        case DW_FAM_LINES:
            return 1.5 * P.wave_amp + P.rand_pos + P.e_max + 2.0;
        case DW_FAM_DOTS:
            return 2.0 * P.wave_amp + P.e_max + 1.5;
        default:
            return P.rand_pos + 3.5;
    }
}

// Lays a lattice of tone samples over the output plus a margin wide enough for the kernel's reach.
// The step is a quarter cell in pixels on the coarser axis: cell 12 at 2 pixels per unit gives 12
// * 2 * 0.25 = 6.
void place_tone_grid(DW_Params& P, const Look& look, double reach) {
    double m_lo = std::min(P.w2p_x, P.w2p_y);
    double m_hi = std::max(P.w2p_x, P.w2p_y);
    int s = static_cast<int>(std::clamp(std::floor(P.cell * m_lo * 0.25), 1.0, 100000.0));
    int M = static_cast<int>(std::min(1e6, 3.0 * s + m_hi * reach + 4.0));
    int x0 = P.out_x0 - M;
    int y0 = P.out_y0 - M;
    int x1 = P.out_x0 + P.out_w + M;
    int y1 = P.out_y0 + P.out_h + M;
    // With full tone and a colour mode that takes nothing from the picture, no tone needs
    // sampling. The grid shrinks to 1 × 1 rather than 0, so its buffer still has an element to
    // point at.
    bool full_only = look.tone_src == DW_TONE_FULL &&
                     (look.color_mode == DW_CM_SINGLE || look.color_mode == DW_CM_DUOTONE ||
                      look.color_mode == DW_CM_KNOCKOUT);
    P.edge_clamp = look.ignore_edges ? 1 : 0;
    if (full_only) {
        P.need_tone = 0;
        P.tg_step = P.tg_w = P.tg_h = 1;
        return;
    }
    P.need_tone = 1;
    P.tg_step = s;
    // The origin snaps down to a multiple of the step, so samples stay at the same pixels when the
    // output rectangle moves. With x0 = -10, x1 = 10 and s = 4, the origin is -12 and the width
    // (10 + 3 + 12) / 4 + 1 = 7, covering -12 to 12.
    P.tg_x0 = floor_div(x0, s) * s;
    P.tg_y0 = floor_div(y0, s) * s;
    P.tg_w = (x1 + s - 1 - P.tg_x0) / s + 1;
    P.tg_h = (y1 + s - 1 - P.tg_y0) / s + 1;
    // Measured in grid samples, not pixels, hence the division by s. Cell 12, smoothing 1, 2
    // pixels per unit and step 6 give 1.4, so the radius is ceil(4.2) = 5.
    double sigma = P.cell * 0.35 * std::clamp(static_cast<double>(look.smoothing), 0.0, 2.0) * m_lo / s;
    // A narrower blur would hardly change the samples, so its radius becomes 0 and run_grid_passes
    // skips it. blur_sigma is still held at 0.35 or more, so it stays positive.
    bool run_blur = sigma >= 0.35;
    P.blur_sigma = static_cast<float>(std::max(sigma, 0.35));
    P.blur_r = run_blur ? std::min(static_cast<int>(std::ceil(3.0 * sigma)), 64) : 0;
}

// Square bins and horizontal bands over the shape grid. Lists are a superset of what planning
// would list (bounding boxes grown by the reach), which gives the kernel the same distances.
void bin_masks(Frame& f) {
    // Needs the masks, the shape grid's placement and d_clamp, so place_masks calls it last.
    DW_Params& P = f.P;
    double R = 0.0;
    for (int m = 0; m < P.num_masks; ++m) {
        double r = P.d_clamp + ((P.masks[m].flags & DW_MASKF_OPEN) != 0 ? P.masks[m].half_w : 0.0f);
        R = std::max(R, r);
    }
    double bx0 = P.sg_x0 * static_cast<double>(P.p2w_x);
    double by0 = P.sg_y0 * static_cast<double>(P.p2w_y);
    double ex = std::max(1.0, static_cast<double>(P.sg_w) * P.sg_step * P.p2w_x);
    double ey = std::max(1.0, static_cast<double>(P.sg_h) * P.sg_step * P.p2w_y);
    // A bin is at least 16 pixels and half the largest reach wide, which limits how many bins one
    // segment is repeated in.
    double b = std::max({1.0, 16.0 * P.aa, R / 2.0});
    // Caps the table at roughly 16384 bins. An area of 1280 × 1280 with b = 5 would need 65536, so
    // b becomes sqrt(1638400 / 16384) = 10, giving 128 × 128.
    if ((ex / b) * (ey / b) > 16384.0) b = std::sqrt(ex * ey / 16384.0);
    int nbx = std::max(1, static_cast<int>(std::ceil(ex / b)));
    int nby = std::max(1, static_cast<int>(std::ceil(ey / b)));

    std::vector<std::vector<int>> bins(static_cast<size_t>(nbx) * nby);
    std::vector<std::vector<int>> bands(nby);
    for (int m = 0; m < P.num_masks; ++m) {
        bool open = (P.masks[m].flags & DW_MASKF_OPEN) != 0;
        double r = P.d_clamp + (open ? P.masks[m].half_w : 0.0f);
        for (int s = P.masks[m].seg_begin; s < P.masks[m].seg_end; ++s) {
            const DW_F4& g = f.segs[s];
            double ylo = std::min(g.y, g.w), yhi = std::max(g.y, g.w);
            double xlo = std::min(g.x, g.z), xhi = std::max(g.x, g.z);
            // Bands list the edges a horizontal line in that strip may cross, so they use the
            // segment's own height without the reach. Open paths enclose nothing, and a horizontal
            // edge has no height to cross.
            if (!open && g.y != g.w) {
                int r0 = std::clamp(static_cast<int>(std::floor((ylo - by0) / b)), 0, nby - 1);
                int r1 = std::clamp(static_cast<int>(std::floor((yhi - by0) / b)), 0, nby - 1);
                for (int row = r0; row <= r1; ++row) bands[row].push_back(s);
            }
            // Bins serve distance, so the box grows by r on every side. Clamping puts segments
            // outside the area into the border bins instead of indexing out of range.
            int r0 = std::clamp(static_cast<int>(std::floor((ylo - r - by0) / b)), 0, nby - 1);
            int r1 = std::clamp(static_cast<int>(std::floor((yhi + r - by0) / b)), 0, nby - 1);
            int c0 = std::clamp(static_cast<int>(std::floor((xlo - r - bx0) / b)), 0, nbx - 1);
            int c1 = std::clamp(static_cast<int>(std::floor((xhi + r - bx0) / b)), 0, nbx - 1);
            for (int row = r0; row <= r1; ++row)
                for (int col = c0; col <= c1; ++col) bins[static_cast<size_t>(row) * nbx + col].push_back(s);
        }
    }

    // The table opens with an (offset, count) pair per bin, then one per band, and the lists
    // follow. With 3 × 2 bins the header takes 12 + 4 = 16 ints, bands_off is 12 and the first
    // list starts at 16. The header must be sized first, because the offsets below come from
    // items.size().
    f.items.assign(2 * static_cast<size_t>(nbx) * nby + 2 * static_cast<size_t>(nby), 0);
    P.bins_off = 0;
    P.bands_off = 2 * nbx * nby;
    for (size_t i = 0; i < bins.size(); ++i) {
        // The offset is absolute within items and must be read before the insert moves the end.
        f.items[2 * i] = static_cast<int32_t>(f.items.size());
        f.items[2 * i + 1] = static_cast<int32_t>(bins[i].size());
        f.items.insert(f.items.end(), bins[i].begin(), bins[i].end());
    }
    for (int row = 0; row < nby; ++row) {
        f.items[P.bands_off + 2 * row] = static_cast<int32_t>(f.items.size());
        f.items[P.bands_off + 2 * row + 1] = static_cast<int32_t>(bands[row].size());
        f.items.insert(f.items.end(), bands[row].begin(), bands[row].end());
    }
    P.bin_x0 = static_cast<float>(bx0);
    P.bin_y0 = static_cast<float>(by0);
    P.bin_size = static_cast<float>(b);
    P.inv_bin = static_cast<float>(1.0 / b);
    P.nbx = nbx;
    P.nby = nby;
}

// Flattens the outlines into f.segs, then places the shape grid around them. It reads aa and f_d1,
// so build_frame must set those first. With no usable outline it returns early and leaves the 1 ×
// 1 shape grid as it was.
void place_masks(Frame& f, const Look& look, int x0, int y0, int x1, int y1) {
    DW_Params& P = f.P;
    double fe = std::max(0.0f, look.feather);
    for (const Outline& o : look.masks) {
        if (P.num_masks == DW_MAX_MASKS) break;
        size_t n = o.pts.size() / 2;
        // A path needs two points to form a segment. Skipped outlines use up no mask slot, while
        // outlines beyond DW_MAX_MASKS are dropped.
        if (n < 2) continue;
        DW_Mask& m = P.masks[P.num_masks];
        m.seg_begin = static_cast<int>(f.segs.size());
        // A closed outline of 4 points gives 4 segments, the last returning to point 0 through the
        // modulo; an open one gives 3.
        size_t nseg = o.closed ? n : n - 1;
        for (size_t i = 0; i < nseg; ++i) {
            size_t j = (i + 1) % n;
            f.segs.push_back(DW_F4{o.pts[2 * i], o.pts[2 * i + 1], o.pts[2 * j], o.pts[2 * j + 1]});
        }
        m.seg_end = static_cast<int>(f.segs.size());
        m.mode = o.mode;
        m.flags = (o.inverted ? DW_MASKF_INVERTED : 0) | (o.closed ? 0 : DW_MASKF_OPEN);
        m.half_w = look.open_width / 2.0f;
        ++P.num_masks;
    }
    if (P.num_masks == 0) return;
    P.has_shape = 1;
    int first = P.masks[0].mode;
    // These modes can only take away from what is there, so as the first mask they would leave
    // nothing if the shape began empty. The flag marks that case.
    P.first_full = (first == DW_MM_SUBTRACT || first == DW_MM_INTERSECT || first == DW_MM_DARKEN) ? 1 : 0;
    P.expansion = look.expansion;
    P.rough_amp = std::max(0.0f, look.roughness);
    double rs = std::clamp(static_cast<double>(look.roughness_size), 1.0, 100000.0);
    P.rough_inv_size = static_cast<float>(1.0 / rs);

    double m_lo = std::min(P.w2p_x, P.w2p_y);
    // L is the shortest length over which the edge changes, and the step is an eighth of it in
    // pixels, from 1 to 64. Feather 40 at 2 pixels per unit gives 10; adding roughness of size 16
    // cuts L to 12 and the step to 3. Zero feather gives step 1.
    double L = P.rough_amp > 0.0f ? std::min(0.75 * rs, fe) : fe;
    int s = static_cast<int>(std::min(64.0, std::max(1.0, std::floor(0.125 * m_lo * L))));
    P.sg_step = s;
    P.sg_x0 = floor_div(x0, s) * s;
    P.sg_y0 = floor_div(y0, s) * s;
    P.sg_w = (x1 + s - 1 - P.sg_x0) / s + 1;
    P.sg_h = (y1 + s - 1 - P.sg_y0) / s + 1;
    // Adds up everything that can shift or widen the edge, plus a few pixels and two grid steps of
    // slack. bin_masks grows its boxes by this distance, so a new term that moves the edge belongs
    // here too.
    P.d_clamp =
        static_cast<float>(std::min(2e6, fe + std::fabs(P.f_d1) + std::fabs(P.expansion) + 1.6 * P.rough_amp +
                                             4.0 * P.aa + 2.0 * s * std::max(P.p2w_x, P.p2w_y)));
    bin_masks(f);
}

// Reads num_plates, so the plate count must be set before this call.
void edge_color_of(Frame& f, const Look& look) {
    DW_Params& P = f.P;
    P.fade_style = look.fade;
    P.rand_everywhere = look.everywhere ? 1 : 0;
    P.rand_pos = look.rand_pos;
    P.rand_scale = look.rand_scale;
    // Degrees become turns: 90 is stored as 0.25.
    P.rand_rot = look.rand_rot / 360.0f;
    P.dropout = look.dropout;
    P.edge_size = look.edge_size;
    P.edge_mix = look.edge_mix;
    P.rand_color = look.rand_color;
    P.edge_r = look.edge_color[0];
    P.edge_g = look.edge_color[1];
    P.edge_b = look.edge_color[2];
    for (int i = 0; i < 4; ++i) {
        P.pal_r[i] = look.inks[i][0];
        P.pal_g[i] = look.inks[i][1];
        P.pal_b[i] = look.inks[i][2];
    }
    // A single plate takes the edge colour as its first palette entry; with several plates the
    // inks stay in place.
    if (P.num_plates == 1) {
        P.pal_r[0] = P.edge_r;
        P.pal_g[0] = P.edge_g;
        P.pal_b[0] = P.edge_b;
    }
}

}  // namespace

// Replaces all four inks according to color_mode, so set the mode first and any custom inks
// afterwards.
void default_inks(Look& look) {
    switch (look.color_mode) {
        case DW_CM_CMYK:
            // Cyan, magenta, yellow and black written as RGB, in the plate order that
            // build_frame's angle offsets follow.
            look.inks = {Rgb{0, 1, 1}, Rgb{1, 0, 1}, Rgb{1, 1, 0}, Rgb{0, 0, 0}};
            break;
        case DW_CM_RGB:
            look.inks = {Rgb{1, 0, 0}, Rgb{0, 1, 0}, Rgb{0, 0, 1}, Rgb{0, 0, 0}};
            break;
        case DW_CM_DUOTONE:
            look.inks = {Rgb{0.05f, 0.05f, 0.2f}, Rgb{0.9f, 0.35f, 0.1f}, Rgb{0, 0, 0}, Rgb{0, 0, 0}};
            break;
        default:
            look.inks = {Rgb{0, 0, 0}, Rgb{0.8f, 0.1f, 0.1f}, Rgb{0.1f, 0.3f, 0.8f}, Rgb{0.9f, 0.7f, 0.1f}};
            break;
    }
}

// Call this again after changing a parameter that element_reach depends on. It refreshes only
// e_max; the grid margins build_frame worked out from the earlier value stay as they are.
void update_reach(DW_Params& P) {
    P.e_max = element_reach(P);
}

// The order of steps matters: the reach needs e_max and rand_pos, the tone grid needs the reach,
// and the masks need the tone step and f_d1.
Frame build_frame(const Look& look, Rect out, Rect in, double ds, double pixel_aspect) {
    Frame f;
    DW_Params& P = f.P;
    P.out_x0 = out.x0;
    P.out_y0 = out.y0;
    P.out_w = out.w;
    P.out_h = out.h;
    P.in_x0 = in.x0;
    P.in_y0 = in.y0;
    P.in_w = std::max(0, in.w);
    P.in_h = std::max(0, in.h);
    P.in_pitch = std::max(1, in.w);
    P.out_pitch = out.w;
    P.row0 = 0;
    P.row1 = out.h;
    // Pattern units per pixel: ds = 2 with square pixels gives 0.5 on both axes, and w2p is the
    // inverse, 2. aa is the geometric mean of the two axes, one pixel's typical size.
    double p2w_x = pixel_aspect / ds;
    double p2w_y = 1.0 / ds;
    P.p2w_x = static_cast<float>(p2w_x);
    P.p2w_y = static_cast<float>(p2w_y);
    P.w2p_x = static_cast<float>(1.0 / p2w_x);
    P.w2p_y = static_cast<float>(1.0 / p2w_y);
    P.aa = static_cast<float>(std::sqrt(p2w_x * p2w_y));
    P.hard = look.hard ? 1 : 0;

    fill_pattern(P, look.pattern, look.size, P.aa, look.shape, look.distortion, look.distortion_size,
                 look.elem_aspect, look.elem_rotation);
    // Keeps only the fraction, also for negative values: 2.25 gives 0.25 and -0.25 gives 0.75.
    P.evo = look.evo - std::floor(look.evo);

    P.color_mode = look.color_mode;
    P.num_plates = look.color_mode == DW_CM_DUOTONE ? 2
                   : look.color_mode == DW_CM_CMYK  ? 4
                   : look.color_mode == DW_CM_RGB   ? 3
                                                    : 1;
    P.tone_src = look.tone_src;
    bool bright = look.tone_src == DW_TONE_BRIGHT;
    // Automatic tone picks the direction from contrast: ink lighter than the paper follows the
    // bright parts, darker ink the dark parts. The original and knockout modes have no single ink
    // to compare, so the paper alone decides.
    if (look.tone_src == DW_TONE_AUTO) {
        double lp = luminance(look.paper);
        if (look.color_mode == DW_CM_ORIGINAL || look.color_mode == DW_CM_KNOCKOUT) {
            bright = lp < 0.5;
        } else {
            double li = luminance(look.inks[0]);
            // Ink and paper this close give no usable contrast, so the ink is compared with mid
            // grey instead: white on white counts as bright, black on black does not.
            if (std::fabs(li - lp) < 0.02) lp = 0.5;
            bright = li > lp;
        }
    }
    P.tone_a = bright ? 1.0f : -1.0f;
    P.tone_b = bright ? 0.0f : 1.0f;
    P.t_black = look.black_point;
    // Swapped black and white points give a negative slope: 0.2 and 0.7 give 2, 0.7 and 0.2 give
    // -2. The floor of 0.0001 avoids dividing by zero when they are equal.
    P.t_inv_range = look.black_point > look.white_point
                        ? -1.0f / std::max(0.0001f, look.black_point - look.white_point)
                        : 1.0f / std::max(0.0001f, look.white_point - look.black_point);
    P.t_gamma = look.gamma;
    P.ink_min = look.ink_min;
    P.ink_range = look.ink_max - look.ink_min;

    // Turns the plates apart so their patterns do not coincide. With a total angle of 45, four
    // plates get 15, 75, 0 and 45 degrees; three plates use the first three offsets.
    const double offsets4[4] = {-30.0, 30.0, -45.0, 0.0};
    const double offsets2[2] = {0.0, 30.0};
    for (int k = 0; k < P.num_plates; ++k) {
        double a = look.angle + pattern_row(look.pattern).base_angle;
        if (P.num_plates == 2) a += offsets2[k];
        if (P.num_plates >= 3) a += offsets4[k];
        set_plate(P, k, a, look.offset_x * P.p2w_x, look.offset_y * P.p2w_y, look.seed);
        P.plates[k].ink_r = look.inks[k][0];
        P.plates[k].ink_g = look.inks[k][1];
        P.plates[k].ink_b = look.inks[k][2];
    }
    P.seed = static_cast<int>(look.seed);

    edge_color_of(f, look);
    update_reach(P);

    P.bg_mode = look.background;
    P.paper_r = look.paper[0];
    P.paper_g = look.paper[1];
    P.paper_b = look.paper[2];
    P.ink_opacity = look.ink_opacity;
    P.blend = look.blend;

    // Adds three sigmas of the tone blur, using the same 0.35 cell as place_tone_grid. Cell 10,
    // factor 3.5 and smoothing 1 give 35 + 10.5 = 45.5 units.
    double reach = reach_factor(P) * P.cell + 3.0 * P.cell * 0.35 * std::clamp(look.smoothing, 0.0f, 2.0f);
    place_tone_grid(P, look, reach);

    // The feather zone: inside, straddling or outside the shape's edge.
    double fe = std::max(0.0f, look.feather);
    P.clip = look.clip ? 1 : 0;
    P.invert_shape = look.invert_shape ? 1 : 0;
    P.f_curve = look.feather_curve;
    // The ramp is at least one pixel wide, so zero feather neither divides by zero nor gives a
    // jagged step.
    P.f_inv_w = static_cast<float>(1.0 / std::max(static_cast<double>(P.aa), fe));
    // How far the feather extends beyond the edge: a width of 10 gives 0 inside, 5 centred and 10
    // outside. place_masks adds it to d_clamp, so it must be set before that call.
    P.f_d1 = look.feather_pos <= DW_FPOS_INSIDE     ? 0.0f
             : look.feather_pos == DW_FPOS_CENTERED ? static_cast<float>(fe / 2.0)
                                                    : static_cast<float>(fe);

    P.sg_step = P.sg_w = P.sg_h = 1;
    double m_hi = std::max(P.w2p_x, P.w2p_y);
    int s = std::max(1, P.tg_step);
    int M = static_cast<int>(std::min(1e6, 3.0 * s + m_hi * reach + 4.0));
    place_masks(f, look, out.x0 - M, out.y0 - M, out.x0 + out.w + M, out.y0 + out.h + M);
    // Without masks the arrays still need elements to point at. Four zeros read as one empty bin
    // and one empty band.
    if (f.segs.empty()) f.segs.push_back(DW_F4{0, 0, 0, 0});
    if (f.items.empty()) f.items.assign(4, 0);
    return f;
}

namespace {

// The renderer trusts the block's sizes; a fixture that gets them wrong must fail loudly instead.
void check_input(const DW_Params& P, const Image& input) {
    // The kernel gets bare pointers, so the pitch must equal the image's real width. A rectangle
    // without area skips the check, which lets tests pass an empty image.
    if (P.in_w > 0 && P.in_h > 0 && (input.w != P.in_pitch || input.h < P.in_h || input.w < P.in_w)) {
        throw std::invalid_argument("input image does not match the block's input rectangle");
    }
}

}  // namespace

// Fills both grids from the frame. Where need_tone or has_shape is off, that grid stays at its
// zero fill.
Grids run_grid_passes(const Frame& f, const Image& input) {
    const DW_Params* P = &f.P;
    check_input(*P, input);
    Grids g;
    g.tone.assign(static_cast<size_t>(P->tg_w) * P->tg_h, DW_F4{0, 0, 0, 0});
    g.shape.assign(static_cast<size_t>(P->sg_w) * P->sg_h, 0.0f);
    // An empty input borrows the tone grid's storage, which has at least one element, so the
    // kernel still receives a valid pointer.
    const DW_F4* in = input.px.empty() ? g.tone.data() : input.px.data();
    if (P->need_tone == 1) {
        for (int j = 0; j < P->tg_h; ++j)
            for (int i = 0; i < P->tg_w; ++i) dwk::dw_tone_area_px(P, in, g.tone.data(), i, j);
        if (P->blur_r > 0) {
            // The blur runs along one axis into tmp and along the other back into g.tone. Working
            // in place would feed already blurred samples to their neighbours.
            std::vector<DW_F4> tmp(g.tone.size());
            for (int j = 0; j < P->tg_h; ++j)
                for (int i = 0; i < P->tg_w; ++i) dwk::dw_tone_blur_px(P, g.tone.data(), tmp.data(), 0, i, j);
            for (int j = 0; j < P->tg_h; ++j)
                for (int i = 0; i < P->tg_w; ++i) dwk::dw_tone_blur_px(P, tmp.data(), g.tone.data(), 1, i, j);
        }
    }
    if (P->has_shape == 1) {
        for (int j = 0; j < P->sg_h; ++j)
            for (int i = 0; i < P->sg_w; ++i)
                dwk::dw_shape_px(P, f.segs.data(), f.items.data(), g.shape.data(), i, j);
    }
    return g;
}

// Evaluates plate k at a single point, choosing the evaluator by family, so a test can inspect a
// hit without rendering a pixel.
DW_Hit plate_hit(const Frame& f, const Grids& g, int k, float wx, float wy) {
    const DW_Params* P = &f.P;
    DW_Hit hit = dwk::dw_hit_empty();
    switch (P->family) {
        case DW_FAM_LINES:
            dwk::dw_eval_lines(P, k, g.tone.data(), g.shape.data(), wx, wy, dwk::dw_segmented(P), &hit);
            break;
        case DW_FAM_NOISE:
            dwk::dw_eval_noise(P, k, g.tone.data(), g.shape.data(), wx, wy, &hit);
            break;
        case DW_FAM_VORONOI:
            dwk::dw_eval_voronoi(P, k, g.tone.data(), g.shape.data(), wx, wy, &hit);
            break;
        default:
            dwk::dw_eval_dots(P, k, g.tone.data(), g.shape.data(), wx, wy, &hit);
            break;
    }
    return hit;
}

// Renders rows row0 up to but not including row1. The kernel takes y counted from row0, while out
// is the whole output image, not just the band.
void render_rows(const Frame& f, const Image& input, const Grids& g, Image& out, int row0, int row1) {
    check_input(f.P, input);
    if (out.w != f.P.out_pitch || out.h < std::min(row1, f.P.out_h)) {
        throw std::invalid_argument("output image does not match the block's output");
    }
    const DW_F4* in = input.px.empty() ? g.tone.data() : input.px.data();
    for (int y = 0; y < row1 - row0; ++y)
        for (int x = 0; x < f.P.out_w; ++x)
            dwk::dw_render_px(&f.P, in, g.tone.data(), g.shape.data(), out.px.data(), x, y, row0, row1);
}

// The grids are computed once and shared by the bands. With 100 rows and band_rows = 32 the bands
// start at 0, 32, 64 and 96, the last having 4 rows; zero or less renders everything in one band.
Image render(const Frame& f, const Image& input, int band_rows) {
    Grids g = run_grid_passes(f, input);
    Image out(f.P.out_w, f.P.out_h, DW_F4{-1.0f, -1.0f, -1.0f, -1.0f});  // any pixel left unwritten shows
    int step = band_rows > 0 ? band_rows : std::max(1, f.P.out_h);
    for (int r = 0; r < f.P.out_h; r += step) render_rows(f, input, g, out, r, std::min(r + step, f.P.out_h));
    return out;
}

// Averages alpha over every stride-th pixel in both directions: 100 × 50 with stride 10 takes 50
// samples. The stride must be at least 1 or the loops do not advance, and an empty output returns
// 0.
double mean_alpha(const Frame& f, const Image& input, int stride) {
    Grids g = run_grid_passes(f, input);
    const DW_F4* in = input.px.empty() ? g.tone.data() : input.px.data();
    DW_Params P = f.P;
    // Changes a copy, so the caller's frame keeps its background. An opaque one would hide the
    // ink's own coverage in the alpha.
    P.bg_mode = DW_BG_TRANSPARENT;
    DW_F4 px{};
    P.out_pitch = 0;  // every sample lands in the one pixel below
    double sum = 0.0;
    long n = 0;
    for (int y = 0; y < P.out_h; y += stride) {
        for (int x = 0; x < P.out_w; x += stride) {
            // Render the pixel as the only column of a one-pixel-wide output at its position.
            DW_Params Q = P;
            Q.out_x0 = P.out_x0 + x;
            Q.out_w = 1;
            dwk::dw_render_px(&Q, in, g.tone.data(), g.shape.data(), &px, 0, 0, y, y + 1);
            sum += px.w;
            ++n;
        }
    }
    return n > 0 ? sum / static_cast<double>(n) : 0.0;
}

// Takes red first but stores blue first: in DW_F4 x is blue, y green, z red and w alpha.
Image solid(int w, int h, float r, float g, float b, float a) {
    return Image(w, h, DW_F4{b, g, r, a});
}

// Lays a straight-alpha image over an opaque background, with bg indexed backwards to match the
// blue-first pixels. Blue 1 at alpha 0.25 over blue 0 gives 0.25. Alpha is clamped, so a pixel
// render left at -1 shows as plain background.
Image over(const Image& img, Rgb bg) {
    Image o(img.w, img.h);
    for (size_t i = 0; i < img.px.size(); ++i) {
        const DW_F4& p = img.px[i];
        float a = std::clamp(p.w, 0.0f, 1.0f);
        o.px[i] =
            DW_F4{p.x * a + bg[2] * (1 - a), p.y * a + bg[1] * (1 - a), p.z * a + bg[0] * (1 - a), 1.0f};
    }
    return o;
}

}  // namespace dwt
