/*
 * Turns setting text into typed parameter values and back again, and writes the results to a host.
 * A setting is cut at its equals sign, read as a constant or as keyframes, and merged into a list,
 * staying text all the while. Only set_all gives it a type: it resolves the name, converts shares
 * of the frame to pixels, parses the value and writes it. That step needs the host's parameter
 * descriptions, masks and layer size, so masks and size have to be in place before settings are
 * applied or stored. Input that cannot be read is reported as a CliError, with set_all putting the
 * setting's source in front of value errors.
 */
#include "frontend/param_values.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>

namespace dwcli {

using dwhost::ParamDesc;
using dwhost::ParamKind;
using dwhost::ParamValue;

namespace {

std::string trim(const std::string& s) {
    std::size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

// Works byte by byte. The lambda takes unsigned char because std::tolower is undefined for
// negative values, which UTF-8 bytes would be where char is signed.
std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

// Succeeds only if the whole trimmed text is one finite number: "12px" fails because parsing stops
// before the end, and "inf" and "nan", which std::from_chars accepts, fail the isfinite test.
// `out` may already be overwritten when this returns false, so use it only on success.
bool parse_double(const std::string& text, double& out) {
    const std::string t = trim(text);
    if (t.empty()) return false;
    const char* b = t.data();
    // std::from_chars does not accept a leading plus sign, so it is stepped over here.
    if (*b == '+') ++b;
    const auto r = std::from_chars(b, t.data() + t.size(), out);
    return r.ec == std::errc() && r.ptr == t.data() + t.size() && std::isfinite(out);
}

std::string quoted(const std::string& s) {
    return "\"" + s + "\"";
}

// Levenshtein distance, for "did you mean" hints.
std::size_t distance(const std::string& a, const std::string& b) {
    // One row of the usual table is enough: after round i, row[j] is the distance between the
    // first i characters of `a` and the first j of `b`. Swapped neighbours cost two edits, so
    // "szie" is 2 away from "size".
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diag = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            // `up` saves the previous round's value before it is overwritten; it becomes the
            // diagonal for the next column.
            const std::size_t up = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diag = up;
        }
    }
    return row[b.size()];
}

std::string item_list(const ParamDesc& p) {
    std::string list;
    for (const auto& item : p.popup_items) {
        if (ParamDesc::is_separator(item)) continue;
        list += (list.empty() ? "" : ", ") + quoted(item);
    }
    return list;
}

std::string range_text(const ParamDesc& p) {
    const std::string unit = p.percent ? "%" : "";
    return display_number(p.valid_min) + unit + " .. " + display_number(p.valid_max) + unit;
}

}  // namespace

// A kind that is not listed counts as holding nothing: resolve_param then refuses to set it and
// leaves it out of its hints. A new settable kind needs an entry here as well as cases in
// parse_param_value and format_param_value.
bool holds_value(ParamKind kind) {
    switch (kind) {
        case ParamKind::Popup:
        case ParamKind::FloatSlider:
        case ParamKind::IntSlider:
        case ParamKind::Angle:
        case ParamKind::Checkbox:
        case ParamKind::Color:
        case ParamKind::Point:
        case ParamKind::Path:
            return true;
        default:
            return false;
    }
}

namespace {

// Shortest text that reads back exactly: without an exponent while that stays short, so everyday values
// read as written; a huge or tiny value (1e308 would take 309 digits) with one.
template <typename T>
std::string short_number(T v) {
    constexpr std::ptrdiff_t kLongest = 24;
    // Large enough for any double in fixed notation: the largest has 309 digits, and the tiniest
    // need over 320 places after the point.
    char buf[400];
    const auto fixed = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    if (fixed.ec == std::errc() && fixed.ptr - buf <= kLongest) return std::string(buf, fixed.ptr);
    const auto general = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, general.ptr);
}

}  // namespace

std::string number_text(double v) {
    return short_number(v);
}

std::string display_number(double v) {
    // Example: 0.1f widened to double is 0.10000000149011612. It survives the round trip through
    // float, so the float overload prints "0.1". The double 0.1 does not survive it and goes to
    // number_text, which also gives "0.1".
    const float f = float(v);
    if (double(f) != v) return number_text(v);
    // Values the effect declared in single precision read as the number it wrote (0.1, not 0.1000000015).
    return short_number(f);
}

std::pair<std::string, std::string> split_assignment(const std::string& text, const FrontEndWords& words) {
    const std::string given = (words.settings.empty() ? "" : words.settings + " ") + quoted(text);
    const std::size_t eq = text.find('=');
    if (eq == std::string::npos) throw CliError(given + " is not of the form \"Name=Value\"");
    std::string name = trim(text.substr(0, eq));
    if (name.empty()) throw CliError(given + " names no parameter");
    // Only the first equals sign splits, so the value may contain more of them. It may also be
    // empty; whether that is acceptable depends on the parameter's kind and is decided in
    // parse_param_value.
    return {name, trim(text.substr(eq + 1))};
}

ParamSetting parse_setting_text(const std::string& name, const std::string& value,
                                const std::string& source) {
    ParamSetting s;
    s.name = name;
    s.source = source;
    // Any '@' makes the whole text a keyframe list. Without one, the text is kept untouched, since
    // parse_param_value trims it later.
    if (value.find('@') == std::string::npos) {
        s.constant = value;
        return s;
    }
    std::size_t start = 0;
    while (start <= value.size()) {
        std::size_t end = value.find(';', start);
        if (end == std::string::npos) end = value.size();
        const std::string part = trim(value.substr(start, end - start));
        start = end + 1;
        if (part.empty()) continue;
        // The last '@' separates the time, so the value text in front of it may contain that
        // character itself.
        const std::size_t at = part.rfind('@');
        double t = 0;
        if (at == std::string::npos || !parse_double(part.substr(at + 1), t))
            throw CliError(source + ": " + quoted(name) + ": keyframe " + quoted(part) +
                           " is not of the form value@seconds");
        s.keys.emplace_back(t, trim(part.substr(0, at)));
    }
    if (s.keys.empty()) throw CliError(source + ": " + quoted(name) + ": no keyframes in " + quoted(value));
    return s;
}

// Keeps an entry either a constant or a list of keys, not both. Example: "20@0" followed by "30@1"
// leaves two keys, and a later "5" replaces the entry with that constant. Entries match on the
// exact name.
void merge_setting(std::vector<ParamSetting>& list, ParamSetting setting) {
    for (auto& s : list) {
        if (s.name != setting.name) continue;
        if (setting.constant) {
            s = std::move(setting);
        } else {
            if (s.constant) s.keys.clear();
            s.constant.reset();
            // The merged entry carries the newest source and recorded flag, which then stand for
            // its earlier keys too.
            s.source = setting.source;
            s.recorded = setting.recorded;
            s.keys.insert(s.keys.end(), setting.keys.begin(), setting.keys.end());
        }
        return;
    }
    list.push_back(std::move(setting));
}

int resolve_param(const dwhost::Host& host, const std::string& name, const std::string& source) {
    const auto& params = host.params();
    std::optional<int> found = host.find_param(name);
    // The exact name goes first, so a differently cased twin cannot take its place. The loop has
    // no early exit: if several names match without case, the last one declared wins.
    if (!found && !name.empty()) {
        for (const auto& p : params)
            if (!p.name.empty() && lower(p.name) == lower(name)) found = p.index;
    }
    if (!found) {
        std::vector<std::pair<std::size_t, std::string>> near;
        for (const auto& p : params)
            if (holds_value(p.kind)) near.emplace_back(distance(lower(p.name), lower(name)), p.name);
        // Pairs sort by distance and then by name, so the closest names come first and the loop
        // below can stop at the first one that is too far away.
        std::sort(near.begin(), near.end());
        std::string hint;
        // The allowance grows with the length of the name: 3 characters allow 1 edit, 4 allow 2
        // and 8 allow 3. "Szie" therefore still suggests "Size".
        const std::size_t within = name.size() / 4 + 1;  // a typo or two, not a different word
        for (std::size_t i = 0; i < near.size() && i < 3 && near[i].first <= within; ++i)
            hint += (hint.empty() ? "" : ", ") + quoted(near[i].second);
        throw CliError(source + ": unknown parameter " + quoted(name) +
                       (hint.empty() ? "" : " (did you mean " + hint + "?)") +
                       "; \"dotwright params\" lists them all");
    }
    // Checked after the lookup, so naming a group says that it holds no value instead of calling
    // it unknown.
    const ParamDesc& p = host.param(*found);
    if (!holds_value(p.kind))
        throw CliError(source + ": parameter " + quoted(p.name) + " is a " + dwhost::kind_name(p.kind) +
                       " and holds no value");
    return *found;
}

ParamValue parse_param_value(const ParamDesc& p, const std::string& raw,
                             const std::vector<dwhost::Mask>& masks, const FrontEndWords& words) {
    const std::string text = trim(raw);
    const std::string at = quoted(p.name) + ": ";
    double x = 0, y = 0;
    switch (p.kind) {
        case ParamKind::Popup: {
            // Item numbers count from 1 and 0 means no match. Separators cannot be chosen in the
            // loop below but still take up a number: with a separator between A and B, "b" gives
            // 3. format_param_value indexes the same full list.
            int item = p.find_popup_item(text);
            if (item == 0)
                for (std::size_t i = 0; i < p.popup_items.size(); ++i)
                    if (!ParamDesc::is_separator(p.popup_items[i]) && lower(p.popup_items[i]) == lower(text))
                        item = int(i) + 1;
            if (item == 0)
                throw CliError(at + "no item " + quoted(text) + " (valid items: " + item_list(p) + ")");
            return ParamValue::number(item);
        }
        case ParamKind::FloatSlider:
        case ParamKind::IntSlider: {
            std::string number = text;
            // The percent sign is only dropped, not scaled: "50%" and "50" both give 50.
            if (p.percent && !number.empty() && number.back() == '%')
                number = trim(number.substr(0, number.size() - 1));
            if (!parse_double(number, x)) throw CliError(at + quoted(text) + " is not a number");
            if (p.kind == ParamKind::IntSlider && x != std::floor(x))
                throw CliError(at + quoted(text) + " is not a whole number");
            // The effect declares its ranges in single precision: 0.1 is inside a range that starts at 0.1f.
            if (float(x) < float(p.valid_min) || float(x) > float(p.valid_max))
                throw CliError(at + quoted(text) + " is out of range " + range_text(p));
            // The value keeps its full double precision; only the range check rounds to float.
            return ParamValue::number(x);
        }
        case ParamKind::Angle: {
            std::string number = text;
            // The second suffix is the degree sign in UTF-8. A suffix is cut only when something
            // stands before it, so a bare "deg" reaches parse_double and is refused. Angles have
            // no range check, so 720 is accepted.
            for (const char* suffix : {"deg", "\xC2\xB0"}) {
                const std::string s(suffix);
                if (number.size() > s.size() && number.compare(number.size() - s.size(), s.size(), s) == 0)
                    number = trim(number.substr(0, number.size() - s.size()));
            }
            if (!parse_double(number, x)) throw CliError(at + quoted(text) + " is not an angle in degrees");
            return ParamValue::number(x);
        }
        case ParamKind::Checkbox: {
            const std::string t = lower(text);
            if (t == "on" || t == "true" || t == "yes" || t == "1") return ParamValue::number(1);
            if (t == "off" || t == "false" || t == "no" || t == "0") return ParamValue::number(0);
            throw CliError(at + quoted(text) + " is not on or off");
        }
        case ParamKind::Color: {
            std::string hex = text;
            if (!hex.empty() && hex[0] == '#') hex.erase(0, 1);
            // Checking for exactly six hex digits first means std::stoul can neither throw nor
            // stop early. "#FF8000" becomes 255, 128, 0; the '#' is optional.
            const bool ok = hex.size() == 6 && std::all_of(hex.begin(), hex.end(), [](unsigned char c) {
                                return std::isxdigit(c) != 0;
                            });
            if (!ok) throw CliError(at + quoted(text) + " is not a colour of the form #RRGGBB");
            const unsigned long rgb = std::stoul(hex, nullptr, 16);
            return ParamValue::color(int(rgb >> 16) & 0xFF, int(rgb >> 8) & 0xFF, int(rgb) & 0xFF);
        }
        case ParamKind::Point: {
            const std::size_t comma = text.find(',');
            if (comma == std::string::npos || !parse_double(text.substr(0, comma), x) ||
                !parse_double(text.substr(comma + 1), y))
                throw CliError(at + quoted(text) + " is not a point of the form x,y (layer pixels)");
            return ParamValue::point(x, y);
        }
        case ParamKind::Path: {
            // The order decides ambiguous text: None or empty text first, then a mask's name, then
            // its position. A mask named "2" is therefore chosen over the second mask.
            if (lower(text) == "none" || text.empty()) return ParamValue::number(0);
            for (const auto& m : masks)
                if (m.name == text) return ParamValue::number(m.id);
            double n = 0;
            // The position counts from 1, but the stored value is the mask's id, which need not
            // equal the position.
            if (parse_double(text, n) && n == std::floor(n) && n >= 1 && n <= double(masks.size()))
                return ParamValue::number(masks[std::size_t(n) - 1].id);
            std::string names;
            for (const auto& m : masks) names += (names.empty() ? "" : ", ") + quoted(m.name);
            const std::string none =
                "the layer has no masks" + (words.masks.empty() ? "" : "; add them with " + words.masks);
            throw CliError(at + "no mask " + quoted(text) + " on the layer (" +
                           (masks.empty() ? none : "masks: " + names + ", or a number from 1, or None") +
                           ")");
        }
        default:
            throw CliError(at + "a " + std::string(dwhost::kind_name(p.kind)) + " holds no value");
    }
}

std::string format_param_value(const ParamDesc& p, const ParamValue& v,
                               const std::vector<dwhost::Mask>& masks) {
    switch (p.kind) {
        case ParamKind::Popup: {
            const int item = int(v.number());
            if (item >= 1 && item <= int(p.popup_items.size())) return p.popup_items[std::size_t(item) - 1];
            return "item " + number_text(v.number());
        }
        case ParamKind::FloatSlider: {
            // As the control shows it when that reads back to the same value; a value given with more
            // digits than it shows keeps them all, so recorded settings reproduce it exactly.
            char buf[64];
            // Example with one decimal: 24.5 prints as "24.5" and is kept, while 24.25 would lose
            // a digit, so number_text supplies "24.25". A number too long for the buffer is cut
            // off, fails the same comparison and takes that path too.
            std::snprintf(buf, sizeof buf, "%.*f", std::clamp(p.decimals, 0, 6), v.number());
            double shown = 0;
            const std::string text = parse_double(buf, shown) && shown == v.number() ? std::string(buf)
                                                                                      : number_text(v.number());
            return text + (p.percent ? "%" : "");
        }
        case ParamKind::IntSlider:
        case ParamKind::Angle:
            return display_number(v.number());
        case ParamKind::Checkbox:
            return v.number() != 0 ? "on" : "off";
        case ParamKind::Color: {
            char buf[16];
            std::snprintf(buf, sizeof buf, "#%02X%02X%02X", int(v.v[0]) & 0xFF, int(v.v[1]) & 0xFF,
                          int(v.v[2]) & 0xFF);
            return buf;
        }
        case ParamKind::Point:
            return number_text(v.v[0]) + "," + number_text(v.v[1]);
        case ParamKind::Path: {
            if (v.number() == 0) return "None";
            for (const auto& m : masks)
                if (m.id == int(v.number())) return m.name;
            return "mask " + number_text(v.number());
        }
        default:
            return "";
    }
}

// "Size=1.5%" is set (and so recorded) as pixels of the layer the host holds.
bool is_pixel_length(const ParamDesc& p) {
    // Names have to match the effect's spelling exactly. For a slider without a percent unit that
    // is not listed, share_as_pixels passes "1.5%" through and parse_param_value refuses it as not
    // a number. Percent sliders are excluded because there the sign is their own unit.
    static const std::set<std::string> lengths = {"Size",           "Feather",        "Mask Expansion",
                                                  "Edge Roughness", "Roughness Size", "Open Mask Width",
                                                  "Misregistration"};
    return p.kind == ParamKind::FloatSlider && !p.percent && lengths.count(p.name) > 0;
}

std::string share_as_pixels(const dwhost::Host& host, const ParamDesc& p, const std::string& text) {
    if (!is_pixel_length(p) || text.empty() || text.back() != '%') return text;
    double share = 0;
    if (!parse_double(trim(text.substr(0, text.size() - 1)), share) || !std::isfinite(share))
        throw CliError(quoted(p.name) + ": " + quoted(text) + " is not a number or a share of the frame (1.5%)");
    const auto [w, h] = host.layer_size();
    if (w <= 0 || h <= 0)
        throw CliError(quoted(p.name) + ": " + quoted(text) + " is a share of the frame, whose size is not known here");
    // Example: "25%" on a 1920 by 1080 layer is 0.25 * 1080 = 270 pixels. The result goes back to
    // text without loss, so the range check in parse_param_value sees pixels.
    return number_text(share / 100.0 * double(std::min(w, h)));
}

// Each setting is written before the next one is read. Later settings can thus override what the
// effect's reaction to an earlier one filled in, and an error leaves the earlier settings in
// place.
static void set_all(dwhost::Host& host, const std::vector<ParamSetting>& settings, bool as_user_changes,
                    const FrontEndWords& words) {
    for (const auto& s : settings) {
        const int index = resolve_param(host, s.name, s.source);
        const ParamDesc& p = host.param(index);
        const auto value_of = [&](const std::string& given) {
            try {
                return parse_param_value(p, share_as_pixels(host, p, given), host.masks(), words);
            } catch (const CliError& e) {
                // Value errors name the parameter but not where the setting came from, so the
                // source is added here.
                throw CliError(s.source + ": " + e.what());
            }
        };
        if (s.constant) {
            const ParamValue v = value_of(*s.constant);
            // Only constants can trigger the effect's reaction; keyframes of a supervised
            // parameter go straight to its track below.
            if (p.supervised && as_user_changes)
                host.user_change(index, v);
            else
                host.set_value(index, v);
            continue;
        }
        std::vector<dwhost::Keyframe> keys;
        std::map<double, std::string> seen;
        for (const auto& [t, text] : s.keys) {
            if (!seen.emplace(t, text).second)
                throw CliError(s.source + ": " + quoted(p.name) + ": two keyframes at " + number_text(t) +
                               " s");
            keys.push_back({t, value_of(text)});
        }
        // Keys may be given in any order. With duplicates already refused, the track the host
        // receives has strictly rising times.
        std::sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.time < b.time; });
        host.set_keyframes(index, std::move(keys));
    }
}

void apply_settings(dwhost::Host& host, const std::vector<ParamSetting>& settings,
                    const FrontEndWords& words) {
    set_all(host, settings, true, words);
}

void store_settings(dwhost::Host& host, const std::vector<ParamSetting>& settings,
                    const FrontEndWords& words) {
    // The choice between reacting and storing lies in which function is called; set_all does not
    // read the setting's `recorded` flag.
    set_all(host, settings, false, words);
}

}  // namespace dwcli
