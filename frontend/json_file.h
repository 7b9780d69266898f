// JSON documents read from files, with errors that say where.
#pragma once

#include "frontend/errors.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <initializer_list>
#include <string>

namespace dwcli {

// Objects keep the order of the file: parameters apply in the order they are written.
using Json = nlohmann::ordered_json;

// Bounds on JSON from outside: a real project or masks file is a few levels deep and well under a
// megabyte, so these refuse only what would exhaust the stack or the memory.
constexpr int kJsonMaxDepth = 64;
constexpr std::uint64_t kJsonMaxFileBytes = std::uint64_t(64) << 20;

// A document nested more deeply than kJsonMaxDepth, refused before anything is built from it.
struct JsonTooDeep : CliError {
    using CliError::CliError;
};

// Reads and parses a whole file; a syntax error is reported as "FILE:LINE:COLUMN: ...".
Json load_json_file(const std::string& path);

// The whole text of a regular file of at most kJsonMaxFileBytes; anything else (a device, a FIFO, a
// folder, a larger file) is refused with a message naming the file, without blocking or reading it.
std::string read_json_file_text(const std::string& path);

// Parses text that came from `source` (a file name or another label for messages), refusing a document
// nested more than kJsonMaxDepth levels with JsonTooDeep.
Json parse_json_text(const std::string& text, const std::string& source);

// Line and column (both from 1) of the byte at 1-based position `byte` of `text`.
void line_and_column(const std::string& text, std::size_t byte, std::size_t& line, std::size_t& column);

// Throws CliError "WHERE: unknown key "K" (expected one of: ...)" for a key of `object` not in `known`.
void reject_unknown_keys(const Json& object, std::initializer_list<const char*> known,
                         const std::string& where);

// A JSON number, or a CliError naming `where`.
double json_number(const Json& value, const std::string& where);

// `value` as compact JSON for a message, cut to about 60 characters ("..." marks the cut); looks only a
// few levels into arrays and objects whatever their depth or size.
std::string json_excerpt(const Json& value);

}  // namespace dwcli
