// What the user types or writes into files: frame patterns, parameter values and keyframes, mask files
// and projects, and the errors each gives.
#include "frontend/frame_pattern.h"
#include "frontend/json_file.h"
#include "frontend/mask_file.h"
#include "frontend/param_values.h"
#include "frontend/project.h"

#include "scratch_folder.h"

#include <gmock/gmock.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <thread>

using namespace dwcli;
using ::testing::HasSubstr;

namespace {

// The message of the CliError that `f` throws (fails the test when it throws none).
template <typename F>
std::string error_of(F&& f) {
    // Two exception types are treated alike, so the returned text does not show which one was
    // thrown. Any other type passes through and ends the test as an unexpected exception.
    try {
        f();
    } catch (const CliError& e) {
        return e.what();
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    // ADD_FAILURE records the failure and carries on, so a value must still be returned. With
    // empty text, the caller's check for a non-empty message fails too.
    ADD_FAILURE() << "no error";
    return {};
}

// Only the kind and name are set. A test that depends on a range, the percent flag or popup items
// has to set them on the result itself.
dwhost::ParamDesc desc(dwhost::ParamKind kind, const char* name) {
    dwhost::ParamDesc p;
    p.kind = kind;
    p.name = name;
    return p;
}

}  // namespace

// The run of hashes gives a least width, padded with zeros: 7 in #### is 0007, while 123 in a
// single # stays 123. A minus sign stands outside that width, so -4 in ### is -004. In a path, an
// earlier run such as shot## is kept as it is, and a name without hashes comes back unchanged.
TEST(FramePattern, ExpandsTheLastRunOfHashes) {
    const struct {
        const char* name;
        long frame;
        const char* expect;
    } cases[] = {
        {"out.####.png", 7, "out.0007.png"}, {"out.#.png", 123, "out.123.png"},
        {"out.###.png", -4, "out.-004.png"}, {"shot##/f.####.exr", 12, "shot##/f.0012.exr"},
        {"still.png", 5, "still.png"},       {"f####", 123456, "f123456"},
    };
    for (const auto& c : cases) EXPECT_EQ(expand_frame_pattern(c.name, c.frame), c.expect) << c.name;
}

// A single number is a range of one frame, with first and last equal. A leading minus is read as a
// sign and refused as a negative frame, not taken for a range that lacks its start.
TEST(FramePattern, RangesAndTheirErrors) {
    EXPECT_EQ(parse_frame_range("1-120").first, 1);
    EXPECT_EQ(parse_frame_range("1-120").last, 120);
    EXPECT_EQ(parse_frame_range("0").last, 0);
    EXPECT_EQ(parse_frame_range("42").last, 42);
    EXPECT_THAT(error_of([&] { parse_frame_range("-2-3"); }), HasSubstr("negative frame"));
    EXPECT_THAT(error_of([&] { parse_frame_range("-5"); }), HasSubstr("negative frame"));
    EXPECT_THAT(error_of([&] { parse_frame_range("10-1"); }), HasSubstr("ends before it starts"));
    // Whatever the reason for the refusal, the message must quote the whole text as the user typed
    // it. For the empty text this means a bare pair of quotes.
    for (const char* bad : {"", "a-b", "1-", "10-1", "1..5", "3-4-5", "-5--1"})
        EXPECT_THAT(error_of([&] { parse_frame_range(bad); }), HasSubstr(std::string("\"") + bad + "\""))
            << bad;
}

TEST(JsonFiles, MalformedJsonIsReportedWithFileLineAndColumn) {
    ScratchFolder dir;
    dir.write("m.json", "{\n  \"masks\": [\n    { \"name\": \"a\" \"mode\": \"Add\" }\n  ]\n}\n");
    const std::string msg = error_of([&] { load_masks(dir.file("m.json")); });
    EXPECT_THAT(msg, HasSubstr(dir.file("m.json") + ":3:"));
    EXPECT_THAT(msg, HasSubstr("malformed JSON"));
    // The column points into line 3, at or after the missing comma.
    const std::size_t col = std::stoul(msg.substr(msg.find(":3:") + 3));
    EXPECT_GE(col, 19u);
    EXPECT_LE(col, 24u);

    EXPECT_THAT(error_of([&] { load_json_file(dir.file("absent.json")); }),
                HasSubstr(dir.file("absent.json")));
}

// The depth limit has to act while the text is scanned, because a document of 100000 levels could
// exhaust the stack if it were built first and measured afterwards.
TEST(JsonFiles, NestingIsBoundedBeforeTheDocumentIsBuilt) {
    // Opens and closes the same number of brackets, so the text is well formed and its depth is
    // the one thing that can be wrong with it.
    const auto nested = [](int levels, const std::string& inside) {
        return std::string(std::size_t(levels), '[') + inside + std::string(std::size_t(levels), ']');
    };
    // Exactly kJsonMaxDepth levels are still accepted; the case with one more level follows below.
    EXPECT_NO_THROW(parse_json_text(nested(kJsonMaxDepth, "1"), "ok.json"));
    // Brackets in strings, escaped quotes among them, are text.
    EXPECT_NO_THROW(
        parse_json_text(nested(kJsonMaxDepth, "\"\\\"[[[" + std::string(100, '{') + "\""), "ok.json"));
    // Column 65 is the first bracket beyond the limit: 64 are allowed and columns count from 1.
    EXPECT_EQ(error_of([&] { parse_json_text(nested(kJsonMaxDepth + 1, "1"), "d.json"); }),
              "d.json:1:65: nested too deeply (more than 64 levels)");
    const std::string deep = "{\"masks\":\n [{\"vertices\": " + nested(100000, "") + "}]}";
    EXPECT_EQ(error_of([&] { parse_json_text(deep, "d.json"); }),
              "d.json:2:77: nested too deeply (more than 64 levels)");
    // The error has a type of its own, so that callers can tell excessive depth from other
    // malformed text without reading the message.
    EXPECT_THROW(parse_json_text(deep, "d.json"), JsonTooDeep);
}

TEST(JsonFiles, OnlyRegularFilesOfBoundedSizeAreRead) {
    ScratchFolder dir;
    // A FIFO nobody writes to blocks a plain open for reading, so load_json_file has to find out
    // what kind of file it is without waiting on it.
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
    // Were the FIFO opened for a blocking read, a writer that comes and goes lets that read end (and the
    // test fail) instead of hanging.
    std::atomic<bool> done{false};
    // The loop runs for at most about ten seconds, 100 rounds of 100 ms. With O_NONBLOCK, opening
    // for writing fails at once while there is no reader, so this thread cannot get stuck itself.
    std::thread writer([&] {
        for (int i = 0; i < 100 && !done; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            const int fd = open(dir.file("fifo").c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) close(fd);
        }
    });
    const std::string fifo = error_of([&] { load_json_file(dir.file("fifo")); });
    // The thread uses `done` and `dir` by reference and must be joined before they go out of
    // scope. Destroying a thread that is still joinable would also end the whole program, so no
    // ASSERT, which returns early, may stand between its start and the join.
    done = true;
    writer.join();
    EXPECT_EQ(fifo, dir.file("fifo") + ": not a regular file");
    // Reading /dev/zero would never reach an end, so the refusal has to come from the kind of file
    // and not from counting the bytes read.
    EXPECT_EQ(error_of([&] { load_masks("/dev/zero"); }), "/dev/zero: not a regular file");
    EXPECT_EQ(error_of([&] { load_json_file(dir.path().string()); }),
              dir.path().string() + ": not a regular file");

    dir.write("huge.json", "");
    // The shift is done in off_t, giving 65 * 1048576 = 68157440 bytes. The file must be refused
    // by its size, one megabyte over the limit.
    ASSERT_EQ(truncate(dir.file("huge.json").c_str(), off_t(65) << 20), 0);  // sparse: costs no disk
    EXPECT_EQ(error_of([&] { load_json_file(dir.file("huge.json")); }),
              dir.file("huge.json") + ": larger than the 64.0 MB a JSON file may hold (65.0 MB)");
    // At the limit the file is read (and is then malformed: it is all zero bytes).
    ASSERT_EQ(truncate(dir.file("huge.json").c_str(), off_t(64) << 20), 0);
    EXPECT_THAT(error_of([&] { load_json_file(dir.file("huge.json")); }), HasSubstr("malformed JSON"));
}

TEST(JsonFiles, ValuesInMessagesAreShortExcerpts) {
    // A value that fits is printed whole, in compact form and with its keys in order.
    EXPECT_EQ(json_excerpt(Json::parse(R"({"a":[1,2.5,"x"],"b":null})")), R"({"a":[1,2.5,"x"],"b":null})");
    // The expected text is the opening bracket, 29 times "7," and one more 7, which makes 1 + 58 +
    // 1 = 60 characters. With the three dots it is 63, within the 64 checked for the long string
    // below.
    const std::string long_array = json_excerpt(Json(std::vector<int>(1000000, 7)));
    std::string sevens = "[";
    for (int i = 0; i < 29; ++i) sevens += "7,";
    EXPECT_EQ(long_array, sevens + "7...");
    EXPECT_LE(json_excerpt(Json(std::string(1000000, 'x'))).size(), 64u);
    // A value far deeper than any parser here would build is still printed from its first levels.
    // (Built in place: copying it would recurse as printing it did.)
    Json masks = Json::parse(R"([{"vertices": [[], [0, 0]]}])");
    // `inner` walks down as the nest grows. Each step adds one empty array to the current one and
    // moves into it; an array that has been left is not changed again, so the pointer stays valid.
    Json* inner = &masks[0]["vertices"][0];
    for (int i = 0; i < 200000; ++i) {
        inner->push_back(Json::array());
        inner = &inner->back();
    }
    // Five levels are opened, the rest is replaced by dots, and the five are closed again, so the
    // excerpt of a deep value still has matching brackets.
    EXPECT_EQ(json_excerpt(masks[0]["vertices"][0]), "[[[[[...]]]]]");
    // The too deep value sits where a vertex is expected, so this takes the excerpt through a real
    // error message: parse_masks must report it without walking all 200000 levels.
    EXPECT_EQ(error_of([&] { parse_masks(masks, "m.json"); }),
              "m.json: masks[0].vertices[0]: expected [x, y] with two numbers, found [[[[[...]]]]]");
}

TEST(MaskFiles, ReadsVerticesTangentsModesAndDefaults) {
    // The first mask mixes the ways to write a vertex: an object with both tangents, a bare pair,
    // and an object with a point alone. It also has its mode in lower case. The second leaves out
    // name and inverted, which shows their defaults.
    const Json doc = Json::parse(R"({"masks": [
        {"name": "Oval", "mode": "subtract", "inverted": true,
         "vertices": [{"point": [10, 20], "in": [-1, -2], "out": [3, 4]}, [30, 40], {"point": [5, 6]}]},
        {"closed": false, "mode": "Difference", "vertices": [[0, 0], [1, 1]]}
    ]})");
    const auto masks = parse_masks(doc, "m.json");
    ASSERT_EQ(masks.size(), 2u);
    EXPECT_EQ(masks[0].name, "Oval");
    EXPECT_EQ(masks[0].mode, dwhost::MaskMode::Subtract);
    EXPECT_TRUE(masks[0].inverted);
    EXPECT_TRUE(masks[0].closed);
    ASSERT_EQ(masks[0].vertices.size(), 3u);
    const dwhost::MaskVertex& v = masks[0].vertices[0];
    // Comparing the six numbers as one list checks point, in and out together, and a failure
    // prints all of them.
    EXPECT_EQ(std::vector<double>({v.x, v.y, v.in_x, v.in_y, v.out_x, v.out_y}),
              std::vector<double>({10, 20, -1, -2, 3, 4}));
    EXPECT_EQ(masks[0].vertices[1].x, 30);
    // A bare pair carries no tangents, and they are then zero.
    EXPECT_EQ(masks[0].vertices[1].out_x, 0);
    // A mask without a name is called after its place in the list, counted from 1, so the one at
    // index 1 is "Mask 2".
    EXPECT_EQ(masks[1].name, "Mask 2");
    EXPECT_FALSE(masks[1].closed);
    EXPECT_FALSE(masks[1].inverted);
    EXPECT_EQ(masks[1].mode, dwhost::MaskMode::Difference);
    EXPECT_EQ(masks[1].id, 0) << "ids are the host's to give";
    // A bare array is a list of masks as well.
    EXPECT_EQ(parse_masks(doc["masks"], "m.json").size(), 2u);
}

TEST(MaskFiles, SchemaErrorsNameTheElement) {
    // Paths in the messages count from 0, as in masks[0].vertices[1]. Unknown keys are errors, so
    // a misspelt "invertd" is reported instead of quietly leaving the mask as it was. For a
    // repeated name the later mask is the one reported.
    const struct {
        const char* json;
        const char* expect;
    } cases[] = {
        {R"({"masks": [{"vertices": [[0,0],[1,1]], "mode": "Multiply"}]})",
         "masks[0].mode: unknown mask mode \"Multiply\" (valid modes: None, Add, Subtract"},
        {R"({"masks": [{"vertices": [[0,0],[1,"a"]]}]})", "masks[0].vertices[1]: expected [x, y]"},
        {R"({"masks": [{"vertices": [[0,0],{"point": [1,1], "in": [2]}]}]})",
         "masks[0].vertices[1].in: expected [x, y]"},
        {R"({"masks": [{"vertices": [[0,0]]}]})", "masks[0]: a mask needs at least two vertices"},
        {R"({"masks": [{"name": "x"}]})", "masks[0]: missing \"vertices\""},
        {R"({"masks": [{"vertices": [[0,0],[1,1]], "invertd": true}]})", "masks[0]: unknown key \"invertd\""},
        {R"({"masks": [{"vertices": [[0,0],[1,1]], "closed": "yes"}]})",
         "masks[0].closed: expected true or false"},
        {R"({"masks": [{"name": "a", "vertices": [[0,0],[1,1]]}, {"name": "a", "vertices": [[0,0],[1,1]]}]})",
         "masks[1]: a second mask named \"a\""},
        {R"({"mask": []})", "unknown key \"mask\""},
        {R"(42)", "expected an array of masks"},
    };
    for (const auto& c : cases)
        EXPECT_THAT(error_of([&] { parse_masks(Json::parse(c.json), "f.json"); }), HasSubstr(c.expect))
            << c.json;
}

TEST(MaskFiles, MasksAndVerticesAreBounded) {
    // Builds a mask with the given number of vertices, placed along the x axis at (0, 0), (1, 0)
    // and so on, since their number is what matters here.
    const auto mask = [](const std::string& name, std::size_t vertices) {
        Json m{{"name", name}, {"vertices", Json::array()}};
        for (std::size_t i = 0; i < vertices; ++i) m["vertices"].push_back(Json::array({double(i), 0.0}));
        return m;
    };
    const auto masks_of = [&](std::size_t count, std::size_t vertices) {
        Json list = Json::array();
        // The names m0, m1, m2 and so on differ because a repeated name is an error of its own and
        // would hide the limit under test.
        for (std::size_t i = 0; i < count; ++i)
            list.push_back(mask(std::string(1, 'm').append(std::to_string(i)), vertices));
        return list;
    };
    EXPECT_EQ(parse_masks(Json::array({mask("Edge", kMaxMaskVertices)}), "f.json")[0].vertices.size(),
              kMaxMaskVertices);
    // The good mask in front shows that the message names the right element, by index and by name.
    EXPECT_EQ(error_of([&] {
                  parse_masks(Json::array({mask("ok", 2), mask("Trace", kMaxMaskVertices + 1)}), "f.json");
              }),
              "f.json: masks[1] (\"Trace\"): 10001 vertices, more than the 10000 a mask may have");
    EXPECT_EQ(parse_masks(masks_of(kMaxMasks, 2), "f.json").size(), kMaxMasks);
    EXPECT_EQ(error_of([&] { parse_masks(masks_of(kMaxMasks + 1, 2), "f.json"); }),
              "f.json: masks: 1001 masks, more than the 1000 a file may hold");
    // Each of the eleven masks is within its own limit, and so is their number. The first ten hold
    // exactly 100000 vertices, which is allowed; the eleventh, at index 10, goes over the total.
    EXPECT_EQ(
        error_of([&] { parse_masks(masks_of(11, kMaxMaskVertices), "f.json"); }),
        "f.json: masks[10] (\"m10\"): the masks have more than the 100000 vertices a file may hold in all");
}

TEST(ParamValues, ParsesEachKindAndRejectsWhatDoesNotFit) {
    dwhost::ParamDesc popup = desc(dwhost::ParamKind::Popup, "Pattern");
    // The separator "(-" cannot be chosen, yet it keeps its place in the numbering: Crosshatch is
    // item 4, not 3.
    popup.popup_items = {"Grid", "Line Wave Horizontal", "(-", "Crosshatch"};
    dwhost::ParamDesc size = desc(dwhost::ParamKind::FloatSlider, "Size");
    size.valid_min = 1;
    size.valid_max = 2000;
    dwhost::ParamDesc aspect = desc(dwhost::ParamKind::FloatSlider, "Element Aspect");
    aspect.valid_min = 5;
    aspect.valid_max = 2000;
    // A percent parameter keeps the number as written, so "150%" is 150 and not 1.5, and its range
    // is shown with percent signs. Size has no such flag, and "24%" is not a number for it.
    aspect.percent = true;
    dwhost::ParamDesc seed = desc(dwhost::ParamKind::IntSlider, "Random Seed");
    // The lower bound stays at the default of ParamDesc, and the "-1" case below depends on that
    // default being above -1.
    seed.valid_max = 100000;
    const auto angle = desc(dwhost::ParamKind::Angle, "Angle");
    const auto box = desc(dwhost::ParamKind::Checkbox, "Ignore Edges");
    const auto colour = desc(dwhost::ParamKind::Color, "Ink 1");
    const auto point = desc(dwhost::ParamKind::Point, "Pattern Offset");
    const auto mask = desc(dwhost::ParamKind::Path, "Mask");
    // The ids differ from the positions on purpose. The value of a mask parameter is the id, so
    // the text "1", the first mask, gives 7, the name "Window" gives 9, and "None" gives 0.
    std::vector<dwhost::Mask> masks(2);
    masks[0].id = 7;
    masks[0].name = "Oval";
    masks[1].id = 9;
    masks[1].name = "Window";

    const struct {
        const dwhost::ParamDesc* p;
        const char* text;
        dwhost::ParamValue expect;
    } good[] = {
        {&popup, "Crosshatch", dwhost::ParamValue::number(4)},
        {&popup, "line wave horizontal", dwhost::ParamValue::number(2)},
        {&size, "24", dwhost::ParamValue::number(24)},
        {&size, " 1e3 ", dwhost::ParamValue::number(1000)},
        {&size, "2000", dwhost::ParamValue::number(2000)},
        {&aspect, "150%", dwhost::ParamValue::number(150)},
        {&seed, "100000", dwhost::ParamValue::number(100000)},
        {&angle, "-45.5", dwhost::ParamValue::number(-45.5)},
        {&angle, "720deg", dwhost::ParamValue::number(720)},
        {&box, "on", dwhost::ParamValue::number(1)},
        {&box, "False", dwhost::ParamValue::number(0)},
        {&colour, "#1E6fD9", dwhost::ParamValue::color(0x1E, 0x6F, 0xD9)},
        {&point, "100,-20.5", dwhost::ParamValue::point(100, -20.5)},
        {&mask, "Window", dwhost::ParamValue::number(9)},
        {&mask, "1", dwhost::ParamValue::number(7)},
        {&mask, "None", dwhost::ParamValue::number(0)},
    };
    for (const auto& c : good)
        EXPECT_EQ(parse_param_value(*c.p, c.text, masks), c.expect) << c.p->name << "=" << c.text;

    // The expected texts are parts of messages. Where one is long, it fixes the wording a user
    // relies on, such as the valid popup items without the separator, or the range.
    const struct {
        const dwhost::ParamDesc* p;
        const char* text;
        const char* expect;
    } bad[] = {
        {&popup, "Crosshatc",
         "\"Pattern\": no item \"Crosshatc\" (valid items: \"Grid\", \"Line Wave Horizontal\", "
         "\"Crosshatch\")"},
        {&popup, "(-", "no item \"(-\""},
        {&size, "5000", "\"Size\": \"5000\" is out of range 1 .. 2000"},
        {&size, "0.5", "out of range"},
        {&size, "big", "\"Size\": \"big\" is not a number"},
        {&size, "nan", "not a number"},
        {&size, "24%", "not a number"},
        {&aspect, "3%", "out of range 5% .. 2000%"},
        {&seed, "1.5", "\"Random Seed\": \"1.5\" is not a whole number"},
        {&seed, "-1", "out of range"},
        {&angle, "north", "not an angle"},
        {&box, "maybe", "\"Ignore Edges\": \"maybe\" is not on or off"},
        {&colour, "#12345", "\"Ink 1\": \"#12345\" is not a colour of the form #RRGGBB"},
        {&colour, "#GG0000", "not a colour"},
        {&point, "100", "\"Pattern Offset\": \"100\" is not a point of the form x,y"},
        {&mask, "Circle", "\"Mask\": no mask \"Circle\" on the layer (masks: \"Oval\", \"Window\""},
        {&mask, "3", "no mask \"3\""},
    };
    for (const auto& c : bad)
        EXPECT_THAT(error_of([&] { parse_param_value(*c.p, c.text, masks); }), HasSubstr(c.expect)) << c.text;

    // Formatting reads back.
    for (const auto& c : good) {
        // Rows for the mask parameter are left out. For the others the value has to survive the
        // round trip, not the spelling: "720deg" need not come back as it was typed.
        if (c.p == &mask) continue;
        EXPECT_EQ(parse_param_value(*c.p, format_param_value(*c.p, c.expect, masks), masks), c.expect)
            << c.p->name << "=" << c.text;
    }
}

// number_text has to give the fewest digits that read back to the same double, so 0.1 stays "0.1"
// while a third needs sixteen digits. Very large and very small values go to exponent form; 1e15
// is still written out.
TEST(ParamValues, NumbersReadBackExactlyAndStayShort) {
    const struct {
        double v;
        const char* text;
    } cases[] = {{0.1, "0.1"},       {100000, "100000"},
                 {-2.5, "-2.5"},     {1e15, "1000000000000000"},
                 {1e308, "1e+308"},  {-1e300, "-1e+300"},
                 {1e-300, "1e-300"}, {0.0001, "0.0001"},
                 {5e-324, "5e-324"}, {1.0 / 3, "0.3333333333333333"}};
    for (const auto& c : cases) {
        const std::string t = number_text(c.v);
        EXPECT_EQ(t, c.text);
        double back = 0;
        // from_chars does not depend on the locale. If it failed, `back` would stay 0 and the
        // comparison would fail, as no case here is zero.
        std::from_chars(t.data(), t.data() + t.size(), back);
        EXPECT_EQ(back, c.v) << t;
    }
    EXPECT_EQ(display_number(double(3.4e38f)), "3.4e+38");
    // As a double, 0.1f is about 0.1000000015. display_number has to drop those digits, which are
    // left over from float precision.
    EXPECT_EQ(display_number(double(0.1f)), "0.1");
}

TEST(ParamSettings, KeyframeTextAndMergeRules) {
    const ParamSetting k = parse_setting_text("Size", "10@0; 40@2.5", "--set");
    EXPECT_FALSE(k.constant);
    ASSERT_EQ(k.keys.size(), 2u);
    EXPECT_EQ(k.keys[1], (std::pair<double, std::string>{2.5, "40"}));
    // Colours and points keep their own punctuation.
    const ParamSetting c = parse_setting_text("Ink 1", "#FF0000@0;#0000FF@1", "--set");
    EXPECT_EQ(c.keys[1].second, "#0000FF");
    EXPECT_EQ(parse_setting_text("Pattern Offset", "10,20@1", "--set").keys[0].second, "10,20");
    EXPECT_EQ(*parse_setting_text("Pattern", "Grid", "--set").constant, "Grid");
    EXPECT_THAT(error_of([] { parse_setting_text("Size", "10@soon", "--set"); }),
                HasSubstr("keyframe \"10@soon\" is not of the form value@seconds"));
    EXPECT_THAT(error_of([] { split_assignment("Size"); }), HasSubstr("\"Size\" is not of the form"));
    // Blanks around the equals sign are dropped; those inside the name and the value belong to
    // them and stay.
    EXPECT_EQ(split_assignment("Color Preset = Comic Red").second, "Comic Red");

    // Settings are merged by name in the order given. Size keeps its first place in the list
    // however often it is set again, so there are two entries after four merges.
    std::vector<ParamSetting> list;
    merge_setting(list, parse_setting_text("Size", "10", "--set"));
    merge_setting(list, parse_setting_text("Angle", "5", "--set"));
    merge_setting(list, parse_setting_text("Size", "10@0", "--set"));  // keyframes replace the constant
    merge_setting(list, parse_setting_text("Size", "20@1", "--set"));  // and add up
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].name, "Size");
    EXPECT_FALSE(list[0].constant);
    EXPECT_EQ(list[0].keys.size(), 2u);
    merge_setting(list, parse_setting_text("Size", "30", "--set"));  // a constant replaces everything
    EXPECT_EQ(*list[0].constant, "30");
    EXPECT_TRUE(list[0].keys.empty());
}

TEST(OptionWords, ParseOrNameTheText) {
    int a = 0, b = 0;
    parse_downsample("2", a, b);
    EXPECT_EQ(std::make_pair(a, b), std::make_pair(2, 2));
    parse_downsample("4x1", a, b);
    EXPECT_EQ(std::make_pair(a, b), std::make_pair(4, 1));
    parse_pixel_aspect("10/11", a, b);
    EXPECT_EQ(std::make_pair(a, b), std::make_pair(10, 11));
    // A decimal ratio is turned into whole numbers, 0.9 into 9/10.
    parse_pixel_aspect("0.9", a, b);
    EXPECT_EQ(std::make_pair(a, b), std::make_pair(9, 10));
    CardSpec card;
    parse_card_size("320x200", card);
    EXPECT_EQ(card.width, 320);
    EXPECT_EQ(card.height, 200);
    // The entries hold `a`, `b` and `card` by reference and run later, inside error_of, so the
    // table must not outlive those variables.
    const struct {
        std::function<void()> f;
        const char* expect;
    } bad[] = {
        {[&] { parse_downsample("0", a, b); }, "downsample \"0\""},
        {[&] { parse_downsample("half", a, b); }, "downsample \"half\""},
        {[&] { parse_pixel_aspect("1/0", a, b); }, "pixel aspect \"1/0\""},
        {[&] { parse_pixel_aspect("-2", a, b); }, "pixel aspect \"-2\""},
        {[&] { parse_card_size("320", card); }, "test card size \"320\""},
        {[&] { parse_card_depth("12"); }, "test card depth \"12\""},
        {[&] { parse_device("gpu"); }, "device \"gpu\""},
        {[&] { parse_fps("0"); }, "frame rate \"0\""},
        {[&] { parse_seconds("1.5s", "time"); }, "time \"1.5s\""},
    };
    for (const auto& c : bad) EXPECT_THAT(error_of(c.f), HasSubstr(c.expect));
}

TEST(ProjectFiles, ReadEverythingWithPathsRelativeToTheProject) {
    ScratchFolder dir;
    // The project lies one folder below the scratch folder, so a path resolved against any other
    // folder would differ from the expected one.
    std::filesystem::create_directories(dir.path() / "proj");
    dir.write("proj/masks.json", R"({"masks": [{"name": "Box", "vertices": [[0,0],[10,0],[10,10]]}]})");
    dir.write("proj/p.json", R"({
        "input": "frames/in.####.png",
        "output": "/abs/out.####.exr",
        "depth": "half",
        "frames": "3-9", "fps": 12.5,
        "downsample": "2x1", "pixel_aspect": "10/11",
        "masks": "masks.json",
        "params": {
            "Size": {"keyframes": [{"time": 0, "value": 10}, {"time": 2, "value": 40}]},
            "Pattern": "Crosshatch",
            "Ignore Edges": false,
            "Pattern Offset": [12, 34],
            "Angle": "0@0;90@1",
            "Random Seed": 7
        }
    })");
    RenderJob job;
    load_project(dir.file("proj/p.json"), job);
    EXPECT_EQ(job.input, (dir.path() / "proj/frames/in.####.png").string());
    EXPECT_EQ(job.output, "/abs/out.####.exr");
    EXPECT_EQ(job.depth, "half");
    ASSERT_TRUE(job.frames);
    EXPECT_EQ(job.frames->first, 3);
    EXPECT_EQ(job.frames->last, 9);
    EXPECT_EQ(job.fps, 12.5);
    EXPECT_EQ(job.downsample_x, 2);
    EXPECT_EQ(job.downsample_y, 1);
    EXPECT_EQ(job.pixel_aspect_num, 10);
    ASSERT_EQ(job.masks.size(), 1u);
    EXPECT_EQ(job.masks[0].name, "Box");
    // Parameters keep the file's order and become the text the value parser reads.
    ASSERT_EQ(job.settings.size(), 6u);
    EXPECT_EQ(job.settings[0].name, "Size");
    EXPECT_EQ(job.settings[0].keys, (std::vector<std::pair<double, std::string>>{{0, "10"}, {2, "40"}}));
    EXPECT_EQ(*job.settings[1].constant, "Crosshatch");
    EXPECT_EQ(*job.settings[2].constant, "off");
    EXPECT_EQ(*job.settings[3].constant, "12,34");
    EXPECT_EQ(job.settings[4].keys.size(), 2u);
    EXPECT_EQ(*job.settings[5].constant, "7");
    EXPECT_EQ(job.settings[5].source, dir.file("proj/p.json"));
}

TEST(ProjectFiles, ATestCardFromAFileIsBounded) {
    ScratchFolder dir;
    dir.write("p.json", R"({"test_card": {"width": 16384, "height": 16384, "depth": "float"}})");
    RenderJob job;
    // Loading accepts the size; the bound is applied by check_card_from_file, which has to be
    // called separately before the card is drawn.
    load_project(dir.file("p.json"), job);
    // The hint names the front end's own way to a larger card, and there is none without one.
    const std::string too_large =
        dir.file("p.json") +
        ": test_card: 16384 x 16384 is 268435456 pixels, more than the 16777216 a file may ask for";
    EXPECT_EQ(error_of([&] { check_card_from_file(job.card, {.card_size = "--card-size"}); }),
              too_large + " (--card-size draws a larger card)");
    EXPECT_EQ(error_of([&] { check_card_from_file(job.card); }), too_large);
    // The command line's size replaces the file's, and its own bound is the pixel limit.
    parse_card_size("16384x16384", job.card);
    EXPECT_NO_THROW(check_card_from_file(job.card));

    dir.write("p.json", R"({"test_card": {"width": 4096, "height": 4096}})");
    // Loading into the same job marks the card as the file's again, and 4096 x 4096 is exactly the
    // 16777216 pixels a file may ask for.
    load_project(dir.file("p.json"), job);
    EXPECT_NO_THROW(check_card_from_file(job.card));
    // The limit and the option name are shared by the whole process, so both are put back at the
    // end. The checks in between are EXPECTs, which do not return early and skip that.
    const std::uint64_t limit = pixel_limit();
    // 4096 * 4095 is 16773120, one row of pixels too few for the card.
    set_pixel_limit(4096 * 4095);
    const std::string over_limit =
        dir.file("p.json") +
        ": test_card: 4096 x 4096 is 16777216 pixels, more than the limit of 16773120 pixels";
    EXPECT_EQ(error_of([&] { check_card_from_file(job.card); }), over_limit);
    set_pixel_limit_option("--max-pixels");
    EXPECT_EQ(error_of([&] { check_card_from_file(job.card); }), over_limit + " (see --max-pixels)");
    EXPECT_EQ(
        error_of([] { check_pixel_limit("in.png", 4096, 4096); }),
        "in.png: 4096 x 4096 is 16777216 pixels, more than the limit of 16773120 pixels (see --max-pixels)");
    set_pixel_limit_option("");
    set_pixel_limit(limit);
}

TEST(ProjectFiles, ErrorsNameTheFileAndTheEntry) {
    ScratchFolder dir;
    const struct {
        const char* json;
        const char* expect;
    } cases[] = {
        {R"({"inptu": "a.png"})", ": unknown key \"inptu\""},
        {R"({"frames": "9-3"})", ": frames: frame range \"9-3\" ends before it starts"},
        {R"({"params": {"Size": [1, 2, 3]}})",
         ": params: \"Size\": expected a number, text, true/false or [x, y]"},
        {R"({"params": {"Size": {"keyframes": [{"time": "0", "value": 1}]}}})",
         "keyframes[0].time: expected a number"},
        {R"({"masks": [{"vertices": []}]})", ": masks[0]: a mask needs at least two vertices"},
        {R"({"masks": "nowhere.json"})", "nowhere.json: cannot open"},
        {R"({"test_card": {"width": 4}})", ": test_card: test card size \"4x450\""},
        // Numbers beyond any sensible value are echoed short, as they read back.
        {R"({"test_card": {"width": 1e308}})",
         ": test_card: width 1e+308 is not a whole number of 16 .. 65536"},
        {R"({"fps": 1e300})", ": frame rate \"1e+300\" is not"},
        {R"([1, 2])", ": a project is a JSON object"},
        {"{\"output\": \"x.png\",\n \"time\": 1,,\n}", ":2:"},
    };
    for (const auto& c : cases) {
        dir.write("p.json", c.json);
        // A fresh job for each case keeps the settings of one project from reaching the next,
        // while p.json is overwritten in place.
        RenderJob job;
        const std::string msg = error_of([&] { load_project(dir.file("p.json"), job); });
        EXPECT_THAT(msg, HasSubstr(c.expect)) << c.json;
        // For a missing mask file the message starts with that file's name and not the project's,
        // so this case is left out of the check.
        if (std::string(c.expect).find("nowhere") == std::string::npos) {
            EXPECT_THAT(msg, HasSubstr(dir.file("p.json"))) << c.json;
        }
    }
}
