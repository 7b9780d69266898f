/*
 * Prepares the picture, the render plan and the label that the frame benchmarks share. The
 * photograph is decoded and resampled on the first request, kept in function statics and handed
 * out by reference, so all callers see the same pixels. scene_plan turns a pattern, a plate count
 * and a mask choice into a plan of the matching frame size. A picture that cannot be read gives an
 * empty frame, which callers test before rendering.
 */
#include "bench/bench_scene.h"

#include <png.h>

#include <algorithm>
#include <cmath>

#include "engine/pattern_catalogue.h"
#include "engine/plan.h"

namespace bench {
namespace {

std::vector<DW_F4> load_frame() {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, DW_BENCH_IMAGE)) return {};
    image.format = PNG_FORMAT_RGBA;
    std::vector<unsigned char> rgba(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr)) return {};
    const int w = static_cast<int>(image.width), h = static_cast<int>(image.height);
    // The larger ratio makes the picture cover the frame. A 4000 x 3000 photograph gives 0.48 and
    // 0.36; 0.48 yields 1920 x 1440, and oy = 180 cuts the excess evenly.
    const double scale = std::max(static_cast<double>(kWidth) / w, static_cast<double>(kHeight) / h);
    const double ox = (w * scale - kWidth) / 2, oy = (h * scale - kHeight) / 2;
    std::vector<DW_F4> frame(static_cast<std::size_t>(kWidth) * kHeight);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            // The half-pixel shifts map pixel centres to pixel centres; the clamp repeats the edge
            // pixels outside the picture.
            const double sx = std::clamp((x + ox + 0.5) / scale - 0.5, 0.0, w - 1.0);
            const double sy = std::clamp((y + oy + 0.5) / scale - 0.5, 0.0, h - 1.0);
            const int x0 = static_cast<int>(sx), y0 = static_cast<int>(sy);
            const int x1 = std::min(x0 + 1, w - 1), y1 = std::min(y0 + 1, h - 1);
            const double fx = sx - x0, fy = sy - y0;
            float c[4];
            for (int k = 0; k < 4; ++k) {
                auto at = [&](int px, int py) {
                    return rgba[(static_cast<std::size_t>(py) * w + px) * 4 + k] / 255.0;
                };
                c[k] = static_cast<float>((at(x0, y0) * (1 - fx) + at(x1, y0) * fx) * (1 - fy) +
                                          (at(x0, y1) * (1 - fx) + at(x1, y1) * fx) * fy);
            }
            // libpng delivers R,G,B,A, so channels 0 and 2 change places.
            frame[static_cast<std::size_t>(y) * kWidth + x] = DW_F4{c[2], c[1], c[0], c[3]};
        }
    }
    return frame;
}

dw::MaskOutline ellipse_mask(int scale) {
    dw::MaskOutline o;
    // One point per half degree; at scale 1 the ellipse spans x 260 to 1660 and y 120 to 960.
    for (int i = 0; i < 720; ++i) {
        const double a = i * 2 * 3.14159265358979 / 720;
        o.points.push_back(static_cast<float>(scale * (960 + 700 * std::cos(a))));
        o.points.push_back(static_cast<float>(scale * (540 + 420 * std::sin(a))));
    }
    return o;
}

}  // namespace

std::vector<DW_F4> doubled(const std::vector<DW_F4>& f) {
    std::vector<DW_F4> out(f.size() * 4);
    // An empty frame stays empty: without the test the loop would index into nothing.
    for (int y = 0; y < 2 * kHeight && !f.empty(); ++y)
        for (int x = 0; x < 2 * kWidth; ++x)
            out[static_cast<std::size_t>(y) * 2 * kWidth + x] = f[static_cast<std::size_t>(y / 2) * kWidth + x / 2];
    return out;
}

const std::vector<DW_F4>& photo_frame(int scale) {
    static const std::vector<DW_F4> f = load_frame();
    // Any scale but 2 gets the plain frame, and the doubled copy is built only when first asked
    // for.
    if (scale != 2) return f;
    static const std::vector<DW_F4> f2 = doubled(f);
    return f2;
}

bool scene_plan(int pattern, int plates, bool mask, dw::RenderPlan& plan, std::string& error, int scale) {
    dw::EffectSettings s;
    s.pattern = pattern;
    // Any plate count other than 4 is planned as a single ink.
    s.color_mode = plates == 4 ? DW_CM_CMYK : DW_CM_SINGLE;
    s.size = 12.0f;
    s.feather = 120.0f;
    dw::PlanRequest r;
    r.out_w = r.in_w = kWidth * scale;
    r.out_h = r.in_h = kHeight * scale;
    std::vector<dw::MaskOutline> masks;
    if (mask) masks.push_back(ellipse_mask(scale));
    return dw::build_plan(s, r, masks, plan, error);
}

std::string scene_label(int pattern, int plates, bool mask) {
    return std::string(dw::pattern_info(pattern).name) + (plates == 4 ? ", CMYK" : ", Single") +
           (mask ? ", mask" : "");
}

}  // namespace bench
