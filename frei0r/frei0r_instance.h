// One frei0r instance: its own headless host (so instances on different threads share nothing that
// changes), the values the frei0r host set, and the frame conversion.
#pragma once

#include "frei0r/frei0r_params.h"

#include "host/dotwright_host.h"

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

// How many pixels apart the rows of the frames lie that ffmpeg's frei0r filter hands over, for the
// libavfilter of `libavfilter_version` (major << 16 | minor << 8 | micro) and frames `width` pixels wide;
// nothing when that is not known for sure. frei0r passes frames without a row stride, and ffmpeg pads the
// rows to its own alignment.
std::optional<int> ffmpeg_row_pixels(unsigned libavfilter_version, int width);

class Instance {
  public:
    // Frames of width × height whose rows lie `row_pixels` pixels apart (at least `width`; 0: `width`).
    Instance(const Catalogue& catalogue, int width, int height, int row_pixels = 0);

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
    void configure();  // a fresh host with the current settings, when they changed
    dwhost::Host build_host(const std::vector<std::optional<F0rValue>>& values) const;
    bool keep_last_good_texts(const std::string& key, const std::string& why);
    void report(const std::string& message);
    void pass_through(const std::uint32_t* in, std::uint32_t* out) const;

    const Catalogue& catalogue_;
    int width_, height_;
    std::size_t row_pixels_;  // distance of rows in the host's frames
    mutable std::mutex mu_;
    std::vector<std::optional<F0rValue>> values_;  // what the frei0r host set, by frei0r index
    std::vector<std::string> strings_;             // storage behind the strings f0r_get_param_value hands out
    std::optional<dwhost::Host> host_;
    std::string configured_key_;  // the values host_ stands for
    std::string built_key_;       // the values host_ was built from
    // The values host_ was last built from as they came; their texts stand in for texts that arrive
    // unreadable (MLT reads texts outside its lock when it renders on several threads, so a text can
    // arrive torn).
    std::vector<std::optional<F0rValue>> good_values_;
    bool warned_torn_text_ = false;
    std::string error_;     // why frames pass through with the current settings
    std::string reported_;  // the last message written to standard error
    dwhost::Image input_;   // reused frame buffer
    std::string
        memory_error_;  // set when the frame size needs more memory than there is: frames pass through
    int frames_without_time_ = 0;
};

// The message prefix of everything the module writes to standard error.
constexpr const char* kMessagePrefix = "dotwright (frei0r): ";

}  // namespace dwf0r
