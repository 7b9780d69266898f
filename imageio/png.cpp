// PNG read through libpng, and written by hand: a few chunks around image data compressed on several
// threads (banded_deflate.h). libpng reports errors by longjmp, so everything that must survive one lives
// on the heap behind a pointer that is fixed before setjmp.
#include "imageio/banded_deflate.h"
#include "imageio/codec_util.h"

#include "frontend/output_file.h"
#include "platform/platform.h"

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <system_error>
#include <mutex>
#include <exception>
#include <deque>
#include <condition_variable>
#include <vector>

#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace dwcli {

extern const ImageFormat kPngFormat;

namespace {

struct PngState {
    char message[256] = "";
    std::vector<unsigned char> bytes;
    std::vector<png_bytep> rows;
};

[[noreturn]] void png_fail(png_structp png, png_const_charp msg) {
    auto* state = static_cast<PngState*>(png_get_error_ptr(png));
    std::snprintf(state->message, sizeof state->message, "%s", msg ? msg : "libpng error");
    png_longjmp(png, 1);
}

void png_warn(png_structp, png_const_charp) {}

// A chunk's length comes from the file, and libpng allocates and clears that much before it reads the
// chunk: a few hundred bytes that claim a 2 GB text chunk would cost seconds and gigabytes. Every chunk
// must fit in what is left of the file (walked here before libpng reads it); text and profiles are small,
// and so is their number.
void limit_png_chunks(png_structp png) {
    png_set_chunk_malloc_max(png, 8u << 20);
    png_set_chunk_cache_max(png, 1000);
}

// Where the stream ends, the stream left where it was; -1 when it cannot seek.
long stream_end(std::FILE* f) {
    const long at = std::ftell(f);
    if (at < 0 || std::fseek(f, 0, SEEK_END) != 0) return -1;
    const long end = std::ftell(f);
    return std::fseek(f, at, SEEK_SET) == 0 ? end : -1;
}

// Every chunk up to the end, or only those up to the first image data (`before_pixels`: all that libpng
// reads for the header).
void check_png_chunks(std::FILE* f, const std::string& path, bool before_pixels = false) {
    const long start = std::ftell(f);
    const long end = stream_end(f);
    if (end < 0) throw ImageError(path + ": cannot read (" + errno_text() + ")");
    // A chunk's 8 header bytes: read by position from a file (a seek of the stream would drop its buffer
    // and read a buffer's worth for every chunk, the whole file again for small image-data chunks);
    // through the stream where it is no file (bytes in memory).
    const int fd = fileno(f);
    const auto read_head = [&](long at, unsigned char* head) {
        if (fd >= 0) return ::pread(fd, head, 8, at) == 8;
        return std::fseek(f, at, SEEK_SET) == 0 && std::fread(head, 1, 8, f) == 8;
    };
    long at = 8;  // after the signature
    while (at + 8 <= end) {
        unsigned char head[8];
        if (!read_head(at, head)) break;
        const unsigned long length = (unsigned long)head[0] << 24 | (unsigned long)head[1] << 16 |
                                     (unsigned long)head[2] << 8 | head[3];
        if (length > (unsigned long)(end - at - 8))
            throw ImageError(path + ": damaged PNG (a chunk claims " + std::to_string(length) +
                             " bytes, more than the file holds)");
        if (std::memcmp(head + 4, "IEND", 4) == 0 || (before_pixels && std::memcmp(head + 4, "IDAT", 4) == 0)) break;
        at += 12 + long(length);
    }
    std::fseek(f, start, SEEK_SET);
}

constexpr char kSettingsKey[] = "dotwright";

std::uint32_t be32(const unsigned char* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

// Undoes row filter `type` in place; `prev` is the row above (zeros above the first), `bpp` bytes a pixel.
bool unfilter_row(unsigned type, unsigned char* row, const unsigned char* prev, std::size_t n, std::size_t bpp) {
    switch (type) {
        case 0:
            return true;
        case 1:
            for (std::size_t i = bpp; i < n; ++i) row[i] = (unsigned char)(row[i] + row[i - bpp]);
            return true;
        case 2:
            for (std::size_t i = 0; i < n; ++i) row[i] = (unsigned char)(row[i] + prev[i]);
            return true;
        case 3:
            for (std::size_t i = 0; i < bpp; ++i) row[i] = (unsigned char)(row[i] + (prev[i] >> 1));
            for (std::size_t i = bpp; i < n; ++i)
                row[i] = (unsigned char)(row[i] + ((unsigned(row[i - bpp]) + prev[i]) >> 1));
            return true;
        case 4:
            for (std::size_t i = 0; i < bpp; ++i) row[i] = (unsigned char)(row[i] + prev[i]);
            for (std::size_t i = bpp; i < n; ++i) {
                const int a = row[i - bpp], b = prev[i], c = prev[i - bpp];
                const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
                const int pred = pa <= pb && pa <= pc ? a : (pb <= pc ? b : c);
                row[i] = (unsigned char)(row[i] + pred);
            }
            return true;
        default:
            return false;
    }
}

// Batches of inflated rows on their way to the code that takes them: on the calling thread, or on one thread
// of their own with three batches going round (one being filled, up to two waiting or being taken). Batches
// are taken in the order they were passed, whole rows only, so the caller may still read the cut row after
// them. A failure where they are taken is rethrown to the caller at its next pass or at finish; the
// caller's own failure (an exception through this object) stops the thread.
class RowBatches {
  public:
    using Take = std::function<void(unsigned char* lines, std::size_t count)>;

    RowBatches(std::size_t batch_bytes, bool threaded) : threaded_(threaded) {
        for (auto& b : buffers_) b.reset(new unsigned char[batch_bytes]);
    }
    ~RowBatches() { stop(); }
    RowBatches(const RowBatches&) = delete;
    RowBatches& operator=(const RowBatches&) = delete;

    void start(Take take) {
        take_ = std::move(take);
        if (!threaded_) return;
        for (auto& b : buffers_) free_.push_back(b.get());
        try {
            thread_ = dw::platform::start_worker_thread([this] { run(); });
        } catch (const std::system_error&) {
            threaded_ = false;  // no thread to be had: the rows are taken here
            free_.clear();
        }
    }
    // The buffer to inflate into first.
    unsigned char* fresh() {
        if (!threaded_) return buffers_[0].get();
        return free_buffer();
    }
    // Passes `count` rows at the front of `lines` on; returns a buffer for the rows after them.
    unsigned char* pass(unsigned char* lines, std::size_t count) {
        if (!threaded_) {
            // Taken here (in place, whole rows only); the row cut after them goes into the other buffer.
            take_(lines, count);
            return lines == buffers_[0].get() ? buffers_[1].get() : buffers_[0].get();
        }
        unsigned char* next = free_buffer();
        {
            std::lock_guard<std::mutex> lock(m_);
            queue_.push_back({lines, count});
        }
        cv_.notify_all();
        return next;
    }
    // Waits until every batch passed is taken; rethrows a failure of the taking.
    void finish() {
        if (!threaded_) return;
        {
            std::lock_guard<std::mutex> lock(m_);
            done_ = true;
        }
        cv_.notify_all();
        thread_.join();
        if (error_) std::rethrow_exception(error_);
    }

  private:
    struct Batch {
        unsigned char* lines;
        std::size_t count;
    };
    unsigned char* free_buffer() {
        std::unique_lock<std::mutex> lock(m_);
        cv_.wait(lock, [&] { return error_ || !free_.empty(); });
        if (error_) {
            lock.unlock();
            stop();
            std::rethrow_exception(error_);
        }
        unsigned char* b = free_.back();
        free_.pop_back();
        return b;
    }
    void run() {
        for (;;) {
            Batch b;
            {
                std::unique_lock<std::mutex> lock(m_);
                cv_.wait(lock, [&] { return quit_ || done_ || !queue_.empty(); });
                if (quit_ || (queue_.empty() && done_)) return;
                b = queue_.front();
                queue_.pop_front();
            }
            try {
                take_(b.lines, b.count);
            } catch (...) {
                std::lock_guard<std::mutex> lock(m_);
                error_ = std::current_exception();
                cv_.notify_all();
                return;
            }
            {
                std::lock_guard<std::mutex> lock(m_);
                free_.push_back(b.lines);
            }
            cv_.notify_all();
        }
    }
    void stop() {
        if (!thread_.joinable()) return;
        {
            std::lock_guard<std::mutex> lock(m_);
            quit_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }

    bool threaded_;
    std::unique_ptr<unsigned char[]> buffers_[3];
    Take take_;
    std::thread thread_;
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<Batch> queue_;
    std::vector<unsigned char*> free_;
    std::exception_ptr error_;
    bool done_ = false;
    bool quit_ = false;
};

// 8-bit RGB and RGBA without interlacing (what cameras, editors, ffmpeg and this program write) decoded
// with ISA-L's inflate, about twice zlib's speed. Anything else — other depths and colour types, a
// transparent colour, interlacing, an unknown critical chunk, a damaged header — is left to libpng: then
// this returns false with the file back where it found it and nothing begun.
bool read_png_rows_fast(std::FILE* f, const std::string& path,
                        const std::function<void(int, int, SampleDepth)>& begin,
                        const std::function<void(int, const void*)>& row) {
    const long start = std::ftell(f);
    const auto leave = [&] {
        std::fseek(f, start, SEEK_SET);
        return false;
    };
    const auto damaged = [&](const std::string& what) { return ImageError(path + ": damaged PNG (" + what + ")"); };
    // Every chunk read must fit in what is left of the file (its length is the file's word): checked here as
    // each chunk comes, instead of a walk over all chunks first.
    const long end = stream_end(f);
    if (start < 0 || end < start) return leave();
    long at = start;  // where the stream is
    unsigned char head[8];
    std::vector<unsigned char> data;
    // The next chunk's length and type; false at the end of the file.
    const auto next_chunk = [&](std::uint32_t& length) {
        if (std::fread(head, 1, 8, f) != 8) return false;
        at += 8;
        length = be32(head);
        return true;
    };
    const auto chunk_crc_ok = [&](const unsigned char* type, const unsigned char* bytes, std::size_t size,
                                  std::uint32_t crc) {
        std::uint32_t c = crc32_gzip_refl(0, const_cast<unsigned char*>(type), 4);
        c = crc32_gzip_refl(c, const_cast<unsigned char*>(bytes), size);
        return c == crc;
    };

    std::uint32_t length = 0;
    if (!next_chunk(length) || std::memcmp(head + 4, "IHDR", 4) != 0 || length != 13) return leave();
    unsigned char ihdr[17];
    if (std::fread(ihdr, 1, 17, f) != 17 || !chunk_crc_ok(head + 4, ihdr, 13, be32(ihdr + 13))) return leave();
    at += 17;
    const std::uint32_t width = be32(ihdr), height = be32(ihdr + 4);
    const int depth = ihdr[8], colour = ihdr[9];
    // The same size limits as libpng is given below.
    if (width == 0 || height == 0 || width > (1u << 16) || height > (1u << 16) || depth != 8 ||
        (colour != 2 && colour != 6) || ihdr[10] != 0 || ihdr[11] != 0 || ihdr[12] != 0)
        return leave();
    const std::size_t channels = colour == 6 ? 4 : 3;
    const std::size_t row_bytes = std::size_t(width) * channels;

    // Up to the first image data: ancillary chunks are skipped (as libpng is asked to read them), a
    // transparent colour or an unknown critical chunk goes to libpng.
    for (;;) {
        if (!next_chunk(length)) return leave();
        const unsigned char* type = head + 4;
        if (std::memcmp(type, "IDAT", 4) == 0) break;
        const bool critical = (type[0] & 0x20) == 0;
        if (std::memcmp(type, "tRNS", 4) == 0 || std::memcmp(type, "IEND", 4) == 0 ||
            (critical && std::memcmp(type, "PLTE", 4) != 0))
            return leave();
        if (long(length) + 4 > end - at || std::fseek(f, long(length) + 4, SEEK_CUR) != 0) return leave();
        at += long(length) + 4;
    }
    check_pixel_limit(path, width, height);
    begin(int(width), int(height), SampleDepth::U8);

    // About 85 KiB of state: kept off the stack (the studio reads uploads on its server's threads).
    const auto state = std::make_unique<inflate_state>();
    inflate_state& z = *state;
    isal_inflate_init(&z);
    z.crc_flag = ISAL_ZLIB;
    // Rows inflate a batch at a time, each its filter byte and its samples. Whole rows of a batch are
    // unfiltered and handed on in order; on a second processor that runs beside the inflating (which is
    // one serial stream), so that it overlaps the unfiltering, the conversion and the first writes into
    // the caller's new image.
    const std::size_t stride = row_bytes + 1;
    const std::size_t batch_rows = std::max<std::size_t>(1, (std::size_t(256) << 10) / stride);
    RowBatches batches(stride * batch_rows,
                       std::size_t(height) * stride >= 4 * stride * batch_rows && dw::platform::active_processor_count() >= 2);
    std::vector<unsigned char> prev(row_bytes, 0);
    std::vector<unsigned char> rgba(std::size_t(width) * 4);
    std::uint32_t y_out = 0;  // rows handed to `row` (where the batches are taken)
    const auto take = [&](unsigned char* lines, std::size_t count) {
        for (std::size_t r = 0; r < count; ++r, ++y_out) {
            unsigned char* line = lines + r * stride;
            if (!unfilter_row(line[0], line + 1, prev.data(), row_bytes, channels))
                throw damaged("row " + std::to_string(y_out) + " has filter type " + std::to_string(line[0]));
            std::memcpy(prev.data(), line + 1, row_bytes);
            if (channels == 4) {
                row(int(y_out), line + 1);
            } else {
                const unsigned char* s = line + 1;
                for (std::uint32_t x = 0; x < width; ++x) {
                    rgba[x * 4] = s[x * 3];
                    rgba[x * 4 + 1] = s[x * 3 + 1];
                    rgba[x * 4 + 2] = s[x * 3 + 2];
                    rgba[x * 4 + 3] = 255;
                }
                row(int(y_out), rgba.data());
            }
        }
    };
    batches.start(take);
    unsigned char* buf = batches.fresh();
    const std::size_t capacity = stride * batch_rows;
    std::size_t filled = 0;  // bytes of `buf` inflated so far
    std::uint32_t y = 0;     // rows inflated and passed on
    bool stream_done = false;
    std::size_t surplus = 0;  // bytes inflated after the last row
    // The whole rows of `buf` go on (no more than the image has); a row cut by its end moves to the next.
    const auto pass_on = [&] {
        const std::size_t whole = std::min<std::size_t>(filled / stride, height - y);
        if (whole == 0) return;
        unsigned char* next = batches.pass(buf, whole);
        const std::size_t used = whole * stride;
        // (`next` may be `buf` itself when its rows were taken at once: the cut row moves to its front)
        std::memmove(next, buf + used, filled - used);
        filled -= used;
        y += std::uint32_t(whole);
        buf = next;
    };
    // Every IDAT chunk in turn, checked and inflated; then whatever of the stream is left to check.
    for (;;) {
        if (long(length) > end - at - 4)
            throw damaged("a chunk claims " + std::to_string(length) + " bytes, more than the file holds");
        data.resize(length + std::size_t(4));
        if (std::fread(data.data(), 1, data.size(), f) != data.size()) throw damaged("the file ends early");
        at += long(data.size());
        if (!chunk_crc_ok(head + 4, data.data(), length, be32(data.data() + length)))
            throw damaged("an IDAT chunk's checksum is wrong");
        z.next_in = data.data();
        z.avail_in = length;
        while (!stream_done && (z.avail_in > 0 || z.block_state != ISAL_BLOCK_FINISH)) {
            if (y >= height) {
                // All rows are in: the rest of the stream is inflated only to check its end, and only as
                // far as one batch more. Data past that is the file's surplus, skipped unread as libpng
                // skips it, so that a small file cannot make it inflate gigabytes for nothing.
                if (surplus > capacity) break;
                filled = 0;
            }
            z.next_out = buf + filled;
            z.avail_out = std::uint32_t(capacity - filled);
            const int r = isal_inflate(&z);
            if (r == ISAL_INCORRECT_CHECKSUM) throw damaged("the image data's checksum is wrong");
            if (r < 0) throw damaged("the image data cannot be decompressed (inflate error " + std::to_string(r) + ")");
            const std::size_t got = capacity - filled - z.avail_out;
            if (y >= height) surplus += got;
            filled += got;
            if (y < height && (filled == capacity || z.block_state == ISAL_BLOCK_FINISH)) pass_on();
            if (z.block_state == ISAL_BLOCK_FINISH) stream_done = true;
            if (got == 0 && z.avail_in == 0) break;  // needs the next chunk
        }
        if (stream_done || (y >= height && surplus > capacity)) break;
        if (!next_chunk(length) || std::memcmp(head + 4, "IDAT", 4) != 0) break;
    }
    if (y < height) pass_on();
    batches.finish();
    if (y < height) throw damaged("the image data ends early");
    return true;
}


void read_png_rows(const ImageSource& source, const std::function<void(int, int, SampleDepth)>& begin,
                   const std::function<void(int, const void*)>& row) {
    const std::string& path = source.name();
    const FilePtr file = source.open();
    unsigned char sig[8] = {};
    if (std::fread(sig, 1, 8, file.get()) != 8 || png_sig_cmp(sig, 0, 8) != 0)
        throw ImageError(path + ": not a PNG file");
    if (read_png_rows_fast(file.get(), path, begin, row)) return;
    check_png_chunks(file.get(), path);

    auto state = std::make_unique<PngState>();
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, state.get(), png_fail, png_warn);
    if (!png) throw ImageError(path + ": out of memory");
    png_infop info = png_create_info_struct(png);
    // Frees libpng's state when a callback below throws (libpng's own errors free it at setjmp).
    struct ReadStruct {
        png_structp& png;
        png_infop& info;
        ~ReadStruct() {
            if (png) png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
        }
    } guard{png, info};
    png_uint_32 width = 0, height = 0;
    int bit_depth = 0;
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
        throw ImageError(path + ": " + (state->message[0] ? state->message : "cannot read PNG"));
    }
    png_init_io(png, file.get());
    png_set_sig_bytes(png, 8);
    png_set_user_limits(png, 1u << 16, 1u << 16);
    limit_png_chunks(png);
    png_read_info(png, info);
    width = png_get_image_width(png, info);
    height = png_get_image_height(png, info);
    // Refused from the header, before libpng or we allocate anything the size of the image.
    check_pixel_limit(path, width, height);
    bit_depth = png_get_bit_depth(png, info);
    const int color_type = png_get_color_type(png, info);
    const bool interlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;

    // Everything becomes RGBA at 8 or 16 bits, native byte order.
    if (color_type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (color_type == PNG_COLOR_TYPE_GRAY && bit_depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
    if (color_type == PNG_COLOR_TYPE_GRAY || color_type == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb(png);
    if (bit_depth < 8) bit_depth = 8;
    png_set_add_alpha(png, bit_depth == 16 ? 0xFFFF : 0xFF, PNG_FILLER_AFTER);
    if (bit_depth == 16) png_set_swap(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);

    // A longjmp out of the callbacks would skip their destructors: they run outside libpng's calls.
    const std::size_t rowbytes = png_get_rowbytes(png, info);
    begin(int(width), int(height), bit_depth == 16 ? SampleDepth::U16 : SampleDepth::U8);
    if (interlaced) {
        // Interlaced rows arrive in passes: the whole image is needed before any row is complete.
        state->bytes.resize(rowbytes * height);
        state->rows.resize(height);
        for (png_uint_32 y = 0; y < height; ++y) state->rows[y] = state->bytes.data() + rowbytes * y;
        png_read_image(png, state->rows.data());
        for (png_uint_32 y = 0; y < height; ++y) row(int(y), state->rows[y]);
    } else {
        state->bytes.resize(rowbytes);
        for (png_uint_32 y = 0; y < height; ++y) {
            png_read_row(png, state->bytes.data(), nullptr);
            row(int(y), state->bytes.data());
        }
    }
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
}

Raster read_png(const ImageSource& source) {
    Raster out;
    read_png_rows(
        source, [&](int w, int h, SampleDepth depth) { out = Raster(w, h, depth); },
        [&](int y, const void* samples) {
            float* o = out.pixel(0, y);
            const std::size_t n = std::size_t(out.width) * 4;
            if (out.depth == SampleDepth::U16) {
                const auto* s = static_cast<const std::uint16_t*>(samples);
                for (std::size_t i = 0; i < n; ++i) o[i] = float(s[i]) / 65535.0f;
            } else {
                const auto* s = static_cast<const unsigned char*>(samples);
                for (std::size_t i = 0; i < n; ++i) o[i] = float(s[i]) / 255.0f;
            }
        });
    return out;
}

// PNG's numbers are big-endian.
void put_u32(unsigned char* to, std::uint32_t v) {
    to[0] = (unsigned char)(v >> 24);
    to[1] = (unsigned char)(v >> 16);
    to[2] = (unsigned char)(v >> 8);
    to[3] = (unsigned char)v;
}

// The largest chunk written: PNG allows 2^31 - 1 bytes; a longer stretch of the image data is split.
constexpr std::size_t kMaxChunk = std::size_t(1) << 30;

// One chunk (at most kMaxChunk bytes of data): length, type, data, and the CRC-32 of type and data. A failed
// write says so through out.fail (the system's reason, or the stop that cut it short).
void write_chunk(ByteSink& out, const char* type, const unsigned char* data, std::size_t size) {
    unsigned char head[8];
    put_u32(head, std::uint32_t(size));
    std::memcpy(head + 4, type, 4);
    uLong crc = crc32(0, head + 4, 4);
    if (size) crc = crc32(crc, data, uInt(size));
    unsigned char tail[4];
    put_u32(tail, std::uint32_t(crc));
    if (!out.write(head, 8) || (size && !out.write(data, size)) || !out.write(tail, 4))
        out.fail("cannot write");
}

// The settings as a compressed iTXt chunk's data: keyword, compression flag and method, empty language
// tag and translated keyword, then the text as a zlib stream.
std::vector<unsigned char> settings_chunk(const std::string& settings) {
    const std::size_t head = sizeof kSettingsKey + 4;  // the keyword with its NUL, then four bytes
    uLongf packed = compressBound(uLong(settings.size()));
    std::vector<unsigned char> data(head + packed);  // cleared: method 0 and the two empty fields
    std::memcpy(data.data(), kSettingsKey, sizeof kSettingsKey);
    data[sizeof kSettingsKey] = 1;  // compressed
    const int r = compress2(data.data() + head, &packed, reinterpret_cast<const Bytef*>(settings.data()),
                            uLong(settings.size()), Z_DEFAULT_COMPRESSION);
    if (r == Z_MEM_ERROR) throw std::bad_alloc();
    if (r != Z_OK)
        throw codec::DeflateFailed("zlib could not compress the settings (error " + std::to_string(r) + ")");
    data.resize(head + packed);
    return data;
}

// Unfiltered rows (filter byte 0, then the samples) compressed in bands on several threads (see
// banded_deflate.h), each band's part of the stream written as an IDAT chunk as soon as it is its turn.
// An 8-bit file of an image the host holds at 8 bits is made from its bytes directly; anything else from
// the float rows, on this thread (RowSource::row is not for several threads).
// True when every pixel of a row of 8-bit A, R, G, B pixels has alpha 255 (four pixels a step where SSE2 is
// there: the row is read while the other processors wait for the file's header).
bool argb8_row_opaque(const std::uint8_t* row, int width) {
    int x = 0;
    bool opaque = true;
#if defined(__SSE2__)
    const __m128i alpha = _mm_set1_epi32(0xFF);
    for (; x + 4 <= width && opaque; x += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + std::size_t(x) * 4));
        opaque = _mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(v, alpha), alpha)) == 0xFFFF;
    }
#endif
    for (; x < width && opaque; ++x) opaque = row[std::size_t(x) * 4] == 255;
    return opaque;
}

void write_png_file(ByteSink& out, const RowSource& image, bool sixteen, const std::string& settings) {
    // An opaque image is stored without an alpha channel.
    bool opaque = true;
    if (image.argb8) {
        for (int y = 0; y < image.height && opaque; ++y)
            opaque = argb8_row_opaque(image.argb8 + std::ptrdiff_t(y) * image.argb8_stride, image.width);
    } else {
        for (int y = 0; y < image.height && opaque; ++y) {
            const float* r = image.row(y);
            for (int x = 0; x < image.width; ++x)
                if (r[x * 4 + 3] < 1.0f) {
                    opaque = false;
                    break;
                }
        }
    }
    const bool alpha = !opaque;
    const int channels = alpha ? 4 : 3;
    const std::size_t samples = std::size_t(image.width) * channels;

    codec::DeflateRows job;
    job.rows = image.height;
    job.row_bytes = 1 + samples * (sixteen ? 2 : 1);
    // A halftone is mostly runs of a few exact colours: unfiltered rows at a fast level compress about as
    // well as zlib's default (adaptive filters, level 6) and many times faster.
    job.level = 1;
    job.threads = codec::deflate_threads();
    if (image.argb8 && !sixteen) {
        job.fill_anywhere = true;
        job.fill = [&image, alpha](int first, int end, unsigned char* to) {
            for (int y = first; y < end; ++y) {
                const std::uint8_t* p = image.argb8 + std::ptrdiff_t(y) * image.argb8_stride;
                *to++ = 0;  // filter: none
                if (alpha) {
                    for (int x = 0; x < image.width; ++x, p += 4, to += 4) {
                        to[0] = p[1];
                        to[1] = p[2];
                        to[2] = p[3];
                        to[3] = p[0];
                    }
                } else {
                    for (int x = 0; x < image.width; ++x, p += 4, to += 3) {
                        to[0] = p[1];
                        to[1] = p[2];
                        to[2] = p[3];
                    }
                }
            }
        };
    } else {
        job.fill = [&image, channels, sixteen](int first, int end, unsigned char* to) {
            for (int y = first; y < end; ++y) {
                const float* src = image.row(y);
                *to++ = 0;  // filter: none
                for (int x = 0; x < image.width; ++x) {
                    const float* p = src + std::size_t(x) * 4;
                    for (int c = 0; c < channels; ++c) {
                        if (sixteen) {
                            const std::uint16_t s = codec::to_u16(p[c]);
                            *to++ = std::uint8_t(s >> 8);
                            *to++ = std::uint8_t(s & 0xFF);
                        } else {
                            *to++ = codec::to_u8(p[c]);
                        }
                    }
                }
            }
        };
    }

    static constexpr unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (!out.write(kSignature, sizeof kSignature)) out.fail("cannot write");
    unsigned char header[13];
    put_u32(header, std::uint32_t(image.width));
    put_u32(header + 4, std::uint32_t(image.height));
    header[8] = sixteen ? 16 : 8;
    header[9] = alpha ? 6 : 2;                 // RGB with alpha, RGB
    header[10] = header[11] = header[12] = 0;  // deflate, adaptive filtering (every row "none"), no interlace
    write_chunk(out, "IHDR", header, sizeof header);
    try {
        if (!settings.empty()) {
            const std::vector<unsigned char> text = settings_chunk(settings);
            write_chunk(out, "iTXt", text.data(), text.size());
        }
        codec::deflate_rows(
            job,
            [&] {
                // The compressor holds back what it compresses, so a write (which polls too) may be a band away.
                if (out.stopped()) out.fail("stopped");
            },
            [&](const unsigned char* bytes, std::size_t size) {
                for (std::size_t at = 0; at < size; at += kMaxChunk)
                    write_chunk(out, "IDAT", bytes + at, std::min(kMaxChunk, size - at));
            });
    } catch (const codec::DeflateFailed& e) {
        out.fail(e.what());
    }
    write_chunk(out, "IEND", nullptr, 0);
}

}  // namespace

std::string encode_png(const RowSource& rows, bool sixteen, const std::string& settings) {
    MemorySink sink("the PNG image");
    write_png_file(sink, rows, sixteen, settings);
    return std::move(sink.bytes);
}

namespace {

// Opens a PNG and reads its header and the chunks before the pixels; `use(png, info)` runs before
// libpng's state is freed and must not throw.
template <typename Use>
void with_png_info(const ImageSource& source, Use&& use) {
    const std::string& path = source.name();
    const FilePtr file = source.open();
    check_png_chunks(file.get(), path, true);
    auto state = std::make_unique<PngState>();
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, state.get(), png_fail, png_warn);
    if (!png) throw ImageError(path + ": out of memory");
    png_infop info = png_create_info_struct(png);
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
        throw ImageError(path + ": " + (state->message[0] ? state->message : "cannot read PNG"));
    }
    png_init_io(png, file.get());
    limit_png_chunks(png);
    png_read_info(png, info);
    use(png, info);
    png_destroy_read_struct(&png, &info, nullptr);
}

std::string png_settings(const ImageSource& source) {
    std::string found;
    with_png_info(source, [&](png_structp png, png_infop info) {
        png_textp text = nullptr;
        int count = 0;
        png_get_text(png, info, &text, &count);
        for (int i = 0; i < count; ++i)
            if (std::strcmp(text[i].key, kSettingsKey) == 0)
                found.assign(text[i].text, text[i].compression >= PNG_ITXT_COMPRESSION_NONE ? text[i].itxt_length
                                                                                            : text[i].text_length);
    });
    return found;
}

ImageHeader png_header(const ImageSource& source) {
    ImageHeader h{&kPngFormat, 0, 0, SampleDepth::U8};
    png_uint_32 w = 0, ht = 0;
    with_png_info(source, [&](png_structp png, png_infop info) {
        w = png_get_image_width(png, info);
        ht = png_get_image_height(png, info);
        if (png_get_bit_depth(png, info) == 16) h.depth = SampleDepth::U16;
    });
    check_pixel_limit(source.name(), w, ht);
    h.width = int(w);
    h.height = int(ht);
    return h;
}

void write_png(OutputFile& out, const Raster& image, OutputDepth depth, const WriteOptions& options) {
    write_png_file(out, raster_rows(image), depth == OutputDepth::U16, options.settings);
}

void write_png_rows(OutputFile& out, const RowSource& rows, OutputDepth depth, const WriteOptions& options) {
    write_png_file(out, rows, depth == OutputDepth::U16, options.settings);
}

bool is_png(const std::uint8_t* head, std::size_t size) {
    return codec::holds(head, size, "\x89PNG\r\n\x1a\n", 8);
}

constexpr const char* kNames[] = {"png"};
constexpr const char* kExtensions[] = {".png"};
constexpr OutputDepth kDepths[] = {OutputDepth::U8, OutputDepth::U16};

}  // namespace

const ImageFormat kPngFormat = {
    .id = "png",
    .name = "PNG",
    .names = kNames,
    .extensions = kExtensions,
    .probe = is_png,
    .header = png_header,
    .settings = png_settings,
    .read = read_png,
    .read_rows = read_png_rows,
    .depths = kDepths,
    // An 8-bit render as 8 bits, deeper ones as 16.
    .default_depth = {OutputDepth::U8, OutputDepth::U16, OutputDepth::U16},
    .takes_quality = false,
    .writer_bytes_per_pixel = 0,
    .write = write_png,
    .write_rows = write_png_rows,
};

}  // namespace dwcli
