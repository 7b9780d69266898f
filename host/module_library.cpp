/*
 * Loads a shared module at run time, looks up symbols in it and unloads it, with one
 * implementation on the Windows loader and one on dlopen. open_module takes a UTF-8 path and
 * returns an opaque handle, or null with the reason in `why`. That handle goes to module_symbol
 * and finally to close_module, after which pointers obtained from the module must no longer be
 * used.
 */
#include "host/module_library.h"

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <vector>
#else
#include <dlfcn.h>
#endif

namespace dwhost::detail {

#if defined(_WIN32)

namespace {

// UTF-8 to UTF-16; an empty result means the text was empty or invalid, which open_module reports
// as one error.
std::wstring widen(const std::string& text) {
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.c_str(), -1, nullptr, 0);
    if (n <= 0) return {};
    std::wstring out(static_cast<size_t>(n), L'\0');
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.c_str(), -1, out.data(), n) <= 0) return {};
    // With length -1 the count includes the terminator, so "abc" gives n = 4 and is cut back to 3
    // characters.
    out.resize(static_cast<size_t>(n - 1));
    return out;
}

std::string system_message(DWORD code) {
    wchar_t* text = nullptr;
    const DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string out;
    if (n > 0 && text != nullptr) {
        const int bytes =
            WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
        if (bytes > 0) {
            out.resize(static_cast<size_t>(bytes));
            WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(n), out.data(), bytes, nullptr, nullptr);
        }
    }
    // FormatMessageW allocated this buffer itself, so it has to go back through LocalFree.
    if (text != nullptr) LocalFree(text);
    // System texts end in a full stop and a line break, which would look wrong inside a longer
    // sentence.
    while (!out.empty() &&
           (out.back() == '\n' || out.back() == '\r' || out.back() == ' ' || out.back() == '.'))
        out.pop_back();
    return "system error " + std::to_string(code) + (out.empty() ? std::string() : ": " + out);
}

}  // namespace

void* open_module(const std::string& utf8_path, std::string& why) {
    std::wstring path = widen(utf8_path);
    if (path.empty()) {
        why = "the path is empty or not valid UTF-8";
        return nullptr;
    }
    DWORD flags = 0;  // a bare file name is searched for as the system searches for libraries
    if (path.find_first_of(L"/\\") != std::wstring::npos) {
        // The altered search path below needs backslashes in the path.
        for (wchar_t& c : path)
            if (c == L'/') c = L'\\';
        // An absolute path, so that the module's own folder is searched for what it depends on.
        const DWORD need = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
        if (need > 0) {
            std::vector<wchar_t> full(need);
            if (GetFullPathNameW(path.c_str(), need, full.data(), nullptr) < need) path.assign(full.data());
        }
        flags = LOAD_WITH_ALTERED_SEARCH_PATH;
    }
    // A headless host must never stop on a system dialog about a missing or broken module.
    DWORD old_mode = 0;
    SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &old_mode);
    HMODULE module = LoadLibraryExW(path.c_str(), nullptr, flags);
    // Read before the error mode is restored, since a later system call may overwrite the thread's
    // last error.
    const DWORD error = GetLastError();
    SetThreadErrorMode(old_mode, nullptr);
    if (module == nullptr) why = system_message(error);
    return module;
}

// Null when the module or name is null or the symbol is not found, so callers must test the result
// before calling it.
void* module_symbol(void* module, const char* name) {
    if (module == nullptr || name == nullptr) return nullptr;
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
}

void close_module(void* module) {
    if (module != nullptr) FreeLibrary(static_cast<HMODULE>(module));
}

#else

void* open_module(const std::string& utf8_path, std::string& why) {
    // Clears an older error, so that the text read after a failure belongs to this dlopen.
    dlerror();
    // RTLD_NOW makes unresolved symbols fail here instead of at a later call; RTLD_LOCAL keeps the
    // module's symbols from resolving references in libraries loaded afterwards.
    void* module = dlopen(utf8_path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        const char* text = dlerror();
        // The text belongs to the dl library and may be overwritten by its next call, so it is
        // copied into `why`.
        why = text != nullptr ? text : "unknown reason";
    }
    return module;
}

void* module_symbol(void* module, const char* name) {
    if (module == nullptr || name == nullptr) return nullptr;
    return dlsym(module, name);
}

// Null is accepted, so a caller may pass on the result of a failed open_module.
void close_module(void* module) {
    if (module != nullptr) dlclose(module);
}

#endif

}  // namespace dwhost::detail
