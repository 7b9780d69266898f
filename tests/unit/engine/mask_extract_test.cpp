/*
 * Runs the mask collection against a fake host that serves paths from a table and counts what is
 * checked out, prepared and acquired. Each test fills in the path list and the paths, collects the
 * outlines through one helper, and compares the points with lengths worked out by hand. Parameters
 * are checked in by that helper, and most tests end by checking that the host got everything back.
 * The final test calls the measuring step directly, which a collection runs before it samples a
 * path.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "fake_host.h"
#include "engine/mask_extract.h"

namespace dw {
namespace {

using test::FakeHost;
using test::FakePath;

// The four vertices are joined by straight edges, so the perimeter is exactly 4 * side and the
// sample counts can be worked out by hand.
FakePath square_path(double x0, double y0, double side) {
    FakePath p;
    p.xy = {x0, y0, x0 + side, y0, x0 + side, y0 + side, x0, y0 + side};
    return p;
}

// The parameters are checked in only after the outlines are built, and before returning, so a test
// can look at the host's counters right away.
std::vector<MaskOutline> collect(FakeHost& host, const EffectSettings& s, double ds = 1.0) {
    ParamReader reader(&host.in);
    auto outlines = collect_mask_outlines(&host.in, reader, s, ds, ds);
    check_in_all(reader);
    return outlines;
}

// True only if the point occurs exactly once; a corner emitted by both of its edges fails as well
// as a missing one. The comparison is exact, which suits whole-number coordinates.
bool has_point(const MaskOutline& o, float x, float y) {
    int n = 0;
    for (std::size_t i = 0; i + 1 < o.points.size(); i += 2) n += o.points[i] == x && o.points[i + 1] == y;
    return n == 1;
}

// The feather sets how far apart the samples lie, so tests that count points must fix it. At 60
// and full resolution the step is 1 px.
EffectSettings feather(float f, int use_masks = kUseAllMasks) {
    EffectSettings s;
    s.feather = f;
    s.use_masks = use_masks;
    return s;
}

// Holds after failures too: whatever was obtained before an error must still be handed back. For
// the suites only the counts are compared, not the order.
void expect_balanced(const FakeHost& host) {
    EXPECT_EQ(host.paths_out, 0) << "every path checked in";
    EXPECT_EQ(host.preps_out, 0) << "every prepared segment cleaned up";
    EXPECT_EQ(host.acquired.size(), host.released.size());
    EXPECT_EQ(host.outstanding, 0);
}

TEST(CollectMaskOutlines, OffAcquiresNothing) {
    FakeHost host;
    host.path_ids = {5};
    host.paths[5] = square_path(0, 0, 100);
    EXPECT_TRUE(collect(host, feather(60, kUseMasksOff)).empty());
    EXPECT_TRUE(host.acquired.empty());
    EXPECT_TRUE(host.path_checkouts.empty());

    // A null basic suite leaves no way to acquire anything, and the result is an empty list rather
    // than a crash.
    host.in.pica_basicP = nullptr;
    EXPECT_TRUE(collect(host, feather(60)).empty()) << "no basic suite";
}

TEST(CollectMaskOutlines, BothSuitesAreNeededAndReleasedDataFirst) {
    FakeHost host;
    host.path_ids = {5};
    host.paths[5] = square_path(0, 0, 100);
    EXPECT_EQ(collect(host, feather(60)).size(), 1u);
    EXPECT_EQ(host.released, (std::vector<std::string>{kPFPathDataSuite, kPFPathQuerySuite}));

    // With either suite missing no path may be checked out, and a suite that was obtained before
    // the other failed must be released again.
    for (const char* missing : {kPFPathQuerySuite, kPFPathDataSuite}) {
        FakeHost h;
        h.path_ids = {5};
        h.paths[5] = square_path(0, 0, 100);
        h.missing_suites = {missing};
        EXPECT_TRUE(collect(h, feather(60)).empty()) << missing;
        EXPECT_TRUE(h.path_checkouts.empty());
        expect_balanced(h);
    }
}

// Each edge gives 100 samples from its start up to, but not including, its end. The next edge
// supplies that corner, which is why 400 points suffice and none repeats.
TEST(CollectMaskOutlines, SquareSampledEveryPixelWithEachCornerOnce) {
    FakeHost host;
    host.path_ids = {9};
    host.paths[9] = square_path(10, 20, 100);
    const auto outlines = collect(host, feather(60));
    ASSERT_EQ(outlines.size(), 1u);
    const MaskOutline& o = outlines[0];
    EXPECT_TRUE(o.closed);
    EXPECT_EQ(o.points.size(), 800u) << "400 points";
    for (const auto& [x, y] : {std::pair{10.f, 20.f}, {110.f, 20.f}, {110.f, 120.f}, {10.f, 120.f}})
        EXPECT_TRUE(has_point(o, x, y)) << x << "," << y;
    EXPECT_EQ(o.points[2], 11.0f) << "one px apart";
    expect_balanced(host);
}

TEST(CollectMaskOutlines, OpenPathGetsItsEndPoint) {
    FakeHost host;
    host.path_ids = {3};
    FakePath p;
    p.xy = {0, 0, 100, 0, 100, 50};
    p.open = true;
    host.paths[3] = p;
    const auto outlines = collect(host, feather(60));
    ASSERT_EQ(outlines.size(), 1u);
    EXPECT_FALSE(outlines[0].closed);
    // The last vertex has no following edge to supply it, so an open path needs one extra sample:
    // 100 + 50 + 1.
    ASSERT_EQ(outlines[0].points.size(), 2u * (100 + 50 + 1));
    EXPECT_EQ(outlines[0].points.back(), 50.0f);
    EXPECT_EQ(outlines[0].points[outlines[0].points.size() - 2], 100.0f);
}

// Path 7 is second in the host's list but is named by the parameter. Its first x of 0, against 50
// for path 8, shows which one was read. The inversion is kept while the Subtract mode is replaced.
TEST(CollectMaskOutlines, OneMaskReadsTheMaskParameterAndAdds) {
    FakeHost host;
    FakePath p = square_path(0, 0, 40);
    p.mode = PF_MaskMode_SUBTRACT;
    p.inverted = true;
    host.paths[7] = p;
    host.paths[8] = square_path(50, 50, 40);
    host.path_ids = {8, 7};

    host.param(param::kMask, PF_Param_PATH).u.path_d.path_id = 7;
    const auto one = collect(host, feather(60, kUseOneMask));
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].mode, PF_MaskMode_ADD);
    EXPECT_TRUE(one[0].inverted);
    EXPECT_EQ(one[0].points[0], 0.0f);

    const auto all = collect(host, feather(60));
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].points[0], 50.0f) << "the host's order";
    EXPECT_EQ(all[1].mode, PF_MaskMode_SUBTRACT) << "All Masks keeps the mode";

    host.param(param::kMask, PF_Param_PATH).u.path_d.path_id = 0;
    EXPECT_TRUE(collect(host, feather(60, kUseOneMask)).empty()) << "mask None";
    // The value 7 is a valid path id on purpose: only a check of the parameter's type can reject
    // it.
    host.param(param::kMask, PF_Param_CHECKBOX).u.bd.value = 7;
    EXPECT_TRUE(collect(host, feather(60, kUseOneMask)).empty()) << "placeholder of another type";
    expect_balanced(host);
}

TEST(CollectMaskOutlines, FirstThirtyTwoValidMasks) {
    FakeHost host;
    for (int i = 0; i < 40; ++i) {
        // Entry 5 is listed as id 0, so path 105 exists but is never reached. It takes no place in
        // the count, and the 32nd outline therefore comes from i = 32.
        const PF_PathID id = (i == 5) ? 0 : static_cast<PF_PathID>(100 + i);
        host.path_ids.push_back(id);
        host.paths[100 + i] = square_path(i, 0, 10);
    }
    const auto outlines = collect(host, feather(60));
    ASSERT_EQ(outlines.size(), 32u);
    EXPECT_EQ(outlines[5].points[0], 6.0f) << "id 0 skipped";
    EXPECT_EQ(outlines[31].points[0], 32.0f);
    EXPECT_EQ(host.path_checkouts.size(), 64u) << "measured and sampled once each";
    expect_balanced(host);

    host.num_paths_fails = true;
    EXPECT_TRUE(collect(host, feather(60)).empty());
}

TEST(CollectMaskOutlines, StepFollowsFeatherAndDownsample) {
    // The step grows with the feather up to a limit: 120 gives 2 px and 50 samples per side, while
    // 2000 gives 13, as a step of 8 does (100 / 8 rounded up). NaN gives the same coarse step.
    // Halving the resolution halves the step, so 120 at 0.5 is back to 100 samples.
    const struct {
        float feather;
        double ds;
        std::size_t points_per_side;
    } cases[] = {{2000, 1, 13},   {60, 1, 100},    {120, 1, 50},
                 {10, 0.25, 100}, {120, 0.5, 100}, {std::numeric_limits<float>::quiet_NaN(), 1, 13}};
    for (const auto& c : cases) {
        FakeHost host;
        host.path_ids = {1};
        host.paths[1] = square_path(0, 0, 100);
        const auto outlines = collect(host, feather(c.feather), c.ds);
        ASSERT_EQ(outlines.size(), 1u);
        EXPECT_EQ(outlines[0].points.size(), 2 * 4 * c.points_per_side)
            << "feather " << c.feather << " ds " << c.ds;
    }
}

// A step of 1 px would give a million points. The budget of 200,000 is first reduced by one for
// each of the 40 segments, since rounding up can add one sample to each, so the total of 199,960
// stays below it.
TEST(CollectMaskOutlines, LongOutlinesAreSampledCoarserToStayNearTheBudget) {
    FakeHost host;
    for (int i = 0; i < 10; ++i) {
        host.path_ids.push_back(static_cast<PF_PathID>(i + 1));
        host.paths[i + 1] = square_path(i * 10, 0, 25000);  // 100,000 px each, 1,000,000 in all
    }
    const auto outlines = collect(host, feather(60));
    ASSERT_EQ(outlines.size(), 10u);
    std::size_t total = 0;
    for (const auto& o : outlines) total += o.points.size() / 2;
    // h = 1,000,000 / (200,000 - 40): each side gets ceil(25,000 / h) = 4,999 samples.
    EXPECT_EQ(total, 10u * 4u * 4999u);
}

TEST(CollectMaskOutlines, HostFailuresAreAbsorbed) {
    FakeHost host;
    host.path_ids = {1, 2, 3, 4};
    FakePath broken = square_path(0, 0, 100);
    broken.checkout_fails = true;
    host.paths[1] = broken;
    FakePath gaps = square_path(0, 0, 100);
    // Losing segments 1 and 2 costs only their samples; the other two sides still form an outline.
    gaps.prepare_fails = {1, 2};
    host.paths[2] = gaps;
    FakePath lossy = square_path(0, 0, 10);
    lossy.eval_fail_every = 2;
    host.paths[3] = lossy;
    FakePath tiny = square_path(0, 0, 100);
    // With none of its four segments prepared the path has no samples, so it is dropped like the
    // one that could not be checked out.
    tiny.prepare_fails = {0, 1, 2, 3};
    host.paths[4] = tiny;

    const auto outlines = collect(host, feather(60));
    ASSERT_EQ(outlines.size(), 2u) << "the failed check-out and the path without samples are dropped";
    EXPECT_EQ(outlines[0].points.size(), 2u * 200u) << "two segments could not be prepared";
    EXPECT_EQ(outlines[1].points.size(), 2u * 20u) << "every other evaluation failed";
    expect_balanced(host);
}

TEST(ExtractMaskOutline, MeasuringAddsLengthsAndSegments) {
    FakeHost host;
    host.paths[4] = square_path(0, 0, 30);
    // Both totals start above zero to show that the call adds to them: 5 + 4 * 30 = 125 and 1 + 4
    // = 5. This lets a caller sum over several paths.
    double total = 5.0;
    long long count = 1;
    MaskOutline scratch;
    // A step of 0.0 asks for measuring only, so no points are written to the outline.
    EXPECT_TRUE(extract_mask_outline(&host.in, &host.query, &host.data, 4, 0.0, total, count, scratch));
    EXPECT_DOUBLE_EQ(total, 125.0);
    EXPECT_EQ(count, 5);
    EXPECT_TRUE(scratch.points.empty());
    EXPECT_FALSE(extract_mask_outline(&host.in, &host.query, &host.data, 99, 0.0, total, count, scratch))
        << "a path that cannot be checked out";
    expect_balanced(host);
}

}  // namespace
}  // namespace dw
