// Presets, control states, the dynamic-flag query and the header, driven through the headless host and
// the built module exactly as the compositing host drives them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <set>
#include <string>

#include "host/dotwright_host.h"
#include "fake_opener.h"
#include "plugin/resources/header_art.h"

using namespace dwhost;
namespace art = dw::plugin::art;

namespace {

// Parameter indexes as the effect numbers them, so a parameter inserted ahead of one of these
// shifts it. The four inks are consecutive: kInk1 + 3 is 59, just before kBackground.
enum : int {
    kHeader = 1,
    kPattern = 2,
    kColorPreset = 3,
    kElementShape = 9,
    kDistortion = 12,
    kDistortionSize = 13,
    kDriftX = 15,
    kDriftY = 16,
    kEvolutionSpeed = 18,
    kUseMasks = 29,
    kMask = 30,
    kEdgeColor = 49,
    kColorMode = 55,
    kInk1 = 56,
    kBackground = 60,
    kPaper = 61,
    kInkOpacity = 62,
    kMisregistration = 63,
};
// Bit 2 of the flag word, value 4. The tests mask with it, so the other flags may hold anything.
constexpr std::uint32_t kNonParamVary = 1u << 2;

Host load(const HostOptions& options = {}) {
    return Host::load(DW_PLUGIN_MODULE, options);
}

// Collects the indexes of the controls that are disabled now. Comparing the whole set also catches
// a control that was greyed out by mistake, which checks of single controls would miss.
std::set<int> disabled(const Host& h) {
    std::set<int> out;
    for (const ParamDesc& d : h.params())
        if (!d.enabled()) out.insert(d.index);
    return out;
}

// Takes 0xRRGGBB: 0x1C1B19 becomes 28, 27, 25. The red part is shifted but not masked, so the top
// byte must be zero.
ParamValue colour(std::uint32_t rgb) {
    return ParamValue::color(int(rgb >> 16), int(rgb >> 8 & 255), int(rgb & 255));
}

TEST(ControlsThroughHost, PresetFillsTheColoursAndAHandEditReturnsToCustom) {
    Host h = load();
    // Popup values count from 1 and are looked up by item name; Newsprint is item 3, and item 1,
    // seen after the hand edit below, is Custom.
    h.user_change(kColorPreset, ParamValue::number(h.param(kColorPreset).find_popup_item("Newsprint")));
    EXPECT_EQ(h.value(kColorPreset).number(), 3);
    EXPECT_EQ(h.value(kColorMode).number(), 1);
    EXPECT_EQ(h.value(kInk1), colour(0x1C1B19));
    EXPECT_EQ(h.value(kInk1 + 3), colour(0xC9A227));
    EXPECT_EQ(h.value(kPaper), colour(0xEFE8D8));
    EXPECT_EQ(h.value(kEdgeColor), colour(0x8C2F1B));

    // A control outside the preset leaves it in force; an ink edited by hand ends it.
    h.user_change(kInkOpacity, ParamValue::number(50));
    EXPECT_EQ(h.value(kColorPreset).number(), 3);
    h.user_change(kInk1 + 2, colour(0x123456));
    EXPECT_EQ(h.value(kColorPreset).number(), 1);
    EXPECT_EQ(h.value(kInk1 + 2), colour(0x123456));
    EXPECT_EQ(h.value(kInk1), colour(0x1C1B19));  // the rest of the preset stays

    // A preset that switches to CMYK also enables "Misregistration" in the same round trip.
    EXPECT_FALSE(h.param(kMisregistration).enabled());
    h.user_change(kColorPreset, ParamValue::number(h.param(kColorPreset).find_popup_item("CMYK Process")));
    EXPECT_EQ(h.value(kColorMode).number(), 3);
    EXPECT_TRUE(h.param(kMisregistration).enabled());
    EXPECT_TRUE(h.counts().balanced()) << h.counts().describe();
}

TEST(ControlsThroughHost, ControlStatesFollowTheSupervisedControls) {
    Host h = load();
    // No control has been changed yet, so the refresh is asked for directly. After the changes
    // below the states are read without another call.
    h.update_params_ui();
    EXPECT_EQ(disabled(h), (std::set<int>{kDistortion, kDistortionSize, kMask, kMisregistration}));

    h.user_change(kPattern, ParamValue::number(h.param(kPattern).find_popup_item("Grain")));
    // Grain frees the two distortion controls and disables four others: 4 - 2 + 4 = 6.
    EXPECT_EQ(disabled(h), (std::set<int>{kElementShape, 10, 11, 47, kMask, kMisregistration}));

    h.user_change(kUseMasks, ParamValue::number(3));  // Off
    // Grain is still chosen, so its six stay disabled and switching masks off adds nine more. Mask
    // is already among the six and does not count towards the nine.
    EXPECT_EQ(disabled(h).size(), 6u + 9u);
    h.user_change(kUseMasks, ParamValue::number(2));  // One Mask
    EXPECT_TRUE(h.param(kMask).enabled());

    // Nothing left to change: the next refresh makes no update call.
    const int calls = h.update_param_ui_calls();
    // The count is taken after the states have settled, so this shows that a refresh sends changes
    // only, not every state again.
    h.update_params_ui();
    EXPECT_EQ(h.update_param_ui_calls(), calls);
    EXPECT_TRUE(h.counts().balanced()) << h.counts().describe();
}

TEST(ControlsThroughHost, TheMaskPlaceholderStaysDisabled) {
    HostOptions o;
    o.offer_path_params = false;
    Host h = load(o);
    // Without path parameters a checkbox holds the place of Mask, so the index stays in use and
    // the later parameters keep their numbers.
    ASSERT_EQ(h.param(kMask).kind, ParamKind::Checkbox);
    EXPECT_FALSE(h.param(kMask).enabled());
    // Settles the states first; otherwise updates still due from loading could be counted as
    // caused by the change of Use Masks.
    h.update_params_ui();
    const int calls = h.update_param_ui_calls();
    h.user_change(kUseMasks, ParamValue::number(2));  // would enable a real "Mask"
    EXPECT_FALSE(h.param(kMask).enabled());
    EXPECT_EQ(h.update_param_ui_calls(), calls);
}

TEST(ControlsThroughHost, DynamicFlagFollowsDriftAndEvolution) {
    Host h = load();
    h.set_duration(10);
    EXPECT_EQ(h.query_dynamic_flags() & kNonParamVary, 0u);  // cleared although global setup set it

    Host keyed = load();
    // Both keys hold 0, so there is no drift at either of them: having keyframes is enough to set
    // the flag.
    keyed.set_keyframes(kDriftX, {{0, ParamValue::number(0)}, {1, ParamValue::number(0)}});
    EXPECT_NE(keyed.query_dynamic_flags() & kNonParamVary, 0u);

    Host drifting = load();
    drifting.set_value(kDriftY, ParamValue::number(5));
    EXPECT_NE(drifting.query_dynamic_flags() & kNonParamVary, 0u);

    Host evolving = load();
    // A negative speed counts too, so the condition cannot be a plain test for greater than zero.
    evolving.set_value(kEvolutionSpeed, ParamValue::number(-0.25));
    EXPECT_NE(evolving.query_dynamic_flags(3.5) & kNonParamVary, 0u);
    EXPECT_TRUE(evolving.counts().balanced()) << evolving.counts().describe();
}

// ---- the header ----

struct Rgb {
    int r, g, b;
};

// The header's straight-alpha pixel (R, G, B, A) at device pixel (x, y) of the given scale, from the
// committed artwork: logo, text in the text colour, link text in the link colour.
void header_pixel(int scale, int x, int y, Rgb text, Rgb link, int out[4]) {
    // Half-open on both axes: a rectangle at x 10 with width 5 covers 10 to 14.
    const auto inside = [&](const art::ArtRect& r) {
        return x >= r.x && y >= r.y && x < r.x + r.width && y < r.y + r.height;
    };
    const art::ArtRect& lr = scale == 2 ? art::kLogoRect2 : art::kLogoRect1;
    const art::ArtRect& t1 = scale == 2 ? art::kText1Rect2 : art::kText1Rect1;
    const art::ArtRect& t2 = scale == 2 ? art::kText2Rect2 : art::kText2Rect1;
    const std::uint8_t* logo = scale == 2 ? art::kLogo2 : art::kLogo1;
    const std::uint8_t* m1 = scale == 2 ? art::kText1_2 : art::kText1_1;
    const std::uint8_t* m2 = scale == 2 ? art::kText2_2 : art::kText2_1;
    out[0] = out[1] = out[2] = out[3] = 0;
    if (inside(lr)) {
        // The logo is stored row by row, four bytes a pixel in the order B, G, R, A, hence the
        // swapped indexes. In a logo 10 pixels wide, the pixel at (2, 1) starts at byte (1 * 10 +
        // 2) * 4 = 48.
        const std::uint8_t* p = &logo[((y - lr.y) * lr.width + (x - lr.x)) * 4];
        out[0] = p[2], out[1] = p[1], out[2] = p[0], out[3] = p[3];
    }
    // The text masks hold one coverage byte per pixel. Outside its rectangle a mask must not be
    // indexed, so coverage there is 0.
    const int c1 = inside(t1) ? m1[(y - t1.y) * t1.width + (x - t1.x)] : 0;
    const int c2 = inside(t2) ? m2[(y - t2.y) * t2.width + (x - t2.x)] : 0;
    // Text replaces the pixel instead of blending with it, and its coverage becomes the alpha.
    // Zero coverage leaves what was there; where both texts cover a pixel, the link wins because
    // it is written last.
    if (c1 > 0) out[0] = text.r, out[1] = text.g, out[2] = text.b, out[3] = c1;
    if (c2 > 0) out[0] = link.r, out[1] = link.g, out[2] = link.b, out[3] = c2;
}

// Checks the canvas against the header drawn over the panel colour; `sample` maps a canvas pixel to the
// header pixel (and scale) that must show there.
template <class Sample>
void expect_canvas(const RgbaImage& img, Rgb panel, Rgb text, Rgb link, int top, Sample sample) {
    long inked = 0;
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x) {
            // Stays fully transparent for a canvas pixel outside the header, so the expected
            // colour there is the bare panel.
            int h[4] = {0, 0, 0, 0};
            int hx = 0, hy = 0, hs = 1;
            // Rows are counted from the top of the header: with top 17, canvas row 20 is header
            // row 3 and row 10 is -7, which the next test rejects.
            sample(x, y - top, hx, hy, hs);
            if (hy >= 0 && hy < 46 * hs && hx >= 0 && hx < 262 * hs) header_pixel(hs, hx, hy, text, link, h);
            // Straight alpha over an opaque panel: colour 200 with alpha 128 on panel 50 gives
            // 100.4 + 24.9, rounded to 125.
            const double a = h[3] / 255.0;
            const int want[3] = {int(std::lround(h[0] * a + panel.r * (1 - a))),
                                 int(std::lround(h[1] * a + panel.g * (1 - a))),
                                 int(std::lround(h[2] * a + panel.b * (1 - a)))};
            const std::uint8_t* p = img.pixel(x, y);
            inked += h[3] > 0;
            // One step of difference is allowed for rounding in the blend. A failed ASSERT leaves
            // only this function; the calling test carries on.
            for (int k = 0; k < 3; ++k)
                ASSERT_NEAR(p[k], want[k], 1) << "canvas " << x << "," << y << " channel " << k;
            ASSERT_EQ(p[3], 255);
        }
    // If nothing were mapped into the header, a blank panel would pass the comparison above; this
    // count rules that out.
    EXPECT_GT(inked, 1000);
}

// The callers use type 1000 for the panel, 2 for the text and 55 for the link.
Rgb theme(int type, bool light) {
    const auto c = Host::theme_color(type, light);
    return {c[0], c[1], c[2]};
}

TEST(HeaderThroughHost, DrawnImagesAreTheCommittedArtInTheThemeColours) {
    for (bool light : {false, true}) {
        HostOptions o;
        o.light_theme = light;
        Host h = load(o);
        // Both themes' interface colours are readable, so the header takes them unrepaired.
        const Rgb panel = theme(1000, light), text = theme(2, light), link = theme(55, light);
        for (double scale : {1.0, 2.0}) {
            SCOPED_TRACE(testing::Message() << (light ? "light" : "dark") << " theme, scale " << scale);
            UiEventResult r;
            const RgbaImage img = h.draw_control(kHeader, {40, 300, 262, 80}, scale, &r);
            EXPECT_TRUE(r.handled);
            ASSERT_EQ(img.width, int(262 * scale));
            ASSERT_EQ(img.height, int(80 * scale));
            const int s = int(scale);
            // The header is 46 high and sits in the middle of the 80 high frame: (80 - 46) / 2 =
            // 17, or 34 canvas rows at scale 2. The frame's own position, 40 and 300, does not
            // move anything on the canvas.
            expect_canvas(img, panel, text, link, 17 * s,
                          [s](int x, int y, int& hx, int& hy, int& hs) { hx = x, hy = y, hs = s; });
        }
        EXPECT_TRUE(h.counts().balanced()) << h.counts().describe();
    }
}

TEST(HeaderThroughHost, WithoutSurfaceTwoTheSmallImageIsEnlarged) {
    HostOptions o;
    o.offer_drawbot_surface_v2 = false;
    Host h = load(o);
    UiEventResult r;
    const RgbaImage img = h.draw_control(kHeader, {0, 0, 262, 46}, 2.0, &r);
    EXPECT_TRUE(r.handled);
    ASSERT_EQ(img.width, 524);
    // Each pixel of the small artwork covers 2 x 2 canvas pixels, so column 523 shows column 261.
    // Halving relies on top being 0: a row of -1 would be cut to 0 and taken for the header.
    expect_canvas(img, theme(1000, false), theme(2, false), theme(55, false), 0,
                  [](int x, int y, int& hx, int& hy, int& hs) { hx = x / 2, hy = y / 2, hs = 1; });
    EXPECT_TRUE(h.counts().balanced()) << h.counts().describe();
}

TEST(HeaderThroughHost, WithoutCustomUiNothingIsDrawn) {
    HostOptions o;
    o.offer_custom_ui = false;
    Host h = load(o);
    UiEventResult r;
    const RgbaImage img = h.draw_control(kHeader, {0, 0, 262, 46}, 1.0, &r);
    EXPECT_FALSE(r.handled);
    const Rgb panel = theme(1000, false);
    // The canvas still comes back at full size, holding just the panel colour.
    for (int i = 0; i < img.width * img.height; ++i) {
        ASSERT_EQ(img.rgba[size_t(i) * 4], panel.r);
        ASSERT_EQ(img.rgba[size_t(i) * 4 + 2], panel.b);
    }
    EXPECT_TRUE(h.counts().balanced()) << h.counts().describe();
}

TEST(HeaderThroughHost, ClicksAndCursor) {
    dwtest::FakeOpener opener;
    Host h = load();
    const ControlFrame frame{10, 100, 300, 80};  // header 17 pixels down

    // Points are written as frame corner, header offset, then position in the header: (220, 30) is
    // clicked at (230, 147).
    const UiEventResult about = h.click_control(kHeader, frame, 10 + 220, 100 + 17 + 30);
    EXPECT_TRUE(about.handled);
    EXPECT_EQ(about.message, h.about());
    // The second click of a pair is handled but brings no message, so a double click shows the
    // text once.
    const UiEventResult second = h.click_control(kHeader, frame, 10 + 220, 100 + 17 + 30, 2);
    EXPECT_TRUE(second.handled);
    EXPECT_EQ(second.message, "");

    // Only 15 pixels left of the click above, this point belongs to neither target.
    const UiEventResult between = h.click_control(kHeader, frame, 10 + 205, 100 + 17 + 30);
    EXPECT_FALSE(between.handled);

    EXPECT_EQ(h.cursor_over_control(kHeader, frame, 10 + 150, 100 + 17 + 30).cursor, 23);
    // Five rows into the frame is still above the header, which starts at 17, so no cursor is set.
    EXPECT_EQ(h.cursor_over_control(kHeader, frame, 10 + 100, 100 + 5).cursor, -1);

    const UiEventResult link = h.click_control(kHeader, frame, 10 + 150, 100 + 17 + 30);
    EXPECT_TRUE(link.handled);
    // The exact match also shows that none of the earlier clicks opened anything.
    EXPECT_EQ(opener.opened(), h.registration().support_url + "\n");
    EXPECT_TRUE(h.counts().balanced()) << h.counts().describe();
}

}  // namespace
