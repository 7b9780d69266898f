// Mask arc lengths, keyframe interpolation and the host's pixel buffers.
#include "host/dotwright_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace dwhost;

namespace {

constexpr double kPi = 3.14159265358979323846;

// Reference arc-length parameterisation of a cubic by a dense polyline.
struct Polyline {
    // Parallel arrays with n + 1 entries: s[i] is the summed chord length from the start to sample
    // i. It never decreases, which the binary search in at() depends on. Chords cut corners, so
    // s.back() approaches the true length from below as n grows.
    std::vector<double> x, y, s;
    // c holds four absolute x,y pairs: start, first control point, second control point, end. The
    // samples are evenly spaced in the parameter, not in length.
    Polyline(const double c[8], int n) {
        for (int i = 0; i <= n; ++i) {
            double t = double(i) / n, u = 1 - t;
            double a = u * u * u, b = 3 * u * u * t, cc = 3 * u * t * t, d = t * t * t;
            x.push_back(a * c[0] + b * c[2] + cc * c[4] + d * c[6]);
            y.push_back(a * c[1] + b * c[3] + cc * c[5] + d * c[7]);
            s.push_back(i == 0 ? 0 : s.back() + std::hypot(x[i] - x[i - 1], y[i] - y[i - 1]));
        }
    }
    void at(double len, double& px, double& py) const {
        auto it = std::lower_bound(s.begin(), s.end(), len);
        // Keeps both i - 1 and i valid. A length of 0 finds sample 0 and is moved up to 1; a
        // length slightly past s.back() finds the end and falls back to the last chord, which is
        // then extended a little. The second case can arise because callers pass lengths measured
        // by BezierSegment, not by this polyline.
        std::size_t i = std::min<std::size_t>(std::max<std::ptrdiff_t>(it - s.begin(), 1), s.size() - 1);
        double f = (len - s[i - 1]) / (s[i] - s[i - 1]);
        px = x[i - 1] + (x[i] - x[i - 1]) * f;
        py = y[i - 1] + (y[i] - y[i - 1]) * f;
    }
};

BezierSegment segment(const double c[8]) {
    return BezierSegment(c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7]);
}

Mask circle(double cx, double cy, double r) {
    const double k = 0.5519150244935106;  // best four-arc circle
    Mask m;
    for (int i = 0; i < 4; ++i) {
        // (dx, dy) is the unit tangent towards increasing angle. At i = 0 the vertex is (cx + r,
        // cy) and the direction (0, 1), so the outgoing tangent is (0, k * r) and the incoming one
        // its negative. Tangents are stored as offsets from their vertex.
        double a = i * kPi / 2, dx = -std::sin(a), dy = std::cos(a);
        m.vertices.push_back(
            {cx + r * std::cos(a), cy + r * std::sin(a), -k * r * dx, -k * r * dy, k * r * dx, k * r * dy});
    }
    // The closed flag keeps its default, and the circle test needs that default to yield the
    // fourth, closing arc.
    return m;
}

}  // namespace

// The control points lie on the line but are spaced differently, so equal parameter steps cover
// unequal distances. In the uneven case a tenth of the length, 5, must still land on (3, 4). The
// zero-length case must return its single point for every fraction instead of dividing by its
// length.
TEST(BezierArcLength, StraightSegmentsMeasureExactly) {
    struct Case {
        const char* name;
        double c[8];
        double length;
    } cases[] = {
        {"no tangents", {0, 0, 0, 0, 30, 40, 30, 40}, 50},
        {"tangents at thirds", {0, 0, 10, 0, 20, 0, 30, 0}, 30},
        {"uneven tangents on the line", {0, 0, 6, 8, 15, 20, 30, 40}, 50},
        {"vertical, backwards", {5, 100, 5, 100, 5, 0, 5, 0}, 100},
        {"zero length", {7, 7, 7, 7, 7, 7, 7, 7}, 0},
    };
    for (const Case& k : cases) {
        BezierSegment s = segment(k.c);
        EXPECT_NEAR(s.length(), k.length, 1e-9) << k.name;
        // Evenly spaced arc lengths land evenly along the line, whatever the parameter speed.
        for (double f : {0.0, 0.1, 0.25, 0.5, 0.9, 1.0}) {
            double x, y;
            s.eval(k.length * f, x, y);
            EXPECT_NEAR(x, k.c[0] + (k.c[6] - k.c[0]) * f, 1e-6) << k.name << " at " << f;
            EXPECT_NEAR(y, k.c[1] + (k.c[7] - k.c[1]) * f, 1e-6) << k.name << " at " << f;
        }
    }
}

TEST(BezierArcLength, CircleOfFourArcsMeasuresTwoPiR) {
    for (double r : {1.0, 100.0, 2500.0}) {
        double total = 0, reference = 0;
        for (const BezierSegment& s : mask_segments(circle(50, -20, r))) total += s.length();
        Mask m = circle(50, -20, r);
        for (std::size_t i = 0; i < 4; ++i) {
            const MaskVertex& a = m.vertices[i];
            const MaskVertex& b = m.vertices[(i + 1) % 4];
            // Turns the vertex-relative tangents into the absolute control points Polyline
            // expects; the modulo above joins the last vertex to the first.
            double c[8] = {a.x, a.y, a.x + a.out_x, a.y + a.out_y, b.x + b.in_x, b.y + b.in_y, b.x, b.y};
            // With 20000 chords per quarter turn each spans about 7.9e-5 radians, so the reference
            // falls short by only some 3e-10 of the length, well inside the 1e-7 * r tolerance.
            reference += Polyline(c, 20000).s.back();
        }
        EXPECT_NEAR(total, reference, 1e-7 * r) << "radius " << r;
        // The four-arc circle is itself slightly longer than the true one (by 3.8e-5 of its length).
        EXPECT_NEAR(total, 2 * kPi * r, 5e-5 * 2 * kPi * r) << "radius " << r;
    }
}

TEST(BezierArcLength, EvaluationFollowsArcLength) {
    // Symmetric arch: half the length is the apex.
    const double arch[8] = {0, 0, 10, 30, 90, 30, 100, 0};
    BezierSegment s = segment(arch);
    double x, y;
    s.eval(s.length() / 2, x, y);
    EXPECT_NEAR(x, 50, 1e-6);
    // At the middle parameter the two inner control points weigh 3/8 each: 0.75 * 30 = 22.5.
    EXPECT_NEAR(y, 22.5, 1e-6);

    // A lopsided S curve with very uneven parameter speed, against a dense polyline.
    const double curve[8] = {0, 0, 300, 10, -120, 80, 40, 160};
    BezierSegment b = segment(curve);
    Polyline ref(curve, 100000);
    EXPECT_NEAR(b.length(), ref.s.back(), 1e-5);
    for (int j = 0; j <= 40; ++j) {
        double len = b.length() * j / 40, px, py;
        b.eval(len, x, y);
        ref.at(len, px, py);
        EXPECT_LT(std::hypot(x - px, y - py), 1e-3) << "at " << len;
    }
    // Out-of-range lengths clamp to the ends.
    b.eval(-5, x, y);
    EXPECT_DOUBLE_EQ(x, 0);
    b.eval(1e9, x, y);
    EXPECT_NEAR(y, 160, 1e-9);
}

TEST(BezierArcLength, MaskSegmentsFollowClosednessAndScale) {
    Mask tri;
    tri.vertices = {{0, 0, 0, 0, 0, 0}, {30, 0, 0, 0, 0, 0}, {30, 40, 0, 0, 0, 0}};
    tri.closed = true;
    auto closed = mask_segments(tri);
    // The sides form a 30-40-50 triangle, and the closing side comes last. Opening the mask drops
    // just that one.
    ASSERT_EQ(closed.size(), 3u);
    EXPECT_NEAR(closed[2].length(), 50, 1e-9);  // the closing segment
    tri.closed = false;
    EXPECT_EQ(mask_segments(tri).size(), 2u);
    // The mask is still open here. The factors apply to x and y separately: the horizontal 30
    // becomes 15 and the vertical 40 becomes 10.
    auto half = mask_segments(tri, 0.5, 0.25);
    EXPECT_NEAR(half[0].length(), 15, 1e-9);
    EXPECT_NEAR(half[1].length(), 10, 1e-9);
}

// With keys of 0 at time 0 and 100 at time 2, sliders and angles gain 50 per time unit and stay at
// the end values outside the keys. Popup, checkbox and path tracks hold the earlier key until the
// next one's time is reached: 0 at 1.99, 100 at 2.0.
TEST(ParamTrackInterpolation, KindsInterpolateOrHold) {
    struct Case {
        ParamKind kind;
        double t;
        double expect;
    } cases[] = {
        {ParamKind::FloatSlider, 1.0, 50}, {ParamKind::FloatSlider, 0.5, 25},
        {ParamKind::FloatSlider, -3, 0},   {ParamKind::FloatSlider, 9, 100},
        {ParamKind::Angle, 1.5, 75},       {ParamKind::IntSlider, 0.327, 16},  // 16.35 rounded
        {ParamKind::Popup, 1.99, 0},       {ParamKind::Popup, 2.0, 100},
        {ParamKind::Checkbox, 1.0, 0},     {ParamKind::Path, 1.5, 0},
    };
    for (const Case& c : cases) {
        ParamTrack t;
        t.kind = c.kind;
        t.set_keyframe(2, ParamValue::number(100));
        t.set_keyframe(0, ParamValue::number(0));  // inserted out of order
        EXPECT_DOUBLE_EQ(t.at(c.t).number(), c.expect) << kind_name(c.kind) << " at " << c.t;
    }
}

TEST(ParamTrackInterpolation, ColoursAndPointsMoveComponentwise) {
    ParamTrack col;
    col.kind = ParamKind::Color;
    col.set_keyframe(0, ParamValue::color(0, 100, 255));
    col.set_keyframe(4, ParamValue::color(255, 100, 0));
    EXPECT_EQ(col.at(1), ParamValue::color(64, 100, 191));  // 63.75 and 191.25 rounded

    ParamTrack pt;
    pt.kind = ParamKind::Point;
    pt.set_keyframe(1, ParamValue::point(10, 20));
    pt.set_keyframe(3, ParamValue::point(30, -20));
    EXPECT_EQ(pt.at(2), ParamValue::point(20, 0));

    // A key at an existing time replaces it; a constant drops the keys.
    pt.set_keyframe(3, ParamValue::point(50, 20));
    EXPECT_EQ(pt.keys.size(), 2u);
    // The midpoint now lies between (10, 20) and the replacement (50, 20); the old key would still
    // give (20, 0).
    EXPECT_EQ(pt.at(2), ParamValue::point(30, 20));
    pt.set_constant(ParamValue::point(7, 8));
    EXPECT_TRUE(pt.keys.empty());
    EXPECT_EQ(pt.at(2), ParamValue::point(7, 8));
}

TEST(HostImage, DepthsUseTheHostScales) {
    Image a(2, 1, PixelDepth::U16, 6);
    EXPECT_EQ(a.rowbytes, 2 * 8 + 6);
    a.set_pixel(0, 0, {1.0f, 0.5f, 2.0f, -1.0f});
    auto raw = a.raw(0, 0);
    EXPECT_EQ(raw[0], 32768);  // full scale is 32768, not 65535
    EXPECT_EQ(raw[1], 16384);
    EXPECT_EQ(raw[2], 32768);  // clamped
    EXPECT_EQ(raw[3], 0);
    Image f = a.converted(PixelDepth::F32);
    EXPECT_EQ(f.rowbytes % 16, 0);
    EXPECT_FLOAT_EQ(f.pixel(0, 0).a, 1.0f);
    EXPECT_FLOAT_EQ(f.pixel(0, 0).r, 0.5f);
    Image b = f.converted(PixelDepth::U8);
    EXPECT_EQ(b.raw(0, 0)[1], 128);
}

// New images are transparent whether their buffer is small (the allocator clears it) or a frame's size
// (a fresh mapping, not written at all); a copy holds the copied bytes, not zeros.
TEST(HostImage, NewImagesAreTransparentAtEverySize) {
    for (const int w : {1, 3, 700, 1100}) {
        for (int round = 0; round < 2; ++round) {
            Image img(w, 1000, PixelDepth::U8, w % 2);
            // a buffer made and freed before must not show through the next one
            std::fill(img.data.begin(), img.data.end(), std::uint8_t(0xA5));
            Image fresh(w, 1000, PixelDepth::U8, w % 2);
            std::size_t nonzero = 0;
            for (const std::uint8_t b : fresh.data) nonzero += b != 0;
            EXPECT_EQ(nonzero, 0u) << w << " wide";
            const Image copy = img;
            EXPECT_TRUE(std::all_of(copy.data.begin(), copy.data.end(), [](std::uint8_t b) { return b == 0xA5; }))
                << w << " wide";
        }
    }
}

TEST(HostImage, DownsampleAveragesPremultipliedBlocks) {
    Image src(3, 3, PixelDepth::F32);
    src.set_pixel(0, 0, {1, 1, 0, 0});  // opaque red beside three transparent pixels
    src.set_pixel(2, 0, {1, 0, 0, 1});  // right edge: its block holds 2 pixels
    src.set_pixel(2, 1, {0.5f, 0, 0, 1});
    // An odd size rounds up, so 3 by 3 gives 2 by 2 with partial blocks at the right and bottom
    // edges.
    Image d = downsample_image(src, 2, 2);
    ASSERT_EQ(d.width, 2);
    ASSERT_EQ(d.height, 2);
    PixelF p = d.pixel(0, 0);
    EXPECT_FLOAT_EQ(p.a, 0.25f);
    // Premultiplied red averages 1/4 and so does alpha; dividing one by the other restores full
    // red.
    EXPECT_FLOAT_EQ(p.r, 1.0f);  // not darkened by the transparent neighbours
    PixelF q = d.pixel(1, 0);
    // Averaged over the two pixels present, (1 + 0.5) / 2; dividing by a full block of four would
    // give 0.375.
    EXPECT_FLOAT_EQ(q.a, 0.75f);
    EXPECT_FLOAT_EQ(q.b, 1.0f);
    EXPECT_FLOAT_EQ(d.pixel(1, 1).a, 0.0f);
    EXPECT_THROW(downsample_image(src, 0, 1), HostError);
}
