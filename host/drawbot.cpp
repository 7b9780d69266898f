// Custom controls: the custom UI suite, the DRAWBOT draw, supplier and surface suites over an RGBA
// canvas, and the draw, cursor and click events the host sends for a control in the effect-controls
// panel.
//
// The canvas covers the control's frame at `scale` device pixels per panel pixel. Surface coordinates
// are panel coordinates: the surface starts with the transform panel → canvas, and every Transform the
// effect makes is applied before it (row vectors: device = point · M_effect · M_current).
#include "host/host_internal.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>

namespace dwhost {

namespace {

// Serves the effect's custom-control calls by painting directly into a pixel buffer in memory. A
// Host event method builds a UiState on its stack, send_event hands the effect the address of its
// context tag, and the suite functions turn such tags back into that UiState. In a draw event the
// effect goes from context to draw reference, then to supplier and surface: the supplier copies
// pixels into objects the UiState owns, and the surface functions update the current transform and
// clip or blend into the canvas. Click and cursor events take the same route without a draw
// reference. References are valid for one event only.
constexpr SPErr kUnsupported = 0x21494d50;  // '!IMP': a DRAWBOT service this host does not draw
constexpr SPErr kBadArgument = 0x21415247;  // '!ARG'

struct Affine {
    // x' = x·a + y·c + e, y' = x·b + y·d + f
    double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;

    // Takes the first two columns of the 3×3 matrix. The translation sits in the third row, as row
    // vectors require, and the third column is ignored.
    static Affine from(const DRAWBOT_MatrixF32& m) {
        return {m.mat[0][0], m.mat[0][1], m.mat[1][0], m.mat[1][1], m.mat[2][0], m.mat[2][1]};
    }
    // This transform followed by `then`.
    Affine followed_by(const Affine& t) const {
        // Matrix product this · t, so the order matters: the translation e, f also passes through
        // t's linear part before t's own translation is added.
        return {a * t.a + b * t.c, a * t.b + b * t.d,       c * t.a + d * t.c,
                c * t.b + d * t.d, e * t.a + f * t.c + t.e, e * t.b + f * t.d + t.f};
    }
    void apply(double x, double y, double& ox, double& oy) const {
        ox = x * a + y * c + e;
        oy = x * b + y * d + f;
    }
    // Leaves `out` untouched and returns false when the determinant is not finite or is nearly
    // zero. `out` must be a different object from this one, because the fields are still read
    // after `out` has been partly written.
    bool inverse(Affine& out) const {
        const double det = a * d - b * c;
        if (!std::isfinite(det) || std::fabs(det) < 1e-12) return false;
        out.a = d / det;
        out.b = -b / det;
        out.c = -c / det;
        out.d = a / det;
        // The inverse offset is the old offset sent through the inverted linear part and negated.
        // With scale 2 and e = -20, out.a is 0.5 and out.e is 10, so device x 0 maps back to panel
        // x 10.
        out.e = -(e * out.a + f * out.c);
        out.f = -(e * out.b + f * out.d);
        return true;
    }
};

// Pixel rectangle [left, right) × [top, bottom) on the canvas.
struct PixRect {
    int left = 0, top = 0, right = 0, bottom = 0;
    bool empty() const { return right <= left || bottom <= top; }
    // Rectangles that do not overlap give right <= left or bottom <= top. The result is not
    // normalised: loops over it run zero times, and meeting it with further rectangles keeps it
    // empty.
    PixRect meet(const PixRect& o) const {
        return {std::max(left, o.left), std::max(top, o.top), std::min(right, o.right),
                std::min(bottom, o.bottom)};
    }
};

int clamp_int(double v) {
    // The limit keeps large values inside int's range, where the conversion would otherwise be
    // undefined, and lets two results be subtracted without overflow. The cast truncates, so
    // callers round with ceil or floor first.
    return int(std::clamp(v, -1.0e8, 1.0e8));
}

// Device bounds of a user-space rectangle under `m`: pixels whose centres it covers.
PixRect device_bounds(const Affine& m, double x, double y, double w, double h) {
    // All four corners are mapped because a rotation or a negative scale can make any of them the
    // extreme one. With a rotation or skew the result is the box around the transformed shape.
    double xs[4], ys[4];
    m.apply(x, y, xs[0], ys[0]);
    m.apply(x + w, y, xs[1], ys[1]);
    m.apply(x, y + h, xs[2], ys[2]);
    m.apply(x + w, y + h, xs[3], ys[3]);
    const double l = *std::min_element(xs, xs + 4), r = *std::max_element(xs, xs + 4);
    const double t = *std::min_element(ys, ys + 4), b = *std::max_element(ys, ys + 4);
    // Pixel n has its centre at n + 0.5, so ceil(edge - 0.5) is the first pixel whose centre is at
    // or past the edge. Edges 0.5 and 2.5 give [0, 2): centre 0.5 is in, centre 2.5 is out.
    // Rectangles that share an edge therefore neither overlap nor leave a gap.
    return {clamp_int(std::ceil(l - 0.5)), clamp_int(std::ceil(t - 0.5)), clamp_int(std::ceil(r - 0.5)),
            clamp_int(std::ceil(b - 0.5))};
}

// Declared early because UiState holds owning pointers to it. The full definition must come before
// any code that destroys a UiState, since unique_ptr needs the complete type to delete it.
struct UiObject;

}  // namespace

// One custom-control event's drawing context. The references handed to the effect (context, draw
// reference, supplier, surface) are the addresses of the tagged members below.
struct UiState {
    // The owner pointer leads from a reference back to its UiState, and the magic tells the four
    // kinds apart. Because the tags store `this`, a UiState must stay at the address where it was
    // built.
    struct Tag {
        std::uint32_t magic;
        UiState* owner;
    };
    static constexpr std::uint32_t kContext = 0x44574358;   // 'DWCX'
    static constexpr std::uint32_t kDraw = 0x44574452;      // 'DWDR'
    static constexpr std::uint32_t kSupplier = 0x44575350;  // 'DWSU'
    static constexpr std::uint32_t kSurface = 0x44575346;   // 'DWSF'

    Tag context{kContext, this};
    Tag draw{kDraw, this};
    Tag supplier{kSupplier, this};
    Tag surface{kSurface, this};

    Host::Impl* host = nullptr;
    bool drawing = false;  // only draw events get a drawing reference
    RgbaImage canvas;
    // Only reported to the effect by sf_screen_scale; for drawing, the scale is already part of
    // state.m.
    double scale = 1;

    struct GState {
        Affine m;
        // Kept in device pixels, so later transforms do not move a clip that is already set.
        PixRect clip;
    };
    GState state;
    std::vector<GState> stack;
    // Keyed by the object's own address, which is also the reference the effect holds, so
    // object_of can look a reference up directly.
    std::map<const void*, std::unique_ptr<UiObject>> objects;  // images made by the supplier

    template <std::uint32_t Magic>
    static UiState* from(const void* ref) {
        // Reads the memory behind `ref` before anything is known about it, so `ref` must be null
        // or point to readable memory. A tag of another kind gives null: a surface reference
        // passed as a supplier fails on the magic.
        auto* t = static_cast<const Tag*>(ref);
        if (!t || t->magic != Magic || !t->owner) return nullptr;
        return t->owner;
    }
    // Takes a plain function pointer, so the lambdas passed here cannot capture anything.
    void count(void (*f)(Counters&)) {
        if (host) host->count(f);
    }
};

namespace {

// An image object made from the effect's pixels (copied, so the effect may reuse its buffer at once).
struct UiObject {
    static constexpr std::uint32_t kMagic = 0x4457494d;  // 'DWIM'
    std::uint32_t magic = kMagic;
    UiState* owner = nullptr;
    // Starts at 1 for the reference given to the effect, so a single release without any retain
    // destroys the image.
    int refs = 1;
    int width = 0, height = 0;
    // Rows are packed without padding: pixel (x, y) starts at (y * width + x) * 4.
    std::vector<std::uint8_t> rgba;  // straight alpha
};

UiObject* object_of(DRAWBOT_ObjectRef ref) {
    auto* o = reinterpret_cast<UiObject*>(ref);
    if (!o || o->magic != UiObject::kMagic || !o->owner) return nullptr;
    auto it = o->owner->objects.find(o);
    return it != o->owner->objects.end() ? o : nullptr;
}

// Straight-alpha "over" of one colour (0..1 floats, alpha already including the draw opacity).
void blend(std::uint8_t* dst, double r, double g, double b, double a) {
    // Written as a negated test so that a NaN alpha is rejected as well. Past this point a is
    // above 0, hence so is oa, and the division below is defined.
    if (!(a > 0)) return;
    a = std::min(a, 1.0);
    const double da = dst[3] / 255.0;
    // Example: white at a = 0.5 over opaque black gives oa = 0.5 + 1 · 0.5 = 1 and v = 0.5, stored
    // as 128. Over an opaque pixel oa stays 1, so the canvas, which starts opaque, remains opaque.
    const double oa = a + da * (1 - a);
    const double src[3] = {r, g, b};
    for (int k = 0; k < 3; ++k) {
        const double v = (src[k] * a + dst[k] / 255.0 * da * (1 - a)) / oa;
        dst[k] = std::uint8_t(std::lround(std::clamp(v, 0.0, 1.0) * 255.0));
    }
    dst[3] = std::uint8_t(std::lround(oa * 255.0));
}

// ---- PF Effect Custom UI Suite ----

PF_Err cu_get_drawing_reference(const PF_ContextH context, DRAWBOT_DrawRef* ref) {
    UiState* ui = UiState::from<UiState::kContext>(context);
    if (!ui || !ref) return PF_Err_BAD_CALLBACK_PARAM;
    // Click and cursor events leave `drawing` false, so they get a null reference and an error
    // here and cannot reach the supplier or the surface.
    if (!ui->drawing) {
        *ref = nullptr;
        return PF_Err_INVALID_CALLBACK;
    }
    *ref = reinterpret_cast<DRAWBOT_DrawRef>(&ui->draw);
    return PF_Err_NONE;
}

const PF_EffectCustomUISuite1 kCustomUi = {cu_get_drawing_reference};

// ---- DRAWBOT Draw Suite ----

SPErr db_get_supplier(DRAWBOT_DrawRef ref, DRAWBOT_SupplierRef* out) {
    UiState* ui = UiState::from<UiState::kDraw>(ref);
    if (!ui || !out) return kBadArgument;
    *out = reinterpret_cast<DRAWBOT_SupplierRef>(&ui->supplier);
    return kSPNoError;
}

SPErr db_get_surface(DRAWBOT_DrawRef ref, DRAWBOT_SurfaceRef* out) {
    UiState* ui = UiState::from<UiState::kDraw>(ref);
    if (!ui || !out) return kBadArgument;
    *out = reinterpret_cast<DRAWBOT_SurfaceRef>(&ui->surface);
    return kSPNoError;
}

const DRAWBOT_DrawbotSuite1 kDrawSuite = {db_get_supplier, db_get_surface};

// ---- DRAWBOT Supplier Suite ----

SPErr sup_unsupported_color(DRAWBOT_SupplierRef, const DRAWBOT_ColorRGBA*, DRAWBOT_BrushRef* out) {
    // Clears the output even though the call fails, so the effect is not left with an
    // uninitialised reference.
    if (out) *out = nullptr;
    return kUnsupported;
}
SPErr sup_new_pen(DRAWBOT_SupplierRef, const DRAWBOT_ColorRGBA*, float, DRAWBOT_PenRef* out) {
    if (out) *out = nullptr;
    return kUnsupported;
}
SPErr sup_answer_false(DRAWBOT_SupplierRef ref, DRAWBOT_Boolean* out) {
    if (!UiState::from<UiState::kSupplier>(ref) || !out) return kBadArgument;
    *out = 0;
    return kSPNoError;
}
SPErr sup_answer_true(DRAWBOT_SupplierRef ref, DRAWBOT_Boolean* out) {
    if (!UiState::from<UiState::kSupplier>(ref) || !out) return kBadArgument;
    *out = 1;
    return kSPNoError;
}
SPErr sup_default_font_size(DRAWBOT_SupplierRef, float*) {
    return kUnsupported;
}
SPErr sup_new_font(DRAWBOT_SupplierRef, float, DRAWBOT_FontRef* out) {
    if (out) *out = nullptr;
    return kUnsupported;
}
SPErr sup_new_path(DRAWBOT_SupplierRef, DRAWBOT_PathRef* out) {
    if (out) *out = nullptr;
    return kUnsupported;
}

// Reads one pixel of any 32-bit layout as straight-alpha R, G, B, A bytes.
void read_pixel(const std::uint8_t* p, DRAWBOT_PixelLayout layout, std::uint8_t out[4]) {
    std::uint8_t r, g, b, a;
    switch (layout) {
        case kDRAWBOT_PixelLayout_32RGB:  // x, R, G, B
            // This layout's fourth byte carries no alpha, so the pixel is treated as opaque.
            a = 255, r = p[1], g = p[2], b = p[3];
            break;
        case kDRAWBOT_PixelLayout_32BGR:  // B, G, R, x
            a = 255, b = p[0], g = p[1], r = p[2];
            break;
        case kDRAWBOT_PixelLayout_32ARGB_Straight:
        case kDRAWBOT_PixelLayout_32ARGB_Premul:
            a = p[0], r = p[1], g = p[2], b = p[3];
            break;
        // Relies on sup_new_image having rejected layouts outside the known range; anything
        // unexpected would be read as BGRA here.
        default:  // the BGRA layouts
            b = p[0], g = p[1], r = p[2], a = p[3];
            break;
    }
    // Alpha 0 is skipped to avoid dividing by zero, and alpha 255 because the division would
    // change nothing.
    if ((layout == kDRAWBOT_PixelLayout_32ARGB_Premul || layout == kDRAWBOT_PixelLayout_32BGRA_Premul) &&
        a > 0 && a < 255) {
        // Undoes the premultiplication: 64 at alpha 128 becomes 127.5, rounded to 128. A colour
        // larger than its alpha, such as 200 at alpha 100, would give 510 and is capped at 255.
        r = std::uint8_t(std::min(255L, std::lround(r * 255.0 / a)));
        g = std::uint8_t(std::min(255L, std::lround(g * 255.0 / a)));
        b = std::uint8_t(std::min(255L, std::lround(b * 255.0 / a)));
    }
    out[0] = r, out[1] = g, out[2] = b, out[3] = a;
}

SPErr sup_new_image(DRAWBOT_SupplierRef ref, int32_t width, int32_t height, int32_t row_bytes,
                    DRAWBOT_PixelLayout layout, const void* data, DRAWBOT_ImageRef* out) {
    UiState* ui = UiState::from<UiState::kSupplier>(ref);
    if (!ui || !out || !data) return kBadArgument;
    *out = nullptr;
    // With both sides at most 16384, the pixel copy needs at most 1 GiB.
    if (width <= 0 || height <= 0 || width > 16384 || height > 16384) return kBadArgument;
    // The range test depends on the layout constants being consecutive from 32RGB to
    // 32BGRA_Premul.
    if (layout < kDRAWBOT_PixelLayout_32RGB || layout > kDRAWBOT_PixelLayout_32BGRA_Premul)
        return kUnsupported;
    // Rows may carry padding but may not be shorter than their pixels; this also rejects a
    // negative stride. The buffer behind `data` must really hold `height` rows at this stride,
    // which cannot be checked here.
    if (std::int64_t{row_bytes} < std::int64_t{width} * 4) return kBadArgument;
    auto obj = std::make_unique<UiObject>();
    obj->owner = ui;
    obj->width = width;
    obj->height = height;
    obj->rgba.resize(std::size_t(width) * std::size_t(height) * 4);
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            read_pixel(bytes + std::ptrdiff_t(y) * row_bytes + std::ptrdiff_t(x) * 4, layout,
                       &obj->rgba[(std::size_t(y) * std::size_t(width) + std::size_t(x)) * 4]);
    // Taken before the move, because `obj` is null afterwards and the address serves as both map
    // key and reference.
    UiObject* raw = obj.get();
    ui->objects[raw] = std::move(obj);
    ui->count([](Counters& k) { ++k.counts.drawbot_objects_made; });
    *out = reinterpret_cast<DRAWBOT_ImageRef>(raw);
    return kSPNoError;
}

SPErr sup_retain(DRAWBOT_ObjectRef ref) {
    UiObject* o = object_of(ref);
    if (!o) return kBadArgument;
    ++o->refs;
    return kSPNoError;
}

SPErr sup_release(DRAWBOT_ObjectRef ref) {
    UiObject* o = object_of(ref);
    if (!o) {
        // A reference that is not recognised gives no owner to count against, so the UiState comes
        // from the current command, if there is one.
        if (UiState* ui = current_command() ? current_command()->ui : nullptr)
            ui->count([](Counters& k) { ++k.counts.unmatched_checkins; });
        return kBadArgument;
    }
    // Saved first, because erasing the map entry destroys the object and its `owner` field while
    // the count below still needs the UiState.
    UiState* ui = o->owner;
    if (--o->refs == 0) {
        o->magic = 0;
        ui->objects.erase(o);
        ui->count([](Counters& k) { ++k.counts.drawbot_objects_released; });
    }
    return kSPNoError;
}

// Filled by position, so the entries must follow the suite's member order. The yes/no questions
// share two functions that give fixed answers.
const DRAWBOT_SupplierSuite1 kSupplierSuite = {
    sup_new_pen,  sup_unsupported_color, sup_answer_false, sup_default_font_size, sup_new_font, sup_new_image,
    sup_new_path, sup_answer_true,       sup_answer_true,  sup_answer_false,      sup_retain,   sup_release};

// ---- DRAWBOT Surface Suite ----

UiState* surface_of(DRAWBOT_SurfaceRef ref) {
    return UiState::from<UiState::kSurface>(ref);
}

SPErr sf_push(DRAWBOT_SurfaceRef ref) {
    UiState* ui = surface_of(ref);
    if (!ui) return kBadArgument;
    // Saves transform and clip together, so the matching pop undoes both.
    ui->stack.push_back(ui->state);
    ui->count([](Counters& k) { ++k.counts.surface_pushes; });
    return kSPNoError;
}

SPErr sf_pop(DRAWBOT_SurfaceRef ref) {
    UiState* ui = surface_of(ref);
    if (!ui) return kBadArgument;
    // A pop without a push leaves the current state alone and is counted as unmatched.
    if (ui->stack.empty()) {
        ui->count([](Counters& k) { ++k.counts.unmatched_checkins; });
        return kBadArgument;
    }
    ui->state = ui->stack.back();
    ui->stack.pop_back();
    ui->count([](Counters& k) { ++k.counts.surface_pops; });
    return kSPNoError;
}

SPErr sf_paint_rect(DRAWBOT_SurfaceRef ref, const DRAWBOT_ColorRGBA* color, const DRAWBOT_RectF32* rect) {
    UiState* ui = surface_of(ref);
    if (!ui || !color || !rect) return kBadArgument;
    const PixRect area =
        device_bounds(ui->state.m, rect->left, rect->top, rect->width, rect->height).meet(ui->state.clip);
    // No bounds check is needed per pixel: the clip starts as the whole canvas, sf_clip can only
    // shrink it, and a pop only brings back an earlier one.
    for (int y = area.top; y < area.bottom; ++y)
        for (int x = area.left; x < area.right; ++x)
            blend(ui->canvas.pixel(x, y), color->red, color->green, color->blue, color->alpha);
    return kSPNoError;
}

SPErr sf_fill_path(DRAWBOT_SurfaceRef, DRAWBOT_BrushRef, DRAWBOT_PathRef, DRAWBOT_FillType) {
    return kUnsupported;
}
SPErr sf_stroke_path(DRAWBOT_SurfaceRef, DRAWBOT_PenRef, DRAWBOT_PathRef) {
    return kUnsupported;
}

SPErr sf_clip(DRAWBOT_SurfaceRef ref, DRAWBOT_SupplierRef supplier, const DRAWBOT_Rect32* rect) {
    UiState* ui = surface_of(ref);
    if (!ui || !rect || !UiState::from<UiState::kSupplier>(supplier)) return kBadArgument;
    // The rectangle is mapped with the transform in force now, and the result can only narrow the
    // clip. The way back to a wider clip is to push before this call and pop afterwards. The
    // supplier is checked but not otherwise used.
    ui->state.clip =
        ui->state.clip.meet(device_bounds(ui->state.m, rect->left, rect->top, rect->width, rect->height));
    return kSPNoError;
}

SPErr sf_get_clip_bounds(DRAWBOT_SurfaceRef ref, DRAWBOT_Rect32* out) {
    UiState* ui = surface_of(ref);
    if (!ui || !out) return kBadArgument;
    Affine inv;
    if (!ui->state.m.inverse(inv)) return kBadArgument;
    const PixRect& c = ui->state.clip;
    double x0, y0, x1, y1;
    inv.apply(c.left, c.top, x0, y0);
    inv.apply(c.right, c.bottom, x1, y1);
    // Rounds outwards to whole panel units. At scale 2 with the frame's left at 10, a clip from 0
    // to 5 maps to 10 to 12.5 and is reported as left 10, width 3.
    out->left = clamp_int(std::floor(std::min(x0, x1)));
    out->top = clamp_int(std::floor(std::min(y0, y1)));
    out->width = clamp_int(std::ceil(std::max(x0, x1))) - out->left;
    out->height = clamp_int(std::ceil(std::max(y0, y1))) - out->top;
    return kSPNoError;
}

SPErr sf_is_within_clip(DRAWBOT_SurfaceRef ref, const DRAWBOT_Rect32* rect, DRAWBOT_Boolean* out) {
    UiState* ui = surface_of(ref);
    if (!ui || !rect || !out) return kBadArgument;
    // Both rectangles are compared in device pixels, after rounding to pixel centres; edges that
    // coincide count as within.
    const PixRect r = device_bounds(ui->state.m, rect->left, rect->top, rect->width, rect->height);
    const PixRect& c = ui->state.clip;
    *out = r.left >= c.left && r.top >= c.top && r.right <= c.right && r.bottom <= c.bottom;
    return kSPNoError;
}

SPErr sf_transform(DRAWBOT_SurfaceRef ref, const DRAWBOT_MatrixF32* matrix) {
    UiState* ui = surface_of(ref);
    if (!ui || !matrix) return kBadArgument;
    const Affine m = Affine::from(*matrix);
    Affine probe;
    if (!m.inverse(probe)) return kBadArgument;  // a singular matrix would make nothing drawable
    // The new matrix goes first. On a surface at scale 2 with no offset, a shift by 5 sends x = 1
    // to 6 and then to device 12; the opposite order would give 7.
    ui->state.m = m.followed_by(ui->state.m);
    return kSPNoError;
}

// Each canvas pixel whose centre falls inside the placed image takes the image pixel under that centre.
SPErr sf_draw_image(DRAWBOT_SurfaceRef ref, DRAWBOT_ImageRef image, const DRAWBOT_PointF32* origin,
                    float alpha) {
    UiState* ui = surface_of(ref);
    UiObject* img = object_of(image);
    // The owner test refuses an image that belongs to a different event's UiState.
    if (!ui || !img || !origin || img->owner != ui) return kBadArgument;
    if (!std::isfinite(alpha)) return kBadArgument;
    const double opacity = std::clamp(double(alpha), 0.0, 1.0);
    Affine inv;
    // Tested again although sf_transform refuses singular matrices, because a product of several
    // small scales can still fall below the limit.
    if (!ui->state.m.inverse(inv)) return kBadArgument;
    const PixRect area =
        device_bounds(ui->state.m, origin->x, origin->y, img->width, img->height).meet(ui->state.clip);
    for (int y = area.top; y < area.bottom; ++y) {
        for (int x = area.left; x < area.right; ++x) {
            double ux, uy;
            // Works backwards from canvas to image, so enlarging leaves no holes. At scale 2 with
            // no offset and origin x 10, canvas pixel 21 has its centre at panel 10.75 and takes
            // image column 0, while pixel 22 maps to 11.25 and takes column 1.
            inv.apply(x + 0.5, y + 0.5, ux, uy);
            const double ix = std::floor(ux - origin->x), iy = std::floor(uy - origin->y);
            // Under a rotation the area is a bounding box, so some of its pixels lie outside the
            // image; this also catches rounding at the borders before the index is formed.
            if (ix < 0 || iy < 0 || ix >= img->width || iy >= img->height) continue;
            const std::uint8_t* s =
                &img->rgba[(std::size_t(iy) * std::size_t(img->width) + std::size_t(ix)) * 4];
            blend(ui->canvas.pixel(x, y), s[0] / 255.0, s[1] / 255.0, s[2] / 255.0, s[3] / 255.0 * opacity);
        }
    }
    return kSPNoError;
}

SPErr sf_set_interpolation(DRAWBOT_SurfaceRef ref, DRAWBOT_InterpolationPolicy) {
    // Accepted but without effect: images are always sampled from the nearest pixel, whatever
    // policy is asked for.
    return surface_of(ref) ? kSPNoError : kBadArgument;
}
SPErr sf_set_antialias(DRAWBOT_SurfaceRef ref, DRAWBOT_AntiAliasPolicy) {
    return surface_of(ref) ? kSPNoError : kBadArgument;
}
SPErr sf_flush(DRAWBOT_SurfaceRef ref) {
    // Nothing is pending, since painting writes to the canvas at once.
    return surface_of(ref) ? kSPNoError : kBadArgument;
}

SPErr sf_screen_scale(DRAWBOT_SurfaceRef ref, float* out) {
    UiState* ui = surface_of(ref);
    if (!ui || !out) return kBadArgument;
    *out = float(ui->scale);
    return kSPNoError;
}

const DRAWBOT_SurfaceSuite1 kSurface1 = {
    sf_push,        sf_pop,        sf_paint_rect,        sf_fill_path,
    sf_stroke_path, sf_clip,       sf_get_clip_bounds,   sf_is_within_clip,
    sf_transform,   sf_draw_image, sf_set_interpolation, sf_set_antialias,
    sf_flush};
// Repeats version 1 entry by entry and appends the screen scale; a change to one table normally
// belongs in the other too.
const DRAWBOT_SurfaceSuite2 kSurface2 = {
    sf_push,        sf_pop,         sf_paint_rect,        sf_fill_path,
    sf_stroke_path, sf_clip,        sf_get_clip_bounds,   sf_is_within_clip,
    sf_transform,   sf_draw_image,  sf_set_interpolation, sf_set_antialias,
    sf_flush,       sf_screen_scale};

}  // namespace

// Name and version must both match. The returned tables are static constants, so the pointer
// outlives any event, and null means the suite is not offered.
const void* find_ui_suite(const std::string& name, int version, const HostOptions& options) {
    if (!options.offer_custom_ui) return nullptr;
    if (name == kPFEffectCustomUISuite && version == kPFEffectCustomUISuiteVersion1) return &kCustomUi;
    if (name == kDRAWBOT_DrawSuite && version == kDRAWBOT_DrawSuite_Version1) return &kDrawSuite;
    if (name == kDRAWBOT_SupplierSuite && version == kDRAWBOT_SupplierSuite_Version1) return &kSupplierSuite;
    if (name == kDRAWBOT_SurfaceSuite && version == kDRAWBOT_SurfaceSuite_Version1) return &kSurface1;
    if (name == kDRAWBOT_SurfaceSuite && version == kDRAWBOT_SurfaceSuite_Version2 &&
        options.offer_drawbot_surface_v2)
        return &kSurface2;
    return nullptr;
}

// ---- events ---------------------------------------------------------------------------------------------

namespace {

void check_control(const Host& host, int index, const ControlFrame& frame) {
    const ParamDesc& d = host.param(index);
    if ((d.ui_flags & PF_PUI_CONTROL) == 0)
        throw HostError("parameter \"" + d.name + "\" has no custom control");
    // Together with the highest display scale of 4, this limit keeps a canvas within 16384 pixels
    // a side.
    if (frame.width <= 0 || frame.height <= 0 || frame.width > 4096 || frame.height > 4096)
        throw HostError("a control frame must be 1 to 4096 pixels wide and high, got " +
                        std::to_string(frame.width) + " x " + std::to_string(frame.height));
}

}  // namespace

// Sends one PF_Cmd_EVENT for the control of parameter `index` and reports what the effect answered.
static UiEventResult send_event(Host::Impl& h, UiState& ui, int index, const ControlFrame& frame,
                                PF_EventExtra& event) {
    Command c;
    h.init_command(c, 0, h.fps);
    // Lets sup_release find this event's UiState through the current command when a reference is
    // not recognised.
    c.ui = &ui;
    c.out.out_flags = PF_OutFlags(h.global.out_flags);
    c.out.out_flags2 = PF_OutFlags2(h.global.out_flags2);
    // Sized once and never grown, so the addresses stored in `ptrs` stay valid throughout the
    // call.
    std::vector<PF_ParamDef> array(h.defs.size());
    std::vector<PF_ParamDef*> ptrs(h.defs.size());
    {
        // Held only while the definitions are filled in; the block ends before the effect is
        // called.
        std::shared_lock lock(h.store_mu);
        for (std::size_t i = 0; i < h.defs.size(); ++i) {
            h.fill_def(int(i), 0, c, array[i]);
            ptrs[i] = &array[i];
        }
    }
    event.contextH = reinterpret_cast<PF_ContextH>(&ui.context);
    event.effect_win.index = index;
    event.effect_win.area = PF_EA_CONTROL;
    // The effect expects edges, so width and height are turned into right and bottom.
    event.effect_win.current_frame = {frame.left, frame.top, frame.left + frame.width,
                                      frame.top + frame.height};
    event.evt_out_flags = PF_EO_NONE;
    const PF_Err err = h.call(c, PF_Cmd_EVENT, ptrs.data(), &event);
    // Objects the effect forgot to release die with the event; the counts keep the imbalance visible.
    ui.objects.clear();
    if (err != PF_Err_NONE) h.fail("custom control event", err, &c.out);
    UiEventResult result;
    result.handled = (event.evt_out_flags & PF_EO_HANDLED_EVENT) != 0;
    // Forces a terminator into the last byte, so a message that fills the whole buffer cannot run
    // past its end when it is copied.
    c.out.return_msg[PF_MAX_EFFECT_MSG_LEN] = 0;
    result.message = c.out.return_msg;
    return result;
}

RgbaImage Host::draw_control(int index, const ControlFrame& frame, double scale, UiEventResult* result) {
    check_control(*this, index, frame);
    // The separate finiteness test is needed for NaN, for which both range comparisons are false.
    if (!std::isfinite(scale) || scale < 0.5 || scale > 4)
        throw HostError("display scale must be between 0.5 and 4, got " + std::to_string(scale));
    UiState ui;
    ui.host = impl_.get();
    ui.drawing = true;
    ui.scale = scale;
    // Rounded up so that a fractional last pixel is kept: 101 panel pixels at scale 1.5 make
    // 151.5, hence 152 canvas pixels.
    ui.canvas.width = int(std::ceil(frame.width * scale));
    ui.canvas.height = int(std::ceil(frame.height * scale));
    ui.canvas.rgba.resize(std::size_t(ui.canvas.width) * std::size_t(ui.canvas.height) * 4);
    const auto panel = theme_color(PF_App_Color_PANEL_BACKGROUND, impl_->options.light_theme);
    for (std::size_t i = 0; i < ui.canvas.rgba.size(); i += 4) {
        ui.canvas.rgba[i] = panel[0];
        ui.canvas.rgba[i + 1] = panel[1];
        ui.canvas.rgba[i + 2] = panel[2];
        ui.canvas.rgba[i + 3] = 255;
    }
    // Moves the frame's corner to the canvas origin and scales. At scale 2 with left 10, panel x
    // 10 lands on 0 and panel x 15 on 10.
    ui.state.m = Affine{scale, 0, 0, scale, -frame.left * scale, -frame.top * scale};
    ui.state.clip = {0, 0, ui.canvas.width, ui.canvas.height};

    PF_EventExtra event{};
    event.e_type = PF_Event_DRAW;
    event.u.draw.update_rect = {frame.left, frame.top, frame.left + frame.width, frame.top + frame.height};
    event.u.draw.depth = 32;
    UiEventResult r = send_event(*impl_, ui, index, frame, event);
    // Counted once, however many states were left.
    if (!ui.stack.empty())
        impl_->count([](Counters& k) { ++k.counts.unmatched_checkins; });  // pushed states left on the stack
    if (result) *result = r;
    // A member of a local is not moved implicitly on return, so without std::move the whole canvas
    // would be copied.
    return std::move(ui.canvas);
}

UiEventResult Host::click_control(int index, const ControlFrame& frame, int x, int y, int clicks) {
    check_control(*this, index, frame);
    if (clicks < 1) throw HostError("a click needs at least one press, got " + std::to_string(clicks));
    UiState ui;
    ui.host = impl_.get();
    PF_EventExtra event{};
    event.e_type = PF_Event_DO_CLICK;
    // Passed on unchanged: neither the frame's offset nor a scale is applied to the point.
    event.u.do_click.screen_point = {x, y};
    event.u.do_click.num_clicks = clicks;
    event.u.do_click.last_time = 1;
    return send_event(*impl_, ui, index, frame, event);
}

UiEventResult Host::cursor_over_control(int index, const ControlFrame& frame, int x, int y) {
    check_control(*this, index, frame);
    UiState ui;
    ui.host = impl_.get();
    PF_EventExtra event{};
    event.e_type = PF_Event_ADJUST_CURSOR;
    event.u.adjust_cursor.screen_point = {x, y};
    // Set beforehand so that an effect which chooses no cursor can be told apart afterwards; that
    // case is reported as -1.
    event.u.adjust_cursor.set_cursor = PF_Cursor_NONE;
    UiEventResult r = send_event(*impl_, ui, index, frame, event);
    r.cursor =
        event.u.adjust_cursor.set_cursor != PF_Cursor_NONE ? int(event.u.adjust_cursor.set_cursor) : -1;
    return r;
}

}  // namespace dwhost
