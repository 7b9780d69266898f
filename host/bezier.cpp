// Arc-length measure and evaluation of cubic Bezier mask segments.
//
// The segment's parameter range is cut into equal steps; each step's length is integrated with
// 5-point Gauss-Legendre quadrature of the speed |B'(t)|, which is exact for straight segments and
// accurate far below a thousandth of a pixel for the smooth curves masks are made of. A point at a
// given arc length is found by locating its step in the cumulative table and solving for the
// parameter with Newton's method, kept inside the step's bracket by bisection.
#include "host/dotwright_host.h"

#include <algorithm>
#include <cmath>

namespace dwhost {

namespace {
constexpr double kGaussX[5] = {-0.9061798459386640, -0.5384693101056831, 0.0, 0.5384693101056831,
                               0.9061798459386640};
constexpr double kGaussW[5] = {0.2369268850561891, 0.4786286704993665, 0.5688888888888889, 0.4786286704993665,
                               0.2369268850561891};
}  // namespace

BezierSegment::BezierSegment(double x0, double y0, double x1, double y1, double x2, double y2, double x3,
                             double y3, int frequency)
    : c_{x0, y0, x1, y1, x2, y2, x3, y3} {
    int n = std::clamp(frequency, 8, 65536);
    t_.resize(std::size_t(n) + 1);
    len_.resize(std::size_t(n) + 1);
    t_[0] = 0;
    len_[0] = 0;
    for (int i = 1; i <= n; ++i) {
        t_[i] = double(i) / n;
        len_[i] = len_[i - 1] + length_between(t_[i - 1], t_[i]);
    }
    total_ = len_[n];
}

double BezierSegment::speed(double t) const {
    double u = 1 - t;
    double a = 3 * u * u, b = 6 * u * t, c = 3 * t * t;
    double dx = a * (c_[2] - c_[0]) + b * (c_[4] - c_[2]) + c * (c_[6] - c_[4]);
    double dy = a * (c_[3] - c_[1]) + b * (c_[5] - c_[3]) + c * (c_[7] - c_[5]);
    return std::hypot(dx, dy);
}

double BezierSegment::length_between(double t0, double t1) const {
    double half = 0.5 * (t1 - t0), mid = 0.5 * (t1 + t0), sum = 0;
    for (int i = 0; i < 5; ++i) sum += kGaussW[i] * speed(mid + half * kGaussX[i]);
    return sum * half;
}

void BezierSegment::point_at(double t, double& x, double& y) const {
    double u = 1 - t;
    double a = u * u * u, b = 3 * u * u * t, c = 3 * u * t * t, d = t * t * t;
    x = a * c_[0] + b * c_[2] + c * c_[4] + d * c_[6];
    y = a * c_[1] + b * c_[3] + c * c_[5] + d * c_[7];
}

void BezierSegment::eval(double s, double& x, double& y) const {
    if (!(s > 0) || total_ <= 0) return point_at(0, x, y);
    if (s >= total_) return point_at(1, x, y);
    // Last knot whose cumulative length does not exceed s.
    auto it = std::upper_bound(len_.begin(), len_.end(), s);
    std::size_t i = std::size_t(it - len_.begin()) - 1;
    if (i + 1 >= len_.size()) return point_at(1, x, y);
    double lo = t_[i], hi = t_[i + 1], base = len_[i];
    double target = s - base;
    double step_len = len_[i + 1] - base;
    double t = step_len > 0 ? lo + (hi - lo) * (target / step_len) : lo;
    for (int iter = 0; iter < 40; ++iter) {
        double f = length_between(t_[i], t) - target;
        if (std::fabs(f) < 1e-11) break;
        if (f > 0)
            hi = t;
        else
            lo = t;
        double v = speed(t);
        double next = v > 1e-12 ? t - f / v : 0.5 * (lo + hi);
        if (!(next > lo && next < hi)) next = 0.5 * (lo + hi);
        t = next;
        if (hi - lo < 1e-15) break;
    }
    point_at(t, x, y);
}

std::vector<BezierSegment> mask_segments(const Mask& mask, double sx, double sy, int frequency) {
    std::vector<BezierSegment> out;
    std::size_t n = mask.vertices.size();
    if (n < 2 && !(n == 1 && mask.closed)) return out;
    std::size_t count = mask.closed ? n : n - 1;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const MaskVertex& a = mask.vertices[i];
        const MaskVertex& b = mask.vertices[(i + 1) % n];
        out.emplace_back(a.x * sx, a.y * sy, (a.x + a.out_x) * sx, (a.y + a.out_y) * sy, (b.x + b.in_x) * sx,
                         (b.y + b.in_y) * sy, b.x * sx, b.y * sy, frequency);
    }
    return out;
}

}  // namespace dwhost
