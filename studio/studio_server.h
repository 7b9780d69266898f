// dotwright studio: a page served on this machine's loopback address for choosing a look by eye. It renders
// through the same core as `dotwright render` and keeps everything in memory: uploads are decoded from
// memory, exports are downloads.
#pragma once

#include "frontend/front_end_words.h"

#include "host/dotwright_host.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace dwstudio {

// Largest upload body accepted, in bytes.
constexpr std::size_t kDefaultUploadLimit = std::size_t(256) << 20;
// Largest image the page may open, in pixels: 8K frames (33.2 million) and 36-40 megapixel camera images fit,
// while what one decoded upload and its full-resolution export hold together stays near half a gigabyte for
// an 8-bit image and under two for a float one. --max-pixels sets it.
constexpr std::uint64_t kDefaultUploadPixels = 40'000'000;

// Holds renders at a known point, for tests of cancellation that must not depend on the machine's speed:
// the first `count` renders of one kind ("preview", "region", "thumb" or "export") wait in the effect's
// first abort check, inside the render, until they are given up (a newer request, a cancel, the server
// stopping) or the gate opens. A held render that is given up then ends through the effect's own abort.
class RenderGate {
  public:
    // Throws dwcli::CliError for a kind that names no render.
    explicit RenderGate(const std::string& kind, int count = 1);
    // True once a render waits at the gate; false when none came within `limit`.
    bool wait_until_held(std::chrono::milliseconds limit);
    // Lets the held renders and every later one go on.
    void open();
    // The server's side: the abort check of a render of `kind`, which first waits here when the gate
    // picks the render.
    std::function<bool()> guard(const char* kind, std::function<bool()> given_up);

  private:
    void hold(const std::function<bool()>& given_up);
    const std::string kind_;
    std::mutex mutex_;
    std::condition_variable changed_;
    int left_;
    int held_ = 0;
    bool open_ = false;
};

struct StudioOptions {
    std::string module_path;
    std::string input;                           // an image, a project (.json), or empty for the test card
    int port = 0;                                // 0: a free port
    std::optional<dwhost::RenderDevice> device;  // overrides the project's
    std::size_t upload_limit = kDefaultUploadLimit;
    std::uint64_t upload_pixels = kDefaultUploadPixels;
    std::string token;                 // empty: a fresh random one (tests give their own)
    dwcli::FrontEndWords words;        // what the program that starts the studio calls its options
    std::shared_ptr<RenderGate> gate;  // tests only: holds chosen renders until they are given up
};

// A request's verdict before it reaches any page or API handler: allowed when the Host header names this
// server (127.0.0.1:PORT or localhost:PORT) and the token matches; otherwise the refusal's sentence.
std::optional<std::string> refusal(const std::string& host_header, const std::string& token_given,
                                   const std::string& token, int port);

// A file name from the page is one plain name: no folders, no "." or "..", no control characters.
bool is_plain_file_name(const std::string& name);

// 128 bits from the system's random source as 32 hexadecimal digits.
std::string random_token();

// A --port value: a whole number of 1 .. 65535; throws dwcli::CliError naming the text otherwise.
int parse_port(const std::string& text);

// Text quoted for a POSIX shell (single quotes), so a printed command line reads back as the same words.
std::string shell_quoted(const std::string& word);

// A file name as a command-line word: "./" before a name that would read as an option.
std::string path_word(const std::string& name);

// A Content-Disposition header value for a download: a plain ASCII filename= (quotes, backslashes, control
// and non-ASCII characters replaced) and the exact name as filename*= (RFC 5987, UTF-8).
std::string attachment_header(const std::string& name);

class StudioServer {
  public:
    // Loads the module and the input; throws dwcli::CliError or dwhost::HostError naming what failed.
    explicit StudioServer(const StudioOptions& options);
    ~StudioServer();
    StudioServer(const StudioServer&) = delete;
    StudioServer& operator=(const StudioServer&) = delete;

    // Binds 127.0.0.1 (the port asked for, or a free one) and returns the port; throws CliError.
    int bind();
    // Serves until stop(); call after bind().
    void run();
    void stop();

    std::string address() const;  // http://127.0.0.1:PORT/?token=...
    // Writes a private page (mode 0600, in a folder of mode 0700) that forwards to the address and hands that
    // page's path to `opener` (by default the desktop's, never through a shell), so the token never appears
    // in a process's arguments; the page is removed when the server is destroyed. False when none started.
    bool open_in_browser(const std::function<bool(const std::string& path)>& opener = {});
    const std::string& token() const;
    long aborted_renders() const;   // renders given up because a newer request came
    bool upload_under_way() const;  // an upload holds the upload slot (its body is being read)

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace dwstudio
