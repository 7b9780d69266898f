// PF_Cmd_SMART_PRE_RENDER: the padded input request, the output extent, and whether the graphics path
// may take the frame.
#include <algorithm>
#include <cstdint>
#include <limits>

#include "plugin/command_handlers.h"
#include "engine/effect_settings.h"
#include "plugin/gpu_backoff.h"
#include "engine/render_padding.h"
#include "plugin/suite_scope.h"

namespace dw::plugin {

namespace {

// Edges are widened in 64 bits and narrowed here, so a left edge already at the lowest A_long
// stays there when the margin is subtracted instead of wrapping round to a large positive number.
A_long saturate(std::int64_t v) {
    return static_cast<A_long>(
        std::clamp<std::int64_t>(v, std::numeric_limits<A_long>::min(), std::numeric_limits<A_long>::max()));
}

// The subtraction is done in 64 bits because the distance between two extreme edges does not fit
// A_long. Only the upper end is limited: 0 to 5000000 gives 1000000, while reversed edges such as
// 10 to 4 give -6.
int limited_extent(A_long from, A_long to) {
    return static_cast<int>(std::min<std::int64_t>(std::int64_t{to} - from, 1000000));
}

}  // namespace

PF_Err SmartPreRender(PF_InData* in_data, PF_PreRenderExtra* extra) {
    if (in_data == nullptr || extra == nullptr || extra->input == nullptr || extra->output == nullptr ||
        extra->cb == nullptr || extra->cb->checkout_layer == nullptr)
        return PF_Err_BAD_CALLBACK_PARAM;

    EffectSettings settings;
    {
        // The reader lives in its own block, so its work with the parameters is over before the
        // layer is checked out.
        ParamReader reader(in_data);
        read_settings(reader, settings);
        check_in_all(reader);
    }

    const double ds_x = rational_value(in_data->downsample_x);
    const double ds_y = rational_value(in_data->downsample_y);
    const double pixel_aspect = rational_value(in_data->pixel_aspect_ratio);

    const PF_LRect asked = extra->input->output_request.rect;
    const int w = limited_extent(asked.left, asked.right);
    const int h = limited_extent(asked.top, asked.bottom);
    const int margin = render_padding(settings, ds_x, ds_y, pixel_aspect, w, h);

    PF_RenderRequest request = extra->input->output_request;
    // The layer is asked for with the margin on all four sides: a request for 0 to 100 with a
    // margin of 20 becomes -20 to 120.
    request.rect.left = saturate(std::int64_t{asked.left} - margin);
    request.rect.top = saturate(std::int64_t{asked.top} - margin);
    request.rect.right = saturate(std::int64_t{asked.right} + margin);
    request.rect.bottom = saturate(std::int64_t{asked.bottom} + margin);
    request.channel_mask = PF_ChannelMask_ARGB;
    request.preserve_rgb_of_zero_alpha = FALSE;

    PF_CheckoutResult result{};
    // The first 0 is the parameter index of the input layer, the second the checkout id. The
    // render handlers fetch the pixels with that same id, so the two must change together.
    const PF_Err err = extra->cb->checkout_layer(in_data->effect_ref, 0, 0, &request, in_data->current_time,
                                                 in_data->time_step, in_data->time_scale, &result);
    if (err != PF_Err_NONE) return err;

    // The output is what was asked for, as far as the layer reaches; a disjoint request comes out empty.
    const PF_LRect& most = result.max_result_rect;
    PF_PreRenderOutput& out = *extra->output;
    out.result_rect.left = std::max(asked.left, most.left);
    out.result_rect.top = std::max(asked.top, most.top);
    // Right and bottom are held at or beyond left and top. With 0 to 100 asked for and a layer
    // spanning 150 to 300, left is 150 and right is max(100, 150) = 150: width zero, not negative.
    out.result_rect.right = std::max(std::min(asked.right, most.right), out.result_rect.left);
    out.result_rect.bottom = std::max(std::min(asked.bottom, most.bottom), out.result_rect.top);
    out.max_result_rect = most;
    out.solid = FALSE;
    out.flags = 0;

    const PF_GPU_Framework gpu = extra->input->what_gpu;
    // The device is looked up only for a framework other than none and Metal; in the other cases
    // the flag stays clear.
    if (gpu != PF_GPU_Framework_NONE && gpu != PF_GPU_Framework_METAL &&
        GpuPathAllowed(extra->input->device_index))
        out.flags |= PF_RenderOutputFlag_GPU_RENDER_POSSIBLE;
    return PF_Err_NONE;
}

}  // namespace dw::plugin
