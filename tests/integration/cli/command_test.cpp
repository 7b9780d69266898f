// The built dotwright command with the real effect module: listing, rendering, sequences, projects and
// the errors a user meets.
#include "imageio/image_io.h"

#include "frontend/json_file.h"
#include "frontend/param_descriptions.h"

#include "command_runner.h"
#include "raw_jpeg.h"
#include "scratch_folder.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <regex>
#include <set>
#include <sstream>

using ::testing::HasSubstr;

namespace {

// The test card as the effect passes it through (blended fully with the original), and the same values
// marked 16-bit and float, for writing as inputs of those depths.
struct OriginalCard {
    // The three hold the same samples; only the depth mark differs.
    Raster u8, u16, f32;
};

// Also leaves card8.png in the folder, which callers use as their 8-bit input. The result is
// checked with EXPECT because the function returns a value.
OriginalCard original_card(const ScratchFolder& dir) {
    OriginalCard c;
    c.u8 = render(dir, "card8.png", kCard + std::vector<std::string>{"--set", "Blend with Original=100"});
    EXPECT_FALSE(c.u8.rgba.empty());
    c.u16 = c.f32 = c.u8;
    c.u16.depth = SampleDepth::U16;
    c.f32.depth = SampleDepth::F32;
    return c;
}

}  // namespace

// Reads the list once as text and once as JSON, and pins the positions, defaults and ranges of
// some parameters. Adding or moving a parameter means updating the count of 69 in both halves and
// the fixed indices used here and in the tests below.
TEST(ParamsCommand, ListsEveryParameterAsTextAndJson) {
    ScratchFolder dir;
    const Outcome text = run(dir, {"params"});
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_THAT(text.out, HasSubstr("69 parameters"));
    EXPECT_THAT(text.out, HasSubstr("- Line Wave Horizontal: "));
    EXPECT_THAT(text.out, HasSubstr("- Crosshatch: "));
    EXPECT_THAT(text.out, HasSubstr("Blend with Original"));

    const Outcome json = run(dir, {"params", "--json"});
    ASSERT_EQ(json.status, 0) << json.err;
    const Json doc = Json::parse(json.out);
    const Json& params = doc["parameters"];
    ASSERT_EQ(params.size(), 69u);
    // The recorded index must equal the position in the array; the lookups by number below rely on
    // it.
    for (std::size_t i = 0; i < params.size(); ++i) EXPECT_EQ(params[i]["index"], i);
    const Json& seed = params[52];
    EXPECT_EQ(seed["name"], "Random Seed");
    EXPECT_EQ(seed["kind"], "integer slider");
    EXPECT_EQ(seed["range"], Json::array({0, 100000}));
    // Defaults are strings even for numeric controls, while the range holds numbers.
    EXPECT_EQ(seed["default"], "1");
    const Json& pattern = params[2];
    EXPECT_EQ(pattern["supervised"], true);
    EXPECT_EQ(pattern["default"], "Grid Dots Angle");
    // The 25 entries include the separator "(-" at index 21, so separators take up an index like
    // any other item.
    ASSERT_EQ(pattern["items"].size(), 25u);
    EXPECT_EQ(pattern["items"][21], "(-");
    EXPECT_EQ(params[9]["group"], "Pattern Options");
    EXPECT_EQ(params[3]["default"], "Black on White");
    EXPECT_EQ(params[49]["default"], "#E8402A");
    // The header control, named after the maker, is shown but holds nothing to set.
    EXPECT_EQ(params[1]["display_only"], true);
    // The key is left out for ordinary controls, not written as false.
    EXPECT_FALSE(params[2].contains("display_only"));
    EXPECT_THAT(text.out, HasSubstr("    1  Orrelcode (custom control, display only)\n       cannot be set\n"));

    // Each control and popup item says what it does; the separator has no phrase.
    for (const Json& p : params) {
        const std::string kind = p["kind"];
        if (kind == "layer" || kind == "group end") continue;
        // A missing key reads as an empty string. The second check is needed because the first
        // would pass if the lookup and the output were both empty.
        EXPECT_EQ(p.value("description", ""), control_description(p["name"].get<std::string>())) << p["name"];
        EXPECT_NE(p.value("description", ""), "") << p["name"];
        if (kind != "popup") continue;
        // Fatal, because the loop below indexes both arrays together and the const operator[] of
        // the JSON type does not check bounds.
        ASSERT_EQ(p["item_descriptions"].size(), p["items"].size()) << p["name"];
        for (std::size_t i = 0; i < p["items"].size(); ++i)
            EXPECT_EQ(p["item_descriptions"][i] == "", p["items"][i] == "(-") << p["name"] << " " << p["items"][i];
    }
    // Ties a phrase to its position: index 9 of the popup must be Petroglyph, so a list shifted by
    // one fails here even though its length is right.
    EXPECT_EQ(pattern["item_descriptions"][9], item_description("Pattern", "Petroglyph"));
}

// Lines as wide as they look: UTF-8 characters, not bytes.
std::size_t widest_line(const std::string& text) {
    std::size_t widest = 0, chars = 0;
    for (unsigned char c : text) {
        if (c == '\n') {
            widest = std::max(widest, chars);
            chars = 0;
        } else {
            // Bytes of the form 10xxxxxx continue a UTF-8 character and add nothing. "é" is C3 A9:
            // the first byte counts 1, the second 0.
            chars += (c & 0xC0) != 0x80;
        }
    }
    // The last line may lack a line break, so its count is compared here.
    return std::max(widest, chars);
}

// The text with every run of spaces and line breaks made one space: what a wrapped paragraph reads as.
std::string joined(const std::string& text) {
    return std::regex_replace(text, std::regex("\\s+"), " ");
}

TEST(ParamsCommand, TextWrapsToTheTerminalWidthWithEachDescription) {
    ScratchFolder dir;
    // Not a terminal: 80 columns.
    const Outcome plain = run(dir, {"params"});
    ASSERT_EQ(plain.status, 0) << plain.err;
    // run captures stdout in a file, so the command sees no terminal and has to fall back to 80.
    EXPECT_LE(widest_line(plain.out), 80u);

    for (const char* columns : {"50", "132"}) {
        ::setenv("COLUMNS", columns, 1);
        // The child inherits COLUMNS from this process. The variable is removed straight after the
        // run, so that later runs in this process do not wrap to it.
        const Outcome text = run(dir, {"params", "--set", "Pattern=Grain"});
        ::unsetenv("COLUMNS");
        ASSERT_EQ(text.status, 0) << text.err;
        EXPECT_LE(widest_line(text.out), std::size_t(std::atoi(columns))) << columns;
        // Both sides of the comparisons below go through joined, so they hold wherever a width of
        // 50 or 132 happens to break the lines.
        const std::string all = joined(text.out);
        // The description follows its control's facts; the items follow with their phrases.
        EXPECT_THAT(all, HasSubstr("5 Size (float slider) 1 .. 2000 (slider 3 .. 80), default 16.0 " +
                                   joined(control_description("Size"))));
        EXPECT_THAT(all, HasSubstr("- Petroglyph: " + joined(item_description("Pattern", "Petroglyph"))));
        // The element controls are disabled for a pattern without elements; the distortion is not.
        EXPECT_THAT(all, HasSubstr("11 items, default Auto (Pattern), disabled "));
        // The description follows the default directly, which leaves no room for the ", disabled"
        // that the line above expects of the element control.
        EXPECT_THAT(all, HasSubstr("0% .. 1000% (slider 0% .. 300%), default 100% How strongly"));
    }
}

TEST(ParamsCommand, TheParametersDocumentIsItsMarkdownOutput) {
    ScratchFolder dir;
    // Compared byte for byte with the document in the source tree, which is read in binary mode so
    // that line endings are not translated. A changed parameter text therefore needs the document
    // built again.
    const Outcome md = run(dir, {"params", "--markdown"});
    ASSERT_EQ(md.status, 0) << md.err;
    std::ifstream in(std::string(DW_SOURCE_DIR) + "/docs/parameters.md", std::ios::binary);
    const std::string doc{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_EQ(doc, md.out) << "docs/parameters.md is stale: build the docs_parameters target";

    // Every picture it shows is there; each pattern and element shape has one.
    const std::regex picture(R"(!\[([^\]]*)\]\(images/([^)]+)\))");
    // Collects the alternative texts, which have the form "Name=Item", for the lookup below. The
    // second group of the expression is the file name under docs/images.
    std::set<std::string> shown;
    for (auto it = std::sregex_iterator(doc.begin(), doc.end(), picture); it != std::sregex_iterator(); ++it) {
        shown.insert((*it)[1]);
        EXPECT_TRUE(std::filesystem::is_regular_file(std::string(DW_SOURCE_DIR) + "/docs/images/" + (*it)[2].str()))
            << (*it)[2] << " is missing: build the docs_images target";
    }
    const Json params = Json::parse(run(dir, {"params", "--json"}).out)["parameters"];
    // Parameters 2 and 9 are the popups whose items need a picture. For the item Petroglyph of
    // Pattern, the document must show a picture with the text "Pattern=Petroglyph".
    for (const int index : {2, 9})
        for (const Json& item : params[index]["items"]) {
            if (item == "(-") continue;
            EXPECT_TRUE(shown.count(params[index]["name"].get<std::string>() + "=" + item.get<std::string>()))
                << item;
        }
}

// Every failure names what is at fault, exits non-zero, and leaves an existing output as it was.
TEST(RenderErrors, NameTheFaultExitNonZeroAndKeepTheOutput) {
    ScratchFolder dir;
    dir.write("bad.json", "{\n  \"params\": {\"Size\": 12,}\n}\n");
    dir.write("masks.json", "{\"masks\": [ {\"vertices\": [[0,0], [5,5]] ]}");
    dir.write("notes.png", "not a picture");
    // Files that start as the real thing and stop early.
    dir.write("cut.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0", 18));
    // The explicit length keeps the NUL bytes, at which a bare literal would end: 8 bytes of
    // header and the 4 of "chan" make 12.
    dir.write("cut.exr", std::string("\x76\x2f\x31\x01\x02\0\0\0chan", 12));
    dir.write("empty.jpg", "");
    dir.write("with-input.json", "{\"input\": \"notes.png\"}");
    // A JPEG cut off inside its scan, a TIFF whose strip lies past the end, a WebP with a damaged header.
    {
        // A pattern that repeats after 97 samples, so the files hold varied data and a cut at two
        // thirds falls inside them.
        Raster card(24, 16, SampleDepth::U8);
        for (std::size_t i = 0; i < card.rgba.size(); ++i) card.rgba[i] = float(i % 97) / 96.0f;
        write_image(dir.file("whole.jpg"), card, OutputDepth::U8);
        write_image(dir.file("whole.tif"), card, OutputDepth::U8);
        write_image(dir.file("whole.webp"), card, OutputDepth::U8);
        for (const char* name : {"whole.jpg", "whole.tif", "whole.webp"}) {
            const std::string bytes = dir.read(name);
            // name + 5 skips "whole", so whole.jpg becomes cut.jpg with the first two thirds of
            // its bytes.
            dir.write(std::string("cut") + (name + 5), bytes.substr(0, bytes.size() * 2 / 3));
            // The whole files must go, because the listing at the end of the test names each file
            // that may remain.
            std::filesystem::remove(dir.file(name));
        }
    }
    const std::string keep = dir.file("keep.png");
    // Each case gives the arguments after "render -o keep.png", the pieces the message must
    // contain, and the exit status. The status is 1 unless the case says 2, which stands for a
    // mistake in the command line itself.
    const struct {
        std::vector<std::string> args;
        std::vector<std::string> expect;
        int status = 1;
    } cases[] = {
        {kCard + std::vector<std::string>{"--set", "Sise=4"}, {"unknown parameter \"Sise\"", "did you mean \"Size\""}},
        {kCard + std::vector<std::string>{"--set", "Pattern=Crosshatc"},
         {"\"Pattern\": no item \"Crosshatc\"", "\"Grid\"", "\"Crosshatch\"", "\"Spiral\""}},
        {kCard + std::vector<std::string>{"--set", "Size=5000"}, {"\"Size\": \"5000\" is out of range 1 .. 2000"}},
        {kCard + std::vector<std::string>{"--set", "Ink 1=red"}, {"\"Ink 1\": \"red\" is not a colour of the form #RRGGBB"}},
        {kCard + std::vector<std::string>{"--set", "Pattern Options=3"}, {"\"Pattern Options\" is a group start"}},
        {kCard + std::vector<std::string>{"--set", "Orrelcode=1"}, {"\"Orrelcode\" is a custom control and holds no value"}},
        {kCard + std::vector<std::string>{"--set", "Size=4@0;8@0"}, {"\"Size\": two keyframes at 0 s"}},
        {kCard + std::vector<std::string>{"--set", "Mask=Oval"},
         {"\"Mask\": no mask \"Oval\" on the layer (the layer has no masks; add them with --mask)"}},
        {kCard + std::vector<std::string>{"--set", "Size"}, {"--set \"Size\" is not of the form \"Name=Value\""}},
        {{dir.file("missing.png")}, {dir.file("missing.png") + ": cannot open"}},
        {{dir.file("notes.png")}, {dir.file("notes.png") + ": not an image file that dotwright reads"}},
        {{dir.file("empty.jpg")}, {dir.file("empty.jpg") + ": the file is empty"}},
        {{dir.file("cut.png")}, {dir.file("cut.png") + ": "}},
        {{dir.file("cut.exr")}, {dir.file("cut.exr") + ": "}},
        {{dir.file("cut.jpg")}, {dir.file("cut.jpg") + ": Premature end of JPEG file"}},
        {{dir.file("cut.tif")}, {dir.file("cut.tif") + ": "}},
        {{dir.file("cut.webp")}, {dir.file("cut.webp") + ": "}},
        {{dir.file("bad.json")}, {dir.file("bad.json") + ":2:", "malformed JSON"}},
        {kCard + std::vector<std::string>{"--mask", dir.file("masks.json")}, {dir.file("masks.json") + ":1:", "malformed JSON"}},
        {kCard + std::vector<std::string>{"--depth", "12"}, {"--depth \"12\" is not a PNG depth (PNG stores 8 or 16)"}},
        {kCard + std::vector<std::string>{"--downsample", "0"}, {"downsample \"0\""}},
        {kCard + std::vector<std::string>{"--quality", "80"}, {"--quality applies to JPEG and WebP files, not to PNG"}},
        {kCard + std::vector<std::string>{"--module", dir.file("none.so")}, {dir.file("none.so")}},
        // Mistakes in the command line itself: status 2.
        {kCard + std::vector<std::string>{"--frames", "1-3"}, {"needs a #### frame pattern"}},
        {kCard + std::vector<std::string>{"--frames", "-2-3"}, {"--frames: frame range \"-2-3\" has a negative frame"}, 2},
        {kCard + std::vector<std::string>{"--frames", "5-2"}, {"--frames: frame range \"5-2\" ends before it starts"}, 2},
        {{dir.file("notes.png"), "--card-size", "64x64"}, {"--card-size describes the test card"}, 2},
        {{dir.file("with-input.json"), "--card-depth", "16"}, {"--card-depth describes the test card"}, 2},
        {{dir.file("notes.png"), dir.file("cut.png")}, {"the following argument was not expected: " + dir.file("cut.png")}, 2},
        {kCard + std::vector<std::string>{"-o", dir.file("again.png")}, {"--output is given 2 times; give it once"}, 2},
        {kCard + std::vector<std::string>{"--no-such-option"}, {"--no-such-option"}, 2},
        {kCard + std::vector<std::string>{"--set"}, {"--set: 1 required \"NAME=VALUE\" missing"}, 2},
    };
    for (const auto& c : cases) {
        // Written anew for each case, so damage done by one case cannot carry over into the next.
        dir.write("keep.png", "earlier output");
        // The output option is already there, so the case that brings its own -o gives it twice,
        // as its message expects.
        const Outcome o = run(dir, std::vector<std::string>{"render", "-o", keep} + c.args);
        // The last argument serves as the label, so a case needs at least one.
        const std::string label = c.args.back();
        EXPECT_EQ(o.status, c.status) << label << ": " << o.err;
        for (const auto& e : c.expect) EXPECT_THAT(o.err, HasSubstr(e)) << label;
        // One sentence on one line, starting with the command's name.
        EXPECT_THAT(o.err, ::testing::StartsWith("dotwright: ")) << label;
        // The message must end in a line break and contain no other, so exactly one is counted.
        EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << label << ": " << o.err;
        EXPECT_EQ(dir.read("keep.png"), "earlier output") << label;
    }
    // Mistakes found before there is anything to render. The expected text must follow the
    // command's name directly, so it is matched as a prefix and not just somewhere in the message.
    const struct {
        std::vector<std::string> args;
        const char* expect;
    } usage[] = {
        {{"render", "--card-size", "32x32"}, "no output file: give -o OUT.png"},
        {{"bogus"}, "unknown command \"bogus\" (the commands are render, params, header, info, presets and studio;"},
        {{"help", "bogus"}, "help for \"bogus\": no such command (the commands are render, params, header, info, "
                            "presets and studio)"},
        {{}, "a subcommand is required"},
        {{"info"}, "image is required"},
    };
    for (const auto& u : usage) {
        const Outcome o = run(dir, u.args);
        EXPECT_EQ(o.status, 2) << u.expect;
        EXPECT_THAT(o.err, ::testing::StartsWith("dotwright: " + std::string(u.expect))) << o.err;
    }
    // "help" is the program's or a command's --help; every command is listed.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"help"}, {"help", "studio"}}) {
        // Help that was asked for goes to stdout with status 0, unlike the usage errors above,
        // which go to stderr with status 2.
        const Outcome help = run(dir, args);
        EXPECT_EQ(help.status, 0) << help.err;
        EXPECT_THAT(help.out, HasSubstr("studio")) << args.size();
    }
    const Outcome other = run(dir, {"render", "-o", dir.file("x.bmp")});
    EXPECT_NE(other.status, 0);
    EXPECT_THAT(other.err, HasSubstr(dir.file("x.bmp") + ": unsupported image type \".bmp\" (use .png, .exr, .jpg, .tif or .webp)"));
    // The missing folder must be reported, not created; the listing below would show a new one.
    const Outcome folder = run(dir, std::vector<std::string>{"render", "-o", dir.file("no/such/out.png")} + kCard);
    EXPECT_NE(folder.status, 0);
    EXPECT_THAT(folder.err, HasSubstr(dir.file("no/such/out.png") + ": the folder "));
    EXPECT_THAT(folder.err, HasSubstr("does not exist"));
    // Nothing but the files the test made is left behind.
    EXPECT_EQ(dir.listing(), (std::vector<std::string>{"bad.json", "cut.exr", "cut.jpg", "cut.png", "cut.tif", "cut.webp",
                                                       "empty.jpg", "keep.png", "masks.json", "notes.png",
                                                       "with-input.json"}));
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
    // Samples run from 0 to 1, so this asks for a mean change of 2 percent of the full range.
    EXPECT_GT(mean_abs_difference(full, original), 0.02);

    // A single number divides both sides: 96 x 64 becomes 48 x 32. The form 4x1 below divides the
    // width by 4 and leaves the height, giving 24 x 64.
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
    const OriginalCard card = original_card(dir);
    const Raster& card8 = card.u8;
    // Both files carry the samples of the 8-bit card, so the three renders start from the same
    // picture and differ only in the depth they are stored and computed in.
    write_image(dir.file("card16.png"), card.u16, OutputDepth::U16);
    write_image(dir.file("cardf.exr"), card.f32, OutputDepth::Float);

    // No --depth is given, so out16.png has to become 16-bit because of its input; out8.png has
    // the same file type and must stay 8-bit.
    const Raster out8 = render(dir, "out8.png", {dir.file("card8.png")});
    const Raster out16 = render(dir, "out16.png", {dir.file("card16.png")});
    const Raster outf = render(dir, "outf.exr", {dir.file("cardf.exr")});
    EXPECT_EQ(out8.depth, SampleDepth::U8);
    EXPECT_EQ(out16.depth, SampleDepth::U16);
    EXPECT_EQ(outf.depth, SampleDepth::F32);
    EXPECT_GT(mean_abs_difference(out8, card8), 0.02);
    // mean_abs_difference returns 1e9 for rasters that are empty or differ in size, so a failed
    // render cannot meet an upper bound like this one.
    EXPECT_LT(mean_abs_difference(out16, out8), 0.01);
    EXPECT_LT(mean_abs_difference(outf, out8), 0.01);

    // --depth overrides the default of the file type.
    EXPECT_EQ(render(dir, "o.exr", {dir.file("card8.png"), "--depth", "float"}).depth, SampleDepth::F32);
    EXPECT_EQ(render(dir, "o16.png", {dir.file("card8.png"), "--depth", "16"}).depth, SampleDepth::U16);
}

TEST(RenderCommand, ASequenceRendersEachFrameAtItsOwnTime) {
    ScratchFolder dir;
    // At 2 frames per second, frames 0 to 3 fall at 0, 0.5, 1.0 and 1.5 s. The first lies on the
    // first key and the last on the second, so Size changes across each step.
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
    // Starts at 1 because each frame is compared with the one before it.
    for (std::size_t i = 1; i < frames.size(); ++i)
        EXPECT_GT(mean_abs_difference(frames[i], frames[i - 1]), 0.005) << "frame " << i << " did not change";
    // Frame 1 at 2 fps is the still at 0.5 s, bit for bit; frame 3 is past the last key and equals 1.5 s.
    EXPECT_EQ(render(dir, "t05.png", kCard + animated + std::vector<std::string>{"--time", "0.5"}).rgba,
              frames[1].rgba);
    // This still has no keys at all. Matching frame 3 exactly shows that the animation arrives at
    // the value of its last key.
    EXPECT_EQ(render(dir, "t15.png", kCard + std::vector<std::string>{"--set", "Size=30"}).rgba,
              frames[3].rgba);
}

TEST(RenderCommand, AnInputSequenceWithoutFramesTakesItsRangeFromTheFiles) {
    ScratchFolder dir;
    // Makes the inputs in.0003.png to in.0005.png; numbering that starts at 3 shows that the range
    // is read from the names and not counted from 0.
    ASSERT_EQ(run(dir, std::vector<std::string>{"render", "-q", "-o", dir.file("in.####.png"), "--frames", "3-5"} + kCard)
                  .status,
              0);
    // The output keeps the input's frame numbers but pads them to its own pattern, so in.0003.png
    // becomes out.03.png.
    const Outcome o = run(dir, {"render", dir.file("in.####.png"), "-o", dir.file("out.##.png")});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_THAT(o.out, HasSubstr("wrote 3 frames"));
    for (const char* name : {"out.03.png", "out.04.png", "out.05.png"})
        EXPECT_TRUE(std::filesystem::exists(dir.file(name))) << name;
    // A gap names the first missing frame; no file names no range.
    std::filesystem::remove(dir.file("in.0004.png"));
    // With frame 4 gone, the names still span 3 to 5. The command must refuse instead of rendering
    // the two files that remain.
    const Outcome gap = run(dir, {"render", dir.file("in.####.png"), "-o", dir.file("gap.##.png")});
    EXPECT_EQ(gap.status, 1);
    EXPECT_THAT(gap.err, HasSubstr(dir.file("in.####.png") + ": frames 3-5 are there but " + dir.file("in.0004.png") +
                                   " is missing; give --frames for the part to render"));
    const Outcome none = run(dir, {"render", dir.file("none.####.png"), "-o", dir.file("x.##.png")});
    EXPECT_EQ(none.status, 1);
    EXPECT_THAT(none.err, HasSubstr(dir.file("none.####.png") + ": no file matches the frame pattern"));
}

TEST(RenderCommand, ALengthGivenAsAShareOfTheFrameIsThatManyPixels) {
    ScratchFolder dir;
    const std::string photo = std::string(DW_SOURCE_DIR) + "/examples/coffee.png";  // 600 x 400
    // The share is taken of the height, which is also the shorter side in these frames: 2.5% of
    // 400 is 10 pixels, 4% and 8% of 400 are 16 and 32, and 4% and 0.5% of 450 are 18 and 2.25.
    const struct {
        std::vector<std::string> share, pixels;
    } cases[] = {
        {{photo, "--set", "Size=2.5%"}, {photo, "--set", "Size=10"}},
        {{photo, "--set", "Size=4%@0;8%@1", "--time", "0.5"}, {photo, "--set", "Size=16@0;32@1", "--time", "0.5"}},
        {{"--card-size", "800x450", "--set", "Size=4%", "--set", "Misregistration=0.5%"},
         {"--card-size", "800x450", "--set", "Size=18", "--set", "Misregistration=2.25"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(render(dir, "share.png", c.share).rgba, render(dir, "pixels.png", c.pixels).rgba) << c.share[2];
        // Recorded as pixels: the look travels to a frame of another size unchanged.
        EXPECT_EQ(run(dir, {"info", "--json", dir.file("share.png")}).out.find("%\""), std::string::npos);
    }
    // An angle is not a length, so a share of the frame has no meaning for it and the render must
    // fail.
    const Outcome angle = run(dir, {"render", "-o", dir.file("x.png"), "--set", "Angle=5%"});
    EXPECT_EQ(angle.status, 1);
}

TEST(RenderCommand, OnlyEvolutionOrDriftMakesASequenceMove) {
    ScratchFolder dir;
    // The case with no settings is the control: time alone must not change the picture. At 4
    // frames per second the two frames are 0.25 s apart, so the drift of 6 px/sec shifts the
    // pattern by 1.5 pixels.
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
        // The cases write to the same names, so the frames are read before the next case replaces
        // them.
        const Raster a = read_image(dir.file("m.0000.png"));
        const Raster b = read_image(dir.file("m.0001.png"));
        // Moving cases need only a small mean change, but the still case must match bit for bit.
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
    // Spells out the six colours that the preset has to fill in. If the effect's Newsprint colours
    // change, these have to change with them.
    const Raster by_hand =
        render(dir, "hand.png",
               kCard + std::vector<std::string>{"--set", "Ink 1=#1C1B19", "--set", "Ink 2=#8C2F1B", "--set",
                                                "Ink 3=#3F5E73", "--set", "Ink 4=#C9A227", "--set",
                                                "Paper=#EFE8D8", "--set", "Edge Color=#8C2F1B"});
    const Raster plain = render(dir, "plain.png", kCard);
    EXPECT_EQ(preset.rgba, by_hand.rgba);
    // Without this check, the equality above would also hold if neither the preset nor the single
    // colours had any effect.
    EXPECT_GT(mean_abs_difference(preset, plain), 0.01);
    // A later colour change wins over the preset.
    const Raster overridden =
        render(dir, "over.png",
               kCard + std::vector<std::string>{"--set", "Color Preset=Newsprint", "--set", "Paper=#FFFFFF"});
    EXPECT_GT(mean_abs_difference(overridden, preset), 0.01);
}

TEST(RenderCommand, AProjectWithMasksRendersAndTheCommandLineOverridesIt) {
    ScratchFolder dir;
    // The project names its own output without a folder, and the picture is read below from the
    // folder that holds p.json. The second vertex also covers the longer form, a point with an
    // outgoing tangent.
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
    // Runs the same project with another output and one parameter changed. The -o that render adds
    // must win over "masked.png", and --set over the project's parameters.
    const Raster unmasked = render(dir, "unmasked.png", {dir.file("p.json"), "--set", "Use Masks=Off"});
    EXPECT_GT(mean_abs_difference(masked, unmasked), 0.01);
    // Clipped to the box: its outside corner is transparent, its middle is not.
    EXPECT_EQ(masked.pixel(2, 60)[3], 0.0f);
    // (48, 32) is the middle of the box that spans 20 to 76 and 14 to 50. The corner pixel (2, 60)
    // lies 18 pixels to the left of it and 10 below, farther than the Feather of 8.
    EXPECT_GT(masked.pixel(48, 32)[3], 0.0f);
}

// Every output format through the command, with the depth the file stores named in the "wrote" line.
TEST(RenderFormats, EachOutputFormatAndDepth) {
    ScratchFolder dir;
    const Raster png = render(dir, "ref.png", kCard);
    ASSERT_FALSE(png.rgba.empty());
    // says is the depth named in the "wrote" line and reads_as the depth after reading back. They
    // can differ: a half EXR comes back as F32, so the stored depth shows only in the printed
    // line.
    const struct {
        const char* name;
        std::vector<std::string> extra;
        const char* says;
        SampleDepth reads_as;
    } cases[] = {
        {"o.tif", {}, "8-bit", SampleDepth::U8},
        {"o16.tif", {"--depth", "16"}, "16-bit", SampleDepth::U16},
        {"of.tif", {"--depth", "float"}, "float", SampleDepth::F32},
        {"o.webp", {}, "8-bit", SampleDepth::U8},
        {"o.jpg", {"--quality", "95"}, "8-bit", SampleDepth::U8},
        {"oh.exr", {}, "half", SampleDepth::F32},
        {"of.exr", {"--depth", "float"}, "float", SampleDepth::F32},
        {"o16.png", {"--depth", "16"}, "16-bit", SampleDepth::U16},
    };
    for (const auto& c : cases) {
        const Outcome o = run(dir, std::vector<std::string>{"render", "-o", dir.file(c.name)} + kCard + c.extra);
        ASSERT_EQ(o.status, 0) << c.name << ": " << o.err;
        // The whole output is compared, so an extra line on stdout fails as well.
        EXPECT_EQ(o.out, "wrote " + dir.file(c.name) + " (96 x 64, " + c.says + ")\n");
        const Raster back = read_image(dir.file(c.name));
        EXPECT_EQ(back.depth, c.reads_as) << c.name;
        // The bound for the other formats is about a quarter of one 8-bit step (1 / 255 is about
        // 0.0039), which leaves room for the finer rounding of the deeper formats but not for a
        // visible change.
        if (std::string(c.name) == "o.jpg")
            EXPECT_LT(mean_abs_difference(back, png), 0.06) << c.name;  // lossy, and flattened on white
        else
            EXPECT_LT(mean_abs_difference(back, png), 1e-3) << c.name;
    }
    // The lossless 8-bit formats hold exactly the PNG's picture.
    EXPECT_EQ(read_image(dir.file("o.tif")).rgba, png.rgba);
    // The case gave no --quality, so WebP has to stay lossless by default for this to hold.
    EXPECT_EQ(read_image(dir.file("o.webp")).rgba, png.rgba);
}

TEST(RenderFormats, InputsOfEveryFormatIncludingRotatedAndCmykJpeg) {
    ScratchFolder dir;
    const OriginalCard card = original_card(dir);
    write_image(dir.file("in16.tif"), card.u16, OutputDepth::U16);
    write_image(dir.file("inf.tif"), card.f32, OutputDepth::Float);
    write_image(dir.file("in.webp"), card.u8, OutputDepth::U8);
    write_image(dir.file("in.jpg"), card.u8, OutputDepth::U8);
    // Written under its true extension first and renamed afterwards, so that the file holds JPEG
    // data under a PNG name.
    std::filesystem::rename(dir.file("in.jpg"), dir.file("jpeg-named.png"));
    const Raster from_png = render(dir, "p.png", {dir.file("card8.png")});
    const struct {
        const char* input;
        SampleDepth depth;
        double within;
    } cases[] = {
        {"in16.tif", SampleDepth::U16, 0.01},
        {"inf.tif", SampleDepth::F32, 0.01},
        {"in.webp", SampleDepth::U8, 0.0},
        {"jpeg-named.png", SampleDepth::U8, 0.05},  // found to be a JPEG by its content
    };
    for (const auto& c : cases) {
        // TIFF is used for the outputs because it can hold 8-bit, 16-bit and float samples, so
        // each input's depth can survive to the check below.
        const Raster out = render(dir, std::string("out-") + c.input + ".tif", {dir.file(c.input)});
        EXPECT_EQ(out.depth, c.depth) << c.input;
        // A bound of 0.0 with "less or equal" demands the exact picture, which is what the
        // lossless WebP input must give.
        EXPECT_LE(mean_abs_difference(out, from_png), c.within) << c.input;
    }

    // A phone photograph taken upright but stored sideways (EXIF orientation 6) renders upright.
    std::vector<unsigned char> sideways;
    // Stored 64 wide and 96 high. Red grows with x from 0 to 252; green and blue grow with y from
    // 0 to 190, so each direction can be recognised after the turn.
    for (int y = 0; y < 96; ++y)
        for (int x = 0; x < 64; ++x)
            for (int c = 0; c < 3; ++c) sideways.push_back((unsigned char)(c == 0 ? x * 4 : y * 2));
    write_raw_jpeg(dir.file("phone.jpg"), 64, 96, 3, sideways, true, 6);
    // Blending fully with the original passes the input through, so the pixels checked below are
    // those of the decoded photograph.
    const Raster upright = render(dir, "phone.png", {dir.file("phone.jpg"), "--set", "Blend with Original=100"});
    EXPECT_EQ(upright.width, 96);
    EXPECT_EQ(upright.height, 64);
    // The stored top row (red ramp, green 0) is the shown right column.
    EXPECT_NEAR(upright.pixel(95, 60)[1], 0.0f, 0.03f);
    // Stored pixel (x, y) is shown at (95 - y, x), so (95, 60) comes from (60, 0). Its red is 60 *
    // 4 = 240, about 0.94, and its green is 0; the margins allow for JPEG loss.
    EXPECT_GT(upright.pixel(95, 60)[0], 0.85f);

    // A CMYK JPEG (Adobe-inverted, as print workflows write them): full cyan has no red.
    std::vector<unsigned char> cmyk;
    // The values are inverted, so 0 is full ink and 255 is none: each pixel is pure cyan without
    // magenta, yellow or black. Read without the inversion, the picture would come out dark
    // instead.
    for (int i = 0; i < 32 * 16; ++i)
        for (unsigned char v : {0, 255, 255, 255}) cmyk.push_back(v);
    write_raw_jpeg(dir.file("print.jpg"), 32, 16, 4, cmyk, false, 0, true);
    const Raster cyan = render(dir, "print.png", {dir.file("print.jpg"), "--set", "Blend with Original=100"});
    // Fatal, because the pixel lookups below need a picture that was really read.
    ASSERT_EQ(cyan.width, 32);
    EXPECT_NEAR(cyan.pixel(16, 8)[0], 0.0f, 0.03f);
    EXPECT_NEAR(cyan.pixel(16, 8)[2], 1.0f, 0.03f);
}

TEST(RenderFormats, InputSequencesOfEveryFormat) {
    ScratchFolder dir;
    const Raster card = original_card(dir).u8;
    const struct {
        const char* ext;
        OutputDepth depth;
    } formats[] = {{"png", OutputDepth::U8}, {"exr", OutputDepth::Half}, {"jpg", OutputDepth::U8},
                   {"tif", OutputDepth::U8}, {"webp", OutputDepth::U8}};
    for (const auto& f : formats) {
        // A single # stands for numbers without padding, so the inputs are named like in.1.png and
        // in.2.png.
        for (int frame : {1, 2}) write_image(dir.file("in." + std::to_string(frame) + "." + f.ext), card, f.depth);
        const Outcome o = run(dir, {"render", dir.file(std::string("in.#.") + f.ext), "-o",
                                    dir.file(std::string("out-") + f.ext + ".##.png"), "--frames", "1-2"});
        ASSERT_EQ(o.status, 0) << f.ext << ": " << o.err;
        // The message repeats the output pattern with its # marks, not the name of one frame.
        EXPECT_EQ(o.out, "wrote 2 frames to " + dir.file(std::string("out-") + f.ext + ".##.png") + "\n");
        EXPECT_TRUE(std::filesystem::exists(dir.file(std::string("out-") + f.ext + ".02.png"))) << f.ext;
    }
    // One frame is "1 frame".
    const Outcome one = run(dir, {"render", dir.file("in.#.png"), "-o", dir.file("one.#.png"), "--frames", "2"});
    EXPECT_EQ(one.out, "wrote 1 frame to " + dir.file("one.#.png") + "\n");

    // A missing frame is found before the first frame renders: nothing is written.
    std::filesystem::remove(dir.file("in.2.tif"));
    // With --frames given, the range is not taken from the files, so the message names the file
    // that cannot be opened and does not suggest a range as it does without the option.
    const Outcome gap = run(dir, {"render", dir.file("in.#.tif"), "-o", dir.file("gap.#.png"), "--frames", "1-2"});
    EXPECT_EQ(gap.status, 1);
    EXPECT_THAT(gap.err, HasSubstr(dir.file("in.2.tif") + ": cannot open"));
    // Frame 1 still has its input, so gap.1.png would exist if the inputs were only checked as
    // their turn came.
    EXPECT_FALSE(std::filesystem::exists(dir.file("gap.1.png")));
}
