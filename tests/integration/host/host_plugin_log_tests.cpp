// The effect's diagnostic log, filled by frames the host renders through the built module. A frame
// whose plan fails is the one the processor path logs: its output lies where the tone grid's
// coordinates no longer fit, which a layer extended by an upstream effect makes possible.
#include "host/dotwright_host.h"
#include "temp_log_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <regex>
#include <string>
#include <thread>
#include <vector>

using namespace dwhost;

namespace {

// The lowest int. A rectangle that starts here and ends at 64 is wider than an int can express,
// and the rendered window near this edge has coordinates of about -2^31.
constexpr int kMin = std::numeric_limits<int>::min();

// Matched with regex_match, which must cover the whole line, so text added at either end or two
// lines run together fail the match.
const std::regex kPlanFailedLine(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] plan failed: tone grid too large)");

// Renders a 16 × 16 frame at the far left of an extended layer; returns the effect's error code.
int render_unplannable(Host& h, RenderInfo* info = nullptr) {
    RenderOptions o;
    o.layer_extent = Rect{kMin, 0, 64, 16};
    // The 16 px window starts 8 px inside the layer's left edge, so it lies wholly within the
    // layer. It is this position, not the layer extent alone, that makes the plan fail.
    o.output_rect = Rect{kMin + 8, 0, kMin + 24, 16};
    o.output_fill = 0xA5;
    try {
        h.render(Image(64, 16, PixelDepth::U8), o, info);
        return 0;
    } catch (const HostError& e) {
        return e.code();
    }
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        if (end == std::string::npos) {
            // An unterminated tail is kept but marked, so it can't pass as a complete log line:
            // "a\nb" gives "a" and "b<no line feed>". Empty text gives no lines at all.
            out.push_back(text.substr(at) + "<no line feed>");
            break;
        }
        out.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

void write_filler(const std::filesystem::path& file, std::size_t bytes) {
    // The default open mode truncates, so the file holds exactly `bytes` bytes afterwards,
    // whatever was logged before. The filler has no line feed, so a line appended to it starts
    // right after the last 'x'.
    std::ofstream out(file, std::ios::binary);
    out << std::string(bytes, 'x');
}

}  // namespace

TEST(LogThroughHost, FailedPlanGivesOutOfMemoryAndOneLine) {
    dwtest::TempLogFolder log;
    Host h = Host::load(DW_PLUGIN_MODULE);
    RenderInfo info;
    EXPECT_EQ(render_unplannable(h, &info), 4);
    EXPECT_EQ(info.result_rect, (Rect{kMin + 8, 0, kMin + 24, 16}));
    EXPECT_FALSE(info.output_written);
    EXPECT_TRUE(h.counts().balanced()) << h.counts().describe();
    const std::vector<std::string> lines = lines_of(log.text());
    ASSERT_EQ(lines.size(), 1u) << log.text();
    EXPECT_TRUE(std::regex_match(lines[0], kPlanFailedLine)) << lines[0];

    // The same layer renders where the coordinates fit.
    RenderOptions near;
    near.layer_extent = Rect{kMin, 0, 64, 16};
    near.output_rect = Rect{0, 0, 16, 16};
    EXPECT_NO_THROW(h.render(Image(64, 16, PixelDepth::U8), near));
    // Still the one line from the failed frame: a frame that renders adds nothing to the log.
    EXPECT_EQ(lines_of(log.text()).size(), 1u);
}

TEST(LogThroughHost, AFileOverOneMebibyteIsEmptiedBeforeTheNextLine) {
    dwtest::TempLogFolder log;
    // Built after the TempLogFolder exists. It has to name the same file that log.text() reads, or
    // the size checks below would look at something else.
    const std::filesystem::path file = std::filesystem::path(std::getenv("TMPDIR")) / "Dotwright.log";
    Host h = Host::load(DW_PLUGIN_MODULE);

    write_filler(file, 1048576);
    ASSERT_EQ(render_unplannable(h), 4);
    const std::string kept = log.text();
    ASSERT_GT(kept.size(), 1048576u);
    EXPECT_EQ(kept.find_first_not_of('x'), 1048576u) << "appended to a file of exactly 1 MiB";
    // The line starts at offset 1048576. The length leaves out one more byte than the filler,
    // which drops the closing line feed that the pattern doesn't allow.
    EXPECT_TRUE(std::regex_match(kept.substr(1048576, kept.size() - 1048577), kPlanFailedLine));

    // One byte over the limit. Were the file not emptied, the filler and the new line would come
    // back as one long line and fail the pattern.
    write_filler(file, 1048577);
    ASSERT_EQ(render_unplannable(h), 4);
    const std::vector<std::string> lines = lines_of(log.text());
    ASSERT_EQ(lines.size(), 1u) << "emptied first";
    EXPECT_TRUE(std::regex_match(lines[0], kPlanFailedLine)) << lines[0];
}

TEST(LogThroughHost, ConcurrentFailingFramesWriteWholeLines) {
    dwtest::TempLogFolder log;
    Host h = Host::load(DW_PLUGIN_MODULE);
    constexpr int kThreads = 4, kFrames = 5;
    std::vector<int> codes(kThreads * kFrames, -1);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            // Each frame has its own slot, so the threads need no lock: thread 2, frame 3 writes
            // index 13 of 20. A slot that is never written stays at -1 and fails the check for 4.
            for (int f = 0; f < kFrames; ++f) codes[std::size_t(t * kFrames + f)] = render_unplannable(h);
        });
    for (std::thread& t : threads) t.join();
    for (int code : codes) EXPECT_EQ(code, 4);
    const std::vector<std::string> lines = lines_of(log.text());
    // One line per failing frame, 20 in all. Lines torn or merged by threads writing at once would
    // change this count or fail the pattern below.
    ASSERT_EQ(lines.size(), std::size_t(kThreads * kFrames)) << log.text();
    for (const std::string& line : lines) EXPECT_TRUE(std::regex_match(line, kPlanFailedLine)) << line;
    EXPECT_TRUE(h.counts().balanced()) << h.counts().describe();
}
