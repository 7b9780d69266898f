// Flattened mask paths, their conversion into world-unit segments and mask records, and the bin and
// band tables that let the shape pass look only at nearby segments.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "kernel/DotwrightTypes.h"
#include "engine/effect_settings.h"
#include "engine/screen_geometry.h"

namespace dw {

struct MaskOutline {
    std::vector<float> points;  // x, y pairs, render px, path order
    bool closed = true;
    bool inverted = false;
    int mode = DW_MM_ADD;  // the host's mask mode
};

// Appends world-unit segments (4 floats each) and fills params.masks; returns the masks kept (0..32).
// Unusable outlines (too short, non-finite, beyond +-10,000,000 px) are skipped.
int convert_outlines(const std::vector<MaskOutline>& outlines, const EffectSettings& settings,
                     const ScreenGeometry& geometry, double tolerance, DW_Params& params,
                     std::vector<float>& segments);

// Douglas-Peucker reduction in place (x, y pairs), squared distances in float, no recursion.
void simplify_polyline(std::vector<float>& points, bool closed, double tolerance);

constexpr std::size_t kMaxBinEntries = 24000000;

// Needs the shape-grid fields, d_clamp and masks[0..num_masks) in `params`; sets the bin grid and
// table offsets and fills `items`. False when the lists stay over the entry limit after eight tries.
bool bin_segments(DW_Params& params, int num_masks, const std::vector<float>& segments,
                  const ScreenGeometry& geometry, std::vector<int32_t>& items,
                  std::size_t entry_limit = kMaxBinEntries);

}  // namespace dw
