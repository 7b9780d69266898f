// The host driving the real Dotwright module exactly as the compositing host would.
#include "host/dotwright_host.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <stdexcept>
#include <thread>

#if !defined(_WIN32)
#include "temp_log_folder.h"
#endif

using namespace dwhost;

namespace {

Host load(const HostOptions& options = {}) {
    return Host::load(DW_PLUGIN_MODULE, options);
}

// Positions in the parameter list, not the ids the effect declares: Feather sits at index 31 but
// has id 43. Inserting or removing a parameter in the table shifts the later positions, and these
// values must follow.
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
            // The first column is exactly 0 and the last exactly 1; at width 64, x = 32 gives
            // about 0.508. The width must be at least 2, or the divisor is zero.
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

// Averages the three colour channels weighted by alpha over the half-open rectangle [x0, x1) ×
// [y0, y1), so a transparent pixel counts as black. The rectangle must not be empty, because its
// area is the divisor.
double mean_luma(const Image& img, int x0, int y0, int x1, int y1) {
    double sum = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            PixelF p = img.pixel(x, y);
            sum += (p.r + p.g + p.b) / 3 * p.a;
        }
    return sum / double((x1 - x0) * (y1 - y0));
}

// Mean absolute difference per channel, alpha included, which is why the area is multiplied by 4.
// If one channel is off by 0.4 throughout and the others match, the result is 0.1. Both images
// must cover the rectangle, which must not be empty.
double mean_abs_diff(const Image& a, const Image& b, int x0, int y0, int x1, int y1) {
    double sum = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            PixelF p = a.pixel(x, y), q = b.pixel(x, y);
            sum += std::fabs(p.a - q.a) + std::fabs(p.r - q.r) + std::fabs(p.g - q.g) + std::fabs(p.b - q.b);
        }
    return sum / double((x1 - x0) * (y1 - y0) * 4);
}

// Four cubic Bézier segments approximate the circle. A vertex is its position, then the incoming
// and the outgoing tangent as offsets from it; k is the tangent length, about 18.77 for r = 34.
// The four segments are what the path counts in the tests are based on.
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
    // rfind with start position 0 is a prefix test. The carriage return belongs to the prefix, so
    // a longer version such as 1.0.10 wouldn't pass.
    EXPECT_EQ(h.about().rfind("Dotwright v1.0.1\r", 0), 0u) << h.about();
}

TEST(DotwrightThroughHost, DeclaresItsSixtyNineParameters) {
    // One expected parameter. The meaning of def follows the kind, and the loop below picks the
    // comparison to match; groups, the layer, the header and the mask path have no default that is
    // compared.
    struct Row {
        const char* name;
        ParamKind kind;
        int id;
        double def;  // number, popup item, checkbox; colours as 0xRRGGBB
        int items;   // popup item count
        bool supervised;
    };
    using K = ParamKind;
    // The order matters as much as the content: row i is compared with parameter i, and the index
    // constants above refer to these positions. Ids are separate from positions and don't run in
    // list order, as Tone From shows with id 31 at index 4.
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
    // Checked before the loop, which indexes both lists up to 68 and would run past the end of a
    // shorter one.
    ASSERT_EQ(std::size(rows), 69u);
    for (int i = 0; i < 69; ++i) {
        const Row& r = rows[i];
        const ParamDesc& d = p[std::size_t(i)];
        SCOPED_TRACE(std::to_string(i) + " " + r.name);
        EXPECT_EQ(d.name, r.name);
        EXPECT_EQ(d.kind, r.kind);
        EXPECT_EQ(d.supervised, r.supervised);
        // The id of the input layer at index 0 is not compared.
        if (i > 0) {
            EXPECT_EQ(d.id, r.id);
        }
        if (r.kind == K::Color) {
            // Unpacks 0xRRGGBB: 0xE8402A becomes 232, 64, 42.
            int rgb = int(r.def);
            EXPECT_EQ(d.default_value, ParamValue::color(rgb >> 16, (rgb >> 8) & 255, rgb & 255));
            EXPECT_EQ(h.value(i), d.default_value);
        } else if (r.kind == K::Point) {
            EXPECT_TRUE(d.default_is_percent);
            EXPECT_EQ(d.default_value, ParamValue::point(50, 50));
        } else if (r.kind != K::GroupStart && r.kind != K::GroupEnd && r.kind != K::NoData &&
                   r.kind != K::Layer) {
            // Compared as floats, with the few units of rounding that EXPECT_FLOAT_EQ allows. The
            // line after it checks that a freshly loaded host also starts from the declared
            // default.
            EXPECT_FLOAT_EQ(float(d.default_value.number()), float(r.def));
            EXPECT_FLOAT_EQ(float(h.value(i).number()), float(r.def));
        }
        if (r.kind == K::Popup) {
            EXPECT_EQ(int(d.popup_items.size()), r.items);
        }
    }
    // The separator takes up a place among the 25 items. Popup values count from 1, so it is item
    // 22 and Crosshatch, the next one, is 23.
    EXPECT_EQ(p[kPattern].popup_items[21], "(-");
    EXPECT_EQ(p[kPattern].find_popup_item("Crosshatch"), 23);
    EXPECT_EQ(p[kColorPreset].find_popup_item("RGB Light"), 19);
    EXPECT_EQ(p[kHeader].ui_width, 262);
    EXPECT_EQ(p[kHeader].ui_height, 46);
    // Bare indices into the table: 8 is Pattern Options and 28 is Mask Shape & Feather; below, 52
    // is Random Seed, 10 is Element Aspect and 23 is Gamma.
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
    // The placeholder occupies the same slot, so Feather remains at index 31 with id 43. Leaving
    // the slot out would move every later parameter up by one.
    EXPECT_EQ(ae_less.param(kFeather).id, 43);
}

TEST(DotwrightThroughHost, RendersEveryDepthWithEveryCheckoutCheckedInOnce) {
    Host h = load();
    Image reference;
    // F32 has to come first: its output becomes the reference that the U16 and U8 outputs are
    // compared with.
    for (PixelDepth depth : {PixelDepth::F32, PixelDepth::U16, PixelDepth::U8}) {
        SCOPED_TRACE(depth_name(depth));
        // One host serves all three depths, so the counters are cleared to make the figures below
        // those of a single frame.
        h.reset_counts();
        Image in = ramp(64, 24, depth);
        const PixelBytes before = in.data;
        RenderInfo info;
        Image out = h.render(in, {}, &info);
        // The input world is the layer's own memory (the effect asks for more than the layer; it gets the
        // layer): the effect only reads it.
        EXPECT_EQ(info.input_pixels, in.data.data());
        EXPECT_TRUE(in.data == before) << "the effect wrote its input";
        ASSERT_EQ(out.depth, depth);
        ASSERT_EQ(out.width, 64);
        ASSERT_EQ(out.height, 24);
        CheckoutCounts c = h.counts();
        EXPECT_TRUE(c.balanced()) << c.describe();
        EXPECT_EQ(c.pixel_checkouts, 1);
        // A lower bound only, so that the test doesn't depend on the exact number of parameter
        // reads.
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
    // Both axes halve, so the 64 × 40 layer comes out as 32 × 20. The requested input then runs
    // from -33 to 65 across and from -33 to 53 down.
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
    // The default feather of 80 would reach across most of this 96 px frame. With 2, the centre
    // window (at most about 11 px from the centre) lies well inside the radius of 34, and the
    // corner window (more than 53 px away) well outside it.
    h.set_value(kFeather, ParamValue::number(2));
    Image in = flat(96, 96, 0.35f);
    Image plain = h.render(in);
    std::vector<int> ids = h.set_masks({circle(48, 48, 34)});
    // Clears the counts of the unmasked frame, so that the path figures below belong to the masked
    // one alone.
    h.reset_counts();
    Image masked = h.render(in);
    CheckoutCounts c = h.counts();
    EXPECT_TRUE(c.balanced()) << c.describe();
    EXPECT_EQ(c.path_checkouts, 2);  // measured, then sampled
    // The circle has four segments and the path is read twice: 4 × 2 = 8.
    EXPECT_EQ(c.seg_prepares, 8);
    // Deep inside the mask nothing changes; outside it the screen is gone.
    EXPECT_LT(mean_abs_diff(masked, plain, 40, 40, 56, 56), 1e-4);
    EXPECT_GT(mean_abs_diff(masked, plain, 0, 0, 10, 10), 0.05);

    // "One Mask" with the mask chosen draws the same; with none chosen the layer renders unmasked.
    h.set_value(kUseMasks, ParamValue::number(2));
    // The parameter holds a mask's id as returned by set_masks, not its position in the list; 0
    // stands for no mask chosen.
    h.set_value(kMaskParam, ParamValue::number(ids[0]));
    EXPECT_LT(mean_abs_diff(h.render(in), masked, 0, 0, 96, 96), 1e-6);
    h.set_value(kMaskParam, ParamValue::number(0));
    EXPECT_LT(mean_abs_diff(h.render(in), plain, 0, 0, 96, 96), 1e-6);
    EXPECT_TRUE(h.counts().balanced()) << h.counts().describe();
}

TEST(DotwrightThroughHost, AbortReturnsCancelWithEverythingCheckedIn) {
    Host h = load();
    RenderOptions o;
    // Answers the very first poll with a cancel.
    o.abort = [] { return true; };
    o.output_fill = 0xA5;
    RenderInfo info;
    try {
        h.render(ramp(64, 64, PixelDepth::U16), o, &info);
        // FAIL also returns from the test, so the checks after the catch run only when the render
        // threw.
        FAIL() << "not cancelled";
    } catch (const HostError& e) {
        EXPECT_EQ(e.code(), 517) << e.what();
    }
    // The output had already been checked out when the abort came, so this covers a cancel that
    // has to leave a buffer it holds untouched.
    EXPECT_EQ(h.counts().output_checkouts, 1);
    EXPECT_FALSE(info.output_written);
    EXPECT_TRUE(h.counts().balanced()) << h.counts().describe();
}

TEST(DotwrightThroughHost, ACancelledRenderStopsReadingALongMask) {
    Host h = load();
    // A polygon of many segments: reading it through the path suites is most of the frame's work.
    Mask m;
    constexpr int kVertices = 20000;
    for (int i = 0; i < kVertices; ++i) {
        const double a = 2.0 * std::numbers::pi * i / kVertices;
        // All tangents are zero, so the segments are straight and the polygon follows a circle of
        // radius 30 around the middle of the frame.
        m.vertices.push_back({48 + 30 * std::cos(a), 48 + 30 * std::sin(a), 0, 0, 0, 0});
    }
    h.set_masks({m});
    h.reset_counts();
    RenderOptions o;
    o.abort = [] { return true; };
    try {
        h.render(flat(96, 96, 0.35f), o);
        FAIL() << "not cancelled";
    } catch (const HostError& e) {
        EXPECT_EQ(e.code(), kCancelledCode) << e.what();
    }
    const CheckoutCounts c = h.counts();
    // Reading the mask to its end just once would take about 20000 segment calls. Staying under
    // 1000 shows that the abort is polled during the reading and not only after it.
    EXPECT_LT(c.seg_prepares, 1000) << "the mask was read to its end";
    EXPECT_TRUE(c.balanced()) << c.describe();
}

TEST(DotwrightThroughHost, SupervisedChangesApplyPresetsAndControlStates) {
    Host h = load();
    // Brings the control states in line with the current values before anything has changed; Use
    // Masks is still at its default of 1.
    h.update_params_ui();
    EXPECT_FALSE(h.param(kMaskParam).enabled());  // "All Masks": no single mask to choose
    EXPECT_TRUE(h.param(kFeather).enabled());
    // user_change goes through the effect's handling of supervised parameters, so the enabled
    // states follow without another update_params_ui call.
    h.user_change(kUseMasks, ParamValue::number(3));  // Off
    EXPECT_FALSE(h.param(kFeather).enabled());
    h.user_change(kUseMasks, ParamValue::number(2));  // One Mask
    EXPECT_TRUE(h.param(kMaskParam).enabled());
    EXPECT_TRUE(h.param(kFeather).enabled());

    // Choosing a preset overwrites the colour parameters, which are supervised themselves. Those
    // writes must not set the preset back to Custom, as the check for 19 below confirms; only the
    // later change to an ink by the user does.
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
    // The same 262 × 46 size that the header parameter declares.
    ControlFrame frame{0, 0, 262, 46};
    for (double scale : {1.0, 2.0}) {
        UiEventResult r;
        RgbaImage img = h.draw_control(kHeader, frame, scale, &r);
        EXPECT_TRUE(r.handled);
        auto bg = Host::theme_color(1000, false);
        int drawn = 0;
        // Counts the pixels that differ from the panel background in the first or third channel.
        // Scale 2 has four times as many pixels, so the threshold rises with the square of the
        // scale, from 200 to 800.
        for (int y = 0; y < img.height; ++y)
            for (int x = 0; x < img.width; ++x)
                drawn += img.pixel(x, y)[0] != bg[0] || img.pixel(x, y)[2] != bg[2];
        EXPECT_GT(drawn, 200 * scale * scale) << "scale " << scale;
    }
    UiEventResult about = h.click_control(kHeader, frame, 220, 30);
    EXPECT_TRUE(about.handled);
    EXPECT_EQ(about.message.rfind("Dotwright v1.0.1", 0), 0u) << about.message;
    EXPECT_EQ(h.cursor_over_control(kHeader, frame, 220, 30).cursor, 23);
    // Only 15 px to the left of the link on the same height, where a click must be left unhandled.
    EXPECT_FALSE(h.click_control(kHeader, frame, 205, 30).handled);
    EXPECT_TRUE(h.counts().balanced()) << h.counts().describe();
}

TEST(DotwrightThroughHost, ConcurrentRendersMatchSequentialOnes) {
    Host h = load();
    // Crosshatch, by its 1-based popup value.
    h.set_value(kPattern, ParamValue::number(23));
    // Each input has its own size and depth, so state leaking from one concurrent frame into
    // another would be likely to show in the output.
    std::vector<Image> inputs = {ramp(48, 32, PixelDepth::U8), ramp(40, 40, PixelDepth::U16),
                                 ramp(56, 24, PixelDepth::F32)};
    std::vector<Image> expected;
    for (const Image& in : inputs) expected.push_back(h.render(in));
    // Sized before the threads start, so each one assigns to its own element and the vector never
    // reallocates under them.
    std::vector<Image> got(inputs.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < inputs.size(); ++i)
        threads.emplace_back([&, i] { got[i] = h.render(inputs[i]); });
    for (auto& t : threads) t.join();
    // Compares the raw bytes without a tolerance: running frames side by side must not change a
    // single value.
    for (std::size_t i = 0; i < inputs.size(); ++i) EXPECT_EQ(got[i].data, expected[i].data) << i;
    EXPECT_TRUE(h.counts().balanced()) << h.counts().describe();
}

// ---- where the host refuses ------------------------------------------------------------------------

namespace {

// The first makes the host call return an error; the other two unwind out of it as exceptions, one
// of them an allocation failure and the other not.
enum class Fault { OutOfMemory, ThrowBadAlloc, ThrowOther };

// Names the host call for the failure trace, so that a failing row of the fault table can be
// recognised.
const char* call_name(HostCall call) {
    switch (call) {
        case HostCall::AddParam:
            return "add_param";
        case HostCall::ParamCheckout:
            return "checkout_param";
        case HostCall::Abort:
            return "abort";
        case HostCall::SuiteAcquire:
            return "AcquireSuite";
        case HostCall::LayerCheckout:
            return "checkout_layer";
        case HostCall::LayerPixels:
            return "checkout_layer_pixels";
        case HostCall::OutputCheckout:
            return "checkout_output";
        case HostCall::PixelFormat:
            return "PF_GetPixelFormat";
        case HostCall::PathCheckout:
            return "PF_CheckoutPath";
        case HostCall::PathSegment:
            return "PF_PathPrepareSegLength";
    }
    return "?";
}

// The host's fault injector as a function of the call: true answers out of memory, a throw unwinds
// through the effect.
struct FaultsFrom : FaultInjector {
    explicit FaultsFrom(std::function<bool(HostCall)> f) : at(std::move(f)) {}
    bool out_of_memory_at(HostCall call) override { return at(call); }
    std::function<bool(HostCall)> at;
};

HostOptions with_faults(std::function<bool(HostCall)> f) {
    // The injector is held by a shared_ptr, so copies of the options refer to the same one, along
    // with any counter its function captures.
    HostOptions o;
    o.faults = std::make_shared<FaultsFrom>(std::move(f));
    return o;
}

const char* fault_name(Fault f) {
    return f == Fault::OutOfMemory     ? "answers out of memory"
           : f == Fault::ThrowBadAlloc ? "throws bad_alloc"
                                       : "throws";
}

// The host's options for `fault` at the `nth` call of `at` (1-based; OutOfMemory applies to every call).
HostOptions faulty(HostCall at, Fault fault, int nth, std::shared_ptr<int> seen) {
    // The closure is copied into a std::function, but `seen` is a shared_ptr, so every copy counts
    // in the integer that the caller inspects afterwards.
    return with_faults([=](HostCall call) {
        if (call != at) return false;
        // Returns before the counter is touched, so `seen` stays at 0 for this fault and nth has
        // no effect.
        if (fault == Fault::OutOfMemory) return true;
        // Strict equality makes the fault fire once: with nth = 6, calls 1 to 5 pass, the sixth
        // throws and later ones pass again.
        if (++*seen != nth) return false;
        if (fault == Fault::ThrowBadAlloc) throw std::bad_alloc();
        throw std::runtime_error("not an allocation failure");
    });
}

// Renders one frame and turns the host's exception into its code, with 0 for success. On failure
// `out` is left as it was, so callers must look at the code before using the image.
int render_code(Host& h, const Image& in, RenderInfo& info, Image* out = nullptr) {
    RenderOptions o;
    o.output_fill = 0xA5;
    try {
        Image img = h.render(in, o, &info);
        if (out) *out = std::move(img);
        return 0;
    } catch (const HostError& e) {
        return e.code();
    }
}

}  // namespace

// Every place the host can refuse or fail, against the effect's documented answer: allocation failures
// give 4 and anything else thrown 512 (by the entry point), a refused check-out is passed on, a refused
// abort poll cancels, and refusals the effect can live without (a suite, a path, a parameter) still
// render. On every failing path the output is left as the host handed it out, and everything checked
// out is checked in, except the input layer when an exception leaves smart render.
TEST(DotwrightThroughHost, HostFaultsGetTheDocumentedAnswers) {
    // Plain and Masked require the same bytes as the unmasked or the masked reference frame.
    // Rendered requires only success, for frames whose settings differ from both references.
    // Refused requires the error code given in the row.
    enum Expect { Plain, Masked, Rendered, Refused };
    struct Case {
        HostCall at;
        Fault fault;
        int nth;  // 1-based, counted from the start of the frame or, with in_render, of smart render
        bool in_render;
        Expect expect;
        int code;               // when refused
        bool thrown_in_render;  // an exception left smart render after the input check-out
    };
    using C = HostCall;
    using F = Fault;
    // The call numbers rely on the mask's shape. The path is checked out twice per frame, so the
    // second check-out is the sampling pass. With four segments per pass, calls 1 to 4 measure and
    // 5 to 8 sample, which puts segment call 6 inside the sampling. Changing the mask or the order
    // of the passes means recounting these rows.
    const Case cases[] = {
        {C::LayerCheckout, F::OutOfMemory, 1, false, Refused, 4, false},
        {C::LayerPixels, F::OutOfMemory, 1, false, Refused, 4, false},
        {C::OutputCheckout, F::OutOfMemory, 1, false, Refused, 4, false},
        {C::Abort, F::OutOfMemory, 1, false, Refused, 517, false},
        {C::SuiteAcquire, F::OutOfMemory, 1, false, Plain, 0, false},  // no path suites: masks unread
        {C::PathCheckout, F::OutOfMemory, 1, false, Plain, 0, false},
        {C::PathSegment, F::OutOfMemory, 1, false, Plain, 0, false},
        {C::PixelFormat, F::OutOfMemory, 1, false, Masked, 0, false},      // 8-bit buffers: the default fits
        {C::ParamCheckout, F::OutOfMemory, 1, false, Rendered, 0, false},  // every parameter reads as 0
        {C::LayerCheckout, F::ThrowBadAlloc, 1, false, Refused, 4, false},
        {C::ParamCheckout, F::ThrowBadAlloc, 1, false, Refused, 4, false},  // in pre-render
        {C::ParamCheckout, F::ThrowBadAlloc, 1, true, Refused, 4, true},    // the frame's settings
        {C::ParamCheckout, F::ThrowOther, 30, true, Refused, 512, true},
        {C::LayerPixels, F::ThrowBadAlloc, 1, false, Refused, 4, false},
        {C::OutputCheckout, F::ThrowBadAlloc, 1, false, Refused, 4, true},
        {C::SuiteAcquire, F::ThrowBadAlloc, 1, true, Refused, 4, true},  // the world suite
        {C::SuiteAcquire, F::ThrowBadAlloc, 2, true, Refused, 4, true},  // the path query suite
        {C::SuiteAcquire, F::ThrowBadAlloc, 3, true, Refused, 4, true},  // the path data suite
        {C::PixelFormat, F::ThrowOther, 1, false, Refused, 512, true},
        {C::PathCheckout, F::ThrowBadAlloc, 2, false, Refused, 4, true},  // sampling, after measuring
        {C::PathSegment, F::ThrowBadAlloc, 6, false, Refused, 4, true},
        {C::Abort, F::ThrowBadAlloc, 1, false, Refused, 4, true},
        {C::Abort, F::ThrowBadAlloc, 3, false, Refused, 4, true},  // while worker threads are busy
        {C::Abort, F::ThrowOther, 2, false, Refused, 512, true},
    };
#if !defined(_WIN32)
    dwtest::TempLogFolder log;
#endif
    const Image in = ramp(48, 32, PixelDepth::U8);
    const Mask mask = circle(24, 16, 12);
    Image plain, masked;
    std::map<HostCall, int> pre_render_calls;
    {
        // This injector never refuses anything; it only counts the calls of each kind while the
        // reference images are made.
        Host h = load(with_faults([&](HostCall call) {
            ++pre_render_calls[call];
            return false;
        }));
        // Must be the same feather as in the loop below, or the reference images wouldn't match
        // the frames rendered there.
        h.set_value(kFeather, ParamValue::number(2));
        plain = h.render(in);
        h.set_masks({mask});
        masked = h.render(in);
        // Drops the calls made by loading and by the two full frames, so that the map holds those
        // of a single pre-render.
        pre_render_calls.clear();
        h.pre_render(in);
        // Without this offset, the parameter rows marked in_render would hit pre-render instead of
        // smart render.
        ASSERT_GT(pre_render_calls[C::ParamCheckout], 0);
        // If the mask changed nothing, the Plain and Masked rows would accept each other's output.
        ASSERT_NE(plain.data, masked.data);
    }
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(call_name(k.at)) + " " + fault_name(k.fault) + " at call " +
                     std::to_string(k.nth));
        // Moves the call number past pre-render: if pre-render read 12 parameters, call 30 of
        // smart render would be number 42. A kind of call that pre-render didn't make gets an
        // offset of 0 from the map.
        const int nth = k.nth + (k.in_render ? pre_render_calls[k.at] : 0);
        auto seen = std::make_shared<int>(0);
        // A new host per row, so no fault or count carries over. The counter starts running at
        // load, so the row numbers hold only as long as loading and the two setters make no call
        // of the kind under test.
        Host h = load(faulty(k.at, k.fault, nth, seen));
        h.set_value(kFeather, ParamValue::number(2));
        h.set_masks({mask});
        h.reset_counts();
        RenderInfo info;
        Image out;
        const int code = render_code(h, in, info, &out);
        const CheckoutCounts c = h.counts();
        if (k.fault != Fault::OutOfMemory) {
            // A count below nth means the row tested nothing; a count above it means the effect
            // made the same kind of call again after the exception.
            EXPECT_EQ(*seen, nth) << "the fault was never reached";
        }
        if (k.expect == Refused) {
            EXPECT_EQ(code, k.code);
            EXPECT_FALSE(info.output_written);
        } else {
            ASSERT_EQ(code, 0);
            EXPECT_TRUE(info.output_written);
            if (k.expect != Rendered) {
                // Byte for byte, so a refused path or suite gives exactly the frame of a layer
                // without masks, not one drawn with half a mask.
                EXPECT_EQ(out.data, (k.expect == Plain ? plain : masked).data);
            }
        }
        EXPECT_EQ(c.param_checkins, c.param_checkouts) << c.describe();
        EXPECT_EQ(c.suite_releases, c.suite_acquires) << c.describe();
        EXPECT_EQ(c.path_checkins, c.path_checkouts) << c.describe();
        EXPECT_EQ(c.seg_cleanups, c.seg_prepares) << c.describe();
        // The exemption applies only once the input has been checked out. A throw from the input
        // check-out itself is not marked thrown_in_render, and its counts must still agree.
        EXPECT_EQ(c.pixel_checkins, k.thrown_in_render ? 0 : c.pixel_checkouts) << c.describe();
        // The effect checks the input in on every normal path, also after its check-out was refused.
        const bool pixels_refused = k.at == C::LayerPixels && k.fault == Fault::OutOfMemory;
        EXPECT_EQ(c.unmatched_checkins, pixels_refused ? 1 : 0) << c.describe();
    }
#if !defined(_WIN32)
    // None of these refusals leaves a line in the diagnostic log, unlike a frame whose plan fails.
    EXPECT_FALSE(log.exists()) << log.text();
#endif
}

TEST(DotwrightThroughHost, LoadingFailuresReachTheHostAsErrorCodes) {
    struct Case {
        Fault fault;
        int code;
    };
    // The throwing faults strike at the 20th add_param call, while OutOfMemory ignores that number
    // and answers from the first call on. Both allocation failures must end in the same code.
    for (const Case& k :
         {Case{Fault::OutOfMemory, 4}, Case{Fault::ThrowBadAlloc, 4}, Case{Fault::ThrowOther, 512}}) {
        SCOPED_TRACE(fault_name(k.fault));
        try {
            // Well inside the table: the parameters before it are declared, the rest never are.
            load(faulty(HostCall::AddParam, k.fault, 20, std::make_shared<int>(0)));
            ADD_FAILURE() << "parameter set-up succeeded";
        } catch (const HostError& e) {
            EXPECT_EQ(e.code(), k.code) << e.what();
            // The message has to name the stage as well, since another stage of loading could fail
            // with the same code.
            EXPECT_NE(std::string(e.what()).find("parameter set-up"), std::string::npos) << e.what();
        }
    }
    // Refuses no call, but keeps back the callback the module needs in order to register, so
    // loading fails before any parameter is set up.
    struct NoRegistrationCallback : FaultInjector {
        bool out_of_memory_at(HostCall) override { return false; }
        bool withhold_registration_callback() override { return true; }
    };
    HostOptions no_callback;
    no_callback.faults = std::make_shared<NoRegistrationCallback>();
    try {
        load(no_callback);
        ADD_FAILURE() << "registered without a callback";
    } catch (const HostError& e) {
        EXPECT_EQ(e.code(), 515) << e.what();
    }
}

TEST(DotwrightThroughHost, CommandsWithoutAHandlerTouchNothing) {
    Host h = load();
    // Set-down, sequence, dialog, frame, the old render, audio, arbitrary data, reserved, and unknown.
    for (int cmd :
         {2, 3, 5, 6, 7, 8, 9, 10, 11, 12, 16, 17, 19, 20, 21, 22, 25, 26, 27, 28, 29, 30, 34, 1000}) {
        const CommandReply r = h.send_command(cmd);
        EXPECT_EQ(r.error, 0) << cmd;
        EXPECT_TRUE(r.out_data_untouched) << cmd;
    }
    // The counterpart to the loop: this command does write, which shows that the untouched flag
    // can also come out false.
    EXPECT_FALSE(h.send_command(0).out_data_untouched) << "the about command writes its text";
    // The whole about text fits the 256-byte message field, so the host shows it uncut.
    const std::string about = h.about();
    // Compares everything after the last carriage return, so a text cut off at the end of the
    // field would fail here.
    EXPECT_EQ(about.substr(about.rfind('\r') + 1), "Copyright (c) 2025 Orrelcode. All rights reserved.");
    EXPECT_TRUE(h.counts().balanced()) << h.counts().describe();
}

TEST(DotwrightThroughHost, PreRenderAsksForThePaddedLayerAndReportsTheExtent) {
    // Only pre-render runs on the full HD layer, so the extents are checked without rendering a
    // frame of that size.
    Host h = load();
    // Default settings at full resolution pad by 61; the output is the request within the layer.
    const Image hd(1920, 1080, PixelDepth::U8);
    RenderInfo info = h.pre_render(hd);
    // The request is the layer grown by 61 on every side: 1920 + 61 = 1981 and 1080 + 61 = 1141.
    // It isn't clipped to the layer, whereas the result rectangle is.
    EXPECT_EQ(info.input_request, (Rect{-61, -61, 1981, 1141}));
    EXPECT_EQ(info.result_rect, (Rect{0, 0, 1920, 1080}));
    EXPECT_EQ(info.max_result_rect, (Rect{0, 0, 1920, 1080}));
    EXPECT_EQ(info.prerender_flags, 0u) << "no graphics framework offered: no graphics flag";

    // A request beside the layer comes out empty, with right = left and bottom = top, and no error.
    const Image small = ramp(64, 48, PixelDepth::U8);
    RenderOptions beside;
    beside.output_rect = Rect{100, 60, 140, 120};
    info = h.pre_render(small, beside);
    // The empty result collapses onto the top left corner of the request, (100, 60), while the
    // input request is still the full rectangle padded by 61: 100 - 61 = 39 and 60 - 61 = -1.
    EXPECT_EQ(info.result_rect, (Rect{100, 60, 100, 60}));
    EXPECT_EQ(info.input_request, (Rect{39, -1, 201, 181}));
    const Image none = h.render(small, beside);
    EXPECT_TRUE(none.empty());

    // Zero denominators read as full resolution: a half-size preview whose record says n/0 is padded
    // and drawn exactly like the half-size layer rendered at full resolution.
    const Image in = ramp(64, 40, PixelDepth::F32);
    RenderOptions damaged;
    damaged.downsample_x = damaged.downsample_y = 2;
    damaged.pixel_aspect_num = 3;
    damaged.zero_denominators = true;
    Image out = h.render(in, damaged, &info);
    // The half-size frame is padded by 61, the full-resolution figure, and not by the 33 that an
    // intact factor of 2 gives.
    EXPECT_EQ(info.input_request, (Rect{-61, -61, 32 + 61, 20 + 61}));
    EXPECT_EQ(out.data, h.render(downsample_image(in, 2, 2)).data);
    EXPECT_TRUE(h.counts().balanced()) << h.counts().describe();
}

TEST(DotwrightThroughHost, EmptyOutputsAndMissingInputs) {
#if !defined(_WIN32)
    dwtest::TempLogFolder log;
#endif
    Host h = load();
    const Image in = ramp(40, 24, PixelDepth::U16);

    // An output of zero width: no error and no plan (the frame reads no parameter at all).
    h.reset_counts();
    // Pre-render alone gives the baseline. A full render includes a pre-render, so an equal count
    // below means that smart render itself read no parameters.
    h.pre_render(in);
    const long pre_render_params = h.counts().param_checkouts;
    h.reset_counts();
    RenderOptions zero;
    zero.output_rect = Rect{0, 0, 0, 24};
    RenderInfo info;
    EXPECT_TRUE(h.render(in, zero, &info).empty());
    EXPECT_EQ(h.counts().param_checkouts, pre_render_params);
    // The output is still checked out for the empty frame, so its check-in remains part of the
    // balance.
    EXPECT_EQ(h.counts().output_checkouts, 1);
    EXPECT_TRUE(h.counts().balanced()) << h.counts().describe();

    // No input buffer: the frame renders as over an empty (transparent) layer, every pixel written.
    RenderOptions withheld;
    withheld.withhold_input = true;
    // A pixel the effect failed to write would keep this fill and show up in the comparison with
    // the clear layer.
    withheld.output_fill = 0xA5;
    const Image got = h.render(in, withheld, &info);
    EXPECT_TRUE(info.output_written);
    const Image clear(40, 24, PixelDepth::U16);
    EXPECT_EQ(got.data, h.render(clear).data);
    // Rules out that the comparison above passed merely because the input has no influence on the
    // result.
    EXPECT_NE(got.data, h.render(in).data);
    EXPECT_TRUE(h.counts().balanced()) << h.counts().describe();
#if !defined(_WIN32)
    // Neither an empty output nor a missing input counts as a failed plan, so no log file is
    // created.
    EXPECT_FALSE(log.exists()) << log.text();
#endif
}
