// PNG inputs read row by row straight into the host's image must hold exactly what the float raster
// path gives: every 8-bit and every 16-bit sample value, grey, palette with transparency, alpha, and
// interlaced files (which are read whole).
#include "imageio/image_io.h"

#include "scratch_folder.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

using namespace dwcli;

namespace {

// Writes `samples` (rows of width * channels values, 8 or 16 bits) with libpng's full interface.
void write_png(const std::string& path, int w, int h, int color_type, int bits, bool interlace,
               const std::vector<std::uint16_t>& samples, int channels) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, f);
    png_set_IHDR(png, info, w, h, bits, color_type, interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (color_type == PNG_COLOR_TYPE_PALETTE) {
        png_color palette[4] = {{0, 0, 0}, {255, 0, 0}, {10, 200, 30}, {255, 255, 255}};
        png_byte alpha[2] = {0, 128};
        png_set_PLTE(png, info, palette, 4);
        png_set_tRNS(png, info, alpha, 2, nullptr);
    }
    png_write_info(png, info);
    const int bytes = bits == 16 ? 2 : 1;
    std::vector<png_byte> row(static_cast<std::size_t>(w) * channels * bytes);
    std::vector<std::vector<png_byte>> rows;
    for (int y = 0; y < h; ++y) {
        for (int i = 0; i < w * channels; ++i) {
            const std::uint16_t v = samples[static_cast<std::size_t>(y) * w * channels + i];
            if (bytes == 2) {
                row[2 * i] = png_byte(v >> 8);
                row[2 * i + 1] = png_byte(v & 0xFF);
            } else {
                row[i] = png_byte(v);
            }
        }
        rows.push_back(row);
    }
    std::vector<png_bytep> ptrs;
    for (auto& r : rows) ptrs.push_back(r.data());
    png_write_image(png, ptrs.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
}

TEST(ReadHostImage, PngStraightIntoTheHostEqualsTheFloatRasterPath) {
    ScratchFolder dir;
    const struct {
        const char* name;
        int w, h, color_type, bits, channels;
        bool interlace;
    } cases[] = {
        {"every16.png", 256, 256, PNG_COLOR_TYPE_RGB_ALPHA, 16, 4, false},  // every 16-bit value appears
        {"rgb8.png", 64, 16, PNG_COLOR_TYPE_RGB, 8, 3, false},               // every 8-bit value appears
        {"rgba8.png", 64, 16, PNG_COLOR_TYPE_RGB_ALPHA, 8, 4, false},
        {"grey_alpha8.png", 33, 17, PNG_COLOR_TYPE_GRAY_ALPHA, 8, 2, false},
        {"grey16.png", 40, 9, PNG_COLOR_TYPE_GRAY, 16, 1, false},
        {"palette.png", 21, 13, PNG_COLOR_TYPE_PALETTE, 8, 1, false},
        {"interlaced.png", 37, 29, PNG_COLOR_TYPE_RGB_ALPHA, 8, 4, true},
        {"interlaced16.png", 19, 23, PNG_COLOR_TYPE_RGB, 16, 3, true},
    };
    for (const auto& c : cases) {
        std::vector<std::uint16_t> samples(static_cast<std::size_t>(c.w) * c.h * c.channels);
        std::uint32_t r = 12345;
        for (std::size_t i = 0; i < samples.size(); ++i) {
            r = r * 1664525u + 1013904223u;
            const std::uint16_t max = c.color_type == PNG_COLOR_TYPE_PALETTE ? 3 : c.bits == 16 ? 65535 : 255;
            // The first cases enumerate every value; the others are random.
            samples[i] = std::uint16_t(i < 65536 * 4 && c.bits == 16 && c.channels == 4 ? (i / 4 + i % 4 * 997) % 65536
                                       : c.channels == 3 && c.bits == 8                ? (i / 3 + i % 3 * 61) % 256
                                                                                       : (r >> 8) % (max + 1));
        }
        write_png(dir.file(c.name), c.w, c.h, c.color_type, c.bits, c.interlace, samples, c.channels);
        const dwhost::Image want = to_host_image(read_image(dir.file(c.name)));
        const dwhost::Image got = read_host_image(dir.file(c.name));
        ASSERT_EQ(got.width, want.width) << c.name;
        ASSERT_EQ(got.height, want.height) << c.name;
        EXPECT_EQ(got.depth, want.depth) << c.name;
        EXPECT_EQ(got.rowbytes, want.rowbytes) << c.name;
        EXPECT_TRUE(got.data == want.data) << c.name;
    }
}

TEST(ReadHostImage, BrokenFilesAreNamedAsBefore) {
    ScratchFolder dir;
    write_png(dir.file("whole.png"), 30, 30, PNG_COLOR_TYPE_RGB, 8, false,
              std::vector<std::uint16_t>(30 * 30 * 3, 77), 3);
    std::FILE* in = std::fopen(dir.file("whole.png").c_str(), "rb");
    std::vector<char> bytes(4096);
    const std::size_t n = std::fread(bytes.data(), 1, bytes.size(), in);
    std::fclose(in);
    dir.write("cut.png", std::string(bytes.data(), n / 2));
    try {
        (void)read_host_image(dir.file("cut.png"));
        ADD_FAILURE() << "a cut PNG was read";
    } catch (const CliError& e) {
        EXPECT_NE(std::string(e.what()).find(dir.file("cut.png") + ": "), std::string::npos) << e.what();
    }
}

}  // namespace

// PNG outputs encoded straight from the host's rows must be the files the float raster path writes, byte
// for byte: every 8- and 16-bit value, out-of-range and NaN float samples, opaque and translucent images
// (an opaque one is stored without alpha), with the recorded settings.
TEST(WriteHostRows, PngFromHostRowsEqualsTheFloatRasterPath) {
    ScratchFolder dir;
    const struct {
        const char* name;
        SampleDepth depth;
        bool opaque;
    } cases[] = {{"u8_opaque", SampleDepth::U8, true},
                 {"u8_alpha", SampleDepth::U8, false},
                 {"u16_alpha", SampleDepth::U16, false},
                 {"u16_opaque", SampleDepth::U16, true},
                 {"float_alpha", SampleDepth::F32, false},
                 {"u8_last_pixel_translucent", SampleDepth::U8, true}};
    const int w = 256, h = 260;
    for (const auto& c : cases) {
        Raster r(w, h, c.depth);
        std::uint32_t seed = 99;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                float* p = r.pixel(x, y);
                for (int ch = 0; ch < 4; ++ch) {
                    seed = seed * 1664525u + 1013904223u;
                    const int i = (y * w + x) * 4 + ch;
                    if (c.depth == SampleDepth::U8) p[ch] = float((i / 4 + ch * 61) % 256) / 255.0f;
                    else if (c.depth == SampleDepth::U16) p[ch] = float((i / 4 + ch * 997) % 65536) / 65535.0f;
                    else p[ch] = float(int(seed >> 16) % 1400 - 200) / 1000.0f;  // -0.2 .. 1.2
                }
                if (c.opaque) p[3] = 1.0f;
            }
        if (c.depth == SampleDepth::F32) r.pixel(5, 7)[1] = std::nanf("");
        // Opaque but for the very last pixel, nearly opaque: the file must still keep its alpha.
        if (std::string(c.name) == "u8_last_pixel_translucent") r.pixel(w - 1, h - 1)[3] = 250.0f / 255.0f;
        const dwhost::Image host = to_host_image(r);
        WriteOptions options;
        options.settings = R"({"parameters":{"Size":12}})";
        for (const OutputDepth depth : {OutputDepth::U8, OutputDepth::U16}) {
            const std::string tag = std::string(c.name) + (depth == OutputDepth::U8 ? "_8" : "_16");
            write_image(dir.file(tag + "_raster.png"), from_host_image(host), depth, options);
            write_image(dir.file(tag + "_rows.png"), host_image_rows(host), depth, options);
            const std::string want = dir.read(tag + "_raster.png");
            EXPECT_GT(want.size(), 100u) << tag;
            EXPECT_TRUE(dir.read(tag + "_rows.png") == want) << tag;
            // And the file holds the image: an 8-bit source reads back exactly, alpha included.
            if (c.depth == SampleDepth::U8) {
                const Raster back = read_image(dir.file(tag + "_rows.png"));
                EXPECT_TRUE(back.rgba == from_host_image(host).rgba) << tag;
            }
        }
    }
}
