// Who the effect is: the values shared by registration, the property resource, global setup and the
// version block. They must agree everywhere.
#pragma once

#include "hostapi/hostapi.h"
#include "plugin/version.h"

namespace dw::plugin {

inline constexpr const char* kEffectName = "Dotwright";
// The host identifies an effect in saved projects by its match name, so changing this string cuts
// existing projects off from the effect. The display name has no such tie.
inline constexpr const char* kMatchName = "DWRT Dotwright";
inline constexpr const char* kCategory = "Stylize";
// Must equal the name of the exported function in entry.cpp. The host looks it up as text, so a
// mismatch would still compile.
inline constexpr const char* kEntryPointName = "EffectMain";
inline constexpr const char* kMakerName = "Orrelcode";
inline constexpr const char* kWebAddress = "https://orrelcode.com/dotwright";
inline constexpr const char* kWebDomain = "orrelcode.com";
inline constexpr const char* kVersionText = DW_EFFECT_VERSION_TEXT;
inline constexpr const char* kDescription =
    "GPU halftone with 24 patterns, mask-driven edge knockouts, edge-element controls and colour presets.";
inline constexpr const char* kNotice = "Copyright (c) 2025 Orrelcode. All rights reserved.";

inline constexpr A_long kPluginKind = static_cast<A_long>(PF_PLUGIN_KIND_EFFECT);  // 'eFKT'
inline constexpr A_long kSdkVersionMajor = 13;
inline constexpr A_long kSdkVersionMinor = 28;
inline constexpr A_long kReservedInfo = 8;

// The project's version (plugin/version.h); the property list carries the same packed number.
inline constexpr A_u_long kEffectVersion =
    PF_VERSION(DW_EFFECT_VERSION_MAJOR, DW_EFFECT_VERSION_MINOR, DW_EFFECT_VERSION_FIX,
               DW_EFFECT_VERSION_STAGE, DW_EFFECT_VERSION_BUILD);
// Ties the separate version parts to the packed number, so raising one without the other stops the
// build.
static_assert(kEffectVersion == DW_EFFECT_VERSION_PACKED);

inline constexpr A_long kGlobalOutFlags = PF_OutFlag_NON_PARAM_VARY | PF_OutFlag_CUSTOM_UI |
                                          PF_OutFlag_DEEP_COLOR_AWARE | PF_OutFlag_SEND_UPDATE_PARAMS_UI;
// Threaded rendering means that render handlers may run at the same time, so state they share
// needs a lock or atomics.
inline constexpr A_long kGlobalOutFlags2 =
    PF_OutFlag2_SUPPORTS_QUERY_DYNAMIC_FLAGS | PF_OutFlag2_PARAM_GROUP_START_COLLAPSED_FLAG |
    PF_OutFlag2_SUPPORTS_SMART_RENDER | PF_OutFlag2_FLOAT_COLOR_AWARE |
    PF_OutFlag2_DEPENDS_ON_UNREFERENCED_MASKS | PF_OutFlag2_SUPPORTS_GPU_RENDER_F32 |
    PF_OutFlag2_SUPPORTS_THREADED_RENDERING;
// Pins the combined bits: 0x4, 0x8000, 0x02000000 and 0x04000000 add up to 0x06008004. Changing a
// flag above stops the build until this literal is updated, which is the moment to update the
// property resource as well.
static_assert(kGlobalOutFlags == 0x06008004);
static_assert(kGlobalOutFlags2 == 0x0A081409);

}  // namespace dw::plugin
