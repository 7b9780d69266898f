#include "ofx/effect_link.h"

#include "gegl/settings_text.h"

#include <dlfcn.h>

#include <filesystem>

namespace dwofx {

namespace fs = std::filesystem;

namespace {

constexpr const char* kModuleName = "Dotwright.so";

// The folder this binary was loaded from: <bundle>/Contents/Linux-x86-64.
fs::path own_folder() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&own_folder), &info) == 0 || info.dli_fname == nullptr) return {};
    std::error_code ec;
    const fs::path self = fs::canonical(info.dli_fname, ec);
    return ec ? fs::path(info.dli_fname).parent_path() : self.parent_path();
}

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
        if (fs::is_regular_file(p, ec)) return p.string();
        tried += (tried.empty() ? "" : ", ") + p.string();
    }
    return {};
}

std::vector<dwcli::ParamSetting> settings_from_text(const std::string& text) {
    return dwgegl::parse_settings_text(text);
}

}  // namespace dwofx
