// Loading the effect module, the parameter store and the commands around it, and frame rendering.
#include "host_internal.h"

#include "gpu_device_opencl.h"
#include "module_library.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <sstream>

namespace dwhost {

// ---- small helpers ----------------------------------------------------------------------------------

namespace {

// The innermost command running on this thread, or null when none is. Being thread-local, it keeps
// commands sent from different threads from seeing each other; current_command() hands it out.
thread_local Command* t_current = nullptr;

// Remembers the previous command and puts it back on destruction, so a command sent from inside
// another one restores the outer one, also when an exception unwinds the call.
struct CurrentGuard {
    Command* saved;
    explicit CurrentGuard(Command* c) : saved(t_current) { t_current = c; }
    ~CurrentGuard() { t_current = saved; }
};

// 16.16 fixed point: 1.5 becomes 1.5 × 65536 = 98304. NaN and infinities become 0. The clamp comes
// before the cast because converting a double beyond the integer's range is undefined; values past
// about ±32768 therefore saturate.
PF_Fixed to_fixed(double v) {
    if (!std::isfinite(v)) return 0;
    double f = std::round(v * 65536.0);
    f = std::clamp(f, double(std::numeric_limits<A_long>::min()), double(std::numeric_limits<A_long>::max()));
    return PF_Fixed(f);
}

// Halves round away from zero, so 2.5 gives 3 and -2.5 gives -3. The result is clamped before the
// cast for the same reason as in to_fixed, and a non-finite value gives 0.
A_long to_long(double v) {
    if (!std::isfinite(v)) return 0;
    double r = std::round(v);
    return A_long(std::clamp(r, double(std::numeric_limits<A_long>::min()),
                             double(std::numeric_limits<A_long>::max())));
}

// Color channel on the 0..255 scale: 254.6 gives 255, -3 gives 0 and 300 gives 255. Positive
// infinity counts as non-finite and gives 0, not 255.
A_u_char to_byte(double v) {
    if (!std::isfinite(v)) return 0;
    return A_u_char(std::clamp(std::round(v), 0.0, 255.0));
}

// Fixed and float sliders fold into one kind here, so code that has to pick the right union member
// of a PF_ParamDef (fill_def, read_def) switches on param_type instead. Unknown types become
// Other, which cb_add_param refuses.
ParamKind kind_of(PF_ParamType type) {
    switch (type) {
        case PF_Param_LAYER:
            return ParamKind::Layer;
        case PF_Param_SLIDER:
            return ParamKind::IntSlider;
        case PF_Param_FIX_SLIDER:
        case PF_Param_FLOAT_SLIDER:
            return ParamKind::FloatSlider;
        case PF_Param_ANGLE:
            return ParamKind::Angle;
        case PF_Param_CHECKBOX:
            return ParamKind::Checkbox;
        case PF_Param_COLOR:
            return ParamKind::Color;
        case PF_Param_POINT:
            return ParamKind::Point;
        case PF_Param_POPUP:
            return ParamKind::Popup;
        case PF_Param_NO_DATA:
            return ParamKind::NoData;
        case PF_Param_PATH:
            return ParamKind::Path;
        case PF_Param_GROUP_START:
            return ParamKind::GroupStart;
        case PF_Param_GROUP_END:
            return ParamKind::GroupEnd;
        default:
            return ParamKind::Other;
    }
}

// Splits popup text at each '|' and keeps empty items: "A||B" gives three. An empty string gives
// one empty item and a null pointer gives none, which matters because cb_add_param compares the
// count with the effect's own.
std::vector<std::string> split_items(const char* text) {
    std::vector<std::string> items;
    if (!text) return items;
    std::string s(text), cur;
    for (char ch : s) {
        if (ch == '|') {
            items.push_back(cur);
            cur.clear();
        } else {
            cur += ch;
        }
    }
    // The last item has no separator after it and has to be added here; N separators make N + 1
    // items.
    items.push_back(cur);
    return items;
}

std::string rect_text(const Rect& r) {
    std::ostringstream o;
    o << "(" << r.left << ", " << r.top << ")-(" << r.right << ", " << r.bottom << ")";
    return o.str();
}

// Rectangles that do not meet give an empty result, not a negative one. For (0, 0)-(10, 10) and
// (20, 0)-(30, 10) the raw result has left 20 and right 10; right is then raised to 20, so the
// width is 0.
Rect intersect(const Rect& a, const Rect& b) {
    Rect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
           std::min(a.bottom, b.bottom)};
    if (r.right < r.left) r.right = r.left;
    if (r.bottom < r.top) r.bottom = r.top;
    return r;
}

// Pixel count without overflow, for rectangles anywhere in the coordinate range.
double area(const Rect& r) {
    // The subtraction is done in 64 bits because right - left can reach 4294967295, and the
    // product in double because it can pass the 64-bit range. A rectangle inverted both ways would
    // come out positive, so callers reject negative sizes first.
    return double(std::int64_t(r.right) - r.left) * double(std::int64_t(r.bottom) - r.top);
}

// An empty rectangle collapsed onto its top-left corner, so that its width and height cannot overflow.
Rect collapse_empty(Rect r) {
    // A rectangle of zero height may still span the whole coordinate range, and its width would
    // not fit an int. With both sides at zero, later width() and height() calls are harmless.
    if (area(r) == 0) r.right = r.left, r.bottom = r.top;
    return r;
}

Rect from_pf(const PF_LRect& r) {
    return {r.left, r.top, r.right, r.bottom};
}
PF_LRect to_pf(const Rect& r) {
    return {r.left, r.top, r.right, r.bottom};
}

// Largest buffer the host hands out; requests beyond it are cut to the layer or refused.
// The largest world the host hands out: twice the command's default image limit (16384 × 16384), room
// for an effect that grows the frame. Below it, allocation failures are reported in words.
constexpr double kMaxWorldPixels = 2.0 * 16384 * 16384;

}  // namespace

// Null when no command is running on the calling thread.
Command* current_command() {
    return t_current;
}

// Run by the callbacks before they do their work. The on_call hook sees the call even when it is
// about to be failed; then a call listed in out_of_memory_at gets PF_Err_OUT_OF_MEMORY. No fault
// is zero, so callers can write "if (fault) return fault".
PF_Err injected_fault(const Host::Impl& h, HostCall call) {
    if (h.options.on_call) h.options.on_call(call);
    return h.options.out_of_memory_at.count(call) ? PF_Err_OUT_OF_MEMORY : PF_Err_NONE;
}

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

// The reverse of init_command, which stores the Command's own address in effect_ref. A Command
// must therefore stay where it is from init_command until its call returns. Null, or memory
// without the magic value, gives null, which the callbacks answer with PF_Err_BAD_CALLBACK_PARAM.
Command* Command::from(PF_ProgPtr effect_ref) {
    auto* c = reinterpret_cast<Command*>(effect_ref);
    if (!c || c->magic != kMagic) return nullptr;
    return c;
}

// Words for the codes the host knows; any other code is still shown by its number, so a message
// built by Impl::fail does not lose it.
std::string error_code_text(int code) {
    switch (code) {
        case PF_Err_NONE:
            return "no error";
        case PF_Err_OUT_OF_MEMORY:
            return "out of memory";
        case PF_Err_INTERNAL_STRUCT_DAMAGED:
            return "internal structure damaged";
        case PF_Err_INVALID_INDEX:
            return "invalid index";
        case PF_Err_UNRECOGNIZED_PARAM_TYPE:
            return "unrecognized parameter type";
        case PF_Err_INVALID_CALLBACK:
            return "invalid callback";
        case PF_Err_BAD_CALLBACK_PARAM:
            return "bad callback parameter";
        case PF_Interrupt_CANCEL:
            return "user cancelled";
        case PF_Err_CANNOT_PARSE_KEYFRAME_TEXT:
            return "cannot parse keyframe text";
        default:
            return "error " + std::to_string(code);
    }
}

const char* kind_name(ParamKind kind) {
    switch (kind) {
        case ParamKind::Layer:
            return "layer";
        case ParamKind::NoData:
            return "custom control";
        case ParamKind::Popup:
            return "popup";
        case ParamKind::FloatSlider:
            return "float slider";
        case ParamKind::IntSlider:
            return "integer slider";
        case ParamKind::Angle:
            return "angle";
        case ParamKind::Checkbox:
            return "checkbox";
        case ParamKind::Color:
            return "color";
        case ParamKind::Point:
            return "point";
        case ParamKind::Path:
            return "mask";
        case ParamKind::GroupStart:
            return "group start";
        case ParamKind::GroupEnd:
            return "group end";
        case ParamKind::Other:
            return "other";
    }
    return "other";
}

bool ParamDesc::enabled() const {
    return (ui_flags & PF_PUI_DISABLED) == 0;
}

// Popup values count from 1, so the item at vector position 0 is returned as 1 and 0 means not
// found. Separators cannot be chosen but keep their place in the numbering.
int ParamDesc::find_popup_item(const std::string& text) const {
    for (std::size_t i = 0; i < popup_items.size(); ++i)
        if (popup_items[i] == text && !is_separator(text)) return int(i) + 1;
    return 0;
}

// Compares totals of things taken and given back. Layer requests, output check-outs, refused
// suites and failed parameter check-outs are left out because nothing has to be returned for them.
// One check-in without a check-out makes the result false even if the totals agree.
bool CheckoutCounts::balanced() const {
    return param_checkouts == param_checkins && pixel_checkouts == pixel_checkins &&
           path_checkouts == path_checkins && suite_acquires == suite_releases &&
           seg_prepares == seg_cleanups && drawbot_objects_made == drawbot_objects_released &&
           surface_pushes == surface_pops && unmatched_checkins == 0;
}

// Pairs read as taken/returned, so "params 5/4" means that one parameter is still out.
std::string CheckoutCounts::describe() const {
    std::ostringstream o;
    o << "params " << param_checkouts << "/" << param_checkins << " (errors " << param_checkout_errors << ")"
      << ", layer requests " << layer_checkouts << ", pixels " << pixel_checkouts << "/" << pixel_checkins
      << ", outputs " << output_checkouts << ", paths " << path_checkouts << "/" << path_checkins
      << ", suites " << suite_acquires << "/" << suite_releases << " (refused " << suite_refusals << ")"
      << ", segments " << seg_prepares << "/" << seg_cleanups << ", drawbot objects " << drawbot_objects_made
      << "/" << drawbot_objects_released << ", surface states " << surface_pushes << "/" << surface_pops
      << ", unmatched " << unmatched_checkins;
    return o.str();
}

// ---- worlds -------------------------------------------------------------------------------------------

PF_PixelFormat pixel_format_of(PixelDepth depth) {
    switch (depth) {
        case PixelDepth::U8:
            return PF_PixelFormat_ARGB32;
        case PixelDepth::U16:
            return PF_PixelFormat_ARGB64;
        case PixelDepth::F32:
            return PF_PixelFormat_ARGB128;
    }
    return PF_PixelFormat_ARGB32;
}

// The world's data points into image and reserved0 points back at this object, so an OwnedWorld
// must not be moved or copied while the effect can reach it. make_world_or_null keeps each one on
// the heap for that reason.
OwnedWorld::OwnedWorld(int width, int height, PixelDepth depth) : image(width, height, depth) {
    format = pixel_format_of(depth);
    world.reserved0 = this;
    // Only 16-bit worlds carry the deep flag; a 32-bit float world has none of its own here and is
    // told apart by the format field.
    world.world_flags = PF_WorldFlag_WRITEABLE | (depth == PixelDepth::U16 ? PF_WorldFlag_DEEP : 0);
    // An image with no pixels gives the effect a null pointer; the data pointer of an empty vector
    // is unspecified.
    world.data = image.data.empty() ? nullptr : reinterpret_cast<PF_PixelPtr>(image.data.data());
    world.rowbytes = A_long(image.rowbytes);
    world.width = width;
    world.height = height;
    world.extent_hint = {0, 0, width, height};
    world.pix_aspect_ratio = {1, 1};
}

// Turns running out of memory, and nothing else, into a null result with the reason in *failure;
// any other HostError passes through. The render callbacks put the text in
// RenderState::memory_failure and answer PF_Err_OUT_OF_MEMORY, and run_frame later throws the text
// as its error.
std::unique_ptr<OwnedWorld> make_world_or_null(int width, int height, PixelDepth depth, std::string* failure) {
    try {
        return std::make_unique<OwnedWorld>(width, height, depth);
    } catch (const HostError& e) {
        if (e.code() != kOutOfMemoryCode) throw;
        if (failure) *failure = e.what();
    } catch (const std::bad_alloc&) {
        if (failure) *failure = out_of_memory_text(width, height, depth_name(depth), sizeof(OwnedWorld));
    }
    return nullptr;
}

// Finds the host's object behind a world the effect passes back. The address comparison catches a
// copy of the struct: the copy carries the same reserved0 pointer but lies elsewhere, so it gives
// null.
OwnedWorld* OwnedWorld::from(const PF_EffectWorld* world) {
    if (!world) return nullptr;
    auto* w = static_cast<OwnedWorld*>(world->reserved0);
    if (!w || w->magic != kMagic || &w->world != world) return nullptr;
    return w;
}

// ---- module loading -----------------------------------------------------------------------------------

namespace {

// Called by the module from inside its entry function; inPtr is the Registration that Host::load
// passed in. Strings are copied and null ones become empty, so nothing kept here refers to the
// module's memory.
PF_Err registration_cb(PF_PluginDataPtr inPtr, const A_u_char* name, const A_u_char* match_name,
                       const A_u_char* category, const A_u_char* entry_point, A_long kind, A_long api_major,
                       A_long api_minor, A_long reserved_info, const A_u_char* support_url) {
    auto* reg = static_cast<Registration*>(inPtr);
    if (!reg) return PF_Err_BAD_CALLBACK_PARAM;
    auto text = [](const A_u_char* s) {
        return s ? std::string(reinterpret_cast<const char*>(s)) : std::string();
    };
    reg->name = text(name);
    reg->match_name = text(match_name);
    reg->category = text(category);
    reg->entry_point = text(entry_point);
    reg->kind = std::uint32_t(kind);
    reg->api_version = api_major;
    reg->api_subversion = api_minor;
    reg->reserved_info = reserved_info;
    reg->support_url = text(support_url);
    return PF_Err_NONE;
}

}  // namespace

// Undoes what Host::load got done, in reverse: device, sequence, global, module. load can throw
// half-way, so each step depends on its own flag. If parameter set-up fails, for example,
// global_started is true and sequence_started false, and the effect gets the global set-down
// alone. Error codes the effect returns are ignored.
Host::Impl::~Impl() {
    if (!library) return;
    // The instance and then the module are set down, as when the real host closes a project and quits.
    try {
        if (main) retire_opencl_device(*this);
        if (main && sequence_started) {
            Command c;
            init_command(c, 0, fps);
            call(c, PF_Cmd_SEQUENCE_SETDOWN, nullptr, nullptr);
        }
        if (main && global_started) {
            Command c;
            init_command(c, 0, fps);
            call(c, PF_Cmd_GLOBAL_SETDOWN, nullptr, nullptr);
        }
    } catch (...) {
        // Nothing to report from a destructor; the module is unloaded regardless.
    }
    // Must come last: main and the entry points used above lie inside the module.
    detail::close_module(library);
}

// Does not return: it throws a HostError that carries the code. Until the registration is stored
// in the Impl the module is named by its path, afterwards by its registered name.
void Host::Impl::fail(const std::string& step, PF_Err err, PF_OutData* out) const {
    std::string who = registration.name.empty() ? "effect module '" + path + "'" : registration.name;
    std::string text = who + ": " + step + " failed with host error " + std::to_string(err) + " (" +
                       error_code_text(err) + ")";
    if (out) {
        // The effect filled this buffer, so the last place is set to zero before the text is read
        // as a C string.
        out->return_msg[PF_MAX_EFFECT_MSG_LEN] = 0;
        if (out->return_msg[0]) text += ": " + std::string(out->return_msg);
    }
    throw HostError(text, err);
}

// Opens the module, lets it register, then sends global set-up, parameter set-up and sequence
// set-up in that order. Any failure throws, and destroying impl on the way out sets down just the
// steps that had succeeded.
Host Host::load(const std::string& module_path, const HostOptions& options) {
    auto impl = std::make_unique<Impl>();
    impl->path = module_path;
    impl->options = options;
    init_basic_suite(impl->basic);

    std::string why;
    impl->library = detail::open_module(module_path, why);
    if (!impl->library) throw HostError("cannot load effect module '" + module_path + "': " + why);
    auto entry = reinterpret_cast<PF_PluginDataEntryFunction2Func>(
        detail::module_symbol(impl->library, "PluginDataEntryFunction2"));
    if (!entry)
        throw HostError("effect module '" + module_path + "' does not export PluginDataEntryFunction2");

    // Registration: the module names itself and its entry point.
    Registration reg;
    // The options can withhold the registration callback or the suites; the module then sees a
    // null pointer in their place.
    PF_Err err = entry(&reg, options.registration_callback ? registration_cb : nullptr,
                       options.offer_suites ? &impl->basic : nullptr, options.host_name.c_str(), "1.0");
    if (err != PF_Err_NONE) impl->fail("registration", err);
    // A module that reports success without calling back leaves reg empty and ends here, before a
    // symbol with an empty name is looked up.
    if (reg.entry_point.empty())
        throw HostError("effect module '" + module_path + "' did not register an entry point");
    impl->registration = reg;
    impl->main =
        reinterpret_cast<PF_EffectMainFunc>(detail::module_symbol(impl->library, reg.entry_point.c_str()));
    if (!impl->main)
        throw HostError("effect module '" + module_path + "' registered the entry point '" + reg.entry_point +
                        "' but does not export it");

    // Global set-up.
    {
        Command c;
        impl->init_command(c, 0, impl->fps);
        err = impl->call(c, PF_Cmd_GLOBAL_SETUP, nullptr, nullptr);
        if (err != PF_Err_NONE) impl->fail("global set-up", err, &c.out);
        // Set after the effect has succeeded, so a failed global set-up is not followed by a
        // global set-down from the destructor.
        impl->global_started = true;
        // These flags are used again later: they are the starting out_flags of later commands, and
        // user_change reads them to decide whether to send PF_Cmd_UPDATE_PARAMS_UI.
        impl->global.version = c.out.my_version;
        impl->global.out_flags = std::uint32_t(c.out.out_flags);
        impl->global.out_flags2 = std::uint32_t(c.out.out_flags2);
    }

    // Parameter set-up: the host supplies the input layer as parameter 0.
    {
        // defs, descs and tracks are parallel: position i is parameter i in all three. The layer
        // goes into each before the effect is called, so the first parameter the effect adds gets
        // index 1.
        PF_ParamDef layer{};
        layer.param_type = PF_Param_LAYER;
        std::snprintf(layer.name, sizeof layer.name, "%s", "Input Layer");
        impl->defs.push_back(layer);
        ParamDesc d;
        d.index = 0;
        d.name = "Input Layer";
        d.kind = ParamKind::Layer;
        d.param_type = PF_Param_LAYER;
        impl->descs.push_back(d);
        ParamTrack t;
        t.kind = ParamKind::Layer;
        impl->tracks.push_back(t);

        Command c;
        impl->init_command(c, 0, impl->fps);
        c.cmd = PF_Cmd_PARAMS_SETUP;
        err = impl->call(c, PF_Cmd_PARAMS_SETUP, nullptr, nullptr);
        if (err != PF_Err_NONE) impl->fail("parameter set-up", err, &c.out);
        // The effect's count includes the input layer. An effect that adds three parameters has to
        // report 4, which is also the size of defs by then.
        if (std::size_t(c.out.num_params) != impl->defs.size())
            throw HostError(reg.name + ": parameter set-up added " + std::to_string(impl->defs.size() - 1) +
                            " parameters but reported " + std::to_string(c.out.num_params) +
                            " (the input layer included)");
    }

    // One effect instance.
    {
        Command c;
        impl->init_command(c, 0, impl->fps);
        err = impl->call(c, PF_Cmd_SEQUENCE_SETUP, nullptr, nullptr);
        if (err != PF_Err_NONE) impl->fail("sequence set-up", err, &c.out);
        impl->sequence_started = true;
    }
    return Host(std::move(impl));
}

Host::Host(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Moving a Host moves the pointer while the Impl stays put, so Command::host and the basic suite's
// address remain valid. A Host that was moved from holds no Impl and can only be destroyed or
// assigned to.
Host::Host(Host&&) noexcept = default;
Host& Host::operator=(Host&&) noexcept = default;
Host::~Host() = default;

const std::string& Host::module_path() const {
    return impl_->path;
}
const Registration& Host::registration() const {
    return impl_->registration;
}
const GlobalInfo& Host::global_info() const {
    return impl_->global;
}

// ---- commands -----------------------------------------------------------------------------------------

namespace {

PF_Err cb_add_param(PF_ProgPtr effect_ref, PF_ParamIndex index, PF_ParamDefPtr def);
PF_Err cb_abort(PF_ProgPtr effect_ref);
PF_Err cb_progress(PF_ProgPtr effect_ref, A_long, A_long);
PF_Err cb_register_ui(PF_ProgPtr effect_ref, PF_CustomUIInfo* info);

}  // namespace

// Resets and fills both data blocks of a command. It takes store_mu itself, so the caller must not
// hold that lock. Callers change fields such as size, downsampling and starting flags afterwards,
// since this call would overwrite them. Throws HostError on a bad frame rate or time.
void Host::Impl::init_command(Command& c, double seconds, double frame_rate) {
    c.host = this;
    c.in = PF_InData{};
    c.out = PF_OutData{};
    c.in.inter.checkout_param = cb_checkout_param;
    c.in.inter.checkin_param = cb_checkin_param;
    c.in.inter.add_param = cb_add_param;
    c.in.inter.abort = cb_abort;
    c.in.inter.progress = cb_progress;
    c.in.inter.register_ui = options.offer_custom_ui ? cb_register_ui : nullptr;
    c.in.effect_ref = reinterpret_cast<PF_ProgPtr>(&c);
    c.in.quality = PF_Quality_HI;
    c.in.version = (13u << 16) | 28u;
    c.in.appl_id = A_long(PF_FOURCC('D', 'W', 'H', 'S'));
    // Counts the parameters known at this moment: 1 while parameter set-up is being sent, the full
    // number later.
    c.in.num_params = A_long(defs.size());

    if (!std::isfinite(frame_rate) || frame_rate <= 0 || frame_rate > 10000)
        throw HostError("frame rate must be a positive number of frames per second, got " +
                        std::to_string(frame_rate));
    // Time is counted in ticks of 1/1000 frame, which keeps fractional rates whole: 29.97 fps
    // gives a scale of 29970, a frame lasts 1000 ticks and 2 s is tick 59940.
    double scale = std::round(frame_rate * 1000.0);
    double ticks = std::round(seconds * scale);
    // The current time has to fit a 32-bit integer. At 24 fps the scale is 24000, so the limit is
    // about 89478 s. A time beyond it is refused, since clamping would render a different frame;
    // the total time below is merely cut to the limit.
    if (!std::isfinite(seconds) || std::fabs(ticks) > double(std::numeric_limits<A_long>::max()))
        throw HostError("time " + std::to_string(seconds) + " s is out of the host's range");
    c.in.time_scale = A_u_long(scale);
    c.in.time_step = 1000;
    c.in.local_time_step = 1000;
    c.in.current_time = A_long(ticks);
    c.in.total_time = A_long(
        std::min(std::round(std::max(duration, 0.0) * scale), double(std::numeric_limits<A_long>::max())));
    c.in.field = PF_Field_FRAME;
    c.in.downsample_x = {1, 1};
    c.in.downsample_y = {1, 1};
    c.in.pixel_aspect_ratio = {1, 1};
    {
        // Width and height are read under one lock so that a set_layer_size on another thread
        // cannot leave a mix of old and new.
        std::shared_lock lock(store_mu);
        c.layer_w = c.in.width = layer_w;
        c.layer_h = c.in.height = layer_h;
    }
    c.in.extent_hint = {0, 0, c.in.width, c.in.height};
    c.in.pica_basicP = options.offer_suites ? &basic : nullptr;
}

// Records the command before entering the effect, because callbacks check c.cmd and refuse to work
// during the wrong one. The effect's error code is returned as it is; callers decide whether to
// throw.
PF_Err Host::Impl::call(Command& c, PF_Cmd cmd, PF_ParamDef** params, void* extra) {
    c.cmd = cmd;
    CurrentGuard guard(&c);
    return main(cmd, &c.in, &c.out, params, nullptr, extra);
}

std::string Host::about() {
    Command c;
    impl_->init_command(c, 0, impl_->fps);
    PF_Err err = impl_->call(c, PF_Cmd_ABOUT, nullptr, nullptr);
    if (err != PF_Err_NONE) impl_->fail("about", err, &c.out);
    // Ends the text inside the buffer whatever the effect wrote there.
    c.out.return_msg[PF_MAX_EFFECT_MSG_LEN] = 0;
    return c.out.return_msg;
}

// ---- parameter set-up -----------------------------------------------------------------------------------

namespace {

// Checks the definition and builds its description and track on the side, and adds them at the
// very end. A refused parameter thus leaves defs, descs and tracks at equal length.
PF_Err cb_add_param(PF_ProgPtr effect_ref, PF_ParamIndex index, PF_ParamDefPtr def) {
    Command* c = Command::from(effect_ref);
    if (!c || !def) return PF_Err_BAD_CALLBACK_PARAM;
    if (c->cmd != PF_Cmd_PARAMS_SETUP) return PF_Err_INVALID_CALLBACK;
    Host::Impl& h = *c->host;
    if (PF_Err fault = injected_fault(h, HostCall::AddParam)) return fault;
    // -1 means append. An explicit index is accepted only if it is the next free one: with the
    // layer and two parameters present, that is 3.
    if (index != -1 && index != PF_ParamIndex(h.defs.size())) return PF_Err_INVALID_INDEX;
    if (def->param_type == PF_Param_PATH && !h.options.offer_path_params)
        return PF_Err_UNRECOGNIZED_PARAM_TYPE;
    // Layer parameters are refused along with unknown types, so the input layer at index 0 stays
    // the only one; cb_checkout_layer relies on this.
    ParamKind kind = kind_of(def->param_type);
    if (kind == ParamKind::Other || kind == ParamKind::Layer) return PF_Err_UNRECOGNIZED_PARAM_TYPE;

    PF_ParamDef copy = *def;
    // The name is cut to its buffer in the host's copy; the effect's own struct is left unchanged.
    copy.name[PF_MAX_EFFECT_PARAM_NAME_LEN] = 0;
    ParamDesc d;
    d.index = int(h.defs.size());
    d.id = def->uu.id;
    d.name = copy.name;
    d.kind = kind;
    d.param_type = def->param_type;
    d.flags = std::uint32_t(def->flags);
    d.ui_flags = std::uint32_t(def->ui_flags);
    d.ui_width = def->ui_width;
    d.ui_height = def->ui_height;
    d.supervised = (def->flags & PF_ParamFlag_SUPERVISE) != 0;
    d.start_collapsed = kind == ParamKind::GroupStart && (def->flags & PF_ParamFlag_START_COLLAPSED) != 0;
    // The innermost group open at this point. For a group start that is the parent group, because
    // its own name is pushed further down; a group end is given the group it closes.
    d.group = h.group_stack.empty() ? std::string() : h.group_stack.back();

    // Keeps a copy of text that the effect's definition merely points to, since the stored
    // definition is used long after this call. Each string has its own heap object, so its c_str()
    // stays valid while the vector of texts grows.
    auto keep_text = [&](const char* s) -> const char* {
        h.texts.push_back(std::make_unique<std::string>(s ? s : ""));
        return h.texts.back()->c_str();
    };
    ParamTrack track;
    track.kind = kind;
    switch (def->param_type) {
        case PF_Param_FLOAT_SLIDER: {
            const auto& f = def->u.fs_d;
            d.valid_min = f.valid_min;
            d.valid_max = f.valid_max;
            d.slider_min = f.slider_min;
            d.slider_max = f.slider_max;
            d.decimals = f.precision;
            d.percent = (f.display_flags & PF_ValueDisplayFlag_PERCENT) != 0;
            // The default and the starting value are separate fields of the definition: dephault
            // goes into the description, value into the track.
            d.default_value = ParamValue::number(f.dephault);
            track.constant = ParamValue::number(f.value);
            break;
        }
        case PF_Param_FIX_SLIDER: {
            const auto& f = def->u.fd;
            // This slider type stores 16.16 numbers, so 65536 in the definition is 1.0 in the
            // description and the track.
            d.valid_min = FIX_2_FLOAT(f.valid_min);
            d.valid_max = FIX_2_FLOAT(f.valid_max);
            d.slider_min = FIX_2_FLOAT(f.slider_min);
            d.slider_max = FIX_2_FLOAT(f.slider_max);
            d.decimals = f.precision;
            d.percent = (f.display_flags & PF_ValueDisplayFlag_PERCENT) != 0;
            d.default_value = ParamValue::number(FIX_2_FLOAT(f.dephault));
            track.constant = ParamValue::number(FIX_2_FLOAT(f.value));
            break;
        }
        case PF_Param_SLIDER: {
            const auto& s = def->u.sd;
            d.valid_min = s.valid_min;
            d.valid_max = s.valid_max;
            d.slider_min = s.slider_min;
            d.slider_max = s.slider_max;
            d.default_value = ParamValue::number(s.dephault);
            track.constant = ParamValue::number(s.value);
            break;
        }
        case PF_Param_ANGLE:
            d.default_value = ParamValue::number(FIX_2_FLOAT(def->u.ad.dephault));
            track.constant = ParamValue::number(FIX_2_FLOAT(def->u.ad.value));
            break;
        case PF_Param_CHECKBOX:
            d.default_value = ParamValue::number(def->u.bd.dephault ? 1 : 0);
            d.checkbox_text = def->u.bd.u.nameptr ? def->u.bd.u.nameptr : "";
            copy.u.bd.u.nameptr = keep_text(def->u.bd.u.nameptr);
            track.constant = ParamValue::number(def->u.bd.value ? 1 : 0);
            break;
        case PF_Param_COLOR: {
            const PF_Pixel& p = def->u.cd.dephault;
            const PF_Pixel& v = def->u.cd.value;
            d.default_value = ParamValue::color(p.red, p.green, p.blue, p.alpha);
            track.constant = ParamValue::color(v.red, v.green, v.blue, v.alpha);
            break;
        }
        case PF_Param_POINT: {
            // Point defaults are percentages of the layer; the value follows the layer until set.
            const auto& t = def->u.td;
            // A new point starts from its default percentages and not from the definition's
            // x_value and y_value. resolved_value turns them into pixels when the layer size is
            // known.
            d.default_value = ParamValue::point(FIX_2_FLOAT(t.x_dephault), FIX_2_FLOAT(t.y_dephault));
            d.default_is_percent = true;
            track.constant = d.default_value;
            track.point_is_percent = true;
            break;
        }
        case PF_Param_POPUP: {
            const auto& p = def->u.pd;
            d.popup_items = split_items(p.u.namesptr);
            // The text and the declared number must agree: "A|B|C" needs 3. Otherwise a popup
            // value could refer to an item that does not exist. Null text gives 0 items.
            if (p.num_choices != A_short(d.popup_items.size())) return PF_Err_BAD_CALLBACK_PARAM;
            d.default_value = ParamValue::number(p.dephault);
            copy.u.pd.u.namesptr = keep_text(p.u.namesptr);
            track.constant = ParamValue::number(p.value);
            break;
        }
        case PF_Param_PATH:
            d.default_value = ParamValue::number(def->u.path_d.dephault);
            track.constant = ParamValue::number(def->u.path_d.path_id);
            break;
        case PF_Param_GROUP_START:
            h.group_stack.push_back(d.name);
            break;
        case PF_Param_GROUP_END:
            // A group end with no open group is refused before the stack is touched.
            if (h.group_stack.empty()) return PF_Err_BAD_CALLBACK_PARAM;
            d.group = h.group_stack.back();
            h.group_stack.pop_back();
            break;
        default:
            break;
    }
    // All three vectors grow under one exclusive lock, so a reader holding store_mu finds them the
    // same length.
    std::unique_lock lock(h.store_mu);
    h.defs.push_back(copy);
    h.descs.push_back(d);
    h.tracks.push_back(track);
    return PF_Err_NONE;
}

// Counts the poll first, so injected faults are included, then asks the caller's abort function.
// Commands sent outside a frame have no such function, and an empty one is skipped; both mean
// carry on.
PF_Err cb_abort(PF_ProgPtr effect_ref) {
    Command* c = Command::from(effect_ref);
    if (!c) return PF_Err_BAD_CALLBACK_PARAM;
    if (c->render) ++c->render->info.abort_polls;
    if (PF_Err fault = injected_fault(*c->host, HostCall::Abort)) return fault;
    if (c->abort && *c->abort && (*c->abort)()) return PF_Interrupt_CANCEL;
    return PF_Err_NONE;
}

// The progress numbers are ignored. The call still counts as an abort poll, so an effect that only
// reports progress can be cancelled too.
PF_Err cb_progress(PF_ProgPtr effect_ref, A_long, A_long) {
    return cb_abort(effect_ref);
}

// Accepts the registration and stores nothing from it.
PF_Err cb_register_ui(PF_ProgPtr effect_ref, PF_CustomUIInfo* info) {
    Command* c = Command::from(effect_ref);
    if (!c || !info) return PF_Err_BAD_CALLBACK_PARAM;
    return PF_Err_NONE;
}

}  // namespace

// ---- parameter values ---------------------------------------------------------------------------------

ParamValue Host::Impl::resolved_value(int index, double seconds, int lw, int lh) const {
    // The caller has checked the index and holds store_mu; neither is done here.
    const ParamTrack& t = tracks[std::size_t(index)];
    ParamValue v = t.at(seconds);
    // Percentages apply to an unkeyed point: 50, 50 on a 1920 × 1080 layer gives 960, 540. Once a
    // point has keyframes its values are taken as pixels. The layer size is the full one; fill_def
    // scales for reduced previews afterwards.
    if (t.kind == ParamKind::Point && t.point_is_percent && t.keys.empty())
        v = ParamValue::point(v.v[0] / 100.0 * lw, v.v[1] / 100.0 * lh);
    return v;
}

// Starts from the stored definition, so ranges, names and texts are complete, and then overwrites
// the value for the given time. The caller holds store_mu. The command supplies the layer size and
// the preview scale.
void Host::Impl::fill_def(int index, double seconds, const Command& c, PF_ParamDef& def) const {
    def = defs[std::size_t(index)];
    // Cleared so that a flag found after the command was set by the effect during that command;
    // send_params_command stores values on the strength of it.
    def.uu.change_flags = 0;
    def.ui_flags = PF_ParamUIFlags(descs[std::size_t(index)].ui_flags);
    ParamValue v = resolved_value(index, seconds, c.layer_w, c.layer_h);
    const double ds_x = c.ds_x, ds_y = c.ds_y;
    switch (def.param_type) {
        case PF_Param_FLOAT_SLIDER:
            def.u.fs_d.value = v.v[0];
            break;
        case PF_Param_FIX_SLIDER:
            def.u.fd.value = to_fixed(v.v[0]);
            break;
        case PF_Param_SLIDER:
            def.u.sd.value = to_long(v.v[0]);
            break;
        case PF_Param_ANGLE:
            def.u.ad.value = to_fixed(v.v[0]);
            break;
        case PF_Param_CHECKBOX:
            def.u.bd.value = v.v[0] != 0 ? 1 : 0;
            break;
        case PF_Param_COLOR:
            // PF_Pixel begins with alpha while a ParamValue color is red, green, blue, alpha, so
            // element 3 goes first.
            def.u.cd.value = PF_Pixel{to_byte(v.v[3]), to_byte(v.v[0]), to_byte(v.v[1]), to_byte(v.v[2])};
            break;
        case PF_Param_POINT:
            // Points are handed out in pixels of the layer the effect sees: x = 960 in a half-size
            // preview (ds_x = 0.5) becomes 480.
            def.u.td.x_value = to_fixed(v.v[0] * ds_x);
            def.u.td.y_value = to_fixed(v.v[1] * ds_y);
            break;
        case PF_Param_POPUP:
            def.u.pd.value = to_long(v.v[0]);
            break;
        case PF_Param_PATH:
            // Negative numbers become 0 before the cast, since they would otherwise turn into huge
            // unsigned ids.
            def.u.path_d.path_id = PF_PathID(std::max<A_long>(0, to_long(v.v[0])));
            break;
        case PF_Param_LAYER:
            // A layer parameter carries a size but no pixels. In a smart render the pixels come
            // from cb_checkout_layer_pixels.
            def.u.ld = PF_LayerDef{};
            def.u.ld.width = c.in.width;
            def.u.ld.height = c.in.height;
            break;
        default:
            break;
    }
}

// The reverse of fill_def. It goes by the stored param_type and not the one in def, which the
// effect was free to overwrite. Types that hold no value give an empty ParamValue.
ParamValue Host::Impl::read_def(int index, const PF_ParamDef& def) const {
    switch (defs[std::size_t(index)].param_type) {
        case PF_Param_FLOAT_SLIDER:
            return ParamValue::number(def.u.fs_d.value);
        case PF_Param_FIX_SLIDER:
            return ParamValue::number(FIX_2_FLOAT(def.u.fd.value));
        case PF_Param_SLIDER:
            return ParamValue::number(def.u.sd.value);
        case PF_Param_ANGLE:
            return ParamValue::number(FIX_2_FLOAT(def.u.ad.value));
        case PF_Param_CHECKBOX:
            return ParamValue::number(def.u.bd.value ? 1 : 0);
        case PF_Param_COLOR: {
            const PF_Pixel& p = def.u.cd.value;
            return ParamValue::color(p.red, p.green, p.blue, p.alpha);
        }
        case PF_Param_POINT:
            return ParamValue::point(FIX_2_FLOAT(def.u.td.x_value), FIX_2_FLOAT(def.u.td.y_value));
        case PF_Param_POPUP:
            return ParamValue::number(def.u.pd.value);
        case PF_Param_PATH:
            return ParamValue::number(def.u.path_d.path_id);
        default:
            return ParamValue{};
    }
}

// Keeps an animation intact: a track with keyframes gets one at this time, a track without them
// gets a new constant. The caller holds store_mu exclusively.
void Host::Impl::store_value(int index, const ParamValue& value, double seconds) {
    ParamTrack& t = tracks[std::size_t(index)];
    if (t.keys.empty())
        t.set_constant(value);
    else
        t.set_keyframe(seconds, value);
}

// Gives the effect a parameter at any time, not just the current one: tick 59940 at scale 29970 is
// 2 s. The value is written into the effect's own struct, and the address of that struct is what
// the check-in is matched against.
PF_Err cb_checkout_param(PF_ProgPtr effect_ref, PF_ParamIndex index, A_long what_time, A_long,
                         A_u_long time_scale, PF_ParamDef* param) {
    Command* c = Command::from(effect_ref);
    if (!c || !param) return PF_Err_BAD_CALLBACK_PARAM;
    Host::Impl& h = *c->host;
    if (PF_Err fault = injected_fault(h, HostCall::ParamCheckout)) {
        h.count([](Counters& k) { ++k.counts.param_checkout_errors; });
        return fault;
    }
    // Indexes the options refuse are answered just like indexes out of range, and both count as
    // check-out errors.
    const auto& refused = h.options.refuse_param_checkouts;
    if (index < 0 || std::size_t(index) >= h.defs.size() ||
        std::find(refused.begin(), refused.end(), index) != refused.end()) {
        h.count([](Counters& k) { ++k.counts.param_checkout_errors; });
        return PF_Err_INVALID_INDEX;
    }
    // A zero scale would divide by zero; the value at time 0 is given instead.
    double seconds = time_scale ? double(what_time) / double(time_scale) : 0.0;
    {
        std::shared_lock lock(h.store_mu);
        h.fill_def(index, seconds, *c, *param);
    }
    h.count([&](Counters& k) {
        ++k.counts.param_checkouts;
        // Counted per address, because the same struct may be checked out several times and then
        // needs as many check-ins.
        ++k.params_out[param];
    });
    return PF_Err_NONE;
}

// Looks the struct up by address, so checking in a copy of a checked-out struct counts as
// unmatched and returns an error.
PF_Err cb_checkin_param(PF_ProgPtr effect_ref, PF_ParamDef* param) {
    Command* c = Command::from(effect_ref);
    if (!c || !param) return PF_Err_BAD_CALLBACK_PARAM;
    PF_Err err = PF_Err_NONE;
    c->host->count([&](Counters& k) {
        auto it = k.params_out.find(param);
        if (it == k.params_out.end() || it->second <= 0) {
            ++k.counts.unmatched_checkins;
            err = PF_Err_BAD_CALLBACK_PARAM;
            // Leaves the lambda, not the function; the error set above is returned at the end.
            return;
        }
        // Entries disappear at zero, so the map lists just the structs still out, and a second
        // check-in of the same struct is caught as unmatched.
        if (--it->second == 0) k.params_out.erase(it);
        ++k.counts.param_checkins;
    });
    return err;
}

const std::vector<ParamDesc>& Host::params() const {
    return impl_->descs;
}

// Also serves the other accessors as their index check: they call it for the exception and drop
// the result.
const ParamDesc& Host::param(int index) const {
    if (index < 0 || std::size_t(index) >= impl_->descs.size())
        throw HostError("parameter index " + std::to_string(index) + " is out of range (0.." +
                        std::to_string(impl_->descs.size() - 1) + ")");
    return impl_->descs[std::size_t(index)];
}

// Group ends are passed over, so a name shared by both ends of a group leads to its start. If
// several other parameters share a name, the first one wins.
std::optional<int> Host::find_param(const std::string& name) const {
    for (const ParamDesc& d : impl_->descs)
        if (d.name == name && d.kind != ParamKind::GroupEnd) return d.index;
    return std::nullopt;
}

int Host::param_index(const std::string& name) const {
    if (auto i = find_param(name)) return *i;
    throw HostError("the effect has no parameter named \"" + name + "\"");
}

namespace {
// Refuses the kinds that have no value to store, before the setters touch a track.
void check_settable(const ParamDesc& d) {
    switch (d.kind) {
        case ParamKind::Layer:
        case ParamKind::NoData:
        case ParamKind::GroupStart:
        case ParamKind::GroupEnd:
        case ParamKind::Other:
            throw HostError("parameter \"" + d.name + "\" (" + kind_name(d.kind) + ") holds no value");
        default:
            break;
    }
}
}  // namespace

// Changes the store without telling the effect; user_change is the call that also sends the
// commands a change in the user interface would.
void Host::set_value(int index, const ParamValue& value) {
    check_settable(param(index));
    std::unique_lock lock(impl_->store_mu);
    impl_->tracks[std::size_t(index)].set_constant(value);
}

// Replaces the whole animation. The new track is built aside, so earlier keyframes are dropped
// while the constant is carried over, and readers see either the old track or the new one. An
// empty list leaves just the constant.
void Host::set_keyframes(int index, std::vector<Keyframe> keys) {
    check_settable(param(index));
    ParamTrack t;
    t.kind = impl_->descs[std::size_t(index)].kind;
    std::unique_lock lock(impl_->store_mu);
    t.constant = impl_->tracks[std::size_t(index)].constant;
    for (const Keyframe& k : keys) t.set_keyframe(k.time, k.value);
    impl_->tracks[std::size_t(index)] = std::move(t);
}

void Host::set_keyframe(int index, double seconds, const ParamValue& value) {
    check_settable(param(index));
    std::unique_lock lock(impl_->store_mu);
    impl_->tracks[std::size_t(index)].set_keyframe(seconds, value);
}

// Points come back in pixels of the full-size layer, without any preview scaling.
ParamValue Host::value(int index, double seconds) const {
    param(index);
    std::shared_lock lock(impl_->store_mu);
    return impl_->resolved_value(index, seconds, impl_->layer_w, impl_->layer_h);
}

// Returns the live track, not a copy, and holds no lock afterwards. The caller must not read it
// while another thread changes values.
const ParamTrack& Host::track(int index) const {
    param(index);
    return impl_->tracks[std::size_t(index)];
}

int Host::keyframe_count(int index) const {
    param(index);
    std::shared_lock lock(impl_->store_mu);
    return int(impl_->tracks[std::size_t(index)].keys.size());
}

// Zero is allowed. run_frame sets this to the size of its input for each frame, so points given in
// percent follow the last rendered image.
void Host::set_layer_size(int width, int height) {
    if (width < 0 || height < 0) throw HostError("layer size must not be negative");
    std::unique_lock lock(impl_->store_mu);
    impl_->layer_w = width;
    impl_->layer_h = height;
}

// Reaches the effect as total_time with the next command.
void Host::set_duration(double seconds) {
    if (!std::isfinite(seconds) || seconds < 0)
        throw HostError("duration must be a non-negative number of seconds");
    impl_->duration = seconds;
}

// The same limits as in init_command, checked here so that the error comes from the call that set
// the rate. Frames use the rate in their RenderOptions instead.
void Host::set_frame_rate(double fps) {
    if (!std::isfinite(fps) || fps <= 0 || fps > 10000)
        throw HostError("frame rate must be a positive number of frames per second");
    impl_->fps = fps;
}

// Sends a command that carries the parameter array, then keeps every value the effect marked changed.
void Host::Impl::send_params_command(PF_Cmd cmd, double seconds, void* extra, const char* step) {
    // The effect gets copies of all parameters, and its changes go back into the store after it
    // has succeeded; on an error fail() throws and nothing is stored. The pointers refer into
    // array, which must not be resized after they are set.
    Command c;
    init_command(c, seconds, fps);
    c.out.out_flags = PF_OutFlags(global.out_flags);
    c.out.out_flags2 = PF_OutFlags2(global.out_flags2);
    std::vector<PF_ParamDef> array(defs.size());
    std::vector<PF_ParamDef*> ptrs(defs.size());
    {
        // Released before the effect is called: the effect may check out parameters, which takes
        // the lock again, and the changes are stored under an exclusive lock below.
        std::shared_lock lock(store_mu);
        for (std::size_t i = 0; i < defs.size(); ++i) {
            fill_def(int(i), seconds, c, array[i]);
            ptrs[i] = &array[i];
        }
    }
    PF_Err err = call(c, cmd, ptrs.data(), extra);
    if (err != PF_Err_NONE) fail(step, err, &c.out);
    std::unique_lock lock(store_mu);
    // Starts at 1 because parameter 0 is the input layer, which has no value to store.
    for (std::size_t i = 1; i < defs.size(); ++i)
        if (array[i].uu.change_flags & PF_ChangeFlag_CHANGED_VALUE)
            store_value(int(i), read_def(int(i), array[i]), seconds);
}

// Acts out a change by the user: the value is stored first, so the effect finds it in the array;
// then a supervised parameter gets PF_Cmd_USER_CHANGED_PARAM; then the interface update follows if
// global set-up asked for it. Values the effect changes in reply are stored but do not start
// another round.
void Host::user_change(int index, const ParamValue& value, double seconds) {
    const ParamDesc& d = param(index);
    check_settable(d);
    {
        // The block ends the lock before send_params_command, which takes store_mu itself and
        // would deadlock.
        std::unique_lock lock(impl_->store_mu);
        impl_->store_value(index, value, seconds);
    }
    if (d.supervised) {
        PF_UserChangedParamExtra extra{index};
        impl_->send_params_command(PF_Cmd_USER_CHANGED_PARAM, seconds, &extra,
                                   "user-changed-parameter command");
    }
    if (impl_->global.out_flags & PF_OutFlag_SEND_UPDATE_PARAMS_UI) update_params_ui(seconds);
}

void Host::update_params_ui(double seconds) {
    impl_->send_params_command(PF_Cmd_UPDATE_PARAMS_UI, seconds, nullptr, "update-params-UI command");
}

std::uint32_t Host::query_dynamic_flags(double seconds) {
    Command c;
    impl_->init_command(c, seconds, impl_->fps);
    // The flags start as those from global set-up, so an effect that leaves them alone answers
    // with its usual flags.
    c.out.out_flags = PF_OutFlags(impl_->global.out_flags);
    c.out.out_flags2 = PF_OutFlags2(impl_->global.out_flags2);
    std::vector<PF_ParamDef> array(impl_->defs.size());
    std::vector<PF_ParamDef*> ptrs(impl_->defs.size());
    {
        std::shared_lock lock(impl_->store_mu);
        for (std::size_t i = 0; i < array.size(); ++i) {
            impl_->fill_def(int(i), seconds, c, array[i]);
            ptrs[i] = &array[i];
        }
    }
    // Unlike in send_params_command, parameter values the effect changes here are dropped with the
    // array.
    PF_Err err = impl_->call(c, PF_Cmd_QUERY_DYNAMIC_FLAGS, ptrs.data(), nullptr);
    if (err != PF_Err_NONE) impl_->fail("dynamic-flag query", err, &c.out);
    return std::uint32_t(c.out.out_flags);
}

CheckoutCounts Host::counts() const {
    std::lock_guard<std::mutex> lock(impl_->count_mu);
    return impl_->counters.counts;
}

// Clears the tallies but not the list of structs still checked out. A parameter taken before the
// reset and returned after it counts as a check-in alone, so reset while nothing is out.
void Host::reset_counts() {
    std::lock_guard<std::mutex> lock(impl_->count_mu);
    impl_->counters.counts = CheckoutCounts{};
}

int Host::update_param_ui_calls() const {
    return impl_->update_ui_calls.load();
}

// ---- masks ----------------------------------------------------------------------------------------------

std::vector<int> Host::set_masks(std::vector<Mask> masks) {
    // Checks and numbers all masks before replacing the old set, so an exception leaves the old
    // masks in place. The returned ids are in the order of the input.
    std::unique_lock lock(impl_->store_mu);
    std::vector<int> ids;
    int next = 1;
    // New ids start above the largest one given, so they cannot collide with an id later in the
    // list: ids 0, 5, 0 become 6, 5, 7.
    for (const Mask& m : masks) next = std::max(next, m.id + 1);
    for (std::size_t i = 0; i < masks.size(); ++i) {
        Mask& m = masks[i];
        if (m.id < 0) throw HostError("mask ids must not be negative");
        if (m.id == 0) m.id = next++;
        for (std::size_t j = 0; j < i; ++j)
            if (masks[j].id == m.id) throw HostError("mask id " + std::to_string(m.id) + " is used twice");
        for (const MaskVertex& v : m.vertices)
            if (!std::isfinite(v.x) || !std::isfinite(v.y) || !std::isfinite(v.in_x) ||
                !std::isfinite(v.in_y) || !std::isfinite(v.out_x) || !std::isfinite(v.out_y))
                throw HostError("mask \"" + (m.name.empty() ? std::to_string(m.id) : m.name) +
                                "\" has a vertex that is not a finite number");
        ids.push_back(m.id);
    }
    impl_->masks = std::move(masks);
    return ids;
}

// A reference to the live list, read without the lock; it must not be used while set_masks runs on
// another thread.
const std::vector<Mask>& Host::masks() const {
    return impl_->masks;
}

// ---- rendering ----------------------------------------------------------------------------------------

namespace {

// The first half of getting the input: during pre-render the effect names a region under an id of
// its choice, and only the rectangle is recorded. cb_checkout_layer_pixels makes the pixels for
// that id during the render.
PF_Err cb_checkout_layer(PF_ProgPtr effect_ref, PF_ParamIndex index, A_long checkout_id,
                         const PF_RenderRequest* req, A_long, A_long, A_u_long, PF_CheckoutResult* result) {
    Command* c = Command::from(effect_ref);
    if (!c || !c->render || !req || !result) return PF_Err_BAD_CALLBACK_PARAM;
    if (c->cmd != PF_Cmd_SMART_PRE_RENDER) return PF_Err_INVALID_CALLBACK;
    if (index != 0) return PF_Err_INVALID_INDEX;  // the effect has no other layer parameter
    if (PF_Err fault = injected_fault(*c->host, HostCall::LayerCheckout)) return fault;
    RenderState& r = *c->render;
    Rect want = from_pf(req->rect);
    // Inverted rectangles are refused; empty ones are allowed and lead to an empty world.
    if (want.right < want.left || want.bottom < want.top) return PF_Err_BAD_CALLBACK_PARAM;
    // Like the real host, deliver the requested part of the layer (edge handling is the effect's);
    // padding to the whole request is an option, refused when the buffer would be absurdly large.
    Rect deliver = intersect(want, r.layer_extent);
    // For a 100 × 100 layer and a request of (-10, -10)-(110, 110), the effect gets (0, 0)-(100,
    // 100), or the full 120 × 120 request with padding on. A request too large to pad falls back
    // to the cut one.
    if (c->host->options.pad_input_to_request && area(want) <= kMaxWorldPixels) deliver = want;
    // The cut region can still be too large when the layer extent itself is. The text is kept for
    // run_frame, which throws it in place of a bare error code.
    if (area(deliver) > kMaxWorldPixels) {
        r.memory_failure = "the layer region " + rect_text(deliver) + " the effect asked for is larger than " +
                           "this host's largest world (" + std::to_string(std::int64_t(kMaxWorldPixels)) +
                           " pixels)";
        return PF_Err_OUT_OF_MEMORY;
    }
    deliver = collapse_empty(deliver);
    // Asking again under the same id replaces the earlier region.
    r.requests[checkout_id] = deliver;
    r.info.input_request = want;
    r.info.input_rect = deliver;
    *result = PF_CheckoutResult{};
    result->result_rect = to_pf(deliver);
    // The largest area on offer is the layer extent, which may be wider than the image; the
    // reference size below is that of the image itself.
    result->max_result_rect = to_pf(r.layer_extent);
    result->par = c->in.pixel_aspect_ratio;
    result->solid = 0;
    result->ref_width = r.layer_rect.width();
    result->ref_height = r.layer_rect.height();
    c->host->count([](Counters& k) { ++k.counts.layer_checkouts; });
    return PF_Err_NONE;
}

// The data is ignored; the call just has to come from a valid command.
PF_Err cb_guid_mix_in(PF_ProgPtr effect_ref, A_u_long, const void*) {
    return Command::from(effect_ref) ? PF_Err_NONE : PF_Err_BAD_CALLBACK_PARAM;
}

// Makes the input world the first time an id is asked for. Later check-outs of that id share it,
// but each one needs its own check-in.
PF_Err cb_checkout_layer_pixels(PF_ProgPtr effect_ref, A_long checkout_id, PF_EffectWorld** pixels) {
    Command* c = Command::from(effect_ref);
    if (!c || !c->render || !pixels) return PF_Err_BAD_CALLBACK_PARAM;
    if (c->cmd != PF_Cmd_SMART_RENDER) return PF_Err_INVALID_CALLBACK;
    RenderState& r = *c->render;
    *pixels = nullptr;
    if (PF_Err fault = injected_fault(*c->host, HostCall::LayerPixels)) return fault;
    auto req = r.requests.find(checkout_id);
    if (req == r.requests.end()) return PF_Err_BAD_CALLBACK_PARAM;  // never asked for in pre-render
    auto& world = r.inputs[checkout_id];
    // With withhold_input the entry stays null: the effect gets success and a null world, and the
    // check-out is counted like any other.
    if (!world && !r.withhold_input) {
        const Rect& rect = req->second;
        world = make_world_or_null(rect.width(), rect.height(), r.depth, &r.memory_failure);
        if (!world) {
            // Removes the empty entry that the lookup above created, so a failed attempt leaves no
            // trace in the map.
            r.inputs.erase(checkout_id);
            return PF_Err_OUT_OF_MEMORY;
        }
        // The world's first pixel lies at this place in the layer, which is how the effect lines
        // up input and output.
        world->world.origin_x = rect.left;
        world->world.origin_y = rect.top;
        world->world.world_flags &= ~PF_WorldFlag_WRITEABLE;
        world->world.pix_aspect_ratio = c->in.pixel_aspect_ratio;
        // Within an extended layer the request may lie beyond the image: that part stays transparent.
        Rect overlap = intersect(rect, r.layer_rect);
        Rect hint{};
        // Copies row by row, since the two images may differ in row length. For a region (-10,
        // 0)-(50, 50), layer column 0 lands in world column 10, and the extent hint becomes (10,
        // 0)-(60, 50), the part with real pixels. With no overlap nothing is copied and the hint
        // stays empty.
        if (area(overlap) > 0) {
            int bpp = bytes_per_pixel(r.depth);
            for (int y = overlap.top; y < overlap.bottom; ++y)
                std::memcpy(world->image.row(y - rect.top) + std::ptrdiff_t(overlap.left - rect.left) * bpp,
                            r.layer->row(y) + std::ptrdiff_t(overlap.left) * bpp,
                            std::size_t(overlap.width()) * std::size_t(bpp));
            hint = {overlap.left - rect.left, overlap.top - rect.top, overlap.right - rect.left,
                    overlap.bottom - rect.top};
        }
        world->world.extent_hint = to_pf(hint);
    }
    *pixels = world ? &world->world : nullptr;
    ++r.input_checkouts[checkout_id];
    c->host->count([](Counters& k) { ++k.counts.pixel_checkouts; });
    return PF_Err_NONE;
}

// Lowers the count for this id. The world itself is kept until the frame ends, so the effect may
// check it out again.
PF_Err cb_checkin_layer_pixels(PF_ProgPtr effect_ref, A_long checkout_id) {
    Command* c = Command::from(effect_ref);
    if (!c || !c->render) return PF_Err_BAD_CALLBACK_PARAM;
    auto it = c->render->input_checkouts.find(checkout_id);
    if (it == c->render->input_checkouts.end() || it->second <= 0) {
        c->host->count([](Counters& k) { ++k.counts.unmatched_checkins; });
        return PF_Err_BAD_CALLBACK_PARAM;
    }
    --it->second;
    c->host->count([](Counters& k) { ++k.counts.pixel_checkins; });
    return PF_Err_NONE;
}

// Each frame has one output world, made at the first call with the size reported by pre-render;
// further calls return the same one with whatever has been drawn so far.
PF_Err cb_checkout_output(PF_ProgPtr effect_ref, PF_EffectWorld** output) {
    Command* c = Command::from(effect_ref);
    if (!c || !c->render || !output) return PF_Err_BAD_CALLBACK_PARAM;
    if (c->cmd != PF_Cmd_SMART_RENDER) return PF_Err_INVALID_CALLBACK;
    *output = nullptr;
    if (PF_Err fault = injected_fault(*c->host, HostCall::OutputCheckout)) return fault;
    RenderState& r = *c->render;
    if (!r.output) {
        const Rect& rect = r.output_rect;
        r.output = make_world_or_null(rect.width(), rect.height(), r.depth, &r.memory_failure);
        if (!r.output) return PF_Err_OUT_OF_MEMORY;
        // Every byte starts as the fill value, so run_frame can tell afterwards whether the effect
        // wrote anything.
        std::fill(r.output->image.data.begin(), r.output->image.data.end(), r.output_fill);
        r.output->world.origin_x = rect.left;
        r.output->world.origin_y = rect.top;
        r.output->world.pix_aspect_ratio = c->in.pixel_aspect_ratio;
    }
    *output = &r.output->world;
    c->host->count([](Counters& k) { ++k.counts.output_checkouts; });
    return PF_Err_NONE;
}

}  // namespace

Image Host::render(const Image& input, const RenderOptions& options, RenderInfo* info) {
    return run_frame(input, options, info, false);
}

// Stops after the effect has answered pre-render and returns what was learned; no pixels are made.
// An error in pre-render still throws.
RenderInfo Host::pre_render(const Image& input, const RenderOptions& options) {
    RenderInfo info;
    run_frame(input, options, &info, true);
    return info;
}

// Sends any command as it is and returns the effect's error code instead of throwing. Parameter
// values the effect changes are dropped.
CommandReply Host::send_command(int cmd, double seconds) {
    Impl& h = *impl_;
    Command c;
    h.init_command(c, seconds, h.fps);
    std::vector<PF_ParamDef> array(h.defs.size());
    std::vector<PF_ParamDef*> ptrs(h.defs.size());
    {
        std::shared_lock lock(h.store_mu);
        for (std::size_t i = 0; i < array.size(); ++i) {
            h.fill_def(int(i), seconds, c, array[i]);
            ptrs[i] = &array[i];
        }
    }
    // A known byte pattern replaces the output block, and comparing with a copy after the call
    // shows whether the effect touched it.
    std::memset(static_cast<void*>(&c.out), 0x5A, sizeof c.out);
    const PF_OutData sent = c.out;
    CommandReply reply;
    reply.error = h.call(c, PF_Cmd(cmd), ptrs.data(), nullptr);
    reply.out_data_untouched = std::memcmp(&sent, &c.out, sizeof sent) == 0;
    return reply;
}

// Renders one frame in two commands: pre-render settles which input is needed and which rectangle
// comes out, then smart render draws it. Both share the Command and the RenderState, through which
// the callbacks pass regions, worlds and failure texts. Every failure is thrown as a HostError.
Image Host::run_frame(const Image& input, const RenderOptions& o, RenderInfo* info_out,
                      bool pre_render_only) {
    Impl& h = *impl_;
    if (o.layer_extent &&
        (o.layer_extent->right < o.layer_extent->left || o.layer_extent->bottom < o.layer_extent->top))
        throw HostError("layer extent " + rect_text(*o.layer_extent) + " has a negative size");
    if (o.downsample_x < 1 || o.downsample_y < 1)
        throw HostError("downsample factors must be 1 or more, got " + std::to_string(o.downsample_x) +
                        " and " + std::to_string(o.downsample_y));
    if (o.pixel_aspect_num <= 0 || o.pixel_aspect_den <= 0)
        throw HostError("pixel aspect ratio must be positive");
    // The OpenCL device is made and offered to the effect at the first render that asks for it.
    std::optional<GpuOffer> gpu;
    if (o.device == RenderDevice::OpenCl) gpu = offer_opencl_device(h);
    // Later steps copy rows without checking again, so the buffer has to hold them all: an 8-bit
    // image 100 pixels wide needs rows of at least 400 bytes.
    if (input.width < 0 || input.height < 0 ||
        std::size_t(input.rowbytes) * std::size_t(input.height) > input.data.size() ||
        (input.width > 0 && input.rowbytes < std::ptrdiff_t(input.width) * bytes_per_pixel(input.depth)))
        throw HostError("input image buffer is smaller than its size says");

    set_layer_size(input.width, input.height);

    // A preview at reduced resolution gets the layer at that resolution (see downsample_image).
    Image reduced;
    // Points at the caller's image or at the reduced copy; both outlive the commands, so a
    // full-size frame needs no copy.
    const Image* layer = &input;
    if (o.downsample_x > 1 || o.downsample_y > 1) {
        reduced = downsample_image(input, o.downsample_x, o.downsample_y);
        layer = &reduced;
    }

    RenderState state;
    state.layer = layer;
    state.depth = input.depth;
    // From here on rectangles are in pixels of the layer the effect sees. The layer extent and
    // output rectangle from the options are used as given, with no scaling, so for a reduced
    // preview they must already be in reduced pixels.
    state.layer_rect = {0, 0, layer->width, layer->height};
    state.layer_extent = o.layer_extent.value_or(state.layer_rect);
    state.withhold_input = o.withhold_input;
    state.output_fill = o.output_fill;
    state.info.layer_width = layer->width;
    state.info.layer_height = layer->height;
    Rect request = o.output_rect.value_or(state.layer_rect);
    if (request.right < request.left || request.bottom < request.top)
        throw HostError("output rectangle " + rect_text(request) + " has a negative size");
    state.info.request = request;

    Command c;
    // Comes before the assignments below because it resets c.in; the frame's own size, scale and
    // aspect ratio then replace the general values.
    h.init_command(c, o.time, o.fps);
    c.render = &state;
    c.abort = &o.abort;
    // The full size of this frame's own input, which percentage points are resolved against. Taken
    // from the image and not from the shared store, which a render on another thread may have
    // changed meanwhile.
    c.layer_w = input.width;
    c.layer_h = input.height;
    // Factor 2 gives a scale of 0.5 for fill_def and the ratio 1/2 for the effect.
    c.ds_x = 1.0 / o.downsample_x;
    c.ds_y = 1.0 / o.downsample_y;
    c.in.downsample_x = {1, A_u_long(o.downsample_x)};
    c.in.downsample_y = {1, A_u_long(o.downsample_y)};
    c.in.pixel_aspect_ratio = {o.pixel_aspect_num, A_u_long(o.pixel_aspect_den)};
    // Affects just what the effect is told. The host's own scales ds_x and ds_y are already
    // computed and stay valid.
    if (o.zero_denominators) {
        c.in.downsample_x.den = c.in.downsample_y.den = 0;
        c.in.pixel_aspect_ratio.den = 0;
    }
    c.in.width = layer->width;
    c.in.height = layer->height;
    c.in.extent_hint = to_pf(state.layer_rect);
    short bitdepth = input.depth == PixelDepth::U8 ? 8 : input.depth == PixelDepth::U16 ? 16 : 32;

    // Smart pre-render.
    PF_PreRenderInput pre_in{};
    pre_in.output_request.rect = to_pf(request);
    pre_in.output_request.field = PF_Field_FRAME;
    pre_in.output_request.channel_mask = PF_ChannelMask_ARGB;
    pre_in.output_request.preserve_rgb_of_zero_alpha = 0;
    pre_in.bitdepth = bitdepth;
    // The device is announced whenever the caller asked for it; whether the effect took it is
    // checked before the render command is chosen.
    pre_in.what_gpu = gpu ? PF_GPU_Framework_OPENCL : PF_GPU_Framework_NONE;
    pre_in.device_index = gpu ? gpu->device_index : 0;
    PF_PreRenderOutput pre_out{};
    PF_PreRenderCallbacks pre_cb{cb_checkout_layer, cb_guid_mix_in};
    PF_PreRenderExtra pre{&pre_in, &pre_out, &pre_cb};
    c.out.out_flags = PF_OutFlags(h.global.out_flags);
    c.out.out_flags2 = PF_OutFlags2(h.global.out_flags2);
    // Out of memory is said in words: what could not be allocated, or else the frame that could not be made.
    const auto fail_render = [&](const char* step, PF_Err err) {
        // Errors other than memory go through Impl::fail with the effect's own message. For
        // memory, the exact text left by a callback comes before the general one.
        if (err != PF_Err_OUT_OF_MEMORY) h.fail(step, err, &c.out);
        if (!state.memory_failure.empty()) throw HostError(state.memory_failure, err);
        // After pre-render the effect's own rectangle is known and named; before that, or when it
        // has no width, the requested one is used.
        const Rect& r = state.output_rect.width() > 0 ? state.output_rect : request;
        throw HostError(h.registration.name + ": not enough memory to render a " + std::to_string(r.width()) +
                            " × " + std::to_string(r.height()) + " " + depth_name(input.depth) + " frame (" +
                            step + " answered out of memory)",
                        err);
    };
    PF_Err err = h.call(c, PF_Cmd_SMART_PRE_RENDER, nullptr, &pre);
    if (err != PF_Err_NONE) {
        // Filled in before throwing, so the caller can see how far the frame got.
        if (info_out) *info_out = state.info;
        fail_render("smart pre-render", err);
    }
    if (pre_out.pre_render_data && pre_out.delete_pre_render_data_func)
        pre_out.delete_pre_render_data_func(pre_out.pre_render_data);
    Rect result = from_pf(pre_out.result_rect);
    state.info.result_rect = result;
    state.info.max_result_rect = from_pf(pre_out.max_result_rect);
    state.info.prerender_flags = std::uint32_t(pre_out.flags);
    // Returns before the rectangle is checked, so a caller who only wants pre-render sees exactly
    // what the effect reported, even an impossible size.
    if (pre_render_only) {
        if (info_out) *info_out = state.info;
        return Image();
    }
    if (result.right < result.left || result.bottom < result.top)
        throw HostError(h.registration.name + ": smart pre-render reported the output rectangle " +
                        rect_text(result) + ", which has a negative size");
    if (area(result) > kMaxWorldPixels)
        throw HostError(h.registration.name + ": smart pre-render reported an output rectangle " +
                            rect_text(result) + " too large for this host",
                        PF_Err_OUT_OF_MEMORY);
    // Sets the size of the output world. Collapsing an empty result keeps its corner, so the
    // origin set at the end still agrees with it.
    state.output_rect = collapse_empty(result);

    // Smart render.
    PF_SmartRenderInput sr_in{};
    sr_in.output_request = pre_in.output_request;
    sr_in.bitdepth = bitdepth;
    sr_in.what_gpu = PF_GPU_Framework_NONE;
    PF_SmartRenderCallbacks sr_cb{cb_checkout_layer_pixels, cb_checkin_layer_pixels, cb_checkout_output};
    PF_SmartRenderExtra sr{&sr_in, &sr_cb};
    // Cleared so that a message left from pre-render does not show up in an error about the
    // render.
    c.out = PF_OutData{};
    c.out.out_flags = PF_OutFlags(h.global.out_flags);
    c.out.out_flags2 = PF_OutFlags2(h.global.out_flags2);
    // On the device only when the effect declared graphics rendering for it and allows it now.
    std::optional<Image> device_output;
    // Needs all three: a device, an effect that accepted it at set-up, and the flag from this
    // frame's pre-render. Otherwise the frame is drawn by the processor path without an error.
    if (gpu && gpu->effect_accepted && (pre_out.flags & PF_RenderOutputFlag_GPU_RENDER_POSSIBLE))
        err = smart_render_on_device(h, c, state, sr_in, device_output);
    else
        err = h.call(c, PF_Cmd_SMART_RENDER, nullptr, &sr);
    // Null if the effect did not check the output out. One byte that differs from the fill value
    // counts as written, so a result made up entirely of that value is reported as not written.
    if (state.output) {
        const auto& bytes = state.output->image.data;
        const std::uint8_t fill = o.output_fill;
        state.info.output_written =
            std::any_of(bytes.begin(), bytes.end(), [fill](std::uint8_t b) { return b != fill; });
    }
    if (info_out) *info_out = state.info;
    if (err != PF_Err_NONE) fail_render("smart render", err);

    Image out;
    // The device's image comes first, then the output world, whose pixels are moved out, not
    // copied. An effect that succeeds without checking out an output gets a new image of the
    // expected size.
    if (device_output) {
        out = std::move(*device_output);
    } else if (state.output) {
        out = std::move(state.output->image);
    } else {
        out = Image(state.output_rect.width(), state.output_rect.height(), input.depth);
    }
    // Tells the caller where the image lies on the layer: a result that starts at (-10, -10) has
    // grown ten pixels past the top-left corner.
    out.origin_x = result.left;
    out.origin_y = result.top;
    return out;
}

}  // namespace dwhost
