// Writers turn float samples into 8- and 16-bit values without a C library call per sample; the values
// must be exactly those of std::lround on the clamped, scaled sample.
#include "imageio/codec_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

long reference(float v, float scale) {
    v = std::isfinite(v) ? std::clamp(v, 0.0f, 1.0f) : 0.0f;
    return std::lround(v * scale);
}

template <class Convert>
void expect_as_lround(float scale, Convert convert) {
    std::vector<float> samples = {0.0f,
                                  -0.0f,
                                  1.0f,
                                  -1.0f,
                                  2.0f,
                                  1e-30f,
                                  -1e-30f,
                                  std::numeric_limits<float>::quiet_NaN(),
                                  std::numeric_limits<float>::infinity(),
                                  -std::numeric_limits<float>::infinity(),
                                  std::numeric_limits<float>::denorm_min()};
    // Around every point where the scaled sample is a half, where rounding decides: 32 floats on each side.
    for (int k = 0; k < int(scale); ++k) {
        float v = (float(k) + 0.5f) / scale;
        for (int i = 0; i < 32; ++i) v = std::nextafter(v, 0.0f);
        for (int i = 0; i < 64; ++i, v = std::nextafter(v, 2.0f)) samples.push_back(v);
    }
    std::mt19937 random(7);
    std::uniform_real_distribution<float> anywhere(-0.25f, 1.25f);
    for (int i = 0; i < 200000; ++i) samples.push_back(anywhere(random));
    for (const float v : samples) {
        std::uint32_t bits = 0;
        std::memcpy(&bits, &v, sizeof bits);
        ASSERT_EQ(long(convert(v)), reference(v, scale))
            << "sample " << v << " (bits " << std::hex << bits << ")";
    }
}

TEST(SampleRounding, EightAndSixteenBitValuesAreThoseOfLround) {
    expect_as_lround(255.0f, dwcli::codec::to_u8);
    expect_as_lround(65535.0f, dwcli::codec::to_u16);
}

}  // namespace
