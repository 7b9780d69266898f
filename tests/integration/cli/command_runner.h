// Running the built dotwright command from tests: no shell, both streams captured.
#pragma once

#include "imageio/image_io.h"

#include "scratch_folder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cmath>
#include <string>
#include <vector>

extern char** environ;

using namespace dwcli;

namespace {

struct Outcome {
    int status = -1;
    std::string out, err;
};

// Waits for the child `pid` whose streams went to `dir`'s .stdout and .stderr, and collects them.
inline Outcome wait_for(const ScratchFolder& dir, pid_t pid) {
    Outcome o;
    int status = 0;
    waitpid(pid, &status, 0);
    o.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    o.out = dir.read(".stdout");
    o.err = dir.read(".stderr");
    std::filesystem::remove(dir.file(".stdout"));
    std::filesystem::remove(dir.file(".stderr"));
    return o;
}

// Runs `exe` (a path, or a name looked up on PATH) with `args`, no shell, capturing both streams into files of
// `dir`.
inline Outcome run_program(const ScratchFolder& dir, std::string exe, const std::vector<std::string>& args) {
    const std::string out_file = dir.file(".stdout"), err_file = dir.file(".stderr");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> argv;
    argv.push_back(exe.data());
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    Outcome o;
    if (posix_spawnp(&pid, exe.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
        ADD_FAILURE() << "cannot start " << exe;
        return o;
    }
    posix_spawn_file_actions_destroy(&actions);
    return wait_for(dir, pid);
}

inline Outcome run(const ScratchFolder& dir, const std::vector<std::string>& args) {
    return run_program(dir, DOTWRIGHT_EXE, args);
}

// Renders with `args`; the render must succeed.
inline Raster render(const ScratchFolder& dir, const std::string& out_name, std::vector<std::string> args) {
    args.insert(args.begin(), {"render", "-q", "-o", dir.file(out_name)});
    const Outcome o = run(dir, args);
    EXPECT_EQ(o.status, 0) << o.err;
    return o.status == 0 ? read_image(dir.file(out_name)) : Raster();
}

const std::vector<std::string> kCard = {"--card-size", "96x64"};

inline std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline double mean_abs_difference(const Raster& a, const Raster& b) {
    if (a.rgba.size() != b.rgba.size() || a.rgba.empty()) return 1e9;
    double sum = 0;
    for (std::size_t i = 0; i < a.rgba.size(); ++i) sum += std::fabs(double(a.rgba[i]) - b.rgba[i]);
    return sum / double(a.rgba.size());
}

}  // namespace
