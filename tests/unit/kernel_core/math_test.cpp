// Numeric, hash and noise primitives of the renderer (processor build).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "kernel/DotwrightKernel.h"

namespace {

using namespace dwk;

// The results are pinned bit for bit, so a change in the mixing that alters one of these draws
// fails here even if the new hash is just as random. The rows also pin that all-zero input hashes
// to zero and that negative coordinates are accepted.
TEST(Hash, KnownValues) {
    struct Case {
        dw_uint got, want;
    } cases[] = {
        {dw_hash(0u), 0u},
        {dw_hash(1u), 0x688990c0u},
        {dw_hash3(0, 0, 0u), 0u},
        {dw_hash3(1, 2, 3u), 0xbd77dd02u},
        {dw_hash3(-1, -1, 0u), 0x3b1b76b2u},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << std::hex << c.got << " vs " << c.want;
}

TEST(Hash, UniformDrawsStayInTheirRanges) {
    EXPECT_EQ(dw_u01(0u), 0.0f);
    EXPECT_EQ(dw_u01(0xFFFFFFFFu), 1.0f - 1.0f / 16777216.0f);  // top 24 bits, exact: never 1
    // The low 8 bits do not matter, the top 24 bits are exact.
    EXPECT_EQ(dw_u01(0x12345678u), static_cast<float>(0x123456u) / 16777216.0f);
    // Both extremes start at the opposite end of the range, so the first draw replaces them.
    float lo = 1.0f, hi = -1.0f, sum = 0.0f;
    for (dw_uint h = 0; h < 20000; ++h) {
        float s = dw_srnd(dw_hash(h), 3u);
        ASSERT_GE(s, -1.0f);
        ASSERT_LT(s, 1.0f);
        lo = std::fmin(lo, s);
        hi = std::fmax(hi, s);
        sum += s;
    }
    // Each outer strip of width 0.01 is 1/200 of the range, so about 100 of the 20000 draws should
    // land in it.
    EXPECT_LT(lo, -0.99f);
    EXPECT_GT(hi, 0.99f);
    // A uniform draw on [-1, 1) has a standard deviation of 0.577, which leaves about 0.004 for
    // the mean of 20000; the tolerance is some seven times that.
    EXPECT_NEAR(sum / 20000.0f, 0.0f, 0.03f);
    // Different stream indices of one hash are different draws.
    EXPECT_NE(dw_rnd(12345u, 1u), dw_rnd(12345u, 2u));
}

TEST(Trig, ReferencePoints) {
    EXPECT_NEAR(dw_sin_turns(0.25f), 1.0000036f, 1e-6f);  // the polynomial overshoots at the peak
    EXPECT_NEAR(dw_sin_turns(-0.25f), -1.0000036f, 1e-6f);
    EXPECT_EQ(dw_sin_turns(0.5f), 0.0f);
    // A twelfth of a turn is 30 degrees, whose sine is one half.
    EXPECT_NEAR(dw_sin_turns(1.0f / 12.0f), 0.5f, 1e-6f);
    EXPECT_NEAR(dw_cos_turns(0.0f), 1.0000036f, 1e-6f);
    EXPECT_NEAR(dw_cos_turns(0.5f), -1.0000036f, 1e-6f);
}

TEST(Trig, FollowsTheLibraryOverSeveralPeriods) {
    for (int k = -3000; k <= 3000; ++k) {
        // The samples run from about -3 to 3 turns; the extra 0.0003 keeps them off the round
        // fractions already tested above.
        float t = k * 0.001f + 0.0003f;
        double a = 2.0 * 3.14159265358979 * t;
        // The bound has to stay above the 3.6e-6 by which the polynomial overshoots at its peaks.
        ASSERT_NEAR(dw_sin_turns(t), std::sin(a), 4e-6) << t;
        ASSERT_NEAR(dw_cos_turns(t), std::cos(a), 4e-6) << t;
    }
}

TEST(Atan2, ReferencePointsAndQuadrants) {
    EXPECT_EQ(dw_atan2_turns(0.0f, 0.0f), 0.0f);
    // The arguments are y, then x: (1, -1) lies at 135 degrees, which is 0.375 of a turn.
    EXPECT_NEAR(dw_atan2_turns(1.0f, -1.0f), 0.375f, 4e-5f);
    EXPECT_NEAR(dw_atan2_turns(-1.0f, -1.0f), -0.375f, 4e-5f);
    for (int k = 0; k < 720; ++k) {
        // Steps of half a degree from -179.815 to 179.685 degrees. The 0.37 keeps the samples off
        // the axes and off the half-turn cut, where a rounding error could flip the result by a
        // whole turn.
        double a = (k + 0.37) * 3.14159265358979 / 360.0 - 3.14159265358979;
        // The radius cycles through seven values from 0.01 to 18.01, since the angle must not
        // depend on the length.
        float r = 0.01f + 3.0f * (k % 7);
        float y = static_cast<float>(r * std::sin(a));
        float x = static_cast<float>(r * std::cos(a));
        // The reference uses the rounded float coordinates, so the rounding of x and y is not
        // counted as an error of the function.
        double want = std::atan2(static_cast<double>(y), static_cast<double>(x)) / (2.0 * 3.14159265358979);
        ASSERT_NEAR(dw_atan2_turns(y, x), want, 4e-5) << "angle " << a;
    }
}

TEST(Scalars, ClampsMixesAndPowers) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // NaN ends at the lower bound in both clamps rather than passing through.
    EXPECT_EQ(dw_clamp01(nan), 0.0f);
    EXPECT_EQ(dw_clampf(nan, -2.0f, 3.0f), -2.0f);
    EXPECT_EQ(dw_clamp01(-0.5f), 0.0f);
    EXPECT_EQ(dw_clamp01(1.5f), 1.0f);
    EXPECT_EQ(dw_clampf(2.5f, -2.0f, 2.0f), 2.0f);
    EXPECT_EQ(DW_ICLAMP(-4, 0, 9), 0);
    EXPECT_EQ(DW_ICLAMP(12, 0, 9), 9);
    EXPECT_EQ(DW_ICLAMP(5, 0, 9), 5);
    EXPECT_EQ(DW_ICLAMP(3, 5, 0), 5);  // the lower bound is tested first
    EXPECT_EQ(dw_mixf(2.0f, 6.0f, 0.25f), 3.0f);
    EXPECT_EQ(dw_ceil(1.2f), 2.0f);
    EXPECT_EQ(dw_ceil(-1.2f), -1.0f);
    EXPECT_EQ(dw_ceil(3.0f), 3.0f);
    EXPECT_EQ(dw_smoothstep(0.42f, 1.0f, 0.42f), 0.0f);
    EXPECT_EQ(dw_smoothstep(0.42f, 1.0f, 1.0f), 1.0f);
    // A quarter of the way: 0.25 * 0.25 * (3 - 2 * 0.25) = 0.15625.
    EXPECT_NEAR(dw_smoothstep(0.0f, 2.0f, 0.5f), 0.15625f, 1e-7f);
    EXPECT_NEAR(dw_len2(dw_f2(3.0f, -4.0f)), 5.0f, 1e-6f);
    EXPECT_EQ(dw_dot2(dw_f2(1.0f, 2.0f), dw_f2(3.0f, -4.0f)), -5.0f);
    // A zero base gives 0 for these exponents, unlike std::pow, which returns 1 for exponent 0 and
    // infinity for -1. The negative base below gives 0 as well, not 4.
    for (float y : {0.0f, 1.0f, -1.0f, 2.5f}) EXPECT_EQ(dw_pow(0.0f, y), 0.0f) << y;
    EXPECT_EQ(dw_pow(-2.0f, 2.0f), 0.0f);
    EXPECT_NEAR(dw_pow(2.0f, 0.5f), 1.41421356f, 1e-6f);
    EXPECT_NEAR(dw_pow(0.25f, 2.2f), std::pow(0.25, 2.2), 1e-6);
}

TEST(Vectors, OperatorsOfTheRecordBuild) {
    DW_F2 a = dw_f2(1.0f, -2.0f), b = dw_f2(0.5f, 4.0f);
    // (a + b) * 2 is (3, 4) and 0.5 * (-a) / 0.25 is (-2, 4), so the difference is (5, 0). These
    // values are exact in binary, which allows exact comparison.
    DW_F2 r = (a + b) * 2.0f - 0.5f * (-a) / 0.25f;
    EXPECT_EQ(r.x, 5.0f);
    EXPECT_EQ(r.y, 0.0f);
    DW_F4 c = dw_f4(1.0f, 2.0f, 3.0f, 4.0f) * 0.5f + 2.0f * dw_f4(0.0f, 1.0f, 0.0f, -1.0f);
    EXPECT_EQ(c.x, 0.5f);
    EXPECT_EQ(c.y, 3.0f);
    EXPECT_EQ(c.z, 1.5f);
    EXPECT_EQ(c.w, 0.0f);
}

// The calls share one hit and each is judged against what the previous ones left, so their order
// matters: 33 loses to 11 at distance 0.3 against 0.2, then 44 wins with 0.1.
TEST(Hit, MostCoveringWinsAndTiesGoToTheNearest) {
    DW_Hit hit = dw_hit_empty();
    EXPECT_EQ(hit.cov, 0.0f);
    EXPECT_EQ(hit.sd, DW_BIG);
    EXPECT_EQ(hit.h, 0u);
    EXPECT_EQ(hit.tc.w, 0.0f);

    DW_F4 t1 = dw_f4(0.1f, 0.2f, 0.3f, 1.0f), t2 = dw_f4(0.9f, 0.8f, 0.7f, 1.0f);
    dw_hit_take(&hit, 0.5f, 0.2f, 0.3f, 11u, t1);
    EXPECT_EQ(hit.h, 11u);
    dw_hit_take(&hit, 0.4f, -5.0f, 1.0f, 22u, t2);  // less coverage: ignored, however near
    EXPECT_EQ(hit.h, 11u);
    dw_hit_take(&hit, 0.5f, 0.3f, 1.0f, 33u, t2);  // tie, farther: ignored
    EXPECT_EQ(hit.h, 11u);
    dw_hit_take(&hit, 0.5f, 0.1f, 0.7f, 44u, t2);  // tie, nearer: all five fields replaced
    EXPECT_EQ(hit.h, 44u);
    EXPECT_EQ(hit.sd, 0.1f);
    EXPECT_EQ(hit.w, 0.7f);
    EXPECT_EQ(hit.tc.x, 0.9f);
    dw_hit_take(&hit, 0.5f, 0.1f, 0.0f, 55u, t1);  // exact tie of both: the first stays
    EXPECT_EQ(hit.h, 44u);
    dw_hit_take(&hit, 0.9f, 3.0f, 0.0f, 66u, t1);  // more coverage wins, however far
    EXPECT_EQ(hit.h, 66u);
    EXPECT_EQ(hit.cov, 0.9f);
}

TEST(GradientNoise, VanishesAtLatticePoints) {
    for (dw_uint seed : {0u, 1u, 977u, 0xDEADBEEFu}) {
        for (float evo : {0.0f, 0.3f, 0.77f}) {
            for (int y = -3; y <= 3; ++y) {
                for (int x = -3; x <= 3; ++x) {
                    DW_F2 d;
                    ASSERT_EQ(dw_gnoise(dw_f2(float(x), float(y)), seed, evo, &d), 0.0f);
                }
            }
        }
    }
}

// Central differences in double steps of the float function; the derivative is exact.
TEST(GradientNoise, DerivativesMatchFiniteDifferences) {
    // Coordinates reach 20, where neighbouring floats are about 1.9e-6 apart, so this step still
    // spans some 500 of them; a much smaller one would drown in rounding.
    const float h = 1e-3f;
    for (int k = 0; k < 200; ++k) {
        dw_uint r = dw_hash(static_cast<dw_uint>(k));
        DW_F2 p = dw_f2(dw_srnd(r, 1u) * 20.0f, dw_srnd(r, 2u) * 20.0f);
        dw_uint seed = r;
        float evo = dw_rnd(r, 3u);
        // The shifted samples write their derivatives to tmp, so d keeps the one taken at p.
        DW_F2 d, tmp;
        dw_gnoise(p, seed, evo, &d);
        float gx = (dw_gnoise(dw_f2(p.x + h, p.y), seed, evo, &tmp) -
                    dw_gnoise(dw_f2(p.x - h, p.y), seed, evo, &tmp)) /
                   (2.0f * h);
        float gy = (dw_gnoise(dw_f2(p.x, p.y + h), seed, evo, &tmp) -
                    dw_gnoise(dw_f2(p.x, p.y - h), seed, evo, &tmp)) /
                   (2.0f * h);
        ASSERT_NEAR(d.x, gx, 2e-3f) << k;
        ASSERT_NEAR(d.y, gy, 2e-3f) << k;

        // This overwrites d, so the checks of the plain noise have to come first.
        dw_fbm(p, 3, seed, evo, &d);
        gx = (dw_fbm(dw_f2(p.x + h, p.y), 3, seed, evo, &tmp) -
              dw_fbm(dw_f2(p.x - h, p.y), 3, seed, evo, &tmp)) /
             (2.0f * h);
        gy = (dw_fbm(dw_f2(p.x, p.y + h), 3, seed, evo, &tmp) -
              dw_fbm(dw_f2(p.x, p.y - h), 3, seed, evo, &tmp)) /
             (2.0f * h);
        // The higher octaves vary faster, which makes the differences less accurate, hence a bound
        // five times wider than for the plain noise.
        ASSERT_NEAR(d.x, gx, 1e-2f) << k;
        ASSERT_NEAR(d.y, gy, 1e-2f) << k;
    }
}

TEST(GradientNoise, RepeatsAfterOneTurnOfEvolution) {
    for (int k = 0; k < 100; ++k) {
        dw_uint r = dw_hash(static_cast<dw_uint>(k + 1000));
        DW_F2 p = dw_f2(dw_srnd(r, 1u) * 9.0f, dw_srnd(r, 2u) * 9.0f);
        float e = dw_rnd(r, 3u);
        DW_F2 d;
        // Adding 1 to e rounds off its low bits, so the two values are close rather than equal.
        ASSERT_NEAR(dw_gnoise(p, r, e, &d), dw_gnoise(p, r, e + 1.0f, &d), 2e-5f);
        ASSERT_NEAR(dw_fbm(p, 3, r, e, &d), dw_fbm(p, 3, r, e + 1.0f, &d), 5e-5f);
    }
    // ...and it does change in between.
    DW_F2 d;
    // The sample point lies between lattice points, because on them the noise is zero at any
    // evolution and could not change.
    EXPECT_GT(
        std::fabs(dw_gnoise(dw_f2(0.4f, 0.6f), 5u, 0.0f, &d) - dw_gnoise(dw_f2(0.4f, 0.6f), 5u, 0.25f, &d)),
        1e-3f);
}

TEST(GradientNoise, FbmAndVectorNoiseUseTheirOwnStreams) {
    DW_F2 p = dw_f2(2.3f, -1.7f), d;
    // The first octave of the fractal sum is the plain noise at full amplitude.
    float one = dw_fbm(p, 1, 9u, 0.2f, &d);
    EXPECT_EQ(one, dw_gnoise(p, 9u, 0.2f, &d));
    // Octave 1: half amplitude, double frequency, its own offset, stream and evolution speed.
    float two = dw_fbm(p, 2, 9u, 0.2f, &d);
    // For p = (2.3, -1.7) the second octave samples (18.3, -10.7), with seed 110 instead of 9 and
    // evolution 0.4 instead of 0.2. Doubling the evolution keeps the sum periodic over one turn.
    EXPECT_NEAR(two - one, 0.5f * dw_gnoise(dw_f2(p.x * 2.0f + 13.7f, p.y * 2.0f - 7.3f), 110u, 0.4f, &d),
                1e-6f);
    DW_F2 v = dw_vnoise(p, 9u, 0.2f);
    // The x component is the plain noise of the same seed, so it is not independent of a dw_gnoise
    // draw made there; only y has its own offset and seed.
    EXPECT_EQ(v.x, dw_gnoise(p, 9u, 0.2f, &d));
    EXPECT_EQ(v.y, dw_gnoise(dw_f2(p.x + 31.7f, p.y + 11.3f), 9u + 977u, 0.2f, &d));
}

}  // namespace
