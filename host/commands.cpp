// Commands sent to the effect: the in-data every command carries, the callbacks that poll for cancelling,
// the errors of failed commands, the commands that carry the parameter array, and the counts of what the
// effect checked out.
#include "host/host_internal.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>

namespace dwhost {

namespace {

// Set only by CurrentGuard. Being thread-local, it is null on any thread that is not itself inside
// Host::Impl::call, including a worker thread the effect starts.
thread_local Command* t_current = nullptr;

// Restores the previous command instead of clearing to null, so a command sent from within another
// on the same thread hands back to the outer one. The destructor also does this when an exception
// unwinds through the effect.
struct CurrentGuard {
    Command* saved;
    explicit CurrentGuard(Command* c) : saved(t_current) { t_current = c; }
    ~CurrentGuard() { t_current = saved; }
};

// The poll is counted before the fault check, so a poll that is made to fail still shows in
// abort_polls. An injected fault wins over a cancel, and an empty abort function means the render
// is never cancelled.
PF_Err cb_abort(PF_ProgPtr effect_ref) {
    Command* c = Command::from(effect_ref);
    if (!c) return PF_Err_BAD_CALLBACK_PARAM;
    if (c->render) ++c->render->info.abort_polls;
    if (PF_Err fault = injected_fault(*c->host, HostCall::Abort)) return fault;
    if (c->abort && *c->abort && (*c->abort)()) return PF_Interrupt_CANCEL;
    return PF_Err_NONE;
}

// The progress amounts are ignored. A progress report acts as an abort poll, so it is counted and
// can cancel the render in the same way.
PF_Err cb_progress(PF_ProgPtr effect_ref, A_long, A_long) {
    return cb_abort(effect_ref);
}

// Checks its arguments and accepts; nothing from the record is kept.
PF_Err cb_register_ui(PF_ProgPtr effect_ref, PF_CustomUIInfo* info) {
    Command* c = Command::from(effect_ref);
    if (!c || !info) return PF_Err_BAD_CALLBACK_PARAM;
    return PF_Err_NONE;
}

}  // namespace

Command* current_command() {
    return t_current;
}

PF_Err injected_fault(const Host::Impl& h, HostCall call) {
    if (!h.options.faults) return PF_Err_NONE;
    return h.options.faults->out_of_memory_at(call) ? PF_Err_OUT_OF_MEMORY : PF_Err_NONE;
}

// Reverses the cast init_command makes when it fills effect_ref. The magic value rejects a pointer
// to something that is not a Command, and callers turn the null into a bad-parameter error.
Command* Command::from(PF_ProgPtr effect_ref) {
    auto* c = reinterpret_cast<Command*>(effect_ref);
    if (!c || c->magic != kMagic) return nullptr;
    return c;
}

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

// Layer requests and outputs are left out because they have no check-in counter to compare with.
// Refused suites and failed parameter check-outs do not upset the balance either.
bool CheckoutCounts::balanced() const {
    return param_checkouts == param_checkins && pixel_checkouts == pixel_checkins &&
           path_checkouts == path_checkins && suite_acquires == suite_releases &&
           seg_prepares == seg_cleanups && drawbot_objects_made == drawbot_objects_released &&
           surface_pushes == surface_pops && unmatched_checkins == 0;
}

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

// Always throws. With a registered name of "X", an about command that returns 517 gives "X: about
// failed with host error 517 (user cancelled)", followed by the effect's own message if it left
// one.
void Host::Impl::fail(const std::string& step, PF_Err err, PF_OutData* out) const {
    std::string who = registration.name.empty() ? "effect module '" + path + "'" : registration.name;
    std::string text = who + ": " + step + " failed with host error " + std::to_string(err) + " (" +
                       error_code_text(err) + ")";
    if (out) {
        // Ends the text at the buffer's last byte, so a message the effect left unterminated
        // cannot be read past the array.
        out->return_msg[PF_MAX_EFFECT_MSG_LEN] = 0;
        if (out->return_msg[0]) text += ": " + std::string(out->return_msg);
    }
    throw HostError(text, err);
}

// Must run before call, on a Command that then stays where it is, because effect_ref holds its
// address. Throws HostError for an unusable frame rate or time, before the effect is reached.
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
    c.in.num_params = A_long(defs.size());

    // The finite test is needed for NaN, which would pass both comparisons. The upper limit keeps
    // the scale at or below 10,000,000.
    if (!std::isfinite(frame_rate) || frame_rate <= 0 || frame_rate > 10000)
        throw HostError("frame rate must be a positive number of frames per second, got " +
                        std::to_string(frame_rate));
    // Time is counted in ticks of 1/scale second, with 1000 ticks to a frame, so fractional rates
    // stay whole numbers. At 24 fps the scale is 24000 and 0.5 s becomes tick 12000, which is
    // frame 12.
    double scale = std::round(frame_rate * 1000.0);
    double ticks = std::round(seconds * scale);
    // Checked before the cast to A_long, since converting an out-of-range double to an integer is
    // undefined.
    if (!std::isfinite(seconds) || std::fabs(ticks) > double(std::numeric_limits<A_long>::max()))
        throw HostError("time " + std::to_string(seconds) + " s is out of the host's range");
    c.in.time_scale = A_u_long(scale);
    c.in.time_step = 1000;
    c.in.local_time_step = 1000;
    c.in.current_time = A_long(ticks);
    // Unlike the current time, an overlong duration is capped instead of refused, and a negative
    // one counts as zero.
    c.in.total_time = A_long(
        std::min(std::round(std::max(duration, 0.0) * scale), double(std::numeric_limits<A_long>::max())));
    c.in.field = PF_Field_FRAME;
    c.in.downsample_x = {1, 1};
    c.in.downsample_y = {1, 1};
    c.in.pixel_aspect_ratio = {1, 1};
    {
        // Both sizes are read under one lock, so width and height belong to the same layer. The
        // extent below uses the copies and needs no lock.
        std::shared_lock lock(store_mu);
        c.layer_w = c.in.width = layer_w;
        c.layer_h = c.in.height = layer_h;
    }
    c.in.extent_hint = {0, 0, c.in.width, c.in.height};
    c.in.pica_basicP = options.offer_suites ? &basic : nullptr;
}

// Returns the effect's error without throwing, leaving each caller to decide. The guard keeps
// current_command pointing at this command until the entry point returns.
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
    c.out.return_msg[PF_MAX_EFFECT_MSG_LEN] = 0;
    return c.out.return_msg;
}

// Sends a command that carries the parameter array, then keeps every value the effect marked changed.
void Host::Impl::send_params_command(PF_Cmd cmd, double seconds, void* extra, const char* step) {
    Command c;
    init_command(c, seconds, fps);
    // init_command cleared the out-data, so the flags from global set-up are put back for the
    // effect to start from.
    c.out.out_flags = PF_OutFlags(global.out_flags);
    c.out.out_flags2 = PF_OutFlags2(global.out_flags2);
    std::vector<PF_ParamDef> array(defs.size());
    std::vector<PF_ParamDef*> ptrs(defs.size());
    {
        // Released before the effect is called, so a callback that takes store_mu does not meet a
        // lock this thread already holds.
        std::shared_lock lock(store_mu);
        for (std::size_t i = 0; i < defs.size(); ++i) {
            fill_def(int(i), seconds, c, array[i]);
            ptrs[i] = &array[i];
        }
    }
    PF_Err err = call(c, cmd, ptrs.data(), extra);
    if (err != PF_Err_NONE) fail(step, err, &c.out);
    // Reached only on success, so a failed command stores nothing. The exclusive lock spans the
    // loop, so readers see all the changes together.
    std::unique_lock lock(store_mu);
    // Starts at 1 because index 0 is the input layer, which has no value to store.
    for (std::size_t i = 1; i < defs.size(); ++i)
        if (array[i].uu.change_flags & PF_ChangeFlag_CHANGED_VALUE)
            store_value(int(i), read_def(int(i), array[i]), seconds);
}

void Host::update_params_ui(double seconds) {
    impl_->send_params_command(PF_Cmd_UPDATE_PARAMS_UI, seconds, nullptr, "update-params-UI command");
}

std::uint32_t Host::query_dynamic_flags(double seconds) {
    Command c;
    impl_->init_command(c, seconds, impl_->fps);
    // The effect edits these flags in place, so a query it leaves unanswered returns the global
    // set-up flags, not zero.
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
    PF_Err err = impl_->call(c, PF_Cmd_QUERY_DYNAMIC_FLAGS, ptrs.data(), nullptr);
    if (err != PF_Err_NONE) impl_->fail("dynamic-flag query", err, &c.out);
    return std::uint32_t(c.out.out_flags);
}

// An error from the effect is returned in the reply, not thrown; a bad time still throws from
// init_command. Parameter changes the effect makes in the array are dropped.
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
    // Has to follow init_command, which resets the out-data, and come before the copy that the
    // reply is compared with.
    std::memset(static_cast<void*>(&c.out), 0x5A, sizeof c.out);
    const PF_OutData sent = c.out;
    CommandReply reply;
    reply.error = h.call(c, PF_Cmd(cmd), ptrs.data(), nullptr);
    reply.out_data_untouched = std::memcmp(&sent, &c.out, sizeof sent) == 0;
    return reply;
}

// Returns a copy made under the lock, so the counters in it agree with each other.
CheckoutCounts Host::counts() const {
    std::lock_guard<std::mutex> lock(impl_->count_mu);
    return impl_->counters.counts;
}

// Call it when nothing is checked out: an item taken before the reset and returned after it counts
// as a check-in alone, and balanced() then fails.
void Host::reset_counts() {
    std::lock_guard<std::mutex> lock(impl_->count_mu);
    impl_->counters.counts = CheckoutCounts{};
}

// Kept apart from the checkout counts, so reset_counts does not clear it.
int Host::update_param_ui_calls() const {
    return impl_->update_ui_calls.load();
}

}  // namespace dwhost
