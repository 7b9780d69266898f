/*
 * Turns a JSON document into the host's mask structures, checking the shape, names and counts on
 * the way. load_masks parses the file and passes it to parse_masks, which builds one mask per
 * array element and uses read_vertex, read_bool and mask_mode_from_name for the parts. The first
 * problem throws CliError, so a caller gets the complete list or nothing. The location text grows
 * with each step inwards, as in "FILE: masks[2].vertices[5].in", so a message points at the exact
 * element.
 */
#include "frontend/mask_file.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <unordered_set>

namespace dwcli {

const std::vector<std::string>& mask_mode_names() {
    // The order is part of the contract: mask_mode_from_name casts an index in this list to
    // MaskMode, so a new name must stand at its enum value.
    static const std::vector<std::string> names = {"None",    "Add",    "Subtract",   "Intersect",
                                                   "Lighten", "Darken", "Difference", "Accumulate"};
    return names;
}

static bool same_text(const std::string& a, const std::string& b) {
    // The sizes must be compared first, because std::equal reads as many characters from b as a
    // has. The lambda takes unsigned char since tolower is undefined for negative values.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(),
                      [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

dwhost::MaskMode mask_mode_from_name(const std::string& name, const std::string& where) {
    const auto& names = mask_mode_names();
    for (std::size_t i = 0; i < names.size(); ++i)
        if (same_text(names[i], name)) return static_cast<dwhost::MaskMode>(i);
    std::string list;
    for (const auto& n : names) list += (list.empty() ? "" : ", ") + n;
    throw CliError(where + ": unknown mask mode \"" + name + "\" (valid modes: " + list + ")");
}

static void read_pair(const Json& v, const std::string& where, double& x, double& y) {
    // The array and size tests come first so that v[0] and v[1] are read only when they exist.
    if (!v.is_array() || v.size() != 2 || !v[0].is_number() || !v[1].is_number())
        throw CliError(where + ": expected [x, y] with two numbers, found " + json_excerpt(v));
    x = v[0].get<double>();
    y = v[1].get<double>();
    // JSON text cannot spell infinity or NaN, but a Json value built in code can hold them.
    if (!std::isfinite(x) || !std::isfinite(y)) throw CliError(where + ": coordinates must be finite");
}

static dwhost::MaskVertex read_vertex(const Json& v, const std::string& where) {
    dwhost::MaskVertex vx;
    if (v.is_array()) {  // [x, y]: a corner without tangents
        read_pair(v, where, vx.x, vx.y);
        return vx;
    }
    if (!v.is_object())
        throw CliError(where + ": expected a vertex object or [x, y], found " + json_excerpt(v));
    // Checked before "point" is looked for, so a misspelt key is reported by name and not as a
    // missing point.
    reject_unknown_keys(v, {"point", "in", "out"}, where);
    if (!v.contains("point")) throw CliError(where + ": missing \"point\"");
    read_pair(v["point"], where + ".point", vx.x, vx.y);
    // An absent tangent leaves the defaults of MaskVertex in place.
    if (v.contains("in")) read_pair(v["in"], where + ".in", vx.in_x, vx.in_y);
    if (v.contains("out")) read_pair(v["out"], where + ".out", vx.out_x, vx.out_y);
    return vx;
}

static bool read_bool(const Json& v, const std::string& where) {
    if (!v.is_boolean()) throw CliError(where + ": expected true or false, found " + json_excerpt(v));
    return v.get<bool>();
}

std::vector<dwhost::Mask> parse_masks(const Json& doc, const std::string& where) {
    // Points into doc, so neither accepted form is copied. Messages say "masks" for a bare array
    // too, as base is set before the form is known.
    const Json* list = &doc;
    std::string base = where + ": masks";
    if (doc.is_object()) {
        reject_unknown_keys(doc, {"masks"}, where);
        if (!doc.contains("masks")) throw CliError(where + ": missing \"masks\"");
        list = &doc["masks"];
    }
    if (!list->is_array()) throw CliError(base + ": expected an array of masks");
    if (list->size() > kMaxMasks)
        throw CliError(base + ": " + std::to_string(list->size()) + " masks, more than the " +
                       std::to_string(kMaxMasks) + " a file may hold");
    std::vector<dwhost::Mask> masks;
    std::unordered_set<std::string> names;
    std::size_t total_vertices = 0;
    for (std::size_t i = 0; i < list->size(); ++i) {
        const auto& m = (*list)[i];
        const std::string at = base + "[" + std::to_string(i) + "]";
        if (!m.is_object()) throw CliError(at + ": expected a mask object");
        reject_unknown_keys(m, {"name", "vertices", "closed", "inverted", "mode"}, at);
        dwhost::Mask spec;
        // The default name counts from 1 and takes part in the duplicate check below: if the first
        // mask is named "Mask 2", an unnamed second mask is refused.
        spec.name = "Mask " + std::to_string(i + 1);
        if (m.contains("name")) {
            if (!m["name"].is_string()) throw CliError(at + ".name: expected a string");
            spec.name = m["name"].get<std::string>();
        }
        if (m.contains("closed")) spec.closed = read_bool(m["closed"], at + ".closed");
        if (m.contains("inverted")) spec.inverted = read_bool(m["inverted"], at + ".inverted");
        if (m.contains("mode")) {
            if (!m["mode"].is_string()) throw CliError(at + ".mode: expected a mask mode name");
            spec.mode = mask_mode_from_name(m["mode"].get<std::string>(), at + ".mode");
        }
        if (!m.contains("vertices") || !m["vertices"].is_array())
            throw CliError(at + ": missing \"vertices\" (an array)");
        const auto& vs = m["vertices"];
        // The host measures every segment for each render: a path's cost grows with its vertices.
        const std::string named = at + " (" + json_excerpt(Json(spec.name)) + ")";
        // Both vertex limits are tested before anything is reserved or read for this mask. Ten
        // masks of 10000 vertices reach the file's limit of 100000 exactly and pass; one more
        // vertex in an eleventh is refused.
        if (vs.size() > kMaxMaskVertices)
            throw CliError(named + ": " + std::to_string(vs.size()) + " vertices, more than the " +
                           std::to_string(kMaxMaskVertices) + " a mask may have");
        total_vertices += vs.size();
        if (total_vertices > kMaxMaskFileVertices)
            throw CliError(named + ": the masks have more than the " + std::to_string(kMaxMaskFileVertices) +
                           " vertices a file may hold in all");
        spec.vertices.reserve(vs.size());
        for (std::size_t k = 0; k < vs.size(); ++k)
            spec.vertices.push_back(read_vertex(vs[k], at + ".vertices[" + std::to_string(k) + "]"));
        if (spec.vertices.size() < 2) throw CliError(at + ": a mask needs at least two vertices");
        // The set keeps its own copy of the name, so spec can be moved into the result afterwards.
        // The comparison is exact: names that differ only in case are both accepted.
        if (!names.insert(spec.name).second)
            throw CliError(at + ": a second mask named \"" + spec.name + "\"");
        masks.push_back(std::move(spec));
    }
    return masks;
}

std::vector<dwhost::Mask> load_masks(const std::string& path) {
    return parse_masks(load_json_file(path), path);
}

}  // namespace dwcli
