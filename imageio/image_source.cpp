/*
 * Gives readers an image's bytes, whether they lie in a file or in memory. For bytes, open()
 * builds a stdio stream from the callbacks here; its position lives in a heap MemoryCookie that
 * the close callback frees when the FilePtr goes, so each stream starts at 0 and moves on its own.
 * head() and all() copy straight from memory, but open and read a file afresh on each call.
 */
#include "imageio/image_source.h"

#include "frontend/raster.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdio.h>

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

namespace {

// Bytes in memory read as a file reads: a seek beyond the end is allowed and reads nothing there (fmemopen
// refuses it), so that readers that probe past the end fail on bytes exactly as they fail on the file.
struct MemoryCookie {
    std::string_view bytes;
    off64_t at = 0;
};

ssize_t memory_read(void* cookie, char* to, std::size_t size) {
    auto* m = static_cast<MemoryCookie*>(cookie);
    // The position may lie past the end after a seek; returning 0 here also keeps the subtraction
    // below from wrapping.
    if (m->at >= off64_t(m->bytes.size())) return 0;
    const std::size_t n = std::min(size, m->bytes.size() - std::size_t(m->at));
    std::memcpy(to, m->bytes.data() + m->at, n);
    m->at += off64_t(n);
    return ssize_t(n);
}

int memory_seek(void* cookie, off64_t* offset, int whence) {
    auto* m = static_cast<MemoryCookie*>(cookie);
    const off64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? m->at : off64_t(m->bytes.size());
    // Refuses a result below 0 or above INT64_MAX before adding, as the sum itself could overflow.
    // With 10 bytes, SEEK_END and -3 give 7, while -11 fails.
    if (*offset < -base || (*offset > 0 && base > INT64_MAX - *offset)) {
        errno = EINVAL;
        return -1;
    }
    m->at = base + *offset;
    *offset = m->at;
    return 0;
}

int memory_close(void* cookie) {
    delete static_cast<MemoryCookie*>(cookie);
    return 0;
}

}  // namespace

FilePtr ImageSource::open() const {
    std::FILE* f = nullptr;
    if (in_memory_) {
        auto* cookie = new MemoryCookie{bytes_};
        f = ::fopencookie(cookie, "rb", cookie_io_functions_t{memory_read, nullptr, memory_seek, memory_close});
        // No stream means no close callback, so the cookie is freed here.
        if (!f) delete cookie;
    } else {
        f = std::fopen(name_.c_str(), "rb");
    }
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
    // Cut to what was read: 5 bytes when a 5-byte file is asked for 16.
    bytes.resize(std::fread(bytes.data(), 1, count, f.get()));
    return bytes;
}

std::vector<std::uint8_t> ImageSource::all() const {
    if (in_memory_) return std::vector<std::uint8_t>(bytes_.begin(), bytes_.end());
    const FilePtr f = open();
    std::vector<std::uint8_t> bytes;
    std::uint8_t buffer[65536];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, f.get())) > 0)
        bytes.insert(bytes.end(), buffer, buffer + n);
    // fread returns 0 at the end and on an error alike; ferror tells them apart.
    if (std::ferror(f.get())) throw ImageError(name_ + ": cannot read");
    return bytes;
}

}  // namespace dwcli
