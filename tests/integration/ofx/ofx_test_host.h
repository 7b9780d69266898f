// A headless OpenFX host of our own, written from the standard, that loads an image-effect bundle the way
// editing and compositing hosts do: it scans a folder for bundles, loads the binary, describes the plug-in
// and describes it in a context, creates instances, sets parameters as a user edits them, asks for regions
// of definition and interest, renders whole frames or tiles at any depth and render scale with rows in
// either order and padded, on several threads at once, and unloads.
#pragma once

#include "ofxapi/ofx_api.h"

#include "host/dotwright_host.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ofxtest {

// A property set: typed values by name.
struct Property {
    enum class Type { Int, Double, String, Pointer } type = Type::Int;
    std::vector<int> ints;
    std::vector<double> doubles;
    std::vector<std::string> strings;
    std::vector<void*> pointers;
};

struct PropertySet {
    mutable std::mutex mu;
    std::map<std::string, Property> props;

    OfxPropertySetHandle handle() { return reinterpret_cast<OfxPropertySetHandle>(this); }
    void set_int(const std::string& name, int index, int v);
    void set_double(const std::string& name, int index, double v);
    void set_string(const std::string& name, int index, const std::string& v);
    void set_pointer(const std::string& name, int index, void* v);
    int get_int(const std::string& name, int index = 0, int fallback = 0) const;
    double get_double(const std::string& name, int index = 0, double fallback = 0) const;
    std::string get_string(const std::string& name, int index = 0) const;
    int dimension(const std::string& name) const;
};

struct Param {
    std::string name;
    std::string type;
    PropertySet props;
    std::vector<double> numbers;  // int, boolean, choice, double, RGB, 2D values
    std::map<double, std::vector<double>> keys;  // animation: values by time (frames), linear between
    std::string text;             // string values
    OfxParamHandle handle() { return reinterpret_cast<OfxParamHandle>(this); }
};

struct ParamSet {
    PropertySet props;
    std::vector<std::unique_ptr<Param>> params;  // in definition order
    Param* find(const std::string& name) const;
    OfxParamSetHandle handle() { return reinterpret_cast<OfxParamSetHandle>(this); }
};

struct Clip {
    std::string name;
    PropertySet props;
    OfxImageClipHandle handle() { return reinterpret_cast<OfxImageClipHandle>(this); }
};

class TestHost;

// A descriptor or an instance of the effect.
struct Effect {
    TestHost* host = nullptr;
    PropertySet props;
    ParamSet params;
    std::map<std::string, std::unique_ptr<Clip>> clips;
    OfxImageEffectHandle handle() { return reinterpret_cast<OfxImageEffectHandle>(this); }
};

enum class Depth { Byte, Short, Float };

struct Window {
    int x1 = 0, y1 = 0, x2 = 0, y2 = 0;  // OpenFX pixels, y upwards
};

// How one frame is asked for.
struct FrameRequest {
    double time = 0;  // frames
    double scale = 1;
    Depth depth = Depth::Byte;
    int components = 4;                // 4 RGBA, 3 RGB
    std::vector<Window> tiles;         // empty: the whole frame in one render
    bool rows_top_down_in_memory = false;  // negative row bytes
    int row_padding = 0;                   // spare bytes after every row
};

// A rendered frame at the render scale, top row first, RGBA in normalised units as the plug-in wrote them
// (premultiplied; RGB frames with alpha 1).
struct Frame {
    int width = 0, height = 0;
    std::vector<float> rgba;
    const float* pixel(int x, int y) const { return rgba.data() + (std::size_t(y) * width + x) * 4; }
};

// `layer` at a render scale (0 < scale <= 1) as the test host hands it over: ceil(width × scale) ×
// ceil(height × scale) pixels, each the area-weighted average of the layer's pixels it covers, on
// premultiplied colour (at 1/n for a whole n this is the host's box reduction, dwhost::downsample_image).
dwhost::Image scale_layer(const dwhost::Image& layer, double scale);

class Instance {
  public:
    ~Instance();
    // A user's edit in the parameter panel, followed by the instance-changed action. Choices by option text.
    OfxStatus set_choice(const std::string& label, const std::string& option);
    OfxStatus set_number(const std::string& label, double v);
    OfxStatus set_string(const std::string& label, const std::string& text);
    // Animates a number: keyframes (time in frames, value), linear between them, held outside.
    void set_keyframes(const std::string& label, const std::map<double, double>& keys);
    Param& param(const std::string& label);  // by the label the plug-in gave; throws when absent
    ParamSet& params() { return effect_->params; }
    std::vector<double> value(const std::string& label) { return param(label).numbers; }
    std::string choice(const std::string& label);  // the chosen option's text
    bool enabled(const std::string& label) { return param(label).props.get_int(kOfxParamPropEnabled, 0, 1) != 0; }

    // Region of definition, regions of interest and render of each window; the status of the first
    // action that failed (the frame then holds what was rendered before).
    OfxStatus render(const FrameRequest& request, Frame& frame);

    OfxRectD region_of_definition(double time, double scale, OfxStatus* status = nullptr);

    bool abort = false;  // the host's answer to the plug-in's abort question

    // The plug-in set a value itself: announced to it as its own edit, as hosts do.
    void plugin_edited(const std::string& name);

  private:
    friend class TestHost;
    Instance() = default;
    OfxStatus render_window(const FrameRequest& request, const Window& window, const dwhost::Image& source,
                            Frame& frame);
    OfxStatus changed(const std::string& name, const char* reason);
    TestHost* host_ = nullptr;
    std::unique_ptr<Effect> effect_;
    dwhost::Image layer_;  // the source clip's frame at full resolution
    double pixel_aspect_ = 1;
};

class TestHost {
  public:
    // Scans `folder` for *.ofx.bundle, loads the first image-effect plug-in found, loads and describes it.
    // Throws std::runtime_error saying what failed, with the plug-in's messages.
    explicit TestHost(const std::string& folder);
    ~TestHost();
    TestHost(const TestHost&) = delete;
    TestHost& operator=(const TestHost&) = delete;

    const OfxPlugin& plugin() const { return *plugin_; }
    Effect& descriptor() { return descriptor_; }
    // Describes the plug-in in `context` (again) and returns the status.
    OfxStatus describe_in_context(const std::string& context, Effect& effect);
    // An instance in `context` whose source clip shows `layer` (full resolution, its depth is the clip's) with
    // pixels `pixel_aspect` times as wide as high.
    std::unique_ptr<Instance> create_instance(const std::string& context, const dwhost::Image& layer,
                                              double pixel_aspect = 1);

    OfxStatus call(const char* action, Effect* effect, PropertySet* in, PropertySet* out);

    std::vector<std::string> messages() const;
    int images_out() const;  // images handed out and not released

    // Suite internals, public for the C entry points of the suites.
    void add_message(const std::string& text);
    std::atomic<int> images_held{0};

  private:
    void start();  // connects, loads and describes the plug-in
    void* library_ = nullptr;
    const OfxPlugin* plugin_ = nullptr;
    PropertySet host_props_;
    OfxHost host_{};
    Effect descriptor_;
    mutable std::mutex messages_mu_;
    std::vector<std::string> messages_;
};

}  // namespace ofxtest
