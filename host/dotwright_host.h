// Headless effect host: loads an effect module built for the compositing host's effect API and
// drives it the way the real host does (registration, global and parameter set-up, smart pre-render
// and smart render, parameter supervision, control-state updates, custom control events).
//
// The module is reached only through its two exported functions. This header does not expose the
// effect-API records, so callers need nothing but the standard library.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace dwhost {

// ---- errors ---------------------------------------------------------------------------------------

// Every failure of the host or of the effect. `code()` is the effect API's error code the module
// returned (for example 517 for a cancelled render), or 0 when the failure was the host's own
// (a missing file, a bad argument).
class HostError : public std::runtime_error {
  public:
    HostError(const std::string& message, int code = 0) : std::runtime_error(message), code_(code) {}
    int code() const { return code_; }

  private:
    int code_;
};

// Human-readable name of an effect API error code ("user cancelled", "out of memory", ...).
std::string error_code_text(int code);

// The effect API's code for a failed allocation; a HostError with it says what could not be allocated.
constexpr int kOutOfMemoryCode = 4;
// The effect API's code for a render the host cancelled (RenderOptions::abort said so).
constexpr int kCancelledCode = 517;

// A byte count as the sentences about memory give it: "4.3 GB", "512 MB", "64 KB".
std::string memory_size_text(std::uint64_t bytes);
// "not enough memory for a 16384 × 16384 float frame (4.3 GB)"; `depth_word` is "8-bit", "16-bit" or
// "float".
std::string out_of_memory_text(long long width, long long height, const char* depth_word, std::uint64_t bytes);

// ---- images ---------------------------------------------------------------------------------------

// The host's three buffer formats. Every pixel is four channels in the order alpha, red, green,
// blue: 8-bit (ARGB32), 16-bit with full scale 32768 (ARGB64) or 32-bit float (ARGB128).
enum class PixelDepth { U8, U16, F32 };

const char* depth_name(PixelDepth depth);  // "8-bit", "16-bit", "float"
int bytes_per_pixel(PixelDepth depth);     // 4, 8, 16

// One straight-alpha pixel in normalised units (8-bit / 255, 16-bit / 32768, float as stored).
struct PixelF {
    float a = 0, r = 0, g = 0, b = 0;
};

// Pixel buffers of a frame's size are mapped on their own (Linux), on 2 MB boundaries so that a system that
// gives large pages to every mapping can back them with such pages; small buffers, and other systems, take
// the ordinary allocator. Either way the bytes come cleared.
std::uint8_t* allocate_pixel_bytes(std::size_t n);
void free_pixel_bytes(std::uint8_t* p, std::size_t n) noexcept;

// Every allocation comes cleared (a fresh mapping is, a small buffer is cleared when it is made), so a
// value-initialised element is left as it is: a frame's buffer made transparent is not written, and its
// pages are faulted in where its pixels are first written (by the render's threads, for an output).
// A buffer shrunk and grown again would keep the bytes it held: Image never does that.
template <typename T>
struct PixelAllocator {
    static_assert(sizeof(T) == 1, "pixel buffers are bytes");
    using value_type = T;
    PixelAllocator() = default;
    template <typename U>
    PixelAllocator(const PixelAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) { return reinterpret_cast<T*>(allocate_pixel_bytes(n)); }
    template <typename U>
    void construct(U*) noexcept {}
    template <typename U, typename A, typename... More>
    void construct(U* p, A&& a, More&&... more) {
        ::new (static_cast<void*>(p)) U(std::forward<A>(a), std::forward<More>(more)...);
    }
    void deallocate(T* p, std::size_t n) noexcept { free_pixel_bytes(reinterpret_cast<std::uint8_t*>(p), n); }
    friend bool operator==(const PixelAllocator&, const PixelAllocator&) { return true; }
};
using PixelBytes = std::vector<std::uint8_t, PixelAllocator<std::uint8_t>>;

// A layer or output buffer in one of the host formats. Rows are `rowbytes` apart (at least
// width × bytes per pixel). `origin_x`, `origin_y` place the buffer in layer coordinates at the
// render resolution (an output covering the layer from its top-left corner has origin 0, 0).
struct Image {
    int width = 0;
    int height = 0;
    PixelDepth depth = PixelDepth::U8;
    std::ptrdiff_t rowbytes = 0;
    int origin_x = 0;
    int origin_y = 0;
    PixelBytes data;  // rowbytes × height bytes, zero (transparent) when made

    Image() = default;
    // Transparent image with packed rows (plus `row_padding` spare bytes per row, to exercise pitch).
    // When the pixels cannot be allocated: HostError with kOutOfMemoryCode and the out_of_memory_text.
    Image(int width, int height, PixelDepth depth, int row_padding = 0);

    bool empty() const { return width <= 0 || height <= 0; }
    std::uint8_t* row(int y) { return data.data() + std::ptrdiff_t(y) * rowbytes; }
    const std::uint8_t* row(int y) const { return data.data() + std::ptrdiff_t(y) * rowbytes; }

    // Normalised access; set_pixel rounds and clamps integer formats (8-bit: ×255, 16-bit: ×32768).
    PixelF pixel(int x, int y) const;
    void set_pixel(int x, int y, const PixelF& p);

    // Raw channel values in the stored unit (0..255, 0..32768 or the float), order a, r, g, b.
    std::array<double, 4> raw(int x, int y) const;

    // Same picture in another format (values converted through the normalised units).
    Image converted(PixelDepth to) const;
};

// The picture a downsampled preview shows: the layer reduced by integer factors (fx, fy) with a box
// filter. Each output pixel is the average of its fx × fy block (blocks at the right and bottom edge
// may be smaller and average only the pixels they hold), taken on premultiplied colour so transparent
// pixels do not darken edges, then un-premultiplied. The size is ceil(width / fx) × ceil(height / fy).
Image downsample_image(const Image& source, int fx, int fy);

// An 8-bit RGBA image, straight alpha, rows packed: what the custom-control drawing produces.
struct RgbaImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;
    const std::uint8_t* pixel(int x, int y) const { return rgba.data() + (std::size_t(y) * width + x) * 4; }
    std::uint8_t* pixel(int x, int y) { return rgba.data() + (std::size_t(y) * width + x) * 4; }
};

// ---- parameters -----------------------------------------------------------------------------------

enum class ParamKind {
    Layer,        // the input layer (index 0)
    NoData,       // a custom control without a value
    Popup,        // value: 1-based item number
    FloatSlider,  // value: the number as shown (percent sliders in percent)
    IntSlider,    // value: integer
    Angle,        // value: degrees
    Checkbox,     // value: 0 or 1
    Color,        // value: red, green, blue, alpha 0..255
    Point,        // value: x, y in full-resolution layer pixels
    Path,         // value: mask id (0 = none)
    GroupStart,
    GroupEnd,
    Other
};

const char* kind_name(ParamKind kind);  // "popup", "float slider", ...

// A parameter value. Numbers live in v[0]; points in v[0], v[1]; colours in v[0..3] as red, green,
// blue, alpha (0..255).
struct ParamValue {
    std::array<double, 4> v{};

    static ParamValue number(double x) { return {{x, 0, 0, 0}}; }
    static ParamValue point(double x, double y) { return {{x, y, 0, 0}}; }
    static ParamValue color(int r, int g, int b, int a = 255) {
        return {{double(r), double(g), double(b), double(a)}};
    }

    double number() const { return v[0]; }
    bool operator==(const ParamValue&) const = default;
};

struct Keyframe {
    double time = 0;  // seconds
    ParamValue value;
};

// One declared parameter, as the effect described it at parameter set-up.
struct ParamDesc {
    int index = 0;
    int id = 0;
    std::string name;
    ParamKind kind = ParamKind::Other;
    int param_type = 0;  // the effect API's type code

    // Sliders (float and integer).
    double valid_min = 0, valid_max = 0, slider_min = 0, slider_max = 0;
    int decimals = 0;
    bool percent = false;

    ParamValue default_value;  // in the units of the kind (see ParamKind)
    // Points: the effect gives its default as a percentage of the layer size; the host resolves it.
    bool default_is_percent = false;

    std::vector<std::string> popup_items;  // split at "|"; a separator item "(-" is kept as is
    std::string checkbox_text;

    std::string group;  // name of the innermost enclosing group, empty at top level
    bool supervised = false;
    bool start_collapsed = false;
    std::uint32_t flags = 0;     // the effect API's parameter flags
    std::uint32_t ui_flags = 0;  // current ui flags (updated by the effect through the host)
    int ui_width = 0, ui_height = 0;

    bool enabled() const;  // ui flags do not say disabled
    static bool is_separator(const std::string& item) { return item == "(-"; }
    int find_popup_item(const std::string& text) const;  // 1-based; 0 when absent or a separator
};

// Values of one parameter over time: a constant, or keyframes. Between keyframes numbers, angles,
// colours and points move linearly (integer sliders rounded); popups, checkboxes and mask references
// hold their value until the next keyframe. Before the first keyframe and after the last the nearest
// keyframe's value holds.
struct ParamTrack {
    ParamKind kind = ParamKind::Other;
    ParamValue constant;
    std::vector<Keyframe> keys;     // sorted by time
    bool point_is_percent = false;  // the untouched point default, in percent of the layer

    ParamValue at(double seconds) const;
    void set_constant(const ParamValue& value);
    void set_keyframe(double seconds, const ParamValue& value);  // adds or replaces the key at that time
};

// ---- masks ----------------------------------------------------------------------------------------

// The host's mask modes.
enum class MaskMode : int {
    None = 0,
    Add = 1,
    Subtract = 2,
    Intersect = 3,
    Lighten = 4,
    Darken = 5,
    Difference = 6
};

// A Bezier vertex: position and the in and out tangents, relative to the position, in full-resolution
// layer pixels.
struct MaskVertex {
    double x = 0, y = 0;
    double in_x = 0, in_y = 0;
    double out_x = 0, out_y = 0;
};

struct Mask {
    int id = 0;  // 0 asks the host to assign one
    std::string name;
    std::vector<MaskVertex> vertices;
    bool closed = true;
    bool inverted = false;
    MaskMode mode = MaskMode::Add;
};

// One cubic Bezier segment with an arc-length table: exact lengths of polynomial speed and a
// parameter found to well under 0.001 px for a given arc length.
class BezierSegment {
  public:
    BezierSegment(double x0, double y0, double x1, double y1, double x2, double y2, double x3, double y3,
                  int frequency = 256);
    double length() const { return total_; }
    // The point at arc length `s` from the start (clamped to 0 .. length).
    void eval(double s, double& x, double& y) const;
    void point_at(double t, double& x, double& y) const;  // by curve parameter

  private:
    double speed(double t) const;
    double length_between(double t0, double t1) const;
    std::array<double, 8> c_;
    std::vector<double> t_;    // parameter at each table knot
    std::vector<double> len_;  // arc length from the start at each knot
    double total_ = 0;
};

// The segments of a mask path scaled by (sx, sy): segment i joins vertex i to vertex i + 1 (the last
// to the first on a closed path).
std::vector<BezierSegment> mask_segments(const Mask& mask, double sx = 1, double sy = 1, int frequency = 256);

// ---- host set-up ----------------------------------------------------------------------------------

// Services the effect calls that a test can make fail (HostOptions::faults).
enum class HostCall {
    AddParam,        // add_param during parameter set-up
    ParamCheckout,   // checkout_param, also through the keyframe check-out of the parameter utilities
    Abort,           // the abort and progress callbacks
    SuiteAcquire,    // AcquireSuite of the basic suite
    LayerCheckout,   // checkout_layer in smart pre-render
    LayerPixels,     // checkout_layer_pixels in smart render
    OutputCheckout,  // checkout_output in smart render
    PixelFormat,     // PF_GetPixelFormat of the world suite
    PathCheckout,    // PF_CheckoutPath of the path query suite
    PathSegment      // PF_PathPrepareSegLength of the path data suite
};

// Failures a test asks of the host, to see what the effect makes of them. A host doing real work has
// none: HostOptions::faults stays null and the host consults nothing.
class FaultInjector {
  public:
    virtual ~FaultInjector() = default;
    // Runs first in every call of HostCall the effect makes, on the effect's thread (several at once while
    // the effect renders on worker threads), before the host takes any lock. true: the call answers out
    // of memory, as a host whose memory is exhausted does (the effect API's PF_Err_OUT_OF_MEMORY, or for
    // AcquireSuite the suite layer's out-of-memory code and no suite). What it throws unwinds through the
    // effect, standing for a failure inside the effect's own work (std::bad_alloc: an allocation failure).
    // Check-ins and releases never run it: they are the effect's clean-up.
    virtual bool out_of_memory_at(HostCall call) = 0;
    // true: registration is offered a null callback, as a damaged host would pass.
    virtual bool withhold_registration_callback() { return false; }
    // The OpenCL device: AllocateDeviceMemory fails with out of memory.
    virtual bool refuse_device_allocations() { return false; }
    // The OpenCL device: graphics device set-up sees no context.
    virtual bool hide_device_context() { return false; }
};

struct HostOptions {
    bool light_theme = false;       // interface colours of a light panel instead of the dark default
    bool offer_path_params = true;  // false: refuse path parameters, as hosts without masks do
    bool offer_custom_ui = true;    // register_ui and the custom UI suites are available
    bool offer_drawbot_surface_v2 = true;
    bool offer_suites = true;  // false: no basic suite at all (in_data's suite pointer is null)
    // The input handed to smart render covers the requested rectangle within the layer, as the real
    // host's does. true: it covers the whole request, transparent outside the layer.
    bool pad_input_to_request = false;
    // Frame after frame of one size (a video host): the input worlds of a frame stay with the host for
    // the next one instead of being freed (see also Host::recycle).
    bool keep_frame_buffers = false;
    // Set by tests only; null everywhere else.
    std::shared_ptr<FaultInjector> faults;
    std::string host_name = "Dotwright Host";

    // The OpenCL device that renders with RenderDevice::OpenCl: the runtime library opened at the
    // first such render, the index the effect knows the device by, and spare bytes at the end of every
    // device-world row (a multiple of 16).
#if defined(_WIN32)
    std::string opencl_library = "OpenCL.dll";
#else
    std::string opencl_library = "libOpenCL.so.1";
#endif
    int opencl_device_index = 0;
    int opencl_row_padding = 0;
};

// What the module told the host when it was registered.
struct Registration {
    std::string name;
    std::string match_name;
    std::string category;
    std::string entry_point;
    std::uint32_t kind = 0;  // four-character code
    int api_version = 0, api_subversion = 0;
    int reserved_info = 0;
    std::string support_url;
};

// Result of global set-up.
struct GlobalInfo {
    std::uint32_t version = 0;  // the effect's packed version
    std::uint32_t out_flags = 0;
    std::uint32_t out_flags2 = 0;
};

// Balance of everything the effect checks out from the host. Counts accumulate until reset.
struct CheckoutCounts {
    long param_checkouts = 0;  // successful parameter check-outs
    long param_checkins = 0;
    long param_checkout_errors = 0;
    long layer_checkouts = 0;  // pre-render input requests
    long pixel_checkouts = 0;  // smart-render input check-outs
    long pixel_checkins = 0;
    long output_checkouts = 0;
    long path_checkouts = 0;
    long path_checkins = 0;
    long suite_acquires = 0;
    long suite_releases = 0;
    long suite_refusals = 0;  // suites asked for that the host does not offer
    long seg_prepares = 0;
    long seg_cleanups = 0;
    long drawbot_objects_made = 0;
    long drawbot_objects_released = 0;
    long surface_pushes = 0;
    long surface_pops = 0;
    long unmatched_checkins = 0;  // check-ins of something not checked out, releases of what was not made
    // Every check-out checked in exactly once, every suite released.
    bool balanced() const;
    std::string describe() const;  // one line, for test failure messages
};

// ---- rendering ------------------------------------------------------------------------------------

struct Rect {
    int left = 0, top = 0, right = 0, bottom = 0;
    int width() const { return right - left; }
    int height() const { return bottom - top; }
    bool operator==(const Rect&) const = default;
};

// OpenCl renders on the host's OpenCL device (see HostOptions) whenever the effect allows the graphics
// path for the frame in pre-render, and on the processor otherwise; without a usable OpenCL runtime
// the render fails with a HostError saying why.
enum class RenderDevice { Cpu, OpenCl };

struct RenderOptions {
    double time = 0;       // seconds
    double fps = 24;       // frame rate: the time step is one frame
    int downsample_x = 1;  // preview resolution 1/n horizontally
    int downsample_y = 1;
    int pixel_aspect_num = 1;  // layer pixel aspect ratio num/den
    int pixel_aspect_den = 1;
    std::optional<Rect> output_rect;  // render px; default: the whole (downsampled) layer
    // How far the layer reaches (render px), reported to pre-render as the most it can give, as after
    // an upstream effect that extends the layer; transparent beyond the image. Default: the image.
    std::optional<Rect> layer_extent;
    // The input check-out succeeds but hands back no buffer, as for a layer with nothing in it
    // (processor renders).
    bool withhold_input = false;
    // The downsample factors and the pixel aspect reach the effect with zero denominators (numerators
    // 1 and pixel_aspect_num), as in a damaged host record; the host itself still reduces the layer.
    bool zero_denominators = false;
    // The input is the layer already reduced to the downsampled resolution, as hosts that scale layers
    // themselves hand it (an OpenFX host at a render scale); full_width × full_height is the layer at full
    // resolution, which point defaults refer to (0: the input's size times the downsample factor).
    bool input_downsampled = false;
    int full_width = 0, full_height = 0;
    // A resolution that is not 1/n, as an OpenFX host's render scale of 0.75: the effect is given the factor
    // num/den (0 < num <= den) in place of 1/downsample in that direction. Only for an input_downsampled
    // input (this host reduces layers by whole factors alone); the full size defaults to the input's divided
    // by it.
    struct Resolution {
        int num = 1, den = 1;
    };
    std::optional<Resolution> resolution_x, resolution_y;
    std::uint8_t output_fill = 0;  // every byte of the output buffer as handed to the effect
    std::function<bool()> abort;   // polled whenever the effect asks; true cancels the render
    RenderDevice device = RenderDevice::Cpu;
};

// What happened during one render, for tests and diagnostics.
struct RenderInfo {
    Rect request;        // the output rectangle the host asked for
    Rect input_request;  // the rectangle the effect checked the input out over
    Rect input_rect;     // the rectangle the input buffer covers
    // Where the input world's pixels were: the layer's own memory when the effect checked out exactly
    // the layer (no copy made), else a buffer of the host's; null without an input world.
    const void* input_pixels = nullptr;
    Rect result_rect;    // the output extent the effect reported
    Rect max_result_rect;
    std::uint32_t prerender_flags = 0;
    int pixel_format_queries = 0;
    int abort_polls = 0;
    // The effect changed a byte of the output buffer it checked out (see RenderOptions::output_fill).
    bool output_written = false;
    int layer_width = 0, layer_height = 0;  // input layer at render resolution
    // The OpenCL device: whether the frame went to the effect as a graphics render (the effect
    // allows it in pre-render), and the effect's use of device memory during the render.
    bool gpu_render = false;
    int device_allocations = 0;
    int device_frees = 0;
    int refused_allocations = 0;
};

// ---- custom controls ------------------------------------------------------------------------------

// Where a custom control sits in the effect-controls panel (panel coordinates, logical pixels).
struct ControlFrame {
    int left = 0, top = 0, width = 0, height = 0;
};

struct UiEventResult {
    bool handled = false;
    int cursor = -1;      // cursor the effect asked for, -1 when it set none
    std::string message;  // message the effect returned (for example an about text)
};

// The answer to a command sent on its own (Host::send_command).
struct CommandReply {
    int error = 0;
    bool out_data_untouched = true;  // the effect left every byte of PF_OutData as the host sent it
};

// ---- the host -------------------------------------------------------------------------------------

class Host {
  public:
    // Loads the module, registers it, and runs global and parameter set-up. Throws HostError naming
    // the module and the failing step.
    static Host load(const std::string& module_path, const HostOptions& options = {});

    Host(Host&&) noexcept;
    Host& operator=(Host&&) noexcept;
    ~Host();

    const std::string& module_path() const;
    const Registration& registration() const;
    const GlobalInfo& global_info() const;
    std::string about();  // the effect's about text

    // Parameters.
    const std::vector<ParamDesc>& params() const;
    const ParamDesc& param(int index) const;  // throws HostError for an index out of range
    std::optional<int> find_param(const std::string& name) const;
    int param_index(const std::string& name) const;  // throws HostError naming the parameter

    void set_value(int index, const ParamValue& value);         // constant, drops keyframes
    void set_keyframes(int index, std::vector<Keyframe> keys);  // replaces the track
    void set_keyframe(int index, double seconds, const ParamValue& value);
    ParamValue value(int index, double seconds = 0) const;  // points resolved to pixels
    const ParamTrack& track(int index) const;
    int keyframe_count(int index) const;

    // A change made by the user in the effect controls: stores the value (at `seconds` when the
    // parameter has keyframes), then, for a supervised parameter, sends the user-changed-parameter
    // command followed by the update-params-UI command, keeping what the effect writes back.
    void user_change(int index, const ParamValue& value, double seconds = 0);
    void update_params_ui(double seconds = 0);
    // The effect's output flags after the dynamic-flag query (total duration from set_duration).
    std::uint32_t query_dynamic_flags(double seconds = 0);
    void set_duration(double seconds);
    void set_frame_rate(double fps);  // time step of the commands outside render (default 24)

    // Size of the layer (full resolution) that point defaults and non-render commands refer to;
    // rendering sets it from the input.
    void set_layer_size(int width, int height);
    // The layer size last set (0 x 0 before any).
    std::pair<int, int> layer_size() const;

    // Masks on the layer, in the host's order. Ids of 0 are assigned (1, 2, ...); returns the ids.
    std::vector<int> set_masks(std::vector<Mask> masks);
    const std::vector<Mask>& masks() const;

    // Renders one frame of `input` (full-resolution layer) through smart pre-render and smart render.
    // The output has the input's depth; its origin is the output rectangle's top-left corner. Throws
    // HostError with the effect's error code when the effect fails or the render is cancelled.
    Image render(const Image& input, const RenderOptions& options = {}, RenderInfo* info = nullptr);
    // Hands a frame the caller has finished with (one render gave it) back to the host: a later world of
    // the same size and depth takes its memory instead of allocating. The host keeps two at most.
    void recycle(Image&& image);
    // Smart pre-render alone, as the host sends it when it only needs the effect's extent. Only the input's
    // size is read: its pixels may be left out (an Image with width and height set and no data). Throws
    // HostError with the effect's error code when pre-render fails.
    RenderInfo pre_render(const Image& input, const RenderOptions& options = {});

    // Sends one command without extra data (as for sequence, frame and dialog commands, or one the
    // effect does not know), with the parameter array at `seconds`; PF_OutData arrives filled with a
    // byte pattern so that any write shows.
    CommandReply send_command(int cmd, double seconds = 0);

    // Custom control of parameter `index`: drawing into an RGBA canvas of the frame's size times
    // `scale` (cleared to the panel colour), clicks and cursor moves at panel points.
    RgbaImage draw_control(int index, const ControlFrame& frame, double scale = 1.0,
                           UiEventResult* result = nullptr);
    UiEventResult click_control(int index, const ControlFrame& frame, int x, int y, int clicks = 1);
    UiEventResult cursor_over_control(int index, const ControlFrame& frame, int x, int y);

    // Check-out balance since load or the last reset.
    CheckoutCounts counts() const;
    void reset_counts();
    // Number of UpdateParamUI calls the effect has made since load.
    int update_param_ui_calls() const;

    // Panel colours served to the effect (the effect API's colour type → r, g, b 0..255).
    static std::array<std::uint8_t, 3> theme_color(int color_type, bool light_theme);

    struct Impl;

  private:
    explicit Host(std::unique_ptr<Impl> impl);
    Image run_frame(const Image& input, const RenderOptions& options, RenderInfo* info, bool pre_render_only);
    std::unique_ptr<Impl> impl_;
};

}  // namespace dwhost
