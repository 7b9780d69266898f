// dotwright studio's server: who may talk to it, what it accepts, that a newer request cancels an older
// render, and that its exports render the same picture through the command.
#include "studio/studio_server.h"

#include "frontend/project.h"
#include "frontend/test_card.h"

#include "imageio/image_io.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <atomic>
#include <set>
#include <thread>

// Runs the studio's server in two ways: in the test process, on a thread of its own, and as the
// real dotwright command in a child process. Requests go over loopback HTTP, through httplib or,
// where exact bytes or half-sent requests matter, through a bare socket. Most server tests follow
// one path: write a project into a scratch folder, start a server on it, send requests with its
// token, then compare JSON, headers or decoded pixels. Tests of cancelling and locking hold a
// render at a gate instead of relying on timing. The servers share this process's environment,
// working folder and pixel limit, so a test that changes one of these puts it back.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using dwcli::Json;

// A temporary folder that lives as long as the object. Its name joins the process id and a
// counter, so test programs running side by side, and several folders within one test, do not
// meet.
struct Scratch {
    fs::path dir;
    Scratch() {
        dir = fs::temp_directory_path() /
              ("dw_studio_test_" + std::to_string(::getpid()) + "_" + std::to_string(counter()++));
        fs::create_directories(dir);
    }
    ~Scratch() {
        // With the error code, a failed removal is ignored. The throwing overload would end the
        // program here, because destructors are noexcept by default.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    // The counter is a plain int without a lock, so create Scratch objects on the test's own
    // thread only.
    static int& counter() {
        static int n = 0;
        return n;
    }
    // Returns the full path, ready to pass as an option or argument. The stream is a temporary
    // that closes at the end of its statement, so the contents are on disk before the path is
    // returned. A subfolder in the name must already exist, because ofstream creates none.
    std::string write(const std::string& name, const std::string& text) const {
        std::ofstream(dir / name, std::ios::binary) << text;
        return (dir / name).string();
    }
};

std::string png_of_card(int w, int h) {
    return dwcli::encode_png(dwcli::raster_rows(dwcli::make_test_card(w, h, dwcli::SampleDepth::U8)), false,
                             {});
}

// A server on its own thread, serving until the test ends.
struct Running {
    // The order of these members matters: port is initialised from server.bind(), so server has to
    // be constructed first. The thread is started in the constructor's body, after the port is
    // known.
    dwstudio::StudioServer server;
    int port;
    std::thread thread;
    explicit Running(const dwstudio::StudioOptions& o) : server(o), port(server.bind()) {
        // The thread keeps a pointer to this object, so a Running has to stay where it was built.
        // Tests hold it as a local or through a unique_ptr.
        thread = std::thread([this] { server.run(); });
    }
    ~Running() {
        // Stopping comes first, because join() waits for run() to return. The join cannot be left
        // out either: destroying a thread that is still joinable terminates the program.
        server.stop();
        thread.join();
    }
    // Gives a new client for each call, so requests from different threads share no connection.
    // The read timeout is in seconds and long enough for a full-resolution render on a slow
    // machine.
    httplib::Client client() const {
        httplib::Client c("127.0.0.1", port);
        c.set_read_timeout(120);
        return c;
    }
    // Joins the token with the separator the path needs: "/api/state" becomes
    // "/api/state?token=...", and "/api/preview?ds=1" becomes "/api/preview?ds=1&token=...". The
    // token is made of hexadecimal digits and needs no escaping.
    std::string with_token(const std::string& path) const {
        return path + (path.find('?') == std::string::npos ? "?" : "&") + "token=" + server.token();
    }
};

// A connection to the server, made and used by hand.
struct RawConnection {
    int fd = -1;
    explicit RawConnection(int port) {
        // Close-on-exec keeps the socket out of the commands that tests start from this process. A
        // child that inherited it would hold the connection open after this end has closed it.
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(std::uint16_t(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // This is an EXPECT because googletest's fatal assertions return from the function and
        // cannot be used in a constructor.
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        // A receive waits ten seconds at most. After that recv() fails and answer() returns an
        // empty string, so a silent server fails the test instead of hanging it.
        const timeval wait{10, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    }
    ~RawConnection() { ::close(fd); }
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;
    // MSG_NOSIGNAL turns a write to a connection the server has closed into an error, where
    // SIGPIPE would end the test program. The result is dropped because Tricklers goes on writing
    // to connections after the server has given them up.
    void send_text(const std::string& text) const {
        (void)::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    }
    // One whole answer (header and Content-Length bytes); empty when the connection ends first.
    std::string answer() const {
        std::string got;
        char buf[4096];
        for (;;) {
            // Both searches start again from the beginning after every receive, since the header
            // may arrive in pieces.
            const std::size_t head = got.find("\r\n\r\n");
            if (head != std::string::npos) {
                const std::size_t at = got.find("Content-Length: ");
                // When the header field is absent, `at` is npos, which is greater than any `head`,
                // so the length is 0. The same words inside a body are ignored for the same
                // reason. The 16 is the length of "Content-Length: ", and stoul stops at the
                // carriage return.
                const std::size_t length = at < head ? std::stoul(got.substr(at + 16)) : 0;
                // The 4 counts the blank line's "\r\n\r\n". With head at 100 and a length of 50,
                // the answer is whole once 154 bytes are there.
                if (got.size() >= head + 4 + length) return got;
            }
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            // Zero means the server closed the connection, and a negative result is an error or
            // the receive timeout. Either way the part received so far is discarded.
            if (n <= 0) return {};
            got.append(buf, std::size_t(n));
        }
    }
    // The server has closed its end (what it sent has been read).
    bool closed_by_server() const {
        pollfd p{fd, POLLIN, 0};
        char byte;
        // An end of stream or a reset makes the socket readable while recv() gives 0 or less. A
        // waiting byte gives 1, which counts as open and uses that byte up. With no event in 200
        // ms the connection counts as open too, so asking about an open one costs that long.
        return ::poll(&p, 1, 200) == 1 && ::recv(fd, &byte, 1, MSG_DONTWAIT) <= 0;
    }
};

dwstudio::StudioOptions options_for(const std::string& input) {
    dwstudio::StudioOptions o;
    o.module_path = DW_MODULE_PATH;
    o.input = input;
    return o;
}

// Gives each test a server of its own on a 160 x 90 test card. Change counts therefore start at 0,
// and coordinates in the tests refer to that size unless a test uploads another image.
class StudioServerTest : public ::testing::Test {
  protected:
    // Declared before the studio and so destroyed after it: the server has stopped by the time its
    // project's folder is deleted.
    Scratch scratch;
    std::unique_ptr<Running> studio;
    void SetUp() override {
        auto o = options_for(scratch.write("card.json", R"({"test_card": {"width": 160, "height": 90}})"));
        // 65,536 bytes. The 70 KB upload goes over it, while the deeply nested mask body of about
        // 64,000 bytes stays below and is refused for its depth instead.
        o.upload_limit = 64 << 10;
        studio = std::make_unique<Running>(o);
    }
    Json state() {
        auto r = studio->client().Get(studio->with_token("/api/state"));
        // A helper that returns a value cannot use ASSERT, so a failed request is recorded here
        // and an empty object is parsed in place of the missing body.
        EXPECT_TRUE(r && r->status == 200);
        return Json::parse(r ? r->body : "{}");
    }
    // The name travels in a header and the server decodes its percent escapes, so
    // "small%20card.png" arrives as "small card.png". The content type says PNG for every upload,
    // including bytes that are no image.
    httplib::Result upload(const std::string& name, const std::string& bytes) {
        return studio->client().Post(studio->with_token("/api/image"), {{"X-File-Name", name}}, bytes,
                                     "image/png");
    }
};

// ---- request checks --------------------------------------------------------------------------------

TEST(StudioChecks, RefusesForeignHostsAndMissingOrWrongTokens) {
    // The check below expects port 8123 and the token "secret". Each refused row differs from an
    // allowed one in the host or in the token, not in both, so the sentence that comes back shows
    // which of the two checks refused it.
    struct Case {
        const char* host;
        const char* token;
        const char* refusal;  // a part of the sentence, or null when allowed
    } cases[] = {
        {"127.0.0.1:8123", "secret", nullptr},
        {"localhost:8123", "secret", nullptr},
        {"127.0.0.1:8124", "secret", "Host header"},
        {"attacker.example:8123", "secret", "Host header"},
        {"localhost.attacker.example:8123", "secret", "Host header"},
        {"", "secret", "Host header"},
        {"127.0.0.1", "secret", "Host header"},
        {"127.0.0.1:8123", "", "carries no token"},
        {"127.0.0.1:8123", "secreT", "not this studio's"},
        {"127.0.0.1:8123", "secret ", "not this studio's"},
        {"127.0.0.1:8123", "secre", "not this studio's"},
    };
    for (const auto& c : cases) {
        const auto why = dwstudio::refusal(c.host, c.token, "secret", 8123);
        if (c.refusal == nullptr) {
            EXPECT_FALSE(why) << c.host << " " << c.token << ": " << why.value_or("");
        } else {
            // This has to be an ASSERT: the next line reads the optional, which is undefined when
            // it is empty.
            ASSERT_TRUE(why) << c.host << " " << c.token;
            EXPECT_NE(why->find(c.refusal), std::string::npos) << *why;
        }
    }
    EXPECT_TRUE(dwstudio::refusal("127.0.0.1:8123", "", "", 8123)) << "an empty token never matches";
}

TEST(StudioChecks, FileNamesPortsAndQuoting) {
    // Dots are allowed at the start and inside a name. Only a name that is "." or ".." as a whole
    // is refused for its dots.
    for (const char* ok : {"photo.png", "my photo (1).JPG", "über.webp", ".hidden.png", "a..b.png"})
        EXPECT_TRUE(dwstudio::is_plain_file_name(ok)) << ok;
    // Backslashes and the colon of a drive letter are refused although they are ordinary
    // characters in a Linux file name, and so are control characters, the delete character 0x7F
    // included.
    for (const char* bad : {"", ".", "..", "../a.png", "a/b.png", "/etc/passwd", "..\\a.png", "C:evil.png",
                            "a\nb.png", "a\x7f.png"})
        EXPECT_FALSE(dwstudio::is_plain_file_name(bad)) << bad;
    // One more than 255, the usual limit for a single file name on Linux.
    EXPECT_FALSE(dwstudio::is_plain_file_name(std::string(256, 'a')));

    EXPECT_EQ(dwstudio::parse_port("8080"), 8080);
    EXPECT_EQ(dwstudio::parse_port("65535"), 65535);
    // The whole text has to be a number. A plain strtol would skip the blank in " 80" and stop at
    // the letter in "80x", giving 80 for both.
    for (const char* bad : {"0", "65536", "-1", "80x", "", " 80", "1e3"})
        EXPECT_THROW(dwstudio::parse_port(bad), dwcli::CliError) << bad;

    EXPECT_EQ(dwstudio::shell_quoted("Size=24"), "Size=24");
    EXPECT_EQ(dwstudio::shell_quoted("Color Preset=Riso Blue + Pink"), "'Color Preset=Riso Blue + Pink'");
    // Nothing can be escaped inside single quotes in a shell, so the quoted text is closed, an
    // escaped quote is added and the quoting opens again: 'it' then \' then 's'.
    EXPECT_EQ(dwstudio::shell_quoted("it's"), "'it'\\''s'");
    EXPECT_EQ(dwstudio::shell_quoted("$(rm -rf ~)"), "'$(rm -rf ~)'");
    EXPECT_EQ(dwstudio::shell_quoted(""), "''");

    // A leading dash would make the command read the file name as an option. With "./" in front it
    // names the same file and reads as a path.
    EXPECT_EQ(dwstudio::path_word("-x.png"), "./-x.png");
    EXPECT_EQ(dwstudio::path_word("x-.png"), "x-.png");
    // The header carries the name twice. The plain form has an underscore for each double quote,
    // backslash, control character and non-ASCII byte; the UTF-8 form keeps every byte,
    // percent-encoded where needed. In the last row the two bytes of ü, the backslash and 0x01
    // become four underscores, while the semicolon stays, as it is harmless between quotes.
    struct Disposition {
        const char* name;
        const char* header;
    } dispositions[] = {
        {"look.json", "attachment; filename=\"look.json\"; filename*=UTF-8''look.json"},
        {"a \"b\".png", "attachment; filename=\"a _b_.png\"; filename*=UTF-8''a%20%22b%22.png"},
        {"\xC3\xBC\\\x01;.png", "attachment; filename=\"____;.png\"; filename*=UTF-8''%C3%BC%5C%01%3B.png"},
    };
    for (const auto& d : dispositions) EXPECT_EQ(dwstudio::attachment_header(d.name), d.header) << d.name;

    const std::string a = dwstudio::random_token(), b = dwstudio::random_token();
    EXPECT_EQ(a.size(), 32u);
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(a, b);
}

TEST_F(StudioServerTest, RequestsWithoutTheTokenOrWithAForeignHostAreRefused) {
    const std::string port = std::to_string(studio->port);
    const std::string& token = studio->server.token();
    struct Case {
        std::string token;  // as a query parameter; "header:" sends it as X-Dotwright-Token
        std::string host;
        int status;
    } cases[] = {
        {"", "127.0.0.1:" + port, 403},
        {"wrong", "127.0.0.1:" + port, 403},
        {token.substr(1), "127.0.0.1:" + port, 403},
        {token, "evil.example:" + port, 403},
        {token, "127.0.0.1:1", 403},
        {"header:" + token, "attacker.example", 403},
        {token, "127.0.0.1:" + port, 200},
        {token, "localhost:" + port, 200},
        {"header:" + token, "127.0.0.1:" + port, 200},
    };
    for (const auto& c : cases) {
        // The page itself is on the list as well, since it must not be served without the token
        // either.
        for (const char* path : {"/", "/api/state", "/api/preview", "/api/export/project"}) {
            httplib::Headers headers{{"Host", c.host}};
            std::string target = path;
            if (c.token.rfind("header:", 0) == 0)
                headers.emplace("X-Dotwright-Token", c.token.substr(7));
            else if (!c.token.empty())
                target += "?token=" + c.token;
            // The client adds a Host header only when the caller gives none, so the one from the
            // table is what the server sees.
            auto r = studio->client().Get(target, headers);
            ASSERT_TRUE(r) << path;
            EXPECT_EQ(r->status, c.status) << path << " token=" << c.token << " host=" << c.host;
            if (c.status == 403) {
                EXPECT_NE(r->body.find("refused"), std::string::npos) << r->body;
                EXPECT_EQ(r->body.find("Dotwright Studio"), std::string::npos) << "no page when refused";
            }
        }
        // A refused change changes nothing; an allowed one counts.
        httplib::Headers headers{{"Host", c.host}};
        std::string target = "/api/set";
        if (c.token.rfind("header:", 0) == 0)
            headers.emplace("X-Dotwright-Token", c.token.substr(7));
        else if (!c.token.empty())
            target += "?token=" + c.token;
        // The same value is sent in every round, so the count checked at the end depends on how
        // many changes were let in and not on whether the value differed.
        auto r =
            studio->client().Post(target, headers, R"({"name": "Size", "value": "30"})", "application/json");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, c.status) << "change with token=" << c.token << " host=" << c.host;
    }
    EXPECT_EQ(state()["version"], 3) << "only the three allowed changes arrived";
}

TEST_F(StudioServerTest, OversizedOrMalformedUploadsAreRefusedWithAMessage) {
    // Serves twice: its first 120 bytes still start as a PNG and fail further on in decoding, and
    // the whole image is the upload that succeeds at the end.
    const std::string good = png_of_card(40, 30);
    struct Case {
        const char* what;
        std::string name;
        std::string bytes;
        int status;
        const char* message;
    } cases[] = {
        {"oversized", "big.png", std::string(70 << 10, 'x'), 413, "larger than the studio's limit of 64 KB"},
        {"not an image", "notes.png", std::string(1000, '\x42'), 400, "not an image file"},
        {"cut short", "cut.png", good.substr(0, 120), 400, "cut.png"},
        {"empty", "empty.png", "", 400, "empty"},
        {"above the pixel limit", "huge.png",
         dwcli::encode_png(dwcli::raster_rows(dwcli::Raster(300, 200, dwcli::SampleDepth::U8)), false, {}),
         400, "huge.png: 300 x 200 is 60000 pixels"},
    };
    // The limit belongs to the whole process, which the server shares. It is kept here and put
    // back after the loop, because another test compares the studio's own limit with it.
    const std::uint64_t limit = dwcli::pixel_limit();
    // Between the sizes in play: the 300 x 200 image has 60,000 pixels and is refused, while the
    // 160 x 90 test card has 14,400.
    dwcli::set_pixel_limit(50000);
    for (const auto& c : cases) {
        auto r = upload(c.name, c.bytes);
        ASSERT_TRUE(r) << c.what;
        EXPECT_EQ(r->status, c.status) << c.what << ": " << r->body;
        // A body without an "error" field gives an empty text here, so the check below fails with
        // a message instead of an exception.
        const std::string message = Json::parse(r->body).value("error", "");
        EXPECT_NE(message.find(c.message), std::string::npos) << c.what << ": " << message;
        EXPECT_EQ(message.find("/proc/"), std::string::npos) << "the message names the upload: " << message;
    }
    dwcli::set_pixel_limit(limit);
    EXPECT_EQ(state()["image"]["name"], "test card") << "a refused upload keeps the image";

    auto r = upload("small%20card.png", good);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    const Json s = state();
    EXPECT_EQ(s["image"]["name"], "small card.png");
    EXPECT_EQ(s["image"]["width"], 40);
    auto preview = studio->client().Get(studio->with_token("/api/preview"));
    ASSERT_TRUE(preview && preview->status == 200);
    // In a PNG the 8-byte signature, the 4-byte chunk length and "IHDR" come first, so width and
    // height are the eight bytes from offset 16, most significant byte first. 0x28 is 40 and 0x1E
    // is 30. The explicit length is needed because the text contains zero bytes.
    EXPECT_EQ(preview->body.substr(16, 8), std::string("\0\0\0\x28\0\0\0\x1e", 8)) << "a 40 x 30 PNG";
}

TEST_F(StudioServerTest, PathTricksInAnyNameAreRefused) {
    // The image is a valid one, so the name is the only ground for refusing it.
    const std::string good = png_of_card(24, 16);
    // Some names are written with percent escapes: %2F is a slash, %5C a backslash, %2E a dot and
    // %0A a line break. They are caught only if the name is checked after it has been decoded.
    for (const char* name : {"../x.png", "..%2Fx.png", "%2E%2E%2Fx.png", "/etc/passwd", "sub/x.png", "..",
                             "..%5Cx.png", "%0A.png", "C:x.png"}) {
        auto r = upload(name, good);
        ASSERT_TRUE(r) << name;
        EXPECT_EQ(r->status, 400) << name << ": " << r->body;
        EXPECT_NE(r->body.find("refused"), std::string::npos) << r->body;
    }
    EXPECT_EQ(state()["image"]["name"], "test card");
    for (const char* path : {"/../../../../etc/passwd", "/%2e%2e/%2e%2e/%2e%2e/etc/passwd",
                             "/api/../../../etc/passwd", "/api/export/..%2f..%2f..%2fetc%2fpasswd",
                             "//etc/passwd", "/api/state/../../etc/passwd", "/etc/passwd"}) {
        // The request carries the token, so a refusal here is about the path and not about a
        // missing token.
        auto r = studio->client().Get(studio->with_token(path));
        ASSERT_TRUE(r) << path;
        EXPECT_NE(r->status, 200) << path;
        // "root:" is how the password file usually begins. Looking for it also catches an error
        // answer that holds the file's text.
        EXPECT_EQ(r->body.find("root:"), std::string::npos) << path;
    }
}

TEST_F(StudioServerTest, ChangesAnswerWithTheEffectsControlStates) {
    auto r = studio->client().Post(studio->with_token("/api/set"), R"({"name": "Pattern", "value": "Grain"})",
                                   "application/json");
    ASSERT_TRUE(r && r->status == 200) << (r ? r->body : "");
    const Json doc = Json::parse(r->body);
    std::set<std::string> disabled;
    // A parameter without an "enabled" field counts as enabled, so only those explicitly switched
    // off are collected.
    for (const auto& p : doc["parameters"])
        if (p.contains("enabled") && !p["enabled"].get<bool>()) disabled.insert(p["name"]);
    EXPECT_TRUE(disabled.count("Element Shape") && disabled.count("Element Aspect") &&
                disabled.count("Element Rotation"));
    EXPECT_EQ(doc["version"], 1);

    struct Case {
        const char* body;
        const char* message;
    } bad[] = {
        {"{not json", "malformed JSON"},
        {R"({"name": "Size"})", "a change is"},
        {R"({"name": "Sise", "value": "3"})", "unknown parameter \"Sise\""},
        {R"({"name": "Size", "value": "-5"})", "Size"},
        {R"({"name": "Pattern", "value": "Gran"})", "Gran"},
    };
    for (const auto& c : bad) {
        auto e = studio->client().Post(studio->with_token("/api/set"), c.body, "application/json");
        ASSERT_TRUE(e);
        EXPECT_EQ(e->status, 400) << c.body;
        EXPECT_NE(Json::parse(e->body)["error"].get<std::string>().find(c.message), std::string::npos)
            << e->body;
    }
    // A body nested 32,000 levels deep (within the upload limit) is refused before anything walks it.
    const std::string deep = "[{\"vertices\": [" + std::string(32000, '[') + std::string(32000, ']') + "]}]";
    // The opening text has 15 characters and opens three levels, and each further bracket opens
    // one more. Level 65, the first above the limit of 64, is the 62nd of them, at column 15 + 62
    // = 77, which is the position the message gives.
    auto e = studio->client().Post(studio->with_token("/api/masks"), deep, "application/json");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->status, 400);
    EXPECT_EQ(Json::parse(e->body)["error"], "the masks:1:77: nested too deeply (more than 64 levels)");
    // A change the effect refused still counts (renders wait for announced changes to settle); a request
    // that is no change at all does not.
    EXPECT_EQ(state()["version"], 4);
}

// The server works in a working folder and a temporary folder of its own for this test (other tests and
// programs write into the shared ones meanwhile): after every kind of request both are still empty.
TEST_F(StudioServerTest, NothingIsWrittenToDisk) {
    const auto listing = [](const fs::path& dir) {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
        return names;
    };
    // The working folder and the environment belong to the process, so changing them here also
    // moves the server's thread. The destructor puts them back, also when an ASSERT leaves the
    // test early.
    struct PrivateFolders {
        // Member initialisers run before the constructor's body, so this path and the saved
        // settings below are taken while the old TMPDIR and working folder still apply.
        fs::path root = fs::temp_directory_path() / ("dw-studio-nowrite-" + std::to_string(::getpid()));
        fs::path old_cwd = fs::current_path();
        // A copy of the text is needed, because setenv may invalidate the pointer getenv returned.
        // The flag after it tells an unset variable from an empty one, so that the destructor
        // restores the right state.
        std::string old_tmpdir = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
        bool had_tmpdir = std::getenv("TMPDIR") != nullptr;
        PrivateFolders() {
            fs::create_directories(root / "cwd");
            fs::create_directories(root / "tmp");
            ::setenv("TMPDIR", (root / "tmp").c_str(), 1);
            fs::current_path(root / "cwd");
        }
        ~PrivateFolders() {
            // The process leaves the folder before it is deleted; otherwise it would be left with
            // a working folder that no longer exists.
            fs::current_path(old_cwd);
            if (had_tmpdir)
                ::setenv("TMPDIR", old_tmpdir.c_str(), 1);
            else
                ::unsetenv("TMPDIR");
            std::error_code ec;
            fs::remove_all(root, ec);
        }
    } folders;
    // If the library did not follow TMPDIR, the listings below would watch the wrong folder and
    // the test would prove nothing.
    ASSERT_EQ(fs::temp_directory_path(), folders.root / "tmp");
    const auto cwd = listing(fs::current_path());
    const auto tmp = listing(fs::temp_directory_path());
    ASSERT_EQ(upload("up.png", png_of_card(32, 20))->status, 200);
    auto c = studio->client();
    ASSERT_EQ(c.Post(studio->with_token("/api/masks"), R"([{"vertices": [[2, 2], [20, 2], [10, 15]]}])",
                     "application/json")
                  ->status,
              200);
    // The upload and the masks above come first so that every one of these answers is made for an
    // uploaded image with a mask on it.
    for (const char* path :
         {"/api/preview", "/api/region?x=4&y=4&w=8&h=8", "/api/thumb?preset=3", "/api/export/project",
          "/api/export/image", "/api/export/masks", "/api/export/command"}) {
        auto r = c.Get(studio->with_token(path));
        ASSERT_TRUE(r) << path;
        EXPECT_EQ(r->status, 200) << path << ": " << r->body;
    }
    EXPECT_EQ(listing(fs::current_path()), cwd);
    EXPECT_EQ(listing(fs::temp_directory_path()), tmp);
}

// The command line and the project the page exports, rendered by the command, give the page's full-resolution
// image exactly: the test card with a mask, and the same after a preset changed the inks.
TEST_F(StudioServerTest, ExportsRenderTheSamePictureThroughTheCommand) {
    auto c = studio->client();
    ASSERT_EQ(
        c.Post(
             studio->with_token("/api/masks"),
             R"({"masks": [{"name": "Blob", "vertices": [{"point": [20, 20], "out": [40, 0]}, [140, 30], [80, 80]]},
                                   {"name": "Line", "closed": false, "mode": "Subtract", "vertices": [[0, 45], [160, 40]]}]})",
             "application/json")
            ->status,
        200);
    // The last change uses the delimiter j for its raw string: the parameter's name contains a
    // closing parenthesis followed by a quote, which would end an ordinary raw string in the
    // middle.
    for (const char* change :
         {R"({"name": "Color Preset", "value": "Riso Blue + Pink"})", R"({"name": "Size", "value": "9"})",
          R"({"name": "Ink 2", "value": "#10A020"})", R"j({"name": "Drift X (px/sec)", "value": "30"})j"})
        ASSERT_EQ(c.Post(studio->with_token("/api/set"), change, "application/json")->status, 200);
    // Asking for this preview moves the session to 0.5 s. The exports below take that time over,
    // which is why the command line is expected to contain "--time 0.5".
    ASSERT_EQ(c.Get(studio->with_token("/api/preview?t=0.5"))->status, 200);

    const auto image = c.Get(studio->with_token("/api/export/image"));
    const auto project = c.Get(studio->with_token("/api/export/project"));
    const auto masks = c.Get(studio->with_token("/api/export/masks"));
    const auto command = c.Get(studio->with_token("/api/export/command"));
    // The loop goes over pointers because httplib results can be moved but not copied into the
    // list.
    for (const auto* r : {&image, &project, &masks, &command}) ASSERT_TRUE(*r && (*r)->status == 200);
    EXPECT_NE(image->get_header_value("Content-Disposition").find("test-card-halftone.png"),
              std::string::npos);
    // The page's picture gets a name that the exported command does not write to, so it stays as
    // the reference. The masks keep the name that the command line refers to.
    scratch.write("page.png", image->body);
    scratch.write("test-card-look.json", project->body);
    scratch.write("test-card-masks.json", masks->body);
    const std::string line = command->body;
    ASSERT_EQ(
        line.rfind("dotwright render --card-size 160x90 --card-depth 8 -o test-card-halftone.png --time 0.5",
                   0),
        0u)
        << line;
    EXPECT_NE(line.find("--mask test-card-masks.json"), std::string::npos) << line;

    // The exported line names its files without a folder, so it has to run inside the scratch
    // folder.
    const std::string sh = "cd '" + scratch.dir.string() + "' && \"" DOTWRIGHT_EXE "\"";
    // The first 9 characters are "dotwright", and one more is taken off the end for the newline.
    // The blank after the program's name is kept, so the text can be appended directly to the
    // quoted path.
    const std::string args = line.substr(9, line.size() - 10);  // after "dotwright", without the newline
    ASSERT_EQ(std::system((sh + args + " -q").c_str()), 0) << line;
    ASSERT_EQ(std::system((sh + " render test-card-look.json -q -o project.png").c_str()), 0);
    // Decoded pixels are compared, not file bytes, so a difference in how the PNG was packed does
    // not count.
    const dwcli::Raster page = dwcli::read_image((scratch.dir / "page.png").string());
    for (const char* made : {"test-card-halftone.png", "project.png"}) {
        const dwcli::Raster other = dwcli::read_image((scratch.dir / made).string());
        ASSERT_EQ(other.width, 160);
        EXPECT_TRUE(other.rgba == page.rgba) << made << " differs from the page's export";
    }
    // The masks matter: without them the picture differs.
    std::string without = args;
    // The two numbers are the lengths of the texts searched for: " --mask test-card-masks.json"
    // has 28 characters and "-o test-card-halftone.png" on the next line has 25. Change them
    // together with the names.
    without.erase(without.find(" --mask test-card-masks.json"), 28);
    without.replace(without.find("-o test-card-halftone.png"), 25, "-o nomask.png");
    ASSERT_EQ(std::system((sh + without + " -q").c_str()), 0) << without;
    EXPECT_FALSE(dwcli::read_image((scratch.dir / "nomask.png").string()).rgba == page.rgba);
}

// A studio on a test card whose first render of one kind is held inside the effect, with `path` asked
// for: the test knows that render is running, whatever the machine's speed. The gate opens when the test
// ends, so a render a failed check left held does not keep the server up.
struct HeldRender {
    Scratch scratch;
    std::shared_ptr<dwstudio::RenderGate> gate;
    std::unique_ptr<Running> studio;
    std::future<httplib::Result> answer;
    HeldRender(const char* kind, const std::string& project, const std::string& path)
        : gate(std::make_shared<dwstudio::RenderGate>(kind)) {
        dwstudio::StudioOptions o = options_for(scratch.write("card.json", project));
        // The gate has to be in the options before the server is built, since the request goes out
        // as soon as the server runs.
        o.gate = gate;
        studio = std::make_unique<Running>(o);
        // The async policy forces a thread of its own. A deferred call would not run until someone
        // asked for the answer, and the gate would then not be reached. The path is copied because
        // the reference ends with the constructor.
        answer = std::async(std::launch::async,
                            [this, path] { return studio->client().Get(studio->with_token(path)); });
        EXPECT_TRUE(gate->wait_until_held(std::chrono::seconds(60))) << path << " never reached the gate";
    }
    ~HeldRender() {
        // The order matters. The gate opens first, or waiting for the answer could last for ever;
        // the answer is awaited next, because its thread still uses the studio; only then is the
        // server stopped.
        gate->open();
        // The future is no longer valid once a test has taken the answer with get(), and waiting
        // on it then would be an error.
        if (answer.valid()) answer.wait();
        studio.reset();
    }
};

// The gate holds the render inside the effect until the newer request gives it up: the cancellation is
// tested whatever the machine's speed.
TEST(StudioRenders, ANewerRequestCancelsTheRenderStillRunning) {
    struct Case {
        const char* what;
        std::function<httplib::Result(const Running&)> newer;
    };
    const Case cases[] = {
        {"a change",
         [](const Running& s) {
             return s.client().Post(s.with_token("/api/set"), R"({"name": "Size", "value": "20"})",
                                    "application/json");
         }},
        {"a newer preview",
         [](const Running& s) { return s.client().Get(s.with_token("/api/preview?ds=6")); }},
    };
    for (const Case& c : cases) {
        // Each case gets a new studio, so the count of aborted renders starts from 0 both times.
        HeldRender held("preview", R"({"test_card": {"width": 640, "height": 400}, "params": {"Size": 4}})",
                        "/api/preview?ds=1");
        const Running& studio = *held.studio;
        // The gate is still closed here. It holds the first render of its kind only, so the newer
        // preview passes while the older one is stuck.
        auto newer = c.newer(studio);
        ASSERT_TRUE(newer && newer->status == 200) << c.what;
        // Nothing in this test has opened the gate, so this returns only because the older render
        // was given up.
        auto old = held.answer.get();
        ASSERT_TRUE(old) << c.what;
        EXPECT_EQ(old->status, 409) << c.what
                                    << ": the preview of the older request is given up, not finished";
        EXPECT_EQ(studio.server.aborted_renders(), 1) << c.what << ": the effect stopped the render";
        auto now = studio.client().Get(studio.with_token("/api/preview?ds=8"));
        ASSERT_TRUE(now && now->status == 200) << c.what;
    }
}

// A name from the browser that reads as an option or breaks a header: the download is named safely, and the
// exported command line renders it.
TEST_F(StudioServerTest, UploadNamesStayNamesInHeadersAndCommandLines) {
    // One name that combines the difficult parts: a leading dash, blanks, double quotes and a
    // letter of two bytes in UTF-8.
    const std::string name = "-x \"q\" \xC3\xBC.png";
    const std::string bytes = png_of_card(24, 16);
    auto r = upload(name, bytes);
    ASSERT_TRUE(r && r->status == 200) << (r ? r->body : "");
    auto c = studio->client();
    // As sent: the HTTP library's client would decode the %-escapes.
    RawConnection raw(studio->port);
    raw.send_text("GET " + studio->with_token("/api/export/project") +
                  " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(studio->port) + "\r\n\r\n");
    EXPECT_NE(raw.answer().find("\r\nContent-Disposition: attachment; filename=\"-x _q_ __-look.json\"; "
                                "filename*=UTF-8''-x%20%22q%22%20%C3%BC-look.json\r\n"),
              std::string::npos);
    ASSERT_EQ(c.Post(studio->with_token("/api/set"), R"({"name": "Size", "value": "9"})", "application/json")
                  ->status,
              200);
    const auto command = c.Get(studio->with_token("/api/export/command"));
    ASSERT_TRUE(command && command->status == 200);
    const std::string line = command->body;
    // The name is guarded in three ways: "--" ends the options, "./" hides the dash and the single
    // quotes keep the shell from splitting or reading it.
    EXPECT_NE(line.find(" -- './-x \"q\" \xC3\xBC.png'\n"), std::string::npos) << line;
    scratch.write(name, bytes);
    const std::string sh = "cd '" + scratch.dir.string() + "' && \"" DOTWRIGHT_EXE "\"";
    ASSERT_EQ(line.rfind("dotwright render ", 0), 0u) << line;
    // The 17 is the length of "dotwright render ". The -q goes in front of the rest because
    // whatever follows the "--" in the line would be taken as a file name.
    ASSERT_EQ(std::system((sh + " render -q " + line.substr(17)).c_str()), 0) << line;
    EXPECT_TRUE(fs::exists(scratch.dir / "-x \"q\" \xC3\xBC-halftone.png"));
}

// Masks are in the image's pixels: a new image drops them, or takes them scaled when the page asks.
TEST_F(StudioServerTest, AnotherImageStartsWithoutMasksOrWithThemScaled) {
    auto c = studio->client();
    const char* masks =
        R"({"masks": [{"name": "A", "vertices": [{"point": [16, 9], "in": [-8, 0], "out": [8, 4]},
                                                              [144, 9], [80, 81]]}]})";
    // A failed ASSERT inside the lambda returns from the lambda only, so the test itself goes on.
    const auto draw = [&] {
        ASSERT_EQ(c.Post(studio->with_token("/api/masks"), masks, "application/json")->status, 200);
    };
    draw();
    auto r = upload("half.png", png_of_card(80, 45));
    ASSERT_TRUE(r && r->status == 200) << (r ? r->body : "");
    EXPECT_EQ(Json::parse(r->body)["masks"], Json::array());

    // The upload dropped the masks, so they are set again, this time on the 80 x 45 image. Some of
    // their points now lie outside the picture.
    draw();
    auto scaled =
        c.Post(studio->with_token("/api/image"), {{"X-File-Name", "wide.png"}, {"X-Keep-Masks", "scaled"}},
               png_of_card(320, 45), "image/png");
    ASSERT_TRUE(scaled && scaled->status == 200) << (scaled ? scaled->body : "");
    const Json kept = Json::parse(scaled->body)["masks"];
    ASSERT_EQ(kept.size(), 1u);
    // 80 x 45 to 320 x 45: x four times, y as it was, tangents with them.
    EXPECT_EQ(kept[0]["vertices"][0],
              Json::parse(R"({"point": [64.0, 9.0], "in": [-32.0, 0.0], "out": [32.0, 4.0]})"));
    // The x of 80 becomes 320. The y of 81 stays although the image is 45 high, so scaling does
    // not clip points to the picture, and a vertex without tangents keeps its short form.
    EXPECT_EQ(kept[0]["vertices"][2], Json::parse("[320.0, 81.0]"));
}

// Keyframes at the session's time: values shown there, each edit says what it did, and undo, redo and reset
// put the controls back, a point's layer-following default included.
TEST_F(StudioServerTest, KeyframesUndoAndResetThroughTheApi) {
    auto c = studio->client();
    // Returns the status and the parsed body, so that refusals can be checked with the same helper
    // as accepted edits.
    const auto post = [&](const char* path, const std::string& body) {
        auto r = c.Post(studio->with_token(path), body, "application/json");
        EXPECT_TRUE(r);
        return std::make_pair(r ? r->status : 0, Json::parse(r ? r->body : "{}"));
    };
    // Gives the whole entry of the named parameter, or a null value when the document has none.
    const auto value = [](const Json& doc, const std::string& name) {
        for (const auto& p : doc["parameters"])
            if (p["name"] == name) return p;
        return Json();
    };
    EXPECT_EQ(post("/api/keyframe", R"({"name": "Size", "edit": "add"})").second["note"],
              "Size: keyframe added at 0.00 s (1 keyframe)");
    post("/api/time", R"({"time": 2})");
    // Size is animated from the first edit on, so setting it at a time without a keyframe adds one
    // there.
    EXPECT_EQ(post("/api/set", R"({"name": "Size", "value": "36"})").second["note"],
              "Size: keyframe added at 2.00 s (2 keyframes)");
    auto [status, at1] = post("/api/time", R"({"time": 1})");
    // Halfway between the keyframes at 0 s with 16 and at 2 s with 36: 16 + (36 - 16) / 2 = 26.
    EXPECT_EQ(value(at1, "Size")["value"], "26.0");
    EXPECT_EQ(value(at1, "Size")["keyframes"], Json::parse("[0.0, 2.0]"));
    EXPECT_EQ(post("/api/set", R"({"name": "Size", "value": "20"})").second["note"],
              "Size: keyframe added at 1.00 s (3 keyframes)");
    EXPECT_EQ(post("/api/set", R"({"name": "Size", "value": "22"})").second["note"],
              "Size: keyframe at 1.00 s changed");
    // A change carries the time the page shows, so it lands there whatever order the requests arrive in.
    EXPECT_EQ(post("/api/set", R"({"name": "Angle", "value": "5", "time": 3})").second["time"], 3.0);
    // The time sent along also moves the session back from 3 s to 1 s. The refusals below rely on
    // that: they send no time of their own, and the first one names 1.00 s.
    EXPECT_EQ(post("/api/keyframe", R"({"name": "Angle", "edit": "add", "time": 1})").second["note"],
              "Angle: keyframe added at 1.00 s (1 keyframe)");
    EXPECT_EQ(post("/api/keyframe", R"({"name": "Angle", "edit": "stop", "time": 1})").second["note"],
              "Angle: animation off, 1 keyframe removed; the value 5 holds at every time");

    struct Bad {
        const char* path;
        const char* body;
        const char* message;
    } bad[] = {
        {"/api/keyframe", R"({"name": "Angle", "edit": "remove"})",
         "Angle has no keyframe at 1.00 s to remove"},
        {"/api/keyframe", R"({"name": "Angle", "edit": "stop"})", "\"Angle\" is not animated"},
        {"/api/keyframe", R"({"name": "Size", "edit": "move"})", "a keyframe edit is"},
        {"/api/keyframe", R"({"name": "Orrelcode", "edit": "add"})", "holds no value"},
        {"/api/time", R"({"time": -1})", "a time is"},
        {"/api/reset", R"({"name": "Sise"})", "unknown parameter \"Sise\""},
        {"/api/redo", "{}", "nothing to redo"},
    };
    for (const auto& b : bad) {
        auto [code, doc] = post(b.path, b.body);
        EXPECT_EQ(code, 400) << b.path << " " << b.body;
        EXPECT_NE(doc.value("error", "").find(b.message), std::string::npos) << doc.dump();
    }

    const Json moved = post("/api/set", R"({"name": "Pattern Offset", "value": "10,20"})").second;
    EXPECT_EQ(value(moved, "Pattern Offset")["value"], "10,20");
    const Json reset = post("/api/reset", R"({"name": "Pattern Offset"})").second;
    // On the 160 x 90 card the default is the middle, 80,45.
    EXPECT_EQ(value(reset, "Pattern Offset")["value"], "80,45") << "the default follows the layer again";
    const Json undone = post("/api/undo", "{}").second;
    EXPECT_EQ(value(undone, "Pattern Offset")["value"], "10,20");
    EXPECT_EQ(value(post("/api/redo", "{}").second, "Pattern Offset")["value"], "80,45");
    // The preview renders from a host that took the layer-following default back as well.
    ASSERT_EQ(c.Get(studio->with_token("/api/preview"))->status, 200);

    // A reset without a name covers all parameters and counts as a single step: the one undo below
    // brings back all three keyframes.
    const Json all = post("/api/reset", "{}").second;
    EXPECT_FALSE(value(all, "Size").contains("keyframes"));
    EXPECT_EQ(value(all, "Size")["value"], "16.0");
    const Json back = post("/api/undo", "{}").second;
    EXPECT_EQ(value(back, "Size")["keyframes"], Json::parse("[0.0, 1.0, 2.0]"));
    // The session is still at 1 s, where the second edit changed the keyframe from 20 to 22.
    EXPECT_EQ(value(back, "Size")["value"], "22.0");
}

// A sequence project saved from the page stays a sequence: its frame range and frame-numbered output.
TEST(StudioProjects, ASavedSequenceProjectKeepsItsFramesAndOutput) {
    Scratch scratch;
    fs::create_directories(scratch.dir / "shots");
    scratch.write("shots/in.png", png_of_card(64, 36));
    // The project names its input and output relative to its own folder, which is why the image is
    // written next to it and the saved copy goes there too.
    const std::string project =
        scratch.write("shots/seq.json", R"({"input": "in.png", "output": "out/f.####.png",
        "frames": "3-9", "fps": 12, "params": {"Size": {"keyframes": [{"time": 0, "value": 6}, {"time": 1, "value": 18}]}}})");
    Running studio(options_for(project));
    const auto r = studio.client().Get(studio.with_token("/api/export/project"));
    ASSERT_TRUE(r && r->status == 200);
    const Json saved = Json::parse(r->body);
    EXPECT_EQ(saved["frames"], "3-9");
    EXPECT_EQ(saved["output"], "out/f.####.png");
    EXPECT_FALSE(saved.contains("time")) << "a time would make it a still";
    EXPECT_EQ(saved["params"]["Size"]["keyframes"].size(), 2u);
    // It renders as the sequence it came from, beside the image.
    scratch.write("shots/saved.json", r->body);
    fs::create_directories(scratch.dir / "shots/out");
    const std::string sh =
        "cd '" + (scratch.dir / "shots").string() + "' && \"" DOTWRIGHT_EXE "\" render -q saved.json";
    ASSERT_EQ(std::system(sh.c_str()), 0);
    // Seven frames. The four # signs give numbers of four digits, so a single-digit frame gets
    // three zeros in front: f.0003.png to f.0009.png.
    for (int f = 3; f <= 9; ++f)
        EXPECT_TRUE(fs::exists(scratch.dir / "shots/out" / ("f.000" + std::to_string(f) + ".png"))) << f;
}

TEST(StudioUploads, ThePagesPixelLimitIsLowerThanTheCommandsAndRefusesFromTheHeader) {
    Scratch scratch;
    auto o = options_for("");
    EXPECT_EQ(o.upload_pixels, 40'000'000u);
    EXPECT_LT(o.upload_pixels, dwcli::pixel_limit());
    // Lowered only after the default has been checked above. The 100 x 60 image has 6,000 pixels
    // and so exceeds it by a little.
    o.upload_pixels = 5000;
    Running studio(o);
    auto r = studio.client().Post(studio.with_token("/api/image"), {{"X-File-Name", "wide.png"}},
                                  png_of_card(100, 60), "image/png");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400);
    EXPECT_NE(r->body.find("wide.png: 100 x 60 is 6000 pixels, more than the studio's limit of 5000 pixels"),
              std::string::npos)
        << r->body;
    auto state = studio.client().Get(studio.with_token("/api/state"));
    ASSERT_TRUE(state && state->status == 200);
    EXPECT_EQ(Json::parse(state->body)["upload_pixels"], 5000) << "the page states the limit";
    EXPECT_EQ(Json::parse(state->body)["image"]["name"], "test card");
}

// ---- connections ----------------------------------------------------------------------------------

// Clients that send their request one byte a second, never finishing it.
struct Tricklers {
    std::vector<std::unique_ptr<RawConnection>> connections;
    // Atomic because the test's thread sets it while the sending thread reads it.
    std::atomic<bool> done{false};
    std::thread thread;
    Tricklers(int port, int count) {
        // All connections are made before the thread starts, so the vector no longer changes while
        // both threads use it.
        for (int i = 0; i < count; ++i) connections.push_back(std::make_unique<RawConnection>(port));
        thread = std::thread([this] {
            const std::string text =
                "GET /api/state HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Padding: "
                "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
            // The text starts over when it runs out. It holds no blank line, and none arises where
            // its end meets its start, so the server never sees a complete header.
            for (std::size_t i = 0; !done; i = (i + 1) % text.size()) {
                for (const auto& c : connections) c->send_text(text.substr(i, 1));
                // The second's pause is split into ten parts so that the destructor waits about a
                // tenth of a second, not a whole one.
                for (int t = 0; t < 10 && !done; ++t)
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
    }
    ~Tricklers() {
        done = true;
        thread.join();
    }
};

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The bounds below are generous for a busy machine: without the limits these requests wait for minutes.
TEST(StudioConnections, ClientsTricklingTheirHeadersDoNotBlockARequest) {
    Running studio(options_for(""));
    // By the time the request is made, 1.5 seconds later, each of the eight connections has
    // normally sent its first bytes and is waiting for the server.
    Tricklers slow(studio.port, 8);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    auto client = studio.client();
    // Longer than the bound of 10 seconds checked below, so an answer that is merely late fails on
    // its time and not as a broken connection.
    client.set_read_timeout(30);
    const auto start = std::chrono::steady_clock::now();
    auto r = client.Get(studio.with_token("/api/state"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_LT(seconds_since(start), 10.0);
    // A header that never ends is dropped within a few seconds of its first byte.
    std::this_thread::sleep_for(std::chrono::seconds(6));
    for (const auto& c : slow.connections) EXPECT_TRUE(c->closed_by_server());
}

TEST(StudioConnections, IdleKeptAliveConnectionsAreCappedPerClient) {
    Running studio(options_for(""));
    // An HTTP/1.1 connection stays open after the answer unless one side asks to close it, so this
    // request leaves an idle connection behind.
    const std::string request = "GET " + studio.with_token("/api/state") +
                                " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(studio.port) + "\r\n\r\n";
    std::vector<std::unique_ptr<RawConnection>> idle;
    for (int i = 0; i < 16; ++i) {
        idle.push_back(std::make_unique<RawConnection>(studio.port));
        idle.back()->send_text(request);
        // Every connection is answered, including those above the cap. Reading the answer in full
        // also matters for the count below, since unread bytes would make a closed connection look
        // open.
        EXPECT_NE(idle.back()->answer().find("200 OK"), std::string::npos) << "connection " << i;
    }
    auto client = studio.client();
    const auto start = std::chrono::steady_clock::now();
    auto r = client.Get(studio.with_token("/api/state"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_LT(seconds_since(start), 10.0);
    int open = 0;
    for (const auto& c : idle) open += c->closed_by_server() ? 0 : 1;
    EXPECT_LE(open, 6) << "connections one client keeps open at once";
    EXPECT_GE(open, 1) << "the newest idle connections stay for a while";
}

// Only one upload is received and decoded at a time: a second one meanwhile is turned away at once, its body
// unread.
TEST(StudioUploads, OneAtATime) {
    Running studio(options_for(""));
    const std::string image = png_of_card(40, 30);
    RawConnection first(studio.port);
    // The header announces the whole image but only ten bytes of it follow, so the server has to
    // keep waiting for the rest of the body.
    first.send_text("POST " + studio.with_token("/api/image") +
                    " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(studio.port) +
                    "\r\nX-File-Name: first.png\r\nContent-Type: image/png\r\n" +
                    "Content-Length: " + std::to_string(image.size()) + "\r\n\r\n" + image.substr(0, 10));
    // Until the first upload holds the slot (its headers are read and its body is awaited).
    for (int i = 0; i < 6000 && !studio.server.upload_under_way(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The loop above gives the server up to 60 seconds, 6,000 steps of 10 ms. Without this check
    // the second upload could arrive first and be accepted.
    ASSERT_TRUE(studio.server.upload_under_way()) << "the first upload never started";
    auto second = studio.client().Post(studio.with_token("/api/image"), {{"X-File-Name", "second.png"}},
                                       image, "image/png");
    ASSERT_TRUE(second);
    EXPECT_EQ(second->status, 503);
    EXPECT_NE(second->body.find("second.png: another image is being opened"), std::string::npos)
        << second->body;
    // Continues at byte 10, where the first part stopped, and so completes the announced length.
    first.send_text(image.substr(10));
    EXPECT_NE(first.answer().find("200 OK"), std::string::npos);
    // Shows that the slot is free again after the first upload has finished.
    auto third = studio.client().Post(studio.with_token("/api/image"), {{"X-File-Name", "third.png"}}, image,
                                      "image/png");
    ASSERT_TRUE(third);
    EXPECT_EQ(third->status, 200) << third->body;
}

// The full-resolution export renders outside the session's lock: the page's other requests answer meanwhile,
// and a change made during it does not reach it.
TEST(StudioRenders, AnExportLeavesTheSessionFree) {
    HeldRender held("export", R"({"test_card": {"width": 400, "height": 300}, "params": {"Size": 4}})",
                    "/api/export/image");
    const Running& studio = *held.studio;
    // While the export is held inside the effect, the change and the state answer.
    auto change = studio.client().Post(studio.with_token("/api/set"), R"({"name": "Size", "value": "20"})",
                                       "application/json");
    auto state = studio.client().Get(studio.with_token("/api/state"));
    ASSERT_TRUE(change && change->status == 200 && state && state->status == 200);
    // The change has been applied while the export is still held, so the session has moved on from
    // the version the export started with.
    EXPECT_EQ(Json::parse(state->body)["version"], 1);
    auto progress = studio.client().Get(studio.with_token("/api/export/progress"));
    ASSERT_TRUE(progress && progress->status == 200);
    EXPECT_EQ(Json::parse(progress->body)["running"], true);
    // The gate has to open before the answer is fetched, because get() would otherwise wait for a
    // render that cannot continue.
    held.gate->open();
    const auto image = held.answer.get();
    ASSERT_TRUE(image && image->status == 200);
    EXPECT_EQ(image->get_header_value("X-Dotwright-Version"), "0")
        << "the export renders the session as it was";
}

// A cancel reaches the export through the effect's abort check: the answer is 409 and the next export
// runs to the end.
TEST(StudioRenders, ACancelledExportStopsAndTheNextOneFinishes) {
    HeldRender held("export", R"({"test_card": {"width": 300, "height": 600}, "params": {"Size": 4}})",
                    "/api/export/image");
    const Running& studio = *held.studio;
    auto cancel = studio.client().Post(studio.with_token("/api/export/cancel"), "", "application/json");
    ASSERT_TRUE(cancel && cancel->status == 200);
    EXPECT_EQ(Json::parse(cancel->body)["cancelling"], true);
    // The gate stays closed, so it is the cancel alone that ends this render.
    const auto image = held.answer.get();
    ASSERT_TRUE(image);
    EXPECT_EQ(image->status, 409);
    EXPECT_NE(image->body.find("the export was cancelled"), std::string::npos) << image->body;
    const Json stopped = Json::parse(studio.client().Get(studio.with_token("/api/export/progress"))->body);
    EXPECT_EQ(stopped["running"], false);
    EXPECT_EQ(stopped["done"], 0) << "stopped in its first band";
    EXPECT_EQ(stopped["total"], 4);
    // A cancel with no export under way asks nothing of the next one.
    auto idle = studio.client().Post(studio.with_token("/api/export/cancel"), "", "application/json");
    ASSERT_TRUE(idle && idle->status == 200);
    EXPECT_EQ(Json::parse(idle->body)["cancelling"], false);
    // This export passes the closed gate because only the first one is held. Had the idle cancel
    // been remembered, it would be stopped as well.
    const auto next = studio.client().Get(studio.with_token("/api/export/image"));
    ASSERT_TRUE(next && next->status == 200);
    EXPECT_EQ(dwcli::read_image(held.scratch.write("next.png", next->body)).height, 600);
}

TEST(StudioRenders, AFullResolutionPreviewLeavesTheSessionFree) {
    HeldRender held("preview", R"({"test_card": {"width": 512, "height": 512},
                        "params": {"Pattern": "Grain", "Color Preset": "CMYK Process", "Size": 4}})",
                    "/api/preview?ds=1");
    const Running& studio = *held.studio;
    // The state is answered while the preview is held inside the effect: the render does not hold the
    // session's lock.
    auto state = studio.client().Get(studio.with_token("/api/state"));
    ASSERT_TRUE(state && state->status == 200);
    held.gate->open();
    const auto image = held.answer.get();
    ASSERT_TRUE(image && image->status == 200);
    EXPECT_EQ(image->get_header_value("X-Dotwright-Version"), "0");
}

// A length typed as a share of the frame's shorter side is set in pixels of the current image; a share on
// another number is refused by name and changes nothing.
TEST(StudioChanges, AShareOfTheFrameIsPixelsOfALengthOnly) {
    Scratch scratch;
    Running studio(
        options_for(scratch.write("card.json", R"({"test_card": {"width": 400, "height": 200}})")));
    // The body is built by the JSON library, so names and values need no quoting by hand.
    const auto set = [&](const std::string& name, const std::string& value) {
        return studio.client().Post(studio.with_token("/api/set"),
                                    Json{{"name", name}, {"value", value}}.dump(), "application/json");
    };
    const auto value_of = [](const std::string& body, const std::string& name) {
        const Json doc = Json::parse(body);
        for (const auto& p : doc["parameters"])
            if (p["name"] == name) return p.value("value", std::string());
        return std::string();
    };
    auto size = set("Size", "10%");
    ASSERT_TRUE(size && size->status == 200) << (size ? size->body : "");
    EXPECT_EQ(value_of(size->body, "Size"), "20.0") << "10 % of the shorter side, 200";
    // Only the parameters of this state are compared below. The version is left out because a
    // refused change may still raise it.
    const std::string before = studio.client().Get(studio.with_token("/api/state"))->body;
    for (const char* name : {"Element Rotation", "Drift X (px/sec)"}) {
        auto refused = set(name, "5%");
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->status, 400) << name;
        EXPECT_EQ(Json::parse(refused->body)["error"].get<std::string>().rfind(
                      std::string("\"") + name + "\" is not a length in pixels", 0),
                  0u)
            << refused->body;
        const std::string after = studio.client().Get(studio.with_token("/api/state"))->body;
        EXPECT_EQ(Json::parse(after)["parameters"], Json::parse(before)["parameters"]) << name;
    }
    // A percent control takes its own percent as before.
    auto blend = set("Blend with Original", "25%");
    ASSERT_TRUE(blend && blend->status == 200);
    EXPECT_EQ(value_of(blend->body, "Blend with Original"), "25%");
}

TEST(StudioRenders, AGateNamesARenderOfTheStudio) {
    // A misspelt kind is refused when the gate is made. Otherwise it would match no render and a
    // test would wait for it in vain.
    EXPECT_THROW(dwstudio::RenderGate("exports"), dwcli::CliError);
}

// ---- the command ----------------------------------------------------------------------------------

struct Child {
    pid_t pid = -1;
    int out = -1;
};

// Starts the command with its output and its errors joined in one pipe. The caller has to end it
// with finish() or wait_at_most(), which close the pipe and collect the process.
Child start(const std::vector<std::string>& args) {
    int pipe_fds[2];
    EXPECT_EQ(::pipe(pipe_fds), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
    // The child does not need the reading end, so its copy is closed.
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    std::vector<std::string> all{DOTWRIGHT_EXE};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers refer to the strings in `all`, which therefore must not change or go away
    // before the child has been started.
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    Child c;
    // posix_spawn returns the error number itself and does not report through errno. Passing
    // environ hands the child the variables as they are at this moment, a changed PATH included.
    EXPECT_EQ(posix_spawn(&c.pid, DOTWRIGHT_EXE, &actions, nullptr, argv.data(), environ), 0);
    // The parent's copy of the writing end is closed next. While it stayed open, finish() would
    // never see the end of the child's output.
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    c.out = pipe_fds[0];
    return c;
}

// Reads one byte at a time so that nothing after the line break is taken from the pipe. It blocks
// until the line is complete and returns what there is when the output ends first.
std::string read_line(int fd) {
    std::string line;
    char ch = 0;
    while (::read(fd, &ch, 1) == 1 && ch != '\n') line += ch;
    return line;
}

// Drains the output before waiting for the process, since a child that fills the pipe would block
// and never end. It sets no time limit. A child ended by a signal gives 128 plus the signal's
// number, as in a shell, so 130 for SIGINT.
int finish(Child& c, std::string* rest = nullptr) {
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = ::read(c.out, buf, sizeof buf)) > 0;) text.append(buf, std::size_t(n));
    ::close(c.out);
    int status = 0;
    ::waitpid(c.pid, &status, 0);
    if (rest) *rest = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(StudioCommand, ServesUntilCtrlCAndExitsCleanly) {
    Child c = start({"studio"});
    const std::string line = read_line(c.out);
    const std::string prefix = "dotwright studio: http://127.0.0.1:";
    ASSERT_EQ(line.rfind(prefix, 0), 0u) << line;
    // stoi stops at the first character after the digits, so the rest of the address does not
    // disturb the number.
    const int port = std::stoi(line.substr(prefix.size()));
    const std::string token = line.substr(line.find("token=") + 6);
    EXPECT_EQ(token.size(), 32u);
    httplib::Client client("127.0.0.1", port);
    auto r = client.Get("/api/state?token=" + token);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(Json::parse(r->body)["image"]["name"], "test card");
    EXPECT_EQ(client.Get("/api/state")->status, 403);
    ::kill(c.pid, SIGINT);
    // A status of 0 and not 130 shows that the command handled the signal and ended by itself.
    EXPECT_EQ(finish(c), 0);
}

// The first line's address as port and token.
std::pair<int, std::string> address_of(const std::string& line) {
    const std::string prefix = "dotwright studio: http://127.0.0.1:";
    EXPECT_EQ(line.rfind(prefix, 0), 0u) << line;
    // A port of 0 tells the caller that the line was no address; without this return, stoi would
    // throw on unrelated text.
    if (line.rfind(prefix, 0) != 0) return {0, ""};
    return {std::stoi(line.substr(prefix.size())), line.substr(line.find("token=") + 6)};
}

// Waits up to `limit` for the child to end; kills it after that. The exit status, or -1 when it was killed.
int wait_at_most(Child& c, std::chrono::seconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    int status = 0;
    // With WNOHANG, waitpid gives 0 while the child runs. The output is not read meanwhile, so a
    // child that prints more than the pipe holds would block and be killed at the limit.
    while (::waitpid(c.pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > until) {
            ::kill(c.pid, SIGKILL);
            ::waitpid(c.pid, &status, 0);
            ::close(c.out);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::close(c.out);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(StudioCommand, StopsAtOnceWhileAClientTricklesAndAnotherIdles) {
    for (int sig : {SIGTERM, SIGINT}) {
        Child c = start({"studio", "--max-pixels", "400000"});
        const auto [port, token] = address_of(read_line(c.out));
        ASSERT_GT(port, 0);
        httplib::Client client("127.0.0.1", port);
        // Keeps this client's connection open after its answer, which makes it the idle one that
        // the stop must not wait for.
        client.set_keep_alive(true);
        auto state = client.Get("/api/state?token=" + token);
        ASSERT_TRUE(state && state->status == 200);
        EXPECT_EQ(Json::parse(state->body)["upload_pixels"], 400000)
            << "--max-pixels sets the page's limit too";
        Tricklers slow(port, 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        const auto start = std::chrono::steady_clock::now();
        ::kill(c.pid, sig);
        // The 20 seconds only keep the test from hanging. The requirement is the bound of 3
        // seconds on the next line.
        EXPECT_EQ(wait_at_most(c, std::chrono::seconds(20)), 0) << "signal " << sig;
        EXPECT_LT(seconds_since(start), 3.0) << "signal " << sig;
    }
}

// --open gives the desktop's opener a private page that forwards to the address, never the address itself:
// the arguments of every process are visible to every user of the machine.
TEST(StudioCommand, OpenHandsTheBrowserAPrivatePageNotTheToken) {
    Scratch scratch;
    const fs::path record = scratch.dir / "opened.txt";
    fs::create_directories(scratch.dir / "bin");
    // Stands in for the desktop's opener. It records its arguments, then the mode and owner of the
    // page and of its folder, then the page's text. The record is written under another name and
    // renamed at the end, so once it exists it is complete.
    const std::string opener = scratch.write("bin/xdg-open",
                                             "#!/bin/sh\n{ printf '%s\\n' \"$@\"; stat -c '%a %U' \"$1\" "
                                             "\"$(dirname \"$1\")\"; cat \"$1\"; } > '" +
                                                 record.string() + ".part' && mv '" + record.string() +
                                                 ".part' '" + record.string() + "'\n");
    fs::permissions(opener, fs::perms::owner_all);
    const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", ((scratch.dir / "bin").string() + ":" + old_path).c_str(), 1);
    // The child copies the environment as it starts, so the changed PATH is needed for this one
    // call only and is put back right after it.
    Child c = start({"studio", "--open"});
    ::setenv("PATH", old_path.c_str(), 1);
    const auto [port, token] = address_of(read_line(c.out));
    ASSERT_EQ(token.size(), 32u);
    for (int i = 0; i < 200 && !fs::exists(record); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::ifstream in(record);
    std::string page, modes, line;
    std::getline(in, page);
    // The first line is the argument the opener received. This one and all that follow go into
    // `modes`: two lines of modes and owners, then the page itself.
    std::getline(in, modes);
    std::string rest;
    while (std::getline(in, line)) modes += "\n" + line;
    ::kill(c.pid, SIGINT);
    EXPECT_EQ(wait_at_most(c, std::chrono::seconds(20)), 0);

    ASSERT_FALSE(page.empty()) << "the opener was not started";
    EXPECT_EQ(page.find(token), std::string::npos) << "the opener's argument holds the token: " << page;
    EXPECT_EQ(page.front(), '/') << page;
    // The owner is cut out of the first mode line, between its blank and its line break. The check
    // below then asks for mode 600 on the page, 700 on its folder and the same owner for both.
    const std::string user = modes.substr(modes.find(' ') + 1, modes.find('\n') - modes.find(' ') - 1);
    EXPECT_EQ(modes.rfind("600 " + user + "\n700 " + user + "\n", 0), 0u)
        << "the page and its folder are private: " << modes;
    EXPECT_NE(modes.find("http://127.0.0.1:" + std::to_string(port) + "/?token=" + token), std::string::npos)
        << "the page forwards to the address: " << modes;
    // Checked only now that the process has ended, because the page has to exist for as long as
    // the browser may still load it.
    EXPECT_FALSE(fs::exists(page)) << "the page is removed when the studio stops";
    EXPECT_FALSE(fs::exists(fs::path(page).parent_path()));
}

TEST(StudioCommand, MistakesAreNamedAndExitNonZero) {
    Scratch scratch;
    // Keeps a port occupied for the case that asks for the same one.
    Running busy(options_for(""));
    // Mistakes in the arguments themselves, such as a bad port or a second input, end with 2.
    // Those found while opening the input, choosing the device or listening end with 1.
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string message;
    } cases[] = {
        {{"studio", "--port", "0"}, 2, "--port: port \"0\" is not a whole number of 1 .. 65535"},
        {{"studio", "--port", "http"}, 2, "--port: port \"http\""},
        {{"studio", (scratch.dir / "missing.png").string()}, 1, "missing.png"},
        {{"studio", scratch.write("bad.json", "{\"params\": {\"Sise\": 3}}")}, 1, "Sise"},
        {{"studio", "--device", "gpu"}, 1, "device \"gpu\" is not cpu or opencl"},
        {{"studio", "--port", std::to_string(busy.port)},
         1,
         "cannot listen on 127.0.0.1:" + std::to_string(busy.port)},
        {{"studio", "a.png", "b.png"}, 2, ""},
    };
    for (auto& c : cases) {
        Child child = start(c.args);
        std::string text;
        // No signal is sent: each of these commands has to end by itself. One that started serving
        // would keep the pipe open and this call waiting.
        const int status = finish(child, &text);
        EXPECT_EQ(status, c.status) << c.args.back() << ": " << text;
        EXPECT_EQ(text.rfind("dotwright: ", 0), 0u) << text;
        EXPECT_NE(text.find(c.message), std::string::npos) << text;
    }
}

}  // namespace
