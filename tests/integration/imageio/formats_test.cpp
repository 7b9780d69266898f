// JPEG, TIFF and WebP through the image files of the command: files made by the libraries themselves in
// the layouts people have (grey, CMYK, progressive, rotated, 16-bit, float, associated alpha, lossy with
// alpha) read as the picture they show; every written depth reads back; the recorded settings survive in
// each format; a stopped write leaves nothing.
#include "imageio/image_io.h"

#include "raw_jpeg.h"
#include "scratch_folder.h"

#include <gmock/gmock.h>

#include <tiffio.h>
#include <webp/encode.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>

using namespace dwcli;
using ::testing::HasSubstr;

namespace {

// A picture with four different quadrants and a horizontal ramp, so flips, turns and channel swaps show.
Raster quadrants(int w, int h, SampleDepth depth = SampleDepth::U8, bool alpha = false) {
    // Every sample is set below, so the raster needs no starting values. The width must be at
    // least 2, since the ramp divides by w - 1.
    Raster r(w, h, depth);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float* p = r.pixel(x, y);
            // Integer halves put the borders at x = 16 and y = 8 for a 32 x 16 picture. Red marks
            // the right half and green the bottom half, so each quadrant has its own red and green
            // pair.
            const bool right = x >= w / 2, bottom = y >= h / 2;
            p[0] = right ? 1.0f : 0.0f;
            p[1] = bottom ? 1.0f : 0.0f;
            p[2] = float(x) / float(w - 1);
            // Alpha grows by row and never reaches 0: with 16 rows the top one has 1/16 and the
            // last one 1. Colour under zero alpha could not be recovered from a file that stores
            // it multiplied by alpha.
            p[3] = alpha ? float(y + 1) / float(h) : 1.0f;
            // Eight-bit pictures are snapped to multiples of 1/255, so a lossless 8-bit file can
            // give back equal values. Deeper pictures stay unrounded, which leaves the rounding to
            // the writer under test.
            if (depth == SampleDepth::U8)
                for (int c = 0; c < 4; ++c) p[c] = std::round(p[c] * 255.0f) / 255.0f;
        }
    return r;
}

// Averages the absolute difference over all samples, alpha included, so an opaque picture's alpha
// adds nothing and pulls the mean down. Sizes that differ give 1e9, which fails any upper bound a
// test sets and keeps the loop from indexing past the smaller picture.
float mean_difference(const Raster& a, const Raster& b) {
    if (a.width != b.width || a.height != b.height) return 1e9f;
    double sum = 0;
    for (std::size_t i = 0; i < a.rgba.size(); ++i) sum += std::fabs(a.rgba[i] - b.rgba[i]);
    return float(sum / double(a.rgba.size()));
}

// Smooth gradients with fine grain that lossy coding gives up at low quality.
Raster noise(int w, int h) {
    Raster r(w, h, SampleDepth::U8);
    // The fixed seed gives the same picture on every run, so the file sizes and differences
    // compared later do not vary by chance.
    std::uint32_t s = 12345;
    for (std::size_t i = 0; i < r.rgba.size(); ++i) {
        // Unsigned arithmetic wraps at 32 bits by definition, so the overflow here is intended.
        // The state also advances on alpha samples, though their value ignores it.
        s = s * 1664525u + 1013904223u;
        const std::size_t px = i / 4;
        // The column alone sets the base: in a 64-wide picture column 32 gives 0.2 + 0.6 * 0.5 =
        // 0.5.
        const float base = 0.2f + 0.6f * float(px % std::size_t(w)) / float(w);
        // The top byte of the state adds between 0 and 0.15, so colours stay below 0.95 and
        // nothing has to be clipped. Rounding to 1/255 steps makes the values ones that 8 bits can
        // hold.
        r.rgba[i] = (i % 4 == 3) ? 1.0f : std::round((base + 0.15f * float(s >> 24) / 255.0f) * 255.0f) / 255.0f;
    }
    return r;
}

// Finds the worst single sample, for formats where every sample has to lie within a known rounding
// error. As in mean_difference, a size mismatch becomes a value that no tolerance accepts.
float max_difference(const Raster& a, const Raster& b) {
    if (a.width != b.width || a.height != b.height) return 1e9f;
    float m = 0;
    for (std::size_t i = 0; i < a.rgba.size(); ++i) m = std::max(m, std::fabs(a.rgba[i] - b.rgba[i]));
    return m;
}

// Packs the rows from the top with no padding and drops alpha, three bytes a pixel. Samples must
// lie in 0 to 1, as a larger one would not fit its byte.
std::vector<unsigned char> rgb_bytes(const Raster& r) {
    std::vector<unsigned char> out;
    for (int y = 0; y < r.height; ++y)
        for (int x = 0; x < r.width; ++x)
            for (int c = 0; c < 3; ++c) out.push_back((unsigned char)std::lround(r.pixel(x, y)[c] * 255.0f));
    return out;
}

}  // namespace

// Writes the same colours as a baseline and a progressive file, plus a one-channel grey file, and
// checks points well inside the quadrants, where the coding errors of the borders matter least.
TEST(JpegFiles, RgbGreyAndProgressiveReadAsTheirPicture) {
    ScratchFolder dir;
    const Raster picture = quadrants(32, 16);
    write_raw_jpeg(dir.file("rgb.jpg"), 32, 16, 3, rgb_bytes(picture));
    write_raw_jpeg(dir.file("prog.jpg"), 32, 16, 3, rgb_bytes(picture), true);
    std::vector<unsigned char> grey;
    // Each row repeats a ramp of 8 levels a column, from 0 to 248, so column 16 holds the 128
    // expected below in any row.
    for (int i = 0; i < 32 * 16; ++i) grey.push_back((unsigned char)(i % 32 * 8));
    write_raw_jpeg(dir.file("grey.jpg"), 32, 16, 1, grey);
    // Colour JPEG at quality 100 keeps flat quadrants within a few levels away from their borders.
    for (const char* name : {"rgb.jpg", "prog.jpg"}) {
        const Raster r = read_image(dir.file(name));
        ASSERT_EQ(r.width, 32) << name;
        ASSERT_EQ(r.depth, SampleDepth::U8);
        EXPECT_NEAR(r.pixel(4, 4)[0], 0.0f, 0.03f) << name;
        EXPECT_NEAR(r.pixel(28, 4)[0], 1.0f, 0.03f) << name;
        EXPECT_NEAR(r.pixel(4, 12)[1], 1.0f, 0.03f) << name;
        // These files carry no alpha, so the reader has to supply exactly 1; no tolerance applies.
        EXPECT_EQ(r.pixel(4, 4)[3], 1.0f);
    }
    const Raster g = read_image(dir.file("grey.jpg"));
    EXPECT_NEAR(g.pixel(16, 3)[0], 128.0f / 255.0f, 0.02f);
    // Grey has to be spread over the colour channels unchanged, hence exact equality between red
    // and blue even though the level itself is only near.
    EXPECT_EQ(g.pixel(16, 3)[0], g.pixel(16, 3)[2]);
}

// A photograph taken with the camera turned stores its pixels sideways and says so in EXIF.
TEST(JpegFiles, TheExifOrientationTurnsThePictureUpright) {
    ScratchFolder dir;
    const Raster upright = quadrants(32, 16);
    // Each orientation value names how the stored picture must be turned to show `upright`; store the
    // inverse turn of `upright` and expect `upright` back.
    const struct {
        int orientation;
        // The loop below calls this with a pixel of the upright picture, and it sets sx, sy to
        // that pixel's place in the stored one. For orientation 6 the shown corner (31, 0) goes to
        // stored (0, 0), and the shown corner (0, 0) to stored (0, 31).
        std::function<void(int, int, int&, int&)> stored_to_shown;  // stored (x, y) of a W x H store
    } cases[] = {
        {1, [](int x, int y, int& sx, int& sy) { sx = x, sy = y; }},
        {3, [](int x, int y, int& sx, int& sy) { sx = 31 - x, sy = 15 - y; }},
        // Stored 16 x 32. 6: the stored top row is the shown right edge; 8: it is the shown left edge.
        {6, [](int x, int y, int& sx, int& sy) { sx = y, sy = 31 - x; }},
        {8, [](int x, int y, int& sx, int& sy) { sx = 15 - y, sy = x; }},
    };
    for (const auto& c : cases) {
        // EXIF values from 5 up swap width and height, so the stored picture is 16 x 32 while the
        // one read back must be 32 x 16.
        const bool turned = c.orientation >= 5;
        const int sw = turned ? 16 : 32, sh = turned ? 32 : 16;
        Raster stored(sw, sh, SampleDepth::U8);
        // Walks the upright picture, not the stored one. Each mapping is one to one, so all 512
        // stored pixels are filled.
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 32; ++x) {
                int sx = 0, sy = 0;
                c.stored_to_shown(x, y, sx, sy);
                // 16 bytes are the four floats of one RGBA pixel.
                std::memcpy(stored.pixel(sx, sy), upright.pixel(x, y), 16);
            }
        const std::string name = dir.file("o" + std::to_string(c.orientation) + ".jpg");
        write_raw_jpeg(name, sw, sh, 3, rgb_bytes(stored), false, c.orientation);
        const Raster shown = read_image(name);
        ASSERT_EQ(shown.width, 32) << c.orientation;
        ASSERT_EQ(shown.height, 16) << c.orientation;
        // One point in each quadrant is enough: the red and green pairs there are (0,0), (1,0),
        // (0,1) and (1,1), so a wrong turn or a mirror image changes at least one of them.
        for (const auto& [x, y] : {std::pair{4, 4}, {28, 4}, {4, 12}, {28, 12}})
            for (int ch = 0; ch < 2; ++ch)
                EXPECT_NEAR(shown.pixel(x, y)[ch], upright.pixel(x, y)[ch], 0.05f)
                    << "orientation " << c.orientation << " at " << x << "," << y;
    }
}

// Stores one picture in both ink polarities and expects the same RGB from each, so the reader has
// to tell the inverted file from the plain one. The points checked, x = 2 and x = 13, keep clear
// of the border at x = 8.
TEST(JpegFiles, CmykInksBecomeTheirRgbOnPaper) {
    ScratchFolder dir;
    // Left: pure cyan; right: 50 % black. As inks: C=255 M=Y=K=0 and K=128.
    std::vector<unsigned char> inks, adobe;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x) {
            const unsigned char px[4] = {(unsigned char)(x < 8 ? 255 : 0), 0, 0, (unsigned char)(x < 8 ? 0 : 128)};
            for (int c = 0; c < 4; ++c) {
                inks.push_back(px[c]);
                adobe.push_back((unsigned char)(255 - px[c]));  // Adobe's files store the inks inverted
            }
        }
    write_raw_jpeg(dir.file("plain.jpg"), 16, 8, 4, inks);
    write_raw_jpeg(dir.file("adobe.jpg"), 16, 8, 4, adobe, false, 0, true);
    for (const char* name : {"plain.jpg", "adobe.jpg"}) {
        const Raster r = read_image(dir.file(name));
        ASSERT_EQ(r.width, 16) << name;
        EXPECT_NEAR(r.pixel(2, 4)[0], 0.0f, 0.03f) << name;  // cyan: no red
        EXPECT_NEAR(r.pixel(2, 4)[1], 1.0f, 0.03f) << name;
        EXPECT_NEAR(r.pixel(2, 4)[2], 1.0f, 0.03f) << name;
        // Black ink of 128 leaves 255 - 128 = 127 in all three channels.
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(r.pixel(13, 4)[c], 127.0f / 255.0f, 0.03f) << name;
    }
}

namespace {

// A TIFF written by libtiff directly from 8/16-bit integers or floats; `extra` is the alpha kind.
template <typename T>
void write_raw_tiff(const std::string& path, int w, int h, int spp, std::uint16_t photometric, std::uint16_t compression,
                    std::uint16_t extra, const std::vector<T>& samples, int orientation = ORIENTATION_TOPLEFT) {
    TIFF* t = TIFFOpen(path.c_str(), "w");
    // A failed ASSERT returns from this helper only; the calling test goes on and then fails when
    // it reads the file.
    ASSERT_NE(t, nullptr);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, std::uint32_t(w));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, std::uint32_t(h));
    // The sample type sets the depth: 8 for std::uint8_t, 16 for std::uint16_t and 32 for float.
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, std::uint16_t(sizeof(T) * 8));
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, std::uint16_t(spp));
    // Without this tag TIFF takes samples as unsigned integers, and the bits of a float would be
    // read as a huge whole number.
    TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, std::is_floating_point_v<T> ? SAMPLEFORMAT_IEEEFP : SAMPLEFORMAT_UINT);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, photometric);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
    TIFFSetField(t, TIFFTAG_ORIENTATION, std::uint16_t(orientation));
    // The tag takes a count and a pointer to that many values. It is left out for files whose
    // samples are all colour.
    if (extra != EXTRASAMPLE_UNSPECIFIED) TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &extra);
    // Rows go in ascending order, which compressed strips need. Row y starts at sample y * w *
    // spp, so `samples` must hold w * h * spp values; the cast is there because libtiff takes a
    // non-const buffer.
    for (int y = 0; y < h; ++y)
        TIFFWriteScanline(t, const_cast<T*>(samples.data() + std::size_t(y) * w * spp), std::uint32_t(y), 0);
    // Closing writes the directory with the tags set above; until then the file cannot be read.
    TIFFClose(t);
}

}  // namespace

TEST(TiffFiles, DepthsLayoutsAndCompressionsReadAsTheirPicture) {
    ScratchFolder dir;
    // 16-bit grey, LZW: values keep their 16 bits.
    std::vector<std::uint16_t> grey16;
    // The largest value, 31 * 2000 + 7 = 62007, still fits 16 bits. The odd 7 would be lost if the
    // reader went through 8 bits.
    for (int i = 0; i < 8 * 4; ++i) grey16.push_back(std::uint16_t(i * 2000 + 7));
    write_raw_tiff(dir.file("g16.tif"), 8, 4, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_LZW, EXTRASAMPLE_UNSPECIFIED,
                   grey16);
    const Raster g = read_image(dir.file("g16.tif"));
    ASSERT_EQ(g.depth, SampleDepth::U16);
    // Pixel (3, 1) of an 8-wide picture is sample 1 * 8 + 3 = 11.
    EXPECT_FLOAT_EQ(g.pixel(3, 1)[0], float(11 * 2000 + 7) / 65535.0f);
    EXPECT_EQ(g.pixel(3, 1)[0], g.pixel(3, 1)[2]);
    // White-is-zero grey is turned round.
    std::vector<std::uint8_t> white0(16, 0);
    write_raw_tiff(dir.file("w0.tif"), 4, 4, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_NONE, EXTRASAMPLE_UNSPECIFIED,
                   white0);
    EXPECT_EQ(read_image(dir.file("w0.tif")).pixel(1, 1)[1], 1.0f);
    // Float RGBA with associated alpha, Deflate: colour comes back straight, values above 1 kept.
    std::vector<float> premul = {1.0f, 0.25f, 0.0f, 0.5f, 3.0f, 0.0f, 0.0f, 1.0f};
    write_raw_tiff(dir.file("f.tif"), 2, 1, 4, PHOTOMETRIC_RGB, COMPRESSION_ADOBE_DEFLATE, EXTRASAMPLE_ASSOCALPHA,
                   premul);
    const Raster f = read_image(dir.file("f.tif"));
    ASSERT_EQ(f.depth, SampleDepth::F32);
    // Stored red 1.0 under alpha 0.5 is 1.0 / 0.5 = 2.0 when straight, and green 0.25 becomes 0.5.
    // The second pixel has alpha 1, so its 3.0 must come back neither divided nor clipped.
    EXPECT_FLOAT_EQ(f.pixel(0, 0)[0], 2.0f);
    EXPECT_FLOAT_EQ(f.pixel(0, 0)[1], 0.5f);
    EXPECT_FLOAT_EQ(f.pixel(0, 0)[3], 0.5f);
    EXPECT_FLOAT_EQ(f.pixel(1, 0)[0], 3.0f);
    // 8-bit RGB stored bottom-up says so in its orientation tag.
    std::vector<std::uint8_t> rows = {255, 0, 0, 0, 0, 255};  // 1 x 2: red above blue as stored
    write_raw_tiff(dir.file("flip.tif"), 1, 2, 3, PHOTOMETRIC_RGB, COMPRESSION_NONE, EXTRASAMPLE_UNSPECIFIED, rows,
                   ORIENTATION_BOTLEFT);
    const Raster flip = read_image(dir.file("flip.tif"));
    // The first stored row is the bottom of the picture, so the blue row stored second is shown at
    // the top.
    EXPECT_EQ(flip.pixel(0, 0)[2], 1.0f);
    EXPECT_EQ(flip.pixel(0, 1)[0], 1.0f);
    // A palette image goes through libtiff's RGBA reader.
    {
        TIFF* t = TIFFOpen(dir.file("pal.tif").c_str(), "w");
        ASSERT_NE(t, nullptr);
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 2u);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, 1u);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_PALETTE);
        // An 8-bit palette needs 256 entries in each of its three arrays, in 16-bit levels. Entry
        // 0 stays black and entry 1 becomes full green, so the indices 0 and 1 differ only in
        // green.
        std::vector<std::uint16_t> r(256, 0), gg(256, 0), b(256, 0);
        gg[1] = 65535;
        TIFFSetField(t, TIFFTAG_COLORMAP, r.data(), gg.data(), b.data());
        std::uint8_t px[2] = {0, 1};
        TIFFWriteScanline(t, px, 0, 0);
        TIFFClose(t);
    }
    const Raster pal = read_image(dir.file("pal.tif"));
    EXPECT_EQ(pal.pixel(1, 0)[1], 1.0f);
    EXPECT_EQ(pal.pixel(0, 0)[1], 0.0f);
}

TEST(WebpFiles, LossyWithAlphaAndLosslessRead) {
    ScratchFolder dir;
    const Raster picture = quadrants(32, 16, SampleDepth::U8, true);
    std::vector<std::uint8_t> rgba;
    for (float v : picture.rgba) rgba.push_back((std::uint8_t)std::lround(v * 255.0f));
    std::uint8_t* out = nullptr;
    // The stride is in bytes, 32 pixels of 4. The encoder returns 0 on failure; otherwise it
    // allocates `out`, which WebPFree must release once the bytes are copied to the file.
    std::size_t size = WebPEncodeRGBA(rgba.data(), 32, 16, 32 * 4, 90, &out);
    ASSERT_GT(size, 0u);
    dir.write("lossy.webp", std::string(reinterpret_cast<char*>(out), size));
    WebPFree(out);
    const Raster lossy = read_image(dir.file("lossy.webp"));
    ASSERT_EQ(lossy.width, 32);
    EXPECT_NEAR(lossy.pixel(28, 4)[0], 1.0f, 0.1f);
    EXPECT_NEAR(lossy.pixel(4, 15)[3], 1.0f, 0.02f);  // alpha is kept (losslessly by default)
    // The top row's alpha of 1/16 is stored as 16 of 255, well within the tolerance.
    EXPECT_NEAR(lossy.pixel(4, 0)[3], 1.0f / 16.0f, 0.02f);
}

// Every written depth of every format reads back as written, within what the depth can hold.
TEST(WrittenFiles, EachDepthReadsBack) {
    ScratchFolder dir;
    const Raster opaque = quadrants(24, 12, SampleDepth::F32);
    const Raster see_through = quadrants(24, 12, SampleDepth::F32, true);
    const struct {
        const char* name;
        OutputDepth depth;
        SampleDepth reads_as;
        // Integer depths allow half a step, such as 0.5/255, plus a little for float arithmetic.
        // The 0 for float TIFF demands equal values.
        float within;  // largest difference of any sample
        bool alpha;
    } cases[] = {
        {"a.tif", OutputDepth::U8, SampleDepth::U8, 0.5f / 255 + 1e-6f, true},
        {"b.tif", OutputDepth::U16, SampleDepth::U16, 0.5f / 65535 + 1e-7f, true},
        {"c.tif", OutputDepth::Float, SampleDepth::F32, 0.0f, true},
        {"d.webp", OutputDepth::U8, SampleDepth::U8, 0.5f / 255 + 1e-6f, true},
        {"f.png", OutputDepth::U16, SampleDepth::U16, 0.5f / 65535 + 1e-7f, true},
        {"g.exr", OutputDepth::Float, SampleDepth::F32, 1e-6f, true},
    };
    for (const auto& c : cases) {
        const Raster& source = c.alpha ? see_through : opaque;
        write_image(dir.file(c.name), source, c.depth);
        const Raster back = read_image(dir.file(c.name));
        EXPECT_EQ(back.depth, c.reads_as) << c.name;
        EXPECT_LE(max_difference(back, source), c.within) << c.name;
    }
    // Lossy files come back close on average, and a lower quality makes a smaller file.
    const Raster detail = noise(64, 64);
    for (const auto& [name, depth] : {std::pair{"q.jpg", OutputDepth::U8}, {"q.webp", OutputDepth::U8}}) {
        // The same grainy picture is written at both qualities, so only the quality can explain
        // the difference in size. A mean is compared because lossy coding may move single samples
        // far.
        WriteOptions high, low;
        high.quality = 95;
        low.quality = 10;
        write_image(dir.file(std::string("high") + name), detail, depth, high);
        write_image(dir.file(std::string("low") + name), detail, depth, low);
        EXPECT_LT(std::filesystem::file_size(dir.file(std::string("low") + name)),
                  std::filesystem::file_size(dir.file(std::string("high") + name)))
            << name;
        EXPECT_LT(mean_difference(read_image(dir.file(std::string("high") + name)), detail), 0.05f) << name;
    }
    write_image(dir.file("e.jpg"), opaque, OutputDepth::U8);
    EXPECT_LT(mean_difference(read_image(dir.file("e.jpg")), opaque), 0.03f);
}

TEST(WrittenFiles, TheFormatIsFoundByContentNotByName) {
    ScratchFolder dir;
    const Raster picture = quadrants(16, 8, SampleDepth::U8);
    write_image(dir.file("really.tif"), picture, OutputDepth::U8);
    // The file is written under its true extension first and renamed afterwards, so only its
    // content can still tell that it is a TIFF.
    std::filesystem::rename(dir.file("really.tif"), dir.file("named.png"));
    EXPECT_STREQ(detect_format(dir.file("named.png")).id, "tiff");
    // Exact equality holds because the picture was already rounded to 8-bit steps.
    EXPECT_EQ(read_image(dir.file("named.png")).rgba, picture.rgba);
    write_image(dir.file("j.jpg"), picture, OutputDepth::U8);
    std::filesystem::rename(dir.file("j.jpg"), dir.file("j.png"));
    EXPECT_STREQ(detect_format(dir.file("j.png")).id, "jpeg");
}

TEST(WrittenFiles, SettingsTextIsRecordedInEachFormat) {
    ScratchFolder dir;
    const Raster picture = quadrants(16, 8, SampleDepth::U8, true);
    // Long enough to need several JPEG comment markers, with the characters XML and JSON escape.
    std::string text = "{\"input\": \"caf\xC3\xA9 <&> 'x'.png\", \"pad\": \"";
    // A JPEG comment segment holds at most 65533 bytes, as its 16-bit length counts its own two
    // bytes. This text therefore needs at least two, which the reader must join in order.
    text += std::string(70000, 'p') + "\"}";
    WriteOptions with;
    with.settings = text;
    for (const auto& [name, depth] : {std::pair{"s.png", OutputDepth::U8}, {"s.exr", OutputDepth::Half},
                                      {"s.jpg", OutputDepth::U8}, {"s.tif", OutputDepth::U16},
                                      {"s.webp", OutputDepth::U8}}) {
        write_image(dir.file(name), picture, depth, with);
        EXPECT_EQ(read_image_settings(dir.file(name)), text) << name;
        // Writing again without settings replaces the whole file. The old text must be gone, and
        // reading a file that has none gives an empty string, not an error.
        write_image(dir.file(name), picture, depth);
        EXPECT_EQ(read_image_settings(dir.file(name)), "") << name;
    }
}

TEST(WrittenFiles, AStopDuringWritingLeavesNothing) {
    ScratchFolder dir;
    WriteOptions stop;
    // Asks to stop at the very first check, so no write can finish.
    stop.abort = [] { return true; };
    for (const auto& [name, depth] : {std::pair{"x.png", OutputDepth::U8}, {"x.tif", OutputDepth::Float}}) {
        EXPECT_THROW(write_image(dir.file(name), quadrants(8, 8), depth, stop), WriteInterrupted) << name;
    }
    // The target already exists here, and its bytes need not be an image. A stopped write must
    // leave them as they were.
    dir.write("kept.png", "earlier");
    EXPECT_THROW(write_image(dir.file("kept.png"), quadrants(8, 8), OutputDepth::U8, stop), WriteInterrupted);
    EXPECT_EQ(dir.read("kept.png"), "earlier");
    // The listing covers the earlier attempts too, as they share the folder: neither x.png, x.tif
    // nor any temporary file may remain.
    EXPECT_EQ(dir.listing(), std::vector<std::string>{"kept.png"});
}

// An empty word lets the source's depth choose: float stays float in TIFF but falls to 8 bits in
// JPEG. A given word wins over the source, as 8 does over a 16-bit one.
TEST(WrittenFiles, DepthWordsFollowTheFormat) {
    EXPECT_EQ(output_depth_for(format_named("tiff"), "", SampleDepth::U16), OutputDepth::U16);
    EXPECT_EQ(output_depth_for(format_named("tiff"), "", SampleDepth::F32), OutputDepth::Float);
    EXPECT_EQ(output_depth_for(format_named("tiff"), "float", SampleDepth::U8), OutputDepth::Float);
    EXPECT_EQ(output_depth_for(format_named("jpeg"), "", SampleDepth::F32), OutputDepth::U8);
    EXPECT_EQ(output_depth_for(format_named("webp"), "8", SampleDepth::U16), OutputDepth::U8);
    const struct {
        const char* format;
        const char* word;
        // Matched as a part of the message, so some rows give only the list of depths that the
        // format stores.
        const char* says;
    } refused[] = {
        {"exr", "16", "--depth \"16\" is not an OpenEXR depth (OpenEXR stores half or float)"},
        {"exr", "32", "OpenEXR stores half or float"},
        {"jpeg", "16", "--depth \"16\" is not a JPEG depth (JPEG stores 8 only)"},
        {"webp", "float", "WebP stores 8 only"},
        {"tiff", "half", "TIFF stores 8, 16 or float"},
    };
    for (const auto& r : refused) {
        try {
            // A word that is valid for one format is refused for another: `half` suits OpenEXR but
            // not TIFF. Reaching the next line means that nothing was thrown, which fails the
            // test.
            output_depth_for(format_named(r.format), r.word, SampleDepth::U8);
            ADD_FAILURE() << r.word << " accepted";
        } catch (const ImageError& e) {
            EXPECT_THAT(e.what(), HasSubstr(r.says));
        }
    }
}
