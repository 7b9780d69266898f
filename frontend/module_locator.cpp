#include "frontend/module_locator.h"

#include <dlfcn.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace dwcli {

ModuleCandidate given_module(const std::string& path) {
    return {ModulePlace::Given, path};
}

ModuleCandidate module_beside_program() {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return {ModulePlace::BesideProgram, {}};
    return {ModulePlace::BesideProgram, (self.parent_path() / kEffectModuleFile).string()};
}

ModuleCandidate installed_module(const void* address) {
    Dl_info info{};
    if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) return {ModulePlace::Installed, {}};
    std::error_code ec;
    const fs::path self = fs::canonical(info.dli_fname, ec);
    const fs::path folder = ec ? fs::path(info.dli_fname).parent_path() : self.parent_path();
    return {ModulePlace::Installed,
            (folder.parent_path() / "dotwright" / kEffectModuleFile).lexically_normal().string()};
}

ModuleCandidate build_tree_module(const std::string& path) {
    return {ModulePlace::BuildTree, path};
}

std::string ModuleSearch::looked_at_text() const {
    std::string text;
    for (const ModuleCandidate& c : looked_at)
        if (!c.path.empty()) text += (text.empty() ? "" : ", ") + c.path;
    return text;
}

std::string ModuleSearch::not_found_text() const {
    return std::string("cannot find the effect module ") + kEffectModuleFile + " (looked at " +
           looked_at_text() + ")";
}

ModuleSearch locate_effect_module(const std::vector<ModuleCandidate>& candidates) {
    ModuleSearch search;
    for (const ModuleCandidate& c : candidates) {
        if (c.place == ModulePlace::Given) {
            if (c.path.empty()) continue;
            search.path = c.path;
            search.place = c.place;
            return search;
        }
        std::error_code ec;
        if (!c.path.empty() && fs::exists(c.path, ec)) {
            search.path = c.path;
            search.place = c.place;
            return search;
        }
        search.looked_at.push_back(c);
    }
    return search;
}

}  // namespace dwcli
