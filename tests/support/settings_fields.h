// Every field of the settings snapshot, by kind, in one fixed order: for the tests and the fuzzer that
// set all of them. A field added to EffectSettings belongs here, so that none of them misses it.
#pragma once

#include <array>
#include <vector>

#include "engine/effect_settings.h"

namespace dw::test {

inline std::array<float*, 33> scalar_fields(EffectSettings& s) {
    return {&s.size,
            &s.angle,
            &s.elem_aspect,
            &s.elem_rotation,
            &s.offset_x,
            &s.offset_y,
            &s.distortion,
            &s.distortion_size,
            &s.evolution,
            &s.evolution_speed,
            &s.drift_x,
            &s.drift_y,
            &s.black_point,
            &s.white_point,
            &s.gamma,
            &s.min_ink,
            &s.max_ink,
            &s.tone_smoothing,
            &s.feather,
            &s.mask_expansion,
            &s.edge_roughness,
            &s.roughness_size,
            &s.open_mask_width,
            &s.size_near_edge,
            &s.random_position,
            &s.random_scale,
            &s.random_rotation,
            &s.random_dropout,
            &s.edge_color_mix,
            &s.random_colors,
            &s.ink_opacity,
            &s.misregistration,
            &s.blend};
}

// The edge colour, the paper and every ink, channel by channel.
inline std::vector<float*> colour_channels(EffectSettings& s) {
    std::vector<float*> out;
    for (float& v : s.edge_color) out.push_back(&v);
    for (float& v : s.paper) out.push_back(&v);
    for (auto& ink : s.inks)
        for (float& v : ink) out.push_back(&v);
    return out;
}

inline std::array<int*, 10> choice_fields(EffectSettings& s) {
    return {&s.pattern,       &s.shape,           &s.tone_from,   &s.use_masks,  &s.feather_position,
            &s.feather_curve, &s.edge_transition, &s.random_seed, &s.color_mode, &s.background};
}

inline std::array<bool*, 5> flag_fields(EffectSettings& s) {
    return {&s.ignore_edges, &s.invert_shape, &s.clip_to_shape, &s.apply_everywhere, &s.hard_edges};
}

}  // namespace dw::test
