// PF_Cmd_EVENT for the header control: drawing through DRAWBOT, the link cursor and clicks.
#include "plugin/header_control.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <list>
#include <mutex>

#include "plugin/command_handlers.h"
#include "plugin/diagnostic_log.h"
#include "plugin/effect_identity.h"
#include "plugin/header_bitmaps.h"
#include "plugin/param_table.h"
#include "plugin/suite_scope.h"

namespace dw::plugin {

namespace {

// Plain ints leave room for the weighted sums in luminance, which reach 10000 * 255 = 2550000.
struct RGB {
    int r, g, b;
};

// Guards the list returned by cache(). A function-local static is constructed on first use, and
// the language makes that construction thread-safe.
std::mutex& cache_mutex() {
    static std::mutex m;
    return m;
}

// A list keeps entry addresses stable while it grows.
std::list<HeaderImage>& cache() {
    static std::list<HeaderImage> entries;
    return entries;
}

// All four properties that change the bytes of an image form the key, so the same colours at
// another scale or pixel layout are a different entry.
bool same_key(const HeaderImage& e, int scale, const std::uint8_t text[3], const std::uint8_t link[3],
              bool argb) {
    return e.scale == scale && e.argb == argb && std::memcmp(e.text_rgb, text, 3) == 0 &&
           std::memcmp(e.link_rgb, link, 3) == 0;
}

// Straight-alpha "over" of one coverage mask in one colour, blue at byte 0.
void blend_mask(std::vector<std::uint8_t>& pixels, int row_bytes, const HeaderMask& mask,
                const std::uint8_t rgb[3]) {
    // The colour arrives as R,G,B but the pixel bytes run B,G,R, so it is reversed here to let one
    // index c serve both.
    const float colour[3] = {static_cast<float>(rgb[2]), static_cast<float>(rgb[1]),
                             static_cast<float>(rgb[0])};
    for (int my = 0; my < mask.height; ++my) {
        for (int mx = 0; mx < mask.width; ++mx) {
            const int m = mask.coverage[my * mask.width + mx];
            // Zero coverage leaves the pixel as it is, including the colour of the logo under it.
            if (m <= 0) continue;
            std::uint8_t* px =
                &pixels[static_cast<std::size_t>((mask.y + my) * row_bytes + (mask.x + mx) * 4)];
            // a is the alpha of the mask, d the alpha already in the pixel and e the alpha of the
            // two combined. On an empty pixel d is 0, so e equals a and the pixel simply takes the
            // text colour with the coverage as its alpha.
            const float a = static_cast<float>(m) / 255.0f;
            const float d = static_cast<float>(px[3]) / 255.0f;
            const float e = d * (1.0f - a) + a;
            const float e_div = e > 0.0f ? e : 1.0f;
            for (int c = 0; c < 3; ++c) {
                // Both colours are weighted by their alpha and the sum is divided by e, which
                // keeps the result straight rather than premultiplied. For coverage 51 (a = 0.2)
                // with colour 200 over an opaque 100, this gives 200 * 0.2 + 100 * 0.8 = 120.
                // Adding 0.5 makes the cast round to nearest.
                const float v = (colour[c] * a + static_cast<float>(px[c]) * d * (1.0f - a)) / e_div + 0.5f;
                px[c] = static_cast<std::uint8_t>(static_cast<int>(v));
            }
            px[3] = static_cast<std::uint8_t>(static_cast<int>(e * 255.0f + 0.5f));
        }
    }
}

// Paints a whole image into e, which may be a new entry or one being reused. The key fields are
// rewritten together with the pixels so that same_key keeps describing what the buffer holds.
void render_entry(HeaderImage& e, int scale, const std::uint8_t text[3], const std::uint8_t link[3],
                  bool argb) {
    e.scale = scale;
    std::memcpy(e.text_rgb, text, 3);
    std::memcpy(e.link_rgb, link, 3);
    e.argb = argb;
    const HeaderArt& art = header_art(scale);
    const int row_bytes = kHeaderWidth * 4 * scale;
    // assign also clears a reused buffer, so nothing of the former image shows through and
    // untouched pixels stay fully transparent. With a 262 x 46 header, scale 1 needs 1048 * 46 =
    // 48208 bytes and scale 2 four times that.
    e.pixels.assign(static_cast<std::size_t>(row_bytes) * static_cast<std::size_t>(kHeaderHeight * scale), 0);
    // The logo is copied over the cleared pixels without blending, as it is already straight-alpha
    // B,G,R,A. It has to come before the masks, because a row copy would wipe out any text beneath
    // it.
    for (int y = 0; y < art.logo.height; ++y)
        std::memcpy(&e.pixels[static_cast<std::size_t>((art.logo.y + y) * row_bytes + art.logo.x * 4)],
                    &art.logo.bgra[static_cast<std::size_t>(y * art.logo.width * 4)],
                    static_cast<std::size_t>(art.logo.width * 4));
    blend_mask(e.pixels, row_bytes, art.text1, text);
    blend_mask(e.pixels, row_bytes, art.text2, link);
    // The reordering comes last because the logo rows and blend_mask both work in B,G,R,A.
    // Swapping the outer and the inner pair of bytes reverses each pixel to A,R,G,B.
    if (argb) {
        for (std::size_t i = 0; i + 3 < e.pixels.size(); i += 4) {
            std::swap(e.pixels[i], e.pixels[i + 3]);
            std::swap(e.pixels[i + 1], e.pixels[i + 2]);
        }
    }
}

// The weights add up to 10000, so the result stays in 0..255 and a grey keeps its own value. The
// default link colour 80,160,255 gives 1498510 / 10000 = 149 after truncation.
int luminance(const RGB& c) {
    return (2126 * c.r + 7152 * c.g + 722 * c.b) / 10000;
}

}  // namespace

// The boxes are in unscaled header pixels and half-open: x 241 still belongs to About, x 242 does
// not. They don't overlap, so the order of the tests doesn't matter, but they must move along with
// the artwork.
HeaderRegion header_region(std::int64_t x, std::int64_t y) {
    if (x >= 211 && x < 242 && y >= 24 && y < 40) return HeaderRegion::About;
    if (x >= 132 && x < 203 && y >= 24 && y < 40) return HeaderRegion::Link;
    if (x >= 4 && x < 53 && y >= 9 && y < 37) return HeaderRegion::Logo;
    return HeaderRegion::None;
}

A_long header_top(const PF_Rect& frame) {
    // Subtracting in 64 bits keeps extreme frame coordinates from overflowing.
    const std::int64_t height = std::int64_t{frame.bottom} - frame.top;
    // A frame no taller than the header pins it to the top, which also keeps the difference below
    // from being negative. With a 46 pixel header, a 60 pixel frame leaves 14 spare and moves it
    // down by 7; an odd spare pixel ends up below.
    if (height < kHeaderHeight + 1) return frame.top;
    return static_cast<A_long>(frame.top +
                               static_cast<A_long>(static_cast<std::uint32_t>(height - kHeaderHeight) >> 1));
}

void PickHeaderColors(SPBasicSuite* basic_suite, std::uint8_t text_rgb[3], std::uint8_t link_rgb[3]) {
    // These defaults remain when the host offers no colour suite; each also remains when just its
    // own query fails.
    RGB text{200, 200, 200};
    RGB link{80, 160, 255};
    {
        SuiteScope<PFAppSuite1> app(basic_suite, kPFAppSuite, kPFAppSuiteVersion1);
        if (app && app->PF_AppGetColor != nullptr) {
            // Writes out only on success, so a failed query leaves the caller's default in place.
            // The host's 16-bit channels are cut to their upper 8 bits.
            const auto query = [&](PF_App_ColorType type, RGB& out) {
                PF_App_Color c{};
                if (app->PF_AppGetColor(type, &c) != PF_Err_NONE) return false;
                out = RGB{c.red >> 8, c.green >> 8, c.blue >> 8};
                return true;
            };
            RGB background{};
            // Background luminance times 10000; the starting value stands for a grey of 35 and so
            // counts as dark if the query fails.
            long long b = 350000;
            if (query(PF_App_Color_PANEL_BACKGROUND, background))
                b = 2126LL * background.r + 7152LL * background.g + 722LL * background.b;
            query(PF_App_Color_TEXT, text);
            query(PF_App_Color_HOT_TEXT, link);
            const long long lb = b / 10000;
            const bool dark = b < 1290000;
            // Text within 69 luminance levels of the background is replaced by near-white or
            // near-black. On a background of 35, text of 100 differs by 65 and becomes 210, while
            // the default 200 is kept. This has to precede the link check, which compares against
            // the final text colour.
            if (std::llabs(luminance(text) - lb) <= 69) text = dark ? RGB{210, 210, 210} : RGB{30, 30, 30};
            const bool same = link.r == text.r && link.g == text.g && link.b == text.b;
            // A link is replaced if it is too close to the background or identical to the text,
            // since it would then not stand out as a link.
            if (std::llabs(luminance(link) - lb) < 50 || same)
                link = dark ? RGB{90, 165, 255} : RGB{20, 100, 220};
        }
    }
    text_rgb[0] = static_cast<std::uint8_t>(text.r);
    text_rgb[1] = static_cast<std::uint8_t>(text.g);
    text_rgb[2] = static_cast<std::uint8_t>(text.b);
    link_rgb[0] = static_cast<std::uint8_t>(link.r);
    link_rgb[1] = static_cast<std::uint8_t>(link.g);
    link_rgb[2] = static_cast<std::uint8_t>(link.b);
}

const HeaderImage& GetHeaderImage(int scale, const std::uint8_t text_rgb[3], const std::uint8_t link_rgb[3],
                                  bool argb) {
    scale = scale == 2 ? 2 : 1;  // the stored art exists for scales 1 and 2 only
    // Held through the search and the painting, so two threads asking for the same new image can't
    // both add it.
    std::lock_guard<std::mutex> lock(cache_mutex());
    auto& entries = cache();
    for (HeaderImage& e : entries)
        if (same_key(e, scale, text_rgb, link_rgb, argb)) return e;
    HeaderImage* target = nullptr;
    // Below the limit each new key gets its own entry. At the limit the first entry with the same
    // scale and layout is repainted in place, which keeps its buffer size unchanged. If no such
    // entry exists the list still grows; with two scales and two layouts it can pass the limit by
    // at most 3.
    if (static_cast<int>(entries.size()) >= kHeaderCacheLimit) {
        for (HeaderImage& e : entries) {
            if (e.scale == scale && e.argb == argb) {
                target = &e;
                break;
            }
        }
    }
    if (target == nullptr) target = &entries.emplace_back();
    render_entry(*target, scale, text_rgb, link_rgb, argb);
    return *target;
}

int header_cache_size() {
    std::lock_guard<std::mutex> lock(cache_mutex());
    return static_cast<int>(cache().size());
}

namespace {

struct Placement {
    A_long left;
    A_long top;
};

// Maps a panel point to the region under it; None outside the control.
HeaderRegion region_at(const PF_EventExtra& e, const PF_Point& point) {
    const PF_Rect& frame = e.effect_win.current_frame;
    // Positions are taken relative to the same origin that draw uses, so the clickable areas
    // follow the image when it is centred in a taller frame.
    const std::int64_t x = std::int64_t{point.h} - frame.left;
    const std::int64_t y = std::int64_t{point.v} - header_top(frame);
    // The right and bottom edges are exclusive. Testing against the frame as well keeps parts of
    // the header that a small frame clips away from reacting.
    if (x < 0 || y < 0 || point.h >= frame.right || point.v >= frame.bottom) return HeaderRegion::None;
    return header_region(x, y);
}

// Acquires the suites, fetches the drawing objects, chooses colours, scale and pixel layout, then
// draws the cached image. The early returns leave evt_out_flags alone, so the event is not
// reported as handled.
void draw(PF_InData* in_data, PF_EventExtra& e) {
    SPBasicSuite* basic = in_data->pica_basicP;
    if (basic == nullptr) return;
    SuiteScope<PF_EffectCustomUISuite1> custom_ui(basic, kPFEffectCustomUISuite,
                                                  kPFEffectCustomUISuiteVersion1);
    SuiteScope<DRAWBOT_DrawbotSuite1> drawbot(basic, kDRAWBOT_DrawSuite, kDRAWBOT_DrawSuite_Version1);
    SuiteScope<DRAWBOT_SupplierSuite1> supplier_suite(basic, kDRAWBOT_SupplierSuite,
                                                      kDRAWBOT_SupplierSuite_Version1);
    SuiteScope<DRAWBOT_SurfaceSuite2> surface2(basic, kDRAWBOT_SurfaceSuite, kDRAWBOT_SurfaceSuite_Version2);
    SuiteScope<DRAWBOT_SurfaceSuite1> surface1(basic, kDRAWBOT_SurfaceSuite, kDRAWBOT_SurfaceSuite_Version1);
    // Suites release in reverse order of acquisition: surface v1, surface v2, supplier, draw, custom UI.
    if (!custom_ui || !drawbot || !supplier_suite || (!surface2 && !surface1)) return;

    // The calls this header needs exist in both versions; take them from the newer one when present.
    struct {
        SPErr (*PushStateStack)(DRAWBOT_SurfaceRef);
        SPErr (*PopStateStack)(DRAWBOT_SurfaceRef);
        SPErr (*Clip)(DRAWBOT_SurfaceRef, DRAWBOT_SupplierRef, const DRAWBOT_Rect32*);
        SPErr (*Transform)(DRAWBOT_SurfaceRef, const DRAWBOT_MatrixF32*);
        SPErr (*DrawImage)(DRAWBOT_SurfaceRef, DRAWBOT_ImageRef, const DRAWBOT_PointF32*, float);
    } fns{}, *surf = &fns;
    if (surface2)
        fns = {surface2->PushStateStack, surface2->PopStateStack, surface2->Clip, surface2->Transform,
               surface2->DrawImage};
    else
        fns = {surface1->PushStateStack, surface1->PopStateStack, surface1->Clip, surface1->Transform,
               surface1->DrawImage};

    DRAWBOT_DrawRef ref = nullptr;
    if (custom_ui->PF_GetDrawingReference(e.contextH, &ref) != PF_Err_NONE || ref == nullptr) return;
    DRAWBOT_SupplierRef supplier = nullptr;
    DRAWBOT_SurfaceRef surface = nullptr;
    if (drawbot->GetSupplier(ref, &supplier) != kSPNoError ||
        drawbot->GetSurface(ref, &surface) != kSPNoError)
        return;

    std::uint8_t text[3];
    std::uint8_t link[3];
    PickHeaderColors(basic, text, link);

    // Only the version 2 surface suite can report the screen scale. A factor of 1.25 stays at
    // scale 1, while 1.5 and above take the double-size image.
    int scale = 1;
    if (surface2 && surface2->GetTransformToScreenScale != nullptr) {
        float f = 1.0f;
        if (surface2->GetTransformToScreenScale(surface, &f) == kSPNoError && f >= 1.5f) scale = 2;
    }

    // Both answers start as yes, so a host lacking these queries gets B,G,R,A. The A,R,G,B image
    // is used only when the host neither prefers nor supports the other layout.
    DRAWBOT_Boolean prefers = 1;
    DRAWBOT_Boolean supports = 1;
    if (supplier_suite->PrefersPixelLayoutBGRA != nullptr)
        supplier_suite->PrefersPixelLayoutBGRA(supplier, &prefers);
    if (supplier_suite->SupportsPixelLayoutBGRA != nullptr)
        supplier_suite->SupportsPixelLayoutBGRA(supplier, &supports);
    const bool argb = !prefers && !supports;
    const DRAWBOT_PixelLayout layout =
        argb ? kDRAWBOT_PixelLayout_32ARGB_Straight : kDRAWBOT_PixelLayout_32BGRA_Straight;

    const PF_Rect& frame = e.effect_win.current_frame;
    const Placement at{frame.left, header_top(frame)};

    // From here on there is no early return, so this push is always matched by the pop at the end.
    // If it fails there is nothing to pop.
    if (surf->PushStateStack(surface) != kSPNoError) return;
    // The clip takes left, top, width and height, not right and bottom.
    const DRAWBOT_Rect32 clip{frame.left, frame.top, frame.right - frame.left, frame.bottom - frame.top};
    (void)surf->Clip(surface, supplier, &clip);

    // Stays false if the image, the state push, the transform or the draw fails at scale 2, and
    // the scale 1 path then takes over.
    bool drawn = false;
    if (scale == 2) {
        const HeaderImage& image = GetHeaderImage(2, text, link, argb);
        DRAWBOT_ImageRef img = nullptr;
        if (supplier_suite->NewImageFromBuffer(supplier, kHeaderWidth * 2, kHeaderHeight * 2,
                                               kHeaderWidth * 8, layout, image.pixels.data(),
                                               &img) == kSPNoError &&
            img != nullptr) {
            if (surf->PushStateStack(surface) == kSPNoError) {
                // Halves the double-size image and moves it into place, with the translation in
                // the third row. The image corner (524, 92) lands at left + 262, top + 46. As the
                // matrix does the placing, the draw origin is 0,0.
                DRAWBOT_MatrixF32 m{};
                m.mat[0][0] = 0.5f;
                m.mat[1][1] = 0.5f;
                m.mat[2][0] = static_cast<float>(at.left);
                m.mat[2][1] = static_cast<float>(at.top);
                m.mat[2][2] = 1.0f;
                const DRAWBOT_PointF32 origin{0.0f, 0.0f};
                drawn = surf->Transform(surface, &m) == kSPNoError &&
                        surf->DrawImage(surface, img, &origin, 1.0f) == kSPNoError;
                // Runs even after a failed transform or draw, so the fallback below isn't drawn at
                // half size.
                surf->PopStateStack(surface);
            }
            supplier_suite->ReleaseObject(img);
        }
    }
    if (!drawn) {
        const HeaderImage& image = GetHeaderImage(1, text, link, argb);
        DRAWBOT_ImageRef img = nullptr;
        if (supplier_suite->NewImageFromBuffer(supplier, kHeaderWidth, kHeaderHeight, kHeaderWidth * 4,
                                               layout, image.pixels.data(), &img) == kSPNoError &&
            img != nullptr) {
            // No transform is active here, so the origin itself carries the position.
            const DRAWBOT_PointF32 origin{static_cast<float>(at.left), static_cast<float>(at.top)};
            surf->DrawImage(surface, img, &origin, 1.0f);
            supplier_suite->ReleaseObject(img);
        }
    }
    surf->PopStateStack(surface);
    e.evt_out_flags = PF_EO_HANDLED_EVENT;
}

}  // namespace

// Ignores events outside the control area and returns PF_Err_NONE on every path; results travel
// back through evt_out_flags, the cursor field and return_msg.
PF_Err HandleEvent(PF_InData* in_data, PF_OutData* out_data, PF_EventExtra* extra) {
    if (extra == nullptr || (extra->effect_win.index != 0 && extra->effect_win.index != 1) ||
        extra->effect_win.area != PF_EA_CONTROL)
        return PF_Err_NONE;
    switch (extra->e_type) {
        case PF_Event_DO_CLICK: {
            const HeaderRegion region = region_at(*extra, extra->u.do_click.screen_point);
            if (region == HeaderRegion::None) break;
            // Set before the click count is looked at, so the second click of a double click is
            // consumed too but doesn't open the page or the About text twice.
            extra->evt_out_flags = PF_EO_HANDLED_EVENT;
            if (extra->u.do_click.num_clicks > 1) break;  // the rest of a double click is swallowed
            // The logo and the link share the else branch and both open the web address.
            if (region == HeaderRegion::About) {
                if (out_data != nullptr) WriteAboutText(out_data->return_msg, 256);
            } else {
                (void)OpenWebAddress(kWebAddress);
            }
            break;
        }
        case PF_Event_ADJUST_CURSOR:
            if (region_at(*extra, extra->u.adjust_cursor.screen_point) != HeaderRegion::None) {
                extra->u.adjust_cursor.set_cursor = PF_Cursor_FINGER_POINTER;
                extra->evt_out_flags = PF_EO_HANDLED_EVENT;
            }
            break;
        case PF_Event_DRAW:
            if (in_data != nullptr) draw(in_data, *extra);
            break;
        default:
            break;
    }
    return PF_Err_NONE;
}

}  // namespace dw::plugin
