/*
 * Appends time-stamped lines to a log file that is opened and closed again for each entry, so no
 * handle is held between calls. The path is looked up anew each time, and a process-wide mutex
 * keeps entries from different threads whole. Every failure on the way ends in a silent return.
 */
#include "plugin/diagnostic_log.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "platform/platform.h"

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

namespace dw::plugin {

namespace {

std::mutex& log_mutex() {
    // Built on first use, so logging also works while other static objects are still being
    // constructed.
    static std::mutex m;
    return m;
}

std::FILE* open_file(const std::string& path, const char* mode) {
#if defined(_WIN32)
    wchar_t wide_path[520];
    wchar_t wide_mode[8];
    // The path is taken as UTF-8. The -1 length includes the terminator, so a path that does not
    // fit in 520 wide characters fails here and the entry is dropped.
    if (MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, wide_path, 520) <= 0) return nullptr;
    if (MultiByteToWideChar(CP_UTF8, 0, mode, -1, wide_mode, 8) <= 0) return nullptr;
    return _wfopen(wide_path, wide_mode);
#else
    return std::fopen(path.c_str(), mode);
#endif
}

bool local_time(std::time_t t, std::tm& out) {
#if defined(_WIN32)
    // The Windows function takes its arguments in the opposite order and returns 0 on success.
    // Both variants fill the caller's struct instead of a shared static one.
    return localtime_s(&out, &t) == 0;
#else
    return localtime_r(&t, &out) != nullptr;
#endif
}

}  // namespace

std::string LogFilePath() {
    const std::string folder = platform::temp_folder();
    return folder.empty() ? std::string() : folder + "Dotwright.log";
}

void LogMessage(const char* format, ...) {
    if (format == nullptr) return;
    try {
        std::lock_guard<std::mutex> lock(log_mutex());
        const std::string path = LogFilePath();
        if (path.empty()) return;
        std::FILE* f = open_file(path, "ab");
        if (f == nullptr) return;
        // The size check, the optional truncation and the write form one step under the lock.
        if (std::fseek(f, 0, SEEK_END) == 0 && std::ftell(f) > kLogSizeLimit) {
            std::fclose(f);
            f = open_file(path, "wb");
            if (f == nullptr) return;
        }
        // If the local time is unavailable the stamp stays empty and the line starts with "[] ".
        char stamp[32] = "";
        std::tm tm{};
        if (local_time(std::time(nullptr), tm)) std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
        std::fprintf(f, "[%s] ", stamp);
        va_list args;
        va_start(args, format);
        std::vfprintf(f, format, args);
        va_end(args);
        std::fputc('\n', f);
        std::fclose(f);
    } catch (...) {
        // Logging never disturbs the caller's own recovery.
    }
}

bool OpenWebAddress(const char* address) {
    return platform::open_web_address(address);
}

}  // namespace dw::plugin
