// Windows implementation; compiled only on Windows.
#include "platform/platform.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <shellapi.h>

namespace dw::platform {

namespace {

// Fixed buffers: the system's classic path limit in UTF-16 units, the same path in UTF-8 (three bytes a
// unit at most, plus room), and the longest web address we hand to the shell.
constexpr DWORD kTempPathUnits = 260;
constexpr int kTempPathUtf8Bytes = 812;
constexpr int kAddressUnits = 512;

bool to_utf16(const char* text, wchar_t* out, int capacity) {
    return MultiByteToWideChar(CP_UTF8, 0, text, -1, out, capacity) > 0;
}

}  // namespace

std::string temp_folder() {
    wchar_t wide[kTempPathUnits];
    const DWORD n = GetTempPathW(kTempPathUnits, wide);
    // Above the buffer size the system reports how much it would have needed: too long for us.
    if (n == 0 || n > kTempPathUnits) return {};
    char utf8[kTempPathUtf8Bytes];
    if (WideCharToMultiByte(CP_UTF8, 0, wide, -1, utf8, kTempPathUtf8Bytes, nullptr, nullptr) <= 0) return {};
    std::string folder = utf8;
    if (!folder.empty() && folder.back() != '\\' && folder.back() != '/') folder += '\\';
    return folder;
}

namespace {

bool shell_open(const char* utf8_address) {
    wchar_t wide[kAddressUnits];
    if (!to_utf16(utf8_address, wide, kAddressUnits)) return false;  // also when it is too long
    const HINSTANCE r = ShellExecuteW(nullptr, L"open", wide, nullptr, nullptr, SW_SHOWNORMAL);
    return reinterpret_cast<INT_PTR>(r) > 32;
}

}  // namespace

bool open_web_address(const char* utf8_address) {
    return is_https_address(utf8_address) && shell_open(utf8_address);
}

bool open_local_file(const char* utf8_path) {
    return is_absolute_file_path(utf8_path) && shell_open(utf8_path);
}

void* find_or_load_system_library(const char* name) {
    if (name == nullptr || name[0] == '\0') return nullptr;
    wchar_t wide[MAX_PATH];
    if (!to_utf16(name, wide, MAX_PATH)) return nullptr;
    // A copy the host already loaded is used as it is; otherwise only the system folder is searched, so a
    // library of the same name planted beside the host or in the working folder is never picked up.
    if (HMODULE h = GetModuleHandleW(wide)) return h;
    return LoadLibraryExW(wide, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
}

void* resolve_symbol(void* library, const char* name) {
    if (library == nullptr || name == nullptr) return nullptr;
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

unsigned active_processor_count() {
    // Every processor group, not just the calling thread's (machines with more than 64 logical processors).
    return static_cast<unsigned>(GetActiveProcessorCount(ALL_PROCESSOR_GROUPS));
}

}  // namespace dw::platform
