// A render as the user described it (command line and project file): its option words, loading a project,
// the files it may write and the settings it records.
#pragma once

#include "frontend/frame_pattern.h"
#include "frontend/json_file.h"
#include "frontend/mask_file.h"
#include "frontend/param_values.h"
#include "frontend/raster.h"

#include "host/dotwright_host.h"

#include <optional>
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

// Throws CliError naming the file and its "test_card" when a card from a file is over kMaxFileCardPixels
// (pointing to `words.card_size`) or the pixel limit.
void check_card_from_file(const CardSpec& card, const FrontEndWords& words = {});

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
    std::string depth;  // --depth word; empty: follow the render
    std::vector<ParamSetting> settings;
    std::vector<dwhost::Mask> masks;
    std::optional<double> time;        // a still at this time (seconds)
    std::optional<FrameRange> frames;  // a sequence; frame f is at f / fps seconds
    double fps = 24;
    int downsample_x = 1, downsample_y = 1;
    int pixel_aspect_num = 1, pixel_aspect_den = 1;
    dwhost::RenderDevice device = dwhost::RenderDevice::Cpu;
    int quality = -1;             // JPEG 1 .. 100 (default 90); WebP lossy at this quality, unset lossless
    bool record_settings = true;  // false: written images record nothing (--no-metadata)
};

// Option words shared by the command line and the project file; each throws CliError naming the text.
SampleDepth parse_card_depth(const std::string& word);
void parse_card_size(const std::string& text, CardSpec& card);         // "WxH"
void parse_downsample(const std::string& text, int& fx, int& fy);      // "2" or "2x1"
void parse_pixel_aspect(const std::string& text, int& num, int& den);  // "10/11" or "0.9"
dwhost::RenderDevice parse_device(const std::string& word);            // "cpu", "opencl"
double parse_seconds(const std::string& text, const std::string& what);
double parse_fps(const std::string& text);
int parse_quality(const std::string& text);               // 1 .. 100
std::uint64_t parse_max_pixels(const std::string& text);  // a whole number of pixels, 1 .. 2^32

// Whether a named input is a project file rather than an image (it ends in ".json", any case).
bool is_project_name(const std::string& name);

// Reads a project file into `job` (paths in it are relative to the file's folder). Settings and masks
// the project names are added to those already in `job`; an output it names must stay in its folder.
void load_project(const std::string& path, RenderJob& job);
// The same for a project already parsed: `where` prefixes messages, relative paths start at `base_folder`.
void load_project_json(const Json& doc, const std::string& where, const std::string& base_folder,
                       RenderJob& job);

// Puts the job's masks and settings on the host: settings recorded from a render are stored as they are,
// every other one reaches the effect as a user's change (so it reacts as in its controls). Messages of
// values that cannot be read are in `words`.
void apply_job_settings(dwhost::Host& host, const RenderJob& job, const FrontEndWords& words = {});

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

}  // namespace dwcli
