// Driver faults at every call site, through the effect's entry point over the stand-in drivers (both
// carry out copies and run the processor build of the kernels, so a device frame is a real picture):
// each call of a graphics frame and of a device set-up is made to fail in turn.
// Checked for each: the result and text the effect logs, the frame the host receives (the
// processor's), every device buffer and driver object given back exactly once, and what the outcome
// does to the back-off. Last, the back-off window itself through pre-render, on a clock the test
// moves.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "engine/cpu_pipeline.h"
#include "fault_expectations.h"
#include "gpu/gpu_api.h"
#include "plugin/gpu_backoff.h"
#include "gpu_fake_host.h"
#include "plugin/render_driver.h"

namespace {

using gputest::DeviceWorld;
using gputest::GpuFakeHost;
using gputest::LogCapture;
using Calls = std::vector<std::string>;

constexpr int kW = 16, kH = 8;

// The back-off's clock, moved by hand while a test holds a FixedClock.
std::atomic<std::int64_t> g_now_ms{5'000'000};
std::int64_t test_clock() {
    return g_now_ms.load();
}
struct FixedClock {
    FixedClock() { dw::plugin::OverrideGpuClockForTesting(&test_clock); }
    ~FixedClock() { dw::plugin::OverrideGpuClockForTesting(nullptr); }
    FixedClock(const FixedClock&) = delete;
    FixedClock& operator=(const FixedClock&) = delete;
};

bool is_cuda(PF_GPU_Framework framework) {
    return framework == PF_GPU_Framework_CUDA;
}
Calls& driver_log(PF_GPU_Framework framework) {
    return is_cuda(framework) ? fake::cuda().log : fake::opencl().log;
}
std::vector<fake::CallFailure>& driver_failures(PF_GPU_Framework framework) {
    return is_cuda(framework) ? fake::cuda().fail_calls : fake::opencl().fail_calls;
}
bool starts(const std::string& s, const std::string& prefix) {
    return s.rfind(prefix, 0) == 0;
}

// Nothing released twice, every CUDA push popped.
void expect_driver_balanced() {
    EXPECT_EQ(fake::opencl().bad_releases, 0) << "OpenCL object released twice";
    EXPECT_EQ(fake::cuda().bad_unloads, 0) << "CUDA module unloaded twice";
    EXPECT_EQ(fake::cuda().pushes, fake::cuda().pops);
}
// With no device set up: also nothing the driver made is still alive.
void expect_driver_clean() {
    expect_driver_balanced();
    EXPECT_EQ(fake::opencl().live_objects(), 0) << "OpenCL program or kernel leaked";
    EXPECT_EQ(fake::cuda().live_modules, 0) << "CUDA module left loaded";
}

// Both stand-in tables in place of the system's, from a clean start.
struct StandInDrivers {
    StandInDrivers() {
        fake::reset_cuda();
        fake::reset_opencl();
        fake::opencl().execute = true;
        dw::override_opencl_api_for_testing(&fake::opencl_table());
        dw::override_cuda_api_for_testing(&fake::cuda_table());
    }
    ~StandInDrivers() { dw::clear_driver_overrides_for_testing(); }
    StandInDrivers(const StandInDrivers&) = delete;
    StandInDrivers& operator=(const StandInDrivers&) = delete;
};

// Pre-render through the entry point: whether the effect offers the graphics path for the device.
bool offered(GpuFakeHost& g, PF_GPU_Framework framework, A_u_long index) {
    PF_PreRenderInput input{};
    PF_PreRenderOutput output{};
    PF_PreRenderCallbacks cb{};
    cb.checkout_layer = [](PF_ProgPtr, PF_ParamIndex, A_long, const PF_RenderRequest* req, A_long, A_long,
                           A_u_long, PF_CheckoutResult* result) -> PF_Err {
        result->result_rect = result->max_result_rect = req->rect;
        return PF_Err_NONE;
    };
    input.output_request.rect = {0, 0, kW, kH};
    input.what_gpu = framework;
    input.device_index = index;
    PF_PreRenderExtra extra{&input, &output, &cb};
    EXPECT_EQ(
        EffectMain(PF_Cmd_SMART_PRE_RENDER, &g.host.in_data, &g.host.out_data, nullptr, nullptr, &extra),
        PF_Err_NONE);
    return (output.flags & PF_RenderOutputFlag_GPU_RENDER_POSSIBLE) != 0;
}

// One effect instance with a device set up on a stand-in driver, input and output on the device
// (rows padded), and the frame the processor makes of the same plan. Frames are cut into two bands.
struct Rig {
    PF_GPU_Framework framework;
    A_u_long index;
    StandInDrivers drivers;
    LogCapture log;
    GpuFakeHost g;
    DeviceWorld in{g.memory, kW, kH, 3};
    DeviceWorld out{g.memory, kW, kH, 1};
    void* record = nullptr;
    std::vector<DW_F4> want;

    Rig(PF_GPU_Framework fw, A_u_long device_index) : framework(fw), index(device_index) {
        dw::plugin::RecordGpuResult(index, 0);
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x)
                in.at(x, y) =
                    DW_F4{0.3f + 0.04f * float(x), float(y) / kH, float(x) / kW, x < 12 ? 1.0f : 0.5f};
        g.on_device(in);
        g.on_device(out);
        g.input = &in.world;
        g.output = &out.world;
        EXPECT_EQ(g.setup(framework, index, &record), PF_Err_NONE);
        EXPECT_NE(record, nullptr);

        dw::RenderPlan plan{};
        EXPECT_TRUE(dw::plugin::prepare_frame(&g.host.in_data, &in.world, true, &out.world, plan));
        want.resize(std::size_t(out.pitch) * kH);
        EXPECT_TRUE(dw::cpu_render_frame(plan, in.pixels, in.pitch, want.data(), out.pitch, {}, 1));
    }
    ~Rig() {
        g.setdown(record, index);
        expect_driver_clean();
        EXPECT_EQ(g.memory.live(), 0u);
        EXPECT_EQ(g.host.outstanding_params(), 0);
        EXPECT_EQ(g.host.outstanding_suites(), 0);
    }
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    // One frame with the given driver calls failing (numbered from the frame's first call). The
    // output starts as NaN bytes; the device's speed estimate is slow enough for 4-row bands. Without
    // `execute` the stand-in driver only records (the output is then the fall-back's alone).
    PF_Err frame(std::vector<fake::CallFailure> failures = {}, bool execute = true) {
        fake::opencl().execute = fake::cuda().execute = execute;
        std::memset(out.pixels, 0xFF, std::size_t(out.world.rowbytes) * kH);
        driver_log(framework).clear();
        driver_failures(framework) = std::move(failures);
        g.memory.made.clear();
        g.memory.freed.clear();
        g.memory.sizes.clear();
        static_cast<dw::GpuDevice*>(record)->ns_per_unit = 1.0e9;
        const PF_Err err = g.render(index, record);
        driver_failures(framework).clear();
        return err;
    }
    int differing() { return out.differing(want); }
    // The frame's device buffers all went back through the host, each once.
    void expect_buffers_returned() {
        EXPECT_FALSE(g.memory.made.empty());
        std::vector<void*> made = g.memory.made, freed = g.memory.freed;
        std::sort(made.begin(), made.end());
        std::sort(freed.begin(), freed.end());
        EXPECT_EQ(std::adjacent_find(freed.begin(), freed.end()), freed.end()) << "a buffer freed twice";
        EXPECT_EQ(freed, made);
        EXPECT_EQ(g.memory.live(), 0u);
    }
    std::string last_message() {
        const auto m = log.messages();
        return m.empty() ? "" : m.back();
    }
};

// What a frame did to the device's failure count. Before it, the slot holds one counted failure.
enum class Count { Reset, Unchanged, Counted };
Count count_after_frame(A_u_long index) {
    Count c = Count::Counted;
    if (dw::plugin::GpuPathAllowed(index)) {
        dw::plugin::RecordGpuResult(index, 3);
        c = dw::plugin::GpuPathAllowed(index) ? Count::Reset : Count::Unchanged;
    }
    dw::plugin::RecordGpuResult(index, 0);
    return c;
}

// ---- frames ------------------------------------------------------------------------------------

TEST(GpuFaultSweep, EveryFrameCallFailingFallsBackToTheProcessorsFrame) {
    // Each call site fails with one code; out-of-device-memory codes and others take turns, so both
    // kinds fail in every pass. (The frame pipeline's own sweep tries every code at every site.)
    struct Driver {
        PF_GPU_Framework framework;
        std::vector<int> codes;
    };
    const Driver drivers[] = {
        {PF_GPU_Framework_OPENCL, {-5, -36, -4, -30, -5, -38, -4, -52}},
        {PF_GPU_Framework_CUDA, {2, 1, 2, 201, 2, 700}},
    };
    FixedClock clock;
    A_u_long index = 10;
    for (const Driver& d : drivers) {
        SCOPED_TRACE(is_cuda(d.framework) ? "CUDA" : "OpenCL");
        Rig r(d.framework, index++);

        // A clean frame first: it renders on the device and numbers the call sites.
        ASSERT_EQ(r.frame(), PF_Err_NONE);
        ASSERT_EQ(r.differing(), 0);
        const Calls baseline = driver_log(d.framework);
        const std::size_t render_start = fault::render_phase_start(baseline);
        ASSERT_LT(render_start, baseline.size());
        ASSERT_EQ(std::count_if(baseline.begin(), baseline.end(),
                                [](const std::string& s) {
                                    return starts(s, "ndrange dw_render") || starts(s, "launch dw_render");
                                }),
                  2)
            << "two bands";
        ASSERT_TRUE(
            std::any_of(baseline.begin(), baseline.begin() + std::ptrdiff_t(render_start),
                        [](const std::string& s) { return s.find("dw_tone_area") != std::string::npos; }))
            << "the tone pass runs";

        const std::string read_back =
            (is_cuda(d.framework) ? "DtoH " : "read ") + std::to_string(r.in.world.rowbytes * kH);
        const std::string write_back =
            (is_cuda(d.framework) ? "HtoD " : "write ") + std::to_string(r.out.world.rowbytes * kH);

        for (std::size_t k = 0; k < baseline.size(); ++k) {
            const int code = d.codes[k % d.codes.size()];
            SCOPED_TRACE("call " + std::to_string(k) + " (" + baseline[k] + ") fails with " +
                         std::to_string(code));
            const fault::Expected e =
                fault::frame_call_failure(is_cuda(d.framework), baseline[k], k >= render_start, code);
            dw::plugin::RecordGpuResult(r.index, 0);
            dw::plugin::RecordGpuResult(r.index, 3);
            const std::size_t lines_before = r.log.messages().size();

            EXPECT_EQ(r.frame({{int(k), code}}, !e.fatal), PF_Err_NONE);
            EXPECT_EQ(r.differing(), 0) << "the host gets the processor's frame";
            r.expect_buffers_returned();
            expect_driver_balanced();
            const Calls& calls = driver_log(d.framework);
            ASSERT_GT(calls.size(), k);
            EXPECT_EQ(calls[k], baseline[k]);
            if (!e.fatal) {
                EXPECT_EQ(r.log.messages().size(), lines_before);
                EXPECT_EQ(std::count(calls.begin(), calls.end(), read_back), 0) << "no fall-back";
                EXPECT_EQ(count_after_frame(r.index), Count::Reset);
                continue;
            }
            EXPECT_EQ(r.log.messages().size(), lines_before + 1);
            EXPECT_EQ(r.last_message(), "GPU render failed (" + std::to_string(e.result) + "): " + e.text +
                                            " - using the CPU for this frame");
            // The frame stops at the failure: the queue is drained, nothing more is launched, and
            // the fall-back reads the input once and writes the output once.
            EXPECT_TRUE(fault::stopped_at(calls, k, is_cuda(d.framework)));
            const auto after = calls.begin() + std::ptrdiff_t(k) + 1;
            EXPECT_EQ(std::count(after, calls.end(), read_back), 1);
            EXPECT_EQ(std::count(after, calls.end(), write_back), 1);
            EXPECT_EQ(count_after_frame(r.index), e.result == 3 ? Count::Counted : Count::Unchanged);
        }
    }
}

// ---- device set-up -----------------------------------------------------------------------------

TEST(GpuFaultSweep, EverySetupCallFailingLeavesNothingAndWithholdsTheDevice) {
    struct Driver {
        PF_GPU_Framework framework;
        std::vector<int> codes;
    };
    const Driver drivers[] = {
        {PF_GPU_Framework_OPENCL, {-5, -4, -6, -11, -46}},
        {PF_GPU_Framework_CUDA, {1, 2, 218, 500}},
    };
    const A_u_long index = 13;
    for (const Driver& d : drivers) {
        SCOPED_TRACE(is_cuda(d.framework) ? "CUDA" : "OpenCL");
        Calls baseline;
        {
            StandInDrivers drivers_in_place;
            GpuFakeHost g;
            void* record = nullptr;
            ASSERT_EQ(g.setup(d.framework, index, &record), PF_Err_NONE);
            ASSERT_NE(record, nullptr);
            baseline = driver_log(d.framework);
            g.setdown(record, index);
        }
        ASSERT_FALSE(baseline.empty());
        for (std::size_t k = 0; k < baseline.size(); ++k) {
            for (int code : d.codes) {
                const std::string& line = baseline[k];
                SCOPED_TRACE("call " + std::to_string(k) + " (" + line + ") fails with " +
                             std::to_string(code));
                std::optional<std::string> text;  // none: the failure is not fatal
                if (starts(line, "build"))
                    text = "OpenCL build failed (" + std::to_string(code) + "): line 1: error: broken";
                else if (starts(line, "create program"))
                    text = "";  // no program, no build log: nothing more to say
                else if (starts(line, "kernel "))
                    text = "OpenCL kernel missing: " + line.substr(7);
                else if (starts(line, "load"))
                    text = "CUDA module load failed (" + std::to_string(code) + ")";
                else if (starts(line, "get "))
                    text = "CUDA kernel missing: " + line.substr(4);
                else
                    ASSERT_TRUE(line == "push" || line == "pop") << "a set-up call nobody expected";

                StandInDrivers drivers_in_place;
                LogCapture log;
                GpuFakeHost g;
                driver_failures(d.framework) = {{int(k), code}};
                g.host.out_data.out_flags2 = 0x1234;
                void* record = nullptr;
                EXPECT_EQ(g.setup(d.framework, index, &record), PF_Err_NONE);
                driver_failures(d.framework).clear();
                EXPECT_EQ(g.host.outstanding_suites(), 0);
                if (!text) {
                    EXPECT_NE(record, nullptr);
                    EXPECT_EQ(g.host.out_data.out_flags2, 0x02000000);
                    EXPECT_TRUE(offered(g, d.framework, index));
                    EXPECT_EQ(log.text(), "");
                    g.setdown(record, index);
                    expect_driver_clean();
                    continue;
                }
                EXPECT_EQ(record, nullptr);
                EXPECT_EQ(g.host.out_data.out_flags2, 0x1234) << "graphics rendering is not declared";
                EXPECT_EQ(log.messages(), Calls{"GPU setup failed: " + *text});
                expect_driver_clean();
                EXPECT_FALSE(offered(g, d.framework, index));
                dw::plugin::MarkGpuSetup(index, true);
            }
        }
    }

    // The build log of a program that did not build cannot be read (size query or read failing): the
    // build failure is still reported, with an empty log, and the program released.
    for (int info_call : {2, 3}) {
        SCOPED_TRACE("build log query " + std::to_string(info_call - 1) + " fails");
        StandInDrivers drivers_in_place;
        LogCapture log;
        GpuFakeHost g;
        fake::opencl().fail_calls = {{1, -11}, {info_call, -30}};
        void* record = nullptr;
        EXPECT_EQ(g.setup(PF_GPU_Framework_OPENCL, index, &record), PF_Err_NONE);
        EXPECT_EQ(record, nullptr);
        ASSERT_GT(fake::opencl().log.size(), std::size_t(info_call));
        EXPECT_TRUE(starts(fake::opencl().log[std::size_t(info_call)], "build info"));
        EXPECT_EQ(log.messages(), Calls{"GPU setup failed: OpenCL build failed (-11): "});
        expect_driver_clean();
        dw::plugin::MarkGpuSetup(index, true);
    }
}

// ---- back-off ----------------------------------------------------------------------------------

TEST(GpuBackoffThroughTheEffect, TwoFailedFramesWithholdTheDeviceForTheWindow) {
    FixedClock clock;
    Rig r(PF_GPU_Framework_OPENCL, 14);
    const std::vector<fake::CallFailure> fails = {{0, -36}};     // counted (result 3)
    const std::vector<fake::CallFailure> no_memory = {{0, -5}};  // result 2: not counted
    const auto offered_at = [&](std::int64_t t) {
        g_now_ms = t;
        return offered(r.g, PF_GPU_Framework_OPENCL, r.index);
    };
    const auto fail_at = [&](std::int64_t t, const std::vector<fake::CallFailure>& f) {
        g_now_ms = t;
        EXPECT_EQ(r.frame(f), PF_Err_NONE);
        EXPECT_EQ(r.differing(), 0);
    };
    std::int64_t t = 7'000'000;

    ASSERT_TRUE(offered_at(t));
    fail_at(t, fails);
    EXPECT_TRUE(offered_at(t + 1)) << "one failure alone does not withhold";
    fail_at(t + 5, no_memory);
    fail_at(t + 6, no_memory);
    EXPECT_TRUE(offered_at(t + 7)) << "running out of device memory is not counted";
    fail_at(t + 10, fails);
    t += 10;
    EXPECT_FALSE(offered_at(t));
    EXPECT_FALSE(offered_at(t + 60000));
    EXPECT_TRUE(offered_at(t + 60001)) << "the window ends";

    // A failure while probing withholds the device for another whole window.
    t += 60001;
    fail_at(t, fails);
    EXPECT_FALSE(offered_at(t + 60000));
    EXPECT_TRUE(offered_at(t + 60001));

    // A frame that renders on the device clears the count at once; one failure after it is tolerated.
    fail_at(t + 60001, fails);
    EXPECT_FALSE(offered_at(t + 60002));
    g_now_ms = t + 60003;
    ASSERT_EQ(r.frame(), PF_Err_NONE);
    EXPECT_TRUE(offered_at(t + 60004));
    fail_at(t + 60005, fails);
    EXPECT_TRUE(offered_at(t + 60006));
    dw::plugin::RecordGpuResult(r.index, 0);
}

}  // namespace
