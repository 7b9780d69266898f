// Settings snapshot: every parameter value at the frame's time, in planning units, read through
// lazy host check-outs that are all checked back in once.
#pragma once

#include <array>

#include "hostapi/hostapi.h"

namespace dw {

// Parameter indices of the effect's table (0 is the input layer). Stored in projects: never change.
namespace param {
constexpr int kInput = 0;
constexpr int kHeader = 1;
constexpr int kPattern = 2;
constexpr int kColorPreset = 3;
constexpr int kToneFrom = 4;
constexpr int kSize = 5;
constexpr int kAngle = 6;
constexpr int kIgnoreEdges = 7;
constexpr int kElementShape = 9;
constexpr int kElementAspect = 10;
constexpr int kElementRotation = 11;
constexpr int kDistortion = 12;
constexpr int kDistortionSize = 13;
constexpr int kPatternOffset = 14;
constexpr int kDriftX = 15;
constexpr int kDriftY = 16;
constexpr int kEvolution = 17;
constexpr int kEvolutionSpeed = 18;
constexpr int kBlackPoint = 21;
constexpr int kWhitePoint = 22;
constexpr int kGamma = 23;
constexpr int kMinInk = 24;
constexpr int kMaxInk = 25;
constexpr int kToneSmoothing = 26;
constexpr int kUseMasks = 29;
constexpr int kMask = 30;
constexpr int kFeather = 31;
constexpr int kFeatherPosition = 32;
constexpr int kFeatherCurve = 33;
constexpr int kEdgeTransition = 34;
constexpr int kMaskExpansion = 35;
constexpr int kEdgeRoughness = 36;
constexpr int kRoughnessSize = 37;
constexpr int kOpenMaskWidth = 38;
constexpr int kInvertShape = 39;
constexpr int kClipToShape = 40;
constexpr int kApply = 43;
constexpr int kSizeNearEdge = 44;
constexpr int kRandomPosition = 45;
constexpr int kRandomScale = 46;
constexpr int kRandomRotation = 47;
constexpr int kRandomDropout = 48;
constexpr int kEdgeColor = 49;
constexpr int kEdgeColorMix = 50;
constexpr int kRandomColors = 51;
constexpr int kRandomSeed = 52;
constexpr int kColorMode = 55;
constexpr int kInk1 = 56;  // Ink 2..4 follow
constexpr int kBackground = 60;
constexpr int kPaper = 61;
constexpr int kInkOpacity = 62;
constexpr int kMisregistration = 63;
constexpr int kEdges = 66;
constexpr int kBlend = 67;
constexpr int kCount = 69;
}  // namespace param

// "Use Masks" values (item - 1).
enum UseMasks { kUseAllMasks = 0, kUseOneMask = 1, kUseMasksOff = 2 };

// All values are untrusted: consumers replace non-finite values and clamp.
struct EffectSettings {
    int pattern = 3;
    int shape = 0;
    float size = 16.0f;
    float angle = 0.0f;
    float elem_aspect = 1.0f;
    float elem_rotation = 0.0f;
    float offset_x = 0.0f, offset_y = 0.0f;
    float distortion = 1.0f;
    float distortion_size = 1.0f;
    float evolution = 0.0f;
    float evolution_speed = 0.0f;
    float drift_x = 0.0f, drift_y = 0.0f;
    double time = 0.0;
    int tone_from = 0;
    float black_point = 0.0f;
    float white_point = 1.0f;
    float gamma = 1.0f;
    float min_ink = 0.0f;
    float max_ink = 1.0f;
    float tone_smoothing = 0.5f;
    bool ignore_edges = true;
    int use_masks = 0;
    float feather = 80.0f;
    int feather_position = 0;
    int feather_curve = 1;
    float mask_expansion = 0.0f;
    float edge_roughness = 0.0f;
    float roughness_size = 60.0f;
    float open_mask_width = 40.0f;
    bool invert_shape = false;
    bool clip_to_shape = false;
    int edge_transition = 0;
    bool apply_everywhere = false;
    float size_near_edge = 1.0f;
    float random_position = 0.0f;
    float random_scale = 0.0f;
    float random_rotation = 0.0f;
    float random_dropout = 0.0f;
    float edge_color[3] = {0.93f, 0.25f, 0.21f};
    float edge_color_mix = 0.0f;
    float random_colors = 0.0f;
    int random_seed = 1;
    int color_mode = 0;
    float inks[4][3] = {
        {0.07f, 0.07f, 0.07f}, {0.0f, 0.68f, 0.94f}, {0.93f, 0.0f, 0.55f}, {1.0f, 0.95f, 0.0f}};
    int background = 0;
    float paper[3] = {0.96f, 0.95f, 0.91f};
    float ink_opacity = 1.0f;
    float misregistration = 0.0f;
    bool hard_edges = false;
    float blend = 0.0f;
};

// Checks parameters out lazily at the command's time and keeps them until check_in_all.
// One per pre-render or render call; the destructor checks in whatever is still out, so an
// unwinding call gives every parameter back too.
class ParamReader {
  public:
    explicit ParamReader(PF_InData* in_data);
    ~ParamReader();
    ParamReader(const ParamReader&) = delete;
    ParamReader& operator=(const ParamReader&) = delete;

    // The parameter's buffer. A successful check-out is kept and reused; a failed one leaves the
    // buffer zero-filled and is retried on the next call. Indices outside the table read zeros.
    PF_ParamDef& checkout(int index);
    bool checked_out(int index) const;
    PF_InData* in_data() const { return in_data_; }

  private:
    friend void check_in_all(ParamReader& reader);
    PF_InData* in_data_;
    std::array<PF_ParamDef, param::kCount> params_{};
    std::array<bool, param::kCount> out_{};
    PF_ParamDef scratch_{};
};

// Fills every field from the host's values; never fails (a failed check-out reads as zero).
void read_settings(ParamReader& reader, EffectSettings& settings);

// Checks in every parameter that was checked out, in ascending index order, once.
void check_in_all(ParamReader& reader);

}  // namespace dw
