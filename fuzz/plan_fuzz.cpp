// libFuzzer target: untrusted settings, frame geometry, mask outlines and layer pixels go through the
// planner, and small frames through the processor pipeline and the host pixel conversions.
// Any broken promise aborts with a message, so the fuzzer reports it like a sanitizer finding.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/cpu_pipeline.h"
#include "fuzz/fuzz_frame.h"
#include "engine/plan.h"
#include "engine/render_padding.h"

namespace {

using namespace dw;
using fuzz::FuzzFrame;

// The condition's text is passed as a "%s" argument and not joined to the format, because
// conditions such as "size() % 4 == 0" hold a '%' of their own. The do-while makes the macro one
// statement, so it can follow an if or a for without braces.
#define DW_FUZZ_CHECK(cond, ...)                                                       \
    do {                                                                               \
        if (!(cond)) {                                                                 \
            std::fprintf(stderr, "plan_fuzz: %s:%d: %s: ", __FILE__, __LINE__, #cond); \
            std::fprintf(stderr, __VA_ARGS__);                                         \
            std::fprintf(stderr, "\n");                                                \
            std::abort();                                                              \
        }                                                                              \
    } while (0)

// Limits both output sides for rendering, so a rendered frame has at most 1024 pixels. Larger
// frames still have their plan checked.
constexpr int kMaxRenderSide = 32;
// Upper limit for the estimate of render_work, which can be large even for a tiny output when the
// grids, the blur or the search range are big.
constexpr double kMaxRenderWork = 5e5;

bool finite(float v) {
    return std::isfinite(v);
}

// The block's float fields that the back ends divide by, step with or draw from.
void check_block(const RenderPlan& plan) {
    const DW_Params& P = plan.params;
    // The list is kept by hand: a float field added to DW_Params is covered only once it is named
    // here.
    const float values[] = {P.p2w_x,     P.p2w_y,          P.w2p_x,       P.w2p_y,      P.aa,
                            P.cell,      P.inv_cell,       P.asp_x,       P.asp_y,      P.wave_amp,
                            P.wave_len,  P.irreg,          P.e_max,       P.overlap,    P.tone_a,
                            P.tone_b,    P.t_black,        P.t_inv_range, P.t_gamma,    P.ink_min,
                            P.ink_range, P.f_d1,           P.f_inv_w,     P.rand_pos,   P.rand_scale,
                            P.rand_rot,  P.dropout,        P.edge_size,   P.edge_mix,   P.rand_color,
                            P.edge_r,    P.edge_g,         P.edge_b,      P.paper_r,    P.paper_g,
                            P.paper_b,   P.ink_opacity,    P.blend,       P.blur_sigma, P.d_clamp,
                            P.bin_size,  P.inv_bin,        P.bin_x0,      P.bin_y0,     P.expansion,
                            P.rough_amp, P.rough_inv_size, P.evo,         P.elem_rot,   P.size_var};
    for (const float v : values) DW_FUZZ_CHECK(finite(v), "a block field is %g", static_cast<double>(v));
    // Runs over the whole plate array, not just num_plates, so entries beyond the plates in use
    // must be finite as well.
    for (int k = 0; k < DW_MAX_PLATES; ++k) {
        const DW_Plate& pl = P.plates[k];
        for (const float v : {pl.cos_t, pl.sin_t, pl.org_x, pl.org_y, pl.ink_r, pl.ink_g, pl.ink_b,
                              P.pal_r[k], P.pal_g[k], P.pal_b[k]})
            DW_FUZZ_CHECK(finite(v), "plate %d: %g", k, static_cast<double>(v));
    }
    // The range is half open: a value that wraps round to exactly 1 fails, as it should have
    // become 0.
    DW_FUZZ_CHECK(P.evo >= 0.0f && P.evo < 1.0f, "evo %g", static_cast<double>(P.evo));
    DW_FUZZ_CHECK(P.elem_rot >= 0.0f && P.elem_rot < 1.0f, "elem_rot %g", static_cast<double>(P.elem_rot));
    DW_FUZZ_CHECK(P.pattern >= 0 && P.pattern < DW_NUM_PATTERNS, "pattern %d", P.pattern);
    DW_FUZZ_CHECK(P.num_plates >= 1 && P.num_plates <= DW_MAX_PLATES, "plates %d", P.num_plates);
    DW_FUZZ_CHECK(P.num_masks >= 0 && P.num_masks <= DW_MAX_MASKS, "masks %d", P.num_masks);
    // Holds whether or not the pass runs, so a plan without tone or shape still needs a grid of at
    // least one cell.
    DW_FUZZ_CHECK(P.tg_step >= 1 && P.tg_w >= 1 && P.tg_h >= 1, "tone grid %d x %d step %d", P.tg_w, P.tg_h,
                  P.tg_step);
    DW_FUZZ_CHECK(P.sg_step >= 1 && P.sg_w >= 1 && P.sg_h >= 1, "shape grid %d x %d step %d", P.sg_w, P.sg_h,
                  P.sg_step);
    DW_FUZZ_CHECK(P.blur_r >= 0 && P.blur_r <= 64, "blur radius %d", P.blur_r);
    DW_FUZZ_CHECK(plan.run_tone == (P.need_tone == 1) && plan.run_shape == (P.has_shape == 1),
                  "pass switches");
    // A segment is four floats. Both arrays must be non-empty even for a frame without masks.
    DW_FUZZ_CHECK(!plan.segments.empty() && plan.segments.size() % 4 == 0 && !plan.items.empty(),
                  "%zu segment floats, %zu items", plan.segments.size(), plan.items.size());
    for (const float v : plan.segments)
        DW_FUZZ_CHECK(finite(v), "segment coordinate %g", static_cast<double>(v));
}

// Each mask's segments follow the previous ones; every bin and band list lies inside the items
// array and holds valid segment indices in ascending order (the shape pass stops at the first
// index beyond a mask's range).
void check_masks_and_bins(const RenderPlan& plan) {
    const DW_Params& P = plan.params;
    const auto segments = static_cast<long long>(plan.segments.size() / 4);
    // The segment index at which the next mask has to begin. Two masks of 24 and 16 segments must
    // read 0..24 and 24..40; a gap, an overlap or a mask without segments fails.
    int next = 0;
    for (int m = 0; m < P.num_masks; ++m) {
        const DW_Mask& mk = P.masks[m];
        DW_FUZZ_CHECK(mk.seg_begin == next && mk.seg_end > mk.seg_begin && mk.seg_end <= segments,
                      "mask %d segments %d..%d", m, mk.seg_begin, mk.seg_end);
        DW_FUZZ_CHECK(finite(mk.half_w) && mk.half_w >= 0.0f, "mask %d half width", m);
        next = mk.seg_end;
    }
    if (P.has_shape == 0) return;
    DW_FUZZ_CHECK(P.nbx >= 1 && P.nby >= 1 && P.bin_size > 0.0f, "bin grid %d x %d", P.nbx, P.nby);
    const auto items = static_cast<long long>(plan.items.size());
    // Each list is described by two numbers, its start and its length: first one pair per bin,
    // then one per band. A 4 x 3 grid has 24 + 6 = 30 numbers, with the bands at offset 24. The
    // 2LL keeps the product out of 32-bit arithmetic.
    const long long tables = 2LL * P.nbx * P.nby + 2LL * P.nby;
    DW_FUZZ_CHECK(P.bins_off == 0 && P.bands_off == 2LL * P.nbx * P.nby && tables <= items, "item tables");
    // Bins and bands share the pair layout and lie end to end, so one loop covers both; in a 4 x 3
    // grid e = 12 is the first band.
    for (long long e = 0; e < tables / 2; ++e) {
        // A start counts from the front of the items array, tables included, so a list that starts
        // inside the tables is an error.
        const long long start = plan.items[2 * e], len = plan.items[2 * e + 1];
        DW_FUZZ_CHECK(start >= tables && len >= 0 && start + len <= items, "list %lld: %lld + %lld of %lld",
                      e, start, len, items);
        for (long long k = start; k < start + len; ++k) {
            DW_FUZZ_CHECK(plan.items[k] >= 0 && plan.items[k] < segments, "segment index %d", plan.items[k]);
            // Strictly ascending, so a segment listed twice in one list fails too.
            DW_FUZZ_CHECK(k == start || plan.items[k] > plan.items[k - 1], "list %lld not ascending", e);
        }
    }
}

// Pre-render asks for the output grown by the render padding; the tone grid must cover that.
void check_padding(const FuzzFrame& fr, const RenderPlan& plan) {
    const DW_Params& P = plan.params;
    const PlanRequest& r = fr.request;
    // Without tone there is no grid to compare. The size cap, with the origins already limited by
    // read_frame, keeps the int sums of origin and size below in range.
    if (P.need_tone == 0 || r.out_w > 1000000 || r.out_h > 1000000) return;
    const long long m = render_padding(fr.settings, r.ds_x, r.ds_y, r.pixel_aspect, r.out_w, r.out_h);
    const long long s = P.tg_step;
    DW_FUZZ_CHECK(P.tg_x0 <= r.out_x0 - m && P.tg_y0 <= r.out_y0 - m, "tone grid starts inside the padding");
    // With an output of 0..16, a padding of 10 and a step of 4, a grid from -12 needs 10 cells: it
    // ends at 28, past the required 26, while 9 cells would end at 24.
    DW_FUZZ_CHECK(
        P.tg_x0 + P.tg_w * s >= r.out_x0 + r.out_w + m && P.tg_y0 + P.tg_h * s >= r.out_y0 + r.out_h + m,
        "tone grid ends inside the padding");
}

// Grid and pixel visits of a render, roughly; only cheap frames are rendered.
double render_work(const RenderPlan& plan, bool has_input) {
    // Products are taken in double, since grid sizes from fuzzed settings could overflow an int
    // before the limit is applied.
    const DW_Params& P = plan.params;
    const double tone_cells = double(P.tg_w) * P.tg_h, step = P.tg_step;
    // With edge_clamp at 1 a cell is charged for its full step x step block; otherwise the layer's
    // pixels are counted once, plus one visit per cell.
    const double reads = !has_input          ? 0.0
                         : P.edge_clamp == 1 ? tone_cells * step * step
                                             : tone_cells + double(P.in_w) * P.in_h;
    // The side of the search square grows with twice e_max: e_max = 1 gives 4 x 4 = 16 candidates
    // per plate.
    const double search = (2.0 * P.e_max + 2) * (2.0 * P.e_max + 2) * P.num_plates;
    return tone_cells * (2.0 + 4.0 * P.blur_r) + (plan.run_tone ? reads : 0.0) +
           double(P.sg_w) * P.sg_h * (1.0 + static_cast<double>(plan.segments.size()) / 4) +
           double(P.out_w) * P.out_h * search * 4;
}

// Renders the frame on the default path, then on the reference path, and compares them bit by bit
// before checking the pixel values and the three host formats. The caller has limited the output
// size and checked the plan's indices.
void render_and_check(const FuzzFrame& fr, const RenderPlan& plan) {
    const PlanRequest& r = fr.request;
    const HostDepth depth = fr.depth == 1 ? HostDepth::U16 : fr.depth == 2 ? HostDepth::F32 : HostDepth::U8;
    const int bytes = depth == HostDepth::U8 ? 1 : depth == HostDepth::U16 ? 2 : 4;
    // The layer: host pixels from the input's last bytes (zero where they run out), when the
    // request's layer is small enough to hold; otherwise no pixels at all.
    const bool has_input = r.in_w > 0 && r.in_h > 0 && r.in_w <= 64 && r.in_h <= 64;
    // Comes before the buffers are made, so a costly frame is dropped without allocating or
    // rendering.
    if (render_work(plan, has_input) > kMaxRenderWork) return;
    std::vector<DW_F4> layer;
    if (has_input) {
        const std::size_t rowbytes = static_cast<std::size_t>(4 * bytes * r.in_w);
        std::vector<uint8_t> host(rowbytes * static_cast<std::size_t>(r.in_h), 0);
        // Layer bytes beyond the image are ignored, and missing ones stay at the zero the buffer
        // was filled with.
        std::copy_n(fr.layer.begin(), std::min(host.size(), fr.layer.size()), host.begin());
        layer.resize(static_cast<std::size_t>(r.in_w) * r.in_h);
        host_to_float(host.data(), r.in_w, r.in_h, static_cast<std::ptrdiff_t>(rowbytes), depth,
                      layer.data());
    }
    const int w = r.out_w, h = r.out_h;
    std::vector<DW_F4> out(static_cast<std::size_t>(w) * h, DW_F4{0, 0, 0, 0});
    int calls = 0;
    bool aborted = false;
    AbortCheck abort;
    // Once true, the answer stays true and the count stops. With abort_after = 3 the third call is
    // the first to report an abort; at 0 the check stays empty.
    if (fr.abort_after > 0) abort = [&] { return aborted = aborted || ++calls >= fr.abort_after; };
    const bool done = cpu_render_frame(plan, has_input ? layer.data() : nullptr, r.in_w, out.data(), w, abort,
                                       std::clamp(fr.threads, 1, 2));
    // Works both ways: a render that was told to abort must not claim success, and one that was
    // not told must finish.
    DW_FUZZ_CHECK(done == !aborted, "render result %d after %d abort checks", done, calls);
    if (!done) return;  // a partial frame is never delivered

    // The default path is the record-cached one; the per-pixel reference must give the same bits.
    std::vector<DW_F4> ref(out.size(), DW_F4{0, 0, 0, 0});
    // The path is a setting that outlasts the call. It has to go back to Auto, or the next input
    // would compare the reference with itself.
    set_cpu_path(CpuPath::Reference);
    const bool ref_done =
        cpu_render_frame(plan, has_input ? layer.data() : nullptr, r.in_w, ref.data(), w, {}, 1);
    set_cpu_path(CpuPath::Auto);
    DW_FUZZ_CHECK(ref_done, "reference render aborted");
    // Comparing bytes is stricter than ==: 0.0 and -0.0 count as different, while identical NaNs
    // pass here and are caught by the finite check below.
    for (std::size_t i = 0; i < out.size(); ++i)
        DW_FUZZ_CHECK(std::memcmp(&out[i], &ref[i], sizeof(DW_F4)) == 0,
                      "pixel %zu: fast path (%g %g %g %g) differs from the reference (%g %g %g %g)", i,
                      static_cast<double>(out[i].x), static_cast<double>(out[i].y), static_cast<double>(out[i].z),
                      static_cast<double>(out[i].w), static_cast<double>(ref[i].x), static_cast<double>(ref[i].y),
                      static_cast<double>(ref[i].z), static_cast<double>(ref[i].w));

    for (std::size_t i = 0; i < out.size(); ++i) {
        const DW_F4& p = out[i];
        DW_FUZZ_CHECK(finite(p.x) && finite(p.y) && finite(p.z) && finite(p.w), "pixel %zu not finite", i);
        DW_FUZZ_CHECK(p.w >= 0.0f && p.w <= 1.0f, "pixel %zu alpha %g", i, static_cast<double>(p.w));
        DW_FUZZ_CHECK(!fr.settings.hard_edges || p.w == 0.0f || p.w == 1.0f, "pixel %zu hard alpha %g", i,
                      static_cast<double>(p.w));
        // A pixel without coverage must carry no colour, so a stray value left in x, y or z at
        // zero alpha is reported.
        DW_FUZZ_CHECK(p.w > 0.0f || (p.x == 0.0f && p.y == 0.0f && p.z == 0.0f),
                      "pixel %zu empty but coloured", i);
    }
    const std::size_t n = 4 * out.size();
    std::vector<uint8_t> u8(n);
    std::vector<uint16_t> u16(n);
    std::vector<float> f32(n);
    // The source stride is counted in pixels, the target's in bytes: four channels of 1, 2 or 4
    // bytes give 4, 8 or 16 times the width.
    float_to_host(out.data(), w, w, h, u8.data(), 4 * w, HostDepth::U8);
    float_to_host(out.data(), w, w, h, u16.data(), 8 * w, HostDepth::U16);
    float_to_host(out.data(), w, w, h, f32.data(), 16 * w, HostDepth::F32);
    for (std::size_t k = 0; k < n; ++k) {
        DW_FUZZ_CHECK(finite(f32[k]), "float output %zu", k);
        // The integer formats cannot hold values outside 0..1, so they are compared with the
        // clipped float: 1.2 must come out as 255 and 32768.
        const float unit = std::clamp(f32[k], 0.0f, 1.0f);
        DW_FUZZ_CHECK(u16[k] <= 32768, "16-bit output %zu is %d", k, u16[k]);
        // Rounding to the nearest step is off by at most 0.5, and the extra 0.01 allows for float
        // error. For 0.5 the 8-bit target is 127.5, so both 127 and 128 pass.
        DW_FUZZ_CHECK(
            std::fabs(u8[k] - unit * 255.0f) <= 0.51f && std::fabs(u16[k] - unit * 32768.0f) <= 0.51f,
            "output %zu: 8-bit %d and 16-bit %d disagree with float %g", k, u8[k], u16[k],
            static_cast<double>(f32[k]));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const FuzzFrame fr = fuzz::read_frame(data, size);
    RenderPlan plan;
    std::string error;
    if (!build_plan(fr.settings, fr.request, fr.masks, plan, error)) {
        // A refusal is a valid result only with one of these exact texts, so a new or reworded
        // message in build_plan has to be added here.
        DW_FUZZ_CHECK(error == "empty output" || error == "tone grid too large" ||
                          error == "shape grid too large" || error == "mask outline too complex",
                      "unexpected plan error \"%s\"", error.c_str());
        // Together with the check after a successful plan, this ties the refusal to the size:
        // "empty output" needs a side of zero or less, and such a size must never be planned.
        DW_FUZZ_CHECK(error != "empty output" || fr.request.out_w <= 0 || fr.request.out_h <= 0,
                      "empty output for %d x %d", fr.request.out_w, fr.request.out_h);
        return 0;
    }
    DW_FUZZ_CHECK(fr.request.out_w > 0 && fr.request.out_h > 0, "planned an empty output");
    check_block(plan);
    // Runs before rendering, so that a bad index or list is reported here with its numbers and not
    // as a stray read inside the renderer.
    check_masks_and_bins(plan);
    check_padding(fr, plan);
    if (fr.request.out_w <= kMaxRenderSide && fr.request.out_h <= kMaxRenderSide) render_and_check(fr, plan);
    return 0;
}
