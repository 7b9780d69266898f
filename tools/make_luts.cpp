// Generates kernel/dw_luts.h: the shape size tables and extents, the Euclidean dot radii, the
// Voronoi stone sizes and the stochastic screens' distributions.
//
// The renderer is built here without tables (DW_NO_LUTS) and measured with its own functions.
//
// usage: make_luts [--out FILE] [--samples N]
//   --out      where to write the header (default: standard output)
//   --samples  samples per cell side for the shape coverage measurement (default 1536)
#define DW_NO_LUTS 1
#include "kernel/DotwrightKernel.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr double k_pi = 3.14159265358979323846;

// A table as it is written into the header, with the note printed above it.
struct Table {
    std::string decl;  // e.g. "dw_shape_lut[DW_NUM_SHAPES * DW_SHAPE_LUT_N]"
    std::string note;
    std::vector<float> values;
    int per_row = 0;  // values per row, for the row comments; 0 = one block
    std::vector<std::string> row_names;
};

// ---- shape sizes ------------------------------------------------------------------------------

double sd_unit(int shape, double x, double y) {
    return dwk::dw_sd_unit(shape, dwk::dw_f2(static_cast<float>(x), static_cast<float>(y)));
}

// Where the ray from the element centre at angle `angle` is inside the unit shape: up to two
// radius intervals (inside, the ring's is the only one not starting at the centre).
struct RayProfile {
    int count = 0;
    float lo[2] = {0.0f, 0.0f};
    float hi[2] = {0.0f, 0.0f};
};

constexpr double k_ray_max = 1.6;  // every unit shape lies within this radius
constexpr int k_ray_steps = 1638;  // ~1/1024 cell steps; thinnest feature is 0.5 wide
constexpr int k_angles = 8192;

double refine_crossing(int shape, double ca, double sa, double r_in, double r_out) {
    // r_in is inside (sd < 0), r_out outside; the boundary lies between.
    for (int it = 0; it < 48; ++it) {
        double m = 0.5 * (r_in + r_out);
        if (sd_unit(shape, m * ca, m * sa) < 0.0) {
            r_in = m;
        } else {
            r_out = m;
        }
    }
    return 0.5 * (r_in + r_out);
}

RayProfile trace_ray(int shape, double angle) {
    RayProfile prof;
    double ca = std::cos(angle);
    double sa = std::sin(angle);
    double step = k_ray_max / k_ray_steps;
    bool inside = sd_unit(shape, 0.0, 0.0) < 0.0;
    double start = 0.0;
    for (int k = 1; k <= k_ray_steps; ++k) {
        double r = k * step;
        bool now = sd_unit(shape, r * ca, r * sa) < 0.0;
        if (now == inside) continue;
        double prev = r - step;
        double edge = now ? refine_crossing(shape, ca, sa, r, prev) : refine_crossing(shape, ca, sa, prev, r);
        if (now) {
            start = edge;
        } else {
            if (prof.count == 2) {
                std::cerr << "make_luts: shape " << shape << " has more than two inside spans on a ray\n";
                std::exit(1);
            }
            prof.lo[prof.count] = static_cast<float>(start);
            prof.hi[prof.count] = static_cast<float>(edge);
            ++prof.count;
        }
        inside = now;
    }
    if (inside) {
        std::cerr << "make_luts: shape " << shape << " reaches beyond radius " << k_ray_max << "\n";
        std::exit(1);
    }
    return prof;
}

// Circumradius: the farthest boundary point, found on the traced rays and refined around the
// farthest one by a golden-section search over the angle.
double circumradius(int shape, const std::vector<RayProfile>& rays) {
    auto outer = [&](double angle) {
        RayProfile p = trace_ray(shape, angle);
        return p.count ? static_cast<double>(p.hi[p.count - 1]) : 0.0;
    };
    int best = 0;
    for (int a = 0; a < k_angles; ++a) {
        const RayProfile& p = rays[a];
        const RayProfile& b = rays[best];
        double r = p.count ? p.hi[p.count - 1] : 0.0;
        double rb = b.count ? b.hi[b.count - 1] : 0.0;
        if (r > rb) best = a;
    }
    double da = 2.0 * k_pi / k_angles;
    double lo = (best - 1) * da;
    double hi = (best + 1) * da;
    const double g = 0.6180339887498949;
    double x1 = hi - g * (hi - lo);
    double x2 = lo + g * (hi - lo);
    double f1 = outer(x1);
    double f2 = outer(x2);
    for (int it = 0; it < 40; ++it) {
        if (f1 < f2) {
            lo = x1;
            x1 = x2;
            f1 = f2;
            x2 = lo + g * (hi - lo);
            f2 = outer(x2);
        } else {
            hi = x2;
            x2 = x1;
            f2 = f1;
            x1 = hi - g * (hi - lo);
            f1 = outer(x1);
        }
    }
    return std::max({f1, f2, outer(best * da)});
}

std::uint32_t mix32(std::uint32_t x) {
    x ^= x >> 16;
    x *= 0x7feb352du;
    x ^= x >> 15;
    x *= 0x846ca68bu;
    x ^= x >> 16;
    return x;
}

// Coverage of the plane by copies of a shape of size sigma on every lattice point, as a function of
// sigma: for every sample point of the unit cell (jittered on a fine grid, so axis-aligned edges do
// not alias with the samples), the sizes at which some copy covers it form a union of intervals;
// a histogram of those intervals over sigma gives the covered count at every size at once.
class CoverageMeter {
  public:
    static constexpr double k_sigma_max = 1.6;
    static constexpr int k_bins = 1 << 21;

    explicit CoverageMeter(int samples_per_side) : n_(samples_per_side) {}

    // Returns the covered sample count at sigma = bin * width, for every bin.
    std::vector<std::int64_t> measure(const std::vector<RayProfile>& rays, double extent) const {
        std::vector<std::int64_t> events(k_bins + 1, 0);
        const double width = k_sigma_max / k_bins;
        const double reach = k_sigma_max * extent;
        const double angle_scale = k_angles / (2.0 * k_pi);
        struct Span {
            double lo, hi;
        };
        std::vector<Span> spans;
        spans.reserve(64);
        for (int b = 0; b < n_; ++b) {
            for (int a = 0; a < n_; ++a) {
                std::uint32_t h =
                    mix32(static_cast<std::uint32_t>(b) * 0x9E3779B9u + static_cast<std::uint32_t>(a));
                double jx = (mix32(h ^ 0x51ed27u) >> 8) * (1.0 / 16777216.0);
                double jy = (mix32(h ^ 0xa3b1c5u) >> 8) * (1.0 / 16777216.0);
                double px = (a + jx) / n_;
                double py = (b + jy) / n_;
                spans.clear();
                for (int cy = -2; cy <= 3; ++cy) {
                    for (int cx = -2; cx <= 3; ++cx) {
                        double vx = px - cx;
                        double vy = py - cy;
                        double r = std::sqrt(vx * vx + vy * vy);
                        if (r >= reach || r <= 0.0) continue;
                        double t = std::atan2(vy, vx) * angle_scale;
                        if (t < 0.0) t += k_angles;
                        int i0 = static_cast<int>(t) % k_angles;
                        int i1 = (i0 + 1) % k_angles;
                        double f = t - std::floor(t);
                        const RayProfile& p0 = rays[i0];
                        const RayProfile& p1 = rays[i1];
                        const RayProfile& pn = f < 0.5 ? p0 : p1;
                        bool blend = p0.count == p1.count;
                        for (int s = 0; s < pn.count; ++s) {
                            double lo = blend ? p0.lo[s] + (p1.lo[s] - p0.lo[s]) * f : pn.lo[s];
                            double hi = blend ? p0.hi[s] + (p1.hi[s] - p0.hi[s]) * f : pn.hi[s];
                            // inside for radii (lo, hi) of the unit shape: sizes r / hi < sigma < r / lo
                            double slo = r / hi;
                            double shi = lo > 0.0 ? r / lo : k_sigma_max * 2.0;
                            if (slo < k_sigma_max) spans.push_back({slo, shi});
                        }
                    }
                }
                std::sort(spans.begin(), spans.end(),
                          [](const Span& x, const Span& y) { return x.lo < y.lo; });
                std::size_t k = 0;
                while (k < spans.size()) {
                    double lo = spans[k].lo;
                    double hi = spans[k].hi;
                    ++k;
                    while (k < spans.size() && spans[k].lo <= hi) {
                        hi = std::max(hi, spans[k].hi);
                        ++k;
                    }
                    // covered at the bins whose size lies strictly inside (lo, hi)
                    std::int64_t b0 = static_cast<std::int64_t>(std::floor(lo / width)) + 1;
                    std::int64_t b1 = static_cast<std::int64_t>(std::ceil(hi / width));
                    b0 = std::clamp<std::int64_t>(b0, 0, k_bins);
                    b1 = std::clamp<std::int64_t>(b1, 0, k_bins);
                    if (b1 > b0) {
                        events[b0] += 1;
                        events[b1] -= 1;
                    }
                }
            }
        }
        std::vector<std::int64_t> covered(k_bins);
        std::int64_t run = 0;
        for (int i = 0; i < k_bins; ++i) {
            run += events[i];
            covered[i] = run;
        }
        return covered;
    }

    std::int64_t total() const { return static_cast<std::int64_t>(n_) * n_; }

  private:
    int n_;
};

void make_shape_tables(int samples, Table& lut, Table& extent) {
    lut.decl = "dw_shape_lut[DW_NUM_SHAPES * DW_SHAPE_LUT_N]";
    lut.note =
        "Element size (cells) at which the lattice of each shape covers D = (i/64)^2;\n * measured on " +
        std::to_string(samples) + " x " + std::to_string(samples) + " jittered samples per cell.";
    lut.per_row = DW_SHAPE_LUT_N;
    lut.values.assign(DW_NUM_SHAPES * DW_SHAPE_LUT_N, 0.0f);
    extent.decl = "dw_shape_extent[DW_NUM_SHAPES]";
    extent.note = "Circumradius of each unit shape.";
    extent.values.assign(DW_NUM_SHAPES, 0.0f);

    static const char* const names[DW_NUM_SHAPES] = {"auto (as circle)",
                                                     "circle",
                                                     "euclid (as circle)",
                                                     "square",
                                                     "diamond",
                                                     "triangle",
                                                     "hexagon",
                                                     "star",
                                                     "cross",
                                                     "ring",
                                                     "heart"};
    lut.row_names.assign(names, names + DW_NUM_SHAPES);
    extent.row_names.clear();

    CoverageMeter meter(samples);
    const double width = CoverageMeter::k_sigma_max / CoverageMeter::k_bins;
    for (int shape = DW_SHAPE_CIRCLE; shape < DW_NUM_SHAPES; ++shape) {
        if (shape == DW_SHAPE_EUCLID) continue;
        auto t0 = std::chrono::steady_clock::now();
        std::vector<RayProfile> rays(k_angles);
        for (int a = 0; a < k_angles; ++a) rays[a] = trace_ray(shape, a * (2.0 * k_pi / k_angles));
        double ext = circumradius(shape, rays);
        std::vector<std::int64_t> covered = meter.measure(rays, ext);
        const std::int64_t total = meter.total();

        float* row = &lut.values[shape * DW_SHAPE_LUT_N];
        int bin = 0;
        for (int i = 1; i <= 64; ++i) {
            // first size whose coverage reaches D = i^2 / 4096 (exact integer comparison)
            while (bin < CoverageMeter::k_bins &&
                   covered[bin] * 4096 < static_cast<std::int64_t>(i) * i * total) {
                ++bin;
            }
            if (bin == CoverageMeter::k_bins) {
                std::cerr << "make_luts: shape " << shape << " never covers the plane below size "
                          << CoverageMeter::k_sigma_max << "\n";
                std::exit(1);
            }
            row[i] = static_cast<float>(bin * width);
        }
        // to six decimals: the bisection's last bits are noise, not geometry
        extent.values[shape] = static_cast<float>(std::round(ext * 1e6) / 1e6);
        double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        std::cerr << "  shape " << shape << " (" << names[shape] << "): full at " << row[64] << ", extent "
                  << ext << ", " << secs << " s\n";
    }
    // Auto resolves to a real shape before rendering and the Euclidean element has its own table;
    // both rows hold the circle's sizes.
    for (int i = 0; i < DW_SHAPE_LUT_N; ++i) {
        lut.values[DW_SHAPE_AUTO * DW_SHAPE_LUT_N + i] = lut.values[DW_SHAPE_CIRCLE * DW_SHAPE_LUT_N + i];
        lut.values[DW_SHAPE_EUCLID * DW_SHAPE_LUT_N + i] = lut.values[DW_SHAPE_CIRCLE * DW_SHAPE_LUT_N + i];
    }
    extent.values[DW_SHAPE_AUTO] = extent.values[DW_SHAPE_CIRCLE];
    // The Euclidean element never leaves its cell's box (half-side 0.5), drawn at size 1.
    extent.values[DW_SHAPE_EUCLID] = 1.0f;
}

// ---- Euclidean dot ----------------------------------------------------------------------------

// Area of the disk of radius r cut by the diamond |x| + |y| <= 1/2.
double euclid_area(double r) {
    const double h = std::sqrt(2.0) / 4.0;  // the diamond's inscribed radius
    if (r <= h) return k_pi * r * r;
    return k_pi * r * r - 4.0 * (r * r * std::acos(h / r) - h * std::sqrt(r * r - h * h));
}

void make_euclid_table(Table& t) {
    t.decl = "dw_euclid_lut[DW_EUCLID_LUT_N]";
    t.note =
        "Radius of the Euclidean dot whose disk, cut by the diamond |x| + |y| <= 1/2, covers\n * "
        "D = (i/64)^2 / 2.";
    t.values.assign(DW_EUCLID_LUT_N, 0.0f);
    const double h = std::sqrt(2.0) / 4.0;
    for (int i = 1; i < 64; ++i) {
        double D = (i / 64.0) * (i / 64.0) / 2.0;
        double r;
        if (D <= k_pi * h * h) {
            r = std::sqrt(D / k_pi);
        } else {
            double lo = h;
            double hi = 0.5;
            for (int it = 0; it < 100; ++it) {
                double m = 0.5 * (lo + hi);
                if (euclid_area(m) < D) {
                    lo = m;
                } else {
                    hi = m;
                }
            }
            r = 0.5 * (lo + hi);
        }
        t.values[i] = static_cast<float>(r);
    }
    t.values[64] = 0.5f;  // the disk of radius 1/2 covers the whole diamond
}

// ---- Voronoi stone sizes ----------------------------------------------------------------------

// A block with what the Voronoi and noise screens read: their catalogue settings (Distortion 100 %:
// irregularity 1) at evolution 0.
DW_Params screen_block(int family, int sub) {
    DW_Params P{};
    P.family = family;
    P.sub = sub;
    P.irreg = 1.0f;
    P.evo = 0.0f;
    P.cell = 1.0f;
    P.inv_cell = 1.0f;
    return P;
}

// Sample point n of a block of samples: uniform over a square of `side` cells, from the renderer's
// own hash so that runs repeat exactly.
DW_F2 sample_point(std::uint32_t stream, std::uint32_t n, float side) {
    std::uint32_t h = dwk::dw_hash(stream * 0x2545F491u + dwk::dw_hash(n));
    return dwk::dw_f2(dwk::dw_rnd(h, 1u) * side, dwk::dw_rnd(h, 2u) * side);
}

// rho of the stone under q as the screen evaluates it: nearest seed, soft cell coordinate and,
// for pebbles, the wobbling outline.
float stone_rho(const DW_Params& P, DW_F2 q, std::uint32_t pseed) {
    int sx;
    int sy;
    DW_F2 s0 = dwk::dw_vor_nearest(&P, q, pseed, &sx, &sy);
    float glen;
    float rho = dwk::dw_vor_rho(&P, q, s0, sx, sy, pseed, &glen);
    if (P.sub == DW_VOR_PEBBLES) rho *= dwk::dw_pebble_wobble(&P, q, pseed);
    return rho;
}

// Fraction of sorted samples with lo < rho < hi.
double fraction_between(const std::vector<float>& sorted, double lo, double hi) {
    if (!(hi > lo)) return 0.0;
    auto a = std::upper_bound(sorted.begin(), sorted.end(), static_cast<float>(lo));
    auto b = std::lower_bound(sorted.begin(), sorted.end(), static_cast<float>(hi));
    return b > a ? static_cast<double>(b - a) / static_cast<double>(sorted.size()) : 0.0;
}

// Inked fraction of a Voronoi screen at stone size sz, from its measured rho samples: pebbles are
// inked where rho < sz; pavers are rings kin < rho < kout that thicken into solid stones.
double stone_coverage(int sub, const std::vector<float>& sorted, double sz) {
    if (sub == DW_VOR_PEBBLES) return fraction_between(sorted, -1.0, sz);
    double kout = std::min(sz, 1.0);
    double kin = sz <= 1.0 ? 0.5 * sz : 0.5 * std::max(2.0 - sz, 0.0);
    if (sz > 1.0) kout = 1.0 + 0.6 * (sz - 1.0);
    return fraction_between(sorted, kin, kout);
}

// Stone size parameter per Voronoi screen (row 0 pavers, row 1 pebbles) for D = (i/64)^2: the
// smallest size at which the screen's own rho, sampled over pattern space, is inked over a
// fraction D. Entry 64 is the size at which every sample is inked.
void make_voronoi_rows(Table& t) {
    constexpr int k_seeds = 4;
    constexpr std::uint32_t k_per_seed = 300000;
    t.decl = "dw_vor_lut[2 * DW_VOR_LUT_N]";
    t.per_row = DW_VOR_LUT_N;
    t.row_names = {"pavers", "pebbles"};
    t.note = "Voronoi stone size per screen for D = (i/64)^2; measured on " +
             std::to_string(k_seeds * k_per_seed) + " samples of each screen over pattern space.";
    t.values.assign(2 * DW_VOR_LUT_N, 0.0f);
    for (int sub = DW_VOR_PAVERS; sub <= DW_VOR_PEBBLES; ++sub) {
        auto t0 = std::chrono::steady_clock::now();
        DW_Params P = screen_block(DW_FAM_VORONOI, sub);
        std::vector<float> rho;
        rho.reserve(static_cast<std::size_t>(k_seeds) * k_per_seed);
        for (int sd = 0; sd < k_seeds; ++sd) {
            std::uint32_t pseed = dwk::dw_hash(0x5EED0000u + static_cast<std::uint32_t>(sd));
            for (std::uint32_t n = 0; n < k_per_seed; ++n)
                rho.push_back(stone_rho(P, sample_point(pseed, n, 400.0f), pseed));
        }
        std::sort(rho.begin(), rho.end());
        float* row = &t.values[sub * DW_VOR_LUT_N];
        for (int i = 1; i <= 64; ++i) {
            double D = (i / 64.0) * (i / 64.0);
            double lo = 0.0;
            double hi = 4.0;
            for (int it = 0; it < 60; ++it) {
                double m = 0.5 * (lo + hi);
                if (stone_coverage(sub, rho, m) >= D) {
                    hi = m;
                } else {
                    lo = m;
                }
            }
            row[i] = static_cast<float>(hi);
        }
        for (int i = 1; i <= 64; ++i) row[i] = std::max(row[i], row[i - 1]);
        double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        std::cerr << "  voronoi " << t.row_names[sub] << ": full at " << row[64] << ", " << secs << " s\n";
    }
}

// ---- stochastic screen distributions ----------------------------------------------------------

// Cumulative distribution of each noise screen's field value (rows grain, petroglyph, plasma) and
// the range [lo, hi] it is tabulated over: the smallest and largest value observed over 1,200,000
// samples of pattern space (four plate streams, uniform over a wide square), apart from the rarest
// 0.02 % at each end; entry j is the fraction of all samples not above lo + j (hi - lo) / 128.
void make_cdf_tables(Table& cdf, Table& range) {
    constexpr int k_seeds = 4;
    constexpr std::uint32_t k_per_seed = 300000;
    cdf.decl = "dw_cdf_lut[DW_NUM_NOISE * DW_CDF_N]";
    cdf.per_row = DW_CDF_N;
    cdf.row_names = {"grain", "petroglyph", "plasma"};
    range.decl = "dw_cdf_range[DW_NUM_NOISE * 2]";
    cdf.note = "Distribution of each noise screen's field over " + std::to_string(k_seeds * k_per_seed) +
               " samples of pattern space, at lo + j (hi - lo) / 128.";
    range.note =
        "Field range (lo, hi) of each noise screen, as observed by the same sampling (the rarest "
        "0.02 % at each end set aside).";
    cdf.values.assign(DW_NUM_NOISE * DW_CDF_N, 0.0f);
    range.values.assign(DW_NUM_NOISE * 2, 0.0f);
    for (int sub = 0; sub < DW_NUM_NOISE; ++sub) {
        auto t0 = std::chrono::steady_clock::now();
        DW_Params P = screen_block(DW_FAM_NOISE, sub);
        std::vector<float> v;
        v.reserve(static_cast<std::size_t>(k_seeds) * k_per_seed);
        for (int sd = 0; sd < k_seeds; ++sd) {
            std::uint32_t pseed = dwk::dw_hash(0xC0FFEE00u + static_cast<std::uint32_t>(sd));
            for (std::uint32_t n = 0; n < k_per_seed; ++n) {
                DW_F2 g;
                v.push_back(dwk::dw_noise_field(&P, sub, sample_point(pseed, n, 600.0f), pseed, &g));
            }
        }
        std::sort(v.begin(), v.end());
        // The rarest 0.02 % at each end are set aside as outliers: the table's resolution goes to
        // where the values are, and a value beyond the range maps to 0 or 1 as it should.
        std::size_t trim = v.size() / 5000;
        float lo = v[trim];
        float hi = v[v.size() - 1 - trim];
        range.values[2 * sub] = lo;
        range.values[2 * sub + 1] = hi;
        float* row = &cdf.values[sub * DW_CDF_N];
        for (int j = 1; j < DW_CDF_N - 1; ++j) {
            float x = lo + static_cast<float>(j) * (hi - lo) / 128.0f;
            auto it = std::upper_bound(v.begin(), v.end(), x);
            row[j] = static_cast<float>(static_cast<double>(it - v.begin()) / static_cast<double>(v.size()));
        }
        row[0] = 0.0f;
        row[DW_CDF_N - 1] = 1.0f;
        double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        std::cerr << "  noise " << cdf.row_names[sub] << ": range " << lo << " .. " << hi << ", middle "
                  << row[64] << ", " << secs << " s\n";
    }
}

// ---- output -----------------------------------------------------------------------------------

// Shortest text that reads back as the same float, always a floating literal with the f suffix.
std::string float_literal(float v) {
    char buf[48];
    for (int prec = 6; prec <= 9; ++prec) {
        std::snprintf(buf, sizeof buf, "%.*g", prec, static_cast<double>(v));
        if (std::strtof(buf, nullptr) == v) break;
    }
    std::string s = buf;
    if (s.find_first_of(".e") == std::string::npos) s += ".0";
    return s + "f";
}

void write_table(std::ostringstream& out, const Table& t) {
    out << "/* " << t.note << " */\n";
    out << "DW_CDATA float " << t.decl << " = {\n";
    const int per_line = 8;
    std::size_t n = t.values.size();
    std::size_t row_len = t.per_row > 0 ? static_cast<std::size_t>(t.per_row) : n;
    for (std::size_t row = 0; row * row_len < n; ++row) {
        if (t.per_row > 0 && row < t.row_names.size()) out << "    /* " << t.row_names[row] << " */\n";
        for (std::size_t i = 0; i < row_len && row * row_len + i < n; ++i) {
            if (i % per_line == 0) out << "   ";
            out << " " << float_literal(t.values[row * row_len + i]) << ",";
            if (i % per_line == per_line - 1 || i + 1 == row_len) out << "\n";
        }
    }
    out << "};\n\n";
}

}  // namespace

int main(int argc, char** argv) {
    std::string out_path;
    int samples = 1536;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--out" && i + 1 < argc) {
            out_path = argv[++i];
        } else if (a == "--samples" && i + 1 < argc) {
            samples = std::atoi(argv[++i]);
            if (samples < 16 || samples > 16384) {
                std::cerr << "make_luts: --samples must lie in 16..16384\n";
                return 2;
            }
        } else {
            std::cerr << "usage: make_luts [--out FILE] [--samples N]\n";
            return 2;
        }
    }

    Table shape_lut, shape_extent, euclid, vor, cdf, cdf_range;
    std::cerr << "make_luts: measuring shapes\n";
    make_shape_tables(samples, shape_lut, shape_extent);
    make_euclid_table(euclid);
    make_voronoi_rows(vor);
    make_cdf_tables(cdf, cdf_range);

    std::ostringstream out;
    out << "/* Lookup tables of the renderer: generated by tools/make_luts, do not edit. */\n"
           "#ifndef DW_LUTS_H\n"
           "#define DW_LUTS_H\n\n";
    write_table(out, shape_lut);
    write_table(out, shape_extent);
    write_table(out, euclid);
    write_table(out, vor);
    write_table(out, cdf);
    write_table(out, cdf_range);
    out << "#endif /* DW_LUTS_H */\n";

    if (out_path.empty()) {
        std::cout << out.str();
        return std::cout.good() ? 0 : 1;
    }
    std::string tmp = out_path + ".tmp";
    {
        std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
        f << out.str();
        if (!f.flush()) {
            std::cerr << "make_luts: cannot write " << tmp << "\n";
            return 1;
        }
    }
    if (std::rename(tmp.c_str(), out_path.c_str()) != 0) {
        std::cerr << "make_luts: cannot replace " << out_path << "\n";
        std::remove(tmp.c_str());
        return 1;
    }
    std::cerr << "make_luts: wrote " << out_path << "\n";
    return 0;
}
