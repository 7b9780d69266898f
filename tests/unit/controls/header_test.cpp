// The effect-controls header: placement, hit regions, clicks and cursor, drawing through DRAWBOT,
// colour picking with its repairs, and the image cache.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "plugin/command_handlers.h"
#include "plugin/effect_identity.h"
#include "fake_host.h"
#include "fake_opener.h"
#include "plugin/header_bitmaps.h"
#include "plugin/header_control.h"
#include "plugin/param_table.h"

namespace {

using dw::plugin::GetHeaderImage;
using dw::plugin::HeaderImage;
using dw::plugin::HeaderRegion;

// ---- a recording DRAWBOT host ----

struct Drawbot {
    // What the host offers and how its calls answer.
    bool custom_ui = true, draw = true, supplier = true, surface1 = true, surface2 = true;
    PF_Err drawing_ref_result = PF_Err_NONE;
    // Success with a null reference, a separate case from an error code.
    bool null_drawing_ref = false;
    SPErr push_result = kSPNoError;  // every push
    // Counts every push on the surface: 1 is the outer one around the whole drawing, 2 the inner
    // one around the scaled image.
    int fail_push_number = 0;        // 1-based push that fails (0: none)
    float screen_scale = 1.0f;
    SPErr screen_scale_result = kSPNoError;
    DRAWBOT_Boolean prefers_bgra = 1, supports_bgra = 1;
    int fail_image_width = 0;  // NewImageFromBuffer fails for this width
    SPErr transform_result = kSPNoError;
    SPErr draw_result = kSPNoError;
    bool count_clip = true;

    // What the effect did.
    std::vector<std::string> calls;
    // Keeps the pixel pointer as it was passed, so a test can compare it with a cache entry's
    // address and tell which image was drawn.
    struct Image {
        int width, height, row_bytes, layout;
        const void* data;
    };
    std::vector<Image> images;
    // `pushes` counts attempts, failed ones included, while `made` counts only images really
    // created. Balance checks have to allow for that difference.
    int pushes = 0, pops = 0, made = 0, released = 0;

    // The suite functions carry no context, so they all reach the fixture's state through this
    // pointer. The latest EventFixture sets it.
    static Drawbot*& current() {
        static Drawbot* d = nullptr;
        return d;
    }
    void log(const std::string& s) { calls.push_back(s); }
};

Drawbot& db() {
    return *Drawbot::current();
}

// Opaque references only need to be distinct, non-null addresses.
char g_ref, g_supplier, g_surface;
// Handed out in rotation, so up to eight images have distinct references.
char g_images[8];

// The reference and the error code are set independently, so a test can pair a valid reference
// with an error or a null one with success.
PF_Err get_drawing_reference(const PF_ContextH, DRAWBOT_DrawRef* ref) {
    *ref = db().null_drawing_ref ? nullptr : reinterpret_cast<DRAWBOT_DrawRef>(&g_ref);
    return db().drawing_ref_result;
}
SPErr get_supplier(DRAWBOT_DrawRef, DRAWBOT_SupplierRef* s) {
    *s = reinterpret_cast<DRAWBOT_SupplierRef>(&g_supplier);
    return kSPNoError;
}
SPErr get_surface(DRAWBOT_DrawRef, DRAWBOT_SurfaceRef* s) {
    *s = reinterpret_cast<DRAWBOT_SurfaceRef>(&g_surface);
    return kSPNoError;
}
// Logs the request before it can fail, so an attempt that was refused still appears in `calls`. A
// refused image enters neither `images` nor `made` and needs no release.
SPErr new_image(DRAWBOT_SupplierRef, int32_t w, int32_t h, int32_t rb, DRAWBOT_PixelLayout layout,
                const void* data, DRAWBOT_ImageRef* img) {
    db().log("image " + std::to_string(w) + "x" + std::to_string(h) + " rb " + std::to_string(rb) +
             " layout " + std::to_string(layout));
    if (w == db().fail_image_width) return 1;
    db().images.push_back({w, h, rb, layout, data});
    *img = reinterpret_cast<DRAWBOT_ImageRef>(&g_images[db().made++ % 8]);
    return kSPNoError;
}
SPErr prefers_bgra(DRAWBOT_SupplierRef, DRAWBOT_Boolean* b) {
    // The effect has to set the answer before asking, so that a host that leaves it untouched is
    // taken to accept BGRA.
    EXPECT_EQ(*b, 1) << "answer must be preset to true";
    *b = db().prefers_bgra;
    return kSPNoError;
}
SPErr supports_bgra(DRAWBOT_SupplierRef, DRAWBOT_Boolean* b) {
    EXPECT_EQ(*b, 1) << "answer must be preset to true";
    *b = db().supports_bgra;
    return kSPNoError;
}
SPErr release_object(DRAWBOT_ObjectRef) {
    db().log("release");
    ++db().released;
    return kSPNoError;
}
SPErr push(DRAWBOT_SurfaceRef) {
    // Counted and logged before the failure checks. A failed push has saved no state and must not
    // be matched by a pop.
    const int n = ++db().pushes;
    db().log("push");
    if (n == db().fail_push_number) return 1;
    if (db().push_result != kSPNoError) return db().push_result;
    return kSPNoError;
}
SPErr pop(DRAWBOT_SurfaceRef) {
    db().log("pop");
    ++db().pops;
    return kSPNoError;
}
SPErr clip(DRAWBOT_SurfaceRef, DRAWBOT_SupplierRef, const DRAWBOT_Rect32* r) {
    db().log("clip " + std::to_string(r->left) + "," + std::to_string(r->top) + "," +
             std::to_string(r->width) + "," + std::to_string(r->height));
    return kSPNoError;
}
// "%g" drops trailing zeros, giving "0.5" and "1", which keeps the expected call strings short and
// exact.
std::string num(float f) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", static_cast<double>(f));
    return buf;
}
// Logs the nine numbers row by row. In "0.5 0 0 0 0.5 0 100 200 1" the scale stands on the
// diagonal and the translation in the last row.
SPErr transform(DRAWBOT_SurfaceRef, const DRAWBOT_MatrixF32* m) {
    std::string s = "transform";
    for (const auto& row : m->mat)
        for (float v : row) {
            s += ' ';
            s += num(v);
        }
    db().log(s);
    return db().transform_result;
}
SPErr draw_image(DRAWBOT_SurfaceRef, DRAWBOT_ImageRef, const DRAWBOT_PointF32* at, float alpha) {
    db().log("draw " + num(at->x) + "," + num(at->y) + " alpha " + num(alpha));
    return db().draw_result;
}
// The scale is written even when an error is returned, so a caller that ignores the error would
// pick up a wrong factor.
SPErr screen_scale(DRAWBOT_SurfaceRef, float* f) {
    EXPECT_EQ(*f, 1.0f) << "scale must be preset to 1";
    *f = db().screen_scale;
    return db().screen_scale_result;
}

const PF_EffectCustomUISuite1 kCustomUi = {get_drawing_reference};
const DRAWBOT_DrawbotSuite1 kDraw = {get_supplier, get_surface};
DRAWBOT_SupplierSuite1 make_supplier() {
    DRAWBOT_SupplierSuite1 s{};
    s.NewImageFromBuffer = new_image;
    s.SupportsPixelLayoutBGRA = supports_bgra;
    s.PrefersPixelLayoutBGRA = prefers_bgra;
    s.ReleaseObject = release_object;
    return s;
}
template <class S>
S make_surface() {
    // Serves both suite versions, since the functions set here have the same names in each.
    // Entries left out stay null, so calling one would crash the test.
    S s{};
    s.PushStateStack = push;
    s.PopStateStack = pop;
    s.Clip = clip;
    s.Transform = transform;
    s.DrawImage = draw_image;
    return s;
}
const DRAWBOT_SupplierSuite1 kSupplier = make_supplier();
const DRAWBOT_SurfaceSuite1 kSurface1 = make_surface<DRAWBOT_SurfaceSuite1>();
const DRAWBOT_SurfaceSuite2 kSurface2 = [] {
    // Version 2 is version 1's set of functions plus the screen scale query, the only source of a
    // scale in these tests.
    auto s = make_surface<DRAWBOT_SurfaceSuite2>();
    s.GetTransformToScreenScale = screen_scale;
    return s;
}();

struct EventFixture {
    dwtest::FakeHost host;
    Drawbot draw;
    PF_EventExtra event{};

    EventFixture() {
        // From here on the suite functions record into this fixture. It must not be copied or
        // outlived by their use.
        Drawbot::current() = &draw;
        event.effect_win.index = 1;
        event.effect_win.area = PF_EA_CONTROL;
        // The frame has exactly the header's size, so there is no centring offset: a header point
        // (x, y) lies at screen (100 + x, 200 + y).
        frame(100, 200, 262, 46);
    }
    void frame(int left, int top, int width, int height) {
        event.effect_win.current_frame = PF_Rect{left, top, left + width, top + height};
    }
    // Runs when painting starts and not in the constructor, so tests can first switch off suites
    // through `draw`. Version 2 of the surface suite is offered beside version 1, not in its
    // place.
    void offer() {
        if (draw.custom_ui) host.offer(kPFEffectCustomUISuite, kPFEffectCustomUISuiteVersion1, &kCustomUi);
        if (draw.draw) host.offer(kDRAWBOT_DrawSuite, kDRAWBOT_DrawSuite_Version1, &kDraw);
        if (draw.supplier) host.offer(kDRAWBOT_SupplierSuite, kDRAWBOT_SupplierSuite_Version1, &kSupplier);
        if (draw.surface1) host.offer(kDRAWBOT_SurfaceSuite, kDRAWBOT_SurfaceSuite_Version1, &kSurface1);
        if (draw.surface2) host.offer(kDRAWBOT_SurfaceSuite, kDRAWBOT_SurfaceSuite_Version2, &kSurface2);
    }
    // An event is sent without parameters or an output layer, and the handler has to manage with
    // the event record alone.
    PF_Err send() {
        return EffectMain(PF_Cmd_EVENT, &host.in_data, &host.out_data, nullptr, nullptr, &event);
    }
    PF_Err paint() {
        offer();
        event.e_type = PF_Event_DRAW;
        return send();
    }
    // Takes screen coordinates, so callers add the frame's origin to a header position. `clicks`
    // is 2 for the second press of a double click.
    PF_Err click(int h, int v, int clicks = 1) {
        event.e_type = PF_Event_DO_CLICK;
        event.u.do_click.screen_point = PF_Point{h, v};
        event.u.do_click.num_clicks = clicks;
        return send();
    }
    bool handled() const { return (event.evt_out_flags & PF_EO_HANDLED_EVENT) != 0; }
};

std::string about_text() {
    char buf[256];
    dw::plugin::WriteAboutText(buf, sizeof buf);
    return buf;
}

// ---- placement and regions ----

TEST(HeaderGeometry, CentredVerticallyInFramesTallerThanTheHeader) {
    struct Case {
        A_long top, bottom, want;
    };
    // Half the spare height, rounded down, goes above the header. From 10 to 90 there are 80 rows,
    // 34 more than the header's 46, so the top is 10 + 17 = 27. A single spare row adds nothing.
    // Frames shorter than the header, or with the bottom above the top, keep their own top.
    const Case cases[] = {
        {0, 46, 0},     {0, 47, 0}, {0, 48, 1}, {10, 90, 27},
        {-50, 30, -33}, {0, 10, 0}, {5, 0, 5},  {0, 1000, 477},
    };
    for (const Case& c : cases)
        EXPECT_EQ(dw::plugin::header_top(PF_Rect{0, c.top, 262, c.bottom}), c.want)
            << "frame " << c.top << ".." << c.bottom;
}

TEST(HeaderGeometry, HitRegionsIncludeLeftAndTopEdgesOnly) {
    struct Case {
        int x, y;
        HeaderRegion want;
    };
    // Points are relative to the header. About covers x 211 to 241 and y 24 to 39, the link x 132
    // to 202 in the same rows, and the logo x 4 to 52 and y 9 to 36. The points just past these
    // ends must miss.
    const Case cases[] = {
        {211, 24, HeaderRegion::About}, {241, 39, HeaderRegion::About}, {242, 30, HeaderRegion::None},
        {220, 40, HeaderRegion::None},  {210, 30, HeaderRegion::None},  {132, 24, HeaderRegion::Link},
        {202, 39, HeaderRegion::Link},  {203, 30, HeaderRegion::None},  {205, 30, HeaderRegion::None},
        {150, 23, HeaderRegion::None},  {4, 9, HeaderRegion::Logo},     {52, 36, HeaderRegion::Logo},
        {53, 20, HeaderRegion::None},   {20, 37, HeaderRegion::None},   {3, 20, HeaderRegion::None},
        {100, 20, HeaderRegion::None},  {-1, 30, HeaderRegion::None},
    };
    for (const Case& c : cases)
        EXPECT_EQ(dw::plugin::header_region(c.x, c.y), c.want) << "at " << c.x << "," << c.y;
}

// ---- clicks and cursor ----

TEST(HeaderClicks, AboutWritesTheAboutTextOnceForADoubleClick) {
    EventFixture f;
    // (220, 30) in the header lies inside the About region.
    ASSERT_EQ(f.click(100 + 220, 200 + 30), PF_Err_NONE);
    EXPECT_TRUE(f.handled());
    EXPECT_EQ(std::string(f.host.out_data.return_msg), about_text());

    // The second click of the double click is taken but does nothing.
    std::memset(f.host.out_data.return_msg, 0, sizeof f.host.out_data.return_msg);
    // Both the message and the flag are cleared, or the results of the first click would pass for
    // those of the second.
    f.event.evt_out_flags = 0;
    ASSERT_EQ(f.click(100 + 220, 200 + 30, 2), PF_Err_NONE);
    EXPECT_TRUE(f.handled());
    EXPECT_STREQ(f.host.out_data.return_msg, "");
}

TEST(HeaderClicks, LinkAndLogoOpenTheWebAddress) {
    // Has to exist before the click, because it puts its directory at the front of PATH, where the
    // opener is looked up.
    dwtest::FakeOpener opener;
    EventFixture f;
    // 80 rows leave 34 to spare, half of them above the header. The click below adds this offset
    // to reach (150, 30), inside the link.
    f.frame(10, 100, 300, 80);  // header 17 pixels below the frame's top
    ASSERT_EQ(f.click(10 + 150, 100 + 17 + 30), PF_Err_NONE);
    EXPECT_TRUE(f.handled());
    // The log has one argument per line, so equality means that one address and nothing else was
    // passed.
    EXPECT_EQ(opener.opened(), std::string(dw::plugin::kWebAddress) + "\n");

    // A second opener with its own empty log, placed in front of the first, so the address logged
    // for the link cannot satisfy the check for the logo. They are destroyed in reverse order,
    // which restores PATH step by step.
    dwtest::FakeOpener logo_opener;
    EventFixture g;
    ASSERT_EQ(g.click(100 + 10, 200 + 20), PF_Err_NONE);
    EXPECT_TRUE(g.handled());
    EXPECT_EQ(logo_opener.opened(), std::string(dw::plugin::kWebAddress) + "\n");
}

TEST(HeaderClicks, ClicksOutsideTheRegionsOrTheControlDoNothing) {
    dwtest::FakeOpener opener;
    struct Case {
        int h, v, clicks;
        PF_Rect frame;
    };
    const PF_Rect normal{100, 200, 362, 246};
    // The frame limits clicks as well as the regions do. In the third case About's point is at x
    // 320 but the frame ends at 300. In the fourth the click at y 230 falls on the bottom edge,
    // which is already outside. The last case is a real hit that is only swallowed, because it is
    // the second click.
    const Case cases[] = {
        {100 + 205, 200 + 30, 1, normal},                // between the links
        {100 + 150, 200 + 10, 1, normal},                // above the link
        {100 + 220, 200 + 30, 1, {100, 200, 300, 246}},  // About lies beyond the frame's right edge
        {100 + 150, 200 + 30, 1, {100, 200, 362, 230}},  // below the frame's bottom
        {90, 230, 1, normal},                            // left of the frame
        {100 + 150, 200 + 30, 2, normal},                // a second click over the link: handled, not opened
    };
    for (const Case& c : cases) {
        EventFixture f;
        f.event.effect_win.current_frame = c.frame;
        ASSERT_EQ(f.click(c.h, c.v, c.clicks), PF_Err_NONE);
        // Only the double click over the link is taken. The other cases must leave the event to
        // the host.
        EXPECT_EQ(f.handled(), c.clicks == 2) << "at " << c.h << "," << c.v;
        EXPECT_STREQ(f.host.out_data.return_msg, "");
    }
    // One check for all the cases. No line is expected, so the wait runs its full length, and 300
    // ms replaces the default of five seconds.
    EXPECT_EQ(opener.opened(std::chrono::milliseconds(300)), "");
}

TEST(HeaderEvents, OnlyTheHeaderControlAreaIsHandled) {
    // Each pair breaks one condition: another parameter, the title area of the right parameter,
    // and a negative index. The click itself would hit About.
    for (auto [index, area] :
         {std::pair<int, int>{2, PF_EA_CONTROL}, {1, PF_EA_TITLE}, {-1, PF_EA_CONTROL}}) {
        EventFixture f;
        f.event.effect_win.index = index;
        f.event.effect_win.area = area;
        ASSERT_EQ(f.click(100 + 220, 200 + 30), PF_Err_NONE);
        EXPECT_FALSE(f.handled());
        EXPECT_STREQ(f.host.out_data.return_msg, "");
    }
    // Index 0 is accepted as well.
    EventFixture f;
    f.event.effect_win.index = 0;
    ASSERT_EQ(f.click(100 + 220, 200 + 30), PF_Err_NONE);
    EXPECT_TRUE(f.handled());

    // An event command without an event record must return without an error.
    EXPECT_EQ(EffectMain(PF_Cmd_EVENT, &f.host.in_data, &f.host.out_data, nullptr, nullptr, nullptr),
              PF_Err_NONE);
}

TEST(HeaderEvents, CursorBecomesAPointerOverTheRegionsOnly) {
    struct Case {
        int x, y;
        bool over;
    };
    for (const Case& c : {Case{220, 30, true}, Case{150, 30, true}, Case{20, 20, true}, Case{205, 30, false},
                          Case{100, 5, false}}) {
        EventFixture f;
        f.event.e_type = PF_Event_ADJUST_CURSOR;
        f.event.u.adjust_cursor.screen_point = PF_Point{100 + c.x, 200 + c.y};
        // Preset so that outside the regions the test can see the host's cursor was left alone.
        f.event.u.adjust_cursor.set_cursor = PF_Cursor_ARROW;
        ASSERT_EQ(f.send(), PF_Err_NONE);
        EXPECT_EQ(f.handled(), c.over) << c.x << "," << c.y;
        EXPECT_EQ(f.event.u.adjust_cursor.set_cursor, c.over ? 23 : PF_Cursor_ARROW) << c.x << "," << c.y;
    }
}

// ---- drawing ----

TEST(HeaderDraw, ScaleOneDrawsTheSmallImageAtTheHeaderOrigin) {
    EventFixture f;
    f.frame(100, 200, 300, 80);
    ASSERT_EQ(f.paint(), PF_Err_NONE);
    EXPECT_TRUE(f.handled());
    // The clip covers the whole frame, while the image starts at 200 + (80 - 46) / 2 = 217. A row
    // is 262 pixels of 4 bytes, 1048 in all. The image is released before the state is popped.
    const std::vector<std::string> want = {
        "push", "clip 100,200,300,80", "image 262x46 rb 1048 layout 6", "draw 100,217 alpha 1", "release",
        "pop"};
    EXPECT_EQ(f.draw.calls, want);
    ASSERT_EQ(f.draw.images.size(), 1u);
    std::uint8_t text[3], link[3];
    // Asks for the colours the same way the effect did, so the lookup below names the same cache
    // entry. Equal addresses then show that the cached pixels were passed to the host without a
    // copy.
    dw::plugin::PickHeaderColors(&f.host.basic, text, link);
    EXPECT_EQ(f.draw.images[0].data, GetHeaderImage(1, text, link, false).pixels.data());
    EXPECT_EQ(f.host.outstanding_suites(), 0);
}

TEST(HeaderDraw, DoubleDensityDrawsTheLargeImageHalved) {
    // 1.5 is the lowest factor that selects the large image; 1.49 is covered by the next test.
    for (float factor : {2.0f, 1.5f}) {
        EventFixture f;
        f.draw.screen_scale = factor;
        ASSERT_EQ(f.paint(), PF_Err_NONE);
        EXPECT_TRUE(f.handled());
        // The image has 524 × 92 pixels with 2096 bytes a row. The transform halves it and moves
        // it to the frame's origin, which is why it is drawn at 0,0. The inner push and pop keep
        // that transform from affecting later drawing.
        const std::vector<std::string> want = {"push",
                                               "clip 100,200,262,46",
                                               "image 524x92 rb 2096 layout 6",
                                               "push",
                                               "transform 0.5 0 0 0 0.5 0 100 200 1",
                                               "draw 0,0 alpha 1",
                                               "pop",
                                               "release",
                                               "pop"};
        EXPECT_EQ(f.draw.calls, want) << "factor " << factor;
        EXPECT_EQ(f.host.outstanding_suites(), 0);
    }
}

TEST(HeaderDraw, SmallImageWhenTheScaleIsLowOrUnknown) {
    struct Case {
        float factor;
        SPErr result;
        bool v2;
    };
    // Just below the threshold, a high factor that comes with an error, and a host without surface
    // version 2, where the scale cannot be asked for.
    for (const Case& c :
         {Case{1.49f, kSPNoError, true}, Case{2.0f, 1, true}, Case{2.0f, kSPNoError, false}}) {
        EventFixture f;
        f.draw.screen_scale = c.factor;
        f.draw.screen_scale_result = c.result;
        f.draw.surface2 = c.v2;
        ASSERT_EQ(f.paint(), PF_Err_NONE);
        EXPECT_TRUE(f.handled());
        ASSERT_EQ(f.draw.images.size(), 1u);
        EXPECT_EQ(f.draw.images[0].width, 262) << "factor " << c.factor << " v2 " << c.v2;
    }
}

// A failure anywhere in the double-density path falls back to the small image; nothing leaks.
TEST(HeaderDraw, DoubleDensityFailuresFallBackToScaleOne) {
    enum What { NoImage, NoPush, NoTransform, NoDraw };
    for (What what : {NoImage, NoPush, NoTransform, NoDraw}) {
        EventFixture f;
        f.draw.screen_scale = 2.0f;
        if (what == NoImage) f.draw.fail_image_width = 524;
        // The first push is the outer one and succeeds. The second, around the transform, is the
        // one to fail.
        if (what == NoPush) f.draw.fail_push_number = 2;
        if (what == NoTransform) f.draw.transform_result = 1;
        // This makes the small image's draw fail as well, and the event must still be reported as
        // handled.
        if (what == NoDraw) f.draw.draw_result = 1;
        ASSERT_EQ(f.paint(), PF_Err_NONE);
        EXPECT_TRUE(f.handled()) << what;
        ASSERT_FALSE(f.draw.calls.empty());
        // However far the first attempt got, the calls must end with a complete small drawing at
        // the header's origin.
        const std::vector<std::string> tail = {"image 262x46 rb 1048 layout 6", "draw 100,200 alpha 1",
                                               "release", "pop"};
        ASSERT_GE(f.draw.calls.size(), tail.size());
        EXPECT_TRUE(std::equal(tail.begin(), tail.end(), f.draw.calls.end() - 4)) << what;
        // If the large image could not be created, one image is made and released. In the other
        // three cases there are two, because the large one must be freed before falling back.
        EXPECT_EQ(f.draw.made, f.draw.released) << what;
        // The refused push is taken out of the count, as it must not be popped. After a failed
        // transform or draw the inner push did succeed, so its pop is still due.
        EXPECT_EQ(f.draw.pushes - (what == NoPush ? 1 : 0), f.draw.pops) << what;
    }
}

TEST(HeaderDraw, ArgbOnlyWhenTheSupplierNeitherPrefersNorSupportsBgra) {
    struct Case {
        DRAWBOT_Boolean prefers, supports;
        int layout;
        bool argb;
    };
    // Either answer in favour of BGRA is enough, even when the two contradict each other. Only two
    // refusals switch the layout and, with it, the byte order of the cached image.
    for (const Case& c : {Case{0, 0, 4, true}, Case{0, 1, 6, false}, Case{1, 0, 6, false}}) {
        EventFixture f;
        f.draw.prefers_bgra = c.prefers;
        f.draw.supports_bgra = c.supports;
        ASSERT_EQ(f.paint(), PF_Err_NONE);
        ASSERT_EQ(f.draw.images.size(), 1u);
        EXPECT_EQ(f.draw.images[0].layout, c.layout);
        std::uint8_t text[3], link[3];
        dw::plugin::PickHeaderColors(&f.host.basic, text, link);
        EXPECT_EQ(f.draw.images[0].data, GetHeaderImage(1, text, link, c.argb).pixels.data());
    }
}

TEST(HeaderDraw, MissingSuitesOrReferencesDrawNothing) {
    enum What { NoCustomUi, NoDraw, NoSupplier, NoSurfaces, RefError, NullRef, PushFails, NoBasicSuite };
    for (What what :
         {NoCustomUi, NoDraw, NoSupplier, NoSurfaces, RefError, NullRef, PushFails, NoBasicSuite}) {
        EventFixture f;
        // These switches must be set before `paint`, which offers the suites according to them.
        f.draw.custom_ui = what != NoCustomUi;
        f.draw.draw = what != NoDraw;
        f.draw.supplier = what != NoSupplier;
        // Both versions go, since either one is enough to draw.
        f.draw.surface1 = f.draw.surface2 = what != NoSurfaces;
        if (what == RefError) f.draw.drawing_ref_result = PF_Err_BAD_CALLBACK_PARAM;
        if (what == NullRef) f.draw.null_drawing_ref = true;
        // The outer push fails, so there is no saved state to draw in and no image may be created.
        if (what == PushFails) f.draw.fail_push_number = 1;
        // The suites are still offered, but the effect has no way to acquire them.
        if (what == NoBasicSuite) f.host.in_data.pica_basicP = nullptr;
        ASSERT_EQ(f.paint(), PF_Err_NONE);
        EXPECT_FALSE(f.handled()) << what;
        EXPECT_TRUE(f.draw.images.empty()) << what;
        // Whichever step failed, the suites acquired before it have to be given back.
        EXPECT_EQ(f.host.outstanding_suites(), 0) << what;
    }
    // Surface version 1 alone is enough.
    EventFixture f;
    f.draw.surface2 = false;
    ASSERT_EQ(f.paint(), PF_Err_NONE);
    EXPECT_TRUE(f.handled());
}

// ---- colours ----

struct AppColours {
    bool offer = true;
    // A colour missing here makes its query fail without touching the caller's value, so a test
    // can leave out just one of the three.
    std::map<int, PF_App_Color> colours;  // absent: the query fails

    static AppColours*& current() {
        static AppColours* a = nullptr;
        return a;
    }
    static PF_Err get(PF_App_ColorType type, PF_App_Color* c) {
        auto& m = current()->colours;
        auto it = m.find(type);
        if (it == m.end()) return PF_Err_BAD_CALLBACK_PARAM;
        *c = it->second;
        return PF_Err_NONE;
    }
};

// Multiplying by 257 puts the same value in both bytes: 35 becomes 8995, or 0x2323. The high byte
// is then exactly `v`, and 255 gives the full 65535.
PF_App_Color grey16(int v) {
    return PF_App_Color{A_u_short(v * 257), A_u_short(v * 257), A_u_short(v * 257)};
}
PF_App_Color rgb16(int r, int g, int b) {
    return PF_App_Color{A_u_short(r * 257), A_u_short(g * 257), A_u_short(b * 257)};
}

struct Rgb {
    int r, g, b;
    bool operator==(const Rgb&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Rgb& c) {
    return o << "(" << c.r << "," << c.g << "," << c.b << ")";
}

// Runs one colour choice against a fresh host and returns the results as values that can be
// compared and printed.
void pick(AppColours& app, Rgb& text, Rgb& link) {
    AppColours::current() = &app;
    dwtest::FakeHost host;
    PFAppSuite1 suite{nullptr, &AppColours::get};
    if (app.offer) host.offer(kPFAppSuite, kPFAppSuiteVersion1, &suite);
    // Unlikely starting values, so a colour the effect failed to write shows up as (1,2,3) or
    // (4,5,6).
    std::uint8_t t[3] = {1, 2, 3}, l[3] = {4, 5, 6};
    dw::plugin::PickHeaderColors(&host.basic, t, l);
    text = {t[0], t[1], t[2]};
    link = {l[0], l[1], l[2]};
    EXPECT_EQ(host.outstanding_suites(), 0);
}

TEST(HeaderColours, HostColoursWithRepairs) {
    const int bg = PF_App_Color_PANEL_BACKGROUND, tx = PF_App_Color_TEXT, hot = PF_App_Color_HOT_TEXT;
    struct Case {
        const char* what;
        std::map<int, PF_App_Color> colours;
        Rgb text, link;
    };
    // Text must differ from the panel by at least 70: 104 against 35 is 69 and gets replaced, 105
    // is kept. For a link the limit is 50: 84 against 35 fails and 85 passes. A link equal to the
    // text is replaced too, whatever its contrast. A panel up to 128 gets the bright replacements,
    // from 129 the dark ones. With no answers from the host the panel counts as grey 35.
    const Case cases[] = {
        {"readable host colours are kept",
         {{bg, grey16(35)}, {tx, grey16(194)}, {hot, rgb16(46, 142, 240)}},
         {194, 194, 194},
         {46, 142, 240}},
        {"text as bright as a dark panel",
         {{bg, grey16(40)}, {tx, grey16(40)}, {hot, rgb16(46, 142, 240)}},
         {210, 210, 210},
         {46, 142, 240}},
        {"text as bright as a light panel",
         {{bg, grey16(230)}, {tx, grey16(230)}, {hot, rgb16(20, 90, 200)}},
         {30, 30, 30},
         {20, 90, 200}},
        {"text contrast 69 is repaired",
         {{bg, grey16(35)}, {tx, grey16(104)}, {hot, rgb16(46, 142, 240)}},
         {210, 210, 210},
         {46, 142, 240}},
        {"text contrast 70 is kept",
         {{bg, grey16(35)}, {tx, grey16(105)}, {hot, rgb16(46, 142, 240)}},
         {105, 105, 105},
         {46, 142, 240}},
        {"link equal to text on dark",
         {{bg, grey16(35)}, {tx, grey16(194)}, {hot, grey16(194)}},
         {194, 194, 194},
         {90, 165, 255}},
        {"link equal to text on light",
         {{bg, grey16(232)}, {tx, grey16(34)}, {hot, grey16(34)}},
         {34, 34, 34},
         {20, 100, 220}},
        {"link too close to the panel",
         {{bg, grey16(35)}, {tx, grey16(194)}, {hot, grey16(84)}},
         {194, 194, 194},
         {90, 165, 255}},
        {"link contrast 50 is kept",
         {{bg, grey16(35)}, {tx, grey16(194)}, {hot, grey16(85)}},
         {194, 194, 194},
         {85, 85, 85}},
        {"grey 128 is a dark panel",
         {{bg, grey16(128)}, {tx, grey16(128)}, {hot, grey16(128)}},
         {210, 210, 210},
         {90, 165, 255}},
        {"grey 129 is a light panel",
         {{bg, grey16(129)}, {tx, grey16(129)}, {hot, grey16(129)}},
         {30, 30, 30},
         {20, 100, 220}},
        {"only the high byte counts",
         {{bg, PF_App_Color{0x23FF, 0x2300, 0x23AA}},
          {tx, PF_App_Color{0xC2FF, 0xC201, 0xC280}},
          {hot, PF_App_Color{0x2EFF, 0x8E00, 0xF0FF}}},
         {194, 194, 194},
         {46, 142, 240}},
        {"failed queries keep the defaults on a grey-35 panel", {}, {200, 200, 200}, {80, 160, 255}},
        {"default link beside a host text", {{tx, rgb16(80, 160, 255)}}, {80, 160, 255}, {90, 165, 255}},
        {"default colours close to a mid panel", {{bg, grey16(160)}}, {30, 30, 30}, {20, 100, 220}},
    };
    for (const Case& c : cases) {
        // Starts empty for each case, so a colour given in one case cannot answer a query in the
        // next.
        AppColours app;
        app.colours = c.colours;
        Rgb text{}, link{};
        pick(app, text, link);
        EXPECT_EQ(text, c.text) << c.what;
        EXPECT_EQ(link, c.link) << c.what;
    }
}

TEST(HeaderColours, WithoutTheAppSuiteTheDefaultsStand) {
    AppColours app;
    app.offer = false;
    app.colours = {{PF_App_Color_PANEL_BACKGROUND, grey16(200)}};  // would force a repair if asked
    Rgb text{}, link{};
    pick(app, text, link);
    // These are the same defaults as when every query fails, and they stand because the light
    // panel above is never read.
    EXPECT_EQ(text, (Rgb{200, 200, 200}));
    EXPECT_EQ(link, (Rgb{80, 160, 255}));
}

// ---- the cached images ----

// Expected straight-alpha B,G,R,A of one header pixel from the committed bitmaps: the logo where it
// lies, a text block's colour with its coverage as alpha, transparent elsewhere. Pixels inked by both
// text blocks (none in the committed art) are skipped.
bool expected_pixel(int scale, int x, int y, const std::uint8_t text[3], const std::uint8_t link[3],
                    std::uint8_t out[4]) {
    // Composes one pixel directly from the art, independently of the cache's own rendering. It
    // returns false, leaving `out` unset, where more than one layer has ink, because the result
    // would depend on how they are blended.
    const dw::plugin::HeaderArt& art = dw::plugin::header_art(scale);
    const auto inside = [&](int rx, int ry, int rw, int rh) {
        return x >= rx && y >= ry && x < rx + rw && y < ry + rh;
    };
    // Coverage is stored row by row from the mask's own corner. Outside the mask's rectangle it is
    // 0, so the array is never read out of range.
    const auto cover = [&](const dw::plugin::HeaderMask& m) {
        return inside(m.x, m.y, m.width, m.height) ? m.coverage[(y - m.y) * m.width + (x - m.x)] : 0;
    };
    const int c1 = cover(art.text1), c2 = cover(art.text2);
    const bool logo = inside(art.logo.x, art.logo.y, art.logo.width, art.logo.height);
    // Counts the layers with ink here. The logo counts only where its alpha, the fourth byte, is
    // above 0, so text may lie over its transparent parts.
    if ((c1 > 0) + (c2 > 0) +
            (logo && art.logo.bgra[((y - art.logo.y) * art.logo.width + x - art.logo.x) * 4 + 3] > 0) >
        1)
        return false;
    if (c1 > 0 || c2 > 0) {
        const std::uint8_t* rgb = c1 > 0 ? text : link;
        // The colour arrives as R,G,B and is stored as B,G,R. It is not scaled by the coverage,
        // which goes into alpha alone.
        out[0] = rgb[2], out[1] = rgb[1], out[2] = rgb[0], out[3] = std::uint8_t(c1 > 0 ? c1 : c2);
    } else if (logo) {
        std::memcpy(out, &art.logo.bgra[((y - art.logo.y) * art.logo.width + x - art.logo.x) * 4], 4);
    } else {
        std::memset(out, 0, 4);
    }
    return true;
}

TEST(HeaderImageCache, ImagesAreTheCommittedBitmapsInTheRequestedColours) {
    // Six different values, so a swapped channel or a mix-up of text and link colour cannot go
    // unnoticed.
    const std::uint8_t text[3] = {17, 200, 99}, link[3] = {250, 3, 128};
    for (int scale : {1, 2}) {
        // Both references are used together below. The byte order is part of the request, so they
        // are two separate entries.
        const HeaderImage& bgra = GetHeaderImage(scale, text, link, false);
        const HeaderImage& argb = GetHeaderImage(scale, text, link, true);
        ASSERT_EQ(bgra.scale, scale);
        ASSERT_EQ(bgra.pixels.size(), size_t(262 * scale) * size_t(46 * scale) * 4);
        ASSERT_EQ(argb.pixels.size(), bgra.pixels.size());
        EXPECT_TRUE(argb.argb);
        long checked = 0, inked = 0;
        for (int y = 0; y < 46 * scale; ++y) {
            for (int x = 0; x < 262 * scale; ++x) {
                const std::uint8_t* p = &bgra.pixels[(size_t(y) * 262 * scale + x) * 4];
                const std::uint8_t* q = &argb.pixels[(size_t(y) * 262 * scale + x) * 4];
                // The ARGB pixel is the BGRA pixel read backwards, so each byte of one is compared
                // with its mirror in the other.
                ASSERT_TRUE(p[0] == q[3] && p[1] == q[2] && p[2] == q[1] && p[3] == q[0]) << x << "," << y;
                std::uint8_t want[4];
                if (!expected_pixel(scale, x, y, text, link, want)) continue;
                ++checked;
                inked += want[3] > 0;
                ASSERT_EQ(std::memcmp(p, want, 4), 0)
                    << "scale " << scale << " at " << x << "," << y << ": got " << int(p[0]) << ","
                    << int(p[1]) << "," << int(p[2]) << "," << int(p[3]) << " want " << int(want[0]) << ","
                    << int(want[1]) << "," << int(want[2]) << "," << int(want[3]);
            }
        }
        // At most about 1% of the pixels may be skipped as overlaps. At scale 1 there are 12052
        // pixels and more than 11931 must have been compared.
        EXPECT_GT(checked, 262L * 46 * scale * scale * 99 / 100);
        EXPECT_GT(inked, 1500L * scale * scale);  // logo and text are really there
    }
}

TEST(HeaderImageCache, TheArtStaysInsideItsRectanglesAndTheTextInsideItsRegions) {
    for (int scale : {1, 2}) {
        const dw::plugin::HeaderArt& art = dw::plugin::header_art(scale);
        EXPECT_EQ(art.logo.x, 4 * scale);
        EXPECT_EQ(art.logo.width, 49 * scale);
        // Link ink lies over the link's region, About ink over its own (both inclusive-exclusive).
        const auto& m = art.text2;
        for (int y = 0; y < m.height; ++y)
            for (int x = 0; x < m.width; ++x) {
                if (m.coverage[y * m.width + x] == 0) continue;
                // Regions are defined at scale 1, so positions are divided by the scale. At scale
                // 2, columns 264 and 265 both fall in header column 132, the link's first.
                const int hx = (m.x + x) / scale, hy = (m.y + y) / scale;
                const HeaderRegion r = dw::plugin::header_region(hx, hy);
                EXPECT_TRUE(r == HeaderRegion::Link || r == HeaderRegion::About)
                    << "scale " << scale << " ink at " << hx << "," << hy;
            }
    }
}

TEST(HeaderImageCache, SameRequestSameEntry) {
    const std::uint8_t text[3] = {1, 2, 3}, link[3] = {4, 5, 6}, other[3] = {4, 5, 7};
    // Counted from here because other tests in the same process may already have filled the cache.
    const int before = dw::plugin::header_cache_size();
    const HeaderImage* a = &GetHeaderImage(1, text, link, false);
    EXPECT_EQ(&GetHeaderImage(1, text, link, false), a);
    // A difference of one in a single channel is enough for a separate entry.
    EXPECT_NE(&GetHeaderImage(1, text, other, false), a);
    EXPECT_NE(&GetHeaderImage(2, text, link, false), a);
    EXPECT_NE(&GetHeaderImage(1, text, link, true), a);
    // Asked again after three more entries were added: the first must neither have moved nor been
    // rendered twice, since callers hold references to it.
    EXPECT_EQ(&GetHeaderImage(1, text, link, false), a);
    // The first request, the other link colour, scale 2 and the ARGB layout make four. The
    // repeated requests add nothing.
    EXPECT_EQ(dw::plugin::header_cache_size(), before + 4);
    // Any scale but 2 is scale 1.
    EXPECT_EQ(&GetHeaderImage(7, text, link, false), a);
}

// Sixty-five colour schemes: the list stops at 64 and the 65th reuses the first entry of its scale and
// layout, rendered anew in its colours.
TEST(HeaderImageCache, SixtyFifthSchemeReusesTheFirstEntryOfItsKind) {
    // The counts below are absolute, and the entry that gets reused is the first of its kind, so
    // images left by other tests would change the outcome.
    if (dw::plugin::header_cache_size() != 0)
        GTEST_SKIP() << "needs a fresh process (CTest runs each test alone)";
    const std::uint8_t link[3] = {0, 0, 255};
    std::vector<const HeaderImage*> made;
    for (int i = 0; dw::plugin::header_cache_size() < 64; ++i) {
        // The red value differs in each round, so every request adds an entry, with reds 0 to 63.
        const std::uint8_t text[3] = {std::uint8_t(i), 77, 77};
        made.push_back(&GetHeaderImage(1, text, link, true));
    }
    const HeaderImage* first = made.front();
    // Red 200 was not used above, so this request cannot be answered by an existing entry.
    const std::uint8_t text65[3] = {200, 1, 2};
    // The entry is rendered over in place, so the reference obtained for the first scheme now
    // shows the new colours.
    const HeaderImage& e = GetHeaderImage(1, text65, link, true);
    EXPECT_EQ(&e, first);
    EXPECT_EQ(dw::plugin::header_cache_size(), 64);
    EXPECT_EQ(e.text_rgb[0], 200);
    EXPECT_TRUE(e.argb);
    // Rendered in the new colours: a fully covered text pixel carries them.
    const dw::plugin::HeaderArt& art = dw::plugin::header_art(1);
    bool found = false;
    for (int i = 0; i < art.text1.width * art.text1.height && !found; ++i) {
        // Only where coverage is 255 do the alpha and the colour take their full, known values.
        if (art.text1.coverage[i] != 255) continue;
        const int x = art.text1.x + i % art.text1.width, y = art.text1.y + i / art.text1.width;
        const std::uint8_t* p = &e.pixels[(size_t(y) * 262 + x) * 4];  // A,R,G,B
        EXPECT_EQ(p[0], 255);
        EXPECT_EQ(p[1], 200);
        EXPECT_EQ(p[2], 1);
        EXPECT_EQ(p[3], 2);
        found = true;
    }
    // Without this, art with no fully covered pixel would skip the colour checks and pass.
    EXPECT_TRUE(found);
    // A full cache with no entry of the requested kind still grows.
    const std::uint8_t t[3] = {9, 9, 9};
    // The 64 entries are all scale 1 and ARGB. None can be reused for scale 2 in BGRA, so the list
    // goes past its limit.
    GetHeaderImage(2, t, link, false);
    EXPECT_EQ(dw::plugin::header_cache_size(), 65);
}

// Several threads asking at once always get an entry rendered for their own request.
TEST(HeaderImageCacheThreads, ConcurrentRequestsGetTheirOwnColours) {
    const dw::plugin::HeaderArt& art = dw::plugin::header_art(1);
    // Position of a fully covered text pixel, found once before the threads start and only read by
    // them.
    int full = -1;
    for (int i = 0; i < art.text1.width * art.text1.height; ++i)
        if (art.text1.coverage[i] == 255) {
            full = i;
            break;
        }
    ASSERT_GE(full, 0);
    // Below the limit no entry is re-rendered while another thread reads it.
    if (dw::plugin::header_cache_size() > 64 - 24) GTEST_SKIP() << "needs room for 24 entries in the cache";
    // Turns the position inside the text mask into a byte offset in the image: mask row and column
    // plus the mask's corner, 262 pixels to a row, 4 bytes each.
    const size_t offset =
        (size_t(art.text1.y + full / art.text1.width) * 262 + art.text1.x + full % art.text1.width) * 4;
    std::vector<std::thread> threads;
    // One counter per thread, so the threads never write to the same element and need no lock.
    std::vector<int> bad(6, 0);
    for (int t = 0; t < 6; ++t) {
        // `t` is captured by value because the loop changes it while the thread runs. Everything
        // else is shared by reference and outlives the threads, which are joined below.
        threads.emplace_back([&, t] {
            for (int round = 0; round < 20; ++round) {
                // Red identifies the thread and green takes four values, so 6 threads need 24
                // entries. Each colour comes up five times in 20 rounds, which mixes new
                // renderings with cache hits.
                const std::uint8_t text[3] = {std::uint8_t(10 + t), std::uint8_t(round % 4), 50};
                const std::uint8_t link[3] = {1, 2, 3};
                const HeaderImage& e = GetHeaderImage(1, text, link, false);
                const std::uint8_t* p = &e.pixels[offset];
                // The pixel is B,G,R,A, so red is at index 2. A wrong colour means that the thread
                // got another request's entry or one not fully rendered.
                if (p[2] != text[0] || p[1] != text[1] || p[0] != text[2] || p[3] != 255) ++bad[size_t(t)];
            }
        });
    }
    // The counters may be read only after every thread has finished.
    for (auto& th : threads) th.join();
    for (int t = 0; t < 6; ++t) EXPECT_EQ(bad[size_t(t)], 0) << "thread " << t;
    EXPECT_LE(dw::plugin::header_cache_size(), 64);
}

}  // namespace
