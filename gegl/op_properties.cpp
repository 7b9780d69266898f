/*
 * Turns the effect's parameter list into GObject properties and converts values between those
 * properties and the stored OpValues. register_popup_enums has to run before install_properties,
 * which takes the enum types it leaves in the class table. install_properties records a binding
 * for each parameter property it makes, two for a point, and a binding's place in the list fixes
 * its property id. store_property and load_property are then given a binding and choose the
 * conversion by its role and, for plain values, by the parameter's kind, so a change to one
 * usually needs its mirror in the other.
 */
#include "gegl/op_properties.h"

#include "frontend/param_descriptions.h"

#include <gegl-plugin.h>

#include <cctype>
#include <cstdio>
#include <set>

namespace dwgegl {

using dwhost::ParamKind;

namespace {

// Angles turn freely; the range only keeps a typed value finite and the slider usable.
constexpr double kAngleLimit = 36000;
constexpr double kPixelLimit = 1000000;
constexpr double kTimeLimit = 1000000;  // seconds either side of 0: eleven days of footage
constexpr double kShareLimit = 100;  // a point this many layer sizes away is still a valid offset

// The first user of a name keeps it plain and later ones get -2, -3 and so on: a second "size"
// becomes "size-2". The result depends on the order of calls, so reordering parameters can rename
// properties.
std::string unique_name(std::string name, std::set<std::string>& used) {
    if (used.insert(name).second) return name;
    for (int n = 2;; ++n) {
        const std::string candidate = name + "-" + std::to_string(n);
        if (used.insert(candidate).second) return candidate;
    }
}

// Drops everything but letters and digits and starts a capital after each gap: "dot size (px)"
// gives "DotwrightDotSizePx". The prefix matters because GLib type names are shared by the whole
// process.
std::string type_name_for(const std::string& param_name) {
    std::string out = "Dotwright";
    bool upper = true;
    // Unsigned, because the cctype functions are undefined for the negative values a plain char
    // can hold in non-ASCII text.
    for (unsigned char c : param_name) {
        if (!std::isalnum(c)) {
            upper = true;
            continue;
        }
        out += upper ? char(std::toupper(c)) : char(c);
        upper = false;
    }
    return out;
}

// What the control does, then where it sits and what its numbers mean.
std::string blurb_for(const dwhost::ParamDesc& p) {
    // A group "Ink" with an angle "Turn" gives "Ink: Turn (degrees)"; when a description exists,
    // it comes first and this part follows in square brackets.
    std::string b = p.group.empty() ? p.name : p.group + ": " + p.name;
    if (p.percent) b += " (percent)";
    if (p.kind == ParamKind::Angle) b += " (degrees)";
    if (p.supervised) b += "; the effect may change other properties in answer";
    const std::string what = dwcli::control_description(p.name);
    return what.empty() ? b : what + " [" + b + "]";
}

std::string hex_color(const dwhost::ParamValue& v) {
    char buf[16];
    // The mask keeps each channel to two digits: 255, 128, 0 gives "#FF8000". Alpha is not
    // written.
    std::snprintf(buf, sizeof buf, "#%02X%02X%02X", int(v.v[0]) & 0xFF, int(v.v[1]) & 0xFF, int(v.v[2]) & 0xFF);
    return buf;
}

// Both directions of a colour property use this one format, non-linear 8-bit with straight alpha,
// so channels are numbers from 0 to 255 on either side.
const Babl* color_format() {
    return babl_format("R'G'B'A u8");
}

}  // namespace

// Makes a name GLib accepts for a property: "Dot Size (%)" becomes "dot-size" and "3D Look"
// becomes "p-3d-look", as a property name must begin with a letter. Text without letters or digits
// gives "p-", so the result is never empty.
std::string canonical_name(const std::string& text) {
    std::string out;
    bool dash = false;
    for (unsigned char c : text) {
        if (std::isalnum(c)) {
            // The dash is written only when another letter or digit follows, so a run of other
            // characters gives one dash and none is left at either end.
            if (dash && !out.empty()) out += '-';
            out += char(std::tolower(c));
            dash = false;
        } else {
            dash = true;
        }
    }
    if (out.empty() || !std::isalpha(static_cast<unsigned char>(out[0]))) out = "p-" + out;
    return out;
}

void register_popup_enums(GTypeModule* module, ClassTable& table) {
    // Type ids are filled in afresh by each call, while the value arrays below survive from an
    // earlier call and are reused.
    table.enum_types.assign(table.params.size(), 0);
    table.enum_values.resize(table.params.size(), nullptr);
    std::set<std::string> type_names;
    for (const auto& p : table.params) {
        if (p.kind != ParamKind::Popup) continue;
        GEnumValue*& values = table.enum_values[std::size_t(p.index)];
        // The array has one entry more than there are items, since GLib finds its end by a zeroed
        // entry; skipped separators merely leave further zeroed entries.
        if (!values) {
            // GLib keeps pointers to these for the life of the type.
            values = g_new0(GEnumValue, p.popup_items.size() + 1);
            std::set<std::string> nicks;
            std::size_t n = 0;
            for (std::size_t i = 0; i < p.popup_items.size(); ++i) {
                const std::string& item = p.popup_items[i];
                if (dwhost::ParamDesc::is_separator(item)) continue;
                // Numbered from 1 by place in the full list, separators included: with a separator
                // second of three items, the values are 1 and 3. store_property passes this number
                // on as the parameter's value, so closing the gaps would select the wrong item.
                values[n].value = gint(i + 1);
                values[n].value_name = g_strdup(item.c_str());
                values[n].value_nick = g_strdup(unique_name(canonical_name(item), nicks).c_str());
                ++n;
            }
        }
        // The set of used names starts empty in each call, so registering again with the same
        // parameters yields the same type names in the same order.
        const std::string type_name = unique_name(type_name_for(p.name), type_names);
        table.enum_types[std::size_t(p.index)] = g_type_module_register_enum(module, type_name.c_str(), values);
    }
}

void install_properties(GObjectClass* klass, ClassTable& table) {
    const auto flags = GParamFlags(G_PARAM_READWRITE);
    // The operation's own names are taken from the start, so a parameter called "Time" becomes
    // "time-2" instead of clashing.
    std::set<std::string> used = {"time", "settings", "masks-file"};

    g_object_class_install_property(
        klass, kPropTime,
        gegl_param_spec_double("time", "Time", "Time of the frame in seconds (Evolution and Drift move with it)",
                               -kTimeLimit, kTimeLimit, 0.0, 0.0, 10.0, 1.0, flags));
    g_object_class_install_property(
        klass, kPropSettings,
        gegl_param_spec_string("settings", "Settings",
                               "Parameters by the effect's own names, as the command line's --set: "
                               "\"Name=Value;Name=Value\"; applied over the other properties",
                               FALSE, TRUE, "", flags));
    g_object_class_install_property(
        klass, kPropMasksFile,
        gegl_param_spec_file_path("masks-file", "Masks File",
                                  "JSON file of mask paths on the layer, as the command line's --mask", FALSE, TRUE,
                                  "", flags));

    table.bindings.clear();
    // The id is worked out after the push, so the first binding gets kFirstParamProperty itself,
    // and subtracting that constant from an id gives back its index. A null spec adds no binding
    // and therefore leaves no gap in the ids.
    const auto add = [&](int param, Binding::Role role, GParamSpec* pspec) {
        if (!pspec) return;
        table.bindings.push_back({param, role, pspec});
        g_object_class_install_property(klass, guint(kFirstParamProperty + table.bindings.size() - 1), pspec);
    };
    for (const auto& p : table.params) {
        if (!is_value_param(p)) continue;
        const std::string name = unique_name(canonical_name(p.name), used);
        const std::string blurb = blurb_for(p);
        const char* nick = p.name.c_str();
        const dwhost::ParamValue& d = p.default_value;
        switch (p.kind) {
            case ParamKind::Popup:
                add(p.index, Binding::Role::Value,
                    gegl_param_spec_enum(name.c_str(), nick, blurb.c_str(), table.enum_types[std::size_t(p.index)],
                                         gint(d.number()), flags));
                break;
            case ParamKind::FloatSlider: {
                // The valid range limits what can be set; the slider range only shapes the control
                // in a user interface.
                GParamSpec* s = gegl_param_spec_double(name.c_str(), nick, blurb.c_str(), p.valid_min, p.valid_max,
                                                       d.number(), p.slider_min, p.slider_max, 1.0, flags);
                gegl_param_spec_double_set_digits(GEGL_PARAM_SPEC_DOUBLE(s), p.decimals);
                add(p.index, Binding::Role::Value, s);
                break;
            }
            case ParamKind::IntSlider:
                add(p.index, Binding::Role::Value,
                    gegl_param_spec_int(name.c_str(), nick, blurb.c_str(), gint(p.valid_min), gint(p.valid_max),
                                        gint(d.number()), gint(p.slider_min), gint(p.slider_max), 1.0, flags));
                break;
            case ParamKind::Angle: {
                // The slider covers one turn, while typed or scripted values may go up to 100
                // turns either way.
                GParamSpec* s = gegl_param_spec_double(name.c_str(), nick, blurb.c_str(), -kAngleLimit, kAngleLimit,
                                                       d.number(), -180.0, 180.0, 1.0, flags);
                gegl_param_spec_set_property_key(s, "unit", "degree");
                add(p.index, Binding::Role::Value, s);
                break;
            }
            case ParamKind::Checkbox:
                add(p.index, Binding::Role::Value,
                    g_param_spec_boolean(name.c_str(), nick, blurb.c_str(), d.number() != 0, flags));
                break;
            case ParamKind::Color:
                add(p.index, Binding::Role::Value,
                    gegl_param_spec_color_from_string(name.c_str(), nick, blurb.c_str(), hex_color(d).c_str(),
                                                      flags));
                break;
            case ParamKind::Point: {
                // Two doubles, as GEGL's own operations give a position; a default that is a share of the
                // layer stays one (0.5 is the middle), otherwise layer pixels.
                const bool share = is_layer_relative_point(p);
                const double limit = share ? kShareLimit : kPixelLimit;
                // Has to agree with OpValues::defaults, which also divides by 100; otherwise the
                // default announced here would differ from the value a new operation holds.
                const double dx = share ? d.v[0] / 100.0 : d.v[0], dy = share ? d.v[1] / 100.0 : d.v[1];
                const char* unit = share ? "relative-coordinate" : "pixel-coordinate";
                // The base name stays taken although no property bears it: a point "Center" gives
                // "center-x" and "center-y", and a later parameter of that name starts from
                // "center-2".
                const std::string nx = unique_name(name + "-x", used), ny = unique_name(name + "-y", used);
                const std::string nick_x = p.name + " X", nick_y = p.name + " Y";
                const double ui_max = share ? 1.0 : 4096.0;
                GParamSpec* sx = gegl_param_spec_double(nx.c_str(), nick_x.c_str(), blurb.c_str(), -limit, limit, dx,
                                                        0.0, ui_max, 1.0, flags);
                GParamSpec* sy = gegl_param_spec_double(ny.c_str(), nick_y.c_str(), blurb.c_str(), -limit, limit, dy,
                                                        0.0, ui_max, 1.0, flags);
                for (auto [s, axis] : {std::pair{sx, "x"}, std::pair{sy, "y"}}) {
                    // These keys are hints for user interfaces, telling how to read the number and
                    // which half of the position it is; they do not change the value.
                    gegl_param_spec_set_property_key(s, "unit", unit);
                    gegl_param_spec_set_property_key(s, "axis", axis);
                }
                // Both bindings carry the same parameter index, and the role alone tells which
                // coordinate is meant.
                add(p.index, Binding::Role::PointX, sx);
                add(p.index, Binding::Role::PointY, sy);
                break;
            }
            case ParamKind::Path:
                // The default is the text OpValues::defaults stores for mask references. The name
                // is only looked up among the masks when the session is configured, so any text is
                // accepted here.
                add(p.index, Binding::Role::MaskRef,
                    gegl_param_spec_string(name.c_str(), nick,
                                           (blurb + ": a mask of the masks file by name or number, or None").c_str(),
                                           FALSE, TRUE, "None", flags));
                break;
            default:
                break;
        }
    }
}

// Changes the stored values only; the effect host is not touched. The binding must come from this
// table, and values must be sized for its parameters, because neither index is checked.
void store_property(const ClassTable& table, const Binding& b, const GValue* value, OpValues& values) {
    const dwhost::ParamDesc& p = table.params[std::size_t(b.param)];
    dwhost::ParamValue& v = values.values[std::size_t(b.param)];
    switch (b.role) {
        case Binding::Role::PointX:
            // Writes one coordinate and leaves the other, so x and y can be set separately and in
            // either order.
            v.v[0] = g_value_get_double(value);
            return;
        case Binding::Role::PointY:
            v.v[1] = g_value_get_double(value);
            return;
        case Binding::Role::MaskRef: {
            const char* s = g_value_get_string(value);
            // Null and empty text both become "None", which is also what a later read returns.
            values.mask_refs[std::size_t(b.param)] = s && *s ? s : "None";
            return;
        }
        case Binding::Role::Value:
            break;
    }
    switch (p.kind) {
        case ParamKind::Popup:
            v = dwhost::ParamValue::number(g_value_get_enum(value));
            break;
        case ParamKind::FloatSlider:
        case ParamKind::Angle:
            v = dwhost::ParamValue::number(g_value_get_double(value));
            break;
        case ParamKind::IntSlider:
            v = dwhost::ParamValue::number(g_value_get_int(value));
            break;
        case ParamKind::Checkbox:
            // A gboolean is an int that may hold any nonzero value, so it is brought to exactly 1
            // or 0.
            v = dwhost::ParamValue::number(g_value_get_boolean(value) ? 1 : 0);
            break;
        case ParamKind::Color: {
            auto* color = GEGL_COLOR(g_value_get_object(value));
            if (!color) break;  // no colour given: keep the one held
            guint8 px[4] = {0, 0, 0, 255};
            // Converts from whatever format the colour object holds, so the stored channels are
            // whole numbers from 0 to 255.
            gegl_color_get_pixel(color, color_format(), px);
            v = dwhost::ParamValue::color(px[0], px[1], px[2], px[3]);
            break;
        }
        default:
            break;
    }
}

// The reverse of store_property, reading the stored values without asking the effect. The GValue
// must already be initialised with the property's type, as GObject does before it calls a getter.
void load_property(const ClassTable& table, const Binding& b, const OpValues& values, GValue* value) {
    const dwhost::ParamDesc& p = table.params[std::size_t(b.param)];
    const dwhost::ParamValue& v = values.values[std::size_t(b.param)];
    switch (b.role) {
        case Binding::Role::PointX:
            g_value_set_double(value, v.v[0]);
            return;
        case Binding::Role::PointY:
            g_value_set_double(value, v.v[1]);
            return;
        case Binding::Role::MaskRef:
            // GLib copies the string, so the caller's value stays valid when the stored text
            // changes later.
            g_value_set_string(value, values.mask_refs[std::size_t(b.param)].c_str());
            return;
        case Binding::Role::Value:
            break;
    }
    switch (p.kind) {
        case ParamKind::Popup:
            g_value_set_enum(value, gint(v.number()));
            break;
        case ParamKind::FloatSlider:
        case ParamKind::Angle:
            g_value_set_double(value, v.number());
            break;
        case ParamKind::IntSlider:
            g_value_set_int(value, gint(v.number()));
            break;
        case ParamKind::Checkbox:
            g_value_set_boolean(value, v.number() != 0);
            break;
        case ParamKind::Color: {
            GeglColor* color = gegl_color_new(nullptr);
            // The casts drop any fraction and expect channels between 0 and 255, the range
            // store_property writes.
            const guint8 px[4] = {guint8(v.v[0]), guint8(v.v[1]), guint8(v.v[2]), guint8(v.v[3])};
            gegl_color_set_pixel(color, color_format(), px);
            // Hands the new colour's only reference to the GValue; g_value_set_object would add a
            // second one and leak the object.
            g_value_take_object(value, color);
            break;
        }
        default:
            break;
    }
}

}  // namespace dwgegl
