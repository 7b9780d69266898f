// The dotwright command with --device opencl: the same picture as the processor, and a clear error
// with a non-zero exit on a machine whose OpenCL loader finds no platform.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <png.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace {

#ifdef DOTWRIGHT_EXE

struct Outcome {
    // Stays -1 when the program could not be started; otherwise it is the exit code, or 128 plus
    // the signal number.
    int status = -1;
    std::string err;
};

// Owns a temporary folder for one test. The destructor also runs when an ASSERT or a skip leaves
// the test early.
class Scratch {
  public:
    Scratch() {
        std::string pattern = (fs::temp_directory_path() / "dw_gpucli_XXXXXX").string();
        // mkdtemp replaces the X characters in place, so afterwards the string holds the real
        // folder name.
        if (mkdtemp(pattern.data()) != nullptr) dir_ = pattern;
    }
    ~Scratch() {
        // With an error_code, a failed removal does not throw out of the destructor.
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    std::string file(const std::string& name) const { return (dir_ / name).string(); }

  private:
    fs::path dir_;
};

// Runs dotwright with `args` and the environment plus `extra_env` ("NAME=value"), without a shell.
// LeakSanitizer is off in the child: the OpenCL runtime's compiler keeps its memory until exit.
Outcome run(const Scratch& dir, std::vector<std::string> args,
            const std::vector<std::string>& extra_env = {}) {
    const std::string err_file = dir.file("stderr.txt");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Descriptor 2 of the child goes to a file that each run truncates, so a second run in the
    // same folder does not see the first one's messages.
    posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::string exe = DOTWRIGHT_EXE;
    // These pointers lead into exe and args, so both must stay unchanged until the spawn.
    std::vector<char*> argv{exe.data()};
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_text;
    // The inherited ASAN_OPTIONS is left out because a merged entry is added below; two entries of
    // one name would leave it open which one counts.
    for (char** e = environ; *e != nullptr; ++e)
        if (std::strncmp(*e, "ASAN_OPTIONS=", 13) != 0) env_text.emplace_back(*e);
    const char* asan = std::getenv("ASAN_OPTIONS");
    // An inherited "abort_on_error=1" becomes "abort_on_error=1:detect_leaks=0". Our flag goes
    // last because the later setting wins.
    env_text.push_back(std::string("ASAN_OPTIONS=") + (asan != nullptr ? std::string(asan) + ":" : "") +
                       "detect_leaks=0");
    for (const std::string& e : extra_env) env_text.push_back(e);
    // Pointers are gathered only once env_text is complete, since growing the vector can move its
    // strings.
    std::vector<char*> envp;
    for (std::string& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);

    Outcome o;
    pid_t pid = 0;
    const int started = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0) {
        ADD_FAILURE() << "cannot start " << exe;
        return o;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child killed by signal 11 gives 139, so a crash also counts as a non-zero status.
    o.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // The file is read after waitpid, when the child has finished writing.
    std::ifstream in(err_file);
    std::stringstream s;
    s << in.rdbuf();
    o.err = s.str();
    return o;
}

struct Rgba {
    int width = 0, height = 0;
    std::vector<unsigned char> pixels;
};

// On failure the result is empty with width 0, which the size checks in the test then catch.
Rgba read_png(const std::string& path) {
    Rgba out;
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return out;
    image.format = PNG_FORMAT_RGBA;
    // Four bytes a pixel: a 72 x 48 picture needs 13824. The size depends on the format, so that
    // is set first.
    out.pixels.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr)) return Rgba{};
    out.width = int(image.width);
    out.height = int(image.height);
    return out;
}

// Shared by all the runs, so that the two pictures compared differ only in device and output name.
const std::vector<std::string> kRender = {"render", "-q", "--card-size", "72x48", "--set", "Color Mode=CMYK"};

// The first list is taken by value, so appending leaves kRender as it was.
std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(CommandOnOpenCl, RendersTheProcessorsPicture) {
    Scratch dir;
    const Outcome cpu = run(dir, with(kRender, {"-o", dir.file("cpu.png")}));
    ASSERT_EQ(cpu.status, 0) << cpu.err;
    const Outcome gpu = run(dir, with(kRender, {"--device", "opencl", "-o", dir.file("gpu.png")}));
    // Only this message skips the test; any other failure on the device path is caught by the
    // assertion below.
    if (gpu.status != 0 && gpu.err.find("cannot render on an OpenCL device") != std::string::npos)
        GTEST_SKIP() << gpu.err;
    ASSERT_EQ(gpu.status, 0) << gpu.err;

    const Rgba a = read_png(dir.file("cpu.png")), b = read_png(dir.file("gpu.png"));
    ASSERT_EQ(a.width, 72);
    ASSERT_EQ(a.height, 48);
    // The loop below indexes both pictures by the size of the first, so they must match before it
    // starts.
    ASSERT_EQ(b.width, a.width);
    ASSERT_EQ(b.height, a.height);
    // Within one 8-bit step, but for the odd pixel whose coverage test flips within rounding.
    int beyond = 0, largest = 0;
    for (std::size_t i = 0; i < a.pixels.size(); i += 4) {
        // A pixel is judged by its worst channel, alpha included.
        int d = 0;
        for (int c = 0; c < 4; ++c) d = std::max(d, std::abs(int(a.pixels[i + c]) - int(b.pixels[i + c])));
        largest = std::max(largest, d);
        beyond += d > 1;
    }
    std::printf("command line: largest difference %d, %d of %d pixels beyond one step\n", largest, beyond,
                a.width * a.height);
    // Half a percent of the pixels, rounded down: 3456 / 200 allows 17.
    EXPECT_LE(beyond, a.width * a.height / 200);
}

TEST(CommandOnOpenCl, NoPlatformIsAClearErrorAndNonZeroExit) {
    Scratch dir;
    // The OpenCL loader looks for platforms where this says: an empty folder means none.
    const Outcome o = run(dir, with(kRender, {"--device", "opencl", "-o", dir.file("out.png")}),
                          {"OCL_ICD_VENDORS=" + dir.file("no-vendors")});
    EXPECT_NE(o.status, 0);
    EXPECT_NE(o.err.find("cannot render on an OpenCL device"), std::string::npos) << o.err;
    // Exactly one line break proves that nothing else was printed around the message.
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << "one sentence:\n" << o.err;
    // The failed run must not leave an output file behind.
    EXPECT_FALSE(fs::exists(dir.file("out.png")));
}

#endif

}  // namespace
