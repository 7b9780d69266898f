// Files in and out of the host's buffers: every PNG layout and OpenEXR depth lands in the host format of
// its depth with the expected values, outputs read back as written, and failed writes leave nothing.
#include "imageio/image_io.h"

#include "frontend/output_file.h"
#include "frontend/test_card.h"

#include "scratch_folder.h"

#include <png.h>

#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfOutputFile.h>
#include <half.h>

#include <cmath>
#include <cstdio>
#include <cstring>

using namespace dwcli;

namespace {

// Writes a PNG with libpng directly (not through the code under test). `samples` holds `channels`
// values per pixel at the given bit depth.
void write_raw_png(const std::string& path, int w, int h, int color_type, int bit_depth, int channels,
                   const std::vector<unsigned>& samples) {
    // ASSERT_NE returns from this helper only, so a caller carries on after a failed open; the
    // failure is still recorded against the running test.
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, f);
    png_set_IHDR(png, info, w, h, bit_depth, color_type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // Only bit depths 8 and 16 work here. A packed depth such as 4 would give 0 bytes per sample
    // and an empty row.
    const int bytes = bit_depth / 8;
    std::vector<unsigned char> row(std::size_t(w) * channels * bytes);
    for (int y = 0; y < h; ++y) {
        for (int i = 0; i < w * channels; ++i) {
            // `samples` is row-major and interleaved. With w = 7 and 3 channels, row 1 starts at
            // index 21, so i = 2 there reads sample 23.
            const unsigned s = samples[std::size_t(y) * w * channels + i];
            if (bytes == 2) {
                // PNG stores 16-bit samples with the high byte first, and no swap is requested
                // from libpng, so 0x1234 has to be laid out as 0x12, 0x34 whatever the machine's
                // byte order.
                row[i * 2] = (s >> 8) & 0xFF;
                row[i * 2 + 1] = s & 0xFF;
            } else {
                row[i] = s & 0xFF;
            }
        }
        png_write_row(png, row.data());
    }
    // png_write_end adds the closing chunk, without which the file would be incomplete. libpng
    // does not close a FILE it was handed through png_init_io, so fclose comes last and also
    // flushes the data before the test reads the file.
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
}

// The tests index the result as alpha, red, green, blue, so alpha is element 0 and colour channel
// k is element 1 + k.
std::array<double, 4> raw(const dwhost::Image& im, int x, int y) {
    return im.raw(x, y);
}

}  // namespace

// `channels` has to agree with `color_type` (1 grey, 2 grey with alpha, 3 RGB, 4 RGBA), because
// the writer sizes its rows from it. `label` becomes both the file name and the test name suffix,
// so it must be unique and hold only letters, digits and underscores.
struct PngCase {
    const char* label;
    int color_type;
    int bit_depth;
    int channels;
};

class PngIntoHost : public ::testing::TestWithParam<PngCase> {};

TEST_P(PngIntoHost, LandsInTheMatchingHostDepthWithEveryValue) {
    const PngCase c = GetParam();
    ScratchFolder dir;
    // Unequal sides make a swapped width and height show up in the size checks.
    const int w = 7, h = 3;
    const unsigned max = c.bit_depth == 16 ? 65535u : 255u;
    std::vector<unsigned> samples;
    for (int i = 0; i < w * h * c.channels; ++i) {
        // Extremes first, then values spread over the range (and odd 16-bit values that do not fall on
        // host levels).
        const unsigned v = i == 0 ? 0u : i == 1 ? max : (unsigned(i) * 2654435761u) % (max + 1);
        // The product wraps modulo 2^32, which is well defined for unsigned, and max + 1 is a
        // power of two, so the remainder keeps the low bits. For i = 2 the wrapped product is
        // 0x3C6EF362, giving 98 at 8 bits and 62306 at 16 bits.
        samples.push_back(v);
    }
    const std::string path = dir.file(std::string(c.label) + ".png");
    write_raw_png(path, w, h, c.color_type, c.bit_depth, c.channels, samples);

    const Raster r = read_image(path);
    const dwhost::Image im = to_host_image(r);
    ASSERT_EQ(im.width, w);
    ASSERT_EQ(im.height, h);
    ASSERT_EQ(im.depth, c.bit_depth == 16 ? dwhost::PixelDepth::U16 : dwhost::PixelDepth::U8);

    // Below three channels the picture is grey, and an even channel count means that the last
    // sample of each pixel is alpha.
    const bool grey = c.channels <= 2, alpha = c.channels == 2 || c.channels == 4;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const unsigned* s = &samples[(std::size_t(y) * w + x) * c.channels];
            // Grey must come out as three equal colour channels, and a layout without alpha must
            // come out fully opaque, so `max` stands in for the absent alpha sample.
            const unsigned red = s[0], green = grey ? s[0] : s[1], blue = grey ? s[0] : s[2];
            const unsigned a = alpha ? s[c.channels - 1] : max;
            // The host's 16-bit scale ends at 32768, not 65535, so file values are rescaled and
            // rounded to the nearest level: 65535 becomes 32768, 62306 becomes 31153 (from
            // 31153.48), and 1 becomes 1 (from just above 0.5). 8-bit values pass unchanged.
            const auto expect = [&](unsigned v) {
                return c.bit_depth == 16 ? std::round(double(v) * 32768.0 / 65535.0) : double(v);
            };
            const auto got = raw(im, x, y);
            EXPECT_EQ(got[0], expect(a)) << "alpha at " << x << "," << y;
            EXPECT_EQ(got[1], expect(red)) << "red at " << x << "," << y;
            EXPECT_EQ(got[2], expect(green)) << "green at " << x << "," << y;
            EXPECT_EQ(got[3], expect(blue)) << "blue at " << x << "," << y;
        }
}

INSTANTIATE_TEST_SUITE_P(Layouts, PngIntoHost,
                         ::testing::Values(PngCase{"grey8", PNG_COLOR_TYPE_GRAY, 8, 1},
                                           PngCase{"greyalpha8", PNG_COLOR_TYPE_GRAY_ALPHA, 8, 2},
                                           PngCase{"rgb8", PNG_COLOR_TYPE_RGB, 8, 3},
                                           PngCase{"rgba8", PNG_COLOR_TYPE_RGB_ALPHA, 8, 4},
                                           PngCase{"grey16", PNG_COLOR_TYPE_GRAY, 16, 1},
                                           PngCase{"greyalpha16", PNG_COLOR_TYPE_GRAY_ALPHA, 16, 2},
                                           PngCase{"rgb16", PNG_COLOR_TYPE_RGB, 16, 3},
                                           PngCase{"rgba16", PNG_COLOR_TYPE_RGB_ALPHA, 16, 4}),
                         [](const auto& info) { return std::string(info.param.label); });

// Without `alpha` only R, G and B go into the file, and the reader is expected to supply an alpha
// of 1.
struct ExrCase {
    const char* label;
    Imf::PixelType type;
    bool alpha;
};

class ExrIntoHost : public ::testing::TestWithParam<ExrCase> {};

// OpenEXR colour is premultiplied; the host's float buffer holds straight colour.
TEST_P(ExrIntoHost, LandsInFloatBuffersWithStraightColour) {
    const ExrCase c = GetParam();
    ScratchFolder dir;
    const int w = 4, h = 2;
    // Values exact in half precision, including one above 1 (float images are not clamped).
    const float straight[8][4] = {
        {0, 0, 0, 1},     {1, 1, 1, 1},         {0.5f, 0.25f, 2.0f, 1}, {0.75f, 0.5f, 0.25f, 0.5f},
        {1, 0, 0, 0.25f}, {0.125f, 0.5f, 1, 1}, {0, 0, 0, 0},           {0.5f, 0.5f, 0.5f, 0.5f}};
    std::vector<float> premul(w * h * 4);
    for (int i = 0; i < w * h; ++i) {
        // The last column of the table counts only when the file has an alpha channel. With it,
        // {0.75, 0.5, 0.25, 0.5} is stored as {0.375, 0.25, 0.125, 0.5}; without it, the colour is
        // stored unscaled.
        const float a = c.alpha ? straight[i][3] : 1.0f;
        for (int k = 0; k < 3; ++k) premul[i * 4 + k] = straight[i][k] * a;
        premul[i * 4 + 3] = a;
    }
    const std::string path = dir.file(std::string(c.label) + ".exr");
    {
        Imf::Header header(w, h);
        const char* names[4] = {"R", "G", "B", "A"};
        // The frame buffer keeps bare pointers into `halves` or `premul`, so both have to outlive
        // writePixels.
        std::vector<half> halves(premul.begin(), premul.end());
        Imf::FrameBuffer fb;
        // Channels go into the header before the OutputFile is built from it, and each needs a
        // slice of the same name and type in the frame buffer.
        for (int k = 0; k < (c.alpha ? 4 : 3); ++k) {
            header.channels().insert(names[k], Imf::Channel(c.type));
            char* base = c.type == Imf::HALF ? reinterpret_cast<char*>(halves.data() + k)
                                             : reinterpret_cast<char*>(premul.data() + k);
            const std::size_t size = c.type == Imf::HALF ? sizeof(half) : sizeof(float);
            // The strides step over interleaved pixels: 16 bytes per pixel and 64 per row for
            // float at w = 4, 8 and 32 for half. `base` already points at channel k of the first
            // pixel.
            fb.insert(names[k], Imf::Slice(c.type, base, 4 * size, 4 * size * w));
        }
        // The file is finished when `out` is destroyed at the end of this block, so the reading
        // below must stay outside it.
        Imf::OutputFile out(path.c_str(), header);
        out.setFrameBuffer(fb);
        out.writePixels(h);
    }
    const dwhost::Image im = to_host_image(read_image(path));
    ASSERT_EQ(im.depth, dwhost::PixelDepth::F32);
    for (int i = 0; i < w * h; ++i) {
        const auto got = raw(im, i % w, i / w);
        const float a = c.alpha ? straight[i][3] : 1.0f;
        EXPECT_EQ(got[0], a) << "pixel " << i;
        for (int k = 0; k < 3; ++k) {
            // A fully transparent pixel has no colour to recover.
            const double expect = a > 0 ? straight[i][k] : 0.0;
            // Recovering straight colour divides by alpha, hence a small tolerance, while alpha
            // itself is compared exactly.
            EXPECT_NEAR(got[1 + k], expect, 1e-6) << "pixel " << i << " channel " << k;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Depths, ExrIntoHost,
                         ::testing::Values(ExrCase{"half_rgb", Imf::HALF, false},
                                           ExrCase{"half_rgba", Imf::HALF, true},
                                           ExrCase{"float_rgb", Imf::FLOAT, false},
                                           ExrCase{"float_rgba", Imf::FLOAT, true}),
                         [](const auto& info) { return std::string(info.param.label); });

// A host result written in each output depth reads back as the same host picture (within half
// precision for OpenEXR half).
TEST(ImageOutput, EveryOutputDepthReadsBackAsWritten) {
    // A tolerance of 0 demands identical values for the integer depths. The two EXR rows start
    // from the same float host depth and differ only in the precision stored.
    struct Case {
        const char* file;
        dwhost::PixelDepth depth;
        OutputDepth out;
        double tolerance;  // in host units
    } cases[] = {
        {"o8.png", dwhost::PixelDepth::U8, OutputDepth::U8, 0},
        {"o16.png", dwhost::PixelDepth::U16, OutputDepth::U16, 0},
        {"of.exr", dwhost::PixelDepth::F32, OutputDepth::Float, 1e-6},
        {"oh.exr", dwhost::PixelDepth::F32, OutputDepth::Half, 2e-3},
    };
    ScratchFolder dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        dwhost::Image src(9, 5, c.depth);
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 9; ++x) {
                // Column 0 is opaque; elsewhere alpha runs through tenths from 0 to 1. Pixel (1,
                // 0) gets 0.7, and (3, 4) gets 33 % 11 = 0, so the fully transparent case does
                // occur.
                const float a = (x == 0) ? 1.0f : float((x * 7 + y * 3) % 11) / 10.0f;
                src.set_pixel(x, y, {a, float(x) / 8.0f, float(y) / 4.0f, float((x + y) % 3) / 2.0f});
            }
        write_image(dir.file(c.file), from_host_image(src), c.out);
        const dwhost::Image back = to_host_image(read_image(dir.file(c.file)));
        ASSERT_EQ(back.depth, c.depth);
        ASSERT_EQ(back.width, 9);
        ASSERT_EQ(back.height, 5);
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 9; ++x) {
                const auto a = src.raw(x, y), b = back.raw(x, y);
                EXPECT_NEAR(b[0], a[0], c.tolerance) << x << "," << y;
                if (a[0] == 0) continue;  // colour under zero alpha is not kept by premultiplied files
                // An error in premultiplied colour grows when divided by alpha, so the allowance
                // grows too: for half at alpha 0.3 it is 0.002 / 0.3, about 0.0067. The floor of
                // 0.1 caps the growth at tenfold, and a zero tolerance stays zero.
                for (int k = 1; k < 4; ++k)
                    EXPECT_NEAR(b[k], a[k], c.tolerance / std::max(a[0], 0.1)) << x << "," << y;
            }
    }
}

TEST(ImageOutput, DepthWordsFollowTheFileTypeAndTheRender) {
    EXPECT_EQ(output_depth_for(format_named("png"), "", SampleDepth::U8), OutputDepth::U8);
    EXPECT_EQ(output_depth_for(format_named("png"), "", SampleDepth::U16), OutputDepth::U16);
    // PNG has no floating-point samples, so a float render goes to the deepest integer form.
    EXPECT_EQ(output_depth_for(format_named("png"), "", SampleDepth::F32), OutputDepth::U16);
    EXPECT_EQ(output_depth_for(format_named("exr"), "", SampleDepth::U8), OutputDepth::Half);
    EXPECT_EQ(output_depth_for(format_named("exr"), "", SampleDepth::F32), OutputDepth::Float);
    // A depth word wins over the depth of the render, in either direction: 16 bits for an 8-bit
    // render, half for a float one.
    EXPECT_EQ(output_depth_for(format_named("png"), "16", SampleDepth::U8), OutputDepth::U16);
    EXPECT_EQ(output_depth_for(format_named("exr"), "half", SampleDepth::F32), OutputDepth::Half);
    // A word naming a depth that the file type cannot hold is an error, not a silent substitution.
    EXPECT_THROW(output_depth_for(format_named("png"), "half", SampleDepth::U8), ImageError);
    EXPECT_THROW(output_depth_for(format_named("exr"), "8", SampleDepth::U8), ImageError);
}

TEST(ImageInput, ErrorsNameTheFile) {
    ScratchFolder dir;
    const std::string missing = dir.file("missing.png");
    const std::string not_png = dir.file("text.png");
    const std::string cut = dir.file("cut.png");
    const std::string not_exr = dir.file("text.exr");
    const std::string tif = dir.file("photo.tif");
    dir.write("text.png", "hello, this is no image");
    dir.write("text.exr", "hello, this is no image either");
    dir.write("photo.tif", "x");
    {
        // This one starts as a valid PNG and loses its second half, so it still opens with the PNG
        // signature and the reader has to notice the damage further in.
        write_raw_png(cut, 64, 64, PNG_COLOR_TYPE_RGB, 8, 3, std::vector<unsigned>(64 * 64 * 3, 77));
        const std::string whole = dir.read("cut.png");
        dir.write("cut.png", whole.substr(0, whole.size() / 2));
    }
    for (const std::string& path : {missing, not_png, cut, not_exr, tif}) {
        try {
            // Only ImageError is caught: another exception type would escape the loop and fail the
            // test, as would a message lacking the full path.
            read_image(path);
            ADD_FAILURE() << "no error for " << path;
        } catch (const ImageError& e) {
            EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
        }
    }
}

TEST(AtomicWrite, AFailedWriteLeavesNeitherAPartialFileNorATemporaryOne) {
    ScratchFolder dir;
    const std::string target = dir.file("out.png");
    const auto put = [](OutputFile& out, const std::string& text) {
        ASSERT_TRUE(out.write(text.data(), text.size()));
    };
    // No earlier file: nothing appears under the name.
    EXPECT_THROW(write_file_atomically(target,
                                       [&](OutputFile& out) {
                                           // Bytes are written before the throw so that there is
                                           // partial output to clean up; the second case below
                                           // throws before writing anything.
                                           put(out, "half a file");
                                           throw ImageError("disk full");
                                       }),
                 ImageError);
    EXPECT_TRUE(dir.listing().empty());

    // An earlier file keeps its content.
    dir.write("out.png", "previous frame");
    EXPECT_THROW(write_file_atomically(target, [](OutputFile&) { throw ImageError("cancelled"); }),
                 ImageError);
    EXPECT_EQ(dir.read("out.png"), "previous frame");
    // Comparing the whole listing also catches a temporary file left under some other name.
    EXPECT_EQ(dir.listing(), std::vector<std::string>{"out.png"});

    // A complete write replaces it.
    write_file_atomically(target, [&](OutputFile& out) { put(out, "new frame"); });
    EXPECT_EQ(dir.read("out.png"), "new frame");
    EXPECT_EQ(dir.listing(), std::vector<std::string>{"out.png"});
}

TEST(AtomicWrite, AMissingFolderIsNamed) {
    ScratchFolder dir;
    const std::string target = dir.file("no/such/folder/out.png");
    try {
        // The parent folders do not exist and must not be created on the way; the error has to
        // carry the full target path.
        write_image(target, Raster(4, 4, SampleDepth::U8), OutputDepth::U8);
        FAIL() << "no error";
    } catch (const ImageError& e) {
        EXPECT_NE(std::string(e.what()).find(target), std::string::npos) << e.what();
    }
}

TEST(TestCard, HoldsRampsColoursAndATransparentRegionAtItsDepth) {
    for (SampleDepth depth : {SampleDepth::U8, SampleDepth::U16, SampleDepth::F32}) {
        SCOPED_TRACE(depth_name(depth));
        const Raster card = make_test_card(320, 180, depth);
        ASSERT_EQ(card.width, 320);
        ASSERT_EQ(card.height, 180);
        EXPECT_EQ(card.depth, depth);
        // The top ramp runs from black to white, never getting darker.
        EXPECT_LT(card.pixel(0, 2)[0], 0.01f);
        EXPECT_GT(card.pixel(319, 2)[0], 0.99f);
        for (int x = 1; x < 320; ++x) ASSERT_GE(card.pixel(x, 2)[0], card.pixel(x - 1, 2)[0]);
        bool transparent = false, partial = false, saturated = false;
        for (int y = 0; y < 180; ++y)
            for (int x = 0; x < 320; ++x) {
                const float* p = card.pixel(x, y);
                transparent = transparent || p[3] == 0.0f;
                partial = partial || (p[3] > 0.1f && p[3] < 0.9f);
                // Saturated means one channel near 1 and another near 0 in the same pixel, so no
                // grey, black or white pixel can satisfy it.
                const float hi = std::max({p[0], p[1], p[2]}), lo = std::min({p[0], p[1], p[2]});
                saturated = saturated || (hi > 0.9f && lo < 0.1f);
                // Rasters hold floats at each depth, so an 8-bit card must sit exactly on
                // multiples of 1/255. A value of 0.5 would fail, as 127.5 is not whole.
                if (depth == SampleDepth::U8) {
                    for (int c = 0; c < 4; ++c) ASSERT_EQ(p[c] * 255.0f, std::round(p[c] * 255.0f));
                }
            }
        EXPECT_TRUE(transparent);
        EXPECT_TRUE(partial);
        EXPECT_TRUE(saturated);
    }
    // A card only 8 pixels wide is refused as a bad argument, not as an ImageError.
    EXPECT_THROW(make_test_card(8, 100, SampleDepth::U8), std::invalid_argument);
}
