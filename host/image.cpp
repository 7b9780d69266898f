// Host buffers in the three pixel formats and the downsampled preview picture.
#include "host/dotwright_host.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace dwhost {

// The word goes into the out-of-memory sentence that the Image constructor throws, so it is
// wording a user may read.
const char* depth_name(PixelDepth depth) {
    switch (depth) {
        case PixelDepth::U8:
            return "8-bit";
        case PixelDepth::U16:
            return "16-bit";
        case PixelDepth::F32:
            return "float";
    }
    return "?";
}

// Four channels of 1, 2 or 4 bytes each. Row sizes here and the pixel offsets in raw and set_pixel
// rest on the same 4, 8 and 16, so they must change together.
int bytes_per_pixel(PixelDepth depth) {
    switch (depth) {
        case PixelDepth::U8:
            return 4;
        case PixelDepth::U16:
            return 8;
        case PixelDepth::F32:
            return 16;
    }
    return 4;
}

namespace {
#if defined(__linux__)
constexpr std::size_t kLargePage = std::size_t(2) << 20;
// Below this a buffer is not worth a mapping of its own.
constexpr std::size_t kMappedFrom = std::size_t(4) << 20;
// Rounds up to whole 2 MB pages: 5 MB becomes 6 MB, and 6 MB stays 6 MB. The freeing side computes
// the mapping's length again with this function, so both sides must keep using it.
std::size_t mapped_size(std::size_t n) { return (n + kLargePage - 1) / kLargePage * kLargePage; }
#endif
}  // namespace

// Returns n zeroed bytes or throws bad_alloc. Large buffers on Linux get their own anonymous
// mapping, which the kernel hands over zeroed; the rest come from operator new and are cleared by
// hand. Image relies on the zeros, since it does not clear its pixels itself.
std::uint8_t* allocate_pixel_bytes(std::size_t n) {
#if defined(__linux__)
    if (n >= kMappedFrom) {
        const std::size_t size = mapped_size(n);
        // Rounding up can wrap for a huge n, which shows as size < n; the second test keeps size +
        // kLargePage below from wrapping.
        if (size < n || size > std::numeric_limits<std::size_t>::max() - kLargePage) throw std::bad_alloc();
        // Mapped a large page longer and trimmed to a boundary, so that every 2 MB of it can be one page.
        void* m = mmap(nullptr, size + kLargePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m == MAP_FAILED) throw std::bad_alloc();
        auto* base = static_cast<std::uint8_t*>(m);
        // Bytes from base to the next 2 MB boundary, 0 when base is already on one. For a base 4
        // KB past a boundary, head is 2 MB - 4 KB, and the last 4 KB are cut off behind the
        // buffer. What stays mapped is exactly size bytes from base + head, as free_pixel_bytes
        // expects.
        const std::size_t head = (kLargePage - reinterpret_cast<std::uintptr_t>(base) % kLargePage) % kLargePage;
        if (head) munmap(base, head);
        if (kLargePage - head) munmap(base + head + size, kLargePage - head);
        // No large-page hint: where the system gives large pages only on request, it may then stop to
        // compact memory at the first write, which cost more than the faults it saves when other
        // programs had just used the memory (measured alternating with GEGL).
        return base + head;
    }
#endif
    auto* p = static_cast<std::uint8_t*>(::operator new(n));
    std::memset(p, 0, n);
    return p;
}

// n must be the count given to allocate_pixel_bytes: nothing is stored with the buffer, and n
// alone decides between munmap and operator delete and gives the length to unmap.
void free_pixel_bytes(std::uint8_t* p, std::size_t n) noexcept {
#if defined(__linux__)
    if (n >= kMappedFrom) {
        munmap(p, mapped_size(n));
        return;
    }
#else
    (void)n;
#endif
    ::operator delete(p);
}

// Rows are the pixels plus row_padding, and float rows are then rounded up to 16 bytes: 3 float
// pixels with 4 bytes of padding make 52, stored as 64. Code walking the rows must therefore step
// by rowbytes, not by width times pixel size.
Image::Image(int w, int h, PixelDepth d, int row_padding) : width(w), height(h), depth(d) {
    if (w < 0 || h < 0 || row_padding < 0) throw HostError("image size must not be negative");
    rowbytes = std::ptrdiff_t(w) * bytes_per_pixel(d) + row_padding;
    // Float rows stay 16-byte aligned so the effect may read whole pixels.
    if (d == PixelDepth::F32) rowbytes = (rowbytes + 15) / 16 * 16;
    const std::size_t bytes = std::size_t(rowbytes) * std::size_t(h);
    try {
        data.resize(bytes);  // cleared by the allocator
    } catch (const std::bad_alloc&) {
        throw HostError(out_of_memory_text(w, h, depth_name(d), bytes), kOutOfMemoryCode);
    } catch (const std::length_error&) {
        // A vector throws length_error, not bad_alloc, for a size beyond its maximum; both end as
        // the same HostError with the out-of-memory code.
        throw HostError(out_of_memory_text(w, h, depth_name(d), bytes), kOutOfMemoryCode);
    }
}

// Decimal units, one decimal below 10 and none above: 8294400 bytes read "8.3 MB", 33177600 read
// "33 MB".
std::string memory_size_text(std::uint64_t bytes) {
    static const char* const kUnits[] = {"bytes", "KB", "MB", "GB", "TB"};
    double v = double(bytes);
    int unit = 0;
    // The limit is 999.5 rather than 1000 because "%.0f" would round such a value up to "1000";
    // 999500 bytes thus come out as "1.0 MB".
    while (v >= 999.5 && unit < 4) {
        v /= 1000.0;
        ++unit;
    }
    char text[32];
    if (unit == 0)
        std::snprintf(text, sizeof text, "%llu bytes", static_cast<unsigned long long>(bytes));
    else
        std::snprintf(text, sizeof text, v < 10.0 ? "%.1f %s" : "%.0f %s", v, kUnits[unit]);
    return text;
}

std::string out_of_memory_text(long long width, long long height, const char* depth_word, std::uint64_t bytes) {
    return "not enough memory for a " + std::to_string(width) + " × " + std::to_string(height) + " " +
           depth_word + " frame (" + memory_size_text(bytes) + ")";
}

// The stored numbers in A, R, G, B order without scaling, so 0 to 255 for 8-bit pixels. The
// coordinates are not checked here. The wider formats are copied out with memcpy, which needs no
// alignment of the row.
std::array<double, 4> Image::raw(int x, int y) const {
    const std::uint8_t* p = row(y);
    std::array<double, 4> c{};
    switch (depth) {
        case PixelDepth::U8:
            for (int i = 0; i < 4; ++i) c[i] = p[x * 4 + i];
            break;
        case PixelDepth::U16: {
            std::uint16_t v[4];
            std::memcpy(v, p + x * 8, 8);
            for (int i = 0; i < 4; ++i) c[i] = v[i];
            break;
        }
        case PixelDepth::F32: {
            float v[4];
            std::memcpy(v, p + std::ptrdiff_t(x) * 16, 16);
            for (int i = 0; i < 4; ++i) c[i] = v[i];
            break;
        }
    }
    return c;
}

PixelF Image::pixel(int x, int y) const {
    auto c = raw(x, y);
    // Full scale of the 16-bit format is 32768, not 65535; set_pixel multiplies by the same
    // numbers.
    double s = depth == PixelDepth::U8 ? 1.0 / 255.0 : depth == PixelDepth::U16 ? 1.0 / 32768.0 : 1.0;
    return {float(c[0] * s), float(c[1] * s), float(c[2] * s), float(c[3] * s)};
}

// Integer formats clamp to 0..1 and round to nearest: 0.5 is stored as 128 in 8 bits and 16384 in
// 16 bits. Float pixels are written as they are, including values outside 0..1 and non-finite
// ones.
void Image::set_pixel(int x, int y, const PixelF& px) {
    std::uint8_t* p = row(y);
    const float in[4] = {px.a, px.r, px.g, px.b};
    switch (depth) {
        case PixelDepth::U8:
            for (int i = 0; i < 4; ++i) {
                // NaN and both infinities become 0, so positive infinity does not turn into full
                // scale. The test must come before the cast, as converting NaN to an integer is
                // undefined.
                float v = std::isfinite(in[i]) ? std::clamp(in[i], 0.0f, 1.0f) : 0.0f;
                p[x * 4 + i] = std::uint8_t(v * 255.0f + 0.5f);
            }
            break;
        case PixelDepth::U16: {
            std::uint16_t v[4];
            for (int i = 0; i < 4; ++i) {
                float f = std::isfinite(in[i]) ? std::clamp(in[i], 0.0f, 1.0f) : 0.0f;
                v[i] = std::uint16_t(f * 32768.0f + 0.5f);
            }
            std::memcpy(p + x * 8, v, 8);
            break;
        }
        case PixelDepth::F32:
            std::memcpy(p + std::ptrdiff_t(x) * 16, in, 16);
            break;
    }
}

Image Image::converted(PixelDepth to) const {
    Image out(width, height, to);
    out.origin_x = origin_x;
    out.origin_y = origin_y;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) out.set_pixel(x, y, pixel(x, y));
    return out;
}

// Averages blocks of fx by fy pixels, with colour weighted by alpha so that transparent pixels do
// not tint the result.
Image downsample_image(const Image& src, int fx, int fy) {
    if (fx < 1 || fy < 1) throw HostError("downsample factors must be 1 or more");
    if (fx == 1 && fy == 1) return src;
    // Rounded up so that no edge pixels are lost: width 5 with fx 2 gives 3 columns, the last
    // averaging a single source column. The std::min bounds below cut such blocks short.
    int w = (src.width + fx - 1) / fx;
    int h = (src.height + fy - 1) / fy;
    Image out(w, h, src.depth);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            double a = 0, r = 0, g = 0, b = 0;
            int n = 0;
            for (int sy = y * fy; sy < std::min(src.height, y * fy + fy); ++sy)
                for (int sx = x * fx; sx < std::min(src.width, x * fx + fx); ++sx) {
                    PixelF p = src.pixel(sx, sy);
                    a += p.a;
                    r += double(p.r) * p.a;
                    g += double(p.g) * p.a;
                    b += double(p.b) * p.a;
                    ++n;
                }
            PixelF o;
            if (n > 0 && a > 0) {
                // Alpha is divided by the pixel count, colour by the alpha sum. One opaque red and
                // one clear pixel give alpha 0.5 with red still 1.0. A block whose alpha sums to 0
                // skips this, which avoids dividing by zero.
                o = {float(a / n), float(r / a), float(g / a), float(b / a)};
            }
            out.set_pixel(x, y, o);
        }
    return out;
}

}  // namespace dwhost
