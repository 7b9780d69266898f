// Oversized input through the built command: a decompression bomb is refused from its header, --max-pixels
// lowers and raises the limit for images, sequences and the test card, and an allocation that fails under
// an address-space limit ends in one sentence, status 1 and no file.
#include "command_runner.h"

#include "../../support/address_limit.h"
#include "../../support/black_png.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>

using ::testing::HasSubstr;

namespace {

// Runs the command in a child whose address space is limited to `bytes`.
Outcome run_limited(const ScratchFolder& dir, std::uint64_t bytes, const std::vector<std::string>& args) {
    const std::string out_file = dir.file(".stdout"), err_file = dir.file(".stderr");
    std::vector<std::string> copy = args;
    copy.insert(copy.begin(), DOTWRIGHT_EXE);
    std::vector<char*> argv;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const rlimit limit{rlim_t(bytes), rlim_t(bytes)};
        if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(120);
        if (!freopen(out_file.c_str(), "w", stdout) || !freopen(err_file.c_str(), "w", stderr)) _exit(121);
        execv(argv[0], argv.data());
        _exit(122);
    }
    if (pid < 0) {
        ADD_FAILURE() << "cannot fork";
        return {};
    }
    return wait_for(dir, pid);
}


}  // namespace

TEST(HostileInput, ADecompressionBombIsRefusedFromItsHeader) {
    ScratchFolder dir;
    dir.write("bomb.png", black_png(20000));
    const auto size = std::filesystem::file_size(dir.file("bomb.png"));
    EXPECT_LT(size, 600'000u);
    const std::string refused =
        dir.file("bomb.png") + ": 20000 x 20000 is 400000000 pixels, more than the limit of 268435456 pixels";
    // The limit is checked before anything the size of the image is allocated: under a 1 GB address space
    // (where the 1.6 GB of pixels could never be held) the answer is still the limit, not a lack of memory.
    const bool limited = !address_sanitizer_build();
    const auto start = std::chrono::steady_clock::now();
    const Outcome o = limited ? run_limited(dir, 1'000'000'000, {"render", dir.file("bomb.png"), "-o", dir.file("out.png")})
                              : run(dir, {"render", dir.file("bomb.png"), "-o", dir.file("out.png")});
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    RecordProperty("bomb_bytes", std::to_string(size));
    RecordProperty("refused_after_ms", std::to_string(int(seconds * 1000)));
    EXPECT_EQ(o.status, 1) << o.err;
    EXPECT_EQ(o.err, "dotwright: " + refused + " (see --max-pixels)\n");
    const Outcome info = run(dir, {"info", dir.file("bomb.png")});
    EXPECT_EQ(info.status, 1);
    EXPECT_THAT(info.err, HasSubstr(refused));
    // Raised above its size, the header is read and nothing more (info decodes no pixels).
    const Outcome raised = run(dir, {"info", "--max-pixels", "400000000", dir.file("bomb.png")});
    EXPECT_EQ(raised.status, 0) << raised.err;
    EXPECT_THAT(raised.out, HasSubstr("PNG, 20000 x 20000, 8-bit"));
    EXPECT_EQ(dir.listing(), std::vector<std::string>{"bomb.png"});
}

TEST(HostileInput, MaxPixelsLowersAndRaisesTheLimitForImagesSequencesAndTheCard) {
    ScratchFolder dir;
    render(dir, "in.0001.png", {"--card-size", "64x64"});
    render(dir, "in.0002.png", {"--card-size", "96x64"});
    const struct {
        std::vector<std::string> args;
        std::string expect;  // empty: the render succeeds
    } cases[] = {
        {{dir.file("in.0002.png"), "--max-pixels", "6143"},
         dir.file("in.0002.png") + ": 96 x 64 is 6144 pixels, more than the limit of 6143 pixels"},
        {{dir.file("in.0002.png"), "--max-pixels", "6144"}, ""},
        {{"--card-size", "96x64", "--max-pixels", "6000"}, "test card: 96 x 64 is 6144 pixels, more than the limit of 6000"},
        {{"--card-size", "20000x20000"}, "test card: 20000 x 20000 is 400000000 pixels, more than the limit of 268435456"},
        // A sequence is checked whole before its first frame: the first frame is small and still not written.
        {{dir.file("in.####.png"), "--frames", "1-2", "--max-pixels", "5000"},
         dir.file("in.0002.png") + ": 96 x 64 is 6144 pixels, more than the limit of 5000"},
        {{"--card-size", "96x64", "--max-pixels", "0"}, "--max-pixels \"0\" is not a whole number of pixels"},
        {{"--card-size", "96x64", "--max-pixels", "lots"}, "--max-pixels \"lots\" is not a whole number of pixels"},
    };
    for (const auto& c : cases) {
        const bool sequence = c.args.size() > 1 && c.args[1] == "--frames";
        const std::string out = dir.file(sequence ? "out.####.png" : "out.png");
        const Outcome o = run(dir, std::vector<std::string>{"render", "-q", "-o", out} + c.args);
        const std::string label = c.args[0] + " " + c.args.back();
        if (c.expect.empty()) {
            EXPECT_EQ(o.status, 0) << label << ": " << o.err;
            EXPECT_TRUE(std::filesystem::exists(dir.file("out.png"))) << label;
        } else {
            EXPECT_EQ(o.status, 1) << label;
            EXPECT_THAT(o.err, HasSubstr(c.expect)) << label;
            EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << label << ": " << o.err;
        }
        std::filesystem::remove(dir.file("out.png"));
        EXPECT_EQ(dir.listing(), (std::vector<std::string>{"in.0001.png", "in.0002.png"})) << label;
    }
}

TEST(HostileInput, AFailedAllocationIsOneSentenceStatusOneAndNoFile) {
    if (address_sanitizer_build())
        GTEST_SKIP() << kNoAddressLimitUnderAsan;
    ScratchFolder dir;
    dir.write("bomb.png", black_png(20000));
    const struct {
        std::vector<std::string> args;
        std::uint64_t address_space;
        const char* sentence;
    } cases[] = {
        // The test card's samples (16 bytes a pixel).
        {{"--card-size", "16384x16384"}, 3'000'000'000, "not enough memory for a 16384 × 16384 float frame (4.3 GB)"},
        // A bomb let through by a raised limit: the host's 8-bit layer.
        {{dir.file("bomb.png"), "--max-pixels", "400000000"}, 1'000'000'000,
         "not enough memory for a 20000 × 20000 8-bit frame (1.6 GB)"},
    };
    for (const auto& c : cases) {
        const Outcome o =
            run_limited(dir, c.address_space, std::vector<std::string>{"render", "-o", dir.file("out.png")} + c.args);
        EXPECT_EQ(o.status, 1) << c.sentence << ": " << o.err;
        // The estimate comes first, as a warning, then the failure in one line.
        EXPECT_THAT(o.err, HasSubstr("dotwright: warning: rendering a ")) << o.err;
        EXPECT_THAT(o.err, HasSubstr(" of memory and only ")) << o.err;
        EXPECT_THAT(o.err, ::testing::EndsWith(std::string("\ndotwright: ") + c.sentence + "\n")) << o.err;
        EXPECT_EQ(dir.listing(), std::vector<std::string>{"bomb.png"}) << c.sentence;
    }
}

TEST(HostileInput, ANumberBeyondAnyDoubleIsMalformedJsonNamingTheFile) {
    ScratchFolder dir;
    dir.write("project.json", "{\"params\": {\"Size\": 1e999}}");
    dir.write("masks.json", "{\"masks\": [{\"vertices\": [[0, 0], [10, 99999999999999999999999999999999e999999]]}]}");
    const struct {
        std::vector<std::string> args;
        std::string expect;
    } cases[] = {
        {{dir.file("project.json")}, dir.file("project.json") + ": malformed JSON: number overflow parsing '1e999'"},
        {kCard + std::vector<std::string>{"--mask", dir.file("masks.json")},
         dir.file("masks.json") + ": malformed JSON: number overflow parsing '99999999999999999999999999999999e999999'"},
    };
    for (const auto& c : cases) {
        const Outcome o = run(dir, std::vector<std::string>{"render", "-o", dir.file("out.png")} + c.args);
        EXPECT_EQ(o.status, 1) << o.err;
        EXPECT_EQ(o.err, "dotwright: " + c.expect + "\n");
    }
}

// A small file nested 100,000 levels deep: every way the command reads JSON refuses it in one sentence
// instead of running out of stack on it (when printing a value, copying or comparing it).
TEST(HostileInput, DeeplyNestedJsonIsRefusedWhereverTheCommandReadsIt) {
    ScratchFolder dir;
    const std::string deep(100000, '['), shut(100000, ']');
    dir.write("masks.json", "{\"masks\": [{\"vertices\": [" + deep + shut + "]}]}");
    dir.write("project.json", "{\"params\": {\"Size\": " + deep + shut + "}}");
    dir.write("masked.json", "{\"masks\": \"masks.json\"}");
    WriteOptions recorded;
    recorded.settings = "{\"dotwright\": 1, \"params\": {\"Size\": " + deep + shut + "}}";
    write_image(dir.file("look.png"), Raster(16, 16, SampleDepth::U8), OutputDepth::U8, recorded);
    const std::string too_deep = ": nested too deeply (more than 64 levels)\n";
    const struct {
        std::vector<std::string> args;
        std::string expect;
    } cases[] = {
        {{"render", "-o", dir.file("out.png"), "--mask", dir.file("masks.json")},
         dir.file("masks.json") + ":1:86" + too_deep},
        {{"render", "-o", dir.file("out.png"), dir.file("project.json")},
         dir.file("project.json") + ":1:83" + too_deep},
        {{"render", "-o", dir.file("out.png"), dir.file("masked.json")},
         dir.file("masks.json") + ":1:86" + too_deep},
        {{"render", "-o", dir.file("out.png"), "--like", dir.file("look.png")},
         dir.file("look.png") + ": the image's settings are nested too deeply (more than 64 levels)\n"},
        {{"info", dir.file("look.png")},
         dir.file("look.png") + ": the image's settings are nested too deeply (more than 64 levels)\n"},
    };
    for (const auto& c : cases) {
        const Outcome o = run(dir, c.args);
        EXPECT_EQ(o.status, 1) << c.args.back();
        EXPECT_EQ(o.err, "dotwright: " + c.expect);
    }
    EXPECT_FALSE(std::filesystem::exists(dir.file("out.png")));
}

// Devices, FIFOs and huge files named as JSON are refused at once, before a byte is read.
TEST(HostileInput, JsonIsReadOnlyFromRegularFilesOfBoundedSize) {
    ScratchFolder dir;
    dir.write("zero.json", "{\"masks\": \"/dev/zero\"}");
    dir.write("huge.json", "");
    ASSERT_EQ(truncate(dir.file("huge.json").c_str(), off_t(65) << 20), 0);  // sparse
    const struct {
        std::vector<std::string> args;
        std::string expect;
    } cases[] = {
        {{dir.file("zero.json")}, "/dev/zero: not a regular file"},
        {kCard + std::vector<std::string>{"--mask", "/dev/zero"}, "/dev/zero: not a regular file"},
        {kCard + std::vector<std::string>{"--mask", dir.file("huge.json")},
         dir.file("huge.json") + ": larger than the 64.0 MB a JSON file may hold (65.0 MB)"},
    };
    for (const auto& c : cases) {
        const Outcome o = run(dir, std::vector<std::string>{"render", "-o", dir.file("out.png")} + c.args);
        EXPECT_EQ(o.status, 1) << o.err;
        EXPECT_EQ(o.err, "dotwright: " + c.expect + "\n");
    }
}

// A 100-byte project cannot ask for a card of gigabytes; the command line can still draw one.
TEST(HostileInput, AProjectsTestCardIsBoundedButTheCommandLinesIsNot) {
    ScratchFolder dir;
    dir.write("card.json", R"({"test_card": {"width": 16384, "height": 16384, "depth": "float"}})");
    const Outcome o = run(dir, {"render", "-o", dir.file("out.png"), dir.file("card.json")});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err,
              "dotwright: " + dir.file("card.json") +
                  ": test_card: 16384 x 16384 is 268435456 pixels, more than the 16777216 a file may ask for "
                  "(--card-size draws a larger card)\n");
    const Raster small = render(dir, "out.png", {dir.file("card.json"), "--card-size", "64x48"});
    EXPECT_EQ(small.width, 64);
    EXPECT_EQ(small.height, 48);
}
