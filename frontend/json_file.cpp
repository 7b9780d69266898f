/*
 * Reads JSON text under fixed bounds on size and nesting, and reports failures as CliError
 * messages that name the source. load_json_file hands the text from read_json_file_text to
 * parse_json_text, which scans the bracket depth before it runs nlohmann's parser. Positions for
 * both kinds of refusal come from line_and_column. The key and number checks serve callers that
 * walk the finished document; they quote the offending key or value through json_excerpt.
 */
#include "frontend/json_file.h"

#include "platform/platform.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace dwcli {

namespace {

// The offset of the bracket that opens level kJsonMaxDepth + 1, or npos. Brackets inside strings do not
// count; the parser rejects anything the scan could misread (a stray quote or escape) on its own.
std::size_t first_bracket_too_deep(const std::string& text) {
    // Counts the brackets open outside strings: with a limit of 64, the 64th nested bracket passes
    // and the 65th has its offset returned.
    int depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > kJsonMaxDepth) return i;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return std::string::npos;
}

std::string size_in_mb(std::uint64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MB", double(bytes) / double(1 << 20));
    return text;
}

// The budget is tested between elements, not inside them, so the result can run past it and
// json_excerpt makes the final cut. The test keeps a huge array from being walked to its end.
void excerpt_into(const Json& v, std::string& out, std::size_t budget, int depth) {
    constexpr int kLevels = 4;
    if (v.is_array() || v.is_object()) {
        const bool array = v.is_array();
        if (v.empty()) {
            out += array ? "[]" : "{}";
            return;
        }
        // Levels 0 to 3 are written out, so [[[[[1]]]]] gives [[[[[...]]]]]. An empty container
        // has already returned and still shows as [] or {}.
        if (depth >= kLevels) {
            out += array ? "[...]" : "{...}";
            return;
        }
        out += array ? '[' : '{';
        bool first = true;
        for (auto it = v.begin(); it != v.end(); ++it) {
            if (!first) out += ',';
            first = false;
            if (out.size() > budget) {
                out += "...";
                break;
            }
            // Dumping the key as a Json string quotes and escapes it. The replace handler
            // substitutes invalid UTF-8, where the default would throw while an error message is
            // being built.
            if (!array) out += Json(it.key()).dump(-1, ' ', false, Json::error_handler_t::replace) + ":";
            excerpt_into(*it, out, budget, depth + 1);
        }
        out += array ? ']' : '}';
    } else if (v.is_string() && v.get_ref<const std::string&>().size() > budget) {
        out += Json(v.get_ref<const std::string&>().substr(0, budget))
                   .dump(-1, ' ', false, Json::error_handler_t::replace);
    } else {
        out += v.dump(-1, ' ', false, Json::error_handler_t::replace);
    }
}

}  // namespace

void line_and_column(const std::string& text, std::size_t byte, std::size_t& line, std::size_t& column) {
    line = 1;
    column = 1;
    const std::size_t end = std::min(byte > 0 ? byte - 1 : 0, text.size());
    for (std::size_t i = 0; i < end; ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
}

Json parse_json_text(const std::string& text, const std::string& source) {
    // The parser itself keeps its own stack, but everything that walks the document afterwards (copies,
    // comparisons, printing) recurses: refuse deep documents before they are built.
    if (const std::size_t deep = first_bracket_too_deep(text); deep != std::string::npos) {
        std::size_t line = 0, column = 0;
        // The scan gives an offset from 0, while line_and_column takes a position from 1.
        line_and_column(text, deep + 1, line, column);
        throw JsonTooDeep(source + ":" + std::to_string(line) + ":" + std::to_string(column) +
                          ": nested too deeply (more than " + std::to_string(kJsonMaxDepth) + " levels)");
    }
    try {
        return Json::parse(text);
    } catch (const nlohmann::json::parse_error& e) {
        std::size_t line = 0, column = 0;
        line_and_column(text, e.byte, line, column);
        // nlohmann's text repeats the position as a byte count; keep only its description.
        std::string what = e.what();
        // Searching from "parse error", with a space, passes over the bracketed exception name in
        // front. If that phrase is missing, both searches give npos and the text stays whole.
        const std::size_t colon = what.find(": ", what.find("parse error"));
        if (colon != std::string::npos) what = what.substr(colon + 2);
        throw CliError(source + ":" + std::to_string(line) + ":" + std::to_string(column) +
                       ": malformed JSON: " + what);
    } catch (const nlohmann::json::out_of_range& e) {
        // A number beyond any double ("1e999"): nlohmann says which, not where; the number may be long.
        std::string what = e.what();
        const std::size_t bracket = what.find("] ");
        if (bracket != std::string::npos) what = what.substr(bracket + 2);
        if (what.size() > 100) what = what.substr(0, 97) + "...";
        throw CliError(source + ": malformed JSON: " + what);
    }
}

std::string read_json_file_text(const std::string& path) {
    using dw::platform::FileReadStatus;
    dw::platform::FileRead file = dw::platform::read_regular_file(path.c_str(), kJsonMaxFileBytes);
    switch (file.status) {
        case FileReadStatus::Ok:
            // A member is not moved implicitly on return; without std::move up to 64 MB of text
            // would be copied.
            return std::move(file.text);
        case FileReadStatus::CannotOpen:
            throw CliError(path + ": cannot open (" + file.reason + ")");
        case FileReadStatus::CannotRead:
            throw CliError(path + ": cannot read (" + file.reason + ")");
        case FileReadStatus::NotRegular:
            throw CliError(path + ": not a regular file");
        case FileReadStatus::TooLarge:
            break;
    }
    // A file that grew past the bound while it was read has no one size to show.
    const std::string too_large =
        path + ": larger than the " + size_in_mb(kJsonMaxFileBytes) + " a JSON file may hold";
    throw CliError(file.size > kJsonMaxFileBytes ? too_large + " (" + size_in_mb(file.size) + ")"
                                                 : too_large);
}

Json load_json_file(const std::string& path) {
    return parse_json_text(read_json_file_text(path), path);
}

void reject_unknown_keys(const Json& object, std::initializer_list<const char*> known,
                         const std::string& where) {
    for (const auto& item : object.items()) {
        bool found = false;
        for (const char* k : known) found = found || item.key() == k;
        if (found) continue;
        std::string list;
        for (const char* k : known) list += std::string(list.empty() ? "" : ", ") + k;
        throw CliError(where + ": unknown key " + json_excerpt(Json(item.key())) +
                       " (expected one of: " + list + ")");
    }
}

double json_number(const Json& value, const std::string& where) {
    // Integers and floats both pass, while true or "1" does not. An integer beyond 2^53 may be
    // rounded by the conversion.
    if (!value.is_number()) throw CliError(where + ": expected a number, found " + json_excerpt(value));
    return value.get<double>();
}

std::string json_excerpt(const Json& value) {
    constexpr std::size_t kShown = 60;
    std::string out;
    excerpt_into(value, out, kShown, 0);
    // Up to 63 bytes stay whole, since cutting to 60 and adding three dots would save nothing.
    if (out.size() <= kShown + 3) return out;
    out.resize(kShown);
    // Not in the middle of a UTF-8 sequence.
    while (!out.empty() && (static_cast<unsigned char>(out.back()) & 0xC0) == 0x80) out.pop_back();
    // The loop has dropped the continuation bytes; their lead byte goes too, so a multi-byte
    // character at the cut is left out whole.
    if (!out.empty() && static_cast<unsigned char>(out.back()) >= 0xC0) out.pop_back();
    return out + "...";
}

}  // namespace dwcli
