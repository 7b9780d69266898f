// The PNG writer's image data: rows compressed in bands on several threads must still be one zlib stream
// that inflates to exactly the rows (whatever the band size, the threads and who fills the rows), and the
// files must hold exactly the samples of the image, from the host's 8-bit rows and from the float rows
// alike, for every shape of image: one pixel, one column, odd widths, less than a band, many bands.
#include "imageio/banded_deflate.h"
#include "imageio/image_io.h"

#include "scratch_folder.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

using namespace dwcli;

namespace {

// Rows of `row_bytes` that repeat the row 13 rows up with a little noise, as a halftone's rows repeat
// its cells: much of a band can refer back into the one before it.
std::vector<unsigned char> patterned(std::size_t size, std::size_t row_bytes, std::uint32_t seed) {
    std::vector<unsigned char> data(size);
    const std::size_t period = 13 * row_bytes;
    for (std::size_t i = 0; i < size; ++i) {
        seed = seed * 1664525u + 1013904223u;
        data[i] = i < period || (seed >> 27) == 0 ? (unsigned char)(seed >> 24) : data[i - period];
    }
    return data;
}

// The whole zlib stream inflated (header and Adler-32 checked by zlib); throws when it is not one valid
// stream or has bytes after its end.
std::vector<unsigned char> inflated(const std::vector<unsigned char>& stream, std::size_t expected) {
    std::vector<unsigned char> out(expected + 1);
    z_stream z{};
    if (inflateInit(&z) != Z_OK) throw std::runtime_error("inflateInit");
    z.next_in = const_cast<unsigned char*>(stream.data());
    z.avail_in = uInt(stream.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    const int r = inflate(&z, Z_FINISH);
    const std::size_t got = out.size() - z.avail_out;
    const bool whole = z.avail_in == 0;
    inflateEnd(&z);
    if (r != Z_STREAM_END) throw std::runtime_error("inflate: " + std::to_string(r));
    if (!whole) throw std::runtime_error("bytes after the end of the stream");
    out.resize(got);
    return out;
}

struct Deflated {
    std::vector<unsigned char> stream;
    std::vector<std::size_t> parts;  // sizes handed to put, in order
};

Deflated deflate(const std::vector<unsigned char>& data, int rows, std::size_t row_bytes,
                 std::size_t band_bytes, unsigned threads, bool anywhere) {
    codec::DeflateRows job;
    job.rows = rows;
    job.row_bytes = row_bytes;
    job.band_bytes = band_bytes;
    job.threads = threads;
    job.fill_anywhere = anywhere;
    std::atomic<int> next_row{0};
    job.fill = [&](int first, int end, unsigned char* to) {
        // Filled on the caller's thread, rows come once each and in order.
        if (!anywhere && next_row.exchange(end) != first) throw std::logic_error("rows out of order");
        std::memcpy(to, data.data() + std::size_t(first) * row_bytes, std::size_t(end - first) * row_bytes);
    };
    Deflated d;
    codec::deflate_rows(
        job, [] {},
        [&](const unsigned char* bytes, std::size_t size) {
            d.stream.insert(d.stream.end(), bytes, bytes + size);
            d.parts.push_back(size);
        });
    return d;
}

TEST(BandedDeflate, OneZlibStreamOfTheRowsWhateverTheBandsAndThreads) {
    const struct {
        int rows;
        std::size_t row_bytes, band_bytes;
        std::size_t bands;
    } cases[] = {
        {1, 1, 512 << 10, 1},     // a single byte
        {1, 5, 1, 1},             // a band is at least a row
        {700, 2, 512 << 10, 1},   // one narrow band
        {10, 1000, 10000, 1},     // exactly one band
        {11, 1000, 10000, 2},     // one row more
        {9, 7, 7, 9},             // a band per row, far less than the 32 KiB a band looks back
        {300, 301, 3000, 30},     // many bands, each less than 32 KiB: the history spans several
        {97, 10007, 100000, 10},  // bands larger than the history, the last a short one
    };
    for (const auto& c : cases) {
        const std::string tag =
            std::to_string(c.rows) + "x" + std::to_string(c.row_bytes) + "/" + std::to_string(c.band_bytes);
        const auto data = patterned(std::size_t(c.rows) * c.row_bytes, c.row_bytes, unsigned(c.rows));
        const Deflated one = deflate(data, c.rows, c.row_bytes, c.band_bytes, 1, false);
        EXPECT_EQ(one.parts.size(), c.bands) << tag;
        ASSERT_GE(one.stream.size(), 6u) << tag;
        EXPECT_EQ(one.stream[0], 0x78) << tag;
        EXPECT_EQ((one.stream[0] * 256 + one.stream[1]) % 31, 0) << tag;
        EXPECT_TRUE(inflated(one.stream, data.size()) == data) << tag;
        // The same bytes on several threads, with the rows filled here or by the threads.
        for (const unsigned threads : {2u, 3u, 8u})
            for (const bool anywhere : {false, true}) {
                const Deflated d = deflate(data, c.rows, c.row_bytes, c.band_bytes, threads, anywhere);
                EXPECT_TRUE(d.stream == one.stream)
                    << tag << " on " << threads << " threads, anywhere " << anywhere;
                EXPECT_TRUE(d.parts == one.parts) << tag;
            }
    }
}

TEST(BandedDeflate, BandsLoseLittleAgainstOneStream) {
    // Each band is primed with the bytes before it, so cutting the data into bands costs a few bytes a
    // band, not a cold start each time.
    const auto data = patterned(std::size_t(2000) * 1500, 1500, 7);
    const Deflated banded = deflate(data, 2000, 1500, 64 << 10, 4, true);
    const Deflated one = deflate(data, 2000, 1500, data.size(), 1, false);
    ASSERT_EQ(one.parts.size(), 1u);
    EXPECT_GT(banded.parts.size(), 40u);
    EXPECT_LT(double(banded.stream.size()), double(one.stream.size()) * 1.01)
        << banded.stream.size() << " against " << one.stream.size();
    // and the one stream is a real compression of the rows, as zlib's fastest level makes it
    uLongf zlib_size = compressBound(uLong(data.size()));
    std::vector<unsigned char> z(zlib_size);
    ASSERT_EQ(compress2(z.data(), &zlib_size, data.data(), uLong(data.size()), 1), Z_OK);
    EXPECT_LT(double(one.stream.size()), double(zlib_size) * 1.25) << one.stream.size() << " against " << zlib_size;
}

TEST(BandedDeflate, AStopOrAFailurePassesOnAndEndsTheThreads) {
    const int rows = 400;
    const std::size_t row_bytes = 1000;
    const auto data = patterned(rows * row_bytes, row_bytes, 3);
    for (const bool anywhere : {false, true}) {
        codec::DeflateRows job;
        job.rows = rows;
        job.row_bytes = row_bytes;
        job.band_bytes = 4000;  // 100 bands
        job.threads = 4;
        job.fill_anywhere = anywhere;
        job.fill = [&](int first, int end, unsigned char* to) {
            std::memcpy(to, data.data() + std::size_t(first) * row_bytes,
                        std::size_t(end - first) * row_bytes);
        };
        // The caller's poll stops the work: no band after it is handed over.
        int polls = 0, puts = 0;
        struct Stop {};
        EXPECT_THROW(codec::deflate_rows(
                         job,
                         [&] {
                             if (++polls == 20) throw Stop{};
                         },
                         [&](const unsigned char*, std::size_t) { ++puts; }),
                     Stop);
        EXPECT_EQ(polls, 20);
        EXPECT_LT(puts, 20);
        // A failed write stops it too.
        puts = 0;
        EXPECT_THROW(codec::deflate_rows(
                         job, [] {},
                         [&](const unsigned char*, std::size_t) {
                             if (++puts == 3) throw std::runtime_error("disk full");
                         }),
                     std::runtime_error);
        EXPECT_EQ(puts, 3);
        // A fill that fails (on a compressing thread, when the threads fill) reaches the caller.
        auto failing = job;
        failing.fill = [&](int first, int end, unsigned char* to) {
            if (first <= 250 && 250 < end) throw std::length_error("row 250");
            job.fill(first, end, to);
        };
        EXPECT_THROW(codec::deflate_rows(
                         failing, [] {}, [](const unsigned char*, std::size_t) {}),
                     std::length_error);
    }
}

// ---------------------------------------------------------------------------------------------
// Files.

std::uint32_t be32(const unsigned char* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

struct Chunks {
    std::vector<std::string> types;
    std::vector<unsigned char> ihdr, idat;  // the image data of all IDAT chunks joined
};

// Walks the file's chunks, checking every CRC.
Chunks chunks_of(const std::string& file) {
    Chunks c;
    EXPECT_EQ(file.compare(0, 8, "\x89PNG\r\n\x1a\n"), 0);
    std::size_t at = 8;
    const auto* bytes = reinterpret_cast<const unsigned char*>(file.data());
    while (at + 12 <= file.size()) {
        const std::uint32_t length = be32(bytes + at);
        if (at + 12 + length > file.size()) break;
        const std::string type(file, at + 4, 4);
        EXPECT_EQ(be32(bytes + at + 8 + length), std::uint32_t(crc32(0, bytes + at + 4, length + 4))) << type;
        c.types.push_back(type);
        const unsigned char* data = bytes + at + 8;
        if (type == "IHDR") c.ihdr.assign(data, data + length);
        if (type == "IDAT") c.idat.insert(c.idat.end(), data, data + length);
        at += 12 + length;
    }
    EXPECT_EQ(at, file.size()) << "bytes after the last chunk";
    return c;
}

TEST(PngWriter, FilesHoldExactlyTheImageForEveryShape) {
    ScratchFolder dir;
    const struct { int w, h; } sizes[] = {{1, 1}, {1, 700}, {7, 3}, {333, 213}, {1000, 175}, {1001, 1100}};
    for (const auto& size : sizes)
        for (const bool translucent : {false, true}) {
            // A pattern of a few colours with every 8-bit value of every channel mixed in.
            Raster r(size.w, size.h, SampleDepth::U8);
            for (int y = 0; y < size.h; ++y)
                for (int x = 0; x < size.w; ++x) {
                    float* p = r.pixel(x, y);
                    const int i = y * size.w + x;
                    const int tone = (x / 4 + y / 3) % 3;
                    for (int c = 0; c < 3; ++c)
                        p[c] = float(i % 5 == 0 ? (i / 5 + c * 89) % 256 : tone * 100 + c * 20) / 255.0f;
                    p[3] = translucent && i % 3 == 0 ? float((i / 3) % 256) / 255.0f : 1.0f;
                }
            if (translucent) r.pixel(size.w - 1, size.h - 1)[3] = 254.0f / 255.0f;  // the 1 × 1 one too
            const dwhost::Image host = to_host_image(r);
            WriteOptions options;
            options.settings = R"({"dotwright":{"parameters":{"Size":12}}})";
            for (const bool sixteen : {false, true}) {
                const std::string tag = std::to_string(size.w) + "x" + std::to_string(size.h) +
                                        (translucent ? "_alpha" : "_opaque") + (sixteen ? "_16" : "_8");
                const OutputDepth depth = sixteen ? OutputDepth::U16 : OutputDepth::U8;
                write_image(dir.file(tag + "_rows.png"), host_image_rows(host), depth, options);
                write_image(dir.file(tag + "_raster.png"), r, depth, options);
                const std::string file = dir.read(tag + "_rows.png");
                // The host's 8-bit rows and the float rows make the same file.
                EXPECT_TRUE(file == dir.read(tag + "_raster.png")) << tag;

                const Chunks c = chunks_of(file);
                ASSERT_FALSE(c.types.empty()) << tag;
                EXPECT_EQ(c.types.front(), "IHDR") << tag;
                EXPECT_EQ(c.types.back(), "IEND") << tag;
                ASSERT_EQ(c.ihdr.size(), 13u) << tag;
                EXPECT_EQ(be32(c.ihdr.data()), std::uint32_t(size.w)) << tag;
                EXPECT_EQ(be32(c.ihdr.data() + 4), std::uint32_t(size.h)) << tag;
                EXPECT_EQ(c.ihdr[8], sixteen ? 16 : 8) << tag;
                EXPECT_EQ(c.ihdr[9], translucent ? 6 : 2) << tag;  // RGB with alpha only when needed

                // The rows, unfiltered, as the samples of the image: the 8-bit value, or ×257 at 16 bits.
                const int channels = translucent ? 4 : 3;
                std::vector<unsigned char> want;
                for (int y = 0; y < size.h; ++y) {
                    want.push_back(0);
                    for (int x = 0; x < size.w; ++x)
                        for (int ch = 0; ch < channels; ++ch) {
                            const unsigned v = host.row(y)[x * 4 + (ch + 1) % 4];  // A, R, G, B in the host
                            if (sixteen) {
                                want.push_back((unsigned char)(v * 257 >> 8));
                                want.push_back((unsigned char)(v * 257 & 0xFF));
                            } else {
                                want.push_back((unsigned char)v);
                            }
                        }
                }
                EXPECT_TRUE(inflated(c.idat, want.size()) == want) << tag;

                // libpng reads it back as the image, and the settings are found.
                const Raster back = read_image(dir.file(tag + "_rows.png"));
                EXPECT_TRUE(back.rgba == from_host_image(host).rgba) << tag;
                EXPECT_EQ(read_image_settings(dir.file(tag + "_rows.png")), options.settings) << tag;
            }
        }
}

TEST(PngWriter, AStopBetweenBandsLeavesNothing) {
    ScratchFolder dir;
    Raster r(1500, 1500, SampleDepth::U8);  // many bands
    for (std::size_t i = 0; i < r.rgba.size(); ++i) r.rgba[i] = float(i % 251) / 255.0f;
    const dwhost::Image host = to_host_image(r);
    for (const OutputDepth depth : {OutputDepth::U8, OutputDepth::U16}) {
        int polls = 0;
        WriteOptions options;
        options.abort = [&] { return ++polls > 8; };
        EXPECT_THROW(write_image(dir.file("x.png"), host_image_rows(host), depth, options), WriteInterrupted);
        EXPECT_GT(polls, 8);
        EXPECT_TRUE(dir.listing().empty());
    }
}

}  // namespace
