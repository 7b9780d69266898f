/*
 * Checks the diagnostic log by writing entries through LogMessage and reading the resulting file
 * back from disk. The fixture redirects TMPDIR before a test body runs, and the first test
 * confirms that LogFilePath follows it, so each test starts without a log file. Expectations
 * compare raw bytes where line feeds or old contents matter, and split lines where entries are
 * counted. Afterwards the previous TMPDIR, or its absence, is restored and the folder deleted.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "plugin/diagnostic_log.h"

namespace fs = std::filesystem;

namespace {

// Points TMPDIR at a fresh folder for one test.
class LogFolder : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "dw_log_XXXXXX").string();
        // mkdtemp replaces the six X characters in place, so pattern holds the real folder name
        // only after this call.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        if (const char* old = std::getenv("TMPDIR")) old_ = old;
        setenv("TMPDIR", dir_.c_str(), 1);
        path_ = dir_ / "Dotwright.log";
    }
    void TearDown() override {
        if (old_)
            setenv("TMPDIR", old_->c_str(), 1);
        else
            unsetenv("TMPDIR");
        // The error_code overload keeps a failed removal from throwing out of the teardown.
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    std::string contents() const {
        std::ifstream in(path_, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        std::stringstream s(contents());
        std::string line;
        while (std::getline(s, line)) out.push_back(line);
        return out;
    }
    fs::path dir_, path_;
    std::optional<std::string> old_;
};

// Group 1 is the message without its stamp. The dot does not match a line feed, so callers must
// strip the final one before matching.
const std::regex kEntry(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] (.*))");

}  // namespace

TEST_F(LogFolder, WritesTimestampedLinesIntoTheTemporaryFolder) {
    EXPECT_EQ(dw::plugin::LogFilePath(), path_.string());
    dw::plugin::LogMessage("plan failed: %s", "tone grid too large");
    dw::plugin::LogMessage("GPU render failed (%d): %s - using the CPU for this frame", 3, "queue lost");
    const std::string text = contents();
    EXPECT_EQ(text.find('\r'), std::string::npos);
    ASSERT_EQ(text.back(), '\n');
    const auto l = lines();
    ASSERT_EQ(l.size(), 2u);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(l[0], m, kEntry)) << l[0];
    EXPECT_EQ(m[1], "plan failed: tone grid too large");
    ASSERT_TRUE(std::regex_match(l[1], m, kEntry)) << l[1];
    EXPECT_EQ(m[1], "GPU render failed (3): queue lost - using the CPU for this frame");
}

TEST_F(LogFolder, MultiLineMessagesAreWrittenUnchangedWithOneLineFeedAdded) {
    dw::plugin::LogMessage("GPU setup failed: %s", "line one\nline two");
    const std::string text = contents();
    ASSERT_GT(text.size(), 22u);
    // The stamp takes 22 characters: two brackets, 19 for date and time, and one space.
    EXPECT_EQ(text.substr(22), "GPU setup failed: line one\nline two\n");
}

TEST_F(LogFolder, FileOverOneMebibyteIsEmptiedBeforeTheNextEntry) {
    struct Case {
        // 1048576 is 1024 * 1024: a file of exactly that size is kept, and one byte more empties
        // it.
        std::uintmax_t size;
        bool emptied;
    } cases[] = {{1048576, false}, {1048577, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        {
            std::ofstream out(path_, std::ios::binary | std::ios::trunc);
            out << std::string(c.size, 'x');
        }
        dw::plugin::LogMessage("after %d", 1);
        const std::string text = contents();
        if (c.emptied) {
            EXPECT_TRUE(std::regex_match(text.substr(0, text.size() - 1), kEntry));
            EXPECT_EQ(text.find('x'), std::string::npos);
        } else {
            ASSERT_GT(text.size(), c.size);
            EXPECT_EQ(text.substr(0, c.size), std::string(c.size, 'x'));
            // The filler has no line feed, so the new entry begins directly at offset c.size; the
            // extra 1 drops its closing line feed.
            EXPECT_TRUE(std::regex_match(text.substr(c.size, text.size() - c.size - 1), kEntry));
        }
    }
}

TEST_F(LogFolder, ConcurrentEntriesNeverInterleave) {
    constexpr int kPerThread = 200;
    const std::string payload(300, 'p');
    auto writer = [&](int who) {
        for (int i = 0; i < kPerThread; ++i) dw::plugin::LogMessage("t%d #%d %s", who, i, payload.c_str());
    };
    std::thread a(writer, 1), b(writer, 2);
    a.join();
    b.join();
    const auto l = lines();
    ASSERT_EQ(l.size(), 2u * kPerThread);
    // Indexed by thread number 1 or 2; slot 0 stays unused. Threads may alternate freely, but each
    // one's counter must rise by one per line.
    int next[3] = {0, 0, 0};
    const std::regex body(R"(t([12]) #(\d+) (p+))");
    for (const std::string& line : l) {
        std::smatch m, b2;
        ASSERT_TRUE(std::regex_match(line, m, kEntry)) << line.substr(0, 60);
        const std::string msg = m[1];
        ASSERT_TRUE(std::regex_match(msg, b2, body)) << msg.substr(0, 60);
        EXPECT_EQ(b2[3].length(), payload.size());
        const int who = std::stoi(b2[1]);
        EXPECT_EQ(std::stoi(b2[2]), next[who]++) << "entries of one thread out of order";
    }
}

TEST_F(LogFolder, UnwritableFolderDropsTheEntryQuietly) {
    setenv("TMPDIR", (dir_ / "missing" / "deeper").c_str(), 1);
    dw::plugin::LogMessage("dropped %s", "entry");
    EXPECT_FALSE(fs::exists(dir_ / "missing"));
}
