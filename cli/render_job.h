// Running a render job through the host: reading its images, rendering every frame and writing the files.
#pragma once

#include "frontend/host_pixels.h"
#include "frontend/project.h"

#include "imageio/image_io.h"

#include "host/dotwright_host.h"

#include <functional>
#include <string>

namespace dwcli {

// Where progress and results are reported.
struct RenderReport {
    std::function<void(long done, long total, long frame)> progress;  // after each frame of a sequence
    // Set: a still renders in bands of rows and reports after each (the picture is the same).
    std::function<void(int rows_done, int rows_total)> rows;
    std::function<void(const std::string& path, const dwhost::Image& image)> written;
    std::function<bool()>
        abort;  // polled by the effect and before a written file takes its name; true cancels
    // A sentence about the job that is no error: the estimated memory above what the machine has.
    std::function<void(const std::string& text)> warning;
    // After each written file, with the depth the file stores.
    std::function<void(const std::string& path, const dwhost::Image& image, OutputDepth stored)> written_as;
    // An output kept as it was (RenderJob::keep_finished): it already records this render's settings.
    std::function<void(const std::string& path)> kept;
};

// Checks the job (its outputs against its inputs and each other, a project's outputs against its
// folder), sets masks and parameters on the host and renders every frame, writing each output atomically.
// Throws CliError (or dwhost::HostError from the effect) with a sentence naming the frame; its hints are
// in `words`.
void run_render(dwhost::Host& host, const RenderJob& job, const RenderReport& report = {},
                const FrontEndWords& words = {});

}  // namespace dwcli
