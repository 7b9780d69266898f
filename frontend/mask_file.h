// Mask files: JSON lists of Bezier paths drawn on the layer.
#pragma once

#include "frontend/json_file.h"

#include "host/dotwright_host.h"

#include <string>
#include <vector>

namespace dwcli {

// Bounds on a masks file (or a project's "masks"): far above what is drawn by hand or traced, low enough
// that a render stays a matter of seconds.
constexpr std::size_t kMaxMasks = 1000;
constexpr std::size_t kMaxMaskVertices = 10000;
constexpr std::size_t kMaxMaskFileVertices = 100000;

// The host's mask-mode names in value order.
const std::vector<std::string>& mask_mode_names();

// Mode by name (case-insensitive); throws CliError listing the valid names.
dwhost::MaskMode mask_mode_from_name(const std::string& name, const std::string& where);

// The layer's masks, as the host holds them (ids left for the host to assign). Accepts {"masks": [...]} or
// a bare array of masks; `where` prefixes every message (usually the file).
std::vector<dwhost::Mask> parse_masks(const Json& doc, const std::string& where);

std::vector<dwhost::Mask> load_masks(const std::string& path);

}  // namespace dwcli
