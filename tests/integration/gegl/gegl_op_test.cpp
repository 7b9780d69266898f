// The GEGL operation dotwright:halftone: through Debian's gegl command against `dotwright render` of the
// same image and settings, tile by tile inside GEGL against the whole render, bad settings passing the image
// through, and the properties against the effect's own parameter table.
#include "imageio/image_io.h"

#include "host/dotwright_host.h"
#include "scratch_folder.h"

#include "../../support/address_limit.h"
#include "../../support/black_png.h"

#include <gegl-plugin.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

// POSIX leaves it to the program to declare this. It is handed to posix_spawnp, so changes made
// with setenv reach the programs started here.
extern char** environ;

namespace fs = std::filesystem;
using dwcli::Raster;

namespace {

// GEGL looks for operations only on GEGL_PATH when it is set: the built operation (or another folder),
// then Debian's own.
void point_gegl_at(const std::string& folder = DW_GEGL_OP_DIR) {
    // Replaces any earlier value for this process and for the children it starts later. GEGL loads
    // its operations when it is initialised, so inside this process the call has to come before
    // gegl_init.
    setenv("GEGL_PATH", (folder + ":" + DW_GEGL_SYSTEM_OPS).c_str(), 1);
}

// The status stays -1 when the program could not be started; otherwise it is the exit code, or 128
// plus the signal number.
struct Outcome {
    int status = -1;
    std::string err;
};

// Runs a program (no shell) with GEGL_PATH on `gegl_folder`; an empty folder leaves GEGL to its own folders.
Outcome run(const ScratchFolder& dir, std::vector<std::string> args, const std::string& gegl_folder = DW_GEGL_OP_DIR) {
    // GEGL_PATH is set or removed anew on every call, since the change stays in this process after
    // run returns.
    if (gegl_folder.empty())
        unsetenv("GEGL_PATH");
    else
        point_gegl_at(gegl_folder);
#ifdef DW_ASAN_RUNTIME
    // The C++ runtime too, so that the sanitizer finds the exception functions the operation uses.
    setenv("LD_PRELOAD", DW_ASAN_RUNTIME ":libstdc++.so.6", 1);
#endif
    // Standard error goes to a file, not a pipe, so a program that writes a lot cannot block while
    // nobody reads. The file is emptied on each run and holds the messages of the latest one.
    const std::string err_file = dir.file(".stderr");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The pointers lead into the strings of `args`, the function's own copy, which must not change
    // until the program has been started. The null pointer ends the list.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    Outcome o;
    // posix_spawnp looks a bare name up on PATH and returns an error number instead of setting
    // errno, so 0 is success.
    const int started = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0) {
        ADD_FAILURE() << "cannot start " << args[0];
        return o;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A program ended by a signal gets a status above 128, as in a shell: signal 11 gives 139. A
    // crash therefore cannot pass for success.
    o.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    o.err = dir.read(".stderr");
    return o;
}

// A small picture with tone ramps, colour and a half-transparent corner, so that screens, inks and alpha
// all show.
std::string write_fixture(const ScratchFolder& dir) {
    Raster r(96, 64, dwcli::SampleDepth::U8);
    for (int y = 0; y < r.height; ++y)
        for (int x = 0; x < r.width; ++x) {
            float* p = r.pixel(x, y);
            // Each channel is rounded to a whole 8-bit step before it is stored, so writing the
            // 8-bit PNG and reading it back loses nothing. At x = 1, 255 / 95 is 2.68, which
            // becomes 3/255.
            p[0] = std::round(255.0f * float(x) / float(r.width - 1)) / 255.0f;
            p[1] = std::round(255.0f * float(y) / float(r.height - 1)) / 255.0f;
            p[2] = std::round(255.0f * (0.5f + 0.5f * std::sin(float(x + y) * 0.15f))) / 255.0f;
            // The half-transparent corner covers columns 71 to 95 and rows 45 to 63. Its alpha is
            // 128/255, again a whole step.
            p[3] = (x > 70 && y > 44) ? 128.0f / 255.0f : 1.0f;
        }
    const std::string path = dir.file("in.png");
    dwcli::write_image(path, r, dwcli::OutputDepth::U8);
    return path;
}

// Largest difference of two renders, colour counted only where a pixel is not wholly transparent in both.
double largest_difference(const Raster& a, const Raster& b) {
    // Renders that cannot be compared give a value far above the tolerances used here, so a check
    // for equality fails instead of reading past the end of the smaller one.
    if (a.width != b.width || a.height != b.height || a.rgba.empty()) return 1e9;
    double most = 0;
    for (std::size_t i = 0; i < a.rgba.size(); i += 4) {
        // Where both pixels are wholly transparent their colour cannot be seen and may differ, so
        // the loop starts at index 3 and compares alpha alone.
        const bool visible = a.rgba[i + 3] > 0 || b.rgba[i + 3] > 0;
        for (std::size_t c = visible ? 0 : 3; c < 4; ++c)
            most = std::max(most, std::fabs(double(a.rgba[i + c]) - double(b.rgba[i + c])));
    }
    return most;
}

// One step of an 8-bit file, and a little for the 16-bit file gegl writes.
constexpr double kEightBitRounding = 1.0 / 255.0 + 1e-5;

// The two lists have to describe the same render, once as properties of the operation and once as
// options of dotwright render.
struct CommandCase {
    const char* name;
    std::vector<std::string> gegl_properties;  // after "-- dotwright:halftone"
    std::vector<std::string> dotwright_options;
};

// GoogleTest finds this function by the argument's type and prints the case name in place of the
// raw bytes of the struct.
void PrintTo(const CommandCase& c, std::ostream* os) {
    *os << c.name;
}

class GeglCommand : public ::testing::TestWithParam<CommandCase> {};

TEST_P(GeglCommand, RendersAsTheDotwrightCommandDoes) {
    const CommandCase& c = GetParam();
    ScratchFolder dir;
    const std::string in = write_fixture(dir);
    std::vector<std::string> gegl_args = {DW_GEGL_COMMAND, in, "-o", dir.file("gegl.png"), "--", "dotwright:halftone"};
    for (const auto& p : c.gegl_properties) gegl_args.push_back(p);
    const Outcome g = run(dir, gegl_args);
    ASSERT_EQ(g.status, 0) << g.err;
    // Exit status 0 is not enough, because bad settings also end with 0 and pass the image
    // through. The operation's name in the error output would show that this had happened.
    EXPECT_EQ(g.err.find("dotwright:halftone"), std::string::npos) << g.err;

    std::vector<std::string> dw_args = {DOTWRIGHT_EXE, "render", "-q", in, "-o", dir.file("dotwright.png")};
    for (const auto& o : c.dotwright_options) dw_args.push_back(o);
    const Outcome d = run(dir, dw_args);
    ASSERT_EQ(d.status, 0) << d.err;

    const Raster from_gegl = dwcli::read_image(dir.file("gegl.png"));
    const Raster from_dotwright = dwcli::read_image(dir.file("dotwright.png"));
    // The size is checked first, as a wrong one would otherwise show up only as an enormous
    // difference.
    ASSERT_EQ(from_gegl.width, 96);
    ASSERT_EQ(from_gegl.height, 64);
    EXPECT_LE(largest_difference(from_gegl, from_dotwright), kEightBitRounding);
    // And the effect did something: the halftone is not the input.
    EXPECT_GT(largest_difference(from_gegl, dwcli::read_image(in)), 0.25);
}

// Each row pairs two spellings of one setting. The point offset is a fraction of the layer for
// GEGL and pixels for the command, so on the 96 x 64 fixture 0.25 and 0.75 correspond to 24 and
// 48. The last argument turns the case name into the test name, which must consist of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, GeglCommand,
    ::testing::Values(
        CommandCase{"Defaults", {}, {}},
        CommandCase{"PatternAndSize", {"pattern=crosshatch", "size=9"}, {"--set", "Pattern=Crosshatch", "--set", "Size=9"}},
        CommandCase{"PresetFillsTheInks",
                    {"color-preset=cmyk-process", "size=12", "misregistration=2"},
                    {"--set", "Color Preset=CMYK Process", "--set", "Size=12", "--set", "Misregistration=2"}},
        CommandCase{"ShapeAngleColourAndPoint",
                    {"element-shape=star", "angle=30", "ink-1=#3366cc", "pattern-offset-x=0.25", "pattern-offset-y=0.75"},
                    {"--set", "Element Shape=Star", "--set", "Angle=30", "--set", "Ink 1=#3366CC", "--set",
                     "Pattern Offset=24,48"}},
        CommandCase{"TimeMovesEvolution",
                    {"pattern=plasma", "evolution-speed-rev-sec=0.4", "time=1.5"},
                    {"--set", "Pattern=Plasma", "--set", "Evolution Speed (rev/sec)=0.4", "--time", "1.5"}},
        CommandCase{"SettingsStringWithKeyframes",
                    {"settings=Pattern=Spiral; Size=8@0;20@2; Color Preset=Riso Blue + Pink", "time=1"},
                    {"--set", "Pattern=Spiral", "--set", "Size=8@0;20@2", "--set", "Color Preset=Riso Blue + Pink",
                     "--time", "1"}},
        CommandCase{"MasksFileAndEdgeEffects",
                    {"masks-file=" DW_SOURCE_DIR "/tests/integration/gegl/masks.json", "mask=Blob", "use-masks=one-mask",
                     "feather=10", "edge-color-mix=100", "size-near-edge=200"},
                    {"--mask", DW_SOURCE_DIR "/tests/integration/gegl/masks.json", "--set", "Use Masks=One Mask",
                     "--set", "Mask=Blob", "--set", "Feather=10", "--set", "Edge Color Mix=100", "--set",
                     "Size Near Edge=200"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The last field is text the warning must contain, so that the user can tell which setting was
// refused.
struct BadCase {
    const char* name;
    std::vector<std::string> properties;
    const char* named_in_warning;
};

void PrintTo(const BadCase& c, std::ostream* os) {
    *os << c.name;
}

class GeglBadSettings : public ::testing::TestWithParam<BadCase> {};

TEST_P(GeglBadSettings, PassTheImageThroughWithAWarning) {
    const BadCase& c = GetParam();
    ScratchFolder dir;
    const std::string in = write_fixture(dir);
    std::vector<std::string> args = {DW_GEGL_COMMAND, in, "-o", dir.file("out.png"), "--", "dotwright:halftone"};
    for (const auto& p : c.properties) args.push_back(p);
    const Outcome o = run(dir, args);
    // gegl itself must succeed: a bad setting costs the effect, not the export.
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.err.find("dotwright:halftone"), std::string::npos) << o.err;
    EXPECT_NE(o.err.find(c.named_in_warning), std::string::npos) << o.err;
    // An 8-bit step is a whole number of 16-bit steps, as 65535 is 257 * 255. The fixture
    // therefore survives a 16-bit file unchanged, and the tolerance only has to cover float
    // rounding.
    EXPECT_LE(largest_difference(dwcli::read_image(dir.file("out.png")), dwcli::read_image(in)), 1e-5);
}

// The rows fail at different stages: an unknown name, an unknown popup item, a value out of range,
// text without an equals sign, a masks file that is missing or is a device, and a mask name with
// no masks loaded. In the last case the message also points to the property that adds masks.
INSTANTIATE_TEST_SUITE_P(
    Cases, GeglBadSettings,
    ::testing::Values(BadCase{"UnknownParameter", {"settings=Sise=12"}, "Sise"},
                      BadCase{"UnknownPopupItem", {"settings=Pattern=Polka"}, "Polka"},
                      BadCase{"OutOfRange", {"settings=Size=0"}, "Size"},
                      BadCase{"NotAnAssignment", {"settings=Size 12"}, "Size 12"},
                      BadCase{"UnreadableMasksFile", {"masks-file=/nonexistent/masks.json"}, "/nonexistent/masks.json"},
                      BadCase{"MasksFileOnADevice", {"masks-file=/dev/zero"}, "/dev/zero: not a regular file"},
                      BadCase{"UnknownMask", {"mask=Nothing"},
                              "no mask \"Nothing\" on the layer (the layer has no masks; add them with the "
                              "masks-file property)"}),
    [](const auto& info) { return std::string(info.param.name); });

// cmake --install puts the operation into GEGL's folder under the prefix, <prefix>/lib/<multiarch>/gegl-0.4
// (with DW_GEGL_USER_INSTALL, GEGL's per-user folder), and the effect into the sibling folder dotwright/,
// where the installed operation finds it before the build tree's.
TEST(GeglInstall, TheInstalledOperationUsesTheInstalledEffect) {
    ScratchFolder dir;
    const std::string in = write_fixture(dir);
    const std::string stage = dir.file("stage");
    // DESTDIR keeps a per-user folder (an absolute one) out of the home folder too.
    setenv("DESTDIR", stage.c_str(), 1);
    // The operation and the effect are separate install components, and the test needs both.
    for (const char* component : {"gegl", "effect"}) {
        const Outcome installed = run(
            dir, {DW_CMAKE_COMMAND, "--install", DW_BUILD_DIR, "--prefix", "/usr", "--component", component});
        EXPECT_EQ(installed.status, 0) << installed.err;
    }
    // Removed as soon as the installs are done, so the programs started later do not inherit it.
    unsetenv("DESTDIR");
    const fs::path given = DW_GEGL_PLUGIN_DIR;
    // A relative plugin folder lies under the prefix, so /usr/ goes between the stage and the
    // folder. An absolute one follows the stage directly, since the prefix does not apply to it.
    const fs::path plugins =
        fs::path(stage + (given.is_absolute() ? "" : "/usr/") + given.string()).lexically_normal();
    // The effect is expected in a dotwright folder beside the plugin folder. Normalising removes
    // the "..", so the path can be compared with the text of the error message further down.
    const fs::path effect = (plugins / ".." / "dotwright" / "Dotwright.so").lexically_normal();
    ASSERT_TRUE(fs::exists(plugins / "dotwright-gegl.so"));
    ASSERT_TRUE(fs::exists(effect));

    // GEGL_PATH now names the staged folder in place of the build's, so the operation that runs is
    // the installed copy.
    const Outcome rendered =
        run(dir, {DW_GEGL_COMMAND, in, "-o", dir.file("out.png"), "--", "dotwright:halftone", "size=9"}, plugins.string());
    ASSERT_EQ(rendered.status, 0) << rendered.err;
    EXPECT_EQ(rendered.err.find("dotwright"), std::string::npos) << rendered.err;
    EXPECT_GT(largest_difference(dwcli::read_image(dir.file("out.png")), dwcli::read_image(in)), 0.25);

    // Installed into GEGL's user folder (the default), GEGL finds the operation with no GEGL_PATH at all.
    if (plugins.filename() == "plug-ins" && plugins.parent_path().filename() == "gegl-0.4") {
        setenv("XDG_DATA_HOME", plugins.parent_path().parent_path().c_str(), 1);
        // The empty folder makes run remove GEGL_PATH, which leaves GEGL to its default search.
        const Outcome found = run(dir, {DW_GEGL_COMMAND, "--exists", "dotwright:halftone"}, "");
        unsetenv("XDG_DATA_HOME");
        EXPECT_EQ(found.status, 0) << found.err;
    }

    // A damaged installed effect is what the operation reports, so it is the one in use.
    fs::remove(effect);
    // The temporary stream is closed at the end of the statement, so the text is on disk before
    // gegl starts.
    std::ofstream(effect) << "not a module";
    const Outcome damaged =
        run(dir, {DW_GEGL_COMMAND, in, "-o", dir.file("out.png"), "--", "dotwright:halftone"}, plugins.string());
    // The message has to contain the full installed path. Had the operation fallen back to the
    // build tree's effect, the image would have been rendered and this path would be missing.
    EXPECT_NE(damaged.err.find(effect.string()), std::string::npos) << damaged.err;
    EXPECT_LE(largest_difference(dwcli::read_image(dir.file("out.png")), dwcli::read_image(in)), 1e-5);
}

// A layer larger than the machine can hold (here: a 16000 x 16000 layer, 4.1 GB as floats, in a gegl
// process limited to 3 GB of address space): the operation fails with one sentence naming the memory
// instead of running out midway, and gegl itself carries on.
TEST(GeglMemory, ALayerTooLargeForTheMachineFailsWithTheMemoryNamed) {
    // AddressSanitizer reserves far more address space than the limit set below, so the program
    // could not start under it.
    if (address_sanitizer_build()) GTEST_SKIP() << kNoAddressLimitUnderAsan;
    ScratchFolder dir;
    // As four floats per pixel the layer takes 16000 * 16000 * 16 = 4096000000 bytes, more than
    // the 3000000000 the child may address.
    dir.write("big.png", black_png(16000));
    point_gegl_at();
    // The crop keeps the output at 64 x 64, so writing the result is not what needs the memory.
    std::vector<std::string> args{DW_GEGL_COMMAND, dir.file("big.png"), "-o", dir.file("out.png"), "--",
                                  "dotwright:halftone", "gegl:crop", "width=64", "height=64"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string err_file = dir.file(".stderr");
    // run is not used here because the limit has to be set in the child, after the fork and before
    // gegl starts. Setting it in this process would limit the tests as well.
    const pid_t pid = fork();
    if (pid == 0) {
        // The soft and the hard limit are equal, so gegl cannot raise its own again.
        const rlimit limit{rlim_t(3'000'000'000), rlim_t(3'000'000'000)};
        // Codes 120 and 121 mean that the child could not be set up or gegl not started; the check
        // for a status below 120 tells these from gegl's own result. _exit leaves without running
        // the exit handlers or flushing the buffers copied from the test process.
        if (setrlimit(RLIMIT_AS, &limit) != 0 || !std::freopen("/dev/null", "w", stdout) ||
            !std::freopen(err_file.c_str(), "w", stderr))
            _exit(120);
        // Unlike posix_spawnp in run, execv does not search PATH, so DW_GEGL_COMMAND has to be a
        // path here. It returns only if it fails.
        execv(argv[0], argv.data());
        _exit(121);
    }
    ASSERT_GT(pid, 0);
    int status = 0;
    waitpid(pid, &status, 0);
    const std::string err = dir.read(".stderr");
    // A signal would mean that gegl was killed or aborted when memory ran out, instead of the
    // operation refusing the work beforehand.
    ASSERT_TRUE(WIFEXITED(status)) << "gegl ended by signal " << WTERMSIG(status) << ": " << err;
    EXPECT_LT(WEXITSTATUS(status), 120) << err;
    // The layer size is fixed, but tile size and memory figures depend on the machine and are
    // matched as patterns.
    EXPECT_THAT(err, ::testing::ContainsRegex("dotwright:halftone: a 16000 x 16000 layer rendered in [0-9]+ x [0-9]+ "
                                              "tiles needs about [0-9.]+ GB of memory and only [0-9.]+ [GM]B is "
                                              "available"));
    EXPECT_THAT(err, ::testing::Not(::testing::HasSubstr("passes through"))) << "memory is not a bad setting";
    EXPECT_THAT(err, ::testing::Not(::testing::HasSubstr("bad_alloc")));
}

// ---- inside GEGL ------------------------------------------------------------------------------------

class InGegl : public ::testing::Test {
  protected:
    // GEGL is initialised once for all tests of this fixture. GEGL_PATH must be set first, because
    // the operations are looked up during initialisation.
    static void SetUpTestSuite() {
        point_gegl_at();
        gegl_init(nullptr, nullptr);
    }
};

// Renders `rect` of the operation over the fixture, in a graph of its own so that nothing is cached between
// calls; `dx`, `dy` move the layer first.
std::vector<float> render_rect(const std::string& in, const GeglRectangle& rect, const char* settings, int dx = 0,
                               int dy = 0) {
    // The graph owns the nodes made under it, so the one unref at the end frees them all.
    GeglNode* graph = gegl_node_new();
    GeglNode* load = gegl_node_new_child(graph, "operation", "gegl:load", "path", in.c_str(), nullptr);
    // The numbers are converted to double because the argument list is variadic and converts
    // nothing by itself; an int would be read wrongly. Whole offsets with the nearest sampler move
    // the pixels without blending them.
    GeglNode* move = gegl_node_new_child(graph, "operation", "gegl:translate", "x", double(dx), "y", double(dy),
                                         "sampler", GEGL_SAMPLER_NEAREST, nullptr);
    GeglNode* op = gegl_node_new_child(graph, "operation", "dotwright:halftone", "settings", settings, "size", 7.0,
                                       nullptr);
    gegl_node_link_many(load, move, op, nullptr);
    // Four floats per pixel with no gap between rows, which is the layout the automatic row stride
    // gives.
    std::vector<float> pixels(std::size_t(rect.width) * std::size_t(rect.height) * 4);
    gegl_node_blit(op, 1.0, &rect, babl_format("R'G'B'A float"), pixels.data(), GEGL_AUTO_ROWSTRIDE,
                   GEGL_BLIT_DEFAULT);
    g_object_unref(graph);
    return pixels;
}

TEST_F(InGegl, SmallTilesJoinIntoTheWholeRender) {
    ScratchFolder dir;
    const std::string in = write_fixture(dir);
    // Odd tile sizes, so tiles cut through screen cells; misregistration and random position widen the reach.
    for (const char* settings : {"Pattern=Grid Dots Angle;Misregistration=3", "Pattern=Pebbles;Random Position=80",
                                 "Pattern=Spiral;Color Preset=CMYK Process"}) {
        SCOPED_TRACE(settings);
        const GeglRectangle whole{0, 0, 96, 64};
        const std::vector<float> expected = render_rect(in, whole, settings);
        // Filled with -1, which is no valid sample, so a pixel that no tile covers is counted as
        // different.
        std::vector<float> tiled(expected.size(), -1.0f);
        // The 96 x 64 picture is cut into four columns and three rows. Steps of 29 leave a last
        // column 9 wide, and steps of 23 a last row 18 high, so the edge tiles are smaller as
        // well.
        for (int y = 0; y < whole.height; y += 23)
            for (int x = 0; x < whole.width; x += 29) {
                const GeglRectangle tile{x, y, std::min(29, whole.width - x), std::min(23, whole.height - y)};
                const std::vector<float> part = render_rect(in, tile, settings);
                // Rows are copied one by one because a tile's rows are shorter than the picture's.
                // A row lands at sample ((y + row) * 96 + x) * 4.
                for (int row = 0; row < tile.height; ++row)
                    std::copy_n(part.begin() + std::ptrdiff_t(row) * tile.width * 4, tile.width * 4,
                                tiled.begin() + (std::ptrdiff_t(y + row) * whole.width + x) * 4);
            }
        std::size_t differing = 0;
        // The comparison is exact: a pixel must not depend on the tile it was rendered in, and
        // even a tiny deviation could show as a seam.
        for (std::size_t i = 0; i < expected.size(); ++i) differing += tiled[i] != expected[i];
        EXPECT_EQ(differing, 0u) << "of " << expected.size() << " samples";
        const Raster input = dwcli::read_image(in);
        // If the settings were refused, the image would pass through and tiles and whole would
        // agree trivially. This makes sure that the effect was applied.
        EXPECT_NE(std::vector<float>(input.rgba.begin(), input.rgba.end()), expected);
    }
}

TEST_F(InGegl, TheRenderFollowsTheLayerWhereverItIs) {
    ScratchFolder dir;
    const std::string in = write_fixture(dir);
    const char* settings = "Pattern=Concentric Circles";
    const std::vector<float> at_origin = render_rect(in, {0, 0, 96, 64}, settings);
    // The rectangle moves together with the layer, so the same pixels are asked for. A pattern
    // tied to the canvas instead of the layer would shift and differ.
    EXPECT_EQ(render_rect(in, {40, -25, 96, 64}, settings, 40, -25), at_origin);

    GeglNode* graph = gegl_node_new();
    GeglNode* load = gegl_node_new_child(graph, "operation", "gegl:load", "path", in.c_str(), nullptr);
    GeglNode* move = gegl_node_new_child(graph, "operation", "gegl:translate", "x", 40.0, "y", -25.0, nullptr);
    GeglNode* op = gegl_node_new_child(graph, "operation", "dotwright:halftone", nullptr);
    gegl_node_link_many(load, move, op, nullptr);
    // The box must be that of the moved layer: the operation neither enlarges it nor sends it back
    // to the origin.
    const GeglRectangle box = gegl_node_get_bounding_box(op);
    EXPECT_EQ(box.x, 40);
    EXPECT_EQ(box.y, -25);
    EXPECT_EQ(box.width, 96);
    EXPECT_EQ(box.height, 64);
    g_object_unref(graph);
}

// A zoomed-out view as GIMP draws it (GEGL's mipmap rendering hands the operation a reduced level) shows
// what the full render shows reduced.
TEST_F(InGegl, ReducedPreviewsShowTheFullRender) {
    ScratchFolder dir;
    const std::string in = write_fixture(dir);
    const auto reduced = [&](bool mipmap) {
        // The setting belongs to GEGL as a whole and not to this graph, so it is set on every call
        // before the nodes are made.
        g_object_set(gegl_config(), "mipmap-rendering", gboolean(mipmap), nullptr);
        GeglNode* graph = gegl_node_new();
        GeglNode* load = gegl_node_new_child(graph, "operation", "gegl:load", "path", in.c_str(), nullptr);
        GeglNode* op = gegl_node_new_child(graph, "operation", "dotwright:halftone", "size", 6.0, nullptr);
        gegl_node_link(load, op);
        std::vector<float> pixels(48 * 32 * 4);
        // The rectangle is in scaled pixels: at scale 0.5, 48 x 32 covers the whole 96 x 64 layer.
        const GeglRectangle view{0, 0, 48, 32};
        gegl_node_blit(op, 0.5, &view, babl_format("R'G'B'A float"), pixels.data(), GEGL_AUTO_ROWSTRIDE,
                       GEGL_BLIT_DEFAULT);
        g_object_unref(graph);
        return pixels;
    };
    const std::vector<float> with_levels = reduced(true);
    const std::vector<float> from_full = reduced(false);
    // Exact equality is asked for, so a reduced level may not be rendered as if it were a small
    // layer of its own, with a screen that is too coarse for the view.
    EXPECT_EQ(with_levels, from_full);
}

std::map<std::string, GParamSpec*> properties_by_nick() {
    guint n = 0;
    GParamSpec** specs = gegl_operation_list_properties("dotwright:halftone", &n);
    std::map<std::string, GParamSpec*> by_nick;
    // The nick is the label shown to the user and corresponds to the effect's parameter names. Two
    // properties with one nick would leave a single entry, and the count at the end of the table
    // test would then be off.
    for (guint i = 0; i < n; ++i) by_nick[g_param_spec_get_nick(specs[i])] = specs[i];
    // Only the array is freed; the specs in it belong to the operation's class and stay valid.
    g_free(specs);
    return by_nick;
}

// Reads the colour as 8-bit values, the form in which the effect states its own, and drops alpha.
std::array<int, 3> rgb_of(GeglColor* color) {
    guint8 px[4] = {};
    gegl_color_get_pixel(color, babl_format("R'G'B'A u8"), px);
    return {px[0], px[1], px[2]};
}

TEST_F(InGegl, PropertiesAreTheEffectsParameterTable) {
    const dwhost::Host host = dwhost::Host::load(DW_EFFECT_MODULE);
    const auto by_nick = properties_by_nick();
    // Starts with the properties that have no parameter behind them. Each parameter below adds
    // what it should have produced, and the total must match at the end.
    std::size_t expected_count = 3;  // time, settings, masks-file
    for (const auto& p : host.params()) {
        SCOPED_TRACE(p.name);
        // Looked up for every kind but not yet required: a point has two properties under other
        // names, and kinds without a value must have none.
        const auto found = by_nick.find(p.name);
        const dwhost::ParamValue& d = p.default_value;
        switch (p.kind) {
            case dwhost::ParamKind::Popup: {
                ASSERT_NE(found, by_nick.end());
                ASSERT_TRUE(G_IS_PARAM_SPEC_ENUM(found->second));
                auto* spec = G_PARAM_SPEC_ENUM(found->second);
                EXPECT_EQ(spec->default_value, int(d.number()));
                std::vector<std::string> names;
                for (guint i = 0; i < spec->enum_class->n_values; ++i) {
                    const GEnumValue& v = spec->enum_class->values[i];
                    names.push_back(v.value_name);
                    // Enum values are item positions counted from 1, with separators included: for
                    // two items, a separator and a third item they are 1, 2 and 4. Subtracting 1
                    // gives the index, and at() throws if a value lies outside the list.
                    EXPECT_EQ(p.popup_items.at(std::size_t(v.value) - 1), v.value_name);
                }
                std::vector<std::string> items;
                for (const auto& item : p.popup_items)
                    if (!dwhost::ParamDesc::is_separator(item)) items.push_back(item);
                // Names and order must both match, with the separators left out.
                EXPECT_EQ(names, items);
                ++expected_count;
                break;
            }
            case dwhost::ParamKind::FloatSlider: {
                ASSERT_NE(found, by_nick.end());
                ASSERT_TRUE(GEGL_IS_PARAM_SPEC_DOUBLE(found->second));
                auto* spec = GEGL_PARAM_SPEC_DOUBLE(found->second);
                // The effect's valid range is the hard limit of the property, while its slider
                // range becomes the narrower range that the user interface offers.
                EXPECT_EQ(G_PARAM_SPEC_DOUBLE(found->second)->minimum, p.valid_min);
                EXPECT_EQ(G_PARAM_SPEC_DOUBLE(found->second)->maximum, p.valid_max);
                EXPECT_EQ(G_PARAM_SPEC_DOUBLE(found->second)->default_value, d.number());
                EXPECT_EQ(spec->ui_minimum, p.slider_min);
                EXPECT_EQ(spec->ui_maximum, p.slider_max);
                EXPECT_EQ(spec->ui_digits, p.decimals);
                ++expected_count;
                break;
            }
            case dwhost::ParamKind::IntSlider: {
                ASSERT_NE(found, by_nick.end());
                ASSERT_TRUE(GEGL_IS_PARAM_SPEC_INT(found->second));
                EXPECT_EQ(G_PARAM_SPEC_INT(found->second)->minimum, int(p.valid_min));
                EXPECT_EQ(G_PARAM_SPEC_INT(found->second)->maximum, int(p.valid_max));
                EXPECT_EQ(G_PARAM_SPEC_INT(found->second)->default_value, int(d.number()));
                EXPECT_EQ(GEGL_PARAM_SPEC_INT(found->second)->ui_maximum, int(p.slider_max));
                ++expected_count;
                break;
            }
            case dwhost::ParamKind::Angle:
                ASSERT_NE(found, by_nick.end());
                EXPECT_EQ(G_PARAM_SPEC_DOUBLE(found->second)->default_value, d.number());
                EXPECT_STREQ(gegl_param_spec_get_property_key(found->second, "unit"), "degree");
                ++expected_count;
                break;
            case dwhost::ParamKind::Checkbox:
                ASSERT_NE(found, by_nick.end());
                ASSERT_TRUE(G_IS_PARAM_SPEC_BOOLEAN(found->second));
                EXPECT_EQ(G_PARAM_SPEC_BOOLEAN(found->second)->default_value, d.number() != 0);
                ++expected_count;
                break;
            case dwhost::ParamKind::Color: {
                ASSERT_NE(found, by_nick.end());
                ASSERT_TRUE(GEGL_IS_PARAM_SPEC_COLOR(found->second));
                const std::array<int, 3> want = {int(d.v[0]), int(d.v[1]), int(d.v[2])};
                EXPECT_EQ(rgb_of(gegl_param_spec_color_get_default(found->second)), want);
                ++expected_count;
                break;
            }
            case dwhost::ParamKind::Point: {
                // The coordinates are fractions of the layer, which fits a default in percent: 50
                // in the table becomes 0.5 in the property. A default in pixels could not be
                // converted without knowing the layer's size.
                ASSERT_TRUE(p.default_is_percent);
                for (int axis = 0; axis < 2; ++axis) {
                    const auto coordinate = by_nick.find(p.name + (axis == 0 ? " X" : " Y"));
                    ASSERT_NE(coordinate, by_nick.end());
                    EXPECT_EQ(G_PARAM_SPEC_DOUBLE(coordinate->second)->default_value, d.v[std::size_t(axis)] / 100.0);
                    EXPECT_STREQ(gegl_param_spec_get_property_key(coordinate->second, "unit"), "relative-coordinate");
                    ++expected_count;
                }
                break;
            }
            case dwhost::ParamKind::Path:
                ASSERT_NE(found, by_nick.end());
                EXPECT_STREQ(G_PARAM_SPEC_STRING(found->second)->default_value, "None");
                ++expected_count;
                break;
            default:
                EXPECT_EQ(found, by_nick.end()) << "a parameter without a value became a property";
                break;
        }
    }
    // Catches what the loop cannot see, a property that belongs to no parameter.
    EXPECT_EQ(by_nick.size(), expected_count);
    EXPECT_TRUE(by_nick.count("Time") && by_nick.count("Settings") && by_nick.count("Masks File"));
}

TEST_F(InGegl, ChangingAPresetChangesTheInksAsTheEffectDoes) {
    dwhost::Host host = dwhost::Host::load(DW_EFFECT_MODULE);
    const int preset = host.param_index("Color Preset");
    const int newsprint = host.param(preset).find_popup_item("Night Neon");
    // Item positions start at 1, so a result of 0 or less would mean that the effect has no such
    // preset.
    ASSERT_GT(newsprint, 0);
    // The change is made as a user would make it, so that the effect itself updates the inks. Its
    // values then serve as the reference for the operation.
    host.user_change(preset, dwhost::ParamValue::number(newsprint));

    GeglNode* graph = gegl_node_new();
    GeglNode* op = gegl_node_new_child(graph, "operation", "dotwright:halftone", nullptr);
    gegl_node_set(op, "color-preset", newsprint, nullptr);
    for (const char* name : {"Ink 1", "Ink 2", "Paper"}) {
        SCOPED_TRACE(name);
        std::string property = name;
        // Property names are the labels in lower case with hyphens for blanks, so "Ink 1" is
        // ink-1. The cast is needed because tolower is undefined for negative char values.
        std::transform(property.begin(), property.end(), property.begin(),
                       [](char c) { return c == ' ' ? '-' : char(std::tolower(static_cast<unsigned char>(c))); });
        GeglColor* color = nullptr;
        // The getter returns a new reference, which has to be released once the colour has been
        // compared.
        gegl_node_get(op, property.c_str(), &color, nullptr);
        ASSERT_NE(color, nullptr);
        const dwhost::ParamValue v = host.value(host.param_index(name));
        const std::array<int, 3> want = {int(v.v[0]), int(v.v[1]), int(v.v[2])};
        EXPECT_EQ(rgb_of(color), want);
        g_object_unref(color);
    }
    int mode = 0;
    // The preset may set the colour mode along with the inks, so both sides must agree on that as
    // well.
    gegl_node_get(op, "color-mode", &mode, nullptr);
    EXPECT_EQ(mode, int(host.value(host.param_index("Color Mode")).number()));
    g_object_unref(graph);
}

}  // namespace
