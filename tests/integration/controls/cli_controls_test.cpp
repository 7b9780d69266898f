// The command line's view of the effect's own controls: presets applied as a user would apply them,
// the enabled state of every control, and the header drawn into an image file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host/dotwright_host.h"
#include "imageio/image_io.h"

#include "frontend/json_file.h"

// POSIX leaves this declaration to the program. run() passes it on, so the command inherits the
// environment of the test process.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using dwcli::Json;

// status is the exit code, or 128 plus the signal number when a signal ended the command, so
// signal 11 reads as 139. It stays -1 when the command could not be started.
struct Outcome {
    int status = -1;
    std::string out, err;
};

// A folder for one test, created empty and removed with the object. The process id and the test
// name in its path keep tests running at the same time in separate processes apart.
class Scratch {
  public:
    Scratch() {
        path_ = fs::temp_directory_path() / ("dw_controls_cli_" + std::to_string(::getpid()) + "_" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Process ids come round again, so a folder left behind by an earlier process is cleared
        // before use.
        fs::remove_all(path_);
        fs::create_directories(path_);
    }
    ~Scratch() {
        // With an error code a failed removal is reported through ec instead of thrown; an
        // exception leaving a destructor would end the whole test process.
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    std::string file(const std::string& name) const { return (path_ / name).string(); }
    // Top level only, in whatever order the file system gives.
    std::vector<std::string> listing() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(path_)) names.push_back(e.path().filename().string());
        return names;
    }

  private:
    fs::path path_;
};

// A file that cannot be opened reads as an empty string, without an error.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs the command without a shell, both streams captured.
Outcome run(const Scratch& dir, std::vector<std::string> args) {
    // The captures lie in the test's own folder and are deleted once read, so a later listing()
    // shows what the command itself left there.
    const std::string out = dir.file("stdout.txt"), err = dir.file("stderr.txt");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The redirections take effect in the child alone, so the test's own output streams stay as
    // they are.
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::string exe = DOTWRIGHT_EXE;
    // argv holds pointers into exe and into args, which is taken by value so that its strings are
    // writable here. Both must stay unchanged until posix_spawn returns, and the list has to end
    // in a null pointer.
    std::vector<char*> argv{exe.data()};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    Outcome o;
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start " << exe;
        return o;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    o.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    o.out = slurp(out);
    o.err = slurp(err);
    fs::remove(out);
    fs::remove(err);
    return o;
}

// Passes one --set per entry in the order given, which matters because a later setting can
// override an earlier one. A failed command records a test failure and gives a null Json.
Json params_json(const Scratch& dir, const std::vector<std::string>& sets) {
    std::vector<std::string> args = {"params", "--json"};
    for (const auto& s : sets) args.insert(args.end(), {"--set", s});
    const Outcome o = run(dir, args);
    EXPECT_EQ(o.status, 0) << o.err;
    return o.status == 0 ? Json::parse(o.out) : Json();
}

TEST(CliControls, PresetIsAppliedAsAUserChangeAndAnInkEditReturnsToCustom) {
    Scratch dir;
    const Json preset = params_json(dir, {"Color Preset=Newsprint"})["parameters"];
    // Entries are picked by position: 3 is Color Preset, 49 the edge colour, 56 to 59 the inks, 61
    // the paper. A parameter added ahead of one of them shifts these numbers.
    ASSERT_EQ(preset.size(), 69u);
    EXPECT_EQ(preset[3]["value"], "Newsprint");
    EXPECT_EQ(preset[56]["value"], "#1C1B19");
    EXPECT_EQ(preset[61]["value"], "#EFE8D8");
    EXPECT_EQ(preset[49]["value"], "#8C2F1B");

    // Newsprint fills the inks first; the edit of Ink 3, entry 58 (56 + 2), then turns the preset
    // to Custom while Ink 1 keeps its Newsprint colour.
    const Json edited = params_json(dir, {"Color Preset=Newsprint", "Ink 3=#123456"})["parameters"];
    EXPECT_EQ(edited[3]["value"], "Custom");
    EXPECT_EQ(edited[58]["value"], "#123456");
    EXPECT_EQ(edited[56]["value"], "#1C1B19");

    // The other way round the preset comes last and wins.
    const Json later = params_json(dir, {"Ink 3=#123456", "Color Preset=Newsprint"})["parameters"];
    EXPECT_EQ(later[3]["value"], "Newsprint");
    EXPECT_EQ(later[58]["value"], "#3F5E73");
}

TEST(CliControls, ParamsShowsTheEnabledStateUnderTheSettings) {
    Scratch dir;
    const Json plain = params_json(dir, {})["parameters"];
    EXPECT_EQ(plain[9]["enabled"], true);         // Element Shape, for the default dot pattern
    EXPECT_EQ(plain[12]["enabled"], false);       // Distortion: the default pattern has none
    EXPECT_EQ(plain[63]["enabled"], false);       // Misregistration with a single ink
    EXPECT_FALSE(plain[19].contains("enabled"));  // a group end has no state

    // Grain swaps Element Shape for Distortion, and CMYK brings in Misregistration.
    const Json grain = params_json(dir, {"Pattern=Grain", "Color Mode=CMYK", "Use Masks=Off"})["parameters"];
    EXPECT_EQ(grain[9]["enabled"], false);
    EXPECT_EQ(grain[12]["enabled"], true);
    EXPECT_EQ(grain[63]["enabled"], true);
    EXPECT_EQ(grain[31]["enabled"], false);  // Feather with masks off

    const Outcome text = run(dir, {"params", "--set", "Pattern=Grain"});
    ASSERT_EQ(text.status, 0) << text.err;
    // The text marks the controls the effect greyed out.
    EXPECT_NE(text.out.find("Element Shape (popup, in Pattern Options)\n       11 items, default Auto (Pattern), disabled\n"),
              std::string::npos);
}

TEST(CliControls, HeaderImageIsWhatTheHostDraws) {
    Scratch dir;
    // scale and light must say the same as args: the command gets args, the host the other two.
    // The first case passes no options and so pins the command's defaults.
    struct Case {
        std::vector<std::string> args;
        double scale;
        bool light;
    };
    for (const Case& c : {Case{{}, 1.0, false}, Case{{"--scale", "2", "--theme", "light"}, 2.0, true}}) {
        std::vector<std::string> args = {"header", "-o", dir.file("header.png")};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Outcome o = run(dir, args);
        ASSERT_EQ(o.status, 0) << o.err;
        const dwcli::Raster png = dwcli::read_image(dir.file("header.png"));

        dwhost::HostOptions options;
        options.light_theme = c.light;
        dwhost::Host host = dwhost::Host::load(DW_PLUGIN_MODULE, options);
        const dwhost::RgbaImage want = host.draw_control(1, {0, 0, 262, 46}, c.scale);
        ASSERT_EQ(png.width, want.width);
        ASSERT_EQ(png.height, want.height);
        // Checked against plain arithmetic as well, 262 * 2 = 524, so that the command and the
        // host cannot agree on a wrong width.
        ASSERT_EQ(png.width, int(262 * c.scale));
        // The reader gives floats from 0 to 1; times 255 and rounded they return to the stored
        // byte, as 128 / 255 does to 128. The match is exact, alpha included.
        for (size_t i = 0; i < want.rgba.size(); ++i)
            ASSERT_EQ(int(std::lround(png.rgba[i] * 255.0f)), want.rgba[i]) << "byte " << i;
    }
}

TEST(CliControls, HeaderErrorsNameTheFaultAndWriteNothing) {
    Scratch dir;
    struct Case {
        std::vector<std::string> args;
        const char* says;
    };
    const Case cases[] = {
        {{"header", "-o", dir.file("h.png"), "--theme", "blue"}, "blue"},
        {{"header", "-o", dir.file("h.png"), "--scale", "3"}, "--scale"},
        {{"header", "-o", dir.file("h.tiff")}, "h.tiff"},
        {{"header", "-o", dir.file("missing/h.png")}, "missing"},
    };
    for (const Case& c : cases) {
        const Outcome o = run(dir, c.args);
        EXPECT_NE(o.status, 0) << c.says;
        EXPECT_NE(o.err.find(c.says), std::string::npos) << o.err;
        // An entry here would come from the command: a partly written image, or the folder
        // "missing" made on the way.
        EXPECT_TRUE(dir.listing().empty()) << c.says;
    }
}

}  // namespace
