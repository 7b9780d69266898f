// Reads the layer's masks through the host's path suites and flattens each into a MaskOutline.
#pragma once

#include <vector>

#include "engine/effect_settings.h"
#include "hostapi/hostapi.h"
#include "engine/mask_outline.h"

namespace dw {

// The masks that "Use Masks" selects, flattened at the frame's time; never fails (whatever cannot be
// read is left out). `reader` still holds its check-outs ("Mask" is read through it).
std::vector<MaskOutline> collect_mask_outlines(PF_InData* in_data, ParamReader& reader,
                                               const EffectSettings& settings, double ds_x, double ds_y);

// One path. step <= 0 measures (adds to total_length and segment_count); step > 0 samples by arc
// length into `outline`. True when measuring, or when at least two points were sampled.
bool extract_mask_outline(PF_InData* in_data, const PF_PathQuerySuite1* query, const PF_PathDataSuite1* data,
                          PF_PathID path_id, double step, double& total_length, long long& segment_count,
                          MaskOutline& outline);

}  // namespace dw
