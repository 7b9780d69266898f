// A frame rendered whole, in bands of rows, or as tiles with their own grids gives the same pixels
// bit for bit: every position is computed from absolute layer coordinates.
#include "kernel_harness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

namespace {

// A layer with structure everywhere: colour ramps, a soft disc and a transparent corner.
dwt::Image test_layer(int w, int h) {
    dwt::Image img(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float fx = static_cast<float>(x) / static_cast<float>(w);
            float fy = static_cast<float>(y) / static_cast<float>(h);
            float d = std::hypot(fx - 0.6f, fy - 0.4f);
            float a = (x < w / 6 && y < h / 5) ? 0.0f : 1.0f;
            img.at(x, y) = DW_F4{fy, 0.5f + 0.5f * std::cos(9.0f * d), fx, a};
        }
    return img;
}

dwt::Outline diamond(float cx, float cy, float r) {
    dwt::Outline o;
    o.pts = {cx, cy - r, cx + r, cy, cx, cy + r, cx - r, cy};
    return o;
}

struct SeamCase {
    const char* name;
    int pattern;
    int color_mode;
    void (*tweak)(dwt::Look&);
};

const SeamCase kCases[] = {
    {"JitteredCmykWithMaskEdges", DW_PAT_POINTILLISM_2, DW_CM_CMYK,
     [](dwt::Look& l) {
         l.rand_pos = 0.5f;
         l.rand_rot = 40.0f;
         l.dropout = 0.3f;
         l.rand_color = 0.4f;
     }},
    {"SegmentedWaveLines", DW_PAT_LINE_WAVE_ANGLE, DW_CM_ORIGINAL,
     [](dwt::Look& l) {
         l.rand_pos = 0.4f;
         l.fade = DW_FADE_BOTH;
     }},
    {"GrainWithEdgeNoise", DW_PAT_GRAIN, DW_CM_DUOTONE,
     [](dwt::Look& l) {
         l.rand_pos = 0.5f;
         l.rand_scale = 0.5f;
         l.dropout = 0.4f;
     }},
    {"PebblesClippedAndRough", DW_PAT_PEBBLES, DW_CM_KNOCKOUT,
     [](dwt::Look& l) {
         l.clip = true;
         l.roughness = 6.0f;
         l.roughness_size = 20.0f;
         l.feather_pos = DW_FPOS_CENTERED;
     }},
    {"MeshWaveHalfResolutionNarrowPixels", DW_PAT_MESH_WAVE, DW_CM_RGB, [](dwt::Look& l) { l.edge_mix = 0.8f; }},
};

class Seams : public testing::TestWithParam<SeamCase> {};

TEST_P(Seams, WholeEqualsBandsEqualsTiles) {
    const SeamCase& c = GetParam();
    dwt::Look look;
    look.pattern = c.pattern;
    look.color_mode = c.color_mode;
    dwt::default_inks(look);
    look.size = 11.0f;
    look.angle = 7.0f;
    look.seed = 17;
    look.evo = 0.3f;
    look.background = DW_BG_PAPER_LAYER;
    look.feather = 14.0f;
    look.masks.push_back(diamond(60.0f, 40.0f, 34.0f));
    c.tweak(look);
    // one case at half resolution with non-square pixels
    double ds = c.pattern == DW_PAT_MESH_WAVE ? 0.5 : 1.0;
    double pa = c.pattern == DW_PAT_MESH_WAVE ? 0.9 : 1.0;

    // Output 90 x 64 render px at (5, 3) of a 110 x 80 layer.
    const dwt::Rect layer{0, 0, 110, 80};
    const dwt::Rect out{5, 3, 90, 64};
    dwt::Image input = test_layer(layer.w, layer.h);
    dwt::Image whole = dwt::render(dwt::build_frame(look, out, layer, ds, pa), input);
    dwt::Image bands = dwt::render(dwt::build_frame(look, out, layer, ds, pa), input, 7);

    // Uneven tiles, each with its own tone grid, shape grid and mask bins.
    dwt::Image tiles(out.w, out.h);
    const int xs[] = {0, 37, 61, out.w};
    const int ys[] = {0, 23, out.h};
    for (int ty = 0; ty < 2; ++ty)
        for (int tx = 0; tx < 3; ++tx) {
            dwt::Rect t{out.x0 + xs[tx], out.y0 + ys[ty], xs[tx + 1] - xs[tx], ys[ty + 1] - ys[ty]};
            dwt::Image part = dwt::render(dwt::build_frame(look, t, layer, ds, pa), input);
            for (int y = 0; y < t.h; ++y)
                for (int x = 0; x < t.w; ++x) tiles.at(xs[tx] + x, ys[ty] + y) = part.at(x, y);
        }

    int inked = 0;
    for (const DW_F4& p : whole.px) inked += (p.w > 0.0f) ? 1 : 0;
    ASSERT_GT(inked, 0) << "the fixture draws nothing";
    for (int y = 0; y < out.h; ++y)
        for (int x = 0; x < out.w; ++x) {
            ASSERT_EQ(std::memcmp(&whole.at(x, y), &bands.at(x, y), sizeof(DW_F4)), 0)
                << "band pixel " << x << "," << y;
            ASSERT_EQ(std::memcmp(&whole.at(x, y), &tiles.at(x, y), sizeof(DW_F4)), 0)
                << "tile pixel " << x << "," << y;
        }
}

INSTANTIATE_TEST_SUITE_P(Families, Seams, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<SeamCase>& i) { return std::string(i.param.name); });

// A band that reaches past the output's last row writes nothing beyond it.
TEST(Bands, RowsPastTheOutputAreNeverWritten) {
    dwt::Look look;
    dwt::Rect r{0, 0, 12, 6};
    dwt::Frame f = dwt::build_frame(look, r, r);
    dwt::Image input = dwt::solid(12, 6, 0.2f, 0.2f, 0.2f);
    dwt::Grids g = dwt::run_grid_passes(f, input);
    const DW_F4 sentinel{7.0f, 7.0f, 7.0f, 7.0f};
    dwt::Image out(12, 9, sentinel);  // three spare rows below the output
    dwt::render_rows(f, input, g, out, 4, 9);
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 12; ++x) {
            bool written = std::memcmp(&out.at(x, y), &sentinel, sizeof(DW_F4)) != 0;
            EXPECT_EQ(written, y >= 4 && y < 6) << x << "," << y;
        }
}

}  // namespace
