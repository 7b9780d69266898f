/*
 * Renders small frames on the processor through the smart render command, with a fake host handing
 * out worlds the test owns. Render wires the callbacks and counts them; make_input draws the
 * source, and channel() reads pixels back in any of three depths so that results can be compared.
 * The static callbacks reach their object through me(), which holds the newest Render, so one must
 * finish before the next is built. Besides the pixels, the tests check that the layer is checked
 * in exactly once, on failures too.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "fake_host.h"
#include "temp_log_folder.h"

namespace fs = std::filesystem;

namespace {

constexpr int kW = 24, kH = 16;

// A smart render against a fake host with test-owned input and output worlds.
struct Render {
    dwtest::FakeHost host;
    PF_SmartRenderInput input{};
    PF_SmartRenderCallbacks cb{};
    PF_SmartRenderExtra extra{&input, &cb};
    PF_WorldSuite2 world_suite{};
    PF_PixelFormat format = PF_PixelFormat_ARGB32;
    // Borrowed pointers: the worlds belong to the test and have to outlive run(). Left null, they
    // stand for a host that hands out no world.
    PF_EffectWorld* in_world = nullptr;
    PF_EffectWorld* out_world = nullptr;
    PF_Err layer_error = PF_Err_NONE, output_error = PF_Err_NONE;
    int checkins = 0, layer_checkouts = 0;
    std::thread::id abort_thread;

    static Render*& me() {
        static Render* r = nullptr;
        return r;
    }
    // Sets the world even when layer_error is set, so the effect has to go by the returned error
    // and not by the pointer.
    static PF_Err checkout_layer_pixels(PF_ProgPtr, A_long id, PF_EffectWorld** w) {
        ++me()->layer_checkouts;
        EXPECT_EQ(id, 0);
        *w = me()->in_world;
        return me()->layer_error;
    }
    static PF_Err checkin_layer_pixels(PF_ProgPtr, A_long id) {
        EXPECT_EQ(id, 0);
        ++me()->checkins;
        return PF_Err_NONE;
    }
    static PF_Err checkout_output(PF_ProgPtr, PF_EffectWorld** w) {
        *w = me()->out_world;
        return me()->output_error;
    }
    static PF_Err get_pixel_format(const PF_EffectWorld*, PF_PixelFormat* f) {
        *f = me()->format;
        return PF_Err_NONE;
    }
    // Passing false leaves the world suite out of the host, and the effect then has no way to ask
    // for the pixel format.
    explicit Render(bool offer_world_suite = true) {
        me() = this;
        cb.checkout_layer_pixels = &checkout_layer_pixels;
        cb.checkin_layer_pixels = &checkin_layer_pixels;
        cb.checkout_output = &checkout_output;
        world_suite.PF_GetPixelFormat = &get_pixel_format;
        if (offer_world_suite) host.offer(kPFWorldSuite, kPFWorldSuiteVersion2, &world_suite);
    }
    PF_Err run() {
        return EffectMain(PF_Cmd_SMART_RENDER, &host.in_data, &host.out_data, nullptr, nullptr, &extra);
    }
};

int bytes_per_pixel(PF_PixelFormat f) {
    return f == PF_PixelFormat_ARGB128 ? 16 : f == PF_PixelFormat_ARGB64 ? 8 : 4;
}

// A black and white checker with an alpha ramp: every value is exact in all three depths.
dwtest::TestWorld make_input(PF_PixelFormat f) {
    dwtest::TestWorld w(kW, kH, bytes_per_pixel(f));
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
            // Squares of three pixels: on row 0, columns 0 to 2 are white and 3 to 5 black.
            const bool white = ((x / 3) + (y / 3)) % 2 == 0;
            // The last four columns, 20 to 23, are transparent but keep their black or white
            // colour.
            const bool opaque = x < kW - 4;
            // Alpha comes first, then red, green and blue, matching the ARGB layout in memory.
            const float c[4] = {opaque ? 1.0f : 0.0f, white ? 1.0f : 0.0f, white ? 1.0f : 0.0f,
                                white ? 1.0f : 0.0f};
            unsigned char* p = w.bytes.data() + static_cast<size_t>(y) * w.world.rowbytes;
            for (int k = 0; k < 4; ++k) {
                if (f == PF_PixelFormat_ARGB32)
                    p[x * 4 + k] = static_cast<unsigned char>(c[k] * 255);
                else if (f == PF_PixelFormat_ARGB64)
                    reinterpret_cast<A_u_short*>(p)[x * 4 + k] = static_cast<A_u_short>(c[k] * 32768);
                else
                    reinterpret_cast<float*>(p)[x * 4 + k] = c[k];
            }
        }
    }
    return w;
}

// Channel k of pixel (x, y) of a world, scaled to 0..1.
float channel(const dwtest::TestWorld& w, PF_PixelFormat f, int x, int y, int k) {
    // Rows are stepped by rowbytes instead of width times pixel size, so worlds with a gap after
    // each row read correctly.
    const unsigned char* p = w.bytes.data() + static_cast<size_t>(y) * w.world.rowbytes;
    if (f == PF_PixelFormat_ARGB32) return p[x * 4 + k] / 255.0f;
    if (f == PF_PixelFormat_ARGB64) return reinterpret_cast<const A_u_short*>(p)[x * 4 + k] / 32768.0f;
    return reinterpret_cast<const float*>(p)[x * 4 + k];
}

using TempLog = dwtest::TempLogFolder;

}  // namespace

TEST(SmartRenderCPU, EightSixteenAndFloatOutputsAgree) {
    // Float has to come first: its output becomes the reference for the two integer depths.
    const PF_PixelFormat formats[] = {PF_PixelFormat_ARGB128, PF_PixelFormat_ARGB64, PF_PixelFormat_ARGB32};
    std::optional<dwtest::TestWorld> reference;
    for (PF_PixelFormat f : formats) {
        SCOPED_TRACE(f);
        Render r;
        r.format = f;
        dwtest::TestWorld in = make_input(f);
        // Twelve is a multiple of four, so float rows stay aligned.
        const int pad = 12;  // rows with a gap: the gap must stay untouched
        dwtest::TestWorld out(kW, kH, bytes_per_pixel(f), 0, 0, pad);
        std::fill(out.bytes.begin(), out.bytes.end(), 0xEE);
        r.in_world = &in.world;
        r.out_world = &out.world;
        ASSERT_EQ(r.run(), PF_Err_NONE);
        EXPECT_EQ(r.checkins, 1);
        EXPECT_EQ(r.host.outstanding_params(), 0);
        EXPECT_EQ(r.host.outstanding_suites(), 0);
        // Checks only the gap bytes behind the last pixel of each row, which must still hold the
        // fill value.
        for (int y = 0; y < kH; ++y)
            for (int b = 0; b < pad; ++b)
                ASSERT_EQ(
                    out.bytes[static_cast<size_t>(y) * out.world.rowbytes + kW * bytes_per_pixel(f) + b],
                    0xEE);

        if (!reference) {
            // The float frame: finite, opaque over the opaque layer, and not one flat colour.
            float lo = 1e9f, hi = -1e9f;
            for (int y = 0; y < kH; ++y)
                for (int x = 0; x < kW; ++x) {
                    for (int k = 0; k < 4; ++k) ASSERT_TRUE(std::isfinite(channel(out, f, x, y, k)));
                    if (x < kW - 4) {
                        EXPECT_NEAR(channel(out, f, x, y, 0), 1.0f, 1e-6f) << x << "," << y;
                    }
                    lo = std::min(lo, channel(out, f, x, y, 1));
                    hi = std::max(hi, channel(out, f, x, y, 1));
                }
            EXPECT_GT(hi - lo, 0.5f) << "no halftone visible";
            // Later passes read this copy through channel(). There is nothing to compare the float
            // frame with, hence the continue.
            reference.emplace(std::move(out));
            continue;
        }
        // The size of one code value in this depth.
        const float step = f == PF_PixelFormat_ARGB64 ? 1.0f / 32768 : 1.0f / 255;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x)
                for (int k = 0; k < 4; ++k) {
                    // Float output may go beyond 0 to 1, which the integer formats cannot store,
                    // so the reference is clamped first.
                    const float want =
                        std::clamp(channel(*reference, PF_PixelFormat_ARGB128, x, y, k), 0.0f, 1.0f);
                    // Half a code value allows for rounding, plus a small margin: about 0.00206 at
                    // 8 bits.
                    ASSERT_NEAR(channel(out, f, x, y, k), want, step * 0.5f + 1e-4f)
                        << x << "," << y << " ch " << k;
                }
    }
}

// The same input is rendered with and without the suite, and the bytes must match exactly. The
// first run ends before bare is built, because building it redirects me().
TEST(SmartRenderCPU, MissingWorldSuiteWritesEightBits) {
    Render with_suite;
    dwtest::TestWorld in8 = make_input(PF_PixelFormat_ARGB32);
    dwtest::TestWorld expected(kW, kH, 4);
    with_suite.in_world = &in8.world;
    with_suite.out_world = &expected.world;
    ASSERT_EQ(with_suite.run(), PF_Err_NONE);

    Render bare(false);
    dwtest::TestWorld out(kW, kH, 4);
    bare.in_world = &in8.world;
    bare.out_world = &out.world;
    ASSERT_EQ(bare.run(), PF_Err_NONE);
    EXPECT_EQ(out.bytes, expected.bytes);
}

TEST(SmartRenderCPU, AbortReturnsCancelAndLeavesTheOutput) {
    Render r;
    dwtest::TestWorld in = make_input(PF_PixelFormat_ARGB32);
    dwtest::TestWorld out(kW, kH, 4);
    std::fill(out.bytes.begin(), out.bytes.end(), 0xAB);
    r.in_world = &in.world;
    r.out_world = &out.world;
    r.host.abort_result = PF_Interrupt_CANCEL;
    EXPECT_EQ(r.run(), PF_Interrupt_CANCEL);
    EXPECT_GT(r.host.abort_calls, 0);
    // One changed byte would mean that part of an aborted frame had reached the host.
    EXPECT_TRUE(std::all_of(out.bytes.begin(), out.bytes.end(), [](unsigned char b) { return b == 0xAB; }));
    EXPECT_EQ(r.checkins, 1);
}

TEST(SmartRenderCPU, EmptyOutputRendersNothing) {
    TempLog log;
    struct Case {
        int w, h;
        bool null_world;
    } cases[] = {{0, 10, false}, {10, 0, false}, {-5, 10, false}, {10, 10, true}};
    for (const Case& c : cases) {
        Render r;
        // The buffer needs a size of at least zero, while the raw width and height set below carry
        // the negative case to the effect.
        dwtest::TestWorld out(std::max(c.w, 0), std::max(c.h, 0), 4);
        out.world.width = c.w;
        out.world.height = c.h;
        r.out_world = c.null_world ? nullptr : &out.world;
        EXPECT_EQ(r.run(), PF_Err_NONE);
        EXPECT_EQ(r.host.checkouts, 0) << "no plan for an empty output";
        EXPECT_EQ(r.checkins, 1);
    }
    // An empty output counts as success, so it leaves no log file behind.
    EXPECT_FALSE(log.exists());
}

TEST(SmartRenderCPU, FailedPlanIsLoggedAndReportedAsOutOfMemory) {
    TempLog log;
    Render r;
    dwtest::TestWorld out(0, 0, 4);  // never written: the plan fails first
    // Only the reported size is huge; the buffer has no pixels. The effect must therefore fail
    // before it touches the output.
    out.world.width = 2'000'000'000;
    out.world.height = 2'000'000'000;
    r.out_world = &out.world;
    EXPECT_EQ(r.run(), PF_Err_OUT_OF_MEMORY);
    EXPECT_EQ(r.checkins, 1);
    EXPECT_EQ(r.host.outstanding_params(), 0);
    const std::string text = log.text();
    // One newline means one log line for one failed render.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    EXPECT_NE(text.find("] plan failed: "), std::string::npos) << text;
}

TEST(SmartRenderCPU, HostCheckoutErrorsAreReturnedAndTheLayerCheckedIn) {
    // Pass 0 fails the layer checkout and pass 1 the output checkout. In both, no parameter is
    // read, yet the layer is still checked in.
    for (int which = 0; which < 2; ++which) {
        Render r;
        dwtest::TestWorld out(kW, kH, 4);
        r.out_world = &out.world;
        (which == 0 ? r.layer_error : r.output_error) = PF_Err_OUT_OF_MEMORY;
        EXPECT_EQ(r.run(), PF_Err_OUT_OF_MEMORY);
        EXPECT_EQ(r.checkins, 1);
        EXPECT_EQ(r.host.checkouts, 0);
    }
}

TEST(SmartRenderCPU, MissingInputPixelsRenderAsAnEmptyLayer) {
    for (int variant = 0; variant < 2; ++variant) {
        Render r;
        dwtest::TestWorld in(kW, kH, 4);
        in.world.data = nullptr;  // variant 0: world without pixels; variant 1: no world at all
        dwtest::TestWorld out(kW, kH, 4);
        // Filled with a nonzero value, so the zeros found below must have been written by the
        // render.
        std::fill(out.bytes.begin(), out.bytes.end(), 0xAB);
        r.in_world = variant == 0 ? &in.world : nullptr;
        r.out_world = &out.world;
        EXPECT_EQ(r.run(), PF_Err_NONE) << variant;
        // "Paper (Layer Area)" over a layer that is not there: nothing but transparency.
        for (int i = 0; i < kW * kH; ++i)
            ASSERT_EQ(out.bytes[static_cast<size_t>(i) * 4], 0) << variant << " px " << i;
    }
}
