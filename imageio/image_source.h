// Where an image is read from: a file by its path, or bytes already in memory (an upload) under a name.
// Every reader takes its input through a stdio stream over either, so a file and its bytes read the same.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace dwcli {

struct CloseFile {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, CloseFile>;

class ImageSource {
  public:
    // A file; a string is always a path (bytes come through memory()).
    ImageSource(std::string path);  // NOLINT: implicit, so every reader takes a path as it is
    ImageSource(const char* path) : ImageSource(std::string(path)) {}

    // Bytes in memory, which must outlive the source; messages name them `name` (e.g. the upload's file
    // name) as they would name a file by its path.
    static ImageSource memory(std::string_view bytes, std::string name);

    // What messages name: the path of a file, the given name of bytes.
    const std::string& name() const { return name_; }
    bool in_memory() const { return in_memory_; }

    // A stream over the file or the bytes, at the start; throws ImageError "NAME: cannot open (reason)".
    FilePtr open() const;
    // The first `count` bytes (fewer when there are fewer).
    std::vector<std::uint8_t> head(std::size_t count) const;
    // Every byte; throws ImageError "NAME: cannot read" when the file cannot be read to its end.
    std::vector<std::uint8_t> all() const;

  private:
    ImageSource() = default;
    std::string name_;
    std::string_view bytes_;
    bool in_memory_ = false;
};

// The C library's text for the current errno.
std::string errno_text();

}  // namespace dwcli
