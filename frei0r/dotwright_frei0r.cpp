// The frei0r entry points of dotwright.so. The effect itself stays in its own module (Dotwright.so),
// driven through the headless host exactly as the command line drives it.
#include "frei0r/frei0r_instance.h"

#include "frontend/module_locator.h"

extern "C" {
#include <frei0r.h>  // declares the entry points without C++ guards
}

#include <dlfcn.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#ifndef DW_VERSION_MAJOR
#define DW_VERSION_MAJOR 1
#define DW_VERSION_MINOR 0
#endif

namespace fs = std::filesystem;

namespace {

static_assert(F0R_PARAM_BOOL == int(dwf0r::F0rType::Bool) &&
              F0R_PARAM_DOUBLE == int(dwf0r::F0rType::Double) &&
              F0R_PARAM_COLOR == int(dwf0r::F0rType::Color) &&
              F0R_PARAM_POSITION == int(dwf0r::F0rType::Position) &&
              F0R_PARAM_STRING == int(dwf0r::F0rType::String));

constexpr double kLongestTime = 1e7;  // seconds; about 16 weeks

// Installed: <libdir>/frei0r-1/dotwright.so finds <libdir>/dotwright/Dotwright.so or, as the packages and
// `cmake --install` lay it out, <libdir>/<multiarch>/dotwright/Dotwright.so (kept out of the frei0r folder,
// whose every module the hosts load). Then the module of this build tree.
dwcli::ModuleSearch find_module() {
    std::vector<dwcli::ModuleCandidate> candidates{
        dwcli::installed_module(reinterpret_cast<void*>(&find_module)),
        dwcli::installed_multiarch_module(reinterpret_cast<void*>(&find_module))};
#ifdef DW_DEFAULT_MODULE
    candidates.push_back(dwcli::build_tree_module(DW_DEFAULT_MODULE));
#endif
    return dwcli::locate_effect_module(candidates);
}

dwf0r::Catalogue make_catalogue() {
    dwf0r::Catalogue c;
    const dwcli::ModuleSearch search = find_module();
    c.module_path = search.path;
    try {
        if (!search.found()) throw dwhost::HostError(search.not_found_text());
        const dwhost::Host host = dwhost::Host::load(c.module_path);
        c.params = dwf0r::build_params(host);
    } catch (const std::exception& e) {
        c.error = e.what();
        c.params = dwf0r::front_end_params();  // hosts can still list the module; its frames pass through
        std::fprintf(stderr, "%s%s\n", dwf0r::kMessagePrefix, c.error.c_str());
    }
    return c;
}

// Built once, at the first f0r_init, and never changed: every instance reads it.
const dwf0r::Catalogue& catalogue() {
    static const dwf0r::Catalogue c = make_catalogue();
    return c;
}

// ffmpeg's frei0r filter hands the time in milliseconds and pads the frames' rows; every other host, as
// frei0r.h says, hands seconds and rows of the frame's width. The caller is the host's own code, so its
// library tells which.
bool called_from_libavfilter(const void* return_address, Dl_info& info) {
    info = Dl_info{};
    if (dladdr(return_address, &info) == 0 || info.dli_fname == nullptr) return false;
    return std::strstr(fs::path(info.dli_fname).filename().c_str(), "libavfilter") != nullptr;
}

bool called_from_libavfilter(const void* return_address) {
    Dl_info info{};
    return called_from_libavfilter(return_address, info);
}

// The version of the libavfilter `info` names, as avfilter_version() answers it; 0 when it cannot tell.
unsigned libavfilter_version(const Dl_info& info) {
    void* library = dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
    if (library == nullptr) return 0;
    unsigned version = 0;
    if (void* fn = dlsym(library, "avfilter_version"); fn != nullptr)
        version = reinterpret_cast<unsigned (*)()>(fn)();
    dlclose(library);
    return version;
}

std::string version_text(unsigned version) {
    return std::to_string(version >> 16) + "." + std::to_string((version >> 8) & 0xFF) + "." +
           std::to_string(version & 0xFF);
}

}  // namespace

#define DW_F0R_EXPORT __attribute__((visibility("default")))

extern "C" {

DW_F0R_EXPORT int f0r_init() {
    return catalogue().error.empty() ? 1 : 0;
}

DW_F0R_EXPORT void f0r_deinit() {}

DW_F0R_EXPORT void f0r_get_plugin_info(f0r_plugin_info_t* info) {
    info->name = "dotwright";
    info->author = "Dotwright";
    info->plugin_type = F0R_PLUGIN_TYPE_FILTER;
    info->color_model = F0R_COLOR_MODEL_RGBA8888;
    info->frei0r_version = FREI0R_MAJOR_VERSION;
    info->major_version = DW_VERSION_MAJOR;
    info->minor_version = DW_VERSION_MINOR;
    info->num_params = int(catalogue().params.size());
    info->explanation = "Halftone: redraws the frame as print with screens, element shapes and inks";
}

DW_F0R_EXPORT void f0r_get_param_info(f0r_param_info_t* info, int param_index) {
    const auto& params = catalogue().params;
    if (param_index < 0 || std::size_t(param_index) >= params.size()) return;
    const dwf0r::F0rParam& p = params[std::size_t(param_index)];
    info->name = p.name.c_str();
    info->type = int(p.type);
    info->explanation = p.explanation.c_str();
}

DW_F0R_EXPORT f0r_instance_t f0r_construct(unsigned int width, unsigned int height) {
    if (width == 0 || height == 0 || width > 65536 || height > 65536) return nullptr;
    int row_pixels = int(width);
    if (Dl_info info{}; called_from_libavfilter(__builtin_return_address(0), info)) {
        // A row stride guessed wrong shears every frame: a width whose rows are not known is refused, which
        // stops ffmpeg with this message rather than writing garbled pictures.
        const unsigned version = libavfilter_version(info);
        const std::optional<int> rows = dwf0r::ffmpeg_row_pixels(version, int(width));
        if (!rows) {
            std::fprintf(
                stderr,
                "%sframes %u pixels wide cannot be read from this ffmpeg (libavfilter %s), whose frei0r "
                "filter pads rows in a way this module does not know; scale or pad the width to a "
                "multiple of 64 pixels before the filter\n",
                dwf0r::kMessagePrefix, width, version != 0 ? version_text(version).c_str() : "?");
            return nullptr;
        }
        row_pixels = *rows;
    }
    try {
        return new dwf0r::Instance(catalogue(), int(width), int(height), row_pixels);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s%s\n", dwf0r::kMessagePrefix, e.what());
        return nullptr;
    }
}

DW_F0R_EXPORT void f0r_destruct(f0r_instance_t instance) {
    delete static_cast<dwf0r::Instance*>(instance);
}

DW_F0R_EXPORT void f0r_set_param_value(f0r_instance_t instance, f0r_param_t param, int param_index) {
    if (instance != nullptr) static_cast<dwf0r::Instance*>(instance)->set_param(param_index, param);
}

DW_F0R_EXPORT void f0r_get_param_value(f0r_instance_t instance, f0r_param_t param, int param_index) {
    if (instance != nullptr) static_cast<dwf0r::Instance*>(instance)->get_param(param_index, param);
}

DW_F0R_EXPORT void f0r_update(f0r_instance_t instance, double time, const uint32_t* inframe,
                              uint32_t* outframe) {
    if (instance == nullptr) return;
    auto* inst = static_cast<dwf0r::Instance*>(instance);
    if (called_from_libavfilter(__builtin_return_address(0))) time /= 1000.0;
    // ffmpeg turns a frame without a timestamp into a huge negative time: a still has none, and ffmpeg 5.1's
    // frei0r filter drops it from every frame whose rows it repacks (widths that are no multiple of 64
    // pixels). Such a frame renders at 0; in a clip that is worth saying, once.
    if (!std::isfinite(time) || std::fabs(time) > kLongestTime) {
        time = 0;
        inst->note_missing_time();
    }
    inst->update(time, inframe, outframe);
}

}  // extern "C"
