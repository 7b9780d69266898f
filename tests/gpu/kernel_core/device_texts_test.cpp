// The embedded renderer texts on real compilers: the OpenCL text must build on the system's OpenCL
// runtime and its tone passes must compute the same grid as the processor build; the PTX must
// assemble for the lowest supported architecture.
#define CL_TARGET_OPENCL_VERSION 120
#include <CL/cl.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "kernel/DotwrightKernel.h"
#include "kernel/generated/kernel_texts.h"

// The OpenCL runtime's compiler (PoCL on LLVM) keeps allocations to the end of the process; they are
// not ours to free. Read by LeakSanitizer in sanitizer builds, ignored otherwise.
extern "C" const char* __lsan_default_suppressions() {
    // LeakSanitizer reads one pattern per line and drops a leak when a frame of its allocation
    // stack matches by function, source file or module name.
    return "leak:libLLVM\nleak:libpocl\nleak:libOpenCL\nleak:libclang\n";
}

namespace {

// Asks twice: the first call fetches only the length, the second fills a string of that length.
// The length counts the closing NUL, so a non-empty result ends in one. If the first query fails,
// size stays 0 and the log is empty.
std::string build_log(cl_program program, cl_device_id device) {
    std::size_t size = 0;
    clGetProgramBuildInfo(program, device, CL_PROGRAM_BUILD_LOG, 0, nullptr, &size);
    std::string log(size, '\0');
    if (size > 0) clGetProgramBuildInfo(program, device, CL_PROGRAM_BUILD_LOG, size, log.data(), nullptr);
    return log;
}

// One OpenCL device with the embedded renderer built on it, shared by the tests of this file.
class OpenClRenderer : public ::testing::Test {
  protected:
    // Runs once before the suite's first test, so the renderer is compiled a single time. Reasons
    // to skip and the build result go into statics, which SetUp turns into a skip or a failure for
    // each test.
    static void SetUpTestSuite() {
        cl_uint n = 0;
        // An ICD loader without any platform may report an error instead of a count of 0, so both
        // answers mean the same here.
        if (clGetPlatformIDs(0, nullptr, &n) != CL_SUCCESS || n == 0) {
            skip_reason_ = "no OpenCL platform on this machine";
            return;
        }
        std::vector<cl_platform_id> platforms(n);
        clGetPlatformIDs(n, platforms.data(), nullptr);
        for (cl_platform_id p : platforms) {
            // The first platform that yields a device ends the search. The reset to null after a
            // failed query keeps the null check below valid when no platform has one.
            if (clGetDeviceIDs(p, CL_DEVICE_TYPE_ALL, 1, &device_, nullptr) == CL_SUCCESS) break;
            device_ = nullptr;
        }
        if (device_ == nullptr) {
            skip_reason_ = "no OpenCL device on this machine";
            return;
        }
        cl_int err = 0;
        context_ = clCreateContext(nullptr, 1, &device_, nullptr, nullptr, &err);
        if (err != CL_SUCCESS) {
            skip_reason_ = "cannot create an OpenCL context (" + std::to_string(err) + ")";
            return;
        }
        queue_ = clCreateCommandQueue(context_, device_, 0, &err);
        // src points into text, so text has to live until the program is created; OpenCL copies
        // the source during that call.
        std::string text = dw_opencl_text();
        const char* src = text.c_str();
        std::size_t len = text.size();
        program_ = clCreateProgramWithSource(context_, 1, &src, &len, &err);
        // The plug-in builds with no options at all; so does this test.
        build_err_ = program_ ? clBuildProgram(program_, 1, &device_, "", nullptr, nullptr) : err;
        if (program_) log_ = build_log(program_, device_);
    }

    // Setup may have returned early, so each handle is checked first. Clearing them matters
    // because the statics outlive the suite: under --gtest_repeat, an early return in the next
    // setup would otherwise lead to a second release.
    static void TearDownTestSuite() {
        if (program_) clReleaseProgram(program_);
        if (queue_) clReleaseCommandQueue(queue_);
        if (context_) clReleaseContext(context_);
        program_ = nullptr;
        queue_ = nullptr;
        context_ = nullptr;
    }

    // The skip comes first because build_err_ still holds CL_SUCCESS when setup never reached the
    // build. A fatal failure here keeps the test body from running.
    void SetUp() override {
        if (!skip_reason_.empty()) GTEST_SKIP() << skip_reason_;
        ASSERT_EQ(build_err_, CL_SUCCESS) << "OpenCL build failed:\n" << log_;
    }

    // The contents are copied at creation, so the host data is only read and need not outlive the
    // call. The caller releases the buffer. The check is an EXPECT because gtest's ASSERT macros
    // need a void function.
    static cl_mem buffer(std::size_t bytes, const void* data) {
        cl_int err = 0;
        cl_mem m = clCreateBuffer(context_, CL_MEM_READ_WRITE | CL_MEM_COPY_HOST_PTR, bytes,
                                  const_cast<void*>(data), &err);
        EXPECT_EQ(err, CL_SUCCESS);
        return m;
    }

    // Sets the buffers as the first arguments and the integers after them, so a kernel must
    // declare its parameters in that order: {mp, mtg, mtmp} with {0} fills arguments 0 to 2 and
    // then 3. The range is gw by gh items, with the group size left to the runtime. clFinish makes
    // the results complete before the next pass or read.
    static void run(const char* name, const std::vector<cl_mem>& bufs, const std::vector<int>& ints,
                    std::size_t gw, std::size_t gh) {
        cl_int err = 0;
        cl_kernel k = clCreateKernel(program_, name, &err);
        ASSERT_EQ(err, CL_SUCCESS) << name;
        cl_uint arg = 0;
        for (const cl_mem& b : bufs) ASSERT_EQ(clSetKernelArg(k, arg++, sizeof(cl_mem), &b), CL_SUCCESS);
        for (const int& v : ints) ASSERT_EQ(clSetKernelArg(k, arg++, sizeof(int), &v), CL_SUCCESS);
        std::size_t global[2] = {gw, gh};
        ASSERT_EQ(clEnqueueNDRangeKernel(queue_, k, 2, nullptr, global, nullptr, 0, nullptr, nullptr),
                  CL_SUCCESS);
        ASSERT_EQ(clFinish(queue_), CL_SUCCESS);
        clReleaseKernel(k);
    }

    // gtest builds a new fixture object for each test, so what the suite shares has to be static.
    static inline std::string skip_reason_;
    static inline std::string log_;
    static inline cl_int build_err_ = CL_SUCCESS;
    static inline cl_device_id device_ = nullptr;
    static inline cl_context context_ = nullptr;
    static inline cl_command_queue queue_ = nullptr;
    static inline cl_program program_ = nullptr;
};

TEST_F(OpenClRenderer, EmbeddedTextBuildsAndHasTheToneEntries) {
    for (const char* name : {"dw_tone_area", "dw_tone_blur"}) {
        cl_int err = 0;
        cl_kernel k = clCreateKernel(program_, name, &err);
        EXPECT_EQ(err, CL_SUCCESS) << name;
        if (k) clReleaseKernel(k);
    }
}

// The renderer promises OpenCL C 1.1, the oldest language a device may offer.
TEST_F(OpenClRenderer, EmbeddedTextBuildsAsOpenClC11) {
    std::string text = dw_opencl_text();
    const char* src = text.c_str();
    std::size_t len = text.size();
    cl_int err = 0;
    // A separate program, because rebuilding program_ with another option would change what the
    // other tests use.
    cl_program p = clCreateProgramWithSource(context_, 1, &src, &len, &err);
    ASSERT_EQ(err, CL_SUCCESS);
    err = clBuildProgram(p, 1, &device_, "-cl-std=CL1.1", nullptr, nullptr);
    EXPECT_EQ(err, CL_SUCCESS) << "OpenCL C 1.1 build failed:\n" << build_log(p, device_);
    clReleaseProgram(p);
}

// A small layer with awkward values (alpha above 1, negative and NaN alpha, a NaN colour, colour
// beyond 0..1), a pitch wider than the layer, a grid that starts left of the layer and reaches
// past it, launched over a range rounded up beyond the grid.
TEST_F(OpenClRenderer, TonePassesMatchTheProcessorBuild) {
    // Columns 29 and 30 of each row lie in the pitch but outside the layer. They get ordinary
    // values too, so a pass that took them for layer pixels could show up as a difference.
    const int in_w = 29, in_h = 19, pitch = 31;
    std::vector<DW_F4> in(static_cast<std::size_t>(pitch) * in_h);
    for (int y = 0; y < in_h; ++y) {
        for (int x = 0; x < pitch; ++x) {
            // The hash depends only on the position and a fixed seed, so each run tests the same
            // layer.
            dw_uint h = dwk::dw_hash3(x, y, 7u);
            in[y * pitch + x] = DW_F4{dwk::dw_rnd(h, 1) * 1.5f - 0.2f, dwk::dw_rnd(h, 2),
                                      dwk::dw_rnd(h, 3) * 1.2f, dwk::dw_rnd(h, 4) * 2.0f - 0.5f};
        }
    }
    // The second pixel gets a fixed alpha of 0.5, so that its NaN colour does not sit under a
    // hashed alpha that may be zero or negative.
    in[3 * pitch + 4].w = NAN;
    in[5 * pitch + 6].z = NAN;
    in[5 * pitch + 6].w = 0.5f;

    for (int edge_clamp : {0, 1}) {
        SCOPED_TRACE("edge_clamp " + std::to_string(edge_clamp));
        DW_Params P{};
        // Across, the layer covers -3 to 26 and the grid -8 to -8 + 10 * 4 = 32; down, the layer
        // covers 2 to 21 and the grid 0 to 28. Some cells therefore have no layer pixel under
        // them.
        P.in_x0 = -3;
        P.in_y0 = 2;
        P.in_w = in_w;
        P.in_h = in_h;
        P.in_pitch = pitch;
        P.tg_step = 4;
        P.tg_x0 = -8;
        P.tg_y0 = 0;
        P.tg_w = 10;
        P.tg_h = 7;
        P.blur_sigma = 1.3f;
        P.blur_r = 3;
        P.edge_clamp = edge_clamp;
        const int cells = P.tg_w * P.tg_h;

        std::vector<DW_F4> cpu(cells), tmp(cells);
        for (int j = 0; j < P.tg_h; ++j) {
            for (int i = 0; i < P.tg_w; ++i) dwk::dw_tone_area_px(&P, in.data(), cpu.data(), i, j);
        }
        // The second blur pass writes back into cpu, so the area result is kept here for its own
        // comparison.
        std::vector<DW_F4> cpu_area = cpu;
        // The blur runs as two passes through tmp, told apart by the 0 or 1 argument. The first
        // must cover the whole grid before the second reads it.
        for (int j = 0; j < P.tg_h; ++j) {
            for (int i = 0; i < P.tg_w; ++i) dwk::dw_tone_blur_px(&P, cpu.data(), tmp.data(), 0, i, j);
        }
        for (int j = 0; j < P.tg_h; ++j) {
            for (int i = 0; i < P.tg_w; ++i) dwk::dw_tone_blur_px(&P, tmp.data(), cpu.data(), 1, i, j);
        }

        // Sentinels after the grid catch writes by items beyond it.
        const int guard = 64;
        const DW_F4 sentinel{123.0f, 456.0f, 789.0f, -1.0f};
        std::vector<DW_F4> init(cells + guard, sentinel);
        cl_mem mp = buffer(sizeof P, &P);
        cl_mem min = buffer(in.size() * sizeof(DW_F4), in.data());
        cl_mem mtg = buffer(init.size() * sizeof(DW_F4), init.data());
        cl_mem mtmp = buffer(init.size() * sizeof(DW_F4), init.data());
        // The range is 16 by 8 items for a grid of 10 by 7, so items with i of 10 or more, or j of
        // 7, must write nothing. With row-major cells, item (15, 7) would land on 7 * 10 + 15 =
        // 85, inside the guard that covers 70 to 133.
        run("dw_tone_area", {mp, min, mtg}, {}, 16, 8);
        std::vector<DW_F4> gpu_area(cells + guard);
        // This blocking read must come before the blur, whose second pass overwrites mtg.
        clEnqueueReadBuffer(queue_, mtg, CL_TRUE, 0, gpu_area.size() * sizeof(DW_F4), gpu_area.data(), 0,
                            nullptr, nullptr);
        run("dw_tone_blur", {mp, mtg, mtmp}, {0}, 16, 8);
        run("dw_tone_blur", {mp, mtmp, mtg}, {1}, 16, 8);
        std::vector<DW_F4> gpu(cells + guard);
        clEnqueueReadBuffer(queue_, mtg, CL_TRUE, 0, gpu.size() * sizeof(DW_F4), gpu.data(), 0, nullptr,
                            nullptr);
        std::vector<DW_F4> gpu_tmp(cells + guard);
        clEnqueueReadBuffer(queue_, mtmp, CL_TRUE, 0, gpu_tmp.size() * sizeof(DW_F4), gpu_tmp.data(), 0,
                            nullptr, nullptr);
        for (cl_mem m : {mp, min, mtg, mtmp}) clReleaseMemObject(m);

        // The tolerance is 2e-5 for values up to 1 and grows with larger ones: for a = 3 it is
        // 6e-5. A NaN on either side makes the comparison false, so the NaN inputs must not reach
        // the grid.
        auto near = [](float a, float b) {
            return std::fabs(a - b) <= 2e-5f * std::fmax(1.0f, std::fabs(a));
        };
        for (int c = 0; c < cells; ++c) {
            // Steps through x, y, z and w as four adjacent floats.
            const float* a = &cpu_area[c].x;
            const float* b = &gpu_area[c].x;
            const float* x = &cpu[c].x;
            const float* y = &gpu[c].x;
            for (int k = 0; k < 4; ++k) {
                ASSERT_TRUE(near(a[k], b[k]))
                    << "area cell " << c << " ch " << k << ": " << a[k] << " vs " << b[k];
                ASSERT_TRUE(near(x[k], y[k]))
                    << "blur cell " << c << " ch " << k << ": " << x[k] << " vs " << y[k];
            }
        }
        // mtg shows stray writes of the area pass and the second blur pass, mtmp those of the
        // first. Equality is exact because an untouched cell is a plain copy.
        for (int c = cells; c < cells + guard; ++c) {
            ASSERT_EQ(gpu[c].x, sentinel.x) << "an item beyond the grid wrote cell " << c;
            ASSERT_EQ(gpu_tmp[c].x, sentinel.x) << "an item beyond the grid wrote cell " << c;
        }
    }
}

#ifndef DW_PTXAS
#define DW_PTXAS ""
#endif

TEST(CudaText, PtxAssemblesForTheLowestSupportedArchitecture) {
    if (!dw_has_ptx()) GTEST_SKIP() << "no PTX embedded: the build found no nvcc";
    if (std::string(DW_PTXAS).empty()) GTEST_SKIP() << "ptxas not found at configure time";
    std::string ptx = dw_ptx_text();
    // The opening parenthesis pins the whole name, so a longer entry name with the same start does
    // not count.
    for (const char* entry : {".entry dw_tone_area(", ".entry dw_tone_blur("}) {
        EXPECT_NE(ptx.find(entry), std::string::npos) << "missing " << entry;
    }
    EXPECT_EQ(ptx.find(".f64"), std::string::npos) << "the PTX uses double precision";

    const std::string dir = ::testing::TempDir();
    const std::string path = dir + "dotwright_kernel_core.ptx";
    const std::string out = dir + "dotwright_kernel_core.cubin";
    const std::string log = dir + "dotwright_kernel_core.ptxas.log";
    {
        // The block closes the stream, and so flushes the file, before ptxas opens it.
        std::ofstream f(path, std::ios::binary);
        f << ptx;
        ASSERT_TRUE(f.good());
    }
    // Quotes keep paths with spaces in one piece. The redirection of stream 2 follows that of
    // stream 1, so both end up in the log.
    std::string cmd = std::string("\"") + DW_PTXAS + "\" -arch=" + DW_PTX_ARCH + " -o \"" + out + "\" \"" +
                      path + "\" > \"" + log + "\" 2>&1";
    int rc = std::system(cmd.c_str());
    std::ifstream lf(log);
    std::string msg((std::istreambuf_iterator<char>(lf)), std::istreambuf_iterator<char>());
    // A non-fatal check, so the temporary files below are removed after a rejection too.
    EXPECT_EQ(rc, 0) << "ptxas rejected the PTX:\n" << msg;
    std::remove(path.c_str());
    std::remove(out.c_str());
    std::remove(log.c_str());
}

}  // namespace
