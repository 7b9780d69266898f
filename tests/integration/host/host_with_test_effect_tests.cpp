// The host driving a small effect module of its own (test_effect.cpp): loading, parameter
// description and store, the render protocol in the three pixel formats, masks through the path
// suites, supervision, control states and custom control drawing.
#include "host/dotwright_host.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

using namespace dwhost;

namespace {

// Parameter indexes in the order the effect adds them. Index 0 is the layer the host supplies, so
// numbering starts at 1. This list must stay in step with Index in test_effect.cpp: an entry added
// in one place alone shifts each later check onto the wrong parameter.
enum { kGain = 1, kMode, kTint, kEnabled, kSpin, kCenter, kShift, kGroup, kStroke, kLabel, kGroupEnd };

Host load(const HostOptions& options = {}) {
    return Host::load(DW_HOST_TEST_EFFECT, options);
}

// A layer with distinct, exactly representable values in every format.
Image pattern(int w, int h, PixelDepth depth, int row_padding = 12) {
    // Alpha runs from 1/8 to 5/8 and is never zero, so a pattern pixel can't be mistaken for
    // transparent black. At (3, 4), for example, alpha is (7 % 5 + 1) / 8 = 3/8, red 3/8, green
    // 4/8 and blue (12 % 4) / 8 = 0.
    Image img(w, h, depth, row_padding);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.set_pixel(
                x, y,
                {float((x + y) % 5 + 1) / 8, float(x % 8) / 8, float(y % 8) / 8, float((x * y) % 4) / 8});
    return img;
}

// Expects got(x, y) to equal want(x + want_dx, y + want_dy), and zeros wherever that falls outside
// want. Coordinates count from each buffer's own corner, so the caller works the image origins
// into the offsets. Raw stored values are compared, without tolerance. ASSERT_EQ leaves only this
// helper at the first mismatch; the calling test carries on.
void expect_same_pixels(const Image& got, const Image& want, int want_dx, int want_dy,
                        const std::string& what) {
    for (int y = 0; y < got.height; ++y)
        for (int x = 0; x < got.width; ++x) {
            auto g = got.raw(x, y);
            int sx = x + want_dx, sy = y + want_dy;
            std::array<double, 4> w{};
            if (sx >= 0 && sy >= 0 && sx < want.width && sy < want.height) w = want.raw(sx, sy);
            ASSERT_EQ(g, w) << what << " at " << x << ", " << y;
        }
}

}  // namespace

// The expected values repeat the literals in registration() and params_setup() of the effect, so
// both sides have to change together.
TEST(HostLoading, RecordsRegistrationGlobalFlagsAndParameters) {
    Host h = load();
    const Registration& r = h.registration();
    EXPECT_EQ(r.name, "Host Test Effect");
    EXPECT_EQ(r.match_name, "DWRT Host Test");
    EXPECT_EQ(r.category, "Test");
    EXPECT_EQ(r.entry_point, "EffectMain");
    EXPECT_EQ(r.kind, 0x65464B54u);
    EXPECT_EQ(r.api_version, 13);
    EXPECT_EQ(r.api_subversion, 28);
    EXPECT_EQ(r.reserved_info, 8);
    EXPECT_EQ(r.support_url, "https://example.invalid/test");
    EXPECT_EQ(h.global_info().out_flags2 & (1u << 10), 1u << 10);
    EXPECT_EQ(h.about(), "Host Test Effect, for the host's tests");

    const auto& p = h.params();
    // Eleven parameters added by the effect plus the layer at index 0.
    ASSERT_EQ(p.size(), 12u);
    EXPECT_EQ(p[0].kind, ParamKind::Layer);
    EXPECT_EQ(p[kGain].kind, ParamKind::FloatSlider);
    // The id is the effect's own number and is independent of the index: Gain has index 1 and id
    // 11.
    EXPECT_EQ(p[kGain].id, 11);
    EXPECT_TRUE(p[kGain].percent);
    EXPECT_EQ(p[kGain].decimals, 1);
    EXPECT_EQ(p[kGain].valid_max, 400);
    EXPECT_EQ(p[kGain].slider_max, 200);
    EXPECT_EQ(p[kGain].default_value.number(), 100);
    // Items come from a buffer the effect overwrote after add_param: the host must have copied them.
    EXPECT_EQ(p[kMode].popup_items, (std::vector<std::string>{"Copy", "Invert", "(-", "Solid", "Leak"}));
    // Popup positions count from 1 and the separator takes one of them, so "Solid" is 4. Looking
    // up the separator itself gives 0, the answer for no selectable item.
    EXPECT_EQ(p[kMode].find_popup_item("Solid"), 4);
    EXPECT_EQ(p[kMode].find_popup_item("(-"), 0);
    EXPECT_TRUE(p[kMode].supervised);
    EXPECT_FALSE(p[kGain].supervised);
    // The effect gives the colour alpha first as {255, 255, 128, 0}; the host's value takes red,
    // green and blue.
    EXPECT_EQ(p[kTint].default_value, ParamValue::color(255, 128, 0));
    EXPECT_EQ(p[kEnabled].checkbox_text, "On");
    EXPECT_EQ(p[kCenter].kind, ParamKind::Point);
    EXPECT_TRUE(p[kCenter].default_is_percent);
    EXPECT_EQ(p[kShift].kind, ParamKind::IntSlider);
    EXPECT_TRUE(p[kGroup].start_collapsed);
    EXPECT_EQ(p[kStroke].kind, ParamKind::Path);
    // Group membership follows from order: Stroke is added after the "Extras" group start and
    // before the group end. Shift comes before the group start, hence its empty group name below.
    EXPECT_EQ(p[kStroke].group, "Extras");
    EXPECT_EQ(p[kLabel].ui_width, 100);
    EXPECT_EQ(p[kGroupEnd].kind, ParamKind::GroupEnd);
    EXPECT_EQ(p[kShift].group, "");
    EXPECT_EQ(h.find_param("Shift"), kShift);
    // The two lookups differ on an unknown name: find_param returns an empty optional, param_index
    // throws.
    EXPECT_FALSE(h.find_param("Nope").has_value());
    EXPECT_THROW(h.param_index("Nope"), HostError);
}

TEST(HostLoading, FailuresNameTheModuleAndStep) {
    // Turns a load into a pair of message and code. A load that succeeds gives "loaded" and -1, so
    // an expectation that wanted a failure prints something readable instead of passing by
    // accident.
    auto message_of = [](const std::string& path, const HostOptions& o = {}) {
        try {
            Host::load(path, o);
        } catch (const HostError& e) {
            return std::make_pair(std::string(e.what()), e.code());
        }
        return std::make_pair(std::string("loaded"), -1);
    };
    auto missing = message_of("/nonexistent/effect.so");
    EXPECT_NE(missing.first.find("/nonexistent/effect.so"), std::string::npos) << missing.first;

    std::string junk = ::testing::TempDir() + "not_a_module.so";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the load below opens it.
    std::ofstream(junk) << "plain text";
    EXPECT_NE(message_of(junk).first.find("cannot load"), std::string::npos);

#if defined(_WIN32)
    auto no_entry = message_of("kernel32.dll");
#else
    // A system library loads without trouble but exports no effect entry point, which takes the
    // failure one step past the one for the junk file.
    auto no_entry = message_of("libm.so.6");
#endif
    EXPECT_NE(no_entry.first.find("PluginDataEntryFunction2"), std::string::npos) << no_entry.first;

    // A host that refuses path parameters makes this effect's parameter set-up fail with the host's code.
    HostOptions no_paths;
    // add_param then refuses "Stroke", the ninth parameter added. params_setup returns that error
    // at once, and the load must report the same code along with the step that failed.
    no_paths.offer_path_params = false;
    auto setup = message_of(DW_HOST_TEST_EFFECT, no_paths);
    EXPECT_EQ(setup.second, 514);
    EXPECT_NE(setup.first.find("parameter set-up"), std::string::npos) << setup.first;
}

TEST(HostRender, CopiesInputExactlyInEveryDepthWithBalancedCheckouts) {
    Host h = load();
    for (PixelDepth depth : {PixelDepth::U8, PixelDepth::U16, PixelDepth::F32}) {
        // The counts add up over the renders of one host, and the exact figures below are for a
        // single render.
        h.reset_counts();
        Image in = pattern(13, 7, depth);
        RenderInfo info;
        h.set_value(kCenter, ParamValue::point(-5, -5));  // keep the marker off the frame
        Image out = h.render(in, {}, &info);
        EXPECT_EQ(out.depth, depth);
        EXPECT_EQ(out.width, 13);
        EXPECT_EQ(out.height, 7);
        EXPECT_EQ(out.origin_x, 0);
        // With the default mode Copy and a gain of 100 percent, each value is converted to float,
        // multiplied by 1 and converted back. Equality of the raw values therefore also covers the
        // rounding in the effect's set_px.
        expect_same_pixels(out, in, 0, 0, depth_name(depth));
        EXPECT_EQ(info.pixel_format_queries, 1);
        // The effect polls once before each row.
        EXPECT_GT(info.abort_polls, 0);
        CheckoutCounts c = h.counts();
        EXPECT_TRUE(c.balanced()) << c.describe();
        EXPECT_EQ(c.pixel_checkouts, 1);
        EXPECT_EQ(c.layer_checkouts, 1);
        EXPECT_EQ(c.output_checkouts, 1);
        // Pre-render reads Shift; the render reads Mode, Gain, Tint, Enabled, Shift and Center,
        // and the stroking step adds Stroke when it has the path suites. Center is read twice in
        // the code but checked out once, because the effect's Reader keeps it.
        EXPECT_GE(c.param_checkouts, 7);
    }
}

TEST(HostRender, InputCoversTheRequestWithinTheLayerAndOriginsPlaceIt) {
    for (bool pad : {false, true}) {
        SCOPED_TRACE(pad ? "padded input" : "input within the layer");
        HostOptions options;
        options.pad_input_to_request = pad;
        Host h = load(options);
        h.set_value(kShift, ParamValue::number(3));
        h.set_value(kCenter, ParamValue::point(-5, -5));
        Image in = pattern(20, 10, PixelDepth::U16);

        RenderInfo info;
        Image whole = h.render(in, {}, &info);
        // The effect widens the output rectangle {0, 0, 20, 10} by the shift of 3 on all four
        // sides, although the picture moves only sideways.
        EXPECT_EQ(info.input_request, (Rect{-3, -3, 23, 13}));  // grown past the layer on every side
        EXPECT_EQ(info.input_rect, pad ? info.input_request : (Rect{0, 0, 20, 10}));
        expect_same_pixels(whole, in, -3, 0, "shifted");  // columns 0..2 come from outside: transparent

        RenderOptions part;
        part.output_rect = Rect{5, 2, 15, 8};
        Image piece = h.render(in, part, &info);
        // {5, 2, 15, 8} widened by 3 is {2, -1, 18, 11}. Without padding the host cuts it to the
        // 20 × 10 layer, giving {2, 0, 18, 10}.
        EXPECT_EQ(info.input_rect, pad ? (Rect{2, -1, 18, 11}) : (Rect{2, 0, 18, 10}));
        EXPECT_EQ(piece.origin_x, 5);
        EXPECT_EQ(piece.origin_y, 2);
        EXPECT_EQ(piece.width, 10);
        EXPECT_EQ(piece.height, 6);
        // The piece's first column is frame column 5, which shows input column 5 - 3 = 2. Rows
        // aren't shifted, so its first row is simply input row 2.
        expect_same_pixels(piece, in, 5 - 3, 2, "part");

        // A request partly outside the layer is limited by the layer's extent.
        part.output_rect = Rect{15, -4, 30, 4};
        Image edge = h.render(in, part, &info);
        EXPECT_EQ(info.result_rect, (Rect{15, 0, 20, 4}));
        EXPECT_EQ(edge.width, 5);
        EXPECT_EQ(edge.origin_y, 0);
        // The piece starts at row 0, not at the requested -4, so the vertical offset is 0.
        expect_same_pixels(edge, in, 15 - 3, 0, "edge");

        // One entirely outside gets an empty input and an empty output.
        part.output_rect = Rect{40, 40, 50, 50};
        Image none = h.render(in, part, &info);
        EXPECT_TRUE(none.empty());
        // The widened request {37, 37, 53, 53} misses the layer completely. Padding still supplies
        // it in full, 16 columns wide; without padding nothing remains. The output is empty in
        // both cases.
        EXPECT_EQ(info.input_rect.width() == 0, !pad);
        EXPECT_TRUE(h.counts().balanced()) << h.counts().describe();
    }
}

// An input over exactly the layer is the layer's own memory, with nothing copied, when its rows are laid
// out as a world's may be; a request reaching past the layer (padded, or within an extended layer) or
// covering part of it is copied, with the transparent border. The pixels come out the same either way and
// the layer's bytes stay as they were.
TEST(HostRender, AnInputOfTheWholeLayerIsTheLayersOwnPixels) {
    struct Case {
        PixelDepth depth;
        int row_padding;
        bool pad_to_request;
        std::optional<Rect> extent;
        std::optional<Rect> output;
        bool shared;  // the layer's memory handed over as it is
    };
    const Case cases[] = {
        {PixelDepth::U8, 12, false, {}, {}, true},
        {PixelDepth::U16, 0, false, {}, {}, true},
        {PixelDepth::U16, 12, false, {}, {}, false},  // rows that do not hold whole 8-byte pixels
        {PixelDepth::F32, 12, false, {}, {}, true},   // float rows rounded up to 16 bytes
        {PixelDepth::F32, 0, true, {}, {}, false},    // padded to the request: a transparent border
        {PixelDepth::U8, 0, false, Rect{-10, -10, 30, 20}, {}, false},  // extended layer, likewise
        {PixelDepth::U8, 0, false, {}, Rect{5, 2, 15, 8}, false},       // part of the layer
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(depth_name(k.depth)) + ", row padding " + std::to_string(k.row_padding) +
                     (k.pad_to_request ? ", padded" : "") + (k.extent ? ", extended" : "") +
                     (k.output ? ", part" : ""));
        HostOptions options;
        options.pad_input_to_request = k.pad_to_request;
        Host h = load(options);
        h.set_value(kShift, ParamValue::number(3));
        h.set_value(kCenter, ParamValue::point(-5, -5));
        const Image in = pattern(20, 10, k.depth, k.row_padding);
        const PixelBytes before = in.data;
        RenderOptions o;
        o.layer_extent = k.extent;
        o.output_rect = k.output;
        RenderInfo info;
        const Image out = h.render(in, o, &info);
        EXPECT_EQ(info.input_pixels == in.data.data(), k.shared);
        EXPECT_NE(info.input_pixels, nullptr);
        EXPECT_EQ(info.input_rect == (Rect{0, 0, 20, 10}), !k.pad_to_request && !k.extent && !k.output);
        // Columns left of the shift come from outside the layer: transparent.
        expect_same_pixels(out, in, out.origin_x - 3, out.origin_y, "render");
        EXPECT_TRUE(in.data == before) << "the layer's bytes changed";
        EXPECT_TRUE(h.counts().balanced()) << h.counts().describe();
    }
}

// A video host keeps its frame buffers: a world over the layer's memory is never one of them, so the
// layer is neither handed out again as an output nor freed, frame after frame.
TEST(HostRender, TheLayersOwnPixelsAreNeverKeptAsAFrameBuffer) {
    HostOptions options;
    options.keep_frame_buffers = true;
    Host h = load(options);
    h.set_value(kCenter, ParamValue::point(-5, -5));
    Image in = pattern(20, 10, PixelDepth::U8, 0);
    const PixelBytes before = in.data;
    for (int frame = 0; frame < 3; ++frame) {
        RenderInfo info;
        Image out = h.render(in, {}, &info);
        ASSERT_EQ(info.input_pixels, in.data.data());
        EXPECT_NE(out.data.data(), in.data.data());
        expect_same_pixels(out, in, 0, 0, "frame " + std::to_string(frame));
        h.recycle(std::move(out));
    }
    EXPECT_TRUE(in.data == before);
    // The layer goes before the host: a later frame of another layer renders from that one.
    in = Image();
    Image next = pattern(20, 10, PixelDepth::U8, 0);
    expect_same_pixels(h.render(next), next, 0, 0, "a new layer");
}

// Frame buffers kept between frames come back full of an old frame: the effect must see exactly what a new
// buffer gives it, including the transparent part of an input padded beyond the layer.
TEST(HostRender, KeptFrameBuffersAreReusedAndRenderAsNewOnes) {
    HostOptions options;
    options.pad_input_to_request = true;
    options.keep_frame_buffers = true;
    Host h = load(options);
    h.set_value(kShift, ParamValue::number(3));
    h.set_value(kCenter, ParamValue::point(-5, -5));
    Image in = pattern(20, 10, PixelDepth::U16);

    const auto stale = [](int w, int hgt, std::uint8_t byte) {
        Image img(w, hgt, PixelDepth::U16);
        std::fill(img.data.begin(), img.data.end(), byte);
        return img;
    };
    Image old_input = stale(26, 16, 0xA5);  // the size of the padded input world
    Image old_output = stale(20, 10, 0x5A);
    const std::uint8_t* output_memory = old_output.data.data();
    h.recycle(std::move(old_input));
    h.recycle(std::move(old_output));

    RenderInfo info;
    Image first = h.render(in, {}, &info);
    EXPECT_EQ(info.input_rect, (Rect{-3, -3, 23, 13}));
    EXPECT_EQ(first.data.data(), output_memory);
    expect_same_pixels(first, in, -3, 0, "first frame");

    // Frame after frame, the output handed back and the input world kept by the host.
    for (int frame = 0; frame < 3; ++frame) {
        Image previous = h.render(in);
        const std::uint8_t* memory = previous.data.data();
        h.recycle(std::move(previous));
        Image next = h.render(in);
        EXPECT_EQ(next.data.data(), memory);
        expect_same_pixels(next, in, -3, 0, "frame " + std::to_string(frame));
    }
    EXPECT_TRUE(h.counts().balanced()) << h.counts().describe();

    // A buffer of another size or with padded rows is not taken.
    Image padded(20, 10, PixelDepth::U16, 8);
    const std::uint8_t* padded_memory = padded.data.data();
    h.recycle(std::move(padded));
    Image other = h.render(in);
    EXPECT_NE(other.data.data(), padded_memory);
    expect_same_pixels(other, in, -3, 0, "after a padded buffer");
}

TEST(HostRender, KeyframesAreReadAtTheFrameTime) {
    Host h = load();
    h.set_value(kCenter, ParamValue::point(-5, -5));
    h.set_keyframes(kGain, {{0, ParamValue::number(0)}, {2, ParamValue::number(200)}});
    Image in = pattern(6, 4, PixelDepth::F32);
    // Gain is interpolated between the keys: 50 percent at 0.5 s, 100 at 1 s and 150 at 1.5 s. At
    // 3 s, past the last key, it stays at 200.
    for (double t : {0.5, 1.0, 1.5, 3.0}) {
        RenderOptions o;
        o.time = t;
        o.fps = 30;
        Image out = h.render(in, o);
        // Float pixels are needed here: a gain of 2 takes red 5/8 to 1.25, which the integer
        // formats would clamp to 1.
        float gain = float(std::min(t, 2.0) * 100.0 / 100.0);
        for (int x = 0; x < 6; ++x) {
            EXPECT_FLOAT_EQ(out.pixel(x, 1).r, in.pixel(x, 1).r * gain) << "t " << t;
            EXPECT_FLOAT_EQ(out.pixel(x, 1).a, in.pixel(x, 1).a) << "t " << t;
        }
    }
    EXPECT_EQ(h.keyframe_count(kGain), 2);
}

TEST(HostRender, DownsampleHalvesTheLayerPointsAndMasks) {
    Host h = load();
    Image in(40, 30, PixelDepth::U8);
    Mask m;
    m.vertices = {{4, 6, 0, 0, 0, 0}, {36, 6, 0, 0, 0, 0}};  // open horizontal line at y = 6
    m.closed = false;
    // The mask stays in full-size layer coordinates for both renders; the host scales it for the
    // reduced one.
    h.set_masks({m});

    RenderInfo info;
    Image full = h.render(in, {}, &info);
    EXPECT_EQ(full.pixel(20, 15).a, 1.0f);  // "Center" defaults to the middle of the layer
    EXPECT_EQ(full.pixel(20, 6).a, 1.0f);   // the stroke
    RenderOptions o;
    o.downsample_x = o.downsample_y = 2;
    Image half = h.render(in, o, &info);
    EXPECT_EQ(half.width, 20);
    EXPECT_EQ(half.height, 15);
    EXPECT_EQ(info.layer_width, 20);
    // The effect drops the fraction of 7.5, so the marker lands in row 7.
    EXPECT_EQ(half.pixel(10, 7).a, 1.0f);  // centre at (20, 15) / 2 = (10, 7.5)
    EXPECT_EQ(half.pixel(10, 3).a, 1.0f);  // the stroke at y = 3
    // Row 6 lies between the stroke in row 3 and the marker in row 7, so it shows that neither has
    // spread.
    EXPECT_EQ(half.pixel(10, 6).a, 0.0f);
    EXPECT_EQ(half.pixel(1, 3).a, 0.0f);  // it starts at x = 2
    EXPECT_EQ(half.pixel(2, 3).a, 1.0f);

    // The preview reduces the layer itself by averaging 2 × 2 blocks.
    Image ramp(4, 2, PixelDepth::F32);
    // Only the top row is filled; the bottom row stays transparent.
    for (int x = 0; x < 4; ++x) ramp.set_pixel(x, 0, {1, float(x) / 4, 0, 0});
    h.set_masks({});
    h.set_value(kCenter, ParamValue::point(-9, -9));
    Image r = h.render(ramp, o);
    ASSERT_EQ(r.width, 2);
    EXPECT_FLOAT_EQ(r.pixel(1, 0).a, 0.5f);
    // Colour is averaged by alpha weight. The right-hand block holds red 0.5 and 0.75 at alpha 1
    // above two transparent pixels, so red is (0.5 + 0.75) / 2 = 0.625 and alpha 2 / 4 = 0.5. A
    // plain average would darken red to 0.3125.
    EXPECT_FLOAT_EQ(r.pixel(1, 0).r, 0.625f);
}

TEST(HostRender, MasksAreServedThroughThePathSuites) {
    Host h = load();
    h.set_value(kCenter, ParamValue::point(-5, -5));
    Image in(64, 64, PixelDepth::F32);
    // Handle length with which four cubic Bézier segments closely follow a circle of radius 20.
    const double k = 0.5519150244935106 * 20;
    Mask circle;  // radius 20 around (32, 32)
    // Each vertex is a position followed by its incoming and outgoing handles, given as offsets
    // from the vertex.
    circle.vertices = {
        {52, 32, 0, -k, 0, k}, {32, 52, k, 0, -k, 0}, {12, 32, 0, k, 0, -k}, {32, 12, -k, 0, k, 0}};
    Mask line;
    line.vertices = {{5, 60, 0, 0, 0, 0}, {60, 60, 0, 0, 0, 0}};
    line.closed = false;
    line.inverted = true;
    line.mode = MaskMode::Subtract;
    std::vector<int> ids = h.set_masks({circle, line});
    // Masks given without an id are numbered from 1 in list order.
    ASSERT_EQ(ids, (std::vector<int>{1, 2}));

    Image out = h.render(in);
    PixelF on_circle = out.pixel(51, 32);  // x = 52 lies on the boundary; sampling floors to 51 or 52
    // Rounding may put the sample at the rightmost point just below x = 52 or exactly on it, so
    // either column is accepted.
    if (on_circle.a == 0) on_circle = out.pixel(52, 32);
    EXPECT_EQ(on_circle.a, 1.0f);
    EXPECT_FLOAT_EQ(on_circle.r, 0.1f);  // mode add
    EXPECT_EQ(on_circle.g, 0.0f);        // not inverted
    EXPECT_EQ(on_circle.b, 1.0f);        // closed
    EXPECT_EQ(out.pixel(32, 32).a, 0.0f);
    // Every stroke pixel of the circle lies within a pixel of radius 20.
    for (int y = 0; y < 56; ++y)
        for (int x = 0; x < 64; ++x)
            if (out.pixel(x, y).a > 0) {
                // Measured from the pixel's centre. A sample lies at most about 0.71 from the
                // centre of the pixel that holds it, which the tolerance of 1 covers.
                double d = std::hypot(x + 0.5 - 32, y + 0.5 - 32);
                EXPECT_NEAR(d, 20, 1.0) << x << ", " << y;
            }
    PixelF on_line = out.pixel(30, 60);
    // The effect writes mode / 10 into red, and Subtract is mode 2. Green marks the mask as
    // inverted, and zero blue marks it as open.
    EXPECT_FLOAT_EQ(on_line.r, 0.2f);
    EXPECT_EQ(on_line.g, 1.0f);
    EXPECT_EQ(on_line.b, 0.0f);

    // The path parameter chooses one mask by id.
    h.set_value(kStroke, ParamValue::number(2));
    Image only_line = h.render(in);
    EXPECT_EQ(only_line.pixel(30, 60).a, 1.0f);
    EXPECT_EQ(only_line.pixel(32, 12).a, 0.0f);
    CheckoutCounts c = h.counts();
    EXPECT_TRUE(c.balanced()) << c.describe();
    // Two masks in the first render and the chosen one in the second.
    EXPECT_EQ(c.path_checkouts, 3);
    // The closed circle has four segments, the open line one; the second render prepares the
    // line's segment again.
    EXPECT_EQ(c.seg_prepares, 4 + 1 + 1);

    // Ids must be unique and vertices finite; a refused list leaves the masks as they were.
    Mask a = circle, b = line;
    a.id = b.id = 7;
    EXPECT_THROW(h.set_masks({a, b}), HostError);
    // Distinct ids now, so that the NaN handle alone can cause the refusal.
    b.id = 8;
    b.vertices[1].out_y = std::nan("");
    EXPECT_THROW(h.set_masks({a, b}), HostError);
    EXPECT_EQ(h.masks().size(), 2u);
    EXPECT_EQ(h.masks()[1].id, 2);
}

TEST(HostRender, AbortCancelsWithTheEffectsCodeAndEverythingCheckedIn) {
    Host h = load();
    Image in = pattern(8, 40, PixelDepth::U8);
    int polls = 0;
    RenderOptions o;
    // Answers false five times, for rows 0 to 4, and true on the sixth poll, which comes before
    // row 5.
    o.abort = [&] { return ++polls > 5; };
    try {
        h.render(in, o);
        FAIL() << "render was not cancelled";
    } catch (const HostError& e) {
        EXPECT_EQ(e.code(), 517);
        // The sentence names the effect, the step, the code and the effect's own message.
        EXPECT_STREQ(e.what(),
                     "Host Test Effect: smart render failed with host error 517 (user cancelled): "
                     "stopped at row 5");
    }
    // Exactly six, so the effect didn't poll again after being told to stop.
    EXPECT_EQ(polls, 6);
    EXPECT_TRUE(h.counts().balanced()) << h.counts().describe();
}

TEST(HostRender, UnbalancedCheckoutsAreCounted) {
    Host h = load();
    // "Leak" still renders like Copy; only its clean-up differs. It keeps Gain checked out and
    // holds on to the world suite, the two differences of 1 below.
    h.set_value(kMode, ParamValue::number(5));  // "Leak": one parameter and one suite kept
    h.render(pattern(4, 4, PixelDepth::U8));
    CheckoutCounts c = h.counts();
    EXPECT_FALSE(c.balanced());
    EXPECT_EQ(c.param_checkouts - c.param_checkins, 1);
    EXPECT_EQ(c.suite_acquires - c.suite_releases, 1);
}

TEST(HostRender, RejectsBadOptionsBeforeCallingTheEffect) {
    Host h = load();
    Image in = pattern(4, 4, PixelDepth::U8);
    RenderOptions o;
    o.downsample_x = 0;
    EXPECT_THROW(h.render(in, o), HostError);
    o = {};
    o.fps = 0;
    EXPECT_THROW(h.render(in, o), HostError);
    o = {};
    o.time = 1e9;
    EXPECT_THROW(h.render(in, o), HostError);
    o = {};
    o.output_rect = Rect{5, 5, 2, 2};
    EXPECT_THROW(h.render(in, o), HostError);
    // A resolution that is not 1/n: between 0 and 1, and only for an input already at that resolution.
    for (const RenderOptions::Resolution r : {RenderOptions::Resolution{0, 4}, RenderOptions::Resolution{5, 4},
                                              RenderOptions::Resolution{-3, 4}}) {
        o = {};
        o.input_downsampled = true;
        o.resolution_y = r;
        EXPECT_THROW(h.render(in, o), HostError) << r.num << "/" << r.den;
    }
    o = {};
    o.resolution_x = RenderOptions::Resolution{3, 4};
    EXPECT_THROW(h.render(in, o), HostError) << "the host reduces layers by whole factors alone";
    Image broken = in;
    broken.data.resize(10);
    EXPECT_THROW(h.render(broken), HostError);
    EXPECT_EQ(h.counts().layer_checkouts, 0);
}

TEST(HostSupervision, UserChangesRunTheEffectsCommandsAndKeepItsWrites) {
    Host h = load();
    h.update_params_ui();
    EXPECT_FALSE(h.param(kTint).enabled());  // only "Solid" uses the tint
    // Taken after the first update, which already disabled Tint, so the steps below count only
    // their own calls.
    int calls = h.update_param_ui_calls();

    h.user_change(kMode, ParamValue::number(4));
    EXPECT_EQ(h.value(kTint), ParamValue::color(0, 0, 255));  // written back by the effect
    EXPECT_TRUE(h.param(kTint).enabled());
    // The effect wrote Tint in response to the change and then enabled it with one UI update.
    EXPECT_EQ(h.update_param_ui_calls(), calls + 1);

    h.user_change(kGain, ParamValue::number(50));  // not supervised: only the UI update, no change
    // Tint already has the state the effect wants, so the effect makes no further call.
    EXPECT_EQ(h.update_param_ui_calls(), calls + 1);
    EXPECT_EQ(h.value(kGain).number(), 50);

    h.user_change(kMode, ParamValue::number(1));
    EXPECT_FALSE(h.param(kTint).enabled());
    // Leaving "Solid" only disables Tint. The blue stays, because the effect writes the colour on
    // entering "Solid" alone.
    EXPECT_EQ(h.value(kTint), ParamValue::color(0, 0, 255));

    // On a keyframed parameter the change becomes a keyframe at its time.
    h.set_keyframes(kMode, {{0, ParamValue::number(1)}, {2, ParamValue::number(2)}});
    h.user_change(kMode, ParamValue::number(4), 1.0);
    EXPECT_EQ(h.keyframe_count(kMode), 3);
    // Popup values are held, not interpolated: halfway between the keys 4 at 1 s and 2 at 2 s the
    // value is still 4.
    EXPECT_EQ(h.value(kMode, 1.5).number(), 4);
    // A group start carries no value to set, and index 99 is beyond the twelve parameters.
    EXPECT_THROW(h.set_value(kGroup, ParamValue::number(1)), HostError);
    EXPECT_THROW(h.set_value(99, ParamValue::number(1)), HostError);
    EXPECT_TRUE(h.counts().balanced()) << h.counts().describe();
}

TEST(HostSupervision, DynamicFlagsFollowKeyframeCounts) {
    Host h = load();
    const std::uint32_t non_param_vary = 1u << 2;
    EXPECT_EQ(h.query_dynamic_flags() & non_param_vary, 0u);
    // A single key is enough, since the effect sets the flag for any count above zero.
    h.set_keyframe(kGain, 1.0, ParamValue::number(20));
    EXPECT_EQ(h.query_dynamic_flags() & non_param_vary, non_param_vary);
}

TEST(HostCustomUi, DrawsClicksAndCursorsThroughTheSuites) {
    // Left, top, width and height, in logical pixels.
    ControlFrame frame{100, 40, 60, 20};
    for (bool light : {false, true}) {
        HostOptions o;
        o.light_theme = light;
        Host h = load(o);
        for (double scale : {1.0, 2.0}) {
            UiEventResult r;
            RgbaImage img = h.draw_control(kLabel, frame, scale, &r);
            EXPECT_TRUE(r.handled);
            ASSERT_EQ(img.width, int(60 * scale));
            ASSERT_EQ(img.height, int(20 * scale));
            auto text = Host::theme_color(2, light);
            auto panel = Host::theme_color(1000, light);
            // The corner falls inside the 2 × 2 text-coloured square; the opposite corner is left
            // undrawn and shows the panel colour.
            const std::uint8_t* corner = img.pixel(0, 0);
            EXPECT_EQ(corner[0], text[0]) << "light " << light;
            EXPECT_EQ(corner[1], text[1]);
            const std::uint8_t* bg = img.pixel(img.width - 1, img.height - 1);
            EXPECT_EQ(bg[0], panel[0]);
            // The red block: logical (5..25, 5..15) from the frame corner, at the display's density.
            int s = int(scale);
            for (int y = 5 * s; y < 15 * s; ++y)
                for (int x = 5 * s; x < 25 * s; ++x) {
                    const std::uint8_t* p = img.pixel(x, y);
                    ASSERT_EQ(p[0], 255) << x << ", " << y << " scale " << scale;
                    ASSERT_EQ(p[1], 0);
                    ASSERT_EQ(p[2], 0);
                }
            // The block's right and bottom edges are exclusive, so column 25 and row 15 are
            // already panel.
            EXPECT_EQ(img.pixel(25 * s, 10 * s)[0], panel[0]);
            EXPECT_EQ(img.pixel(10 * s, 15 * s)[1], panel[1]);
        }
        // Window position (110, 50) is (10, 10) from the frame's corner and so inside the block;
        // (140, 50) is 40 to the right and misses it.
        UiEventResult click = h.click_control(kLabel, frame, 110, 50, 2);
        EXPECT_TRUE(click.handled);
        EXPECT_EQ(click.message, "clicked 2 times");
        EXPECT_FALSE(h.click_control(kLabel, frame, 140, 50).handled);
        EXPECT_EQ(h.cursor_over_control(kLabel, frame, 106, 46).cursor, 23);
        // One pixel in from the corner is outside the block, so the effect leaves the cursor
        // alone.
        EXPECT_EQ(h.cursor_over_control(kLabel, frame, 101, 41).cursor, -1);
        CheckoutCounts c = h.counts();
        EXPECT_TRUE(c.balanced()) << c.describe();
        // One image for each of the two draws. Each draw pushes the surface state twice, once for
        // the whole label and once around the image's transform, which makes four. Clicks and
        // cursor queries add nothing.
        EXPECT_EQ(c.drawbot_objects_made, 2);
        EXPECT_EQ(c.surface_pushes, 4);
    }
}

TEST(HostCustomUi, WithoutSurfaceVersionTwoTheEffectDrawsAtSingleDensity) {
    HostOptions o;
    o.offer_drawbot_surface_v2 = false;
    Host h = load(o);
    UiEventResult r;
    // The surface is 80 × 40 pixels and the block covers x 10 to 50 and y 10 to 30 on it, so (20,
    // 15) lies well inside.
    RgbaImage img = h.draw_control(kLabel, {0, 0, 40, 20}, 2.0, &r);
    EXPECT_TRUE(r.handled);
    // The 20 × 10 image is scaled up to the 2× surface: the block's inside is still solid red.
    const std::uint8_t* p = img.pixel(20, 15);
    EXPECT_EQ(p[0], 255);
    EXPECT_EQ(p[1], 0);
    // The effect still asks for version 2 of the surface suite and must be turned down.
    EXPECT_GT(h.counts().suite_refusals, 0);

    HostOptions none;
    none.offer_custom_ui = false;
    Host bare = load(none);
    // r still says handled from the draw above, so this also checks that the host resets it.
    bare.draw_control(kLabel, {0, 0, 40, 20}, 1.0, &r);
    EXPECT_FALSE(r.handled);
}
