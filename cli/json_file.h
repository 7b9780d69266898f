// JSON documents read from files, with errors that say where.
#pragma once

#include "errors.h"

#include <nlohmann/json.hpp>

#include <initializer_list>
#include <string>

namespace dwcli {

// Objects keep the order of the file: parameters apply in the order they are written.
using Json = nlohmann::ordered_json;

// Reads and parses a whole file; a syntax error is reported as "FILE:LINE:COLUMN: ...".
Json load_json_file(const std::string& path);

// Parses text that came from `source` (a file name or another label for messages).
Json parse_json_text(const std::string& text, const std::string& source);

// Line and column (both from 1) of the byte at 1-based position `byte` of `text`.
void line_and_column(const std::string& text, std::size_t byte, std::size_t& line, std::size_t& column);

// Throws CliError "WHERE: unknown key "K" (expected one of: ...)" for a key of `object` not in `known`.
void reject_unknown_keys(const Json& object, std::initializer_list<const char*> known,
                         const std::string& where);

// A JSON number, or a CliError naming `where`.
double json_number(const Json& value, const std::string& where);

}  // namespace dwcli
