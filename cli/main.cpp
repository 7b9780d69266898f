// dotwright: renders images and sequences through the Dotwright effect module, and lists its parameters.
#include "header_command.h"
#include "param_listing.h"
#include "render_job.h"

#include "dotwright_host.h"

#include <CLI/CLI.hpp>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <unistd.h>

#ifndef DW_VERSION_TEXT
#define DW_VERSION_TEXT "unknown"
#endif

namespace fs = std::filesystem;
using namespace dwcli;

namespace {

constexpr const char* kModuleName = "Dotwright.so";

std::atomic<bool> g_interrupted{false};

extern "C" void on_interrupt(int) {
    g_interrupted.store(true);
}

// The module named by --module, else the one beside this program, else the one of the build tree.
std::string find_module(const std::string& given) {
    if (!given.empty()) return given;
    std::vector<std::string> tried;
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        const fs::path beside = self.parent_path() / kModuleName;
        if (fs::exists(beside, ec)) return beside.string();
        tried.push_back(beside.string());
    }
#ifdef DW_DEFAULT_MODULE
    if (fs::exists(DW_DEFAULT_MODULE, ec)) return DW_DEFAULT_MODULE;
    tried.push_back(DW_DEFAULT_MODULE);
#endif
    std::string list;
    for (const auto& t : tried) list += (list.empty() ? "" : ", ") + t;
    throw CliError("cannot find the effect module " + std::string(kModuleName) + " (looked at " + list +
                   "); give --module PATH");
}

struct RenderArgs {
    std::string input, output, depth, time, frames, fps, downsample, pixel_aspect, card_size, card_depth,
        device;
    std::vector<std::string> sets, masks;
    bool quiet = false;
};

RenderJob build_job(const RenderArgs& a, const CLI::App& cmd) {
    RenderJob job;
    const auto given = [&](const char* name) { return cmd.count(name) > 0; };
    std::string lower_input = a.input;
    for (auto& c : lower_input) c = char(std::tolower(static_cast<unsigned char>(c)));
    const bool project = lower_input.size() > 5 && lower_input.ends_with(".json");
    if (project)
        load_project(a.input, job);
    else
        job.input = a.input;

    // Command-line options override the project.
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
            throw CliError(e.what());
        }
        if (!given("--time")) job.time.reset();
    }
    if (given("--fps")) job.fps = parse_fps(a.fps);
    if (given("--downsample")) parse_downsample(a.downsample, job.downsample_x, job.downsample_y);
    if (given("--pixel-aspect"))
        parse_pixel_aspect(a.pixel_aspect, job.pixel_aspect_num, job.pixel_aspect_den);
    if (given("--card-size")) parse_card_size(a.card_size, job.card);
    if (given("--card-depth")) job.card.depth = parse_card_depth(a.card_depth);
    if (given("--device")) job.device = parse_device(a.device);
    for (const auto& m : a.masks) {
        const auto masks = load_masks(m);
        job.masks.insert(job.masks.end(), masks.begin(), masks.end());
    }
    // A --set replaces the project's setting of the same parameter; several --set of keyframes add up.
    std::vector<ParamSetting> from_command_line;
    for (const auto& s : a.sets) {
        const auto [name, value] = split_assignment(s);
        merge_setting(from_command_line, parse_setting_text(name, value, "--set"));
    }
    for (auto& s : from_command_line) {
        std::erase_if(job.settings, [&](const ParamSetting& p) { return p.name == s.name; });
        job.settings.push_back(std::move(s));
    }
    return job;
}

int run_render_command(const RenderArgs& a, const CLI::App& cmd, const std::string& module) {
    RenderJob job = build_job(a, cmd);
    dwhost::Host host = dwhost::Host::load(find_module(module));

    const bool terminal = isatty(STDERR_FILENO) && !a.quiet;
    RenderReport report;
    report.abort = [] { return g_interrupted.load(); };
    long frames_written = 0;
    report.progress = [&](long done, long total, long frame) {
        if (!terminal) return;
        std::fprintf(stderr, "\rframe %ld  %ld/%ld (%3ld%%)", frame, done, total, done * 100 / total);
        if (done == total) std::fputc('\n', stderr);
        std::fflush(stderr);
    };
    report.written = [&](const std::string& path, const dwhost::Image& image) {
        ++frames_written;
        if (!job.frames && !a.quiet)
            std::printf("wrote %s (%d x %d, %s)\n", path.c_str(), image.width, image.height,
                        dwhost::depth_name(image.depth));
    };
    std::signal(SIGINT, on_interrupt);
    try {
        run_render(host, job, report);
    } catch (...) {
        if (terminal && job.frames && frames_written > 0) std::fputc('\n', stderr);
        throw;
    }
    if (job.frames && !a.quiet) std::printf("wrote %ld frames to %s\n", frames_written, job.output.c_str());
    return 0;
}

int run_params_command(bool json, bool markdown, const std::string& output, const std::string& module,
                       const std::vector<std::string>& sets) {
    if (json && markdown) throw CliError("choose one of --json and --markdown");
    dwhost::Host host = dwhost::Host::load(find_module(module));
    // The enabled states shown are the effect's answer to these settings, as the panel would show them.
    std::vector<ParamSetting> settings;
    for (const auto& s : sets) {
        const auto [name, value] = split_assignment(s);
        merge_setting(settings, parse_setting_text(name, value, "--set"));
    }
    apply_settings(host, settings);
    host.update_params_ui();
    std::string text = json       ? params_json(host).dump(2) + "\n"
                       : markdown ? params_markdown(host)
                                  : params_text(host);
    if (output.empty()) {
        std::fwrite(text.data(), 1, text.size(), stdout);
        return 0;
    }
    write_file_atomically(output, [&](const std::string& temp) {
        std::FILE* f = std::fopen(temp.c_str(), "wb");
        if (!f) throw CliError(output + ": cannot create");
        const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
        if ((std::fclose(f) != 0) || !ok) throw CliError(output + ": cannot write");
    });
    return 0;
}

int run_header_command(const HeaderArgs& args, const std::string& module) {
    if (args.output.empty()) throw CliError("header: give the output image with -o FILE.png");
    dwhost::Host host = dwhost::Host::load(find_module(module), header_host_options(args.theme));
    const dwhost::RgbaImage img = draw_header(host, args);
    std::printf("wrote %s (%d x %d)\n", args.output.c_str(), img.width, img.height);
    return 0;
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
    render->add_option(
        "input", ra.input,
        "Input image (.png, .exr; #### for frame numbers) or project (.json); none: the test card");
    render->add_option("-o,--output", ra.output, "Output image (.png or .exr; #### for frame numbers)");
    render->add_option("--set", ra.sets, "Parameter value: \"Name=Value\" or keyframes \"Name=v1@t1;v2@t2\"")
        ->allow_extra_args(false);
    render->add_option("--mask", ra.masks, "Masks file (JSON); may be given more than once")
        ->allow_extra_args(false);
    render->add_option("--time", ra.time, "Time of a still, in seconds (default 0)");
    render->add_option("--frames", ra.frames,
                       "Frame range A-B of a sequence (frame f is at f / fps seconds)");
    render->add_option("--fps", ra.fps, "Frames per second (default 24)");
    render->add_option("--downsample", ra.downsample, "Render at 1/N resolution as a preview does: N or NxM");
    render->add_option("--pixel-aspect", ra.pixel_aspect, "Layer pixel aspect ratio, e.g. 10/11 or 0.9");
    render->add_option("--depth", ra.depth, "Output depth: 8 or 16 for PNG, half or float for OpenEXR");
    render->add_option("--card-size", ra.card_size, "Size of the test card, WIDTHxHEIGHT (default 800x450)");
    render->add_option("--card-depth", ra.card_depth, "Depth of the test card: 8, 16 or float (default 8)");
    render->add_option("--device", ra.device, "Render on cpu (default) or opencl");
    render->add_option("--module", module,
                       "Path of the effect module (default: " + std::string(kModuleName) +
                           " beside this program or in its build tree)");
    render->add_flag("-q,--quiet", ra.quiet, "Print nothing but errors");

    bool json = false, markdown = false;
    std::string params_out;
    CLI::App* params = app.add_subcommand("params", "List every parameter of the effect.");
    params->add_flag("--json", json, "Print JSON");
    params->add_flag("--markdown", markdown, "Print the Markdown of docs/parameters.md");
    params->add_option("-o,--output", params_out, "Write to this file instead of the standard output");
    params->add_option("--module", module, "Path of the effect module");
    std::vector<std::string> params_sets;
    params->add_option("--set", params_sets, "Setting the listed control states follow: \"Name=Value\"")
        ->allow_extra_args(false);

    HeaderArgs header_args;
    CLI::App* header = app.add_subcommand("header", "Draw the effect's header control as the panel does.");
    header->add_option("-o,--output", header_args.output, "Output image (.png or .exr)")->required();
    header->add_option("--scale", header_args.scale, "Display pixels per panel pixel: 1 (default), 1.5 or 2");
    header->add_option("--theme", header_args.theme, "Panel colours: dark (default) or light");
    header->add_option("--module", module, "Path of the effect module");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e);
    }

    try {
        if (render->parsed()) return run_render_command(ra, *render, module);
        if (header->parsed()) return run_header_command(header_args, module);
        return run_params_command(json, markdown, params_out, module, params_sets);
    } catch (const dwhost::HostError& e) {
        std::fprintf(stderr, "dotwright: %s\n", e.what());
        return e.code() == 517 ? 130 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "dotwright: %s\n", e.what());
        return 1;
    }
}
