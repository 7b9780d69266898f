// What the command leaves behind when it cannot finish a file: a full disk, a file the user may not
// replace, a run killed outright.
#include "command_runner.h"

#include <gmock/gmock.h>

#include <grp.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <thread>

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Serves as both user id and group id: start() switches the child to it and the replacement test
// gives it the protected file, so the child runs as that file's owner.
constexpr uid_t kNobody = 65534;

// Starts dotwright with `args` (its messages into `err_file`), as the user nobody when `as_nobody`.
pid_t start(const std::vector<std::string>& args, const std::string& err_file, bool as_nobody = false) {
    // execv wants writable char pointers, so argv points into these local copies. Neither string
    // storage may change once its address is taken. All of it is built before fork(), which leaves
    // the child little more than system calls to make.
    std::string exe = DOTWRIGHT_EXE;
    std::vector<std::string> copy = args;
    std::vector<char*> argv{exe.data()};
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        // Opened before the user is switched, so the message file can be created in a folder that
        // nobody may not write to. O_TRUNC lets a test reuse the same path without seeing the
        // previous run's messages.
        const int err = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        if (err < 0 || dup2(err, 2) < 0) _exit(125);
        const int null = open("/dev/null", O_WRONLY);
        if (null < 0 || dup2(null, 1) < 0) _exit(125);
        // The user id goes last: after setuid() the process no longer has the privilege that
        // setgroups() and setgid() need.
        if (as_nobody && (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0))
            _exit(126);
        execv(exe.c_str(), argv.data());
        // Reached only when execv fails. _exit skips the exit handlers and stdio buffers copied
        // from the test process, which would otherwise run or be flushed twice.
        _exit(127);
    }
    return pid;
}

int wait_status(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    // Folds a death by signal into the shell's convention, so SIGINT (2) gives 130. A program that
    // itself exits with 130 looks the same here.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A hidden file of the folder with something in it (the writer has begun), or "".
std::string file_being_written(const ScratchFolder& dir) {
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
        const std::string name = e.path().filename().string();
        std::error_code ec;
        // The file may be renamed or removed between the listing and this call. The error code
        // turns that into a skip instead of an exception, and it must be tested because a failed
        // file_size() returns the largest value, which is also above 0.
        if (name.starts_with(".") && e.file_size(ec) > 0 && !ec) return name;
    }
    return "";
}

bool wait_until(const std::function<bool()>& ready) {
    // The limit only stops a hung test. The condition is polled every 200 microseconds so that a
    // short stage of the child's work is not missed.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    while (!ready()) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

// A small file system of its own, so that a disk can be full without filling the machine's.
class TinyDisk {
  public:
    // Mounting needs privilege, so failure is recorded rather than thrown and the test can skip.
    // The reason is kept at once, before another call changes errno.
    explicit TinyDisk(const ScratchFolder& dir) : path_(dir.file("disk")) {
        std::filesystem::create_directory(path_);
        mounted_ = ::mount("tmpfs", path_.c_str(), "tmpfs", 0, "size=64k") == 0;
        if (!mounted_) why_ = std::strerror(errno);
    }
    // A TinyDisk is declared after its ScratchFolder, so it is destroyed first and the unmount
    // happens while the mount point still exists.
    ~TinyDisk() {
        if (mounted_) ::umount(path_.c_str());
    }
    bool mounted() const { return mounted_; }
    const std::string& why() const { return why_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    // Hidden names are included, so a temporary file left behind shows up too.
    std::vector<std::string> listing() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(path_))
            names.push_back(e.path().filename().string());
        return names;
    }

  private:
    std::string path_, why_;
    bool mounted_ = false;
};

}  // namespace

TEST(OutputSafety, AFullDiskNamesTheOutputAndLeavesNothing) {
    ScratchFolder dir;
    TinyDisk disk(dir);
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small tmpfs here (" << disk.why() << ")";
    // The disk holds 65,536 bytes and the card has 240,000 pixels, so a file would have to average
    // under 2.2 bits a pixel to fit. All five formats share the disk, so each must leave it empty
    // for the next.
    for (const char* name : {"full.png", "full.tif", "full.exr", "full.jpg", "full.webp"}) {
        const Outcome o = run(dir, {"render", "-q", "-o", disk.file(name), "--card-size", "600x400", "--set",
                                    "Pattern=Grain", "--set", "Color Preset=CMYK Process"});
        EXPECT_EQ(o.status, 1) << name;
        EXPECT_THAT(o.err, ::testing::StartsWith("dotwright: " + disk.file(name) + ": the disk is full ("))
            << name;
        EXPECT_THAT(o.err, HasSubstr(" needed)\n")) << name;
        EXPECT_THAT(o.err, Not(HasSubstr("dotwright-"))) << "the temporary file is named: " << o.err;
        EXPECT_EQ(disk.listing(), std::vector<std::string>{}) << name;
    }
}

TEST(OutputSafety, AFileTheUserMayNotWriteIsNotReplaced) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run the command as another user (nobody)";
    ScratchFolder dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);  // the folder is writable: only the file is protected
    // The message file sits beside the folder, not in it, so the listing shows only what the
    // command left there.
    const std::string target = dir.file("ro.png"), err_file = dir.path().string() + ".err";
    dir.write("ro.png", "kept");
    // Root would pass the permission check, hence the other user. A rename needs write permission
    // only on the folder, so the file's own 0444 would not stop a replacement by itself.
    ASSERT_EQ(chown(target.c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(chmod(target.c_str(), 0444), 0);
    const int status =
        wait_status(start({"render", "-q", "-o", target, "--card-size", "16x16"}, err_file, true));
    const std::string err = slurp(err_file);
    std::filesystem::remove(err_file);
    EXPECT_EQ(status, 1) << err;
    EXPECT_EQ(err,
              "dotwright: " + target + ": cannot replace a file you may not write (Permission denied)\n");
    EXPECT_EQ(dir.read("ro.png"), "kept");
    EXPECT_EQ(dir.listing(), std::vector<std::string>{"ro.png"});

    // The same user's writable file is replaced and keeps its bits.
    ASSERT_EQ(chmod(target.c_str(), 0600), 0);
    EXPECT_EQ(wait_status(start({"render", "-q", "-o", target, "--card-size", "16x16"}, err_file, true)), 0)
        << slurp(err_file);
    std::filesystem::remove(err_file);
    struct stat st {};
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    // The mask drops the file type and keeps the permission bits.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, kNobody);
    // The old content was the word "kept", so a readable image shows that the file really was
    // replaced.
    EXPECT_EQ(read_image(target).width, 16);
}

TEST(OutputSafety, ASignalWhileWritingStopsWithItsStatusAndLeavesNothing) {
    // Big enough that encoding takes a while, so the signal lands while the file is written.
    struct Case {
        const char* name;
        std::vector<std::string> depth;
        int signal;
    };
    // The depth field carries the card size as well.
    for (const Case& c : {Case{"big.png", {"--depth", "16", "--card-size", "3000x2000"}, SIGINT},
                          Case{"big.png", {"--depth", "16", "--card-size", "3000x2000"}, SIGTERM},
                          Case{"big.tif", {"--depth", "float", "--card-size", "1600x1200"}, SIGINT},
                          Case{"big.tif", {"--depth", "float", "--card-size", "1600x1200"}, SIGTERM}}) {
        SCOPED_TRACE(std::string(c.name) + " signal " + std::to_string(c.signal));
        ScratchFolder dir;
        const std::string err_file = dir.path().string() + ".err";
        const pid_t pid = start(std::vector<std::string>{"render", "-q", "-o", dir.file(c.name), "--set",
                                                         "Pattern=Grain", "--no-metadata"} +
                                    c.depth,
                                err_file);
        const bool writing = wait_until([&] { return !file_being_written(dir).empty(); });
        // Sent even if the wait timed out, so the child is ended and reaped before an assertion
        // can leave the test. An exited child keeps its pid until it is waited for, so the signal
        // cannot reach another process.
        kill(pid, c.signal);
        const int status = wait_status(pid);
        const std::string err = slurp(err_file);
        std::filesystem::remove(err_file);
        ASSERT_TRUE(writing) << "the file was never written";
        EXPECT_EQ(status, 128 + c.signal) << err;
        EXPECT_EQ(err, "dotwright: " + dir.file(c.name) + ": interrupted; nothing was written\n");
        EXPECT_EQ(dir.listing(), std::vector<std::string>{}) << "neither the file nor its temporary is left";
    }
}

TEST(OutputSafety, ASignalWhileRenderingSaysCancelled) {
    ScratchFolder dir;
    const std::string err_file = dir.path().string() + ".err";
    // A slow frame: the temporary file is opened (empty) before rendering starts, and stays empty until
    // the frame is done.
    const pid_t pid = start({"render", "-q", "-o", dir.file("slow.png"), "--card-size", "4000x3000", "--set",
                             "Pattern=Pebbles", "--set", "Color Preset=CMYK Process"},
                            err_file);
    // The name alone is enough here, unlike file_being_written(), which wants bytes in the file.
    const bool rendering = wait_until([&] {
        for (const auto& name : dir.listing())
            if (name.starts_with(".slow.png")) return true;
        return false;
    });
    // Leaves time to get from opening the file into rendering; the check after it confirms that no
    // output has been written yet.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const bool still_empty = file_being_written(dir).empty();
    kill(pid, SIGINT);
    const int status = wait_status(pid);
    const std::string err = slurp(err_file);
    std::filesystem::remove(err_file);
    ASSERT_TRUE(rendering && still_empty) << "the signal did not land while the frame rendered";
    EXPECT_EQ(status, 130);
    EXPECT_EQ(err, "dotwright: cancelled; the file being rendered was not written\n");
    EXPECT_EQ(dir.listing(), std::vector<std::string>{});
}

TEST(OutputSafety, AKilledRunsTemporaryFileIsRemovedByTheNextRun) {
    ScratchFolder dir;
    const std::string err_file = dir.path().string() + ".err";
    const pid_t pid = start({"render", "-q", "-o", dir.file("out.png"), "--card-size", "3000x2000", "--set",
                             "Pattern=Grain", "--no-metadata"},
                            err_file);
    // Killed while its temporary file is there (the writer cannot tidy up after SIGKILL).
    const bool started = wait_until([&] {
        for (const auto& name : dir.listing())
            if (name.starts_with(".out.png")) return true;
        return false;
    });
    kill(pid, SIGKILL);
    // Reaped first, so the killed process is gone before the next run starts.
    wait_status(pid);
    std::filesystem::remove(err_file);
    ASSERT_TRUE(started);
    ASSERT_EQ(dir.listing().size(), 1u) << "the killed run left no temporary file to clean";
    // The next run for that output finds it and removes it.
    render(dir, "out.png", kCard);
    EXPECT_EQ(dir.listing(), std::vector<std::string>{"out.png"});
}
