/*
 * Pins down the arithmetic around rendering: how popup items and pattern ids convert into each
 * other, how effect settings become world-space cell sizes and reaches, and how those reaches
 * become a pixel margin round the frame. The steps chain together, since tone_margin takes the
 * ScreenGeometry that compute_screen_geometry returns. Settings that a test leaves alone keep
 * their EffectSettings defaults, and several expected numbers rest on the default cell of 16.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "kernel/DotwrightTypes.h"
#include "engine/kernel_cpp.h"
#include "engine/pattern_catalogue.h"
#include "engine/render_padding.h"
#include "engine/screen_geometry.h"

namespace dw {
namespace {

// Starts with one empty string so that back() is valid from the first character on. Empty pieces
// are kept: "a||b" gives three strings and an empty input gives one, so n separators yield n + 1
// items.
std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> out(1);
    for (const char c : s) {
        if (c == sep) {
            out.emplace_back();
        } else {
            out.back() += c;
        }
    }
    return out;
}

TEST(PatternCatalogue, PopupItemsMapToPatternIds) {
    const struct {
        int item, id;
    } cases[] = {{-7, 3},  {0, 3},   {1, 0},   {4, 3},   {21, 20},  {22, 21},
                 {23, 21}, {24, 22}, {25, 23}, {26, 23}, {1000, 23}};
    // Items 1 to 21 are one above their id, and past the separator at 22 the gap is two, so 23
    // gives 21 and 25 gives 23. Below 1 the answer is the default id 3; above 25 it stays at the
    // last id.
    for (const auto& c : cases) EXPECT_EQ(pattern_from_popup(c.item), c.id) << "item " << c.item;
    for (int id = 0; id < DW_NUM_PATTERNS; ++id) {
        EXPECT_NE(pattern_to_popup(id), 22) << "the separator is never shown for a pattern";
        EXPECT_EQ(pattern_from_popup(pattern_to_popup(id)), id);
    }
}

TEST(PatternCatalogue, PopupTextListsEveryPatternWithTheSeparatorBeforeCrosshatch) {
    const std::string& text = pattern_popup_text();
    EXPECT_EQ(text,
              "Grid|Grid Angle|Grid Dots|Grid Dots Angle|Vertical Lines|Horizontal Lines|Angle Lines 1|"
              "Angle Lines 2|Grain|Petroglyph|Pavers|Plasma|Pebbles|Pointillism 1|Pointillism 2|Mesh Wave|"
              "Dot Mesh Wave|Dot Wave|Line Wave Angle|Line Wave Vertical|Line Wave Horizontal|(-|Crosshatch|"
              "Concentric Circles|Spiral");
    const auto items = split(text, '|');
    ASSERT_EQ(items.size(), 25u);
    for (int item = 1; item <= 25; ++item) {
        // The separator can't go through the name check: pattern_from_popup(22) gives 21, whose
        // name is Crosshatch and not "(-".
        if (item == 22) {
            EXPECT_EQ(items[21], "(-");
        } else {
            EXPECT_EQ(items[item - 1], pattern_info(pattern_from_popup(item)).name) << "item " << item;
        }
    }
    EXPECT_EQ(&text, &pattern_popup_text()) << "built once";
}

TEST(PatternCatalogue, OutOfRangeIdsGiveTheDefaultRow) {
    for (const int id : {24, -1, 1000, std::numeric_limits<int>::min()})
        EXPECT_STREQ(pattern_info(id).name, "Grid Dots Angle") << id;
    // An AUTO shape resolves to this field, so a row that held AUTO itself would leave the shape
    // undecided.
    for (int id = 0; id < DW_NUM_PATTERNS; ++id) EXPECT_NE(pattern_info(id).default_shape, DW_SHAPE_AUTO);
}

EffectSettings defaults() {
    return EffectSettings{};
}

TEST(ScreenGeometry, MappingSanitisesDownsampleAndAspect) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // A zero downsample acts as 0.001, so p2w_x is 2.0 / 0.001 = 2000, and a NaN downsample acts
    // as 1. Aspect stretches x only, and aa is the geometric mean of both scales, sqrt(2000 x 1).
    ScreenGeometry g = compute_screen_geometry(defaults(), 0.0, nan, 2.0);
    EXPECT_DOUBLE_EQ(g.p2w_x, 2000.0);
    EXPECT_DOUBLE_EQ(g.p2w_y, 1.0);
    EXPECT_DOUBLE_EQ(g.w2p_x, 1.0 / 2000.0);
    EXPECT_DOUBLE_EQ(g.aa, std::sqrt(2000.0));

    g = compute_screen_geometry(defaults(), 0.5, 0.25, std::numeric_limits<double>::infinity());
    EXPECT_DOUBLE_EQ(g.p2w_x, 2.0);  // infinite aspect falls back to square pixels
    EXPECT_DOUBLE_EQ(g.p2w_y, 4.0);
}

TEST(ScreenGeometry, CellIsAtLeastOneAndAHalfRenderPixels) {
    EffectSettings s;
    s.size = 1.0f;
    const ScreenGeometry g = compute_screen_geometry(s, 0.25, 0.25, 1.0);
    EXPECT_DOUBLE_EQ(g.aa, 4.0);
    // One render pixel spans 4 world units here, so the smallest cell is 1.5 x 4 = 6 although size
    // asks for 1. The overlap is those 1.5 pixels measured in cells, 6 / 6 = 1.
    EXPECT_FLOAT_EQ(g.cell, 6.0f);
    EXPECT_FLOAT_EQ(g.overlap, 1.0f);

    s.size = std::numeric_limits<float>::quiet_NaN();
    EXPECT_FLOAT_EQ(compute_screen_geometry(s, 1, 1, 1).cell, 16.0f);
    s.size = 1e9f;
    EXPECT_FLOAT_EQ(compute_screen_geometry(s, 1, 1, 1).cell, 4000.0f);
}

TEST(ScreenGeometry, AutoAndInvalidShapesResolveToThePatternDefault) {
    EffectSettings s;
    s.pattern = DW_PAT_GRID_ANGLE;
    for (const int shape : {0, 11, -1}) {
        s.shape = shape;
        EXPECT_EQ(compute_screen_geometry(s, 1, 1, 1).shape, DW_SHAPE_EUCLID) << shape;
    }
    s.shape = DW_SHAPE_HEART;
    EXPECT_EQ(compute_screen_geometry(s, 1, 1, 1).shape, DW_SHAPE_HEART);
}

TEST(ScreenGeometry, JitteredLatticeReachIncludesTheIrregularity) {
    EffectSettings s;
    s.pattern = DW_PAT_POINTILLISM_2;
    s.distortion = 2.0f;
    const ScreenGeometry g = compute_screen_geometry(s, 1, 1, 1);
    EXPECT_FLOAT_EQ(g.irreg, 1.6f);
    EXPECT_FLOAT_EQ(g.wave_amp, 0.0f);
    // The circle at full coverage (last size-table entry, times its circumradius), grown by the
    // built-in size variation 0.2, plus 0.45 x irregularity.
    const double overlap = 1.5 / 16.0;
    const double full = dwk::dw_shape_lut[DW_SHAPE_CIRCLE * DW_SHAPE_LUT_N + 64];
    const double expected =
        (overlap + full) * dwk::dw_shape_extent[DW_SHAPE_CIRCLE] * 1.2 + 0.02 + 0.45 * 1.6;
    EXPECT_NEAR(g.e_max, expected, 1e-5);
}

TEST(ScreenGeometry, LineReachAndItsCap) {
    EffectSettings s;
    s.pattern = DW_PAT_CROSSHATCH;
    ScreenGeometry g = compute_screen_geometry(s, 1, 1, 1);
    EXPECT_NEAR(g.e_max, 0.5 + 1.5 / 16.0 + 0.02, 1e-6);
    // The blur reaches three sigmas, and sigma is cell x 0.35 x smoothing: 16 x 0.35 x 0.5 = 2.8.
    // That adds 8.4 to the (0.61375 + 2) x 16 = 41.82 before it.
    EXPECT_NEAR(g.reach, (g.e_max + 2.0) * 16.0 + 3.0 * 16.0 * 0.35 * 0.5, 1e-4);

    s.random_position = 3.0f;
    s.random_scale = 1.0f;
    s.size_near_edge = 4.0f;
    g = compute_screen_geometry(s, 1, 1, 1);
    EXPECT_FLOAT_EQ(g.e_max, 4.0f);
    s.pattern = DW_PAT_GRID;
    EXPECT_FLOAT_EQ(compute_screen_geometry(s, 1, 1, 1).e_max, 4.0f);
}

TEST(RenderPadding, DefaultsAtFullAndHalfResolution) {
    const EffectSettings s;
    EXPECT_EQ(render_padding(s, 1.0, 1.0, 1.0, 1920, 1080), 61);
    EXPECT_EQ(render_padding(s, 0.5, 0.5, 1.0, 960, 540), 33);
}

TEST(RenderPadding, MisregistrationIsPartOfTheReach) {
    EffectSettings s;
    const int full = render_padding(s, 1, 1, 1, 1920, 1080);
    const int half = render_padding(s, 0.5, 0.5, 1, 960, 540);
    // Misregistration is in world units, so at half resolution 20 units take only 10 render
    // pixels.
    s.misregistration = 20.0f;
    EXPECT_EQ(render_padding(s, 1, 1, 1, 1920, 1080), full + 20);
    EXPECT_EQ(render_padding(s, 0.5, 0.5, 1, 960, 540), half + 10);
}

TEST(RenderPadding, SmoothingAddsThreeBlurSigmas) {
    EffectSettings s;
    const double before = tone_margin(compute_screen_geometry(s, 1, 1, 1), 1920, 1080, false).margin;
    s.tone_smoothing = 1.0f;
    const double after = tone_margin(compute_screen_geometry(s, 1, 1, 1), 1920, 1080, false).margin;
    EXPECT_NEAR(after - before, 3 * 16 * 0.175, 1e-4);
    EXPECT_EQ(render_padding(s, 1, 1, 1, 1920, 1080), static_cast<int>(after));
}

TEST(RenderPadding, DegenerateAndHugeRequests) {
    EffectSettings s;
    const int one = render_padding(s, 1, 1, 1, 1, 1);
    EXPECT_EQ(render_padding(s, 1, 1, 1, 0, 0), one);
    EXPECT_EQ(render_padding(s, 1, 1, 1, -5, 1), one);

    // Largest reach at a tiny downsample: capped at 1,000,000 render px.
    s.size = 4000.0f;
    s.random_position = 3.0f;
    s.misregistration = 500.0f;
    s.tone_smoothing = 2.0f;
    EXPECT_EQ(render_padding(s, 64, 64, 1, 1000000, 1000000), 1000000);

    // A huge request coarsens the tone grid instead of growing without bound.
    const EffectSettings d;
    const ToneMargin t = tone_margin(compute_screen_geometry(d, 1, 1, 1), 1000000, 1000000, false);
    EXPECT_GT(t.step, 4);
    // The frame plus its margin on both sides is divided into steps, with two spare cells per
    // axis. Staying near 8 million cells keeps a side below about 2843 cells, so the step must be
    // over 350 here.
    const double cells = ((2 * t.margin + 1e6) / t.step + 2) * ((2 * t.margin + 1e6) / t.step + 2);
    EXPECT_LE(cells, 8000000.0 * 1.01);
}

}  // namespace
}  // namespace dw
