/*
 * Locates the effect module on disk and passes settings text and mask file paths on to the shared
 * front-end readers. The search starts from the folder of the binary this code runs in, climbs out
 * of the bundle, then adds the places compiled in through macros. Windows tests its list right
 * here, while the other branch hands an equivalent list to the module locator; both report the
 * places through the same out parameter.
 */
#include "ofx/effect_link.h"

#include "frontend/mask_file.h"
#include "frontend/settings_text.h"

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

#include "frontend/module_locator.h"
#endif

#include <filesystem>

namespace dwofx {

namespace fs = std::filesystem;

namespace {

#if defined(_WIN32)
constexpr const char* kModuleName = "Dotwright.aex";

// The folder this binary was loaded from: <bundle>\Contents\Win64.
fs::path own_folder() {
    // The address of this very function selects the binary that contains it rather than the host's
    // executable. The reference count stays unchanged, so there is no handle to release.
    HMODULE self = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&own_folder), &self))
        return {};
    std::wstring path(32768, L'\0');
    const DWORD n = GetModuleFileNameW(self, path.data(), DWORD(path.size()));
    // A full buffer means the path was cut short, so it counts as a failure just like 0. Otherwise
    // n excludes the terminator, and the resize drops the unused tail.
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
    // Resolving symbolic links first makes a linked bundle search around its real location. If
    // that fails, the loader's own path serves.
    const fs::path self = fs::canonical(info.dli_fname, ec);
    return ec ? fs::path(info.dli_fname).parent_path() : self.parent_path();
}
#endif

}  // namespace

std::string find_effect_module(std::string& tried) {
    // Installed: <prefix>/OFX/Plugins/Dotwright.ofx.bundle/Contents/<arch>/ finds <prefix>/OFX/Plugins/dotwright/.
    fs::path beside_bundle;
    // Three steps up lead from <arch> through Contents and the bundle to Plugins. The
    // normalisation is purely textual and does not need the target to exist. An unknown own folder
    // leaves the path empty.
    if (const fs::path folder = own_folder(); !folder.empty())
        beside_bundle = (folder / ".." / ".." / ".." / "dotwright" / kModuleName).lexically_normal();
#if defined(_WIN32)
    // The Windows build has no module locator (it finds modules through the loader's own calls): the
    // same order, by hand.
    std::vector<fs::path> places;
    if (!beside_bundle.empty()) places.push_back(beside_bundle);
#ifdef DW_INSTALLED_MODULE
    places.emplace_back(DW_INSTALLED_MODULE);
#endif
#ifdef DW_DEFAULT_MODULE
    places.emplace_back(DW_DEFAULT_MODULE);
#endif
    tried.clear();
    for (const fs::path& p : places) {
        std::error_code ec;
        // The returned path is UTF-8 on Windows, not the ANSI code page, so whoever opens it has
        // to decode it accordingly.
        const std::u8string utf8 = p.u8string();
        const std::string text(utf8.begin(), utf8.end());
        // With the error code overload, a place that cannot be queried counts as absent instead of
        // throwing. On success `tried` holds just the places that failed before it.
        if (fs::is_regular_file(p, ec)) return text;
        tried += (tried.empty() ? "" : ", ") + text;
    }
    return {};
#else
    std::vector<dwcli::ModuleCandidate> candidates{{dwcli::ModulePlace::Installed, beside_bundle.string()}};
#ifdef DW_LIBRARY_ARCH
    // <prefix>/OFX/Plugins/Dotwright.ofx.bundle/Contents/<arch>/ finds <prefix>/lib/<multiarch>/dotwright/,
    // where the packages and `cmake --install` put the effect.
    if (const fs::path folder = own_folder(); !folder.empty()) {
        // Five steps up this time: Contents, the bundle, Plugins, OFX, then the prefix itself.
        const fs::path prefix = folder / ".." / ".." / ".." / ".." / "..";
        const fs::path module = prefix / "lib" / DW_LIBRARY_ARCH / "dotwright" / kModuleName;
        candidates.push_back({dwcli::ModulePlace::Installed, module.lexically_normal().string()});
    }
#endif
#ifdef DW_INSTALLED_MODULE
    candidates.push_back({dwcli::ModulePlace::Installed, DW_INSTALLED_MODULE});
#endif
#ifdef DW_DEFAULT_MODULE
    candidates.push_back(dwcli::build_tree_module(DW_DEFAULT_MODULE));
#endif
    const dwcli::ModuleSearch found = dwcli::locate_effect_module(candidates);
    tried = found.looked_at_text();
    return found.path;
#endif
}

std::vector<dwcli::ParamSetting> settings_from_text(const std::string& text) {
    dwcli::FrontEndWords words;
    words.settings = "Settings";
    words.masks = "the Masks File parameter";
    return dwcli::parse_settings_text(text, words);
}

std::vector<dwhost::Mask> masks_from_file(const std::string& path) {
    return dwcli::load_masks(path);
}

}  // namespace dwofx
