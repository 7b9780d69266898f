// Every pattern reproduces the requested ink amount: over a large uniform area the mean coverage is
// close to D. This is what the size, Voronoi, distribution and transfer tables exist for.
#include "kernel_harness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

struct Case {
    int pattern;
    float D;
};

std::string case_name(const testing::TestParamInfo<Case>& info) {
    std::string name = dwt::pattern_row(info.param.pattern).name;
    for (char& c : name)
        if (c == ' ') c = '_';
    return name + "_D" + std::to_string(static_cast<int>(std::lround(info.param.D * 100.0f)));
}

std::vector<Case> all_cases() {
    std::vector<Case> cases;
    for (int p = 0; p < DW_NUM_PATTERNS; ++p)
        for (float D : {0.1f, 0.25f, 0.5f, 0.75f, 0.9f}) cases.push_back({p, D});
    return cases;
}

class UniformInk : public testing::TestWithParam<Case> {};

// A uniform grey layer of darkness D, toned by darkness: every element asks for ink amount D.
// The default cell of 16 px over 480 x 480 px (900 cells), sampled every fifth pixel (5 and 16
// are coprime, so every pixel phase of an axis-aligned lattice is sampled equally). The tolerance
// covers the sampling noise of warped lattices over so few warp periods and the anti-aliasing
// bias of the finest noise screens at this cell size.
TEST_P(UniformInk, MeanCoverageIsTheInkAmount) {
    const Case c = GetParam();
    dwt::Look look;
    look.pattern = c.pattern;
    look.size = 16.0f;
    look.ignore_edges = true;
    const int n = 480;
    dwt::Rect r{0, 0, n, n};
    float grey = 1.0f - c.D;
    dwt::Frame f = dwt::build_frame(look, r, r);
    double cov = dwt::mean_alpha(f, dwt::solid(n, n, grey, grey, grey), 5);
    EXPECT_NEAR(cov, c.D, 0.02) << dwt::pattern_row(c.pattern).name << " at D = " << c.D;
}

INSTANTIATE_TEST_SUITE_P(AllPatterns, UniformInk, testing::ValuesIn(all_cases()), case_name);

}  // namespace
