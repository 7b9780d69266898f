// Windows implementation; compiled only on Windows.
#include "platform.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <shellapi.h>

namespace dw::platform {

namespace {

std::string to_utf8(const wchar_t* text) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return {};
    std::string out(static_cast<size_t>(n), '\0');
    if (WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr) <= 0) return {};
    out.resize(static_cast<size_t>(n - 1));
    return out;
}

bool to_utf16(const char* text, wchar_t* out, int capacity) {
    return MultiByteToWideChar(CP_UTF8, 0, text, -1, out, capacity) > 0;
}

}  // namespace

std::string temp_folder() {
    wchar_t buffer[MAX_PATH + 1] = {};
    const DWORD n = GetTempPathW(MAX_PATH + 1, buffer);
    if (n == 0 || n > MAX_PATH) return {};
    std::string folder = to_utf8(buffer);
    if (!folder.empty() && folder.back() != '\\' && folder.back() != '/') folder += '\\';
    return folder;
}

bool open_web_address(const char* utf8_address) {
    if (!is_https_address(utf8_address)) return false;
    wchar_t wide[512];
    if (!to_utf16(utf8_address, wide, 512)) return false;
    const HINSTANCE r = ShellExecuteW(nullptr, L"open", wide, nullptr, nullptr, SW_SHOWNORMAL);
    return reinterpret_cast<INT_PTR>(r) > 32;
}

void* find_or_load_system_library(const char* name) {
    if (name == nullptr || name[0] == '\0') return nullptr;
    wchar_t wide[MAX_PATH];
    if (!to_utf16(name, wide, MAX_PATH)) return nullptr;
    if (HMODULE h = GetModuleHandleW(wide)) return h;
    return LoadLibraryExW(wide, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
}

void* resolve_symbol(void* library, const char* name) {
    if (library == nullptr || name == nullptr) return nullptr;
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

unsigned active_processor_count() {
    return static_cast<unsigned>(GetActiveProcessorCount(ALL_PROCESSOR_GROUPS));
}

}  // namespace dw::platform
