// What the plug-in takes from the other front ends: finding the effect module, reading the settings text
// and the masks file. Kept in this one place so both can move to shared pieces without touching the rest of the plug-in.
#pragma once

#include "frontend/param_values.h"

#include <string>
#include <vector>

namespace dwofx {

// The effect module (Dotwright.so; Dotwright.aex on Windows), looked for where an installation puts it — beside the bundle as
// <bundle folder>/dotwright/, then the library folder of the installation — and then in this build tree.
// Empty when there is none; `tried` then lists the places looked at.
std::string find_effect_module(std::string& tried);

// "Name=Value;Name=Value;..." with keyframes as "Size=8@0;24@2". Throws dwcli::CliError naming the part at
// fault.
std::vector<dwcli::ParamSetting> settings_from_text(const std::string& text);

// The masks of a masks file (the format `dotwright render --mask` reads). Throws dwcli::CliError naming the
// file and what is wrong with it.
std::vector<dwhost::Mask> masks_from_file(const std::string& path);

}  // namespace dwofx
