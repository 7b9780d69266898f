// The hidden --cpu-path switch: every processor render pass the machine runs writes the same file as the
// per-pixel reference, and an unknown pass is a usage error naming it.
#include "command_runner.h"

#include <gmock/gmock.h>


using ::testing::HasSubstr;

namespace {

TEST(RenderPath, EveryPassWritesTheReferenceFile) {
    ScratchFolder dir;
    const std::vector<std::string> look = {"--card-size", "160x90", "-q", "--no-metadata", "--set",
                                           "Color Preset=CMYK Process", "--set", "Size=7", "--set",
                                           "Random Position=30"};
    for (const char* pattern : {"Grid Dots Angle", "Crosshatch", "Grain", "Pebbles"}) {
        const std::vector<std::string> args = look + std::vector<std::string>{"--set", std::string("Pattern=") + pattern};
        const Outcome ref = run(dir, std::vector<std::string>{"render", "-o", dir.file("ref.png"), "--cpu-path",
                                                              "reference"} + args);
        ASSERT_EQ(ref.status, 0) << ref.err;
        for (const char* path : {"auto", "x86-64"}) {
            const Outcome o = run(dir, std::vector<std::string>{"render", "-o", dir.file("fast.png"), "--cpu-path",
                                                                path} + args);
            ASSERT_EQ(o.status, 0) << o.err;
            EXPECT_EQ(dir.read("fast.png"), dir.read("ref.png")) << pattern << ", " << path;
        }
    }
    const Outcome bad = run(dir, {"render", "-o", dir.file("x.png"), "--cpu-path", "avx9000"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_THAT(bad.err, HasSubstr("--cpu-path: \"avx9000\" is not a render path"));
}

}  // namespace
