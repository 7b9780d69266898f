// The graphics frame pipeline on the CUDA branch, through the stand-in driver: copies are real (host
// memory stands in for device memory) and launches run the processor build of the same kernels.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "engine/cpu_pipeline.h"
#include "fake_drivers.h"
#include "gpu/gpu_frame.h"
#include "plan_fixtures.h"

namespace {

using Log = std::vector<std::string>;

// Only the addresses matter: they give three distinct, non-null opaque handles.
char g_device, g_context, g_stream;
const dw::DeviceHandles kHandles{&g_device, &g_context, &g_stream};

// A frame's host-owned device images: the layer uploaded, the output full of NaN bytes.
struct DeviceImages {
    DeviceImages(fake::HostDeviceMemory& memory, const std::vector<DW_F4>& layer, int w, int h, int out_pitch)
        : width(w), height(h), pitch(out_pitch) {
        // Pitches count pixels, not bytes, so the byte size is pitch times height times the pixel
        // size. The input has no padding, while the output may have some.
        buffers.in_mem = memory.make(layer.size() * sizeof(DW_F4));
        std::memcpy(buffers.in_mem, layer.data(), layer.size() * sizeof(DW_F4));
        buffers.in_pitch = w;
        buffers.out_mem = memory.make(std::size_t(out_pitch) * h * sizeof(DW_F4));
        buffers.out_pitch = out_pitch;
    }
    const DW_F4* out() const { return static_cast<const DW_F4*>(buffers.out_mem); }
    int width, height, pitch;
    dw::FrameBuffers buffers;
};

class CudaFrame : public ::testing::Test {
  protected:
    void SetUp() override {
        fake::reset_cuda();
        dw::override_cuda_api_for_testing(&fake::cuda_table());
        gpu = dw::gpu_setup_device(true, kHandles, nullptr);
        ASSERT_NE(gpu, nullptr);
        // Setting up the device already pushes the context and loads a module. Wiping the log and
        // counts leaves only the calls of the frame under test.
        fake::cuda().log.clear();
        fake::cuda().pushes = fake::cuda().pops = 0;
        // Lets the driver note at each launch whether the device lock is held, which the launch
        // checks read as lock_held.
        fake::cuda().watched = &gpu->lock;
    }
    void TearDown() override {
        // The lock lives inside the device, so the driver must let go of it before the device is
        // freed. The override is cleared last because freeing the device still calls the driver.
        fake::cuda().watched = nullptr;
        dw::gpu_free_device(gpu);
        dw::clear_driver_overrides_for_testing();
    }

    dw::GpuResult render(const dw::RenderPlan& plan, const dw::FrameBuffers& buffers,
                         const dw::AbortCheck& abort = {}, std::string* text = nullptr) {
        return dw::gpu_render_frame(gpu, kHandles, plan, buffers, memory.callbacks(), abort, text);
    }

    // Sets the speed estimate so that bands of the plan come out `rows` high (small bands measure
    // too little work to move the estimate).
    void band_rows(const dw::RenderPlan& plan, int rows) {
        // Inverts the planner's division of 35 ms by the cost of a row. The extra half row keeps
        // the quotient mid-way, at 7.5 for 7 rows, so that rounding error cannot tip the truncated
        // result to 6 or 8.
        gpu->ns_per_unit = 35000000.0 / (dw::gpu_work_per_row(plan.params) * (rows + 0.5));
        // With 100000 rows left, the end of the frame cannot cut the band short. This also guards
        // against `rows` below the planner's minimum of 4.
        ASSERT_EQ(dw::gpu_band_rows(plan.params, gpu->ns_per_unit, 100000), rows);
    }

    std::vector<fake::Launch> launches_of(const std::string& name) const {
        std::vector<fake::Launch> out;
        for (const fake::Launch& l : fake::cuda().launches)
            if (l.name == name) out.push_back(l);
        return out;
    }

    // Everything the frame allocated went back, in the order it was made; the context is balanced
    // and the device lock is free again.
    void expect_clean_exit() {
        // Compares whole lists, so a missing free, a double free and a changed order all show up.
        EXPECT_EQ(memory.freed, memory.made);
        EXPECT_EQ(memory.live(), 0u);
        EXPECT_EQ(fake::cuda().pushes, fake::cuda().pops);
        // Taking the lock proves the frame released it, and it is unlocked at once so that later
        // renders in the same test can take it.
        EXPECT_TRUE(gpu->lock.try_lock());
        gpu->lock.unlock();
    }

    dw::GpuDevice* gpu = nullptr;
    fake::HostDeviceMemory memory;
};

// A hand-made plan: just enough block for band planning, with the launches not carried out.
dw::RenderPlan timing_plan(int out_w, int out_h) {
    dw::RenderPlan plan;
    plan.params.family = DW_FAM_DOTS;
    plan.params.e_max = 1.5f;
    plan.params.num_plates = 1;
    plan.params.out_w = out_w;
    plan.params.out_h = out_h;
    plan.params.tg_w = plan.params.tg_h = plan.params.sg_w = plan.params.sg_h = 1;
    plan.segments.assign(4, 0.0f);
    plan.items.assign(4, 0);
    return plan;
}

TEST_F(CudaFrame, RendersTheProcessorsImageBandByBand) {
    // 38 rows make five bands of 7, up to row 35, and leave 3. The minimum of 4 rows stretches the
    // sixth band to row 39, one past the frame, which must not write outside the image.
    const int w = 48, h = 38, pitch = w + 3;  // bands of 7 rows, the last reaching past the frame
    const std::vector<DW_F4> layer = fixture::test_layer(w, h);
    const fixture::FrameCase cases[] = {
        {"dots, single ink", DW_PAT_GRID_DOTS_ANGLE, DW_CM_SINGLE, false},
        {"lines, cmyk", DW_PAT_LINE_WAVE_ANGLE, DW_CM_CMYK, false},
        {"noise, original colours", DW_PAT_PLASMA, DW_CM_ORIGINAL, false},
        {"voronoi, masked", DW_PAT_PEBBLES, DW_CM_DUOTONE, true},
    };
    for (const fixture::FrameCase& c : cases) {
        SCOPED_TRACE(c.name);
        const dw::RenderPlan plan = fixture::make_plan(c, w, h);
        DeviceImages images(memory, layer, w, h, pitch);
        // Repeated for every case because the work per row depends on the pattern, and a new plan
        // would otherwise get another band height.
        band_rows(plan, 7);
        ASSERT_EQ(render(plan, images.buffers), dw::GPU_DONE);

        std::vector<DW_F4> expected(std::size_t(pitch) * h);
        // Fills the expected image with the same NaN bytes the device output starts with. The
        // three padding pixels of each row then match only if the kernels leave them alone.
        std::memset(expected.data(), 0xFF, expected.size() * sizeof(DW_F4));
        ASSERT_TRUE(dw::cpu_render_frame(plan, layer.data(), w, expected.data(), pitch, {}, 1));
        // Same renderer, same block: identical to the bit, also the untouched pitch padding.
        EXPECT_EQ(std::memcmp(images.out(), expected.data(), expected.size() * sizeof(DW_F4)), 0);
        expect_clean_exit();
    }
}

TEST_F(CudaFrame, UploadsLaunchesAndFreesInOrder) {
    const int w = 40, h = 30;
    const dw::RenderPlan plan = fixture::make_plan({"masked", DW_PAT_GRID, DW_CM_SINGLE, true}, w, h);
    // All three prepasses must be on, or the allocation list and the call order below would be
    // shorter.
    ASSERT_TRUE(plan.run_tone && plan.run_blur && plan.run_shape);
    const DW_Params& P = plan.params;
    DeviceImages images(memory, fixture::test_layer(w, h), w, h, w + 2);
    band_rows(plan, 9);  // 30 rows: bands of 9, 9, 9, then 4 rows for the 3 left
    ASSERT_EQ(render(plan, images.buffers), dw::GPU_DONE);

    // Segments are floats and items are ints, 4 bytes each. A tone cell takes 16 bytes and a shape
    // cell 4.
    const std::size_t seg_bytes = plan.segments.size() * 4, item_bytes = plan.items.size() * 4;
    const std::size_t tone_bytes = std::size_t(P.tg_w) * P.tg_h * 16,
                      shape_bytes = std::size_t(P.sg_w) * P.sg_h * 4;
    // In order: parameter block, segments, items, two tone buffers and the shape buffer. The
    // second tone buffer comes with the blur; the shape buffer is never smaller than 16 bytes.
    EXPECT_EQ(memory.sizes, (std::vector<std::size_t>{1588, seg_bytes, item_bytes, tone_bytes, tone_bytes,
                                                      std::max<std::size_t>(shape_bytes, 16)}));
    // One wait closes the uploads and one closes all the prepasses together, but each band has its
    // own. That per-band wait is what lets a frame be timed and stopped between bands.
    EXPECT_EQ(fake::cuda().log, (Log{"push", "HtoD 1588", "HtoD " + std::to_string(seg_bytes),
                                     "HtoD " + std::to_string(item_bytes), "sync", "launch dw_tone_area",
                                     "launch dw_tone_blur", "launch dw_tone_blur", "launch dw_shape", "sync",
                                     "launch dw_render", "sync", "launch dw_render", "sync",
                                     "launch dw_render", "sync", "launch dw_render", "sync", "pop"}));

    // The block goes up with the frame's pitches and nothing else changed.
    DW_Params uploaded;
    std::memcpy(&uploaded, fake::cuda().uploads[0].data(), sizeof(uploaded));
    DW_Params expected_block = P;
    // The plan does not know the caller's buffers, so the frame fills in both pitches. They are
    // set here on a copy, and the plan itself stays as it was.
    expected_block.in_pitch = w;
    expected_block.out_pitch = w + 2;
    EXPECT_EQ(std::memcmp(&uploaded, &expected_block, sizeof(DW_Params)), 0);
    EXPECT_EQ(std::memcmp(fake::cuda().uploads[1].data(), plan.segments.data(), seg_bytes), 0);
    EXPECT_EQ(std::memcmp(fake::cuda().uploads[2].data(), plan.items.data(), item_bytes), 0);

    // Number of 16-wide groups that cover the items, rounded up and at least one: 40 items need
    // (40 + 15) / 16 = 3 groups, and 0 items still get 1.
    const auto grid = [](int items) { return unsigned((std::max(items, 1) + 15) / 16); };
    for (const fake::Launch& l : fake::cuda().launches) {
        SCOPED_TRACE(l.name);
        EXPECT_EQ(l.block[0], 16u);
        EXPECT_EQ(l.block[1], 16u);
        EXPECT_EQ(l.block[2], 1u);
        EXPECT_EQ(l.grid[2], 1u);
        EXPECT_EQ(l.shared_bytes, 0u);
        EXPECT_FALSE(l.had_extra);
        EXPECT_TRUE(l.lock_held);
    }
    const auto area = launches_of("dw_tone_area"), blur = launches_of("dw_tone_blur");
    const auto shape = launches_of("dw_shape"), bands = launches_of("dw_render");
    EXPECT_EQ(area[0].grid[0], grid(P.tg_w));
    EXPECT_EQ(area[0].grid[1], grid(P.tg_h));
    // The blur runs once per direction, and direction 0 has to come first.
    EXPECT_EQ(blur[0].dir, 0);
    EXPECT_EQ(blur[1].dir, 1);
    EXPECT_EQ(shape[0].grid[0], grid(P.sg_w));
    EXPECT_EQ(shape[0].grid[1], grid(P.sg_h));
    ASSERT_EQ(bands.size(), 4u);
    for (std::size_t i = 0; i < bands.size(); ++i) {
        EXPECT_EQ(bands[i].row0, int(i) * 9);
        // The fourth band starts at row 27 with 3 rows left and is stretched to 4, so it ends at
        // 31 in a frame of 30 rows.
        EXPECT_EQ(bands[i].row1, i < 3 ? int(i) * 9 + 9 : 31);
        EXPECT_EQ(bands[i].grid[0], grid(w));
        EXPECT_EQ(bands[i].grid[1], 1u);
    }
    expect_clean_exit();
}

TEST_F(CudaFrame, PassesThatAreOffGetPlaceholders) {
    const int w = 32, h = 20;
    dw::EffectSettings s;
    s.tone_from = DW_TONE_FULL;  // no tone needed in single-ink mode
    const dw::RenderPlan plan = fixture::make_plan(s, w, h, false);
    ASSERT_FALSE(plan.run_tone || plan.run_shape || plan.run_blur);
    const std::vector<DW_F4> layer = fixture::test_layer(w, h);
    DeviceImages images(memory, layer, w, h, w);
    ASSERT_EQ(render(plan, images.buffers), dw::GPU_DONE);

    // Five allocations instead of six: with the blur off there is no second tone buffer. The
    // passes that do not run still get 16 bytes each, so the render kernel has something to be
    // bound to.
    EXPECT_EQ(memory.sizes, (std::vector<std::size_t>{1588, 16, 16, 16, 16}));
    // Block, segments and items come first, then the two placeholders at index 3 and 4.
    ASSERT_EQ(fake::cuda().uploads.size(), 5u);
    const auto& tone = fake::cuda().uploads[3];
    const auto& shape = fake::cuda().uploads[4];
    ASSERT_EQ(tone.size(), 16u);
    // Only one float is uploaded, although the allocation behind it has 16 bytes.
    ASSERT_EQ(shape.size(), 4u);
    float t[4], d;
    std::memcpy(t, tone.data(), 16);
    std::memcpy(&d, shape.data(), 4);
    EXPECT_EQ(t[0], 0.0f);
    EXPECT_EQ(t[1], 0.0f);
    EXPECT_EQ(t[2], 0.0f);
    EXPECT_EQ(t[3], 1.0f);
    EXPECT_EQ(d, -1.0e9f);
    EXPECT_TRUE(launches_of("dw_tone_area").empty());
    EXPECT_TRUE(launches_of("dw_tone_blur").empty());
    EXPECT_TRUE(launches_of("dw_shape").empty());

    // No NaN fill is needed here: the pitch equals the width, so there is no padding and every
    // pixel is rendered.
    std::vector<DW_F4> expected(std::size_t(w) * h);
    ASSERT_TRUE(dw::cpu_render_frame(plan, layer.data(), w, expected.data(), w, {}, 1));
    EXPECT_EQ(std::memcmp(images.out(), expected.data(), expected.size() * sizeof(DW_F4)), 0);
    expect_clean_exit();
}

TEST_F(CudaFrame, AbortIsAskedAfterThePrepassesAndBetweenBands) {
    const int w = 24, h = 30;
    const dw::RenderPlan plan = fixture::make_plan({"dots", DW_PAT_GRID, DW_CM_SINGLE, false}, w, h);
    struct Case {
        const char* name;
        int band_rows;
        int abort_on_call;  // 1-based; 0 = never
        dw::GpuResult result;
        int calls;
        std::size_t bands;
    };
    // 30 rows in bands of 8 give 8, 8, 8 and 6. The first question comes after the prepasses and
    // one more follows each band but the last, so a full frame asks 1 + 3 = 4 times. Stopping on
    // the third call therefore leaves two bands launched.
    const Case cases[] = {
        {"abort right after the prepasses", 8, 1, dw::GPU_ABORTED, 1, 0},
        {"abort after the second band", 8, 3, dw::GPU_ABORTED, 3, 2},
        {"no abort: asked once per band but never after the last", 8, 0, dw::GPU_DONE, 4, 4},
        {"one band: asked once", 30, 0, dw::GPU_DONE, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake::reset_cuda();
        fake::cuda().watched = &gpu->lock;
        DeviceImages images(memory, fixture::test_layer(w, h), w, h, w);
        band_rows(plan, c.band_rows);
        int calls = 0;
        std::string text = "untouched";
        const dw::AbortCheck abort = [&] { return ++calls == c.abort_on_call; };
        EXPECT_EQ(render(plan, images.buffers, abort, &text), c.result);
        EXPECT_EQ(calls, c.calls);
        EXPECT_EQ(launches_of("dw_render").size(), c.bands);
        // An abort is not an error, so the caller's text stays as it was.
        EXPECT_EQ(text, "untouched");
        expect_clean_exit();
    }
}

TEST_F(CudaFrame, AllocationFailureFreesWhatWasMadeAndUploadsNothing) {
    const int w = 16, h = 16;
    const dw::RenderPlan plan = fixture::make_plan({"masked", DW_PAT_GRID, DW_CM_SINGLE, true}, w, h);
    ASSERT_TRUE(plan.run_blur);
    // The plan makes six allocations, so 0 to 5 lets each of them fail in turn. With fail_at 2,
    // the block and segment buffers exist and both have to go back.
    for (int fail_at = 0; fail_at < 6; ++fail_at) {
        SCOPED_TRACE(fail_at);
        fake::reset_cuda();
        // The records carry over from case to case, and the count of buffers made is compared with
        // fail_at below, so each round starts from empty lists.
        memory.made.clear();
        memory.freed.clear();
        memory.sizes.clear();
        memory.fail_at = fail_at;
        DeviceImages images(memory, fixture::test_layer(w, h), w, h, w);
        std::string text = "untouched";
        EXPECT_EQ(render(plan, images.buffers, {}, &text), dw::GPU_NO_MEMORY);
        EXPECT_EQ(text, "untouched");
        EXPECT_EQ(memory.made.size(), std::size_t(fail_at));
        // No upload, launch or wait appears: all buffers are allocated before any work is queued,
        // so a failure here needs no wait on the stream.
        EXPECT_EQ(fake::cuda().log, (Log{"push", "pop"}));
        expect_clean_exit();
    }
}

TEST_F(CudaFrame, DriverErrorsStopTheFrameWithTheirCode) {
    const int w = 24, h = 30;
    const dw::RenderPlan plan = fixture::make_plan({"masked", DW_PAT_GRID, DW_CM_SINGLE, true}, w, h);
    struct Case {
        const char* name;
        fake::Failure failure;
        dw::GpuResult result;
        std::size_t bands;
    };
    // A failure names the call, how many such calls succeed first, and the error code. Waits run
    // in the order uploads, prepasses, band one, band two, so {"sync", 3, 2} hits the wait of the
    // second band. Code 2 is CUDA's out-of-memory error and maps to GPU_NO_MEMORY; the other codes
    // give GPU_FAILED.
    const Case cases[] = {
        {"device out of memory on upload", {"HtoD", 1, 2}, dw::GPU_NO_MEMORY, 0},
        {"upload wait", {"sync", 0, 999}, dw::GPU_FAILED, 0},
        {"shape launch", {"launch dw_shape", 0, 700}, dw::GPU_FAILED, 0},
        {"second band", {"launch dw_render", 1, 719}, dw::GPU_FAILED, 2},
        {"band wait out of memory", {"sync", 3, 2}, dw::GPU_NO_MEMORY, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake::reset_cuda();
        fake::cuda().failures.push_back(c.failure);
        DeviceImages images(memory, fixture::test_layer(w, h), w, h, w);
        band_rows(plan, 8);
        std::string text;
        int abort_calls = 0;
        // The comma expression counts the call and then yields false, so only the driver error can
        // end the frame.
        EXPECT_EQ(render(
                      plan, images.buffers, [&] { return ++abort_calls, false; }, &text),
                  c.result);
        EXPECT_EQ(text, "CUDA render failed (" + std::to_string(c.failure.code) + ")");
        // The driver records a launch even when it fails, which is why a failure in the second
        // band still counts two.
        EXPECT_EQ(launches_of("dw_render").size(), c.bands);
        // The failed frame waits for the stream before giving the buffers back.
        const Log& log = fake::cuda().log;
        ASSERT_GE(log.size(), 2u);
        // Work queued before the error may still be using the buffers, so the wait has to come
        // before the frees, even when a wait was the call that failed.
        EXPECT_EQ(log[log.size() - 2], "sync");
        EXPECT_EQ(log.back(), "pop");
        expect_clean_exit();
    }
}

TEST_F(CudaFrame, MissingPiecesFailWithoutDriverCalls) {
    const dw::RenderPlan plan = timing_plan(8, 8);
    DeviceImages images(memory, fixture::test_layer(8, 8), 8, 8, 8);
    std::string text = "untouched";
    dw::FrameBuffers no_in = images.buffers, no_out = images.buffers;
    no_in.in_mem = nullptr;
    no_out.out_mem = nullptr;
    // Calls the function directly because render() would pass the fixture's valid device.
    EXPECT_EQ(dw::gpu_render_frame(nullptr, kHandles, plan, images.buffers, memory.callbacks(), {}, &text),
              dw::GPU_FAILED);
    EXPECT_EQ(render(plan, no_in, {}, &text), dw::GPU_FAILED);
    EXPECT_EQ(render(plan, no_out, {}, &text), dw::GPU_FAILED);
    // The device was set up while the driver was there; the frame must look the driver up again
    // and notice that it is gone.
    dw::override_cuda_api_for_testing(nullptr);
    EXPECT_EQ(render(plan, images.buffers, {}, &text), dw::GPU_FAILED);
    // Put back so that TearDown can unload the module through the driver.
    dw::override_cuda_api_for_testing(&fake::cuda_table());
    EXPECT_EQ(text, "untouched");
    EXPECT_TRUE(fake::cuda().log.empty());
    // The images above came from make(), which is not recorded in sizes, so an empty list means
    // the frame requested nothing.
    EXPECT_TRUE(memory.sizes.empty());
    expect_clean_exit();
}

TEST_F(CudaFrame, HostOutOfMemoryLeavesAfterCleanUp) {
    const dw::RenderPlan plan = fixture::make_plan({"masked", DW_PAT_GRID, DW_CM_SINGLE, true}, 16, 16);
    DeviceImages images(memory, fixture::test_layer(16, 16), 16, 16, 16);
    dw::DeviceMemory callbacks = memory.callbacks();
    // Copied before the member is replaced, otherwise the new lambda would end up calling itself.
    const auto allocate = callbacks.allocate;
    callbacks.allocate = [&](std::size_t bytes) -> void* {
        // Three sizes on record means this is the fourth request. The exception has to pass
        // through gpu_render_frame, which gives back the three buffers, pops the context and
        // unlocks on the way out.
        if (memory.sizes.size() == 3) throw std::bad_alloc();
        return allocate(bytes);
    };
    EXPECT_THROW(dw::gpu_render_frame(gpu, kHandles, plan, images.buffers, callbacks, {}, nullptr),
                 std::bad_alloc);
    EXPECT_EQ(memory.made.size(), 3u);
    expect_clean_exit();
}

TEST_F(CudaFrame, FirstFrameBandsFollowTheStartingEstimate) {
    fake::cuda().execute = false;  // only the band plan matters here
    // 1920 x 1080, dots of reach 1.5, one plate, fresh device: 569 rows, then the 511 left.
    const dw::RenderPlan plan = timing_plan(1920, 1080);
    // The images hold 4 x 4 pixels while the plan claims 1920 x 1080. That works only because
    // launches are not carried out.
    DeviceImages images(memory, std::vector<DW_F4>(16), 4, 4, 4);
    ASSERT_EQ(render(plan, images.buffers), dw::GPU_DONE);
    const auto bands = launches_of("dw_render");
    ASSERT_EQ(bands.size(), 2u);
    EXPECT_EQ(bands[0].row1, 569);
    EXPECT_EQ(bands[0].grid[0], 120u);
    // 569 rows need 36 groups of 16, since 35 cover only 560. The second band has 511 rows and
    // needs 32.
    EXPECT_EQ(bands[0].grid[1], 36u);
    EXPECT_EQ(bands[1].row0, 569);
    EXPECT_EQ(bands[1].row1, 1080);
    EXPECT_EQ(bands[1].grid[1], 32u);
    EXPECT_GT(gpu->ns_per_unit, 0.0) << "the big bands were measured";

    // A two-row frame on a very slow device: one band of four rows, and no abort check after it.
    fake::reset_cuda();
    fake::cuda().execute = false;
    // At one second per unit not even a single row fits into 35 ms, so the minimum of 4 rows
    // applies although the frame has only 2.
    gpu->ns_per_unit = 1.0e9;
    int calls = 0;
    ASSERT_EQ(render(timing_plan(100, 2), images.buffers, [&] { return ++calls, false; }), dw::GPU_DONE);
    const auto small = launches_of("dw_render");
    ASSERT_EQ(small.size(), 1u);
    EXPECT_EQ(small[0].row1 - small[0].row0, 4);
    EXPECT_EQ(small[0].grid[1], 1u);
    // The single call is the one after the prepasses.
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(gpu->ns_per_unit, 1.0e9) << "4 x 1600 units are too few to measure";
}

TEST_F(CudaFrame, TransfersCopyAtAnOffsetWithTheContextCurrent) {
    std::vector<unsigned char> device(64), host(16);
    for (int i = 0; i < 64; ++i) device[i] = static_cast<unsigned char>(i);
    // Reads 16 bytes from offset 8. Each device byte holds its own index, so the host receives 8
    // to 23.
    EXPECT_TRUE(dw::gpu_read_buffer(gpu, kHandles, device.data(), 8, host.data(), 16));
    EXPECT_EQ(host[0], 8);
    EXPECT_EQ(host[15], 23);
    EXPECT_EQ(fake::cuda().log, (Log{"push", "DtoH 16", "sync", "pop"}));

    for (auto& b : host) b = 0xAB;
    fake::cuda().log.clear();
    EXPECT_TRUE(dw::gpu_write_buffer(gpu, kHandles, device.data(), 40, host.data(), 16));
    // The write covers bytes 40 to 55. Bytes 39 and 56 are checked to catch a wrong offset or
    // length.
    EXPECT_EQ(device[39], 39);
    EXPECT_EQ(device[40], 0xAB);
    EXPECT_EQ(device[55], 0xAB);
    EXPECT_EQ(device[56], 56);
    EXPECT_EQ(fake::cuda().log, (Log{"push", "HtoD 16", "sync", "pop"}));

    // Lets one read pass and fails the second. The successful read above counts as the first, so
    // the next one fails.
    fake::cuda().failures.push_back({"DtoH", 1, 1});
    EXPECT_FALSE(dw::gpu_read_buffer(gpu, kHandles, device.data(), 0, host.data(), 16));
    EXPECT_FALSE(dw::gpu_read_buffer(gpu, kHandles, nullptr, 0, host.data(), 16));
    EXPECT_FALSE(dw::gpu_write_buffer(nullptr, kHandles, device.data(), 0, host.data(), 16));
    dw::override_cuda_api_for_testing(nullptr);
    EXPECT_FALSE(dw::gpu_write_buffer(gpu, kHandles, device.data(), 0, host.data(), 16));
    dw::override_cuda_api_for_testing(&fake::cuda_table());
    // Also holds after the failed read, so the context is popped on the error path too.
    EXPECT_EQ(fake::cuda().pushes, fake::cuda().pops);
}

}  // namespace
