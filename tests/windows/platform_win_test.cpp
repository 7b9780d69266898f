// Operating-system services on Windows: the temporary folder and the log path through UTF-8, the web
// opener behind the https rule, system libraries from the system folder only, and the processor count.
#include <gtest/gtest.h>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "plugin/diagnostic_log.h"
#include "platform/platform.h"
#include "temp_folder.h"
#include "url_record.h"

using dw::platform::active_processor_count;
using dw::platform::find_or_load_system_library;
using dw::platform::open_web_address;
using dw::platform::resolve_symbol;
using dw::platform::temp_folder;

namespace {

using dwtest::system_temp;
using dwtest::TempFolderGuard;
using dwtest::utf8;

// A fresh folder whose name needs every UTF-8 length: two-, three- and four-byte characters.
class NonAsciiFolder : public ::testing::Test {
  protected:
    // A fatal failure in SetUp keeps googletest from running the test body, so no test goes on
    // with a folder that was not created.
    void SetUp() override { ASSERT_TRUE(dir_.created()); }
    dwtest::FreshFolder dir_;
    // Refers into dir_, so it must stay declared after it: members are initialised in declaration
    // order.
    const std::wstring& folder_ = dir_.path();
};

TEST_F(NonAsciiFolder, TemporaryFolderIsTheSystemsInUtf8EndingWithASeparator) {
    // One round sets the folder without a trailing separator and one with it; both must give the
    // same result, ending in exactly one backslash.
    for (const std::wstring& tmp : {folder_, folder_ + L"\\"}) {
        TempFolderGuard guard(tmp);
        EXPECT_EQ(temp_folder(), utf8(folder_) + "\\");
        EXPECT_EQ(dw::plugin::LogFilePath(), utf8(folder_) + "\\Dotwright.log");
    }
}

TEST_F(NonAsciiFolder, LogWritesUtf8LinesEndingInALineFeedOnly) {
    TempFolderGuard guard(folder_);
    // The argument mixes ASCII with two-byte and three-byte UTF-8 characters, which must reach the
    // file byte for byte.
    dw::plugin::LogMessage("GPU setup failed: %s", "d\xC3\xA9j\xC3\xA0 vu \xE2\x9C\x93");
    dw::plugin::LogMessage("plan failed: %s", "empty output");
    // Binary mode matters: text mode would turn a carriage return and line feed into a lone line
    // feed and hide the difference this test looks for.
    std::ifstream in(std::filesystem::path(folder_ + L"\\Dotwright.log"), std::ios::binary);
    ASSERT_TRUE(in) << "no log beside the other temporary files";
    std::stringstream text;
    text << in.rdbuf();
    const std::string stamp = R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] )";
    // regex_match has to cover the whole text, so a stray carriage return, a byte order mark or a
    // third entry fails the test as surely as a wrong message.
    const std::regex expected(stamp + "GPU setup failed: d\xC3\xA9j\xC3\xA0 vu \xE2\x9C\x93\n" + stamp +
                              "plan failed: empty output\n");
    EXPECT_TRUE(std::regex_match(text.str(), expected)) << text.str();
}

TEST_F(NonAsciiFolder, LogIsEmptiedOnlyOnceItHoldsMoreThanOneMebibyte) {
    TempFolderGuard guard(folder_);
    const std::filesystem::path log = dir_.file(L"Dotwright.log");
    // Earlier entries, cut to the size under test.
    std::string earlier;
    // Whole entries are added until both sizes below can be cut from the text; substr would
    // quietly return less if it were shorter.
    while (earlier.size() < 1048577)
        earlier += "[2025-03-07 14:05:09] GPU setup failed: OpenCL runtime not available\n";
    const std::regex entry(
        R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] plan failed: tone grid too large\nsecond line\n)");
    for (const std::size_t size : {std::size_t(1048576), std::size_t(1048577)}) {
        // Entries are 69 bytes long, so both cuts fall inside one (1048576 leaves 52 bytes of the
        // last). The new entry is therefore located by offset, not by line.
        const std::string before = earlier.substr(0, size);
        dwtest::write_file(log, before);
        ASSERT_EQ(std::filesystem::file_size(log), size);
        dw::plugin::LogMessage("plan failed: %s", "tone grid too large\nsecond line");
        const std::string after = dwtest::read_file(log);
        // Exactly 1048576 bytes are still kept and appended to; one byte more and the file must
        // hold the new entry alone.
        const bool emptied = size > 1048576;
        const std::string kept = emptied ? std::string() : before;
        // Checked fatally first, because substr below throws when its start lies past the end of
        // the text.
        ASSERT_GE(after.size(), kept.size()) << size << ": emptied although not over the limit";
        // Compared as a bool so that a failure does not print a megabyte of log.
        EXPECT_TRUE(after.compare(0, kept.size(), kept) == 0) << size << ": earlier entries changed";
        const std::string added = after.substr(kept.size());
        // The new entry takes 67 bytes: 22 for the stamp and its space, 45 for the message with
        // both line feeds. Anything near 100 means old text survived, and stopping here keeps the
        // regex off a megabyte of input.
        ASSERT_LT(added.size(), 100u) << size << ": earlier entries kept although over the limit";
        EXPECT_TRUE(std::regex_match(added, entry)) << size << ": " << added;
    }
}

TEST(WindowsTempFolder, FolderTooLongForTheBufferGivesNoFolderAndNoLog) {
    // Long but within the buffer, and far beyond it. (Wine itself refuses temporary folders of more than
    // 258 units, so the buffer's exact edge cannot be shown here.)
    const std::wstring base = system_temp();
    for (const std::size_t length : {std::size_t(258), std::size_t(400)}) {
        // The filler makes up the difference, less one unit for the closing backslash: a base of
        // 20 units gets 237 letters to reach 258. The base must be shorter than the length wanted,
        // or the unsigned subtraction wraps.
        const std::wstring folder = base + std::wstring(length - base.size() - 1, L'x') + L"\\";
        ASSERT_EQ(folder.size(), length);
        TempFolderGuard guard(folder);
        const std::string expected = length < 260 ? utf8(folder) : std::string();
        EXPECT_EQ(temp_folder(), expected) << length;
        // With no folder the log path must be empty too; a bare file name would point into the
        // current directory.
        EXPECT_EQ(dw::plugin::LogFilePath(), expected.empty() ? "" : expected + "Dotwright.log") << length;
        if (expected.empty()) dw::plugin::LogMessage("dropped");  // must simply return
    }
}

class WebAddress : public ::testing::Test {
  protected:
    void SetUp() override {
        // Skipping in SetUp also skips the test body, and the record is created only past this
        // point, which is why it is held by pointer.
        if (!dwtest::UrlRecord::under_wine()) GTEST_SKIP() << "needs the Wine prefix's browser stand-in";
        record_ = std::make_unique<dwtest::UrlRecord>();
    }
    // Opens one address and waits until the browser stand-in has recorded it.
    void open_and_expect(const std::string& address) {
        // Only text added after this snapshot is compared, so one test can open several addresses
        // in turn.
        const std::string before = record_->lines(std::chrono::milliseconds(0));
        // A fatal failure here leaves only this helper; the calling test carries on with its next
        // statement.
        ASSERT_TRUE(open_web_address(address.c_str())) << address;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        std::string now;
        do {
            now = record_->lines(std::chrono::milliseconds(0));
            // Growth alone is not enough: the line may be half written until its line feed
            // arrives.
            if (now.size() > before.size() && now.back() == '\n') break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } while (std::chrono::steady_clock::now() < until);
        // A timeout has no branch of its own: the loop ends and this comparison fails, showing
        // whatever was recorded.
        EXPECT_EQ(now.substr(before.size()), address + "\n");
    }
    std::unique_ptr<dwtest::UrlRecord> record_;
};

TEST_F(WebAddress, HttpsAddressReachesTheBrowserUnchanged) {
    open_and_expect("https://orrelcode.com/dotwright");
    open_and_expect("https://orrelcode.com/d\xC3\xBCsseldorf/\xE2\x9C\x93?q=1&r=\xF0\x9F\x98\x80");
    // The conversion buffer holds 512 UTF-16 units with the terminator: 511 characters still go through.
    const std::string longest = "https://orrelcode.com/" + std::string(511 - 22, 'a');
    // The prefix has 22 characters, so 489 letters bring the address to 511.
    ASSERT_EQ(longest.size(), 511u);
    open_and_expect(longest);
}

TEST_F(WebAddress, RefusedAddressesNeverReachTheSystem) {
    // One letter more than the longest accepted address: 512 characters leave no room for the
    // terminator.
    const std::string too_long = "https://orrelcode.com/" + std::string(512 - 22, 'a');
    // The scheme must match from the first character and in lower case, so capitals, a leading
    // space and a missing slash are refused like other schemes.
    for (const char* address : {"http://orrelcode.com/dotwright", "HTTPS://orrelcode.com/dotwright",
                                "Https://orrelcode.com", "https:/orrelcode.com", " https://orrelcode.com",
                                "ftp://orrelcode.com", "file:///C:/windows/win.ini", "", too_long.c_str()})
        EXPECT_FALSE(open_web_address(address)) << address;
    EXPECT_FALSE(open_web_address(nullptr));
    // A valid address afterwards marks the end: it must be the only start the browser ever saw.
    open_and_expect("https://orrelcode.com/sentinel");
    // Leaves time for a late start to show up. The whole record is then compared, not just its new
    // part, so a refused address recorded before or after the sentinel fails the test.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(record_->lines(std::chrono::milliseconds(0)), "https://orrelcode.com/sentinel\n");
}

TEST(WindowsSystemLibrary, AlreadyLoadedModuleIsUsedAndOthersComeFromTheSystemFolder) {
    void* kernel = find_or_load_system_library("kernel32.dll");
    EXPECT_EQ(kernel, static_cast<void*>(GetModuleHandleW(L"kernel32.dll")));
    using TickFn = ULONGLONG(WINAPI*)();
    // The pointer type must carry WINAPI and the exact signature, since the function is really
    // called below.
    auto tick = reinterpret_cast<TickFn>(resolve_symbol(kernel, "GetTickCount64"));
    ASSERT_NE(tick, nullptr);
    EXPECT_GT(tick(), 0u);

    // Not loaded yet: loaded now, from the system folder.
    struct Candidate {
        const wchar_t* wide;
        const char* name;
        const char* export_name;
    };
    const Candidate candidates[] = {{L"msimg32.dll", "msimg32.dll", "AlphaBlend"},
                                    {L"winmm.dll", "winmm.dll", "timeGetTime"},
                                    {L"dwmapi.dll", "dwmapi.dll", "DwmFlush"}};
    const Candidate* pick = nullptr;
    // Any candidate may already be in the process, which would not exercise loading, so the first
    // one still absent is taken.
    for (const Candidate& c : candidates)
        if (pick == nullptr && GetModuleHandleW(c.wide) == nullptr) pick = &c;
    ASSERT_NE(pick, nullptr) << "every candidate library is already loaded";
    void* loaded = find_or_load_system_library(pick->name);
    ASSERT_NE(loaded, nullptr) << pick->name;
    EXPECT_EQ(loaded, static_cast<void*>(GetModuleHandleW(pick->wide)));
    wchar_t system_dir[MAX_PATH], file[MAX_PATH];
    const UINT dir_length = GetSystemDirectoryW(system_dir, MAX_PATH);
    ASSERT_GT(GetModuleFileNameW(static_cast<HMODULE>(loaded), file, MAX_PATH), 0u);
    // Compares just the leading dir_length units of the module's path, ignoring case, as the two
    // calls may spell the folder differently.
    EXPECT_EQ(CompareStringOrdinal(system_dir, int(dir_length), file, int(dir_length), TRUE), CSTR_EQUAL)
        << utf8(file);
    EXPECT_NE(resolve_symbol(loaded, pick->export_name), nullptr);
}

TEST(WindowsSystemLibrary, LibraryBesideTheProgramIsNotTakenForASystemOne) {
    // dw_planted.dll sits in this program's folder, which the default search would look in first.
    EXPECT_EQ(find_or_load_system_library("dw_planted.dll"), nullptr);
    // A null result is not enough: the library must not have been left loaded in the process
    // either.
    EXPECT_EQ(GetModuleHandleW(L"dw_planted.dll"), nullptr);

    // Once the process has loaded it itself (as a host may load a runtime from its own folder), that very
    // module is handed back and no second copy is loaded.
    HMODULE own = LoadLibraryW(L"dw_planted.dll");
    // This also shows that the file was there to be found, so the null result above was a refusal
    // and not a missing file.
    ASSERT_NE(own, nullptr) << "the planted library is missing beside the test program";
    EXPECT_EQ(find_or_load_system_library("dw_planted.dll"), static_cast<void*>(own));
    using MarkerFn = int (*)();
    auto marker = reinterpret_cast<MarkerFn>(resolve_symbol(own, "dw_planted_marker"));
    ASSERT_NE(marker, nullptr);
    // The value the planted library's export returns, so the symbol was resolved in that very
    // module.
    EXPECT_EQ(marker(), 0x5EED);
    // Comes last because marker points into the module's code.
    FreeLibrary(own);
}

TEST(WindowsSystemLibrary, MissingLibrariesAndSymbolsGiveNull) {
    EXPECT_EQ(find_or_load_system_library("dw_no_such_library.dll"), nullptr);
    EXPECT_EQ(find_or_load_system_library(""), nullptr);
    EXPECT_EQ(find_or_load_system_library(nullptr), nullptr);
    void* kernel = find_or_load_system_library("kernel32.dll");
    EXPECT_EQ(resolve_symbol(kernel, "DwNoSuchFunction"), nullptr);
    // A null library gives a null symbol, so the result of a failed load can be passed straight
    // on.
    EXPECT_EQ(resolve_symbol(nullptr, "GetTickCount64"), nullptr);
    EXPECT_EQ(resolve_symbol(kernel, nullptr), nullptr);
}

TEST(WindowsProcessors, CountsTheActiveProcessorsOfEveryGroup) {
    DWORD sum = 0;
    // Windows puts at most 64 logical processors in a group, so larger machines need the sum:
    // groups of 64 and 32 must count as 96.
    for (WORD g = 0; g < GetActiveProcessorGroupCount(); ++g) sum += GetActiveProcessorCount(g);
    EXPECT_GE(active_processor_count(), 1u);
    EXPECT_EQ(active_processor_count(), sum);
}

}  // namespace
