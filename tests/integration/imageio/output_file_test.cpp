// Files written through OutputFile: links planted beside the output, the name limit, the old file's
// permissions and owner, and temporary files that dead runs left behind.
#include "imageio/image_io.h"

#include "frontend/output_file.h"

#include "scratch_folder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>

using namespace dwcli;

namespace {

Raster grey(int w, int h) {
    Raster r(w, h, SampleDepth::U8);
    for (float& v : r.rgba) v = 0.5f;
    return r;
}

struct stat status_of(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st;
}

}  // namespace

TEST(OutputFile, PlantedLinksBesideTheOutputAreNeitherFollowedNorKept) {
    ScratchFolder dir;
    dir.write("victim", "precious");
    // Links under every name a predictable scheme (the process id and a counter) could use.
    for (int n = 0; n < 200; ++n)
        std::filesystem::create_symlink(
            dir.file("victim"),
            dir.file(".out.png.part-" + std::to_string(::getpid()) + "-" + std::to_string(n)));
    write_image(dir.file("out.png"), grey(8, 8), OutputDepth::U8);
    EXPECT_EQ(dir.read("victim"), "precious");
    EXPECT_TRUE(S_ISREG(status_of(dir.file("out.png")).st_mode)) << "the output became a link";
    EXPECT_EQ(read_image(dir.file("out.png")).width, 8);

    // The temporary file itself is new, private while written and not guessable from the process id.
    OutputFile other(dir.file("other.png"));
    const struct stat st = status_of(other.temporary_path());
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    OutputFile again(dir.file("other.png"));
    EXPECT_NE(other.temporary_path(), again.temporary_path());
}

TEST(OutputFile, NamesUpToTheFileSystemLimitAreWritten) {
    ScratchFolder dir;
    const std::string utf8_word = "\xC3\xA9t\xC3\xA9";  // "été", five bytes
    for (const std::string& name :
         {std::string(236, 'a') + ".png", std::string(251, 'b') + ".png", std::string(50, 'c') + [&] {
              std::string s;
              while (s.size() + utf8_word.size() <= 200) s += utf8_word;
              return s;
          }() + ".tif"}) {
        ASSERT_LE(name.size(), 255u);
        write_image(dir.file(name), grey(4, 4),
                    name.ends_with(".tif") ? OutputDepth::U8 : OutputDepth::U8);
        EXPECT_EQ(read_image(dir.file(name)).width, 4) << name.size() << " bytes";
    }
    EXPECT_EQ(dir.listing().size(), 3u);
    // A shortened stem is cut between characters, never inside one.
    const std::string cut = temporary_name(std::string(240, 'x') + utf8_word + utf8_word, 1234, "abcdef");
    EXPECT_LE(cut.size(), 255u);
    for (std::size_t i = 0; i + 1 < cut.size(); ++i) {
        if (static_cast<unsigned char>(cut[i]) == 0xC3) {
            EXPECT_EQ(static_cast<unsigned char>(cut[i + 1]) & 0xC0, 0x80) << "a split character at " << i;
        }
    }
}

TEST(OutputFile, AReplacedFileKeepsItsPermissionsAndOwner) {
    ScratchFolder dir;
    struct Case {
        mode_t mode;
        uid_t uid;
        gid_t gid;
    };
    // Owner and group are given back only where the process may (root here); a plain user's own files
    // keep theirs anyway.
    const bool root = ::geteuid() == 0;
    for (const Case& c : {Case{0600, ::geteuid(), ::getegid()}, Case{0640, ::geteuid(), ::getegid()},
                          Case{0664, root ? 65534u : ::geteuid(), root ? 65534u : ::getegid()}}) {
        const std::string path = dir.file("keep.png");
        dir.write("keep.png", "old");
        ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
        ASSERT_EQ(::chown(path.c_str(), c.uid, c.gid), 0);
        write_image(path, grey(4, 4), OutputDepth::U8);
        const struct stat st = status_of(path);
        EXPECT_EQ(st.st_mode & 07777, c.mode) << std::oct << c.mode;
        EXPECT_EQ(st.st_uid, c.uid);
        EXPECT_EQ(st.st_gid, c.gid);
    }
    // A new file gets what the umask leaves of 0666, as any program's new file does.
    const mode_t mask = ::umask(027);
    write_image(dir.file("new.png"), grey(4, 4), OutputDepth::U8);
    ::umask(mask);
    EXPECT_EQ(status_of(dir.file("new.png")).st_mode & 07777, 0640u);
}

TEST(OutputFile, TemporaryFilesOfDeadRunsAreRemovedAndOthersKept) {
    ScratchFolder dir;
    // A process id that was in use and is no more.
    const pid_t dead = ::fork();
    if (dead == 0) ::_exit(0);
    ASSERT_GT(dead, 0);
    ::waitpid(dead, nullptr, 0);
    const std::string stale = temporary_name("out.png", dead, "Ab12Cd");
    const std::string live = temporary_name("out.png", ::getppid(), "Ef34Gh");
    const std::string foreign = ".out.png.part-" + std::to_string(dead) + "-0";  // not a name of ours
    for (const std::string& name : {stale, live, foreign}) dir.write(name, "x");
    write_image(dir.file("out.png"), grey(4, 4), OutputDepth::U8);
    const auto names = dir.listing();
    EXPECT_EQ(std::count(names.begin(), names.end(), stale), 0) << "the dead run's file is still there";
    EXPECT_EQ(std::count(names.begin(), names.end(), live), 1);
    EXPECT_EQ(std::count(names.begin(), names.end(), foreign), 1);
    EXPECT_EQ(names.size(), 3u);
}
