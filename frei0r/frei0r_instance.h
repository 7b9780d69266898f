// One frei0r instance: its own headless host (so instances on different threads share nothing that
// changes), the values the frei0r host set, and the frame conversion.
#pragma once

#include "frei0r_params.h"

#include "dotwright_host.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace dwf0r {

// What every instance reads and nobody changes after f0r_init.
struct Catalogue {
    std::string module_path;       // the effect module
    std::vector<F0rParam> params;  // frei0r's parameter list
    std::string error;             // why the effect could not be loaded; empty when it was
};

class Instance {
  public:
    Instance(const Catalogue& catalogue, int width, int height);

    // Values by frei0r index; `value` points at the frei0r type of the parameter.
    void set_param(int index, const void* value);
    void get_param(int index, void* value);

    // Renders `in` (RGBA, straight alpha, width × height) at `seconds` into `out`. A setting or file the
    // effect cannot take, or a failed render, passes the frame through and reports the reason once.
    void update(double seconds, const std::uint32_t* in, std::uint32_t* out);

    // The host gave a frame no time. From the second such frame on (a clip, not a still) standard error
    // says once that frames without a time render at 0.
    void note_missing_time();

    // The last reason a frame passed through, empty when the last frame rendered.
    std::string last_error() const;

  private:
    std::string inputs_key() const;
    void configure();  // a fresh host with the current settings, when they changed
    void report(const std::string& message);

    const Catalogue& catalogue_;
    int width_, height_;
    mutable std::mutex mu_;
    std::vector<std::optional<F0rValue>> values_;  // what the frei0r host set, by frei0r index
    std::vector<std::string> strings_;             // storage behind the strings f0r_get_param_value hands out
    std::optional<dwhost::Host> host_;
    std::string configured_key_;
    std::string error_;     // why frames pass through with the current settings
    std::string reported_;  // the last message written to standard error
    dwhost::Image input_;   // reused frame buffer
    std::string memory_error_;  // set when the frame size needs more memory than there is: frames pass through
    int frames_without_time_ = 0;
};

// The message prefix of everything the module writes to standard error.
constexpr const char* kMessagePrefix = "dotwright (frei0r): ";

}  // namespace dwf0r
