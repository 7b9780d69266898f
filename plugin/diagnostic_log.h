// The diagnostic log ("Dotwright.log" in the user's temporary folder) and the web-address opener.
#pragma once

#include <string>

namespace dw::plugin {

inline constexpr long kLogSizeLimit = 1048576;  // a larger file is emptied before the next entry

// Appends "[YYYY-mm-dd HH:MM:SS] message\n". Never fails visibly: a missing folder or an unwritable file
// just drops the entry. Safe from any thread.
void LogMessage(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// Where LogMessage writes right now (empty when the temporary folder is unknown).
std::string LogFilePath();

// Opens an https:// address in the default browser; true when the system started it.
bool OpenWebAddress(const char* address);

}  // namespace dw::plugin
