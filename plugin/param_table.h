// The effect's controls as declared to the host at parameter setup. The order is the parameter index
// every other part uses, and the ids are stored in projects: neither may ever change.
#pragma once

#include <cstdint>
#include <vector>

#include "hostapi/hostapi.h"

namespace dw::plugin {

inline constexpr int kParamCount = 69;  // input layer included
inline constexpr int kHeaderWidth = 262;
inline constexpr int kHeaderHeight = 46;

// The "Mask" placeholder used by hosts without mask paths.
inline constexpr const char* kMaskPlaceholderName = "Mask (After Effects only)";

// The definitions of indices 1..68 in order, as add_param receives them (the path parameter at 30).
std::vector<PF_ParamDef> effect_param_defs();

// The placeholder checkbox that replaces "Mask" at index 30.
PF_ParamDef mask_placeholder_def();

}  // namespace dw::plugin
