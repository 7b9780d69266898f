/*
 * Carries out the edits a session makes to a host's controls and describes them in sentences for
 * the user. Keyframe edits read the value at the current time first, change the host's track, then
 * report what is left. Whole sets of values travel as a ControlValues snapshot: control_values
 * takes it, comparison tells whether anything changed, takes_values asks whether a host can
 * receive it, and put_values writes it. The remaining helpers scale masks, rewrite a project for a
 * frame sequence and draw a control's art. Refused edits are thrown as CliError with text meant to
 * be shown.
 */
#include "studio/session_edits.h"

#include "frontend/errors.h"
#include "frontend/frame_pattern.h"
#include "frontend/param_listing.h"
#include "frontend/param_values.h"
#include "frontend/raster.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

namespace dwstudio {

namespace fs = std::filesystem;
using dwcli::CliError;
using dwcli::Json;

// How far apart two times may be and still mean the same keyframe: a quarter of a frame, at most a
// millisecond. At 24 fps the quarter is about 0.0104 s, so 0.001 applies; at 1000 fps it is
// 0.00025. Rates below 1, zero included, count as 1, which avoids dividing by zero.
double key_tolerance(double fps) {
    return std::min(1e-3, 0.25 / std::max(fps, 1.0));
}

namespace {

std::string seconds_text(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f s", seconds);
    return text;
}

std::string keys_text(std::size_t n) {
    return std::to_string(n) + (n == 1 ? " keyframe" : " keyframes");
}

}  // namespace

// Starts from the general parameter listing and overwrites the value of animated controls with the
// one at `seconds`, adding their key times. Controls without keyframes keep the listed value,
// which is the same at every time.
Json controls_at(const dwhost::Host& host, double seconds) {
    Json list = dwcli::params_json(host)["parameters"];
    for (auto& j : list) {
        const dwhost::ParamDesc& p = host.param(j["index"].get<int>());
        // A control that holds no data but has a size is one the effect draws itself; the size
        // lets the caller reserve room before asking control_art for the picture.
        if (p.kind == dwhost::ParamKind::NoData && p.ui_width > 0 && p.ui_height > 0)
            j["art"] = {p.ui_width, p.ui_height};
        if (!j.contains("value") || !dwcli::holds_value(p.kind)) continue;
        const dwhost::ParamTrack& t = host.track(p.index);
        if (t.keys.empty()) continue;
        j["value"] = dwcli::format_param_value(p, host.value(p.index, seconds), host.masks());
        Json times = Json::array();
        for (const auto& k : t.keys) times.push_back(k.time);
        j["keyframes"] = std::move(times);
    }
    return list;
}

// Works on a copy of the keys and writes to the host only once the edit is known to be possible,
// so a thrown CliError leaves the track as it was. The returned sentence names the control, the
// time and the result.
std::string edit_keyframes(dwhost::Host& host, int index, KeyEdit edit, double seconds, double fps) {
    const dwhost::ParamDesc& p = host.param(index);
    if (!dwcli::holds_value(p.kind)) throw CliError("\"" + p.name + "\" holds no value to animate");
    // Taken before any change: when the animation ends, by Stop or by removing the last key, this
    // is the value the control goes on holding, so the picture at the current time stays the same.
    const dwhost::ParamValue here = host.value(index, seconds);
    std::vector<dwhost::Keyframe> keys = host.track(index).keys;
    const double tolerance = key_tolerance(fps);
    const auto at_time = std::find_if(keys.begin(), keys.end(), [&](const dwhost::Keyframe& k) {
        return std::abs(k.time - seconds) <= tolerance;
    });
    std::string said;
    switch (edit) {
        case KeyEdit::Add:
            // Adding where a key already stands, within the tolerance, changes nothing and is
            // answered with a plain message instead of an error.
            if (at_time != keys.end()) return p.name + ": there is a keyframe at " + seconds_text(seconds) + " already";
            host.set_keyframe(index, seconds, here);
            said = p.name + ": keyframe added at " + seconds_text(seconds);
            break;
        case KeyEdit::Remove:
            if (at_time == keys.end())
                throw CliError(p.name + " has no keyframe at " + seconds_text(seconds) + " to remove");
            keys.erase(at_time);
            // Without keys the track needs a constant, so the last removal goes through set_value;
            // otherwise the shortened list replaces the old one.
            if (keys.empty()) {
                host.set_value(index, here);
                said = p.name + ": its last keyframe removed; the value " +
                       dwcli::format_param_value(p, here, host.masks()) + " holds at every time";
            } else {
                host.set_keyframes(index, keys);
                said = p.name + ": keyframe at " + seconds_text(seconds) + " removed";
            }
            break;
        case KeyEdit::Stop:
            if (keys.empty()) throw CliError("\"" + p.name + "\" is not animated");
            host.set_value(index, here);
            // Returns directly, as no keys remain to be counted below. The number reported comes
            // from the local copy, which still has the old keys.
            return p.name + ": animation off, " + keys_text(keys.size()) + " removed; the value " +
                   dwcli::format_param_value(p, here, host.masks()) + " holds at every time";
    }
    // Counted from the host after the edit, not from the local copy, which an Add does not update.
    // Two keys left give " (2 keyframes)"; none gives no suffix.
    const std::size_t left = host.track(index).keys.size();
    return left ? said + " (" + keys_text(left) + ")" : said;
}

// Describes a value change that has already been made. `keys_before` is the count from before it:
// going from 2 to 3 means a key was added, 2 to 2 that an existing one changed. A control without
// keyframes gets an empty note.
std::string keyframe_note(const dwhost::Host& host, int index, std::size_t keys_before, double seconds) {
    const std::size_t keys = host.track(index).keys.size();
    if (keys == 0) return {};
    const std::string& name = host.param(index).name;
    if (keys > keys_before)
        return name + ": keyframe added at " + seconds_text(seconds) + " (" + keys_text(keys) + ")";
    return name + ": keyframe at " + seconds_text(seconds) + " changed";
}

bool ControlValues::operator==(const ControlValues& o) const {
    if (tracks.size() != o.tracks.size()) return false;
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        const auto& a = tracks[i];
        const auto& b = o.tracks[i];
        if (a.keys.size() != b.keys.size() || a.point_is_percent != b.point_is_percent) return false;
        for (std::size_t k = 0; k < a.keys.size(); ++k)
            if (a.keys[k].time != b.keys[k].time || !(a.keys[k].value == b.keys[k].value)) return false;
        // The constant is compared only where it counts: a keyed track is described by its keys,
        // and a point still given in percent is matched by that flag alone.
        if (a.keys.empty() && !a.point_is_percent && !(a.constant == b.constant)) return false;
    }
    return true;
}

// Parameters that hold no value get an empty track, so a position in the list equals the parameter
// index that takes_values and put_values look up.
ControlValues control_values(const dwhost::Host& host) {
    ControlValues v;
    for (const auto& p : host.params())
        v.tracks.push_back(dwcli::holds_value(p.kind) ? host.track(p.index) : dwhost::ParamTrack{});
    return v;
}

// Ask this before put_values, which writes nothing for an unkeyed point in percent. If the
// receiving host has that point in another form, its old value would remain, so the answer is
// false. Parameters beyond the end of the snapshot are passed over.
bool takes_values(const dwhost::Host& to, const ControlValues& values) {
    for (const auto& p : to.params()) {
        if (!dwcli::holds_value(p.kind) || std::size_t(p.index) >= values.tracks.size()) continue;
        const dwhost::ParamTrack& t = values.tracks[std::size_t(p.index)];
        if (t.keys.empty() && t.point_is_percent && !to.track(p.index).point_is_percent) return false;
    }
    return true;
}

void put_values(dwhost::Host& to, const ControlValues& values) {
    for (const auto& p : to.params()) {
        if (!dwcli::holds_value(p.kind) || std::size_t(p.index) >= values.tracks.size()) continue;
        const dwhost::ParamTrack& t = values.tracks[std::size_t(p.index)];
        // Keys take precedence over the constant. A point in percent is left alone, which is right
        // only when the host's own track is in percent as well, as takes_values checks.
        if (!t.keys.empty())
            to.set_keyframes(p.index, t.keys);
        else if (!t.point_is_percent)
            to.set_value(p.index, t.constant);
    }
}

std::vector<dwhost::Mask> masks_scaled(std::vector<dwhost::Mask> masks, double sx, double sy) {
    for (auto& m : masks)
        for (auto& v : m.vertices) {
            // The in and out handles are scaled by the same factors as the vertex, so the curve
            // keeps its shape relative to the frame: with sx 0.5, an x of 200 becomes 100.
            v.x *= sx, v.in_x *= sx, v.out_x *= sx;
            v.y *= sy, v.in_y *= sy, v.out_y *= sy;
        }
    return masks;
}

// Turns a project for a single time into one for a frame range: frames 0 to 47 replace "time" with
// "frames": "0-47". A job without frames returns false and leaves the project untouched.
bool keep_sequence(Json& project, const dwcli::RenderJob& job) {
    if (!job.frames) return false;
    Json doc;
    for (auto it = project.begin(); it != project.end(); ++it) {
        if (it.key() == "time")
            doc["frames"] = std::to_string(job.frames->first) + "-" + std::to_string(job.frames->last);
        else
            doc[it.key()] = it.value();
    }
    if (dwcli::has_frame_pattern(job.output)) {
        // As the project named it: from its own folder, so the saved project writes the same place
        // relative to wherever it is kept.
        std::error_code ec;
        const fs::path folder = fs::absolute(job.output_folder.empty() ? "." : job.output_folder, ec);
        const fs::path out = fs::absolute(job.output, ec).lexically_normal();
        const fs::path relative = out.lexically_relative(folder.lexically_normal());
        // A path that has to climb out of the folder is stored in full. With the folder /p,
        // /p/out/a is kept as "out/a", while /q/a would be "../q/a" and is written as /q/a.
        const bool inside = !relative.empty() && *relative.begin() != "..";
        doc["output"] = inside ? relative.generic_string() : out.string();
    }
    // The new document is swapped in only when complete, so the loop above reads the old entries
    // undisturbed.
    project = std::move(doc);
    return true;
}

// Draws at the control's own size times `scale`, and takes the raster's size from the returned
// image instead of computing it. A control that is not drawn by the effect, or that the effect
// leaves unhandled, is a CliError.
dwcli::Raster control_art(dwhost::Host& host, int index, double scale) {
    const dwhost::ParamDesc& p = host.param(index);
    if (p.kind != dwhost::ParamKind::NoData || p.ui_width <= 0 || p.ui_height <= 0)
        throw CliError("\"" + p.name + "\" is not a control the effect draws");
    dwhost::UiEventResult result;
    const dwhost::RgbaImage art = host.draw_control(index, {0, 0, p.ui_width, p.ui_height}, scale, &result);
    if (!result.handled) throw CliError(host.registration().name + " did not draw \"" + p.name + "\"");
    dwcli::Raster raster(art.width, art.height, dwcli::SampleDepth::U8);
    // Bytes from 0 to 255 become floats from 0 to 1, so 51 becomes 0.2. Samples are copied by
    // position, which relies on both images having the same four-channel order and no row padding.
    for (std::size_t i = 0; i < art.rgba.size(); ++i) raster.rgba[i] = float(art.rgba[i]) / 255.0f;
    return raster;
}

}  // namespace dwstudio
