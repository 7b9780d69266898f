/*
 * Draws a picture from formulas alone, in one pass over the pixels. Each pixel falls into the
 * smooth ramp, the stepped ramp or the backdrop; on the backdrop the wheel, disk, square and ring
 * are blended in that order, so a later shape covers an earlier one. Blending touches colour only,
 * and alpha is set separately. Rounding to the sample depth comes last, after all blending in
 * float.
 */
#include "frontend/test_card.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace dwcli {

namespace {

constexpr float kPi = 3.14159265358979f;

// The edges must differ, since their distance is the divisor. A quarter of the way gives 0.0625 *
// 2.5 = 0.156.
float smoothstep(float e0, float e1, float x) {
    const float t = std::clamp((x - e0) / (e1 - e0), 0.0f, 1.0f);
    return t * t * (3.0f - 2.0f * t);
}

// Hue is in turns and wraps, so -0.25 becomes 0.75. For h = 0, s = v = 1, k is 5, 3, 1, the
// clamped terms are 0, 1, 1, and the result is pure red.
void hsv_to_rgb(float h, float s, float v, float* rgb) {
    h = h - std::floor(h);
    for (int c = 0; c < 3; ++c) {
        const float k = std::fmod(5.0f - 2.0f * c + h * 6.0f, 6.0f);  // red, green, blue phase
        rgb[c] = v - v * s * std::clamp(std::min(k, 4.0f - k), 0.0f, 1.0f);
    }
}

// Straight-alpha "over": paint colour `c` with coverage `a` onto pixel p.
void paint(float* p, const float* c, float a) {
    for (int i = 0; i < 3; ++i) p[i] += (c[i] - p[i]) * a;
}

// Integer depths snap to the nearest code: 0.5 at 8 bits becomes 128/255.
float quantise(float v, SampleDepth depth) {
    switch (depth) {
        case SampleDepth::U8:
            return std::round(v * 255.0f) / 255.0f;
        case SampleDepth::U16:
            return std::round(v * 65535.0f) / 65535.0f;
        case SampleDepth::F32:
            return v;
    }
    return v;
}

}  // namespace

Raster make_test_card(int width, int height, SampleDepth depth) {
    if (width < 16 || height < 16 || width > 65536 || height > 65536)
        throw std::invalid_argument("test card size " + std::to_string(width) + " x " +
                                    std::to_string(height) + " is outside 16..65536");
    // Sides within range can still exceed the limit: 65536 x 65536 is 2^32 pixels against a
    // default of 2^28. Checking here refuses the card before its buffer is allocated.
    check_pixel_limit("test card", std::uint64_t(width), std::uint64_t(height));
    Raster card(width, height, depth);
    const float w = float(width), h = float(height);
    const float ramp_bottom = 0.10f * h, steps_bottom = 0.18f * h;

    // Soft shapes on the right half, positions relative to the card.
    const float unit = std::min(w, h);
    // Sizes scale with the shorter side, so shapes keep their proportions on any card; 800 x 450
    // gives a disk radius of 58.5.
    const float disk_x = 0.66f * w, disk_y = 0.42f * h, disk_r = 0.13f * unit;
    const float sq_x = 0.86f * w, sq_y = 0.40f * h, sq_half = 0.09f * unit;
    const float ring_x = 0.70f * w, ring_y = 0.78f * h, ring_r = 0.10f * unit, ring_t = 0.025f * unit;
    const float wheel_x = 0.25f * w, wheel_y = 0.59f * h, wheel_r = std::min(0.23f * w, 0.38f * h);
    // The added pixel keeps edges blended on small cards; a unit of 450 gives 10.
    const float soft = 0.02f * unit + 1.0f;

    const float dark[3] = {0.12f, 0.11f, 0.10f};
    const float red[3] = {0.85f, 0.22f, 0.16f};
    const float blue[3] = {0.15f, 0.35f, 0.80f};

    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            float* p = card.pixel(x, y);
            const float px = x + 0.5f, py = y + 0.5f;
            const float u = px / w;
            p[3] = 1.0f;
            if (py < ramp_bottom) {
                p[0] = p[1] = p[2] = u;  // smooth black-to-white ramp
            } else if (py < steps_bottom) {
                // Eleven equal bands: u = 0.5 gives floor(5.5) = 5, so 0.5.
                p[0] = p[1] = p[2] = std::min(std::floor(u * 11.0f), 10.0f) / 10.0f;  // 0 %, 10 %, ... 100 %
            } else {
                // Backdrop: a gentle vertical gradient, light at the top.
                const float g = 0.92f - 0.30f * (py - steps_bottom) / (h - steps_bottom);
                p[0] = g;
                p[1] = g;
                p[2] = g * 0.97f;

                // Colour wheel: hue by angle, saturation by radius, with a soft rim.
                const float dx = px - wheel_x, dy = py - wheel_y, r = std::hypot(dx, dy);
                // Coverage is zero beyond this radius, so skipping the hue work changes nothing.
                if (r < wheel_r + soft) {
                    float rgb[3];
                    // Rows grow downwards, so dy is negated to make hue rise anticlockwise from
                    // red at the right.
                    hsv_to_rgb(std::atan2(-dy, dx) / (2.0f * kPi), std::min(r / wheel_r, 1.0f), 1.0f, rgb);
                    paint(p, rgb, 1.0f - smoothstep(wheel_r - soft, wheel_r + soft, r));
                }
                const float dd = std::hypot(px - disk_x, py - disk_y);
                paint(p, dark, 1.0f - smoothstep(disk_r - 4.0f * soft, disk_r + soft, dd));
                // The larger axis distance has square contours, which makes this shape a square.
                const float sd = std::max(std::fabs(px - sq_x), std::fabs(py - sq_y));
                paint(p, red, 1.0f - smoothstep(sq_half - soft, sq_half + soft, sd));
                // Distance from the ring's centre line, so ring_t is half its thickness.
                const float rd = std::fabs(std::hypot(px - ring_x, py - ring_y) - ring_r);
                paint(p, blue, 1.0f - smoothstep(ring_t - soft, ring_t + soft, rd));

                // Transparent corner with an alpha ramp leading into it.
                const float tx = 0.84f * w, ty = 0.62f * h;
                // At width 800 alpha falls from 1 at x = 672 to 0 at 736; colour stays as painted.
                if (px > tx && py > ty) p[3] = 1.0f - smoothstep(tx, tx + 0.08f * w, px);
            }
            for (int c = 0; c < 4; ++c) p[c] = quantise(p[c], depth);
        }
    }
    return card;
}

}  // namespace dwcli
