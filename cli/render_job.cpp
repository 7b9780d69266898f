#include "cli/render_job.h"

#include "frontend/host_pixels.h"
#include "frontend/json_file.h"
#include "frontend/memory_estimate.h"
#include "frontend/output_file.h"
#include "frontend/test_card.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>

namespace dwcli {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------------------
// Running a job.

namespace {

// Whether the settings text an image records is `expected`, read as JSON (so spacing and the order of
// keys do not matter; anything unreadable, or nested deeper than a settings text can be, is not the same).
bool same_settings(const std::string& recorded, const std::string& expected) {
    if (recorded.empty()) return false;
    try {
        return parse_json_text(recorded, "recorded settings") == parse_json_text(expected, "settings");
    } catch (const std::exception&) {
        return false;
    }
}

// The still rendered as horizontal bands of the output, as a host renders in tiles, put back together;
// `rows` hears after each band.
dwhost::Image render_in_bands(dwhost::Host& host, const dwhost::Image& input, dwhost::RenderOptions options,
                              const std::function<void(int, int)>& rows) {
    const int w = (input.width + options.downsample_x - 1) / options.downsample_x;
    const int h = (input.height + options.downsample_y - 1) / options.downsample_y;
    const int band = std::max(16, (h + 19) / 20);
    std::vector<dwhost::Image> parts;
    for (int y0 = 0; y0 < h; y0 += band) {
        const int y1 = std::min(h, y0 + band);
        options.output_rect = dwhost::Rect{0, y0, w, y1};
        dwhost::Image part = host.render(input, options);
        if (!part.empty()) parts.push_back(std::move(part));
        rows(y1, h);
    }
    if (parts.empty())
        return host.render(input, [&] {
            options.output_rect.reset();
            return options;
        }());
    int left = parts[0].origin_x, top = parts[0].origin_y;
    int right = left + parts[0].width, bottom = top + parts[0].height;
    for (const auto& p : parts) {
        left = std::min(left, p.origin_x);
        top = std::min(top, p.origin_y);
        right = std::max(right, p.origin_x + p.width);
        bottom = std::max(bottom, p.origin_y + p.height);
    }
    dwhost::Image out(right - left, bottom - top, input.depth);
    out.origin_x = left;
    out.origin_y = top;
    const int bpp = dwhost::bytes_per_pixel(input.depth);
    for (const auto& p : parts)
        for (int y = 0; y < p.height; ++y)
            std::memcpy(out.row(p.origin_y - top + y) + std::ptrdiff_t(p.origin_x - left) * bpp, p.row(y),
                        std::size_t(p.width) * bpp);
    return out;
}

}  // namespace

void run_render(dwhost::Host& host, const RenderJob& job, const RenderReport& report,
                const FrontEndWords& words) {
    if (job.output.empty()) throw CliError("no output file: give -o OUT.png (or \"output\" in the project)");
    const ImageFormat& out_format = format_for_path(job.output);
    if (job.time && job.frames)
        throw CliError("give either a time (a still) or a frame range (a sequence), not both");
    if (job.frames && job.frames->last - job.frames->first > 1000000)
        throw CliError("frame range " + std::to_string(job.frames->first) + "-" +
                       std::to_string(job.frames->last) + " is too long");
    const bool sequence = job.frames.has_value();
    if (!sequence && has_frame_pattern(job.output))
        throw CliError(job.output +
                       ": the output name has a #### frame pattern; give --frames for a sequence");
    if (!sequence && has_frame_pattern(job.input))
        throw CliError(job.input + ": the input name has a #### frame pattern; give --frames for a sequence");
    if (sequence && job.frames->last > job.frames->first && !has_frame_pattern(job.output))
        throw CliError(job.output + ": a sequence needs a #### frame pattern in the output name");
    // A bad --depth word or quality fails here, before anything is rendered.
    output_depth_for(out_format, job.depth, SampleDepth::U8);
    if (job.quality != -1 && !out_format.takes_quality)
        throw CliError("--quality applies to " +
                       format_names([](const ImageFormat& f) { return f.takes_quality; }, "and") +
                       " files, not to " + out_format.name + " (" + job.output + ")");
    if (job.keep_finished && !job.record_settings)
        throw UsageError(
            "--continue keeps the outputs that record this render's settings, so it needs them "
            "recorded: leave out --no-metadata");
    const long first = sequence ? job.frames->first : 0;
    const long last = sequence ? job.frames->last : 0;
    const auto output_of = [&](long frame) {
        return sequence ? expand_frame_pattern(job.output, frame) : job.output;
    };
    const auto input_of = [&](long frame) { return expand_frame_pattern(job.input, frame); };
    const auto frame_named = [&](const char* what, long frame) {
        return sequence ? std::string(what) + " of frame " + std::to_string(frame) : std::string(what);
    };

    // No output may replace a file the run reads, or another of its outputs, and a project writes only
    // inside its own folder: all checked before the first frame renders.
    {
        std::vector<RunFile> inputs = job.read_files, outputs;
        for (long frame = first; frame <= last; ++frame) {
            if (!job.input.empty() && (frame == first || has_frame_pattern(job.input)))
                inputs.push_back({input_of(frame), has_frame_pattern(job.input)
                                                       ? frame_named("input", frame)
                                                       : std::string("input image")});
            outputs.push_back({output_of(frame), frame_named("output", frame)});
            check_inside_project_folder(job, outputs.back().path);
        }
        outputs.insert(outputs.end(), job.other_outputs.begin(), job.other_outputs.end());
        check_distinct_files(inputs, outputs);
    }
    // Every input file the job needs is there, is an image and is within the pixel limit, before the first
    // frame is rendered; the largest frame gives the memory estimate.
    ImageHeader largest{nullptr, job.card.width, job.card.height, job.card.depth};
    if (!job.input.empty()) {
        const bool per_frame = sequence && has_frame_pattern(job.input);
        largest.width = largest.height = 0;
        for (long frame = per_frame ? first : 0; frame <= (per_frame ? last : 0); ++frame) {
            const ImageHeader h =
                read_image_header(per_frame ? expand_frame_pattern(job.input, frame) : job.input);
            if (std::uint64_t(h.width) * h.height > std::uint64_t(largest.width) * largest.height)
                largest = h;
        }
    } else {
        check_card_from_file(job.card, words);
        check_pixel_limit("test card", std::uint64_t(job.card.width), std::uint64_t(job.card.height));
    }
    if (report.warning) {
        const std::string shortfall = memory_shortfall(
            estimated_render_memory(largest.width, largest.height, largest.depth,
                                    out_format.writer_bytes_per_pixel, job.downsample_x, job.downsample_y));
        if (!shortfall.empty())
            report.warning("rendering a " + std::to_string(largest.width) + " x " +
                           std::to_string(largest.height) + " " + depth_name(largest.depth) + " frame " +
                           shortfall + "; the render may fail");
    }

    // The frame's size first: lengths given as a share of the frame ("Size=1.5%") become its pixels.
    host.set_layer_size(largest.width, largest.height);
    apply_job_settings(host, job, words);

    dwhost::RenderOptions options;
    options.fps = job.fps;
    options.downsample_x = job.downsample_x;
    options.downsample_y = job.downsample_y;
    options.pixel_aspect_num = job.pixel_aspect_num;
    options.pixel_aspect_den = job.pixel_aspect_den;
    options.device = job.device;
    if (report.abort) options.abort = report.abort;

    // Inputs without a frame pattern (and the test card) are read once for the whole job.
    std::optional<dwhost::Image> still_input;
    const auto input_for = [&](long frame) -> const dwhost::Image& {
        if (!still_input || has_frame_pattern(job.input)) {
            if (job.input.empty())
                still_input = to_host_image(make_test_card(job.card.width, job.card.height, job.card.depth));
            else
                still_input = read_host_image(expand_frame_pattern(job.input, frame));
        }
        return *still_input;
    };

    const auto time_of = [&](long frame) {
        return sequence ? double(frame) / job.fps : job.time.value_or(0.0);
    };
    // What the written image records, or nothing (--no-metadata).
    const auto settings_of = [&](long frame) {
        if (!job.record_settings) return std::string();
        return recorded_project(host, job, job.input.empty() ? job.input : input_of(frame), time_of(frame))
            .dump();
    };

    // Outputs of an earlier run of this same render are kept; one that differs stops the run before any
    // frame is rendered (neither skipped nor replaced).
    std::vector<bool> kept(std::size_t(last - first + 1), false);
    if (job.keep_finished)
        for (long frame = first; frame <= last; ++frame) {
            const std::string out_path = output_of(frame);
            std::error_code ec;
            if (!fs::exists(out_path, ec)) continue;
            if (!same_settings(read_image_settings(out_path), settings_of(frame)))
                throw CliError((sequence ? "frame " + std::to_string(frame) + ": " : std::string()) +
                               out_path +
                               " already exists and records other settings than this render; remove it, or "
                               "leave out --continue to replace it");
            kept[std::size_t(frame - first)] = true;
        }

    WriteOptions write_options;
    write_options.quality = job.quality;
    write_options.abort = report.abort;
    for (long frame = first; frame <= last; ++frame) {
        options.time = time_of(frame);
        const std::string out_path = output_of(frame);
        const std::string at = sequence ? "frame " + std::to_string(frame) + ": " : std::string();
        if (kept[std::size_t(frame - first)]) {
            if (report.kept) report.kept(out_path);
            if (report.progress && sequence) report.progress(frame - first + 1, last - first + 1, frame);
            continue;
        }
        // A missing output folder is a mistake in the command (often a typo), not something to create.
        const fs::path folder = fs::path(out_path).parent_path();
        std::error_code ec;
        if (!folder.empty() && !fs::is_directory(folder, ec))
            throw CliError(out_path + ": the folder " + folder.string() + " does not exist");
        // Opened before the render: a name that cannot be written fails before the time is spent.
        OutputFile file(out_path, report.abort);
        dwhost::Image result;
        try {
            const dwhost::Image& input = input_for(frame);
            result = report.rows && !sequence ? render_in_bands(host, input, options, report.rows)
                                              : host.render(input, options);
        } catch (const dwhost::HostError& e) {
            throw dwhost::HostError(at + e.what(), e.code());
        } catch (const CliError& e) {
            throw CliError(at + e.what());
        }
        // A still's input is not needed again: let its memory go before the output is converted.
        if (!sequence) still_input.reset();
        const OutputDepth depth = output_depth_for(out_format, job.depth, sample_depth(result.depth));
        write_options.settings = settings_of(frame);
        // A format that encodes row by row takes the host's rows; the others a float raster.
        if (out_format.write_rows)
            write_image(file, host_image_rows(result), depth, write_options);
        else
            write_image(file, from_host_image(result), depth, write_options);
        if (report.written) report.written(out_path, result);
        if (report.written_as) report.written_as(out_path, result, depth);
        if (report.progress && sequence) report.progress(frame - first + 1, last - first + 1, frame);
    }
}

}  // namespace dwcli
