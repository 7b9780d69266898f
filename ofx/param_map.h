// The OpenFX parameters of the plug-in, made from the effect's own parameter table as the headless host
// read it, and the conversion of their values to the effect's and back. Knows nothing of the OpenFX C API.
#pragma once

#include "host/dotwright_host.h"

#include <array>
#include <string>
#include <vector>

namespace dwofx {

enum class OfxKind {
    Choice,    // a popup: its items by text, separators left out
    Double,    // a float slider
    Angle,     // an angle in degrees
    Integer,   // an integer slider
    Boolean,   // a checkbox
    Rgb,       // a colour, 0..1 per channel
    Position,  // the point: a 2D position whose default is a share of the layer
    Group,     // a group start of the effect controls
    MasksFile, // the front end's masks file (a file path)
    Settings   // the front end's settings text "Name=Value;..."
};

struct OfxParamDecl {
    OfxKind kind = OfxKind::Double;
    int effect_index = -1;  // the effect's parameter index; -1 for the front end's own strings
    std::string name;       // unique, script-safe
    std::string label;      // the effect's name of the control
    std::string parent;     // name of the enclosing group, empty at the top
    std::string hint;
    std::vector<std::string> options;  // Choice: item texts
    std::vector<int> option_items;     // Choice: the popup item number of each option
    double min = 0, max = 0, display_min = 0, display_max = 0;
    int digits = 0;
    std::array<double, 3> default_value{};  // Double, Angle, Integer, Boolean, Choice (option index): [0];
                                            // Rgb: r, g, b 0..1; Position: x, y as a share of the layer
    bool group_open = true;
};

// Every OpenFX parameter of the plug-in in definition order: the effect's controls that hold a value (the
// mask path aside: masks come from the masks file), its groups, then the masks file and the settings text.
std::vector<OfxParamDecl> make_param_decls(const std::vector<dwhost::ParamDesc>& params);

// "Drift X (px/sec)" → "driftXPxSec".
std::string script_name(const std::string& label);

// A value read from the host in the OpenFX parameter's units (`v` as the kind's value has it: choice
// option index, number, 0/1, r g b 0..1) → the effect's value. Position is not converted here: it needs the
// layer's geometry.
dwhost::ParamValue to_effect_value(const OfxParamDecl& decl, const std::array<double, 3>& v);
// The effect's value → the OpenFX parameter's units (the inverse of to_effect_value).
std::array<double, 3> to_ofx_value(const OfxParamDecl& decl, const dwhost::ParamValue& value);

}  // namespace dwofx
