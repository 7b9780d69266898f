// The Windows OpenFX bundle under Wine, through our own OpenFX host: it loads Dotwright.aex beside it in
// the build tree, declares the effect's controls, and renders the frame the headless host renders, whole
// and as tiles.
#include "ofx_test_host.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// A layer with ramps in each channel, opaque so premultiplied bytes lose nothing.
dwhost::Image ramp(int w, int h) {
    dwhost::Image img(w, h, dwhost::PixelDepth::U8);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) img.set_pixel(x, y, {1.0f, float(x) / float(w), float(y) / float(h), 0.4f});
    return img;
}

TEST(WindowsOfxBundle, RendersTheHostsFrameWholeAndAsTiles) {
    ofxtest::TestHost host(DW_OFX_BUNDLE_PARENT);
    EXPECT_STREQ(host.plugin().pluginIdentifier, "com.dotwright.Halftone");
    const dwhost::Image layer = ramp(64, 48);
    auto inst = host.create_instance(kOfxImageEffectContextFilter, layer);
    EXPECT_EQ(inst->choice("Pattern"), "Grid Dots Angle");
    ASSERT_EQ(inst->set_choice("Pattern", "Crosshatch"), kOfxStatOK);
    ofxtest::Frame whole, tiled;
    ASSERT_EQ(inst->render({}, whole), kOfxStatOK);
    ofxtest::FrameRequest r;
    r.rows_top_down_in_memory = true;
    r.tiles = {{0, 0, 30, 20}, {30, 0, 64, 20}, {0, 20, 64, 48}};
    ASSERT_EQ(inst->render(r, tiled), kOfxStatOK);
    EXPECT_EQ(tiled.rgba, whole.rgba);

    dwhost::Host effect = dwhost::Host::load(DW_PLUGIN_MODULE);
    effect.set_value(effect.param_index("Pattern"),
                     dwhost::ParamValue::number(effect.param(effect.param_index("Pattern")).find_popup_item("Crosshatch")));
    const dwhost::Image want = effect.render(layer);
    ASSERT_EQ(whole.width, want.width);
    ASSERT_EQ(whole.height, want.height);
    double worst = 0;
    for (int y = 0; y < want.height; ++y)
        for (int x = 0; x < want.width; ++x) {
            const dwhost::PixelF w = want.pixel(x, y);
            const float* f = whole.pixel(x, y);
            for (double d : {f[0] - w.r * w.a, f[1] - w.g * w.a, f[2] - w.b * w.a, f[3] - w.a})
                worst = std::max(worst, std::abs(d) * 255);
        }
    EXPECT_LE(worst, 1.001);
    EXPECT_EQ(host.images_out(), 0);
}

}  // namespace
