// Measures the coverage transfer of every pattern and writes the table header.
//
// Jittered, warped and Voronoi patterns overlap and leave gaps that the square-lattice size tables
// know nothing about. For those patterns this renders a large area with the catalogue settings at a
// dense set of coverage parameters x (the renderer built without a transfer, so x reaches the
// elements unchanged), measures the mean coverage, and inverts the monotone relation: entry i of
// row p is the x at which pattern p covers i/64. Every other row is exactly the identity.
//
// usage: make_xfer_lut [output header]   (default: print to stdout)

#define DW_NO_XFER 1
#include "kernel/DotwrightKernel.h"
#include "tools/make_xfer_lut/pattern_block.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Measurement: Size 16 at full resolution, the screen's default angle, frame seed 0. The samples
// are spread thinly over many cells (about 8,500 cells, a dozen samples each) rather than densely
// over a few: the cells' random shapes are the main noise of the mean.
constexpr float kCell = 16.0f;
constexpr int kSamplesX = 320;  // sample grid, one point every kStride render px
constexpr int kSamplesY = 320;
constexpr float kStride = 4.61f;  // irrational to the cell, so the samples do not alias with it
constexpr int kSteps = 64;        // coverage parameters on a uniform grid over [0, 1] ...
constexpr int kTopSteps = 40;     // ... plus a finer grid over the top, where the curves flatten
constexpr float kTopFrom = 0.9f;

bool measured_row(int pattern) {
    switch (pattern) {
        case DW_PAT_PAVERS:
        case DW_PAT_PEBBLES:
        case DW_PAT_POINTILLISM_1:
        case DW_PAT_POINTILLISM_2:
        case DW_PAT_MESH_WAVE:
        case DW_PAT_DOT_MESH_WAVE:
        case DW_PAT_DOT_WAVE:
            return true;
        default:
            return false;
    }
}

DW_Params measuring_block(int pattern) {
    DW_Params P{};
    P.p2w_x = P.p2w_y = P.w2p_x = P.w2p_y = 1.0f;
    P.aa = 1.0f;
    dwt::fill_pattern(P, pattern, kCell, 1.0f);
    P.edge_size = 1.0f;
    P.e_max = dwt::element_reach(P);
    P.num_plates = 1;
    dwt::set_plate(P, 0, dwt::pattern_row(pattern).base_angle, 0.0f, 0.0f, 0u);
    P.color_mode = DW_CM_SINGLE;
    P.tone_src = DW_TONE_FULL;  // the ink amount is ink_min everywhere
    P.t_inv_range = 1.0f;
    P.t_gamma = 1.0f;
    P.ink_range = 0.0f;
    P.f_inv_w = 1.0f;
    P.ink_opacity = 1.0f;
    P.tg_w = P.tg_h = P.tg_step = 1;
    P.sg_w = P.sg_h = P.sg_step = 1;
    return P;
}

float coverage_at(const DW_Params& P, float wx, float wy) {
    static const DW_F4 tone_cell[1] = {{0.0f, 0.0f, 0.0f, 1.0f}};
    static const float shape_cell[1] = {0.0f};
    DW_Hit hit = dwk::dw_hit_empty();
    if (P.family == DW_FAM_VORONOI) {
        dwk::dw_eval_voronoi(&P, 0, tone_cell, shape_cell, wx, wy, &hit);
    } else {
        dwk::dw_eval_dots(&P, 0, tone_cell, shape_cell, wx, wy, &hit);
    }
    return hit.cov;
}

double mean_coverage(DW_Params P, float x) {
    P.ink_min = x;
    double sum = 0.0;
    for (int j = 0; j < kSamplesY; ++j) {
        float wy = (static_cast<float>(j) + 0.5f) * kStride;
        double row = 0.0;
        for (int i = 0; i < kSamplesX; ++i) {
            row += coverage_at(P, (static_cast<float>(i) + 0.5f) * kStride, wy);
        }
        sum += row;
    }
    return sum / (static_cast<double>(kSamplesX) * kSamplesY);
}

std::vector<float> measure_row(int pattern) {
    DW_Params P = measuring_block(pattern);
    std::vector<double> xs;
    for (int s = 0; s <= kSteps; ++s) {
        double x = static_cast<double>(s) / kSteps;
        if (x < kTopFrom) xs.push_back(x);
    }
    for (int s = 0; s <= kTopSteps; ++s) xs.push_back(kTopFrom + (1.0 - kTopFrom) * s / kTopSteps);

    std::vector<double> cov(xs.size());
    for (size_t n = 0; n < xs.size(); ++n) cov[n] = mean_coverage(P, static_cast<float>(xs[n]));
    cov.front() = 0.0;
    // The relation is monotone; measurement noise must not make the inverse fold back.
    for (size_t n = 1; n < cov.size(); ++n) cov[n] = std::max(cov[n], cov[n - 1]);

    std::vector<float> row(DW_XFER_N);
    row[0] = 0.0f;
    row[DW_XFER_N - 1] = 1.0f;
    for (int i = 1; i < DW_XFER_N - 1; ++i) {
        double target = i / 64.0;
        size_t n = 1;
        while (n < cov.size() && cov[n] < target) ++n;
        double x = 1.0;
        if (n < cov.size()) {
            double c0 = cov[n - 1];
            double c1 = cov[n];
            double f = c1 > c0 ? (target - c0) / (c1 - c0) : 1.0;
            x = xs[n - 1] + (xs[n] - xs[n - 1]) * f;
        }
        row[i] = static_cast<float>(std::clamp(x, 0.0, 1.0));
    }
    for (int i = 1; i < DW_XFER_N; ++i) row[i] = std::max(row[i], row[i - 1]);
    return row;
}

std::string header_text(const std::vector<std::vector<float>>& rows) {
    std::string s;
    s += "/* Coverage-transfer table, one row of 65 entries per pattern id: entry i is the coverage\n";
    s += " * parameter at which the pattern, with its catalogue settings, covers i/64.\n";
    s += " *\n";
    s += " * Generated by tools/make_xfer_lut (target regen_xfer); do not edit. */\n";
    s += "#ifndef DW_XFER_LUT_H\n#define DW_XFER_LUT_H\n\n";
    s += "DW_CDATA float dw_xfer_lut[DW_NUM_PATTERNS * DW_XFER_N] = {\n";
    char buf[64];
    for (int p = 0; p < DW_NUM_PATTERNS; ++p) {
        s += "    /* " + std::to_string(p) + " " + dwt::pattern_row(p).name +
             (measured_row(p) ? ", measured" : ", identity") + " */\n";
        for (int i = 0; i < DW_XFER_N; ++i) {
            if (i % 8 == 0) s += "    ";
            std::snprintf(buf, sizeof buf, "%.9gf,", static_cast<double>(rows[p][i]));
            std::string v = buf;
            if (v.find_first_of(".e") == std::string::npos) v.insert(v.size() - 2, ".0");
            s += v;
            s += (i % 8 == 7 || i == DW_XFER_N - 1) ? "\n" : " ";
        }
    }
    s += "};\n\n#endif /* DW_XFER_LUT_H */\n";
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    auto t0 = std::chrono::steady_clock::now();
    std::vector<std::vector<float>> rows(DW_NUM_PATTERNS);
    for (int p = 0; p < DW_NUM_PATTERNS; ++p) {
        if (measured_row(p)) {
            rows[p] = measure_row(p);
            std::fprintf(stderr, "%-16s D .25 %.6f  .5 %.6f  .75 %.6f  .9375 %.6f\n",
                         dwt::pattern_row(p).name, static_cast<double>(rows[p][16]),
                         static_cast<double>(rows[p][32]), static_cast<double>(rows[p][48]),
                         static_cast<double>(rows[p][60]));
        } else {
            rows[p].resize(DW_XFER_N);
            for (int i = 0; i < DW_XFER_N; ++i) rows[p][i] = static_cast<float>(i) / 64.0f;  // exact
        }
    }
    std::string text = header_text(rows);
    if (argc > 1) {
        // Write beside the target and rename, so a failed run never leaves a half-written table.
        std::string tmp = std::string(argv[1]) + ".tmp";
        std::FILE* f = std::fopen(tmp.c_str(), "wb");
        if (f == nullptr) {
            std::fprintf(stderr, "make_xfer_lut: cannot write %s\n", tmp.c_str());
            return 1;
        }
        bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
        ok = std::fclose(f) == 0 && ok;
        if (!ok || std::rename(tmp.c_str(), argv[1]) != 0) {
            std::remove(tmp.c_str());
            std::fprintf(stderr, "make_xfer_lut: failed writing %s\n", argv[1]);
            return 1;
        }
    } else {
        std::fputs(text.c_str(), stdout);
    }
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::fprintf(stderr, "make_xfer_lut: done in %.1f s\n", secs);
    return 0;
}
