/*
 * Turns the host's parameter values into the plain numbers of an EffectSettings. The small readers
 * at the top each check out one index through ParamReader and convert its raw value; read_settings
 * calls them field by field. ParamReader keeps a buffer and an `out_` flag per parameter, and that
 * flag alone decides whether the host is asked again and whether a check-in is owed. check_in_all
 * may run early, and the destructor then finds only what was checked out since.
 */
#include "engine/effect_settings.h"

#include <cstring>

#include "engine/pattern_catalogue.h"

namespace dw {
namespace {

// Clears the bytes, so whichever member of `u` a reader takes next gives 0.
void zero(PF_ParamDef& p) {
    std::memset(&p, 0, sizeof p);
}

int popup(ParamReader& r, int index) {
    return r.checkout(index).u.pd.value;
}
float number(ParamReader& r, int index) {
    return static_cast<float>(r.checkout(index).u.fs_d.value);
}
float percent(ParamReader& r, int index) {
    return static_cast<float>(r.checkout(index).u.fs_d.value / 100.0);
}
// Angles arrive as 16.16 fixed point: a raw 2949120 / 65536 is 45 degrees.
float degrees(ParamReader& r, int index) {
    return static_cast<float>(r.checkout(index).u.ad.value / 65536.0);
}
bool checkbox(ParamReader& r, int index) {
    return r.checkout(index).u.bd.value != 0;
}

void color(ParamReader& r, int index, float out[3]) {
    const PF_Pixel& c = r.checkout(index).u.cd.value;  // alpha is ignored
    out[0] = static_cast<float>(c.red / 255.0);
    out[1] = static_cast<float>(c.green / 255.0);
    out[2] = static_cast<float>(c.blue / 255.0);
}

}  // namespace

// Only the pointer is kept, so `in_data` must outlive the reader, whose destructor still calls the
// host through it.
ParamReader::ParamReader(PF_InData* in_data) : in_data_(in_data) {
    for (PF_ParamDef& p : params_) zero(p);
    zero(scratch_);
}

ParamReader::~ParamReader() {
    check_in_all(*this);
}

PF_ParamDef& ParamReader::checkout(int index) {
    if (index < 0 || index >= param::kCount) {
        zero(scratch_);
        return scratch_;
    }
    PF_ParamDef& p = params_[index];
    // Must come before the zeroing below, which would wipe a value still held from the host.
    if (out_[index]) return p;
    zero(p);
    if (in_data_ != nullptr && in_data_->inter.checkout_param != nullptr) {
        const PF_Err err = in_data_->inter.checkout_param(in_data_->effect_ref, index, in_data_->current_time,
                                                          in_data_->time_step, in_data_->time_scale, &p);
        if (err == PF_Err_NONE) {
            out_[index] = true;
        } else {
            zero(p);  // whatever the host left there is not a value
        }
    }
    return p;
}

bool ParamReader::checked_out(int index) const {
    return index >= 0 && index < param::kCount && out_[index];
}

void check_in_all(ParamReader& reader) {
    for (int i = 0; i < param::kCount; ++i) {
        if (!reader.out_[i]) continue;
        // Cleared before the host call, so a repeated call, or the destructor's, cannot give the
        // same parameter back twice.
        reader.out_[i] = false;
        PF_InData* in = reader.in_data_;
        if (in != nullptr && in->inter.checkin_param != nullptr)
            in->inter.checkin_param(in->effect_ref, &reader.params_[i]);
    }
}

// Overwrites the defaults of EffectSettings even when a check-out fails: `size` then becomes 0,
// not 16.
void read_settings(ParamReader& r, EffectSettings& s) {
    using namespace param;
    s.pattern = pattern_from_popup(popup(r, kPattern));
    // Popup items count from 1 and the settings from 0, so item 3 gives 2. A failed check-out
    // reads as item 0 and gives -1, which consumers have to expect.
    s.shape = popup(r, kElementShape) - 1;
    s.size = number(r, kSize);
    s.angle = degrees(r, kAngle);
    s.elem_aspect = percent(r, kElementAspect);
    s.elem_rotation = degrees(r, kElementRotation);
    const PF_PointDef& offset = r.checkout(kPatternOffset).u.td;
    s.offset_x = static_cast<float>(offset.x_value / 65536.0);
    s.offset_y = static_cast<float>(offset.y_value / 65536.0);
    s.distortion = percent(r, kDistortion);
    s.distortion_size = percent(r, kDistortionSize);
    // Degrees to whole turns: a raw 35389440 is 540 degrees, hence 1.5.
    s.evolution = static_cast<float>(r.checkout(kEvolution).u.ad.value / 65536.0 / 360.0);
    s.evolution_speed = number(r, kEvolutionSpeed);
    s.drift_x = number(r, kDriftX);
    s.drift_y = number(r, kDriftY);
    const PF_InData* in = r.in_data();
    // A zero time scale would divide by zero, so time stays 0 then; otherwise current_time 50 at
    // scale 25 gives 2.0.
    s.time = (in != nullptr && in->time_scale != 0)
                 ? static_cast<double>(in->current_time) / static_cast<double>(in->time_scale)
                 : 0.0;
    s.tone_from = popup(r, kToneFrom) - 1;
    s.black_point = percent(r, kBlackPoint);
    s.white_point = percent(r, kWhitePoint);
    s.gamma = number(r, kGamma);
    s.min_ink = percent(r, kMinInk);
    s.max_ink = percent(r, kMaxInk);
    s.tone_smoothing = percent(r, kToneSmoothing);
    s.ignore_edges = checkbox(r, kIgnoreEdges);
    s.use_masks = popup(r, kUseMasks) - 1;
    s.feather = number(r, kFeather);
    s.feather_position = popup(r, kFeatherPosition) - 1;
    s.feather_curve = popup(r, kFeatherCurve) - 1;
    s.mask_expansion = number(r, kMaskExpansion);
    s.edge_roughness = number(r, kEdgeRoughness);
    s.roughness_size = number(r, kRoughnessSize);
    s.open_mask_width = number(r, kOpenMaskWidth);
    s.invert_shape = checkbox(r, kInvertShape);
    s.clip_to_shape = checkbox(r, kClipToShape);
    s.edge_transition = popup(r, kEdgeTransition) - 1;
    // Only item 2 gives true, so a failed check-out leaves this off.
    s.apply_everywhere = popup(r, kApply) == 2;
    s.size_near_edge = percent(r, kSizeNearEdge);
    s.random_position = percent(r, kRandomPosition);
    s.random_scale = percent(r, kRandomScale);
    s.random_rotation = number(r, kRandomRotation);
    s.random_dropout = percent(r, kRandomDropout);
    color(r, kEdgeColor, s.edge_color);
    s.edge_color_mix = percent(r, kEdgeColorMix);
    s.random_colors = percent(r, kRandomColors);
    s.random_seed = r.checkout(kRandomSeed).u.sd.value;
    s.color_mode = popup(r, kColorMode) - 1;
    // Relies on the four ink parameters having consecutive indices, 56 to 59.
    for (int k = 0; k < 4; ++k) color(r, kInk1 + k, s.inks[k]);
    s.background = popup(r, kBackground) - 1;
    color(r, kPaper, s.paper);
    s.ink_opacity = percent(r, kInkOpacity);
    s.misregistration = number(r, kMisregistration);
    s.hard_edges = popup(r, kEdges) == 2;
    s.blend = percent(r, kBlend);
}

}  // namespace dw
