// The effect module on the headless host's OpenCL device (PoCL on the build machines): frames that go
// the graphics path match the processor path, a frame whose device memory runs out falls back to the
// processor, and a device whose set-up failed is not offered.
//
// The runtime compiles the renderer when the device is set up and again for every new launch size,
// so one host serves the frame comparisons, all frames share one small size, and the fault hosts
// (each set up once) render a single frame size too.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>

#include "host/dotwright_host.h"

// PoCL's compiler (LLVM) keeps allocations for the life of the process.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libLLVM\nleak:libpocl\nleak:libOpenCL\nleak:libclang\n";
}

namespace fs = std::filesystem;
using dwhost::Host;
using dwhost::HostError;
using dwhost::Image;
using dwhost::PixelDepth;
using dwhost::RenderDevice;
using dwhost::RenderInfo;
using dwhost::RenderOptions;

namespace {

constexpr int kWidth = 64, kHeight = 48;
constexpr unsigned kGpuPossible = 0x2;  // PF_RenderOutputFlag_GPU_RENDER_POSSIBLE

// The effect writes its log into the temporary folder: give the process one of its own.
class LogFolder : public ::testing::Environment {
  public:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "dw_gpuhost_XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) return;
        dir() = pattern;
        setenv("TMPDIR", dir().c_str(), 1);
    }
    void TearDown() override {
        std::error_code ec;
        if (!dir().empty()) fs::remove_all(dir(), ec);
    }
    static std::string& dir() {
        static std::string d;
        return d;
    }
};
const auto* const g_log_folder = ::testing::AddGlobalTestEnvironment(new LogFolder);

std::string log_text() {
    std::ifstream in(fs::path(LogFolder::dir()) / "Dotwright.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// What the log gained since `mark` (a length of log_text()).
std::string log_since(std::size_t mark) {
    const std::string text = log_text();
    return mark < text.size() ? text.substr(mark) : std::string();
}

// Tone ramps, a colour sweep and an alpha that fades out towards the right edge.
Image test_layer(PixelDepth depth) {
    Image image(kWidth, kHeight, depth);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const float u = float(x) / (kWidth - 1), v = float(y) / (kHeight - 1);
            dwhost::PixelF p;
            p.r = u;
            p.g = v;
            p.b = 0.5f + 0.5f * std::sin(6.0f * u + 3.0f * v);
            p.a = std::clamp(1.4f - u, 0.0f, 1.0f);
            image.set_pixel(x, y, p);
        }
    return image;
}

struct Comparison {
    double largest = 0;  // largest channel difference, normalised units
    int beyond = 0;      // pixels with a channel off by more than the tolerance
    int pixels = 0;
};

Comparison compare(const Image& a, const Image& b, double tolerance) {
    Comparison c;
    EXPECT_EQ(a.width, b.width);
    EXPECT_EQ(a.height, b.height);
    EXPECT_EQ(a.origin_x, b.origin_x);
    EXPECT_EQ(a.origin_y, b.origin_y);
    if (a.width != b.width || a.height != b.height) return c;
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x) {
            const dwhost::PixelF p = a.pixel(x, y), q = b.pixel(x, y);
            const double d = std::max({std::fabs(double(p.a) - q.a), std::fabs(double(p.r) - q.r),
                                       std::fabs(double(p.g) - q.g), std::fabs(double(p.b) - q.b)});
            c.largest = std::max(c.largest, std::isnan(d) ? INFINITY : d);
            c.beyond += !(d <= tolerance);
            ++c.pixels;
        }
    return c;
}

bool identical(const Image& a, const Image& b) {
    return a.width == b.width && a.height == b.height && a.rowbytes == b.rowbytes && a.data == b.data;
}

// Device builds may fuse multiply-adds and use their own exp2/log2: colours agree to rounding, and a
// pixel can differ by more only where a coverage comparison lands within rounding of its threshold
// (an element edge, a dropout draw) and flips. Those are single pixels; anything systematic (a wrong
// pitch, conversion or pass) breaks most of the frame.
constexpr double kRounding = 2.0e-3;     // under half an 8-bit step
constexpr double kFlippedShare = 0.005;  // at most 0.5 % of the pixels

RenderOptions on(RenderDevice device) {
    RenderOptions o;
    o.device = device;
    return o;
}

// One host with its device set up once for all frame comparisons.
struct SharedHost {
    std::unique_ptr<Host> host;
    std::string no_device;  // why the device cannot be used, when it cannot

    static SharedHost& get() {
        static SharedHost shared;
        return shared;
    }

  private:
    SharedHost() {
        dwhost::HostOptions options;
        options.opencl_row_padding = 48;  // device rows longer than the frame: pitch and width differ
        host = std::make_unique<Host>(Host::load(DW_PLUGIN_MODULE, options));
        try {
            host->render(Image(4, 4, PixelDepth::F32), on(RenderDevice::OpenCl));
        } catch (const HostError& e) {
            no_device = e.what();
        }
    }
};

class HostOnOpenCl : public ::testing::Test {
  protected:
    void SetUp() override {
        SharedHost& shared = SharedHost::get();
        if (!shared.no_device.empty()) GTEST_SKIP() << shared.no_device;
        host_ = shared.host.get();
        log_mark_ = log_text().size();
        host_->reset_counts();
    }
    void TearDown() override {
        if (host_ == nullptr) return;
        // The host outlives the test: put back what the test changed.
        for (const auto& [index, value] : saved_) host_->set_value(index, value);
        host_->set_masks({});
        EXPECT_TRUE(host_->counts().balanced()) << host_->counts().describe();
        EXPECT_EQ(log_since(log_mark_).find("GPU render failed"), std::string::npos)
            << "a frame fell back to the processor:\n"
            << log_since(log_mark_);
    }

    void set(const std::string& name, const dwhost::ParamValue& value) {
        const int index = host_->param_index(name);
        saved_.try_emplace(index, host_->value(index));
        host_->set_value(index, value);
    }
    void set_item(const std::string& name, const std::string& item) {
        const int number = host_->param(host_->param_index(name)).find_popup_item(item);
        ASSERT_GT(number, 0) << item;
        set(name, dwhost::ParamValue::number(number));
    }

    // The same frame on the processor and on the device, compared; the device frame must have gone
    // the graphics path and given back every device buffer.
    Comparison render_both(const std::string& label, const Image& layer, double tolerance,
                           RenderOptions options = {}) {
        options.device = RenderDevice::Cpu;
        const Image cpu = host_->render(layer, options);
        options.device = RenderDevice::OpenCl;
        RenderInfo info;
        const Image gpu = host_->render(layer, options, &info);
        EXPECT_TRUE(info.gpu_render) << label;
        EXPECT_GT(info.device_allocations, 0) << label;
        EXPECT_EQ(info.device_allocations, info.device_frees) << label;
        const Comparison c = compare(cpu, gpu, tolerance);
        std::printf("%-26s largest difference %.3g, %d of %d pixels beyond %.0e\n", label.c_str(), c.largest,
                    c.beyond, c.pixels, tolerance);
        EXPECT_LE(c.beyond, int(kFlippedShare * c.pixels)) << label << ": largest difference " << c.largest;
        return c;
    }

    Host* host_ = nullptr;
    std::size_t log_mark_ = 0;
    std::map<int, dwhost::ParamValue> saved_;
};

TEST_F(HostOnOpenCl, EveryPatternMatchesTheProcessor) {
    const Image layer = test_layer(PixelDepth::F32);
    const auto& items = host_->param(host_->param_index("Pattern")).popup_items;
    int patterns = 0;
    for (const std::string& item : items) {
        if (dwhost::ParamDesc::is_separator(item)) continue;
        set_item("Pattern", item);
        render_both(item, layer, kRounding);
        ++patterns;
    }
    EXPECT_EQ(patterns, 24);
}

TEST_F(HostOnOpenCl, EveryColourModeMatchesTheProcessor) {
    const Image layer = test_layer(PixelDepth::F32);
    // Background "Original Layer" brings the layer's own pixels through the device input as well.
    set_item("Background", "Original Layer");
    for (const std::string& item : host_->param(host_->param_index("Color Mode")).popup_items) {
        set_item("Color Mode", item);
        render_both(item, layer, kRounding);
    }
}

TEST_F(HostOnOpenCl, MaskedFrameMatchesTheProcessor) {
    const Image layer = test_layer(PixelDepth::F32);
    dwhost::Mask oval;
    oval.vertices = {
        {32, 6, -14, 0, 14, 0}, {58, 24, 0, -10, 0, 10}, {32, 42, 14, 0, -14, 0}, {6, 24, 0, 10, 0, -10}};
    dwhost::Mask stroke;
    stroke.closed = false;
    stroke.vertices = {{4, 44, 0, 0, 10, -10}, {60, 8, -10, 10, 0, 0}};
    host_->set_masks({oval, stroke});
    set_item("Color Mode", "CMYK");
    set("Feather", dwhost::ParamValue::number(10));
    set("Edge Roughness", dwhost::ParamValue::number(3));
    set("Open Mask Width", dwhost::ParamValue::number(6));
    set("Random Dropout", dwhost::ParamValue::number(40));
    const Comparison c = render_both("masked, CMYK", layer, kRounding);
    EXPECT_GT(c.pixels, 0);
}

// 8- and 16-bit layers are converted to float B,G,R,A on the way to the device and back into the
// layer's format afterwards; a sub-rectangle output moves the device worlds' origins.
TEST_F(HostOnOpenCl, LayerFormatsAndOutputRectanglesMatchTheProcessor) {
    set_item("Color Mode", "Original Colors");
    render_both("8-bit", test_layer(PixelDepth::U8), 1.0 / 255 + 1e-6);
    render_both("16-bit", test_layer(PixelDepth::U16), kRounding);
    RenderOptions part;
    part.output_rect = dwhost::Rect{8, 4, 56, 40};
    render_both("float, part of the layer", test_layer(PixelDepth::F32), kRounding, part);
}

TEST_F(HostOnOpenCl, AbortedFrameIsCancelledWithoutFallback) {
    RenderOptions o = on(RenderDevice::OpenCl);
    o.abort = [] { return true; };
    RenderInfo info;
    try {
        host_->render(test_layer(PixelDepth::F32), o, &info);
        FAIL() << "the render was not cancelled";
    } catch (const HostError& e) {
        EXPECT_EQ(e.code(), 517) << e.what();
    }
    EXPECT_TRUE(info.gpu_render);
    EXPECT_GT(info.abort_polls, 0);
    EXPECT_EQ(info.device_allocations, info.device_frees);
}

TEST_F(HostOnOpenCl, ConcurrentFramesShareTheDevice) {
    const Image layer = test_layer(PixelDepth::U8);
    const Image reference = host_->render(layer, on(RenderDevice::OpenCl));
    Image results[4];
    std::thread threads[2];
    for (int t = 0; t < 2; ++t)
        threads[t] = std::thread([&, t] {
            for (int i = 0; i < 2; ++i) results[t * 2 + i] = host_->render(layer, on(RenderDevice::OpenCl));
        });
    for (std::thread& t : threads) t.join();
    for (const Image& r : results) EXPECT_TRUE(identical(r, reference));
}

// ---- hosts whose device misbehaves ------------------------------------------------------------------

struct DeviceFaults : dwhost::FaultInjector {
    bool refuse_allocations = false, hide_context = false;
    bool out_of_memory_at(dwhost::HostCall) override { return false; }
    bool refuse_device_allocations() override { return refuse_allocations; }
    bool hide_device_context() override { return hide_context; }
};

// The frame on the host's device, or nothing (with the reason) when the system has no OpenCL device.
std::optional<Image> render_on_device(Host& host, const Image& layer, RenderInfo& info,
                                      std::string& no_device) {
    try {
        return host.render(layer, on(RenderDevice::OpenCl), &info);
    } catch (const HostError& e) {
        no_device = e.what();
        return std::nullopt;
    }
}

TEST(HostOpenClFaults, RefusedDeviceMemoryFallsBackToTheProcessor) {
    dwhost::HostOptions options;
    auto faults = std::make_shared<DeviceFaults>();
    faults->refuse_allocations = true;
    options.faults = faults;
    options.opencl_row_padding = 32;  // the fall-back reads and writes whole padded rows
    Host host = Host::load(DW_PLUGIN_MODULE, options);
    const std::size_t mark = log_text().size();
    for (PixelDepth depth : {PixelDepth::U8, PixelDepth::F32}) {
        const Image layer = test_layer(depth);
        const Image cpu = host.render(layer, on(RenderDevice::Cpu));
        RenderInfo info;
        std::string no_device;
        const std::optional<Image> gpu = render_on_device(host, layer, info, no_device);
        if (!gpu) GTEST_SKIP() << no_device;
        // Out of device memory is no failure of the device: the path stays offered.
        EXPECT_EQ(info.prerender_flags & kGpuPossible, kGpuPossible);
        EXPECT_TRUE(info.gpu_render);
        EXPECT_GT(info.refused_allocations, 0);
        EXPECT_EQ(info.device_allocations, 0);
        EXPECT_TRUE(identical(cpu, *gpu)) << "the fall-back is the processor pipeline on the same pixels";
    }
    const std::string log = log_since(mark);
    EXPECT_NE(log.find("] GPU render failed (2): "), std::string::npos) << log;
    EXPECT_NE(log.find(" - using the CPU for this frame\n"), std::string::npos) << log;
    EXPECT_TRUE(host.counts().balanced()) << host.counts().describe();
}

TEST(HostOpenClFaults, DeviceWhoseSetupFailedIsNotOffered) {
    dwhost::HostOptions options;
    auto faults = std::make_shared<DeviceFaults>();
    faults->hide_context = true;
    options.faults = faults;
    options.opencl_device_index = 5;  // a slot of the effect's failure table no other test uses
    Host host = Host::load(DW_PLUGIN_MODULE, options);
    const std::size_t mark = log_text().size();
    const Image layer = test_layer(PixelDepth::U16);
    RenderInfo info;
    std::string no_device;
    const std::optional<Image> gpu = render_on_device(host, layer, info, no_device);
    if (!gpu) GTEST_SKIP() << no_device;
    EXPECT_EQ(info.prerender_flags & kGpuPossible, 0u);
    EXPECT_FALSE(info.gpu_render);
    EXPECT_TRUE(identical(*gpu, host.render(layer, on(RenderDevice::Cpu))));
    const std::string log = log_since(mark);
    EXPECT_NE(log.find("] GPU setup failed: OpenCL runtime not available\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("GPU render failed"), std::string::npos) << log;
}

TEST(HostWithoutOpenCl, RenderingOnTheDeviceIsAClearError) {
    dwhost::HostOptions options;
    options.opencl_library = "libdw-no-such-opencl.so.1";
    Host host = Host::load(DW_PLUGIN_MODULE, options);
    const Image layer = test_layer(PixelDepth::U8);
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            host.render(layer, on(RenderDevice::OpenCl));
            FAIL() << "rendered without an OpenCL runtime";
        } catch (const HostError& e) {
            const std::string text = e.what();
            EXPECT_NE(text.find("cannot render on an OpenCL device: no OpenCL runtime"), std::string::npos)
                << text;
            EXPECT_NE(text.find("libdw-no-such-opencl.so.1"), std::string::npos) << text;
        }
    }
    EXPECT_EQ(host.render(layer).width, kWidth) << "the processor path is unaffected";
    EXPECT_TRUE(host.counts().balanced()) << host.counts().describe();
}

}  // namespace
