// The OpenFX bundle through our own OpenFX host: what it declares, and that its frames are the frames the
// headless effect host renders of the same layer with the same settings.
#include "frontend/param_descriptions.h"
#include "ofx_test_host.h"

#include "scratch_folder.h"

#include "frontend/host_pixels.h"
#include "frontend/mask_file.h"
#include "frontend/param_values.h"
#include "frontend/test_card.h"
#include "frontend/settings_text.h"
#ifdef DOTWRIGHT_EXE
#include "imageio/image_io.h"
#endif

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

using ofxtest::Depth;
using ofxtest::Frame;
using ofxtest::FrameRequest;
using ofxtest::Window;

constexpr int kWidth = 96, kHeight = 64;

class OfxBundle : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { host_ = std::make_unique<ofxtest::TestHost>(DW_OFX_BUNDLE_PARENT); }
    static void TearDownTestSuite() { host_.reset(); }

    // The test card at 8 bits; opaque unless `keep_alpha`, so premultiplied bytes lose nothing.
    static dwhost::Image card(bool keep_alpha = false) {
        dwhost::Image img = dwcli::to_host_image(dwcli::make_test_card(kWidth, kHeight, dwcli::SampleDepth::U8));
        if (!keep_alpha)
            for (int y = 0; y < img.height; ++y)
                for (int x = 0; x < img.width; ++x) img.row(y)[x * 4] = 255;
        return img;
    }

    std::unique_ptr<ofxtest::Instance> instance(const dwhost::Image& layer = card()) {
        return host_->create_instance(kOfxImageEffectContextFilter, layer);
    }

    // What the headless host renders of `layer` with `settings` (Name=Value;...) and `masks_file`.
    static dwhost::Image expected(const dwhost::Image& layer, const std::string& settings = "", int downsample = 1,
                                  const std::string& masks_file = "", double seconds = 0, int aspect_num = 1,
                                  int aspect_den = 1) {
        dwhost::Host h = dwhost::Host::load(DW_PLUGIN_MODULE);
        if (!masks_file.empty()) h.set_masks(dwcli::load_masks(masks_file));
        dwcli::apply_settings(h, dwcli::parse_settings_text(settings));
        dwhost::RenderOptions o;
        o.downsample_x = o.downsample_y = downsample;
        o.time = seconds;
        o.pixel_aspect_num = aspect_num;
        o.pixel_aspect_den = aspect_den;
        return h.render(layer, o);
    }

    // The frame equals the effect's image premultiplied, within `tolerance` in 8-bit steps.
    static void expect_same(const Frame& frame, const dwhost::Image& want, double tolerance = 1.0) {
        ASSERT_EQ(frame.width, want.width);
        ASSERT_EQ(frame.height, want.height);
        double worst = 0;
        int wx = 0, wy = 0;
        for (int y = 0; y < want.height; ++y)
            for (int x = 0; x < want.width; ++x) {
                const dwhost::PixelF w = want.pixel(x, y);
                const float* f = frame.pixel(x, y);
                const double d[4] = {f[0] - w.r * w.a, f[1] - w.g * w.a, f[2] - w.b * w.a, f[3] - w.a};
                for (double v : d)
                    if (std::abs(v) * 255 > worst) {
                        worst = std::abs(v) * 255;
                        wx = x;
                        wy = y;
                    }
            }
        EXPECT_LE(worst, tolerance + 1e-3) << "worst at " << wx << "," << wy;
    }

    static OfxStatus render(ofxtest::Instance& inst, const FrameRequest& r, Frame& frame) {
        const OfxStatus st = inst.render(r, frame);
        EXPECT_EQ(host_->images_out(), 0) << "every image the plug-in took is released";
        return st;
    }

    static inline std::unique_ptr<ofxtest::TestHost> host_;
};

TEST_F(OfxBundle, DescribesOnePluginWithTheEffectsControls) {
    const OfxPlugin& p = host_->plugin();
    EXPECT_STREQ(p.pluginIdentifier, "com.dotwright.Halftone");
    EXPECT_EQ(p.pluginVersionMajor, 1u);
    ofxtest::PropertySet& d = host_->descriptor().props;
    EXPECT_EQ(d.get_string(kOfxImageEffectPluginPropGrouping), "Stylize");
    EXPECT_EQ(d.get_string(kOfxImageEffectPropSupportedContexts, 0), kOfxImageEffectContextFilter);
    EXPECT_EQ(d.get_string(kOfxImageEffectPropSupportedContexts, 1), kOfxImageEffectContextGeneral);
    EXPECT_EQ(d.dimension(kOfxImageEffectPropSupportedPixelDepths), 3);
    EXPECT_EQ(d.get_string(kOfxImageEffectPluginRenderThreadSafety), kOfxImageEffectRenderFullySafe);

    for (const char* context : {kOfxImageEffectContextFilter, kOfxImageEffectContextGeneral}) {
        SCOPED_TRACE(context);
        ofxtest::Effect e;
        ASSERT_EQ(host_->describe_in_context(context, e), kOfxStatOK);
        EXPECT_EQ(e.clips.count(kOfxImageEffectSimpleSourceClipName), 1u);
        EXPECT_EQ(e.clips.count(kOfxImageEffectOutputClipName), 1u);
    }
    auto inst = instance();
    ofxtest::Param& pattern = inst->param("Pattern");
    EXPECT_EQ(pattern.type, kOfxParamTypeChoice);
    EXPECT_EQ(pattern.props.dimension(kOfxParamPropChoiceOption), 24) << "the separator is no option";
    EXPECT_EQ(inst->choice("Pattern"), "Grid Dots Angle");
    ofxtest::Param& seed = inst->param("Random Seed");
    EXPECT_EQ(seed.type, kOfxParamTypeInteger);
    EXPECT_EQ(seed.props.get_int(kOfxParamPropMax), 100000);
    EXPECT_EQ(seed.numbers.at(0), 1);
    ofxtest::Param& size = inst->param("Size");
    EXPECT_EQ(size.props.get_double(kOfxParamPropMin), 1);
    EXPECT_EQ(size.props.get_double(kOfxParamPropDisplayMax), 80);
    // The host's tooltip says what the control does, in the words every front end shows.
    EXPECT_EQ(size.props.get_string(kOfxParamPropHint), dwcli::control_description("Size"));
    EXPECT_EQ(inst->param("Angle").props.get_string(kOfxParamPropHint),
              std::string(dwcli::control_description("Angle")) + " (degrees)");
    EXPECT_EQ(inst->param("Angle").props.get_string(kOfxParamPropDoubleType), kOfxParamDoubleTypeAngle);
    EXPECT_EQ(inst->param("Ink 1").type, kOfxParamTypeRGB);
    EXPECT_EQ(inst->param("Ignore Edges").type, kOfxParamTypeBoolean);
    EXPECT_EQ(inst->value("Pattern Offset"), (std::vector<double>{kWidth / 2.0, kHeight / 2.0}))
        << "the point starts in the layer's middle";
    EXPECT_EQ(inst->param("Masks File").props.get_string(kOfxParamPropStringMode), kOfxParamStringIsFilePath);
    EXPECT_EQ(inst->param("Settings").type, kOfxParamTypeString);
    EXPECT_THROW(inst->param("Mask"), std::runtime_error) << "masks come from the masks file";
    EXPECT_THROW(inst->param("Orrelcode"), std::runtime_error);
    // Groups as the effect declares them, collapsed or open, with their controls inside.
    const std::string parent = inst->param("Element Shape").props.get_string(kOfxParamPropParent);
    ofxtest::Param* group = inst->params().find(parent);
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->props.get_string(kOfxPropLabel), "Pattern Options");
    EXPECT_EQ(group->props.get_int(kOfxParamPropGroupOpen, 0, -1), 0);
    // The icon hosts show, from the effect's own art.
    std::ifstream icon(std::string(DW_OFX_BUNDLE_PARENT) + "/Dotwright.ofx.bundle/Contents/Resources/" +
                           p.pluginIdentifier + ".png",
                       std::ios::binary);
    std::string signature(8, '\0');
    icon.read(signature.data(), 8);
    EXPECT_EQ(signature, std::string("\x89PNG\r\n\x1a\n", 8));
}

// The effect's own frame, through every way of asking for it.
TEST_F(OfxBundle, DefaultFrameEqualsTheHostsRender) {
    auto inst = instance();
    Frame f;
    ASSERT_EQ(render(*inst, {}, f), kOfxStatOK);
    expect_same(f, expected(card()));
}

#ifdef DOTWRIGHT_EXE
// The frame is the picture `dotwright render` writes of the same image, read back from its file.
TEST_F(OfxBundle, DefaultFrameEqualsTheCommandsOutputFile) {
    ScratchFolder scratch;
    const std::string in = scratch.file("card.png"), out = scratch.file("out.png");
    dwcli::write_image(in, dwcli::from_host_image(card()), dwcli::OutputDepth::U8);
    const std::string command =
        std::string("'") + DOTWRIGHT_EXE + "' render -q '" + in + "' -o '" + out + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const dwhost::Image written = dwcli::read_host_image(out);
    auto inst = instance();
    Frame f;
    ASSERT_EQ(render(*inst, {}, f), kOfxStatOK);
    expect_same(f, written);
}
#endif

TEST_F(OfxBundle, ChosenPatternPresetAndMasksEqualTheHostsRender) {
    ScratchFolder scratch;
    const std::string masks = DW_SOURCE_DIR "/tests/integration/gegl/masks.json";
    struct Case {
        const char* label;
        const char* option;
        const char* settings;
        bool with_masks;
    };
    for (const Case& c : {Case{"Pattern", "Crosshatch", "Pattern=Crosshatch", false},
                          Case{"Color Preset", "CMYK Process", "Color Preset=CMYK Process", false},
                          Case{"Pattern", "Grid Dots Angle", "Feather=12", true}}) {
        SCOPED_TRACE(c.settings);
        auto inst = instance();
        ASSERT_EQ(inst->set_choice(c.label, c.option), kOfxStatOK);
        if (c.with_masks) {
            ASSERT_EQ(inst->set_number("Feather", 12), kOfxStatOK);
            ASSERT_EQ(inst->set_string("Masks File", masks), kOfxStatOK);
        }
        Frame f;
        ASSERT_EQ(render(*inst, {}, f), kOfxStatOK);
        expect_same(f, expected(card(), c.settings, 1, c.with_masks ? masks : ""));
    }
    // The preset's reaction reached the host's controls.
    auto inst = instance();
    ASSERT_EQ(inst->set_choice("Color Preset", "CMYK Process"), kOfxStatOK);
    EXPECT_EQ(inst->choice("Color Mode"), "CMYK");
}

// The host animates: each frame reads the values at its own time (frames at the host's 24 per second).
TEST_F(OfxBundle, AnimatedValuesAreReadAtTheFramesTime) {
    auto inst = instance();
    inst->set_keyframes("Size", {{0, 8}, {48, 24}});
    inst->set_keyframes("Drift X (px/sec)", {{0, 30}});
    FrameRequest r;
    r.time = 36;
    Frame f;
    ASSERT_EQ(render(*inst, r, f), kOfxStatOK);
    expect_same(f, expected(card(), "Size=8@0;24@2;Drift X (px/sec)=30", 1, "", 1.5));
}

TEST_F(OfxBundle, SettingsTextAppliesOverTheControls) {
    auto inst = instance();
    ASSERT_EQ(inst->set_string("Settings", "Pattern=Crosshatch;Size=10"), kOfxStatOK);
    Frame f;
    ASSERT_EQ(render(*inst, {}, f), kOfxStatOK);
    expect_same(f, expected(card(), "Pattern=Crosshatch;Size=10"));
}

// Every depth, both component layouts, rows in either order in memory and padded rows: the whole frame is
// the effect's frame, and tiles join into it bit for bit.
TEST_F(OfxBundle, EveryDepthAndLayoutAndTilesJoin) {
    const dwhost::Image want = expected(card(), "Pattern=Crosshatch");
    const std::vector<Window> tiles = {{0, 0, 40, 27}, {40, 0, 96, 27}, {0, 27, 40, 64}, {40, 27, 96, 64}};
    struct Case {
        Depth depth;
        int components;
        bool top_down;
        int padding;
    };
    for (const Case& c : {Case{Depth::Byte, 4, false, 0}, Case{Depth::Byte, 4, true, 12}, Case{Depth::Byte, 3, false, 5},
                          Case{Depth::Short, 4, true, 6}, Case{Depth::Short, 3, false, 0},
                          Case{Depth::Float, 4, false, 16}, Case{Depth::Float, 3, true, 4}}) {
        SCOPED_TRACE(::testing::Message() << "depth " << int(c.depth) << ", " << c.components << " components, "
                                          << (c.top_down ? "negative" : "positive") << " row bytes, padding "
                                          << c.padding);
        auto inst = instance();
        ASSERT_EQ(inst->set_choice("Pattern", "Crosshatch"), kOfxStatOK);
        FrameRequest r;
        r.depth = c.depth;
        r.components = c.components;
        r.rows_top_down_in_memory = c.top_down;
        r.row_padding = c.padding;
        Frame whole, tiled;
        ASSERT_EQ(render(*inst, r, whole), kOfxStatOK);
        expect_same(whole, want, 1.0);
        r.tiles = tiles;
        ASSERT_EQ(render(*inst, r, tiled), kOfxStatOK);
        EXPECT_EQ(tiled.rgba, whole.rgba);
    }
}

TEST_F(OfxBundle, TransparentLayerKeepsItsAlphaAtFloat) {
    const dwhost::Image layer = card(true);
    auto inst = instance(layer);
    FrameRequest r;
    r.depth = Depth::Float;
    Frame f;
    ASSERT_EQ(render(*inst, r, f), kOfxStatOK);
    expect_same(f, expected(layer), 0.5);
}

TEST_F(OfxBundle, HalfRenderScaleEqualsDownsampleTwo) {
    auto inst = instance();
    FrameRequest r;
    r.scale = 0.5;
    Frame f;
    ASSERT_EQ(render(*inst, r, f), kOfxStatOK);
    expect_same(f, expected(card(), "", 2));
}

// The frame as a float image with straight colour, for the host's image functions.
dwhost::Image frame_image(const Frame& f) {
    dwhost::Image img(f.width, f.height, dwhost::PixelDepth::F32);
    for (int y = 0; y < f.height; ++y)
        for (int x = 0; x < f.width; ++x) {
            const float* p = f.pixel(x, y);
            const float a = p[3];
            img.set_pixel(x, y, a > 0 ? dwhost::PixelF{a, p[0] / a, p[1] / a, p[2] / a} : dwhost::PixelF{});
        }
    return img;
}

// Mean difference of two images of one size in 8-bit steps, over the premultiplied channels.
double mean_steps(const dwhost::Image& a, const dwhost::Image& b) {
    EXPECT_EQ(a.width, b.width);
    EXPECT_EQ(a.height, b.height);
    double sum = 0;
    for (int y = 0; y < std::min(a.height, b.height); ++y)
        for (int x = 0; x < std::min(a.width, b.width); ++x) {
            const dwhost::PixelF p = a.pixel(x, y), q = b.pixel(x, y);
            sum += std::abs(p.r * p.a - q.r * q.a) + std::abs(p.g * p.a - q.g * q.a) +
                   std::abs(p.b * p.a - q.b * q.a) + std::abs(p.a - q.a);
        }
    return sum * 255 / (4.0 * a.width * a.height);
}

// A render scale that is not 1/n is rendered at that scale exactly: the frame has the size the host asked
// for, is the effect's frame at that resolution (sizes, widths and offsets times the scale), and looks like
// the full frame reduced, unlike the frame at the nearest whole downsample.
TEST_F(OfxBundle, RenderScaleThatIsNotOneOverNKeepsTheLook) {
    auto inst = instance();
    ASSERT_EQ(inst->set_number("Size", 12), kOfxStatOK);
    Frame full;
    ASSERT_EQ(render(*inst, {}, full), kOfxStatOK);
    struct Case {
        double scale;
        int num, den;
    };
    for (const Case& c : {Case{0.75, 3, 4}, Case{0.3, 3, 10}}) {
        SCOPED_TRACE(c.scale);
        FrameRequest r;
        r.scale = c.scale;
        Frame f;
        ASSERT_EQ(render(*inst, r, f), kOfxStatOK);
        EXPECT_EQ(f.width, int(std::ceil(kWidth * c.scale)));
        EXPECT_EQ(f.height, int(std::ceil(kHeight * c.scale)));

        const dwhost::Image layer = ofxtest::scale_layer(card(), c.scale);
        dwhost::Host h = dwhost::Host::load(DW_PLUGIN_MODULE);
        dwcli::apply_settings(h, dwcli::parse_settings_text("Size=12"));
        dwhost::RenderOptions o;
        o.input_downsampled = true;
        o.full_width = kWidth;
        o.full_height = kHeight;
        o.resolution_x = o.resolution_y = dwhost::RenderOptions::Resolution{c.num, c.den};
        expect_same(f, h.render(layer, o));

        const dwhost::Image reduced = ofxtest::scale_layer(frame_image(full), c.scale);
        const double exact = mean_steps(frame_image(f), reduced);
        const dwhost::Image whole = h.render(layer, dwhost::RenderOptions{});  // elements at their full size
        const double nearest = mean_steps(whole, reduced);
        // Drawn at the scale, element edges are smoothed over fewer pixels than in the reduced full frame:
        // a few steps on average (3.7 at 0.75, 5.9 at 0.3). Elements at the wrong size move every edge:
        // some 70 steps.
        EXPECT_LT(exact, 8.0) << "nearest whole downsample: " << nearest;
        EXPECT_LT(exact * 4, nearest);
    }
}

// Wide pixels: the elements keep their shape on the square pixels of the display, as in the compositing host.
TEST_F(OfxBundle, PixelAspectIsTheLayersAsInTheCompositingHost) {
    auto inst = host_->create_instance(kOfxImageEffectContextFilter, card(), 2.0);
    FrameRequest r;
    r.tiles = {{0, 0, 50, 64}, {50, 0, 96, 64}};
    Frame f;
    ASSERT_EQ(render(*inst, r, f), kOfxStatOK);
    const dwhost::Image want = expected(card(), "", 1, "", 0, 2, 1);
    expect_same(f, want);
    const dwhost::Image square = expected(card());
    EXPECT_NE(want.data, square.data) << "the pixel aspect changes the picture";
}

TEST_F(OfxBundle, TwoThreadsAtOnceEqualOne) {
    auto inst = instance();
    ASSERT_EQ(inst->set_choice("Pattern", "Crosshatch"), kOfxStatOK);
    FrameRequest a, b;
    b.depth = Depth::Float;
    b.tiles = {{0, 0, 96, 30}, {0, 30, 96, 64}};
    Frame one_a, one_b;
    ASSERT_EQ(render(*inst, a, one_a), kOfxStatOK);
    ASSERT_EQ(render(*inst, b, one_b), kOfxStatOK);
    Frame two_a, two_b;
    OfxStatus st_a = kOfxStatFailed, st_b = kOfxStatFailed;
    std::thread ta([&] { st_a = inst->render(a, two_a); });
    std::thread tb([&] { st_b = inst->render(b, two_b); });
    ta.join();
    tb.join();
    EXPECT_EQ(st_a, kOfxStatOK);
    EXPECT_EQ(st_b, kOfxStatOK);
    EXPECT_EQ(two_a.rgba, one_a.rgba);
    EXPECT_EQ(two_b.rgba, one_b.rgba);
    EXPECT_EQ(host_->images_out(), 0);
}

// A bad input fails the render with a message that names it, and the next good frame renders.
TEST_F(OfxBundle, BadInputFailsTheRenderWithAMessage) {
    ScratchFolder scratch;
    const std::string broken = scratch.file("broken.json");
    std::ofstream(broken) << "{\"masks\": [ {\"vertices\": ";
    struct Case {
        const char* label;
        std::string value;
        const char* says;
    };
    const std::vector<Case> cases = {
        {"Masks File", scratch.file("missing.json"), "missing.json"},
        {"Masks File", broken, "broken.json"},
        {"Settings", "Nonsense=3", "Nonsense"},
        {"Settings", "Pattern=Nope", "Nope"},
        {"Settings", "Size", "Size"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        auto inst = instance();
        ASSERT_EQ(inst->set_string(c.label, c.value), kOfxStatOK);
        const std::size_t before = host_->messages().size();
        Frame f;
        EXPECT_EQ(render(*inst, {}, f), kOfxStatFailed);
        const auto messages = host_->messages();
        ASSERT_GT(messages.size(), before);
        EXPECT_NE(messages.back().find(c.says), std::string::npos) << messages.back();
        EXPECT_EQ(messages.back().rfind(kOfxMessageError, 0), 0u) << messages.back();
        ASSERT_EQ(inst->set_string(c.label, ""), kOfxStatOK);
        EXPECT_EQ(render(*inst, {}, f), kOfxStatOK);
    }
    // The effect's own failure: the host cancels the render.
    auto inst = instance();
    inst->abort = true;
    const std::size_t before = host_->messages().size();
    Frame f;
    EXPECT_EQ(render(*inst, {}, f), kOfxStatFailed);
    ASSERT_GT(host_->messages().size(), before);
    EXPECT_NE(host_->messages().back().find("cancel"), std::string::npos) << host_->messages().back();
}

TEST_F(OfxBundle, ControlsTheEffectDisablesAreDisabledInTheHost) {
    auto inst = instance();
    EXPECT_TRUE(inst->enabled("Element Shape"));
    EXPECT_FALSE(inst->enabled("Distortion"));
    ASSERT_EQ(inst->set_choice("Pattern", "Grain"), kOfxStatOK);
    EXPECT_FALSE(inst->enabled("Element Shape"));
    EXPECT_TRUE(inst->enabled("Distortion"));
    ASSERT_EQ(inst->set_choice("Use Masks", "Off"), kOfxStatOK);
    EXPECT_FALSE(inst->enabled("Feather"));
    ASSERT_EQ(inst->set_choice("Use Masks", "All Masks"), kOfxStatOK);
    EXPECT_TRUE(inst->enabled("Feather"));
}

// Installed, the bundle uses an installed effect module, not the one of the build tree: in the folder beside
// it, or, as the packages and `cmake --install` lay it out, in <prefix>/lib/<multiarch>/dotwright/ for the
// bundle in <prefix>/OFX/Plugins/.
TEST(OfxBundleInstalled, UsesTheInstalledEffectModule) {
    namespace fs = std::filesystem;
    const struct {
        const char* layout;
        const char* plugins;  // under the scratch folder
        std::string module;
    } layouts[] = {
        {"beside the bundle", "Plugins", "Plugins/dotwright/Dotwright.so"},
        {"under the prefix", "usr/OFX/Plugins",
         std::string("usr/lib/") + DW_LIBRARY_ARCH + "/dotwright/Dotwright.so"},
    };
    for (const auto& l : layouts) {
        ScratchFolder scratch;
        const fs::path plugins = scratch.path() / l.plugins;
        const fs::path arch = plugins / "Dotwright.ofx.bundle" / "Contents" / "Linux-x86-64";
        const fs::path module = scratch.path() / l.module;
        fs::create_directories(arch);
        fs::create_directories(module.parent_path());
        fs::copy_file(
            std::string(DW_OFX_BUNDLE_PARENT) + "/Dotwright.ofx.bundle/Contents/Linux-x86-64/Dotwright.ofx",
            arch / "Dotwright.ofx");
        std::ofstream(module) << "not a module";
        try {
            ofxtest::TestHost broken(plugins.string());
            ADD_FAILURE() << l.layout << ": a broken effect module loads";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(module.string()), std::string::npos)
                << l.layout << ": " << e.what();
        }
        fs::copy_file(DW_PLUGIN_MODULE, module, fs::copy_options::overwrite_existing);
        ofxtest::TestHost host(plugins.string());
        auto inst =
            host.create_instance(kOfxImageEffectContextGeneral,
                                 dwcli::to_host_image(dwcli::make_test_card(32, 24, dwcli::SampleDepth::U8)));
        Frame f;
        EXPECT_EQ(inst->render({}, f), kOfxStatOK) << l.layout;
    }
}

}  // namespace
