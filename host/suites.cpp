// The suites the effect acquires through the basic suite: parameter utilities, worlds, paths, the
// application's interface colours and the graphics device table.
#include "host/host_internal.h"

#include "host/gpu_device_opencl.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

namespace dwhost {

namespace {

// Builds the function tables an effect looks up by suite name and version, and implements the
// functions behind them. An acquire goes through find_suite, which matches name and version and
// returns a table's address, or null when no command is current. The table functions find the
// command and its host again, from the opaque effect reference or from current_command(), and
// check their arguments. Parameter tracks and masks are read under store_mu, and suite worlds are
// kept under world_mu. Worlds, path outlines and prepared segments live on the heap until the
// matching dispose, check-in or cleanup call.
Host::Impl* host_of(PF_ProgPtr effect_ref) {
    Command* c = Command::from(effect_ref);
    return c ? c->host : nullptr;
}

// Joins name and version so that two versions of one suite are tallied apart in suites_out: "X" at
// version 2 becomes "X/2".
std::string suite_key(const char* name, int32_t version) {
    return std::string(name) + "/" + std::to_string(version);
}

// ---- basic suite ----

SPErr sp_acquire(const char* name, int32_t version, const void** suite) {
    if (!name || !suite) return kSPSuiteNotFoundError;
    Command* c = current_command();
    *suite = nullptr;
    // An injected refusal is reported as out of memory and an unknown suite as not found, so the
    // caller can tell them apart. Both add to suite_refusals, and *suite is already null by now.
    if (c && injected_fault(*c->host, HostCall::SuiteAcquire) != PF_Err_NONE) {
        c->host->count([](Counters& k) { ++k.counts.suite_refusals; });
        return kSPOutOfMemoryError;
    }
    // Yields null when c is null, so an acquire outside a command ends in the not-found error and
    // leaves no trace in the counters.
    const void* table = find_suite(c, name, version);
    *suite = table;
    if (c) {
        c->host->count([&](Counters& k) {
            if (table) {
                ++k.counts.suite_acquires;
                // Outstanding acquires for this name and version; sp_release draws the same entry
                // down.
                ++k.suites_out[suite_key(name, version)];
            } else {
                ++k.counts.suite_refusals;
            }
        });
    }
    return table ? kSPNoError : kSPSuiteNotFoundError;
}

SPErr sp_release(const char* name, int32_t version) {
    if (!name) return kSPSuiteNotFoundError;
    Command* c = current_command();
    // Without a command there is no host whose counters could be checked, so the release simply
    // succeeds.
    if (!c) return kSPNoError;
    SPErr err = kSPNoError;
    c->host->count([&](Counters& k) {
        auto it = k.suites_out.find(suite_key(name, version));
        // A release with no acquire outstanding changes no balance. It is tallied as an unmatched
        // check-in and reported as not found.
        if (it == k.suites_out.end() || it->second <= 0) {
            ++k.counts.unmatched_checkins;
            err = kSPSuiteNotFoundError;
            return;
        }
        // The entry goes away with its last release, so whatever remains in suites_out is still
        // held. After two acquires the first release leaves 1 and the second removes the key.
        if (--it->second == 0) k.suites_out.erase(it);
        ++k.counts.suite_releases;
    });
    return err;
}

// A null on either side compares unequal, even null with null.
SPBoolean sp_is_equal(const char* a, const char* b) {
    return a && b && std::strcmp(a, b) == 0;
}

// A size of zero is raised to one byte, because malloc(0) may return null and would then look like
// a failed allocation.
SPErr sp_allocate(size_t size, void** block) {
    if (!block) return kSPOutOfMemoryError;
    *block = std::malloc(size ? size : 1);
    return *block ? kSPNoError : kSPOutOfMemoryError;
}

// Takes blocks that came from sp_allocate or sp_reallocate, since all three share the C heap. Null
// is accepted and does nothing.
SPErr sp_free(void* block) {
    std::free(block);
    return kSPNoError;
}

SPErr sp_reallocate(void* block, size_t size, void** new_block) {
    if (!new_block) return kSPOutOfMemoryError;
    // The result goes to a local first: if realloc fails, the old block is still valid and still
    // the caller's, and *new_block is left as it was. The size is at least one because a zero size
    // may free the block. A null block makes this a plain allocation.
    void* p = std::realloc(block, size ? size : 1);
    if (!p) return kSPOutOfMemoryError;
    *new_block = p;
    return kSPNoError;
}

SPErr sp_undefined() {
    return kSPSuiteNotFoundError;
}

// ---- PF Param Utils Suite ----

bool valid_param(Host::Impl* h, PF_ParamIndex index) {
    // Covers the null host as well. The bound is the length of defs, yet callers go on to index
    // descs and tracks with the same number, so those must be at least as long.
    return h && index >= 0 && std::size_t(index) < h->defs.size();
}

// Takes over ui_flags alone from the passed definition; a changed value or name in it has no
// effect here.
PF_Err pu_update_param_ui(PF_ProgPtr effect_ref, PF_ParamIndex index, const PF_ParamDef* param) {
    Command* c = Command::from(effect_ref);
    if (!c || !param) return PF_Err_BAD_CALLBACK_PARAM;
    if (c->render) return PF_Err_INVALID_CALLBACK;  // UI state changes belong to UI commands
    Host::Impl* h = c->host;
    // Index 0 passes valid_param but is refused here, so the flags of the first entry cannot be
    // changed through this call.
    if (!valid_param(h, index) || index == 0) return PF_Err_INVALID_INDEX;
    {
        // Exclusive, because this writes to the store that the query functions read under a shared
        // lock.
        std::unique_lock lock(h->store_mu);
        h->descs[std::size_t(index)].ui_flags = std::uint32_t(param->ui_flags);
    }
    ++h->update_ui_calls;
    return PF_Err_NONE;
}

// A state is a fingerprint of the parameter's whole track.
std::uint64_t track_hash(const ParamTrack& t) {
    std::uint64_t h = 1469598103934665603ull;
    auto mix = [&](double v) {
        std::uint64_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        // Xor and then multiply, wrapping modulo 2^64. Each step depends on the one before, so the
        // order of the values counts as well as the values themselves.
        h = (h ^ bits) * 1099511628211ull;
    };
    for (double v : t.constant.v) mix(v);
    // Part of the hash so that switching the flag changes the state even when the stored numbers
    // stay the same.
    mix(t.point_is_percent ? 1 : 0);
    for (const Keyframe& k : t.keys) {
        mix(k.time);
        for (double v : k.value.v) mix(v);
    }
    return h;
}

// Both time arguments are ignored. The state covers the whole track, so moving a keyframe outside
// the span the effect asked about changes it too.
PF_Err pu_get_current_state(PF_ProgPtr effect_ref, PF_ParamIndex index, const A_Time*, const A_Time*,
                            PF_State* state) {
    Host::Impl* h = host_of(effect_ref);
    if (!h || !state) return PF_Err_BAD_CALLBACK_PARAM;
    if (!valid_param(h, index)) return PF_Err_INVALID_INDEX;
    std::shared_lock lock(h->store_mu);
    std::uint64_t v = track_hash(h->tracks[std::size_t(index)]);
    *state = PF_State{};
    std::memcpy(state->reserved, &v, sizeof v);
    // The index is kept beside the hash, so two parameters with equal tracks still give different
    // states.
    state->reserved[2] = index;
    return PF_Err_NONE;
}

// Compares the structs byte by byte, so stray content in unused elements would count as a
// difference. That is why pu_get_current_state clears the state before filling it.
PF_Err pu_are_states_identical(PF_ProgPtr effect_ref, const PF_State* a, const PF_State* b, A_Boolean* same) {
    if (!host_of(effect_ref) || !a || !b || !same) return PF_Err_BAD_CALLBACK_PARAM;
    *same = std::memcmp(a, b, sizeof(PF_State)) == 0;
    return PF_Err_NONE;
}

// Compares the values resolved at the two times, not the times themselves, so different times can
// still be identical check-outs. The time step arguments are ignored.
PF_Err pu_is_identical_checkout(PF_ProgPtr effect_ref, PF_ParamIndex index, A_long t1, A_long, A_u_long s1,
                                A_long t2, A_long, A_u_long s2, PF_Boolean* identical) {
    Command* c = Command::from(effect_ref);
    if (!c || !identical) return PF_Err_BAD_CALLBACK_PARAM;
    Host::Impl* h = c->host;
    if (!valid_param(h, index)) return PF_Err_INVALID_INDEX;
    std::shared_lock lock(h->store_mu);
    // Converts to seconds so that different scales can be compared: 1/2 and 15/30 are both 0.5. A
    // zero scale is read as time 0 instead of dividing by it.
    double a = s1 ? double(t1) / s1 : 0, b = s2 ? double(t2) / s2 : 0;
    *identical = h->resolved_value(index, a, c->layer_w, c->layer_h) ==
                 h->resolved_value(index, b, c->layer_w, c->layer_h);
    return PF_Err_NONE;
}

// Rounds to the nearest tick, since truncating would lose one whenever the product falls just
// short: 0.29 s at scale 100 computes to slightly under 29 and must still give 29.
A_long to_ticks(double seconds, A_u_long scale) {
    return A_long(std::llround(seconds * double(scale)));
}

// Depends on the keys being in ascending time order, as a forward search stops at its first match
// and a backward one keeps its last. With keys at 0, 1 and 2 s and a start of 30/30, greater-than
// picks index 2, less-than picks index 0, and both or-equal forms pick index 1.
PF_Err pu_find_keyframe_time(PF_ProgPtr effect_ref, PF_ParamIndex index, A_long what_time,
                             A_u_long time_scale, PF_TimeDir dir, PF_Boolean* found, PF_KeyIndex* key_index,
                             A_long* key_time, A_u_long* key_scale) {
    Host::Impl* h = host_of(effect_ref);
    if (!h || !found || !time_scale) return PF_Err_BAD_CALLBACK_PARAM;
    if (!valid_param(h, index)) return PF_Err_INVALID_INDEX;
    std::shared_lock lock(h->store_mu);
    const auto& keys = h->tracks[std::size_t(index)].keys;
    double t = double(what_time) / time_scale;
    int pick = -1;
    for (int i = 0; i < int(keys.size()); ++i) {
        double k = keys[std::size_t(i)].time;
        // A direction other than the three named here is treated as less-than-or-equal.
        bool ok = dir == PF_TimeDir_GREATER_THAN            ? k > t
                  : dir == PF_TimeDir_LESS_THAN             ? k < t
                  : dir == PF_TimeDir_GREATER_THAN_OR_EQUAL ? k >= t
                                                            : k <= t;
        if (!ok) continue;
        bool forward = dir == PF_TimeDir_GREATER_THAN || dir == PF_TimeDir_GREATER_THAN_OR_EQUAL;
        if (forward) {
            pick = i;
            break;
        }
        pick = i;  // backwards: keep the last one that qualifies
    }
    *found = pick >= 0;
    // Finding no key is not an error: the call still returns PF_Err_NONE and leaves the three
    // optional outputs untouched, so the caller has to look at found first.
    if (pick >= 0) {
        if (key_index) *key_index = pick;
        // Expressed in the caller's scale, which may be too coarse for the key: 0.26 s at scale 10
        // comes back as 3.
        if (key_time) *key_time = to_ticks(keys[std::size_t(pick)].time, time_scale);
        if (key_scale) *key_scale = time_scale;
    }
    return PF_Err_NONE;
}

PF_Err pu_get_keyframe_count(PF_ProgPtr effect_ref, PF_ParamIndex index, PF_KeyIndex* count) {
    Host::Impl* h = host_of(effect_ref);
    if (!h || !count) return PF_Err_BAD_CALLBACK_PARAM;
    if (!valid_param(h, index)) return PF_Err_INVALID_INDEX;
    std::shared_lock lock(h->store_mu);
    *count = PF_KeyIndex(h->tracks[std::size_t(index)].keys.size());
    return PF_Err_NONE;
}

// The caller supplies no scale here, so the time is given in ticks of the command's own
// time_scale, which is handed back with it.
PF_Err pu_key_index_to_time(PF_ProgPtr effect_ref, PF_ParamIndex index, PF_KeyIndex key, A_long* time,
                            A_u_long* scale) {
    Command* c = Command::from(effect_ref);
    if (!c || !time || !scale) return PF_Err_BAD_CALLBACK_PARAM;
    Host::Impl* h = c->host;
    if (!valid_param(h, index)) return PF_Err_INVALID_INDEX;
    std::shared_lock lock(h->store_mu);
    const auto& keys = h->tracks[std::size_t(index)].keys;
    if (key < 0 || std::size_t(key) >= keys.size()) return PF_Err_INVALID_INDEX;
    *scale = c->in.time_scale;
    *time = to_ticks(keys[std::size_t(key)].time, c->in.time_scale);
    return PF_Err_NONE;
}

PF_Err pu_checkout_keyframe(PF_ProgPtr effect_ref, PF_ParamIndex index, PF_KeyIndex key, A_long* time,
                            A_u_long* scale, PF_ParamDef* param) {
    Command* c = Command::from(effect_ref);
    if (!c) return PF_Err_BAD_CALLBACK_PARAM;
    A_long t = 0;
    A_u_long s = 0;
    // Needs both outputs, while time and scale are optional in this function, hence the locals.
    // Its shared lock on store_mu is gone when it returns, so the check-out below does not run
    // under it.
    PF_Err err = pu_key_index_to_time(effect_ref, index, key, &t, &s);
    if (err != PF_Err_NONE) return err;
    if (time) *time = t;
    if (scale) *scale = s;
    // Without a param nothing is checked out and the call only reports the key's time, so there is
    // nothing to check in afterwards.
    if (param) return cb_checkout_param(effect_ref, index, t, c->in.time_step, s, param);
    return PF_Err_NONE;
}

PF_Err pu_checkin_keyframe(PF_ProgPtr effect_ref, PF_ParamDef* param) {
    return cb_checkin_param(effect_ref, param);
}

// Filled by position, like the other constant tables below, so the order must follow the members
// of the suite struct. The compiler catches a swap only where the two signatures differ.
const PF_ParamUtilsSuite3 kParamUtils = {
    pu_update_param_ui,       pu_get_current_state,  pu_are_states_identical,
    pu_is_identical_checkout, pu_find_keyframe_time, pu_get_keyframe_count,
    pu_checkout_keyframe,     pu_checkin_keyframe,   pu_key_index_to_time};

// ---- PF World Suite ----

PF_Err ws_new_world(PF_ProgPtr effect_ref, A_long w, A_long h, PF_Boolean, PF_PixelFormat format,
                    PF_EffectWorld* world) {
    Host::Impl* host = host_of(effect_ref);
    if (!host || !world || w < 0 || h < 0) return PF_Err_BAD_CALLBACK_PARAM;
    PixelDepth d;
    if (format == PF_PixelFormat_ARGB32)
        d = PixelDepth::U8;
    else if (format == PF_PixelFormat_ARGB64)
        d = PixelDepth::U16;
    else if (format == PF_PixelFormat_ARGB128)
        d = PixelDepth::F32;
    else
        return PF_Err_BAD_CALLBACK_PARAM;
    // Multiplied as doubles so that large sides cannot overflow an integer. The limit is 67108864
    // pixels: 8192 x 8192 just passes and 8193 x 8192 is refused.
    if (double(w) * double(h) > 64.0 * 1024 * 1024) return PF_Err_OUT_OF_MEMORY;
    Command* c = Command::from(effect_ref);
    // A render passes the address of its memory_failure along; other commands have none and pass
    // null.
    auto owned = make_world_or_null(w, h, d, c && c->render ? &c->render->memory_failure : nullptr);
    if (!owned) return PF_Err_OUT_OF_MEMORY;
    *world = owned->world;  // the copy keeps reserved0, which leads back to the pixels and the format
    std::lock_guard<std::mutex> lock(host->world_mu);
    // The host owns the world from here until ws_dispose_world. The vector holds unique_ptrs, so
    // when it grows the OwnedWorld objects stay where they are and the effect's copy remains
    // usable.
    host->suite_worlds.push_back(std::move(owned));
    return PF_Err_NONE;
}

// Matches on the data pointer and reserved0, because the effect holds a copy of the struct at
// another address. The caller must hold world_mu, and the returned slot is good only until
// suite_worlds changes.
std::unique_ptr<OwnedWorld>* find_suite_world(Host::Impl* host, const PF_EffectWorld* world) {
    for (auto& w : host->suite_worlds)
        if (w->world.data == world->data && w->world.reserved0 == world->reserved0) return &w;
    return nullptr;
}

PF_Err ws_dispose_world(PF_ProgPtr effect_ref, PF_EffectWorld* world) {
    Host::Impl* host = host_of(effect_ref);
    if (!host || !world) return PF_Err_BAD_CALLBACK_PARAM;
    std::lock_guard<std::mutex> lock(host->world_mu);
    auto* slot = find_suite_world(host, world);
    if (!slot) return PF_Err_BAD_CALLBACK_PARAM;
    // The slot points into the vector's storage, so subtracting data() gives its index. Erasing it
    // destroys the OwnedWorld. Only the struct passed in is cleared afterwards, so the effect must
    // drop other copies it made.
    host->suite_worlds.erase(host->suite_worlds.begin() + (slot - host->suite_worlds.data()));
    *world = PF_EffectWorld{};
    return PF_Err_NONE;
}

PF_Err ws_get_pixel_format(const PF_EffectWorld* world, PF_PixelFormat* format) {
    if (!world || !format) return PF_Err_BAD_CALLBACK_PARAM;
    // This call has no effect reference, so the command has to come from current_command().
    // Without one the format is still answered, but nothing is counted and no fault is injected.
    Command* c = current_command();
    if (c && c->render) ++c->render->info.pixel_format_queries;
    if (c)
        if (PF_Err fault = injected_fault(*c->host, HostCall::PixelFormat)) return fault;
    // Worlds made by the host carry a tag; copies the effect made of a suite world keep reserved0.
    auto* tag = static_cast<const OwnedWorld*>(world->reserved0);
    // A world with no tag, or with a different magic, has no known format and is refused rather
    // than guessed at.
    if (!tag || tag->magic != OwnedWorld::kMagic) return PF_Err_BAD_CALLBACK_PARAM;
    *format = tag->format;
    return PF_Err_NONE;
}

const PF_WorldSuite2 kWorldSuite = {ws_new_world, ws_dispose_world, ws_get_pixel_format};

// ---- PF Path Query Suite / PF Path Data Suite ----

const Mask* find_mask(Host::Impl* h, PF_PathID id) {
    // Masks are looked up by id, not by position. The pointer leads into h->masks, so callers hold
    // store_mu for as long as they use it.
    for (const Mask& m : h->masks)
        if (PF_PathID(m.id) == id) return &m;
    return nullptr;
}

PathOutline* outline_of(PF_PathOutlinePtr p) {
    auto* o = reinterpret_cast<PathOutline*>(p);
    return o && o->magic == PathOutline::kMagic ? o : nullptr;
}

SegPrep* prep_of(PF_PathSegPrepPtr p) {
    auto* s = reinterpret_cast<SegPrep*>(p);
    return s && s->magic == SegPrep::kMagic ? s : nullptr;
}

A_long segment_count(const Mask& m) {
    std::size_t n = m.vertices.size();
    // Tested first because n - 1 is unsigned and would wrap for an empty mask. Four vertices give
    // 4 segments when closed, the last one leading back to the start, and 3 when open.
    if (n == 0) return 0;
    if (m.closed) return A_long(n);
    return A_long(n - 1);
}

// Tangents are stored as offsets from their vertex, so the control points are a, a + out, b + in
// and b. The modulo closes the shape: segment 3 of a closed four-vertex mask runs from vertex 3 to
// vertex 0. The index must be below segment_count(m), which also rules out n being 0.
BezierSegment make_segment(const Mask& m, A_long i, int frequency) {
    std::size_t n = m.vertices.size();
    const MaskVertex& a = m.vertices[std::size_t(i)];
    const MaskVertex& b = m.vertices[(std::size_t(i) + 1) % n];
    return BezierSegment(a.x, a.y, a.x + a.out_x, a.y + a.out_y, b.x + b.in_x, b.y + b.in_y, b.x, b.y,
                         frequency);
}

PF_Err pq_num_paths(PF_ProgPtr effect_ref, A_long* num) {
    Host::Impl* h = host_of(effect_ref);
    if (!h || !num) return PF_Err_BAD_CALLBACK_PARAM;
    std::shared_lock lock(h->store_mu);
    *num = A_long(h->masks.size());
    return PF_Err_NONE;
}

// Turns a position, 0 up to the path count less one, into the id that the check-out and mask
// queries expect.
PF_Err pq_path_info(PF_ProgPtr effect_ref, A_long index, PF_PathID* id) {
    Host::Impl* h = host_of(effect_ref);
    if (!h || !id) return PF_Err_BAD_CALLBACK_PARAM;
    std::shared_lock lock(h->store_mu);
    if (index < 0 || std::size_t(index) >= h->masks.size()) return PF_Err_INVALID_INDEX;
    *id = PF_PathID(h->masks[std::size_t(index)].id);
    return PF_Err_NONE;
}

// The time arguments are ignored; the mask is served as it stands in the store.
PF_Err pq_checkout_path(PF_ProgPtr effect_ref, PF_PathID id, A_long, A_long, A_u_long,
                        PF_PathOutlinePtr* path) {
    Command* c = Command::from(effect_ref);
    if (!c || !path) return PF_Err_BAD_CALLBACK_PARAM;
    Host::Impl* h = c->host;
    *path = nullptr;
    const PF_Err fault = injected_fault(*h, HostCall::PathCheckout);
    // Counted like every other attempt: the effect checks a path in whether its check-out worked or not.
    h->count([](Counters& k) { ++k.counts.path_checkouts; });
    if (fault) return fault;
    std::shared_lock lock(h->store_mu);
    const Mask* m = find_mask(h, id);
    if (!m) return PF_Err_BAD_CALLBACK_PARAM;
    // Paths are served at the command's resolution, like every other position.
    auto* o = new PathOutline;
    o->id = m->id;
    // The outline gets its own copy, so scaling leaves the host's mask alone. The functions
    // working on an outline need no store_mu, and later mask edits do not reach it.
    o->mask = *m;
    // Tangents are scaled along with positions, or the curve would change shape. At a factor of
    // 0.5, x = 100 with out_x = 20 becomes 50 and 10.
    for (MaskVertex& v : o->mask.vertices) {
        v.x *= c->ds_x;
        v.in_x *= c->ds_x;
        v.out_x *= c->ds_x;
        v.y *= c->ds_y;
        v.in_y *= c->ds_y;
        v.out_y *= c->ds_y;
    }
    *path = reinterpret_cast<PF_PathOutlinePtr>(o);
    return PF_Err_NONE;
}

PF_Err pq_checkin_path(PF_ProgPtr effect_ref, PF_PathID, PF_Boolean, PF_PathOutlinePtr path) {
    Host::Impl* h = host_of(effect_ref);
    if (!h) return PF_Err_BAD_CALLBACK_PARAM;
    // Counted before the pointer is looked at, since a failed check-out leaves the path null and
    // its check-in must still balance path_checkouts.
    h->count([](Counters& k) { ++k.counts.path_checkins; });
    if (path) {
        PathOutline* o = outline_of(path);
        if (!o) {
            h->count([](Counters& k) { ++k.counts.unmatched_checkins; });
            return PF_Err_BAD_CALLBACK_PARAM;
        }
        o->magic = 0;
        delete o;
    }
    return PF_Err_NONE;
}

const PF_PathQuerySuite1 kPathQuery = {pq_num_paths, pq_path_info, pq_checkout_path, pq_checkin_path};

PF_Err pd_is_open(PF_ProgPtr effect_ref, PF_PathOutlinePtr path, PF_Boolean* open) {
    PathOutline* o = outline_of(path);
    if (!host_of(effect_ref) || !o || !open) return PF_Err_BAD_CALLBACK_PARAM;
    *open = !o->mask.closed;
    return PF_Err_NONE;
}

PF_Err pd_num_segments(PF_ProgPtr effect_ref, PF_PathOutlinePtr path, A_long* num) {
    PathOutline* o = outline_of(path);
    if (!host_of(effect_ref) || !o || !num) return PF_Err_BAD_CALLBACK_PARAM;
    *num = segment_count(o->mask);
    return PF_Err_NONE;
}

// The position is already at the command's resolution, and the tangents go out as offsets from the
// vertex, just as they are stored.
PF_Err pd_vertex_info(PF_ProgPtr effect_ref, PF_PathOutlinePtr path, A_long which, PF_PathVertex* vertex) {
    PathOutline* o = outline_of(path);
    if (!host_of(effect_ref) || !o || !vertex) return PF_Err_BAD_CALLBACK_PARAM;
    if (which < 0 || std::size_t(which) >= o->mask.vertices.size()) return PF_Err_INVALID_INDEX;
    const MaskVertex& v = o->mask.vertices[std::size_t(which)];
    *vertex = PF_PathVertex{v.x, v.y, v.in_x, v.in_y, v.out_x, v.out_y};
    return PF_Err_NONE;
}

PF_Err pd_prepare_seg_length(PF_ProgPtr effect_ref, PF_PathOutlinePtr path, A_long which, A_long frequency,
                             PF_PathSegPrepPtr* prep) {
    Host::Impl* h = host_of(effect_ref);
    PathOutline* o = outline_of(path);
    if (!h || !o || !prep) return PF_Err_BAD_CALLBACK_PARAM;
    if (PF_Err fault = injected_fault(*h, HostCall::PathSegment)) return fault;
    if (which < 0 || which >= segment_count(o->mask)) return PF_Err_INVALID_INDEX;
    // Built from coordinates rather than from a pointer to the outline. The effect holds it until
    // pd_cleanup_seg_length deletes it.
    auto* s = new SegPrep{SegPrep::kMagic, make_segment(o->mask, which, frequency)};
    *prep = reinterpret_cast<PF_PathSegPrepPtr>(s);
    h->count([](Counters& k) { ++k.counts.seg_prepares; });
    return PF_Err_NONE;
}

// Runs `use` on the prepared segment, or on a freshly measured one when the effect passes none.
PF_Err with_segment(PF_ProgPtr effect_ref, PF_PathOutlinePtr path, A_long which, PF_PathSegPrepPtr* prep,
                    const std::function<void(const BezierSegment&)>& use) {
    PathOutline* o = outline_of(path);
    if (!host_of(effect_ref) || !o) return PF_Err_BAD_CALLBACK_PARAM;
    // Checked even when a prepared segment is passed, although that segment alone then decides the
    // result. The caller has to pass the one prepared for this index.
    if (which < 0 || which >= segment_count(o->mask)) return PF_Err_INVALID_INDEX;
    if (prep && *prep) {
        SegPrep* s = prep_of(*prep);
        if (!s) return PF_Err_BAD_CALLBACK_PARAM;
        use(s->segment);
    } else {
        // Built anew on every such call, so an effect that evaluates one segment many times saves
        // work by preparing it once.
        use(make_segment(o->mask, which, 256));
    }
    return PF_Err_NONE;
}

PF_Err pd_get_seg_length(PF_ProgPtr effect_ref, PF_PathOutlinePtr path, A_long which, PF_PathSegPrepPtr* prep,
                         PF_FpLong* length) {
    if (!length) return PF_Err_BAD_CALLBACK_PARAM;
    // Capturing by reference is fine because with_segment runs the callable before it returns and
    // does not keep it.
    return with_segment(effect_ref, path, which, prep, [&](const BezierSegment& s) { *length = s.length(); });
}

PF_Err pd_eval_seg_length(PF_ProgPtr effect_ref, PF_PathOutlinePtr path, PF_PathSegPrepPtr* prep,
                          A_long which, PF_FpLong length, PF_FpLong* x, PF_FpLong* y) {
    if (!x || !y) return PF_Err_BAD_CALLBACK_PARAM;
    return with_segment(effect_ref, path, which, prep,
                        [&](const BezierSegment& s) { s.eval(length, *x, *y); });
}

PF_Err pd_eval_seg_length_deriv1(PF_ProgPtr effect_ref, PF_PathOutlinePtr path, PF_PathSegPrepPtr* prep,
                                 A_long which, PF_FpLong length, PF_FpLong* x, PF_FpLong* y, PF_FpLong* dx,
                                 PF_FpLong* dy) {
    if (!x || !y || !dx || !dy) return PF_Err_BAD_CALLBACK_PARAM;
    return with_segment(effect_ref, path, which, prep, [&](const BezierSegment& s) {
        s.eval(length, *x, *y);
        // Unit tangent by a central difference of the arc-length parameterisation.
        double h = std::max(1e-4, s.length() * 1e-6);
        double x0, y0, x1, y1;
        s.eval(length - h, x0, y0);
        s.eval(length + h, x1, y1);
        // Dividing by the distance actually covered makes the tangent one unit long. If both
        // samples coincide there is no direction, and the result is (0, 0).
        double d = std::hypot(x1 - x0, y1 - y0);
        *dx = d > 0 ? (x1 - x0) / d : 0;
        *dy = d > 0 ? (y1 - y0) / d : 0;
    });
}

PF_Err pd_cleanup_seg_length(PF_ProgPtr effect_ref, PF_PathOutlinePtr, A_long, PF_PathSegPrepPtr* prep) {
    Host::Impl* h = host_of(effect_ref);
    if (!h || !prep) return PF_Err_BAD_CALLBACK_PARAM;
    // A successful cleanup nulls the caller's pointer, so repeating it with the same variable
    // arrives here with null and is counted as unmatched instead of deleting twice.
    SegPrep* s = prep_of(*prep);
    if (!s) {
        h->count([](Counters& k) { ++k.counts.unmatched_checkins; });
        return PF_Err_BAD_CALLBACK_PARAM;
    }
    s->magic = 0;
    delete s;
    *prep = nullptr;
    h->count([](Counters& k) { ++k.counts.seg_cleanups; });
    return PF_Err_NONE;
}

// Like the two functions after it, takes a path id instead of an outline and reads the host's
// current mask under the lock, so no check-out is needed.
PF_Err pd_is_inverted(PF_ProgPtr effect_ref, PF_PathID id, PF_Boolean* inverted) {
    Host::Impl* h = host_of(effect_ref);
    if (!h || !inverted) return PF_Err_BAD_CALLBACK_PARAM;
    std::shared_lock lock(h->store_mu);
    const Mask* m = find_mask(h, id);
    if (!m) return PF_Err_BAD_CALLBACK_PARAM;
    *inverted = m->inverted;
    return PF_Err_NONE;
}

PF_Err pd_get_mask_mode(PF_ProgPtr effect_ref, PF_PathID id, PF_MaskMode* mode) {
    Host::Impl* h = host_of(effect_ref);
    if (!h || !mode) return PF_Err_BAD_CALLBACK_PARAM;
    std::shared_lock lock(h->store_mu);
    const Mask* m = find_mask(h, id);
    if (!m) return PF_Err_BAD_CALLBACK_PARAM;
    *mode = PF_MaskMode(m->mode);
    return PF_Err_NONE;
}

PF_Err pd_get_name(PF_ProgPtr effect_ref, PF_PathID id, A_char* name) {
    Host::Impl* h = host_of(effect_ref);
    if (!h || !name) return PF_Err_BAD_CALLBACK_PARAM;
    std::shared_lock lock(h->store_mu);
    const Mask* m = find_mask(h, id);
    if (!m) return PF_Err_BAD_CALLBACK_PARAM;
    // The caller's buffer must hold PF_MAX_EFFECT_NAME_LEN + 1 bytes. A longer name is cut off,
    // and the result is still terminated.
    std::snprintf(name, PF_MAX_EFFECT_NAME_LEN + 1, "%s", m->name.c_str());
    return PF_Err_NONE;
}

const PF_PathDataSuite1 kPathData = {pd_is_open,
                                     pd_num_segments,
                                     pd_vertex_info,
                                     pd_prepare_seg_length,
                                     pd_get_seg_length,
                                     pd_eval_seg_length,
                                     pd_eval_seg_length_deriv1,
                                     pd_cleanup_seg_length,
                                     pd_is_inverted,
                                     pd_get_mask_mode,
                                     pd_get_name};

// ---- PF AE App Suite ----

bool light_theme_now() {
    // The suite's functions receive no effect reference, so the theme comes from the current
    // command's host. Outside a command the dark colours are used.
    Command* c = current_command();
    return c && c->host->options.light_theme;
}

PF_Err app_get_bg_color(PF_App_Color* color) {
    if (!color) return PF_Err_BAD_CALLBACK_PARAM;
    return theme_color16(PF_App_Color_PANEL_BACKGROUND, light_theme_now(), *color)
               ? PF_Err_NONE
               : PF_Err_BAD_CALLBACK_PARAM;
}

PF_Err app_get_color(PF_App_ColorType type, PF_App_Color* color) {
    if (!color) return PF_Err_BAD_CALLBACK_PARAM;
    return theme_color16(type, light_theme_now(), *color) ? PF_Err_NONE : PF_Err_BAD_CALLBACK_PARAM;
}

const PFAppSuite1 kAppSuite = {app_get_bg_color, app_get_color};

// ---- PF GPU Device Suite: gpu_device_opencl.cpp ----

}  // namespace

void init_basic_suite(SPBasicSuite& basic) {
    basic.AcquireSuite = sp_acquire;
    basic.ReleaseSuite = sp_release;
    basic.IsEqual = sp_is_equal;
    basic.AllocateBlock = sp_allocate;
    basic.FreeBlock = sp_free;
    basic.ReallocateBlock = sp_reallocate;
    basic.Undefined = sp_undefined;
}

const void* find_suite(Command* c, const std::string& name, int version) {
    if (!c) return nullptr;  // suites are lent to commands only
    // Versions must match exactly; asking for another one does not fall back to the table that
    // exists.
    if (name == kPFParamUtilsSuite && version == kPFParamUtilsSuiteVersion3) return &kParamUtils;
    if (name == kPFWorldSuite && version == kPFWorldSuiteVersion2) return &kWorldSuite;
    if (name == kPFPathQuerySuite && version == kPFPathQuerySuiteVersion1) return &kPathQuery;
    if (name == kPFPathDataSuite && version == kPFPathDataSuiteVersion1) return &kPathData;
    if (name == kPFAppSuite && version == kPFAppSuiteVersion1) return &kAppSuite;
    if (name == kPFGPUDeviceSuite && version == kPFGPUDeviceSuiteVersion1) return gpu_device_suite();
    // Whatever is not matched above is left to the UI suites, whose lookup also receives the
    // host's options.
    return find_ui_suite(name, version, c->host->options);
}

bool theme_color16(int type, bool light, PF_App_Color& out) {
    auto rgb = Host::theme_color(type, light);
    // Host::theme_color answers an unknown type with the panel background, so unsupported types
    // have to be filtered out here. In that case out is left untouched.
    if (type != PF_App_Color_FRAME && type != PF_App_Color_FILL && type != PF_App_Color_TEXT &&
        type != PF_App_Color_HOT_TEXT && type != PF_App_Color_PANEL_BACKGROUND)
        return false;
    // Multiplying by 257 maps 0..255 exactly onto 0..65535: 255 becomes 65535 and 232 becomes
    // 59624.
    out.red = A_u_short(rgb[0] * 257);
    out.green = A_u_short(rgb[1] * 257);
    out.blue = A_u_short(rgb[2] * 257);
    return true;
}

std::array<std::uint8_t, 3> Host::theme_color(int type, bool light) {
    switch (type) {
        case PF_App_Color_FRAME:
            return light ? std::array<std::uint8_t, 3>{170, 170, 170}
                         : std::array<std::uint8_t, 3>{20, 20, 20};
        case PF_App_Color_FILL:
            return light ? std::array<std::uint8_t, 3>{246, 246, 246}
                         : std::array<std::uint8_t, 3>{50, 50, 50};
        case PF_App_Color_TEXT:
            return light ? std::array<std::uint8_t, 3>{34, 34, 34}
                         : std::array<std::uint8_t, 3>{194, 194, 194};
        case PF_App_Color_HOT_TEXT:
            return light ? std::array<std::uint8_t, 3>{22, 98, 196}
                         : std::array<std::uint8_t, 3>{46, 142, 240};
        case PF_App_Color_PANEL_BACKGROUND:
        // Unknown types share the panel background, so this function has a colour for any input.
        default:
            return light ? std::array<std::uint8_t, 3>{232, 232, 232}
                         : std::array<std::uint8_t, 3>{35, 35, 35};
    }
}

}  // namespace dwhost
