// A small in-process stand-in for the host: parameters with the plug-in's own defaults, counted
// check-outs and check-ins, suites on request, and pre-render / render callbacks over test-owned worlds.
#pragma once

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "plugin/command_handlers.h"
#include "hostapi/hostapi.h"
#include "plugin/param_table.h"

namespace dwtest {

// Callbacks are static functions, so they find their object in two ways: parameter, abort and UI
// callbacks cast effect_ref back to the host, while suite callbacks receive no ref and go through
// current(). The latest host constructed therefore serves suite requests. Tests set the public
// fields and hooks first, send a command to the plug-in with in_data and out_data, then read the
// counters. A balanced command leaves both outstanding counts at zero.
class FakeHost {
  public:
    FakeHost() {
        current() = this;
        // Clearing must come before the assignments below, or it would wipe the callback pointers
        // again.
        std::memset(&in_data, 0, sizeof in_data);
        std::memset(&out_data, 0, sizeof out_data);
        in_data.effect_ref = reinterpret_cast<PF_ProgPtr>(this);
        in_data.inter.checkout_param = &checkout_param_cb;
        in_data.inter.checkin_param = &checkin_param_cb;
        in_data.inter.add_param = &add_param_cb;
        in_data.inter.abort = &abort_cb;
        in_data.inter.register_ui = &register_ui_cb;
        in_data.time_scale = 24;
        in_data.time_step = 1;
        in_data.downsample_x = in_data.downsample_y = in_data.pixel_aspect_ratio = PF_RationalScale{1, 1};
        basic.AcquireSuite = &acquire_suite_cb;
        basic.ReleaseSuite = &release_suite_cb;
        in_data.pica_basicP = &basic;
        // The parameter store starts at the effect's own defaults, as a host's would.
        values.resize(dw::plugin::kParamCount);
        std::memset(values.data(), 0, values.size() * sizeof(PF_ParamDef));
        values[0].param_type = PF_Param_LAYER;
        const auto defs = dw::plugin::effect_param_defs();
        // Slot 0 is the input layer, so the effect's definitions shift up by one: defs[0] lands in
        // values[1]. This needs kParamCount to be at least defs.size() + 1.
        for (size_t i = 0; i < defs.size(); ++i) values[i + 1] = defs[i];
    }
    ~FakeHost() {
        // A newer host may have taken over current(), and destroying this one must not unhook it.
        if (current() == this) current() = nullptr;
    }
    // in_data holds pointers to this object and to its basic member, so a copy would still call
    // back into the original.
    FakeHost(const FakeHost&) = delete;
    FakeHost& operator=(const FakeHost&) = delete;

    // Suites offered by name and version.
    void offer(const std::string& name, int version, const void* suite) { suites[{name, version}] = suite; }
    int outstanding_suites() const { return acquired_suites; }
    // A check-out that fails is not counted, so it needs no matching check-in.
    int outstanding_params() const { return checkouts - checkins; }

    PF_InData in_data;
    PF_OutData out_data;
    SPBasicSuite basic{};
    std::vector<PF_ParamDef> values;

    // Parameter setup.
    std::vector<PF_ParamDef> added;
    std::vector<std::string> added_item_texts;         // popup items / checkbox text copied at add time
    // Runs before the definition is recorded, so a rejected parameter appears in neither added nor
    // added_item_texts.
    std::function<PF_Err(const PF_ParamDef&)> on_add;  // may return an error or throw
    int register_ui_calls = 0;
    PF_CustomUIInfo registered{};

    // Check-outs.
    int checkouts = 0;
    int checkins = 0;
    std::function<PF_Err(int index, A_long time, PF_ParamDef&)> on_checkout;  // may rewrite the value or fail

    // Abort.
    int abort_calls = 0;
    PF_Err abort_result = PF_Err_NONE;

    static FakeHost*& current() {
        static FakeHost* host = nullptr;
        return host;
    }

  private:
    std::map<std::pair<std::string, int>, const void*> suites;
    int acquired_suites = 0;

    static FakeHost* self(PF_ProgPtr ref) { return reinterpret_cast<FakeHost*>(ref); }

    static PF_Err checkout_param_cb(PF_ProgPtr ref, PF_ParamIndex index, A_long time, A_long, A_u_long,
                                    PF_ParamDef* param) {
        FakeHost* h = self(ref);
        if (index < 0 || index >= static_cast<PF_ParamIndex>(h->values.size())) return PF_Err_INVALID_INDEX;
        *param = h->values[static_cast<size_t>(index)];
        // The hook edits the caller's copy; the stored value stays as it was for the next
        // check-out.
        if (h->on_checkout) {
            if (const PF_Err err = h->on_checkout(index, time, *param); err != PF_Err_NONE) return err;
        }
        ++h->checkouts;
        return PF_Err_NONE;
    }
    static PF_Err checkin_param_cb(PF_ProgPtr ref, PF_ParamDef*) {
        ++self(ref)->checkins;
        return PF_Err_NONE;
    }
    static PF_Err add_param_cb(PF_ProgPtr ref, PF_ParamIndex index, PF_ParamDefPtr def) {
        FakeHost* h = self(ref);
        // Only -1, meaning append, is accepted; an explicit position is refused.
        if (index != -1) return PF_Err_BAD_CALLBACK_PARAM;
        if (h->on_add) {
            if (const PF_Err err = h->on_add(*def); err != PF_Err_NONE) return err;
        }
        h->added.push_back(*def);
        // The text is copied because the definition holds only a pointer to it, which need not
        // outlive this call. Other types push an empty string, keeping this list index for index
        // with added.
        std::string text;
        if (def->param_type == PF_Param_POPUP && def->u.pd.u.namesptr) text = def->u.pd.u.namesptr;
        if (def->param_type == PF_Param_CHECKBOX && def->u.bd.u.nameptr) text = def->u.bd.u.nameptr;
        h->added_item_texts.push_back(text);
        return PF_Err_NONE;
    }
    static PF_Err abort_cb(PF_ProgPtr ref) {
        FakeHost* h = self(ref);
        ++h->abort_calls;
        return h->abort_result;
    }
    static PF_Err register_ui_cb(PF_ProgPtr ref, PF_CustomUIInfo* info) {
        FakeHost* h = self(ref);
        ++h->register_ui_calls;
        h->registered = *info;
        return PF_Err_NONE;
    }
    static SPErr acquire_suite_cb(const char* name, int32_t version, const void** suite) {
        FakeHost* h = current();
        // Name and version must both match: a suite offered as version 2 does not answer a request
        // for version 1.
        auto it = h->suites.find({name, version});
        if (it == h->suites.end()) return kSPSuiteNotFoundError;
        *suite = it->second;
        ++h->acquired_suites;
        return kSPNoError;
    }
    static SPErr release_suite_cb(const char*, int32_t) {
        --current()->acquired_suites;
        return kSPNoError;
    }
};

// A world over test-owned pixels.
struct TestWorld {
    std::vector<unsigned char> bytes;
    PF_EffectWorld world{};
    TestWorld(int width, int height, int bytes_per_pixel, int origin_x = 0, int origin_y = 0, int pad = 0) {
        world.width = width;
        world.height = height;
        // Bytes per row including padding: width 8 at 16 bytes per pixel and no pad gives 128.
        world.rowbytes = width * bytes_per_pixel + pad;
        world.origin_x = origin_x;
        world.origin_y = origin_y;
        // A height of zero or less gives an empty buffer, and data is then null. Otherwise data
        // points into bytes, which must not be resized while the world is in use.
        bytes.assign(static_cast<size_t>(world.rowbytes) * static_cast<size_t>(height > 0 ? height : 0), 0);
        world.data = bytes.empty() ? nullptr : reinterpret_cast<PF_PixelPtr>(bytes.data());
    }
};

}  // namespace dwtest
