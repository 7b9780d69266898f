/*
 * Sends the smart pre-render command to the effect's entry point and checks both the layer request
 * it makes and the output it reports. Each test adjusts the input, the layer bounds or the host
 * data of a PreRender, then calls run(). The effect calls back into checkout_layer, which records
 * the request and answers it or fails as told. The recorded copy and the output record are then
 * compared with worked-out rectangles and flags.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "fake_host.h"
#include "plugin/gpu_backoff.h"

namespace {

// Pre-render against a fake host: records the request the effect checks out.
struct PreRender {
    dwtest::FakeHost host;
    PF_PreRenderInput input{};
    PF_PreRenderOutput output{};
    PF_PreRenderCallbacks cb{};
    // Holds the addresses of the members above, so a copied PreRender would still point into the
    // original.
    PF_PreRenderExtra extra{&input, &output, &cb};
    PF_LRect layer_max{-100000, -100000, 100000, 100000};
    PF_Err checkout_error = PF_Err_NONE;
    int checkouts = 0;
    PF_RenderRequest seen{};
    PF_ParamIndex seen_index = -1;
    A_long seen_id = -1, seen_time = -1, seen_step = -1;
    A_u_long seen_scale = 0;

    // The checkout callback is a plain function without a pointer to its fixture, so it finds it
    // here. The constructor overwrites the slot: callbacks reach the PreRender built last, and an
    // older one must not run after that.
    static PreRender*& me() {
        static PreRender* p = nullptr;
        return p;
    }
    static PF_Err checkout_layer(PF_ProgPtr, PF_ParamIndex index, A_long id, const PF_RenderRequest* req,
                                 A_long time, A_long step, A_u_long scale, PF_CheckoutResult* result) {
        PreRender& p = *me();
        ++p.checkouts;
        // Recorded before the error return, so a refused request can still be inspected.
        p.seen = *req;
        p.seen_index = index;
        p.seen_id = id;
        p.seen_time = time;
        p.seen_step = step;
        p.seen_scale = scale;
        if (p.checkout_error != PF_Err_NONE) return p.checkout_error;
        // The request is granted in full, even beyond the layer; the layer's bounds are passed
        // separately in max_result_rect. Any limiting seen in the output is therefore the effect's
        // own work.
        result->result_rect = req->rect;
        result->max_result_rect = p.layer_max;
        return PF_Err_NONE;
    }
    PreRender() {
        me() = this;
        cb.checkout_layer = &checkout_layer;
        input.output_request.rect = {0, 0, 1920, 1080};
        input.output_request.field = PF_Field_UPPER;
        // The red mask and the TRUE below differ from what the effect should request, so the
        // defaults test can tell replaced values from forwarded ones.
        input.output_request.channel_mask = PF_ChannelMask_RED;
        input.output_request.preserve_rgb_of_zero_alpha = TRUE;
        host.in_data.current_time = 48;
        host.in_data.time_step = 2;
        host.in_data.time_scale = 24;
    }
    PF_Err run() {
        return EffectMain(PF_Cmd_SMART_PRE_RENDER, &host.in_data, &host.out_data, nullptr, nullptr, &extra);
    }
};

bool same(const PF_LRect& a, const PF_LRect& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

}  // namespace

TEST(SmartPreRender, DefaultsGrowTheRequestByTheRenderPadding) {
    PreRender p;
    ASSERT_EQ(p.run(), PF_Err_NONE);
    ASSERT_EQ(p.checkouts, 1);
    // The padding is 61 on each side: 0 - 61 = -61, 1920 + 61 = 1981 and 1080 + 61 = 1141.
    EXPECT_TRUE(same(p.seen.rect, PF_LRect{-61, -61, 1981, 1141}))
        << p.seen.rect.left << "," << p.seen.rect.top << " " << p.seen.rect.right << ","
        << p.seen.rect.bottom;
    EXPECT_EQ(p.seen_index, 0);
    EXPECT_EQ(p.seen_id, 0);
    EXPECT_EQ(p.seen_time, 48);
    EXPECT_EQ(p.seen_step, 2);
    EXPECT_EQ(p.seen_scale, 24u);
    EXPECT_EQ(p.seen.channel_mask, PF_ChannelMask_ARGB);
    EXPECT_FALSE(p.seen.preserve_rgb_of_zero_alpha);
    EXPECT_EQ(p.seen.field, PF_Field_UPPER);
    EXPECT_TRUE(same(p.output.result_rect, PF_LRect{0, 0, 1920, 1080}));
    EXPECT_TRUE(same(p.output.max_result_rect, p.layer_max));
    EXPECT_FALSE(p.output.solid);
    EXPECT_EQ(p.output.flags, 0);
    EXPECT_GT(p.host.checkouts, 0);
    EXPECT_EQ(p.host.outstanding_params(), 0) << "every parameter checked in";
}

TEST(SmartPreRender, ZeroDenominatorsCountAsFullResolution) {
    PreRender p;
    p.host.in_data.downsample_x = PF_RationalScale{1, 0};
    p.host.in_data.downsample_y = PF_RationalScale{7, 0};
    p.host.in_data.pixel_aspect_ratio = PF_RationalScale{3, 0};
    ASSERT_EQ(p.run(), PF_Err_NONE);
    EXPECT_TRUE(same(p.seen.rect, PF_LRect{-61, -61, 1981, 1141}));
}

TEST(SmartPreRender, OutputIsTheRequestLimitedToTheLayer) {
    struct Case {
        PF_LRect layer;
        PF_LRect expected;
    } cases[] = {
        {{100, 200, 1000, 900}, {100, 200, 1000, 900}},
        {{-50, -50, 1000, 5000}, {0, 0, 1000, 1080}},
        {{3000, 2000, 4000, 3000}, {3000, 2000, 3000, 2000}},  // disjoint: empty, no error
        {{-900, -900, -10, -20}, {0, 0, 0, 0}},
    };
    // The second layer gives left max(0, -50) = 0 and right min(1920, 1000) = 1000. For the third,
    // right would be min(1920, 4000) = 1920, left of 3000, so it is raised to 3000 and the width
    // is zero.
    for (const Case& c : cases) {
        PreRender p;
        p.layer_max = c.layer;
        ASSERT_EQ(p.run(), PF_Err_NONE);
        EXPECT_TRUE(same(p.output.result_rect, c.expected))
            << p.output.result_rect.left << "," << p.output.result_rect.top << " "
            << p.output.result_rect.right << "," << p.output.result_rect.bottom;
        EXPECT_TRUE(same(p.output.max_result_rect, c.layer));
    }
}

TEST(SmartPreRender, HugeRequestIsPaddedAsIfOneMillionWideButNotCut) {
    PreRender wide;
    wide.input.output_request.rect = {0, 0, 5'000'000, 100};
    ASSERT_EQ(wide.run(), PF_Err_NONE);
    // Built after wide.run(), because its constructor redirects the checkout callback to itself.
    PreRender capped;
    capped.input.output_request.rect = {0, 0, 1'000'000, 100};
    ASSERT_EQ(capped.run(), PF_Err_NONE);
    // The request starts at 0, so the negated left edge is the padding.
    const A_long margin = -capped.seen.rect.left;
    EXPECT_GT(margin, 0);
    EXPECT_TRUE(same(wide.seen.rect, PF_LRect{-margin, -margin, 5'000'000 + margin, 100 + margin}));
}

TEST(SmartPreRender, CheckoutErrorIsReturnedAndNothingWritten) {
    PreRender p;
    p.checkout_error = PF_Interrupt_CANCEL;
    // A non-zero fill makes even a write of zeros show up in the comparison.
    std::memset(&p.output, 0x3C, sizeof p.output);
    const PF_PreRenderOutput before = p.output;
    EXPECT_EQ(p.run(), PF_Interrupt_CANCEL);
    EXPECT_EQ(std::memcmp(&p.output, &before, sizeof before), 0);
    EXPECT_EQ(p.host.outstanding_params(), 0);
}

TEST(SmartPreRender, GraphicsFlagFollowsFrameworkAndBackoff) {
    // Slot 8 healthy; slot 9 with a failed set-up.
    dw::plugin::MarkGpuSetup(9, false);
    // The last row differs from the OpenCL row above it in its slot alone, so its result shows the
    // effect of the failed set-up.
    struct Case {
        PF_GPU_Framework gpu;
        A_u_long device;
        bool possible;
    } cases[] = {
        {PF_GPU_Framework_NONE, 8, false},   {PF_GPU_Framework_METAL, 8, false},
        {PF_GPU_Framework_OPENCL, 8, true},  {PF_GPU_Framework_CUDA, 8, true},
        {PF_GPU_Framework_DIRECTX, 8, true}, {PF_GPU_Framework_OPENCL, 9, false},
    };
    for (const Case& c : cases) {
        PreRender p;
        p.input.what_gpu = c.gpu;
        p.input.device_index = c.device;
        ASSERT_EQ(p.run(), PF_Err_NONE);
        EXPECT_EQ(p.output.flags, c.possible ? PF_RenderOutputFlag_GPU_RENDER_POSSIBLE : 0)
            << "framework " << c.gpu << " device " << c.device;
    }
}
