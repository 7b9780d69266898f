// The OpenFX entry points of Dotwright.ofx. The effect itself stays in its own module (Dotwright.so), driven
// through the headless host exactly as the command line drives it, so a frame rendered here is the frame
// `dotwright render` makes of the same layer.
#include "ofx/effect_link.h"
#include "ofx/image_transfer.h"
#include "ofx/param_map.h"

#include "frontend/errors.h"
#include "frontend/param_values.h"

#include "ofxapi/ofx_api.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#ifndef DW_VERSION_MAJOR
// The three version macros stand behind one test of the major number, so a build that sets
// DW_VERSION_MAJOR must set DW_VERSION_MINOR and DW_VERSION_TEXT as well; otherwise on_describe
// and g_plugin do not compile.
#define DW_VERSION_MAJOR 1
#define DW_VERSION_MINOR 0
#define DW_VERSION_TEXT "1.0"
#endif
#ifndef DW_OFX_IDENTIFIER
// Hosts store this identifier in saved projects and find the plug-in again by it, so changing it
// cuts existing projects off from the effect.
#define DW_OFX_IDENTIFIER "com.dotwright.Halftone"
#endif

namespace {

using dwofx::OfxKind;
using dwofx::OfxParamDecl;

constexpr const char* kPluginIdentifier = DW_OFX_IDENTIFIER;
constexpr const char* kPluginLabel = "Dotwright";
constexpr const char* kPluginGrouping = "Stylize";
// The effect's "supervised changes may move the output by themselves" flag (its dynamic-flag answer).
constexpr std::uint32_t kNonParamVary = 1u << 2;

// Set through set_host or OfxSetHost before the load action. The four suite pointers below are
// filled from it by fetch_suites, and of those only g_message may stay null while the plug-in
// runs.
const OfxHost* g_host = nullptr;
const OfxPropertySuiteV1* g_prop = nullptr;
const OfxImageEffectSuiteV1* g_effect = nullptr;
const OfxParameterSuiteV1* g_param = nullptr;
const OfxMessageSuiteV1* g_message = nullptr;

// What every instance reads and nobody changes between load and unload.
struct Catalogue {
    // Kept after loading because HostLease loads further hosts from the same path whenever an
    // instance has none idle.
    std::string module_path;
    std::vector<dwhost::ParamDesc> params;  // the effect's table, as the headless host read it
    std::vector<OfxParamDecl> decls;
};
// Built by on_load and dropped on unload. It is assigned only after the whole table has been read,
// so a null pointer means no usable effect, and main_entry then refuses everything except load and
// unload.
std::unique_ptr<Catalogue> g_catalogue;
// Hosts that know only the older normalised position type give and take the point as a share of the project.
bool g_point_normalised = false;

// ---- properties -------------------------------------------------------------------------------------

int prop_int(OfxPropertySetHandle props, const char* name, int index = 0, int fallback = 0) {
    // The fallback is returned explicitly on failure instead of v, so a call that fails after
    // writing to v cannot leak a half-read value. The same pattern serves the other property
    // readers.
    int v = fallback;
    if (props == nullptr || g_prop->propGetInt(props, name, index, &v) != kOfxStatOK) return fallback;
    return v;
}

double prop_double(OfxPropertySetHandle props, const char* name, int index = 0, double fallback = 0) {
    double v = fallback;
    if (props == nullptr || g_prop->propGetDouble(props, name, index, &v) != kOfxStatOK) return fallback;
    return v;
}

// A missing or null string reads as empty. The text is copied into a std::string because the
// pointer belongs to the host and may not stay valid past later suite calls.
std::string prop_string(OfxPropertySetHandle props, const char* name, int index = 0) {
    char* v = nullptr;
    if (props == nullptr || g_prop->propGetString(props, name, index, &v) != kOfxStatOK || v == nullptr) return {};
    return v;
}

void* prop_pointer(OfxPropertySetHandle props, const char* name) {
    void* v = nullptr;
    if (props == nullptr || g_prop->propGetPointer(props, name, 0, &v) != kOfxStatOK) return nullptr;
    return v;
}

// Does nothing when the host offers no message suite, so callers still have to return a failing
// status. The text is passed as an argument to a fixed "%s" format, which keeps percent signs in
// paths or error messages from being read as conversions.
void report(OfxImageEffectHandle effect, const std::string& text) {
    if (g_message != nullptr && g_message->message != nullptr)
        g_message->message(effect, kOfxMessageError, "", "Dotwright: %s", text.c_str());
}

// ---- instances --------------------------------------------------------------------------------------

struct Instance {
    OfxImageEffectHandle effect = nullptr;
    OfxImageClipHandle source = nullptr;
    OfxImageClipHandle output = nullptr;
    // Same length and order as g_catalogue->decls, so one index serves both. An entry is null when
    // the host gave no handle for that parameter, and users of the list test for that.
    std::vector<OfxParamHandle> handles;  // by decl

    // Loaded hosts not in use: each render, region query or change takes one for itself, so renders of this
    // instance run side by side, each with the values of its own time.
    std::mutex pool_mu;
    // Guarded by pool_mu. A host in here still carries the values of its last action, which is why
    // every lease is followed by configure before the host is asked for anything.
    std::vector<std::unique_ptr<dwhost::Host>> idle;
};

// A headless host of an instance for one action; back to the instance's pool afterwards.
class HostLease {
  public:
    // Takes the most recently returned host, or loads a new one when none is idle. The lock covers
    // only the pop: loading happens outside it, so a slow load does not hold up other actions that
    // could use the pool. With three renders at once and one idle host, one reuses it and two load
    // their own.
    explicit HostLease(Instance& instance) : instance_(instance) {
        {
            std::lock_guard<std::mutex> lock(instance.pool_mu);
            if (!instance.idle.empty()) {
                host_ = std::move(instance.idle.back());
                instance.idle.pop_back();
            }
        }
        if (!host_) host_ = std::make_unique<dwhost::Host>(dwhost::Host::load(g_catalogue->module_path));
    }
    // Runs on exceptions too, so a failed action also gives its host back. The lease keeps a
    // reference to the instance and must end before the instance is deleted.
    ~HostLease() {
        std::lock_guard<std::mutex> lock(instance_.pool_mu);
        try {
            // If the vector cannot grow, push_back throws before the pointer is moved from, so
            // host_ still owns the host and frees it with the lease. Catching here matters because
            // an exception leaving a destructor ends the process.
            instance_.idle.push_back(std::move(host_));
        } catch (...) {  // no room to keep it: the next action loads another
        }
    }
    HostLease(const HostLease&) = delete;
    HostLease& operator=(const HostLease&) = delete;
    dwhost::Host& operator*() { return *host_; }
    dwhost::Host* operator->() { return host_.get(); }

  private:
    Instance& instance_;
    std::unique_ptr<dwhost::Host> host_;
};

// Reads back the pointer that on_create_instance stored in the effect's property set. Null means
// that the handle has no property set or carries no instance, for example after destruction.
Instance* instance_of(OfxImageEffectHandle effect) {
    OfxPropertySetHandle props = nullptr;
    if (g_effect->getPropertySet(effect, &props) != kOfxStatOK) return nullptr;
    return static_cast<Instance*>(prop_pointer(props, kOfxPropInstanceData));
}

// ---- geometry ---------------------------------------------------------------------------------------

// Where the layer lies at the render scale, and the conversions between the host's coordinates (canonical:
// full-resolution units with the pixel aspect in x, y upwards; pixels: canonical times the render scale)
// and the effect's (layer pixels from the top-left corner).
struct Geometry {
    // Everything below is derived from this rectangle by geometry(). The defaults describe an
    // unscaled square-pixel layer at 24 frames a second, which on_instance_changed relies on when
    // no source is connected.
    OfxRectD rod{};  // the source's region of definition, canonical
    double par = 1, sx = 1, sy = 1;
    dwofx::PixelRect layer;  // at the render scale
    int full_w = 0, full_h = 0;
    dwhost::RenderOptions::Resolution res_x, res_y;
    int par_num = 1, par_den = 1;
    double fps = 24;
    OfxPointD project_offset{0, 0}, project_size{0, 0};

    // Flips y, so the top and bottom edges swap roles. With a layer of x 10..110 and y 20..220,
    // the pixel rectangle (10, 210, 20, 220) becomes left 0, top 0, right 10, bottom 10: the
    // layer's top-left corner.
    dwhost::Rect to_effect(const dwofx::PixelRect& r) const {
        return {r.x1 - layer.x1, layer.y2 - r.y2, r.x2 - layer.x1, layer.y2 - r.y1};
    }
    // The exact inverse of to_effect; both work in whole pixels, so a rectangle survives the round
    // trip unchanged.
    dwofx::PixelRect to_pixels(const dwhost::Rect& r) const {
        return {r.left + layer.x1, layer.y2 - r.bottom, r.right + layer.x1, layer.y2 - r.top};
    }
    // Only x carries the pixel aspect. At a scale of 0.5 and an aspect of 2, pixel column 100 lies
    // at canonical 100 * 2 / 0.5 = 400, while pixel row 100 lies at 200.
    OfxRectD to_canonical(const dwofx::PixelRect& r) const {
        return {r.x1 * par / sx, r.y1 / sy, r.x2 * par / sx, r.y2 / sy};
    }
    dwofx::PixelRect from_canonical(const OfxRectD& r) const {
        constexpr double slack = 1e-6;  // canonical values that are whole pixels stay whole
        // Rounds outwards so that the pixel rectangle covers the whole canonical one. The slack
        // works against that only for rounding noise: a left edge computed as 99.9999999 gives 100
        // rather than 99, and a right edge of 100.0000001 gives 100 rather than 101.
        return {int(std::floor(r.x1 * sx / par + slack)), int(std::floor(r.y1 * sy + slack)),
                int(std::ceil(r.x2 * sx / par - slack)), int(std::ceil(r.y2 * sy - slack))};
    }
    // A position parameter's value → full-resolution layer pixels from the top-left corner.
    dwhost::ParamValue point(double x, double y) const {
        // Normalised values are first turned into canonical ones, so that one conversion serves
        // both kinds of host. A share of 0.5 on a project 1920 wide with offset 0 becomes x = 960.
        if (g_point_normalised) {
            x = project_offset.x + x * project_size.x;
            y = project_offset.y + y * project_size.y;
        }
        // Measured from the layer's own corner, not the project's, and independent of the render
        // scale. For a layer spanning y 0..1080, a point at canonical y 1080 lands on row 0.
        return dwhost::ParamValue::point((x - rod.x1) / par, rod.y2 - y);
    }
    // OFX times count frames while the effect works in seconds: frame 48 at 24 frames a second is
    // 2 s.
    double seconds(OfxTime time) const { return fps > 0 ? time / fps : time / 24.0; }
};

// The resolution the effect is given for a render scale: 1/n when the scale is one (0.5, 0.25, 1/3 within
// a double's rounding), else the closest fraction with a denominator of at most kMaxScaleDenominator (0.75 is
// 3/4, 0.3 is 3/10), so that sizes, widths and offsets shrink with the picture exactly.
constexpr long kMaxScaleDenominator = 10000;
// Caps n in 1/n, so that an extremely small scale still gives a bounded denominator: 1e-6 is given
// to the effect as 1/65536.
constexpr long kMaxDownsample = 1L << 16;

// Tries 1/n first and falls back to a continued fraction. A scale that is zero, negative or not a
// number, and any scale of 1 or more, counts as full resolution.
dwhost::RenderOptions::Resolution resolution_of(double scale) {
    if (!(scale > 0) || scale >= 1) return {1, 1};
    const double inverse = 1.0 / scale;
    const long whole = std::clamp(std::lround(inverse), 1L, kMaxDownsample);
    // The tolerance is relative, so 0.333333 is still taken as 1/3, whereas 0.333 is too far off
    // and goes on to the fraction search. Scales below 1/10000 also stop here, since no fraction
    // within the denominator bound would suit them.
    if (std::abs(inverse - double(whole)) <= 1e-5 * inverse || inverse > double(kMaxScaleDenominator))
        return {1, int(whole)};
    // Continued fraction of the scale, stopped before the denominator passes the bound.
    long p0 = 0, q0 = 1, p1 = 1, q1 = 0;
    // Each step takes the whole part a of x and folds it into the last two convergents p0/q0 and
    // p1/q1. For 0.75 the whole parts are 0, 1 and 3, giving 0/1, then 1/1, then 3/4, where the
    // difference from the scale vanishes and the loop ends.
    double x = scale;
    for (int step = 0; step < 64; ++step) {
        const double a = std::floor(x);
        // Tested before a is converted to long, which also keeps the products below small.
        if (a > double(kMaxScaleDenominator)) break;  // the next denominator would pass the bound
        const long p2 = long(a) * p1 + p0, q2 = long(a) * q1 + q0;
        // Leaves p1/q1 at the last convergent whose denominator was within the bound, which is the
        // one returned.
        if (q2 > kMaxScaleDenominator) break;
        p0 = p1;
        q0 = q1;
        p1 = p2;
        q1 = q2;
        // The second test ends the expansion when x is whole; without it the next line would
        // divide by zero or by rounding noise.
        if (std::abs(double(p1) / double(q1) - scale) <= 1e-12 || x - a <= 1e-12) break;
        x = 1.0 / (x - a);
    }
    // The result has to be a positive fraction no larger than 1; anything else falls back to the
    // nearest 1/n.
    if (p1 <= 0 || q1 <= 0 || p1 > q1) return {1, int(whole)};
    return {int(p1), int(q1)};
}

// Gathers everything the conversions need for one time and render scale. It throws dwcli::CliError
// when the source has no region or an empty one, so a Geometry that is returned normally has
// positive sizes, aspect and frame rate.
Geometry geometry(const Instance& inst, OfxTime time, double sx, double sy) {
    Geometry g;
    g.sx = sx > 0 && std::isfinite(sx) ? sx : 1;
    g.sy = sy > 0 && std::isfinite(sy) ? sy : 1;
    OfxPropertySetHandle clip_props = nullptr;
    if (g_effect->clipGetPropertySet(inst.source, &clip_props) == kOfxStatOK) {
        g.par = prop_double(clip_props, kOfxImagePropPixelAspectRatio, 0, 1);
        // The fallback of 0 marks the clip's rate as unknown, so that the effect's own rate is
        // asked for below, and 24 is used only when both give nothing usable.
        g.fps = prop_double(clip_props, kOfxImageEffectPropFrameRate, 0, 0);
    }
    if (!(g.par > 0) || !std::isfinite(g.par)) g.par = 1;
    OfxPropertySetHandle effect_props = nullptr;
    if (g_effect->getPropertySet(inst.effect, &effect_props) == kOfxStatOK) {
        if (!(g.fps > 0)) g.fps = prop_double(effect_props, kOfxImageEffectPropFrameRate, 0, 24);
        g.project_offset = {prop_double(effect_props, kOfxImageEffectPropProjectOffset, 0),
                            prop_double(effect_props, kOfxImageEffectPropProjectOffset, 1)};
        g.project_size = {prop_double(effect_props, kOfxImageEffectPropProjectSize, 0),
                          prop_double(effect_props, kOfxImageEffectPropProjectSize, 1)};
    }
    if (!(g.fps > 0) || !std::isfinite(g.fps)) g.fps = 24;
    if (g_effect->clipGetRegionOfDefinition(inst.source, time, &g.rod) != kOfxStatOK)
        throw dwcli::CliError("the host gives no region of definition for the source clip");
    // Needs par, sx and sy already set, because from_canonical reads them from the same object.
    g.layer = g.from_canonical(g.rod);
    // The full size ignores the render scale and counts layer pixels: a region 1440 canonical
    // units wide with an aspect of 2 is 720 pixels. The layer rectangle above is at render scale,
    // so at a scale of 0.5 it is 360 wide.
    g.full_w = int(std::lround((g.rod.x2 - g.rod.x1) / g.par));
    g.full_h = int(std::lround(g.rod.y2 - g.rod.y1));
    if (g.full_w <= 0 || g.full_h <= 0 || g.layer.x2 <= g.layer.x1 || g.layer.y2 <= g.layer.y1)
        throw dwcli::CliError("the source clip is empty");
    g.res_x = resolution_of(g.sx);
    g.res_y = resolution_of(g.sy);
    // The aspect goes to the effect as a reduced fraction with four decimals of precision: 1.5
    // becomes 15000/10000 and then 3/2, and 1.0667 stays 10667/10000.
    g.par_num = int(std::lround(g.par * 10000));
    g.par_den = 10000;
    const int common = std::gcd(g.par_num, g.par_den);
    g.par_num /= common;
    g.par_den /= common;
    return g;
}

// The render options of a frame of this geometry: the layer arrives at the render resolution.
dwhost::RenderOptions render_options(const Geometry& g, OfxTime time) {
    // Shared by the region queries and the render, so that all three describe the same frame to
    // the effect. on_regions_of_interest and on_render add the output rectangle themselves;
    // on_region_of_definition leaves it at its default.
    dwhost::RenderOptions o;
    o.time = g.seconds(time);
    o.fps = g.fps;
    o.resolution_x = g.res_x;
    o.resolution_y = g.res_y;
    // The host hands over pictures already reduced to the render scale, so the effect is told that
    // its input is at the resolution above while full_width and full_height stay unreduced.
    o.input_downsampled = true;
    o.full_width = g.full_w;
    o.full_height = g.full_h;
    o.pixel_aspect_num = g.par_num;
    o.pixel_aspect_den = g.par_den;
    return o;
}

// The layer as pre-render sees it: its size alone.
dwhost::Image layer_size_only(const Geometry& g) {
    // Must match the size on_render gives its real layer, so that regions worked out in advance
    // fit the frame that is drawn later.
    dwhost::Image layer;
    layer.width = g.layer.x2 - g.layer.x1;
    layer.height = g.layer.y2 - g.layer.y1;
    return layer;
}

// ---- parameter values -------------------------------------------------------------------------------

struct Controls {
    std::vector<std::array<double, 3>> values;  // by decl, in the host's units
    std::string masks_file;
    std::string settings;
};

// Reads every control at one time into plain values, so the rest of an action works from a single
// snapshot. paramGetValueAtTime is variadic and checks no types: the pointers passed must fit the
// parameter type that define_param chose for the kind.
Controls read_controls(const Instance& inst, OfxTime time) {
    const auto& decls = g_catalogue->decls;
    Controls c;
    c.values.resize(decls.size());
    for (std::size_t i = 0; i < decls.size(); ++i) {
        OfxParamHandle h = inst.handles[i];
        if (h == nullptr) continue;
        auto& v = c.values[i];
        // The declared default goes in first, so a value the host fails to deliver keeps it.
        v = decls[i].default_value;
        switch (decls[i].kind) {
            case OfxKind::Choice:
            case OfxKind::Integer:
            case OfxKind::Boolean: {
                // These kinds are delivered as int, so they go through a local variable; passing
                // the address of the double would leave it with meaningless bits.
                int n = int(v[0]);
                if (g_param->paramGetValueAtTime(h, time, &n) == kOfxStatOK) v[0] = n;
                break;
            }
            case OfxKind::Double:
            case OfxKind::Angle:
                g_param->paramGetValueAtTime(h, time, &v[0]);
                break;
            case OfxKind::Rgb:
                g_param->paramGetValueAtTime(h, time, &v[0], &v[1], &v[2]);
                break;
            case OfxKind::Position:
                g_param->paramGetValueAtTime(h, time, &v[0], &v[1]);
                break;
            case OfxKind::MasksFile:
            case OfxKind::Settings: {
                char* text = nullptr;
                // The string belongs to the host, so it is copied at once into the snapshot. A
                // failed read leaves the field empty, which configure takes as no masks file.
                if (g_param->paramGetValueAtTime(h, time, &text) == kOfxStatOK && text != nullptr)
                    (decls[i].kind == OfxKind::MasksFile ? c.masks_file : c.settings) = text;
                break;
            }
            case OfxKind::Group:
                break;
        }
    }
    return c;
}

// Puts the controls on a host. With `inputs`, also the masks file and the settings text (which may fail on
// bad input: dwcli::CliError naming the file or setting).
void configure(dwhost::Host& h, const Controls& c, const Geometry& g, bool inputs) {
    // Leased hosts come with the values of an earlier action, so each run sets the size, the
    // masks, the path parameters and all linked controls anew. The settings text comes last, after
    // the controls it is applied on top of.
    const auto& decls = g_catalogue->decls;
    h.set_layer_size(g.full_w, g.full_h);
    // Without inputs or without a file name an empty list is set on purpose: it clears masks that
    // an earlier action left on the host.
    h.set_masks(inputs && !c.masks_file.empty() ? dwofx::masks_from_file(c.masks_file) : std::vector<dwhost::Mask>{});
    for (const dwhost::ParamDesc& p : h.params())
        if (p.kind == dwhost::ParamKind::Path) h.set_value(p.index, p.default_value);  // chosen by the settings only
    for (std::size_t i = 0; i < decls.size(); ++i) {
        const OfxParamDecl& s = decls[i];
        // A negative index marks a control that has no counterpart in the effect's table; it has
        // no value to pass on.
        if (s.effect_index < 0) continue;
        // Positions need the geometry to become layer pixels, so they cannot go through
        // to_effect_value like the others.
        h.set_value(s.effect_index, s.kind == OfxKind::Position ? g.point(c.values[i][0], c.values[i][1])
                                                                : dwofx::to_effect_value(s, c.values[i]));
    }
    if (inputs) dwcli::apply_settings(h, dwofx::settings_from_text(c.settings));
}

// What the effect disables is disabled in the host.
void show_control_states(const Instance& inst, const dwhost::Host& h) {
    // Expects a host whose states have just been refreshed by update_params_ui or user_change; it
    // only copies them over.
    const auto& decls = g_catalogue->decls;
    for (std::size_t i = 0; i < decls.size(); ++i) {
        if (decls[i].effect_index < 0 || inst.handles[i] == nullptr) continue;
        OfxPropertySetHandle props = nullptr;
        if (g_param->paramGetPropertySet(inst.handles[i], &props) != kOfxStatOK) continue;
        const int enabled = h.param(decls[i].effect_index).enabled() ? 1 : 0;
        // Writes only on a difference, which spares the host needless property changes. An
        // unreadable state counts as enabled, so a control the effect disables is still written.
        if (prop_int(props, kOfxParamPropEnabled, 0, 1) != enabled) g_prop->propSetInt(props, kOfxParamPropEnabled, 0, enabled);
    }
}

// ---- actions ----------------------------------------------------------------------------------------

OfxStatus fetch_suites() {
    // Runs on load because the host pointer is only known from then on. The message suite is left
    // out of the final test: without it the plug-in works but reports nothing.
    if (g_host == nullptr || g_host->fetchSuite == nullptr) return kOfxStatErrMissingHostFeature;
    g_prop = static_cast<const OfxPropertySuiteV1*>(g_host->fetchSuite(g_host->host, kOfxPropertySuite, 1));
    g_effect = static_cast<const OfxImageEffectSuiteV1*>(g_host->fetchSuite(g_host->host, kOfxImageEffectSuite, 1));
    g_param = static_cast<const OfxParameterSuiteV1*>(g_host->fetchSuite(g_host->host, kOfxParameterSuite, 1));
    g_message = static_cast<const OfxMessageSuiteV1*>(g_host->fetchSuite(g_host->host, kOfxMessageSuite, 1));
    if (g_prop == nullptr || g_effect == nullptr || g_param == nullptr) return kOfxStatErrMissingHostFeature;
    return kOfxStatOK;
}

// Loads the effect once to read its parameter table, then lets that host go; instances load their
// own through HostLease. The catalogue is built aside and published only at the end, so a failure
// leaves g_catalogue as it was.
OfxStatus on_load() {
    if (const OfxStatus st = fetch_suites(); st != kOfxStatOK) return st;
    std::string tried;
    auto c = std::make_unique<Catalogue>();
    c->module_path = dwofx::find_effect_module(tried);
    try {
        if (c->module_path.empty())
            throw dwhost::HostError("cannot find the effect module (looked at " + tried + ")");
        const dwhost::Host host = dwhost::Host::load(c->module_path);
        c->params = host.params();
        c->decls = dwofx::make_param_decls(c->params);
    } catch (const std::exception& e) {
        // No effect handle exists yet during load, hence the null. The error is turned into a
        // status here, so main_entry does not report it a second time.
        report(nullptr, e.what());
        return kOfxStatFailed;
    }
    g_catalogue = std::move(c);
    return kOfxStatOK;
}

// Fills in what holds for the plug-in in every context; clips and parameters follow in
// on_describe_in_context.
OfxStatus on_describe(OfxImageEffectHandle effect) {
    OfxPropertySetHandle props = nullptr;
    if (g_effect->getPropertySet(effect, &props) != kOfxStatOK) return kOfxStatErrBadHandle;
    g_prop->propSetString(props, kOfxPropLabel, 0, kPluginLabel);
    g_prop->propSetString(props, kOfxImageEffectPluginPropGrouping, 0, kPluginGrouping);
    g_prop->propSetString(props, kOfxPropPluginDescription, 0,
                          "Redraws the layer as print: halftone screens, element shapes, up to four inks, tone "
                          "controls and mask-driven edge effects.");
    const int version[3] = {DW_VERSION_MAJOR, DW_VERSION_MINOR, 0};
    g_prop->propSetIntN(props, kOfxPropVersion, 3, version);
    g_prop->propSetString(props, kOfxPropVersionLabel, 0, DW_VERSION_TEXT);
    g_prop->propSetString(props, kOfxImageEffectPropSupportedContexts, 0, kOfxImageEffectContextFilter);
    g_prop->propSetString(props, kOfxImageEffectPropSupportedContexts, 1, kOfxImageEffectContextGeneral);
    g_prop->propSetString(props, kOfxImageEffectPropSupportedPixelDepths, 0, kOfxBitDepthByte);
    g_prop->propSetString(props, kOfxImageEffectPropSupportedPixelDepths, 1, kOfxBitDepthShort);
    g_prop->propSetString(props, kOfxImageEffectPropSupportedPixelDepths, 2, kOfxBitDepthFloat);
    g_prop->propSetInt(props, kOfxImageEffectPluginPropSingleInstance, 0, 0);
    // Every render reads its own values into a host of its own; the effect spreads a frame over the
    // processors itself, so the host need not cut frames up for threads.
    g_prop->propSetString(props, kOfxImageEffectPluginRenderThreadSafety, 0, kOfxImageEffectRenderFullySafe);
    g_prop->propSetInt(props, kOfxImageEffectPluginPropHostFrameThreading, 0, 0);
    // Tiles are possible because on_render draws only the requested window, and
    // on_regions_of_interest tells the host how much of the source that window needs.
    g_prop->propSetInt(props, kOfxImageEffectPropSupportsTiles, 0, 1);
    g_prop->propSetInt(props, kOfxImageEffectPropSupportsMultiResolution, 0, 1);
    g_prop->propSetInt(props, kOfxImageEffectPropTemporalClipAccess, 0, 0);
    g_prop->propSetInt(props, kOfxImageEffectPropSupportsMultipleClipDepths, 0, 0);
    g_prop->propSetInt(props, kOfxImageEffectPropSupportsMultipleClipPARs, 0, 0);
    return kOfxStatOK;
}

// Used for source and output alike, so both accept the same components. HeldImage::view has to
// understand every format offered here and in on_describe.
OfxStatus define_clip(OfxImageEffectHandle effect, const char* name) {
    OfxPropertySetHandle props = nullptr;
    if (g_effect->clipDefine(effect, name, &props) != kOfxStatOK) return kOfxStatFailed;
    g_prop->propSetString(props, kOfxImageEffectPropSupportedComponents, 0, kOfxImageComponentRGBA);
    g_prop->propSetString(props, kOfxImageEffectPropSupportedComponents, 1, kOfxImageComponentRGB);
    g_prop->propSetInt(props, kOfxImageEffectPropSupportsTiles, 0, 1);
    g_prop->propSetInt(props, kOfxImageEffectPropTemporalClipAccess, 0, 0);
    return kOfxStatOK;
}

// Works in two passes over the kind: the first picks the OFX type, because the parameter must
// exist before it has a property set, and the second fills in the properties that only this type
// has. A new kind needs a case in both, and in read_controls.
OfxStatus define_param(OfxParamSetHandle set, const OfxParamDecl& s) {
    const char* type = nullptr;
    switch (s.kind) {
        case OfxKind::Choice:
            type = kOfxParamTypeChoice;
            break;
        case OfxKind::Double:
        case OfxKind::Angle:
            type = kOfxParamTypeDouble;
            break;
        case OfxKind::Integer:
            type = kOfxParamTypeInteger;
            break;
        case OfxKind::Boolean:
            type = kOfxParamTypeBoolean;
            break;
        case OfxKind::Rgb:
            type = kOfxParamTypeRGB;
            break;
        case OfxKind::Position:
            type = kOfxParamTypeDouble2D;
            break;
        case OfxKind::Group:
            type = kOfxParamTypeGroup;
            break;
        case OfxKind::MasksFile:
        case OfxKind::Settings:
            type = kOfxParamTypeString;
            break;
    }
    OfxPropertySetHandle p = nullptr;
    if (const OfxStatus st = g_param->paramDefine(set, type, s.name.c_str(), &p); st != kOfxStatOK) return st;
    g_prop->propSetString(p, kOfxPropLabel, 0, s.label.c_str());
    g_prop->propSetString(p, kOfxParamPropScriptName, 0, s.name.c_str());
    if (!s.hint.empty()) g_prop->propSetString(p, kOfxParamPropHint, 0, s.hint.c_str());
    if (!s.parent.empty()) g_prop->propSetString(p, kOfxParamPropParent, 0, s.parent.c_str());
    const auto& d = s.default_value;
    switch (s.kind) {
        case OfxKind::Choice:
            for (std::size_t i = 0; i < s.options.size(); ++i)
                g_prop->propSetString(p, kOfxParamPropChoiceOption, int(i), s.options[i].c_str());
            g_prop->propSetInt(p, kOfxParamPropDefault, 0, int(d[0]));
            break;
        case OfxKind::Double:
        case OfxKind::Angle:
            // An angle gets only its type and default; limits, digits and step are set for plain
            // doubles alone.
            g_prop->propSetString(p, kOfxParamPropDoubleType, 0,
                                  s.kind == OfxKind::Angle ? kOfxParamDoubleTypeAngle : kOfxParamDoubleTypePlain);
            g_prop->propSetDouble(p, kOfxParamPropDefault, 0, d[0]);
            if (s.kind == OfxKind::Double) {
                g_prop->propSetDouble(p, kOfxParamPropMin, 0, s.min);
                g_prop->propSetDouble(p, kOfxParamPropMax, 0, s.max);
                g_prop->propSetDouble(p, kOfxParamPropDisplayMin, 0, s.display_min);
                g_prop->propSetDouble(p, kOfxParamPropDisplayMax, 0, s.display_max);
                g_prop->propSetInt(p, kOfxParamPropDigits, 0, s.digits);
                // One step changes the last digit shown: 2 digits give a step of 0.01.
                g_prop->propSetDouble(p, kOfxParamPropIncrement, 0, std::pow(10.0, -s.digits));
            }
            break;
        case OfxKind::Integer:
            g_prop->propSetInt(p, kOfxParamPropDefault, 0, int(d[0]));
            g_prop->propSetInt(p, kOfxParamPropMin, 0, int(s.min));
            g_prop->propSetInt(p, kOfxParamPropMax, 0, int(s.max));
            g_prop->propSetInt(p, kOfxParamPropDisplayMin, 0, int(s.display_min));
            g_prop->propSetInt(p, kOfxParamPropDisplayMax, 0, int(s.display_max));
            break;
        case OfxKind::Boolean:
            g_prop->propSetInt(p, kOfxParamPropDefault, 0, d[0] != 0 ? 1 : 0);
            break;
        case OfxKind::Rgb:
            g_prop->propSetDoubleN(p, kOfxParamPropDefault, 3, d.data());
            break;
        case OfxKind::Position:
            // The default is the share of the layer the effect names (its middle); the value lives in the
            // host's canonical coordinates. Hosts older than the default coordinate system get the older
            // normalised type.
            if (g_prop->propSetString(p, kOfxParamPropDoubleType, 0, kOfxParamDoubleTypeXYAbsolute) == kOfxStatOK &&
                g_prop->propSetString(p, kOfxParamPropDefaultCoordinateSystem, 0, kOfxParamCoordinatesNormalised) ==
                    kOfxStatOK) {
                // The choice made here decides how Geometry::point later reads every position
                // value, so both branches set the flag explicitly.
                g_point_normalised = false;
            } else {
                g_prop->propSetString(p, kOfxParamPropDoubleType, 0, kOfxParamDoubleTypeNormalisedXYAbsolute);
                g_point_normalised = true;
            }
            g_prop->propSetDoubleN(p, kOfxParamPropDefault, 2, d.data());
            break;
        case OfxKind::Group:
            g_prop->propSetInt(p, kOfxParamPropGroupOpen, 0, s.group_open ? 1 : 0);
            break;
        case OfxKind::MasksFile:
            g_prop->propSetString(p, kOfxParamPropStringMode, 0, kOfxParamStringIsFilePath);
            g_prop->propSetInt(p, kOfxParamPropStringFilePathExists, 0, 1);
            g_prop->propSetString(p, kOfxParamPropDefault, 0, "");
            // A single text holds for all times, as the file name and the settings below are not
            // meant to be keyframed.
            g_prop->propSetInt(p, kOfxParamPropAnimates, 0, 0);
            break;
        case OfxKind::Settings:
            g_prop->propSetString(p, kOfxParamPropStringMode, 0, kOfxParamStringIsSingleLine);
            g_prop->propSetString(p, kOfxParamPropDefault, 0, "");
            g_prop->propSetInt(p, kOfxParamPropAnimates, 0, 0);
            break;
    }
    return kOfxStatOK;
}

// The declarations are defined in catalogue order, and the first one the host rejects ends the
// action with that status.
OfxStatus on_describe_in_context(OfxImageEffectHandle effect) {
    if (define_clip(effect, kOfxImageEffectSimpleSourceClipName) != kOfxStatOK ||
        define_clip(effect, kOfxImageEffectOutputClipName) != kOfxStatOK)
        return kOfxStatFailed;
    OfxParamSetHandle set = nullptr;
    if (g_effect->getParamSet(effect, &set) != kOfxStatOK) return kOfxStatErrBadHandle;
    for (const OfxParamDecl& s : g_catalogue->decls)
        if (const OfxStatus st = define_param(set, s); st != kOfxStatOK) return st;
    return kOfxStatOK;
}

// Ties an Instance to the host's effect handle: clips first, then parameter handles, then the
// pointer stored in the property set, and last the starting control states.
OfxStatus on_create_instance(OfxImageEffectHandle effect) {
    OfxPropertySetHandle props = nullptr;
    OfxParamSetHandle set = nullptr;
    if (g_effect->getPropertySet(effect, &props) != kOfxStatOK || g_effect->getParamSet(effect, &set) != kOfxStatOK)
        return kOfxStatErrBadHandle;
    auto inst = std::make_unique<Instance>();
    inst->effect = effect;
    if (g_effect->clipGetHandle(effect, kOfxImageEffectSimpleSourceClipName, &inst->source, nullptr) != kOfxStatOK ||
        g_effect->clipGetHandle(effect, kOfxImageEffectOutputClipName, &inst->output, nullptr) != kOfxStatOK)
        return kOfxStatErrBadHandle;
    const auto& decls = g_catalogue->decls;
    inst->handles.assign(decls.size(), nullptr);
    for (std::size_t i = 0; i < decls.size(); ++i)
        if (g_param->paramGetHandle(set, decls[i].name.c_str(), &inst->handles[i], nullptr) != kOfxStatOK)
            inst->handles[i] = nullptr;
    Instance* raw = inst.get();
    if (g_prop->propSetPointer(props, kOfxPropInstanceData, 0, raw) != kOfxStatOK) return kOfxStatFailed;
    // From here on the pointer in the host's property set is the owner, and on_destroy_instance
    // deletes it. Until the store above has succeeded, an early return still frees the instance.
    inst.release();
    // The control states of the values the instance starts with.
    try {
        HostLease h(*raw);
        // Masks and settings are left out: they may fail on bad input, and a faulty file should
        // not keep the controls from getting their states.
        configure(*h, read_controls(*raw, 0), geometry(*raw, 0, 1, 1), false);
        h->update_params_ui(0);
        show_control_states(*raw, *h);
    } catch (const std::exception&) {
        // No source yet: the states follow at the first change.
    }
    return kOfxStatOK;
}

// Clears the stored pointer before deleting, so a later instance_of on this handle finds null
// instead of freed memory. Deleting a null instance is harmless, so a handle without one still
// returns kOfxStatOK.
OfxStatus on_destroy_instance(OfxImageEffectHandle effect) {
    Instance* inst = instance_of(effect);
    OfxPropertySetHandle props = nullptr;
    if (g_effect->getPropertySet(effect, &props) == kOfxStatOK) g_prop->propSetPointer(props, kOfxPropInstanceData, 0, nullptr);
    delete inst;
    return kOfxStatOK;
}

// A control changed: the effect's reactions (a colour preset fills the inks) come back to the host as the
// plug-in's own edits, then the control states.
OfxStatus on_instance_changed(Instance& inst, OfxPropertySetHandle in) {
    if (prop_string(in, kOfxPropType) != kOfxTypeParameter) return kOfxStatReplyDefault;
    const std::string reason = prop_string(in, kOfxPropChangeReason);
    // The paramSetValue calls below make the host send this action again with this reason.
    // Returning here stops the effect's reactions from setting off further reactions.
    if (reason == kOfxChangePluginEdited) return kOfxStatOK;
    const std::string name = prop_string(in, kOfxPropName);
    const OfxTime time = prop_double(in, kOfxPropTime);
    const auto& decls = g_catalogue->decls;
    const auto it = std::find_if(decls.begin(), decls.end(), [&](const OfxParamDecl& s) { return s.name == name; });
    // Controls without a counterpart in the effect cannot trigger a reaction or alter a state.
    if (it == decls.end() || it->effect_index < 0) return kOfxStatOK;
    const std::size_t changed = std::size_t(it - decls.begin());
    HostLease h(inst);
    Geometry g;
    try {
        g = geometry(inst, time, 1, 1);
    } catch (const dwcli::CliError&) {
        // Nothing connected yet: the controls' states do not depend on the layer.
        g.rod = {0, 0, 1, 1};
        // A one-pixel layer stands in; the remaining fields keep the defaults of Geometry,
        // including 24 frames a second, since the failed call assigned nothing to g.
        g.layer = {0, 0, 1, 1};
        g.full_w = g.full_h = 1;
    }
    const Controls c = read_controls(inst, time);
    configure(*h, c, g, false);
    const double seconds = g.seconds(time);
    // Only a user's edit of a supervised control runs the effect's reaction. Other reasons, such
    // as a time change, must not rewrite controls and merely refresh the states in the other
    // branch.
    if (reason == kOfxChangeUserEdited && h->param(it->effect_index).supervised &&
        it->kind != OfxKind::Position) {
        h->user_change(it->effect_index, dwofx::to_effect_value(*it, c.values[changed]), seconds);
        bool editing = false;
        OfxParamSetHandle set = nullptr;
        for (std::size_t i = 0; i < decls.size(); ++i) {
            const OfxParamDecl& s = decls[i];
            if (s.effect_index < 0 || i == changed || s.kind == OfxKind::Position || inst.handles[i] == nullptr)
                continue;
            // Asks the effect for the value after its reaction and brings it into host units,
            // ready to be written back.
            const std::array<double, 3> now = dwofx::to_ofx_value(s, h->value(s.effect_index, seconds));
            // Compared in the effect's units, after both sides went through the same conversion,
            // so a mere rounding difference between the two unit systems does not count as an
            // edit.
            if (dwofx::to_effect_value(s, now) == dwofx::to_effect_value(s, c.values[i])) continue;
            // The edit group is opened at the first real difference, so a reaction that changes
            // nothing leaves no empty undo step. If the host cannot open one, the values are still
            // set, only ungrouped.
            if (!editing && g_param->paramEditBegin != nullptr && g_effect->getParamSet(inst.effect, &set) == kOfxStatOK)
                editing = g_param->paramEditBegin(set, "Dotwright") == kOfxStatOK;
            // paramSetValue is variadic as well, so the argument types must match the parameter:
            // doubles for numbers and colours, int for choices, integers and booleans.
            switch (s.kind) {
                case OfxKind::Double:
                case OfxKind::Angle:
                    g_param->paramSetValue(inst.handles[i], now[0]);
                    break;
                case OfxKind::Rgb:
                    g_param->paramSetValue(inst.handles[i], now[0], now[1], now[2]);
                    break;
                default:
                    g_param->paramSetValue(inst.handles[i], int(std::lround(now[0])));
                    break;
            }
        }
        // Ends the group only if one was really begun.
        if (editing) g_param->paramEditEnd(set);
    } else {
        h->update_params_ui(seconds);
    }
    show_control_states(inst, *h);
    return kOfxStatOK;
}

// Lets the effect say how far its result can reach, which may differ from the source's region. The
// effect's rectangle goes through pixels to canonical units, the form the host expects.
OfxStatus on_region_of_definition(Instance& inst, OfxPropertySetHandle in, OfxPropertySetHandle out) {
    const OfxTime time = prop_double(in, kOfxPropTime);
    const Geometry g = geometry(inst, time, prop_double(in, kOfxImageEffectPropRenderScale, 0, 1),
                                prop_double(in, kOfxImageEffectPropRenderScale, 1, 1));
    HostLease h(inst);
    // Includes masks and settings, unlike the control-state queries, because they can alter what
    // is drawn. A bad file or setting throws and is reported by main_entry.
    configure(*h, read_controls(inst, time), g, true);
    const dwhost::Image layer = layer_size_only(g);
    dwhost::RenderOptions o = render_options(g, time);
    const dwhost::RenderInfo info = h->pre_render(layer, o);
    const OfxRectD rod = g.to_canonical(g.to_pixels(info.max_result_rect));
    const double v[4] = {rod.x1, rod.y1, rod.x2, rod.y2};
    g_prop->propSetDoubleN(out, kOfxImageEffectPropRegionOfDefinition, 4, v);
    return kOfxStatOK;
}

// Answers which part of the source is needed for a requested part of the output, by running
// pre-render for that part without any pixels.
OfxStatus on_regions_of_interest(Instance& inst, OfxPropertySetHandle in, OfxPropertySetHandle out) {
    const OfxTime time = prop_double(in, kOfxPropTime);
    const Geometry g = geometry(inst, time, prop_double(in, kOfxImageEffectPropRenderScale, 0, 1),
                                prop_double(in, kOfxImageEffectPropRenderScale, 1, 1));
    OfxRectD region{};
    for (int i = 0; i < 4; ++i) (&region.x1)[i] = prop_double(in, kOfxImageEffectPropRegionOfInterest, i);
    HostLease h(inst);
    configure(*h, read_controls(inst, time), g, true);
    const dwhost::Image layer = layer_size_only(g);
    dwhost::RenderOptions o = render_options(g, time);
    // The request arrives in canonical units and is rounded outwards to whole pixels before the
    // flip, so the effect is asked for at least what the host wants.
    o.output_rect = g.to_effect(g.from_canonical(region));
    const dwhost::RenderInfo info = h->pre_render(layer, o);
    // The effect reads the request grown by the padding its elements need.
    const OfxRectD roi = g.to_canonical(g.to_pixels(info.input_request));
    const double v[4] = {roi.x1, roi.y1, roi.x2, roi.y2};
    // The property name is the standard prefix followed by the clip's name, so the answer applies
    // to the source clip.
    g_prop->propSetDoubleN(out, (std::string(kOfxImageClipPropRoI_) + kOfxImageEffectSimpleSourceClipName).c_str(), 4,
                           v);
    return kOfxStatOK;
}

OfxStatus on_clip_preferences(Instance& inst, OfxPropertySetHandle out) {
    // The output is declared premultiplied regardless of how the source arrives; HeldImage::view
    // reads the source's own state separately.
    g_prop->propSetString(out, kOfxImageEffectPropPreMultiplication, 0, kOfxImagePreMultiplied);
    // Drift and evolution move the output with time even where no control changes.
    try {
        HostLease h(inst);
        const Geometry g = geometry(inst, 0, 1, 1);
        configure(*h, read_controls(inst, 0), g, true);
        // A set flag makes the host treat each frame as different. Without it, a host may reuse
        // one frame for others whose controls are equal, and a moving pattern would stand still.
        const bool varying = (h->query_dynamic_flags(0) & kNonParamVary) != 0;
        g_prop->propSetInt(out, kOfxImageEffectFrameVarying, 0, varying ? 1 : 0);
    } catch (const std::exception&) {
        // Failures are swallowed here because this action also runs with no source connected.
        // Claiming variation costs only extra renders, while denying it could show stale frames.
        g_prop->propSetInt(out, kOfxImageEffectFrameVarying, 0, 1);  // not known: every frame its own
    }
    return kOfxStatOK;
}

// An image the host handed over, released on every way out.
class HeldImage {
  public:
    HeldImage(OfxImageClipHandle clip, OfxTime time) {
        // A failed fetch leaves no handle, which held() reports and the destructor skips. Whether
        // that is an error is up to the caller: on_render needs the output but can do without the
        // source.
        if (g_effect->clipGetImage(clip, time, nullptr, &handle_) != kOfxStatOK) handle_ = nullptr;
    }
    ~HeldImage() {
        if (handle_ != nullptr) g_effect->clipReleaseImage(handle_);
    }
    HeldImage(const HeldImage&) = delete;
    HeldImage& operator=(const HeldImage&) = delete;
    bool held() const { return handle_ != nullptr; }

    // The view of the image; throws dwcli::CliError for a format the plug-in did not offer.
    dwofx::OfxImageView view(const char* which) const {
        // Only points into the host's memory, so it must not be used once this HeldImage is gone.
        // Unreadable depth or components come back as empty strings and end in the errors below.
        dwofx::OfxImageView v;
        v.data = prop_pointer(handle_, kOfxImagePropData);
        v.bounds = {prop_int(handle_, kOfxImagePropBounds, 0), prop_int(handle_, kOfxImagePropBounds, 1),
                    prop_int(handle_, kOfxImagePropBounds, 2), prop_int(handle_, kOfxImagePropBounds, 3)};
        v.row_bytes = prop_int(handle_, kOfxImagePropRowBytes);
        const std::string depth = prop_string(handle_, kOfxImageEffectPropPixelDepth);
        const std::string components = prop_string(handle_, kOfxImageEffectPropComponents);
        if (depth == kOfxBitDepthByte)
            v.depth = dwofx::OfxDepth::Byte;
        else if (depth == kOfxBitDepthShort)
            v.depth = dwofx::OfxDepth::Short;
        else if (depth == kOfxBitDepthFloat)
            v.depth = dwofx::OfxDepth::Float;
        else
            throw dwcli::CliError(std::string("the ") + which + " image has the pixel depth \"" + depth +
                                  "\", which the plug-in does not take");
        if (components == kOfxImageComponentRGBA)
            v.components = 4;
        else if (components == kOfxImageComponentRGB)
            v.components = 3;
        else
            throw dwcli::CliError(std::string("the ") + which + " image has the components \"" + components +
                                  "\", which the plug-in does not take");
        v.premultiplied = prop_string(handle_, kOfxImageEffectPropPreMultiplication) == kOfxImagePreMultiplied;
        // A missing pointer is accepted when the bounds are empty, since there is nothing to read
        // or write then.
        if (v.data == nullptr && v.bounds.x2 > v.bounds.x1 && v.bounds.y2 > v.bounds.y1)
            throw dwcli::CliError(std::string("the ") + which + " image has no pixels");
        return v;
    }

  private:
    OfxPropertySetHandle handle_ = nullptr;
};

// Fetches the images, configures a leased host, converts the source into the effect's layer,
// renders the window and writes it back. The images are declared before the views that point into
// them and stay held until the function returns.
OfxStatus on_render(Instance& inst, OfxPropertySetHandle in) {
    const OfxTime time = prop_double(in, kOfxPropTime);
    const Geometry g = geometry(inst, time, prop_double(in, kOfxImageEffectPropRenderScale, 0, 1),
                                prop_double(in, kOfxImageEffectPropRenderScale, 1, 1));
    // Given in pixels at the render scale, so it is compared with g.layer directly and needs no
    // canonical conversion.
    const dwofx::PixelRect window{prop_int(in, kOfxImageEffectPropRenderWindow, 0),
                                  prop_int(in, kOfxImageEffectPropRenderWindow, 1),
                                  prop_int(in, kOfxImageEffectPropRenderWindow, 2),
                                  prop_int(in, kOfxImageEffectPropRenderWindow, 3)};
    const HeldImage output(inst.output, time);
    if (!output.held()) throw dwcli::CliError("the host gives no output image");
    const dwofx::OfxImageView out = output.view("output");
    const HeldImage source(inst.source, time);
    const std::optional<dwofx::OfxImageView> src =
        source.held() ? std::optional<dwofx::OfxImageView>(source.view("source")) : std::nullopt;

    HostLease h(inst);
    configure(*h, read_controls(inst, time), g, true);
    // Covers the whole layer even when only a tile is wanted. Its depth follows the output image,
    // so the effect renders at the precision that will be written.
    dwhost::Image layer(g.layer.x2 - g.layer.x1, g.layer.y2 - g.layer.y1, dwofx::host_depth(out.depth));
    // Without a source image the layer stays as it was constructed and the effect renders from
    // that.
    if (src) dwofx::read_layer(*src, g.layer, layer);
    dwhost::RenderOptions o = render_options(g, time);
    o.output_rect = g.to_effect(window);
    OfxImageEffectHandle effect = inst.effect;
    // Lets the effect ask the host during the render whether the user has cancelled. The suite
    // function is tested first, so a host without it counts as never aborting.
    o.abort = [effect] { return g_effect->abort != nullptr && g_effect->abort(effect) != 0; };
    const dwhost::Image result = h->render(layer, o);
    // Takes both rectangles, as the result is placed relative to the layer while the window limits
    // what is written.
    dwofx::write_output(result, g.layer, window, out);
    return kOfxStatOK;
}

// The single door for all host actions. Actions on the plug-in or a descriptor come first, then
// those that need an Instance. Each handler may throw: the exceptions are turned into a message
// and a status here, as none may cross the C interface into the host.
OfxStatus main_entry(const char* action, const void* handle, OfxPropertySetHandle in, OfxPropertySetHandle out) {
    if (action == nullptr) return kOfxStatErrUnknown;
    auto effect = static_cast<OfxImageEffectHandle>(const_cast<void*>(handle));
    const std::string a = action;
    try {
        if (a == kOfxActionLoad) return on_load();
        if (a == kOfxActionUnload) {
            g_catalogue.reset();
            return kOfxStatOK;
        }
        // Covers actions sent after a failed load or after unload, since every handler below reads
        // the catalogue.
        if (g_catalogue == nullptr) return kOfxStatFailed;
        if (a == kOfxActionDescribe) return on_describe(effect);
        if (a == kOfxImageEffectActionDescribeInContext) return on_describe_in_context(effect);
        if (a == kOfxActionCreateInstance) return on_create_instance(effect);
        if (a == kOfxActionDestroyInstance) return on_destroy_instance(effect);
        // Looked up only now, because describe actions get a descriptor that has no instance, and
        // creation is what makes one.
        Instance* inst = instance_of(effect);
        if (inst == nullptr) return kOfxStatReplyDefault;
        if (a == kOfxActionInstanceChanged) return on_instance_changed(*inst, in);
        if (a == kOfxImageEffectActionGetRegionOfDefinition) return on_region_of_definition(*inst, in, out);
        if (a == kOfxImageEffectActionGetRegionsOfInterest) return on_regions_of_interest(*inst, in, out);
        if (a == kOfxImageEffectActionGetClipPreferences) return on_clip_preferences(*inst, out);
        if (a == kOfxImageEffectActionRender) return on_render(*inst, in);
    } catch (const std::bad_alloc&) {
        report(effect, "not enough memory");
        return kOfxStatErrMemory;
    } catch (const dwhost::HostError& e) {
        // A HostError can itself mean that memory ran out inside the effect; its code keeps that
        // distinct, so the host may free memory and try again.
        report(effect, e.what());
        return e.code() == dwhost::kOutOfMemoryCode ? kOfxStatErrMemory : kOfxStatFailed;
    } catch (const std::exception& e) {
        report(effect, e.what());
        return kOfxStatFailed;
    } catch (...) {
        report(effect, "an unknown failure");
        return kOfxStatFailed;
    }
    // Actions not handled above get the host's default behaviour, which OFX expects for anything a
    // plug-in does not implement.
    return kOfxStatReplyDefault;
}

// Called by the host before the load action; it only stores the pointer, and the suites are
// fetched in on_load.
void set_host(OfxHost* host) {
    g_host = host;
}

// A static object, because the host keeps the pointer returned by OfxGetPlugin and calls set_host
// and main_entry through it.
OfxPlugin g_plugin = {kOfxImageEffectPluginApi, kOfxImageEffectPluginApiVersion, kPluginIdentifier,
                      DW_VERSION_MAJOR,         DW_VERSION_MINOR,                set_host,
                      main_entry};

}  // namespace

#if defined(_WIN32)
#define DW_OFX_EXPORT extern "C" __declspec(dllexport)
#else
// C linkage keeps the names unmangled, and default visibility keeps the symbols findable when the
// rest of the library is built with hidden ones.
#define DW_OFX_EXPORT extern "C" __attribute__((visibility("default")))
#endif

DW_OFX_EXPORT int OfxGetNumberOfPlugins(void) {
    return 1;
}

// Valid only for index 0, in step with the count above; any other index gives null.
DW_OFX_EXPORT OfxPlugin* OfxGetPlugin(int nth) {
    return nth == 0 ? &g_plugin : nullptr;
}

// The entry point of newer hosts, called before the plug-ins are listed. It stores the same
// pointer as set_host, so either route is enough for fetch_suites.
DW_OFX_EXPORT OfxStatus OfxSetHost(const OfxHost* host) {
    g_host = host;
    return kOfxStatOK;
}
