// Which files a run may write: never one of its inputs or another of its outputs, a project only inside
// its own folder, and a stopped sequence finished with --continue.
#include "imageio/image_io.h"

#include "command_runner.h"
#include "scratch_folder.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <filesystem>
#include <map>

using ::testing::HasSubstr;

namespace fs = std::filesystem;

namespace {

// Every file of the folder (links as their targets' bytes) by name: what a refused run must leave alone.
std::map<std::string, std::string> contents(const ScratchFolder& dir) {
    std::map<std::string, std::string> all;
    for (const auto& e : fs::recursive_directory_iterator(dir.path()))
        if (e.is_regular_file())
            all[fs::relative(e.path(), dir.path()).string()] =
                dir.read(fs::relative(e.path(), dir.path()).string());
    return all;
}

}  // namespace

TEST(OutputFiles, AnOutputThatIsAnInputOrAnotherOutputIsRefusedBeforeRendering) {
    ScratchFolder dir;
    ASSERT_FALSE(render(dir, "a.png", kCard).rgba.empty());
    ASSERT_FALSE(render(dir, "f01.png", kCard).rgba.empty());
    ASSERT_FALSE(render(dir, "f02.png", kCard).rgba.empty());
    fs::create_symlink("a.png", dir.file("sym.png"));
    fs::create_hard_link(dir.file("a.png"), dir.file("hard.png"));
    fs::create_directory(dir.file("real"));
    fs::create_directory_symlink("real", dir.file("alias"));
    dir.write("m.json", R"({"masks": [{"name": "Box", "vertices": [[0,0],[40,0],[40,40]]}]})");
    dir.write("p.json", R"({"test_card": {"width": 32, "height": 32}, "masks": "m.json"})");
    const auto f = [&](const char* name) { return dir.file(name); };
    // The name a run spells differently from the file it means: "./a.png" beside "/tmp/.../a.png".
    const std::string dotted = (dir.path() / "." / "a.png").string();
    const struct {
        std::vector<std::string> args;
        std::string output, input;
    } cases[] = {
        {{"render", f("a.png"), "-o", dotted}, dotted, f("a.png")},
        {{"render", f("sym.png"), "-o", f("a.png")}, f("a.png"), f("sym.png")},
        {{"render", f("a.png"), "-o", f("hard.png")}, f("hard.png"), f("a.png")},
        {{"render", f("f##.png"), "-o", f("f##.png"), "--frames", "1-2"}, f("f01.png"), f("f01.png")},
        {{"render", f("a.png"), "-o", f("b.png"), "--save-project", dotted}, dotted, f("a.png")},
        {{"render", f("a.png"), "-o", f("b.png"), "--save-project", f("b.png")}, f("b.png"), f("b.png")},
        {{"render", f("p.json"), "-o", f("b.png"), "--save-project", f("p.json")}, f("p.json"), f("p.json")},
        {{"render", f("p.json"), "-o", f("b.png"), "--save-project", f("m.json")}, f("m.json"), f("m.json")},
        {{"render", "-o", f("b.png"), "--mask", f("m.json"), "--save-project", f("m.json")},
         f("m.json"),
         f("m.json")},
        {{"render", "--like", f("a.png"), "-o", f("sym.png")}, f("sym.png"), f("a.png")},
        // Neither file exists yet: the same place through a linked folder.
        {{"render", f("a.png"), "-o", f("alias/new.png"), "--save-project", f("real/new.png")},
         f("real/new.png"),
         f("alias/new.png")},
        {{"info", f("a.png"), "--save-project", f("hard.png")}, f("hard.png"), f("a.png")},
    };
    const auto before = contents(dir);
    for (const auto& c : cases) {
        std::vector<std::string> args = c.args;
        if (args[0] == "render") args.push_back("-q");
        const Outcome o = run(dir, args);
        EXPECT_EQ(o.status, 2) << c.args[1] << " -> " << c.output;
        EXPECT_THAT(o.err, HasSubstr(c.output + " is the same file as ")) << c.args[1];
        EXPECT_THAT(o.err, HasSubstr(c.input + "; choose another name")) << c.args[1];
        EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
        EXPECT_EQ(contents(dir), before)
            << "a refused run wrote nothing: " << c.args[1] << " -> " << c.output;
    }
    // Different files that look alike are fine: a sequence read from one pattern and written to another.
    const Outcome apart = run(dir, {"render", "-q", f("f##.png"), "-o", f("g##.png"), "--frames", "1-2"});
    EXPECT_EQ(apart.status, 0) << apart.err;
}

TEST(OutputFiles, AProjectWritesOnlyInsideItsOwnFolder) {
    ScratchFolder dir;
    fs::create_directories(dir.file("proj/sub"));
    fs::create_directory(dir.file("elsewhere"));
    fs::create_directory_symlink("../elsewhere", dir.file("proj/link"));
    const auto project = [&](const std::string& output) {
        dir.write("proj/p.json",
                  R"({"test_card": {"width": 32, "height": 32}, "output": ")" + output + "\"}");
        return dir.file("proj/p.json");
    };
    const std::string outside = dir.file("elsewhere/x.png");
    for (const std::string& output : {std::string("../elsewhere/x.png"), outside, std::string("link/x.png"),
                                      std::string("sub/../../elsewhere/x.png")}) {
        const Outcome o = run(dir, {"render", "-q", project(output)});
        EXPECT_EQ(o.status, 1) << output;
        EXPECT_EQ(o.err, "dotwright: " + dir.file("proj/p.json") + ": the output " + outside +
                             " lies outside the project's folder " + dir.file("proj") +
                             "; name the output with -o, or give --allow-outside to write it there\n")
            << output;
        EXPECT_FALSE(fs::exists(outside)) << output;
    }
    // A sequence is checked frame by frame before the first is written.
    fs::create_directory_symlink("../elsewhere", dir.file("proj/f02"));
    fs::create_directory(dir.file("proj/f01"));
    dir.write("proj/seq.json",
              R"({"test_card": {"width": 32, "height": 32}, "output": "f##/x.png", "frames": "1-2"})");
    const Outcome seq = run(dir, {"render", "-q", dir.file("proj/seq.json")});
    EXPECT_EQ(seq.status, 1);
    EXPECT_THAT(seq.err, HasSubstr(outside + " lies outside"));
    EXPECT_FALSE(fs::exists(dir.file("proj/f01/x.png")));

    // Inside the folder, by a relative or an absolute name; the user's -o or --allow-outside go anywhere.
    EXPECT_EQ(run(dir, {"render", "-q", project("sub/y.png")}).status, 0);
    EXPECT_TRUE(fs::exists(dir.file("proj/sub/y.png")));
    EXPECT_EQ(run(dir, {"render", "-q", project(dir.file("proj/z.png"))}).status, 0);
    EXPECT_TRUE(fs::exists(dir.file("proj/z.png")));
    EXPECT_EQ(
        run(dir, {"render", "-q", project("../elsewhere/x.png"), "-o", dir.file("elsewhere/o.png")}).status,
        0);
    EXPECT_TRUE(fs::exists(dir.file("elsewhere/o.png")));
    EXPECT_EQ(run(dir, {"render", "-q", project("../elsewhere/x.png"), "--allow-outside"}).status, 0);
    EXPECT_TRUE(fs::exists(outside));

    // The settings an image records never choose where a run writes.
    WriteOptions planted;
    planted.settings = R"({"dotwright": 1, "test_card": {"width": 32, "height": 32}, "output": ")" +
                       dir.file("elsewhere/planted.png") + "\"}";
    write_image(dir.file("look.png"), read_image(outside), OutputDepth::U8, planted);
    const Outcome like = run(dir, {"render", "-q", "--like", dir.file("look.png")});
    EXPECT_EQ(like.status, 2);
    EXPECT_THAT(like.err, HasSubstr("no output file"));
    EXPECT_FALSE(fs::exists(dir.file("elsewhere/planted.png")));
}

TEST(OutputFiles, ContinueKeepsFramesThatRecordTheSameSettingsAndStopsAtOtherOnes) {
    ScratchFolder dir;
    const std::string pattern = dir.file("f##.png");
    const std::vector<std::string> look = {"render", "--card-size", "32x32", "--set",
                                           "Size=8", "-o",          pattern};
    const Outcome first = run(dir, look + std::vector<std::string>{"-q", "--frames", "1-3"});
    ASSERT_EQ(first.status, 0) << first.err;
    // A stopped run: frame 2 is missing, and frame 1 is marked (blank pixels, the settings it recorded) so
    // that a kept frame can be told from one rendered again.
    fs::remove(dir.file("f02.png"));
    WriteOptions same;
    same.settings = read_image_settings(dir.file("f01.png"));
    ASSERT_FALSE(same.settings.empty());
    write_image(dir.file("f01.png"), Raster(32, 32, SampleDepth::U8), OutputDepth::U8, same);
    const std::string marked = dir.read("f01.png"), third = dir.read("f03.png");

    const Outcome resumed = run(dir, look + std::vector<std::string>{"--frames", "1-4", "--continue"});
    ASSERT_EQ(resumed.status, 0) << resumed.err;
    EXPECT_EQ(resumed.out, "wrote 2 frames to " + pattern + " (kept 2 already there with these settings)\n");
    EXPECT_EQ(dir.read("f01.png"), marked);
    EXPECT_EQ(dir.read("f03.png"), third);
    ASSERT_TRUE(fs::exists(dir.file("f02.png")));
    ASSERT_TRUE(fs::exists(dir.file("f04.png")));
    EXPECT_NE(read_image(dir.file("f02.png")).rgba, read_image(dir.file("f01.png")).rgba);

    // Other settings: the first differing frame is named and nothing is rendered or replaced.
    const auto before = contents(dir);
    const std::vector<std::string> other = {"render", "-q",    "--card-size", "32x32", "--set",     "Size=9",
                                            "-o",     pattern, "--frames",    "1-5",   "--continue"};
    const Outcome changed = run(dir, other);
    EXPECT_EQ(changed.status, 1);
    EXPECT_EQ(changed.err,
              "dotwright: frame 1: " + dir.file("f01.png") +
                  " already exists and records other settings than this render; remove it, or leave "
                  "out --continue to replace it\n");
    EXPECT_EQ(contents(dir), before);
    // A file there that records nothing is not this render's either.
    const Outcome bare =
        run(dir, {"render", "-q", "--card-size", "32x32", "-o", dir.file("bare.png"), "--no-metadata"});
    ASSERT_EQ(bare.status, 0) << bare.err;
    const Outcome unrecorded =
        run(dir, {"render", "-q", "--card-size", "32x32", "-o", dir.file("bare.png"), "--continue"});
    EXPECT_EQ(unrecorded.status, 1);
    EXPECT_THAT(unrecorded.err, HasSubstr("bare.png already exists and records other settings"));
    const Outcome blind = run(dir, {"render", "-q", "--card-size", "32x32", "-o", dir.file("new.png"),
                                    "--continue", "--no-metadata"});
    EXPECT_EQ(blind.status, 2);
    EXPECT_THAT(blind.err, HasSubstr("leave out --no-metadata"));

    // Without --continue every frame is rendered again, as always.
    const Outcome again = run(dir, look + std::vector<std::string>{"-q", "--frames", "1-1"});
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_NE(dir.read("f01.png"), marked);
}
