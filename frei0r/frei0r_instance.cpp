#include "frei0r/frei0r_instance.h"

#include "frontend/host_pixels.h"
#include "frontend/mask_file.h"
#include "frontend/memory_estimate.h"
#include "frontend/project.h"
#include "frontend/settings_text.h"
#include "platform/platform.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace dwf0r {

using dwcli::ParamSetting;

namespace {

// A frei0r position, colour, bool and double as the host hands them (frei0r.h's layouts).
struct F0rColor {
    float r, g, b;
};
struct F0rPosition {
    double x, y;
};

// A masks file is a list of masks or an object with only "masks"; any other object is a project.
bool is_masks_file(const dwcli::Json& doc) {
    return doc.is_array() || (doc.is_object() && doc.size() == 1 && doc.contains("masks"));
}

// What the module calls, in its messages, its own parameters.
const dwcli::FrontEndWords kWords{.settings = "settings",
                                  .masks = "\"masks file\"",
                                  .settings_without_names = "(in MLT, give settings=0=\"Name=Value;...\")"};

// rows(y0, y1) over rows [0, height), in two halves on two threads when the frame is large enough to pay
// for starting one (a frame's pixel conversions are a few milliseconds that the render's own threads would
// otherwise wait for).
template <typename Rows>
void split_rows(int height, const Rows& rows) {
    constexpr std::size_t kMinRowsToSplit = 64;
    dw::platform::in_two_halves(std::size_t(std::max(height, 0)), kMinRowsToSplit,
                                [&rows](std::size_t y0, std::size_t y1) { rows(int(y0), int(y1)); });
}

// Later settings win: a name set again moves to the end, as --set does over a project.
void override_settings(std::vector<ParamSetting>& list, std::vector<ParamSetting> later) {
    for (auto& s : later) {
        std::erase_if(list, [&](const ParamSetting& p) { return p.name == s.name; });
        list.push_back(std::move(s));
    }
}

}  // namespace

std::optional<int> ffmpeg_row_pixels(unsigned libavfilter_version, int width) {
    // ffmpeg 5.1 (libavfilter 8.44), by experiment: its frei0r filter gives both frames rows of a whole
    // number of 16 pixels, repacking the input when it comes with other rows. Other versions are not
    // known here; rows of a whole number of 64 pixels carry no padding at any alignment ffmpeg uses.
    if ((libavfilter_version >> 8) == ((8u << 8) | 44u)) return (width + 15) / 16 * 16;
    if (width % 64 == 0) return width;
    return std::nullopt;
}

Instance::Instance(const Catalogue& catalogue, int width, int height, int row_pixels)
    : catalogue_(catalogue),
      width_(width),
      height_(height),
      row_pixels_(std::size_t(std::max(width, row_pixels))),
      values_(catalogue.params.size()),
      strings_(catalogue.params.size()) {
    // The frame size is the host's to choose: a size this machine cannot render is said once and its frames
    // pass through, rather than taking the host down when an allocation fails midway.
    const std::string shortfall = dwcli::memory_shortfall(
        dwcli::estimated_render_memory(width, height, dwcli::SampleDepth::U8, 0));
    if (!shortfall.empty()) {
        memory_error_ = "a " + std::to_string(width) + " x " + std::to_string(height) + " frame " + shortfall;
        return;
    }
    try {
        input_ = dwhost::Image(width, height, dwhost::PixelDepth::U8);
    } catch (const dwhost::HostError& e) {
        memory_error_ = e.what();
    }
}

void Instance::set_param(int index, const void* value) {
    std::lock_guard<std::mutex> lock(mu_);
    if (index < 0 || std::size_t(index) >= values_.size() || value == nullptr) return;
    F0rValue v;
    switch (catalogue_.params[std::size_t(index)].type) {
        case F0rType::Bool:
        case F0rType::Double:
            v.number = *static_cast<const double*>(value);
            break;
        case F0rType::Color: {
            const auto* c = static_cast<const F0rColor*>(value);
            v.r = c->r;
            v.g = c->g;
            v.b = c->b;
            break;
        }
        case F0rType::Position: {
            const auto* p = static_cast<const F0rPosition*>(value);
            v.x = p->x;
            v.y = p->y;
            break;
        }
        case F0rType::String: {
            const char* text = *static_cast<const char* const*>(value);
            v.text = text != nullptr ? text : "";
            // An empty text leaves a control as it is (ffmpeg hands one over for each empty item of
            // filter_params, "Size=8|||0.5", to set later parameters by position).
            if (v.text.empty() && catalogue_.params[std::size_t(index)].role == Role::Control) {
                values_[std::size_t(index)].reset();
                return;
            }
            break;
        }
    }
    values_[std::size_t(index)] = std::move(v);
}

void Instance::get_param(int index, void* value) {
    std::lock_guard<std::mutex> lock(mu_);
    if (index < 0 || std::size_t(index) >= values_.size() || value == nullptr) return;
    const F0rParam& p = catalogue_.params[std::size_t(index)];
    const F0rValue v = values_[std::size_t(index)].value_or(default_value(p));
    switch (p.type) {
        case F0rType::Bool:
        case F0rType::Double:
            *static_cast<double*>(value) = v.number;
            break;
        case F0rType::Color:
            *static_cast<F0rColor*>(value) = {v.r, v.g, v.b};
            break;
        case F0rType::Position:
            *static_cast<F0rPosition*>(value) = {v.x, v.y};
            break;
        case F0rType::String:
            strings_[std::size_t(index)] = v.text;
            *static_cast<const char**>(value) = strings_[std::size_t(index)].c_str();
            break;
    }
}

void Instance::note_missing_time() {
    std::lock_guard<std::mutex> lock(mu_);
    if (++frames_without_time_ != 2) return;
    std::fprintf(stderr,
                 "%sthe host gives these frames no time, so they render at 0 s and nothing moves with time "
                 "(ffmpeg 5.1 drops frame times for widths that are no multiple of 64 pixels)\n",
                 kMessagePrefix);
    std::fflush(stderr);
}

std::string Instance::last_error() const {
    std::lock_guard<std::mutex> lock(mu_);
    return error_;
}

namespace {

// Everything a host built from `values` depends on, so that hosts that set every parameter before every
// frame (MLT does) cost nothing while nothing changes.
std::string values_key(const std::vector<std::optional<F0rValue>>& values) {
    std::string key;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (!values[i]) continue;
        const F0rValue& v = *values[i];
        char buf[160];
        std::snprintf(buf, sizeof buf, "%zu:%.17g,%.17g,%.17g,%.9g,%.9g,%.9g:", i, v.number, v.x, v.y,
                      double(v.r), double(v.g), double(v.b));
        key += buf + v.text + '\n';
    }
    return key;
}

// A message that may quote a torn text, fit for a terminal: control bytes and bytes that form no UTF-8
// character become '?'.
std::string printable(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t length = lead < 0x80                   ? 1
                                   : lead >= 0xC2 && lead < 0xE0 ? 2
                                   : lead >= 0xE0 && lead < 0xF0 ? 3
                                   : lead >= 0xF0 && lead < 0xF5 ? 4
                                                                 : 0;
        bool whole = length != 0 && i + length <= text.size();
        for (std::size_t k = 1; whole && k < length; ++k)
            whole = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
        if (!whole || lead < 0x20 || lead == 0x7F) {
            out += '?';
            ++i;
            continue;
        }
        out.append(text, i, length);
        i += length;
    }
    return out;
}

}  // namespace

void Instance::report(const std::string& message) {
    error_ = message;
    if (message == reported_) return;
    reported_ = message;
    std::fprintf(stderr, "%s%s; frames pass through unchanged\n", kMessagePrefix, printable(message).c_str());
    std::fflush(stderr);
}

dwhost::Host Instance::build_host(const std::vector<std::optional<F0rValue>>& values) const {
    // Lowest first: the project's parameters, then "settings", then the named parameters.
    std::vector<ParamSetting> settings;
    std::vector<dwhost::Mask> masks;
    std::vector<ParamSetting> named;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (!values[i]) continue;
        const F0rParam& p = catalogue_.params[i];
        const F0rValue& v = *values[i];
        if (p.role == Role::MasksFile && !v.text.empty()) {
            const dwcli::Json doc = dwcli::load_json_file(v.text);
            if (is_masks_file(doc)) {
                masks = dwcli::parse_masks(doc, v.text);
            } else {
                dwcli::RenderJob job;
                dwcli::load_project(v.text, job);
                masks = job.masks;
                settings = job.settings;
            }
        } else if (p.role == Role::Settings) {
            override_settings(named, dwcli::parse_settings_text(v.text, kWords));
        } else if (p.role == Role::Control) {
            ParamSetting s;
            s.name = p.name;
            s.source = "frei0r parameter";
            s.constant = control_text(p, v, width_, height_);
            named.push_back(std::move(s));
        }
    }
    // "settings" comes before the controls in frei0r's order, so `named` already holds it first.
    override_settings(settings, std::move(named));
    // Frames come one after another at one size: the host keeps its frame buffers between them.
    dwhost::HostOptions options;
    options.keep_frame_buffers = true;
    dwhost::Host host = dwhost::Host::load(catalogue_.module_path, options);
    host.set_layer_size(width_, height_);
    host.set_masks(std::move(masks));
    dwcli::apply_settings(host, settings, kWords);
    return host;
}

void Instance::configure() {
    const std::string key = values_key(values_);
    if (host_ && key == configured_key_) return;
    if (!catalogue_.error.empty()) {
        configured_key_ = key;
        report(catalogue_.error);
        return;
    }
    try {
        host_ = build_host(values_);
        configured_key_ = key;
        built_key_ = key;
        good_values_ = values_;
        error_.clear();
        reported_.clear();  // settings that work again: a later fault is news
    } catch (const std::exception& e) {
        if (keep_last_good_texts(key, e.what())) return;
        host_.reset();
        configured_key_ = key;
        report(e.what());
    }
}

// A text that cannot be read, after texts that could, is taken for a torn one: MLT hands frei0r modules
// texts it reads outside its lock, and with several render threads one is now and then overwritten while
// it is copied. The texts of the last host that worked stand in for every text that changed since; the
// other values are taken as they come. Says so once; false when no earlier text helps.
bool Instance::keep_last_good_texts(const std::string& key, const std::string& why) {
    if (!host_ || good_values_.size() != values_.size()) return false;
    std::vector<std::optional<F0rValue>> values = values_;
    std::string names;
    for (std::size_t i = 0; i < values.size(); ++i) {
        const F0rParam& p = catalogue_.params[i];
        if (p.type != F0rType::String) continue;
        const std::string* now = values[i] ? &values[i]->text : nullptr;
        const std::string* good = good_values_[i] ? &good_values_[i]->text : nullptr;
        if (now == nullptr ? good == nullptr : good != nullptr && *now == *good) continue;
        values[i] = good_values_[i];
        names += (names.empty() ? "\"" : ", \"") + p.name + "\"";
    }
    if (names.empty()) return false;
    const std::string fallback_key = values_key(values);
    if (fallback_key != built_key_) {
        try {
            host_ = build_host(values);
        } catch (const std::exception&) {
            return false;
        }
        built_key_ = fallback_key;
    }
    configured_key_ = key;
    error_.clear();
    if (!warned_torn_text_) {
        warned_torn_text_ = true;
        std::fprintf(stderr,
                     "%s%s: a text that cannot be read (%s) after one that could; the last readable "
                     "one stays (MLT can tear texts when it renders on several threads: set the controls by "
                     "name there)\n",
                     kMessagePrefix, names.c_str(), printable(why).c_str());
        std::fflush(stderr);
    }
    return true;
}

void Instance::pass_through(const std::uint32_t* in, std::uint32_t* out) const {
    if (in == out) return;
    for (int y = 0; y < height_; ++y)
        std::memcpy(out + std::size_t(y) * row_pixels_, in + std::size_t(y) * row_pixels_,
                    std::size_t(width_) * 4);
}

void Instance::update(double seconds, const std::uint32_t* in, std::uint32_t* out) {
    std::lock_guard<std::mutex> lock(mu_);
    if (in == nullptr || out == nullptr) return;
    if (!memory_error_.empty()) {
        report(memory_error_);
        pass_through(in, out);
        return;
    }
    configure();
    if (!host_) {
        pass_through(in, out);
        return;
    }
    // frei0r's RGBA bytes to the host's ARGB and back; both are straight alpha.
    split_rows(height_, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y)
            dwcli::rgba8_to_host_row(reinterpret_cast<const std::uint8_t*>(in + std::size_t(y) * row_pixels_),
                                     input_.row(y), width_);
    });
    dwhost::Image result;
    try {
        dwhost::RenderOptions options;
        options.time = seconds;
        options.fps = frame_rate_for(seconds);
        result = host_->render(input_, options);
    } catch (const std::exception& e) {
        report("time " + dwcli::number_text(seconds) + " s: " + e.what());
        pass_through(in, out);
        return;
    }
    error_.clear();
    // The result covers the frame from its origin; whatever it does not cover is transparent.
    const int x0 = std::max(0, -result.origin_x);
    const int x1 = std::min(result.width, width_ - result.origin_x);
    split_rows(height_, [&](int row0, int row1) {
        for (int fy = row0; fy < row1; ++fy) {
            auto* d = reinterpret_cast<std::uint8_t*>(out + std::size_t(fy) * row_pixels_);
            const int y = fy - result.origin_y;
            if (y < 0 || y >= result.height || x1 <= x0) {
                std::memset(d, 0, std::size_t(width_) * 4);
                continue;
            }
            // Only what the result leaves uncovered is cleared.
            const int left = x0 + result.origin_x;
            const int right = x1 + result.origin_x;
            std::memset(d, 0, std::size_t(left) * 4);
            dwcli::host_row_to_rgba8(result.row(y) + std::size_t(x0) * 4, d + std::size_t(left) * 4, x1 - x0);
            std::memset(d + std::size_t(right) * 4, 0, std::size_t(width_ - right) * 4);
        }
    });
    host_->recycle(std::move(result));
}

}  // namespace dwf0r
