// The graphics frame pipeline on the OpenCL branch, through a recording stand-in runtime: queue
// order, kernel arguments, launch sizes and the error texts. Real OpenCL runs in the gpu tests.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_drivers.h"
#include "gpu/gpu_frame.h"

namespace {

using Log = std::vector<std::string>;

// No line here reads these chars; their addresses serve as three distinct non-null handles.
char g_device, g_context, g_queue;
const dw::DeviceHandles kHandles{&g_device, &g_context, &g_queue};

// A plan with every pass on, small fixed grids and one band per 8 rows at the test's estimate.
dw::RenderPlan full_plan(int out_w, int out_h) {
    dw::RenderPlan plan;
    DW_Params& p = plan.params;
    p.family = DW_FAM_NOISE;
    p.num_plates = 1;
    p.out_w = out_w;
    p.out_h = out_h;
    // The tone grid (5x3) and the shape grid (7x2) differ in both directions and from the output
    // size, so a launch over the wrong grid shows in the logged size.
    p.tg_w = 5;
    p.tg_h = 3;
    p.sg_w = 7;
    p.sg_h = 2;
    // Eight segments and six items make the second and third uploads of a frame: 8 x 4 = 32 bytes
    // and 6 x 4 = 24 bytes, logged as "write 32" and "write 24".
    plan.segments.assign(8, 1.0f);
    plan.items.assign(6, 0);
    plan.run_tone = plan.run_blur = plan.run_shape = true;
    return plan;
}

class OpenClFrame : public ::testing::Test {
  protected:
    void SetUp() override {
        fake::reset_opencl();
        dw::override_opencl_api_for_testing(&fake::opencl_table());
        gpu = dw::gpu_setup_device(false, kHandles, nullptr);
        ASSERT_NE(gpu, nullptr);
        // Set-up leaves its own calls in the log; clearing them lets each test compare the log
        // from the first call of its frame.
        fake::opencl().log.clear();
        in = memory.make(64);
        // 64 bytes hold four pixels, far less than the frames planned here, so a test on this
        // fixture must not turn on the execution of launches.
        out = memory.make(64);
        buffers = {in, 3, out, 4};
    }
    void TearDown() override {
        dw::gpu_free_device(gpu);
        dw::clear_driver_overrides_for_testing();
    }

    dw::GpuResult render(const dw::RenderPlan& plan, std::string* text = nullptr, int rows_per_band = 8) {
        // Works the time estimate backwards from the wanted band: 35000000 / (ns_per_unit x work
        // per row) comes to rows_per_band + 0.5. For 8 that is 8.5, cut to 8 whole rows; the half
        // keeps a rounding error from giving 7. It depends on the plan's params, so it is set anew
        // for each frame.
        gpu->ns_per_unit = 35000000.0 / (dw::gpu_work_per_row(plan.params) * (rows_per_band + 0.5));
        return dw::gpu_render_frame(gpu, kHandles, plan, buffers, memory.callbacks(), {}, text);
    }

    dw::GpuDevice* gpu = nullptr;
    fake::HostDeviceMemory memory;
    void* in = nullptr;
    void* out = nullptr;
    dw::FrameBuffers buffers;
};

TEST_F(OpenClFrame, InOrderQueueOnlyEnqueuesThePrepasses) {
    ASSERT_EQ(render(full_plan(10, 12)), dw::GPU_DONE);
    // On an in-order queue one finish separates the prepasses from the render. The blur is
    // launched twice, told apart by argument 3 (0, then 1). Render arguments 0 to 4 are set once
    // and stay valid across bands; just 5 and 6, the first row and the end row, change. Twelve
    // rows give bands 0 to 8 and 8 to 12, so the second launch is 4 rows high. Each band ends with
    // its own finish.
    EXPECT_EQ(fake::opencl().log, (Log{"write 1588",
                                       "write 32",
                                       "write 24",
                                       "queue info",
                                       "arg dw_tone_area 0 mem 8",
                                       "arg dw_tone_area 1 mem 8",
                                       "arg dw_tone_area 2 mem 8",
                                       "ndrange dw_tone_area 2d 5x3",
                                       "arg dw_tone_blur 0 mem 8",
                                       "arg dw_tone_blur 1 mem 8",
                                       "arg dw_tone_blur 2 mem 8",
                                       "arg dw_tone_blur 3 int 0",
                                       "ndrange dw_tone_blur 2d 5x3",
                                       "arg dw_tone_blur 0 mem 8",
                                       "arg dw_tone_blur 1 mem 8",
                                       "arg dw_tone_blur 2 mem 8",
                                       "arg dw_tone_blur 3 int 1",
                                       "ndrange dw_tone_blur 2d 5x3",
                                       "arg dw_shape 0 mem 8",
                                       "arg dw_shape 1 mem 8",
                                       "arg dw_shape 2 mem 8",
                                       "arg dw_shape 3 mem 8",
                                       "ndrange dw_shape 2d 7x2",
                                       "finish",
                                       "arg dw_render 0 mem 8",
                                       "arg dw_render 1 mem 8",
                                       "arg dw_render 2 mem 8",
                                       "arg dw_render 3 mem 8",
                                       "arg dw_render 4 mem 8",
                                       "arg dw_render 5 int 0",
                                       "arg dw_render 6 int 8",
                                       "ndrange dw_render 2d 10x8",
                                       "finish",
                                       "arg dw_render 5 int 8",
                                       "arg dw_render 6 int 12",
                                       "ndrange dw_render 2d 10x4",
                                       "finish"}));
    EXPECT_EQ(memory.freed, memory.made);
    // After the three uploads come two tone-sized grids at 16 bytes a cell and the shape grid at 4
    // bytes a cell. The fixture's own two buffers are not counted in sizes.
    EXPECT_EQ(memory.sizes, (std::vector<std::size_t>{1588, 32, 24, 5 * 3 * 16, 5 * 3 * 16, 7 * 2 * 4}));
}

TEST_F(OpenClFrame, OutOfOrderQueueFinishesAfterEveryPass) {
    // Can be set after the device exists, because the queue is asked for its properties during the
    // frame.
    fake::opencl().out_of_order = true;
    dw::RenderPlan plan = full_plan(0, 8);  // no width: the band still launches one column
    plan.run_blur = false;
    ASSERT_EQ(render(plan), dw::GPU_DONE);
    Log launches;
    for (const std::string& line : fake::opencl().log)
        if (line.rfind("arg", 0) != 0) launches.push_back(line);
    // The doubled finishes are two separate waits: one follows each launch because the queue may
    // reorder, the other closes the prepasses or the band as it does on an in-order queue.
    EXPECT_EQ(launches, (Log{"write 1588", "write 32", "write 24", "queue info",
                             "ndrange dw_tone_area 2d 5x3", "finish", "ndrange dw_shape 2d 7x2", "finish",
                             "finish", "ndrange dw_render 2d 1x8", "finish", "finish"}));
    // Without a blur the tone grid stands in for the blur grid: nothing extra is allocated.
    EXPECT_EQ(memory.sizes.size(), 5u);
}

TEST_F(OpenClFrame, PlaceholdersAndAFailedQueueQuery) {
    dw::RenderPlan plan = full_plan(4, 4);
    // With the passes off their grids are still bound to the render kernel, so the frame uploads
    // small placeholders instead: the "write 16" and "write 4" below.
    plan.run_tone = plan.run_blur = plan.run_shape = false;
    // The queue really is out of order, so the single finish after the band shows that the failed
    // query decided the mode, not this flag.
    fake::opencl().out_of_order = true;
    fake::opencl().failures.push_back({"queue info", 0, -30});  // unknown properties: treated as in order
    ASSERT_EQ(render(plan), dw::GPU_DONE);
    Log calls;
    for (const std::string& line : fake::opencl().log)
        if (line.rfind("arg", 0) != 0) calls.push_back(line);
    // The finish before the render is there even when no prepass was launched, as the uploads come
    // before it.
    EXPECT_EQ(calls, (Log{"write 1588", "write 32", "write 24", "write 16", "write 4", "queue info", "finish",
                          "ndrange dw_render 2d 4x4", "finish"}));
}

TEST_F(OpenClFrame, ErrorsGiveTheirTextAndResult) {
    struct Case {
        const char* name;
        fake::Failure failure;
        dw::GpuResult result;
        const char* text;
    };
    // A failure names the start of a log line, how many matching calls succeed first, and the
    // code. The prepasses set 3 + 4 + 4 + 4 = 15 arguments, so "arg" 16 is the second render
    // argument. "finish" 0 is the wait after the prepasses and "finish" 1 the wait after the first
    // band, which is why their texts differ.
    const Case cases[] = {
        {"upload out of resources", {"write", 1, -5}, dw::GPU_NO_MEMORY, "OpenCL prepass failed (-5)"},
        {"tone pass allocation failure",
         {"ndrange dw_tone_area", 0, -4},
         dw::GPU_NO_MEMORY,
         "OpenCL prepass failed (-4)"},
        {"prepass wait", {"finish", 0, -9999}, dw::GPU_FAILED, "OpenCL prepass failed (-9999)"},
        {"render argument", {"arg", 16, -38}, dw::GPU_FAILED, "OpenCL render failed (-38)"},
        {"render enqueue", {"ndrange dw_render", 1, -36}, dw::GPU_FAILED, "OpenCL render failed (-36)"},
        {"render wait out of resources", {"finish", 1, -5}, dw::GPU_NO_MEMORY, "OpenCL render failed (-5)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts the call counts and the log afresh for this case, while the device made in SetUp
        // is kept.
        fake::reset_opencl();
        fake::opencl().failures.push_back(c.failure);
        // The fixture's buffers and earlier cases would otherwise be part of the comparison of
        // made and freed below.
        memory.made.clear();
        memory.freed.clear();
        std::string text;
        // 24 rows make three bands, so even the failure at the second render launch leaves work
        // that must not be launched.
        EXPECT_EQ(render(full_plan(10, 24), &text), c.result);
        EXPECT_EQ(text, c.text);
        // After the failing call nothing more is launched; the queue is drained, the buffers freed.
        const Log& log = fake::opencl().log;
        ASSERT_GE(log.size(), 2u);
        // The failing call is itself logged and the draining finish follows it directly. Where the
        // failing call is a finish, the log ends with two of them.
        EXPECT_EQ(log[log.size() - 2].rfind(c.failure.key, 0), 0u) << log[log.size() - 2];
        EXPECT_EQ(log.back(), "finish");
        EXPECT_EQ(memory.freed, memory.made);
        // Succeeds only if the error path gave the lock back; it is released again at once for the
        // next case.
        EXPECT_TRUE(gpu->lock.try_lock());
        gpu->lock.unlock();
    }
}

TEST_F(OpenClFrame, TransfersAreBlockingAndOffset) {
    char host[32];
    EXPECT_TRUE(dw::gpu_read_buffer(gpu, kHandles, in, 16, host, 32));
    EXPECT_TRUE(dw::gpu_write_buffer(gpu, kHandles, out, 0, host, 32));
    EXPECT_EQ(fake::opencl().log, (Log{"read 32 at 16", "write 32"}));
    // The count includes the successful read above, so index 1 is the next read.
    fake::opencl().failures.push_back({"read", 1, -5});
    EXPECT_FALSE(dw::gpu_read_buffer(gpu, kHandles, in, 0, host, 32));
    EXPECT_FALSE(dw::gpu_read_buffer(gpu, kHandles, nullptr, 0, host, 32));
    // A null table stands for a system without the runtime: the transfer and the frame both fail,
    // and the frame does so before it allocates anything.
    dw::override_opencl_api_for_testing(nullptr);
    EXPECT_FALSE(dw::gpu_write_buffer(gpu, kHandles, out, 0, host, 32));
    EXPECT_EQ(dw::gpu_render_frame(gpu, kHandles, full_plan(4, 4), buffers, memory.callbacks(), {}, nullptr),
              dw::GPU_FAILED);
    EXPECT_TRUE(memory.sizes.empty());
    // TearDown still has to free the device, and needs the table for that.
    dw::override_opencl_api_for_testing(&fake::opencl_table());
}

}  // namespace
