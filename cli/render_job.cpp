#include "render_job.h"

#include "json_file.h"
#include "output_file.h"
#include "test_card.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <numeric>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dwcli {

namespace fs = std::filesystem;

namespace {

std::string quoted(const std::string& s) {
    return "\"" + s + "\"";
}

bool parse_int(const std::string& s, int& out) {
    if (s.empty()) return false;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), out);
    return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

bool parse_number(const std::string& s, double& out) {
    if (s.empty()) return false;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), out);
    return r.ec == std::errc() && r.ptr == s.data() + s.size() && std::isfinite(out);
}

// Two integers separated by 'x' (or one for both).
bool parse_pair(const std::string& text, int& a, int& b) {
    const std::size_t x = text.find_first_of("xX");
    if (x == std::string::npos) {
        if (!parse_int(text, a)) return false;
        b = a;
        return true;
    }
    return parse_int(text.substr(0, x), a) && parse_int(text.substr(x + 1), b);
}

}  // namespace

SampleDepth parse_card_depth(const std::string& word) {
    if (word == "8") return SampleDepth::U8;
    if (word == "16") return SampleDepth::U16;
    if (word == "float" || word == "32") return SampleDepth::F32;
    throw CliError("test card depth " + quoted(word) + " is not 8, 16 or float");
}

void parse_card_size(const std::string& text, CardSpec& card) {
    int w = 0, h = 0;
    if (text.find_first_of("xX") == std::string::npos || !parse_pair(text, w, h) || w < 16 || h < 16 ||
        w > 65536 || h > 65536)
        throw CliError("test card size " + quoted(text) + " is not WIDTHxHEIGHT with sides of 16 .. 65536");
    card.width = w;
    card.height = h;
    card.from_file.clear();
}

void check_card_from_file(const CardSpec& card) {
    if (card.from_file.empty()) return;
    const std::uint64_t pixels = std::uint64_t(card.width) * std::uint64_t(card.height);
    const std::string size = card.from_file + ": test_card: " + std::to_string(card.width) + " x " +
                             std::to_string(card.height) + " is " + std::to_string(pixels) +
                             " pixels, more than ";
    if (pixels > pixel_limit())
        throw CliError(size + "the limit of " + std::to_string(pixel_limit()) + " pixels (see --max-pixels)");
    if (pixels > kMaxFileCardPixels)
        throw CliError(size + "the " + std::to_string(kMaxFileCardPixels) +
                       " a file may ask for (--card-size draws a larger card)");
}

void parse_downsample(const std::string& text, int& fx, int& fy) {
    int a = 0, b = 0;
    if (!parse_pair(text, a, b) || a < 1 || b < 1 || a > 64 || b > 64)
        throw CliError("downsample " + quoted(text) + " is not a factor of 1 .. 64 (or XxY)");
    fx = a;
    fy = b;
}

void parse_pixel_aspect(const std::string& text, int& num, int& den) {
    const std::size_t slash = text.find('/');
    int n = 0, d = 0;
    if (slash != std::string::npos) {
        if (!parse_int(text.substr(0, slash), n) || !parse_int(text.substr(slash + 1), d) || n <= 0 || d <= 0)
            throw CliError("pixel aspect " + quoted(text) + " is not a positive ratio such as 10/11");
    } else {
        double v = 0;
        if (!parse_number(text, v) || v <= 0 || v > 100)
            throw CliError("pixel aspect " + quoted(text) + " is not a positive number such as 0.9 or 10/11");
        d = 10000;
        n = int(std::lround(v * d));
        if (n <= 0) throw CliError("pixel aspect " + quoted(text) + " is too small");
    }
    const int g = std::gcd(n, d);
    num = n / g;
    den = d / g;
}

dwhost::RenderDevice parse_device(const std::string& word) {
    if (word == "cpu") return dwhost::RenderDevice::Cpu;
    if (word == "opencl") return dwhost::RenderDevice::OpenCl;
    throw CliError("device " + quoted(word) + " is not cpu or opencl");
}

double parse_seconds(const std::string& text, const std::string& what) {
    double v = 0;
    if (!parse_number(text, v)) throw CliError(what + " " + quoted(text) + " is not a number of seconds");
    return v;
}

int parse_quality(const std::string& text) {
    int q = 0;
    if (!parse_int(text, q) || q < 1 || q > 100)
        throw CliError("quality " + quoted(text) + " is not a whole number of 1 .. 100");
    return q;
}

std::uint64_t parse_max_pixels(const std::string& text) {
    std::uint64_t v = 0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
    if (text.empty() || r.ec != std::errc() || r.ptr != text.data() + text.size() || v < 1 ||
        v > (std::uint64_t(1) << 32))
        throw CliError("--max-pixels " + quoted(text) + " is not a whole number of pixels of 1 .. 4294967296");
    return v;
}

double parse_fps(const std::string& text) {
    double v = 0;
    if (!parse_number(text, v) || v <= 0 || v > 1000)
        throw CliError("frame rate " + quoted(text) + " is not a number of frames per second (0 .. 1000)");
    return v;
}

// ---------------------------------------------------------------------------------------------
// Project files.

namespace {

// A JSON parameter value in the text form the value parser reads.
std::string value_text(const Json& v, const std::string& where) {
    if (v.is_string()) return v.get<std::string>();
    if (v.is_boolean()) return v.get<bool>() ? "on" : "off";
    if (v.is_number()) return number_text(v.get<double>());
    if (v.is_null()) return "None";
    if (v.is_array() && v.size() == 2 && v[0].is_number() && v[1].is_number())
        return number_text(v[0].get<double>()) + "," + number_text(v[1].get<double>());
    throw CliError(where + ": expected a number, text, true/false or [x, y], found " + json_excerpt(v));
}

std::string resolve_path(const fs::path& base, const std::string& p) {
    if (p.empty() || fs::path(p).is_absolute()) return p;
    return (base / p).lexically_normal().string();
}

template <typename F>
void with_where(const std::string& where, F&& f) {
    try {
        f();
    } catch (const CliError& e) {
        throw CliError(where + ": " + e.what());
    }
}

std::string word_of(const Json& v, const std::string& where) {
    if (v.is_string()) return v.get<std::string>();
    if (v.is_number()) return number_text(v.get<double>());
    throw CliError(where + ": expected text or a number, found " + json_excerpt(v));
}

}  // namespace

bool is_project_name(const std::string& name) {
    std::string lower = name;
    for (auto& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
    return lower.size() > 5 && lower.ends_with(".json");
}

void load_project(const std::string& path, RenderJob& job) {
    job.read_files.push_back({path, "project file"});
    load_project_json(load_json_file(path), path, fs::path(path).parent_path().string(), job);
}

void load_project_json(const Json& doc, const std::string& path, const std::string& base_folder, RenderJob& job) {
    if (!doc.is_object()) throw CliError(path + ": a project is a JSON object");
    reject_unknown_keys(doc,
                        {"dotwright", "input", "output", "depth", "quality", "test_card", "time", "frames", "fps",
                         "downsample", "pixel_aspect", "device", "exact", "params", "masks"},
                        path);
    const fs::path base(base_folder);
    const auto at = [&](const std::string& key) { return path + ": " + key; };
    if (doc.contains("input") && !doc["input"].is_null() && doc.contains("test_card"))
        throw CliError(path + ": give either an \"input\" or a \"test_card\", not both");
    if (doc.contains("quality"))
        with_where(path, [&] { job.quality = parse_quality(word_of(doc["quality"], "quality")); });
    if (doc.contains("exact")) {
        if (!doc["exact"].is_boolean()) throw CliError(at("exact") + ": expected true or false");
        job.exact_values = doc["exact"].get<bool>();
    }

    if (doc.contains("input") && !doc["input"].is_null()) {
        if (!doc["input"].is_string()) throw CliError(at("input") + ": expected a file name");
        job.input = resolve_path(base, doc["input"].get<std::string>());
    }
    if (doc.contains("output")) {
        if (!doc["output"].is_string()) throw CliError(at("output") + ": expected a file name");
        job.output = resolve_path(base, doc["output"].get<std::string>());
        job.output_project = path;
        job.output_folder = base_folder.empty() ? "." : base_folder;
    }
    if (doc.contains("depth")) job.depth = word_of(doc["depth"], at("depth"));
    if (doc.contains("test_card")) {
        const auto& c = doc["test_card"];
        if (!c.is_object()) throw CliError(at("test_card") + ": expected an object");
        reject_unknown_keys(c, {"width", "height", "depth"}, at("test_card"));
        with_where(at("test_card"), [&] {
            CardSpec card = job.card;
            const auto side = [&](const char* key, int& out) {
                if (!c.contains(key)) return;
                const double v = json_number(c[key], key);
                // Checked before it becomes an int: 1e308 has no int value to print or compare.
                if (v != std::floor(v) || std::fabs(v) > 1e9)
                    throw CliError(std::string(key) + " " + number_text(v) +
                                   " is not a whole number of 16 .. 65536");
                out = int(v);
            };
            side("width", card.width);
            side("height", card.height);
            parse_card_size(std::to_string(card.width) + "x" + std::to_string(card.height), card);
            if (c.contains("depth")) card.depth = parse_card_depth(word_of(c["depth"], "depth"));
            card.from_file = path;
            job.card = card;
        });
    }
    if (doc.contains("time")) job.time = json_number(doc["time"], at("time"));
    if (doc.contains("frames")) {
        const auto& f = doc["frames"];
        with_where(at("frames"), [&] {
            if (f.is_string()) {
                try {
                    job.frames = parse_frame_range(f.get<std::string>());
                } catch (const std::invalid_argument& e) {
                    throw CliError(e.what());
                }
            } else if (f.is_array() && f.size() == 2 && f[0].is_number_integer() &&
                       f[1].is_number_integer()) {
                job.frames = FrameRange{f[0].get<long>(), f[1].get<long>()};
                if (job.frames->last < job.frames->first) throw CliError("the range ends before it starts");
            } else {
                throw CliError("expected \"A-B\" or [A, B], found " + json_excerpt(f));
            }
        });
    }
    if (doc.contains("fps")) with_where(path, [&] { job.fps = parse_fps(word_of(doc["fps"], "fps")); });
    if (doc.contains("downsample"))
        with_where(path, [&] {
            parse_downsample(word_of(doc["downsample"], "downsample"), job.downsample_x, job.downsample_y);
        });
    if (doc.contains("pixel_aspect"))
        with_where(path, [&] {
            parse_pixel_aspect(word_of(doc["pixel_aspect"], "pixel_aspect"), job.pixel_aspect_num,
                               job.pixel_aspect_den);
        });
    if (doc.contains("device"))
        with_where(path, [&] { job.device = parse_device(word_of(doc["device"], "device")); });

    if (doc.contains("masks")) {
        const auto& m = doc["masks"];
        std::vector<MaskSpec> masks;
        if (m.is_string()) {
            const std::string file = resolve_path(base, m.get<std::string>());
            masks = load_masks(file);
            job.read_files.push_back({file, "masks file"});
        } else
            masks = parse_masks(m, path);
        job.masks.insert(job.masks.end(), masks.begin(), masks.end());
    }

    if (doc.contains("params")) {
        const auto& params = doc["params"];
        if (!params.is_object()) throw CliError(at("params") + ": expected an object of \"Name\": value");
        for (const auto& item : params.items()) {
            const std::string& name = item.key();
            const auto& v = item.value();
            const std::string where = at("params") + ": " + quoted(name);
            ParamSetting s;
            s.name = name;
            s.source = path;
            if (v.is_object()) {
                reject_unknown_keys(v, {"keyframes"}, where);
                if (!v.contains("keyframes") || !v["keyframes"].is_array() || v["keyframes"].empty())
                    throw CliError(where + ": expected {\"keyframes\": [{\"time\": t, \"value\": v}, ...]}");
                for (std::size_t i = 0; i < v["keyframes"].size(); ++i) {
                    const auto& k = v["keyframes"][i];
                    const std::string kw = where + ": keyframes[" + std::to_string(i) + "]";
                    if (!k.is_object() || !k.contains("time") || !k.contains("value"))
                        throw CliError(kw + ": expected {\"time\": seconds, \"value\": v}");
                    reject_unknown_keys(k, {"time", "value"}, kw);
                    s.keys.emplace_back(json_number(k["time"], kw + ".time"),
                                        value_text(k["value"], kw + ".value"));
                }
            } else if (v.is_string() && v.get<std::string>().find('@') != std::string::npos) {
                s = parse_setting_text(name, v.get<std::string>(), path);
            } else {
                s.constant = value_text(v, where);
            }
            merge_setting(job.settings, std::move(s));
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Images at the host boundary.

dwhost::PixelDepth host_depth(SampleDepth depth) {
    switch (depth) {
        case SampleDepth::U8:
            return dwhost::PixelDepth::U8;
        case SampleDepth::U16:
            return dwhost::PixelDepth::U16;
        case SampleDepth::F32:
            return dwhost::PixelDepth::F32;
    }
    return dwhost::PixelDepth::U8;
}

SampleDepth sample_depth(dwhost::PixelDepth depth) {
    switch (depth) {
        case dwhost::PixelDepth::U8:
            return SampleDepth::U8;
        case dwhost::PixelDepth::U16:
            return SampleDepth::U16;
        case dwhost::PixelDepth::F32:
            return SampleDepth::F32;
    }
    return SampleDepth::U8;
}

// Integer samples are converted with integer rounding so that every file value lands on the host value
// nearest to it (8-bit: the same value; 16-bit: s × 32768 / 65535, rounded), and back.
// A 16-bit file sample (0..65535) as the host's 16-bit value (0..32768), rounded to the nearest.
static std::uint16_t host_sample16(long s) {
    return std::uint16_t((s * 2 * 32768 + 65535) / (2 * 65535));
}

dwhost::Image to_host_image(const Raster& raster) {
    dwhost::Image image(raster.width, raster.height, host_depth(raster.depth));
    for (int y = 0; y < raster.height; ++y) {
        std::uint8_t* row = image.row(y);
        for (int x = 0; x < raster.width; ++x) {
            const float* p = raster.pixel(x, y);
            const float argb[4] = {p[3], p[0], p[1], p[2]};
            for (int c = 0; c < 4; ++c) {
                const float v = std::isfinite(argb[c]) ? argb[c] : 0.0f;
                if (raster.depth == SampleDepth::U8) {
                    row[x * 4 + c] = std::uint8_t(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f));
                } else if (raster.depth == SampleDepth::U16) {
                    const auto h = host_sample16(std::lround(std::clamp(v, 0.0f, 1.0f) * 65535.0f));
                    std::memcpy(row + x * 8 + c * 2, &h, 2);
                } else {
                    std::memcpy(row + x * 16 + c * 4, &argb[c], 4);
                }
            }
        }
    }
    return image;
}

dwhost::Image read_host_image(const std::string& path) {
    if (detect_format(path) != FileFormat::Png) return to_host_image(read_image(path));
    dwhost::Image image;
    read_png_rows(
        path, [&](int w, int h, SampleDepth depth) { image = dwhost::Image(w, h, host_depth(depth)); },
        [&](int y, const void* samples) {
            std::uint8_t* row = image.row(y);
            for (int x = 0; x < image.width; ++x) {
                for (int c = 0; c < 4; ++c) {
                    const int from = (c + 3) % 4;  // A, R, G, B from R, G, B, A
                    if (image.depth == dwhost::PixelDepth::U8) {
                        row[x * 4 + c] = static_cast<const std::uint8_t*>(samples)[x * 4 + from];
                    } else {
                        const auto h = host_sample16(static_cast<const std::uint16_t*>(samples)[x * 4 + from]);
                        std::memcpy(row + x * 8 + c * 2, &h, 2);
                    }
                }
            }
        });
    return image;
}

// Row y of a host image as straight R, G, B, A floats (integer samples normalised as a Raster's).
static void host_row_to_floats(const dwhost::Image& image, int y, float* out) {
    const std::uint8_t* row = image.row(y);
    for (int x = 0; x < image.width; ++x) {
        float argb[4];
        for (int c = 0; c < 4; ++c) {
            if (image.depth == dwhost::PixelDepth::U8) {
                argb[c] = float(row[x * 4 + c]) / 255.0f;
            } else if (image.depth == dwhost::PixelDepth::U16) {
                std::uint16_t h = 0;
                std::memcpy(&h, row + x * 8 + c * 2, 2);
                const long s = (long(std::min<std::uint16_t>(h, 32768)) * 2 * 65535 + 32768) / (2 * 32768);
                argb[c] = float(s) / 65535.0f;
            } else {
                std::memcpy(&argb[c], row + x * 16 + c * 4, 4);
            }
        }
        float* p = out + std::size_t(x) * 4;
        p[0] = argb[1];
        p[1] = argb[2];
        p[2] = argb[3];
        p[3] = argb[0];
    }
}

Raster from_host_image(const dwhost::Image& image) {
    Raster r(image.width, image.height, sample_depth(image.depth));
    for (int y = 0; y < image.height; ++y) host_row_to_floats(image, y, r.pixel(0, y));
    return r;
}

RowSource host_image_rows(const dwhost::Image& image) {
    auto scratch = std::make_shared<std::vector<float>>(std::size_t(image.width) * 4);
    return {image.width, image.height, [&image, scratch](int y) {
                host_row_to_floats(image, y, scratch->data());
                return static_cast<const float*>(scratch->data());
            }};
}

std::vector<dwhost::Mask> host_masks(const std::vector<MaskSpec>& masks) {
    std::vector<dwhost::Mask> out;
    for (const auto& m : masks) {
        dwhost::Mask h;
        h.name = m.name;
        h.closed = m.closed;
        h.inverted = m.inverted;
        h.mode = static_cast<dwhost::MaskMode>(m.mode);
        for (const auto& v : m.vertices) h.vertices.push_back({v.x, v.y, v.in_x, v.in_y, v.out_x, v.out_y});
        out.push_back(std::move(h));
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// Recorded settings.

namespace {

Json mask_json(const dwhost::Mask& m) {
    Json vertices = Json::array();
    for (const auto& v : m.vertices) {
        if (v.in_x == 0 && v.in_y == 0 && v.out_x == 0 && v.out_y == 0)
            vertices.push_back(Json::array({v.x, v.y}));
        else
            vertices.push_back(Json{{"point", Json::array({v.x, v.y})},
                                    {"in", Json::array({v.in_x, v.in_y})},
                                    {"out", Json::array({v.out_x, v.out_y})}});
    }
    return Json{{"name", m.name},
                {"mode", mask_mode_names().at(std::size_t(m.mode))},
                {"closed", m.closed},
                {"inverted", m.inverted},
                {"vertices", vertices}};
}

bool records_a_value(dwhost::ParamKind kind) {
    using K = dwhost::ParamKind;
    return kind != K::Layer && kind != K::NoData && kind != K::GroupStart && kind != K::GroupEnd &&
           kind != K::Other;
}

}  // namespace

Json recorded_project(const dwhost::Host& host, const RenderJob& job, const std::string& input, double time) {
    Json doc;
    doc["dotwright"] = 1;
    if (input.empty()) {
        doc["test_card"] = Json{{"width", job.card.width},
                                {"height", job.card.height},
                                {"depth", job.card.depth == SampleDepth::U8    ? "8"
                                          : job.card.depth == SampleDepth::U16 ? "16"
                                                                               : "float"}};
    } else {
        std::error_code ec;
        const fs::path absolute = fs::absolute(input, ec);
        doc["input"] = ec ? input : absolute.lexically_normal().string();
    }
    doc["time"] = time;
    doc["fps"] = job.fps;
    if (job.downsample_x != 1 || job.downsample_y != 1)
        doc["downsample"] = std::to_string(job.downsample_x) + "x" + std::to_string(job.downsample_y);
    if (job.pixel_aspect_num != job.pixel_aspect_den)
        doc["pixel_aspect"] = std::to_string(job.pixel_aspect_num) + "/" + std::to_string(job.pixel_aspect_den);
    if (job.device == dwhost::RenderDevice::OpenCl) doc["device"] = "opencl";
    // The values are what the effect ended with, reactions to presets included: stored as they are.
    doc["exact"] = true;
    if (!host.masks().empty()) {
        Json masks = Json::array();
        for (const auto& m : host.masks()) masks.push_back(mask_json(m));
        doc["masks"] = masks;
    }
    Json params = Json::object();
    for (const auto& p : host.params()) {
        if (!records_a_value(p.kind)) continue;
        const dwhost::ParamTrack& track = host.track(p.index);
        if (!track.keys.empty()) {
            Json keys = Json::array();
            for (const auto& k : track.keys)
                keys.push_back(Json{{"time", k.time}, {"value", format_param_value(p, k.value, host.masks())}});
            params[p.name] = Json{{"keyframes", keys}};
        } else if (!(p.kind == dwhost::ParamKind::Point && track.point_is_percent) &&
                   !(track.constant == p.default_value)) {
            params[p.name] = format_param_value(p, track.constant, host.masks());
        }
    }
    doc["params"] = params;
    return doc;
}

Json project_recorded_in(const std::string& image_path) {
    const std::string text = read_image_settings(image_path);
    if (text.empty()) throw CliError(image_path + ": the image records no dotwright settings");
    Json doc;
    try {
        doc = parse_json_text(text, image_path);
    } catch (const JsonTooDeep&) {
        throw JsonTooDeep(image_path + ": the image's settings are nested too deeply (more than " +
                          std::to_string(kJsonMaxDepth) + " levels)");
    } catch (const CliError&) {
        throw CliError(image_path + ": the image's text field is not dotwright settings");
    }
    if (!doc.is_object() || !doc.contains("dotwright"))
        throw CliError(image_path + ": the image's text field is not dotwright settings");
    return doc;
}

// ---------------------------------------------------------------------------------------------
// Memory.

std::uint64_t estimated_render_memory(int width, int height, SampleDepth depth, FileFormat format, int downsample_x,
                                      int downsample_y) {
    // Measured peaks (2000 x 2000 against 4000 x 2000 cards, 8-bit PNG out): about 16 MB for the program and
    // its module, then per rendered pixel 21 bytes at 8 bits, 26 at 16 and 50 in float; an OpenEXR output
    // adds its premultiplied copy and samples, 24 bytes more.
    constexpr std::uint64_t kFixed = 16'000'000;
    const std::uint64_t per_pixel = depth == SampleDepth::U8 ? 21 : depth == SampleDepth::U16 ? 26 : 50;
    const std::uint64_t full = std::uint64_t(std::max(width, 0)) * std::uint64_t(std::max(height, 0));
    const std::uint64_t dx = std::uint64_t(std::max(downsample_x, 1)), dy = std::uint64_t(std::max(downsample_y, 1));
    const std::uint64_t rendered = ((std::uint64_t(std::max(width, 0)) + dx - 1) / dx) *
                                   ((std::uint64_t(std::max(height, 0)) + dy - 1) / dy);
    // A reduced render still holds the full-size input.
    const std::uint64_t input = rendered == full ? 0 : full * std::uint64_t(dwhost::bytes_per_pixel(host_depth(depth)));
    return kFixed + input + rendered * (per_pixel + (format == FileFormat::Exr ? 24 : 0));
}

std::optional<std::uint64_t> memory_available() {
    std::optional<std::uint64_t> have;
    if (std::FILE* f = std::fopen("/proc/meminfo", "r")) {
        char line[256];
        unsigned long long kb = 0;
        while (std::fgets(line, sizeof line, f))
            if (std::sscanf(line, "MemAvailable: %llu kB", &kb) == 1) {
                have = std::uint64_t(kb) * 1024;
                break;
            }
        std::fclose(f);
    }
    rlimit limit{};
    if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        // What is left under the limit: the limit less the address space already mapped.
        std::uint64_t mapped = 0;
        if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
            unsigned long long pages = 0;
            if (std::fscanf(f, "%llu", &pages) == 1) mapped = std::uint64_t(pages) * std::uint64_t(::sysconf(_SC_PAGESIZE));
            std::fclose(f);
        }
        const std::uint64_t left = limit.rlim_cur > mapped ? std::uint64_t(limit.rlim_cur) - mapped : 0;
        if (!have || left < *have) have = left;
    }
    return have;
}

std::string memory_shortfall(std::uint64_t need) {
    const std::optional<std::uint64_t> have = memory_available();
    if (!have || need <= *have) return {};
    return "needs about " + dwhost::memory_size_text(need) + " of memory and only " + dwhost::memory_size_text(*have) +
           " is available";
}

// ---------------------------------------------------------------------------------------------
// Which files a run may write.

namespace {

// What makes two names the same file: the device and inode of an existing file (links and spellings
// alike), else the absolute name with the links of its existing folders resolved.
std::string file_identity(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0)
        return "inode " + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
    std::error_code ec;
    fs::path where = fs::weakly_canonical(fs::absolute(path, ec), ec);
    if (ec) where = fs::absolute(path, ec).lexically_normal();
    return "name " + where.string();
}

std::string named(const RunFile& f) {
    return "the " + f.role + " " + f.path;
}

}  // namespace

void check_distinct_files(const std::vector<RunFile>& inputs, const std::vector<RunFile>& outputs) {
    std::map<std::string, const RunFile*> seen;
    for (const RunFile& f : inputs) seen.emplace(file_identity(f.path), &f);
    for (const RunFile& f : outputs) {
        const auto [at, added] = seen.emplace(file_identity(f.path), &f);
        if (added) continue;
        throw UsageError(named(f) + " is the same file as " + named(*at->second) + "; choose another name");
    }
}

void check_inside_project_folder(const RenderJob& job, const std::string& output) {
    if (job.output_folder.empty()) return;
    std::error_code ec;
    const fs::path folder = fs::weakly_canonical(fs::absolute(job.output_folder, ec), ec);
    const fs::path target = fs::weakly_canonical(fs::absolute(output, ec), ec);
    const fs::path inside = target.lexically_relative(folder);
    const bool outside = ec || inside.empty() || *inside.begin() == ".." || inside == ".";
    if (outside)
        throw CliError(job.output_project + ": the output " + target.string() +
                       " lies outside the project's folder " + folder.string() +
                       "; name the output with -o, or give --allow-outside to write it there");
}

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
    if (parts.empty()) return host.render(input, [&] {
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

void run_render(dwhost::Host& host, const RenderJob& job, const RenderReport& report) {
    if (job.output.empty()) throw CliError("no output file: give -o OUT.png (or \"output\" in the project)");
    const FileFormat out_format = format_for_path(job.output);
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
    if (job.quality != -1 && out_format != FileFormat::Jpeg && out_format != FileFormat::Webp)
        throw CliError("--quality applies to JPEG and WebP files, not to " + std::string(format_name(out_format)) +
                       " (" + job.output + ")");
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
    ImageHeader largest{FileFormat::Png, job.card.width, job.card.height, job.card.depth};
    if (!job.input.empty()) {
        const bool per_frame = sequence && has_frame_pattern(job.input);
        largest.width = largest.height = 0;
        for (long frame = per_frame ? first : 0; frame <= (per_frame ? last : 0); ++frame) {
            const ImageHeader h = read_image_header(per_frame ? expand_frame_pattern(job.input, frame) : job.input);
            if (std::uint64_t(h.width) * h.height > std::uint64_t(largest.width) * largest.height) largest = h;
        }
    } else {
        check_card_from_file(job.card);
        check_pixel_limit("test card", std::uint64_t(job.card.width), std::uint64_t(job.card.height));
    }
    if (report.warning) {
        const std::string shortfall = memory_shortfall(estimated_render_memory(
            largest.width, largest.height, largest.depth, out_format, job.downsample_x, job.downsample_y));
        if (!shortfall.empty())
            report.warning("rendering a " + std::to_string(largest.width) + " x " + std::to_string(largest.height) +
                           " " + depth_name(largest.depth) + " frame " + shortfall + "; the render may fail");
    }

    host.set_masks(host_masks(job.masks));
    // Recorded values are stored as they are; what the command line adds on top is a user's change.
    for (const auto& s : job.settings) {
        if (job.exact_values && s.source != "--set")
            store_settings(host, {s});
        else
            apply_settings(host, {s});
    }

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
        // PNG is encoded straight from the host's rows; the other encoders take a float raster.
        if (out_format == FileFormat::Png)
            write_image(file, host_image_rows(result), depth, write_options);
        else
            write_image(file, from_host_image(result), depth, write_options);
        if (report.written) report.written(out_path, result);
        if (report.written_as) report.written_as(out_path, result, depth);
        if (report.progress && sequence) report.progress(frame - first + 1, last - first + 1, frame);
    }
}

}  // namespace dwcli
