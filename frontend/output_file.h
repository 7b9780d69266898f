// Files the command writes. A file is written under a temporary name beside its final one, created
// exclusively (never through a link someone planted, under a name nobody can guess) and filled through
// its own descriptor; only a complete file is renamed over the output. Whoever could not write the old
// file cannot replace it, and the new file keeps the old one's permission bits and, where allowed, its
// owner and group.
#pragma once

#include "frontend/raster.h"

#include <cstdint>
#include <functional>
#include <string>
#include <sys/types.h>

namespace dwcli {

// SIGINT and SIGTERM ask the command to stop instead of ending it at once, so that nothing is left
// half-written: after install_stop_signals() they only record themselves, and stop_signal() says which
// one came (0: none). Every OutputFile polls it.
void install_stop_signals();
int stop_signal();

// Where an encoder puts its bytes: a file being written, or memory.
class ByteSink {
  public:
    virtual ~ByteSink() = default;
    // Appends `size` bytes; false when they could not be written or a stop was asked for (fail() says
    // which).
    virtual bool write(const void* data, std::size_t size) = 0;
    // True once the writing should stop (a signal, or the owner's abort check).
    virtual bool stopped() { return false; }
    // The whole size when the encoder knows it before writing: a full disk then says how much is needed.
    virtual void expect(std::uint64_t) {}
    // Throws what went wrong: WriteInterrupted after a stop, the system's reason after a failed write, else
    // ImageError with `otherwise` (the encoder's own words), always naming the output.
    [[noreturn]] virtual void fail(const std::string& otherwise) const = 0;
};

// Every byte in memory, for encoders whose result is sent rather than saved.
class MemorySink : public ByteSink {
  public:
    explicit MemorySink(std::string shown) : shown_(std::move(shown)) {}
    bool write(const void* data, std::size_t size) override;
    [[noreturn]] void fail(const std::string& otherwise) const override;
    std::string bytes;

  private:
    std::string shown_;
};

class OutputFile : public ByteSink {
  public:
    // Refuses (ImageError naming `path`) a missing folder, a folder, or a file the user may not write under
    // `path`; removes temporary files that runs which no longer exist left beside it; then creates the
    // temporary file (mode 0600 until commit). `abort` is polled with stop_signal() while writing and before
    // the rename.
    explicit OutputFile(std::string path, std::function<bool()> abort = {});
    ~OutputFile() override;  // removes the temporary file unless it was committed
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    const std::string& path() const { return path_; }
    const std::string& temporary_path() const { return temp_; }

    bool write(const void* data, std::size_t size) override;  // at the current position
    bool stopped() override;
    [[noreturn]] void fail(const std::string& otherwise) const override;
    bool failed() const { return error_ != 0 || stopped_; }

    // For encoders that go back to fill in offsets.
    std::uint64_t position() const { return position_; }
    void seek(std::uint64_t position) { position_ = position; }
    std::uint64_t size() const { return size_; }
    bool read(void* data, std::size_t size);  // at the current position (formats that read back)

    void expect(std::uint64_t total) override { expected_ = total; }

    // Gives the file its final permission bits (the old file's, else those the umask leaves of 0666) and,
    // where allowed, the old file's owner and group, then renames it over the output. Throws (and leaves
    // nothing) after a stop or a failure.
    void commit();

  private:
    std::string path_, temp_;
    std::function<bool()> abort_;
    int fd_ = -1;
    bool committed_ = false;
    bool stopped_ = false;
    int error_ = 0;
    std::uint64_t position_ = 0, size_ = 0, expected_ = 0, attempted_ = 0;
    bool had_old_ = false;
    mode_t old_mode_ = 0;
    uid_t old_uid_ = 0;
    gid_t old_gid_ = 0;
};

// The temporary-name-then-rename step on its own: `write_to` must write the whole file into the
// OutputFile; when it throws, nothing is left and the error passes on; otherwise the file is committed.
void write_file_atomically(const std::string& path, const std::function<void(OutputFile&)>& write_to,
                           const std::function<bool()>& abort = {});

// The name the temporary file of `output_name` (a file name without folder) gets in a process `pid`, with
// `random` (6 characters) making it unguessable: ".NAME.dotwright-PID-RANDOM.part", the NAME cut (at a
// character boundary) so that the whole fits in `name_max` bytes.
std::string temporary_name(const std::string& output_name, long pid, const std::string& random,
                           std::size_t name_max = 255);

}  // namespace dwcli
