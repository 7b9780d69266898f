// The operation's "settings" property: the command line's --set vocabulary joined into one string.
#pragma once

#include "frontend/param_values.h"

#include <string>
#include <vector>

namespace dwgegl {

// "Name=Value;Name=Value;..." with keyframes as in --set: "Size=8@0;24@2" (a part without '=' that holds
// an '@' continues the keyframes before it). Empty parts are skipped. Throws dwcli::CliError naming the
// part at fault.
std::vector<dwcli::ParamSetting> parse_settings_text(const std::string& text);

}  // namespace dwgegl
