// A render as the user described it (command line and project file), and running it through the host.
#pragma once

#include "frame_pattern.h"
#include "image_io.h"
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
};

struct RenderJob {
    std::string input;  // empty: the test card; may hold a #### frame pattern
    CardSpec card;
    std::string output;  // may hold a #### frame pattern
    std::string depth;   // --depth word; empty: follow the render
    std::vector<ParamSetting> settings;
    std::vector<MaskSpec> masks;
    std::optional<double> time;        // a still at this time (seconds)
    std::optional<FrameRange> frames;  // a sequence; frame f is at f / fps seconds
    double fps = 24;
    int downsample_x = 1, downsample_y = 1;
    int pixel_aspect_num = 1, pixel_aspect_den = 1;
    dwhost::RenderDevice device = dwhost::RenderDevice::Cpu;
};

// Option words shared by the command line and the project file; each throws CliError naming the text.
SampleDepth parse_card_depth(const std::string& word);
void parse_card_size(const std::string& text, CardSpec& card);         // "WxH"
void parse_downsample(const std::string& text, int& fx, int& fy);      // "2" or "2x1"
void parse_pixel_aspect(const std::string& text, int& num, int& den);  // "10/11" or "0.9"
dwhost::RenderDevice parse_device(const std::string& word);            // "cpu", "opencl"
double parse_seconds(const std::string& text, const std::string& what);
double parse_fps(const std::string& text);

// Reads a project file into `job` (paths in it are relative to the file's folder). Settings and masks
// the project names are added to those already in `job`.
void load_project(const std::string& path, RenderJob& job);

// The host-side picture of a file image and back.
dwhost::PixelDepth host_depth(SampleDepth depth);
SampleDepth sample_depth(dwhost::PixelDepth depth);
dwhost::Image to_host_image(const Raster& raster);
Raster from_host_image(const dwhost::Image& image);

std::vector<dwhost::Mask> host_masks(const std::vector<MaskSpec>& masks);

// Where progress and results are reported.
struct RenderReport {
    std::function<void(long done, long total, long frame)> progress;  // after each frame of a sequence
    std::function<void(const std::string& path, const dwhost::Image& image)> written;
    std::function<bool()> abort;  // polled by the effect; true cancels
};

// Checks the job, sets masks and parameters on the host and renders every frame, writing each output
// atomically. Throws CliError (or dwhost::HostError from the effect) with a sentence naming the frame.
void run_render(dwhost::Host& host, const RenderJob& job, const RenderReport& report = {});

}  // namespace dwcli
