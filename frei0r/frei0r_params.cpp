#include "frei0r_params.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

namespace dwf0r {

using dwcli::CliError;
using dwhost::ParamDesc;
using dwhost::ParamKind;

namespace {

constexpr const char* kSpace = " \t\r\n\f\v";

std::string trim(const std::string& s) {
    const std::size_t b = s.find_first_not_of(kSpace);
    return b == std::string::npos ? std::string() : s.substr(b, s.find_last_not_of(kSpace) - b + 1);
}

std::string quoted(const std::string& s) {
    return '"' + s + '"';
}

std::string range_text(double lo, double hi, bool percent) {
    const std::string unit = percent ? "%" : "";
    return dwcli::display_number(lo) + unit + " .. " + dwcli::display_number(hi) + unit;
}

// The frei0r parameter of one control; false for parameters that hold no value (layer, groups, header).
bool control_param(const ParamDesc& d, F0rParam& p) {
    p.role = Role::Control;
    p.name = d.name;
    p.desc = d;
    switch (d.kind) {
        case ParamKind::FloatSlider:
        case ParamKind::IntSlider:
            p.type = F0rType::Double;
            p.lo = d.slider_min;
            p.hi = d.slider_max;
            p.explanation = "0 .. 1 is " + range_text(d.slider_min, d.slider_max, d.percent) +
                            (d.kind == ParamKind::IntSlider ? ", rounded" : "") + "; \"settings\" takes " +
                            range_text(d.valid_min, d.valid_max, d.percent);
            return true;
        case ParamKind::Angle:
            p.type = F0rType::Double;
            p.lo = 0;
            p.hi = 360;
            p.explanation = "0 .. 1 is 0 .. 360 degrees; \"settings\" takes any angle";
            return true;
        case ParamKind::Checkbox:
            p.type = F0rType::Bool;
            p.explanation = d.checkbox_text.empty() ? d.name : d.checkbox_text;
            return true;
        case ParamKind::Color:
            p.type = F0rType::Color;
            p.explanation = "colour";
            return true;
        case ParamKind::Point:
            p.type = F0rType::Position;
            p.explanation = "position, 0 .. 1 across the frame";
            return true;
        case ParamKind::Popup: {
            p.type = F0rType::String;
            std::string items;
            for (const auto& item : d.popup_items)
                if (!ParamDesc::is_separator(item)) items += (items.empty() ? "" : " | ") + item;
            p.explanation = "one of: " + items;
            return true;
        }
        case ParamKind::Path:
            p.type = F0rType::String;
            p.explanation = "name or number of a mask in \"masks file\", or None";
            return true;
        default:
            return false;
    }
}

bool finite_in_unit(double v) {
    return std::isfinite(v) && v >= 0 && v <= 1;
}

}  // namespace

std::vector<F0rParam> front_end_params() {
    std::vector<F0rParam> params(2);
    params[0].role = Role::Settings;
    params[0].name = "settings";
    params[0].type = F0rType::String;
    params[0].explanation = "Name=Value;Name=Value with the names and values of dotwright render --set";
    params[1].role = Role::MasksFile;
    params[1].name = "masks file";
    params[1].type = F0rType::String;
    params[1].explanation = "a masks file or project file (JSON) of the dotwright command";
    return params;
}

std::vector<F0rParam> build_params(const dwhost::Host& host) {
    std::vector<F0rParam> params = front_end_params();
    for (const ParamDesc& d : host.params()) {
        F0rParam p;
        if (control_param(d, p)) params.push_back(std::move(p));
    }
    return params;
}

std::string control_text(const F0rParam& p, const F0rValue& v, int width, int height) {
    const std::string at = "frei0r parameter " + quoted(p.name) + ": ";
    switch (p.type) {
        case F0rType::Bool:
            if (!std::isfinite(v.number)) throw CliError(at + "not a number");
            return v.number >= 0.5 ? "on" : "off";
        case F0rType::Double: {
            if (!finite_in_unit(v.number))
                throw CliError(at + dwcli::number_text(std::isfinite(v.number) ? v.number : 0) +
                               " is outside 0 .. 1 (values beyond the slider go in \"settings\")");
            double x = p.lo + v.number * (p.hi - p.lo);
            if (p.desc.kind == ParamKind::IntSlider) x = std::round(x);
            return dwcli::number_text(x);
        }
        case F0rType::Color: {
            const float c[3] = {v.r, v.g, v.b};
            char buf[16];
            int rgb[3];
            for (int i = 0; i < 3; ++i) {
                if (!finite_in_unit(c[i])) throw CliError(at + "colour components must be 0 .. 1");
                rgb[i] = int(std::lround(c[i] * 255.0f));
            }
            std::snprintf(buf, sizeof buf, "#%02X%02X%02X", rgb[0], rgb[1], rgb[2]);
            return buf;
        }
        case F0rType::Position:
            if (!std::isfinite(v.x) || !std::isfinite(v.y)) throw CliError(at + "not a position");
            return dwcli::number_text(v.x * width) + "," + dwcli::number_text(v.y * height);
        case F0rType::String:
            return v.text;
    }
    return v.text;
}

F0rValue default_value(const F0rParam& p) {
    F0rValue v;
    if (p.role != Role::Control) return v;
    const dwhost::ParamValue& d = p.desc.default_value;
    switch (p.type) {
        case F0rType::Bool:
            v.number = d.number() != 0 ? 1 : 0;
            break;
        case F0rType::Double:
            v.number = p.hi != p.lo ? std::clamp((d.number() - p.lo) / (p.hi - p.lo), 0.0, 1.0) : 0;
            break;
        case F0rType::Color:
            v.r = float(d.v[0] / 255.0);
            v.g = float(d.v[1] / 255.0);
            v.b = float(d.v[2] / 255.0);
            break;
        case F0rType::Position:
            // Point defaults are declared as percentages of the layer.
            v.x = p.desc.default_is_percent ? d.v[0] / 100.0 : 0;
            v.y = p.desc.default_is_percent ? d.v[1] / 100.0 : 0;
            break;
        case F0rType::String:
            v.text = dwcli::format_param_value(p.desc, d);
            break;
    }
    return v;
}

std::vector<dwcli::ParamSetting> parse_settings(const std::string& text) {
    // Parts first, so that a keyframe list's own ';' stays with its name.
    std::vector<std::pair<std::string, std::string>> parts;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find(';', start);
        if (end == std::string::npos) end = text.size();
        const std::string part = trim(text.substr(start, end - start));
        start = end + 1;
        if (part.empty()) continue;
        if (part.find('=') == std::string::npos) {
            if (parts.empty() || parts.back().second.find('@') == std::string::npos ||
                part.find('@') == std::string::npos)
                throw CliError("settings: " + quoted(part) + " is not of the form Name=Value");
            parts.back().second += ";" + part;
            continue;
        }
        if (part.front() == '=') throw CliError("settings: " + quoted(part) + " names no parameter");
        parts.push_back(dwcli::split_assignment(part));
    }
    std::vector<dwcli::ParamSetting> settings;
    for (const auto& [name, value] : parts) {
        // As several --set: a later constant replaces, keyframes add up.
        dwcli::merge_setting(settings, dwcli::parse_setting_text(name, value, "settings"));
    }
    return settings;
}

double frame_rate_for(double seconds) {
    for (const double fps : {24.0, 25.0, 30.0, 50.0, 60.0}) {
        const double frames = seconds * fps;
        if (std::fabs(frames - std::round(frames)) < 1e-6) return fps;
    }
    return kFallbackFps;
}

}  // namespace dwf0r
