// dotwright: renders images and sequences through the Dotwright effect module, and lists its parameters.
#include "cli/header_command.h"
#include "cli/manual.h"
#include "cli/presets_command.h"
#include "cli/render_job.h"
#include "studio/studio_launch.h"

#include "frontend/module_locator.h"
#include "frontend/output_file.h"
#include "frontend/param_listing.h"

#include "host/dotwright_host.h"

#include <CLI/CLI.hpp>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <map>
#include <sys/ioctl.h>
#include <unistd.h>

#ifndef DW_VERSION_TEXT
// Used when the build does not define the version; it appears in --version and in the manual page.
#define DW_VERSION_TEXT "unknown"
#endif

namespace fs = std::filesystem;
using namespace dwcli;

namespace {

// What the command calls the places shared messages send its user to.
const FrontEndWords kWords{.settings = "--set", .masks = "--mask", .card_size = "--card-size"};

// The status of a run that a signal stopped: 128 + the signal, as a shell reports it (130 for Ctrl-C).
int stopped_status() {
    // SIGTERM gives 143. If a run was cancelled but no signal is on record, it counts as SIGINT.
    return 128 + (stop_signal() != 0 ? stop_signal() : SIGINT);
}

// The module named by --module, else the one beside this program (where the build keeps a copy), else the
// installed one: <prefix>/lib/<multiarch>/dotwright/ for the program in <prefix>/bin/.
std::string find_module(const std::string& given) {
    const ModuleSearch search =
        locate_effect_module({given_module(given), module_beside_program(), installed_module_of_program()});
    if (search.found()) return search.path;
    if (search.looked_at_text().empty())
        throw CliError(
            "cannot find the effect module: this program's own path is unknown; give --module PATH");
    throw CliError(search.not_found_text() + "; give --module PATH");
}

// Option values stay text here and are parsed in build_job. An empty string does not say whether
// an option was given; build_job asks the command's option count for that.
struct RenderArgs {
    std::string input, output, depth, time, frames, fps, downsample, pixel_aspect, card_size, card_depth,
        device, quality, like, save_project, cpu_path;
    std::vector<std::string> sets, masks;
    bool quiet = false;
    bool no_metadata = false;
    bool allow_outside = false;
    bool keep_finished = false;
};

RenderJob build_job(const RenderArgs& a, const CLI::App& cmd) {
    RenderJob job;
    const auto given = [&](const char* name) { return cmd.count(name) > 0; };
    const bool project = is_project_name(a.input);
    if (project && given("--like"))
        throw UsageError("give either a project file or --like IMAGE, not both");
    if (given("--like")) {
        const fs::path folder = fs::path(a.like).parent_path();
        load_project_json(project_recorded_in(a.like), a.like, folder.string(), job);
        // An image's recorded settings describe a look; where to write is never taken from them.
        job.output.clear();
        job.output_project.clear();
        job.output_folder.clear();
        job.read_files.push_back({a.like, "--like image"});
    }
    if (project)
        load_project(a.input, job);
    else if (!a.input.empty())
        job.input = a.input;
    else if (given("--like") && !job.input.empty() && !has_frame_pattern(job.input)) {
        // The input came from the image's recorded settings: a file moved since needs saying so.
        std::error_code ec;
        if (!fs::exists(job.input, ec))
            throw CliError(job.input + ": no such file; " + a.like +
                           " records it as the image it was made from. Give the image to render before --like "
                           "(dotwright render IMAGE --like " + a.like + " -o OUT)");
    }
    if (!job.input.empty() && (given("--card-size") || given("--card-depth")))
        throw UsageError(std::string(given("--card-size") ? "--card-size" : "--card-depth") +
                         " describes the test card, which is drawn only when no input image is given");

    // Command-line options override the project.
    if (given("--output") || a.allow_outside) {
        // The user chose the place: a project's folder no longer bounds it.
        job.output_project.clear();
        job.output_folder.clear();
    }
    if (given("--output")) job.output = a.output;
    if (given("--depth")) job.depth = a.depth;
    if (given("--time")) {
        job.time = parse_seconds(a.time, "time");
        job.frames.reset();
    }
    if (given("--frames")) {
        try {
            job.frames = parse_frame_range(a.frames);
        } catch (const std::invalid_argument& e) {
            throw UsageError(std::string("--frames: ") + e.what());
        }
        if (!given("--time")) job.time.reset();
    }
    // A sequence read from files without --frames (or a project's frames): the files there give the range.
    if (!job.frames && !job.time && has_frame_pattern(job.input)) {
        try {
            job.frames = frames_on_disk(job.input);
        } catch (const std::invalid_argument& e) {
            throw CliError(e.what());
        }
    }
    if (given("--fps")) job.fps = parse_fps(a.fps);
    if (given("--downsample")) parse_downsample(a.downsample, job.downsample_x, job.downsample_y);
    if (given("--pixel-aspect"))
        parse_pixel_aspect(a.pixel_aspect, job.pixel_aspect_num, job.pixel_aspect_den);
    if (given("--card-size")) parse_card_size(a.card_size, job.card);
    if (given("--card-depth")) job.card.depth = parse_card_depth(a.card_depth);
    if (given("--device")) job.device = parse_device(a.device);
    if (given("--quality")) job.quality = parse_quality(a.quality);
    if (a.no_metadata) job.record_settings = false;
    job.keep_finished = a.keep_finished;
    for (const auto& m : a.masks) {
        const auto masks = load_masks(m);
        job.masks.insert(job.masks.end(), masks.begin(), masks.end());
        job.read_files.push_back({m, "masks file"});
    }
    // A --set replaces the project's setting of the same parameter; several --set of keyframes add up.
    std::vector<ParamSetting> from_command_line;
    for (const auto& s : a.sets) {
        const auto [name, value] = split_assignment(s, kWords);
        merge_setting(from_command_line, parse_setting_text(name, value, kWords.settings));
    }
    for (auto& s : from_command_line) {
        std::erase_if(job.settings, [&](const ParamSetting& p) { return p.name == s.name; });
        job.settings.push_back(std::move(s));
    }
    if (job.output.empty())
        throw UsageError("no output file: give -o OUT.png (or \"output\" in the project)");
    if (!a.save_project.empty()) job.other_outputs.push_back({a.save_project, "saved project"});
    return job;
}

// Writes `text` to `path` through a temporary file.
void write_text_file(const std::string& path, const std::string& text) {
    write_file_atomically(path, [&](OutputFile& out) {
        out.expect(text.size());
        if (!out.write(text.data(), text.size())) out.fail("cannot write");
    });
}

// The processor's render pass, for benchmarks: the effect module reads DW_CPU_PATH when it first renders.
void select_cpu_path(const std::string& name) {
    static const char* const kPaths[] = {"auto", "reference", "x86-64", "x86-64-v2", "x86-64-v3", "x86-64-v4"};
    // Only a name from the table reaches the environment, where it replaces a value the user may
    // have set. "auto" is stored like the others.
    for (const char* p : kPaths)
        if (name == p) {
            ::setenv("DW_CPU_PATH", p, 1);
            return;
        }
    throw UsageError("--cpu-path: \"" + name +
                     "\" is not a render path (auto, reference, x86-64, x86-64-v2, x86-64-v3 or x86-64-v4)");
}

int run_render_command(const RenderArgs& a, const CLI::App& cmd, const std::string& module) {
    if (cmd.count("--cpu-path") > 0) select_cpu_path(a.cpu_path);
    RenderJob job = build_job(a, cmd);
    dwhost::Host host = dwhost::Host::load(find_module(module));

    const bool terminal = isatty(STDERR_FILENO) && !a.quiet;
    RenderReport report;
    report.abort = [] { return stop_signal() != 0; };
    long frames_written = 0, frames_kept = 0;
    bool line_open = false;
    report.progress = [&](long done, long total, long frame) {
        if (!terminal) return;
        std::fprintf(stderr, "\rframe %ld  %ld/%ld (%3ld%%)", frame, done, total, done * 100 / total);
        line_open = done != total;
        if (!line_open) std::fputc('\n', stderr);
        std::fflush(stderr);
    };
    if (terminal && !job.frames) {
        // A still shows its rows once it has taken longer than a second (DOTWRIGHT_PROGRESS_DELAY seconds).
        double delay = 1.0;
        if (const char* d = std::getenv("DOTWRIGHT_PROGRESS_DELAY")) delay = std::max(0.0, std::atof(d));
        const auto start = std::chrono::steady_clock::now();
        report.rows = [&, start, delay](int done, int total) {
            const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
            if (!line_open && spent.count() < delay) return;
            std::fprintf(stderr, "\rrendering %s  %3d%% of %d rows", job.output.c_str(), done * 100 / total,
                         total);
            line_open = done != total;
            if (!line_open) std::fputc('\n', stderr);
            std::fflush(stderr);
        };
    }
    report.warning = [&](const std::string& text) {
        if (!a.quiet) std::fprintf(stderr, "dotwright: warning: %s\n", text.c_str());
    };
    report.written_as = [&](const std::string& path, const dwhost::Image& image, OutputDepth stored) {
        ++frames_written;
        if (!job.frames && !a.quiet)
            std::printf("wrote %s (%d x %d, %s)\n", path.c_str(), image.width, image.height,
                        output_depth_name(stored));
    };
    report.kept = [&](const std::string& path) {
        ++frames_kept;
        if (!job.frames && !a.quiet)
            std::printf("kept %s (it already records this render's settings)\n", path.c_str());
    };
    try {
        run_render(host, job, report, kWords);
    } catch (...) {
        if (line_open) std::fputc('\n', stderr);
        throw;
    }
    if (job.frames && !a.quiet) {
        std::printf("wrote %ld frame%s to %s", frames_written, frames_written == 1 ? "" : "s",
                    job.output.c_str());
        if (frames_kept > 0) std::printf(" (kept %ld already there with these settings)", frames_kept);
        std::printf("\n");
    }
    if (!a.save_project.empty()) {
        Json project = recorded_project(host, job, job.input, job.time.value_or(0.0));
        if (job.frames) {
            project.erase("time");
            project["frames"] = Json::array({job.frames->first, job.frames->last});
        }
        std::error_code ec;
        const fs::path out = fs::absolute(job.output, ec);
        project["output"] = ec ? job.output : out.lexically_normal().string();
        write_text_file(a.save_project, project.dump(2) + "\n");
        if (!a.quiet) std::printf("saved the project to %s\n", a.save_project.c_str());
    }
    return 0;
}

int run_info_command(const std::string& image, bool json, const std::string& save_project) {
    if (!save_project.empty()) check_distinct_files({{image, "image"}}, {{save_project, "saved project"}});
    // The header alone: the size and depth the pixels would have, without decoding them.
    const ImageHeader raster = read_image_header(image);
    const ImageFormat& format = *raster.format;
    const char* stored_depth = raster.half_float ? "half" : depth_name(raster.depth);  // as the file stores it
    const std::string text = read_image_settings(image);
    // A TIFF description or JPEG comment written by another program is not an error here, just no settings.
    std::optional<Json> project;
    if (!text.empty()) {
        try {
            project = project_recorded_in(image);
        } catch (const JsonTooDeep&) {
            throw;  // too deep to read is worth saying, not passing off as no settings
        } catch (const CliError&) {
        }
    }
    if (json) {
        Json doc{{"file", image},
                 {"format", format.name},
                 {"width", raster.width},
                 {"height", raster.height},
                 {"depth", stored_depth}};
        doc["settings"] = project ? *project : Json();
        std::printf("%s\n", doc.dump(2).c_str());
    } else {
        std::printf("%s: %s, %d x %d, %s\n", image.c_str(), format.name, raster.width, raster.height, stored_depth);
        if (project)
            std::printf("recorded settings:\n%s\n", project->dump(2).c_str());
        else
            std::printf("records no dotwright settings\n");
    }
    if (!save_project.empty()) {
        if (!project) throw CliError(image + ": the image records no dotwright settings to save");
        write_text_file(save_project, project->dump(2) + "\n");
    }
    return 0;
}

// Width to fill on standard output: $COLUMNS when it holds a width, else the terminal's, else 80.
int output_columns() {
    if (const char* env = std::getenv("COLUMNS")) {
        char* end = nullptr;
        const long n = std::strtol(env, &end, 10);
        if (end != env && *end == '\0' && n > 0 && n < 100000) return int(n);
    }
    winsize ws{};
    if (isatty(STDOUT_FILENO) && ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
    return 80;
}

struct ParamsArgs {
    bool json = false, markdown = false, man = false, completion = false;
    std::string output;
    std::vector<std::string> sets;
};

int run_params_command(const ParamsArgs& a, const std::string& module, const CLI::App& app) {
    if (int(a.json) + int(a.markdown) + int(a.man) + int(a.completion) > 1)
        throw UsageError("choose one of --json, --markdown, --man and --bash-completion");
    const bool json = a.json, markdown = a.markdown;
    const std::string& output = a.output;
    const std::vector<std::string>& sets = a.sets;
    dwhost::Host host = dwhost::Host::load(find_module(module));
    // The enabled states shown are the effect's answer to these settings, as the panel would show them.
    std::vector<ParamSetting> settings;
    for (const auto& s : sets) {
        const auto [name, value] = split_assignment(s, kWords);
        merge_setting(settings, parse_setting_text(name, value, kWords.settings));
    }
    apply_settings(host, settings, kWords);
    host.update_params_ui();
    std::string text = json         ? params_json(host).dump(2) + "\n"
                       : markdown   ? params_markdown(host)
                       : a.man      ? man_page(app, host, DW_VERSION_TEXT)
                       : a.completion ? bash_completion(app, host)
                                    : params_text(host, output.empty() ? output_columns() : 80);
    if (output.empty()) {
        std::fwrite(text.data(), 1, text.size(), stdout);
        return 0;
    }
    write_text_file(output, text);
    return 0;
}

int run_header_command(const HeaderArgs& args, const std::string& module) {
    // The option is marked as required, but that only proves it was given; an empty text such as
    // -o "" is caught here.
    if (args.output.empty()) throw CliError("header: give the output image with -o FILE.png");
    // The theme goes in as a host option while the module loads, so it cannot be changed for this
    // host by the drawing call that follows.
    dwhost::Host host = dwhost::Host::load(find_module(module), header_host_options(args.theme));
    const dwhost::RgbaImage img = draw_header(host, args);
    std::printf("wrote %s (%d x %d)\n", args.output.c_str(), img.width, img.height);
    return 0;
}

int run_presets_command(bool json, const std::string& output, const std::string& module) {
    if (!output.empty() && &format_for_path(output) != &format_named("png"))
        throw CliError(output + ": the swatch sheet is written as PNG (name it .png)");
    dwhost::Host host = dwhost::Host::load(find_module(module));
    const std::vector<ColorPreset> list = color_presets(host);
    const std::string text = json ? presets_json(list).dump(2) + "\n" : presets_text(list);
    std::fwrite(text.data(), 1, text.size(), stdout);
    if (!output.empty()) {
        const Raster sheet = preset_swatches(list);
        write_image(output, sheet, OutputDepth::U8);
        if (!json) std::printf("wrote %s (%d x %d, one row per preset in the order above)\n", output.c_str(),
                               sheet.width, sheet.height);
    }
    return 0;
}

struct StudioArgs {
    std::string input, port, device;
    bool open = false;
};

// Serves the studio page until Ctrl-C (or SIGTERM), which ends it normally. The studio is a module of its
// own (the server and the HTTP library it needs), loaded here only: beside this program in the build,
// in <prefix>/lib/<multiarch>/dotwright/ when installed.
int run_studio_command(const StudioArgs& a, const CLI::App& cmd, const std::string& module) {
    const std::string effect = find_module(module);
    const int device = cmd.count("--device") > 0 ? static_cast<int>(parse_device(a.device)) : -1;
    const ModuleSearch search = locate_effect_module(
        {module_beside_program(DW_STUDIO_MODULE_FILE), installed_module_of_program(DW_STUDIO_MODULE_FILE)});
    if (!search.found())
        throw CliError(std::string("cannot find the studio module " DW_STUDIO_MODULE_FILE " (looked at ") +
                       search.looked_at_text() + "); is the dotwright package complete?");
    // Never unloaded: the server's threads are gone when the entry returns, but the C++ runtime may keep
    // pointers into the module until the process ends.
    void* studio = dlopen(search.path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (studio == nullptr) {
        const char* why = dlerror();
        throw CliError("cannot load the studio module " + search.path + ": " + (why ? why : "unknown error"));
    }
    const auto serve = reinterpret_cast<StudioServeFn>(dlsym(studio, DW_STUDIO_ENTRY));
    if (serve == nullptr) throw CliError(search.path + " is not the studio module: it has no " DW_STUDIO_ENTRY);
    char error[2048] = "";
    StudioLaunch launch{};
    launch.version = DW_STUDIO_LAUNCH_VERSION;
    launch.module_path = effect.c_str();
    launch.input = a.input.c_str();
    launch.port = cmd.count("--port") > 0 ? a.port.c_str() : nullptr;
    launch.device = device;
    launch.open_browser = a.open ? 1 : 0;
    launch.pixel_limit = pixel_limit();
    launch.upload_pixels_given = cmd.count("--max-pixels") > 0 ? 1 : 0;
    launch.settings_word = kWords.settings.c_str();
    launch.masks_word = kWords.masks.c_str();
    launch.card_size_word = kWords.card_size.c_str();
    launch.error = error;
    launch.error_size = sizeof error;
    const int status = serve(&launch);
    if (status != 0) std::fprintf(stderr, "dotwright: %s\n", error[0] != '\0' ? error : "the studio failed");
    return status;
}

// "render, params, header, info, presets and studio": every command, in the order --help lists them.
std::string command_list(const CLI::App& app) {
    const auto subs = app.get_subcommands({});
    std::string list;
    for (std::size_t i = 0; i < subs.size(); ++i)
        list += (i == 0 ? "" : i + 1 == subs.size() ? " and " : ", ") + subs[i]->get_name();
    return list;
}

// CLI11's text for a parse error as one sentence of ours: first letter small, no trailing period.
std::string usage_sentence(const CLI::ParseError& e, const CLI::App& app, int argc, char** argv) {
    std::string text = e.what();
    // A first word that is no command (CLI11 only says one is required).
    if (app.get_subcommands().empty() && argc > 1 && argv[1][0] != '-')
        return std::string("unknown command \"") + argv[1] + "\" (the commands are " + command_list(app) +
               "; see \"dotwright --help\")";
    // "--output: At Most 1 required but received 2"
    const std::size_t twice = text.find(": At Most 1 required but received ");
    if (twice != std::string::npos)
        text = text.substr(0, twice) + " is given " + text.substr(twice + 34) + " times; give it once";
    while (!text.empty() && (text.back() == '\n' || text.back() == '.' || text.back() == ' ')) text.pop_back();
    if (!text.empty()) text[0] = char(std::tolower(static_cast<unsigned char>(text[0])));
    for (auto& c : text)
        if (c == '\n') c = ' ';
    std::string where = "dotwright";
    for (const CLI::App* sub : app.get_subcommands()) where += " " + sub->get_name();
    return text + " (see \"" + where + " --help\")";
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Renders images and image sequences through the Dotwright halftone effect."};
    app.name("dotwright");
    app.set_version_flag("--version", std::string("dotwright ") + DW_VERSION_TEXT);
    app.require_subcommand(1);

    RenderArgs ra;
    std::string module;
    CLI::App* render =
        app.add_subcommand("render", "Render a still or a frame sequence (or a project file).");
    render->add_option("input", ra.input,
                       "Input image (PNG, OpenEXR, JPEG, TIFF or WebP; #### for frame numbers) or project "
                       "(.json); none: the test card");
    render->add_option("-o,--output", ra.output,
                       "Output image (.png, .exr, .jpg, .tif or .webp; #### for frame numbers)");
    render->add_option("--set", ra.sets, "Parameter value: \"Name=Value\" or keyframes \"Name=v1@t1;v2@t2\"")
        ->allow_extra_args(false);
    render->add_option("--mask", ra.masks, "Masks file (JSON); may be given more than once")
        ->allow_extra_args(false);
    render->add_option("--time", ra.time, "Time of a still, in seconds (default 0)");
    render->add_option("--frames", ra.frames,
                       "Frame range A-B of a sequence (frame f is at f / fps seconds); default: the input frames on disk");
    render->add_option("--fps", ra.fps, "Frames per second (default 24)");
    render->add_option("--downsample", ra.downsample, "Render at 1/N resolution as a preview does: N or NxM");
    render->add_option("--pixel-aspect", ra.pixel_aspect, "Layer pixel aspect ratio, e.g. 10/11 or 0.9");
    render->add_option("--depth", ra.depth,
                       "Output depth: 8 or 16 for PNG; half or float for OpenEXR; 8, 16 or float for TIFF; 8 for "
                       "JPEG and WebP");
    render->add_option("--quality", ra.quality, "JPEG quality 1-100 (default 90); WebP: lossy at this quality "
                                                "(default lossless)");
    render->add_flag("--no-metadata", ra.no_metadata, "Do not record the settings in the written images");
    render->add_option("--like", ra.like, "Render with the settings an image records (see dotwright info)");
    render->add_option("--save-project", ra.save_project, "Also save this render as a project file (JSON)");
    render->add_flag("--allow-outside", ra.allow_outside,
                     "Let a project file write its output outside the project's own folder");
    render->add_flag("--continue", ra.keep_finished,
                     "Keep outputs that already record this render's settings (finish a stopped sequence)");
    render->add_option("--card-size", ra.card_size, "Size of the test card, WIDTHxHEIGHT (default 800x450)");
    render->add_option("--card-depth", ra.card_depth, "Depth of the test card: 8, 16 or float (default 8)");
    std::string max_pixels;
    render->add_option("--max-pixels", max_pixels,
                       "Largest image read or rendered, in pixels (default 268435456, 16384 x 16384)");
    render->add_option("--device", ra.device, "Render on cpu (default) or opencl");
    render->add_option(
        "--module", module,
        "Path of the effect module (default: " + std::string(kEffectModuleFile) + " beside this program)");
    render->add_flag("-q,--quiet", ra.quiet, "Print nothing but errors");
    // Hidden: renders with the per-pixel reference pass (or one instruction-set variant) for benchmarks.
    render->add_option("--cpu-path", ra.cpu_path, "Processor render pass")->group("");

    ParamsArgs pa;
    CLI::App* params = app.add_subcommand("params", "List every parameter of the effect.");
    params->add_flag("--json", pa.json, "Print JSON");
    params->add_flag("--markdown", pa.markdown, "Print the Markdown of docs/parameters.md");
    params->add_flag("--man", pa.man, "Print the manual page dotwright(1) (troff)");
    params->add_flag("--bash-completion", pa.completion, "Print the bash completion script");
    params->add_option("-o,--output", pa.output, "Write to this file instead of the standard output");
    params->add_option("--module", module, "Path of the effect module");
    params->add_option("--set", pa.sets, "Setting the listed control states follow: \"Name=Value\"")
        ->allow_extra_args(false);

    HeaderArgs header_args;
    CLI::App* header = app.add_subcommand("header", "Draw the effect's header control as the panel does.");
    header->add_option("-o,--output", header_args.output, "Output image (.png or .exr)")->required();
    header->add_option("--scale", header_args.scale, "Display pixels per panel pixel: 1 (default), 1.5 or 2");
    header->add_option("--theme", header_args.theme, "Panel colours: dark (default) or light");
    header->add_option("--module", module, "Path of the effect module");

    std::string info_image, info_save;
    bool info_json = false;
    CLI::App* info = app.add_subcommand("info", "Show an image's format and the settings it records.");
    info->add_option("image", info_image, "The image")->required();
    info->add_flag("--json", info_json, "Print JSON");
    info->add_option("--save-project", info_save, "Save the recorded settings as a project file (JSON)");
    info->add_option("--max-pixels", max_pixels, "Largest image read, in pixels (default 268435456)");

    std::string presets_out;
    bool presets_json = false;
    CLI::App* presets = app.add_subcommand("presets", "List the colour presets with their colour mode and inks.");
    presets->add_flag("--json", presets_json, "Print JSON");
    presets->add_option("-o,--output", presets_out, "Also draw a swatch sheet of the presets (PNG)");
    presets->add_option("--module", module, "Path of the effect module");

    StudioArgs sa;
    CLI::App* studio =
        app.add_subcommand("studio", "Serve a live preview page on this machine for choosing a look in a browser.");
    studio->add_option("input", sa.input, "Image or project (.json) to start with; none: the test card");
    studio->add_option("--port", sa.port, "Port on 127.0.0.1 (default: a free one)");
    studio->add_flag("--open", sa.open, "Open the page in the desktop's browser");
    studio->add_option("--device", sa.device, "Render on cpu (default) or opencl");
    studio->add_option("--max-pixels", max_pixels,
                       "Largest image read, the page's uploads included, in pixels (default 268435456; images "
                       "opened in the page: 40000000)");
    studio->add_option("--module", module, "Path of the effect module");

    // Value words for --help and the manual page.
    const std::map<std::string, std::string> value_words = {
        {"input", "FILE"},     {"output", "FILE"},       {"mask", "FILE"},        {"like", "IMAGE"},
        {"save-project", "FILE"}, {"module", "PATH"},   {"set", "\"NAME=VALUE\""}, {"time", "SECONDS"},
        {"frames", "A-B"},     {"fps", "N"},             {"downsample", "N|NxM"}, {"pixel-aspect", "RATIO"},
        {"depth", "DEPTH"},    {"quality", "1-100"},     {"card-size", "WxH"},    {"card-depth", "DEPTH"},
        {"max-pixels", "N"},   {"device", "cpu|opencl"}, {"scale", "1|1.5|2"},  {"theme", "dark|light"}, {"image", "FILE"},
        {"port", "N"}};
    for (CLI::App* sub : {render, params, header, info, presets, studio})
        for (CLI::Option* opt : sub->get_options()) {
            const std::string name = opt->get_lnames().empty() ? opt->get_name() : opt->get_lnames().front();
            const auto w = value_words.find(name);
            if (w != value_words.end() && opt->get_type_size() != 0) opt->type_name(w->second);
        }

    // Every option is given at most once (a repeated -o is a mistake, not "the last one wins"); --set and
    // --mask collect.
    for (CLI::App* sub : {render, params, header, info, presets, studio})
        for (CLI::Option* opt : sub->get_options())
            if (opt->get_expected_max() <= 1 && opt->get_name() != "--help")
                opt->multi_option_policy(CLI::MultiOptionPolicy::Throw);

    // "dotwright help" and "dotwright help COMMAND" as the --help of the program or of the command.
    if (argc >= 2 && std::string(argv[1]) == "help") {
        if (argc == 2) return std::fputs(app.help().c_str(), stdout), 0;
        for (const CLI::App* sub : app.get_subcommands({}))
            if (argc == 3 && sub->get_name() == argv[2]) return std::fputs(sub->help().c_str(), stdout), 0;
        std::fprintf(stderr, "dotwright: help for \"%s\": no such command (the commands are %s)\n", argv[2],
                     command_list(app).c_str());
        return 2;
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        std::fprintf(stderr, "dotwright: %s\n", usage_sentence(e, app, argc, argv).c_str());
        return 2;
    }

    set_pixel_limit_option("--max-pixels");
    try {
        if (render->count("--max-pixels") > 0 || info->count("--max-pixels") > 0 || studio->count("--max-pixels") > 0)
            set_pixel_limit(parse_max_pixels(max_pixels));
        // A command that writes files stops at the next check instead of at once, so that nothing is left
        // half-written (the studio takes the signals its own way).
        if (render->parsed() || header->parsed() || (info->parsed() && !info_save.empty()) ||
            (presets->parsed() && !presets_out.empty()) || (!studio->parsed() && !pa.output.empty()))
            install_stop_signals();
        if (render->parsed()) return run_render_command(ra, *render, module);
        if (header->parsed()) return run_header_command(header_args, module);
        if (info->parsed()) return run_info_command(info_image, info_json, info_save);
        if (presets->parsed()) return run_presets_command(presets_json, presets_out, module);
        if (studio->parsed()) return run_studio_command(sa, *studio, module);
        return run_params_command(pa, module, app);
    } catch (const UsageError& e) {
        std::fprintf(stderr, "dotwright: %s\n", e.what());
        return 2;
    } catch (const WriteInterrupted& e) {
        std::fprintf(stderr, "dotwright: %s\n", e.what());
        return stopped_status();
    } catch (const dwhost::HostError& e) {
        // A stop asked for while the effect renders reaches us as the effect's cancelled render; no file
        // takes its name after that (frames of a sequence written before it stay, and say so as written).
        if (e.code() == dwhost::kCancelledCode && stop_signal() != 0) {
            std::fprintf(stderr, "dotwright: cancelled; the file being rendered was not written\n");
            return stopped_status();
        }
        std::fprintf(stderr, "dotwright: %s\n", e.what());
        return e.code() == dwhost::kCancelledCode ? stopped_status() : 1;
    } catch (const std::bad_alloc&) {
        // Allocations that can be large say what they needed; this is any other one.
        std::fprintf(stderr, "dotwright: not enough memory to go on\n");
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "dotwright: %s\n", e.what());
        return 1;
    }
}
