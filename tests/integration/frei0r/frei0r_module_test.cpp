// The frei0r module through its entry points, as a frei0r host drives it, against the same settings
// rendered by the headless host: parameter list, value mapping, precedence, masks and project files,
// time, errors, and several instances at once.
#include "frei0r_support.h"

#include "../cli/scratch_folder.h"

#include <gmock/gmock.h>

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

using namespace f0rtest;
using ::testing::HasSubstr;

namespace {

// The size enters some expected values: a position of 0.25, 0.75 on a 48 x 32 frame is 12,24 in
// pixels, and the mask corners used below all lie inside it.
constexpr int kW = 48, kH = 32;

// Turns a frei0r type number into the word used in the expected list. An unknown number becomes
// "?", which matches no expected word, so it shows up as a difference in the list comparison.
const char* type_name(int t) {
    switch (t) {
        case F0R_PARAM_BOOL:
            return "bool";
        case F0R_PARAM_DOUBLE:
            return "double";
        case F0R_PARAM_COLOR:
            return "color";
        case F0R_PARAM_POSITION:
            return "position";
        case F0R_PARAM_STRING:
            return "string";
        default:
            return "?";
    }
}

// What the module writes to standard error while `f` runs.
template <typename F>
std::string stderr_of(F&& f) {
    // The capture works on descriptor 2 and not on a stream object, so it also catches what the
    // module writes from its own library. Flushing first keeps text buffered before the call out
    // of the captured file.
    std::fflush(stderr);
    // mkstemp writes the final name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char path[] = "/tmp/dw-frei0r-stderr-XXXXXX";
    const int fd = mkstemp(path);
    // Keeps the real standard error open under another number; without it there would be nothing
    // to put back after the next line replaces descriptor 2.
    const int saved = dup(2);
    dup2(fd, 2);
    f();
    // Must come before descriptor 2 is restored, or text still buffered would go to the real
    // standard error and be missing from the result.
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::string text;
    // Descriptor 2 was a duplicate of this one and shared its file offset, so after the writes the
    // offset stands at the end of the text. Without the rewind the first read would return
    // nothing.
    lseek(fd, 0, SEEK_SET);
    char buf[4096];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) text.append(buf, std::size_t(n));
    close(fd);
    unlink(path);
    return text;
}

// Counts by searching again one character after each hit, so overlapping matches count too: "aa"
// occurs twice in "aaa". The tests use it to prove that a message was written once and not once
// per frame.
int count_of(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

}  // namespace

// Compares names, types and order in one go. Order matters because a frei0r host addresses
// parameters by index, so a control that moved would silently receive another one's value.
TEST(Frei0rModule, ListsSettingsMasksFileAndEveryControlOfTheEffect) {
    const Frei0rModule& m = Frei0rModule::get_loaded();
    ASSERT_NE(m.library, nullptr) << dlerror();
    f0r_plugin_info_t info{};
    m.plugin_info(&info);
    EXPECT_STREQ(info.name, "dotwright");
    EXPECT_EQ(info.plugin_type, F0R_PLUGIN_TYPE_FILTER);
    EXPECT_EQ(info.color_model, F0R_COLOR_MODEL_RGBA8888);

    // Expected: the effect's own table, as the host reads it at parameter set-up.
    const dwhost::Host host = dwhost::Host::load(DW_PLUGIN_MODULE);
    // The two text parameters are not controls of the effect; they take indexes 0 and 1, and the
    // effect's own controls follow from index 2.
    std::vector<std::pair<std::string, std::string>> expected = {{"settings", "string"},
                                                                 {"masks file", "string"}};
    for (const auto& p : host.params()) {
        using K = dwhost::ParamKind;
        // A kind with no frei0r counterpart gives nullptr and is skipped below. It must not take
        // up an index in the module either, or each later entry of the two lists would be shifted.
        const char* t = p.kind == K::FloatSlider || p.kind == K::IntSlider || p.kind == K::Angle ? "double"
                        : p.kind == K::Checkbox                                                  ? "bool"
                        : p.kind == K::Color                                                     ? "color"
                        : p.kind == K::Point                                                     ? "position"
                        : p.kind == K::Popup || p.kind == K::Path                                ? "string"
                                                                                                 : nullptr;
        if (t != nullptr) expected.emplace_back(p.name, t);
    }
    std::vector<std::pair<std::string, std::string>> got;
    for (int i = 0; i < info.num_params; ++i) {
        f0r_param_info_t p{};
        m.param_info(&p, i);
        got.emplace_back(p.name, type_name(p.type));
    }
    EXPECT_EQ(got, expected);
    // Two lists that are equally short would also compare equal, for instance if the effect's
    // table came back empty on both sides. The lower bound rules that out.
    EXPECT_GT(got.size(), 50u);
}

// Each kind of control, set through its frei0r parameter, renders as the command-line text of the
// documented mapping; the reference must differ from the default render, so every case shows something.
TEST(Frei0rModule, NamedParametersMapToTheControlsValues) {
    // One mapping to check: `set` drives the instance as a host would, and `same_as` gives the
    // settings text that must produce the identical picture.
    struct Case {
        std::string name;
        std::function<void(Instance&)> set;
        std::vector<std::pair<std::string, std::string>> same_as;  // settings of the reference render
    };
    const std::vector<std::pair<std::string, std::string>> base = {{"Size", "8"}};
    const std::vector<Case> cases = {
        {"slider: 0 .. 1 over the slider range",
         [](Instance& i) { i.set_double("Size", 0.25); },
         {{"Size", "22.25"}}},
        {"percent slider", [](Instance& i) { i.set_double("Black Point", 0.5); }, {{"Black Point", "50"}}},
        {"angle: 0 .. 360 degrees", [](Instance& i) { i.set_double("Angle", 0.125); }, {{"Angle", "45"}}},
        {"checkbox", [](Instance& i) { i.set_double("Ignore Edges", 0.0); }, {{"Ignore Edges", "off"}}},
        {"colour", [](Instance& i) { i.set_color("Ink 1", 1.0f, 0.0f, 0.5f); }, {{"Ink 1", "#FF0080"}}},
        {"position: fractions of the frame",
         [](Instance& i) { i.set_position("Pattern Offset", 0.25, 0.75); },
         {{"Pattern Offset", "12,24"}}},
        {"popup by item text",
         [](Instance& i) { i.set_string("Pattern", "Crosshatch"); },
         {{"Pattern", "Crosshatch"}}},
        {"supervised popup acts as a user change",
         [](Instance& i) { i.set_string("Color Preset", "Comic Red"); },
         {{"Color Preset", "Comic Red"}}},
        {"integer slider rounds",
         [](Instance& i) {
             // The seed slider runs from 0 to 1000, so 0.0074 stands for 7.4 and the reference
             // uses the whole number 7. Dropout at 0.5 of its percent slider is 50.
             i.set_string("Apply", "Everywhere");
             i.set_double("Random Dropout", 0.5);
             i.set_double("Random Seed", 0.0074);
         },
         {{"Apply", "Everywhere"}, {"Random Dropout", "50"}, {"Random Seed", "7"}}},
    };
    const auto in = test_frame(kW, kH);
    // The picture with the base settings alone. Each case's reference is held against it, so that
    // a control without visible effect cannot pass as correctly mapped.
    const auto plain = reference(in, kW, kH, base);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Instance inst(kW, kH);
        ASSERT_TRUE(inst.valid());
        // The inverse of the slider mapping: Size runs from 3 to 80, so 8 is (8 - 3) / 77, about
        // 0.065. It is set before the case's own change so that the slider case can replace it
        // with 0.25, which is 3 + 0.25 * 77 = 22.25.
        inst.set_double("Size", (8.0 - 3.0) / 77.0);
        c.set(inst);
        auto settings = base;
        // The case's settings go after the base ones. The slider case therefore lists Size twice,
        // 8 and then 22.25, and counts on the later entry winning.
        settings.insert(settings.end(), c.same_as.begin(), c.same_as.end());
        const auto expected = reference(in, kW, kH, settings);
        EXPECT_NE(expected, plain) << "the case changes nothing";
        EXPECT_EQ(inst.update(0, in), expected);
    }
}

TEST(Frei0rModule, SettingsTextAndNamedParametersTogether) {
    const auto in = test_frame(kW, kH);
    Instance inst(kW, kH);
    // The blanks around "Size=24" are deliberate: they must not become part of the name or the
    // value.
    inst.set_string("settings", "Pattern=Grain; Size=24 ;Color Preset=Newsprint");
    EXPECT_EQ(inst.update(0, in),
              reference(in, kW, kH, {{"Pattern", "Grain"}, {"Size", "24"}, {"Color Preset", "Newsprint"}}));
    // A named parameter set by the host wins over the same name in "settings".
    inst.set_double("Size", 0.0);
    // 0.0 is the low end of the slider, 3, and has to count as a value the host set and not as
    // "not set". The pattern and the preset still come from the text given earlier to the same
    // instance.
    EXPECT_EQ(inst.update(0, in),
              reference(in, kW, kH, {{"Pattern", "Grain"}, {"Size", "3"}, {"Color Preset", "Newsprint"}}));
    // Keyframes in "settings" follow the frame time, as --set keyframes do.
    Instance keyed(kW, kH);
    // The semicolon separates settings and also keyframes. "40@1" has no name of its own, so it
    // must be read as the second keyframe of Size and not refused as a malformed setting.
    keyed.set_string("settings", "Size=4@0;40@1");
    EXPECT_EQ(keyed.update(0.5, in), reference(in, kW, kH, {{"Size", "4@0;40@1"}}, 0.5));
    // Asks one instance for two times. A size fixed once when the text was read would give the
    // same picture for both.
    EXPECT_NE(keyed.update(0.5, in), keyed.update(0, in));
}

// No frame is rendered here, so the answers must be there as soon as the instance exists, in
// frei0r's units and not in the effect's.
TEST(Frei0rModule, GetParamValueAnswersDefaultsThenWhatWasSet) {
    Instance inst(kW, kH);
    // The default size is 16, so the host is told (16 - 3) / 77, about 0.169.
    EXPECT_NEAR(inst.get<double>("Size"), (16.0 - 3.0) / 77.0, 1e-12);
    EXPECT_EQ(inst.get<double>("Ignore Edges"), 1.0);
    EXPECT_STREQ(inst.get<const char*>("Pattern"), "Grid Dots Angle");
    EXPECT_STREQ(inst.get<const char*>("settings"), "");
    const auto offset = inst.get<f0r_param_position_t>("Pattern Offset");
    EXPECT_EQ(offset.x, 0.5);
    EXPECT_EQ(offset.y, 0.5);
    const auto ink = inst.get<f0r_param_color_t>("Ink 1");
    // The default ink has 0x11 in its red channel, which is 17 / 255, about 0.067, as a frei0r
    // colour component.
    EXPECT_FLOAT_EQ(ink.r, float(0x11 / 255.0));
    inst.set_double("Size", 0.75);
    inst.set_string("Pattern", "Spiral");
    // Exact equality is meant: the host gets back the number it set, not one worked out again from
    // the slider value 60.75.
    EXPECT_EQ(inst.get<double>("Size"), 0.75);
    EXPECT_STREQ(inst.get<const char*>("Pattern"), "Spiral");
}

TEST(Frei0rModule, MasksFileAndProjectFileBringMasksAndParameters) {
    ScratchFolder dir;
    dir.write("masks.json",
              R"({"masks": [{"name": "Box", "vertices": [[6, 4], [40, 6], [36, 28], [8, 26]]}]})");
    // The project names its masks file without a folder, while the test hands over the project by
    // full path, so the name has to be resolved next to the project file.
    dir.write("project.json",
              R"({"params": {"Pattern": "Crosshatch", "Size": 6, "Feather": 4}, "masks": "masks.json"})");
    // The same four corners as in masks.json, built by hand. The file gives only x and y for each,
    // and the other four numbers of a vertex are expected to be 0.
    dwhost::Mask box;
    box.name = "Box";
    for (const auto& [x, y] : std::vector<std::pair<double, double>>{{6, 4}, {40, 6}, {36, 28}, {8, 26}})
        box.vertices.push_back({x, y, 0, 0, 0, 0});
    const auto in = test_frame(kW, kH);

    Instance masked(kW, kH);
    masked.set_string("masks file", dir.file("masks.json"));
    masked.set_string("settings", "Feather=4");
    const auto with_mask = masked.update(0, in);
    EXPECT_EQ(with_mask, reference(in, kW, kH, {{"Feather", "4"}}, 0, {box}));
    // Feather alone gives a different picture, so the match above proves that the mask was really
    // applied.
    EXPECT_NE(with_mask, reference(in, kW, kH, {{"Feather", "4"}}));

    // A project brings its parameters too; "settings" and named parameters still come on top.
    Instance project(kW, kH);
    project.set_string("masks file", dir.file("project.json"));
    project.set_string("settings", "Size=10");
    // Size shows the order of precedence: the project says 6, the "settings" text says 10, and 10
    // is rendered. Pattern and Feather, which the text leaves out, keep the project's values.
    EXPECT_EQ(project.update(0, in),
              reference(in, kW, kH, {{"Pattern", "Crosshatch"}, {"Feather", "4"}, {"Size", "10"}}, 0, {box}));
}

TEST(Frei0rModule, TimeMovesDriftAsTheCommandsFramesDo) {
    const auto in = test_frame(kW, kH);
    Instance inst(kW, kH);
    inst.set_string("settings", "Drift X (px/sec)=30;Evolution Speed (rev/sec)=0.5;Pattern=Plasma");
    std::vector<std::vector<std::uint32_t>> frames;
    for (int f = 0; f < 3; ++f) {
        // One instance runs through successive times, while each reference is rendered for its
        // time alone. At 30 pixels per second and 24 frames per second the drift is 1.25 pixels a
        // frame, so state carried over between frames would show.
        frames.push_back(inst.update(f / 24.0, in));
        EXPECT_EQ(frames.back(), reference(in, kW, kH,
                                           {{"Drift X (px/sec)", "30"},
                                            {"Evolution Speed (rev/sec)", "0.5"},
                                            {"Pattern", "Plasma"}},
                                           f / 24.0))
            << "frame " << f;
    }
    EXPECT_NE(frames[0], frames[1]);
    EXPECT_NE(frames[1], frames[2]);
}

// What a user can get wrong never reaches the host as a crash: the frame passes through unchanged and the
// reason is written once, however many frames follow; a corrected setting renders again.
TEST(Frei0rModule, BadSettingsPassTheFrameThroughAndSayWhyOnce) {
    ScratchFolder dir;
    dir.write("broken.json", "{\"masks\": [");
    // The text before the long run of brackets is 25 characters and opens four levels. The bracket
    // in column 26 is level 5, so column 86 is level 65, the first beyond the limit of 64, which
    // is the position the message must name. Parsing 100000 levels recursively without a limit
    // could exhaust the stack.
    dir.write("deep.json",
              "{\"masks\": [{\"vertices\": [" + std::string(100000, '[') + std::string(100000, ']') + "]}]}");
    struct Case {
        std::string what, param, value, message;
    };
    // The torn text is split into two literals because a hex escape takes in every hex digit that
    // follows: "\x01ern" in one literal would swallow the "e". Its four unreadable bytes must be
    // reported as four question marks.
    const std::vector<Case> cases = {
        {"unknown parameter", "settings", "Sise=4", "unknown parameter \"Sise\""},
        {"unknown popup item", "settings", "Pattern=Dots", "no item \"Dots\""},
        {"out of range", "settings", "Size=0", "out of range"},
        {"no Name=Value", "settings", "Size=4;Grain", "\"Grain\" is not of the form Name=Value"},
        {"what MLT leaves of Name=Value", "settings", "Grain",
         "(in MLT, give settings=0=\"Name=Value;...\")"},
        {"unreadable masks file", "masks file", dir.file("missing.json"), "missing.json: cannot open"},
        {"malformed masks file", "masks file", dir.file("broken.json"), "broken.json:1:"},
        {"masks file nested too deeply", "masks file", dir.file("deep.json"),
         "deep.json:1:86: nested too deeply (more than 64 levels)"},
        {"masks file on a device", "masks file", "/dev/zero", "/dev/zero: not a regular file"},
        {"popup by named parameter", "Pattern", "Dots", "no item \"Dots\""},
        {"mask reference without masks", "Mask", "Blob",
         "no mask \"Blob\" on the layer (the layer has no masks; add them with \"masks file\")"},
        {"torn text, nothing readable before it", "settings",
         std::string("\x90\x1c\x7f\x01", 4) + "ern=Grain", "unknown parameter \"????ern\""},
    };
    const auto in = test_frame(kW, kH);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Instance inst(kW, kH);
        inst.set_string(c.param, c.value);
        // All three frames run inside one capture, so the counts below cover the whole clip and
        // not a single frame.
        const std::string err = stderr_of([&] {
            for (int f = 0; f < 3; ++f) EXPECT_EQ(inst.update(f / 24.0, in), in) << "frame " << f;
        });
        EXPECT_THAT(err, HasSubstr(c.message));
        // Counts the prefix of the module's messages and not the expected text, so a second
        // message with other wording fails as well.
        EXPECT_EQ(count_of(err, "dotwright (frei0r): "), 1) << err;
        // The correction goes to the same instance, so neither the refusal nor the pass-through
        // may stick to it. The popup case is corrected with the text of a real item.
        inst.set_string(c.param, c.param == "Pattern" ? "Grain" : "");
        EXPECT_NE(inst.update(0, in), in);
    }
    // A double outside frei0r's 0 .. 1.
    Instance inst(kW, kH);
    // An out-of-range number is refused, not clamped: clamping would render at the largest size
    // without telling the user.
    inst.set_double("Size", 1.5);
    const std::string err = stderr_of([&] { EXPECT_EQ(inst.update(0, in), in); });
    EXPECT_THAT(err, HasSubstr("\"Size\": 1.5 is outside 0 .. 1"));
    // NaN needs a check of its own, since comparisons such as "less than 0" or "greater than 1"
    // are both false for it. The instance has already reported the 1.5, so this also shows that a
    // different error is reported anew.
    inst.set_double("Size", std::nan(""));
    EXPECT_THAT(stderr_of([&] { EXPECT_EQ(inst.update(0, in), in); }), HasSubstr("\"Size\": not a number"));
}

// A text that cannot be read after one that could is taken for one the host tore (MLT reads texts outside
// its lock when it renders on several threads): the frame renders with the last readable texts and the
// other values as they come, said once and without the torn bytes; a readable text takes over again.
TEST(Frei0rModule, UnreadableTextAfterAReadableOneKeepsTheLastReadable) {
    const auto in = test_frame(kW, kH);
    // `rendered` is expected while the torn text is in place, and `next_rendered` once `next`, a
    // readable text, has replaced it.
    struct Case {
        std::string param, readable, torn;
        std::vector<std::pair<std::string, std::string>> rendered, next_rendered;
        std::string next;
    };
    const std::vector<Case> cases = {
        {"settings",
         "Pattern=Crosshatch;Angle=30",
         std::string("\x90\x1c\x7f\x01", 4) + "ern=Crosshatch;Angle=30",
         {{"Pattern", "Crosshatch"}, {"Angle", "30"}, {"Size", "41.5"}},
         {{"Pattern", "Grain"}, {"Size", "41.5"}},
         "Pattern=Grain"},
        {"Pattern",
         "Spiral",
         std::string("\xf0\x91\x18\x7f", 4) + "al",
         {{"Pattern", "Spiral"}, {"Size", "41.5"}},
         {{"Pattern", "Pebbles"}, {"Size", "41.5"}},
         "Pebbles"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.param);
        Instance inst(kW, kH);
        inst.set_string(c.param, c.readable);
        inst.set_double("Size", 0.1);
        // This render is needed: it makes the module read the good text before the torn one
        // arrives. Without it there would be no readable text to fall back on, and the frame would
        // pass through.
        EXPECT_NE(inst.update(0, in), in);
        const std::string err = stderr_of([&] {
            for (int f = 0; f < 2; ++f) {
                // The frame number makes the two torn texts differ, so the single message checked
                // below cannot come merely from recognising an identical text.
                inst.set_string(c.param, c.torn + std::to_string(f));
                // Size moves from 0.1 to 0.5 together with the torn text, which shows that only
                // the text is held back: 3 + 0.5 * 77 = 41.5 must take effect at once.
                inst.set_double("Size", 0.5);  // 41.5
                EXPECT_EQ(inst.update(0, in), reference(in, kW, kH, c.rendered)) << "frame " << f;
            }
        });
        EXPECT_EQ(count_of(err, "the last readable one stays"), 1) << err;
        EXPECT_THAT(err, HasSubstr("\"" + c.param + "\""));
        // Looks for raw bytes of the torn texts in the message; 0x7f occurs in both cases. Printed
        // as they are, such bytes could garble a terminal or a log.
        EXPECT_EQ(err.find_first_of(std::string("\x01\x1c\x7f\x90", 4)), std::string::npos) << err;
        inst.set_string(c.param, c.next);
        // The new text replaces the kept one as a whole: in the first case Angle=30 is gone,
        // because "Pattern=Grain" does not repeat it.
        EXPECT_EQ(inst.update(0, in), reference(in, kW, kH, c.next_rendered));
    }
}

// Hosts render several instances at once on their own threads (MLT keeps one per thread).
TEST(Frei0rModule, ConcurrentInstancesRenderAsAloneOnes) {
    const auto in = test_frame(kW, kH);
    const std::vector<std::string> settings = {"Pattern=Grain", "Pattern=Spiral;Size=6",
                                               "Color Preset=CMYK Process", "Drift Y (px/sec)=40;Size=5"};
    // Both outer vectors get their full size before any thread starts. Each thread then appends
    // only to its own element, so no lock is needed and no element moves while it is in use.
    std::vector<std::vector<std::vector<std::uint32_t>>> alone(settings.size()), together(settings.size());
    for (std::size_t i = 0; i < settings.size(); ++i) {
        Instance inst(kW, kH);
        inst.set_string("settings", settings[i]);
        for (int f = 0; f < 3; ++f) alone[i].push_back(inst.update(f / 24.0, in));
    }
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < settings.size(); ++i)
        threads.emplace_back([&, i] {
            // The instance is created, used and destroyed on its own thread, so set-up and
            // tear-down overlap with other instances' renders too.
            Instance inst(kW, kH);
            inst.set_string("settings", settings[i]);
            for (int f = 0; f < 3; ++f) together[i].push_back(inst.update(f / 24.0, in));
        });
    // All threads must have ended before the results are compared, and before the vectors they
    // hold by reference go out of scope.
    for (auto& t : threads) t.join();
    EXPECT_EQ(together, alone);
}

// Kdenlive's description, as the build generated it: every control MLT can set, with the frei0r mapping
// as Kdenlive's factor and offset, defaults as frei0r values, popups as lists, groups in order.
TEST(Frei0rModule, KdenliveDescriptionCarriesTheControls) {
    std::ifstream in(DW_KDENLIVE_XML);
    ASSERT_TRUE(in) << DW_KDENLIVE_XML;
    const std::string xml{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_THAT(xml, HasSubstr("<effect tag=\"frei0r.dotwright\" id=\"frei0r.dotwright\">"));
    EXPECT_EQ(count_of(xml, "<parameter "), count_of(xml, "</parameter>"));

    const Frei0rModule& m = Frei0rModule::get_loaded();
    int listed = 0;
    for (int i = 0; i < m.num_params(); ++i) {
        f0r_param_info_t p{};
        m.param_info(&p, i);
        // Positions and the "settings" text are left out of the description; every other parameter
        // of the module must appear exactly once.
        const bool expected = p.type != F0R_PARAM_POSITION && std::string(p.name) != "settings";
        // The closing quote belongs to the search text, so a name that is only the beginning of a
        // longer one is not counted for it.
        EXPECT_EQ(count_of(xml, " name=\"" + std::string(p.name) + "\""), expected ? 1 : 0) << p.name;
        listed += expected;
    }
    // The loop finds missing or doubled names; the total finds entries in the description that the
    // module does not have.
    EXPECT_EQ(count_of(xml, "<parameter "), listed);

    // Factor and offset turn the frei0r value into the number shown: 13 / 77 * 77 + 3 = 16, the
    // default size. The factor is the slider's span, 80 - 3.
    EXPECT_THAT(xml, HasSubstr("name=\"Size\" default=\"" + dwcli::number_text(13.0 / 77.0) +
                               "\" min=\"3\" max=\"80\" factor=\"77\" offset=\"3\""));
    // The default seed is 1, which on a span of 1000 is 0.001; "decimals" at 0 keeps the control
    // to whole numbers.
    EXPECT_THAT(
        xml, HasSubstr(
                 "name=\"Random Seed\" default=\"0.001\" min=\"0\" max=\"1000\" factor=\"1000\" offset=\"0\" "
                 "decimals=\"0\""));
    EXPECT_THAT(xml, HasSubstr("type=\"bool\" name=\"Ignore Edges\" default=\"1\""));
    EXPECT_THAT(xml, HasSubstr("type=\"color\" name=\"Ink 1\" default=\"0x111111ff\""));
    EXPECT_THAT(xml, HasSubstr("type=\"list\" name=\"Edges\" default=\"Smooth\" "
                               "paramlist=\"Smooth;Hard (No Semi-Transparent Pixels)\""));
    EXPECT_THAT(xml, HasSubstr("type=\"url\" name=\"masks file\""));
    const std::size_t pattern_options = xml.find("<!-- Pattern Options -->"),
                      tone = xml.find("<!-- Tone Levels -->"),
                      feather = xml.find("<!-- Mask Shape &amp; Feather -->");
    ASSERT_NE(pattern_options, std::string::npos);
    // Positions in the text stand for the order on screen: the group's heading, a control of that
    // group, then the next heading. A missing "Tone Levels" heading would give npos, the largest
    // value, and fail the last check.
    EXPECT_LT(pattern_options, xml.find("name=\"Element Shape\""));
    EXPECT_LT(xml.find("name=\"Element Shape\""), tone);
    EXPECT_LT(tone, feather);
}
