/*
 * Loads JSON text and turns the library's exceptions into CliError messages that name the source.
 * A file is read whole and handed to the text parser, which converts the byte position of a syntax
 * error into a line and column. The remaining helpers check keys and numbers in values already
 * parsed, with the caller saying what place to name.
 */
#include "json_file.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace dwcli {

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
    try {
        return Json::parse(text);
    } catch (const nlohmann::json::parse_error& e) {
        std::size_t line = 0, column = 0;
        line_and_column(text, e.byte, line, column);
        // nlohmann's text repeats the position as a byte count; keep only its description.
        std::string what = e.what();
        // The search starts at "parse error" with a space, which passes over the "parse_error" in
        // the bracketed prefix.
        const std::size_t colon = what.find(": ", what.find("parse error"));
        if (colon != std::string::npos) what = what.substr(colon + 2);
        throw CliError(source + ":" + std::to_string(line) + ":" + std::to_string(column) +
                       ": malformed JSON: " + what);
    } catch (const nlohmann::json::out_of_range& e) {
        // A number beyond any double ("1e999"): nlohmann says which, not where; the number may be long.
        std::string what = e.what();
        const std::size_t bracket = what.find("] ");
        if (bracket != std::string::npos) what = what.substr(bracket + 2);
        // 97 characters and three dots make exactly 100.
        if (what.size() > 100) what = what.substr(0, 97) + "...";
        throw CliError(source + ": malformed JSON: " + what);
    }
}

Json load_json_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw CliError(path + ": cannot open (" + std::strerror(errno) + ")");
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) throw CliError(path + ": cannot read (" + std::strerror(errno) + ")");
    return parse_json_text(text.str(), path);
}

void reject_unknown_keys(const Json& object, std::initializer_list<const char*> known,
                         const std::string& where) {
    for (const auto& item : object.items()) {
        bool found = false;
        // A linear search over a short list; the first unknown key in file order is the one
        // reported.
        for (const char* k : known) found = found || item.key() == k;
        if (found) continue;
        std::string list;
        for (const char* k : known) list += std::string(list.empty() ? "" : ", ") + k;
        throw CliError(where + ": unknown key \"" + item.key() + "\" (expected one of: " + list + ")");
    }
}

double json_number(const Json& value, const std::string& where) {
    if (!value.is_number()) throw CliError(where + ": expected a number, found " + value.dump());
    return value.get<double>();
}

}  // namespace dwcli
