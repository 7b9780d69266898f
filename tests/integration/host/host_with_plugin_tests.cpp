// The host driving the real Dotwright module exactly as the compositing host would.
#include "dotwright_host.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

using namespace dwhost;

namespace {

Host load(const HostOptions& options = {}) {
    return Host::load(DW_PLUGIN_MODULE, options);
}

enum : int {
    kHeader = 1,
    kPattern = 2,
    kColorPreset = 3,
    kUseMasks = 29,
    kMaskParam = 30,
    kFeather = 31,
    kColorMode = 55,
    kInk3 = 58,
    kBackground = 60,
    kPaper = 61,
};

// A horizontal ramp from black to white, opaque.
Image ramp(int w, int h, PixelDepth depth) {
    Image img(w, h, depth, 8);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float v = float(x) / float(w - 1);
            img.set_pixel(x, y, {1, v, v, v});
        }
    return img;
}

Image flat(int w, int h, float grey) {
    Image img(w, h, PixelDepth::F32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) img.set_pixel(x, y, {1, grey, grey, grey});
    return img;
}

double mean_luma(const Image& img, int x0, int y0, int x1, int y1) {
    double sum = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            PixelF p = img.pixel(x, y);
            sum += (p.r + p.g + p.b) / 3 * p.a;
        }
    return sum / double((x1 - x0) * (y1 - y0));
}

double mean_abs_diff(const Image& a, const Image& b, int x0, int y0, int x1, int y1) {
    double sum = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            PixelF p = a.pixel(x, y), q = b.pixel(x, y);
            sum += std::fabs(p.a - q.a) + std::fabs(p.r - q.r) + std::fabs(p.g - q.g) + std::fabs(p.b - q.b);
        }
    return sum / double((x1 - x0) * (y1 - y0) * 4);
}

Mask circle(double cx, double cy, double r) {
    const double k = 0.5519150244935106 * r;
    Mask m;
    m.vertices = {{cx + r, cy, 0, -k, 0, k},
                  {cx, cy + r, k, 0, -k, 0},
                  {cx - r, cy, 0, k, 0, -k},
                  {cx, cy - r, -k, 0, k, 0}};
    return m;
}

}  // namespace

TEST(DotwrightThroughHost, RegistersAndSetsUpAsTheHostExpects) {
    Host h = load();
    const Registration& r = h.registration();
    EXPECT_EQ(r.name, "Dotwright");
    EXPECT_EQ(r.match_name, "DWRT Dotwright");
    EXPECT_EQ(r.category, "Stylize");
    EXPECT_EQ(r.entry_point, "EffectMain");
    EXPECT_EQ(r.kind, 0x65464B54u);
    EXPECT_EQ(r.api_version, 13);
    EXPECT_EQ(r.api_subversion, 28);
    EXPECT_EQ(r.reserved_info, 8);
    EXPECT_FALSE(r.support_url.empty());
    EXPECT_EQ(h.global_info().version, 527873u);
    EXPECT_EQ(h.global_info().out_flags, 0x06008004u);
    EXPECT_EQ(h.global_info().out_flags2, 0x0A081409u);
    EXPECT_EQ(h.about().rfind("Dotwright v1.0.1\r", 0), 0u) << h.about();
}

TEST(DotwrightThroughHost, DeclaresItsSixtyNineParameters) {
    struct Row {
        const char* name;
        ParamKind kind;
        int id;
        double def;  // number, popup item, checkbox; colours as 0xRRGGBB
        int items;   // popup item count
        bool supervised;
    };
    using K = ParamKind;
    const Row rows[] = {
        {"Input Layer", K::Layer, 0, 0, 0, false},
        {"Orrelcode", K::NoData, 1, 0, 0, false},
        {"Pattern", K::Popup, 2, 4, 25, true},
        {"Color Preset", K::Popup, 3, 2, 22, true},
        {"Tone From", K::Popup, 31, 1, 5, true},
        {"Size", K::FloatSlider, 4, 16, 0, false},
        {"Angle", K::Angle, 5, 0, 0, false},
        {"Ignore Edges", K::Checkbox, 6, 1, 0, false},
        {"Pattern Options", K::GroupStart, 10, 0, 0, false},
        {"Element Shape", K::Popup, 11, 1, 11, false},
        {"Element Aspect", K::FloatSlider, 12, 100, 0, false},
        {"Element Rotation", K::Angle, 13, 0, 0, false},
        {"Distortion", K::FloatSlider, 14, 100, 0, false},
        {"Distortion Size", K::FloatSlider, 15, 100, 0, false},
        {"Pattern Offset", K::Point, 16, 50, 0, false},
        {"Drift X (px/sec)", K::FloatSlider, 17, 0, 0, false},
        {"Drift Y (px/sec)", K::FloatSlider, 18, 0, 0, false},
        {"Evolution", K::Angle, 19, 0, 0, false},
        {"Evolution Speed (rev/sec)", K::FloatSlider, 20, 0, 0, false},
        {"", K::GroupEnd, 21, 0, 0, false},
        {"Tone Levels", K::GroupStart, 30, 0, 0, false},
        {"Black Point", K::FloatSlider, 32, 0, 0, false},
        {"White Point", K::FloatSlider, 33, 100, 0, false},
        {"Gamma", K::FloatSlider, 34, 1, 0, false},
        {"Min Ink", K::FloatSlider, 35, 0, 0, false},
        {"Max Ink", K::FloatSlider, 36, 100, 0, false},
        {"Tone Smoothing", K::FloatSlider, 37, 50, 0, false},
        {"", K::GroupEnd, 38, 0, 0, false},
        {"Mask Shape & Feather", K::GroupStart, 40, 0, 0, false},
        {"Use Masks", K::Popup, 41, 1, 3, true},
        {"Mask", K::Path, 42, 0, 0, false},
        {"Feather", K::FloatSlider, 43, 80, 0, false},
        {"Feather Position", K::Popup, 44, 1, 3, false},
        {"Feather Curve", K::Popup, 45, 2, 4, false},
        {"Edge Transition", K::Popup, 46, 1, 3, false},
        {"Mask Expansion", K::FloatSlider, 47, 0, 0, false},
        {"Edge Roughness", K::FloatSlider, 48, 0, 0, false},
        {"Roughness Size", K::FloatSlider, 49, 60, 0, false},
        {"Open Mask Width", K::FloatSlider, 50, 40, 0, false},
        {"Invert Shape", K::Checkbox, 51, 0, 0, false},
        {"Clip to Shape", K::Checkbox, 52, 0, 0, false},
        {"", K::GroupEnd, 53, 0, 0, false},
        {"Edge Elements", K::GroupStart, 60, 0, 0, false},
        {"Apply", K::Popup, 61, 1, 2, false},
        {"Size Near Edge", K::FloatSlider, 62, 100, 0, false},
        {"Random Position", K::FloatSlider, 63, 0, 0, false},
        {"Random Scale", K::FloatSlider, 64, 0, 0, false},
        {"Random Rotation", K::FloatSlider, 65, 0, 0, false},
        {"Random Dropout", K::FloatSlider, 66, 0, 0, false},
        {"Edge Color", K::Color, 67, 0xE8402A, 0, true},
        {"Edge Color Mix", K::FloatSlider, 68, 0, 0, false},
        {"Random Colors", K::FloatSlider, 69, 0, 0, false},
        {"Random Seed", K::IntSlider, 70, 1, 0, false},
        {"", K::GroupEnd, 71, 0, 0, false},
        {"Color", K::GroupStart, 80, 0, 0, false},
        {"Color Mode", K::Popup, 81, 1, 6, true},
        {"Ink 1", K::Color, 82, 0x111111, 0, true},
        {"Ink 2", K::Color, 83, 0xE8402A, 0, true},
        {"Ink 3", K::Color, 84, 0x1E6FD9, 0, true},
        {"Ink 4", K::Color, 85, 0xF2B705, 0, true},
        {"Background", K::Popup, 86, 1, 4, true},
        {"Paper", K::Color, 87, 0xFFFFFF, 0, true},
        {"Ink Opacity", K::FloatSlider, 88, 100, 0, false},
        {"Misregistration", K::FloatSlider, 89, 0, 0, false},
        {"", K::GroupEnd, 90, 0, 0, false},
        {"Render", K::GroupStart, 100, 0, 0, false},
        {"Edges", K::Popup, 101, 1, 2, false},
        {"Blend with Original", K::FloatSlider, 102, 0, 0, false},
        {"", K::GroupEnd, 103, 0, 0, false},
    };
    Host h = load();
    const auto& p = h.params();
    ASSERT_EQ(p.size(), 69u);
    ASSERT_EQ(std::size(rows), 69u);
    for (int i = 0; i < 69; ++i) {
        const Row& r = rows[i];
        const ParamDesc& d = p[std::size_t(i)];
        SCOPED_TRACE(std::to_string(i) + " " + r.name);
        EXPECT_EQ(d.name, r.name);
        EXPECT_EQ(d.kind, r.kind);
        EXPECT_EQ(d.supervised, r.supervised);
        if (i > 0) {
            EXPECT_EQ(d.id, r.id);
        }
        if (r.kind == K::Color) {
            int rgb = int(r.def);
            EXPECT_EQ(d.default_value, ParamValue::color(rgb >> 16, (rgb >> 8) & 255, rgb & 255));
            EXPECT_EQ(h.value(i), d.default_value);
        } else if (r.kind == K::Point) {
            EXPECT_TRUE(d.default_is_percent);
            EXPECT_EQ(d.default_value, ParamValue::point(50, 50));
        } else if (r.kind != K::GroupStart && r.kind != K::GroupEnd && r.kind != K::NoData &&
                   r.kind != K::Layer) {
            EXPECT_FLOAT_EQ(float(d.default_value.number()), float(r.def));
            EXPECT_FLOAT_EQ(float(h.value(i).number()), float(r.def));
        }
        if (r.kind == K::Popup) {
            EXPECT_EQ(int(d.popup_items.size()), r.items);
        }
    }
    EXPECT_EQ(p[kPattern].popup_items[21], "(-");
    EXPECT_EQ(p[kPattern].find_popup_item("Crosshatch"), 23);
    EXPECT_EQ(p[kColorPreset].find_popup_item("RGB Light"), 19);
    EXPECT_EQ(p[kHeader].ui_width, 262);
    EXPECT_EQ(p[kHeader].ui_height, 46);
    EXPECT_TRUE(p[8].start_collapsed);
    EXPECT_FALSE(p[28].start_collapsed);
    EXPECT_EQ(p[kFeather].group, "Mask Shape & Feather");
    EXPECT_EQ(p[52].valid_max, 100000);
    EXPECT_TRUE(p[10].percent);
    EXPECT_EQ(p[23].decimals, 2);

    // A host without mask paths gets the disabled placeholder; later indices keep their ids.
    HostOptions no_paths;
    no_paths.offer_path_params = false;
    Host ae_less = load(no_paths);
    EXPECT_EQ(ae_less.param(kMaskParam).kind, ParamKind::Checkbox);
    EXPECT_EQ(ae_less.param(kMaskParam).name, "Mask (After Effects only)");
    EXPECT_FALSE(ae_less.param(kMaskParam).enabled());
    EXPECT_EQ(ae_less.param(kFeather).id, 43);
}

TEST(DotwrightThroughHost, RendersEveryDepthWithEveryCheckoutCheckedInOnce) {
    Host h = load();
    Image reference;
    for (PixelDepth depth : {PixelDepth::F32, PixelDepth::U16, PixelDepth::U8}) {
        SCOPED_TRACE(depth_name(depth));
        h.reset_counts();
        Image in = ramp(64, 24, depth);
        Image out = h.render(in);
        ASSERT_EQ(out.depth, depth);
        ASSERT_EQ(out.width, 64);
        ASSERT_EQ(out.height, 24);
        CheckoutCounts c = h.counts();
        EXPECT_TRUE(c.balanced()) << c.describe();
        EXPECT_EQ(c.pixel_checkouts, 1);
        EXPECT_GE(c.param_checkouts, 50);
        // Black ink on white paper: the dark end is mostly ink, the light end mostly paper.
        EXPECT_LT(mean_luma(out, 0, 0, 16, 24), 0.35);
        EXPECT_GT(mean_luma(out, 48, 0, 64, 24), 0.65);
        if (depth == PixelDepth::F32)
            reference = out;
        else
            EXPECT_LT(mean_abs_diff(out, reference, 0, 0, 64, 24), 0.01);
    }
}

TEST(DotwrightThroughHost, DownsampleTwoRendersHalfSize) {
    Host h = load();
    RenderOptions o;
    o.downsample_x = o.downsample_y = 2;
    RenderInfo info;
    Image out = h.render(ramp(64, 40, PixelDepth::U8), o, &info);
    EXPECT_EQ(out.width, 32);
    EXPECT_EQ(out.height, 20);
    // The padding is asked for in render px: the default settings need 33 at half resolution.
    EXPECT_EQ(info.input_request, (Rect{-33, -33, 32 + 33, 20 + 33}));
    EXPECT_TRUE(h.counts().balanced()) << h.counts().describe();
}

TEST(DotwrightThroughHost, MaskShapesTheHalftoneThroughThePathSuites) {
    Host h = load();
    h.set_value(kFeather, ParamValue::number(2));
    Image in = flat(96, 96, 0.35f);
    Image plain = h.render(in);
    std::vector<int> ids = h.set_masks({circle(48, 48, 34)});
    h.reset_counts();
    Image masked = h.render(in);
    CheckoutCounts c = h.counts();
    EXPECT_TRUE(c.balanced()) << c.describe();
    EXPECT_EQ(c.path_checkouts, 2);  // measured, then sampled
    EXPECT_EQ(c.seg_prepares, 8);
    // Deep inside the mask nothing changes; outside it the screen is gone.
    EXPECT_LT(mean_abs_diff(masked, plain, 40, 40, 56, 56), 1e-4);
    EXPECT_GT(mean_abs_diff(masked, plain, 0, 0, 10, 10), 0.05);

    // "One Mask" with the mask chosen draws the same; with none chosen the layer renders unmasked.
    h.set_value(kUseMasks, ParamValue::number(2));
    h.set_value(kMaskParam, ParamValue::number(ids[0]));
    EXPECT_LT(mean_abs_diff(h.render(in), masked, 0, 0, 96, 96), 1e-6);
    h.set_value(kMaskParam, ParamValue::number(0));
    EXPECT_LT(mean_abs_diff(h.render(in), plain, 0, 0, 96, 96), 1e-6);
    EXPECT_TRUE(h.counts().balanced()) << h.counts().describe();
}

TEST(DotwrightThroughHost, AbortReturnsCancelWithEverythingCheckedIn) {
    Host h = load();
    RenderOptions o;
    o.abort = [] { return true; };
    try {
        h.render(ramp(64, 64, PixelDepth::U16), o);
        FAIL() << "not cancelled";
    } catch (const HostError& e) {
        EXPECT_EQ(e.code(), 517) << e.what();
    }
    EXPECT_TRUE(h.counts().balanced()) << h.counts().describe();
}

TEST(DotwrightThroughHost, SupervisedChangesApplyPresetsAndControlStates) {
    Host h = load();
    h.update_params_ui();
    EXPECT_FALSE(h.param(kMaskParam).enabled());  // "All Masks": no single mask to choose
    EXPECT_TRUE(h.param(kFeather).enabled());
    h.user_change(kUseMasks, ParamValue::number(3));  // Off
    EXPECT_FALSE(h.param(kFeather).enabled());
    h.user_change(kUseMasks, ParamValue::number(2));  // One Mask
    EXPECT_TRUE(h.param(kMaskParam).enabled());
    EXPECT_TRUE(h.param(kFeather).enabled());

    h.user_change(kColorPreset, ParamValue::number(19));  // "RGB Light"
    EXPECT_EQ(h.value(kColorMode).number(), 4);
    EXPECT_EQ(h.value(kPaper), ParamValue::color(0, 0, 0));
    EXPECT_EQ(h.value(kInk3), ParamValue::color(0x2A, 0x6B, 0xFF));
    EXPECT_EQ(h.value(kColorPreset).number(), 19);
    h.user_change(kInk3, ParamValue::color(1, 2, 3));
    EXPECT_EQ(h.value(kColorPreset).number(), 1);  // back to "Custom"
    EXPECT_TRUE(h.counts().balanced()) << h.counts().describe();
}

TEST(DotwrightThroughHost, DrawsItsHeaderAndAnswersTheAboutLink) {
    Host h = load();
    ControlFrame frame{0, 0, 262, 46};
    for (double scale : {1.0, 2.0}) {
        UiEventResult r;
        RgbaImage img = h.draw_control(kHeader, frame, scale, &r);
        EXPECT_TRUE(r.handled);
        auto bg = Host::theme_color(1000, false);
        int drawn = 0;
        for (int y = 0; y < img.height; ++y)
            for (int x = 0; x < img.width; ++x)
                drawn += img.pixel(x, y)[0] != bg[0] || img.pixel(x, y)[2] != bg[2];
        EXPECT_GT(drawn, 200 * scale * scale) << "scale " << scale;
    }
    UiEventResult about = h.click_control(kHeader, frame, 220, 30);
    EXPECT_TRUE(about.handled);
    EXPECT_EQ(about.message.rfind("Dotwright v1.0.1", 0), 0u) << about.message;
    EXPECT_EQ(h.cursor_over_control(kHeader, frame, 220, 30).cursor, 23);
    EXPECT_FALSE(h.click_control(kHeader, frame, 205, 30).handled);
    EXPECT_TRUE(h.counts().balanced()) << h.counts().describe();
}

TEST(DotwrightThroughHost, ConcurrentRendersMatchSequentialOnes) {
    Host h = load();
    h.set_value(kPattern, ParamValue::number(23));
    std::vector<Image> inputs = {ramp(48, 32, PixelDepth::U8), ramp(40, 40, PixelDepth::U16),
                                 ramp(56, 24, PixelDepth::F32)};
    std::vector<Image> expected;
    for (const Image& in : inputs) expected.push_back(h.render(in));
    std::vector<Image> got(inputs.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < inputs.size(); ++i)
        threads.emplace_back([&, i] { got[i] = h.render(inputs[i]); });
    for (auto& t : threads) t.join();
    for (std::size_t i = 0; i < inputs.size(); ++i) EXPECT_EQ(got[i].data, expected[i].data) << i;
    EXPECT_TRUE(h.counts().balanced()) << h.counts().describe();
}
