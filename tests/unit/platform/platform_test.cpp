/*
 * Exercises the platform layer against the real environment, child processes and shared libraries
 * of a Linux machine. EnvGuard scopes each change to TMPDIR or PATH, so a case sees its own value
 * and later tests see the old one. The web address tests put a script named xdg-open on PATH,
 * which writes its arguments to a file; the tests then read that file and scan /proc to learn what
 * was started and whether it was reaped. The script runs asynchronously, so its results are polled
 * for with wait_for.
 */
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using dw::platform::active_processor_count;
using dw::platform::find_or_load_system_library;
using dw::platform::open_web_address;
using dw::platform::resolve_symbol;
using dw::platform::temp_folder;

namespace {

// Sets or unsets an environment variable for one scope.
class EnvGuard {
  public:
    // The old value is copied before the change, because setenv may invalidate the pointer that
    // getenv returned. Null and "" differ here: null removes the variable, "" leaves it set but
    // empty.
    EnvGuard(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~EnvGuard() {
        if (old_)
            setenv(name_.c_str(), old_->c_str(), 1);
        else
            unsetenv(name_.c_str());
    }

  private:
    std::string name_;
    // Without a value the variable did not exist before, so the destructor unsets it instead of
    // leaving an empty one behind.
    std::optional<std::string> old_;
};

fs::path make_scratch_dir(const char* tag) {
    std::string pattern =
        (fs::temp_directory_path() / (std::string("dw_platform_") + tag + "_XXXXXX")).string();
    // mkdtemp overwrites the six X characters in place, so it needs a writable buffer. A failure
    // becomes an empty path, which SetUp turns into a fatal assertion.
    char* made = mkdtemp(pattern.data());
    return made ? fs::path(made) : fs::path();
}

// Our own child processes right now, all or only the zombies (read from /proc without reaping anything).
int child_processes(bool zombies_only) {
    int count = 0;
    const pid_t self = getpid();
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        // Entries that are not processes, and processes that exit during the scan, give no
        // readable line and are skipped.
        if (!stat || !std::getline(stat, line)) continue;
        // The command name sits in parentheses and may itself hold spaces or ')', so parsing
        // starts after the last one. From "42 (a) b) Z 7" the rest is "Z 7", giving state Z and
        // parent 7.
        const auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        char state = 0;
        long ppid = 0;
        rest >> state >> ppid;
        if (ppid == self && (!zombies_only || state == 'Z')) ++count;
    }
    return count;
}

// Polls every 10 ms until the predicate holds or the limit passes. The last call after the loop
// still counts a condition that came true during the final sleep.
template <class Pred>
bool wait_for(Pred pred, std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return pred();
}

}  // namespace

TEST(PlatformTempFolder, FollowsTmpdirAndEndsWithSeparator) {
    struct Case {
        const char* tmpdir;
        const char* expected;
    } cases[] = {
        {"/var/scratch", "/var/scratch/"},
        {"/var/scratch/", "/var/scratch/"},
        {"", "/tmp/"},
        {nullptr, "/tmp/"},
    };
    for (const auto& c : cases) {
        // Built inside the loop, so TMPDIR is restored before the next case reads the old value.
        EnvGuard env("TMPDIR", c.tmpdir);
        EXPECT_EQ(temp_folder(), c.expected) << (c.tmpdir ? c.tmpdir : "(unset)");
    }
}

TEST(PlatformWebAddress, OnlyExactHttpsPrefixIsAccepted) {
    struct Case {
        const char* address;
        bool https;
    } cases[] = {
        {"https://orrelcode.com/dotwright", true},
        {"https://", true},
        {"http://orrelcode.com", false},
        {"HTTPS://orrelcode.com", false},
        {"Https://orrelcode.com", false},
        {" https://orrelcode.com", false},
        {"https:/orrelcode.com", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"", false},
        {nullptr, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(dw::platform::is_https_address(c.address), c.https) << (c.address ? c.address : "(null)");
}

// A fake opener first on PATH records its arguments, so we can see exactly what the opener received.
class FakeOpener : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = make_scratch_dir("opener");
        ASSERT_FALSE(dir_.empty());
        record_ = dir_ / "argv.bin";
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    // The script records the argument count and then each argument, all ended by a NUL, so spaces
    // and quotes inside an argument survive. It writes to argv.tmp and renames it, so argv.bin is
    // complete as soon as it exists. The extra commands run after that and set how long the opener
    // lives and how it exits.
    void install(const std::string& extra_commands) {
        const fs::path script = dir_ / "xdg-open";
        std::ofstream out(script);
        out << "#!/bin/sh\n"
            << "printf '%s\\0' \"$#\" \"$@\" > '" << (dir_ / "argv.tmp").string() << "'\n"
            << "mv '" << (dir_ / "argv.tmp").string() << "' '" << record_.string() << "'\n"
            << extra_commands << "\n";
        // The script has to be flushed and closed before it is started, since Linux can refuse to
        // execute a file that is still open for writing.
        out.close();
        fs::permissions(script, fs::perms::owner_all);
    }
    std::vector<std::string> recorded() const {
        std::ifstream in(record_, std::ios::binary);
        std::vector<std::string> parts;
        std::string part;
        while (std::getline(in, part, '\0')) parts.push_back(part);
        return parts;
    }
    fs::path dir_;
    fs::path record_;
};

TEST_F(FakeOpener, AddressArrivesAsOneArgumentWithoutAShellAndChildIsReaped) {
    // The address carries touch commands behind a semicolon, in $() and in backticks. If a shell
    // parsed it, one of them would create this file.
    const std::string canary = (dir_ / "shell_ran").string();
    const std::string address = "https://orrelcode.com/a b?q=\"x\"&r='y';touch " + canary + ";$(touch " +
                                canary + ")`touch " + canary + "`|cat";
    // Fast opener (reaped on the calling thread) and slow opener (reaped in the background).
    for (const char* tail : {"exit 0", "sleep 0.4; exit 3"}) {
        SCOPED_TRACE(tail);
        // Otherwise the second pass would find the first pass's record and not wait for its own.
        fs::remove(record_);
        install(tail);
        // The rest of PATH is kept because the script itself needs mv and sleep.
        EnvGuard path("PATH",
                      (dir_.string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "")).c_str());
        ASSERT_TRUE(open_web_address(address.c_str()));
        ASSERT_TRUE(wait_for([&] { return fs::exists(record_); }));
        const auto args = recorded();
        // One argument gives the bytes "1", NUL, address, NUL, which split into two parts. An
        // address broken at its space would raise both the count and the number of parts.
        ASSERT_EQ(args.size(), 2u);
        EXPECT_EQ(args[0], "1");
        EXPECT_EQ(args[1], address);
        EXPECT_FALSE(fs::exists(canary));
        // Once the opener has finished it must be gone entirely, not left as a zombie.
        EXPECT_TRUE(wait_for([] { return child_processes(false) == 0; })) << "opener left a zombie";
    }
}

TEST_F(FakeOpener, RefusedAddressNeverStartsTheOpener) {
    install("exit 0");
    EnvGuard path("PATH", dir_.c_str());
    EXPECT_FALSE(open_web_address("http://orrelcode.com"));
    EXPECT_FALSE(open_web_address("HTTPS://orrelcode.com"));
    EXPECT_FALSE(open_web_address(nullptr));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(fs::exists(record_));
}

TEST_F(FakeOpener, MissingOpenerReportsFailure) {
    EnvGuard path("PATH", dir_.c_str());  // empty folder: no xdg-open anywhere
    EXPECT_FALSE(open_web_address("https://orrelcode.com/dotwright"));
    // Checked without polling, so a child that the failed launch left dead has to be reaped by the
    // time the call returns.
    EXPECT_EQ(child_processes(true), 0);
}

TEST(PlatformLibrary, LoadsResolvesAndFailsCleanly) {
    void* libm = find_or_load_system_library("libm.so.6");
    ASSERT_NE(libm, nullptr);
    // Already-loaded module is found again, giving the same handle.
    EXPECT_EQ(find_or_load_system_library("libm.so.6"), libm);
    using CosFn = double (*)(double);
    auto cos_fn = reinterpret_cast<CosFn>(resolve_symbol(libm, "cos"));
    ASSERT_NE(cos_fn, nullptr);
    EXPECT_DOUBLE_EQ(cos_fn(0.0), 1.0);

    EXPECT_EQ(resolve_symbol(libm, "dw_no_such_symbol"), nullptr);
    // On glibc a bare dlsym with a null handle searches the global scope, and dlopen with a null
    // or empty name returns the main program. Null is expected for all of these inputs instead.
    EXPECT_EQ(resolve_symbol(nullptr, "cos"), nullptr);
    EXPECT_EQ(find_or_load_system_library("libdw_no_such_library.so.9"), nullptr);
    EXPECT_EQ(find_or_load_system_library(nullptr), nullptr);
    EXPECT_EQ(find_or_load_system_library(""), nullptr);
}

TEST(PlatformProcessors, CountMatchesAffinity) {
    const unsigned n = active_processor_count();
    EXPECT_GE(n, 1u);
    // hardware_concurrency may return 0 when the count is unknown; the upper bound then becomes n
    // itself and holds trivially.
    EXPECT_LE(n, std::thread::hardware_concurrency() > 0 ? std::thread::hardware_concurrency() : n);
}
