#include "frontend/param_listing.h"

#include "frontend/param_descriptions.h"
#include "frontend/param_values.h"

#include <algorithm>
#include <cctype>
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
    std::string description;                    // what the control does; empty where there is none
    std::vector<std::string> item_descriptions;  // one phrase per entry of `items`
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
                    if (!ParamDesc::is_separator(item)) {
                        r.items.push_back(item);
                        r.item_descriptions.push_back(item_description(p.name, item));
                    }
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
        if (p.kind != ParamKind::Layer && p.kind != ParamKind::GroupEnd) r.description = control_description(p.name);
        if (p.kind == ParamKind::Point && p.default_is_percent)
            r.default_text = display_number(p.default_value.v[0]) + "%," +
                             display_number(p.default_value.v[1]) + "% of the layer";
        else
            r.default_text = format_param_value(p, p.default_value);
        rows.push_back(std::move(r));
    }
    return rows;
}

// Characters, not bytes, of UTF-8 text.
std::size_t text_width(const std::string& s) {
    std::size_t chars = 0;
    for (unsigned char c : s) chars += (c & 0xC0) != 0x80;
    return chars;
}

// `text` filled into lines of at most `width` characters, broken at spaces: the first line starts with
// `first`, the others with `rest`; a word longer than a line stands on a line of its own.
std::string wrap(const std::string& text, const std::string& first, const std::string& rest, std::size_t width) {
    std::string out, line = first;
    std::size_t used = text_width(first);
    bool empty = true;  // no word on `line` yet
    std::istringstream words(text);
    std::string word;
    while (words >> word) {
        const std::size_t w = text_width(word);
        if (!empty && used + 1 + w > width) {
            out += line + "\n";
            line = rest;
            used = text_width(rest);
            empty = true;
        }
        if (!empty) {
            line += ' ';
            ++used;
        }
        line += word;
        used += w;
        empty = false;
    }
    return out + line + "\n";
}

// Popups whose every item has a picture in docs/images/, made by scripts/parameter_tiles.sh.
bool pictured(const std::string& control) {
    return control == "Pattern" || control == "Element Shape";
}

// "Element Shape", "Auto (Pattern)" -> "element-shape-auto-pattern": lower-case words joined by hyphens.
std::string file_stem(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c))
            out += char(std::tolower(c));
        else if (!out.empty() && out.back() != '-')
            out += '-';
    }
    while (!out.empty() && out.back() == '-') out.pop_back();
    return out;
}

// A table of pictures, four a row, each named below. The alt text "Control=Item" is the setting the
// tile script renders the picture with.
std::string tile_gallery(const std::string& control, const std::vector<std::string>& items) {
    constexpr std::size_t per_row = 4;
    std::ostringstream out;
    out << "|";
    for (std::size_t c = 0; c < per_row; ++c) out << "   |";
    out << "\n|";
    for (std::size_t c = 0; c < per_row; ++c) out << "---|";
    out << "\n";
    for (std::size_t i = 0; i < items.size(); i += per_row) {
        out << "|";
        for (std::size_t c = 0; c < per_row; ++c) {
            if (i + c < items.size()) {
                const std::string& item = items[i + c];
                out << " ![" << control << "=" << item << "](images/" << file_stem(control) << "-"
                    << file_stem(item) << ".png)<br>" << item << " ";
            }
            out << "|";
        }
        out << "\n";
    }
    return out.str();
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

std::string params_text(const dwhost::Host& host, int columns) {
    const auto rows = rows_of(host);
    const std::size_t width = std::size_t(std::max(columns, 40));
    const std::string indent(7, ' ');
    const auto& reg = host.registration();
    std::ostringstream out;
    out << wrap(reg.name + " (" + reg.category + "), " + std::to_string(rows.size()) +
                    " parameters: index, name and kind; range and default, and \"disabled\" where the effect greys "
                    "the control out; what it does; the items of popups.",
                "", "", width)
        << "\n";
    for (const auto& r : rows) {
        const std::string number = std::to_string(r.index);
        const std::string in_group =
            r.group.empty() || r.desc->kind == ParamKind::GroupEnd ? std::string() : ", in " + r.group;
        out << wrap(r.name + " (" + r.kind + in_group + ")",
                    std::string(5 - std::min<std::size_t>(5, number.size()), ' ') + number + "  ", indent, width);
        // Facts of a value: range, default and a disabled state; the layer and group markers have none.
        std::vector<std::string> facts;
        if (!r.range.empty()) facts.push_back(r.range);
        if (!r.default_text.empty()) facts.push_back("default " + r.default_text);
        if (r.enabled == "no") facts.push_back("disabled");
        if (!facts.empty()) {
            std::string line;
            for (const auto& f : facts) line += (line.empty() ? "" : ", ") + f;
            out << wrap(line, indent, indent, width);
        }
        if (!r.description.empty()) out << wrap(r.description, indent, indent, width);
        for (std::size_t i = 0; i < r.items.size(); ++i) {
            const std::string& phrase = r.item_descriptions[i];
            out << wrap("- " + r.items[i] + (phrase.empty() ? std::string() : ": " + phrase), indent,
                        indent + "  ", width);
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
        if (!r.description.empty()) j["description"] = r.description;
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
            case ParamKind::Popup: {
                j["items"] = p.popup_items;  // item numbers count from 1; "(-" is a separator
                // One phrase per entry of "items", the separator's empty.
                Json phrases = Json::array();
                for (const auto& item : p.popup_items) phrases.push_back(item_description(p.name, item));
                j["item_descriptions"] = std::move(phrases);
                break;
            }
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
    out << "\n## What each control does\n\n"
        << "Grouped as in the Effect Controls panel. The pictures show each pattern and each element shape on "
           "`examples/coffee.png` (rendered at a quarter of its size); the build target `docs_images` "
           "(the script `scripts/parameter_tiles.sh`) renders them anew into `docs/images/`.\n";
    bool in_group = false, top_heading = false;
    for (const auto& r : rows) {
        const ParamKind kind = r.desc->kind;
        if (kind == ParamKind::Layer || kind == ParamKind::GroupEnd) continue;
        if (kind == ParamKind::GroupStart) {
            in_group = true;
            out << "\n## " << r.name << "\n\n" << r.description << "\n";
            continue;
        }
        if (!in_group && !top_heading) {
            out << "\n## Top of the panel\n";
            top_heading = true;
        }
        out << "\n### " << r.name << "\n\n" << r.description << "\n";
        if (r.items.empty()) continue;
        out << "\n";
        for (std::size_t i = 0; i < r.items.size(); ++i)
            out << "- **" << r.items[i] << "**" << (r.item_descriptions[i].empty() ? "" : ": ")
                << r.item_descriptions[i] << "\n";
        if (pictured(r.name)) out << "\n" << tile_gallery(r.name, r.items);
    }
    return out.str();
}

}  // namespace dwcli
