/*
 * Exercises the header control in the effect's panel: hit testing, clicks, cursor, colours, the
 * image cache and drawing. Event tests build an event around a fake host, send it through
 * EffectMain and read the flags, message or cursor written back. Other tests call the plug-in's
 * header functions directly. The colour and drawing fakes keep their state in function-local
 * statics, so each case has to set or reset it before it runs.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fake_host.h"
#include "plugin/header_control.h"

namespace fs = std::filesystem;
using dw::plugin::HeaderRegion;

namespace {

// Replaces the desktop opener with one that records the address it was given.
class FakeOpener {
public:
    // Puts a script named xdg-open in a fresh folder at the front of PATH, so a lookup by name
    // finds it before the real one. The script writes to a temporary name and then renames it, so
    // the file that opened() waits for is complete as soon as it exists.
    FakeOpener() {
        // mkdtemp replaces the six X characters in place, so it needs a writable string.
        std::string pattern = (fs::temp_directory_path() / "dw_hdr_XXXXXX").string();
        dir_ = mkdtemp(pattern.data());
        std::ofstream(dir_ / "xdg-open") << "#!/bin/sh\nprintf '%s' \"$1\" > '" << (dir_ / "tmp").string()
                                         << "'\nmv '" << (dir_ / "tmp").string() << "' '"
                                         << (dir_ / "opened").string() << "'\n";
        // The script cannot be started by name without the execute bit.
        fs::permissions(dir_ / "xdg-open", fs::perms::owner_all);
        // Copied into a string at once, because setenv may invalidate the pointer that getenv
        // returned.
        if (const char* old = std::getenv("PATH")) old_ = old;
        setenv("PATH", (dir_.string() + ":" + old_.value_or("/usr/bin:/bin")).c_str(), 1);
    }
    ~FakeOpener() {
        if (old_) setenv("PATH", old_->c_str(), 1);
        // The error_code overload keeps a failed clean-up from throwing out of the destructor.
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    // The opener may still be running when the event returns, so this polls every 10 ms. If no
    // file appears within the wait, the stream fails to open and the result is an empty string.
    std::string opened(std::chrono::milliseconds wait = std::chrono::milliseconds(3000)) const {
        const auto until = std::chrono::steady_clock::now() + wait;
        while (!fs::exists(dir_ / "opened") && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::ifstream in(dir_ / "opened");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    fs::path dir_;
    std::optional<std::string> old_;
};

struct Event {
    dwtest::FakeHost host;
    PF_EventExtra extra{};
    // The point is in panel coordinates. With this frame, header position (x, y) is the point (10
    // + x, 100 + 17 + y), which is how the tests below write their clicks.
    Event(PF_EventType type, A_long h, A_long v, A_long clicks = 1) {
        extra.e_type = type;
        extra.effect_win.index = 1;
        extra.effect_win.area = PF_EA_CONTROL;
        extra.effect_win.current_frame = PF_Rect{10, 100, 400, 180};  // 80 high: header 17 px down
        // Cursor and click events keep their point in different members of the extra data, so the
        // type decides which one is filled.
        if (type == PF_Event_ADJUST_CURSOR) {
            extra.u.adjust_cursor.screen_point = PF_Point{h, v};
        } else {
            extra.u.do_click.screen_point = PF_Point{h, v};
            extra.u.do_click.num_clicks = clicks;
        }
    }
    PF_Err send() { return EffectMain(PF_Cmd_EVENT, &host.in_data, &host.out_data, nullptr, nullptr, &extra); }
};

}  // namespace

TEST(HeaderControl, RegionsAndPlacement) {
    struct Case {
        int x, y;
        HeaderRegion r;
    } cases[] = {{211, 24, HeaderRegion::About}, {241, 39, HeaderRegion::About}, {242, 30, HeaderRegion::None},
                 {132, 24, HeaderRegion::Link},  {202, 39, HeaderRegion::Link},  {205, 30, HeaderRegion::None},
                 {4, 9, HeaderRegion::Logo},     {52, 36, HeaderRegion::Logo},   {53, 20, HeaderRegion::None},
                 {150, 40, HeaderRegion::None},  {3, 20, HeaderRegion::None}};
    // The cases sit on and just beyond the region edges: x = 241 still belongs to About and 242 to
    // nothing, x = 52 to the logo and 53 to nothing.
    for (const Case& c : cases) EXPECT_EQ(dw::plugin::header_region(c.x, c.y), c.r) << c.x << "," << c.y;
    // The header is 46 high and centred: (80 - 46) / 2 = 17, giving 117. With a height of 47 the
    // spare pixel halves to 0, and at 46 nothing is left over, so both start at 100.
    EXPECT_EQ(dw::plugin::header_top(PF_Rect{0, 100, 300, 180}), 117);
    EXPECT_EQ(dw::plugin::header_top(PF_Rect{0, 100, 300, 147}), 100);
    EXPECT_EQ(dw::plugin::header_top(PF_Rect{0, 100, 300, 146}), 100);
}

TEST(HeaderControl, ClickOnTheLinkOpensTheMakersPage) {
    FakeOpener opener;
    // Header position (150, 30), inside the link, which covers x = 132 to 202 at that height.
    Event e(PF_Event_DO_CLICK, 10 + 150, 100 + 17 + 30);
    EXPECT_EQ(e.send(), PF_Err_NONE);
    EXPECT_EQ(e.extra.evt_out_flags, PF_EO_HANDLED_EVENT);
    EXPECT_EQ(opener.opened(), "https://orrelcode.com/dotwright");
}

TEST(HeaderControl, ClicksOutsideTheLinksOrFromOtherControlsDoNothing) {
    FakeOpener opener;
    // Position 205 lies in the gap between the link and About.
    Event between(PF_Event_DO_CLICK, 10 + 205, 100 + 17 + 30);
    EXPECT_EQ(between.send(), PF_Err_NONE);
    EXPECT_EQ(between.extra.evt_out_flags, 0);
    Event other(PF_Event_DO_CLICK, 10 + 150, 100 + 17 + 30);
    // The point would hit the link; only the control index differs. The next event differs only in
    // its area, the title instead of the control.
    other.extra.effect_win.index = 2;
    other.send();
    Event title(PF_Event_DO_CLICK, 10 + 150, 100 + 17 + 30);
    title.extra.effect_win.area = PF_EA_TITLE;
    title.send();
    EXPECT_EQ(other.extra.evt_out_flags + title.extra.evt_out_flags, 0);
    // One opener watches all three events. The wait is short because nothing is expected and the
    // full time is always spent.
    EXPECT_EQ(opener.opened(std::chrono::milliseconds(200)), "");
}

TEST(HeaderControl, AboutOnFirstClickOnly) {
    Event first(PF_Event_DO_CLICK, 10 + 220, 100 + 17 + 30, 1);
    first.send();
    EXPECT_EQ(first.extra.evt_out_flags, PF_EO_HANDLED_EVENT);
    // rfind with position 0 matches only at the start, so this is a prefix test; the rest of the
    // message is left open.
    EXPECT_EQ(std::string(first.host.out_data.return_msg).rfind("Dotwright v1.0.1\r", 0), 0u);
    // The second click of a double click is still reported as handled, but must not bring the
    // message up again. The new event has its own zeroed out_data, so an empty message means none
    // was written.
    Event second(PF_Event_DO_CLICK, 10 + 220, 100 + 17 + 30, 2);
    second.send();
    EXPECT_EQ(second.extra.evt_out_flags, PF_EO_HANDLED_EVENT);
    EXPECT_EQ(second.host.out_data.return_msg[0], '\0');
}

TEST(HeaderControl, PointerBecomesAHandOverTheLinks) {
    // Header position (20, 20) is on the logo, which also counts as a link.
    Event over(PF_Event_ADJUST_CURSOR, 10 + 20, 100 + 17 + 20);
    over.send();
    EXPECT_EQ(over.extra.u.adjust_cursor.set_cursor, 23);
    EXPECT_EQ(over.extra.evt_out_flags, PF_EO_HANDLED_EVENT);
    // Position (100, 5) is in no region, so the cursor field keeps the zero it started with.
    Event away(PF_Event_ADJUST_CURSOR, 10 + 100, 100 + 17 + 5);
    away.send();
    EXPECT_EQ(away.extra.u.adjust_cursor.set_cursor, 0);
    EXPECT_EQ(away.extra.evt_out_flags, 0);
}

namespace {

struct AppColours {
    // One slot for each colour the tests use; any type other than background or text shares the
    // link slot. An empty slot makes get() fail, which is how a case simulates a refused query.
    static std::optional<PF_App_Color>& colour(PF_App_ColorType t) {
        static std::optional<PF_App_Color> bg, text, link;
        return t == PF_App_Color_PANEL_BACKGROUND ? bg : t == PF_App_Color_TEXT ? text : link;
    }
    static PF_Err get(PF_App_ColorType t, PF_App_Color* c) {
        if (!colour(t)) return PF_Err_INTERNAL_STRUCT_DAMAGED;
        *c = *colour(t);
        return PF_Err_NONE;
    }
};

PF_App_Color grey16(int v) {
    // Repeats the byte in both halves of the 16-bit channel: 40 is 0x28 and becomes 0x2828, so the
    // high byte gives back 40.
    const A_u_short c = static_cast<A_u_short>(v << 8 | v);
    return PF_App_Color{c, c, c};
}

}  // namespace

TEST(HeaderControl, ColoursKeepTheirContrastWithThePanel) {
    struct Case {
        // An empty value means that the host refuses that colour.
        std::optional<int> bg, text;
        std::optional<PF_App_Color> link;
        std::uint8_t want_text, want_link[3];
    } cases[] = {
        {40, 40, PF_App_Color{0x3000, 0xA000, 0xFF00}, 210, {0x30, 0xA0, 0xFF}},  // text lost in a dark panel
        {220, 210, PF_App_Color{0x1000, 0x6000, 0xD000}, 30, {0x10, 0x60, 0xD0}}, // and in a light one
        {40, 230, grey16(230), 230, {90, 165, 255}},                              // link equals text, dark
        {230, 20, grey16(20), 20, {20, 100, 220}},                                // link equals text, light
        {std::nullopt, std::nullopt, std::nullopt, 200, {80, 160, 255}},           // every query fails
    };
    PFAppSuite1 app{nullptr, &AppColours::get};
    // A colour is kept while it stands out. Text 40 on background 40 is replaced by 210, whereas
    // the link's 0xA000 channel is kept as its high byte, 0xA0. In the third and fourth cases the
    // link has the same grey as the text and is replaced by a blue chosen to suit the panel.
    for (const Case& c : cases) {
        dwtest::FakeHost host;
        host.offer(kPFAppSuite, kPFAppSuiteVersion1, &app);
        // All three slots are rewritten for each case, since they would otherwise keep the colours
        // of the case before.
        AppColours::colour(PF_App_Color_PANEL_BACKGROUND) = c.bg ? std::optional(grey16(*c.bg)) : std::nullopt;
        AppColours::colour(PF_App_Color_TEXT) = c.text ? std::optional(grey16(*c.text)) : std::nullopt;
        AppColours::colour(PF_App_Color_HOT_TEXT) = c.link;
        std::uint8_t text[3], link[3];
        dw::plugin::PickHeaderColors(&host.basic, text, link);
        EXPECT_EQ(text[0], c.want_text);
        EXPECT_EQ(std::memcmp(link, c.want_link, 3), 0) << int(link[0]) << "," << int(link[1]) << "," << int(link[2]);
        EXPECT_EQ(host.outstanding_suites(), 0);
    }
    std::uint8_t text[3], link[3];
    // Without a suite table the result is the same fallback as when every query fails.
    dw::plugin::PickHeaderColors(nullptr, text, link);
    EXPECT_EQ(text[1], 200);
    EXPECT_EQ(link[2], 255);
}

TEST(HeaderControl, ImageCacheHoldsSixtyFourSchemes) {
    const std::uint8_t link[3] = {1, 2, 3};
    std::uint8_t text[3] = {0, 0, 0};
    const dw::plugin::HeaderImage* first = nullptr;
    // The cache outlives single tests, and earlier ones may have filled part of it, so only the
    // remaining entries are added here.
    const int before = dw::plugin::header_cache_size();
    for (int i = 0; i < 64 - before; ++i) {
        // Each pass uses a new text colour and so makes a new entry; a repeated scheme would be
        // found again and leave the count short of 64.
        text[0] = static_cast<std::uint8_t>(i);
        const auto& img = dw::plugin::GetHeaderImage(1, text, link, false);
        if (!first) first = &img;
        // At scale 1 the image is 262 by 46 pixels of 4 bytes each, 48208 bytes in all.
        EXPECT_EQ(img.pixels.size(), 262u * 46u * 4u);
    }
    ASSERT_EQ(dw::plugin::header_cache_size(), 64);
    // The loop above left text[1] at 0, so this scheme is not one of those it added.
    text[0] = 250;
    text[1] = 250;
    const auto& reused = dw::plugin::GetHeaderImage(1, text, link, false);
    // The size stays at 64 because a full cache renders the new scheme into an existing entry.
    EXPECT_EQ(dw::plugin::header_cache_size(), 64);
    EXPECT_EQ(reused.text_rgb[0], 250);
    // The first entry of scale 1 and BGRA layout was re-rendered for the new scheme.
    if (before == 0) {
        // Holds only when this test filled the cache alone; otherwise an older entry could be the
        // one that is reused.
        EXPECT_EQ(&reused, first);
    }

    // Same scheme in ARGB: every pixel's bytes reversed.
    const auto bgra = dw::plugin::GetHeaderImage(2, text, link, false).pixels;
    // Both buffers are copies. The cache is full, so this call may overwrite the entry that the
    // previous reference pointed to.
    const auto argb = dw::plugin::GetHeaderImage(2, text, link, true).pixels;
    // Scale 2 doubles both sides, to 524 by 92.
    ASSERT_EQ(bgra.size(), 524u * 92u * 4u);
    ASSERT_EQ(argb.size(), bgra.size());
    size_t opaque = 0;
    for (size_t i = 0; i < bgra.size(); i += 4) {
        ASSERT_EQ(argb[i], bgra[i + 3]);
        ASSERT_EQ(argb[i + 1], bgra[i + 2]);
        ASSERT_EQ(argb[i + 3], bgra[i]);
        // The comparison adds 1 for a fully opaque pixel, counting how much of the 48208-pixel
        // image is solid.
        opaque += bgra[i + 3] == 255;
    }
    EXPECT_GT(opaque, 2000u) << "logo and text are drawn";
}

namespace {

// DRAWBOT fakes that record what the header draws.
struct Drawing {
    int pushes = 0, pops = 0, images = 0, releases = 0;
    int image_w = 0, image_h = 0, image_rowbytes = 0;
    // Starts at a value that no layout check expects, so a missing new_image call shows up. The
    // origin starts at -1 for the same reason.
    DRAWBOT_PixelLayout layout = -1;
    float scale = 1.0f;
    bool transformed = false;
    DRAWBOT_PointF32 origin{-1, -1};
    // The suite callbacks carry no user pointer, so the record has to be reachable statically;
    // tests reset it by assigning a fresh Drawing.
    static Drawing& d() {
        static Drawing x;
        return x;
    }
    // The references handed out here and below are made-up non-null numbers. The fakes never
    // dereference them, and the code under test only has to pass them on.
    static PF_Err get_ref(const PF_ContextH, DRAWBOT_DrawRef* r) {
        *r = reinterpret_cast<DRAWBOT_DrawRef>(0x10);
        return PF_Err_NONE;
    }
    static SPErr supplier(DRAWBOT_DrawRef, DRAWBOT_SupplierRef* s) {
        *s = reinterpret_cast<DRAWBOT_SupplierRef>(0x20);
        return kSPNoError;
    }
    static SPErr surface(DRAWBOT_DrawRef, DRAWBOT_SurfaceRef* s) {
        *s = reinterpret_cast<DRAWBOT_SurfaceRef>(0x30);
        return kSPNoError;
    }
    static SPErr new_image(DRAWBOT_SupplierRef, int32_t w, int32_t h, int32_t rb, DRAWBOT_PixelLayout l, const void*,
                           DRAWBOT_ImageRef* img) {
        d().image_w = w;
        d().image_h = h;
        d().image_rowbytes = rb;
        d().layout = l;
        *img = reinterpret_cast<DRAWBOT_ImageRef>(0x40);
        return kSPNoError;
    }
    // Answers both the "supports BGRA" and the "prefers BGRA" question, which steers the header to
    // the BGRA layout.
    static SPErr yes(DRAWBOT_SupplierRef, DRAWBOT_Boolean* b) {
        *b = 1;
        return kSPNoError;
    }
    static SPErr release(DRAWBOT_ObjectRef) {
        ++d().releases;
        return kSPNoError;
    }
    static SPErr push(DRAWBOT_SurfaceRef) {
        ++d().pushes;
        return kSPNoError;
    }
    static SPErr pop(DRAWBOT_SurfaceRef) {
        ++d().pops;
        return kSPNoError;
    }
    static SPErr clip(DRAWBOT_SurfaceRef, DRAWBOT_SupplierRef, const DRAWBOT_Rect32*) { return kSPNoError; }
    // Recognises only a half-size scale on both axes, which is what brings a double-size image
    // back to its normal size.
    static SPErr transform(DRAWBOT_SurfaceRef, const DRAWBOT_MatrixF32* m) {
        d().transformed = m->mat[0][0] == 0.5f && m->mat[1][1] == 0.5f;
        return kSPNoError;
    }
    static SPErr draw(DRAWBOT_SurfaceRef, DRAWBOT_ImageRef, const DRAWBOT_PointF32* o, float) {
        ++d().images;
        d().origin = *o;
        return kSPNoError;
    }
    static SPErr screen_scale(DRAWBOT_SurfaceRef, float* f) {
        *f = d().scale;
        return kSPNoError;
    }
};

}  // namespace

TEST(HeaderControl, DrawsTheImageAtTheDisplayScale) {
    PF_EffectCustomUISuite1 custom{&Drawing::get_ref};
    DRAWBOT_DrawbotSuite1 drawbot{&Drawing::supplier, &Drawing::surface};
    DRAWBOT_SupplierSuite1 supplier{};
    supplier.NewImageFromBuffer = &Drawing::new_image;
    supplier.SupportsPixelLayoutBGRA = &Drawing::yes;
    supplier.PrefersPixelLayoutBGRA = &Drawing::yes;
    supplier.ReleaseObject = &Drawing::release;
    DRAWBOT_SurfaceSuite1 s1{};
    s1.PushStateStack = &Drawing::push;
    s1.PopStateStack = &Drawing::pop;
    s1.Clip = &Drawing::clip;
    s1.Transform = &Drawing::transform;
    s1.DrawImage = &Drawing::draw;
    DRAWBOT_SurfaceSuite2 s2{};
    // Version 2 of the suite begins with the members of version 1, so the fakes can be copied as
    // one block; only the scale query has to be added.
    std::memcpy(&s2, &s1, sizeof s1);
    s2.GetTransformToScreenScale = &Drawing::screen_scale;

    // At scale 2 the header uses the 524-wide image, 524 * 4 = 2096 bytes per row, and draws it at
    // the origin under the half-size transform. At 1.25 it uses the 262-wide image untransformed
    // at (10, 117), the frame's left edge and the centred top.
    struct Case {
        bool v2;
        float scale;
        int w, rowbytes;
        bool transformed;
        float ox, oy;
    } cases[] = {{true, 2.0f, 524, 2096, true, 0, 0}, {true, 1.25f, 262, 1048, false, 10, 117},
                 {false, 2.0f, 262, 1048, false, 10, 117}};
    for (const Case& c : cases) {
        Drawing::d() = Drawing{};
        Drawing::d().scale = c.scale;
        Event e(PF_Event_DRAW, 0, 0);
        e.host.offer(kPFEffectCustomUISuite, 1, &custom);
        e.host.offer(kDRAWBOT_DrawSuite, 1, &drawbot);
        e.host.offer(kDRAWBOT_SupplierSuite, 1, &supplier);
        e.host.offer(kDRAWBOT_SurfaceSuite, 1, &s1);
        // Without version 2 the display scale cannot be queried, so the third case draws the
        // normal size although the fake's scale is 2.
        if (c.v2) e.host.offer(kDRAWBOT_SurfaceSuite, 2, &s2);
        EXPECT_EQ(e.send(), PF_Err_NONE);
        SCOPED_TRACE(c.scale);
        const Drawing& d = Drawing::d();
        EXPECT_EQ(e.extra.evt_out_flags, PF_EO_HANDLED_EVENT);
        EXPECT_EQ(d.image_w, c.w);
        EXPECT_EQ(d.image_rowbytes, c.rowbytes);
        EXPECT_EQ(d.layout, kDRAWBOT_PixelLayout_32BGRA_Straight);
        EXPECT_EQ(d.transformed, c.transformed);
        EXPECT_EQ(d.origin.x, c.ox);
        EXPECT_EQ(d.origin.y, c.oy);
        EXPECT_EQ(d.images, 1);
        // The image created for the event must be released once, or every redraw would leave one
        // behind.
        EXPECT_EQ(d.releases, 1);
        // An unbalanced state stack would leave the clip or transform in force for whatever the
        // host draws next.
        EXPECT_EQ(d.pushes, d.pops);
        EXPECT_EQ(e.host.outstanding_suites(), 0);
    }

    // Without the supplier suite nothing is drawn and the event stays unhandled.
    Drawing::d() = Drawing{};
    Event e(PF_Event_DRAW, 0, 0);
    e.host.offer(kPFEffectCustomUISuite, 1, &custom);
    e.host.offer(kDRAWBOT_DrawSuite, 1, &drawbot);
    e.host.offer(kDRAWBOT_SurfaceSuite, 2, &s2);
    e.send();
    EXPECT_EQ(e.extra.evt_out_flags, 0);
    EXPECT_EQ(Drawing::d().images, 0);
    // Suites acquired before the missing one was noticed must still be released.
    EXPECT_EQ(e.host.outstanding_suites(), 0);
}
