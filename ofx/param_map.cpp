/*
 * Builds the list of OpenFX parameters from the effect's table and converts values between the two
 * sides. One pass over the table gives each kept entry a kind, a unique name, a tooltip and a
 * default, and the two front-end strings follow at the end. The converters depend on the popup
 * item list filled in that pass, so a declaration has to be complete before values go through it.
 * Names depend on table order, because a repeated label gets a number according to when it
 * appears.
 */
#include "ofx/param_map.h"

#include "frontend/param_descriptions.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <set>

namespace dwofx {

using dwhost::ParamKind;

// Characters that are not alphanumeric are dropped and capitalise the next letter, except at the
// start. Other letters after the first keep their case, so "RGB mix" gives "rGBMix". A leading
// digit gets an underscore: "2 Tone" becomes "_2Tone". A label with nothing usable yields "param".
std::string script_name(const std::string& label) {
    std::string out;
    bool new_word = false;
    for (const char ch : label) {
        // The character functions are undefined for negative values, which a plain char can hold
        // for non-ASCII bytes.
        const auto c = static_cast<unsigned char>(ch);
        if (!std::isalnum(c)) {
            new_word = !out.empty();
            continue;
        }
        if (out.empty() && std::isdigit(c)) out += '_';
        out += char(out.empty() ? std::tolower(c) : new_word ? std::toupper(c) : c);
        new_word = false;
    }
    return out.empty() ? "param" : out;
}

namespace {

// A name not taken yet: the script name, or with a number after it.
std::string unique_name(const std::string& base, std::set<std::string>& taken) {
    std::string name = base;
    // The insertion both tests and reserves the name. A second "size" becomes "size2", a third
    // "size3".
    for (int n = 2; !taken.insert(name).second; ++n) name = base + std::to_string(n);
    return name;
}

}  // namespace

std::vector<OfxParamDecl> make_param_decls(const std::vector<dwhost::ParamDesc>& params) {
    std::vector<OfxParamDecl> decls;
    std::set<std::string> taken;
    std::map<std::string, std::string> group_names;  // the effect's group label → its parameter's name
    for (const dwhost::ParamDesc& p : params) {
        OfxParamDecl s;
        s.effect_index = p.index;
        s.label = p.name;
        if (!p.group.empty()) {
            // A group is found only if its start came earlier in the table; otherwise the parent
            // stays empty and the entry sits at the top level.
            const auto g = group_names.find(p.group);
            if (g != group_names.end()) s.parent = g->second;
        }
        switch (p.kind) {
            case ParamKind::GroupStart:
                s.kind = OfxKind::Group;
                // A group holds no value, so it drops its table index and shares -1 with the front
                // end's strings.
                s.effect_index = -1;
                s.group_open = !p.start_collapsed;
                // The suffix separates a group from a control of the same label: "Motion" gives
                // "motionGroup" for one and "motion" for the other.
                s.name = unique_name(script_name(p.name) + "Group", taken);
                group_names[p.name] = s.name;
                decls.push_back(std::move(s));
                continue;
            case ParamKind::Popup: {
                s.kind = OfxKind::Choice;
                for (std::size_t i = 0; i < p.popup_items.size(); ++i) {
                    if (dwhost::ParamDesc::is_separator(p.popup_items[i])) continue;
                    s.options.push_back(p.popup_items[i]);
                    // Item numbers start at 1 and count separators, while option indexes do not.
                    // Three items with a separator in the middle leave two options with item
                    // numbers {1, 3}.
                    s.option_items.push_back(int(i) + 1);
                }
                break;
            }
            case ParamKind::FloatSlider:
            case ParamKind::IntSlider:
                s.kind = p.kind == ParamKind::IntSlider ? OfxKind::Integer : OfxKind::Double;
                s.min = p.valid_min;
                s.max = p.valid_max;
                s.display_min = p.slider_min;
                s.display_max = p.slider_max;
                s.digits = p.decimals;
                if (p.percent) s.hint = "percent";
                break;
            case ParamKind::Angle:
                s.kind = OfxKind::Angle;
                s.hint = "degrees";
                break;
            case ParamKind::Checkbox:
                s.kind = OfxKind::Boolean;
                s.hint = p.checkbox_text;
                break;
            case ParamKind::Color:
                s.kind = OfxKind::Rgb;
                break;
            case ParamKind::Point:
                s.kind = OfxKind::Position;
                break;
            default:
                // Leaving before the naming step means that skipped entries do not use up a name.
                continue;  // the layer, the header, the mask path, group ends
        }
        s.name = unique_name(script_name(p.name), taken);
        // The host's tooltip: what the control does, then its unit.
        if (const std::string what = dwcli::control_description(p.name); !what.empty())
            s.hint = s.hint.empty() ? what : what + " (" + s.hint + ")";
        // Positions bypass to_ofx_value, which would keep one coordinate only. A percentage
        // default of (25, 75) becomes (0.25, 0.75).
        if (s.kind == OfxKind::Position) {
            // The effect's point default is a percentage of the layer; without one it is in pixels of a
            // layer not known yet, and the middle stands in.
            s.default_value = p.default_is_percent
                                  ? std::array<double, 3>{p.default_value.v[0] / 100.0, p.default_value.v[1] / 100.0, 0}
                                  : std::array<double, 3>{0.5, 0.5, 0};
        } else {
            // For a popup this needs option_items already filled: default item 3 with {1, 3}
            // becomes option index 1.
            s.default_value = to_ofx_value(s, p.default_value);
        }
        decls.push_back(std::move(s));
    }
    // The front end's own strings are named last, so the effect's controls get first pick. If a
    // control is labelled "Settings", it keeps "settings" and the text parameter becomes
    // "settings2"; the kind identifies these two more reliably than a fixed name.
    OfxParamDecl masks;
    masks.kind = OfxKind::MasksFile;
    masks.name = unique_name("masksFile", taken);
    masks.label = "Masks File";
    masks.hint = "A JSON file of Bezier masks on the layer (the format dotwright --mask reads)";
    decls.push_back(std::move(masks));
    OfxParamDecl settings;
    settings.kind = OfxKind::Settings;
    settings.name = unique_name("settings", taken);
    settings.label = "Settings";
    settings.hint = "Name=Value;Name=Value;... in the controls' own names, applied over the controls";
    decls.push_back(std::move(settings));
    return decls;
}

dwhost::ParamValue to_effect_value(const OfxParamDecl& decl, const std::array<double, 3>& v) {
    switch (decl.kind) {
        case OfxKind::Choice: {
            if (decl.option_items.empty()) return dwhost::ParamValue::number(1);
            const long last = long(decl.option_items.size()) - 1;
            // Non-finite input selects the first option, and an index past either end is clamped:
            // 5 with items {1, 3} becomes index 1, hence item 3.
            const long i = std::isfinite(v[0]) ? std::clamp(std::lround(v[0]), 0L, last) : 0L;
            return dwhost::ParamValue::number(decl.option_items[std::size_t(i)]);
        }
        case OfxKind::Boolean:
            return dwhost::ParamValue::number(v[0] != 0 ? 1 : 0);
        case OfxKind::Rgb: {
            // Each channel is clamped before rounding to 0..255, so 0.5 becomes 128 and 1.7
            // becomes 255. A non-finite channel becomes 0.
            const auto byte = [](double c) {
                return std::isfinite(c) ? int(std::lround(std::clamp(c, 0.0, 1.0) * 255.0)) : 0;
            };
            return dwhost::ParamValue::color(byte(v[0]), byte(v[1]), byte(v[2]));
        }
        default:
            // Numbers and angles pass through unchanged; the declared minimum and maximum are not
            // applied here.
            return dwhost::ParamValue::number(v[0]);
    }
}

std::array<double, 3> to_ofx_value(const OfxParamDecl& decl, const dwhost::ParamValue& value) {
    switch (decl.kind) {
        case OfxKind::Choice: {
            const auto it = std::find(decl.option_items.begin(), decl.option_items.end(), int(std::lround(value.v[0])));
            // An item number that is not in the list, such as that of a separator, falls back to
            // the first option.
            return {it == decl.option_items.end() ? 0.0 : double(it - decl.option_items.begin()), 0, 0};
        }
        case OfxKind::Rgb:
            // Whole channel values from 0 to 255 survive the trip to the host and back, but the
            // host's own may shift: 0.5 goes out as 128 and returns as about 0.502.
            return {value.v[0] / 255.0, value.v[1] / 255.0, value.v[2] / 255.0};
        default:
            return {value.v[0], 0, 0};
    }
}

}  // namespace dwofx
