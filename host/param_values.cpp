// Parameter values: the store with its keyframes, and the definitions handed to the effect filled from it.
#include "host/host_internal.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace dwhost {

namespace {

// Converts to 16.16 fixed point: 1.5 becomes 98304. The clamp comes before the cast, so 40000,
// whose product does not fit, gives the largest A_long instead of an undefined conversion.
PF_Fixed to_fixed(double v) {
    if (!std::isfinite(v)) return 0;
    double f = std::round(v * 65536.0);
    f = std::clamp(f, double(std::numeric_limits<A_long>::min()), double(std::numeric_limits<A_long>::max()));
    return PF_Fixed(f);
}

A_long to_long(double v) {
    if (!std::isfinite(v)) return 0;
    double r = std::round(v);
    return A_long(std::clamp(r, double(std::numeric_limits<A_long>::min()),
                             double(std::numeric_limits<A_long>::max())));
}

A_u_char to_byte(double v) {
    if (!std::isfinite(v)) return 0;
    return A_u_char(std::clamp(std::round(v), 0.0, 255.0));
}

}  // namespace

// Reads the track without locking, so callers hold store_mu. A percentage point is scaled by the
// layer size only while the track has no keys: (50, 25) on a 1920 × 1080 layer gives (960, 270).
ParamValue Host::Impl::resolved_value(int index, double seconds, int lw, int lh) const {
    const ParamTrack& t = tracks[std::size_t(index)];
    ParamValue v = t.at(seconds);
    if (t.kind == ParamKind::Point && t.point_is_percent && t.keys.empty())
        v = ParamValue::point(v.v[0] / 100.0 * lw, v.v[1] / 100.0 * lh);
    return v;
}

// Starts from a copy of the registered definition, so limits and other fixed fields come along,
// then puts in the value at this time. The caller holds store_mu.
void Host::Impl::fill_def(int index, double seconds, const Command& c, PF_ParamDef& def) const {
    def = defs[std::size_t(index)];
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
            // PF_Pixel starts with alpha, while a color value keeps red, green, blue, alpha; hence
            // the index order 3, 0, 1, 2.
            def.u.cd.value = PF_Pixel{to_byte(v.v[3]), to_byte(v.v[0]), to_byte(v.v[1]), to_byte(v.v[2])};
            break;
        case PF_Param_POINT:
            // Points are stored in full-size layer pixels, and the effect gets them at the frame's
            // resolution: x = 960 at half size becomes 480, or 31457280 in fixed point.
            def.u.td.x_value = to_fixed(v.v[0] * ds_x);
            def.u.td.y_value = to_fixed(v.v[1] * ds_y);
            break;
        case PF_Param_POPUP:
            def.u.pd.value = to_long(v.v[0]);
            break;
        case PF_Param_PATH:
            def.u.path_d.path_id = PF_PathID(std::max<A_long>(0, to_long(v.v[0])));
            break;
        case PF_Param_LAYER:
            // A layer parameter carries just the size of the input here; its pixels are checked
            // out separately during smart render.
            def.u.ld = PF_LayerDef{};
            def.u.ld.width = c.in.width;
            def.u.ld.height = c.in.height;
            break;
        default:
            break;
    }
}

// The reverse of fill_def. The host's own definition picks the union member, not the type in the
// passed one. Points come back in the units they have there, and kinds without a value give a
// default ParamValue.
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

// An edit of an animated parameter sets a key at this time and keeps the others; without keys it
// replaces the constant and the time is unused. The caller holds store_mu exclusively.
void Host::Impl::store_value(int index, const ParamValue& value, double seconds) {
    ParamTrack& t = tracks[std::size_t(index)];
    if (t.keys.empty())
        t.set_constant(value);
    else
        t.set_keyframe(seconds, value);
}

PF_Err cb_checkout_param(PF_ProgPtr effect_ref, PF_ParamIndex index, A_long what_time, A_long,
                         A_u_long time_scale, PF_ParamDef* param) {
    Command* c = Command::from(effect_ref);
    if (!c || !param) return PF_Err_BAD_CALLBACK_PARAM;
    Host::Impl& h = *c->host;
    if (PF_Err fault = injected_fault(h, HostCall::ParamCheckout)) {
        h.count([](Counters& k) { ++k.counts.param_checkout_errors; });
        return fault;
    }
    if (index < 0 || std::size_t(index) >= h.defs.size()) {
        h.count([](Counters& k) { ++k.counts.param_checkout_errors; });
        return PF_Err_INVALID_INDEX;
    }
    // Time arrives as a fraction: 50 at a scale of 25 is 2 s. A zero scale is read as time 0
    // instead of dividing by it.
    double seconds = time_scale ? double(what_time) / double(time_scale) : 0.0;
    {
        // A shared lock lets several checkouts read at once while setters wait.
        std::shared_lock lock(h.store_mu);
        h.fill_def(index, seconds, *c, *param);
    }
    h.count([&](Counters& k) {
        ++k.counts.param_checkouts;
        // Checkouts are counted by the address of the caller's definition, so one checked out
        // twice must be checked in twice, at that same address.
        ++k.params_out[param];
    });
    return PF_Err_NONE;
}

PF_Err cb_checkin_param(PF_ProgPtr effect_ref, PF_ParamDef* param) {
    Command* c = Command::from(effect_ref);
    if (!c || !param) return PF_Err_BAD_CALLBACK_PARAM;
    PF_Err err = PF_Err_NONE;
    c->host->count([&](Counters& k) {
        auto it = k.params_out.find(param);
        if (it == k.params_out.end() || it->second <= 0) {
            ++k.counts.unmatched_checkins;
            err = PF_Err_BAD_CALLBACK_PARAM;
            return;
        }
        // Removing the entry at zero makes a further check-in of this address count as unmatched.
        if (--it->second == 0) k.params_out.erase(it);
        ++k.counts.param_checkins;
    });
    return err;
}

const std::vector<ParamDesc>& Host::params() const {
    return impl_->descs;
}

const ParamDesc& Host::param(int index) const {
    if (index < 0 || std::size_t(index) >= impl_->descs.size())
        throw HostError("parameter index " + std::to_string(index) + " is out of range (0.." +
                        std::to_string(impl_->descs.size() - 1) + ")");
    return impl_->descs[std::size_t(index)];
}

// The first match in index order wins when names repeat. Group ends are skipped, so a name they
// share leads to the other entry.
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
// Setters call this before touching a track, so kinds that hold no value are refused with the
// store unchanged.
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

void Host::set_value(int index, const ParamValue& value) {
    check_settable(param(index));
    std::unique_lock lock(impl_->store_mu);
    impl_->tracks[std::size_t(index)].set_constant(value);
}

// The new track is built aside and moved in last, so a non-finite key time throws with the old
// track intact. Keys may come in any order, and the later of two at one time wins. An empty list
// removes the animation and leaves the earlier constant.
void Host::set_keyframes(int index, std::vector<Keyframe> keys) {
    check_settable(param(index));
    ParamTrack t;
    // at() chooses blending and rounding by kind, so the fresh track needs it.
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

ParamValue Host::value(int index, double seconds) const {
    // Called for its range check alone, which throws before the index reaches the tracks.
    param(index);
    std::shared_lock lock(impl_->store_mu);
    return impl_->resolved_value(index, seconds, impl_->layer_w, impl_->layer_h);
}

const ParamTrack& Host::track(int index) const {
    param(index);
    return impl_->tracks[std::size_t(index)];
}

int Host::keyframe_count(int index) const {
    param(index);
    std::shared_lock lock(impl_->store_mu);
    return int(impl_->tracks[std::size_t(index)].keys.size());
}

void Host::set_layer_size(int width, int height) {
    if (width < 0 || height < 0) throw HostError("layer size must not be negative");
    std::unique_lock lock(impl_->store_mu);
    impl_->layer_w = width;
    impl_->layer_h = height;
}

std::pair<int, int> Host::layer_size() const {
    // One lock covers both numbers, so the pair comes from a single set_layer_size call.
    std::shared_lock lock(impl_->store_mu);
    return {impl_->layer_w, impl_->layer_h};
}

void Host::set_duration(double seconds) {
    if (!std::isfinite(seconds) || seconds < 0)
        throw HostError("duration must be a non-negative number of seconds");
    impl_->duration = seconds;
}

void Host::set_frame_rate(double fps) {
    // NaN and infinity are refused along with zero and negative rates; exactly 10000 still passes.
    if (!std::isfinite(fps) || fps <= 0 || fps > 10000)
        throw HostError("frame rate must be a positive number of frames per second");
    impl_->fps = fps;
}

void Host::user_change(int index, const ParamValue& value, double seconds) {
    const ParamDesc& d = param(index);
    check_settable(d);
    {
        // The lock ends with this block, before any command is sent: the effect may answer by
        // checking out parameters, and cb_checkout_param takes store_mu itself, which would
        // deadlock.
        std::unique_lock lock(impl_->store_mu);
        impl_->store_value(index, value, seconds);
    }
    // The value is stored first, so a supervising effect that checks the parameter out during the
    // command sees the new one.
    if (d.supervised) {
        PF_UserChangedParamExtra extra{index};
        impl_->send_params_command(PF_Cmd_USER_CHANGED_PARAM, seconds, &extra,
                                   "user-changed-parameter command");
    }
    // This depends on the effect's global flags alone, so it also follows changes to unsupervised
    // parameters.
    if (impl_->global.out_flags & PF_OutFlag_SEND_UPDATE_PARAMS_UI) update_params_ui(seconds);
}

}  // namespace dwhost
