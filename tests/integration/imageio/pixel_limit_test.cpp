// The pixel limit in every reader: an image one pixel above it is refused by the header reader and by the
// full reader with the file, its size and the limit named; at the limit both read it, and the header
// reports the size and depth the pixels come out with.
#include "imageio/image_io.h"

#include "frontend/test_card.h"

#include "host/dotwright_host.h"

#include "scratch_folder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace dwcli;
using ::testing::HasSubstr;

namespace {

// Restores the process's limit when a test ends, whatever it set.
struct LimitGuard {
    // This sets the default, not the value in force before the test. Being a destructor, it also
    // runs when an assertion returns early or an exception escapes.
    ~LimitGuard() { set_pixel_limit(kDefaultPixelLimit); }
};

}  // namespace

TEST(PixelLimit, EveryReaderRefusesAboveTheLimitAndReadsAtIt) {
    ScratchFolder dir;
    LimitGuard guard;
    // The card has 96 * 64 = 6144 pixels and is made before the limit is lowered, since card
    // making obeys the limit as well.
    const Raster card = make_test_card(96, 64, SampleDepth::U16);
    const struct {
        const char* name;
        OutputDepth depth;
        // The depth after reading can differ from the depth written: half comes back as F32,
        // because rasters have no half depth of their own here.
        SampleDepth read_as;
    } files[] = {
        {"card8.png", OutputDepth::U8, SampleDepth::U8},      {"card16.png", OutputDepth::U16, SampleDepth::U16},
        {"card.exr", OutputDepth::Half, SampleDepth::F32},   {"card.jpg", OutputDepth::U8, SampleDepth::U8},
        {"card8.tif", OutputDepth::U8, SampleDepth::U8},     {"card16.tif", OutputDepth::U16, SampleDepth::U16},
        {"cardf.tif", OutputDepth::Float, SampleDepth::F32}, {"card.webp", OutputDepth::U8, SampleDepth::U8},
    };
    for (const auto& f : files) {
        const std::string path = dir.file(f.name);
        write_image(path, card, f.depth);
        // Both readers must give this same sentence, so it is built once, with the limit of 6143
        // set just below.
        const std::string refused = path + ": 96 x 64 is 6144 pixels, more than the limit of 6143 pixels";

        set_pixel_limit(96 * 64 - 1);
        try {
            read_image_header(path);
            ADD_FAILURE() << f.name << ": the header reader took an image above the limit";
        } catch (const ImageError& e) {
            EXPECT_THAT(e.what(), HasSubstr(refused)) << f.name;
        }
        try {
            read_image(path);
            ADD_FAILURE() << f.name << ": the reader took an image above the limit";
        } catch (const ImageError& e) {
            EXPECT_THAT(e.what(), HasSubstr(refused)) << f.name;
        }

        // Exactly at the limit is allowed. The value also stays in force while the next file of
        // the loop is written, so it must not be left at 6143.
        set_pixel_limit(96 * 64);
        const ImageHeader header = read_image_header(path);
        const Raster image = read_image(path);
        // Formats are compared by address, so the header must point at the same format object that
        // detect_format returns.
        EXPECT_EQ(header.format, &detect_format(path)) << f.name;
        EXPECT_EQ(header.width, 96) << f.name;
        EXPECT_EQ(header.height, 64) << f.name;
        EXPECT_EQ(header.depth, f.read_as) << f.name;
        EXPECT_EQ(image.depth, header.depth) << f.name;
        EXPECT_EQ(image.width, header.width) << f.name;
    }
}

TEST(PixelLimit, TheTestCardIsHeldToTheLimit) {
    LimitGuard guard;
    set_pixel_limit(1000);
    try {
        make_test_card(40, 30, SampleDepth::U8);
        ADD_FAILURE() << "a 1200-pixel card was made under a 1000-pixel limit";
    } catch (const ImageError& e) {
        EXPECT_THAT(e.what(), HasSubstr("test card: 40 x 30 is 1200 pixels, more than the limit of 1000 pixels"));
    }
    // 40 x 25 is exactly 1000 pixels and passes, with four floats for each pixel.
    EXPECT_EQ(make_test_card(40, 25, SampleDepth::U8).rgba.size(), 40u * 25 * 4);
}

TEST(MemoryText, SizesAsTheSentencesGiveThem) {
    // Units are decimal: 4294967296 bytes is 4.3 GB, not 4 GB. 999999 moves up to 1.0 MB where
    // plain rounding would give 1000 KB.
    const struct {
        std::uint64_t bytes;
        const char* text;
    } cases[] = {{512, "512 bytes"},         {64'000, "64 KB"},          {1'600'000'000, "1.6 GB"},
                 {4'294'967'296, "4.3 GB"}, {25'000'000'000, "25 GB"}, {999'999, "1.0 MB"}};
    for (const auto& c : cases) EXPECT_EQ(dwhost::memory_size_text(c.bytes), c.text) << c.bytes;
    // At 16 bytes a pixel the frame takes 2^32 bytes, one more than 32 bits can hold, so the ull
    // suffix keeps the product from overflowing.
    EXPECT_EQ(dwhost::out_of_memory_text(16384, 16384, "float", 16384ull * 16384 * 16),
              "not enough memory for a 16384 × 16384 float frame (4.3 GB)");
}
