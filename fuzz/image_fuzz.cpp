// libFuzzer target: any bytes as an image file of one format (DW_FUZZ_EXTENSION) through the readers of the
// table of formats, once from a file and once from memory: the header alone, the whole picture as a raster
// (and, for a format that reads row by row, straight into the host's image), and the settings the file
// records. The pixel limit is 2^12 here, so a large header is refused from the header, as it is for a user,
// and decoding stays quick. Errors the readers report in words are expected; anything else that escapes, a
// header that disagrees with the pixels, a file and its bytes that read differently, and any sanitizer
// report are findings.
#include "host/dotwright_host.h"
#include "imageio/image_io.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

// Every allocation is filled before use, not only the first 4 KB of it (the address sanitizer's default).
// OpenEXR 3.1 reads bytes of its own compressor buffer that it never wrote when a chunk of some damaged
// files unpacks short (valgrind traces them to newCompressor); with unfilled memory those bytes differ from
// one read to the next and the file and its bytes would "read differently" at random. Filled, both reads
// see the same bytes and the comparison is about our readers again.
extern "C" const char* __asan_default_options() {
    return "max_malloc_fill_size=1073741824";
}

namespace {

std::string scratch_file() {
    const char* ext = DW_FUZZ_EXTENSION;
    std::error_code ec;
    const std::filesystem::path dir = std::filesystem::is_directory("/dev/shm", ec)
                                          ? std::filesystem::path("/dev/shm")
                                          : std::filesystem::temp_directory_path();
    return (dir / ("dw-fuzz-" + std::to_string(::getpid()) + ext)).string();
}

// What reading gave: the error's words, or nothing.
template <typename F>
std::string reads(F&& f) {
    try {
        f();
    } catch (const dwcli::CliError& e) {
        return e.what();
    } catch (const dwhost::HostError& e) {
        // Only a failed allocation is the host's to report here, and the limit keeps images small.
        if (e.code() != dwhost::kOutOfMemoryCode) throw;
        return e.what();
    }
    return {};
}

// Header, pixels and settings of one source, checked against each other.
struct Outcome {
    std::string image_error, settings_error, settings;
    dwcli::Raster image;
    dwhost::Image host;
};

Outcome read_all(const dwcli::ImageSource& source) {
    Outcome o;
    o.image_error = reads([&] {
        const dwcli::ImageHeader header = dwcli::read_image_header(source);
        o.image = dwcli::read_image(source);
        // The header tells the size and depth the pixels come out with.
        if (o.image.width != header.width || o.image.height != header.height ||
            o.image.depth != header.depth) {
            std::fprintf(stderr, "image_fuzz: header %d x %d %s, pixels %d x %d %s\n", header.width,
                         header.height, dwcli::depth_name(header.depth), o.image.width, o.image.height,
                         dwcli::depth_name(o.image.depth));
            std::abort();
        }
        // Other formats reach the host's image through the raster read above.
        if (header.format->read_rows) o.host = dwcli::read_host_image(source);
    });
    o.settings_error = reads([&] { o.settings = dwcli::read_image_settings(source); });
    return o;
}

[[noreturn]] void differ(const char* what, const std::string& file, const std::string& memory) {
    std::fprintf(stderr,
                 "image_fuzz: the file and its bytes read differently (%s):\n  file:   %s\n  memory: %s\n",
                 what, file.c_str(), memory.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string path = [] {
        dwcli::set_pixel_limit(std::uint64_t(1) << 12);
        return scratch_file();
    }();
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    const bool written = std::fwrite(data, 1, size, f) == size;
    std::fclose(f);
    if (!written) return 0;

    const Outcome file = read_all(path);
    // The same bytes from memory, under the file's name so that the messages can be compared too.
    const Outcome memory = read_all(
        dwcli::ImageSource::memory(std::string_view(reinterpret_cast<const char*>(data), size), path));
    if (file.image_error != memory.image_error)
        differ("reading the image", file.image_error, memory.image_error);
    if (file.settings_error != memory.settings_error)
        differ("reading the settings", file.settings_error, memory.settings_error);
    if (file.settings != memory.settings) differ("the settings", file.settings, memory.settings);
    // Samples compared as bytes: a float file may hold NaN.
    const auto& a = file.image.rgba;
    const auto& b = memory.image.rgba;
    if (a.size() != b.size() ||
        (!a.empty() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) != 0))
        differ("the pixels", std::to_string(a.size()) + " samples", std::to_string(b.size()) + " samples");
    const bool host_same = file.host.width == memory.host.width && file.host.height == memory.host.height &&
                           file.host.depth == memory.host.depth && file.host.data == memory.host.data;
    if (!host_same) differ("the host's image", "", "");
    return 0;
}
