// The PNG reader decodes 8-bit RGB and RGBA files without interlacing itself and leaves every other kind
// to libpng: files with each row filter (and the adaptive mix), sizes down to one pixel, several IDAT
// chunks, ancillary chunks before the image data, must read exactly as libpng reads them; damaged image
// data fails with the file named.
#include "imageio/image_io.h"
#include "imageio/image_source.h"

#include "scratch_folder.h"

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

using namespace dwcli;

namespace {

// Makes PNG files in two ways and checks what read_image and read_host_image return or throw for
// them. A Sample describes a picture: samples_for derives its pixels and write_with_libpng encodes
// them, so a test still holds the exact samples the decoded result must match. png_of instead
// wraps ready-made filtered rows, which lets a test store a filter type or a row count that does
// not fit the header. file_bytes, chunk_at, fix_crc and put_file take a finished file apart and
// put a damaged copy back on disk. The helpers share no state, and each test works in its own
// ScratchFolder.
struct Sample {
    int width, height, colour;  // PNG_COLOR_TYPE_RGB or _RGB_ALPHA
    int filters;                // PNG_FILTER_* flags for libpng's writer
    int level;                  // zlib level
    bool text;                  // a text chunk before the image data
    bool interlaced;
};

// The seed comes from the size alone, so the same Sample gives the same pixels on every run and a
// failing case can be repeated.
std::vector<unsigned char> samples_for(const Sample& s) {
    const int channels = s.colour == PNG_COLOR_TYPE_RGB_ALPHA ? 4 : 3;
    std::vector<unsigned char> px(std::size_t(s.width) * s.height * channels);
    std::uint32_t seed = std::uint32_t(s.width * 7919 + s.height);
    for (int y = 0; y < s.height; ++y)
        for (int x = 0; x < s.width; ++x)
            for (int c = 0; c < channels; ++c) {
                // Unsigned arithmetic wraps modulo 2^32, which keeps the sequence well defined.
                seed = seed * 1664525u + 1013904223u;
                // Smooth ramps (which the predicting filters pay off on) with noise and flat patches.
                const int ramp = (x * (c + 1) * 3 + y * (5 - c)) & 255;
                // Blocks of 9 by 7 pixels take turns: one in three is flat 200, the others carry
                // the ramp plus noise of 0 to 7. At x = 9, y = 0, c = 0 the block sum is 1 and the
                // ramp 27, giving 27 to 34.
                const int v = (x / 9 + y / 7) % 3 == 0 ? 200 : ramp + int(seed >> 29);
                // The sum can reach 262, and the cast wraps it: 262 is stored as 6.
                px[(std::size_t(y) * s.width + x) * channels + c] = (unsigned char)v;
            }
    return px;
}

// Returns void because the fatal gtest macros need it. They leave this function but not the
// calling test, which goes on with the failure recorded.
void write_with_libpng(const std::string& path, const Sample& s, const std::vector<unsigned char>& px) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports errors by jumping back here with a non-zero value, so this branch must
    // release both the write struct and the file.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        FAIL() << "libpng could not write " << path;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, png_uint_32(s.width), png_uint_32(s.height), 8, s.colour,
                 s.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // With several flags set, libpng picks a filter for each row; with one flag a case
    // concentrates on that filter.
    png_set_filter(png, PNG_FILTER_TYPE_BASE, s.filters);
    png_set_compression_level(png, s.level);
    // Small IDAT chunks: the image data spans many of them.
    png_set_compression_buffer_size(png, 600);
    png_text text{};
    // Writable arrays, since png_text holds plain char pointers that a string literal does not
    // convert to.
    char key[] = "Comment", value[] = "before the image data";
    if (s.text) {
        text.compression = PNG_TEXT_COMPRESSION_NONE;
        text.key = key;
        text.text = value;
        // Must come before png_write_info, which writes the text out ahead of the first IDAT
        // chunk.
        png_set_text(png, info, &text, 1);
    }
    png_write_info(png, info);
    const int channels = s.colour == PNG_COLOR_TYPE_RGB_ALPHA ? 4 : 3;
    // png_write_image wants pointers to all rows at once, because an interlaced image is written
    // in several passes over them. png_bytep is not const, hence the cast below.
    std::vector<png_bytep> rows(std::size_t(s.height));
    for (int y = 0; y < s.height; ++y)
        rows[y] = const_cast<png_bytep>(px.data() + std::size_t(y) * s.width * channels);
    png_write_image(png, rows.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
}

// Stream buffer iterators skip no whitespace, so binary data arrives unchanged. A file that cannot
// be opened gives an empty vector.
std::vector<unsigned char> file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void put_file(const std::string& path, const std::vector<unsigned char>& bytes) {
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before a caller reads it.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Offset of the first chunk of `type` (its length field), or 0.
std::size_t chunk_at(const std::vector<unsigned char>& b, const char* type) {
    // Chunks start after the 8-byte signature, so 0 cannot be a real offset and is free to mean
    // "not found".
    for (std::size_t at = 8; at + 12 <= b.size();) {
        const std::size_t n = std::size_t(b[at]) << 24 | std::size_t(b[at + 1]) << 16 | std::size_t(b[at + 2]) << 8 | b[at + 3];
        if (std::memcmp(&b[at + 4], type, 4) == 0) return at;
        // A chunk is 4 bytes of length, 4 of type, n of data and 4 of CRC. IHDR at 8 has n = 13,
        // so the next chunk starts at 33.
        at += 12 + n;
    }
    return 0;
}

// Recomputes the checksum of the chunk whose length field is at `at`. The length must be correct
// and the chunk whole, since both the range and the place of the CRC follow from it.
void fix_crc(std::vector<unsigned char>& b, std::size_t at) {
    const std::size_t n = std::size_t(b[at]) << 24 | std::size_t(b[at + 1]) << 16 | std::size_t(b[at + 2]) << 8 | b[at + 3];
    // The CRC covers type and data but not the length field, hence n + 4 bytes from at + 4; it is
    // stored high byte first.
    const uLong c = crc32(0, &b[at + 4], uInt(n + 4));
    for (int i = 0; i < 4; ++i) b[at + 8 + n + i] = (unsigned char)(c >> (24 - 8 * i));
}

TEST(PngReader, EveryFilterAndShapeReadsAsLibpngWroteIt) {
    const Sample cases[] = {
        {1, 1, PNG_COLOR_TYPE_RGB, PNG_FILTER_NONE, 6, false, false},
        {1, 40, PNG_COLOR_TYPE_RGB_ALPHA, PNG_FILTER_PAETH, 6, false, false},
        {57, 1, PNG_COLOR_TYPE_RGB, PNG_FILTER_SUB, 1, true, false},
        {64, 48, PNG_COLOR_TYPE_RGB, PNG_FILTER_UP, 9, false, false},
        {63, 47, PNG_COLOR_TYPE_RGB_ALPHA, PNG_FILTER_AVG, 6, true, false},
        {120, 90, PNG_COLOR_TYPE_RGB, PNG_FILTER_PAETH, 3, false, false},
        {333, 211, PNG_COLOR_TYPE_RGB, PNG_ALL_FILTERS, 6, true, false},
        {301, 257, PNG_COLOR_TYPE_RGB_ALPHA, PNG_ALL_FILTERS, 9, false, false},
        // interlaced: libpng's
        {45, 33, PNG_COLOR_TYPE_RGB, PNG_ALL_FILTERS, 6, false, true},
        // large enough that the rows are unfiltered on a thread of their own while the stream inflates
        {1000, 900, PNG_COLOR_TYPE_RGB, PNG_ALL_FILTERS, 6, true, false},
        {640, 1203, PNG_COLOR_TYPE_RGB_ALPHA, PNG_FILTER_PAETH, 1, false, false},
    };
    ScratchFolder dir;
    int n = 0;
    for (const Sample& s : cases) {
        const std::string tag = std::to_string(s.width) + "x" + std::to_string(s.height) + " case " + std::to_string(n);
        // The increment comes after the tag is built, so "case 3" in a message belongs to in3.png.
        const std::string path = dir.file("in" + std::to_string(n++) + ".png");
        const std::vector<unsigned char> px = samples_for(s);
        write_with_libpng(path, s, px);
        const Raster r = read_image(ImageSource(path));
        ASSERT_EQ(r.width, s.width) << tag;
        ASSERT_EQ(r.height, s.height) << tag;
        const int channels = s.colour == PNG_COLOR_TYPE_RGB_ALPHA ? 4 : 3;
        // Counted rather than checked pixel by pixel, so a broken decoder gives one message per
        // case and not thousands.
        long wrong = 0;
        for (int y = 0; y < s.height; ++y)
            for (int x = 0; x < s.width; ++x) {
                const float* p = r.pixel(x, y);
                for (int c = 0; c < 4; ++c) {
                    // An RGB file has no alpha, so its fourth channel must read as 255, that is
                    // 1.0.
                    const int want = c < channels ? px[(std::size_t(y) * s.width + x) * channels + c] : 255;
                    // Exact equality is meant: the reader must give the very float that dividing
                    // the 8-bit value by 255.0f gives.
                    if (p[c] != float(want) / 255.0f) ++wrong;
                }
            }
        EXPECT_EQ(wrong, 0) << tag;
        // The host's image straight from the file holds the same pixels (ARGB).
        const dwhost::Image host = read_host_image(ImageSource(path));
        // The last pixel of the last row shows up a wrong stride or a missing end. For the 57 by 1
        // RGB case its samples start at 56 * 3 = 168.
        const std::uint8_t* last = host.row(s.height - 1) + std::size_t(s.width - 1) * 4;
        const std::size_t i = (std::size_t(s.height - 1) * s.width + (s.width - 1)) * channels;
        EXPECT_EQ(last[1], px[i]) << tag;
        EXPECT_EQ(last[3], px[i + 2]) << tag;
        EXPECT_EQ(last[0], channels == 4 ? px[i + 3] : 255) << tag;
        // And bytes in memory read as the file does.
        const std::vector<unsigned char> bytes = file_bytes(path);
        const Raster m = read_image(
            ImageSource::memory(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), "memory"));
        // 16 is four floats of 4 bytes; one comparison covers the image because its rows lie one
        // after another.
        EXPECT_TRUE(std::memcmp(m.pixel(0, 0), r.pixel(0, 0), std::size_t(s.width) * s.height * 16) == 0) << tag;
    }
}

// One IDAT chunk holding `raw` (filter bytes and samples) deflated, between the file's header and its end.
std::vector<unsigned char> png_of(int w, int h, int colour, const std::vector<unsigned char>& raw) {
    const auto be = [](std::vector<unsigned char>& b, std::uint32_t v) {
        for (int i = 3; i >= 0; --i) b.push_back((unsigned char)(v >> (8 * i)));
    };
    const auto chunk = [&](std::vector<unsigned char>& b, const char* type, const std::vector<unsigned char>& d) {
        be(b, std::uint32_t(d.size()));
        // Marks the type field, after the length, so that the checksum starts there.
        const std::size_t at = b.size();
        b.insert(b.end(), type, type + 4);
        b.insert(b.end(), d.begin(), d.end());
        be(b, std::uint32_t(crc32(0, &b[at], uInt(d.size() + 4))));
    };
    std::vector<unsigned char> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    std::vector<unsigned char> ihdr;
    be(ihdr, std::uint32_t(w));
    be(ihdr, std::uint32_t(h));
    // Bit depth 8 and the colour type, then zeros for compression method, filter method and no
    // interlacing: 13 bytes with the two sizes.
    ihdr.insert(ihdr.end(), {8, (unsigned char)colour, 0, 0, 0});
    chunk(out, "IHDR", ihdr);
    // Goes in as the room available, the worst case for this input, and comes back from compress2
    // as the size used; z is then cut to it.
    uLongf n = compressBound(uLong(raw.size()));
    std::vector<unsigned char> z(n);
    compress2(z.data(), &n, raw.data(), uLong(raw.size()), 6);
    z.resize(n);
    chunk(out, "IDAT", z);
    chunk(out, "IEND", {});
    return out;
}

// The damage is put in before compression, so checksums and zlib stream are valid and the reader
// can notice it only in the rows themselves.
TEST(PngReader, DamagedRowsOfALargeImageFailWhereverTheyAreUnfiltered) {
    ScratchFolder dir;
    const int w = 900, h = 1000;
    // One filter byte precedes the samples of a row: 900 * 3 + 1 = 2701.
    const std::size_t stride = std::size_t(w) * 3 + 1;
    std::vector<unsigned char> raw(stride * h);
    for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = (unsigned char)(i * 7 % 251);
    // Overwrites the first byte of each row with 0 to 4 in turn, so all five filter types occur.
    for (int y = 0; y < h; ++y) raw[std::size_t(y) * stride] = (unsigned char)(y % 5);
    {
        // The undamaged file must read first; otherwise the failures below would prove nothing
        // about the damage.
        const std::string path = dir.file("fine.png");
        put_file(path, png_of(w, h, PNG_COLOR_TYPE_RGB, raw));
        const Raster r = read_image(ImageSource(path));
        EXPECT_EQ(r.height, h);
    }
    // First row, one in the middle and the last; the error message counts rows from 0.
    for (const int bad_row : {0, 517, h - 1}) {
        auto broken = raw;
        broken[std::size_t(bad_row) * stride] = 9;  // no such filter
        const std::string path = dir.file("bad" + std::to_string(bad_row) + ".png");
        put_file(path, png_of(w, h, PNG_COLOR_TYPE_RGB, broken));
        // Reading the same file again must fail in the same way, so the first failure may not
        // leave anything behind that changes the second.
        for (int twice = 0; twice < 2; ++twice) {
            try {
                read_host_image(ImageSource(path));
                ADD_FAILURE() << "row " << bad_row << ": read without an error";
            } catch (const std::exception& e) {
                EXPECT_NE(std::string(e.what()).find("row " + std::to_string(bad_row) + " has filter type 9"),
                          std::string::npos)
                    << e.what();
            }
        }
    }
    {
        // The image data ends two thirds of the way through the rows.
        std::vector<unsigned char> cut(raw.begin(), raw.begin() + std::ptrdiff_t(stride * (h * 2 / 3)));
        const std::string path = dir.file("cut.png");
        put_file(path, png_of(w, h, PNG_COLOR_TYPE_RGB, cut));
        try {
            read_image(ImageSource(path));
            ADD_FAILURE() << "a short stream read without an error";
        } catch (const std::exception& e) {
            EXPECT_NE(std::string(e.what()).find("ends early"), std::string::npos) << e.what();
        }
    }
}

// Starts from one good file and spoils a fresh copy for each case, so a case holds one kind of
// damage and must give the message that belongs to it.
TEST(PngReader, DamagedImageDataFailsNamingTheFile) {
    ScratchFolder dir;
    const Sample s{80, 60, PNG_COLOR_TYPE_RGB, PNG_ALL_FILTERS, 6, false, false};
    const std::string good = dir.file("good.png");
    write_with_libpng(good, s, samples_for(s));
    const std::vector<unsigned char> bytes = file_bytes(good);
    const std::size_t idat = chunk_at(bytes, "IDAT");
    // The offsets below all build on idat, so a file without the chunk must end the test here.
    ASSERT_GT(idat, 0u);

    struct Damage {
        const char* name;
        std::vector<unsigned char> bytes;
        // A piece of text the error must contain, so that a case failing for another reason is
        // noticed.
        const char* says;
    };
    std::vector<Damage> cases;
    {
        auto b = bytes;  // a byte of image data changed, the chunk's checksum left as it was
        // 8 bytes of length and type come first, so this is byte 12 of the chunk's data.
        b[idat + 20] ^= 0x40;
        cases.push_back({"crc", b, "checksum"});
    }
    {
        auto b = bytes;  // the same change with the checksum mended: the stream itself is wrong
        // Byte 2 of the data is the first after the two-byte zlib header, so the compressed data
        // is wrong from its start.
        b[idat + 8 + 2] ^= 0xFF;
        fix_crc(b, idat);
        cases.push_back({"stream", b, "damaged PNG"});
    }
    {
        // The image data stops after its first chunk.
        const std::size_t n = std::size_t(bytes[idat + 2]) << 8 | bytes[idat + 3];
        std::vector<unsigned char> b(bytes.begin(), bytes.begin() + std::ptrdiff_t(idat + 12 + n));
        // An end chunk has no data, so its length is 0 and its CRC, the last four bytes, covers
        // the type alone.
        const unsigned char iend[] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
        b.insert(b.end(), iend, iend + 12);
        cases.push_back({"short", b, "ends early"});
    }
    {
        // A later image-data chunk claims more bytes than the file holds (a reader must not believe it).
        auto b = bytes;
        const std::size_t n = std::size_t(b[idat + 2]) << 8 | b[idat + 3];
        const std::size_t second = idat + 12 + n;
        // Makes sure that the image data really goes on in a second chunk before its length is
        // changed.
        ASSERT_EQ(std::memcmp(&b[second + 4], "IDAT", 4), 0);
        // The top length byte makes the claim at least 0x7F000000, about 2 GB. That is still
        // within the format's limit of 2^31 - 1, so the file's size is what must rule it out.
        b[second] = 0x7F;
        cases.push_back({"claim", b, "more than the file holds"});
    }
    for (const Damage& d : cases) {
        const std::string path = dir.file(std::string(d.name) + ".png");
        put_file(path, d.bytes);
        try {
            read_image(ImageSource(path));
            ADD_FAILURE() << d.name << ": read without an error";
        } catch (const std::exception& e) {
            EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(d.says), std::string::npos) << d.name << ": " << e.what();
        }
    }
}

}  // namespace
