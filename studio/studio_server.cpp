#include "studio/studio_server.h"

#include "studio/connections.h"
#include "studio/page_data.h"
#include "studio/session_edits.h"

#include "frontend/frame_pattern.h"
#include "frontend/host_pixels.h"
#include "frontend/json_file.h"
#include "frontend/mask_file.h"
#include "frontend/param_listing.h"
#include "frontend/param_values.h"
#include "frontend/project.h"
#include "frontend/test_card.h"

#include "imageio/image_io.h"

#include "platform/platform.h"

#include <httplib.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <charconv>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <new>

namespace dwstudio {

namespace fs = std::filesystem;
using dwcli::CliError;
using dwcli::Json;

// ---------------------------------------------------------------------------------------------
// Request checks.

namespace {

bool same_text(const std::string& a, const std::string& b) {
    // Compared in full whatever the first difference, so the time taken says nothing about the token.
    unsigned diff = a.size() == b.size() ? 0u : 1u;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= unsigned(a[i] ^ (i < b.size() ? b[i] : 0));
    return diff == 0;
}

}  // namespace

std::optional<std::string> refusal(const std::string& host_header, const std::string& token_given,
                                   const std::string& token, int port) {
    const std::string p = std::to_string(port);
    if (host_header != "127.0.0.1:" + p && host_header != "localhost:" + p)
        return "refused: the Host header \"" + host_header + "\" is not this studio's address 127.0.0.1:" + p;
    if (token.empty() || !same_text(token_given, token))
        return std::string(token_given.empty() ? "refused: the request carries no token"
                                               : "refused: the request's token is not this studio's") +
               " (open the address that dotwright studio printed)";
    return std::nullopt;
}

bool is_plain_file_name(const std::string& name) {
    if (name.empty() || name.size() > 255 || name == "." || name == "..") return false;
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == ':') return false;
    return true;
}

std::string random_token() {
    unsigned char bytes[16];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw CliError("cannot read the system's random source for the studio's token");
        got += std::size_t(n);
    }
    static const char* const kHex = "0123456789abcdef";
    std::string text;
    for (unsigned char b : bytes) {
        text += kHex[b >> 4];
        text += kHex[b & 15];
    }
    return text;
}

int parse_port(const std::string& text) {
    int port = 0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), port);
    if (text.empty() || r.ec != std::errc() || r.ptr != text.data() + text.size() || port < 1 || port > 65535)
        throw CliError("port \"" + text + "\" is not a whole number of 1 .. 65535");
    return port;
}

RenderGate::RenderGate(const std::string& kind, int count) : kind_(kind), left_(count) {
    if (kind != "preview" && kind != "region" && kind != "thumb" && kind != "export")
        throw CliError("\"" + kind + "\" names no render of the studio (preview, region, thumb or export)");
}

bool RenderGate::wait_until_held(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return held_ > 0; });
}

void RenderGate::open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
}

std::function<bool()> RenderGate::guard(const char* kind, std::function<bool()> given_up) {
    {
        std::lock_guard lock(mutex_);
        if (kind != kind_ || open_ || left_ == 0) return given_up;
        --left_;
    }
    return [this, given_up] {
        hold(given_up);
        return given_up();
    };
}

void RenderGate::hold(const std::function<bool()>& given_up) {
    std::unique_lock lock(mutex_);
    ++held_;
    changed_.notify_all();
    // What gives a render up (a newer request's ticket, a cancel) sets atomics of the server without
    // telling the gate, so the wait looks again every few milliseconds.
    while (!open_ && !given_up()) changed_.wait_for(lock, std::chrono::milliseconds(2));
}

std::string shell_quoted(const std::string& word) {
    const bool plain = !word.empty() && std::all_of(word.begin(), word.end(), [](unsigned char c) {
        return std::isalnum(c) != 0 || std::strchr("-_./=,:+@%", c) != nullptr;
    });
    if (plain) return word;
    std::string out = "'";
    for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::string path_word(const std::string& name) {
    return !name.empty() && name[0] == '-' ? "./" + name : name;
}

std::string attachment_header(const std::string& name) {
    static const char* const kHex = "0123456789ABCDEF";
    std::string ascii, exact;
    for (unsigned char c : name) {
        ascii += c >= 0x20 && c < 0x7F && c != '"' && c != '\\' ? char(c) : '_';
        if (std::isalnum(c) != 0 || std::strchr("!#$&+-.^_`|~", c) != nullptr) {
            exact += char(c);
        } else {
            exact += '%';
            exact += kHex[c >> 4];
            exact += kHex[c & 15];
        }
    }
    return "attachment; filename=\"" + ascii + "\"; filename*=UTF-8''" + exact;
}

// ---------------------------------------------------------------------------------------------
// The session.

namespace {

// A render given up for a newer request; the page drops its answer.
struct Superseded {};

// Requests of one kind (previews, 1:1 regions, thumbnails): a newer one cancels the one still running.
// One kind of render (previews, 1:1 regions, thumbnails): the newest request wins. Previews and regions
// render on a host of the lane's own, given a copy of the session under the session's lock, so the lock is
// not held while they render.
struct Lane {
    explicit Lane(const char* k) : kind(k) {}
    const char* kind;  // as a RenderGate names it
    std::atomic<std::uint64_t> seq{0};
    std::mutex mutex;  // taken before the session's lock, never the other way round
    std::optional<dwhost::Host> host;
};

constexpr int kPreviewWidth = 1000, kPreviewHeight = 700;  // the automatic preview resolution fits these
constexpr int kThumbWidth = 128;
constexpr int kRegionSide = 1024;  // largest 1:1 region side

int ceil_div(int a, int b) {
    return (a + b - 1) / b;
}

int auto_downsample(int width, int height) {
    return std::max({1, ceil_div(width, kPreviewWidth), ceil_div(height, kPreviewHeight)});
}

std::string stem_of(const std::string& name) {
    if (name == "test card") return "test-card";
    const std::string stem = fs::path(name).stem().string();
    return stem.empty() ? std::string("image") : stem;
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); !from.empty() && at != std::string::npos;
         at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// An image decoded from the upload's bytes by the command's own readers (the table of formats); messages
// name the upload. The bytes are released once decoded.
dwhost::Image decode_upload(std::string& bytes, const std::string& name, std::uint64_t pixel_limit) {
    const dwcli::ImageSource source = dwcli::ImageSource::memory(bytes, name);
    // The readers refuse an image above the command's pixel limit from its header, before decoding; the
    // page's own, lower limit is checked from the header too.
    const dwcli::ImageHeader header = dwcli::read_image_header(source);
    const std::uint64_t pixels = std::uint64_t(header.width) * std::uint64_t(header.height);
    if (pixels > pixel_limit)
        throw CliError(name + ": " + std::to_string(header.width) + " x " + std::to_string(header.height) +
                       " is " + std::to_string(pixels) + " pixels, more than the studio's limit of " +
                       std::to_string(pixel_limit) + " pixels for an opened image (see --max-pixels)");
    dwhost::Image image = dwcli::read_host_image(source);
    std::string().swap(bytes);
    return image;
}

void send_json(httplib::Response& res, const Json& doc) {
    res.set_content(doc.dump(), "application/json");
}

void send_error(httplib::Response& res, int status, const std::string& message) {
    res.status = status;
    res.set_content(Json{{"error", message}}.dump(), "application/json");
}

void send_download(httplib::Response& res, std::string body, const std::string& type,
                   const std::string& name) {
    res.set_header("Content-Disposition", attachment_header(name));
    res.set_content(std::move(body), type.c_str());
}

}  // namespace

struct StudioServer::Impl {
    StudioOptions options;
    std::string token;
    int port = 0;
    StudioHttp server;
    std::atomic<bool> stopping{false};

    // The session: everything below the mutex is read and changed under it.
    std::mutex mutex;
    std::optional<dwhost::Host> host;
    dwcli::RenderJob job;  // frame rate, device and the test card; its settings were applied at start
    std::shared_ptr<const dwhost::Image> input;
    std::string input_name;  // as shown and as exports name it
    std::string input_path;  // the image file named on the command line; empty after an upload
    double time = 0;
    // Changes announced (counted on arrival) and applied: a render still running when they differ has
    // been overtaken by a change and stops.
    std::atomic<std::uint64_t> announced{0};
    std::uint64_t applied = 0;
    Lane preview{"preview"}, region{"region"}, thumbs{"thumb"};
    std::atomic<long> aborted{0};

    // Preset thumbnails and the full-resolution export render on hosts of their own, given a copy of the
    // session's values under the lock, so the session's values stay as they are and the lock is not held
    // while they render. Each is locked before the session, never the other way round.
    std::mutex scratch_mutex;
    std::optional<dwhost::Host> scratch;
    std::mutex export_mutex;
    std::optional<dwhost::Host> exporter;

    // One upload is received and decoded at a time, so uploads in parallel do not add up.
    std::mutex upload_mutex;
    std::atomic<bool> upload_held{false};  // an upload holds upload_mutex (read without taking it)

    // The full-resolution export under way: bands rendered of all, and a cancel asked for.
    std::atomic<int> export_done{0}, export_total{0};
    std::atomic<bool> export_running{false}, export_cancel{false};

    // Control values before each change of the controls (undo) and after each undo (redo), newest last.
    std::vector<ControlValues> undo_stack, redo_stack;
    // A sentence for the page about what the last change did besides setting the value (a keyframe made).
    std::string note;

    // The page --open hands to the browser, and its private folder; removed with the server.
    std::string opened_page, opened_folder;

    ~Impl() {
        if (!opened_page.empty()) ::unlink(opened_page.c_str());
        if (!opened_folder.empty()) ::rmdir(opened_folder.c_str());
    }

    explicit Impl(const StudioOptions& o) : options(o) {}

    void load_session();
    void routes();
    Json state_json();
    Json params_state();
    dwhost::RenderOptions render_options(double at, int downsample) const;
    dwhost::Image render_lane(Lane& lane, const std::function<dwhost::RenderOptions()>& make,
                              std::uint64_t& version);
    // A value typed on the page: a share of the frame ("1.5%") on a length in pixels is that many pixels of
    // the current image; on another number it is refused, naming the control.
    std::string page_value(const dwhost::ParamDesc& p, const std::string& given) const {
        const bool number = p.kind == dwhost::ParamKind::FloatSlider ||
                            p.kind == dwhost::ParamKind::IntSlider || p.kind == dwhost::ParamKind::Angle;
        if (number && !p.percent && !given.empty() && given.back() == '%' && !dwcli::is_pixel_length(p))
            throw CliError("\"" + p.name +
                           "\" is not a length in pixels, so it takes no share of the frame (\"" + given +
                           "\"); type a number");
        return dwcli::share_as_pixels(*host, p, given);
    }
    // A render's abort check, held first at the tests' gate when there is one.
    std::function<bool()> gated(const char* kind, std::function<bool()> given_up) const {
        return options.gate ? options.gate->guard(kind, std::move(given_up)) : given_up;
    }
    dwhost::Image render_unless_stale(dwhost::Host& on, const dwhost::Image& in,
                                      const dwhost::RenderOptions& o);
    void copy_session(dwhost::Host& to, const dwhost::Image& in);
    void copy_session(std::optional<dwhost::Host>& to, const dwhost::Image& in);
    void upload(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& read_body);
    Json project_json();
    std::string command_line();
    template <typename F>
    void edit_controls(F&& edit);
    void restore_controls(const ControlValues& values);
    void reset_controls(const std::string& name);
    void step_history(std::vector<ControlValues>& from, std::vector<ControlValues>& to);
    void at_page_time(const Json& body);
    dwhost::Image render_export(dwhost::Host& on, const dwhost::Image& in, dwhost::RenderOptions o);
    template <typename F>
    void change(httplib::Response& res, F&& apply);
};

void StudioServer::Impl::load_session() {
    host.emplace(dwhost::Host::load(options.module_path));
    const std::string& in = options.input;
    if (dwcli::is_project_name(in))
        dwcli::load_project(in, job);
    else
        job.input = in;
    if (options.device) job.device = *options.device;
    if (dwcli::has_frame_pattern(job.input))
        throw CliError(job.input + ": the studio shows one image; give one frame of the sequence");
    if (job.input.empty()) {
        dwcli::check_card_from_file(job.card, options.words);
        input = std::make_shared<dwhost::Image>(
            dwcli::to_host_image(dwcli::make_test_card(job.card.width, job.card.height, job.card.depth)));
        input_name = "test card";
    } else {
        input = std::make_shared<dwhost::Image>(dwcli::read_host_image(job.input));
        input_path = job.input;
        input_name = fs::path(job.input).filename().string();
    }
    host->set_layer_size(input->width, input->height);
    // As `dotwright render` applies a job: recorded values as they are, the rest as a user's changes.
    dwcli::apply_job_settings(*host, job, options.words);
    host->update_params_ui(0);
    time = job.time.value_or(job.frames ? double(job.frames->first) / job.fps : 0.0);
    job.settings.clear();
    job.masks.clear();
}

Json StudioServer::Impl::params_state() {
    Json doc;
    doc["parameters"] = controls_at(*host, time);
    doc["version"] = applied;
    doc["time"] = time;
    doc["undo"] = undo_stack.size();
    doc["redo"] = redo_stack.size();
    if (!note.empty()) doc["note"] = std::exchange(note, {});
    doc["masks"] = project_json().value("masks", Json::array());
    return doc;
}

Json StudioServer::Impl::state_json() {
    Json doc = params_state();
    const auto& reg = host->registration();
    doc["effect"] = {{"name", reg.name}, {"category", reg.category}};
    doc["image"] = {{"name", input_name},
                    {"width", input->width},
                    {"height", input->height},
                    {"depth", dwhost::depth_name(input->depth)}};
    doc["preview_downsample"] = auto_downsample(input->width, input->height);
    doc["time"] = time;
    doc["fps"] = job.fps;
    doc["duration"] = job.frames ? double(job.frames->last + 1) / job.fps : 10.0;
    doc["mask_modes"] = dwcli::mask_mode_names();
    doc["upload_pixels"] = options.upload_pixels;
    doc["aborted"] = aborted.load();
    doc["device"] = job.device == dwhost::RenderDevice::OpenCl ? "opencl" : "cpu";
    return doc;
}

dwhost::RenderOptions StudioServer::Impl::render_options(double at, int downsample) const {
    dwhost::RenderOptions o;
    o.time = at;
    o.fps = job.fps;
    o.downsample_x = o.downsample_y = downsample;
    o.pixel_aspect_num = job.pixel_aspect_num;
    o.pixel_aspect_den = job.pixel_aspect_den;
    o.device = job.device;
    return o;
}

// `make` runs under the session's lock, so what it reads (the image, the time) belongs to this render; the
// render itself runs outside it, on the lane's host.
dwhost::Image StudioServer::Impl::render_lane(Lane& lane, const std::function<dwhost::RenderOptions()>& make,
                                              std::uint64_t& version) {
    const std::uint64_t ticket = ++lane.seq;
    // A render of this lane still running is overtaken by this ticket and soon lets go of the lane's host.
    std::lock_guard lane_lock(lane.mutex);
    std::shared_ptr<const dwhost::Image> in;
    dwhost::RenderOptions o;
    std::uint64_t settled = 0;
    const auto stale = [&] {
        return lane.seq.load() != ticket || announced.load() != settled || stopping.load();
    };
    {
        std::lock_guard lock(mutex);
        settled = applied;
        // A newer request of the same kind, or a change still waiting to be applied, makes this one moot.
        if (stale()) throw Superseded{};
        o = make();
        in = input;
        copy_session(lane.host, *in);
        version = applied;
    }
    o.abort = gated(lane.kind, stale);
    return render_unless_stale(*lane.host, *in, o);
}

// A render that `o.abort` cancels because it went stale ends as Superseded.
dwhost::Image StudioServer::Impl::render_unless_stale(dwhost::Host& on, const dwhost::Image& in,
                                                      const dwhost::RenderOptions& o) {
    try {
        return on.render(in, o);
    } catch (const dwhost::HostError& e) {
        if (e.code() == dwhost::kCancelledCode && o.abort()) {
            ++aborted;
            throw Superseded{};
        }
        throw;
    }
}

Json StudioServer::Impl::project_json() {
    Json doc = dwcli::recorded_project(*host, job, input_path, time);
    if (input_path.empty() && input_name != "test card") {
        // An uploaded image is named as the browser gave it: next to the saved project it renders as is.
        doc.erase("test_card");
        Json ordered;
        for (auto it = doc.begin(); it != doc.end(); ++it) {
            ordered[it.key()] = it.value();
            if (it.key() == "dotwright") ordered["input"] = input_name;
        }
        doc = std::move(ordered);
    }
    if (!keep_sequence(doc, job) || !doc.contains("output"))
        doc["output"] = stem_of(input_name) + "-halftone.png";
    return doc;
}

// Runs an edit of the controls; when it changed any value, the values before it become an undo step.
template <typename F>
void StudioServer::Impl::edit_controls(F&& edit) {
    ControlValues before = control_values(*host);
    edit();
    if (control_values(*host) == before) return;
    constexpr std::size_t kUndoSteps = 200;
    if (undo_stack.size() == kUndoSteps) undo_stack.erase(undo_stack.begin());
    undo_stack.push_back(std::move(before));
    redo_stack.clear();
}

// Puts every control back as `values` holds them; a host that cannot take them (a point back at its
// layer-following default) is loaded afresh with the session's layer size and masks.
void StudioServer::Impl::restore_controls(const ControlValues& values) {
    if (!takes_values(*host, values)) {
        std::vector<dwhost::Mask> masks = host->masks();
        host.emplace(dwhost::Host::load(options.module_path));
        host->set_layer_size(input->width, input->height);
        host->set_masks(std::move(masks));
    }
    put_values(*host, values);
    host->update_params_ui(time);
}

// One control back at its default (a supervised one reacts as to a user's change), or every control
// when `name` is empty.
void StudioServer::Impl::reset_controls(const std::string& name) {
    const dwhost::Host fresh = dwhost::Host::load(options.module_path);
    if (name.empty()) {
        restore_controls(control_values(fresh));
        note = "every control is back at its default";
        return;
    }
    const int index = dwcli::resolve_param(*host, name, "the page");
    // A copy: restoring the controls may put another host in place, and with it other descriptions.
    const dwhost::ParamDesc p = host->param(index);
    if (!dwcli::holds_value(p.kind)) throw CliError("\"" + p.name + "\" holds no value to reset");
    if (p.default_is_percent) {
        ControlValues values = control_values(*host);
        values.tracks[std::size_t(index)] = fresh.track(index);
        restore_controls(values);
    } else {
        host->set_value(index, p.default_value);
        host->user_change(index, p.default_value, time);
    }
    note = p.name + ": back at its default";
}

// A change the page makes at the time it shows: a keyframe lands there even when the page's move to that
// time is still on its way.
void StudioServer::Impl::at_page_time(const Json& body) {
    if (!body.contains("time")) return;
    if (!body["time"].is_number() || !std::isfinite(body["time"].get<double>()) ||
        body["time"].get<double>() < 0)
        throw CliError("a change's time is a number of seconds, zero or more");
    time = body["time"].get<double>();
}

void StudioServer::Impl::step_history(std::vector<ControlValues>& from, std::vector<ControlValues>& to) {
    if (from.empty()) throw CliError(&from == &undo_stack ? "nothing to undo" : "nothing to redo");
    to.push_back(control_values(*host));
    restore_controls(from.back());
    from.pop_back();
}

// The whole frame in horizontal bands, so the page can follow its progress and cancel it between and
// within bands; a frame rendered in bands has the same pixels as one rendered whole.
dwhost::Image StudioServer::Impl::render_export(dwhost::Host& on, const dwhost::Image& in,
                                                dwhost::RenderOptions o) {
    const int width = in.width / o.downsample_x + (in.width % o.downsample_x ? 1 : 0);
    const int height = in.height / o.downsample_y + (in.height % o.downsample_y ? 1 : 0);
    const int bands = std::clamp(height / 128, 1, 16);
    export_total = bands;
    export_done = 0;
    dwhost::Image whole;
    for (int b = 0; b < bands; ++b) {
        const int top = int(std::int64_t(height) * b / bands),
                  bottom = int(std::int64_t(height) * (b + 1) / bands);
        o.output_rect = dwhost::Rect{0, top, width, bottom};
        const dwhost::Image band = on.render(in, o);
        if (band.origin_x != 0 || band.origin_y != top || band.width != width || band.height != bottom - top)
            throw dwhost::HostError("the effect answered a band of the frame with another rectangle");
        if (whole.empty()) whole = dwhost::Image(width, height, band.depth);
        const std::size_t bytes = std::size_t(whole.rowbytes);
        for (int y = 0; y < band.height; ++y)
            std::memcpy(whole.row(band.origin_y + y), band.row(y),
                        std::min<std::size_t>(bytes, std::size_t(band.rowbytes)));
        export_done = b + 1;
    }
    return whole;
}

namespace {

bool same_track(const dwhost::ParamTrack& a, const dwhost::ParamTrack& b) {
    if (a.keys.size() != b.keys.size()) return false;
    for (std::size_t i = 0; i < a.keys.size(); ++i)
        if (a.keys[i].time != b.keys[i].time || !(a.keys[i].value == b.keys[i].value)) return false;
    return !a.keys.empty() || (a.point_is_percent == b.point_is_percent && a.constant == b.constant);
}

}  // namespace

// `dotwright render` with a --set for each value a fresh effect does not already end with, supervised
// controls first (their reactions come before the values they may overwrite), replayed on a fresh host as
// they are chosen. When the replay still ends with other values, the command renders the saved project
// instead.
std::string StudioServer::Impl::command_line() {
    const Json project = project_json();
    std::vector<std::string> words{"dotwright", "render"};
    const std::string stem = stem_of(input_name);
    std::string image;
    if (input_path.empty() && input_name == "test card") {
        words.push_back("--card-size");
        words.push_back(std::to_string(input->width) + "x" + std::to_string(input->height));
        words.push_back("--card-depth");
        words.push_back(project["test_card"]["depth"].get<std::string>());
    } else {
        image = project["input"].get<std::string>();
    }
    words.insert(words.end(), {"-o", path_word(stem + "-halftone.png"), "--time", dwcli::number_text(time),
                               "--fps", dwcli::number_text(job.fps)});
    if (job.device == dwhost::RenderDevice::OpenCl) words.insert(words.end(), {"--device", "opencl"});
    if (project.contains("masks")) words.insert(words.end(), {"--mask", path_word(stem + "-masks.json")});

    bool same = true;
    try {
        dwhost::Host fresh = dwhost::Host::load(options.module_path);
        fresh.set_layer_size(input->width, input->height);
        fresh.set_masks(host->masks());
        for (int pass = 0; pass < 2; ++pass)
            for (const auto& [name, value] : project["params"].items()) {
                const int index = host->param_index(name);
                if (host->param(index).supervised != (pass == 0) ||
                    same_track(fresh.track(index), host->track(index)))
                    continue;
                std::string text;
                if (value.is_object()) {
                    for (const auto& k : value["keyframes"])
                        text += (text.empty() ? "" : ";") + k["value"].get<std::string>() + "@" +
                                dwcli::number_text(k["time"].get<double>());
                } else {
                    text = value.get<std::string>();
                }
                dwcli::apply_settings(fresh, {dwcli::parse_setting_text(name, text, "--set")});
                words.push_back("--set");
                words.push_back(name + "=" + text);
            }
        for (const auto& p : host->params())
            if (dwcli::holds_value(p.kind) && !same_track(fresh.track(p.index), host->track(p.index)))
                same = false;
    } catch (const std::exception&) {
        same = false;
    }
    // The image last, after "--", so no name of the browser's can pass for an option.
    if (!image.empty()) words.insert(words.end(), {"--", path_word(image)});
    std::string line;
    if (!same) {
        line = "# These values come from reactions that --set cannot replay; the saved project holds them:\n";
        words = {"dotwright", "render",
                 "-o",        path_word(stem + "-halftone.png"),
                 "--",        path_word(stem + "-look.json")};
    }
    for (std::size_t i = 0; i < words.size(); ++i) line += (i ? " " : "") + shell_quoted(words[i]);
    return line + "\n";
}

template <typename F>
void StudioServer::Impl::change(httplib::Response& res, F&& apply) {
    ++announced;
    std::lock_guard lock(mutex);
    // Settled whether or not it worked: renders wait for announced and applied changes to agree.
    try {
        apply();
    } catch (...) {
        ++applied;
        throw;
    }
    ++applied;
    send_json(res, params_state());
}

namespace {

// Runs a handler, turning what it throws into an answer the page shows.
template <typename F>
void guarded(httplib::Response& res, F&& f) {
    try {
        f();
    } catch (const Superseded&) {
        send_error(res, 409, "superseded by a newer request");
    } catch (const CliError& e) {
        send_error(res, 400, e.what());
    } catch (const dwhost::HostError& e) {
        send_error(res, 500, e.what());
    } catch (const std::bad_alloc&) {
        send_error(res, 507, "not enough memory for this request");
    } catch (const Json::exception& e) {
        send_error(res, 400, std::string("malformed request: ") + e.what());
    } catch (const std::exception& e) {
        send_error(res, 500, e.what());
    }
}

double number_param(const httplib::Request& req, const char* key, double fallback) {
    if (!req.has_param(key)) return fallback;
    const std::string text = req.get_param_value(key);
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || !std::isfinite(v))
        throw CliError(std::string("\"") + key + "\": \"" + text + "\" is not a number");
    return v;
}

int int_param(const httplib::Request& req, const char* key, int fallback, int lo, int hi) {
    const double v = number_param(req, key, fallback);
    if (v != std::floor(v) || v < lo || v > hi)
        throw CliError(std::string("\"") + key + "\": " + dwcli::number_text(v) +
                       " is not a whole number of " + std::to_string(lo) + " .. " + std::to_string(hi));
    return int(v);
}

std::string too_large(const httplib::Request& req, std::size_t limit) {
    // The HTTP library caps form-encoded bodies at a few kilobytes whatever the limit.
    if (req.get_header_value("Content-Type") == "application/x-www-form-urlencoded")
        return "the upload is sent as a form; send the file's own bytes (Content-Type of the image)";
    return "the upload is larger than the studio's limit of " +
           (limit >= (1u << 20) ? std::to_string(limit >> 20) + " MB" : std::to_string(limit >> 10) + " KB");
}

std::string preview_png(const dwhost::Image& image) {
    return dwcli::encode_png(dwcli::host_image_rows(image), false, {});
}

std::string page_html() {
    std::string html(page::kHtml);
    html = replace_all(html, "/*@STYLE@*/", std::string(page::kCss));
    return replace_all(html, "/*@SCRIPT@*/", std::string(page::kJs));
}

}  // namespace

// Under the session's lock: the same on a host kept between renders, loaded afresh when it has none yet or
// when it holds a point the session has back at its default (a default that follows the layer cannot be
// set as a value).
void StudioServer::Impl::copy_session(std::optional<dwhost::Host>& to, const dwhost::Image& in) {
    if (!to || !takes_values(*to, control_values(*host))) to.emplace(dwhost::Host::load(options.module_path));
    copy_session(*to, in);
}

// Under the session's lock: its masks and values on another host, for a layer the size of `in`.
void StudioServer::Impl::copy_session(dwhost::Host& to, const dwhost::Image& in) {
    to.set_masks(host->masks());
    to.set_layer_size(in.width, in.height);
    put_values(to, control_values(*host));
}

// The body is read only while this upload holds the upload slot; another upload meanwhile is turned away
// before its body is read, so parallel uploads never hold more than one body and one decoded image.
void StudioServer::Impl::upload(const httplib::Request& req, httplib::Response& res,
                                const httplib::ContentReader& read_body) {
    // Whatever the answer, the connection closes after it: a body left unread must not pass for a request.
    StudioHttp::close_after_answer();
    // The page sends the name %-escaped; the HTTP library has already decoded header values.
    const std::string name = req.get_header_value("X-File-Name");
    if (!is_plain_file_name(name))
        throw CliError("the file name \"" + name + "\" is refused: give a plain file name without folders");
    std::unique_lock slot(upload_mutex, std::try_to_lock);
    if (!slot.owns_lock()) {
        res.set_header("Retry-After", "2");
        send_error(res, 503, name + ": another image is being opened; open this one when it is done");
        return;
    }
    upload_held = true;
    struct Held {
        std::atomic<bool>& flag;
        ~Held() { flag = false; }
    } held{upload_held};
    std::string body;
    bool over = false;
    const bool whole = read_body([&](const char* data, std::size_t n) {
        over = n > options.upload_limit - body.size();
        if (!over) body.append(data, n);
        return !over;
    });
    if (over || res.status == 413) {
        send_error(res, 413, too_large(req, options.upload_limit));
        return;
    }
    if (!whole) throw CliError(name + ": the upload did not arrive whole");
    if (body.empty()) throw CliError(name + ": the upload is empty");
    auto image = std::make_shared<dwhost::Image>(
        decode_upload(body, name, std::min<std::uint64_t>(options.upload_pixels, dwcli::pixel_limit())));
    // Masks are drawn in the old image's pixels: they go, unless the page asks to keep them, scaled.
    const bool keep_masks = req.get_header_value("X-Keep-Masks") == "scaled";
    change(res, [&] {
        host->set_masks(keep_masks ? masks_scaled(host->masks(), double(image->width) / input->width,
                                                  double(image->height) / input->height)
                                   : std::vector<dwhost::Mask>{});
        input = std::move(image);
        input_name = name;
        input_path.clear();
        host->set_layer_size(input->width, input->height);
    });
    std::lock_guard lock(mutex);
    send_json(res, state_json());
}

void StudioServer::Impl::routes() {
    using httplib::Request;
    using httplib::Response;
    // Address reuse for a quick restart, but never a port shared with another listener (the library's
    // default also sets port reuse, which would let a second studio bind the same port).
    server.set_socket_options([](int sock) {
        const int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    server.set_payload_max_length(options.upload_limit);
    server.set_pre_routing_handler([this](const Request& req, Response& res) {
        const std::string given =
            req.has_param("token") ? req.get_param_value("token") : req.get_header_value("X-Dotwright-Token");
        if (const auto why = refusal(req.get_header_value("Host"), given, token, port)) {
            send_error(res, 403, *why);
            return httplib::Server::HandlerResponse::Handled;
        }
        // The token travels in the address: never hand it on to another site.
        res.set_header("Referrer-Policy", "no-referrer");
        res.set_header("Cache-Control", "no-store");
        return httplib::Server::HandlerResponse::Unhandled;
    });
    server.set_error_handler([this](const Request& req, Response& res) {
        if (!res.body.empty()) return;
        if (res.status == 413)
            send_error(res, 413, too_large(req, options.upload_limit));
        else if (res.status == 404)
            send_error(res, 404, "no such page or request");
        else
            send_error(res, res.status, "the request was refused (HTTP " + std::to_string(res.status) + ")");
    });

    server.Get("/", [](const Request&, Response& res) {
        res.set_header("Content-Security-Policy",
                       "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; "
                       "img-src blob: data:; connect-src 'self'; frame-ancestors 'none'");
        res.set_content(page_html(), "text/html; charset=utf-8");
    });
    server.Get("/api/state", [this](const Request&, Response& res) {
        guarded(res, [&] {
            std::lock_guard lock(mutex);
            send_json(res, state_json());
        });
    });
    server.Post("/api/set", [this](const Request& req, Response& res) {
        guarded(res, [&] {
            const Json body = dwcli::parse_json_text(req.body, "the change");
            if (!body.is_object() || !body.contains("name") || !body["name"].is_string() ||
                !body.contains("value") || !body["value"].is_string())
                throw CliError("a change is {\"name\": NAME, \"value\": TEXT}");
            change(res, [&] {
                edit_controls([&] {
                    const int index =
                        dwcli::resolve_param(*host, body["name"].get<std::string>(), "the page");
                    const dwhost::ParamValue v = dwcli::parse_param_value(
                        host->param(index), page_value(host->param(index), body["value"].get<std::string>()),
                        host->masks(), options.words);
                    at_page_time(body);
                    const std::size_t keys = host->track(index).keys.size();
                    host->user_change(index, v, time);
                    // An animated control takes the value as a keyframe at this time: the page says so.
                    note = keyframe_note(*host, index, keys, time);
                });
            });
        });
    });
    server.Post("/api/time", [this](const Request& req, Response& res) {
        guarded(res, [&] {
            const Json body = dwcli::parse_json_text(req.body, "the time");
            if (!body.is_object() || !body.contains("time") || !body["time"].is_number() ||
                !std::isfinite(body["time"].get<double>()) || body["time"].get<double>() < 0)
                throw CliError("a time is {\"time\": SECONDS}, zero or more");
            std::lock_guard lock(mutex);
            time = body["time"].get<double>();
            // Animated controls may change which controls the effect enables.
            for (const auto& p : host->params())
                if (dwcli::holds_value(p.kind) && !host->track(p.index).keys.empty()) {
                    host->update_params_ui(time);
                    break;
                }
            send_json(res, params_state());
        });
    });
    server.Post("/api/keyframe", [this](const Request& req, Response& res) {
        guarded(res, [&] {
            const Json body = dwcli::parse_json_text(req.body, "the keyframe edit");
            const std::string edit = body.is_object() ? body.value("edit", "") : "";
            if (!body.is_object() || !body.contains("name") || !body["name"].is_string() ||
                (edit != "add" && edit != "remove" && edit != "stop"))
                throw CliError(
                    "a keyframe edit is {\"name\": NAME, \"edit\": \"add\" | \"remove\" | \"stop\"}");
            change(res, [&] {
                edit_controls([&] {
                    const int index =
                        dwcli::resolve_param(*host, body["name"].get<std::string>(), "the page");
                    at_page_time(body);
                    note = edit_keyframes(*host, index,
                                          edit == "add"      ? KeyEdit::Add
                                          : edit == "remove" ? KeyEdit::Remove
                                                             : KeyEdit::Stop,
                                          time, job.fps);
                    host->update_params_ui(time);
                });
            });
        });
    });
    server.Post("/api/reset", [this](const Request& req, Response& res) {
        guarded(res, [&] {
            const Json body = dwcli::parse_json_text(req.body, "the reset");
            if (!body.is_object() || (body.contains("name") && !body["name"].is_string()))
                throw CliError("a reset is {\"name\": NAME} for one control, {} for all");
            change(res, [&] { edit_controls([&] { reset_controls(body.value("name", "")); }); });
        });
    });
    server.Post("/api/undo", [this](const Request&, Response& res) {
        guarded(res, [&] { change(res, [&] { step_history(undo_stack, redo_stack); }); });
    });
    server.Post("/api/redo", [this](const Request&, Response& res) {
        guarded(res, [&] { change(res, [&] { step_history(redo_stack, undo_stack); }); });
    });
    server.Get("/api/control", [this](const Request& req, Response& res) {
        guarded(res, [&] {
            const double scale = number_param(req, "scale", 1);
            if (scale != 1 && scale != 1.5 && scale != 2) throw CliError("\"scale\": use 1, 1.5 or 2");
            std::lock_guard lock(mutex);
            const int index = int_param(req, "index", 0, 0, int(host->params().size()) - 1);
            const dwcli::Raster art = control_art(*host, index, scale);
            res.set_content(dwcli::encode_png(dwcli::raster_rows(art), false, {}), "image/png");
        });
    });
    server.Get("/api/source", [this](const Request& req, Response& res) {
        guarded(res, [&] {
            // The image as it comes in, reduced as the preview at this downsample is: the "before" picture.
            const int ds = int_param(req, "ds", 1, 1, 64);
            std::shared_ptr<const dwhost::Image> in;
            {
                std::lock_guard lock(mutex);
                in = input;
            }
            res.set_content(preview_png(ds == 1 ? *in : dwhost::downsample_image(*in, ds, ds)), "image/png");
        });
    });
    server.Get("/api/export/progress", [this](const Request&, Response& res) {
        send_json(res, Json{{"running", export_running.load()},
                            {"done", export_done.load()},
                            {"total", export_total.load()}});
    });
    server.Post("/api/export/cancel", [this](const Request&, Response& res) {
        guarded(res, [&] {
            // True only when an export is under way to be cancelled.
            const bool running = export_running.load();
            if (running) export_cancel = true;
            send_json(res, Json{{"cancelling", running}});
        });
    });
    server.Post("/api/masks", [this](const Request& req, Response& res) {
        guarded(res, [&] {
            const auto masks = dwcli::parse_masks(dwcli::parse_json_text(req.body, "the masks"), "the masks");
            change(res, [&] { host->set_masks(masks); });
        });
    });
    server.Post("/api/image",
                httplib::Server::HandlerWithContentReader(
                    [this](const Request& req, Response& res, const httplib::ContentReader& body) {
                        guarded(res, [&] { upload(req, res, body); });
                    }));
    server.Get("/api/preview", [this](const Request& req, Response& res) {
        guarded(res, [&] {
            const double at = number_param(req, "t", -1);
            const int ds = int_param(req, "ds", 0, 0, 64);
            std::uint64_t version = 0;
            const auto started = std::chrono::steady_clock::now();
            const dwhost::Image image = render_lane(
                preview,
                [&] {
                    if (at >= 0) time = at;
                    return render_options(time, ds ? ds : auto_downsample(input->width, input->height));
                },
                version);
            res.set_header("X-Dotwright-Version", std::to_string(version));
            res.set_header("X-Dotwright-Render-Ms",
                           std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                              std::chrono::steady_clock::now() - started)
                                              .count()));
            res.set_content(preview_png(image), "image/png");
        });
    });
    server.Get("/api/region", [this](const Request& req, Response& res) {
        guarded(res, [&] {
            const int w = int_param(req, "w", 256, 1, kRegionSide),
                      h = int_param(req, "h", 256, 1, kRegionSide);
            const int x = int_param(req, "x", 0, 0, 1 << 20), y = int_param(req, "y", 0, 0, 1 << 20);
            std::uint64_t version = 0;
            const dwhost::Image image = render_lane(
                region,
                [&] {
                    dwhost::RenderOptions o = render_options(time, 1);
                    // The region stays inside the layer, the size kept where the layer allows.
                    const int left = std::clamp(x, 0, std::max(0, input->width - w));
                    const int top = std::clamp(y, 0, std::max(0, input->height - h));
                    o.output_rect = dwhost::Rect{left, top, std::min(input->width, left + w),
                                                 std::min(input->height, top + h)};
                    return o;
                },
                version);
            res.set_header("X-Dotwright-Version", std::to_string(version));
            res.set_header("X-Dotwright-Origin",
                           std::to_string(image.origin_x) + "," + std::to_string(image.origin_y));
            res.set_content(preview_png(image), "image/png");
        });
    });
    server.Get("/api/thumb", [this](const Request& req, Response& res) {
        guarded(res, [&] {
            const std::uint64_t ticket = ++thumbs.seq;
            // A thumbnail still rendering is overtaken by this ticket and soon lets go of the scratch host.
            std::lock_guard scratch_lock(scratch_mutex);
            std::unique_lock lock(mutex);
            const int preset_index = host->param_index("Color Preset");
            const int item =
                int_param(req, "preset", 1, 1, int(host->param(preset_index).popup_items.size()));
            if (dwhost::ParamDesc::is_separator(host->param(preset_index).popup_items[std::size_t(item - 1)]))
                throw CliError("preset " + std::to_string(item) + " is a separator");
            const std::shared_ptr<const dwhost::Image> in = input;
            const double at = time;
            const std::uint64_t settled = applied;
            // The session's values and masks, then the preset chosen as the user would.
            copy_session(scratch, *in);
            lock.unlock();
            scratch->user_change(preset_index, dwhost::ParamValue::number(item), at);
            dwhost::RenderOptions o = render_options(at, std::max(1, ceil_div(in->width, kThumbWidth)));
            o.abort = gated(thumbs.kind, [&] {
                return thumbs.seq.load() != ticket || announced.load() != settled || stopping.load();
            });
            res.set_content(preview_png(render_unless_stale(*scratch, *in, o)), "image/png");
        });
    });
    server.Get("/api/export/project", [this](const Request&, Response& res) {
        guarded(res, [&] {
            std::lock_guard lock(mutex);
            send_download(res, project_json().dump(2) + "\n", "application/json",
                          stem_of(input_name) + "-look.json");
        });
    });
    server.Get("/api/export/masks", [this](const Request&, Response& res) {
        guarded(res, [&] {
            std::lock_guard lock(mutex);
            const Json masks{{"masks", project_json().value("masks", Json::array())}};
            send_download(res, masks.dump(2) + "\n", "application/json", stem_of(input_name) + "-masks.json");
        });
    });
    server.Get("/api/export/command", [this](const Request&, Response& res) {
        guarded(res, [&] {
            std::lock_guard lock(mutex);
            send_download(res, command_line(), "text/plain; charset=utf-8",
                          stem_of(input_name) + "-render.sh");
        });
    });
    server.Get("/api/export/image", [this](const Request&, Response& res) {
        guarded(res, [&] {
            // The whole frame as `dotwright render` makes it, with the settings it records. One export at a
            // time, each on a fresh host given the session as it is at one version; it renders outside the
            // session's lock, so changes and previews go on meanwhile and cannot mix into it.
            std::lock_guard one_export(export_mutex);
            dwhost::Host on = dwhost::Host::load(options.module_path);
            std::shared_ptr<const dwhost::Image> in;
            dwhost::RenderOptions o;
            std::string settings;
            std::uint64_t version = 0;
            {
                std::lock_guard lock(mutex);
                in = input;
                copy_session(on, *in);
                o = render_options(time, 1);
                settings = dwcli::recorded_project(*host, job, input_path, time).dump();
                version = applied;
            }
            export_cancel = false;
            export_running = true;
            struct Finished {
                std::atomic<bool>& running;
                ~Finished() { running = false; }
            } finished{export_running};
            o.abort = gated("export", [this] { return stopping.load() || export_cancel.load(); });
            dwhost::Image image;
            try {
                image = render_export(on, *in, o);
            } catch (const dwhost::HostError& e) {
                if (e.code() == dwhost::kCancelledCode && export_cancel.load()) {
                    send_error(res, 409, "the export was cancelled");
                    return;
                }
                throw;
            }
            res.set_header("X-Dotwright-Version", std::to_string(version));
            // The depth `dotwright render` picks for a PNG of this render.
            const bool sixteen =
                dwcli::output_depth_for(dwcli::format_named("png"), "", dwcli::sample_depth(image.depth)) ==
                dwcli::OutputDepth::U16;
            send_download(res, dwcli::encode_png(dwcli::host_image_rows(image), sixteen, settings),
                          "image/png", stem_of(input_name) + "-halftone.png");
        });
    });
}

// ---------------------------------------------------------------------------------------------

StudioServer::StudioServer(const StudioOptions& options) : impl_(std::make_unique<Impl>(options)) {
    impl_->token = options.token.empty() ? random_token() : options.token;
    impl_->load_session();
    impl_->routes();
}

StudioServer::~StudioServer() = default;

int StudioServer::bind() {
    Impl& s = *impl_;
    const int port = s.options.port;
    if (port == 0) {
        s.port = s.server.bind_to_any_port("127.0.0.1");
    } else {
        s.port = s.server.bind_to_port("127.0.0.1", port) ? port : -1;
    }
    if (s.port <= 0)
        throw CliError(
            "cannot listen on 127.0.0.1" +
            (port ? ":" + std::to_string(port) + " (is the port in use?)" : std::string(" (no free port)")));
    return s.port;
}

void StudioServer::run() {
    impl_->server.listen_after_bind();
}

void StudioServer::stop() {
    // Renders under way give up, open connections close at once (an idle or slow one would otherwise keep a
    // worker, and so the stop, waiting), then the listener closes and the workers are joined.
    impl_->stopping = true;
    impl_->server.close_all();
    impl_->server.stop();
}

std::string StudioServer::address() const {
    return "http://127.0.0.1:" + std::to_string(impl_->port) + "/?token=" + impl_->token;
}

namespace {

// A folder only this user can enter: under $XDG_RUNTIME_DIR when that is this user's private folder, else
// under the temporary folder; empty when none can be made.
std::string private_folder() {
    std::string base;
    struct stat st {};
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/' && ::stat(runtime, &st) == 0 && S_ISDIR(st.st_mode) &&
        st.st_uid == ::getuid() && (st.st_mode & 077) == 0)
        base = std::string(runtime) + "/";
    else
        base = dw::platform::temp_folder();
    std::string name = base + "dotwright-studio-XXXXXX";
    return ::mkdtemp(name.data()) != nullptr ? name : std::string();
}

}  // namespace

bool StudioServer::open_in_browser(const std::function<bool(const std::string& path)>& opener) {
    Impl& s = *impl_;
    if (s.opened_page.empty()) {
        const std::string folder = private_folder();
        if (folder.empty()) return false;
        const std::string page = folder + "/open.html";
        const int fd = ::open(page.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            ::rmdir(folder.c_str());
            return false;
        }
        s.opened_folder = folder;
        s.opened_page = page;
        // The address goes in as it is: digits, letters and "/:.?=" only.
        const std::string to = address();
        const std::string html =
            "<!doctype html>\n<html><head><meta charset=\"utf-8\"><meta name=\"referrer\" "
            "content=\"no-referrer\">\n"
            "<meta http-equiv=\"refresh\" content=\"0;url=" +
            to +
            "\">\n<title>Dotwright Studio</title></head>\n"
            "<body><script>location.replace(\"" +
            to + "\")</script>\n<p><a href=\"" + to + "\">Open Dotwright Studio</a></p></body></html>\n";
        const bool written = ::write(fd, html.data(), html.size()) == ssize_t(html.size());
        ::close(fd);
        if (!written) return false;
    }
    return opener ? opener(s.opened_page) : dw::platform::open_local_file(s.opened_page.c_str());
}

const std::string& StudioServer::token() const {
    return impl_->token;
}

long StudioServer::aborted_renders() const {
    return impl_->aborted.load();
}

bool StudioServer::upload_under_way() const {
    return impl_->upload_held.load();
}

}  // namespace dwstudio
