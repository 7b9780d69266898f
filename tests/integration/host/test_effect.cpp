// A small effect module for testing the headless host without the real plug-in. It declares one
// parameter of most kinds, reads them, the masks and the input, and writes results the tests can check:
//
//   output(x, y) = input(x - Shift, y) with the colour scaled by Gain (Copy), inverted (Invert) or
//   replaced by Tint (Solid); "Enabled" off copies the input unchanged. The pixel under "Center" is
//   painted white. Every mask ("Stroke" = 0: all masks, else the chosen one) is stroked by evaluating
//   it every half pixel of arc length, in colour (mode / 10, inverted, closed). Mode "Leak" skips one
//   parameter check-in and one suite release on purpose.
#include "hostapi/hostapi.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

// C linkage keeps the exported names undecorated, so that the host can look them up by name. Both
// entry points need it.
#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Must follow the order of the add() calls in params_setup, because the host numbers parameters as
// they arrive. kLayer is the input layer, which the effect doesn't add itself. kCount sizes the
// arrays in Reader and is the number reported to the host.
enum Index {
    kLayer = 0,
    kGain,
    kMode,
    kTint,
    kEnabled,
    kSpin,
    kCenter,
    kShift,
    kGroup,
    kStroke,
    kLabel,
    kGroupEnd,
    kCount
};
// Popup values are 1-based positions in the "Mode" item string. The separator occupies position 3,
// so Solid is 4.
enum Mode { kCopy = 1, kInvert = 2, kSeparator = 3, kSolid = 4, kLeak = 5 };

// ---- pixels in the three formats ----

struct Px {
    // Working pixel in alpha, red, green, blue order, the order the brace initialisers below rely
    // on. 1 is full scale; float images may hold values beyond it.
    float a, r, g, b;
};

// Reads one pixel and scales it to 0..1 for the integer formats. The caller has to check x and y
// against the world's size first. Any format other than the two tested is read as 8-bit.
Px get_px(const PF_EffectWorld* w, PF_PixelFormat f, int x, int y) {
    // Rows are rowbytes apart, which can be more than the width needs. The offset is computed in
    // ptrdiff_t so that a large image can't overflow int.
    const char* row = reinterpret_cast<const char*>(w->data) + std::ptrdiff_t(y) * w->rowbytes;
    if (f == PF_PixelFormat_ARGB128) {
        PF_PixelFloat p;
        std::memcpy(&p, row + x * 16, 16);
        return {p.alpha, p.red, p.green, p.blue};
    }
    if (f == PF_PixelFormat_ARGB64) {
        PF_Pixel16 p;
        std::memcpy(&p, row + x * 8, 8);
        // Full scale is 32768, not 65535: a stored 4096 reads as 0.125.
        return {p.alpha / 32768.0f, p.red / 32768.0f, p.green / 32768.0f, p.blue / 32768.0f};
    }
    PF_Pixel p;
    std::memcpy(&p, row + x * 4, 4);
    return {p.alpha / 255.0f, p.red / 255.0f, p.green / 255.0f, p.blue / 255.0f};
}

// Inverse of get_px, with the same duty on the caller to check bounds. The integer formats clamp
// and round; a pixel that was read and written back unchanged keeps its stored value.
void set_px(PF_EffectWorld* w, PF_PixelFormat f, int x, int y, Px v) {
    char* row = reinterpret_cast<char*>(w->data) + std::ptrdiff_t(y) * w->rowbytes;
    if (f == PF_PixelFormat_ARGB128) {
        // Float values are stored as they are, without clamping, so a gain above 100 percent
        // survives.
        PF_PixelFloat p{v.a, v.r, v.g, v.b};
        std::memcpy(row + x * 16, &p, 16);
        return;
    }
    // Adding 0.5 makes the truncating casts below round to nearest: 0.5 at full scale 255 becomes
    // 128.0 and is stored as 128, while 1 becomes 255.5 and is stored as 255. The clamp comes
    // first because an out-of-range value wouldn't fit the unsigned type.
    auto q = [](float c, float full) { return std::clamp(c, 0.0f, 1.0f) * full + 0.5f; };
    if (f == PF_PixelFormat_ARGB64) {
        PF_Pixel16 p{A_u_short(q(v.a, 32768)), A_u_short(q(v.r, 32768)), A_u_short(q(v.g, 32768)),
                     A_u_short(q(v.b, 32768))};
        std::memcpy(row + x * 8, &p, 8);
        return;
    }
    PF_Pixel p{A_u_char(q(v.a, 255)), A_u_char(q(v.r, 255)), A_u_char(q(v.g, 255)), A_u_char(q(v.b, 255))};
    std::memcpy(row + x * 4, &p, 4);
}

// ---- parameter set-up ----

PF_Err add(PF_InData* in, PF_ParamDef& d) {
    // Index -1 appends, so the order of the calls alone decides each parameter's index.
    return in->inter.add_param(in->effect_ref, -1, &d);
}

// Describes the parameters one by one and returns the first error the host reports, leaving the
// rest undeclared. The ids 11 to 21 are the effect's own and separate from the indexes.
PF_Err params_setup(PF_InData* in, PF_OutData* out) {
    PF_Err err = PF_Err_NONE;
    PF_ParamDef d;

    // d is cleared before each parameter. The type-specific fields share a union, so leftovers of
    // the previous type would otherwise be read as settings of the next.
    d = PF_ParamDef{};
    d.param_type = PF_Param_FLOAT_SLIDER;
    d.uu.id = 11;
    std::strcpy(d.name, "Gain");
    // The valid range bounds the value itself; the narrower slider range only sets how far the
    // slider travels. Values from 200 to 400 are thus legal but have to be typed in.
    d.u.fs_d.valid_min = 0;
    d.u.fs_d.valid_max = 400;
    d.u.fs_d.slider_min = 0;
    d.u.fs_d.slider_max = 200;
    d.u.fs_d.value = d.u.fs_d.dephault = 100;
    d.u.fs_d.precision = 1;
    d.u.fs_d.display_flags = PF_ValueDisplayFlag_PERCENT;
    if ((err = add(in, d))) return err;

    d = PF_ParamDef{};
    d.param_type = PF_Param_POPUP;
    d.uu.id = 12;
    d.flags = PF_ParamFlag_SUPERVISE;
    std::strcpy(d.name, "Mode");
    // Counts the separator too, as it takes up a position in the item string.
    d.u.pd.num_choices = 5;
    d.u.pd.value = d.u.pd.dephault = kCopy;
    {
        // A temporary: the host must copy item texts during add_param.
        char items[64];
        std::snprintf(items, sizeof items, "%s", "Copy|Invert|(-|Solid|Leak");
        d.u.pd.u.namesptr = items;
        if ((err = add(in, d))) return err;
        // A host that had kept the pointer would now show x's instead of the item texts.
        std::memset(items, 'x', sizeof items - 1);
    }

    d = PF_ParamDef{};
    d.param_type = PF_Param_COLOR;
    d.uu.id = 13;
    d.flags = PF_ParamFlag_SUPERVISE;
    std::strcpy(d.name, "Tint");
    // Alpha first: opaque, red 255, green 128, blue 0.
    d.u.cd.value = d.u.cd.dephault = PF_Pixel{255, 255, 128, 0};
    if ((err = add(in, d))) return err;

    d = PF_ParamDef{};
    d.param_type = PF_Param_CHECKBOX;
    d.uu.id = 14;
    std::strcpy(d.name, "Enabled");
    d.u.bd.value = d.u.bd.dephault = 1;
    d.u.bd.u.nameptr = "On";
    if ((err = add(in, d))) return err;

    d = PF_ParamDef{};
    d.param_type = PF_Param_ANGLE;
    d.uu.id = 15;
    std::strcpy(d.name, "Spin");
    if ((err = add(in, d))) return err;

    d = PF_ParamDef{};
    d.param_type = PF_Param_POINT;
    d.uu.id = 16;
    std::strcpy(d.name, "Center");
    // Point defaults are percentages of the layer in 16.16 fixed point, so 50 means the middle:
    // (20, 15) on a 40 × 30 layer.
    d.u.td.x_value = d.u.td.x_dephault = INT2FIX(50);
    d.u.td.y_value = d.u.td.y_dephault = INT2FIX(50);
    if ((err = add(in, d))) return err;

    d = PF_ParamDef{};
    d.param_type = PF_Param_SLIDER;
    d.uu.id = 17;
    std::strcpy(d.name, "Shift");
    d.u.sd.valid_min = d.u.sd.slider_min = 0;
    d.u.sd.valid_max = d.u.sd.slider_max = 10;
    d.u.sd.value = d.u.sd.dephault = 0;
    if ((err = add(in, d))) return err;

    d = PF_ParamDef{};
    // Opens the group that the GROUP_END below closes; Stroke and Label, added in between, belong
    // to it.
    d.param_type = PF_Param_GROUP_START;
    d.uu.id = 18;
    d.flags = PF_ParamFlag_START_COLLAPSED;
    std::strcpy(d.name, "Extras");
    if ((err = add(in, d))) return err;

    d = PF_ParamDef{};
    d.param_type = PF_Param_PATH;
    d.uu.id = 19;
    // The default path id stays 0, which stroke_paths takes to mean all masks.
    std::strcpy(d.name, "Stroke");
    if ((err = add(in, d))) return err;

    d = PF_ParamDef{};
    d.param_type = PF_Param_NO_DATA;
    d.uu.id = 20;
    // Has no value, only a control area of 100 × 20 that the effect draws itself in draw_label.
    d.ui_flags = PF_PUI_CONTROL;
    d.ui_width = 100;
    d.ui_height = 20;
    std::strcpy(d.name, "Label");
    if ((err = add(in, d))) return err;

    d = PF_ParamDef{};
    d.param_type = PF_Param_GROUP_END;
    d.uu.id = 21;
    if ((err = add(in, d))) return err;

    // Includes the input layer, so it is one more than the number of add() calls.
    out->num_params = kCount;
    // A host may leave this callback null; the parameters then work without control events.
    if (in->inter.register_ui) {
        PF_CustomUIInfo ui{};
        ui.events = PF_CustomEFlag_EFFECT;
        in->inter.register_ui(in->effect_ref, &ui);
    }
    return PF_Err_NONE;
}

// ---- parameter reading ----

struct Reader {
    // Checks parameters out on first use at the current time and hands out the stored copy
    // afterwards, so each is checked out at most once per Reader. The owner has to call
    // checkin_all before leaving; there is no destructor to do it.
    PF_InData* in;
    PF_ParamDef defs[kCount]{};
    bool out[kCount]{};
    PF_ParamDef& get(int i) {
        // Only a successful checkout is marked, so a failed one is neither checked in later nor
        // remembered: the next get tries again.
        if (!out[i] && in->inter.checkout_param(in->effect_ref, i, in->current_time, in->time_step,
                                                in->time_scale, &defs[i]) == PF_Err_NONE)
            out[i] = true;
        return defs[i];
    }
    // Checks in what get marked, except skip, which the "Leak" mode uses. The marks aren't
    // cleared, so it should run once per Reader.
    void checkin_all(int skip = -1) {
        for (int i = 0; i < kCount; ++i)
            if (out[i] && i != skip) in->inter.checkin_param(in->effect_ref, &defs[i]);
    }
};

template <class Suite>
const Suite* acquire(PF_InData* in, const char* name, int version) {
    // Returns null when the host has no suite table or refuses this name and version, so callers
    // test the result. A non-null suite must be released with the same name and version. The cast
    // is unchecked: Suite has to be the type belonging to that pair.
    const void* s = nullptr;
    if (!in->pica_basicP || in->pica_basicP->AcquireSuite(name, version, &s) != kSPNoError) return nullptr;
    return static_cast<const Suite*>(s);
}

// ---- commands ----

PF_Err pre_render(PF_InData* in, PF_PreRenderExtra* extra) {
    Reader r{in};
    // The number is copied out first because the parameter goes back to the host on the next line,
    // ahead of any early return.
    int shift = r.get(kShift).u.sd.value;
    r.checkin_all();
    PF_RenderRequest req = extra->input->output_request;
    // Grows the request so the shifted picture has its source pixels: with a shift of 3, output
    // {5, 2, 15, 8} asks for {2, -1, 18, 11}. Only the left side is strictly needed, since
    // smart_render reads at x - shift.
    req.rect.left -= shift;
    req.rect.top -= shift;
    req.rect.right += shift;
    req.rect.bottom += shift;
    PF_CheckoutResult res{};
    // Asks for parameter 0, the input layer, under checkout id 0. smart_render fetches and returns
    // the pixels by that same id.
    PF_Err err = extra->cb->checkout_layer(in->effect_ref, 0, 0, &req, in->current_time, in->time_step,
                                           in->time_scale, &res);
    if (err) return err;
    const PF_LRect& want = extra->input->output_request.rect;
    PF_LRect& o = extra->output->result_rect;
    // The result is the wanted rectangle cut to what the layer can supply. Left and top are set
    // first because right and bottom are held at or above them: a request of 40 to 50 on a layer
    // 20 wide gives left 40 and right 40, which is empty, instead of a negative width.
    o.left = std::max(want.left, res.max_result_rect.left);
    o.top = std::max(want.top, res.max_result_rect.top);
    o.right = std::max(std::min(want.right, res.max_result_rect.right), o.left);
    o.bottom = std::max(std::min(want.bottom, res.max_result_rect.bottom), o.top);
    extra->output->max_result_rect = res.max_result_rect;
    return PF_Err_NONE;
}

// Draws the masks over the finished output in colours that encode their properties, so a test can
// read mode, inversion and closedness back from a pixel. It does nothing if either path suite is
// refused.
void stroke_paths(PF_InData* in, Reader& r, PF_EffectWorld* out, PF_PixelFormat f) {
    auto* query = acquire<PF_PathQuerySuite1>(in, kPFPathQuerySuite, 1);
    auto* data = acquire<PF_PathDataSuite1>(in, kPFPathDataSuite, 1);
    if (query && data) {
        std::vector<PF_PathID> ids;
        // Zero means no particular path: all masks are then listed by index and turned into ids,
        // which the calls below expect.
        PF_PathID chosen = r.get(kStroke).u.path_d.path_id;
        if (chosen) {
            ids.push_back(chosen);
        } else {
            A_long n = 0;
            query->PF_NumPaths(in->effect_ref, &n);
            for (A_long i = 0; i < n; ++i) {
                PF_PathID id = 0;
                if (query->PF_PathInfo(in->effect_ref, i, &id) == PF_Err_NONE) ids.push_back(id);
            }
        }
        for (PF_PathID id : ids) {
            PF_PathOutlinePtr path = nullptr;
            if (query->PF_CheckoutPath(in->effect_ref, id, in->current_time, in->time_step, in->time_scale,
                                       &path) == PF_Err_NONE &&
                path) {
                PF_Boolean open = 0, inverted = 0;
                PF_MaskMode mode = 0;
                A_long segs = 0;
                data->PF_PathIsOpen(in->effect_ref, path, &open);
                data->PF_PathNumSegments(in->effect_ref, path, &segs);
                data->PF_PathIsInverted(in->effect_ref, id, &inverted);
                data->PF_PathGetMaskMode(in->effect_ref, id, &mode);
                // Opaque, with red = mode / 10, green for inverted and blue for closed. An open,
                // inverted mask of mode 2 is painted (0.2, 1, 0).
                Px color{1, mode * 0.1f, inverted ? 1.0f : 0.0f, open ? 0.0f : 1.0f};
                for (A_long s = 0; s < segs; ++s) {
                    PF_PathSegPrepPtr prep = nullptr;
                    // A segment that can't be prepared is skipped, and its neighbours are still
                    // drawn.
                    if (data->PF_PathPrepareSegLength(in->effect_ref, path, s, 256, &prep) != PF_Err_NONE)
                        continue;
                    PF_FpLong len = 0;
                    data->PF_PathGetSegLength(in->effect_ref, path, s, &prep, &len);
                    // Steps of half a pixel of arc length keep neighbouring samples close enough
                    // to leave no gaps. A segment of length 55 takes 111 samples, and one of
                    // length 0 still paints a single point.
                    for (double l = 0; l <= len; l += 0.5) {
                        PF_FpLong x = 0, y = 0;
                        if (data->PF_PathEvalSegLength(in->effect_ref, path, &prep, s, l, &x, &y) !=
                            PF_Err_NONE)
                            continue;
                        // floor, not a plain cast: x = -0.3 must become column -1 and be rejected,
                        // where a cast would paint it into column 0. Subtracting the origin turns
                        // frame coordinates into positions in the output buffer.
                        int px = int(std::floor(x)) - out->origin_x, py = int(std::floor(y)) - out->origin_y;
                        if (px >= 0 && py >= 0 && px < out->width && py < out->height)
                            set_px(out, f, px, py, color);
                    }
                    // Pairs with the prepare call above, once for each segment that got that far.
                    data->PF_PathCleanupSegLength(in->effect_ref, path, s, &prep);
                }
            }
            query->PF_CheckinPath(in->effect_ref, id, 0, path);
        }
    }
    // Tested one by one, since one suite may have been granted and the other refused.
    if (data) in->pica_basicP->ReleaseSuite(kPFPathDataSuite, 1);
    if (query) in->pica_basicP->ReleaseSuite(kPFPathQuerySuite, 1);
}

// Copies the input with shift and colour treatment row by row, then paints the marker and the
// masks on top. Parameters stay checked out until the end, because stroke_paths shares the same
// Reader.
PF_Err smart_render(PF_InData* in, PF_OutData* out, PF_SmartRenderExtra* extra) {
    PF_EffectWorld* input = nullptr;
    PF_EffectWorld* output = nullptr;
    PF_Err err = extra->cb->checkout_layer_pixels(in->effect_ref, 0, &input);
    if (!err) err = extra->cb->checkout_output(in->effect_ref, &output);
    if (err) return err;

    // 8-bit is assumed unless the world suite reports something else.
    PF_PixelFormat f = PF_PixelFormat_ARGB32;
    Reader r{in};
    // Read before the suite is acquired, as the mode decides whether that suite is released.
    int mode = r.get(kMode).u.pd.value;
    if (auto* ws = acquire<PF_WorldSuite2>(in, kPFWorldSuite, 2)) {
        ws->PF_GetPixelFormat(output, &f);
        if (mode != kLeak) in->pica_basicP->ReleaseSuite(kPFWorldSuite, 2);
    }
    float gain = float(r.get(kGain).u.fs_d.value / 100.0);
    PF_Pixel tint = r.get(kTint).u.cd.value;
    bool enabled = r.get(kEnabled).u.bd.value != 0;
    int shift = r.get(kShift).u.sd.value;
    // FIX2INT drops the fraction, so a centre at 7.5 paints row 7. The second get returns the
    // stored copy and costs no further checkout.
    int cx = FIX2INT(r.get(kCenter).u.td.x_value), cy = FIX2INT(r.get(kCenter).u.td.y_value);

    for (int y = 0; y < output->height && !err; ++y) {
        // Polled before the row is written, so the reported number is the first row left undone.
        // The cancel code ends the loop but still passes through the check-ins at the bottom.
        if (in->inter.abort(in->effect_ref)) {
            std::snprintf(out->return_msg, sizeof out->return_msg, "stopped at row %d", y);
            err = PF_Interrupt_CANCEL;
            break;
        }
        for (int x = 0; x < output->width; ++x) {
            // From output buffer to frame, back by the shift, then into the input buffer. With an
            // output origin of 5, a shift of 3 and an input origin of 2, column 0 reads input
            // column 5 - 3 - 2 = 0.
            int sx = x + output->origin_x - shift - input->origin_x;
            int sy = y + output->origin_y - input->origin_y;
            Px p{0, 0, 0, 0};
            // The input can be empty or smaller than the output needs; whatever it doesn't cover
            // stays transparent black.
            if (input->data && sx >= 0 && sy >= 0 && sx < input->width && sy < input->height)
                p = get_px(input, f, sx, sy);
            if (enabled) {
                if (mode == kInvert) {
                    // Alpha is kept, so transparent areas stay transparent although their colour
                    // turns white.
                    p = {p.a, 1 - p.r, 1 - p.g, 1 - p.b};
                } else if (mode == kSolid) {
                    // Ignores the input altogether and is opaque even where the input has no
                    // pixels.
                    p = {1, tint.red / 255.0f, tint.green / 255.0f, tint.blue / 255.0f};
                } else {
                    // Copy and Leak both end here. Results above 1 are clamped later by set_px,
                    // except in float.
                    p = {p.a, p.r * gain, p.g * gain, p.b * gain};
                }
            }
            set_px(output, f, x, y, p);
        }
    }
    if (!err) {
        // The marker's position is in frame coordinates and may lie outside this piece of the
        // output. Strokes come after it and cover it where they cross.
        int px = cx - output->origin_x, py = cy - output->origin_y;
        if (px >= 0 && py >= 0 && px < output->width && py < output->height)
            set_px(output, f, px, py, {1, 1, 1, 1});
        stroke_paths(in, r, output, f);
    }
    // Reached after a cancelled render as well, so the check-ins balance in that case too. "Leak"
    // leaves Gain out.
    r.checkin_all(mode == kLeak ? kGain : -1);
    extra->cb->checkin_layer_pixels(in->effect_ref, 0);
    return err;
}

// Choosing "Solid" writes blue into Tint in place. The change flag tells the host that the value
// was altered and has to be kept. Any other change leaves the parameters untouched.
PF_Err user_changed(PF_ParamDef* params[], PF_UserChangedParamExtra* extra) {
    if (extra && extra->param_index == kMode && params[kMode]->u.pd.value == kSolid) {
        params[kTint]->u.cd.value = PF_Pixel{255, 0, 0, 255};
        params[kTint]->uu.change_flags |= PF_ChangeFlag_CHANGED_VALUE;
    }
    return PF_Err_NONE;
}

PF_Err update_params_ui(PF_InData* in, PF_OutData* out, PF_ParamDef* params[]) {
    out->out_flags |= PF_OutFlag_REFRESH_UI;
    auto* pu = acquire<PF_ParamUtilsSuite3>(in, kPFParamUtilsSuite, 3);
    // Without the suite the controls simply keep their state; this isn't treated as an error.
    if (!pu) return PF_Err_NONE;
    bool want_enabled = params[kMode]->u.pd.value == kSolid;
    bool is_enabled = (params[kTint]->ui_flags & PF_PUI_DISABLED) == 0;
    // The host is called only when the state really differs, so repeated updates cause no further
    // UI calls.
    if (want_enabled != is_enabled) {
        // Works on a copy, leaving the host's definition untouched; only the disabled bit differs
        // from the original.
        PF_ParamDef copy = *params[kTint];
        if (want_enabled)
            copy.ui_flags &= ~PF_PUI_DISABLED;
        else
            copy.ui_flags |= PF_PUI_DISABLED;
        pu->PF_UpdateParamUI(in->effect_ref, kTint, &copy);
    }
    in->pica_basicP->ReleaseSuite(kPFParamUtilsSuite, 3);
    return PF_Err_NONE;
}

PF_Err dynamic_flags(PF_InData* in, PF_OutData* out) {
    // Stays 0 if the suite is refused, which counts as having no keyframes.
    PF_KeyIndex keys = 0;
    if (auto* pu = acquire<PF_ParamUtilsSuite3>(in, kPFParamUtilsSuite, 3)) {
        pu->PF_GetKeyframeCount(in->effect_ref, kGain, &keys);
        in->pica_basicP->ReleaseSuite(kPFParamUtilsSuite, 3);
    }
    // The flag is cleared as well as set, because a bit already standing in out_flags would
    // otherwise outlive the keyframes.
    if (keys > 0)
        out->out_flags |= PF_OutFlag_NON_PARAM_VARY;
    else
        out->out_flags &= ~PF_OutFlag_NON_PARAM_VARY;
    return PF_Err_NONE;
}

// The label control: a panel-text square at the control's top-left corner and a red block of 20 × 10
// logical pixels at (5, 5) from the frame's corner, drawn from an image of the display's density.
PF_Err draw_label(PF_InData* in, PF_EventExtra* e) {
    // The drawing needs all of these suites but sf2, which only reports the display's density.
    auto* cu = acquire<PF_EffectCustomUISuite1>(in, kPFEffectCustomUISuite, 1);
    auto* db = acquire<DRAWBOT_DrawbotSuite1>(in, kDRAWBOT_DrawSuite, 1);
    auto* su = acquire<DRAWBOT_SupplierSuite1>(in, kDRAWBOT_SupplierSuite, 1);
    auto* sf2 = acquire<DRAWBOT_SurfaceSuite2>(in, kDRAWBOT_SurfaceSuite, 2);
    auto* sf1 = acquire<DRAWBOT_SurfaceSuite1>(in, kDRAWBOT_SurfaceSuite, 1);
    auto* app = acquire<PFAppSuite1>(in, kPFAppSuite, 1);
    DRAWBOT_DrawRef ref = nullptr;
    DRAWBOT_SupplierRef supplier = nullptr;
    DRAWBOT_SurfaceRef surface = nullptr;
    if (cu && db && su && sf1 && app && cu->PF_GetDrawingReference(e->contextH, &ref) == PF_Err_NONE && ref &&
        db->GetSupplier(ref, &supplier) == kSPNoError && db->GetSurface(ref, &surface) == kSPNoError) {
        float scale = 1;
        // Without version 2 of the surface suite the scale stays 1 and the image is built at
        // single density.
        if (sf2) sf2->GetTransformToScreenScale(surface, &scale);
        // Only densities 1 and 2 are drawn: anything from 1.5 up gets the double-size image.
        int s = scale >= 1.5f ? 2 : 1;
        const PF_Rect& fr = e->effect_win.current_frame;
        sf1->PushStateStack(surface);
        PF_App_Color text{};
        app->PF_AppGetColor(PF_App_Color_TEXT, &text);
        // The application's colours have 16 bits per channel. The shift keeps the upper 8, so
        // 65535 becomes 255 and then 1.0.
        DRAWBOT_ColorRGBA c{(text.red >> 8) / 255.0f, (text.green >> 8) / 255.0f, (text.blue >> 8) / 255.0f,
                            1.0f};
        DRAWBOT_RectF32 sq{float(fr.left), float(fr.top), 2, 2};
        sf1->PaintRect(surface, &c, &sq);
        // Four bytes per pixel, with s applied to both sides: 800 bytes at single density, 3200 at
        // double.
        std::vector<unsigned char> bgra(std::size_t(20 * s) * 10 * s * 4);
        for (std::size_t i = 0; i < bgra.size(); i += 4) {
            bgra[i] = 0;
            bgra[i + 1] = 0;
            bgra[i + 2] = 255;
            bgra[i + 3] = 255;
        }
        DRAWBOT_ImageRef img = nullptr;
        if (su->NewImageFromBuffer(supplier, 20 * s, 10 * s, 80 * s, kDRAWBOT_PixelLayout_32BGRA_Straight,
                                   bgra.data(), &img) == kSPNoError) {
            // Shrinks the image by the factor it was enlarged by, so the block measures 20 × 10
            // logical pixels at either density. The matrix holds its translation in the last row,
            // which is why the image itself is drawn at (0, 0).
            float k = 1.0f / s;
            DRAWBOT_MatrixF32 m{{{k, 0, 0}, {0, k, 0}, {float(fr.left + 5), float(fr.top + 5), 1}}};
            // An inner state of its own keeps the transform from affecting anything drawn after
            // the image.
            sf1->PushStateStack(surface);
            sf1->Transform(surface, &m);
            DRAWBOT_PointF32 origin{0, 0};
            sf1->DrawImage(surface, img, &origin, 1.0f);
            sf1->PopStateStack(surface);
            su->ReleaseObject(img);
        }
        sf1->PopStateStack(surface);
        // Set only when a surface was available, so the host can tell a drawn label from one that
        // was passed over.
        e->evt_out_flags = PF_EO_HANDLED_EVENT;
    }
    if (app) in->pica_basicP->ReleaseSuite(kPFAppSuite, 1);
    if (sf1) in->pica_basicP->ReleaseSuite(kDRAWBOT_SurfaceSuite, 1);
    if (sf2) in->pica_basicP->ReleaseSuite(kDRAWBOT_SurfaceSuite, 2);
    if (su) in->pica_basicP->ReleaseSuite(kDRAWBOT_SupplierSuite, 1);
    if (db) in->pica_basicP->ReleaseSuite(kDRAWBOT_DrawSuite, 1);
    if (cu) in->pica_basicP->ReleaseSuite(kPFEffectCustomUISuite, 1);
    return PF_Err_NONE;
}

PF_Err event(PF_InData* in, PF_OutData* out, PF_EventExtra* e) {
    // Events for other parameters, or outside the control area, are left unhandled.
    if (!e || e->effect_win.index != kLabel || e->effect_win.area != PF_EA_CONTROL) return PF_Err_NONE;
    const PF_Rect& fr = e->effect_win.current_frame;
    // Same block as draw_label paints, with exclusive right and bottom edges. In a frame at (100,
    // 40), the point (110, 50) becomes (10, 10) and hits; (125, 50) becomes (25, 10) and misses.
    auto in_block = [&](PF_Point p) {
        int x = p.h - fr.left, y = p.v - fr.top;
        return x >= 5 && x < 25 && y >= 5 && y < 15;
    };
    switch (e->e_type) {
        case PF_Event_DRAW:
            return draw_label(in, e);
        case PF_Event_DO_CLICK:
            if (in_block(e->u.do_click.screen_point)) {
                std::snprintf(out->return_msg, sizeof out->return_msg, "clicked %d times",
                              int(e->u.do_click.num_clicks));
                e->evt_out_flags = PF_EO_HANDLED_EVENT;
            }
            return PF_Err_NONE;
        case PF_Event_ADJUST_CURSOR:
            if (in_block(e->u.adjust_cursor.screen_point)) {
                // The host applies the cursor from this field; outside the block it is left as the
                // host set it.
                e->u.adjust_cursor.set_cursor = PF_Cursor_FINGER_POINTER;
                e->evt_out_flags = PF_EO_HANDLED_EVENT;
            }
            return PF_Err_NONE;
        default:
            return PF_Err_NONE;
    }
}

PF_Err registration(PF_PluginDataPtr ptr, PF_PluginDataCB2 cb) {
    if (!cb) return PF_Err_INVALID_CALLBACK;
    // Hands the host the effect's names, kind and version numbers, and passes its answer back.
    // "EffectMain" has to match the exported function below, because the host looks the entry
    // point up by this string.
    return cb(ptr, reinterpret_cast<const A_u_char*>("Host Test Effect"),
              reinterpret_cast<const A_u_char*>("DWRT Host Test"), reinterpret_cast<const A_u_char*>("Test"),
              reinterpret_cast<const A_u_char*>("EffectMain"), A_long(PF_PLUGIN_KIND_EFFECT), 13, 28, 8,
              reinterpret_cast<const A_u_char*>("https://example.invalid/test"));
}

}  // namespace

EXPORT PF_Err PluginDataEntryFunction2(PF_PluginDataPtr inPtr, PF_PluginDataCB2 inPluginDataCallBackPtr,
                                       SPBasicSuite*, const char*, const char*) {
    return registration(inPtr, inPluginDataCallBackPtr);
}

EXPORT PF_Err EffectMain(PF_Cmd cmd, PF_InData* in, PF_OutData* out, PF_ParamDef* params[], PF_LayerDef*,
                         void* extra) {
    // extra points to a different structure for each command, so each cast below is valid only
    // under its own case. Commands not listed succeed without doing anything.
    switch (cmd) {
        case PF_Cmd_ABOUT:
            std::snprintf(out->return_msg, sizeof out->return_msg, "%s",
                          "Host Test Effect, for the host's tests");
            return PF_Err_NONE;
        case PF_Cmd_GLOBAL_SETUP:
            out->my_version = PF_VERSION(2, 1, 0, PF_Stage_RELEASE, 7);
            out->out_flags =
                PF_OutFlag_DEEP_COLOR_AWARE | PF_OutFlag_SEND_UPDATE_PARAMS_UI | PF_OutFlag_CUSTOM_UI;
            // Smart render support is what brings the pre-render and render commands handled
            // below; there is no case for the classic render command.
            out->out_flags2 = PF_OutFlag2_SUPPORTS_SMART_RENDER | PF_OutFlag2_FLOAT_COLOR_AWARE |
                              PF_OutFlag2_SUPPORTS_QUERY_DYNAMIC_FLAGS;
            return PF_Err_NONE;
        case PF_Cmd_PARAMS_SETUP:
            return params_setup(in, out);
        case PF_Cmd_USER_CHANGED_PARAM:
            return user_changed(params, static_cast<PF_UserChangedParamExtra*>(extra));
        case PF_Cmd_UPDATE_PARAMS_UI:
            return update_params_ui(in, out, params);
        case PF_Cmd_QUERY_DYNAMIC_FLAGS:
            return dynamic_flags(in, out);
        case PF_Cmd_EVENT:
            return event(in, out, static_cast<PF_EventExtra*>(extra));
        case PF_Cmd_SMART_PRE_RENDER:
            return pre_render(in, static_cast<PF_PreRenderExtra*>(extra));
        case PF_Cmd_SMART_RENDER:
            return smart_render(in, out, static_cast<PF_SmartRenderExtra*>(extra));
        default:
            return PF_Err_NONE;
    }
}
