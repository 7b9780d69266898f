// Parameter values over time.
#include "host/dotwright_host.h"

#include <algorithm>
#include <cmath>

namespace dwhost {

namespace {
// Kinds that blend between keyframes; the rest hold the earlier key's value until the next key.
bool interpolates(ParamKind kind) {
    switch (kind) {
        case ParamKind::FloatSlider:
        case ParamKind::IntSlider:
        case ParamKind::Angle:
        case ParamKind::Color:
        case ParamKind::Point:
            return true;
        default:
            return false;
    }
}
}  // namespace

ParamValue ParamTrack::at(double seconds) const {
    if (keys.empty()) return constant;
    // Negated so that a NaN time also gets the first key's value.
    if (!(seconds > keys.front().time)) return keys.front().value;
    if (seconds >= keys.back().time) return keys.back().value;
    auto next = std::upper_bound(keys.begin(), keys.end(), seconds,
                                 [](double t, const Keyframe& k) { return t < k.time; });
    // Both neighbours exist, since the returns above leave only times inside the keys.
    const Keyframe& b = *next;
    const Keyframe& a = *(next - 1);
    if (!interpolates(kind) || b.time <= a.time) return a.value;
    double u = (seconds - a.time) / (b.time - a.time);
    ParamValue out;
    // Keys of 10 at 1 s and 20 at 3 s give 12.5 at 1.5 s (u = 0.25), which an integer slider
    // rounds to 13.
    for (int i = 0; i < 4; ++i) out.v[i] = a.value.v[i] + (b.value.v[i] - a.value.v[i]) * u;
    if (kind == ParamKind::IntSlider) out.v[0] = std::round(out.v[0]);
    if (kind == ParamKind::Color)
        for (double& c : out.v) c = std::round(c);
    return out;
}

void ParamTrack::set_constant(const ParamValue& value) {
    keys.clear();
    constant = value;
    point_is_percent = false;
}

void ParamTrack::set_keyframe(double seconds, const ParamValue& value) {
    if (!std::isfinite(seconds)) throw HostError("keyframe time must be a finite number of seconds");
    point_is_percent = false;
    // Inserting at the first key not earlier keeps the keys sorted for at(), and an equal time
    // replaces its key instead of duplicating it.
    auto it = std::lower_bound(keys.begin(), keys.end(), seconds,
                               [](const Keyframe& k, double t) { return k.time < t; });
    if (it != keys.end() && it->time == seconds)
        it->value = value;
    else
        keys.insert(it, Keyframe{seconds, value});
}

}  // namespace dwhost
