// Internals shared by the host's translation units: the loaded module, the per-command context that
// the effect reference points to, and the suite tables.
#pragma once

#include "host/dotwright_host.h"

#include "hostapi/hostapi.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace dwhost {

struct Command;

// A world the host allocated: the record handed to the effect plus the pixels behind it. The record's
// reserved0 points back here so suite calls that get only the world can find its format.
struct OwnedWorld {
    static constexpr std::uint32_t kMagic = 0x44574f57;  // 'DWOW'
    std::uint32_t magic = kMagic;
    PF_EffectWorld world{};
    PF_PixelFormat format = PF_PixelFormat_ARGB32;
    Image image;
    // The world's pixels are not `image` but memory the host only lends (the layer's, while the frame
    // renders): read-only to the effect, never written, kept as a spare frame buffer or freed here.
    bool borrowed = false;

    OwnedWorld(int width, int height, PixelDepth depth);
    explicit OwnedWorld(Image pixels);  // a world over these pixels, as they are
    // A read-only world over `pixels` without a copy; they must outlive the world. Throws bad_alloc.
    static std::unique_ptr<OwnedWorld> borrowing(const Image& pixels);
    static OwnedWorld* from(const PF_EffectWorld* world);  // null when the world is not the host's
};

// A world for the effect from inside one of its calls, where nothing may be thrown: null when its pixels
// cannot be allocated, with the sentence saying what and how much kept in `failure` (when given) for the
// error the host reports once the effect has answered out of memory.
std::unique_ptr<OwnedWorld> make_world_or_null(int width, int height, PixelDepth depth, std::string* failure);

PF_PixelFormat pixel_format_of(PixelDepth depth);

// A path checked out through the path query suite: the mask at the command's resolution.
struct PathOutline {
    static constexpr std::uint32_t kMagic = 0x44575054;  // 'DWPT'
    std::uint32_t magic = kMagic;
    int id = 0;
    Mask mask;  // vertices already scaled to render px
};

// Arc-length state of one prepared segment.
struct SegPrep {
    static constexpr std::uint32_t kMagic = 0x44575350;  // 'DWSP'
    std::uint32_t magic = kMagic;
    BezierSegment segment;
};

// State of one smart pre-render + smart render pair.
struct RenderState {
    const Image* layer = nullptr;  // input layer at render resolution, origin 0, 0
    Rect layer_rect;               // the image at render resolution
    Rect layer_extent;             // what pre-render is told the layer can give (the image unless extended)
    bool withhold_input = false;
    std::uint8_t output_fill = 0;
    PixelDepth depth = PixelDepth::U8;
    std::map<int, Rect> requests;  // checkout id → rectangle asked for in pre-render
    std::map<int, std::unique_ptr<OwnedWorld>> inputs;
    std::map<int, int> input_checkouts;  // checkout id → outstanding pixel check-outs
    std::unique_ptr<OwnedWorld> output;
    Rect output_rect;
    RenderInfo info;
    std::string memory_failure;  // what the host could not allocate for the effect (make_world_or_null)
};

struct UiState;  // custom control drawing context (drawbot.cpp)

// The OpenCL device offered to the effect (gpu_device_opencl.cpp).
struct GpuHost;
struct GpuHostDeleter {
    void operator()(GpuHost* g) const;
};
std::unique_ptr<GpuHost, GpuHostDeleter> make_gpu_host();

// Everything one command needs; `in.effect_ref` points here.
struct Command {
    static constexpr std::uint32_t kMagic = 0x4457434d;  // 'DWCM'
    std::uint32_t magic = kMagic;
    Host::Impl* host = nullptr;
    PF_Cmd cmd = 0;
    PF_InData in{};
    PF_OutData out{};
    double ds_x = 1, ds_y = 1;     // resolution factors for points and paths
    int layer_w = 0, layer_h = 0;  // full-resolution layer size that point defaults refer to
    const std::function<bool()>* abort = nullptr;
    RenderState* render = nullptr;
    UiState* ui = nullptr;

    static Command* from(PF_ProgPtr effect_ref);
};

// The command running on this thread (suites without an effect reference find their host here).
Command* current_command();

struct Counters {
    CheckoutCounts counts;
    std::unordered_map<const void*, int> params_out;  // check-out buffer → outstanding check-outs
    std::map<std::string, int> suites_out;            // "name/version" → outstanding acquisitions
};

struct Host::Impl {
    std::string path;
    HostOptions options;
    void* library = nullptr;
    PF_EffectMainFunc main = nullptr;
    bool global_started = false, sequence_started = false;
    Registration registration;
    GlobalInfo global;

    // Declared parameters: the effect's definitions (texts owned here) and their descriptions.
    std::vector<PF_ParamDef> defs;
    std::vector<std::unique_ptr<std::string>> texts;
    std::vector<ParamDesc> descs;
    std::vector<std::string> group_stack;

    mutable std::shared_mutex store_mu;  // tracks, masks, ui flags, layer size
    std::vector<ParamTrack> tracks;
    std::vector<Mask> masks;
    int layer_w = 0, layer_h = 0;
    double duration = 0;
    double fps = 24;
    int next_mask_id = 1;

    mutable std::mutex count_mu;
    Counters counters;
    std::atomic<int> update_ui_calls{0};

    std::vector<std::unique_ptr<OwnedWorld>> suite_worlds;  // made by PF_NewWorld
    std::mutex world_mu;

    // Frame buffers kept for the next frame (Host::recycle, and the input worlds of the last frame when
    // options.keep_frame_buffers): a world of the same size and depth takes one instead of allocating.
    // Their pixels are whatever they held.
    std::vector<Image> spare_images;
    std::mutex spare_mu;
    std::optional<Image> take_spare(int width, int height, PixelDepth depth);
    void keep_spare(Image&& image);

    SPBasicSuite basic{};

    // Made at the first render on the OpenCL device; offered to the effect until the host goes.
    std::unique_ptr<GpuHost, GpuHostDeleter> gpu = make_gpu_host();

    ~Impl();

    // Commands.
    void init_command(Command& c, double seconds, double fps);
    PF_Err call(Command& c, PF_Cmd cmd, PF_ParamDef** params, void* extra);
    // Throws the error of a failed command; `out` carries the effect's own message, when it left one.
    [[noreturn]] void fail(const std::string& step, PF_Err err, PF_OutData* out = nullptr) const;

    // Parameter values ↔ definitions.
    // The store lock is held by the caller.
    void fill_def(int index, double seconds, const Command& c, PF_ParamDef& def) const;
    ParamValue read_def(int index, const PF_ParamDef& def) const;
    ParamValue resolved_value(int index, double seconds, int layer_w, int layer_h) const;
    void store_value(int index, const ParamValue& value, double seconds);
    void send_params_command(PF_Cmd cmd, double seconds, void* extra, const char* step);

    // Counting.
    template <class F>
    void count(F f) {
        std::lock_guard<std::mutex> lock(count_mu);
        f(counters);
    }
};

// The answer a test's fault injector gives `call` (PF_Err_NONE without one); it may throw into the
// effect. Call it before taking any lock.
PF_Err injected_fault(const Host::Impl& h, HostCall call);

// Suite tables (suites.cpp, drawbot.cpp).
const void* find_suite(Command* c, const std::string& name, int version);
const void* find_ui_suite(const std::string& name, int version, const HostOptions& options);
void init_basic_suite(SPBasicSuite& basic);

// Callbacks of PF_InteractCallbacks (param_setup.cpp, param_values.cpp).
PF_Err cb_add_param(PF_ProgPtr effect_ref, PF_ParamIndex index, PF_ParamDefPtr def);
PF_Err cb_checkout_param(PF_ProgPtr, PF_ParamIndex, A_long, A_long, A_u_long, PF_ParamDef*);
PF_Err cb_checkin_param(PF_ProgPtr, PF_ParamDef*);

// App-suite colour table.
bool theme_color16(int type, bool light, PF_App_Color& out);

}  // namespace dwhost
