// Pixel composition: ink models per colour mode, backgrounds, clip, blend, hard edges, element
// colours and the segment switch.
#include "screen_fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// A frame of w x h render px whose single plate inks every pixel fully (square lattice, D = 1),
// over a layer of one colour, with the input covering `in`.
struct Solid {
    dwt::Look look;
    dwt::Rect out{0, 0, 8, 8};
    dwt::Rect in{0, 0, 8, 8};
    dwt::Image layer = dwt::solid(8, 8, 0.2f, 0.6f, 0.9f, 1.0f);

    Solid() {
        look.pattern = DW_PAT_GRID;
        look.tone_src = DW_TONE_FULL;
        look.color_mode = DW_CM_SINGLE;
        look.inks[0] = {0.1f, 0.5f, 0.3f};
        look.background = DW_BG_TRANSPARENT;
    }
    dwt::Frame frame() const { return dwt::build_frame(look, out, in); }
    dwt::Image render(void (*tweak)(DW_Params&) = nullptr) const {
        dwt::Frame f = frame();
        if (tweak != nullptr) tweak(f.P);
        return dwt::render(f, layer);
    }
};

void expect_px(const DW_F4& p, float r, float g, float b, float a, const char* what) {
    EXPECT_NEAR(p.z, r, 1e-5f) << what;
    EXPECT_NEAR(p.y, g, 1e-5f) << what;
    EXPECT_NEAR(p.x, b, 1e-5f) << what;
    EXPECT_NEAR(p.w, a, 1e-5f) << what;
}

TEST(Compose, SubtractiveAndAdditiveSinglePlates) {
    Solid s;
    s.look.background = DW_BG_PAPER_FULL;
    expect_px(s.render().at(3, 3), 0.1f, 0.5f, 0.3f, 1.0f, "full coverage over paper shows the ink");
    s.look.background = DW_BG_TRANSPARENT;
    s.look.color_mode = DW_CM_RGB;
    s.look.inks = {dwt::Rgb{1, 0, 0}, dwt::Rgb{0, 0, 0}, dwt::Rgb{0, 0, 0}, dwt::Rgb{0, 0, 0}};
    s.look.ink_opacity = 0.5f;
    // RGB plates take the layer's channels: a pure red layer inks only the red plate, fully.
    s.layer = dwt::solid(8, 8, 1.0f, 0.0f, 0.0f);
    s.look.ignore_edges = true;  // the tone grid beyond the small layer repeats its edge
    expect_px(s.render().at(3, 3), 1.0f, 0.0f, 0.0f, 0.5f, "red light at half coverage");
}

// Two subtractive plates overprint as the product of their inks over white paper.
TEST(Compose, DuotoneOverprintsAsAProduct) {
    Solid s;
    s.look.color_mode = DW_CM_DUOTONE;
    s.look.inks[0] = {0.5f, 0.8f, 1.0f};
    s.look.inks[1] = {1.0f, 0.5f, 0.4f};
    s.look.background = DW_BG_PAPER_FULL;
    expect_px(s.render().at(4, 4), 0.5f, 0.4f, 0.4f, 1.0f, "product of the two inks");
}

TEST(Compose, BackgroundsAndTheLayersRectangle) {
    // no plates: the background alone; the input covers only the left half of the output
    auto none = [](DW_Params& P) { P.num_plates = 0; };
    Solid s;
    s.in = {0, 0, 4, 8};
    s.layer = dwt::solid(4, 8, 0.2f, 0.6f, 0.9f, 0.5f);
    s.look.paper = {0.9f, 0.8f, 0.7f};
    s.look.background = DW_BG_PAPER_FULL;
    dwt::Image full = s.render(none);
    expect_px(full.at(1, 1), 0.9f, 0.8f, 0.7f, 1.0f, "paper everywhere");
    expect_px(full.at(6, 1), 0.9f, 0.8f, 0.7f, 1.0f, "paper also beyond the input");
    s.look.background = DW_BG_PAPER_LAYER;
    dwt::Image lay = s.render(none);
    expect_px(lay.at(1, 1), 0.9f, 0.8f, 0.7f, 0.5f, "paper where the layer is, at its alpha");
    expect_px(lay.at(6, 1), 0, 0, 0, 0, "transparent beyond the layer");
    s.look.background = DW_BG_ORIGINAL;
    dwt::Image orig = s.render(none);
    expect_px(orig.at(1, 1), 0.2f, 0.6f, 0.9f, 0.5f, "the layer itself");
    expect_px(orig.at(6, 1), 0, 0, 0, 0, "nothing beyond the layer");
}

// Knockout ink is the layer's own colour and vanishes where there is no layer.
TEST(Compose, KnockoutShowsTheLayerThroughTheInk) {
    Solid s;
    s.look.color_mode = DW_CM_KNOCKOUT;
    s.in = {0, 0, 4, 8};
    s.layer = dwt::solid(4, 8, 0.2f, 0.6f, 0.9f, 1.0f);
    dwt::Image img = s.render();
    expect_px(img.at(1, 5), 0.2f, 0.6f, 0.9f, 1.0f, "layer colour through the ink");
    expect_px(img.at(6, 5), 0, 0, 0, 0, "no ink outside the layer");
}

// Original colours: each element carries the layer colour where it took its tone; a transparent
// tone sample gives black ink.
TEST(Compose, OriginalColoursFromTheToneSample) {
    Solid s;
    s.look.color_mode = DW_CM_ORIGINAL;
    s.look.tone_src = DW_TONE_ALPHA;
    s.look.ignore_edges = true;
    expect_px(s.render().at(3, 3), 0.2f, 0.6f, 0.9f, 1.0f, "layer colour");
    dwt::Frame f = s.frame();
    dwt::Grids g = fx::grids(f);
    DW_Hit hit = dwk::dw_hit_empty();
    hit.tc = DW_F4{0.5f, 0.5f, 0.5f, 0.0f};
    float r, gg, b;
    dwk::dw_elem_color(&f.P, 0, &hit, 1.0f, 1.0f, 1.0f, &r, &gg, &b);
    EXPECT_EQ(r + gg + b, 0.0f);
}

// Hard edges: below half opacity no ink at all; every alpha is exactly 0 or 1.
TEST(Compose, HardEdgesAreBinary) {
    Solid s;
    s.look.hard = true;
    s.look.ink_opacity = 0.45f;
    s.look.background = DW_BG_PAPER_LAYER;
    s.layer = dwt::solid(8, 8, 0.2f, 0.6f, 0.9f, 0.7f);
    dwt::Image img = s.render();
    for (const DW_F4& p : img.px) {
        EXPECT_EQ(p.w, 1.0f);
        EXPECT_NEAR(p.z, 1.0f, 1e-6f);  // white paper, no ink
    }
    s.look.ink_opacity = 1.0f;
    s.look.pattern = DW_PAT_POINTILLISM_2;
    s.look.tone_src = DW_TONE_DARK;
    s.look.background = DW_BG_TRANSPARENT;
    s.out = s.in = {0, 0, 40, 40};
    s.layer = dwt::solid(40, 40, 0.5f, 0.5f, 0.5f, 1.0f);
    int inked = 0;
    for (const DW_F4& p : s.render().px) {
        ASSERT_TRUE(p.w == 0.0f || p.w == 1.0f) << p.w;
        inked += p.w > 0.0f ? 1 : 0;
    }
    EXPECT_GT(inked, 0);
}

TEST(Compose, FullBlendReturnsTheLayer) {
    Solid s;
    s.look.blend = 1.0f;
    s.look.background = DW_BG_PAPER_FULL;
    s.look.clip = true;
    s.look.masks.push_back(dwt::Outline{{0, 0, 2, 0, 2, 2}, true, DW_MM_ADD, false});
    s.layer = dwt::solid(8, 8, 0.2f, 0.6f, 0.9f, 0.75f);
    for (const DW_F4& p : s.render().px) expect_px(p, 0.2f, 0.6f, 0.9f, 0.75f, "the layer");
}

// The clip keeps what lies inside the outer end of the feather zone: with the zone outside the
// edge the clipped area is larger than the mask.
TEST(Compose, ClipAtTheFeatherZonesOuterEnd) {
    Solid s;
    s.out = s.in = {0, 0, 60, 20};
    s.layer = dwt::solid(60, 20, 0.5f, 0.5f, 0.5f);
    s.look.background = DW_BG_PAPER_FULL;
    s.look.clip = true;
    s.look.feather = 8.0f;
    s.look.masks.push_back(dwt::Outline{{0, -10, 30, -10, 30, 30, 0, 30}, true, DW_MM_ADD, false});
    for (int pos : {DW_FPOS_INSIDE, DW_FPOS_OUTSIDE}) {
        s.look.feather_pos = pos;
        dwt::Image img = s.render();
        float edge = pos == DW_FPOS_INSIDE ? 30.0f : 38.0f;
        for (int x = 0; x < 60; ++x) {
            float want = std::fmin(std::fmax(edge - x, 0.0f), 1.0f);
            EXPECT_NEAR(img.at(x, 10).w, want, 0.05f) << "position " << pos << " x " << x;
        }
    }
}

TEST(Compose, EmptyInputPixelsAndNoPlates) {
    Solid s;
    s.look.background = DW_BG_ORIGINAL;
    s.layer.at(2, 2).w = std::numeric_limits<float>::quiet_NaN();
    s.layer.at(3, 2).w = -1.0f;
    dwt::Image img = s.render([](DW_Params& P) { P.num_plates = 0; });
    expect_px(img.at(2, 2), 0, 0, 0, 0, "NaN alpha is empty");
    expect_px(img.at(3, 2), 0, 0, 0, 0, "negative alpha is empty");
    expect_px(img.at(4, 2), 0.2f, 0.6f, 0.9f, 1.0f, "its neighbour is not");
}

TEST(ElementColour, EdgeMixAndPalette) {
    dwt::Frame f = fx::uniform(DW_PAT_GRID, 0.5f);
    DW_Params& P = f.P;
    P.plates[0].ink_r = 0.0f;
    P.plates[0].ink_g = 0.0f;
    P.plates[0].ink_b = 0.0f;
    P.edge_r = 1.0f;
    P.edge_g = 0.5f;
    P.edge_b = 0.0f;
    P.edge_mix = 0.5f;
    DW_Hit hit = dwk::dw_hit_empty();
    hit.w = 1.0f;
    float r, g, b;
    dwk::dw_elem_color(&P, 0, &hit, 0, 0, 0, &r, &g, &b);
    EXPECT_FLOAT_EQ(r, 0.5f);
    EXPECT_FLOAT_EQ(g, 0.25f);
    hit.w = 0.0f;  // edge colour only near the edge
    dwk::dw_elem_color(&P, 0, &hit, 0, 0, 0, &r, &g, &b);
    EXPECT_EQ(r, 0.0f);
    // With the palette always chosen, the entry comes from the element's hash and replaces the
    // (edge-mixed) colour entirely.
    for (int i = 0; i < 4; ++i) {
        P.pal_r[i] = 0.1f * (i + 1);
        P.pal_g[i] = 0.0f;
        P.pal_b[i] = 1.0f;
    }
    P.rand_color = 1.0f;
    hit.w = 1.0f;
    int seen[4] = {0, 0, 0, 0};
    for (dw_uint h = 0; h < 400; ++h) {
        hit.h = h;
        dwk::dw_elem_color(&P, 0, &hit, 0, 0, 0, &r, &g, &b);
        int i = static_cast<int>(std::lround(r * 10.0f)) - 1;
        ASSERT_TRUE(i >= 0 && i < 4 && b == 1.0f) << r;
        EXPECT_EQ(i, static_cast<int>(dwk::dw_rnd(h, 9u) * 4.0f) & 3);
        ++seen[i];
    }
    for (int n : seen) EXPECT_GT(n, 50);
}

TEST(Segmented, EachPerElementControlSwitchesLinesToSegments) {
    void (*const controls[])(DW_Params&) = {
        [](DW_Params& P) { P.rand_pos = 0.1f; },
        [](DW_Params& P) { P.rand_scale = 0.1f; },
        [](DW_Params& P) { P.dropout = 0.1f; },
        [](DW_Params& P) { P.fade_style = DW_FADE_DISSOLVE; },
        [](DW_Params& P) { P.edge_size = 0.9f; },
        [](DW_Params& P) { P.rand_color = 0.1f; },
        [](DW_Params& P) { P.edge_mix = 0.1f; },
        [](DW_Params& P) { P.size_var = 0.1f; },
        [](DW_Params& P) { P.color_mode = DW_CM_ORIGINAL; },
    };
    DW_Params base = fx::uniform(DW_PAT_VERTICAL_LINES, 0.5f).P;
    EXPECT_EQ(dwk::dw_segmented(&base), 0);
    for (auto set : controls) {
        DW_Params P = base;
        set(P);
        EXPECT_EQ(dwk::dw_segmented(&P), 1);
    }
}

}  // namespace
