// The frei0r face of the effect's parameters: which frei0r parameters the module offers (read from the
// parameter table the effect declares to the host, never written down here) and how frei0r values map to
// the command line's value texts. The "settings" string is read by the front-end core's settings text.
#pragma once

#include "frontend/param_values.h"

#include "host/dotwright_host.h"

#include <string>
#include <vector>

namespace dwf0r {

// frei0r's parameter types (the values of F0R_PARAM_* in frei0r.h).
enum class F0rType : int { Bool = 0, Double = 1, Color = 2, Position = 3, String = 4 };

// What a frei0r parameter stands for.
enum class Role { Settings, MasksFile, Control };

struct F0rParam {
    Role role = Role::Control;
    std::string name;
    F0rType type = F0rType::Double;
    std::string explanation;
    dwhost::ParamDesc desc;  // the control (Role::Control)
    double lo = 0, hi = 1;   // doubles: the control value at 0 and at 1
};

// A frei0r value as the host hands it over, whatever its type.
struct F0rValue {
    double number = 0;    // bool, double
    double x = 0, y = 0;  // position
    float r = 0, g = 0, b = 0;
    std::string text;  // string
};

// Frame rate the hosts' frames are mapped to when a time is no whole frame of a common rate.
constexpr double kFallbackFps = 1000;

// The module's own parameters: 0 "settings", 1 "masks file".
std::vector<F0rParam> front_end_params();

// The frei0r parameters: 0 "settings", 1 "masks file", then one per control of `host` that holds a
// value, in the effect's order and under the effect's names.
std::vector<F0rParam> build_params(const dwhost::Host& host);

// The control value text (the command line's vocabulary) for a frei0r value of `p`, on a frame of
// width × height. Throws dwcli::CliError naming the parameter for values outside frei0r's ranges and for
// non-finite numbers (popup items and mask names are checked where the text is read, as for --set).
std::string control_text(const F0rParam& p, const F0rValue& v, int width, int height);

// The frei0r value of the control's default: what f0r_get_param_value answers before the host sets one.
F0rValue default_value(const F0rParam& p);

// The frame rate whose frames `seconds` falls on (24, 25, 30, 50 or 60 frames per second, in that order of
// preference), else kFallbackFps: the host counts time in frames, and a time that is a whole frame of the
// same rate is counted exactly as `dotwright render --frames --fps` counts it.
double frame_rate_for(double seconds);

}  // namespace dwf0r

namespace dwf0r {

// Kdenlive's effect description of the module (service frei0r.dotwright): one control per frei0r
// parameter that MLT hands over (sliders with their ranges, checkboxes, colours, popups as lists, the masks
// file), the effect's groups marked by comments. Positions and "settings" are left out: MLT passes no
// positions to frei0r, and it reads a text with '=' as keyframes.
std::string kdenlive_xml(const std::vector<F0rParam>& params);

}  // namespace dwf0r
