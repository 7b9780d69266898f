// The Windows OpenFX bundle under Wine, through our own OpenFX host: it loads Dotwright.aex beside it in
// the build tree, declares the effect's controls, renders the frame the headless host renders, whole and as
// tiles, and reads masks files by their UTF-8 names.
#include "ofx_test_host.h"
#include "temp_folder.h"

#include "frontend/mask_file.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

namespace {

// A layer with ramps in each channel, opaque so premultiplied bytes lose nothing.
dwhost::Image ramp(int w, int h) {
    dwhost::Image img(w, h, dwhost::PixelDepth::U8);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) img.set_pixel(x, y, {1.0f, float(x) / float(w), float(y) / float(h), 0.4f});
    return img;
}

// Largest difference in 8-bit steps between the bundle's frame and the effect's image premultiplied.
double worst_steps(const ofxtest::Frame& frame, const dwhost::Image& want) {
    EXPECT_EQ(frame.width, want.width);
    EXPECT_EQ(frame.height, want.height);
    if (frame.width != want.width || frame.height != want.height) return 1e9;
    double worst = 0;
    for (int y = 0; y < want.height; ++y)
        for (int x = 0; x < want.width; ++x) {
            const dwhost::PixelF w = want.pixel(x, y);
            const float* f = frame.pixel(x, y);
            for (double d : {f[0] - w.r * w.a, f[1] - w.g * w.a, f[2] - w.b * w.a, f[3] - w.a})
                worst = std::max(worst, std::abs(d) * 255);
        }
    return worst;
}

void choose(dwhost::Host& h, const char* name, const char* item) {
    const int index = h.param_index(name);
    h.set_value(index, dwhost::ParamValue::number(h.param(index).find_popup_item(item)));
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
    choose(effect, "Pattern", "Crosshatch");
    EXPECT_LE(worst_steps(whole, effect.render(layer)), 1.001);
    EXPECT_EQ(host.images_out(), 0);
}

// A circle of radius r around (cx, cy): four vertices with the tangents of a circle's quarter arcs.
std::string circle_masks(double cx, double cy, double r) {
    const double k = 0.5523 * r;
    auto vertex = [](double x, double y, double ix, double iy) {
        return "{\"point\": [" + std::to_string(x) + ", " + std::to_string(y) + "], \"in\": [" +
               std::to_string(ix) + ", " + std::to_string(iy) + "], \"out\": [" + std::to_string(-ix) + ", " +
               std::to_string(-iy) + "]}";
    };
    return "{\"masks\": [{\"name\": \"Circle\", \"mode\": \"Add\", \"closed\": true, \"vertices\": [" +
           vertex(cx, cy - r, -k, 0) + ", " + vertex(cx + r, cy, 0, -k) + ", " + vertex(cx, cy + r, k, 0) +
           ", " + vertex(cx - r, cy, 0, k) + "]}]}";
}

// The masks file is read by its UTF-8 name in a folder whose name needs every UTF-8 length; its circle
// shapes the frame exactly as the headless host's render with the same masks.
TEST(WindowsOfxBundle, MasksFileShapesTheFrameAsInTheHost) {
    dwtest::FreshFolder dir(L"ofx ");
    ASSERT_TRUE(dir.created());
    const std::filesystem::path file = dir.file(L"circle \u00e9.json");
    dwtest::write_file(file, circle_masks(32, 24, 14));
    const std::string path = dwtest::utf8(file.wstring());

    ofxtest::TestHost host(DW_OFX_BUNDLE_PARENT);
    const dwhost::Image layer = ramp(64, 48);
    auto inst = host.create_instance(kOfxImageEffectContextFilter, layer);
    ASSERT_EQ(inst->set_number("Feather", 12), kOfxStatOK);
    ofxtest::Frame plain, masked;
    ASSERT_EQ(inst->render({}, plain), kOfxStatOK);
    ASSERT_EQ(inst->set_string("Masks File", path), kOfxStatOK);
    ASSERT_EQ(inst->render({}, masked), kOfxStatOK)
        << (host.messages().empty() ? "" : host.messages().back());
    EXPECT_NE(masked.rgba, plain.rgba) << "the circle changes the frame";

    dwhost::Host effect = dwhost::Host::load(DW_PLUGIN_MODULE);
    effect.set_masks(dwcli::load_masks(path));
    effect.set_value(effect.param_index("Feather"), dwhost::ParamValue::number(12));
    EXPECT_LE(worst_steps(masked, effect.render(layer)), 1.001);
    EXPECT_EQ(host.images_out(), 0);
}

// A masks file that cannot be used fails the render with a message naming the file and what is wrong,
// with the limits of the Linux build: regular files only, 64 MB at most.
TEST(WindowsOfxBundle, BadMasksFileFailsTheRenderNamingTheFile) {
    dwtest::FreshFolder dir(L"ofx bad ");
    ASSERT_TRUE(dir.created());
    dwtest::write_file(dir.file(L"broken.json"), "{\"masks\": [ {\"vertices\": ");
    std::filesystem::create_directory(dir.file(L"folder.json"));
    dwtest::write_file(dir.file(L"huge.json"), "[]");
    std::filesystem::resize_file(dir.file(L"huge.json"), (std::uintmax_t(64) << 20) + 1);
    struct Case {
        const wchar_t* name;
        const char* says;
    };
    ofxtest::TestHost host(DW_OFX_BUNDLE_PARENT);
    auto inst = host.create_instance(kOfxImageEffectContextFilter, ramp(32, 24));
    for (const Case& c : {Case{L"missing.json", ": cannot open ("}, Case{L"broken.json", "malformed JSON"},
                          Case{L"folder.json", ": not a regular file"},
                          Case{L"huge.json", ": larger than the 64.0 MB a JSON file may hold (64.0 MB)"}}) {
        const std::string path = dwtest::utf8(dir.file(c.name).wstring());
        SCOPED_TRACE(path);
        ASSERT_EQ(inst->set_string("Masks File", path), kOfxStatOK);
        const std::size_t before = host.messages().size();
        ofxtest::Frame f;
        EXPECT_EQ(inst->render({}, f), kOfxStatFailed);
        const auto messages = host.messages();
        ASSERT_GT(messages.size(), before);
        EXPECT_NE(messages.back().find(path), std::string::npos) << messages.back();
        EXPECT_NE(messages.back().find(c.says), std::string::npos) << messages.back();
    }
    ASSERT_EQ(inst->set_string("Masks File", ""), kOfxStatOK);
    ofxtest::Frame f;
    EXPECT_EQ(inst->render({}, f), kOfxStatOK) << "fixing the parameter renders the next frame";
    EXPECT_EQ(host.images_out(), 0);
}

}  // namespace
