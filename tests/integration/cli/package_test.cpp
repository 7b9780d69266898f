// The command as it is installed: `cmake --install` into a prefix, the Debian packages of the release
// (scripts/release.sh) unpacked with `dpkg -x`, and the manual page and bash completion generated from the
// parameter list.
#include "frontend/json_file.h"

#include "command_runner.h"

#include <gmock/gmock.h>

#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>

using ::testing::HasSubstr;

namespace {

namespace fs = std::filesystem;

// A missing file gives "", so the manual test then fails on the text it looks for.
std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The installed program renders the test card, finding the module beside itself.
void renders_with(const ScratchFolder& dir, const fs::path& program) {
    // Run without -q, because the exact "wrote" line is part of what is checked.
    const Outcome o = run_program(dir, program.string(), {"render", "-o", dir.file("card.png"), "--card-size", "64x48"});
    EXPECT_EQ(o.status, 0) << program << ": " << o.err;
    EXPECT_EQ(o.out, "wrote " + dir.file("card.png") + " (64 x 48, 8-bit)\n");
    EXPECT_EQ(read_image(dir.file("card.png")).width, 64);
    // Removed so that a second call in the same test cannot pass on the card of the first.
    fs::remove(dir.file("card.png"));
}

// The installed program loads its studio module: the module itself refuses the port (no server starts).
void studio_loads(const ScratchFolder& dir, const fs::path& program) {
    const Outcome o = run_program(dir, program.string(), {"studio", "--port", "99999"});
    EXPECT_EQ(o.status, 2) << program << ": " << o.err;
    EXPECT_THAT(o.err, HasSubstr("dotwright: --port: port \"99999\" is not a whole number of 1 .. 65535"));
}

}  // namespace

// Where the packages and `cmake --install` put the effect module, under the prefix.
const std::string kEffectDir = std::string("lib/") + DW_LIBRARY_ARCH + "/dotwright";

TEST(Install, TheCommandFindsTheEffectModuleUnderItsPrefixWhereverTheFolderGoes) {
    ScratchFolder dir;
    for (const char* component : {"dotwright", "effect"}) {
        const Outcome o = run_program(
            dir, CMAKE_COMMAND,
            {"--install", DW_BUILD_DIR, "--prefix", dir.file("prefix"), "--component", component});
        ASSERT_EQ(o.status, 0) << component << ": " << o.err;
    }
    for (const std::string& f : std::vector<std::string>{"bin/dotwright", kEffectDir + "/Dotwright.so",
                                                         kEffectDir + "/dotwright-studio.so",
                                                         "share/man/man1/dotwright.1.gz",
                                                         "share/bash-completion/completions/dotwright"})
        EXPECT_TRUE(fs::exists(dir.file("prefix/") + f)) << f;
    EXPECT_FALSE(fs::exists(dir.file("prefix/bin/Dotwright.so")));
    renders_with(dir, dir.file("prefix/bin/dotwright"));
    // The module is found relative to the program, wherever the folder goes.
    fs::rename(dir.file("prefix"), dir.file("moved"));
    renders_with(dir, dir.file("moved/bin/dotwright"));
    studio_loads(dir, dir.file("moved/bin/dotwright"));
    fs::remove(dir.file("moved/" + kEffectDir + "/dotwright-studio.so"));
    const Outcome no_studio = run_program(dir, dir.file("moved/bin/dotwright"), {"studio", "--port", "99999"});
    EXPECT_EQ(no_studio.status, 1);
    EXPECT_THAT(no_studio.err, HasSubstr("cannot find the studio module dotwright-studio.so (looked at " +
                                         dir.file("moved/bin/dotwright-studio.so") + ", " +
                                         dir.file("moved/" + kEffectDir + "/dotwright-studio.so") + ")"));
    fs::remove(dir.file("moved/" + kEffectDir + "/Dotwright.so"));
    const Outcome lost = run_program(dir, dir.file("moved/bin/dotwright"), {"params"});
    EXPECT_EQ(lost.status, 1);
    EXPECT_THAT(lost.err,
                HasSubstr("cannot find the effect module Dotwright.so (looked at " +
                          dir.file("moved/bin/Dotwright.so") + ", " +
                          dir.file("moved/" + kEffectDir + "/Dotwright.so") + "); give --module PATH"));
}

// Everything, installed into a prefix, lands under it: no file goes to the system's folders or the user's
// home, and the effect module is there once.
TEST(Install, APrefixedInstallStaysInItsPrefix) {
    ScratchFolder dir;
    const std::string prefix = dir.file("prefix");
    const Outcome o = run_program(dir, CMAKE_COMMAND, {"--install", DW_BUILD_DIR, "--prefix", prefix});
    ASSERT_EQ(o.status, 0) << o.err;
    std::istringstream lines(o.out);
    int installed = 0;
    for (std::string line; std::getline(lines, line);) {
        for (const std::string verb : {"-- Installing: ", "-- Up-to-date: "}) {
            if (!line.starts_with(verb)) continue;
            ++installed;
            EXPECT_TRUE(line.substr(verb.size()).starts_with(prefix + "/")) << line;
        }
    }
    EXPECT_GT(installed, 8) << o.out;
    int effects = 0;
    for (const auto& e : fs::recursive_directory_iterator(prefix))
        effects += e.path().filename() == "Dotwright.so";
    EXPECT_EQ(effects, 1);
    for (const std::string& f :
         std::vector<std::string>{"lib/frei0r-1/dotwright.so",
                                  std::string("lib/") + DW_LIBRARY_ARCH + "/gegl-0.4/dotwright-gegl.so",
                                  "OFX/Plugins/Dotwright.ofx.bundle/Contents/Linux-x86-64/Dotwright.ofx",
                                  "share/kdenlive/effects/frei0r_dotwright.xml"})
        EXPECT_TRUE(fs::exists(prefix + "/" + f)) << f;
}

namespace {

// What each package holds (directories left out), under the root it unpacks into.
const struct {
    const char* package;
    std::vector<std::string> files;
} kPackages[] = {
    {"dotwright-effect", {"/usr/" + kEffectDir + "/Dotwright.so"}},
    {"dotwright",
     {"/usr/bin/dotwright", "/usr/" + kEffectDir + "/dotwright-studio.so", "/usr/share/man/man1/dotwright.1.gz",
      "/usr/share/bash-completion/completions/dotwright"}},
    {"dotwright-frei0r",
     {"/usr/lib/frei0r-1/dotwright.so", "/usr/share/kdenlive/effects/frei0r_dotwright.xml"}},
    {"dotwright-gegl", {std::string("/usr/lib/") + DW_LIBRARY_ARCH + "/gegl-0.4/dotwright-gegl.so"}},
    {"dotwright-ofx",
     {"/usr/OFX/Plugins/Dotwright.ofx.bundle/Contents/Linux-x86-64/Dotwright.ofx",
      "/usr/OFX/Plugins/Dotwright.ofx.bundle/Contents/Resources/com.dotwright.Halftone.png"}},
};

// The files (not directories) `dpkg-deb -c` lists, as absolute paths.
std::vector<std::string> files_of(const ScratchFolder& dir, const fs::path& deb) {
    const Outcome listed = run_program(dir, "dpkg-deb", {"-c", deb.string()});
    EXPECT_EQ(listed.status, 0) << listed.err;
    std::vector<std::string> files;
    std::istringstream lines(listed.out);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t at = line.find(" ./");
        if (line.starts_with("d") || at == std::string::npos) continue;
        files.push_back(line.substr(at + 2));
    }
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace

// The Debian part of the release, made from this build: each package holds its files where they belong and
// its copyright and changelog, passes lintian without an error, and, unpacked, each front end finds the
// effect module of dotwright-effect at its place.
TEST(Install, TheReleasesDebianPackagesPassLintianAndRenderUnpacked) {
    ScratchFolder dir;
    const Outcome made = run_program(
        dir, DW_RELEASE_SCRIPT, {"--debian-only", "--build-dir", DW_BUILD_DIR, "--dist", dir.file("dist")});
    ASSERT_EQ(made.status, 0) << made.out << made.err;
    const Outcome sums =
        run_program(dir, "sh", {"-c", "cd '" + dir.file("dist") + "' && sha256sum -c SHA256SUMS"});
    EXPECT_EQ(sums.status, 0) << sums.out << sums.err;

    std::vector<std::string> debs;
    for (const auto& p : kPackages) {
        fs::path deb;
        for (const auto& e : fs::directory_iterator(dir.file("dist")))
            if (e.path().filename().string().starts_with(std::string(p.package) + "_" + DW_VERSION + "_"))
                deb = e.path();
        ASSERT_FALSE(deb.empty()) << p.package << ": " << made.out;
        debs.push_back(deb.string());
        std::vector<std::string> expected = p.files;
        for (const char* doc : {"changelog.gz", "copyright"})
            expected.push_back(std::string("/usr/share/doc/") + p.package + "/" + doc);
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(files_of(dir, deb), expected) << p.package;

        const Outcome fields =
            run_program(dir, "dpkg-deb", {"-f", deb.string(), "Maintainer", "Description", "Depends"});
        EXPECT_THAT(fields.out, ::testing::Not(HasSubstr("localhost")));
        if (p.package != std::string("dotwright-effect")) {
            EXPECT_THAT(fields.out, HasSubstr(std::string("dotwright-effect (= ") + DW_VERSION + ")"))
                << p.package;
        }
        const Outcome unpacked = run_program(dir, "dpkg", {"-x", deb.string(), dir.file("root")});
        ASSERT_EQ(unpacked.status, 0) << unpacked.err;
    }
    // It names the libraries it needs, so it installs on a clean machine.
    const Outcome depends = run_program(dir, "dpkg-deb", {"-f", debs[1], "Depends"});
    for (const char* lib : {"libjpeg62-turbo", "libtiff6", "libwebp7", "libpng16-16", "libstdc++6"})
        EXPECT_THAT(depends.out, HasSubstr(lib));

    // Warnings may stay; an error fails (lintian says "E: <package>: <tag>").
    std::vector<std::string> lintian_args = {"--no-tag-display-limit"};
    lintian_args.insert(lintian_args.end(), debs.begin(), debs.end());
    const Outcome lint = run_program(dir, DW_LINTIAN, lintian_args);
    EXPECT_EQ(lint.out.find("E: "), std::string::npos) << lint.out;
    EXPECT_EQ(lint.err.find("E: "), std::string::npos) << lint.err;

    // The command from its unpacked /usr/bin, with no module beside it: the one in /usr/lib/<multiarch>/.
    renders_with(dir, dir.file("root/usr/bin/dotwright"));
    studio_loads(dir, dir.file("root/usr/bin/dotwright"));
    // ffmpeg loads the unpacked frei0r module, which loads the unpacked effect module (the loader's log
    // names each file it opens). A sanitizer build's modules need their run-time loaded ahead of ffmpeg:
    // the frei0r tests do that, this one stops here.
    if (DW_SANITIZED_BUILD) return;
    const Outcome ffmpeg = run_program(
        dir, "env",
        {"FREI0R_PATH=" + dir.file("root/usr/lib/frei0r-1"), "LD_DEBUG=files", "ffmpeg", "-v", "error", "-f",
         "lavfi", "-i", "color=c=0x8090a0:s=64x48", "-frames:v", "1", "-vf",
         "frei0r=filter_name=dotwright:filter_params='Size=7'", "-update", "1", dir.file("frei0r.png")});
    EXPECT_EQ(ffmpeg.status, 0) << ffmpeg.err.substr(0, 2000);
    EXPECT_THAT(ffmpeg.err, HasSubstr("file=" + dir.file("root/usr/" + kEffectDir + "/Dotwright.so")));
}

namespace {

// A name as the manual page sets it in bold: hyphens become minus signs.
std::string minus_signs(std::string name) {
    for (std::size_t i = name.find('-'); i != std::string::npos; i = name.find('-', i + 2)) name.replace(i, 1, "\\-");
    return name;
}

}  // namespace

TEST(Manual, TheManualPageAndCompletionFollowTheParameterList) {
    ScratchFolder dir;
    const std::string man = read_text(fs::path(DW_BUILD_DIR) / "cli/dotwright.1");
    const Outcome params = run(dir, {"params", "--json"});
    ASSERT_EQ(params.status, 0);
    int settable = 0;
    const Json doc = Json::parse(params.out);
    for (const Json& p : doc["parameters"]) {
        const std::string kind = p["kind"];
        if (!p.contains("default") || p.value("display_only", false) || kind == "group start") continue;
        const std::string name = minus_signs(p["name"]);
        EXPECT_THAT(man, HasSubstr(".B " + name + "\n")) << name;
        // What it does, under it; each item of a popup with its phrase.
        EXPECT_THAT(man, HasSubstr(".br\n" + p["description"].get<std::string>() + "\n")) << name;
        for (std::size_t i = 0; kind == "popup" && i < p["items"].size(); ++i) {
            if (p["items"][i] == "(-") continue;
            EXPECT_THAT(man, HasSubstr(".B " + minus_signs(p["items"][i]) + "\n" +
                                       p["item_descriptions"][i].get<std::string>() + "\n"));
        }
        ++settable;
    }
    EXPECT_GT(settable, 50);
    for (const char* section : {".SS render", ".SS info", ".SS presets", ".SS Pattern Options\nFine control", "\\-\\-like", "\\-\\-no\\-metadata", ".SH EXIT STATUS"})
        EXPECT_THAT(man, HasSubstr(section));
    // Flags show no value word; options that take one show it; hidden options are not documented.
    for (const char* flag : {"\\-\\-no\\-metadata\n", "\\-q, \\-\\-quiet\n", "\\-\\-json\n", "\\-\\-open\n"})
        EXPECT_THAT(man, HasSubstr(".B " + std::string(flag)));
    EXPECT_THAT(man, HasSubstr(".B \\-o, \\-\\-output "));
    EXPECT_THAT(man, ::testing::Not(HasSubstr("cpu\\-path")));

    // The completion, as bash runs it: subcommands, options, parameter names and popup items.
    const std::string script = std::string(DW_BUILD_DIR) + "/cli/dotwright.bash-completion";
    const Outcome done = run_program(dir, "bash", {"-c", "source '" + script + R"(' || exit 9
t() { COMP_WORDS=("$@"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _dotwright; printf '%s|' "${COMPREPLY[@]}"; echo; }
t dotwright p
t dotwright render --no
t dotwright render --set 'Color\ Pr'
t dotwright render --set Pattern = Cross
t dotwright render --set 'Color\ Preset' = 'CMYK\ P'
t dotwright render --depth f
)"});
    ASSERT_EQ(done.status, 0) << done.err;
    EXPECT_EQ(done.out, "params|presets|\n--no-metadata|\nColor\\ Preset=|\nCrosshatch|\nCMYK\\ Process|\nfloat|\n");
}

// What an interactive bash puts on the command line when the user presses TAB: the arguments of a line
// typed as KEYS (TABs included) into a shell whose `dotwright` prints its arguments, one per <...>.
std::string typed_with_completion(const std::string& script, const std::string& keys) {
    int fd = -1;
    const pid_t pid = forkpty(&fd, nullptr, nullptr, nullptr);
    if (pid < 0) return "forkpty failed";
    if (pid == 0) {
        execlp("bash", "bash", "--norc", "--noprofile", "-i", static_cast<char*>(nullptr));
        _exit(127);
    }
    const std::string line = "PS1='$ '; source '" + script + "'; dotwright() { printf '<%s>' \"$@\"; printf '\\n'; }\n" +
                             keys + "\nprintf 'E%s\\n' ND\nexit\n";
    (void)!write(fd, line.data(), line.size());
    std::string out;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (out.find("\nEND") == std::string::npos && std::chrono::steady_clock::now() < give_up) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 200) <= 0) continue;
        char buf[4096];
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        out.append(buf, std::size_t(n));
    }
    close(fd);
    waitpid(pid, nullptr, 0);
    // The printed arguments are the line that starts with "<dotwright's first argument>".
    const std::size_t at = out.find("<render>");
    if (at == std::string::npos) return "no arguments printed: " + out;
    return out.substr(at, out.find_first_of("\r\n", at) - at);
}

TEST(Completion, ValuesWithSpacesCompleteToSettingsTheCommandAccepts) {
    ScratchFolder dir;
    const std::string script = std::string(DW_BUILD_DIR) + "/cli/dotwright.bash-completion";
    // Quoted and unquoted, names and items: what TAB makes is one argument the command takes as is.
    const struct {
        const char* keys;
        const char* setting;
    } cases[] = {
        {"dotwright render --set \"Color P\tCMYK P\t", "Color Preset=CMYK Process"},
        {"dotwright render --set 'Color P\tCMYK P\t", "Color Preset=CMYK Process"},
        {"dotwright render --set Color\\ P\tCMYK\\ P\t", "Color Preset=CMYK Process"},
        {"dotwright render --set Pattern=Line\\ Wave\\ A\t", "Pattern=Line Wave Angle"},
        {"dotwright render --set \"Pattern=Line Wave A\t", "Pattern=Line Wave Angle"},
        {"dotwright render --set Pattern=\"Line Wave A\t", "Pattern=Line Wave Angle"},
        {"dotwright render --set \"Pattern=Cross\t", "Pattern=Crosshatch"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(typed_with_completion(script, c.keys), std::string("<render><--set><") + c.setting + ">") << c.keys;
        const Outcome o = run(dir, {"render", "--card-size", "16x16", "-o", dir.file("c.png"), "--set", c.setting});
        EXPECT_EQ(o.status, 0) << c.setting << ": " << o.err;
    }
}
