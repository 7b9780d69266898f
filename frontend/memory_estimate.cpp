#include "frontend/memory_estimate.h"

#include "frontend/host_pixels.h"

#include "host/dotwright_host.h"

#include <algorithm>
#include <cstdio>

#include <sys/resource.h>
#include <unistd.h>

namespace dwcli {

std::uint64_t estimated_render_memory(int width, int height, SampleDepth depth,
                                      std::uint64_t output_bytes_per_pixel, int downsample_x,
                                      int downsample_y) {
    // Measured peaks (2000 x 2000 against 4000 x 2000 cards, 8-bit PNG out): about 16 MB for the program and
    // its module, then per rendered pixel 21 bytes at 8 bits, 26 at 16 and 50 in float; an OpenEXR output
    // adds its premultiplied copy and samples, 24 bytes more.
    constexpr std::uint64_t kFixed = 16'000'000;
    const std::uint64_t per_pixel = depth == SampleDepth::U8 ? 21 : depth == SampleDepth::U16 ? 26 : 50;
    const std::uint64_t full = std::uint64_t(std::max(width, 0)) * std::uint64_t(std::max(height, 0));
    const std::uint64_t dx = std::uint64_t(std::max(downsample_x, 1)),
                        dy = std::uint64_t(std::max(downsample_y, 1));
    const std::uint64_t rendered = ((std::uint64_t(std::max(width, 0)) + dx - 1) / dx) *
                                   ((std::uint64_t(std::max(height, 0)) + dy - 1) / dy);
    // A reduced render still holds the full-size input.
    const std::uint64_t input =
        rendered == full ? 0 : full * std::uint64_t(dwhost::bytes_per_pixel(host_depth(depth)));
    return kFixed + input + rendered * (per_pixel + output_bytes_per_pixel);
}

std::optional<std::uint64_t> memory_available() {
    std::optional<std::uint64_t> have;
    if (std::FILE* f = std::fopen("/proc/meminfo", "r")) {
        char line[256];
        unsigned long long kb = 0;
        while (std::fgets(line, sizeof line, f))
            if (std::sscanf(line, "MemAvailable: %llu kB", &kb) == 1) {
                have = std::uint64_t(kb) * 1024;
                break;
            }
        std::fclose(f);
    }
    rlimit limit{};
    if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        // What is left under the limit: the limit less the address space already mapped.
        std::uint64_t mapped = 0;
        if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
            unsigned long long pages = 0;
            if (std::fscanf(f, "%llu", &pages) == 1)
                mapped = std::uint64_t(pages) * std::uint64_t(::sysconf(_SC_PAGESIZE));
            std::fclose(f);
        }
        const std::uint64_t left = limit.rlim_cur > mapped ? std::uint64_t(limit.rlim_cur) - mapped : 0;
        if (!have || left < *have) have = left;
    }
    return have;
}

std::string memory_shortfall(std::uint64_t need) {
    const std::optional<std::uint64_t> have = memory_available();
    if (!have || need <= *have) return {};
    return "needs about " + dwhost::memory_size_text(need) + " of memory and only " +
           dwhost::memory_size_text(*have) + " is available";
}

}  // namespace dwcli
