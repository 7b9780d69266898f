// Writes the planner fuzzer's seed corpus: the default frame, every pattern with a mask, every colour
// mode, the three layer formats, a few edge-effect and tone set-ups, and a cancelled render.
//   dw_plan_fuzz_seeds <folder>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "fuzz/fuzz_frame.h"

namespace {

using dw::fuzz::FuzzFrame;

// A 16 x 16 layer in `depth` with colour ramps; the float one also holds NaN, infinity and
// out-of-range values.
std::vector<uint8_t> ramp_layer(int depth) {
    // Samples go out in A, R, G, B order with rows packed, the layout FuzzFrame::layer holds.
    std::vector<uint8_t> bytes;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            // The 4 x 4 corner at the origin is transparent. Dividing by 15 and 30 makes the ramps
            // end at exactly 1 in the last column and row.
            const float argb[4] = {x < 4 && y < 4 ? 0.0f : 1.0f, x / 15.0f, y / 15.0f, (x + y) / 30.0f};
            for (int c = 0; c < 4; ++c) {
                float v = argb[c];
                if (depth == 2) {
                    // At x = 1, y = 0 the sum is 1, so red becomes NaN; at the origin it is alpha.
                    if ((x + 3 * y) % 37 == c) v = std::numeric_limits<float>::quiet_NaN();
                    // A product of 1 (x = y = 1) gives alpha 2, and a product of 2 gives red minus
                    // infinity. Where both tests hit one sample, this later one wins.
                    if ((x * y) % 41 == c + 1) v = (c == 0) ? 2.0f : -std::numeric_limits<float>::infinity();
                    const auto* b = reinterpret_cast<const uint8_t*>(&v);
                    bytes.insert(bytes.end(), b, b + 4);
                } else if (depth == 1) {
                    // Full scale is 32768, not 65535, so 1.0 is stored as the bytes 0x00, 0x80,
                    // low byte first.
                    const auto u = static_cast<uint16_t>(std::lround(v * 32768));
                    bytes.push_back(static_cast<uint8_t>(u & 0xFF));
                    bytes.push_back(static_cast<uint8_t>(u >> 8));
                } else {
                    bytes.push_back(static_cast<uint8_t>(std::lround(v * 255)));
                }
            }
        }
    return bytes;
}

// Points are x, y pairs starting at (cx + rx, cy). The end point does not repeat the first, so
// whether the outline closes rests on the flag alone.
dw::MaskOutline ellipse(float cx, float cy, float rx, float ry, int points, bool closed = true) {
    dw::MaskOutline o;
    o.closed = closed;
    for (int i = 0; i < points; ++i) {
        const double a = 6.283185307179586 * i / points;
        o.points.push_back(cx + rx * static_cast<float>(std::cos(a)));
        o.points.push_back(cy + ry * static_cast<float>(std::sin(a)));
    }
    return o;
}

// The ramp layer matches the 16 x 16 request and the 8-bit depth a FuzzFrame starts with. A seed
// that changes the depth has to replace the layer too.
FuzzFrame base() {
    FuzzFrame fr;
    fr.settings.feather = 6.0f;
    fr.settings.size = 6.0f;
    fr.layer = ramp_layer(0);
    return fr;
}

bool write(const std::string& folder, const std::string& name, const FuzzFrame& fr) {
    const std::vector<uint8_t> bytes = dw::fuzz::write_frame(fr);
    const std::string path = folder + "/" + name;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return false;
    }
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // The file is closed even after a short write, and a failing close counts as an error because
    // buffered bytes may reach the disk only then.
    return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    // This frame has no layer bytes; the reader's side fills missing host pixels with zero.
    bool ok = write(dir, "default", FuzzFrame{});

    for (int p = 0; p < DW_NUM_PATTERNS; ++p) {
        FuzzFrame fr = base();
        fr.settings.pattern = p;
        fr.masks = {ellipse(8, 8, 6, 5, 24)};
        // The write stands before "&& ok", so one failed file does not stop the later seeds from
        // being written.
        ok = write(dir, "pattern_" + std::to_string(p), fr) && ok;
    }
    for (int m = 0; m <= DW_CM_KNOCKOUT; ++m) {
        FuzzFrame fr = base();
        fr.settings.color_mode = m;
        fr.settings.misregistration = 2.0f;
        ok = write(dir, "colour_mode_" + std::to_string(m), fr) && ok;
    }
    for (int d = 1; d <= 2; ++d) {
        FuzzFrame fr = base();
        fr.depth = d;
        fr.layer = ramp_layer(d);
        ok = write(dir, "layer_depth_" + std::to_string(d), fr) && ok;
    }
    {
        FuzzFrame fr = base();  // edge elements around two masks, clipped, hard edges, two threads
        fr.settings.random_position = 0.5f;
        fr.settings.random_scale = 0.4f;
        fr.settings.random_dropout = 0.3f;
        fr.settings.edge_color_mix = 0.7f;
        fr.settings.random_colors = 0.5f;
        fr.settings.edge_roughness = 3.0f;
        fr.settings.roughness_size = 8.0f;
        fr.settings.clip_to_shape = true;
        fr.settings.hard_edges = true;
        fr.settings.feather_position = 1;
        fr.threads = 2;
        fr.masks = {ellipse(7, 8, 6, 6, 20), ellipse(11, 8, 4, 6, 16)};
        // The second ellipse spans x 7 to 15 and the first 1 to 13, so the subtraction cuts into
        // the first one's right side.
        fr.masks[1].mode = DW_MM_SUBTRACT;
        ok = write(dir, "edge_elements", fr) && ok;
    }
    {
        FuzzFrame fr = base();  // an open stroke, inverted, away from the origin at half resolution
        fr.request.out_x0 = fr.request.in_x0 = 100;
        fr.request.out_y0 = fr.request.in_y0 = -50;
        fr.request.ds_x = fr.request.ds_y = 0.5;
        fr.settings.open_mask_width = 5.0f;
        // The centre lies 8 from the moved origin on both axes (100 + 8, -50 + 8), as in the
        // pattern seeds.
        fr.masks = {ellipse(108, -42, 7, 4, 12, false)};
        fr.masks[0].inverted = true;
        ok = write(dir, "open_mask", fr) && ok;
    }
    {
        FuzzFrame fr = base();  // full ink without tone, and tone levels reversed
        fr.settings.tone_from = DW_TONE_FULL;
        fr.settings.black_point = 0.8f;
        fr.settings.white_point = 0.2f;
        fr.settings.background = DW_BG_PAPER_FULL;
        ok = write(dir, "tone_full_ink", fr) && ok;
    }
    {
        FuzzFrame fr = base();  // the host cancels during the frame
        // The first two abort checks let the render go on and the third reports the abort.
        fr.abort_after = 3;
        fr.threads = 2;
        ok = write(dir, "abort_midway", fr) && ok;
    }
    // Gives 1 when at least one seed could not be written; a wrong argument count has already
    // returned 2.
    return ok ? 0 : 1;
}
