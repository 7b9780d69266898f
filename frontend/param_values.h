// Parameter values written as text, in the effect's own vocabulary: popups by item text, colours as
// #RRGGBB, points as x,y, angles in degrees, checkboxes on/off, keyframes as value@time pairs.
#pragma once

#include "frontend/errors.h"
#include "frontend/front_end_words.h"

#include "host/dotwright_host.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace dwcli {

// One parameter's setting as the user gave it: a constant or keyframes, still as text.
struct ParamSetting {
    std::string name;
    std::string source;  // where it came from, for messages ("--set", a project file name)
    std::optional<std::string> constant;
    std::vector<std::pair<double, std::string>> keys;  // seconds, value text
    // Recorded from a render (a project that says "exact"): stored as it is, without the effect's reactions,
    // which the recorded values already hold.
    bool recorded = false;
};

// Splits "Name=Value" at the first '=' and trims both; throws CliError for text without one or with an
// empty name, naming the text as given to `words.settings`.
std::pair<std::string, std::string> split_assignment(const std::string& text,
                                                     const FrontEndWords& words = {});

// Whether a parameter of this kind holds a value that can be set (not a group, button or the header).
bool holds_value(dwhost::ParamKind kind);

// "v" is a constant; "v@t" or "v1@t1;v2@t2;..." are keyframes (times in seconds).
ParamSetting parse_setting_text(const std::string& name, const std::string& value, const std::string& source);

// Adds a --set to a list: a constant replaces every earlier setting of the same parameter, keyframes add
// to the earlier keyframes (and replace an earlier constant). A parameter keeps its first position.
void merge_setting(std::vector<ParamSetting>& list, ParamSetting setting);

// Index of the parameter named `name` (exactly, else ignoring case). Throws CliError for an unknown name
// (with the closest names as a hint) and for parameters that hold no value (layer, groups, header).
int resolve_param(const dwhost::Host& host, const std::string& name, const std::string& source);

// Text → value for the parameter `p`; `masks` are the layer's masks (for the mask reference).
// Throws CliError naming the parameter and the value: unknown popup items (listing the valid items),
// numbers out of range, malformed colours and points, unknown masks (pointing to `words.masks` when the
// layer has none).
dwhost::ParamValue parse_param_value(const dwhost::ParamDesc& p, const std::string& text,
                                     const std::vector<dwhost::Mask>& masks = {},
                                     const FrontEndWords& words = {});

// Controls that are lengths in layer pixels (Size, Feather, ...): these also take a share of the frame's
// shorter side, "1.5%".
bool is_pixel_length(const dwhost::ParamDesc& p);

// The text a setting of `p` is read as: a share of the frame ("1.5%") on a length in pixels becomes that
// many pixels of the layer the host holds, anything else stays as given. Throws CliError for a share that
// is not a number or a layer of unknown size.
std::string share_as_pixels(const dwhost::Host& host, const dwhost::ParamDesc& p, const std::string& given);

// Value → text that parse_param_value reads back (percent points of the untouched point default aside).
std::string format_param_value(const dwhost::ParamDesc& p, const dwhost::ParamValue& v,
                               const std::vector<dwhost::Mask>& masks = {});

// Applies settings in order: constants of supervised parameters as user changes (so the effect reacts,
// e.g. a colour preset fills the colours), other constants directly, keyframes as the parameter's track.
// Messages of values that cannot be read are in `words`.
void apply_settings(dwhost::Host& host, const std::vector<ParamSetting>& settings,
                    const FrontEndWords& words = {});
// Stores every value as given, supervised parameters included, without the effect's reactions: for
// settings recorded from a render, which already hold what those reactions produced.
void store_settings(dwhost::Host& host, const std::vector<ParamSetting>& settings,
                    const FrontEndWords& words = {});

// Number with the shortest text that reads back to the same double; an exponent only where the plain
// form would be long (beyond 24 characters: 1e+308, 1e-300).
std::string number_text(double v);
// The same for showing a value; a value that is exactly a single-precision number is shown as that.
std::string display_number(double v);

}  // namespace dwcli
