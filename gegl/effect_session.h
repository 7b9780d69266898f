// One operation's link to the effect: the headless host with the effect module loaded, the values the
// operation's properties hold, and rendering a rectangle of a layer. Knows nothing of GEGL.
#pragma once

#include "host/dotwright_host.h"

#include <memory>
#include <string>
#include <vector>

namespace dwgegl {

// What the properties hold, by parameter index. Points whose default is a share of the layer are kept as
// fractions of the layer size (0.5 = the middle), so they follow the layer as the default does; mask
// references are kept as the text the command line takes (a mask's name, its number, or None).
struct OpValues {
    std::vector<dwhost::ParamValue> values;
    std::vector<std::string> mask_refs;
    double time = 0;       // seconds
    std::string settings;  // "Name=Value;..." applied over the properties
    std::string masks_file;

    // Every parameter at the effect's default.
    static OpValues defaults(const std::vector<dwhost::ParamDesc>& params);
};

// True for the parameters that become properties (those that hold a value).
bool is_value_param(const dwhost::ParamDesc& p);
bool is_layer_relative_point(const dwhost::ParamDesc& p);

// Margins (px) the effect reads around an output rectangle.
struct Margins {
    int left = 0, top = 0, right = 0, bottom = 0;
};

class EffectSession {
  public:
    explicit EffectSession(std::string module_path) : module_path_(std::move(module_path)) {}

    // The host with the module loaded (at the first call). Throws dwhost::HostError.
    dwhost::Host& host();

    // Puts the values, the masks file and the settings string on the host for a layer of width x height.
    // Throws dwcli::CliError (a bad setting, an unreadable masks file) or dwhost::HostError.
    void configure(const OpValues& values, int width, int height);

    // A user's change of a supervised parameter, as in the effect controls: the effect may change other
    // parameters in answer (a colour preset fills the inks). Returns the indices whose values changed in
    // `values` (points and mask references are never changed this way).
    std::vector<int> user_change(OpValues& values, int index, const dwhost::ParamValue& value);

    // The layer buffer (float, the host's alpha-first order) of width x height. Only the part a render
    // reads needs to be filled: the effect sees nothing beyond its own input request.
    dwhost::Image& layer(int width, int height);
    // Whether the layer buffer of width x height is already held (so it needs no more memory).
    bool holds_layer(int width, int height) const {
        return !layer_.data.empty() && layer_.width == width && layer_.height == height;
    }

    // How far the effect reads around the whole layer at `time` (after configure).
    Margins padding(double time);

    // Renders the rectangle `out` (layer pixels) of the layer buffer at `time` (after configure).
    dwhost::Image render(const dwhost::Rect& out, double time);

  private:
    void put_plain_values(const OpValues& values);

    std::string module_path_;
    std::unique_ptr<dwhost::Host> host_;
    dwhost::Image layer_;
};

}  // namespace dwgegl
