/*
 * Draws the effect's custom control through the host and saves the picture. draw_header checks the
 * scale and the file type first, so a bad argument fails before anything is drawn, then finds the
 * control, has the host draw it and writes the result.
 */
#include "cli/header_command.h"

#include "frontend/errors.h"

#include "imageio/image_io.h"

#include <cmath>

namespace dwcli {

dwhost::HostOptions header_host_options(const std::string& theme) {
    // "dark" leaves the default options untouched; only "light" sets a flag, and the match is
    // case-sensitive.
    dwhost::HostOptions o;
    if (theme == "light")
        o.light_theme = true;
    else if (theme != "dark")
        throw CliError("--theme: \"" + theme + "\" is not a panel theme; use dark or light");
    return o;
}

int header_control_index(const dwhost::Host& host) {
    // A custom control shows itself as a parameter without data that still declares a panel area;
    // the first one wins.
    for (const dwhost::ParamDesc& p : host.params())
        if (p.kind == dwhost::ParamKind::NoData && p.ui_width > 0 && p.ui_height > 0) return p.index;
    throw CliError(host.registration().name + " declares no custom control to draw");
}

dwhost::RgbaImage draw_header(dwhost::Host& host, const HeaderArgs& args) {
    if (!std::isfinite(args.scale) || (args.scale != 1.0 && args.scale != 1.5 && args.scale != 2.0))
        throw CliError("--scale: use 1, 1.5 or 2 (display pixels per panel pixel)");
    // Formats are compared by address below, which relies on one shared ImageFormat object per
    // format.
    const ImageFormat& format = format_for_path(args.output);
    // Artwork for the interface: kept to the two formats without loss that carry alpha exactly.
    if (&format != &format_named("png") && &format != &format_named("exr"))
        throw CliError(args.output + ": the header is written as PNG or OpenEXR (name it .png or .exr)");
    const int index = header_control_index(host);
    const dwhost::ParamDesc& p = host.param(index);
    dwhost::UiEventResult result;
    const dwhost::RgbaImage img =
        host.draw_control(index, {0, 0, p.ui_width, p.ui_height}, args.scale, &result);
    // The picture counts only if the effect reports the draw event as handled.
    if (!result.handled)
        throw CliError(host.registration().name + " did not draw its header \"" + p.name +
                       "\" (the host's drawing services were refused)");
    Raster raster(img.width, img.height, SampleDepth::U8);
    // Bytes become 0..1 samples: 255 gives exactly 1.0.
    for (std::size_t i = 0; i < img.rgba.size(); ++i) raster.rgba[i] = float(img.rgba[i]) / 255.0f;
    write_image(args.output, raster, output_depth_for(format, "", SampleDepth::U8));
    return img;
}

}  // namespace dwcli
