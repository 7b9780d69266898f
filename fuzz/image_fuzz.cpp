// libFuzzer target: any bytes as an image file of one format (DW_FUZZ_EXTENSION) through the command's own
// reading code: the header alone, the whole picture as a raster (and, for PNG, row by row into the host's
// image), and the settings the file records. The pixel limit is 2^12 here, so a large header is refused
// from the header, as it is for a user, and decoding stays quick. Errors the readers report in words are
// expected; anything else that escapes, a header that disagrees with the pixels, and any sanitizer report
// are findings.
#include "host/dotwright_host.h"
#include "cli/image_io.h"
#include "cli/render_job.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

namespace {

std::string scratch_file() {
    const char* ext = DW_FUZZ_EXTENSION;
    std::error_code ec;
    const std::filesystem::path dir = std::filesystem::is_directory("/dev/shm", ec)
                                          ? std::filesystem::path("/dev/shm")
                                          : std::filesystem::temp_directory_path();
    return (dir / ("dw-fuzz-" + std::to_string(::getpid()) + ext)).string();
}

template <typename F>
void reads(F&& f) {
    try {
        f();
    } catch (const dwcli::CliError&) {
    } catch (const dwhost::HostError& e) {
        // Only a failed allocation is the host's to report here, and the limit keeps images small.
        if (e.code() != dwhost::kOutOfMemoryCode) throw;
    }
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

    reads([&] {
        const dwcli::ImageHeader header = dwcli::read_image_header(path);
        const dwcli::Raster image = dwcli::read_image(path);
        // The header tells the size and depth the pixels come out with.
        if (image.width != header.width || image.height != header.height || image.depth != header.depth) {
            std::fprintf(stderr, "image_fuzz: header %d x %d %s, pixels %d x %d %s\n", header.width, header.height,
                         dwcli::depth_name(header.depth), image.width, image.height, dwcli::depth_name(image.depth));
            std::abort();
        }
    });
    // Other formats reach the host's image through the raster read above.
    if (std::string_view(DW_FUZZ_EXTENSION) == ".png") reads([&] { dwcli::read_host_image(path); });
    reads([&] { dwcli::read_image_settings(path); });
    return 0;
}
