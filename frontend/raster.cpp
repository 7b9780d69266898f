/*
 * Allocates float images, keeps the process-wide pixel limit that size checks compare against, and
 * lends an image's rows to writers. A front end sets the limit and the option name that messages
 * mention.
 */
#include "frontend/raster.h"

#include "host/dotwright_host.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <new>
#include <stdexcept>

namespace dwcli {

// Negative sides count as zero. A size beyond what a vector can hold throws length_error instead
// of bad_alloc, so both become OutOfMemory.
Raster::Raster(int w, int h, SampleDepth d) : width(w), height(h), depth(d) {
    const std::uint64_t samples = std::uint64_t(std::max(w, 0)) * std::uint64_t(std::max(h, 0)) * 4;
    try {
        rgba.assign(std::size_t(samples), 0.0f);
    } catch (const std::bad_alloc&) {
        throw OutOfMemory(dwhost::out_of_memory_text(w, h, "float", samples * sizeof(float)));
    } catch (const std::length_error&) {
        throw OutOfMemory(dwhost::out_of_memory_text(w, h, "float", samples * sizeof(float)));
    }
}

namespace {
// The limit is a single atomic number; the option name is a string, so reading or changing it
// takes the mutex.
std::atomic<std::uint64_t> g_pixel_limit{kDefaultPixelLimit};
std::mutex g_option_mutex;
std::string g_pixel_limit_option;
}  // namespace

void set_pixel_limit(std::uint64_t pixels) {
    g_pixel_limit.store(pixels);
}

std::uint64_t pixel_limit() {
    return g_pixel_limit.load();
}

void set_pixel_limit_option(const std::string& option) {
    const std::lock_guard lock(g_option_mutex);
    g_pixel_limit_option = option;
}

std::string pixel_limit_hint() {
    const std::lock_guard lock(g_option_mutex);
    return g_pixel_limit_option.empty() ? std::string() : " (see " + g_pixel_limit_option + ")";
}

void check_pixel_limit(const std::string& what, std::uint64_t width, std::uint64_t height) {
    // Read once, so the comparison and the message use the same limit even if another thread
    // changes it.
    const std::uint64_t limit = pixel_limit();
    // Sides below 2^32 each: the product fits.
    if (width * height <= limit) return;
    throw ImageError(what + ": " + std::to_string(width) + " x " + std::to_string(height) + " is " +
                     std::to_string(width * height) + " pixels, more than the limit of " +
                     std::to_string(limit) + " pixels" + pixel_limit_hint());
}

const char* depth_name(SampleDepth depth) {
    switch (depth) {
        case SampleDepth::U8:
            return "8-bit";
        case SampleDepth::U16:
            return "16-bit";
        case SampleDepth::F32:
            return "float";
    }
    return "?";
}

RowSource raster_rows(const Raster& image) {
    // argb8 stays null, so readers must use row(), which points into the image's own samples.
    return {image.width, image.height, [&image](int y) { return image.pixel(0, y); }};
}

}  // namespace dwcli
