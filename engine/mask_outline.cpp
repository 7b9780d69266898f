/*
 * Turns sampled outlines into mask records and a flat segment array, then builds a grid index over
 * those segments. convert_outlines rejects unusable outlines, scales the points, thins them with
 * simplify_polyline and appends four floats per segment, while each record in params.masks keeps
 * its range of segment indices. bin_segments must run afterwards, with the count convert_outlines
 * returned and the same segment array, because it reads those records. It also needs d_clamp and
 * the sg_ fields of the parameters already set. The index is one integer array holding, for each
 * square bin, the segments within reach, and for each row of bins, the closed masks' segments that
 * span it.
 */
#include "engine/mask_outline.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <utility>

namespace dw {
namespace {

constexpr double kMaxCoord = 10000000.0;  // render px
constexpr double kMaxBins = 16384.0;
// The bin size doubles between attempts, so the eighth is 128 times the first.
constexpr int kBinAttempts = 8;
// Keeps the tables themselves bounded for extreme grid shapes (one bin row millions wide).
constexpr double kMaxBinTable = 50000000.0;

// Squared distance from p to the segment a-b, projection clamped to the segment.
float seg_dist2(float px, float py, float ax, float ay, float bx, float by) {
    const float ex = bx - ax, ey = by - ay;
    float vx = px - ax, vy = py - ay;
    const float ee = ex * ex + ey * ey;
    // A segment of zero length skips the division, and the result is the distance to a.
    if (ee > 0.0f) {
        const float t = std::min(std::max((vx * ex + vy * ey) / ee, 0.0f), 1.0f);
        vx -= ex * t;
        vy -= ey * t;
    }
    return vx * vx + vy * vy;
}

// On each axis at most one of the two differences is positive, and both are clamped to 0 inside
// the box. For a box from 0 to 10 and px = 13, dx is 3.
float point_box_dist2(float px, float py, float x0, float y0, float x1, float y1) {
    const float dx = std::max(std::max(x0 - px, 0.0f), px - x1);
    const float dy = std::max(std::max(y0 - py, 0.0f), py - y1);
    return dx * dx + dy * dy;
}

// Liang-Barsky: does the segment touch the closed box?
bool seg_touches_box(float ax, float ay, float bx, float by, float x0, float y0, float x1, float y1) {
    // Each k stands for one box side and asks for t * p[k] <= q[k] along a + t * (b - a). A
    // negative p raises the entry t0, a positive one lowers the exit t1. From x = -5 to 5 against
    // a box from 0 to 10, the left side gives t0 = 5 / 10 = 0.5 and the right side gives 1.5, so
    // t1 stays 1.
    const float dx = bx - ax, dy = by - ay;
    const float p[4] = {-dx, dx, -dy, dy};
    const float q[4] = {ax - x0, x1 - ax, ay - y0, y1 - ay};
    float t0 = 0.0f, t1 = 1.0f;
    for (int k = 0; k < 4; ++k) {
        // The segment runs parallel to this side: it is either outside for its whole length or not
        // limited by it.
        if (p[k] == 0.0f) {
            if (q[k] < 0.0f) return false;
        } else {
            const float t = q[k] / p[k];
            if (p[k] < 0.0f) {
                t0 = std::max(t0, t);
            } else {
                t1 = std::min(t1, t);
            }
            if (t0 > t1) return false;
        }
    }
    return true;
}

float seg_box_dist2(float ax, float ay, float bx, float by, float x0, float y0, float x1, float y1) {
    // When the two do not touch, the shortest distance involves a segment end or a box corner, so
    // two end tests and four corner tests cover it.
    if (seg_touches_box(ax, ay, bx, by, x0, y0, x1, y1)) return 0.0f;
    float d = std::min(point_box_dist2(ax, ay, x0, y0, x1, y1), point_box_dist2(bx, by, x0, y0, x1, y1));
    d = std::min(d, seg_dist2(x0, y0, ax, ay, bx, by));
    d = std::min(d, seg_dist2(x1, y0, ax, ay, bx, by));
    d = std::min(d, seg_dist2(x0, y1, ax, ay, bx, by));
    d = std::min(d, seg_dist2(x1, y1, ax, ay, bx, by));
    return d;
}

// Positions off the grid land in its edge cells. Comparing as double before the cast keeps huge
// values out of the int conversion; n must be at least 1.
int clamp_cell(double v, int n) {
    if (!(v >= 0.0)) return 0;  // also NaN
    if (v >= n - 1) return n - 1;
    return static_cast<int>(v);
}

// None, lighten and out-of-range modes become add; the others pass through with their number
// unchanged.
int host_mode_to_mask_mode(int mode, bool one_mask) {
    if (one_mask) return DW_MM_ADD;
    if (mode < DW_MM_NONE || mode > DW_MM_DIFFERENCE || mode == DW_MM_NONE || mode == DW_MM_LIGHTEN)
        return DW_MM_ADD;
    return mode;
}

}  // namespace

// Ramer-Douglas-Peucker in place, with an explicit stack so that long outlines cannot exhaust the
// call stack. Points that stay keep their coordinates and order; the first and last always stay.
void simplify_polyline(std::vector<float>& points, bool closed, double tolerance) {
    const std::size_t n = points.size() / 2;
    if (!(tolerance > 0.0) || n < 3) return;
    const float tol = static_cast<float>(tolerance);
    const float tol2 = tol * tol;
    const float* p = points.data();
    const std::size_t last = n - 1;

    std::vector<char> keep(n, 0);
    keep[0] = keep[last] = 1;
    std::vector<std::pair<std::size_t, std::size_t>> stack;
    // The first and last points of a ring can lie close together, which makes a poor chord, so the
    // ring is split at the point farthest from point 0. For the square (0,0), (10,0), (10,10),
    // (0,10) that is index 2, giving the ranges 0 to 2 and 2 to 3. The edge from the last point
    // back to the first is not simplified.
    if (closed) {
        std::size_t far = 1;
        float best = -1.0f;
        for (std::size_t i = 1; i <= last; ++i) {
            const float dx = p[2 * i] - p[0], dy = p[2 * i + 1] - p[1];
            const float d = dx * dx + dy * dy;
            if (d > best) {
                best = d;
                far = i;
            }
        }
        keep[far] = 1;
        stack.emplace_back(far, last);
        stack.emplace_back(0, far);
    } else {
        stack.emplace_back(0, last);
    }
    // Both ends of a stacked range are already marked as kept, so only points strictly between
    // them are in question.
    while (!stack.empty()) {
        const auto [a, b] = stack.back();
        stack.pop_back();
        if (b <= a + 1) continue;
        std::size_t far = a + 1;
        float best = -1.0f;
        for (std::size_t i = a + 1; i < b; ++i) {
            const float d = seg_dist2(p[2 * i], p[2 * i + 1], p[2 * a], p[2 * a + 1], p[2 * b], p[2 * b + 1]);
            if (d > best) {
                best = d;
                far = i;
            }
        }
        // If even the farthest point lies within tolerance of the chord, the whole inside of the
        // range is dropped; otherwise that point stays and both halves are examined.
        if (best > tol2) {
            keep[far] = 1;
            stack.emplace_back(far, b);
            stack.emplace_back(a, far);
        }
    }
    // out never passes i, so compacting in place does not overwrite a point still to be read.
    std::size_t out = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (!keep[i]) continue;
        points[2 * out] = points[2 * i];
        points[2 * out + 1] = points[2 * i + 1];
        ++out;
    }
    points.resize(2 * out);
}

// Returns how many records were written, from params.masks[0] on without gaps, since a skipped
// outline takes no slot. Segments are appended, so indices count from whatever the array already
// holds.
int convert_outlines(const std::vector<MaskOutline>& outlines, const EffectSettings& settings,
                     const ScreenGeometry& g, double tolerance, DW_Params& params,
                     std::vector<float>& segments) {
    const bool one_mask = settings.use_masks == kUseOneMask;
    const float half_w = static_cast<float>(sanitize(settings.open_mask_width, 40.0, 0.0, 100000.0) / 2.0);
    int kept = 0;
    std::vector<float> pts;
    for (const MaskOutline& o : outlines) {
        if (kept >= DW_MAX_MASKS) break;
        const std::size_t n = o.points.size() / 2;
        if (n < 2) continue;
        bool usable = true;
        for (std::size_t i = 0; i < 2 * n && usable; ++i) {
            const double v = o.points[i];
            // One coordinate that is not finite or is too large rejects the whole outline, not
            // just that point.
            usable = std::isfinite(v) && std::fabs(v) <= kMaxCoord;
        }
        if (!usable) continue;

        std::size_t m = n;
        // The closing edge is made below by wrapping the index, so a repeated first point at the
        // end would add a segment of zero length.
        if (o.closed && o.points[0] == o.points[2 * n - 2] && o.points[1] == o.points[2 * n - 1]) --m;
        pts.resize(2 * m);
        for (std::size_t i = 0; i < m; ++i) {
            pts[2 * i] = static_cast<float>(o.points[2 * i] * g.p2w_x);
            pts[2 * i + 1] = static_cast<float>(o.points[2 * i + 1] * g.p2w_y);
        }
        // Runs after scaling, so tolerance is in the scaled units.
        simplify_polyline(pts, o.closed, tolerance);
        m = pts.size() / 2;
        // Checked again because simplifying can reduce a thin ring to two points, which enclose no
        // area.
        if (m < 2 || (o.closed && m < 3)) continue;

        const std::size_t begin = segments.size() / 4;
        // Four points give four segments when closed, the last from point 3 to point 0, and three
        // when open, where the modulo below never wraps.
        const std::size_t count = o.closed ? m : m - 1;
        // The record stores its segment range as int.
        if (begin + count > static_cast<std::size_t>(INT_MAX)) continue;
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t j = (i + 1) % m;
            segments.insert(segments.end(), {pts[2 * i], pts[2 * i + 1], pts[2 * j], pts[2 * j + 1]});
        }
        DW_Mask& rec = params.masks[kept];
        rec = DW_Mask{};
        rec.seg_begin = static_cast<int>(begin);
        rec.seg_end = static_cast<int>(begin + count);
        rec.mode = host_mode_to_mask_mode(o.mode, one_mask);
        rec.flags = (o.inverted ? DW_MASKF_INVERTED : 0) | (o.closed ? 0 : DW_MASKF_OPEN);
        rec.half_w = half_w;
        ++kept;
    }
    return kept;
}

// Returns false when no tried bin size meets the limits; items and the bin fields of P are then
// unchanged. entry_limit bounds bin and band entries together, not the tables.
bool bin_segments(DW_Params& P, int num_masks, const std::vector<float>& segments, const ScreenGeometry& g,
                  std::vector<int32_t>& items, std::size_t entry_limit) {
    num_masks = std::min(std::max(num_masks, 0), static_cast<int>(DW_MAX_MASKS));
    const std::size_t nseg = segments.size() / 4;
    const float dcl = P.d_clamp;

    // The largest search distance of the masks. Open ones reach further by half their width.
    double reach = 0.0;
    for (int m = 0; m < num_masks; ++m) {
        const bool open = (P.masks[m].flags & DW_MASKF_OPEN) != 0;
        reach = std::max(reach, static_cast<double>(dcl) + (open ? P.masks[m].half_w : 0.0f));
    }

    const float bx0 = static_cast<float>(P.sg_x0 * g.p2w_x);
    const float by0 = static_cast<float>(P.sg_y0 * g.p2w_y);
    const double ext_x = std::max(1.0, static_cast<double>(P.sg_w) * P.sg_step * g.p2w_x);
    const double ext_y = std::max(1.0, static_cast<double>(P.sg_h) * P.sg_step * g.p2w_y);
    double b = std::max({1.0, 16.0 * g.aa, reach / 2.0});
    // Enlarges the bins to bring the count near the target. Extents of 4000 by 4000 with b = 16
    // would need 62,500 bins, so b becomes sqrt(16,000,000 / 16384) = 31.25. Rounding up per axis
    // can still end slightly above the target.
    if ((ext_x / b) * (ext_y / b) > kMaxBins) b = std::sqrt(ext_x * ext_y / kMaxBins);

    // Entries as (list, segment) pairs in append order; a stable grouping by list keeps every list
    // ascending, since segments are visited in mask order.
    std::vector<int32_t> bin_of, bin_seg, band_of, band_seg;
    for (int attempt = 0; attempt < kBinAttempts; ++attempt, b *= 2.0) {
        const double nbx_d = std::max(1.0, std::ceil(ext_x / b));
        const double nby_d = std::max(1.0, std::ceil(ext_y / b));
        // Uses up an attempt, and the loop step doubles b before the next.
        if (nbx_d * nby_d > kMaxBinTable) continue;
        const int nbx = static_cast<int>(nbx_d), nby = static_cast<int>(nby_d);
        const float bf = static_cast<float>(b);
        bin_of.clear();
        bin_seg.clear();
        band_of.clear();
        band_seg.clear();
        std::size_t entries = 0;
        bool over = false;

        for (int m = 0; m < num_masks && !over; ++m) {
            const DW_Mask& rec = P.masks[m];
            const bool open = (rec.flags & DW_MASKF_OPEN) != 0;
            const float r = open ? dcl + rec.half_w : dcl;
            const float r2 = r * r;
            const int s_end = std::min(rec.seg_end, static_cast<int>(nseg));
            for (int s = std::max(rec.seg_begin, 0); s < s_end; ++s) {
                const float* q = &segments[4 * static_cast<std::size_t>(s)];
                const float x0 = q[0], y0 = q[1], x1 = q[2], y1 = q[3];
                const float ylo = std::min(y0, y1), yhi = std::max(y0, y1);
                const float xlo = std::min(x0, x1), xhi = std::max(x0, x1);
                // Bands take a segment's own y range, with no reach added. With b = 10 and by0 =
                // 0, a segment from y = 12 to 31 goes into rows 1 to 3. Horizontal segments and
                // open masks get no band entries.
                if (!open && y0 != y1) {
                    const int first = clamp_cell(std::floor((ylo - by0) / b), nby);
                    const int last = clamp_cell(std::floor((yhi - by0) / b), nby);
                    for (int row = first; row <= last; ++row) {
                        band_of.push_back(row);
                        band_seg.push_back(s);
                        ++entries;
                    }
                }
                // The bounding box grown by r gives the candidate bins; the distance test below
                // then drops those a slanted segment stays clear of. It also drops edge bins
                // reached only because clamp_cell pulled a far segment onto the grid.
                const int r0 = clamp_cell(std::floor((static_cast<double>(ylo) - r - by0) / b), nby);
                const int r1 = clamp_cell(std::floor((static_cast<double>(yhi) + r - by0) / b), nby);
                const int c0 = clamp_cell(std::floor((static_cast<double>(xlo) - r - bx0) / b), nbx);
                const int c1 = clamp_cell(std::floor((static_cast<double>(xhi) + r - bx0) / b), nbx);
                for (int row = r0; row <= r1; ++row) {
                    const float sy0 = by0 + static_cast<float>(row) * bf;
                    const float sy1 = sy0 + bf;
                    for (int col = c0; col <= c1; ++col) {
                        const float sx0 = bx0 + static_cast<float>(col) * bf;
                        const float sx1 = sx0 + bf;
                        if (seg_box_dist2(x0, y0, x1, y1, sx0, sy0, sx1, sy1) <= r2) {
                            bin_of.push_back(row * nbx + col);
                            bin_seg.push_back(s);
                            ++entries;
                        }
                    }
                }
                // Tested once per segment, so the lists can overshoot the limit by one segment's
                // entries before this attempt is given up for larger bins.
                if (entries > entry_limit) {
                    over = true;
                    break;
                }
            }
        }
        if (over) continue;

        // Tables first, then the bin lists in bin order, then the band lists in band order.
        const std::size_t nbins = static_cast<std::size_t>(nbx) * nby;
        // Each list has two integers in its table: start and length. A grid of 3 by 2 bins has 12
        // integers of bin table, 4 of band table from index 12, and the first list at 16.
        const std::size_t table = 2 * nbins + 2 * static_cast<std::size_t>(nby);
        items.assign(table + bin_of.size() + band_of.size(), 0);
        // A counting sort: lengths are counted one slot ahead, then summed into starts. Lengths 2,
        // 0 and 3 give starts 0, 2 and 2, stored with list_at added so that they index items
        // directly.
        auto write_lists = [&](const std::vector<int32_t>& of, const std::vector<int32_t>& seg,
                               std::size_t lists, std::size_t table_at, std::size_t list_at) {
            std::vector<std::size_t> start(lists + 1, 0);
            for (const int32_t l : of) ++start[l + 1];
            for (std::size_t l = 0; l < lists; ++l) {
                // This slot still holds the list's length and is about to become the next list's
                // start, so it must be read first.
                const std::size_t len = start[l + 1];
                start[l + 1] = start[l] + len;
                items[table_at + 2 * l] = static_cast<int32_t>(list_at + start[l]);
                items[table_at + 2 * l + 1] = static_cast<int32_t>(len);
            }
            // start now serves as a write cursor for each list. Advancing it is harmless because
            // the tables already hold the original starts.
            for (std::size_t e = 0; e < of.size(); ++e) items[list_at + start[of[e]]++] = seg[e];
        };
        write_lists(bin_of, bin_seg, nbins, 0, table);
        write_lists(band_of, band_seg, static_cast<std::size_t>(nby), 2 * nbins, table + bin_of.size());

        // Set only once an attempt has succeeded, so these fields describe the grid that items was
        // built for.
        P.bin_x0 = bx0;
        P.bin_y0 = by0;
        P.bin_size = bf;
        P.inv_bin = static_cast<float>(1.0 / b);
        P.nbx = nbx;
        P.nby = nby;
        P.bins_off = 0;
        P.bands_off = static_cast<int>(2 * nbins);
        return true;
    }
    return false;
}

}  // namespace dw
