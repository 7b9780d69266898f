// What a graphics frame must make of one failing driver call, told from the call as the stand-in driver
// logged it during a clean frame. Shared by the fault sweeps over the frame pipeline and over the
// effect's graphics render driver.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

namespace fault {

struct Expected {
    bool fatal = true;  // false: the frame goes on and renders on the device
    int result = 0;     // graphics frame result
    std::string text;   // the pipeline's error text
};

// Position of the first call that concerns the render pass: OpenCL failures from there on are render
// failures, earlier ones prepass failures.
inline std::size_t render_phase_start(const std::vector<std::string>& calls) {
    return std::size_t(
        std::find_if(calls.begin(), calls.end(),
                     [](const std::string& s) { return s.find("dw_render") != std::string::npos; }) -
        calls.begin());
}

inline Expected frame_call_failure(bool cuda, const std::string& line, bool render_phase, int code) {
    Expected e;
    if (cuda) {
        // A context that cannot be made current, or popped, does not stop the frame.
        if (line == "push" || line == "pop") return Expected{false, 0, ""};
        e.result = code == 2 ? 2 : 3;  // CUDA_ERROR_OUT_OF_MEMORY
        e.text = "CUDA render failed (" + std::to_string(code) + ")";
        return e;
    }
    // Unknown queue properties are taken as an in-order queue.
    if (line == "queue info") return Expected{false, 0, ""};
    e.result = code == -5 || code == -4 ? 2 : 3;  // out of resources, allocation failure
    e.text = std::string(render_phase ? "OpenCL render failed (" : "OpenCL prepass failed (") +
             std::to_string(code) + ")";
    return e;
}

// After the failing call at `k`: the queue or stream is drained by the very next call, and nothing of
// the frame is launched or set up any more.
inline bool stopped_at(const std::vector<std::string>& calls, std::size_t k, bool cuda) {
    if (calls.size() <= k + 1 || calls[k + 1] != (cuda ? "sync" : "finish")) return false;
    return std::none_of(calls.begin() + std::ptrdiff_t(k) + 1, calls.end(), [](const std::string& s) {
        return s.rfind("ndrange", 0) == 0 || s.rfind("launch", 0) == 0 || s.rfind("arg", 0) == 0;
    });
}

}  // namespace fault
