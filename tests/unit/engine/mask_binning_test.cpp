/*
 * Turns small hand-made outlines into kernel segments, sorts the segments into bins and bands, and
 * compares the results with hand-worked numbers or brute force. Outlines pass through convert(),
 * which fills the mask records and the flat segment array. bin() then adds the mask count, the
 * shape grid and the distance clamp to the same parameter block before the binning runs on it. The
 * item array begins with (start, length) tables, through which the later tests look up segment
 * indices. The last test hands the same arrays to the kernel's distance function, so layout and
 * geometry are checked together.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "engine/kernel_cpp.h"
#include "engine/mask_outline.h"
#include "engine/screen_geometry.h"

namespace dw {
namespace {

// The points are a flat list of x, y pairs, so n vertices take 2n floats. They are taken by value
// and moved in, which lets the tests pass braced lists directly.
MaskOutline outline(std::vector<float> pts, bool closed = true, int mode = DW_MM_ADD, bool inverted = false) {
    MaskOutline o;
    o.points = std::move(pts);
    o.closed = closed;
    o.mode = mode;
    o.inverted = inverted;
    return o;
}

// Each corner is given once, without repeating the first. The conversion has to add the closing
// edge itself, so one square always becomes four segments, or 16 floats.
MaskOutline square(float x0, float y0, float side) {
    return outline({x0, y0, x0 + side, y0, x0 + side, y0 + side, x0, y0 + side});
}

// At downsample 1 and pixel aspect 1 one render pixel is one world unit, so the tests can compare
// segment coordinates with the outline's own numbers. The static local is built once and outlives
// every caller that holds the reference.
const ScreenGeometry& full_res() {
    static const ScreenGeometry g = compute_screen_geometry(EffectSettings{}, 1, 1, 1);
    return g;
}

// Segments are stored as four floats each: start x, start y, end x, end y. The seg_begin and
// seg_end of a mask record count segments, not floats, and seg_end is exclusive.
struct Converted {
    DW_Params params{};
    std::vector<float> segments;
    int kept = 0;
};

// The default tolerance of 0.2 lets the conversion drop vertices that lie almost on a straight
// line, so a test that counts segments needs corners well beyond that.
Converted convert(const std::vector<MaskOutline>& outlines, const EffectSettings& s = {},
                  const ScreenGeometry& g = full_res(), double tolerance = 0.2) {
    Converted c;
    c.kept = convert_outlines(outlines, s, g, tolerance, c.params, c.segments);
    return c;
}

// A shape grid over [x0, x0 + w) x [y0, y0 + h) render px with the given distance clamp.
void set_grid(DW_Params& P, int x0, int y0, int w, int h, int step, float d_clamp) {
    // The divisions drop any remainder, so the grid can be narrower than asked: w = 1100 with step
    // 8 gives 137 cells, which cover 1096 px.
    P.sg_x0 = x0;
    P.sg_y0 = y0;
    P.sg_step = step;
    P.sg_w = w / step;
    P.sg_h = h / step;
    P.d_clamp = d_clamp;
}

// Copies the four floats of segment s out as a vector so that a whole segment compares in one
// expectation. There is no range check: s must be below segments.size() / 4.
std::vector<float> seg(const Converted& c, int s) {
    return {c.segments.begin() + 4 * s, c.segments.begin() + 4 * s + 4};
}

// Five points go in and the last equals the first. The 16 floats expected are four segments, so
// the repeated corner must not leave a fifth one of zero length.
TEST(SimplifyPolyline, SquareWithRepeatedCornerGivesFourSegments) {
    const Converted c = convert({outline({0, 0, 100, 0, 100, 100, 0, 100, 0, 0})});
    ASSERT_EQ(c.kept, 1);
    ASSERT_EQ(c.segments.size(), 16u);
    EXPECT_EQ(seg(c, 0), (std::vector<float>{0, 0, 100, 0}));
    EXPECT_EQ(seg(c, 3), (std::vector<float>{0, 100, 0, 0})) << "closing segment back to the first corner";
    EXPECT_EQ(c.params.masks[0].seg_begin, 0);
    EXPECT_EQ(c.params.masks[0].seg_end, 4);
    EXPECT_EQ(c.params.masks[0].flags, 0);
}

// A vertex survives only if its distance from the chord of its range is strictly greater than the
// tolerance. In the three-point cases (1, 1) lies exactly 1 above the chord from (0, 0) to (2, 0),
// so 1.0 drops it while 0.99 keeps it. A NaN tolerance acts like zero and changes nothing.
TEST(SimplifyPolyline, ToleranceRule) {
    struct Case {
        std::vector<float> pts;
        bool closed;
        double tolerance;
        std::vector<float> expected;
    };
    // In the first closed case (10, 0) is farthest from the start and splits the loop. The points
    // at y = 0.1 and -0.1 lie within 1.0 of the two chords and go, while the last point stays as
    // the end of its range. In the second, both copies of (4, 4) are equally far, and one
    // survives.
    const std::vector<Case> cases = {
        {{0, 0, 1, 0, 2, 0, 3, 0, 7, 0}, false, 0.01, {0, 0, 7, 0}},  // collinear: end points
        {{0, 0, 1, 1, 2, 0}, false, 1.0, {0, 0, 2, 0}},               // exactly at tolerance: dropped
        {{0, 0, 1, 1, 2, 0}, false, 0.99, {0, 0, 1, 1, 2, 0}},        // beyond it: kept
        {{0, 0, 1, 1, 2, 0}, false, 0.0, {0, 0, 1, 1, 2, 0}},         // no tolerance: unchanged
        {{0, 0, 1, 1, 2, 0}, false, std::nan(""), {0, 0, 1, 1, 2, 0}},
        {{0, 0, 5, 5}, false, 100.0, {0, 0, 5, 5}},            // two points: unchanged
        {{0, 0, 5, 0, 5, 0, 5, 0}, false, 0.1, {0, 0, 5, 0}},  // degenerate range
        // Closed: the point farthest from the first is kept first; the first of equal maxima wins.
        {{0, 0, 1, 0.1f, 10, 0, 1, -0.1f, 0, 0.05f}, true, 1.0, {0, 0, 10, 0, 0, 0.05f}},
        {{0, 0, 4, 0, 4, 4, 4, 4, 0, 4}, true, 100.0, {0, 0, 4, 4, 0, 4}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // The simplification edits its argument in place, so each case works on a copy of the
        // constant table.
        std::vector<float> p = cases[i].pts;
        simplify_polyline(p, cases[i].closed, cases[i].tolerance);
        EXPECT_EQ(p, cases[i].expected) << "case " << i;
    }
}

TEST(SimplifyPolyline, ZigzagKeepsEveryVertexAndANearlyStraightPathCollapses) {
    // Every vertex of the zigzag is significant: the range stack grows to the full length.
    std::vector<float> p;
    const int n = 1500;
    for (int i = 0; i < n; ++i) p.insert(p.end(), {static_cast<float>(i), (i % 2) ? 3.0f : 0.0f});
    simplify_polyline(p, false, 1.0);
    // 3000 floats mean that no vertex was dropped. The loop below relies on this, as it rewrites
    // the y values in place up to index 2999.
    EXPECT_EQ(p.size(), 2u * n);
    // A nearly straight one collapses to its ends.
    for (int i = 0; i < n; ++i) p[2 * i + 1] = (i % 2) ? 0.001f : 0.0f;
    simplify_polyline(p, false, 1.0);
    EXPECT_EQ(p.size(), 4u);
}

TEST(ConvertOutlines, ModesFlagsAndWidth) {
    // Host modes 2, 3, 5 and 6 pass through unchanged. 0, 4 and 7, as well as the out-of-range -1
    // and 99, fall back to 1.
    const struct {
        int host, mask;
    } modes[] = {{0, 1}, {1, 1}, {2, 2}, {3, 3}, {4, 1}, {5, 5}, {6, 6}, {7, 1}, {-1, 1}, {99, 1}};
    EffectSettings s;
    s.open_mask_width = 30.0f;
    for (const auto& m : modes) {
        const Converted c = convert({outline({0, 0, 50, 0, 50, 50}, true, m.host, true)}, s);
        ASSERT_EQ(c.kept, 1);
        EXPECT_EQ(c.params.masks[0].mode, m.mask) << "host mode " << m.host;
        EXPECT_EQ(c.params.masks[0].flags, DW_MASKF_INVERTED);
        EXPECT_FLOAT_EQ(c.params.masks[0].half_w, 15.0f);
    }
    s.use_masks = kUseOneMask;
    // A NaN width must not reach the mask record. It ends as a half width of 20, the same as a
    // width of 40 would give.
    s.open_mask_width = std::numeric_limits<float>::quiet_NaN();
    const Converted one = convert({outline({0, 0, 50, 0, 50, 50}, true, DW_MM_DARKEN)}, s);
    EXPECT_EQ(one.params.masks[0].mode, DW_MM_ADD) << "One Mask always adds";
    EXPECT_FLOAT_EQ(one.params.masks[0].half_w, 20.0f);

    // Two points are enough for an open outline, and no closing segment is added: four floats in
    // all. A closed outline needs three distinct points that survive the simplification.
    const Converted open = convert({outline({0, 0, 30, 40}, false)});
    ASSERT_EQ(open.kept, 1);
    EXPECT_EQ(open.segments, (std::vector<float>{0, 0, 30, 40}));
    EXPECT_EQ(open.params.masks[0].flags, DW_MASKF_OPEN);
}

TEST(ConvertOutlines, UnusableOutlinesAreSkipped) {
    const float inf = std::numeric_limits<float>::infinity();
    // The coordinate limit is inclusive. Floats near 1e7 are one unit apart, so 10.000001e6 is the
    // very next value above the limit and is refused, while 1e7 itself is kept.
    const Converted c = convert({
        outline({}),                               // no points
        outline({1, 2}),                           // one point
        outline({0, 0, 10, 0, std::nanf(""), 5}),  // non-finite
        outline({0, 0, 10, 0, inf, 5}),            //
        outline({0, 0, 10, 0, 10.000001e6f, 5}),   // too far out
        outline({0, 0, 5, 0, 0, 0}),               // closed with two distinct points
        outline({0, 0, 5, 0, 10, 0}),              // closed, collinear: reduced below three
        outline({-1e7f, 0, 1e7f, 0, 0, 1e7f}),     // at the limit: kept
    });
    EXPECT_EQ(c.kept, 1);
    // The one kept outline is the last in the list, yet it fills record 0 with segments 0 to 3
    // (exclusive): skipped outlines leave no gap in either array.
    EXPECT_EQ(c.params.masks[0].seg_end, 3);
}

TEST(ConvertOutlines, AtMostThirtyTwoMasksInOrderAndInWorldUnits) {
    // The single-point outline in front must not use up one of the 32 places. With 33 squares
    // behind it, the first 32 are kept and the last is dropped.
    std::vector<MaskOutline> list{outline({0, 0})};  // unusable ones do not count
    for (int i = 0; i < 33; ++i) list.push_back(square(10.0f * i, 0, 5));
    const ScreenGeometry g = compute_screen_geometry(EffectSettings{}, 0.5, 0.25, 2.0);  // p2w 4 x 4
    const Converted c = convert(list, {}, g);
    ASSERT_EQ(c.kept, DW_MAX_MASKS);
    EXPECT_EQ(c.segments.size(), 4u * 4u * 32u);
    for (int m = 0; m < 32; ++m) {
        EXPECT_EQ(c.params.masks[m].seg_begin, 4 * m);
        EXPECT_EQ(c.params.masks[m].seg_end, 4 * m + 4);
        EXPECT_EQ(c.segments[16 * m], 40.0f * m) << "x scaled by p2w_x";
    }
    // Float 503 is the end y of the second edge of mask 31, which runs down the square's right
    // side: 5 px times 4 gives 20.
    EXPECT_EQ(c.segments[4 * 4 * 31 + 7], 20.0f) << "y scaled by p2w_y";
}

// The items hold the bin table, then the band table, then the lists of segment indices they point
// to. When ok is false the binning has given up, and neither the items nor the bin fields should
// be read.
struct Binned {
    Converted c;
    std::vector<int32_t> items;
    bool ok = false;
};

// The steps must run in this order, because the bin side depends on the open masks' half width and
// on the clamp, and the bin count on the grid. The limit bounds the list entries, which lets a
// test force retries.
Binned bin(const std::vector<MaskOutline>& outlines, int x0, int y0, int w, int h, int step, float d_clamp,
           std::size_t limit = kMaxBinEntries) {
    Binned b;
    b.c = convert(outlines);
    b.c.params.num_masks = b.c.kept;
    set_grid(b.c.params, x0, y0, w, h, step, d_clamp);
    b.ok = bin_segments(b.c.params, b.c.kept, b.c.segments, full_res(), b.items, limit);
    return b;
}

// (start, length) of bin (bx, by) or band by.
std::vector<int32_t> list_of(const Binned& b, int table_index) {
    // The start is an index into the whole item array, not into the part behind the tables.
    // table_index is the position of the pair itself, so bin i is looked up with 2 * i.
    const int32_t start = b.items[table_index], len = b.items[table_index + 1];
    return {b.items.begin() + start, b.items.begin() + start + len};
}

TEST(BinSegments, LayoutAndOrdering) {
    const Binned b =
        bin({square(100, 100, 300), outline({50, 600, 700, 650, 900, 600}, false), square(500, 50, 80)}, -64,
            -64, 1100, 800, 8, 40);
    ASSERT_TRUE(b.ok);
    const DW_Params& P = b.c.params;
    // Side max(1, 16 aa, R / 2) with R = d_clamp + half width of the open mask (20).
    EXPECT_FLOAT_EQ(P.bin_size, 30.0f);
    EXPECT_FLOAT_EQ(P.inv_bin, 1.0f / 30.0f);
    EXPECT_FLOAT_EQ(P.bin_x0, -64.0f);
    EXPECT_EQ(P.nbx, 37);  // ceil(1096 / 30)
    EXPECT_EQ(P.nby, 27);  // ceil(800 / 30)
    EXPECT_EQ(P.bins_off, 0);
    EXPECT_EQ(P.bands_off, 2 * P.nbx * P.nby);
    // Here the tables take 2 * 37 * 27 + 2 * 27 = 2052 entries, so the first list has to start at
    // index 2052.
    const std::size_t tables = 2u * P.nbx * P.nby + 2u * P.nby;
    std::size_t expected_start = tables;
    // The band table directly follows the bin table, so one loop can walk all 999 + 27 pairs. Each
    // start must equal the sum of the lengths before it, which rules out gaps and overlaps.
    for (int i = 0; i < P.nbx * P.nby + P.nby; ++i) {
        EXPECT_EQ(static_cast<std::size_t>(b.items[2 * i]), expected_start) << "lists follow in table order";
        expected_start += b.items[2 * i + 1];
        const auto list = list_of(b, 2 * i);
        EXPECT_TRUE(std::is_sorted(list.begin(), list.end()));
        // In a sorted list equal neighbours are the only possible duplicates, so this proves that
        // a segment appears at most once.
        EXPECT_EQ(std::adjacent_find(list.begin(), list.end()), list.end());
    }
    EXPECT_EQ(expected_start, b.items.size());
}

// Bands serve the inside test, which counts how often a horizontal ray crosses an outline. A
// horizontal edge is never crossed that way and an open stroke has no inside, so neither belongs
// in a band, though both still count for distance and stay in the bins.
TEST(BinSegments, BandsHoldOnlyClosedNonHorizontalSegments) {
    const Binned b =
        bin({square(100, 100, 300), outline({0, 700, 500, 710}, false)}, 0, 0, 1024, 1024, 8, 40);
    ASSERT_TRUE(b.ok);
    const DW_Params& P = b.c.params;
    std::vector<int> band_hits(6, 0), bin_hits(6, 0);
    for (int by = 0; by < P.nby; ++by) {
        for (const int32_t s : list_of(b, P.bands_off + 2 * by)) {
            ++band_hits[s];
            const float y0 = b.c.segments[4 * s + 1], y1 = b.c.segments[4 * s + 3];
            const float top = P.bin_y0 + by * P.bin_size;
            EXPECT_TRUE(std::max(y0, y1) >= top && std::min(y0, y1) <= top + P.bin_size) << "segment " << s;
        }
    }
    for (int i = 0; i < P.nbx * P.nby; ++i)
        for (const int32_t s : list_of(b, 2 * i)) ++bin_hits[s];
    // Segments 0 and 2 are the horizontal edges, 4 the open stroke.
    EXPECT_EQ(band_hits[0], 0);
    EXPECT_EQ(band_hits[2], 0);
    EXPECT_EQ(band_hits[4], 0);
    // The first band touched is 100 / 30 = 3 and the last 400 / 30 = 13, which makes 11 bands for
    // each vertical edge.
    EXPECT_EQ(band_hits[1], 11) << "y 100..400 over bands of 30 from 0";
    EXPECT_EQ(band_hits[3], 11);
    for (int s = 0; s < 5; ++s) EXPECT_GT(bin_hits[s], 0) << "segment " << s;
}

// A segment is listed in a bin exactly when it comes within its reach of the bin's square.
TEST(BinSegments, BinsListEverySegmentWithinReach) {
    std::vector<float> star;
    for (int i = 0; i < 40; ++i) {
        const double a = i * 2 * 3.14159265358979 / 40, r = (i % 2) ? 150 : 280;
        star.push_back(static_cast<float>(330 + r * std::cos(a)));
        star.push_back(static_cast<float>(330 + r * std::sin(a)));
    }
    const Binned b =
        bin({outline(star), outline({60, 650, 300, 600, 650, 660}, false)}, -40, -40, 720, 720, 8, 25);
    ASSERT_TRUE(b.ok);
    const DW_Params& P = b.c.params;
    for (int by = 0; by < P.nby; ++by) {
        for (int bx = 0; bx < P.nbx; ++bx) {
            const auto list = list_of(b, 2 * (by * P.nbx + bx));
            const double x0 = P.bin_x0 + bx * P.bin_size, y0 = P.bin_y0 + by * P.bin_size;
            const double x1 = x0 + P.bin_size, y1 = y0 + P.bin_size;
            for (int m = 0; m < b.c.kept; ++m) {
                const DW_Mask& rec = P.masks[m];
                // The reach is 25 for the star's segments. The open stroke's edge lies half_w away
                // from its centre line, so its segments must be listed from that much farther off.
                const double r = P.d_clamp + ((rec.flags & DW_MASKF_OPEN) ? rec.half_w : 0.0);
                for (int s = rec.seg_begin; s < rec.seg_end; ++s) {
                    const float* q = &b.c.segments[4 * s];
                    const bool listed = std::binary_search(list.begin(), list.end(), s);
                    // The gap between the segment's bounding box and the square bounds the distance.
                    const double gx = std::max({x0 - std::max(q[0], q[2]), 0.0, std::min(q[0], q[2]) - x1});
                    const double gy = std::max({y0 - std::max(q[1], q[3]), 0.0, std::min(q[1], q[3]) - y1});
                    // The box gap can never exceed the true distance, so a gap beyond the reach
                    // already proves that the segment must be absent, and the costly sampling is
                    // skipped.
                    if (std::hypot(gx, gy) > r + 1.0) {
                        EXPECT_FALSE(listed) << "bin " << bx << "," << by << " segment " << s;
                        continue;
                    }
                    // Otherwise the distance by dense sampling of the segment.
                    double d = 1e30;
                    for (int k = 0; k <= 100; ++k) {
                        const double t = k / 100.0;
                        const double px = q[0] + (q[2] - q[0]) * t, py = q[1] + (q[3] - q[1]) * t;
                        const double dx = std::max({x0 - px, 0.0, px - x1}),
                                     dy = std::max({y0 - py, 0.0, py - y1});
                        d = std::min(d, std::hypot(dx, dy));
                    }
                    // Sampling overestimates by at most half a sample spacing (under 1 here).
                    if (d < r - 1.0) {
                        // Distances between r - 1 and r + 1 are left undecided. With a reach of
                        // 25, a segment measured at 25.5 may be listed or not.
                        EXPECT_TRUE(listed) << "bin " << bx << "," << by << " segment " << s;
                    } else if (d > r + 1.0) {
                        EXPECT_FALSE(listed) << "bin " << bx << "," << by << " segment " << s;
                    }
                }
            }
        }
    }
}

// Subtracts both tables from the item count. What remains is the number that the entry limit is
// compared with.
std::size_t list_entries(const Binned& b) {
    const DW_Params& P = b.c.params;
    return b.items.size() - (2u * P.nbx * P.nby + 2u * P.nby);
}

TEST(BinSegments, EachRetryDoublesTheBinSideAndTheEighthFailureGivesUp) {
    // A wavy closed outline along a wide grid (512 x 32 bins of 32 px): every doubling lowers the
    // entries, and after seven doublings there are still bins left to merge.
    std::vector<float> wave;
    for (int i = 0; i <= 1600; ++i)
        wave.insert(wave.end(), {10.0f * i, 512.0f + 300.0f * std::sin(i * 0.05f)});
    wave.insert(wave.end(), {16000.0f, 1000.0f, 0.0f, 1000.0f});
    const std::vector<MaskOutline> masks{outline(wave)};
    // Each call starts again from the 32 px side, so its result depends on the limit alone and not
    // on an earlier run.
    const auto run = [&](std::size_t limit) { return bin(masks, 0, 0, 16384, 1024, 8, 10, limit); };
    Binned b = run(kMaxBinEntries);
    ASSERT_TRUE(b.ok);
    EXPECT_FLOAT_EQ(b.c.params.bin_size, 32.0f) << "sqrt(16384 x 1024 / 16384)";
    EXPECT_EQ(b.c.params.nbx, 512);
    // Lower the limit to one under what the last attempt needed: the next attempt doubles the side.
    for (int retry = 1; retry < 8; ++retry) {
        const Binned before = b;
        // One entry less than the last success needed makes that attempt fail, and the earlier
        // ones too, as they needed even more. The side therefore lands on the next doubling: 64 on
        // the first retry, 4096 on the seventh.
        b = run(list_entries(before) - 1);
        ASSERT_TRUE(b.ok) << "retry " << retry;
        EXPECT_FLOAT_EQ(b.c.params.bin_size, 32.0f * static_cast<float>(1 << retry));
        EXPECT_EQ(b.c.params.nbx, (before.c.params.nbx + 1) / 2);
        EXPECT_LT(list_entries(b), list_entries(before));
    }
    EXPECT_EQ(b.c.params.nbx, 4);
    EXPECT_FALSE(run(list_entries(b) - 1).ok) << "no ninth attempt, though it would fit";
    EXPECT_FALSE(run(0).ok);
}

// The clamp of 10 alone would ask for tiny bins. The area rule takes over: 64000 x 32000 / 16384 =
// 125000, whose root gives a side of about 353.6.
TEST(BinSegments, BinCountIsCappedForLargeGrids) {
    const Binned b = bin({square(0, 0, 1000)}, -500, -500, 64000, 32000, 64, 10);
    ASSERT_TRUE(b.ok);
    const DW_Params& P = b.c.params;
    EXPECT_NEAR(P.bin_size, std::sqrt(64000.0 * 32000.0 / 16384.0), 1e-2);
    // Rounding both counts up can exceed the cap by at most one row and one column. Here 182 x 91
    // = 16562, within 16384 + 182 + 91 + 1 = 16658.
    EXPECT_LE(P.nbx * P.nby, 16384 + P.nbx + P.nby + 1);
}

// The kernel's distance over the bins equals a brute-force distance to all segments wherever the
// true distance lies within the clamp.
TEST(BinSegments, KernelDistanceMatchesBruteForce) {
    std::vector<float> blob;
    for (int i = 0; i < 60; ++i) {
        const double a = i * 2 * 3.14159265358979 / 60, r = 200 + 60 * std::sin(5 * a);
        blob.push_back(static_cast<float>(400 + r * std::cos(a)));
        blob.push_back(static_cast<float>(350 + r * std::sin(a)));
    }
    const Binned b =
        bin({outline(blob), outline({50, 700, 300, 650, 700, 760}, false)}, -64, -64, 900, 900, 8, 48);
    ASSERT_TRUE(b.ok);
    const DW_Params& P = b.c.params;
    std::vector<DW_F4> segs(b.c.segments.size() / 4);
    // Each group of four floats becomes one vector with the start in x, y and the end in z, w.
    // This copy needs DW_F4 to be exactly four floats.
    std::memcpy(segs.data(), b.c.segments.data(), b.c.segments.size() * sizeof(float));

    auto brute = [&](double x, double y) {
        double best = 1e30;
        int wind = 0;
        for (int s = P.masks[0].seg_begin; s < P.masks[0].seg_end; ++s) {
            const DW_F4 q = segs[s];
            const double ex = q.z - q.x, ey = q.w - q.y, vx = x - q.x, vy = y - q.y;
            // Projects the point onto the segment and clamps to its ends. The squared length must
            // not be zero, which holds here because neighbouring outline points differ.
            const double t = std::clamp((vx * ex + vy * ey) / (ex * ex + ey * ey), 0.0, 1.0);
            best = std::min(best, std::hypot(vx - ex * t, vy - ey * t));
            // Counts crossings to the right of the point, signed by direction. The <= on both ends
            // makes a vertex at exactly this height count once, and it also ensures that ey is not
            // zero when the division runs.
            if ((q.y <= y) != (q.w <= y) && q.x + (y - q.y) * ex / ey > x) wind += q.w > q.y ? 1 : -1;
        }
        const double closed = wind != 0 ? -best : best;
        double open = 1e30;
        for (int s = P.masks[1].seg_begin; s < P.masks[1].seg_end; ++s) {
            const DW_F4 q = segs[s];
            const double ex = q.z - q.x, ey = q.w - q.y, vx = x - q.x, vy = y - q.y;
            const double t = std::clamp((vx * ex + vy * ey) / (ex * ex + ey * ey), 0.0, 1.0);
            open = std::min(open, std::hypot(vx - ex * t, vy - ey * t));
        }
        // Both masks add, so the union is the smaller signed distance. The stroke becomes a solid
        // band by subtracting its half width from the distance to its centre line.
        return std::min(closed, open - P.masks[1].half_w);
    };

    std::mt19937 rng(7);
    // The grid covers -64 to 832 on both axes (112 cells of 8), so the samples stay inside it.
    std::uniform_real_distribution<float> coord(-60.0f, 830.0f);
    int checked = 0;
    for (int i = 0; i < 20000; ++i) {
        const float x = coord(rng), y = coord(rng);
        const double expected = brute(x, y);
        const float got = dwk::dw_mask_sdf(&P, segs.data(), b.items.data(), x, y);
        // A bin lists just the segments within reach, so the kernel's distance is exact only
        // inside the clamp. Farther out only the sign and a magnitude of at least the clamp are
        // promised.
        if (std::fabs(expected) < P.d_clamp) {
            ASSERT_NEAR(got, expected, 1e-2) << x << "," << y;
            ++checked;
        } else {
            ASSERT_GE(std::fabs(got), P.d_clamp - 1e-2) << x << "," << y;
            ASSERT_EQ(got < 0, expected < 0) << x << "," << y;
        }
    }
    // Guards against a test that passes because hardly any sample fell inside the clamp.
    EXPECT_GT(checked, 2000);
}

}  // namespace
}  // namespace dw
