// Pieces every front end shares: the settings text, locating the effect module, the words messages point
// the user to, and pixels between the front ends' RGBA and the host's ARGB.
#include "frontend/host_pixels.h"
#include "frontend/module_locator.h"
#include "frontend/param_values.h"
#include "frontend/project.h"
#include "frontend/settings_text.h"

#include "scratch_folder.h"

#include <gmock/gmock.h>

#include <cmath>
#include <limits>

using namespace dwcli;

namespace {

// Tests the code the front ends have in common: settings text and project JSON turned into
// parameter settings, the search for the effect module, and the reordering of pixel channels.
// Refusals are checked through error_of, which runs a call and returns the CliError text, so whole
// messages are compared; a call that throws nothing fails the test and gives an empty string.
// Parsed settings are checked through lines_of, which writes them back as text. The tests share no
// state, and those that need files make their own ScratchFolder.
std::string error_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const CliError& e) {
        return e.what();
    }
    ADD_FAILURE() << "no error";
    return {};
}

// A setting as one line: "Name=constant" or "Name=v@t;v@t".
std::string line_of(const ParamSetting& s) {
    // A constant takes precedence; the keys are written only when there is none. Keys 8 at 0 and
    // 20 at 2 give "Size=8@0;20@2".
    if (s.constant) return s.name + "=" + *s.constant;
    std::string keys;
    for (const auto& [t, v] : s.keys) keys += (keys.empty() ? "" : ";") + v + "@" + number_text(t);
    return s.name + "=" + keys;
}

// Keeps the order of the settings, so a comparison with an expected list checks order too.
std::vector<std::string> lines_of(const std::vector<ParamSetting>& settings) {
    std::vector<std::string> lines;
    for (const auto& s : settings) lines.push_back(line_of(s));
    return lines;
}

// Only its address matters: it lies inside this executable, so a lookup by address finds the test
// program.
void program_marker() {}

}  // namespace

// A semicolon separates settings and also keyframes: "20@2" has no name of its own and so
// continues Size. A repeated name keeps its first position, which is why Size=9 comes out ahead of
// Angle=5. Empty parts and surrounding blanks vanish.
TEST(SettingsText, ReadsNamesValuesAndKeyframes) {
    const struct {
        const char* text;
        std::vector<std::string> expect;
    } cases[] = {
        {"Pattern=Spiral; Size=8@0;20@2; Color Preset=Riso Blue + Pink",
         {"Pattern=Spiral", "Size=8@0;20@2", "Color Preset=Riso Blue + Pink"}},
        {" ; Size = 12 ;;\t", {"Size=12"}},
        {"", {}},
        {"Size=4;Angle=5;Size=9", {"Size=9", "Angle=5"}},              // a later constant replaces
        {"Size=8@0;Angle=5;Size=20@2", {"Size=8@0;20@2", "Angle=5"}},  // keyframes add up
        {"Ink 1=#FF0000@0;#0000FF@1.5", {"Ink 1=#FF0000@0;#0000FF@1.5"}},
        {"Pattern Offset=10,20", {"Pattern Offset=10,20"}},
    };
    for (const auto& c : cases) {
        const auto settings = parse_settings_text(c.text, {.settings = "settings"});
        EXPECT_EQ(lines_of(settings), c.expect) << c.text;
        // Each setting carries the label its caller passed in the words.
        for (const auto& s : settings) EXPECT_EQ(s.source, "settings") << c.text;
    }
}

// The hint for settings without names appears only when the text has no Name=Value part at all: "
// Size 12 " gets it, "Size=4;Grain" does not. "20@2" is refused after "Size=8" because a constant
// cannot be continued with keyframes.
TEST(SettingsText, RefusalsNameThePart) {
    const FrontEndWords hinted{.settings = "settings", .settings_without_names = "(give Name=Value)"};
    const struct {
        const char* text;
        FrontEndWords words;
        const char* expect;
    } cases[] = {
        {"Size=4;Grain", hinted, "settings: \"Grain\" is not of the form Name=Value"},
        {" Size 12 ", hinted, "settings: \"Size 12\" is not of the form Name=Value (give Name=Value)"},
        {"Size=8;20@2", hinted, "settings: \"20@2\" is not of the form Name=Value"},
        {"Size=8@0;later", hinted, "settings: \"later\" is not of the form Name=Value"},
        {"Size=4; =5", hinted, "settings: \"=5\" names no parameter"},
        {"Size=10@soon", hinted, "settings: \"Size\": keyframe \"10@soon\" is not of the form value@seconds"},
        {"Grain", {}, "settings: \"Grain\" is not of the form Name=Value"},
        {"Grain",
         {.settings = "the settings property"},
         "the settings property: \"Grain\" is not of the form Name=Value"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(error_of([&] { parse_settings_text(c.text, c.words); }), c.expect) << c.text;
}

TEST(FrontEndWords, MessagesNameTheCallersOwnOptions) {
    EXPECT_EQ(error_of([] { split_assignment("Size", {.settings = "--set"}); }),
              "--set \"Size\" is not of the form \"Name=Value\"");
    // The text is quoted as given, leading blank included, whereas the settings text above quotes
    // its parts trimmed.
    EXPECT_EQ(error_of([] { split_assignment(" = 4", {.settings = "--set"}); }),
              "--set \" = 4\" names no parameter");
    // Without words the message has no prefix, unlike parse_settings_text, which falls back to
    // "settings:".
    EXPECT_EQ(error_of([] { split_assignment("Size"); }), "\"Size\" is not of the form \"Name=Value\"");

    dwhost::ParamDesc mask;
    mask.kind = dwhost::ParamKind::Path;
    mask.name = "Mask";
    // The parenthesis is left open on purpose: each expectation below closes it, with or without
    // the advice on how to add masks.
    const std::string no_mask = "\"Mask\": no mask \"Blob\" on the layer (the layer has no masks";
    EXPECT_EQ(error_of([&] { parse_param_value(mask, "Blob", {}, {.masks = "--mask"}); }),
              no_mask + "; add them with --mask)");
    EXPECT_EQ(error_of([&] { parse_param_value(mask, "Blob", {}, {.masks = "the masks-file property"}); }),
              no_mask + "; add them with the masks-file property)");
    EXPECT_EQ(error_of([&] { parse_param_value(mask, "Blob"); }), no_mask + ")");
}

// Settings of a project that records a render ("exact") are stored as they are; any other project's reach
// the effect as a user's changes.
TEST(ProjectFiles, OnlyAnExactProjectsSettingsAreRecorded) {
    // The non-exact case leaves the key out instead of setting it to false, so it checks the
    // default.
    for (const bool exact : {false, true}) {
        RenderJob job;
        Json doc{{"params", {{"Size", 12}, {"Angle", "0@0;90@1"}}}};
        if (exact) doc["exact"] = true;
        load_project_json(doc, "p.json", ".", job);
        // Stops here if the count is off, since the loop below would pass on an empty list.
        ASSERT_EQ(job.settings.size(), 2u);
        for (const auto& s : job.settings) EXPECT_EQ(s.recorded, exact) << s.name;
    }
}

TEST(ModuleLocator, TakesTheFirstPlaceThatHoldsAModuleAndSaysWhich) {
    ScratchFolder dir;
    // Empty files will do, as the search only checks that a file is there and does not load it.
    dir.write("built.so", "");
    dir.write("beside.so", "");
    const std::string missing = dir.file("lib/dotwright/Dotwright.so");

    // The first candidate is missing and the other two exist, so the result shows that order
    // decides.
    ModuleSearch s = locate_effect_module({{ModulePlace::Installed, missing},
                                           {ModulePlace::BuildTree, dir.file("built.so")},
                                           {ModulePlace::BesideProgram, dir.file("beside.so")}});
    EXPECT_EQ(s.path, dir.file("built.so"));
    EXPECT_EQ(s.place, ModulePlace::BuildTree);
    // looked_at lists the places passed over without success, not the one found or those after it.
    ASSERT_EQ(s.looked_at.size(), 1u);
    EXPECT_EQ(s.looked_at[0].path, missing);

    // A name the user gives is taken as it is, even one that is not there: loading it says why not.
    s = locate_effect_module(
        {given_module(dir.file("nothing.so")), {ModulePlace::BuildTree, dir.file("built.so")}});
    // The build tree candidate exists, yet the given name still wins.
    EXPECT_EQ(s.path, dir.file("nothing.so"));
    EXPECT_EQ(s.place, ModulePlace::Given);
    // No name given: the search goes on, and nothing given is no place looked at.
    s = locate_effect_module({given_module(""), {ModulePlace::BesideProgram, dir.file("beside.so")}});
    EXPECT_EQ(s.place, ModulePlace::BesideProgram);
    EXPECT_TRUE(s.looked_at.empty());
}

TEST(ModuleLocator, AFailureListsEveryPlaceLookedAt) {
    ScratchFolder dir;
    const ModuleSearch s = locate_effect_module({given_module(""),
                                                 {ModulePlace::Installed, ""},  // could not be worked out
                                                 {ModulePlace::Installed, dir.file("a/Dotwright.so")},
                                                 {ModulePlace::BuildTree, dir.file("b/Dotwright.so")}});
    EXPECT_FALSE(s.found());
    // Four candidates leave three entries: the empty given name is dropped, but the installed
    // place with an empty path is kept.
    ASSERT_EQ(s.looked_at.size(), 3u);
    EXPECT_EQ(s.looked_at[2].place, ModulePlace::BuildTree);
    // The entry without a path is left out of the text, so three entries show as two paths.
    EXPECT_EQ(s.looked_at_text(), dir.file("a/Dotwright.so") + ", " + dir.file("b/Dotwright.so"));
    EXPECT_EQ(s.not_found_text(),
              "cannot find the effect module Dotwright.so (looked at " + s.looked_at_text() + ")");
}

TEST(ModuleLocator, PlacesOfTheRunningProgram) {
    const std::filesystem::path self = std::filesystem::canonical("/proc/self/exe");
    const ModuleCandidate beside = module_beside_program();
    EXPECT_EQ(beside.place, ModulePlace::BesideProgram);
    EXPECT_EQ(beside.path,
              (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "Dotwright.so").string());
    // This program stands for a module in <libdir>/<folder>/: the effect is looked for in
    // <libdir>/dotwright/.
    const ModuleCandidate installed = installed_module(reinterpret_cast<void*>(&program_marker));
    EXPECT_EQ(installed.place, ModulePlace::Installed);
    // Two steps up from the program and then down: <libdir>/tests/program leads to
    // <libdir>/dotwright/Dotwright.so.
    EXPECT_EQ(installed.path, (self.parent_path().parent_path() / "dotwright" / "Dotwright.so").string());
    // The packages' place: <prefix>/lib/<multiarch>/dotwright/, for a program in <prefix>/bin/ and for a
    // module in <prefix>/lib/<folder>/.
    const std::filesystem::path prefix =
        std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path();
    // Starts from the program's own path, so <prefix>/bin/program leads to <prefix>/lib, then the
    // architecture folder.
    EXPECT_EQ(installed_module_of_program().path,
              (prefix / "lib" / DW_LIBRARY_ARCH / "dotwright" / "Dotwright.so").string());
    // Starts from an address in a module, whose folder already sits in lib, so the architecture
    // folder is added directly after going two steps up.
    EXPECT_EQ(installed_multiarch_module(reinterpret_cast<void*>(&program_marker)).path,
              (self.parent_path().parent_path() / DW_LIBRARY_ARCH / "dotwright" / "Dotwright.so").string());
}

TEST(HostPixels, RowsTurnRgbaIntoTheHostsArgbAndBack) {
    const std::vector<std::uint8_t> rgba8 = {10, 20, 30, 40, 50, 60, 70, 80};
    std::vector<std::uint8_t> argb8(8), back8(8);
    // The last argument counts pixels, not bytes: 2 pixels are 8 bytes here.
    rgba8_to_host_row(rgba8.data(), argb8.data(), 2);
    EXPECT_EQ(argb8, (std::vector<std::uint8_t>{40, 10, 20, 30, 80, 50, 60, 70}));
    host_row_to_rgba8(argb8.data(), back8.data(), 2);
    EXPECT_EQ(back8, rgba8);
    std::vector<std::uint8_t> in_place = rgba8;
    // Source and target may be the same row, so a converter has to read a whole pixel before it
    // writes any of it.
    rgba8_to_host_row(in_place.data(), in_place.data(), 2);
    EXPECT_EQ(in_place, argb8);

    // Floats keep values beyond 0 .. 1; samples that are not finite come in as 0, in place as well.
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    // In the second pixel red is NaN, green is infinite and alpha is minus infinity; these become
    // 0 and only blue, 0.5, survives. NaN never equals itself, so the comparison below would fail
    // if one were left.
    std::vector<float> px = {1.5f, 0.25f, -0.5f, 0.75f, nan, inf, 0.5f, -inf};
    rgba_float_to_host_row(px.data(), px.data(), 2);
    EXPECT_EQ(px, (std::vector<float>{0.75f, 1.5f, 0.25f, -0.5f, 0, 0, 0, 0.5f}));
    // The way back only reorders: the zeros stay, as the replaced samples cannot be recovered.
    host_row_to_rgba_float(px.data(), px.data(), 2);
    EXPECT_EQ(px, (std::vector<float>{1.5f, 0.25f, -0.5f, 0.75f, 0, 0, 0.5f, 0}));
}

TEST(HostPixels, FloatImagesKeepOutOfRangeValuesAndChannelOrder) {
    Raster r(1, 1, SampleDepth::F32);
    r.rgba = {1.5f, 0.25f, -0.5f, 0.75f};
    const dwhost::Image image = to_host_image(r);
    // Reads channels by name, so a swap that the round trip below would cancel out is still
    // caught.
    EXPECT_FLOAT_EQ(image.pixel(0, 0).a, 0.75f);
    EXPECT_FLOAT_EQ(image.pixel(0, 0).r, 1.5f);
    // Exact equality is fair here because the samples are only moved, not scaled or rounded.
    EXPECT_EQ(from_host_image(image).rgba, r.rgba);
}
