// The command on a terminal: the progress line of a long still (read through a pseudo-terminal) and
// silence with -q. Signals while a file is written: output_safety_test.cpp.
#include "command_runner.h"

#include <gmock/gmock.h>

#include <pty.h>
#include <signal.h>
#include <unistd.h>

using ::testing::HasSubstr;

namespace {

// Runs dotwright on a new pseudo-terminal (its standard output and error both), returning what it printed.
Outcome run_on_terminal(const std::vector<std::string>& args) {
    std::vector<std::string> copy = args;
    std::string exe = DOTWRIGHT_EXE;
    std::vector<char*> argv{exe.data()};
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    Outcome o;
    if (pid < 0) {
        ADD_FAILURE() << "forkpty failed";
        return o;
    }
    if (pid == 0) {
        // The line shows at once instead of after a second, so the test does not depend on speed.
        setenv("DOTWRIGHT_PROGRESS_DELAY", "0", 1);
        execv(exe.c_str(), argv.data());
        _exit(127);
    }
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n <= 0) break;  // EIO once the child has closed the terminal
        o.out.append(buffer, std::size_t(n));
    }
    close(master);
    int status = 0;
    waitpid(pid, &status, 0);
    o.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return o;
}

const std::vector<std::string> kStill = {"--card-size", "400x300", "--set", "Color Preset=CMYK Process", "--set",
                                         "Size=6", "--set", "Misregistration=3", "--no-metadata"};

}  // namespace

TEST(Terminal, AStillShowsItsRowsAndRendersTheSamePicture) {
    ScratchFolder dir;
    const Outcome o = run_on_terminal(std::vector<std::string>{"render", "-o", dir.file("t.png")} + kStill);
    ASSERT_EQ(o.status, 0) << o.out;
    // Twenty bands of 16 rows; the last says 100 % and ends the line (the terminal writes \n as \r\n).
    EXPECT_THAT(o.out, ::testing::StartsWith("\rrendering " + dir.file("t.png") + "    5% of 300 rows\r"));
    EXPECT_THAT(o.out, HasSubstr("  53% of 300 rows\r"));
    EXPECT_THAT(o.out, HasSubstr(" 100% of 300 rows\r\nwrote " + dir.file("t.png") + " (400 x 300, 8-bit)\r\n"));
    // Rendered in bands for the progress line, it is the picture rendered whole off a terminal.
    const Raster whole = render(dir, "whole.png", kStill);
    EXPECT_EQ(read_image(dir.file("t.png")).rgba, whole.rgba);

    const Outcome quiet = run_on_terminal(std::vector<std::string>{"render", "-q", "-o", dir.file("q.png")} + kStill);
    ASSERT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.out, "");
    // A sequence counts frames instead.
    const Outcome seq = run_on_terminal({"render", "-o", dir.file("s.#.png"), "--frames", "1-2", "--card-size", "32x32"});
    EXPECT_THAT(seq.out, HasSubstr("\rframe 2  2/2 (100%)\r\nwrote 2 frames"));
}
