// PF_Cmd_SMART_RENDER on the processor, and the frame preparation shared with the graphics driver.
#include <cstddef>
#include <string>
#include <vector>

#include "plugin/command_handlers.h"
#include "engine/cpu_pipeline.h"
#include "plugin/diagnostic_log.h"
#include "engine/effect_settings.h"
#include "engine/mask_extract.h"
#include "engine/plan.h"
#include "plugin/render_driver.h"
#include "plugin/suite_scope.h"

namespace dw::plugin {

// The check keeps the in_data pointer, not a copy of the structure, which is why it must not
// outlive the render call. A host without an abort callback reads as "go on".
AbortCheck make_abort_check(PF_InData* in_data) {
    return [in_data]() {
        return in_data->inter.abort != nullptr && in_data->inter.abort(in_data->effect_ref) != PF_Err_NONE;
    };
}

// The output's origin and size define the area to plan, and the settings are read afresh here
// instead of being carried over from the pre-render step. The result lands in `plan`; nothing is
// drawn yet.
bool prepare_frame(PF_InData* in_data, const PF_EffectWorld* input, bool has_input,
                   const PF_EffectWorld* output, RenderPlan& plan) {
    const double ds_x = rational_value(in_data->downsample_x);
    const double ds_y = rational_value(in_data->downsample_y);

    EffectSettings settings;
    std::vector<MaskOutline> outlines;
    {
        ParamReader reader(in_data);
        read_settings(reader, settings);
        // Outlines are collected while the reader is still open, since the collection reads
        // through it, and before the check-in that ends the parameter access. With masks off the
        // list stays empty and the plan is built without any.
        if (settings.use_masks != kUseMasksOff)
            outlines = collect_mask_outlines(in_data, reader, settings, ds_x, ds_y);
        check_in_all(reader);
    }

    PlanRequest request;
    request.out_x0 = output->origin_x;
    request.out_y0 = output->origin_y;
    request.out_w = output->width;
    request.out_h = output->height;
    // Both conditions matter: the graphics driver can hold an input world whose device memory it
    // did not get. The input fields of the request then keep their defaults.
    if (input != nullptr && has_input) {
        request.in_x0 = input->origin_x;
        request.in_y0 = input->origin_y;
        request.in_w = input->width;
        request.in_h = input->height;
    }
    request.ds_x = ds_x;
    request.ds_y = ds_y;
    request.pixel_aspect = rational_value(in_data->pixel_aspect_ratio);

    std::string error;
    if (!build_plan(settings, request, outlines, plan, error)) {
        LogMessage("plan failed: %s", error.c_str());
        return false;
    }
    return true;
}

namespace {

// Anything other than the 16-bit and float formats is treated as 8 bits per channel.
HostDepth depth_of(PF_PixelFormat format) {
    switch (format) {
        case PF_PixelFormat_ARGB64:
            return HostDepth::U16;
        case PF_PixelFormat_ARGB128:
            return HostDepth::F32;
        default:
            return HostDepth::U8;
    }
}

PF_Err render_frame(PF_InData* in_data, PF_EffectWorld* input, PF_EffectWorld* output) {
    // Preset because the query below may not happen or may fail, and its error is ignored; the
    // frame is then handled as 8-bit.
    PF_PixelFormat format = PF_PixelFormat_ARGB32;
    SuiteScope<PF_WorldSuite2> worlds(in_data->pica_basicP, kPFWorldSuite, kPFWorldSuiteVersion2);
    if (worlds && worlds->PF_GetPixelFormat != nullptr) (void)worlds->PF_GetPixelFormat(output, &format);
    const HostDepth depth = depth_of(format);

    // A world without pixel data counts as no input, so the plan and the pointer handed to the
    // pipeline agree on whether there is a layer.
    const bool has_input = input != nullptr && input->data != nullptr;
    RenderPlan plan{};
    if (!prepare_frame(in_data, input, has_input, output, plan)) return PF_Err_OUT_OF_MEMORY;

    // The layer's rows are converted to floats as each pass reaches them and the output is written
    // band by band straight into the host's world: no float copy of either is held.
    const void* in = has_input && input->width > 0 && input->height > 0 ? input->data : nullptr;
    const std::ptrdiff_t in_rowbytes = in != nullptr ? input->rowbytes : 0;
    // The pipeline's false return is reported to the host as a cancelled render, not as an error.
    if (!cpu_render_world(plan, in, in_rowbytes, output->data, output->rowbytes, depth, make_abort_check(in_data), 0))
        return PF_Interrupt_CANCEL;
    return PF_Err_NONE;
}

}  // namespace

// Pixels are checked out in two steps, input then output, and a failure in the first skips the
// second. The render's own error or cancel code is kept in `err` across the check-in and returned
// last.
PF_Err SmartRenderCPU(PF_InData* in_data, PF_OutData* /*out_data*/, PF_SmartRenderExtra* extra) {
    if (in_data == nullptr || extra == nullptr || extra->cb == nullptr ||
        extra->cb->checkout_layer_pixels == nullptr || extra->cb->checkout_output == nullptr ||
        extra->cb->checkin_layer_pixels == nullptr)
        return PF_Err_BAD_CALLBACK_PARAM;
    const PF_SmartRenderCallbacks& cb = *extra->cb;

    PF_EffectWorld* input = nullptr;
    PF_EffectWorld* output = nullptr;
    PF_Err err = cb.checkout_layer_pixels(in_data->effect_ref, 0, &input);
    if (err == PF_Err_NONE) err = cb.checkout_output(in_data->effect_ref, &output);
    // An empty output, as a disjoint request produces in the pre-render step, is not an error:
    // nothing is drawn and success is returned.
    if (err == PF_Err_NONE && output != nullptr && output->width > 0 && output->height > 0)
        err = render_frame(in_data, input, output);

    // Made on the normal paths only: an exception leaves through the entry point without it.
    cb.checkin_layer_pixels(in_data->effect_ref, 0);
    return err;
}

}  // namespace dw::plugin
