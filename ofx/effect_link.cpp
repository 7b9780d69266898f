#include "ofx/effect_link.h"

#include "gegl/settings_text.h"

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <dlfcn.h>

#include "frontend/mask_file.h"
#endif

#include <filesystem>

namespace dwofx {

namespace fs = std::filesystem;

namespace {

#if defined(_WIN32)
constexpr const char* kModuleName = "Dotwright.aex";

// The folder this binary was loaded from: <bundle>\Contents\Win64.
fs::path own_folder() {
    HMODULE self = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&own_folder), &self))
        return {};
    std::wstring path(32768, L'\0');
    const DWORD n = GetModuleFileNameW(self, path.data(), DWORD(path.size()));
    if (n == 0 || n >= path.size()) return {};
    path.resize(n);
    return fs::path(path).parent_path();
}
#else
constexpr const char* kModuleName = "Dotwright.so";

// The folder this binary was loaded from: <bundle>/Contents/Linux-x86-64.
fs::path own_folder() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&own_folder), &info) == 0 || info.dli_fname == nullptr) return {};
    std::error_code ec;
    const fs::path self = fs::canonical(info.dli_fname, ec);
    return ec ? fs::path(info.dli_fname).parent_path() : self.parent_path();
}
#endif

}  // namespace

std::string find_effect_module(std::string& tried) {
    std::vector<fs::path> places;
    if (const fs::path folder = own_folder(); !folder.empty())
        places.push_back((folder / ".." / ".." / ".." / "dotwright" / kModuleName).lexically_normal());
#ifdef DW_INSTALLED_MODULE
    places.emplace_back(DW_INSTALLED_MODULE);
#endif
#ifdef DW_DEFAULT_MODULE
    places.emplace_back(DW_DEFAULT_MODULE);
#endif
    tried.clear();
    for (const fs::path& p : places) {
        std::error_code ec;
        const std::u8string utf8 = p.u8string();
        const std::string text(utf8.begin(), utf8.end());
        if (fs::is_regular_file(p, ec)) return text;
        tried += (tried.empty() ? "" : ", ") + text;
    }
    return {};
}

std::vector<dwcli::ParamSetting> settings_from_text(const std::string& text) {
    return dwgegl::parse_settings_text(text);
}

std::vector<dwhost::Mask> masks_from_file(const std::string& path) {
#if defined(_WIN32)
    throw dwcli::CliError("Masks File \"" + path + "\": the Windows build does not read masks files yet");
#else
    return dwcli::host_masks(dwcli::load_masks(path));
#endif
}

}  // namespace dwofx
