// PF_Cmd_UPDATE_PARAMS_UI (grey out controls that have no effect) and PF_Cmd_QUERY_DYNAMIC_FLAGS (does the
// output move on its own over time).
#include <cmath>
#include <cstring>
#include <vector>

#include "kernel/DotwrightTypes.h"
#include "plugin/command_handlers.h"
#include "engine/effect_settings.h"
#include "engine/pattern_catalogue.h"
#include "plugin/suite_scope.h"

namespace dw::plugin {

namespace {

struct EnableRule {
    int index;
    bool enabled;
};

// Popup items count from 1, so the 0 returned for a null entry equals none of the item numbers
// tested below.
PF_ParamValue popup_value(PF_ParamDef* params[], int index) {
    return params[index] != nullptr ? params[index]->u.pd.value : 0;
}

// The 23 rules in the order they are applied.
std::vector<EnableRule> evaluate_rules(PF_ParamDef* params[]) {
    const PatternInfo& info = pattern_info(pattern_from_popup(popup_value(params, param::kPattern)));
    const bool dots = info.family == DW_FAM_DOTS;
    const bool distorted = info.wave_amp > 0.0f || info.irreg > 0.0f;
    const PF_ParamValue use_masks = popup_value(params, param::kUseMasks);
    // Only item 3 turns the shape controls off. The mask picker is stricter and needs item 2, so
    // with item 1 the feather controls are live while kMask is grey.
    const bool masks_on = use_masks != 3;
    const PF_ParamValue mode = popup_value(params, param::kColorMode);
    const bool full_ink = popup_value(params, param::kToneFrom) == 5;
    // These are popup items, one above ColorPreset::color_mode: "Riso Blue + Pink" stores 1 and is
    // tested here as 2.
    const bool tone_from_applies = mode == 1 || mode == 2 || mode == 5 || mode == 6;
    // The levels are off only when tone source item 5 is both chosen and in effect. With mode 1
    // and item 5 they are grey; with mode 3 the tone source itself is grey, so a leftover item 5
    // is ignored and the levels stay enabled.
    const bool levels = !full_ink || !tone_from_applies;
    const PF_ParamValue background = popup_value(params, param::kBackground);

    return {
        {param::kElementShape, dots},
        {param::kElementAspect, dots},
        {param::kElementRotation, dots},
        {param::kRandomRotation, dots},
        {param::kDistortion, distorted},
        {param::kDistortionSize, distorted},
        {param::kMask, use_masks == 2},
        {param::kFeather, masks_on},
        {param::kFeatherPosition, masks_on},
        {param::kFeatherCurve, masks_on},
        {param::kMaskExpansion, masks_on},
        {param::kEdgeRoughness, masks_on},
        {param::kRoughnessSize, masks_on},
        {param::kOpenMaskWidth, masks_on},
        {param::kInvertShape, masks_on},
        {param::kClipToShape, masks_on},
        {param::kToneFrom, tone_from_applies},
        {param::kBlackPoint, levels},
        {param::kWhitePoint, levels},
        {param::kGamma, levels},
        {param::kIgnoreEdges, !(full_ink && (mode == 1 || mode == 2 || mode == 6))},
        {param::kPaper, background == 1 || background == 2},
        {param::kMisregistration, mode == 2 || mode == 3 || mode == 4},
    };
}

// Parameters whose non-zero value or keyframes make the output change without any parameter changing.
constexpr int kMotionParams[] = {param::kEvolutionSpeed, param::kDriftX, param::kDriftY};

// One keyframe on a motion parameter is enough, whatever its value. A failed query is passed over,
// and without the suite the answer is false, which leaves the decision to the sampling in
// moving_at.
bool keyframed(PF_InData* in_data) {
    SuiteScope<PF_ParamUtilsSuite3> utils(in_data->pica_basicP, kPFParamUtilsSuite,
                                          kPFParamUtilsSuiteVersion3);
    if (!utils || utils->PF_GetKeyframeCount == nullptr) return false;
    bool any = false;
    for (int index : kMotionParams) {
        PF_KeyIndex count = -1;
        if (utils->PF_GetKeyframeCount(in_data->effect_ref, index, &count) == PF_Err_NONE && count > 0)
            any = true;
    }
    return any;
}

// A failed checkout is skipped and gets no checkin. A successful one must reach the checkin below,
// so do not return from the loop as soon as movement is found.
bool moving_at(PF_InData* in_data, A_long time) {
    if (in_data->inter.checkout_param == nullptr) return false;
    bool moving = false;
    for (int index : kMotionParams) {
        PF_ParamDef def;
        std::memset(&def, 0, sizeof def);
        if (in_data->inter.checkout_param(in_data->effect_ref, index, time, in_data->time_step,
                                          in_data->time_scale, &def) != PF_Err_NONE)
            continue;
        if (!(def.u.fs_d.value == 0.0)) moving = true;  // NaN counts as moving
        if (in_data->inter.checkin_param != nullptr)
            (void)in_data->inter.checkin_param(in_data->effect_ref, &def);
    }
    return moving;
}

}  // namespace

PF_Err UpdateParamsUI(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[]) {
    // The refresh is requested before the early returns, so it stands even when no control state
    // can be updated.
    out_data->out_flags |= PF_OutFlag_REFRESH_UI;
    if (params == nullptr) return PF_Err_NONE;
    SuiteScope<PF_ParamUtilsSuite3> utils(in_data->pica_basicP, kPFParamUtilsSuite,
                                          kPFParamUtilsSuiteVersion3);
    if (!utils || utils->PF_UpdateParamUI == nullptr) return PF_Err_NONE;

    for (const EnableRule& rule : evaluate_rules(params)) {
        PF_ParamDef* def = params[rule.index];
        if (def == nullptr) continue;
        if (rule.index == param::kMask && def->param_type == PF_Param_CHECKBOX) continue;  // the placeholder
        const bool disabled = (def->ui_flags & PF_PUI_DISABLED) != 0;
        // Controls already in the wanted state are skipped, so a call with nothing to change sends
        // no updates.
        if (disabled == !rule.enabled) continue;
        // The flag is changed in a copy, which is what the suite receives; the entry in `params`
        // is not written here.
        PF_ParamDef copy = *def;
        if (rule.enabled)
            copy.ui_flags &= ~PF_PUI_DISABLED;
        else
            copy.ui_flags |= PF_PUI_DISABLED;
        (void)utils->PF_UpdateParamUI(in_data->effect_ref, rule.index, &copy);
    }
    return PF_Err_NONE;
}

PF_Err QueryDynamicFlags(PF_InData* in_data, PF_OutData* out_data) {
    bool dynamic = keyframed(in_data);
    if (!dynamic) {
        // Catches motion without keyframes, such as a constant speed. A total_time of 1000 adds
        // samples at 250, 500, 750 and 1000 to the current time and the start. The product is
        // formed in double so that k * total_time cannot overflow A_long.
        std::vector<A_long> times = {in_data->current_time, 0};
        if (in_data->total_time > 0)
            for (int k = 1; k <= 4; ++k)
                times.push_back(static_cast<A_long>(k * static_cast<double>(in_data->total_time) * 0.25));
        for (A_long t : times) {
            if (moving_at(in_data, t)) {
                dynamic = true;
                break;
            }
        }
    }
    // Both branches write the bit, so an earlier answer does not linger, and the other out_flags
    // bits are kept. GlobalSetup declares the flag up front; an effect found to be still drops it
    // here.
    if (dynamic)
        out_data->out_flags |= PF_OutFlag_NON_PARAM_VARY;
    else
        out_data->out_flags &= ~PF_OutFlag_NON_PARAM_VARY;
    return PF_Err_NONE;
}

}  // namespace dw::plugin
