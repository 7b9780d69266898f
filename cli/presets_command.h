// `dotwright presets`: the effect's colour presets as the effect fills them in, for choosing one.
#pragma once

#include "frontend/raster.h"

#include "frontend/json_file.h"

#include "host/dotwright_host.h"

#include <array>
#include <string>
#include <vector>

namespace dwcli {

struct ColorPreset {
    std::string name;
    std::string color_mode;
    std::string background;
    std::vector<std::string> inks;  // "#RRGGBB" of the inks the colour mode prints, in plate order
    std::string paper;              // "#RRGGBB"
    std::vector<std::array<int, 3>> ink_rgb;
    std::array<int, 3> paper_rgb{};
};

// Applies each item of "Color Preset" as a user's change and reads back what the effect set. The host's
// values are changed.
std::vector<ColorPreset> color_presets(dwhost::Host& host);

// Number of inks a colour mode prints: Duotone 2, CMYK 4, RGB 3, Original Colors and Knockout none (the
// layer gives the colour), Single Ink 1.
int plates_of_mode(const std::string& mode);

std::string presets_text(const std::vector<ColorPreset>& presets);
Json presets_json(const std::vector<ColorPreset>& presets);

// One row per preset in listing order: a strip of the paper colour with a square of each ink on it.
Raster preset_swatches(const std::vector<ColorPreset>& presets);

}  // namespace dwcli
