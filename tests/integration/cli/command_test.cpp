// The built dotwright command with the real effect module: listing, rendering, sequences, projects and
// the errors a user meets.
#include "image_io.h"
#include "json_file.h"

#include "scratch_folder.h"

#include <gmock/gmock.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cmath>

extern char** environ;

using namespace dwcli;
using ::testing::HasSubstr;

namespace {

struct Outcome {
    int status = -1;
    std::string out, err;
};

// Runs dotwright with `args` (no shell), capturing both streams into files of `dir`.
Outcome run(const ScratchFolder& dir, const std::vector<std::string>& args) {
    const std::string out_file = dir.file(".stdout"), err_file = dir.file(".stderr");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> argv;
    std::string exe = DOTWRIGHT_EXE;
    argv.push_back(exe.data());
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    Outcome o;
    if (posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
        ADD_FAILURE() << "cannot start " << exe;
        return o;
    }
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    waitpid(pid, &status, 0);
    o.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    o.out = dir.read(".stdout");
    o.err = dir.read(".stderr");
    std::filesystem::remove(out_file);
    std::filesystem::remove(err_file);
    return o;
}

// Renders with `args`; the render must succeed.
Raster render(const ScratchFolder& dir, const std::string& out_name, std::vector<std::string> args) {
    args.insert(args.begin(), {"render", "-q", "-o", dir.file(out_name)});
    const Outcome o = run(dir, args);
    EXPECT_EQ(o.status, 0) << o.err;
    return o.status == 0 ? read_image(dir.file(out_name)) : Raster();
}

const std::vector<std::string> kCard = {"--card-size", "96x64"};

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

double mean_abs_difference(const Raster& a, const Raster& b) {
    if (a.rgba.size() != b.rgba.size() || a.rgba.empty()) return 1e9;
    double sum = 0;
    for (std::size_t i = 0; i < a.rgba.size(); ++i) sum += std::fabs(double(a.rgba[i]) - b.rgba[i]);
    return sum / double(a.rgba.size());
}

}  // namespace

TEST(ParamsCommand, ListsEveryParameterAsTextAndJson) {
    ScratchFolder dir;
    const Outcome text = run(dir, {"params"});
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_THAT(text.out, HasSubstr("69 parameters"));
    EXPECT_THAT(text.out, HasSubstr("Line Wave Horizontal | Crosshatch | Concentric Circles"));
    EXPECT_THAT(text.out, HasSubstr("Blend with Original"));

    const Outcome json = run(dir, {"params", "--json"});
    ASSERT_EQ(json.status, 0) << json.err;
    const Json doc = Json::parse(json.out);
    const Json& params = doc["parameters"];
    ASSERT_EQ(params.size(), 69u);
    for (std::size_t i = 0; i < params.size(); ++i) EXPECT_EQ(params[i]["index"], i);
    const Json& seed = params[52];
    EXPECT_EQ(seed["name"], "Random Seed");
    EXPECT_EQ(seed["kind"], "integer slider");
    EXPECT_EQ(seed["range"], Json::array({0, 100000}));
    EXPECT_EQ(seed["default"], "1");
    const Json& pattern = params[2];
    EXPECT_EQ(pattern["supervised"], true);
    EXPECT_EQ(pattern["default"], "Grid Dots Angle");
    ASSERT_EQ(pattern["items"].size(), 25u);
    EXPECT_EQ(pattern["items"][21], "(-");
    EXPECT_EQ(params[9]["group"], "Pattern Options");
    EXPECT_EQ(params[3]["default"], "Black on White");
    EXPECT_EQ(params[49]["default"], "#E8402A");
}

TEST(ParamsCommand, TheParametersDocumentIsItsMarkdownOutput) {
    ScratchFolder dir;
    const Outcome md = run(dir, {"params", "--markdown"});
    ASSERT_EQ(md.status, 0) << md.err;
    std::ifstream in(std::string(DW_SOURCE_DIR) + "/docs/parameters.md", std::ios::binary);
    const std::string doc{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_EQ(doc, md.out) << "docs/parameters.md is stale: build the docs_parameters target";
}

// Every failure names what is at fault, exits non-zero, and leaves an existing output as it was.
TEST(RenderErrors, NameTheFaultExitNonZeroAndKeepTheOutput) {
    ScratchFolder dir;
    dir.write("bad.json", "{\n  \"params\": {\"Size\": 12,}\n}\n");
    dir.write("masks.json", "{\"masks\": [ {\"vertices\": [[0,0], [5,5]] ]}");
    dir.write("notes.png", "not a picture");
    // Files that start as the real thing and stop early.
    dir.write("cut.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0", 18));
    dir.write("cut.exr", std::string("\x76\x2f\x31\x01\x02\0\0\0chan", 12));
    const std::string keep = dir.file("keep.png");
    const struct {
        std::vector<std::string> args;
        std::vector<std::string> expect;
    } cases[] = {
        {{"--set", "Sise=4"}, {"unknown parameter \"Sise\"", "did you mean \"Size\""}},
        {{"--set", "Pattern=Crosshatc"},
         {"\"Pattern\": no item \"Crosshatc\"", "\"Grid\"", "\"Crosshatch\"", "\"Spiral\""}},
        {{"--set", "Size=5000"}, {"\"Size\": \"5000\" is out of range 1 .. 2000"}},
        {{"--set", "Ink 1=red"}, {"\"Ink 1\": \"red\" is not a colour of the form #RRGGBB"}},
        {{"--set", "Pattern Options=3"}, {"\"Pattern Options\" is a group start"}},
        {{"--set", "Size=4@0;8@0"}, {"\"Size\": two keyframes at 0 s"}},
        {{"--set", "Mask=Oval"}, {"\"Mask\": no mask \"Oval\""}},
        {{dir.file("missing.png")}, {dir.file("missing.png") + ": cannot open"}},
        {{dir.file("notes.png")}, {dir.file("notes.png") + ": not a PNG file"}},
        {{dir.file("cut.png")}, {dir.file("cut.png") + ": "}},
        {{dir.file("cut.exr")}, {dir.file("cut.exr") + ": "}},
        {{dir.file("bad.json")}, {dir.file("bad.json") + ":2:", "malformed JSON"}},
        {{"--mask", dir.file("masks.json")}, {dir.file("masks.json") + ":1:", "malformed JSON"}},
        {{"--frames", "1-3"}, {"needs a #### frame pattern"}},
        {{"--depth", "12"}, {"--depth \"12\" is not a PNG depth"}},
        {{"--downsample", "0"}, {"downsample \"0\""}},
        {{"--module", dir.file("none.so")}, {dir.file("none.so")}},
    };
    for (const auto& c : cases) {
        dir.write("keep.png", "earlier output");
        const Outcome o = run(dir, std::vector<std::string>{"render", "-o", keep} + kCard + c.args);
        EXPECT_NE(o.status, 0) << c.args.front();
        for (const auto& e : c.expect) EXPECT_THAT(o.err, HasSubstr(e)) << c.args.front();
        EXPECT_EQ(dir.read("keep.png"), "earlier output") << c.args.front();
    }
    const Outcome other = run(dir, {"render", "-o", dir.file("x.tif")});
    EXPECT_NE(other.status, 0);
    EXPECT_THAT(other.err, HasSubstr(dir.file("x.tif") + ": unsupported image type"));
    const Outcome folder = run(dir, std::vector<std::string>{"render", "-o", dir.file("no/such/out.png")} + kCard);
    EXPECT_NE(folder.status, 0);
    EXPECT_THAT(folder.err, HasSubstr(dir.file("no/such/out.png") + ": the folder "));
    EXPECT_THAT(folder.err, HasSubstr("does not exist"));
    const Outcome usage = run(dir, {"render", "--no-such-option"});
    EXPECT_NE(usage.status, 0);
    EXPECT_THAT(usage.err, HasSubstr("--no-such-option"));
    // Nothing but the files the test made is left behind.
    EXPECT_EQ(dir.listing(),
              (std::vector<std::string>{"bad.json", "cut.exr", "cut.png", "keep.png", "masks.json", "notes.png"}));
}

TEST(RenderCommand, TheTestCardRendersAndDownsampleHalvesIt) {
    ScratchFolder dir;
    const Outcome o = run(dir, std::vector<std::string>{"render", "-o", dir.file("full.png")} + kCard);
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_THAT(o.out, HasSubstr("wrote " + dir.file("full.png") + " (96 x 64, 8-bit)"));
    const Raster full = read_image(dir.file("full.png"));
    EXPECT_EQ(full.width, 96);
    EXPECT_EQ(full.height, 64);
    EXPECT_EQ(full.depth, SampleDepth::U8);
    // The effect changed the card: a halftone is not the original picture.
    const Raster original =
        render(dir, "orig.png", kCard + std::vector<std::string>{"--set", "Blend with Original=100"});
    EXPECT_GT(mean_abs_difference(full, original), 0.02);

    const Raster half = render(dir, "half.png", kCard + std::vector<std::string>{"--downsample", "2"});
    EXPECT_EQ(half.width, 48);
    EXPECT_EQ(half.height, 32);
    const Raster wide = render(dir, "wide.png", kCard + std::vector<std::string>{"--downsample", "4x1"});
    EXPECT_EQ(wide.width, 24);
    EXPECT_EQ(wide.height, 64);
}

// 8-bit, 16-bit and float inputs render in their own host depth and agree on the picture.
TEST(RenderCommand, EachInputDepthRendersInItsOwnDepth) {
    ScratchFolder dir;
    const Raster card8 =
        render(dir, "card8.png", kCard + std::vector<std::string>{"--set", "Blend with Original=100"});
    ASSERT_FALSE(card8.rgba.empty());
    Raster card16 = card8, cardf = card8;
    card16.depth = SampleDepth::U16;
    cardf.depth = SampleDepth::F32;
    write_image(dir.file("card16.png"), card16, OutputDepth::Png16);
    write_image(dir.file("cardf.exr"), cardf, OutputDepth::ExrFloat);

    const Raster out8 = render(dir, "out8.png", {dir.file("card8.png")});
    const Raster out16 = render(dir, "out16.png", {dir.file("card16.png")});
    const Raster outf = render(dir, "outf.exr", {dir.file("cardf.exr")});
    EXPECT_EQ(out8.depth, SampleDepth::U8);
    EXPECT_EQ(out16.depth, SampleDepth::U16);
    EXPECT_EQ(outf.depth, SampleDepth::F32);
    EXPECT_GT(mean_abs_difference(out8, card8), 0.02);
    EXPECT_LT(mean_abs_difference(out16, out8), 0.01);
    EXPECT_LT(mean_abs_difference(outf, out8), 0.01);

    // --depth overrides the default of the file type.
    EXPECT_EQ(render(dir, "o.exr", {dir.file("card8.png"), "--depth", "float"}).depth, SampleDepth::F32);
    EXPECT_EQ(render(dir, "o16.png", {dir.file("card8.png"), "--depth", "16"}).depth, SampleDepth::U16);
}

TEST(RenderCommand, ASequenceRendersEachFrameAtItsOwnTime) {
    ScratchFolder dir;
    const std::vector<std::string> animated = {"--set", "Size=6@0;30@1.5", "--fps", "2"};
    const Outcome o =
        run(dir, std::vector<std::string>{"render", "-o", dir.file("seq.####.png"), "--frames", "0-3"} +
                     kCard + animated);
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_THAT(o.out, HasSubstr("wrote 4 frames"));
    EXPECT_TRUE(o.err.empty()) << "no progress line off a terminal: " << o.err;
    std::vector<Raster> frames;
    for (const char* name : {"seq.0000.png", "seq.0001.png", "seq.0002.png", "seq.0003.png"})
        frames.push_back(read_image(dir.file(name)));
    for (std::size_t i = 1; i < frames.size(); ++i)
        EXPECT_GT(mean_abs_difference(frames[i], frames[i - 1]), 0.005) << "frame " << i << " did not change";
    // Frame 1 at 2 fps is the still at 0.5 s, bit for bit; frame 3 is past the last key and equals 1.5 s.
    EXPECT_EQ(render(dir, "t05.png", kCard + animated + std::vector<std::string>{"--time", "0.5"}).rgba,
              frames[1].rgba);
    EXPECT_EQ(render(dir, "t15.png", kCard + std::vector<std::string>{"--set", "Size=30"}).rgba,
              frames[3].rgba);
}

TEST(RenderCommand, OnlyEvolutionOrDriftMakesASequenceMove) {
    ScratchFolder dir;
    const struct {
        std::vector<std::string> set;
        bool moves;
    } cases[] = {
        {{}, false},
        {{"--set", "Evolution Speed (rev/sec)=0.5"}, true},
        {{"--set", "Drift X (px/sec)=6"}, true},
    };
    // Grain, because evolution turns the noise; a plain dot grid has nothing for it to move.
    const std::vector<std::string> grain = {"--set", "Pattern=Grain"};
    for (const auto& c : cases) {
        const Outcome o = run(dir, std::vector<std::string>{"render", "-o", dir.file("m.####.png"), "--frames",
                                                             "0-1", "--fps", "4"} +
                                       kCard + grain + c.set);
        ASSERT_EQ(o.status, 0) << o.err;
        const Raster a = read_image(dir.file("m.0000.png"));
        const Raster b = read_image(dir.file("m.0001.png"));
        if (c.moves)
            EXPECT_GT(mean_abs_difference(a, b), 0.002) << (c.set.empty() ? "none" : c.set[1]);
        else
            EXPECT_EQ(a.rgba, b.rgba) << "a still effect changed between frames";
    }
}

TEST(RenderCommand, APresetFillsTheColoursAsTheEffectDefinesThem) {
    ScratchFolder dir;
    const Raster preset =
        render(dir, "preset.png", kCard + std::vector<std::string>{"--set", "Color Preset=Newsprint"});
    const Raster by_hand =
        render(dir, "hand.png",
               kCard + std::vector<std::string>{"--set", "Ink 1=#1C1B19", "--set", "Ink 2=#8C2F1B", "--set",
                                                "Ink 3=#3F5E73", "--set", "Ink 4=#C9A227", "--set",
                                                "Paper=#EFE8D8", "--set", "Edge Color=#8C2F1B"});
    const Raster plain = render(dir, "plain.png", kCard);
    EXPECT_EQ(preset.rgba, by_hand.rgba);
    EXPECT_GT(mean_abs_difference(preset, plain), 0.01);
    // A later colour change wins over the preset.
    const Raster overridden =
        render(dir, "over.png",
               kCard + std::vector<std::string>{"--set", "Color Preset=Newsprint", "--set", "Paper=#FFFFFF"});
    EXPECT_GT(mean_abs_difference(overridden, preset), 0.01);
}

TEST(RenderCommand, AProjectWithMasksRendersAndTheCommandLineOverridesIt) {
    ScratchFolder dir;
    dir.write("p.json", R"({
        "output": "masked.png",
        "test_card": {"width": 96, "height": 64},
        "masks": [{"name": "Box", "mode": "Add",
                   "vertices": [[20, 14], {"point": [76, 14], "out": [10, 10]}, [76, 50], [20, 50]]}],
        "params": {"Feather": 8, "Clip to Shape": true, "Size": 8}
    })");
    const Outcome o = run(dir, {"render", dir.file("p.json"), "-q"});
    ASSERT_EQ(o.status, 0) << o.err;
    const Raster masked = read_image(dir.file("masked.png"));
    ASSERT_EQ(masked.width, 96);
    const Raster unmasked = render(dir, "unmasked.png", {dir.file("p.json"), "--set", "Use Masks=Off"});
    EXPECT_GT(mean_abs_difference(masked, unmasked), 0.01);
    // Clipped to the box: its outside corner is transparent, its middle is not.
    EXPECT_EQ(masked.pixel(2, 60)[3], 0.0f);
    EXPECT_GT(masked.pixel(48, 32)[3], 0.0f);
}
