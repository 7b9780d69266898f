#include "frei0r/frei0r_params.h"

#include "frontend/param_descriptions.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

namespace dwf0r {

using dwcli::CliError;
using dwhost::ParamDesc;
using dwhost::ParamKind;

namespace {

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
        if (!control_param(d, p)) continue;
        // What the control does first, then how a frei0r value maps onto it.
        if (const std::string what = dwcli::control_description(d.name); !what.empty())
            p.explanation = what + " (" + p.explanation + ")";
        params.push_back(std::move(p));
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
            if (std::isnan(v.number)) throw CliError(at + "not a number");
            if (!finite_in_unit(v.number))
                throw CliError(at + (std::isfinite(v.number) ? dwcli::number_text(v.number) : "infinity") +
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
                if (std::isnan(c[i])) throw CliError(at + "a colour component is not a number");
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

double frame_rate_for(double seconds) {
    for (const double fps : {24.0, 25.0, 30.0, 50.0, 60.0}) {
        const double frames = seconds * fps;
        if (std::fabs(frames - std::round(frames)) < 1e-6) return fps;
    }
    return kFallbackFps;
}

}  // namespace dwf0r

namespace dwf0r {

namespace {

std::string xml_escaped(const std::string& s) {
    std::string out;
    for (const char c : s) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string attr(const char* name, const std::string& value) {
    return std::string(" ") + name + "=\"" + xml_escaped(value) + "\"";
}

}  // namespace

std::string kdenlive_xml(const std::vector<F0rParam>& params) {
    std::string x =
        "<!DOCTYPE kpartgui>\n<!-- Generated from the effect's parameter table; do not edit. -->\n"
        "<effect tag=\"frei0r.dotwright\" id=\"frei0r.dotwright\">\n"
        "    <name>Dotwright Halftone</name>\n"
        "    <description>Redraws the picture as print: 24 screens, eleven element shapes, up to four "
        "inks, tone controls and mask-driven edge effects</description>\n"
        "    <author>Dotwright</author>\n";
    std::string group;
    for (const F0rParam& p : params) {
        if (p.role == Role::Settings || p.type == F0rType::Position) continue;
        if (p.role == Role::Control && p.desc.group != group) {
            group = p.desc.group;
            x += "    <!-- " + (group.empty() ? std::string("(no group)") : xml_escaped(group)) + " -->\n";
        }
        std::string head;
        const F0rValue d = default_value(p);
        if (p.role == Role::MasksFile) {
            head = attr("type", "url") + attr("name", p.name) + attr("default", "") +
                   attr("filter", "*.json|Masks or project files (JSON)");
        } else {
            switch (p.type) {
                case F0rType::Double: {
                    // Kdenlive shows the MLT value × factor + offset: the control's own units. Its default
                    // is an MLT value, its range a shown one.
                    const bool whole = p.desc.kind == ParamKind::IntSlider;
                    head = attr("type", "animated") + attr("name", p.name) +
                           attr("default", dwcli::number_text(d.number)) +
                           attr("min", dwcli::number_text(p.lo)) + attr("max", dwcli::number_text(p.hi)) +
                           attr("factor", dwcli::number_text(p.hi - p.lo)) +
                           attr("offset", dwcli::number_text(p.lo)) +
                           attr("decimals", std::to_string(whole ? 0 : std::clamp(p.desc.decimals, 0, 3)));
                    if (p.desc.percent) head += attr("suffix", "%");
                    if (p.desc.kind == ParamKind::Angle) head += attr("suffix", "\xC2\xB0");
                    break;
                }
                case F0rType::Bool:
                    head = attr("type", "bool") + attr("name", p.name) +
                           attr("default", d.number != 0 ? "1" : "0");
                    break;
                case F0rType::Color: {
                    char hex[16];
                    std::snprintf(hex, sizeof hex, "0x%02x%02x%02xff", int(std::lround(d.r * 255)),
                                  int(std::lround(d.g * 255)), int(std::lround(d.b * 255)));
                    head = attr("type", "color") + attr("name", p.name) + attr("default", hex);
                    break;
                }
                case F0rType::String: {
                    std::string items;
                    if (p.desc.kind == ParamKind::Path) {
                        items = "None;1;2;3;4;5;6;7;8";  // masks of "masks file" by number
                    } else {
                        for (const auto& item : p.desc.popup_items)
                            if (!ParamDesc::is_separator(item)) items += (items.empty() ? "" : ";") + item;
                    }
                    head = attr("type", "list") + attr("name", p.name) +
                           attr("default", d.text.empty() ? "None" : d.text) + attr("paramlist", items);
                    break;
                }
                case F0rType::Position:
                    break;
            }
        }
        x += "    <parameter" + head + ">\n        <name>" + xml_escaped(p.name) +
             "</name>\n        <comment>" + xml_escaped(p.explanation) + "</comment>\n    </parameter>\n";
    }
    return x + "</effect>\n";
}

}  // namespace dwf0r
