// Settings that travel with the image: what a render records, `info`, `render --like`, projects saved
// from a render, and `presets`.
#include "frontend/json_file.h"

#include "command_runner.h"

#include <gmock/gmock.h>

using ::testing::HasSubstr;

namespace {

// A look that exercises what must be recorded: a preset whose colour mode is then set back to its
// default (the preset turns to "Custom" and only the inks remain), keyframes, a mask, a time.
std::vector<std::string> a_look(const ScratchFolder& dir) {
    dir.write("box.json", R"({"masks": [{"name": "Box", "vertices": [[10, 8], [80, 8], {"point": [80, 56], "in": [6, 0], "out": [-6, 0]}, [10, 56]]}]})");
    return {"--card-size", "96x64", "--set", "Color Preset=CMYK Process", "--set", "Color Mode=Single Ink",
            "--set", "Size=6@0;20@1", "--set", "Pattern=Crosshatch", "--set", "Feather=6",
            "--mask", dir.file("box.json"), "--time", "0.5"};
}

}  // namespace

TEST(RecordedSettings, LikeReproducesAnImageBitForBit) {
    ScratchFolder dir;
    const Raster first = render(dir, "first.png", a_look(dir));
    ASSERT_FALSE(first.rgba.empty());
    // Unrecorded, the same settings give another picture: the look is not the default one.
    EXPECT_GT(mean_abs_difference(render(dir, "plain.png", {"--card-size", "96x64"}), first), 0.01);

    const Raster again = render(dir, "again.png", {"--like", dir.file("first.png")});
    EXPECT_EQ(again.rgba, first.rgba);
    EXPECT_EQ(dir.read("again.png"), dir.read("first.png")) << "the same settings record the same file";

    // A --set on top of the recorded look changes just that.
    const Raster bigger = render(dir, "bigger.png", {"--like", dir.file("first.png"), "--set", "Size=30"});
    EXPECT_GT(mean_abs_difference(bigger, first), 0.01);

    // Recorded in a JPEG and a TIFF as well; a photograph's name is recorded and read back.
    const std::string photo = std::string(DW_SOURCE_DIR) + "/examples/coffee.png";
    const Raster direct = render(dir, "photo.png", {photo, "--set", "Color Preset=Newsprint", "--downsample", "4"});
    for (const char* carrier : {"photo.jpg", "photo.tif", "photo.webp", "photo.exr"}) {
        const Outcome o = run(dir, {"render", "-q", photo, "-o", dir.file(carrier), "--set", "Color Preset=Newsprint",
                                    "--downsample", "4"});
        ASSERT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(render(dir, "from-photo.png", {"--like", dir.file(carrier)}).rgba, direct.rgba) << carrier;
    }
}

TEST(RecordedSettings, LikeWithAMovedInputSaysWhereThePathCameFrom) {
    ScratchFolder dir;
    std::filesystem::copy_file(std::string(DW_SOURCE_DIR) + "/examples/coffee.png", dir.file("cup.png"));
    ASSERT_EQ(run(dir, {"render", "-q", dir.file("cup.png"), "-o", dir.file("look.png"), "--downsample", "8"}).status, 0);
    std::filesystem::rename(dir.file("cup.png"), dir.file("moved.png"));
    const Outcome o = run(dir, {"render", "-q", "--like", dir.file("look.png"), "-o", dir.file("again.png")});
    EXPECT_EQ(o.status, 1);
    EXPECT_THAT(o.err, HasSubstr("cup.png: no such file; " + dir.file("look.png") +
                                 " records it as the image it was made from. Give the image to render before --like"));
    // Given, the moved image renders with the recorded look.
    EXPECT_EQ(run(dir, {"render", "-q", dir.file("moved.png"), "--like", dir.file("look.png"), "-o",
                        dir.file("again.png")}).status, 0);
}

TEST(RecordedSettings, InfoShowsWhatAnImageRecordsAndSavesItAsAProject) {
    ScratchFolder dir;
    ASSERT_FALSE(render(dir, "look.png", a_look(dir)).rgba.empty());
    const Outcome text = run(dir, {"info", dir.file("look.png")});
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_THAT(text.out, HasSubstr(dir.file("look.png") + ": PNG, 96 x 64, 8-bit\nrecorded settings:\n"));

    const Outcome json = run(dir, {"info", "--json", dir.file("look.png")});
    ASSERT_EQ(json.status, 0) << json.err;
    const Json doc = Json::parse(json.out);
    const Json& s = doc["settings"];
    EXPECT_EQ(s["time"], 0.5);
    EXPECT_EQ(s["test_card"]["width"], 96);
    EXPECT_EQ(s["masks"][0]["name"], "Box");
    EXPECT_EQ(s["masks"][0]["vertices"][2]["in"], Json::array({6, 0}));
    const Json& params = s["params"];
    EXPECT_EQ(params["Color Preset"], "Custom");  // the colour mode changed after the preset
    EXPECT_EQ(params["Ink 1"], "#00AEEF");
    EXPECT_FALSE(params.contains("Color Mode")) << "a value at its default is left out";
    EXPECT_FALSE(params.contains("Angle"));
    EXPECT_EQ(params["Size"]["keyframes"][1], (Json{{"time", 1.0}, {"value", "20.0"}}));

    // The saved project renders the same picture.
    const Outcome saved = run(dir, {"info", dir.file("look.png"), "--save-project", dir.file("look.json")});
    ASSERT_EQ(saved.status, 0) << saved.err;
    EXPECT_EQ(render(dir, "from-project.png", {dir.file("look.json")}).rgba, read_image(dir.file("look.png")).rgba);
}

TEST(RecordedSettings, ARenderSavesItsProjectAndNoMetadataRecordsNothing) {
    ScratchFolder dir;
    std::vector<std::string> look = a_look(dir);
    look.insert(look.end(), {"--save-project", dir.file("job.json")});
    const Raster rendered = render(dir, "job.png", look);
    ASSERT_FALSE(rendered.rgba.empty());
    const Json project = load_json_file(dir.file("job.json"));
    EXPECT_EQ(project["output"], dir.file("job.png"));
    const Outcome again = run(dir, {"render", dir.file("job.json"), "-o", dir.file("again.png"), "-q"});
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(read_image(dir.file("again.png")).rgba, rendered.rgba);

    ASSERT_FALSE(render(dir, "bare.png", {"--card-size", "32x32", "--no-metadata"}).rgba.empty());
    const Outcome info = run(dir, {"info", dir.file("bare.png")});
    EXPECT_EQ(info.status, 0);
    EXPECT_THAT(info.out, HasSubstr("records no dotwright settings"));
    // The depth as the file stores it: an OpenEXR of halves says half, one of floats float.
    for (const char* depth : {"half", "float"}) {
        const std::string name = std::string(depth) + ".exr";
        ASSERT_EQ(run(dir, {"render", "-q", "--card-size", "16x16", "--depth", depth, "-o", dir.file(name)}).status, 0);
        EXPECT_THAT(run(dir, {"info", dir.file(name)}).out, HasSubstr("OpenEXR, 16 x 16, " + std::string(depth) + "\n"));
        EXPECT_EQ(Json::parse(run(dir, {"info", "--json", dir.file(name)}).out)["depth"], depth);
    }
    const Outcome like = run(dir, {"render", "--like", dir.file("bare.png"), "-o", dir.file("x.png")});
    EXPECT_EQ(like.status, 1);
    EXPECT_EQ(like.err, "dotwright: " + dir.file("bare.png") + ": the image records no dotwright settings\n");
    // A description another program wrote is no settings, for info as for --like.
    WriteOptions scanner;
    scanner.settings = "Scanned at 600 dpi";
    write_image(dir.file("scan.tif"), read_image(dir.file("bare.png")), OutputDepth::U8, scanner);
    const Outcome scan_info = run(dir, {"info", dir.file("scan.tif")});
    EXPECT_THAT(scan_info.out, HasSubstr("records no dotwright settings")) << scan_info.err;
    const Outcome foreign = run(dir, {"render", "--like", dir.file("scan.tif"), "-o", dir.file("x.png")});
    EXPECT_EQ(foreign.status, 1);
    EXPECT_THAT(foreign.err, HasSubstr(dir.file("scan.tif") + ": the image's text field is not dotwright settings"));
    const Outcome both = run(dir, {"render", dir.file("job.json"), "--like", dir.file("job.png"), "-o", dir.file("x.png")});
    EXPECT_EQ(both.status, 2);
    EXPECT_THAT(both.err, HasSubstr("give either a project file or --like IMAGE"));
}

TEST(PresetsCommand, ListsEachPresetAsTheEffectFillsItIn) {
    ScratchFolder dir;
    const Outcome json = run(dir, {"presets", "--json", "-o", dir.file("swatches.png")});
    ASSERT_EQ(json.status, 0) << json.err;
    const Json list = Json::parse(json.out)["presets"];
    ASSERT_EQ(list.size(), 21u);  // every item but "Custom"
    const Outcome text = run(dir, {"presets"});
    EXPECT_THAT(text.out, HasSubstr("(the layer's own colours)"));
    // Each listed preset is what the effect's own panel shows after choosing it.
    for (const Json& preset : {list[1], list[4], list[15], list[17]}) {
        const Outcome params = run(dir, {"params", "--json", "--set", "Color Preset=" + preset["name"].get<std::string>()});
        ASSERT_EQ(params.status, 0) << params.err;
        const Json values = Json::parse(params.out)["parameters"];
        const auto value_of = [&](const std::string& name) {
            for (const Json& p : values)
                if (p["name"] == name) return p["value"].get<std::string>();
            return std::string();
        };
        EXPECT_EQ(value_of("Color Mode"), preset["color_mode"]) << preset["name"];
        EXPECT_EQ(value_of("Paper"), preset["paper"]) << preset["name"];
        for (std::size_t i = 0; i < preset["inks"].size(); ++i)
            EXPECT_EQ(value_of("Ink " + std::to_string(i + 1)), preset["inks"][i]) << preset["name"];
    }
    EXPECT_EQ(list[15]["name"], "CMYK Process");
    EXPECT_EQ(list[15]["inks"].size(), 4u);
    // The swatch sheet: one 40-pixel row per preset, the paper behind a square of each ink.
    const Raster sheet = read_image(dir.file("swatches.png"));
    ASSERT_EQ(sheet.height, 21 * 40);
    const auto hex = [](const float* p) {
        char s[8];
        std::snprintf(s, sizeof s, "#%02X%02X%02X", int(std::lround(p[0] * 255)), int(std::lround(p[1] * 255)),
                      int(std::lround(p[2] * 255)));
        return std::string(s);
    };
    EXPECT_EQ(hex(sheet.pixel(2, 15 * 40 + 20)), list[15]["paper"]);
    EXPECT_EQ(hex(sheet.pixel(8 + 3 * 36 + 14, 15 * 40 + 20)), list[15]["inks"][3]);
    // Each row carries its name right of the inks: text, not paper, there; longer names reach further.
    const auto ink_right_of = [&](int row) {
        int last = -1;
        for (int x = 4 * 36 + 8; x < sheet.width; ++x)
            for (int y = row * 40 + 4; y < row * 40 + 36; ++y)
                if (hex(sheet.pixel(x, y)) != list[std::size_t(row)]["paper"]) last = x;
        return last;
    };
    for (int row = 0; row < 21; ++row) EXPECT_GT(ink_right_of(row), 4 * 36 + 8) << list[std::size_t(row)]["name"];
    EXPECT_GT(ink_right_of(18), ink_right_of(1) + 40) << "Original Colors on White is longer than Newsprint";
}
