/*
 * Turns option words and project JSON into a RenderJob, then turns a rendered job back into
 * project JSON. The word parsers check their text and throw CliError, and load_project_json sends
 * its values through the same parsers, so a value in a file obeys the rules of the command line.
 * Settings and masks gather in the job until apply_job_settings puts them on a host, and
 * recorded_project reads the host afterwards to write a document that load_project_json accepts.
 * The last two functions compare output names with the run's other files and with the project's
 * folder.
 */
#include "frontend/project.h"

#include "frontend/json_file.h"
#include "frontend/output_file.h"
#include "frontend/test_card.h"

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

// Succeeds only when the whole text is one decimal int: from_chars takes a leading minus but no
// plus sign or leading space, and the end pointer check refuses "12px". That text still leaves 12
// in out, so callers parse into locals and copy them after their own checks.
bool parse_int(const std::string& s, int& out) {
    if (s.empty()) return false;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), out);
    return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// Same whole-text rule as parse_int. The isfinite test is needed because from_chars also reads
// "inf" and "nan", which would slip through range checks written as comparisons.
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
    // Only the first x splits the text, so "2x1x3" fails on its second half "1x3", and "2x" fails
    // because parse_int refuses an empty string.
    return parse_int(text.substr(0, x), a) && parse_int(text.substr(x + 1), b);
}

}  // namespace

// The match is exact and case-sensitive; "32" is a second spelling of "float". recorded_project
// writes only "8", "16" and "float", so those three must stay accepted here.
SampleDepth parse_card_depth(const std::string& word) {
    if (word == "8") return SampleDepth::U8;
    if (word == "16") return SampleDepth::U16;
    if (word == "float" || word == "32") return SampleDepth::F32;
    throw CliError("test card depth " + quoted(word) + " is not 8, 16 or float");
}

void parse_card_size(const std::string& text, CardSpec& card) {
    int w = 0, h = 0;
    // The separator is tested first because parse_pair would take a lone "800" as 800x800, while a
    // card must name both sides.
    if (text.find_first_of("xX") == std::string::npos || !parse_pair(text, w, h) || w < 16 || h < 16 ||
        w > 65536 || h > 65536)
        throw CliError("test card size " + quoted(text) + " is not WIDTHxHEIGHT with sides of 16 .. 65536");
    card.width = w;
    card.height = h;
    // A size parsed from text counts as not coming from a file, which switches
    // check_card_from_file off. A loader that wants that check must set from_file after this call.
    card.from_file.clear();
}

void check_card_from_file(const CardSpec& card, const FrontEndWords& words) {
    if (card.from_file.empty()) return;
    // Widened before multiplying: two sides of 65536 give 4294967296, which does not fit an int.
    const std::uint64_t pixels = std::uint64_t(card.width) * std::uint64_t(card.height);
    const std::string size = card.from_file + ": test_card: " + std::to_string(card.width) + " x " +
                             std::to_string(card.height) + " is " + std::to_string(pixels) +
                             " pixels, more than ";
    // A card over both limits is reported against the pixel limit, with the hint that belongs to
    // it; the second test covers cards within that limit but above the 16777216 pixels allowed to
    // a file.
    if (pixels > pixel_limit())
        throw CliError(size + "the limit of " + std::to_string(pixel_limit()) + " pixels" +
                       pixel_limit_hint());
    if (pixels > kMaxFileCardPixels)
        throw CliError(size + "the " + std::to_string(kMaxFileCardPixels) + " a file may ask for" +
                       (words.card_size.empty() ? "" : " (" + words.card_size + " draws a larger card)"));
}

// One number sets both factors, so "2" means 2x2. fx and fy change only once both values have
// passed.
void parse_downsample(const std::string& text, int& fx, int& fy) {
    int a = 0, b = 0;
    if (!parse_pair(text, a, b) || a < 1 || b < 1 || a > 64 || b > 64)
        throw CliError("downsample " + quoted(text) + " is not a factor of 1 .. 64 (or XxY)");
    fx = a;
    fy = b;
}

// Gives a reduced fraction from either form: "20/22" becomes 10/11, and "0.9" becomes 9000/10000
// and then 9/10. A decimal is rounded to four places, so finer ratios need the slash form.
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
        // A positive decimal can still round to nothing: 0.00004 times 10000 is 0.4, which lround
        // turns into 0, and a zero numerator is no ratio.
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

// Negative times pass, as only the number format is checked here; `what` opens the message so that
// one parser serves several options.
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

// Parses straight into 64 bits because the top value, 2^32, does not fit a 32-bit integer. With an
// unsigned target from_chars refuses a minus sign, so "-1" fails instead of wrapping to a huge
// limit.
std::uint64_t parse_max_pixels(const std::string& text) {
    std::uint64_t v = 0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
    if (text.empty() || r.ec != std::errc() || r.ptr != text.data() + text.size() || v < 1 ||
        v > (std::uint64_t(1) << 32))
        throw CliError("--max-pixels " + quoted(text) +
                       " is not a whole number of pixels of 1 .. 4294967296");
    return v;
}

double parse_fps(const std::string& text) {
    double v = 0;
    // Zero is refused because a frame's time is its number divided by this rate.
    if (!parse_number(text, v) || v <= 0 || v > 1000)
        throw CliError("frame rate " + quoted(text) + " is not a number of frames per second (0 .. 1000)");
    return v;
}

// ---------------------------------------------------------------------------------------------
// Project files.

namespace {

// A JSON parameter value in the text form the value parser reads.
std::string value_text(const Json& v, const std::string& where) {
    // The JSON type picks the spelling: true becomes "on", null becomes "None", and [10, 20]
    // becomes the two numbers joined by a comma. Arrays of another length and objects are refused,
    // with an excerpt of what was found.
    if (v.is_string()) return v.get<std::string>();
    if (v.is_boolean()) return v.get<bool>() ? "on" : "off";
    if (v.is_number()) return number_text(v.get<double>());
    if (v.is_null()) return "None";
    if (v.is_array() && v.size() == 2 && v[0].is_number() && v[1].is_number())
        return number_text(v[0].get<double>()) + "," + number_text(v[1].get<double>());
    throw CliError(where + ": expected a number, text, true/false or [x, y], found " + json_excerpt(v));
}

// Joins a relative name to the project's folder by text alone, without touching the disk: base
// "/p/a" with "../b.png" gives "/p/b.png". An empty name stays empty, so it does not turn into the
// folder itself.
std::string resolve_path(const fs::path& base, const std::string& p) {
    if (p.empty() || fs::path(p).is_absolute()) return p;
    return (base / p).lexically_normal().string();
}

// Runs f and puts the place in front of any CliError it throws. The error is rethrown as a plain
// CliError, so a derived type is lost, and exceptions of other types pass through without the
// prefix.
template <typename F>
void with_where(const std::string& where, F&& f) {
    try {
        f();
    } catch (const CliError& e) {
        throw CliError(where + ": " + e.what());
    }
}

// Lets a project write a value as text or as a bare number, such as "fps": 24 or "fps": "24"; both
// then go through the option's own text parser.
std::string word_of(const Json& v, const std::string& where) {
    if (v.is_string()) return v.get<std::string>();
    if (v.is_number()) return number_text(v.get<double>());
    throw CliError(where + ": expected text or a number, found " + json_excerpt(v));
}

}  // namespace

// The size test makes ".json" alone no project name, since something must precede the ending. The
// cast to unsigned char is needed because tolower is undefined for negative char values.
bool is_project_name(const std::string& name) {
    std::string lower = name;
    for (auto& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
    return lower.size() > 5 && lower.ends_with(".json");
}

void load_project(const std::string& path, RenderJob& job) {
    // Listed before loading, so check_distinct_files can later refuse an output that would
    // overwrite the project. A bare file name has an empty parent folder, which leaves relative
    // paths relative to the current directory.
    job.read_files.push_back({path, "project file"});
    load_project_json(load_json_file(path), path, fs::path(path).parent_path().string(), job);
}

// Writes into the job key by key, so an exception part way leaves the earlier keys applied; a
// caller that catches it should drop the job. Absent keys keep what the job already held. A key
// must be in the list below to be accepted, including each one recorded_project writes.
void load_project_json(const Json& doc, const std::string& path, const std::string& base_folder,
                       RenderJob& job) {
    if (!doc.is_object()) throw CliError(path + ": a project is a JSON object");
    reject_unknown_keys(doc,
                        {"dotwright", "input", "output", "depth", "quality", "test_card", "time", "frames",
                         "fps", "downsample", "pixel_aspect", "device", "exact", "params", "masks"},
                        path);
    const fs::path base(base_folder);
    const auto at = [&](const std::string& key) { return path + ": " + key; };
    // A null input counts as absent, so it may stand beside a test card.
    if (doc.contains("input") && !doc["input"].is_null() && doc.contains("test_card"))
        throw CliError(path + ": give either an \"input\" or a \"test_card\", not both");
    if (doc.contains("quality"))
        with_where(path, [&] { job.quality = parse_quality(word_of(doc["quality"], "quality")); });
    // Read ahead of the parameters because it is stamped on each setting in the loop at the end.
    bool exact = false;
    if (doc.contains("exact")) {
        if (!doc["exact"].is_boolean()) throw CliError(at("exact") + ": expected true or false");
        exact = doc["exact"].get<bool>();
    }

    if (doc.contains("input") && !doc["input"].is_null()) {
        if (!doc["input"].is_string()) throw CliError(at("input") + ": expected a file name");
        job.input = resolve_path(base, doc["input"].get<std::string>());
    }
    if (doc.contains("output")) {
        if (!doc["output"].is_string()) throw CliError(at("output") + ": expected a file name");
        job.output = resolve_path(base, doc["output"].get<std::string>());
        job.output_project = path;
        // An empty output_folder means no restriction to check_inside_project_folder, so a project
        // opened by bare name stores "." to keep the check on.
        job.output_folder = base_folder.empty() ? "." : base_folder;
    }
    if (doc.contains("depth")) job.depth = word_of(doc["depth"], at("depth"));
    if (doc.contains("test_card")) {
        const auto& c = doc["test_card"];
        if (!c.is_object()) throw CliError(at("test_card") + ": expected an object");
        reject_unknown_keys(c, {"width", "height", "depth"}, at("test_card"));
        with_where(at("test_card"), [&] {
            // Works on a copy, so a bad side or depth leaves the job's card as it was, and a side
            // the project omits keeps the job's current value.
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
            // Goes back through text so that the 16 .. 65536 range and its message live in
            // parse_card_size alone.
            parse_card_size(std::to_string(card.width) + "x" + std::to_string(card.height), card);
            if (c.contains("depth")) card.depth = parse_card_depth(word_of(c["depth"], "depth"));
            // Must follow parse_card_size, which clears the field; otherwise the card would escape
            // the cap on cards from files.
            card.from_file = path;
            job.card = card;
        });
    }
    if (doc.contains("time")) job.time = json_number(doc["time"], at("time"));
    if (doc.contains("frames")) {
        const auto& f = doc["frames"];
        with_where(at("frames"), [&] {
            if (f.is_string()) {
                // with_where catches only CliError, so the range parser's invalid_argument is
                // converted here to gain the "frames" prefix.
                try {
                    job.frames = parse_frame_range(f.get<std::string>());
                } catch (const std::invalid_argument& e) {
                    throw CliError(e.what());
                }
            } else if (f.is_array() && f.size() == 2 && f[0].is_number_integer() &&
                       f[1].is_number_integer()) {
                job.frames = FrameRange{f[0].get<long>(), f[1].get<long>()};
                // Equal ends are allowed: [5, 5] is a sequence of one frame.
                if (job.frames->last < job.frames->first) throw CliError("the range ends before it starts");
            } else {
                throw CliError("expected \"A-B\" or [A, B], found " + json_excerpt(f));
            }
        });
    }
    // The prefix is the path without the key, since the parser's message already says "frame
    // rate"; the options below do the same.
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
        std::vector<dwhost::Mask> masks;
        // Text names a masks file, which joins read_files so that no output may replace it; any
        // other value is parsed as masks written in place.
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
            // A value takes one of three forms: an object holding keyframes, text with an '@' that
            // parse_setting_text reads, or a single constant. All end as one ParamSetting that is
            // merged into the job's list.
            ParamSetting s;
            s.name = name;
            s.source = path;
            if (v.is_object()) {
                reject_unknown_keys(v, {"keyframes"}, where);
                // An empty keyframe list is refused, as it would give a setting with neither keys
                // nor a constant.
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
            // Set after the branches because parse_setting_text replaces the whole of s, which
            // would discard an earlier value. It decides between store_settings and apply_settings
            // in apply_job_settings.
            s.recorded = exact;
            merge_setting(job.settings, std::move(s));
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Recorded settings.

namespace {

Json mask_json(const dwhost::Mask& m) {
    Json vertices = Json::array();
    for (const auto& v : m.vertices) {
        // A vertex whose in and out pairs are all zero is written as plain [x, y]; one nonzero
        // component is enough to need the long form, or the curve would be lost.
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

// Names the kinds left out of a recording; a new kind is recorded unless it is added here.
bool records_a_value(dwhost::ParamKind kind) {
    using K = dwhost::ParamKind;
    return kind != K::Layer && kind != K::NoData && kind != K::GroupStart && kind != K::GroupEnd &&
           kind != K::Other;
}

}  // namespace

// Values equal to the defaults are mostly left out, so reading the result into a fresh RenderJob
// restores them. The time comes from the argument and not from job.time, which lets each frame of
// a sequence record its own.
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
        // Made absolute because a relative name would be resolved against the folder of whichever
        // project holds it later; if that fails, the name is kept as given.
        doc["input"] = ec ? input : absolute.lexically_normal().string();
    }
    doc["time"] = time;
    doc["fps"] = job.fps;
    if (job.downsample_x != 1 || job.downsample_y != 1)
        doc["downsample"] = std::to_string(job.downsample_x) + "x" + std::to_string(job.downsample_y);
    if (job.pixel_aspect_num != job.pixel_aspect_den)
        doc["pixel_aspect"] =
            std::to_string(job.pixel_aspect_num) + "/" + std::to_string(job.pixel_aspect_den);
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
        // Keyframed parameters are recorded whatever their values. A constant is recorded only if
        // it differs from the default, and a Point constant still flagged point_is_percent is
        // skipped even then.
        if (!track.keys.empty()) {
            Json keys = Json::array();
            for (const auto& k : track.keys)
                keys.push_back(
                    Json{{"time", k.time}, {"value", format_param_value(p, k.value, host.masks())}});
            params[p.name] = Json{{"keyframes", keys}};
        } else if (!(p.kind == dwhost::ParamKind::Point && track.point_is_percent) &&
                   !(track.constant == p.default_value)) {
            params[p.name] = format_param_value(p, track.constant, host.masks());
        }
    }
    doc["params"] = params;
    return doc;
}

// ---------------------------------------------------------------------------------------------
// Which files a run may write.

namespace {

// What makes two names the same file: the device and inode of an existing file (links and spellings
// alike), else the absolute name with the links of its existing folders resolved.
std::string file_identity(const std::string& path) {
    struct stat st {};
    // stat follows symbolic links, so a link and its target share an identity. The "inode " and
    // "name " prefixes keep the two kinds of key from ever matching each other.
    if (::stat(path.c_str(), &st) == 0)
        return "inode " + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
    std::error_code ec;
    fs::path where = fs::weakly_canonical(fs::absolute(path, ec), ec);
    // If the links cannot be resolved, the absolute name tidied as text still matches spellings
    // such as "a/./b" and "a/b".
    if (ec) where = fs::absolute(path, ec).lexically_normal();
    return "name " + where.string();
}

std::string named(const RunFile& f) {
    return "the " + f.role + " " + f.path;
}

}  // namespace

void apply_job_settings(dwhost::Host& host, const RenderJob& job, const FrontEndWords& words) {
    // Masks go on first, so the settings are applied to a host that already holds them. Settings
    // are then passed one at a time, which keeps their order when recorded and ordinary ones are
    // mixed.
    host.set_masks(job.masks);
    for (const ParamSetting& s : job.settings) {
        if (s.recorded)
            store_settings(host, {s}, words);
        else
            apply_settings(host, {s}, words);
    }
}

void check_distinct_files(const std::vector<RunFile>& inputs, const std::vector<RunFile>& outputs) {
    std::map<std::string, const RunFile*> seen;
    // A repeated input is ignored here, since reading one file twice does no harm; only outputs
    // are tested for a clash. The map points into both vectors, which outlive it.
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
    // With folder /p/job, the target /p/job/out.png gives "out.png" and passes, while /p/out.png
    // gives "../out.png" and is refused. Comparing the first component, not leading characters,
    // lets a file called "..x.png" through. An empty result means no relative path exists, and "."
    // is the folder itself.
    const fs::path inside = target.lexically_relative(folder);
    const bool outside = ec || inside.empty() || *inside.begin() == ".." || inside == ".";
    if (outside)
        throw CliError(job.output_project + ": the output " + target.string() +
                       " lies outside the project's folder " + folder.string() +
                       "; name the output with -o, or give --allow-outside to write it there");
}

}  // namespace dwcli
