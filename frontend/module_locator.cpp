/*
 * Builds candidate paths for the effect module and picks the first usable one. The builder
 * functions work from the running program's folder, from the folder of the module that holds a
 * given address, or from a path passed in. A place that cannot be worked out becomes a candidate
 * with an empty path, not an error. locate_effect_module then tries the candidates in the caller's
 * order, and the ModuleSearch it returns can word the failure.
 */
#include "frontend/module_locator.h"

#include <dlfcn.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace dwcli {

ModuleCandidate given_module(const std::string& path) {
    return {ModulePlace::Given, path};
}

namespace {

// The multiarch folder below lib/ ("x86_64-linux-gnu"); empty where the build knows none.
fs::path multiarch_folder() {
#ifdef DW_LIBRARY_ARCH
    return DW_LIBRARY_ARCH;
#else
    return {};
#endif
}

// The folder of the running program; empty when its path is unknown.
fs::path program_folder() {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : self.parent_path();
}

// The folder of the module holding `address`, links followed; empty when the loader cannot say.
fs::path module_folder(const void* address) {
    Dl_info info{};
    if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) return {};
    std::error_code ec;
    const fs::path self = fs::canonical(info.dli_fname, ec);
    // When the links cannot be resolved, the folder comes from the name the loader reported.
    return ec ? fs::path(info.dli_fname).parent_path() : self.parent_path();
}

// `libdir`/dotwright/`file`; nothing when `libdir` could not be worked out.
ModuleCandidate effect_in(const fs::path& libdir, const char* file = kEffectModuleFile) {
    if (libdir.empty()) return {ModulePlace::Installed, {}};
    return {ModulePlace::Installed, (libdir / "dotwright" / file).lexically_normal().string()};
}

}  // namespace

ModuleCandidate module_beside_program(const char* file) {
    const fs::path folder = program_folder();
    if (folder.empty()) return {ModulePlace::BesideProgram, {}};
    return {ModulePlace::BesideProgram, (folder / file).string()};
}

ModuleCandidate installed_module(const void* address) {
    const fs::path folder = module_folder(address);
    // One level up from the asking module: /usr/lib/foo/x.so leads to
    // /usr/lib/dotwright/Dotwright.so.
    return effect_in(folder.empty() ? folder : folder.parent_path());
}

ModuleCandidate installed_module_of_program(const char* file) {
    const fs::path folder = program_folder();
    // An empty folder must stay empty: appending "lib" to it would give a relative path, looked up
    // in the current directory.
    return effect_in(folder.empty() ? folder : folder.parent_path() / "lib" / multiarch_folder(), file);
}

ModuleCandidate installed_multiarch_module(const void* address) {
    const fs::path folder = module_folder(address);
    return effect_in(folder.empty() ? folder : folder.parent_path() / multiarch_folder());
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
            // An empty given name is passed over without being recorded in looked_at.
            if (c.path.empty()) continue;
            search.path = c.path;
            search.place = c.place;
            return search;
        }
        std::error_code ec;
        // With the error code, a path that cannot be examined counts as not there and the search
        // goes on.
        if (!c.path.empty() && fs::exists(c.path, ec)) {
            search.path = c.path;
            search.place = c.place;
            return search;
        }
        search.looked_at.push_back(c);
    }
    // The path is empty here and place still holds its default, Given, so callers must test
    // found() before they use place.
    return search;
}

}  // namespace dwcli
