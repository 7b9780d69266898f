// A frame size the machine cannot render: the module says so once and passes the frames through, and the
// host carries on (no crash, no allocation failure midway).
#include "frei0r_support.h"

#include "../../support/address_limit.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

TEST(Frei0rMemory, AFrameTooLargeForTheMachinePassesThroughAndSaysWhy) {
    if (address_sanitizer_build())
        GTEST_SKIP() << kNoAddressLimitUnderAsan;
    const std::string err_file =
        (std::filesystem::temp_directory_path() / ("dw-frei0r-memory-" + std::to_string(::getpid()))).string();
    // In a child under a 1.5 GB address space: the host's two 8000 x 8000 frames (512 MB) fit, the render
    // (about 1.4 GB more) does not.
    const pid_t pid = fork();
    if (pid == 0) {
        const rlimit limit{rlim_t(1'500'000'000), rlim_t(1'500'000'000)};
        if (setrlimit(RLIMIT_AS, &limit) != 0 || !std::freopen(err_file.c_str(), "w", stderr)) _exit(120);
        const int w = 8000, h = 8000;
        std::vector<std::uint32_t> in(std::size_t(w) * h);
        for (std::size_t i = 0; i < in.size(); ++i) in[i] = std::uint32_t(i * 2654435761u) | 0xFF000000u;
        f0rtest::Instance inst(w, h);
        if (!inst.valid()) _exit(121);
        for (int frame = 0; frame < 2; ++frame)
            if (inst.update(frame / 25.0, in) != in) _exit(122);
        _exit(0);
    }
    ASSERT_GT(pid, 0);
    int status = 0;
    waitpid(pid, &status, 0);
    std::ifstream f(err_file);
    const std::string err{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
    std::filesystem::remove(err_file);
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status) << ": " << err;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "121: no instance, 122: a frame did not pass through unchanged; " << err;
    EXPECT_THAT(err, ::testing::MatchesRegex("dotwright \\(frei0r\\): a 8000 x 8000 frame needs about [0-9.]+ GB of "
                                             "memory and only [0-9.]+ [GM]B is available; frames pass through "
                                             "unchanged\n"));
}
