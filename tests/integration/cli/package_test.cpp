// The command as it is installed: `cmake --install` into a prefix, the Debian package from `cpack -G DEB`
// unpacked with `dpkg -x`, and the manual page and bash completion generated from the parameter list.
#include "frontend/json_file.h"

#include "command_runner.h"

#include <gmock/gmock.h>

#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

using ::testing::HasSubstr;

namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The installed program renders the test card, finding the module beside itself.
void renders_with(const ScratchFolder& dir, const fs::path& program) {
    const Outcome o = run_program(dir, program.string(), {"render", "-o", dir.file("card.png"), "--card-size", "64x48"});
    EXPECT_EQ(o.status, 0) << program << ": " << o.err;
    EXPECT_EQ(o.out, "wrote " + dir.file("card.png") + " (64 x 48, 8-bit)\n");
    EXPECT_EQ(read_image(dir.file("card.png")).width, 64);
    fs::remove(dir.file("card.png"));
}

}  // namespace

TEST(Install, TheCommandAndItsModuleGoToBinAndMoveTogether) {
    ScratchFolder dir;
    const Outcome o = run_program(dir, CMAKE_COMMAND, {"--install", DW_BUILD_DIR, "--prefix", dir.file("prefix"),
                                                       "--component", "dotwright"});
    ASSERT_EQ(o.status, 0) << o.err;
    for (const char* f : {"bin/dotwright", "bin/Dotwright.so", "share/man/man1/dotwright.1",
                          "share/bash-completion/completions/dotwright"})
        EXPECT_TRUE(fs::exists(dir.file("prefix/") + f)) << f;
    renders_with(dir, dir.file("prefix/bin/dotwright"));
    // The module is found relative to the program, wherever the folder goes.
    fs::rename(dir.file("prefix"), dir.file("moved"));
    renders_with(dir, dir.file("moved/bin/dotwright"));
    fs::remove(dir.file("moved/bin/Dotwright.so"));
    const Outcome lost = run_program(dir, dir.file("moved/bin/dotwright"), {"params"});
    EXPECT_EQ(lost.status, 1);
    EXPECT_THAT(lost.err, HasSubstr("cannot find the effect module " + dir.file("moved/bin/Dotwright.so")));
}

TEST(Install, TheDebianPackageUnpacksAndRenders) {
    ScratchFolder dir;
    const Outcome made = run_program(dir, CPACK_COMMAND, {"-G", "DEB", "--config", std::string(DW_BUILD_DIR) + "/CPackConfig.cmake",
                                                          "-B", dir.file("pkg")});
    ASSERT_EQ(made.status, 0) << made.out << made.err;
    fs::path deb;
    for (const auto& e : fs::directory_iterator(dir.file("pkg")))
        if (e.path().extension() == ".deb") deb = e.path();
    ASSERT_FALSE(deb.empty()) << made.out;
    EXPECT_THAT(deb.filename().string(), ::testing::StartsWith("dotwright_"));
    // It names the libraries it needs, so it installs on a clean machine.
    const Outcome depends = run_program(dir, "dpkg-deb", {"-f", deb.string(), "Depends"});
    for (const char* lib : {"libjpeg62-turbo", "libtiff6", "libwebp7", "libpng16-16", "libstdc++6"})
        EXPECT_THAT(depends.out, HasSubstr(lib));
    const Outcome unpacked = run_program(dir, "dpkg", {"-x", deb.string(), dir.file("root")});
    ASSERT_EQ(unpacked.status, 0) << unpacked.err;
    EXPECT_TRUE(fs::exists(dir.file("root/usr/share/man/man1/dotwright.1")));
    EXPECT_TRUE(fs::exists(dir.file("root/usr/share/bash-completion/completions/dotwright")));
    renders_with(dir, dir.file("root/usr/bin/dotwright"));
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
