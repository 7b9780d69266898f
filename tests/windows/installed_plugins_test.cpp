// The plug-ins as the Windows setup installed them (run by setup_test.sh under Wine): the OpenFX bundle in
// the OpenFX folder renders through the module installed beside it, not through another copy, and the
// module in Adobe's MediaCore folder loads and renders in the headless host.
//   dw_windows_installed_tests --mediacore=<...\MediaCore\Dotwright\Dotwright.aex>
//   --ofx-plugins=<...\OFX\Plugins>
#include "ofx_test_host.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <psapi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

std::string g_mediacore_module;
std::string g_ofx_plugins;

// A horizontal ramp from black to white, opaque.
dwhost::Image ramp(int w, int h) {
    dwhost::Image img(w, h, dwhost::PixelDepth::U8);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const float v = float(x) / float(w - 1);
            img.set_pixel(x, y, {1, v, v, v});
        }
    return img;
}

// The files of the modules named Dotwright.aex loaded in this process.
std::vector<std::filesystem::path> loaded_effect_modules() {
    std::vector<HMODULE> modules(1024);
    DWORD bytes = 0;
    if (!EnumProcessModules(GetCurrentProcess(), modules.data(), DWORD(modules.size() * sizeof(HMODULE)),
                            &bytes))
        return {};
    modules.resize(std::min<std::size_t>(modules.size(), bytes / sizeof(HMODULE)));
    std::vector<std::filesystem::path> found;
    for (HMODULE m : modules) {
        std::wstring name(32768, L'\0');
        const DWORD n = GetModuleFileNameW(m, name.data(), DWORD(name.size()));
        name.resize(n);
        const std::filesystem::path p(name);
        if (_wcsicmp(p.filename().c_str(), L"Dotwright.aex") == 0) found.push_back(p);
    }
    return found;
}

bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) {
    std::error_code ec;
    return std::filesystem::equivalent(a, b, ec);
}

// Runs first, while no copy of the module is loaded yet.
TEST(InstalledPlugins, OfxBundleRendersThroughTheModuleBesideIt) {
    ofxtest::TestHost host(g_ofx_plugins);
    EXPECT_STREQ(host.plugin().pluginIdentifier, "com.dotwright.Halftone");
    auto inst = host.create_instance(kOfxImageEffectContextFilter, ramp(64, 24));
    ofxtest::Frame frame;
    ASSERT_EQ(inst->render({}, frame), kOfxStatOK);
    ASSERT_EQ(frame.width, 64);

    const std::vector<std::filesystem::path> loaded = loaded_effect_modules();
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_TRUE(same_file(loaded[0], std::filesystem::path(g_ofx_plugins) / "dotwright" / "Dotwright.aex"))
        << loaded[0].string();
}

TEST(InstalledPlugins, MediaCoreModuleRendersInTheHost) {
    dwhost::Host h = dwhost::Host::load(g_mediacore_module);
    EXPECT_EQ(h.registration().name, "Dotwright");
    EXPECT_EQ(h.registration().match_name, "DWRT Dotwright");
    const dwhost::Image out = h.render(ramp(64, 24));
    ASSERT_EQ(out.width, 64);
    // Black ink on white paper: the dark end is mostly ink, the light end mostly paper.
    auto luma = [&](int x0, int x1) {
        double sum = 0;
        for (int y = 0; y < out.height; ++y)
            for (int x = x0; x < x1; ++x) {
                const dwhost::PixelF p = out.pixel(x, y);
                sum += (p.r + p.g + p.b) / 3 * p.a;
            }
        return sum / double((x1 - x0) * out.height);
    };
    EXPECT_LT(luma(0, 16), 0.35);
    EXPECT_GT(luma(48, 64), 0.65);
    bool from_mediacore = false;
    for (const auto& p : loaded_effect_modules())
        from_mediacore = from_mediacore || same_file(p, g_mediacore_module);
    EXPECT_TRUE(from_mediacore);
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--mediacore=", 0) == 0)
            g_mediacore_module = arg.substr(12);
        else if (arg.rfind("--ofx-plugins=", 0) == 0)
            g_ofx_plugins = arg.substr(14);
        else {
            std::fprintf(stderr, "dw_windows_installed_tests: unknown argument \"%s\"\n", arg.c_str());
            return 2;
        }
    }
    if (g_mediacore_module.empty() || g_ofx_plugins.empty()) {
        std::fprintf(
            stderr, "usage: dw_windows_installed_tests --mediacore=<Dotwright.aex> --ofx-plugins=<folder>\n");
        return 2;
    }
    return RUN_ALL_TESTS();
}
