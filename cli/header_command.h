// `dotwright header`: the effect's custom header control drawn through the host's drawing services into
// an image file, as the effect-controls panel would show it.
#pragma once

#include "host/dotwright_host.h"

#include <string>

namespace dwcli {

struct HeaderArgs {
    std::string output;          // .png (8-bit) or .exr
    double scale = 1.0;          // display density: 2 for a double-density panel
    std::string theme = "dark";  // panel colours: "dark" or "light"
};

// Host options for the theme word; throws CliError for anything but "dark" and "light".
dwhost::HostOptions header_host_options(const std::string& theme);

// Index of the effect's first custom control; throws CliError when it declares none.
int header_control_index(const dwhost::Host& host);

// Draws the control in a frame of its declared size and writes the picture; returns its size.
dwhost::RgbaImage draw_header(dwhost::Host& host, const HeaderArgs& args);

}  // namespace dwcli
