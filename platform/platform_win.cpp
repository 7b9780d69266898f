// Windows implementation; compiled only on Windows.
#include "platform/platform.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <shellapi.h>

#include <cstdint>
#include <string>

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

namespace {

// The whole name, however long (file names are not held to the classic path limit); empty when the text is
// not UTF-8.
std::wstring wide_name(const char* utf8) {
    const int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, nullptr, 0);
    if (units <= 1) return {};
    std::wstring wide(std::size_t(units), L'\0');
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, wide.data(), units) != units) return {};
    wide.resize(std::size_t(units - 1));
    return wide;
}

// The system's sentence for an error code, in UTF-8 and without its closing full stop and line break.
std::string error_text(DWORD code) {
    wchar_t* text = nullptr;
    const DWORD units = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        code, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
    std::string out;
    if (units > 0 && text != nullptr) {
        const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, int(units), nullptr, 0, nullptr, nullptr);
        if (bytes > 0) {
            out.resize(std::size_t(bytes));
            WideCharToMultiByte(CP_UTF8, 0, text, int(units), out.data(), bytes, nullptr, nullptr);
        }
    }
    if (text != nullptr) LocalFree(text);
    while (!out.empty() &&
           (out.back() == '\n' || out.back() == '\r' || out.back() == ' ' || out.back() == '.'))
        out.pop_back();
    return out.empty() ? "error " + std::to_string(code) : out;
}

FileRead failed(FileReadStatus status, DWORD code) {
    FileRead r;
    r.status = status;
    r.reason = error_text(code);
    return r;
}

struct HandleCloser {
    HANDLE h;
    ~HandleCloser() { CloseHandle(h); }
};

}  // namespace

FileRead read_regular_file(const char* utf8_path, std::uint64_t max_bytes) {
    const std::wstring name = wide_name(utf8_path);
    if (name.empty()) return failed(FileReadStatus::CannotOpen, ERROR_INVALID_NAME);
    // Backup semantics let a folder open too, so that it is refused as what it is rather than as a denied
    // access; others may go on reading and writing the file meanwhile, as on POSIX systems.
    const HANDLE h =
        CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return failed(FileReadStatus::CannotOpen, GetLastError());
    const HandleCloser closer{h};
    FileRead r;
    BY_HANDLE_FILE_INFORMATION info{};
    // Pipes, consoles and devices are not disk files; a folder is one, with its attribute.
    if (GetFileType(h) != FILE_TYPE_DISK) {
        r.status = FileReadStatus::NotRegular;
        return r;
    }
    if (!GetFileInformationByHandle(h, &info)) return failed(FileReadStatus::CannotRead, GetLastError());
    if ((info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0) {
        r.status = FileReadStatus::NotRegular;
        return r;
    }
    const std::uint64_t size = (std::uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    if (size > max_bytes) {
        r.status = FileReadStatus::TooLarge;
        r.size = size;
        return r;
    }
    r.text.reserve(std::size_t(size));
    char buffer[1 << 16];
    for (;;) {
        DWORD n = 0;
        if (!ReadFile(h, buffer, sizeof buffer, &n, nullptr))
            return failed(FileReadStatus::CannotRead, GetLastError());
        if (n == 0) break;
        // The file may have grown since it was measured.
        if (r.text.size() + n > max_bytes) {
            r.text.clear();
            r.status = FileReadStatus::TooLarge;
            return r;
        }
        r.text.append(buffer, n);
    }
    return r;
}

unsigned active_processor_count() {
    // Every processor group, not just the calling thread's (machines with more than 64 logical processors).
    return static_cast<unsigned>(GetActiveProcessorCount(ALL_PROCESSOR_GROUPS));
}

std::thread start_worker_thread(std::function<void()> fn) {
    return std::thread(std::move(fn));
}

}  // namespace dw::platform
