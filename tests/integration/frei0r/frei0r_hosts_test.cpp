// The frei0r module in the real hosts (ffmpeg, melt), pointed at the build's module with FREI0R_PATH,
// against the dotwright command on the same image and settings.
#include "imageio/image_io.h"

#include "../cli/scratch_folder.h"

#include <gmock/gmock.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

extern char** environ;

using namespace dwcli;
using ::testing::HasSubstr;

namespace {

struct Outcome {
    int status = -1;
    std::string err;
};

// Runs `program` (found on PATH) with `args`, FREI0R_PATH set to `frei0r_dir` and `extra_env`, standard
// error captured.
Outcome run(const ScratchFolder& dir, const std::string& program, const std::vector<std::string>& args,
            const std::string& frei0r_dir = DW_FREI0R_DIR, const std::vector<std::string>& extra_env = {}) {
    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string v = *e;
        if (!v.starts_with("FREI0R_PATH=") && !v.starts_with("LD_PRELOAD=") &&
            !v.starts_with("ASAN_OPTIONS="))
            env_text.push_back(v);
    }
    env_text.push_back("FREI0R_PATH=" + frei0r_dir);
    env_text.insert(env_text.end(), extra_env.begin(), extra_env.end());
#ifdef DW_SANITIZER_RUNTIMES
    // The hosts are not built with the sanitizers the module is: load their run-times first. Leaks of
    // the hosts themselves are not ours to report.
    env_text.push_back(std::string("LD_PRELOAD=") + DW_SANITIZER_RUNTIMES);
    env_text.push_back("ASAN_OPTIONS=detect_leaks=0:abort_on_error=1");
#endif
    std::vector<char*> envp;
    for (auto& v : env_text) envp.push_back(v.data());
    envp.push_back(nullptr);

    const std::string err_file = dir.file(".stderr");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    std::string name = program;
    argv.push_back(name.data());
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    Outcome o;
    pid_t pid = 0;
    const int started = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0) {
        ADD_FAILURE() << "cannot start " << program << " (install it with scripts/bootstrap.sh)";
        return o;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    o.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    o.err = dir.read(".stderr");
    return o;
}

void dotwright(const ScratchFolder& dir, std::vector<std::string> args) {
    args.insert(args.begin(), {"render", "-q"});
    std::vector<char*> argv;
    std::string exe = DOTWRIGHT_EXE;
    argv.push_back(exe.data());
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv.data(), environ), 0);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "dotwright render failed in " << dir.path();
}

// A picture with tone ramps, 64 × 48 unless said; `alpha`: a translucent strip on the left.
void write_input(const std::string& path, bool alpha, int width = 64, int height = 48) {
    Raster r(width, height, SampleDepth::U8);
    for (int y = 0; y < r.height; ++y)
        for (int x = 0; x < r.width; ++x) {
            float* p = r.pixel(x, y);
            p[0] = float(x) / float(width - 1);
            p[1] = float(y) / float(height - 1);
            p[2] = float((x * 3 + y * 5) % 256) / 255.0f;
            p[3] = alpha && x < 8 ? 100.0f / 255.0f : 1.0f;
        }
    write_image(path, r, OutputDepth::U8);
}

// Largest difference of two pictures in 8-bit steps (they must have the same size).
double max_steps(const Raster& a, const Raster& b) {
    EXPECT_EQ(a.width, b.width);
    EXPECT_EQ(a.height, b.height);
    if (a.rgba.size() != b.rgba.size()) return 1e9;
    double worst = 0;
    for (std::size_t i = 0; i < a.rgba.size(); ++i)
        worst = std::max(worst, double(std::fabs(a.rgba[i] - b.rgba[i])) * 255.0);
    return worst;
}

// Within 8-bit rounding: at most one step per channel.
void expect_same_picture(const std::string& got, const std::string& expected) {
    const Raster a = read_image(got), b = read_image(expected);
    EXPECT_LE(max_steps(a, b), 1.0 + 1e-3) << got << " against " << expected;
}

// A melt profile of the input's size, square pixels, 24 frames per second.
void write_profile(const ScratchFolder& dir) {
    dir.write("profile",
              "description=test\nframe_rate_num=24\nframe_rate_den=1\nwidth=64\nheight=48\n"
              "progressive=1\nsample_aspect_num=1\nsample_aspect_den=1\ndisplay_aspect_num=4\n"
              "display_aspect_den=3\ncolorspace=709\n");
}

// Frames 0 .. count-1 of a host's clip against the command's sequence ref.0000.png, ...; the clip's file
// names count from `first_number`.
void expect_same_clip(const ScratchFolder& dir, const std::string& host_pattern, int first_number,
                      int count) {
    for (int f = 0; f < count; ++f) {
        char got[64], ref[32];
        std::snprintf(got, sizeof got, host_pattern.c_str(), f + first_number);
        std::snprintf(ref, sizeof ref, "ref.%04d.png", f);
        SCOPED_TRACE("frame " + std::to_string(f));
        expect_same_picture(dir.file(got), dir.file(ref));
    }
}

std::string frei0r_filter(const std::string& settings) {
    return "frei0r=filter_name=dotwright:filter_params='" + settings + "'";
}

// The version of the libavfilter the ffmpeg on PATH uses, as "8.44"; empty when it does not say.
std::string libavfilter_of_ffmpeg() {
    FILE* pipe = popen("ffmpeg -hide_banner -version 2>/dev/null", "r");
    if (pipe == nullptr) return {};
    std::string text;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) text.append(buf, n);
    pclose(pipe);
    const std::size_t at = text.find("libavfilter");
    int major = 0, minor = 0;
    if (at == std::string::npos || std::sscanf(text.c_str() + at, "libavfilter %d. %d", &major, &minor) != 2)
        return {};
    return std::to_string(major) + "." + std::to_string(minor);
}

}  // namespace

TEST(Frei0rInFfmpeg, StillMatchesTheCommand) {
    ScratchFolder dir;
    write_input(dir.file("in.png"), true);
    const std::string settings = "Pattern=Crosshatch;Size=9;Color Preset=Riso Blue + Pink;Angle=30";
    const Outcome o = run(dir, "ffmpeg",
                          {"-v", "error", "-i", dir.file("in.png"), "-vf", frei0r_filter(settings), "-update",
                           "1", dir.file("out.png")});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, "");
    dotwright(dir, {dir.file("in.png"), "-o", dir.file("ref.png"), "--set", "Pattern=Crosshatch", "--set",
                    "Size=9", "--set", "Color Preset=Riso Blue + Pink", "--set", "Angle=30"});
    expect_same_picture(dir.file("out.png"), dir.file("ref.png"));
    EXPECT_GT(max_steps(read_image(dir.file("out.png")), read_image(dir.file("in.png"))), 100)
        << "the effect did nothing";
}

TEST(Frei0rInFfmpeg, EmptyItemsLeaveParametersAloneAndASliderIsSetByPosition) {
    ScratchFolder dir;
    write_input(dir.file("in.png"), true);
    // Items: "settings", "masks file", Pattern, Color Preset, Tone From left alone, then Size by position:
    // 0.5 of its slider (3 .. 80), which as a named control wins over the Size in "settings".
    const Outcome o = run(dir, "ffmpeg",
                          {"-v", "error", "-i", dir.file("in.png"), "-vf", frei0r_filter("Size=8|||||0.5"), "-update",
                           "1", dir.file("out.png")});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, "") << "no refusal of an empty item";
    dotwright(dir, {dir.file("in.png"), "-o", dir.file("ref.png"), "--set", "Size=41.5"});
    expect_same_picture(dir.file("out.png"), dir.file("ref.png"));
}

TEST(Frei0rInFfmpeg, ClipWithDriftMatchesTheCommandsFrames) {
    ScratchFolder dir;
    write_input(dir.file("in.png"), false);
    const Outcome o = run(
        dir, "ffmpeg",
        {"-v", "error", "-loop", "1", "-framerate", "24", "-i", dir.file("in.png"), "-frames:v", "3", "-vf",
         frei0r_filter("Drift X (px/sec)=50;Size=10"), "-start_number", "0", dir.file("out.%04d.png")});
    ASSERT_EQ(o.status, 0) << o.err;
    dotwright(dir, {dir.file("in.png"), "-o", dir.file("ref.####.png"), "--frames", "0-2", "--fps", "24",
                    "--set", "Drift X (px/sec)=50", "--set", "Size=10"});
    expect_same_clip(dir, "out.%04d.png", 0, 3);
    EXPECT_GT(max_steps(read_image(dir.file("out.0000.png")), read_image(dir.file("out.0001.png"))), 50);
    EXPECT_GT(max_steps(read_image(dir.file("out.0001.png")), read_image(dir.file("out.0002.png"))), 50);
}

TEST(Frei0rInFfmpeg, BadSettingsLeaveTheFramesAndTheHostRunning) {
    ScratchFolder dir;
    write_input(dir.file("in.png"), true);
    const Outcome o = run(
        dir, "ffmpeg",
        {"-v", "error", "-loop", "1", "-framerate", "24", "-i", dir.file("in.png"), "-frames:v", "3", "-vf",
         frei0r_filter("Pattern=Nothing Like It;Size=9"), "-start_number", "0", dir.file("out.%04d.png")});
    ASSERT_EQ(o.status, 0) << o.err;
    const std::string message = "\"Pattern\": no item \"Nothing Like It\"";
    EXPECT_THAT(o.err, HasSubstr(message));
    EXPECT_EQ(o.err.find(message), o.err.rfind(message)) << "reported more than once:\n" << o.err;
    for (const char* f : {"out.0000.png", "out.0001.png", "out.0002.png"})
        EXPECT_EQ(max_steps(read_image(dir.file(f)), read_image(dir.file("in.png"))), 0.0) << f;
}

// ffmpeg pads the rows of the frames its frei0r filter hands over to an alignment of its own. At the widths
// where the rows come padded, from a decoded picture and from a generated one ffmpeg converts to RGBA, the
// frame is the command's. An ffmpeg whose padding the module does not know (other than 5.1) stops with a
// message naming the width rather than writing sheared pictures.
TEST(Frei0rInFfmpeg, FramesOfEveryWidthMatchTheCommand) {
    const bool known_rows = libavfilter_of_ffmpeg() == "8.44";
    const std::vector<std::string> filter = {"-vf", frei0r_filter("Pattern=Crosshatch;Size=5"), "-update",
                                             "1"};
    for (const int width : {7, 17, 63, 65, 600, 1000, 1080, 1352, 1364, 1365, 1366, 1367, 1368, 1369, 1370}) {
        SCOPED_TRACE("width " + std::to_string(width));
        ScratchFolder dir;
        write_input(dir.file("decoded.png"), true, width, 10);
        std::vector<std::pair<std::string, std::vector<std::string>>> sources = {
            {"decoded.png", {"-i", dir.file("decoded.png")}}};
        if (width % 2 == 0) {
            // An RGB source that ffmpeg converts before the filter, its rows padded by the converter.
            const std::vector<std::string> source = {
                "-f", "lavfi", "-i", "testsrc=s=" + std::to_string(width) + "x10", "-frames:v", "1"};
            std::vector<std::string> args = {"-v", "error"};
            args.insert(args.end(), source.begin(), source.end());
            args.insert(args.end(), {"-pix_fmt", "rgba", dir.file("generated.png")});
            ASSERT_EQ(run(dir, "ffmpeg", args).status, 0);
            sources.emplace_back("generated.png", source);
        }
        for (const auto& [name, source] : sources) {
            SCOPED_TRACE(name);
            std::vector<std::string> args = {"-v", "error", "-y"};
            args.insert(args.end(), source.begin(), source.end());
            args.insert(args.end(), filter.begin(), filter.end());
            args.push_back(dir.file("out.png"));
            const Outcome o = run(dir, "ffmpeg", args);
            if (!known_rows && width % 64 != 0) {
                EXPECT_NE(o.status, 0);
                EXPECT_THAT(o.err,
                            HasSubstr("frames " + std::to_string(width) + " pixels wide cannot be read"));
                continue;
            }
            ASSERT_EQ(o.status, 0) << o.err;
            dotwright(dir, {dir.file(name), "-o", dir.file("ref.png"), "--set", "Pattern=Crosshatch", "--set",
                            "Size=5"});
            expect_same_picture(dir.file("out.png"), dir.file("ref.png"));
        }
    }
}

// melt names parameters itself: numbers for the controls' frei0r values, item texts for popups; the
// "settings" text is given as a one-keyframe value, 0="...", because MLT reads any text with '=' as
// keyframes. The picture is read by MLT's avformat producer: its gdk-pixbuf one hangs in the C library's
// gettext lock when the sanitizer run-time is loaded ahead of melt.
TEST(Frei0rInMelt, NamedParametersAndSettingsRenderAsTheCommand) {
    ScratchFolder dir;
    write_input(dir.file("in.png"), false);
    write_profile(dir);
    const Outcome o = run(dir, "melt",
                          {"-quiet", "-profile", dir.file("profile"), "avformat:" + dir.file("in.png"),
                           "out=2", "-filter", "frei0r.dotwright", "Pattern=Dot Wave", "Size=0.25",
                           "Ink 1=#2040A0", "settings=0=\"Drift Y (px/sec)=48;Color Preset=Sepia Print\"",
                           "-consumer", "avformat:" + dir.file("out.%d.png"), "vcodec=png", "pix_fmt=rgba"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_THAT(o.err, ::testing::Not(HasSubstr("dotwright (frei0r)")));
    dotwright(dir, {dir.file("in.png"), "-o", dir.file("ref.####.png"), "--frames", "0-2", "--fps", "24",
                    "--set", "Drift Y (px/sec)=48", "--set", "Color Preset=Sepia Print", "--set",
                    "Pattern=Dot Wave", "--set", "Size=22.25", "--set", "Ink 1=#2040A0"});
    expect_same_clip(dir, "out.%d.png", 1, 3);  // melt numbers its files from 1
    EXPECT_GT(max_steps(read_image(dir.file("out.1.png")), read_image(dir.file("out.2.png"))), 50);
}

// With several render threads MLT reads the texts it hands frei0r modules outside its lock, and now and then
// one arrives torn. Every frame of a clip rendered on four threads is still the command's.
TEST(Frei0rInMelt, EveryFrameOnFourRenderThreadsIsTheCommands) {
#ifdef DW_SANITIZER_RUNTIMES
    GTEST_SKIP() << "the text MLT hands over here is at times one it has already freed, and the address "
                    "sanitizer stops melt at that use after free, MLT's own";
#endif
    ScratchFolder dir;
    write_input(dir.file("in.png"), false);
    write_profile(dir);
    constexpr int kFrames = 300;
    const std::string text = "\"Drift Y (px/sec)=48;Color Preset=Sepia Print;Size=20\"";
    dotwright(dir, {dir.file("in.png"), "-o", dir.file("ref.####.png"), "--frames",
                    "0-" + std::to_string(kFrames - 1), "--fps", "24", "--set", "Drift Y (px/sec)=48",
                    "--set", "Color Preset=Sepia Print", "--set", "Size=20", "--set", "Pattern=Grain"});
    // The same race in MLT that tears the texts also frees a keyframed text's string twice now and then
    // (about one run in ten on a busy machine, "double free or corruption" as melt's render threads end;
    // melt with the same filter and no text never does), and once in a clean run here every frame of a clip
    // came out in other settings than the text's. A run melt aborts or crashes in, or whose clip differs,
    // is run again into files of its own, three runs at most; the last one is held to every check.
    const auto same_clip = [&](const std::string& pattern) {
        for (int f = 0; f < kFrames; ++f) {
            char got[64], ref[32];
            std::snprintf(got, sizeof got, pattern.c_str(), f + 1);  // melt numbers its files from 1
            std::snprintf(ref, sizeof ref, "ref.%04d.png", f);
            if (!std::filesystem::exists(dir.file(got))) return false;
            const Raster a = read_image(dir.file(got)), b = read_image(dir.file(ref));
            if (a.width != b.width || a.height != b.height || max_steps(a, b) > 1.0 + 1e-3) return false;
        }
        return true;
    };
    Outcome o;
    std::string pattern;
    for (int attempt = 0; attempt < 3; ++attempt) {
        pattern = "out" + std::to_string(attempt) + ".%d.png";
        o = run(dir, "melt",
                {"-quiet", "-profile", dir.file("profile"), "avformat:" + dir.file("in.png"),
                 "out=" + std::to_string(kFrames - 1), "-filter", "frei0r.dotwright", "Pattern=Grain",
                 "settings=0=" + text + ";150=" + text, "-consumer", "avformat:" + dir.file(pattern),
                 "vcodec=png", "pix_fmt=rgba", "real_time=-4"});
        if (o.status == 128 + SIGABRT || o.status == 128 + SIGSEGV) continue;
        if (o.status != 0 || same_clip(pattern)) break;
    }
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_THAT(o.err, ::testing::Not(HasSubstr("frames pass through")));
    expect_same_clip(dir, pattern, 1, kFrames);
}

// `cmake --install` puts the frei0r module where hosts look for it and the effect module (component effect)
// in lib/<multiarch>/dotwright/, where the frei0r module finds it (the loader's log names the file it
// opened).
TEST(Frei0rInFfmpeg, InstalledModuleFindsTheInstalledEffectModule) {
    ScratchFolder dir;
    const std::string prefix = dir.file("prefix");
    for (const char* component : {"frei0r", "effect"}) {
        const Outcome install = run(
            dir, CMAKE_COMMAND, {"--install", DW_BUILD_DIR, "--component", component, "--prefix", prefix});
        ASSERT_EQ(install.status, 0) << install.err;
    }
    EXPECT_TRUE(std::filesystem::exists(prefix + "/share/kdenlive/effects/frei0r_dotwright.xml"));
    write_input(dir.file("in.png"), true);
    const std::vector<std::string> args = {
        "-v",      "error", "-i", dir.file("in.png"), "-vf", frei0r_filter("Size=7;Pattern=Pebbles"),
        "-update", "1"};
    std::vector<std::string> installed = args, built = args;
    installed.push_back(dir.file("installed.png"));
    built.push_back(dir.file("built.png"));
    const Outcome o = run(dir, "ffmpeg", installed, prefix + "/lib/frei0r-1", {"LD_DEBUG=files"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_THAT(o.err, HasSubstr("file=" + prefix + "/lib/" DW_LIBRARY_ARCH "/dotwright/Dotwright.so"));
    ASSERT_EQ(run(dir, "ffmpeg", built).status, 0);
    EXPECT_EQ(max_steps(read_image(dir.file("installed.png")), read_image(dir.file("built.png"))), 0.0);
}

// ffmpeg 5.1 hands no frame time for widths that are no multiple of 64 pixels (its frei0r filter drops
// the timestamp when it repacks the rows): those frames render at 0, and the module says so once. A
// host that gives the times renders a moving clip and says nothing.
TEST(Frei0rInFfmpeg, FramesWithoutATimeRenderAtZeroAndSaySoOnce) {
    ScratchFolder dir;
    const Outcome o =
        run(dir, "ffmpeg",
            {"-v", "error", "-f", "lavfi", "-i", "color=c=0x8090a0:s=160x48:r=24", "-frames:v", "3", "-vf",
             frei0r_filter("Drift X (px/sec)=200;Size=10"), "-start_number", "0", dir.file("out.%04d.png")});
    ASSERT_EQ(o.status, 0) << o.err;
    const std::string note = "the host gives these frames no time";
    const bool moved = max_steps(read_image(dir.file("out.0000.png")), read_image(dir.file("out.0002.png"))) > 0;
    if (moved) {
        EXPECT_THAT(o.err, ::testing::Not(HasSubstr(note)));
    } else {
        EXPECT_THAT(o.err, HasSubstr(note));
        EXPECT_EQ(o.err.find(note), o.err.rfind(note)) << o.err;
    }
}
