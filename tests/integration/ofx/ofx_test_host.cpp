/*
 * Loads an OpenFX plug-in into the test process and plays the host's side of the standard, with
 * C++ objects behind the opaque handles. TestHost finds the bundle, opens it and runs load and
 * describe; create_instance lets the plug-in describe itself into a fresh Effect, sets starting
 * values and creates the instance. Instance::render asks for the region of definition, then builds
 * source and output buffers for a tile, runs the render action and copies the result into the
 * Frame. The plug-in calls back through tables of C functions, which find the current host, images
 * and buffers through globals, so instances must end before their host.
 */
#include "ofx_test_host.h"

#include "host/module_library.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace ofxtest {

namespace fs = std::filesystem;

// ---- property sets ----------------------------------------------------------------------------------

namespace {

// Makes room for a value and returns its property. The caller must hold the set's lock, since
// nothing is locked here. Vectors grow but do not shrink: index 3 on a new name gives four
// entries, the first three zero, empty or null. The last setter decides the type that the suite
// getters check, while vectors of an earlier type stay in place. A negative index must be turned
// away by the caller.
Property& slot(PropertySet& s, const std::string& name, Property::Type type, int index) {
    Property& p = s.props[name];
    p.type = type;
    const std::size_t n = std::size_t(index) + 1;
    switch (type) {
        case Property::Type::Int:
            if (p.ints.size() < n) p.ints.resize(n);
            break;
        case Property::Type::Double:
            if (p.doubles.size() < n) p.doubles.resize(n);
            break;
        case Property::Type::String:
            if (p.strings.size() < n) p.strings.resize(n);
            break;
        case Property::Type::Pointer:
            if (p.pointers.size() < n) p.pointers.resize(n);
            break;
    }
    return p;
}

}  // namespace

void PropertySet::set_int(const std::string& name, int index, int v) {
    std::lock_guard<std::mutex> lock(mu);
    slot(*this, name, Property::Type::Int, index).ints[std::size_t(index)] = v;
}
void PropertySet::set_double(const std::string& name, int index, double v) {
    std::lock_guard<std::mutex> lock(mu);
    slot(*this, name, Property::Type::Double, index).doubles[std::size_t(index)] = v;
}
void PropertySet::set_string(const std::string& name, int index, const std::string& v) {
    std::lock_guard<std::mutex> lock(mu);
    slot(*this, name, Property::Type::String, index).strings[std::size_t(index)] = v;
}
void PropertySet::set_pointer(const std::string& name, int index, void* v) {
    std::lock_guard<std::mutex> lock(mu);
    slot(*this, name, Property::Type::Pointer, index).pointers[std::size_t(index)] = v;
}
// The host's own getters do not look at the property's type and report no error: an unknown name
// or an index past the end gives the fallback. A negative index becomes a huge std::size_t and so
// also counts as past the end.
int PropertySet::get_int(const std::string& name, int index, int fallback) const {
    std::lock_guard<std::mutex> lock(mu);
    const auto it = props.find(name);
    if (it == props.end() || std::size_t(index) >= it->second.ints.size()) return fallback;
    return it->second.ints[std::size_t(index)];
}
double PropertySet::get_double(const std::string& name, int index, double fallback) const {
    std::lock_guard<std::mutex> lock(mu);
    const auto it = props.find(name);
    if (it == props.end() || std::size_t(index) >= it->second.doubles.size()) return fallback;
    return it->second.doubles[std::size_t(index)];
}
std::string PropertySet::get_string(const std::string& name, int index) const {
    std::lock_guard<std::mutex> lock(mu);
    const auto it = props.find(name);
    if (it == props.end() || std::size_t(index) >= it->second.strings.size()) return {};
    return it->second.strings[std::size_t(index)];
}
// Counts the longest of the four vectors, so the answer needs no knowledge of the type; a property
// that was never set has dimension 0.
int PropertySet::dimension(const std::string& name) const {
    std::lock_guard<std::mutex> lock(mu);
    const auto it = props.find(name);
    if (it == props.end()) return 0;
    const Property& p = it->second;
    return int(std::max({p.ints.size(), p.doubles.size(), p.strings.size(), p.pointers.size()}));
}

// Searches by the parameter's name, not its label, in the order of definition. The pointer stays
// good while the set grows, because the vector holds owning pointers and not the parameters
// themselves.
Param* ParamSet::find(const std::string& name) const {
    for (const auto& p : params)
        if (p->name == name) return p.get();
    return nullptr;
}

namespace {

// A handle is taken as the address of a PropertySet. Nothing but null can be told apart from a
// real one, so the suite functions test for null before they cast.
PropertySet* ps(OfxPropertySetHandle h) {
    return reinterpret_cast<PropertySet*>(h);
}

// Getters answer kOfxStatErrUnknown for a property that was never set and kOfxStatErrBadIndex beyond its
// values, as the standard says.
template <class T, class Pick>
OfxStatus get_value(OfxPropertySetHandle h, const char* name, int index, T* out, Property::Type type, Pick pick) {
    // A null argument is answered before the lock is taken, since the lock lies in the set the
    // handle points to. The type must match exactly: asking for a double where an int was set
    // gives kOfxStatErrUnknown, not a converted value.
    if (h == nullptr || name == nullptr || out == nullptr) return kOfxStatErrBadHandle;
    PropertySet& s = *ps(h);
    std::lock_guard<std::mutex> lock(s.mu);
    const auto it = s.props.find(name);
    if (it == s.props.end() || it->second.type != type) return kOfxStatErrUnknown;
    return pick(it->second, index, out);
}

OfxStatus p_set_pointer(OfxPropertySetHandle h, const char* n, int i, void* v) {
    if (h == nullptr || n == nullptr || i < 0) return kOfxStatErrBadHandle;
    ps(h)->set_pointer(n, i, v);
    return kOfxStatOK;
}
OfxStatus p_set_string(OfxPropertySetHandle h, const char* n, int i, const char* v) {
    // The null text is refused here because building a std::string from a null pointer is
    // undefined.
    if (h == nullptr || n == nullptr || i < 0 || v == nullptr) return kOfxStatErrBadHandle;
    ps(h)->set_string(n, i, v);
    return kOfxStatOK;
}
OfxStatus p_set_double(OfxPropertySetHandle h, const char* n, int i, double v) {
    if (h == nullptr || n == nullptr || i < 0) return kOfxStatErrBadHandle;
    ps(h)->set_double(n, i, v);
    return kOfxStatOK;
}
OfxStatus p_set_int(OfxPropertySetHandle h, const char* n, int i, int v) {
    if (h == nullptr || n == nullptr || i < 0) return kOfxStatErrBadHandle;
    ps(h)->set_int(n, i, v);
    return kOfxStatOK;
}
// The array setters go through the single setter one index at a time, taking the lock anew for
// each. They stop at the first error and leave the values already written. Writing two values over
// four replaces the first two and leaves the dimension at 4; p_reset is the way to shrink a
// property.
OfxStatus p_set_pointer_n(OfxPropertySetHandle h, const char* n, int c, void* const* v) {
    for (int i = 0; i < c; ++i)
        if (OfxStatus st = p_set_pointer(h, n, i, v[i]); st != kOfxStatOK) return st;
    return kOfxStatOK;
}
OfxStatus p_set_string_n(OfxPropertySetHandle h, const char* n, int c, const char* const* v) {
    for (int i = 0; i < c; ++i)
        if (OfxStatus st = p_set_string(h, n, i, v[i]); st != kOfxStatOK) return st;
    return kOfxStatOK;
}
OfxStatus p_set_double_n(OfxPropertySetHandle h, const char* n, int c, const double* v) {
    for (int i = 0; i < c; ++i)
        if (OfxStatus st = p_set_double(h, n, i, v[i]); st != kOfxStatOK) return st;
    return kOfxStatOK;
}
OfxStatus p_set_int_n(OfxPropertySetHandle h, const char* n, int c, const int* v) {
    for (int i = 0; i < c; ++i)
        if (OfxStatus st = p_set_int(h, n, i, v[i]); st != kOfxStatOK) return st;
    return kOfxStatOK;
}
OfxStatus p_get_pointer(OfxPropertySetHandle h, const char* n, int i, void** v) {
    return get_value(h, n, i, v, Property::Type::Pointer, [](const Property& p, int i, void** out) {
        if (i < 0 || std::size_t(i) >= p.pointers.size()) return kOfxStatErrBadIndex;
        *out = p.pointers[std::size_t(i)];
        return kOfxStatOK;
    });
}
// The caller gets a pointer into the stored string, not a copy. It goes stale when that value is
// set again, when the property is reset or when its vector grows, so the lock protects the lookup
// but not the later use of the text.
OfxStatus p_get_string(OfxPropertySetHandle h, const char* n, int i, char** v) {
    return get_value(h, n, i, v, Property::Type::String, [](const Property& p, int i, char** out) {
        if (i < 0 || std::size_t(i) >= p.strings.size()) return kOfxStatErrBadIndex;
        *out = const_cast<char*>(p.strings[std::size_t(i)].c_str());
        return kOfxStatOK;
    });
}
OfxStatus p_get_double(OfxPropertySetHandle h, const char* n, int i, double* v) {
    return get_value(h, n, i, v, Property::Type::Double, [](const Property& p, int i, double* out) {
        if (i < 0 || std::size_t(i) >= p.doubles.size()) return kOfxStatErrBadIndex;
        *out = p.doubles[std::size_t(i)];
        return kOfxStatOK;
    });
}
OfxStatus p_get_int(OfxPropertySetHandle h, const char* n, int i, int* v) {
    return get_value(h, n, i, v, Property::Type::Int, [](const Property& p, int i, int* out) {
        if (i < 0 || std::size_t(i) >= p.ints.size()) return kOfxStatErrBadIndex;
        *out = p.ints[std::size_t(i)];
        return kOfxStatOK;
    });
}
// Filling stops at the first index that has no value. Entries of the caller's array before it are
// already written: asking for 4 of a property with 2 values writes two and returns
// kOfxStatErrBadIndex.
OfxStatus p_get_pointer_n(OfxPropertySetHandle h, const char* n, int c, void** v) {
    for (int i = 0; i < c; ++i)
        if (OfxStatus st = p_get_pointer(h, n, i, v + i); st != kOfxStatOK) return st;
    return kOfxStatOK;
}
OfxStatus p_get_string_n(OfxPropertySetHandle h, const char* n, int c, char** v) {
    for (int i = 0; i < c; ++i)
        if (OfxStatus st = p_get_string(h, n, i, v + i); st != kOfxStatOK) return st;
    return kOfxStatOK;
}
OfxStatus p_get_double_n(OfxPropertySetHandle h, const char* n, int c, double* v) {
    for (int i = 0; i < c; ++i)
        if (OfxStatus st = p_get_double(h, n, i, v + i); st != kOfxStatOK) return st;
    return kOfxStatOK;
}
OfxStatus p_get_int_n(OfxPropertySetHandle h, const char* n, int c, int* v) {
    for (int i = 0; i < c; ++i)
        if (OfxStatus st = p_get_int(h, n, i, v + i); st != kOfxStatOK) return st;
    return kOfxStatOK;
}
// Erases the whole entry, so the property has dimension 0 afterwards and its getters answer
// kOfxStatErrUnknown until it is set again. The map is used directly because the lock is already
// held and is not recursive.
OfxStatus p_reset(OfxPropertySetHandle h, const char* n) {
    if (h == nullptr || n == nullptr) return kOfxStatErrBadHandle;
    std::lock_guard<std::mutex> lock(ps(h)->mu);
    return ps(h)->props.erase(n) ? kOfxStatOK : kOfxStatErrUnknown;
}
OfxStatus p_get_dimension(OfxPropertySetHandle h, const char* n, int* count) {
    if (h == nullptr || n == nullptr || count == nullptr) return kOfxStatErrBadHandle;
    *count = ps(h)->dimension(n);
    return kOfxStatOK;
}

// The table is filled by position, so the order must be that of the fields in OfxPropertySuiteV1.
// Setters and getters of one kind differ in their signatures, but a swap between functions of
// equal signature would compile.
const OfxPropertySuiteV1 kPropertySuite = {
    p_set_pointer,   p_set_string,   p_set_double,   p_set_int,      p_set_pointer_n, p_set_string_n,
    p_set_double_n,  p_set_int_n,    p_get_pointer,  p_get_string,   p_get_double,    p_get_int,
    p_get_pointer_n, p_get_string_n, p_get_double_n, p_get_int_n,    p_reset,         p_get_dimension};

// ---- image effects ----------------------------------------------------------------------------------

Effect* fx(OfxImageEffectHandle h) {
    return reinterpret_cast<Effect*>(h);
}
Clip* clip_of(OfxImageClipHandle h) {
    return reinterpret_cast<Clip*>(h);
}

// An image in the host's memory: the standard's layout, the pixel at (x1, y1) first, rows `row_bytes` apart.
struct Buffer {
    // Owns the memory that origin points into. A copy of a Buffer would still point into the old
    // vector, whereas a move keeps the pointer good.
    std::vector<unsigned char> bytes;
    // Address of the pixel at (bounds.x1, bounds.y1). With rows stored top down this is the last
    // row in memory, not the start of bytes.
    unsigned char* origin = nullptr;
    // Distance from row y to row y + 1, padding included; negative when the rows are stored top
    // down.
    std::ptrdiff_t row_bytes = 0;
    Window bounds;
    Depth depth = Depth::Byte;
    int components = 4;
    int bytes_per_pixel() const { return components * (depth == Depth::Byte ? 1 : depth == Depth::Short ? 2 : 4); }
    // Coordinates are those of the frame, not of the buffer: in a tile with bounds {40, 27, 96,
    // 64}, pixel(40, 27) is the origin itself. There is no range check, so callers keep x and y
    // inside the bounds.
    unsigned char* pixel(int x, int y) const {
        return origin + std::ptrdiff_t(y - bounds.y1) * row_bytes + std::ptrdiff_t(x - bounds.x1) * bytes_per_pixel();
    }
};

Buffer make_buffer(const Window& w, const FrameRequest& r) {
    Buffer b;
    b.bounds = w;
    b.depth = r.depth;
    b.components = r.components;
    // A window that is empty or turned inside out gives size 0 instead of a negative one. At least
    // one row is allocated below all the same.
    const int width = std::max(0, w.x2 - w.x1), height = std::max(0, w.y2 - w.y1);
    const std::ptrdiff_t row = std::ptrdiff_t(width) * b.bytes_per_pixel() + r.row_padding;
    // Bytes nobody writes show as 0x5A.
    b.bytes.assign(std::size_t(row * std::max(height, 1)), 0x5A);
    // For rows top down the origin moves to the last row and the stride turns negative. With 96 by
    // 64 pixels of 4 bytes and 12 bytes of padding, a row is 396 bytes, the origin lies 396 * 63 =
    // 24948 bytes in, and row 63 comes back to offset 0.
    b.origin = b.bytes.data() + (r.rows_top_down_in_memory ? row * (height - 1) : 0);
    b.row_bytes = r.rows_top_down_in_memory ? -row : row;
    return b;
}

// Writes component c of the pixel at p. The integer depths clamp to 0..1 and round to nearest, so
// 0.5 becomes lround(127.5) = 128 at 8 bits, while float keeps values outside the range. The wider
// depths use memcpy because padding may be any number of bytes, which can leave a sample
// unaligned.
void put(unsigned char* p, int c, Depth d, double v) {
    switch (d) {
        case Depth::Byte:
            p[c] = static_cast<unsigned char>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0));
            return;
        case Depth::Short: {
            const auto s = static_cast<std::uint16_t>(std::lround(std::clamp(v, 0.0, 1.0) * 65535.0));
            std::memcpy(p + 2 * c, &s, 2);
            return;
        }
        case Depth::Float: {
            const float f = float(v);
            std::memcpy(p + 4 * c, &f, 4);
            return;
        }
    }
}

// The inverse of put: integer samples are divided by 255 or 65535, so both ends of the range come
// back as exactly 0 and 1, and float samples pass through unchanged.
double get(const unsigned char* p, int c, Depth d) {
    switch (d) {
        case Depth::Byte:
            return p[c] / 255.0;
        case Depth::Short: {
            std::uint16_t s;
            std::memcpy(&s, p + 2 * c, 2);
            return s / 65535.0;
        }
        case Depth::Float:
            break;
    }
    float f;
    std::memcpy(&f, p + 4 * c, 4);
    return f;
}

const char* depth_text(Depth d) {
    return d == Depth::Byte ? kOfxBitDepthByte : d == Depth::Short ? kOfxBitDepthShort : kOfxBitDepthFloat;
}

// What a render action on this thread hands out through clipGetImage.
struct RenderCall {
    Buffer* source = nullptr;
    Buffer* output = nullptr;
    double pixel_aspect = 1;
};
// One pointer per thread, so renders running at once on two threads each hand out their own
// buffers. It also means that a plug-in must fetch its images on the thread that received the
// render action; on another thread it is null and the fetch fails.
thread_local RenderCall* t_call = nullptr;

// Images handed out and not yet released, by their property set.
std::mutex g_images_mu;
// Holds the ownership of each handed-out image until its release. The key is the address the
// plug-in has as its handle, so erasing by handle finds and frees the set in one step.
std::map<const PropertySet*, std::unique_ptr<PropertySet>> g_images;

// A handle's property or parameter set, when both pointers are there.
template <class Handle, class Out, class Get>
OfxStatus answer(Handle h, Out* out, Get get) {
    if (h == nullptr || out == nullptr) return kOfxStatErrBadHandle;
    *out = get(h);
    return kOfxStatOK;
}

OfxStatus e_get_property_set(OfxImageEffectHandle h, OfxPropertySetHandle* out) {
    return answer(h, out, [](auto x) { return fx(x)->props.handle(); });
}
OfxStatus e_get_param_set(OfxImageEffectHandle h, OfxParamSetHandle* out) {
    return answer(h, out, [](auto x) { return fx(x)->params.handle(); });
}
OfxStatus e_clip_define(OfxImageEffectHandle h, const char* name, OfxPropertySetHandle* out) {
    if (h == nullptr || name == nullptr) return kOfxStatErrBadHandle;
    auto& c = fx(h)->clips[name];
    // Defining a name again replaces the earlier clip, which makes handles to the old one invalid.
    // The output pointer may be null for a plug-in that does not want the properties.
    c = std::make_unique<Clip>();
    c->name = name;
    if (out != nullptr) *out = c->props.handle();
    return kOfxStatOK;
}
OfxStatus e_clip_get_handle(OfxImageEffectHandle h, const char* name, OfxImageClipHandle* clip,
                            OfxPropertySetHandle* props) {
    if (h == nullptr || name == nullptr || clip == nullptr) return kOfxStatErrBadHandle;
    const auto it = fx(h)->clips.find(name);
    if (it == fx(h)->clips.end()) return kOfxStatErrBadHandle;
    *clip = it->second->handle();
    if (props != nullptr) *props = it->second->props.handle();
    return kOfxStatOK;
}
OfxStatus e_clip_get_property_set(OfxImageClipHandle c, OfxPropertySetHandle* out) {
    return answer(c, out, [](auto x) { return clip_of(x)->props.handle(); });
}

TestHost* g_current_host = nullptr;  // the one host of the process that loaded the plug-in

OfxStatus e_clip_get_image(OfxImageClipHandle c, OfxTime, const OfxRectD*, OfxPropertySetHandle* out) {
    if (c == nullptr || out == nullptr) return kOfxStatErrBadHandle;
    if (t_call == nullptr) return kOfxStatFailed;  // images exist during renders only
    // The output clip gets the buffer to be written; a clip of another name gets the source image.
    // The time and region the plug-in passes are not looked at, since render_window has already
    // prepared both buffers for this frame and window.
    Buffer* b = clip_of(c)->name == kOfxImageEffectOutputClipName ? t_call->output : t_call->source;
    if (b == nullptr) return kOfxStatFailed;
    auto img = std::make_unique<PropertySet>();
    PropertySet& p = *img;
    // The image's data is a plain pointer into the buffer of the running render, which lives on
    // render_window's stack. It must not be used after the render action returns, even if the
    // image itself was not released.
    p.set_pointer(kOfxImagePropData, 0, b->origin);
    const int bounds[4] = {b->bounds.x1, b->bounds.y1, b->bounds.x2, b->bounds.y2};
    for (int i = 0; i < 4; ++i) p.set_int(kOfxImagePropBounds, i, bounds[i]);
    // The region of definition is given as the bounds of this buffer in pixels, so within a tile
    // it is the tile's area and not the whole layer.
    for (int i = 0; i < 4; ++i) p.set_int(kOfxImagePropRegionOfDefinition, i, bounds[i]);
    p.set_int(kOfxImagePropRowBytes, 0, int(b->row_bytes));
    p.set_string(kOfxImageEffectPropPixelDepth, 0, depth_text(b->depth));
    // The components and the premultiplication must agree with how render_window fills the source:
    // four components carry colour times alpha, three carry plain colour and count as opaque.
    p.set_string(kOfxImageEffectPropComponents, 0, b->components == 4 ? kOfxImageComponentRGBA : kOfxImageComponentRGB);
    p.set_string(kOfxImageEffectPropPreMultiplication, 0, b->components == 4 ? kOfxImagePreMultiplied : kOfxImageOpaque);
    p.set_double(kOfxImagePropPixelAspectRatio, 0, t_call->pixel_aspect);
    // Counted here and taken back on release; TestHost::images_out reports the balance, by which a
    // test sees that a render gave back what it took.
    ++g_current_host->images_held;
    *out = p.handle();
    std::lock_guard<std::mutex> lock(g_images_mu);
    g_images[&p] = std::move(img);
    return kOfxStatOK;
}
OfxStatus e_clip_release_image(OfxPropertySetHandle h) {
    if (h == nullptr) return kOfxStatErrBadHandle;
    std::lock_guard<std::mutex> lock(g_images_mu);
    // Erasing nothing means that the handle was not handed out or was already released. That is an
    // error, and the count stays as it is, so a second release cannot hide an image that is still
    // held.
    if (g_images.erase(ps(h)) == 0) return kOfxStatErrBadHandle;
    --g_current_host->images_held;
    return kOfxStatOK;
}
OfxStatus e_clip_get_rod(OfxImageClipHandle c, OfxTime, OfxRectD* out) {
    if (c == nullptr || out == nullptr) return kOfxStatErrBadHandle;
    const PropertySet& p = clip_of(c)->props;
    // create_instance stores the rectangle under this private property name, in canonical
    // coordinates. A clip that was only described, without an instance, has no such values and
    // fails here.
    if (p.dimension("TestHostRoD") != 4) return kOfxStatFailed;
    *out = {p.get_double("TestHostRoD", 0), p.get_double("TestHostRoD", 1), p.get_double("TestHostRoD", 2),
            p.get_double("TestHostRoD", 3)};
    return kOfxStatOK;
}
// Render copies the instance's abort flag into this property before it calls the plug-in, so the
// answer stays the same throughout that render unless another one changes it.
int e_abort(OfxImageEffectHandle h) {
    return h != nullptr && fx(h)->props.get_int("TestHostAbort") != 0 ? 1 : 0;
}
OfxStatus e_memory_alloc(OfxImageEffectHandle, size_t, OfxImageMemoryHandle*) {
    return kOfxStatErrUnsupported;
}
OfxStatus e_memory_handle(OfxImageMemoryHandle) {
    return kOfxStatErrUnsupported;
}
OfxStatus e_memory_lock(OfxImageMemoryHandle, void**) {
    return kOfxStatErrUnsupported;
}

// Filled by position in the order of OfxImageEffectSuiteV1. The host offers no image memory:
// e_memory_handle stands in two places, for freeing and for unlocking, since both take just the
// memory handle.
const OfxImageEffectSuiteV1 kImageEffectSuite = {
    e_get_property_set, e_get_param_set,   e_clip_define,  e_clip_get_handle, e_clip_get_property_set,
    e_clip_get_image,   e_clip_release_image, e_clip_get_rod, e_abort,        e_memory_alloc,
    e_memory_handle,    e_memory_lock,     e_memory_handle};

// ---- parameters -------------------------------------------------------------------------------------

Param* par(OfxParamHandle h) {
    return reinterpret_cast<Param*>(h);
}
ParamSet* pset(OfxParamSetHandle h) {
    return reinterpret_cast<ParamSet*>(h);
}

// Decides how many doubles travel through the variadic calls, so it must agree with what the
// plug-in passes for the type. Reading more arguments than were passed is undefined.
int value_count(const std::string& type) {
    if (type == kOfxParamTypeRGB) return 3;
    if (type == kOfxParamTypeDouble2D) return 2;
    return 1;
}
bool is_integer_type(const std::string& type) {
    return type == kOfxParamTypeInteger || type == kOfxParamTypeBoolean || type == kOfxParamTypeChoice;
}

OfxStatus m_define(OfxParamSetHandle set, const char* type, const char* name, OfxPropertySetHandle* out) {
    if (set == nullptr || type == nullptr || name == nullptr) return kOfxStatErrBadHandle;
    // A name may be defined once per set; the second attempt is refused and the first parameter is
    // kept.
    if (pset(set)->find(name) != nullptr) return kOfxStatErrExists;
    auto p = std::make_unique<Param>();
    p->name = name;
    p->type = type;
    p->props.set_string(kOfxParamPropType, 0, type);
    p->props.set_string(kOfxPropName, 0, name);
    // The label starts as the name, and the plug-in may overwrite it through the returned handle.
    // Instance::param searches by label, so a parameter without a label of its own is found by its
    // name.
    p->props.set_string(kOfxPropLabel, 0, name);
    p->props.set_int(kOfxParamPropEnabled, 0, 1);
    if (out != nullptr) *out = p->props.handle();
    pset(set)->params.push_back(std::move(p));
    return kOfxStatOK;
}
OfxStatus m_get_handle(OfxParamSetHandle set, const char* name, OfxParamHandle* out, OfxPropertySetHandle* props) {
    if (set == nullptr || name == nullptr || out == nullptr) return kOfxStatErrBadHandle;
    Param* p = pset(set)->find(name);
    if (p == nullptr) return kOfxStatErrUnknown;
    *out = p->handle();
    if (props != nullptr) *props = p->props.handle();
    return kOfxStatOK;
}
OfxStatus m_set_props(OfxParamSetHandle set, OfxPropertySetHandle* out) {
    return answer(set, out, [](auto x) { return pset(x)->props.handle(); });
}
OfxStatus m_props(OfxParamHandle h, OfxPropertySetHandle* out) {
    return answer(h, out, [](auto x) { return par(x)->props.handle(); });
}

std::mutex g_values_mu;  // parameter values: read by renders, written by edits

// The values of an animated parameter at `time`: linear between keyframes, held outside them.
std::vector<double> values_at(const Param& p, double time) {
    if (p.keys.empty()) return p.numbers;
    // lower_bound gives the first key at or after the time. With keys 8 at 0 and 24 at 48, time 36
    // finds the key at 48 and its predecessor at 0, so t is 36 / 48 = 0.75 and the value 8 + 0.75
    // * 16 = 20. A time exactly on a later key gives t = 1 and so that key's value. Once there are
    // keys, the plain numbers are no longer read.
    const auto after = p.keys.lower_bound(time);
    if (after == p.keys.begin()) return after->second;
    if (after == p.keys.end()) return std::prev(after)->second;
    const auto before = std::prev(after);
    const double t = (time - before->first) / (after->first - before->first);
    std::vector<double> v = before->second;
    for (std::size_t i = 0; i < v.size(); ++i) v[i] += t * (after->second[i] - v[i]);
    return v;
}

// The type alone decides what pointers are taken from the argument list, as the C interface
// carries no other hint. Integer types are stored as doubles and truncated toward zero, so an
// animated integer steps to the next value only when it is reached. The text is handed out as a
// pointer into the parameter and goes stale at its next edit.
OfxStatus read_values(Param* p, va_list args, double time) {
    std::lock_guard<std::mutex> lock(g_values_mu);
    if (p->type == kOfxParamTypeString) {
        *va_arg(args, const char**) = p->text.c_str();
        return kOfxStatOK;
    }
    // A group holds no value, so it is answered before its empty list of numbers would be read.
    if (p->type == kOfxParamTypeGroup) return kOfxStatErrBadHandle;
    const std::vector<double> v = values_at(*p, time);
    if (is_integer_type(p->type)) {
        *va_arg(args, int*) = int(v.at(0));
        return kOfxStatOK;
    }
    for (int i = 0; i < value_count(p->type); ++i) *va_arg(args, double*) = v.at(std::size_t(i));
    return kOfxStatOK;
}

OfxStatus m_get_value(OfxParamHandle h, ...) {
    if (h == nullptr) return kOfxStatErrBadHandle;
    va_list args;
    va_start(args, h);
    // A read without a time takes the values at time 0, which for an animated parameter is the
    // value there and not that of the frame being rendered.
    const OfxStatus st = read_values(par(h), args, 0);
    va_end(args);
    return st;
}
OfxStatus m_unsupported_time(OfxParamHandle, OfxTime, ...) {
    return kOfxStatErrUnsupported;
}
OfxStatus m_unsupported_range(OfxParamHandle, OfxTime, OfxTime, ...) {
    return kOfxStatErrUnsupported;
}

void changed_by_plugin(Param* p);

OfxStatus m_set_value(OfxParamHandle h, ...) {
    if (h == nullptr) return kOfxStatErrBadHandle;
    Param* p = par(h);
    va_list args;
    va_start(args, h);
    {
        // The lock ends with this block, before changed_by_plugin. The notice runs plug-in code
        // that may read or set values, and those calls take the same mutex; holding it across the
        // notice would deadlock.
        std::lock_guard<std::mutex> lock(g_values_mu);
        if (p->type == kOfxParamTypeString) {
            const char* text = va_arg(args, const char*);
            p->text = text != nullptr ? text : "";
        } else if (is_integer_type(p->type)) {
            p->numbers.at(0) = va_arg(args, int);
        } else {
            for (int i = 0; i < value_count(p->type); ++i) p->numbers.at(std::size_t(i)) = va_arg(args, double);
        }
    }
    va_end(args);
    changed_by_plugin(p);
    return kOfxStatOK;
}
OfxStatus m_num_keys(OfxParamHandle, unsigned int* n) {
    if (n != nullptr) *n = 0;
    return kOfxStatOK;
}
OfxStatus m_key_time(OfxParamHandle, unsigned int, OfxTime*) {
    return kOfxStatErrBadIndex;
}
OfxStatus m_key_index(OfxParamHandle, OfxTime, int, int*) {
    return kOfxStatFailed;
}
OfxStatus m_delete_key(OfxParamHandle, OfxTime) {
    return kOfxStatErrBadIndex;
}
OfxStatus m_delete_all(OfxParamHandle) {
    return kOfxStatOK;
}
OfxStatus m_copy(OfxParamHandle, OfxParamHandle, OfxTime, const OfxRangeD*) {
    return kOfxStatErrUnsupported;
}
OfxStatus m_edit_begin(OfxParamSetHandle, const char*) {
    return kOfxStatOK;
}
OfxStatus m_edit_end(OfxParamSetHandle) {
    return kOfxStatOK;
}

OfxStatus m_get_value_any_time(OfxParamHandle h, OfxTime, ...);

// Filled by position in the order of OfxParameterSuiteV1. m_unsupported_time stands in two places,
// for the derivative and for setting a value at a time, as the signatures are the same.
const OfxParameterSuiteV1 kParameterSuite = {
    m_define,      m_get_handle,   m_set_props,      m_props,         m_get_value,
    m_get_value_any_time, m_unsupported_time, m_unsupported_range, m_set_value, m_unsupported_time,
    m_num_keys,    m_key_time,     m_key_index,      m_delete_key,    m_delete_all,
    m_copy,        m_edit_begin,   m_edit_end};

OfxStatus m_get_value_any_time(OfxParamHandle h, OfxTime time, ...) {
    if (h == nullptr) return kOfxStatErrBadHandle;
    va_list args;
    va_start(args, time);
    const OfxStatus st = read_values(par(h), args, time);
    va_end(args);
    return st;
}

// ---- messages ---------------------------------------------------------------------------------------

OfxStatus g_message(void*, const char* type, const char*, const char* format, ...) {
    if (format == nullptr) return kOfxStatErrBadHandle;
    va_list args;
    va_start(args, format);
    char text[2048];
    // vsnprintf cuts longer text at 2047 characters and always ends it with a zero, so a long
    // message arrives shortened and does not overrun.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // The type goes in front, as in "type: text", which lets a test check the kind of message by
    // how the line begins.
    if (g_current_host != nullptr) g_current_host->add_message(std::string(type ? type : "") + ": " + text);
    return kOfxStatOK;
}

const OfxMessageSuiteV1 kMessageSuite = {g_message};

// Only version 1 of the four suites is offered. The null answer for other names and versions is
// how the standard lets a plug-in learn that a suite is not there.
const void* fetch_suite(OfxPropertySetHandle, const char* name, int version) {
    if (name == nullptr || version != 1) return nullptr;
    const std::string n = name;
    if (n == kOfxPropertySuite) return &kPropertySuite;
    if (n == kOfxImageEffectSuite) return &kImageEffectSuite;
    if (n == kOfxParameterSuite) return &kParameterSuite;
    if (n == kOfxMessageSuite) return &kMessageSuite;
    return nullptr;
}

// The instance a parameter belongs to, for the instance-changed actions of the plug-in's own edits.
std::map<const Param*, Instance*> g_param_owner;
std::mutex g_owner_mu;

}  // namespace

// ---- the host ---------------------------------------------------------------------------------------

TestHost::TestHost(const std::string& folder) {
    // The C callbacks have no host argument to go by and find the host through a global, so a
    // second host would take over the first one's messages and image count.
    if (g_current_host != nullptr) throw std::runtime_error("one test host at a time");
    fs::path binary;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        const std::string suffix = ".ofx.bundle";
        // A folder counts only if its name ends in the suffix and has something before it.
        // "Dotwright.ofx.bundle" leaves "Dotwright", so the binary sought inside is
        // "Dotwright.ofx". The search goes on when a bundle has no binary for this platform and
        // ends at the first that has one.
        if (!entry.is_directory() || name.size() <= suffix.size() ||
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
#if defined(_WIN32)
        const char* arch = "Win64";
#else
        const char* arch = "Linux-x86-64";
#endif
        const fs::path candidate =
            entry.path() / "Contents" / arch / (name.substr(0, name.size() - suffix.size()) + ".ofx");
        if (fs::is_regular_file(candidate)) {
            binary = candidate;
            break;
        }
    }
    if (binary.empty()) throw std::runtime_error("no OpenFX bundle below " + folder);
    std::string why;
    // The path is passed on as UTF-8 bytes. u8string has its own character type, so the bytes are
    // copied into a std::string one by one.
    const std::u8string utf8 = binary.u8string();
    library_ = dwhost::detail::open_module(std::string(utf8.begin(), utf8.end()), why);
    if (library_ == nullptr) throw std::runtime_error("cannot load " + binary.string() + ": " + why);
    // Set before start, because the plug-in may already send messages while it loads and describes
    // itself, and g_message drops them without a current host.
    g_current_host = this;
    try {
        start();
    } catch (const std::exception& e) {
        // The destructor does not run for an object whose constructor throws, so the library and
        // the global are given back here, and another host can then be made. The messages sent so
        // far join the error text, since after the throw there is no host left to ask for them.
        std::string said;
        for (const std::string& m : messages()) said += "; " + m;
        plugin_ = nullptr;
        dwhost::detail::close_module(library_);
        g_current_host = nullptr;
        throw std::runtime_error(e.what() + said);
    }
}

// Runs the opening calls in the order that the standard demands: host properties, OfxSetHost where
// it exists, the plug-in count and list, setHost, load, describe. An error is thrown, and the
// constructor does the cleaning up.
void TestHost::start() {
    host_props_.set_string(kOfxPropName, 0, "org.dotwright.TestHost");
    host_props_.set_string(kOfxPropLabel, 0, "Dotwright OpenFX test host");
    host_props_.set_int(kOfxImageEffectPropSupportsMultiResolution, 0, 1);
    host_props_.set_int(kOfxImageEffectPropSupportsTiles, 0, 1);
    host_props_.set_int(kOfxImageEffectPropSupportsMultipleClipDepths, 0, 0);
    host_ = {host_props_.handle(), fetch_suite};
    // Added to the standard later: the host must not count on it.
    if (auto set_host = reinterpret_cast<OfxSetHostFunc>(dwhost::detail::module_symbol(library_, "OfxSetHost")))
        if (set_host(&host_) != kOfxStatOK) throw std::runtime_error("OfxSetHost failed");
    auto count = reinterpret_cast<OfxGetNumberOfPluginsFunc>(dwhost::detail::module_symbol(library_, "OfxGetNumberOfPlugins"));
    auto get = reinterpret_cast<OfxGetPluginFunc>(dwhost::detail::module_symbol(library_, "OfxGetPlugin"));
    if (count == nullptr || get == nullptr) throw std::runtime_error("the binary exports no OpenFX entry points");
    // Takes the first plug-in with the image-effect API in version 1 and leaves the rest alone.
    // The pointer belongs to the library and is good only while that stays open.
    for (int i = 0; i < count() && plugin_ == nullptr; ++i) {
        const OfxPlugin* p = get(i);
        if (p != nullptr && std::strcmp(p->pluginApi, kOfxImageEffectPluginApi) == 0 && p->apiVersion == 1) plugin_ = p;
    }
    if (plugin_ == nullptr) throw std::runtime_error("the binary holds no image-effect plug-in");
    // The plug-in needs the host before its first action, because it fetches its suites through
    // fetch_suite in this structure.
    plugin_->setHost(&host_);
    if (OfxStatus st = call(kOfxActionLoad, nullptr, nullptr, nullptr); st != kOfxStatOK && st != kOfxStatReplyDefault)
        throw std::runtime_error("the load action failed (" + std::to_string(st) + ")");
    descriptor_.host = this;
    if (OfxStatus st = call(kOfxActionDescribe, &descriptor_, nullptr, nullptr); st != kOfxStatOK)
        throw std::runtime_error("the describe action failed (" + std::to_string(st) + ")");
}

// Unload must come before the library closes, as it runs code from it. The global is cleared last,
// so messages sent during unload still find the host.
TestHost::~TestHost() {
    if (plugin_ != nullptr) call(kOfxActionUnload, nullptr, nullptr, nullptr);
    if (library_ != nullptr) dwhost::detail::close_module(library_);
    g_current_host = nullptr;
}

OfxStatus TestHost::call(const char* action, Effect* effect, PropertySet* in, PropertySet* out) {
    return plugin_->mainEntry(action, effect != nullptr ? effect->handle() : nullptr, in ? in->handle() : nullptr,
                              out ? out->handle() : nullptr);
}

// The plug-in defines its clips and parameters straight into the given effect, which should be
// empty: a parameter defined there before would be refused as existing.
OfxStatus TestHost::describe_in_context(const std::string& context, Effect& effect) {
    effect.host = this;
    PropertySet in;
    in.set_string(kOfxImageEffectPropContext, 0, context);
    return call(kOfxImageEffectActionDescribeInContext, &effect, &in, nullptr);
}

void TestHost::add_message(const std::string& text) {
    std::lock_guard<std::mutex> lock(messages_mu_);
    messages_.push_back(text);
}

std::vector<std::string> TestHost::messages() const {
    std::lock_guard<std::mutex> lock(messages_mu_);
    return messages_;
}

// Images handed out and not yet released, over all instances and threads of this host.
int TestHost::images_out() const {
    return images_held.load();
}

std::unique_ptr<Instance> TestHost::create_instance(const std::string& context, const dwhost::Image& layer,
                                                    double pixel_aspect) {
    std::unique_ptr<Instance> inst(new Instance);
    inst->host_ = this;
    inst->layer_ = layer;
    inst->pixel_aspect_ = pixel_aspect;
    // Canonical coordinates carry the pixel aspect in x.
    const double canonical_width = layer.width * pixel_aspect;
    // Each instance has its own Effect and has the plug-in describe itself into it, so clips and
    // parameters need no copying from a shared description and edits do not reach another
    // instance.
    inst->effect_ = std::make_unique<Effect>();
    Effect& e = *inst->effect_;
    if (describe_in_context(context, e) != kOfxStatOK) throw std::runtime_error("describe in context failed");
    e.props.set_string(kOfxImageEffectPropContext, 0, context);
    e.props.set_double(kOfxImageEffectPropFrameRate, 0, 24);
    e.props.set_double(kOfxImageEffectPropProjectSize, 0, canonical_width);
    e.props.set_double(kOfxImageEffectPropProjectSize, 1, layer.height);
    e.props.set_double(kOfxImageEffectPropProjectOffset, 0, 0);
    e.props.set_double(kOfxImageEffectPropProjectOffset, 1, 0);
    e.props.set_double(kOfxImageEffectPropProjectPixelAspectRatio, 0, pixel_aspect);
    for (auto& [name, clip] : e.clips) {
        clip->props.set_string(kOfxPropName, 0, name);
        clip->props.set_int(kOfxImageClipPropConnected, 0, 1);
        clip->props.set_double(kOfxImagePropPixelAspectRatio, 0, pixel_aspect);
        clip->props.set_double(kOfxImageEffectPropFrameRate, 0, 24);
        // The clip's extent in canonical units, read back by e_clip_get_rod. A layer of 96 by 64
        // with pixel aspect 2 gives 0, 0, 192, 64.
        const double rod[4] = {0, 0, canonical_width, double(layer.height)};
        for (int i = 0; i < 4; ++i) clip->props.set_double("TestHostRoD", i, rod[i]);
    }
    // Values start at the defaults; positions given as a share of the project are made canonical.
    for (auto& p : e.params.params) {
        const int n = value_count(p->type);
        if (p->type == kOfxParamTypeString) {
            p->text = p->props.get_string(kOfxParamPropDefault);
            continue;
        }
        if (p->type == kOfxParamTypeGroup) continue;
        // The numbers get their full length here, since later edits go through at() and throw on a
        // missing component. Integer and double defaults sit in different vectors of the property,
        // hence the choice of getter below.
        p->numbers.assign(std::size_t(n), 0);
        for (int i = 0; i < n; ++i)
            p->numbers[std::size_t(i)] = is_integer_type(p->type) ? p->props.get_int(kOfxParamPropDefault, i)
                                                                  : p->props.get_double(kOfxParamPropDefault, i);
        if (p->type == kOfxParamTypeDouble2D &&
            p->props.get_string(kOfxParamPropDefaultCoordinateSystem) == kOfxParamCoordinatesNormalised) {
            // A default of 0.5, 0.5 on a layer of 96 by 64 with square pixels becomes 48, 32. This
            // must happen before the create action, in which the plug-in may already read its
            // values.
            p->numbers[0] *= canonical_width;
            p->numbers[1] *= layer.height;
        }
        std::lock_guard<std::mutex> lock(g_owner_mu);
        // Registered before the create action, so that a numeric value the plug-in sets while it
        // creates itself already leads to the instance-changed actions.
        g_param_owner[p.get()] = inst.get();
    }
    if (call(kOfxActionCreateInstance, &e, nullptr, nullptr) != kOfxStatOK)
        throw std::runtime_error("create instance failed");
    // Only the status of the answer is used; the preferences themselves are dropped, because the
    // depth and components of a render come from its FrameRequest.
    PropertySet prefs;
    if (OfxStatus st = call(kOfxImageEffectActionGetClipPreferences, &e, nullptr, &prefs);
        st != kOfxStatOK && st != kOfxStatReplyDefault)
        throw std::runtime_error("clip preferences failed");
    return inst;
}

// ---- instances --------------------------------------------------------------------------------------

namespace {

void changed_by_plugin(Param* p) {
    Instance* inst = nullptr;
    {
        // The lock covers the lookup alone. The notice below may make the plug-in set another
        // parameter, which comes back into this function and would wait for the same mutex.
        std::lock_guard<std::mutex> lock(g_owner_mu);
        const auto it = g_param_owner.find(p);
        if (it != g_param_owner.end()) inst = it->second;
    }
    if (inst != nullptr) inst->plugin_edited(p->name);
}

}  // namespace

Instance::~Instance() {
    // The effect is missing if creation stopped before it was made. The destroy action comes
    // first, while the parameters still exist and have an owner. The entries must go as well:
    // their keys are addresses, and a later parameter at the same address would otherwise lead to
    // a dead instance.
    if (effect_) {
        host_->call(kOfxActionDestroyInstance, effect_.get(), nullptr, nullptr);
        std::lock_guard<std::mutex> lock(g_owner_mu);
        for (auto& p : effect_->params.params) g_param_owner.erase(p.get());
    }
}

Param& Instance::param(const std::string& label) {
    // Tests name controls by the label a user sees. Groups are passed over, so a group with the
    // same label does not hide the control; among equal labels the first defined wins.
    for (auto& p : effect_->params.params)
        if (p->props.get_string(kOfxPropLabel) == label && p->type != kOfxParamTypeGroup) return *p;
    throw std::runtime_error("no parameter labelled \"" + label + "\"");
}

std::string Instance::choice(const std::string& label) {
    Param& p = param(label);
    // The stored number is the index of the option. An index past the options gives an empty
    // string.
    return p.props.get_string(kOfxParamPropChoiceOption, int(p.numbers.at(0)));
}

// Tells the plug-in of an edit between a begin and an end action, the frame that the standard asks
// for. The status returned is that of the middle action. Callers must not hold g_values_mu,
// because the plug-in reads values from within.
OfxStatus Instance::changed(const std::string& name, const char* reason) {
    PropertySet in;
    in.set_string(kOfxPropType, 0, kOfxTypeParameter);
    in.set_string(kOfxPropName, 0, name);
    in.set_string(kOfxPropChangeReason, 0, reason);
    in.set_double(kOfxPropTime, 0, 0);
    in.set_double(kOfxImageEffectPropRenderScale, 0, 1);
    in.set_double(kOfxImageEffectPropRenderScale, 1, 1);
    PropertySet begin;
    begin.set_string(kOfxPropChangeReason, 0, reason);
    host_->call(kOfxActionBeginInstanceChanged, effect_.get(), &begin, nullptr);
    const OfxStatus st = host_->call(kOfxActionInstanceChanged, effect_.get(), &in, nullptr);
    host_->call(kOfxActionEndInstanceChanged, effect_.get(), &begin, nullptr);
    return st;
}

// The reason tells the plug-in that the change was its own and not the user's. m_set_value gives
// this notice even when the value stays the same, so a plug-in that answers its own edits with
// further edits would go round without end.
void Instance::plugin_edited(const std::string& name) {
    changed(name, kOfxChangePluginEdited);
}

// Finds the option by its exact text and stores its index. An unknown option throws, so a misspelt
// name in a test stops it and does not render the default unnoticed.
OfxStatus Instance::set_choice(const std::string& label, const std::string& option) {
    Param& p = param(label);
    const int n = p.props.dimension(kOfxParamPropChoiceOption);
    for (int i = 0; i < n; ++i) {
        if (p.props.get_string(kOfxParamPropChoiceOption, i) != option) continue;
        {
            std::lock_guard<std::mutex> lock(g_values_mu);
            p.numbers.at(0) = i;
        }
        return changed(p.name, kOfxChangeUserEdited);
    }
    throw std::runtime_error("\"" + label + "\" has no option \"" + option + "\"");
}

// Sets the first component only; for a point or a colour the others keep their values. An integer
// parameter keeps the fraction in storage and loses it when the plug-in reads it. A parameter
// without numbers, such as a string, makes at() throw.
OfxStatus Instance::set_number(const std::string& label, double v) {
    Param& p = param(label);
    {
        std::lock_guard<std::mutex> lock(g_values_mu);
        p.numbers.at(0) = v;
    }
    return changed(p.name, kOfxChangeUserEdited);
}

OfxStatus Instance::set_string(const std::string& label, const std::string& text) {
    Param& p = param(label);
    {
        std::lock_guard<std::mutex> lock(g_values_mu);
        p.text = text;
    }
    return changed(p.name, kOfxChangeUserEdited);
}

// Replaces the whole animation, and an empty map removes it. Each key carries one number, so this
// suits parameters of a single value. The plug-in gets no notice; it sees the keys when it next
// reads a value at a time.
void Instance::set_keyframes(const std::string& label, const std::map<double, double>& keys) {
    Param& p = param(label);
    std::lock_guard<std::mutex> lock(g_values_mu);
    p.keys.clear();
    for (const auto& [time, v] : keys) p.keys[time] = {v};
}

dwhost::Image scale_layer(const dwhost::Image& layer, double scale) {
    // Written as a negation so that NaN, like a scale of 1 or more, returns the layer unchanged.
    if (!(scale < 1)) return layer;
    const double inverse = 1 / scale;
    const int whole = int(std::lround(inverse));
    // Scales of the form 1/n take the host library's own reduction: 0.5 gives an inverse of 2 and
    // is handled there. For 0.3 the inverse is 3.33 and lies 0.33 from 3, far beyond the
    // tolerance, so the area average below is used.
    if (std::abs(inverse - whole) <= 1e-5 * inverse) return dwhost::downsample_image(layer, whole, whole);
    // A started pixel counts as a whole one: 96 by 64 at 0.3 is 28.8 by 19.2 and becomes 29 by 20.
    // The small amount taken off keeps a product that lands just above a whole number through
    // rounding from adding a pixel.
    const int w = int(std::ceil(layer.width * scale - 1e-9)), h = int(std::ceil(layer.height * scale - 1e-9));
    // The share of source pixel `i` (0 <= i < size) in output pixel `o`, which spans [o, o + 1) / scale.
    const auto overlap = [inverse](int o, int i) {
        // At scale 0.75 output pixel 1 spans 1.333 to 2.667 of the source, so source pixels 1 and
        // 2 each have a share of 0.667. The outer max makes pixels that do not touch count as 0.
        return std::max(0.0, std::min(o * inverse + inverse, i + 1.0) - std::max(o * inverse, double(i)));
    };
    dwhost::Image out(w, h, layer.depth);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Colour is summed times alpha and divided by the summed alpha at the end, so
            // transparent pixels do not tint the result: an opaque red and a clear pixel of equal
            // weight give alpha 0.5 and red still 1.
            double a = 0, r = 0, g = 0, b = 0, covered = 0;
            for (int sy = int(std::floor(y * inverse));
                 sy < std::min(layer.height, int(std::ceil((y + 1) * inverse))); ++sy)
                for (int sx = int(std::floor(x * inverse));
                     sx < std::min(layer.width, int(std::ceil((x + 1) * inverse))); ++sx) {
                    const double weight = overlap(x, sx) * overlap(y, sy);
                    const dwhost::PixelF p = layer.pixel(sx, sy);
                    // The sum of shares that really fell on the layer. At width 96 and scale 0.3
                    // the last output pixel spans 93.33 to 96.67, of which 2.67 is covered;
                    // dividing by that keeps the edge from fading out.
                    covered += weight;
                    a += weight * p.a;
                    r += weight * p.r * p.a;
                    g += weight * p.g * p.a;
                    b += weight * p.b * p.a;
                }
            dwhost::PixelF o;
            if (covered > 0 && a > 0) o = {float(a / covered), float(r / a), float(g / a), float(b / a)};
            out.set_pixel(x, y, o);
        }
    return out;
}

// Asks the plug-in how far its output reaches. The rectangle is in canonical units, not in pixels,
// and the render scale is passed along only for information; render turns it into pixels. The
// caller should look at the status before using the rectangle.
OfxRectD Instance::region_of_definition(double time, double scale, OfxStatus* status) {
    PropertySet in, out;
    in.set_double(kOfxPropTime, 0, time);
    in.set_double(kOfxImageEffectPropRenderScale, 0, scale);
    in.set_double(kOfxImageEffectPropRenderScale, 1, scale);
    const OfxStatus st = host_->call(kOfxImageEffectActionGetRegionOfDefinition, effect_.get(), &in, &out);
    if (status != nullptr) *status = st;
    return {out.get_double(kOfxImageEffectPropRegionOfDefinition, 0), out.get_double(kOfxImageEffectPropRegionOfDefinition, 1),
            out.get_double(kOfxImageEffectPropRegionOfDefinition, 2), out.get_double(kOfxImageEffectPropRegionOfDefinition, 3)};
}

// Renders one frame and joins its tiles. Windows count y upward from the bottom, while the Frame
// keeps its top row first. Two threads may run this on one instance at once if each has its own
// Frame.
OfxStatus Instance::render(const FrameRequest& request, Frame& frame) {
    effect_->props.set_int("TestHostAbort", 0, abort ? 1 : 0);
    // The host scales the layer itself for a proxy render, as its own previews do.
    const dwhost::Image source = scale_layer(layer_, request.scale);
    OfxStatus st = kOfxStatOK;
    const OfxRectD rod = region_of_definition(request.time, request.scale, &st);
    if (st != kOfxStatOK) return st;
    // Canonical x carries the pixel aspect, so it is divided out again: with aspect 2 a region 192
    // wide at scale 1 gives 96 pixels. The y axis takes the scale alone.
    const double sx = request.scale / pixel_aspect_;
    // Edges are rounded outward, the size then being the difference. The 1e-9 goes against the
    // rounding, so that an edge a hair beyond a whole pixel through floating-point error does not
    // add one.
    frame.width = int(std::ceil(rod.x2 * sx - 1e-9)) - int(std::floor(rod.x1 * sx + 1e-9));
    frame.height = int(std::ceil(rod.y2 * request.scale - 1e-9)) - int(std::floor(rod.y1 * request.scale + 1e-9));
    // Starts at -1, a value no integer depth can give, so a pixel that no tile covered stands out
    // in a comparison.
    frame.rgba.assign(std::size_t(frame.width) * std::size_t(frame.height) * 4, -1.0f);
    std::vector<Window> tiles = request.tiles;
    if (tiles.empty()) tiles.push_back({0, 0, frame.width, frame.height});
    for (const Window& w : tiles)
        if (st = render_window(request, w, source, frame); st != kOfxStatOK) return st;
    return kOfxStatOK;
}

// Renders one tile: asks which part of the source is needed, builds the two buffers, runs the
// render action and copies the output into the frame. A failed action returns its status and
// leaves the frame's pixels in this window as they were.
OfxStatus Instance::render_window(const FrameRequest& request, const Window& window, const dwhost::Image& source,
                                  Frame& frame) {
    const double s = request.scale;
    PropertySet roi_in, roi_out;
    roi_in.set_double(kOfxPropTime, 0, request.time);
    roi_in.set_double(kOfxImageEffectPropRenderScale, 0, s);
    roi_in.set_double(kOfxImageEffectPropRenderScale, 1, s);
    const double sx = s / pixel_aspect_;  // canonical x to pixels
    // The window goes back from pixels to canonical units for the question: with aspect 2 and
    // scale 1, x from 50 to 96 becomes 100 to 192.
    const double region[4] = {window.x1 / sx, window.y1 / s, window.x2 / sx, window.y2 / s};
    for (int i = 0; i < 4; ++i) roi_in.set_double(kOfxImageEffectPropRegionOfInterest, i, region[i]);
    OfxStatus st = host_->call(kOfxImageEffectActionGetRegionsOfInterest, effect_.get(), &roi_in, &roi_out);
    if (st != kOfxStatOK && st != kOfxStatReplyDefault) return st;
    const std::string roi_name = std::string(kOfxImageClipPropRoI_) + kOfxImageEffectSimpleSourceClipName;
    // The source window is the render window itself unless the plug-in names a larger or smaller
    // region. A default reply, or an answer without four values for the clip, keeps it.
    Window want = window;
    if (st == kOfxStatOK && roi_out.dimension(roi_name) == 4)
        want = {int(std::floor(roi_out.get_double(roi_name, 0) * sx + 1e-9)),
                int(std::floor(roi_out.get_double(roi_name, 1) * s + 1e-9)),
                int(std::ceil(roi_out.get_double(roi_name, 2) * sx - 1e-9)),
                int(std::ceil(roi_out.get_double(roi_name, 3) * s - 1e-9))};
    // The source image covers what was asked for within the clip.
    const Window src_bounds{std::max(want.x1, 0), std::max(want.y1, 0), std::min(want.x2, source.width),
                            std::min(want.y2, source.height)};
    Buffer src = make_buffer(src_bounds, request);
    for (int y = src_bounds.y1; y < src_bounds.y2; ++y)
        for (int x = src_bounds.x1; x < src_bounds.x2; ++x) {
            // The layer's rows run from the top and OpenFX rows from the bottom: with 64 rows, y =
            // 0 reads row 63.
            const dwhost::PixelF px = source.pixel(x, source.height - 1 - y);
            unsigned char* p = src.pixel(x, y);
            // Four components are written premultiplied, as the image's properties declare. With
            // three there is no alpha to carry, so the colour goes in undimmed and the layer
            // counts as opaque.
            const double a = request.components == 4 ? px.a : 1.0;
            put(p, 0, request.depth, px.r * a);
            put(p, 1, request.depth, px.g * a);
            put(p, 2, request.depth, px.b * a);
            if (request.components == 4) put(p, 3, request.depth, px.a);
        }
    Buffer out = make_buffer(window, request);
    RenderCall call{&src, &out, pixel_aspect_};
    // Opens clipGetImage for this thread during the action and closes it right after. The call and
    // its buffers are locals, so the pointer must not outlive this function.
    t_call = &call;
    PropertySet in;
    in.set_double(kOfxPropTime, 0, request.time);
    in.set_string(kOfxImageEffectPropFieldToRender, 0, "OfxFieldNone");
    const int win[4] = {window.x1, window.y1, window.x2, window.y2};
    for (int i = 0; i < 4; ++i) in.set_int(kOfxImageEffectPropRenderWindow, i, win[i]);
    in.set_double(kOfxImageEffectPropRenderScale, 0, s);
    in.set_double(kOfxImageEffectPropRenderScale, 1, s);
    st = host_->call(kOfxImageEffectActionRender, effect_.get(), &in, nullptr);
    t_call = nullptr;
    if (st != kOfxStatOK) return st;
    for (int y = window.y1; y < window.y2; ++y)
        for (int x = window.x1; x < window.x2; ++x) {
            // A tile may reach past the frame; those pixels are rendered into the buffer but not
            // copied.
            if (x < 0 || y < 0 || x >= frame.width || y >= frame.height) continue;
            const unsigned char* p = out.pixel(x, y);
            // Flips back to top row first: in a frame 64 high, y = 0 lands in row 63. Each pixel
            // takes four floats, whatever the components of the request.
            float* f = frame.rgba.data() + (std::size_t(frame.height - 1 - y) * std::size_t(frame.width) + std::size_t(x)) * 4;
            for (int c = 0; c < 3; ++c) f[c] = float(get(p, c, request.depth));
            // Without an alpha component the pixel counts as opaque, so frames of three and four
            // components can be compared in the same way.
            f[3] = request.components == 4 ? float(get(p, 3, request.depth)) : 1.0f;
        }
    return kOfxStatOK;
}

}  // namespace ofxtest
