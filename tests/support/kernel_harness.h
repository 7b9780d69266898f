// Drives the processor build of the renderer without the planner: fills a render block by hand
// the way planning would (regions, mapping, pattern fields, plates, tone and shape grids, mask
// tables), runs the per-item functions of every pass over a frame, and renders any sub-rectangle.
#pragma once

#include "kernel/DotwrightKernel.h"
#include "tools/make_xfer_lut/pattern_block.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace dwt {

struct Rect {
    int x0 = 0;
    int y0 = 0;
    int w = 0;
    int h = 0;
};

// Straight B,G,R,A float pixels, row-major, pitch = w.
struct Image {
    int w = 0;
    int h = 0;
    std::vector<DW_F4> px;

    Image() = default;
    Image(int width, int height, DW_F4 fill = DW_F4{0.0f, 0.0f, 0.0f, 0.0f})
        : w(width), h(height), px(static_cast<size_t>(width) * height, fill) {}
    DW_F4& at(int x, int y) { return px[static_cast<size_t>(y) * w + x]; }
    const DW_F4& at(int x, int y) const { return px[static_cast<size_t>(y) * w + x]; }
};

using Rgb = std::array<float, 3>;

// One mask outline in world units: x, y pairs in path order.
struct Outline {
    std::vector<float> pts;
    bool closed = true;
    int mode = DW_MM_ADD;
    bool inverted = false;
};

// What a user sets, in planning units (sizes in world units, angles in degrees, amounts 0..1).
struct Look {
    int pattern = DW_PAT_GRID_DOTS_ANGLE;
    float size = 16.0f;
    int shape = DW_SHAPE_AUTO;
    float distortion = 1.0f;
    float distortion_size = 1.0f;
    float elem_aspect = 1.0f;
    float elem_rotation = 0.0f;
    float angle = 0.0f;
    float offset_x = 0.0f;
    float offset_y = 0.0f;
    unsigned seed = 0;
    float evo = 0.0f;
    bool hard = false;

    int color_mode = DW_CM_SINGLE;
    int tone_src = DW_TONE_DARK;
    float black_point = 0.0f;
    float white_point = 1.0f;
    float gamma = 1.0f;
    float ink_min = 0.0f;
    float ink_max = 1.0f;
    std::array<Rgb, 4> inks = {Rgb{0, 0, 0}, Rgb{0, 0, 0}, Rgb{0, 0, 0}, Rgb{0, 0, 0}};
    Rgb paper = {1, 1, 1};
    int background = DW_BG_TRANSPARENT;
    float smoothing = 0.5f;
    bool ignore_edges = false;
    float ink_opacity = 1.0f;
    float blend = 0.0f;

    // mask-driven edge effects
    std::vector<Outline> masks;
    float feather = 80.0f;
    int feather_pos = DW_FPOS_INSIDE;
    int feather_curve = DW_FCURVE_SMOOTH;
    int fade = DW_FADE_SHRINK;
    bool everywhere = false;
    bool clip = false;
    float rand_pos = 0.0f;  // cells
    float rand_scale = 0.0f;
    float rand_rot = 0.0f;  // degrees
    float dropout = 0.0f;
    float edge_size = 1.0f;
    float edge_mix = 0.0f;
    float rand_color = 0.0f;
    Rgb edge_color = {1, 0, 0};
    float expansion = 0.0f;
    float roughness = 0.0f;
    float roughness_size = 60.0f;
    bool invert_shape = false;
    float open_width = 40.0f;
};

// Standard inks per colour mode: CMYK process inks, RGB primaries, black (and a red second ink).
void default_inks(Look& look);

// A filled block with its mask arrays (never empty, as the back ends expect).
struct Frame {
    DW_Params P{};
    std::vector<DW_F4> segs;
    std::vector<int32_t> items;
};

// The block for output rectangle `out` and input rectangle `in` (render px) at downsample `ds`
// and pixel aspect `pixel_aspect` (folded into world x). in_pitch and out_pitch are set to in.w
// and out.w.
Frame build_frame(const Look& look, Rect out, Rect in, double ds = 1.0, double pixel_aspect = 1.0);

// Recompute the element reach after changing edge-element fields of a block by hand.
void update_reach(DW_Params& P);

// The grids of the first passes: tone area, the two blurs, and the shape pass.
struct Grids {
    std::vector<DW_F4> tone;
    std::vector<float> shape;
};
Grids run_grid_passes(const Frame& f, const Image& input);

// Plate k's best element at a world point, from the family evaluator the block selects (the same
// dispatch as the render pass).
DW_Hit plate_hit(const Frame& f, const Grids& g, int k, float wx, float wy);

// Output rows [row0, row1) of the block's output into `out` (out.w == out_pitch).
void render_rows(const Frame& f, const Image& input, const Grids& g, Image& out, int row0, int row1);

// The whole frame, rendered in bands of `band_rows` rows (0: one band).
Image render(const Frame& f, const Image& input, int band_rows = 0);

// Mean output alpha over every `stride`-th pixel of the output in both directions, rendered over
// a transparent background: the mean ink coverage of a single plate with opaque ink.
double mean_alpha(const Frame& f, const Image& input, int stride);

// A layer of one straight colour and alpha.
Image solid(int w, int h, float r, float g, float b, float a = 1.0f);

// PNG files, 8 bits per channel, straight RGBA. write_png returns false with a message in *err.
bool write_png(const std::string& path, const Image& img, std::string* err = nullptr);
bool read_png(const std::string& path, Image& img, std::string* err = nullptr);

// The image flattened over an opaque colour (for viewing).
Image over(const Image& img, Rgb bg);

}  // namespace dwt
