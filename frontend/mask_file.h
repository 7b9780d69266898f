// Mask files: JSON lists of Bezier paths drawn on the layer.
#pragma once

#include "frontend/json_file.h"

#include "host/dotwright_host.h"

#include <string>
#include <vector>

namespace dwcli {

// One vertex with its incoming and outgoing tangents, both relative to the vertex (layer pixels).
struct MaskVertex {
    double x = 0, y = 0;
    double in_x = 0, in_y = 0;
    double out_x = 0, out_y = 0;
};

struct MaskSpec {
    std::string name;
    std::vector<MaskVertex> vertices;
    bool closed = true;
    bool inverted = false;
    int mode = 1;  // the host's mask mode: 0 None, 1 Add, 2 Subtract, ... 7 Accumulate
};

// Bounds on a masks file (or a project's "masks"): far above what is drawn by hand or traced, low enough
// that a render stays a matter of seconds.
constexpr std::size_t kMaxMasks = 1000;
constexpr std::size_t kMaxMaskVertices = 10000;
constexpr std::size_t kMaxMaskFileVertices = 100000;

// The host's mask-mode names in value order.
const std::vector<std::string>& mask_mode_names();

// Mode by name (case-insensitive); throws CliError listing the valid names.
int mask_mode_from_name(const std::string& name, const std::string& where);

// Accepts {"masks": [...]} or a bare array of masks; `where` prefixes every message (usually the file).
std::vector<MaskSpec> parse_masks(const Json& doc, const std::string& where);

std::vector<MaskSpec> load_masks(const std::string& path);

// The host's masks of these.
std::vector<dwhost::Mask> host_masks(const std::vector<MaskSpec>& masks);

}  // namespace dwcli
