// Opening an effect module by path and finding its exported functions: dlopen on POSIX systems,
// LoadLibraryExW on Windows. Kept apart so that no system header reaches the rest of the host.
#pragma once

#include <string>

namespace dwhost::detail {

// The loaded module, or null with a readable reason in `why`.
void* open_module(const std::string& utf8_path, std::string& why);

// Null when the module does not export `name`.
void* module_symbol(void* module, const char* name);

void close_module(void* module);

}  // namespace dwhost::detail
