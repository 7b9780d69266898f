// A render as the user described it (command line and project file), and running it through the host.
#pragma once

#include "frame_pattern.h"
#include "image_io.h"
#include "json_file.h"
#include "mask_file.h"
#include "param_values.h"

#include "dotwright_host.h"

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace dwcli {

struct CardSpec {
    int width = 800;
    int height = 450;
    SampleDepth depth = SampleDepth::U8;
    // The project or image whose "test_card" set the size, for messages; empty when the size is the
    // default or came from the command line.
    std::string from_file;
};

// A file a run reads or writes, with what it is to the run ("input image", "masks file", "output").
struct RunFile {
    std::string path;
    std::string role;
};

// The most pixels a test card read from a file may have: a file is small and may come from anyone, while the
// card it asks for is drawn, held and rendered in full. --card-size is not bound by it.
constexpr std::uint64_t kMaxFileCardPixels = 4096 * 4096;

// Throws CliError naming the file and its "test_card" when a card from a file is over kMaxFileCardPixels or
// the pixel limit.
void check_card_from_file(const CardSpec& card);

struct RenderJob {
    std::string input;  // empty: the test card; may hold a #### frame pattern
    CardSpec card;
    std::string output;  // may hold a #### frame pattern
    // The project file that named the output and that file's folder, which the outputs must resolve
    // inside; both empty when the output is named on the command line or the user allowed any place.
    std::string output_project, output_folder;
    std::vector<RunFile> read_files;     // what the job was made from: project, masks files, --like image
    std::vector<RunFile> other_outputs;  // files the run writes besides its images (a saved project)
    // Outputs that already exist and record the settings this run would record are kept, not rendered
    // again; one that records other settings is an error.
    bool keep_finished = false;
    std::string depth;   // --depth word; empty: follow the render
    std::vector<ParamSetting> settings;
    std::vector<MaskSpec> masks;
    std::optional<double> time;        // a still at this time (seconds)
    std::optional<FrameRange> frames;  // a sequence; frame f is at f / fps seconds
    double fps = 24;
    int downsample_x = 1, downsample_y = 1;
    int pixel_aspect_num = 1, pixel_aspect_den = 1;
    dwhost::RenderDevice device = dwhost::RenderDevice::Cpu;
    int quality = -1;             // JPEG 1 .. 100 (default 90); WebP lossy at this quality, unset lossless
    bool record_settings = true;  // false: written images record nothing (--no-metadata)
    // Parameters are stored as given, without the effect's reactions (settings recorded from a render);
    // settings whose source is "--set" still reach the effect as a user's changes.
    bool exact_values = false;
};

// Option words shared by the command line and the project file; each throws CliError naming the text.
SampleDepth parse_card_depth(const std::string& word);
void parse_card_size(const std::string& text, CardSpec& card);         // "WxH"
void parse_downsample(const std::string& text, int& fx, int& fy);      // "2" or "2x1"
void parse_pixel_aspect(const std::string& text, int& num, int& den);  // "10/11" or "0.9"
dwhost::RenderDevice parse_device(const std::string& word);            // "cpu", "opencl"
double parse_seconds(const std::string& text, const std::string& what);
double parse_fps(const std::string& text);
int parse_quality(const std::string& text);  // 1 .. 100
std::uint64_t parse_max_pixels(const std::string& text);  // a whole number of pixels, 1 .. 2^32

// Whether a named input is a project file rather than an image (it ends in ".json", any case).
bool is_project_name(const std::string& name);

// Reads a project file into `job` (paths in it are relative to the file's folder). Settings and masks
// the project names are added to those already in `job`; an output it names must stay in its folder.
void load_project(const std::string& path, RenderJob& job);
// The same for a project already parsed: `where` prefixes messages, relative paths start at `base_folder`.
void load_project_json(const Json& doc, const std::string& where, const std::string& base_folder, RenderJob& job);

// Refuses (UsageError) an output that is the same file as an input or as another output: the same
// existing file however it is named (another spelling, a symbolic or hard link), or for a file not there
// yet the same place once links of its folders are resolved. One sentence names both files.
void check_distinct_files(const std::vector<RunFile>& inputs, const std::vector<RunFile>& outputs);

// Refuses (CliError) an output named by a project file that resolves outside the project's folder (an
// absolute name elsewhere, a ".." or a linked folder leading out), naming the way out.
void check_inside_project_folder(const RenderJob& job, const std::string& output);

// The project that renders one frame again: input (an absolute name; for a sequence the frame's file) or
// test card, time, frame rate, resolution, device, masks and every parameter that differs from its
// default (constants and keyframes) as the host holds them after the job's settings were applied. It is
// what written images record and what `render --like` and `--save-project` read back.
Json recorded_project(const dwhost::Host& host, const RenderJob& job, const std::string& input, double time);

// The settings an image records, as a project; throws CliError naming the file when it records none.
Json project_recorded_in(const std::string& image_path);

// The host-side picture of a file image and back.
dwhost::PixelDepth host_depth(SampleDepth depth);
SampleDepth sample_depth(dwhost::PixelDepth depth);
dwhost::Image to_host_image(const Raster& raster);
// An image file straight into the host's format: to_host_image(read_image(path)), but a PNG goes row
// by row without the float raster.
dwhost::Image read_host_image(const std::string& path);
Raster from_host_image(const dwhost::Image& image);
// The same row by row, without a whole float copy (refers to image, which must outlive it).
RowSource host_image_rows(const dwhost::Image& image);

std::vector<dwhost::Mask> host_masks(const std::vector<MaskSpec>& masks);

// Peak memory of a still render of `width` × `height` pixels of `depth` written as `format`, with a
// reduced-resolution render when a downsample factor is above 1. The figures per pixel were measured on
// the processor path (the whole process, its fixed part included).
std::uint64_t estimated_render_memory(int width, int height, SampleDepth depth, FileFormat format,
                                      int downsample_x = 1, int downsample_y = 1);
// What this process can still allocate: the machine's available memory, or what is left under an
// address-space limit when that is lower. Empty when neither can be read.
std::optional<std::uint64_t> memory_available();
// "needs about 5.7 GB of memory and only 3.0 GB is available" when `need` is above memory_available();
// empty when it is not (or when nothing is known of the memory).
std::string memory_shortfall(std::uint64_t need);

// Where progress and results are reported.
struct RenderReport {
    std::function<void(long done, long total, long frame)> progress;  // after each frame of a sequence
    // Set: a still renders in bands of rows and reports after each (the picture is the same).
    std::function<void(int rows_done, int rows_total)> rows;
    std::function<void(const std::string& path, const dwhost::Image& image)> written;
    std::function<bool()> abort;  // polled by the effect and before a written file takes its name; true cancels
    // A sentence about the job that is no error: the estimated memory above what the machine has.
    std::function<void(const std::string& text)> warning;
    // After each written file, with the depth the file stores.
    std::function<void(const std::string& path, const dwhost::Image& image, OutputDepth stored)> written_as;
    // An output kept as it was (RenderJob::keep_finished): it already records this render's settings.
    std::function<void(const std::string& path)> kept;
};

// Checks the job (its outputs against its inputs and each other, a project's outputs against its
// folder), sets masks and parameters on the host and renders every frame, writing each output atomically.
// Throws CliError (or dwhost::HostError from the effect) with a sentence naming the frame.
void run_render(dwhost::Host& host, const RenderJob& job, const RenderReport& report = {});

}  // namespace dwcli
