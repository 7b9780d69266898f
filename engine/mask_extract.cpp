/*
 * Turns the host's mask paths into lists of points in two passes over the same paths.
 * collect_mask_outlines acquires the path suites, gathers the path ids and calls
 * extract_mask_outline once per id with step 0, which only sums lengths and segments. From those
 * sums it picks one sampling step shared by the whole set, and a second round of calls samples
 * with it. Small owner classes tie suites, checked-out paths and prepared segments to scopes, so
 * an early return still gives them back in reverse order. A host function that is null or fails
 * leads to a default value, or to that path or segment being skipped.
 */
#include "engine/mask_extract.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace dw {
namespace {

// Segments past the millionth in one path are ignored, and one segment is cut into at most a
// million intervals.
constexpr long kMaxSegments = 1000000;
constexpr double kMaxSamples = 1000000.0;
constexpr double kPointBudget = 200000.0;
constexpr double kMaxSegLength = 1e9;
constexpr A_long kPrepFrequency = 256;

// An acquired suite, released when the owner goes out of scope.
class Suite {
  public:
    // The name is kept as a pointer for the release call, so the string must outlive this object.
    Suite(SPBasicSuite* basic, const char* name, int32_t version)
        : basic_(basic), name_(name), version_(version) {
        const void* p = nullptr;
        if (basic_->AcquireSuite != nullptr && basic_->AcquireSuite(name_, version_, &p) == kSPNoError) {
            acquired_ = true;
            ptr_ = p;
        }
    }
    ~Suite() {
        if (acquired_ && basic_->ReleaseSuite != nullptr) basic_->ReleaseSuite(name_, version_);
    }
    Suite(const Suite&) = delete;
    Suite& operator=(const Suite&) = delete;
    // Null when the suite could not be acquired. Nothing checks the cast: T has to be the struct
    // that belongs to the name and version given to the constructor.
    template <class T>
    const T* get() const {
        return static_cast<const T*>(ptr_);
    }

  private:
    SPBasicSuite* basic_;
    const char* name_;
    int32_t version_;
    bool acquired_ = false;
    const void* ptr_ = nullptr;
};

// Holds one path's outline, read at the frame's current time, for as long as the object lives. A
// failed checkout resets the pointer, so a null get() is the one failure test a caller needs.
class CheckedOutPath {
  public:
    CheckedOutPath(PF_InData* in, const PF_PathQuerySuite1* q, PF_PathID id) : in_(in), q_(q), id_(id) {
        if (q_->PF_CheckoutPath != nullptr &&
            q_->PF_CheckoutPath(in_->effect_ref, id_, in_->current_time, in_->time_step, in_->time_scale,
                                &path_) != PF_Err_NONE)
            path_ = nullptr;
    }
    ~CheckedOutPath() {
        if (q_->PF_CheckinPath != nullptr) q_->PF_CheckinPath(in_->effect_ref, id_, false, path_);
    }
    CheckedOutPath(const CheckedOutPath&) = delete;
    CheckedOutPath& operator=(const CheckedOutPath&) = delete;
    PF_PathOutlinePtr get() const { return path_; }

  private:
    PF_InData* in_;
    const PF_PathQuerySuite1* q_;
    PF_PathID id_;
    PF_PathOutlinePtr path_ = nullptr;
};

// Holds the host's length preparation for one segment, which the length and evaluation calls take
// through prep(). Cleanup needs the path, so this object must be destroyed before the path is
// checked in; declaring it inside the segment loop ensures that.
class PreparedSegment {
  public:
    PreparedSegment(PF_InData* in, const PF_PathDataSuite1* d, PF_PathOutlinePtr path, A_long seg)
        : in_(in), d_(d), path_(path), seg_(seg) {
        ok_ =
            d_->PF_PathPrepareSegLength != nullptr &&
            d_->PF_PathPrepareSegLength(in_->effect_ref, path_, seg_, kPrepFrequency, &prep_) == PF_Err_NONE;
    }
    ~PreparedSegment() {
        if (ok_ && d_->PF_PathCleanupSegLength != nullptr)
            d_->PF_PathCleanupSegLength(in_->effect_ref, path_, seg_, &prep_);
    }
    PreparedSegment(const PreparedSegment&) = delete;
    PreparedSegment& operator=(const PreparedSegment&) = delete;
    bool ok() const { return ok_; }
    PF_PathSegPrepPtr* prep() { return &prep_; }

  private:
    PF_InData* in_;
    const PF_PathDataSuite1* d_;
    PF_PathOutlinePtr path_;
    A_long seg_;
    PF_PathSegPrepPtr prep_ = nullptr;
    bool ok_ = false;
};

}  // namespace

// A path of many segments takes a while to read: a render the host cancels meanwhile stops here too (what
// was read is thrown away with the frame).
static bool cancelled(PF_InData* in, A_long segment) {
    // Segment 0 passes the modulo test too, so the host is asked at the start of each path and
    // then at segments 256, 512 and so on.
    return segment % 256 == 0 && in->inter.abort != nullptr && in->inter.abort(in->effect_ref) != PF_Err_NONE;
}

// total_length and segment_count are added to and not reset, so the caller must zero them before
// the first path. After a cancelled read, outline may be partly filled.
bool extract_mask_outline(PF_InData* in, const PF_PathQuerySuite1* q, const PF_PathDataSuite1* d,
                          PF_PathID id, double step, double& total_length, long long& segment_count,
                          MaskOutline& outline) {
    const CheckedOutPath path(in, q, id);
    if (path.get() == nullptr) return false;
    const PF_ProgPtr ref = in->effect_ref;

    PF_Boolean open = 0;
    // A path whose open state cannot be read is taken as closed.
    if (d->PF_PathIsOpen == nullptr || d->PF_PathIsOpen(ref, path.get(), &open) != PF_Err_NONE) open = 0;
    A_long nseg = 0;
    if (d->PF_PathNumSegments == nullptr || d->PF_PathNumSegments(ref, path.get(), &nseg) != PF_Err_NONE)
        nseg = 0;
    nseg = std::min<A_long>(std::max<A_long>(nseg, 0), kMaxSegments);
    outline.closed = open == 0;
    outline.points.clear();

    // Written as a negation so that a NaN step measures instead of reaching the division below.
    const bool measuring = !(step > 0.0);
    for (A_long i = 0; i < nseg; ++i) {
        if (cancelled(in, i)) return false;
        PreparedSegment seg(in, d, path.get(), i);
        // A segment that cannot be prepared is neither counted nor sampled; the path goes on with
        // the next one.
        if (!seg.ok()) continue;
        PF_FpLong length = 0.0;
        if (d->PF_PathGetSegLength == nullptr ||
            d->PF_PathGetSegLength(ref, path.get(), i, seg.prep(), &length) != PF_Err_NONE)
            length = 0.0;
        // An unusable length becomes 0, which still yields one interval below, so the segment
        // keeps its start point.
        if (!std::isfinite(length) || length < 0.0 || length > kMaxSegLength) length = 0.0;
        if (measuring) {
            total_length += length;
            segment_count += 1;
            continue;
        }
        if (d->PF_PathEvalSegLength == nullptr) continue;
        // Rounding up keeps the spacing at or below step until the cap applies. Length 10 with
        // step 4 gives n = 3 and samples at 0, 3.33 and 6.67, plus 10 if this is the last segment
        // of an open path.
        const long n = static_cast<long>(std::min(std::max(std::ceil(length / step), 1.0), kMaxSamples));
        // An open path also gets its end point; a closed one's end is the next segment's start.
        const long last = (!outline.closed && i == nseg - 1) ? n : n - 1;
        for (long j = 0; j <= last; ++j) {
            PF_FpLong x = 0.0, y = 0.0;
            if (d->PF_PathEvalSegLength(ref, path.get(), seg.prep(), i, length * static_cast<double>(j) / n,
                                        &x, &y) == PF_Err_NONE) {
                outline.points.push_back(static_cast<float>(x));
                outline.points.push_back(static_cast<float>(y));
            }
        }
    }

    PF_Boolean inverted = 0;
    outline.inverted = d->PF_PathIsInverted != nullptr &&
                       d->PF_PathIsInverted(ref, id, &inverted) == PF_Err_NONE && inverted != 0;
    PF_MaskMode mode = PF_MaskMode_ADD;
    if (d->PF_PathGetMaskMode == nullptr || d->PF_PathGetMaskMode(ref, id, &mode) != PF_Err_NONE)
        mode = PF_MaskMode_ADD;
    outline.mode = mode;
    // The size counts floats, two to a point, so 4 means two points.
    return measuring || outline.points.size() >= 4;
}

std::vector<MaskOutline> collect_mask_outlines(PF_InData* in, ParamReader& reader,
                                               const EffectSettings& settings, double ds_x, double ds_y) {
    std::vector<MaskOutline> outlines;
    if (settings.use_masks == kUseMasksOff || in == nullptr || in->pica_basicP == nullptr) return outlines;

    // Declared in this order so that the data suite is released first.
    const Suite query_suite(in->pica_basicP, kPFPathQuerySuite, kPFPathQuerySuiteVersion1);
    const Suite data_suite(in->pica_basicP, kPFPathDataSuite, kPFPathDataSuiteVersion1);
    const auto* query = query_suite.get<PF_PathQuerySuite1>();
    const auto* data = data_suite.get<PF_PathDataSuite1>();
    if (query == nullptr || data == nullptr) return outlines;

    std::vector<PF_PathID> ids;
    if (settings.use_masks == kUseOneMask) {
        const PF_ParamDef& mask = reader.checkout(param::kMask);
        if (mask.param_type == PF_Param_PATH && mask.u.path_d.path_id != 0)
            ids.push_back(mask.u.path_d.path_id);
    } else {
        A_long count = 0;
        if (query->PF_NumPaths != nullptr && query->PF_NumPaths(in->effect_ref, &count) == PF_Err_NONE &&
            query->PF_PathInfo != nullptr) {
            // The limit applies to ids, before sampling: a path that later fails to sample has
            // still used up a place.
            for (A_long i = 0; i < count && ids.size() < DW_MAX_MASKS; ++i) {
                PF_PathID id = 0;
                if (query->PF_PathInfo(in->effect_ref, i, &id) == PF_Err_NONE && id != 0) ids.push_back(id);
            }
        }
    }
    if (ids.empty()) return outlines;

    // The measuring pass. Its return value is ignored, and a path that cannot be read adds nothing
    // or only the part that was read.
    double total = 0.0;
    long long segments = 0;
    for (const PF_PathID id : ids) {
        MaskOutline scratch;
        extract_mask_outline(in, query, data, id, 0.0, total, segments, scratch);
    }

    // One sample per 1/60 of the feather, 1 to 8 render px, coarser when all masks would give more
    // than about 200,000 points.
    double step = static_cast<double>(settings.feather) * std::min(ds_x, ds_y) / 60.0;
    step = std::isnan(step) ? 8.0 : std::min(std::max(step, 1.0), 8.0);
    const double k = static_cast<double>(segments);
    // Rounding up can add one sample per segment, hence the k in the estimate. With a total of
    // 1,000,000, 1000 segments and step 1, the estimate is 1,001,000, so step becomes 1,000,000 /
    // 199,000, about 5.03. The floor of 1000 keeps the divisor positive when segments alone use up
    // the budget.
    if (total / step + k > kPointBudget) step = total / std::max(kPointBudget - k, 1000.0);
    if (!(step > 0.0)) step = 8.0;  // every path has zero length: any step samples the same

    for (const PF_PathID id : ids) {
        MaskOutline outline;
        double unused_total = 0.0;
        long long unused_count = 0;
        if (!extract_mask_outline(in, query, data, id, step, unused_total, unused_count, outline)) continue;
        // With one chosen mask, the mode read from the host is overridden.
        if (settings.use_masks == kUseOneMask) outline.mode = PF_MaskMode_ADD;
        outlines.push_back(std::move(outline));
    }
    return outlines;
}

}  // namespace dw
