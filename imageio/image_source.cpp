#include "imageio/image_source.h"

#include "frontend/raster.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace dwcli {

std::string errno_text() {
    return std::strerror(errno);
}

ImageSource::ImageSource(std::string path) : name_(std::move(path)) {}

ImageSource ImageSource::memory(std::string_view bytes, std::string name) {
    ImageSource s;
    s.name_ = std::move(name);
    s.bytes_ = bytes;
    s.in_memory_ = true;
    return s;
}

FilePtr ImageSource::open() const {
    // The C library reads the bytes where they are (glibc takes an empty buffer as well); nothing writes
    // through a stream opened for reading.
    std::FILE* f = in_memory_ ? ::fmemopen(const_cast<char*>(bytes_.data()), bytes_.size(), "rb")
                              : std::fopen(name_.c_str(), "rb");
    if (!f) throw ImageError(name_ + ": cannot open (" + errno_text() + ")");
    return FilePtr(f);
}

std::vector<std::uint8_t> ImageSource::head(std::size_t count) const {
    if (in_memory_) {
        const std::size_t n = std::min(count, bytes_.size());
        return std::vector<std::uint8_t>(bytes_.begin(), bytes_.begin() + std::ptrdiff_t(n));
    }
    const FilePtr f = open();
    std::vector<std::uint8_t> bytes(count);
    bytes.resize(std::fread(bytes.data(), 1, count, f.get()));
    return bytes;
}

std::vector<std::uint8_t> ImageSource::all() const {
    if (in_memory_) return std::vector<std::uint8_t>(bytes_.begin(), bytes_.end());
    const FilePtr f = open();
    std::vector<std::uint8_t> bytes;
    std::uint8_t buffer[65536];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, f.get())) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
    if (std::ferror(f.get())) throw ImageError(name_ + ": cannot read");
    return bytes;
}

}  // namespace dwcli
