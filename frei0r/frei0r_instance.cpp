#include "frei0r_instance.h"

#include "mask_file.h"
#include "render_job.h"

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

// Later settings win: a name set again moves to the end, as --set does over a project.
void override_settings(std::vector<ParamSetting>& list, std::vector<ParamSetting> later) {
    for (auto& s : later) {
        std::erase_if(list, [&](const ParamSetting& p) { return p.name == s.name; });
        list.push_back(std::move(s));
    }
}

}  // namespace

Instance::Instance(const Catalogue& catalogue, int width, int height)
    : catalogue_(catalogue),
      width_(width),
      height_(height),
      values_(catalogue.params.size()),
      strings_(catalogue.params.size()) {
    // The frame size is the host's to choose: a size this machine cannot render is said once and its frames
    // pass through, rather than taking the host down when an allocation fails midway.
    const std::string shortfall = dwcli::memory_shortfall(
        dwcli::estimated_render_memory(width, height, dwcli::SampleDepth::U8, dwcli::FileFormat::Png));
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

// Everything the configured host depends on, so that hosts that set every parameter before every frame
// (MLT does) cost nothing while nothing changes.
std::string Instance::inputs_key() const {
    std::string key;
    for (std::size_t i = 0; i < values_.size(); ++i) {
        if (!values_[i]) continue;
        const F0rValue& v = *values_[i];
        char buf[160];
        std::snprintf(buf, sizeof buf, "%zu:%.17g,%.17g,%.17g,%.9g,%.9g,%.9g:", i, v.number, v.x, v.y,
                      double(v.r), double(v.g), double(v.b));
        key += buf + v.text + '\n';
    }
    return key;
}

void Instance::report(const std::string& message) {
    error_ = message;
    if (message == reported_) return;
    reported_ = message;
    std::fprintf(stderr, "%s%s; frames pass through unchanged\n", kMessagePrefix, message.c_str());
    std::fflush(stderr);
}

void Instance::configure() {
    const std::string key = inputs_key();
    if (host_ && key == configured_key_) return;
    configured_key_ = key;
    host_.reset();
    error_.clear();
    if (!catalogue_.error.empty()) {
        report(catalogue_.error);
        return;
    }
    // Lowest first: the project's parameters, then "settings", then the named parameters.
    std::vector<ParamSetting> settings;
    std::vector<dwcli::MaskSpec> masks;
    std::vector<ParamSetting> named;
    try {
        for (std::size_t i = 0; i < values_.size(); ++i) {
            if (!values_[i]) continue;
            const F0rParam& p = catalogue_.params[i];
            const F0rValue& v = *values_[i];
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
                override_settings(named, parse_settings(v.text));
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
        dwhost::Host host = dwhost::Host::load(catalogue_.module_path);
        host.set_layer_size(width_, height_);
        host.set_masks(dwcli::host_masks(masks));
        dwcli::apply_settings(host, settings);
        host_ = std::move(host);
        reported_.clear();  // settings that work again: a later fault is news
    } catch (const std::exception& e) {
        report(e.what());
    }
}

void Instance::update(double seconds, const std::uint32_t* in, std::uint32_t* out) {
    std::lock_guard<std::mutex> lock(mu_);
    if (in == nullptr || out == nullptr) return;
    const std::size_t pixels = std::size_t(width_) * std::size_t(height_);
    if (!memory_error_.empty()) {
        report(memory_error_);
        if (in != out) std::memcpy(out, in, pixels * 4);
        return;
    }
    configure();
    if (!host_) {
        if (in != out) std::memcpy(out, in, pixels * 4);
        return;
    }
    // frei0r's RGBA bytes to the host's ARGB and back; both are straight alpha.
    const auto* src = reinterpret_cast<const std::uint8_t*>(in);
    for (int y = 0; y < height_; ++y) {
        std::uint8_t* row = input_.row(y);
        const std::uint8_t* s = src + std::size_t(y) * std::size_t(width_) * 4;
        for (int x = 0; x < width_; ++x, s += 4, row += 4) {
            row[0] = s[3];
            row[1] = s[0];
            row[2] = s[1];
            row[3] = s[2];
        }
    }
    dwhost::Image result;
    try {
        dwhost::RenderOptions options;
        options.time = seconds;
        options.fps = frame_rate_for(seconds);
        result = host_->render(input_, options);
    } catch (const std::exception& e) {
        report("time " + dwcli::number_text(seconds) + " s: " + e.what());
        if (in != out) std::memcpy(out, in, pixels * 4);
        return;
    }
    error_.clear();
    auto* dst = reinterpret_cast<std::uint8_t*>(out);
    std::memset(dst, 0, pixels * 4);
    // The result covers the frame from its origin; whatever it does not cover is transparent.
    for (int y = 0; y < result.height; ++y) {
        const int fy = y + result.origin_y;
        if (fy < 0 || fy >= height_) continue;
        const std::uint8_t* r = result.row(y);
        for (int x = 0; x < result.width; ++x, r += 4) {
            const int fx = x + result.origin_x;
            if (fx < 0 || fx >= width_) continue;
            std::uint8_t* d = dst + (std::size_t(fy) * std::size_t(width_) + std::size_t(fx)) * 4;
            d[0] = r[1];
            d[1] = r[2];
            d[2] = r[3];
            d[3] = r[0];
        }
    }
}

}  // namespace dwf0r
