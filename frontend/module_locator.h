// Finding the effect module a front end loads: each front end lists the places it may be, in its own
// order, and gets one answer naming the place taken, or every place looked at.
#pragma once

#include <string>
#include <vector>

namespace dwcli {

// The effect module's file name on this system.
constexpr const char* kEffectModuleFile = "Dotwright.so";

// Where a candidate comes from.
enum class ModulePlace {
    Given,          // named by the user: taken as it is, loading it says what is wrong with it
    BesideProgram,  // beside the running program (the command's install, and the build's copy)
    Installed,      // <libdir>/dotwright/ beside the folder of the module (or program) that asks
    BuildTree,      // the module of the build this front end came from
};

struct ModuleCandidate {
    ModulePlace place = ModulePlace::Given;
    std::string path;  // empty: the place could not be worked out (or, for Given, nothing was given)
};

// The module named by the user; an empty name gives nothing, and the search goes on.
ModuleCandidate given_module(const std::string& path);
// kEffectModuleFile (or another of this project's modules, `file`) beside the running program.
ModuleCandidate module_beside_program(const char* file = kEffectModuleFile);
// <libdir>/dotwright/kEffectModuleFile for a module loaded from <libdir>/<folder>/: `address` is any
// function or object of the module that asks. Links in the module's own path are followed first, so a
// linked module finds the effect beside the file it stands for.
ModuleCandidate installed_module(const void* address);
// Where the packages and `cmake --install` put the effect: <prefix>/lib/<multiarch>/dotwright/, for a
// program in <prefix>/bin/ ...
ModuleCandidate installed_module_of_program(const char* file = kEffectModuleFile);
// ... and for a module loaded from <prefix>/lib/<folder>/ (the frei0r folder lib/frei0r-1 is not
// multiarch). Links are followed as for installed_module.
ModuleCandidate installed_multiarch_module(const void* address);
ModuleCandidate build_tree_module(const std::string& path);

struct ModuleSearch {
    std::string path;                        // the module taken; empty when no candidate holds one
    ModulePlace place = ModulePlace::Given;  // the candidate it came from
    std::vector<ModuleCandidate> looked_at;  // every candidate looked at in vain, in order

    bool found() const { return !path.empty(); }
    // "A, B": the places looked at (places that could not be worked out left out).
    std::string looked_at_text() const;
    // "cannot find the effect module Dotwright.so (looked at A, B)".
    std::string not_found_text() const;
};

// The first candidate, in the caller's order, that holds a module: a given name as it is, any other place
// when a file is there.
ModuleSearch locate_effect_module(const std::vector<ModuleCandidate>& candidates);

}  // namespace dwcli
