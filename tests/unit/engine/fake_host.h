// A scripted host for planning tests: parameter check-out and check-in, and the two path suites
// over straight-edged masks. One FakeHost is active at a time (the callbacks are plain C pointers).
#pragma once

#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "hostapi/hostapi.h"

namespace dw::test {

// A mask outline as x, y pairs. The fake passes the address of this struct as the opaque outline
// handle, so an entry must stay in FakeHost::paths while it is checked out.
struct FakePath {
    std::vector<double> xy;  // vertices; a closed path's last edge returns to the first vertex
    bool open = false;
    bool inverted = false;
    PF_MaskMode mode = PF_MaskMode_ADD;
    bool checkout_fails = false;
    std::set<int> prepare_fails;  // segments whose preparation fails
    // Counted against the host-wide evals, not per path: with 3, calls 3, 6 and 9 of the host fail
    // if they fall on this path.
    int eval_fail_every = 0;      // every n-th evaluation fails (0 = never)

    // Eight numbers are four vertices: four segments when closed, three when open.
    int segments() const {
        const int n = static_cast<int>(xy.size() / 2);
        return open ? n - 1 : n;
    }
};

class FakeHost {
  public:
    // Makes this host the active one, then wires its callbacks and suites into the host data.
    // Tests may change in afterwards, for example to set a zero time scale.
    FakeHost() {
        active() = this;
        // The member in has no initialiser, so it is cleared before the fields below are set;
        // whatever is not set stays null or zero.
        std::memset(&in, 0, sizeof in);
        in.effect_ref = reinterpret_cast<PF_ProgPtr>(this);
        in.inter.checkout_param = &checkout_param;
        in.inter.checkin_param = &checkin_param;
        in.current_time = 30;
        in.time_step = 1;
        in.time_scale = 24;
        basic.AcquireSuite = &acquire;
        basic.ReleaseSuite = &release;
        in.pica_basicP = &basic;
        // Filled by position, so the order must match the suite's declaration. The data suite is
        // filled by name instead, and its unlisted functions stay null.
        query = {&num_paths, &path_info, &checkout_path, &checkin_path};
        data = {};
        data.PF_PathIsOpen = &is_open;
        data.PF_PathNumSegments = &num_segments;
        data.PF_PathPrepareSegLength = &prepare;
        data.PF_PathGetSegLength = &seg_length;
        data.PF_PathEvalSegLength = &eval;
        data.PF_PathCleanupSegLength = &cleanup;
        data.PF_PathIsInverted = &is_inverted;
        data.PF_PathGetMaskMode = &mask_mode;
    }
    // After this the callbacks have no host to reach, so a reader using this one must be gone
    // first.
    ~FakeHost() { active() = nullptr; }
    // Copying is barred because in and active() hold addresses of this very object and its
    // members.
    FakeHost(const FakeHost&) = delete;
    FakeHost& operator=(const FakeHost&) = delete;

    PF_InData in;
    SPBasicSuite basic{};
    PF_PathQuerySuite1 query{};
    PF_PathDataSuite1 data{};

    // Parameters.
    std::map<int, PF_ParamDef> values;  // what a successful check-out delivers
    std::map<int, int> fail_times;      // check-outs of an index that fail before it succeeds
    // Failed calls count too, which lets a test see a retry.
    std::map<int, int> checkouts;       // check-out calls per index
    std::vector<int> checkins;          // indices in check-in order
    int outstanding = 0;                // successful check-outs not yet checked in
    A_long last_time = -1, last_step = -1;
    A_u_long last_scale = 0;

    // A new entry starts zeroed, and the returned reference points into the map, so the caller can
    // fill the union member that fits the type.
    PF_ParamDef& param(int index, PF_ParamType type) {
        PF_ParamDef& p = values[index];
        p.param_type = type;
        return p;
    }
    void popup(int index, int item) { param(index, PF_Param_POPUP).u.pd.value = item; }
    void number(int index, double v) { param(index, PF_Param_FLOAT_SLIDER).u.fs_d.value = v; }
    void angle(int index, double degrees) {
        // Degrees become 16.16 fixed point, rounded to nearest: -30.5 gives -1998848.
        param(index, PF_Param_ANGLE).u.ad.value = static_cast<PF_Fixed>(std::lround(degrees * 65536));
    }
    void check(int index, bool on) { param(index, PF_Param_CHECKBOX).u.bd.value = on; }
    void color(int index, int a, int r, int g, int b) {
        param(index, PF_Param_COLOR).u.cd.value =
            PF_Pixel{static_cast<A_u_char>(a), static_cast<A_u_char>(r), static_cast<A_u_char>(g),
                     static_cast<A_u_char>(b)};
    }

    // Suites and paths.
    std::set<std::string> missing_suites;
    // A suite listed in missing_suites is refused before it is recorded here.
    std::vector<std::string> acquired, released;
    bool num_paths_fails = false;
    // An id listed here without an entry in paths can be enumerated, but its check-out fails.
    std::vector<PF_PathID> path_ids;  // by PF_PathInfo index
    std::map<PF_PathID, FakePath> paths;
    std::vector<PF_PathID> path_checkouts;
    // paths_out and preps_out return to zero when each is given back; evals only grows.
    int paths_out = 0, preps_out = 0, evals = 0;

  private:
    // Returns a reference to the pointer, so the constructor and destructor can assign through it.
    static FakeHost*& active() {
        static FakeHost* host = nullptr;
        return host;
    }
    static FakeHost& self() { return *active(); }

    static PF_Err checkout_param(PF_ProgPtr, PF_ParamIndex index, A_long t, A_long step, A_u_long scale,
                                 PF_ParamDef* p) {
        FakeHost& h = self();
        ++h.checkouts[index];
        h.last_time = t;
        h.last_step = step;
        h.last_scale = scale;
        // An index with no script gets a zero entry here and so does not fail.
        if (h.fail_times[index] > 0) {
            --h.fail_times[index];
            std::memset(p, 0x5A, sizeof *p);  // garbage left behind by a failing host
            return PF_Err_BAD_CALLBACK_PARAM;
        }
        const auto it = h.values.find(index);
        // For an unscripted index the caller's struct is left as it was, so it reads as zero only
        // if the caller cleared it beforehand.
        if (it != h.values.end()) *p = it->second;
        // Set after the copy, which would otherwise overwrite it.
        p->uu.id = index;  // lets check-in report which parameter came back
        ++h.outstanding;
        return PF_Err_NONE;
    }
    static PF_Err checkin_param(PF_ProgPtr, PF_ParamDef* p) {
        FakeHost& h = self();
        --h.outstanding;
        h.checkins.push_back(p->uu.id);
        return PF_Err_NONE;
    }

    static SPErr acquire(const char* name, int32_t, const void** suite) {
        FakeHost& h = self();
        if (h.missing_suites.count(name)) return kSPSuiteNotFoundError;
        h.acquired.emplace_back(name);
        if (std::string(name) == kPFPathQuerySuite)
            *suite = &h.query;
        else if (std::string(name) == kPFPathDataSuite)
            *suite = &h.data;
        else
            return kSPSuiteNotFoundError;
        return kSPNoError;
    }
    static SPErr release(const char* name, int32_t) {
        self().released.emplace_back(name);
        return kSPNoError;
    }

    static PF_Err num_paths(PF_ProgPtr, A_long* n) {
        if (self().num_paths_fails) return PF_Err_BAD_CALLBACK_PARAM;
        *n = static_cast<A_long>(self().path_ids.size());
        return PF_Err_NONE;
    }
    static PF_Err path_info(PF_ProgPtr, A_long index, PF_PathID* id) {
        *id = self().path_ids.at(static_cast<std::size_t>(index));
        return PF_Err_NONE;
    }
    static FakePath* find(PF_PathID id) {
        const auto it = self().paths.find(id);
        return it == self().paths.end() ? nullptr : &it->second;
    }
    // The count rises before the outcome is known, so a failed path check-out also needs a
    // check-in to bring paths_out back to zero. Parameters differ: there only a success counts.
    static PF_Err checkout_path(PF_ProgPtr, PF_PathID id, A_long, A_long, A_u_long, PF_PathOutlinePtr* out) {
        FakeHost& h = self();
        h.path_checkouts.push_back(id);
        ++h.paths_out;
        FakePath* p = find(id);
        if (p == nullptr || p->checkout_fails) return PF_Err_BAD_CALLBACK_PARAM;
        *out = reinterpret_cast<PF_PathOutlinePtr>(p);
        return PF_Err_NONE;
    }
    static PF_Err checkin_path(PF_ProgPtr, PF_PathID, PF_Boolean, PF_PathOutlinePtr) {
        --self().paths_out;
        return PF_Err_NONE;
    }
    static FakePath& path(PF_PathOutlinePtr p) { return *reinterpret_cast<FakePath*>(p); }
    static PF_Err is_open(PF_ProgPtr, PF_PathOutlinePtr p, PF_Boolean* open) {
        *open = path(p).open;
        return PF_Err_NONE;
    }
    static PF_Err num_segments(PF_ProgPtr, PF_PathOutlinePtr p, A_long* n) {
        *n = path(p).segments();
        return PF_Err_NONE;
    }
    static void ends(const FakePath& p, A_long seg, double& x0, double& y0, double& x1, double& y1) {
        // The modulo closes the path: with four vertices, segment 3 runs from vertex 3 to vertex
        // 0. An open path stops one segment earlier and never wraps.
        const std::size_t n = p.xy.size() / 2, a = static_cast<std::size_t>(seg), b = (a + 1) % n;
        x0 = p.xy[2 * a], y0 = p.xy[2 * a + 1], x1 = p.xy[2 * b], y1 = p.xy[2 * b + 1];
    }
    static PF_Err prepare(PF_ProgPtr, PF_PathOutlinePtr p, A_long seg, A_long freq, PF_PathSegPrepPtr* prep) {
        // Any frequency other than 256 is refused, which pins the value callers must pass. A
        // refused preparation is not counted and needs no cleanup.
        if (freq != 256 || path(p).prepare_fails.count(seg)) return PF_Err_BAD_CALLBACK_PARAM;
        ++self().preps_out;
        *prep = reinterpret_cast<PF_PathSegPrepPtr>(p);
        return PF_Err_NONE;
    }
    static PF_Err seg_length(PF_ProgPtr, PF_PathOutlinePtr p, A_long seg, PF_PathSegPrepPtr*,
                             PF_FpLong* len) {
        double x0, y0, x1, y1;
        ends(path(p), seg, x0, y0, x1, y1);
        *len = std::hypot(x1 - x0, y1 - y0);
        return PF_Err_NONE;
    }
    // The position is a distance along the segment, not a fraction: from (0,0) to (10,0), 2.5
    // gives t = 0.25 and the point (2.5, 0).
    static PF_Err eval(PF_ProgPtr, PF_PathOutlinePtr p, PF_PathSegPrepPtr*, A_long seg, PF_FpLong at,
                       PF_FpLong* x, PF_FpLong* y) {
        FakeHost& h = self();
        ++h.evals;
        // The first test keeps the modulo from dividing by zero when no failures are scripted.
        if (path(p).eval_fail_every > 0 && h.evals % path(p).eval_fail_every == 0)
            return PF_Err_BAD_CALLBACK_PARAM;
        double x0, y0, x1, y1;
        ends(path(p), seg, x0, y0, x1, y1);
        // A segment of zero length has no direction, so t stays 0 and its start point is returned.
        const double len = std::hypot(x1 - x0, y1 - y0), t = len > 0 ? at / len : 0;
        *x = x0 + (x1 - x0) * t;
        *y = y0 + (y1 - y0) * t;
        return PF_Err_NONE;
    }
    static PF_Err cleanup(PF_ProgPtr, PF_PathOutlinePtr, A_long, PF_PathSegPrepPtr*) {
        --self().preps_out;
        return PF_Err_NONE;
    }
    // Looks the path up by id rather than by outline, so the id must have an entry in paths;
    // mask_mode needs the same.
    static PF_Err is_inverted(PF_ProgPtr, PF_PathID id, PF_Boolean* inv) {
        *inv = find(id)->inverted;
        return PF_Err_NONE;
    }
    static PF_Err mask_mode(PF_ProgPtr, PF_PathID id, PF_MaskMode* mode) {
        *mode = find(id)->mode;
        return PF_Err_NONE;
    }
};

}  // namespace dw::test
