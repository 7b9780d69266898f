#include "frontend/param_listing.h"

#include "frontend/param_values.h"

#include <algorithm>
#include <sstream>
#include <vector>

namespace dwcli {

using dwhost::ParamDesc;
using dwhost::ParamKind;

namespace {

// One row of the listing, shared by the three formats.
struct Row {
    int index = 0;
    int id = 0;
    std::string name;  // display name (group ends and the layer get one)
    std::string kind;
    std::string range;
    std::string default_text;
    std::string group;
    std::vector<std::string> items;  // selectable popup items, separators left out
    std::string enabled;  // "yes" / "no" as the effect last set it; empty for the layer and group ends
    const ParamDesc* desc = nullptr;
};

std::string percent_unit(const ParamDesc& p) {
    return p.percent ? "%" : "";
}

std::vector<Row> rows_of(const dwhost::Host& host) {
    std::vector<Row> rows;
    std::vector<std::string> groups;  // open groups, innermost last
    for (const ParamDesc& p : host.params()) {
        Row r;
        r.index = p.index;
        r.id = p.id;
        r.desc = &p;
        r.name = p.name;
        r.kind = std::string(dwhost::kind_name(p.kind)) + (p.supervised ? ", supervised" : "");
        r.group = groups.empty() ? std::string() : groups.back();
        if (p.kind != ParamKind::Layer && p.kind != ParamKind::GroupEnd)
            r.enabled = p.enabled() ? "yes" : "no";
        switch (p.kind) {
            case ParamKind::Layer:
                if (r.name.empty()) r.name = "(input layer)";
                break;
            case ParamKind::GroupStart:
                groups.push_back(p.name);
                if (p.start_collapsed) r.kind += ", collapsed";
                break;
            case ParamKind::GroupEnd:
                r.name = "(end of " + (groups.empty() ? std::string("group") : groups.back()) + ")";
                if (!groups.empty()) groups.pop_back();
                break;
            case ParamKind::FloatSlider:
            case ParamKind::IntSlider:
                r.range = display_number(p.valid_min) + percent_unit(p) + " .. " +
                          display_number(p.valid_max) + percent_unit(p) + " (slider " +
                          display_number(p.slider_min) + percent_unit(p) + " .. " +
                          display_number(p.slider_max) + percent_unit(p) + ")";
                break;
            case ParamKind::Popup:
                for (const auto& item : p.popup_items)
                    if (!ParamDesc::is_separator(item)) r.items.push_back(item);
                r.range = std::to_string(r.items.size()) + " items";
                break;
            case ParamKind::Angle:
                r.range = "degrees";
                break;
            case ParamKind::Point:
                r.range = "x,y in layer pixels";
                break;
            case ParamKind::Path:
                r.range = "a mask of the layer, or None";
                break;
            case ParamKind::NoData:
                // The header control shows the effect's name and links; it holds nothing to set.
                r.kind += ", display only";
                r.range = "cannot be set";
                break;
            default:
                break;
        }
        if (p.kind == ParamKind::Point && p.default_is_percent)
            r.default_text = display_number(p.default_value.v[0]) + "%," +
                             display_number(p.default_value.v[1]) + "% of the layer";
        else
            r.default_text = format_param_value(p, p.default_value);
        rows.push_back(std::move(r));
    }
    return rows;
}

std::string pad(const std::string& s, std::size_t width) {
    // Widths count characters, not bytes, so multi-byte UTF-8 names still line up.
    std::size_t chars = 0;
    for (unsigned char c : s) chars += (c & 0xC0) != 0x80;
    return s + std::string(width > chars ? width - chars : 0, ' ');
}

std::string md_cell(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '|') out += '\\';
        out += c;
    }
    return out;
}

}  // namespace

std::string params_text(const dwhost::Host& host) {
    const auto rows = rows_of(host);
    std::size_t wn = 4, wk = 4, wr = 5, wd = 7, we = 7;
    for (const auto& r : rows) {
        wn = std::max(wn, r.name.size());
        wk = std::max(wk, r.kind.size());
        wr = std::max(wr, r.range.size());
        wd = std::max(wd, r.default_text.size());
    }
    const auto& reg = host.registration();
    std::ostringstream out;
    out << reg.name << " (" << reg.category << "), " << rows.size() << " parameters\n";
    out << "INDEX  " << pad("NAME", wn + 2) << pad("KIND", wk + 2) << pad("RANGE", wr + 2)
        << pad("DEFAULT", wd + 2) << pad("ENABLED", we + 2) << "GROUP\n";
    for (const auto& r : rows) {
        std::string line =
            pad(std::string(5 - std::min<std::size_t>(5, std::to_string(r.index).size()), ' ') +
                    std::to_string(r.index),
                7) +
            pad(r.name, wn + 2) + pad(r.kind, wk + 2) + pad(r.range, wr + 2) + pad(r.default_text, wd + 2) +
            pad(r.enabled, we + 2) + r.group;
        while (!line.empty() && line.back() == ' ') line.pop_back();
        out << line << "\n";
        if (!r.items.empty()) {
            out << "       items:";
            for (std::size_t i = 0; i < r.items.size(); ++i) out << (i ? " | " : " ") << r.items[i];
            out << "\n";
        }
    }
    return out.str();
}

Json params_json(const dwhost::Host& host) {
    const auto& reg = host.registration();
    Json doc;
    doc["effect"] = {{"name", reg.name}, {"match_name", reg.match_name}, {"category", reg.category}};
    Json list = Json::array();
    for (const auto& r : rows_of(host)) {
        const ParamDesc& p = *r.desc;
        Json j;
        j["index"] = r.index;
        j["id"] = r.id;
        j["name"] = p.name;
        j["kind"] = dwhost::kind_name(p.kind);
        j["group"] = r.group;
        j["supervised"] = p.supervised;
        if (p.kind == ParamKind::NoData) j["display_only"] = true;
        if (!r.enabled.empty()) j["enabled"] = p.enabled();
        switch (p.kind) {
            case ParamKind::FloatSlider:
            case ParamKind::IntSlider:
                j["range"] = {p.valid_min, p.valid_max};
                j["slider_range"] = {p.slider_min, p.slider_max};
                j["decimals"] = p.decimals;
                j["percent"] = p.percent;
                break;
            case ParamKind::Popup:
                j["items"] = p.popup_items;  // item numbers count from 1; "(-" is a separator
                break;
            case ParamKind::Checkbox:
                j["checkbox_text"] = p.checkbox_text;
                break;
            case ParamKind::GroupStart:
                j["collapsed"] = p.start_collapsed;
                break;
            default:
                break;
        }
        if (!r.default_text.empty()) j["default"] = r.default_text;
        // The value after the settings given (a preset fills the colours, for example).
        if (!r.default_text.empty() && p.kind != ParamKind::NoData)
            j["value"] = format_param_value(p, host.value(p.index), host.masks());
        list.push_back(std::move(j));
    }
    doc["parameters"] = std::move(list);
    return doc;
}

std::string params_markdown(const dwhost::Host& host) {
    const auto rows = rows_of(host);
    const auto& reg = host.registration();
    std::ostringstream out;
    out << "# Parameters\n\n"
        << "<!-- Generated by `dotwright params --markdown` (build target `docs_parameters`). "
           "Do not edit by hand. -->\n\n"
        << "The " << reg.name << " effect declares " << rows.size()
        << " parameters, listed here in the order the effect declares them (index 0 is the input layer). "
           "Set any parameter that holds a value by its name, for example `--set \"Size=24\"`; see "
           "[the command line](command-line.md) for how each kind of value is written. "
           "Supervised parameters make the effect update other controls when they change.\n\n"
        << "| Index | Name | Kind | Range | Default | Group |\n"
        << "|---:|---|---|---|---|---|\n";
    for (const auto& r : rows)
        out << "| " << r.index << " | " << md_cell(r.name) << " | " << md_cell(r.kind) << " | "
            << md_cell(r.range) << " | " << md_cell(r.default_text) << " | " << md_cell(r.group) << " |\n";
    out << "\n## Popup items\n";
    for (const auto& r : rows) {
        if (r.items.empty()) continue;
        out << "\n### " << r.desc->name << "\n\n";
        for (const auto& item : r.items) out << "- " << item << "\n";
    }
    return out.str();
}

}  // namespace dwcli
