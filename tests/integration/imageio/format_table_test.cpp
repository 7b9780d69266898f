// The table of formats: every row reads its files the same from the path and from the bytes in memory,
// its probe claims its own first bytes and no other row's, and lookups by extension and name find it.
#include "imageio/image_io.h"

#include "scratch_folder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>

using namespace dwcli;
using ::testing::HasSubstr;

namespace {

// Colour that differs across the picture and an alpha that is not everywhere opaque, so that a swapped
// channel, a lost row or a dropped alpha shows.
Raster picture(int w, int h) {
    Raster r(w, h, SampleDepth::U8);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float* p = r.pixel(x, y);
            p[0] = float(x) / float(w - 1);
            p[1] = float(y) / float(h - 1);
            p[2] = (x + y) % 2 ? 1.0f : 0.25f;
            p[3] = x == 0 ? 0.5f : 1.0f;
            for (int c = 0; c < 4; ++c) p[c] = std::round(p[c] * 255.0f) / 255.0f;
        }
    return r;
}

// What one read of a source gave, or the error's words.
struct Read {
    std::string error;
    int width = 0, height = 0;
    SampleDepth depth = SampleDepth::U8;
    const ImageFormat* format = nullptr;
    std::vector<float> rgba;
    std::vector<std::uint8_t> host;
    std::string settings;
};

Read read_everything(const ImageSource& source) {
    Read r;
    try {
        const ImageHeader h = read_image_header(source);
        r.format = h.format;
        const Raster image = read_image(source);
        r.width = image.width;
        r.height = image.height;
        r.depth = image.depth;
        r.rgba = image.rgba;
        const dwhost::Image host = read_host_image(source);
        r.host.assign(host.data.begin(), host.data.end());
        r.settings = read_image_settings(source);
    } catch (const ImageError& e) {
        r.error = e.what();
    }
    return r;
}

void expect_same(const Read& file, const Read& memory, const std::string& what) {
    EXPECT_EQ(file.error, memory.error) << what;
    EXPECT_EQ(file.format, memory.format) << what;
    EXPECT_EQ(file.width, memory.width) << what;
    EXPECT_EQ(file.height, memory.height) << what;
    EXPECT_EQ(file.depth, memory.depth) << what;
    EXPECT_TRUE(file.rgba == memory.rgba) << what << ": the pixels differ";
    EXPECT_TRUE(file.host == memory.host) << what << ": the host's pixels differ";
    EXPECT_EQ(file.settings, memory.settings) << what;
}

}  // namespace

TEST(FormatTable, EveryFormatReadsTheSameFromItsPathAndFromItsBytes) {
    ScratchFolder dir;
    const Raster source = picture(7, 5);
    WriteOptions options;
    options.settings = R"({"dotwright":{"version":1},"note":"<&>"})";
    for (const ImageFormat* format : image_formats()) {
        for (const OutputDepth depth : format->depths) {
            const std::string name =
                std::string("p-") + output_depth_word(depth) + format->extensions.front();
            write_image(dir.file(name), source, depth, options);
            const std::string bytes = dir.read(name);
            const Read file = read_everything(dir.file(name));
            ASSERT_EQ(file.error, "") << name;
            EXPECT_EQ(file.format, format) << name;
            EXPECT_EQ(file.width, 7) << name;
            EXPECT_EQ(file.settings, options.settings) << name;
            // Under the file's own name, messages and all are the same.
            expect_same(file, read_everything(ImageSource::memory(bytes, dir.file(name))), name);

            // A file cut short fails the same way from both, naming what it was given.
            const std::string cut = bytes.substr(0, bytes.size() * 2 / 3);
            const std::string cut_name = "cut" + name;
            dir.write(cut_name, cut);
            const Read cut_file = read_everything(dir.file(cut_name));
            EXPECT_NE(cut_file.error, "") << cut_name;
            expect_same(cut_file, read_everything(ImageSource::memory(cut, dir.file(cut_name))), cut_name);
            const Read upload = read_everything(ImageSource::memory(cut, "upload"));
            EXPECT_EQ(upload.error.rfind("upload: ", 0), 0u) << upload.error;
        }
    }
}

// Readers seek past the end of damaged files: bytes in memory allow it as a file does, so both fail alike.
TEST(FormatTable, ASeekPastTheEndFailsTheSameFromMemoryAsFromTheFile) {
    ScratchFolder dir;
    // A TIFF header whose first directory lies far beyond the end.
    const std::string tiff("II*\0\0\0\x10\0", 8);
    dir.write("far.tif", tiff);
    const Read file = read_everything(dir.file("far.tif"));
    EXPECT_NE(file.error, "");
    expect_same(file, read_everything(ImageSource::memory(tiff, dir.file("far.tif"))), "far.tif");
}

TEST(FormatTable, TheProbeClaimsEachFormatsFirstBytesForItsOwnRowOnly) {
    ScratchFolder dir;
    for (const ImageFormat* format : image_formats()) {
        const std::string name = std::string("probe") + format->extensions.front();
        write_image(dir.file(name), picture(4, 4), format->depths.front());
        const std::string bytes = dir.read(name);
        const auto* head = reinterpret_cast<const std::uint8_t*>(bytes.data());
        EXPECT_EQ(probe_format(head, bytes.size()), format) << name;
        EXPECT_EQ(probe_format(head, kProbeBytes), format)
            << name << ": the probe needs no more than it is shown";
        for (const ImageFormat* other : image_formats()) {
            if (other != format) {
                EXPECT_FALSE(other->probe(head, kProbeBytes)) << other->id << " claims " << name;
            }
        }
        // Named as another format, the content decides.
        const ImageFormat* other = image_formats()[0] == format ? image_formats()[1] : image_formats()[0];
        dir.write(std::string("named") + other->extensions.front(), bytes);
        EXPECT_EQ(&detect_format(dir.file(std::string("named") + other->extensions.front())), format) << name;
    }
}

TEST(FormatTable, UnknownOrEmptyBytesAreRefusedNamingTheSource) {
    const struct {
        std::string bytes;
        const char* message;
    } cases[] = {
        {"GIF89a\x01\0\x01\0\0\0\0;",
         "drawing.gif: not an image file that dotwright reads (PNG, OpenEXR, JPEG, TIFF or WebP)"},
        {"BM", "drawing.gif: not an image file that dotwright reads (PNG, OpenEXR, JPEG, TIFF or WebP)"},
        // The first bytes of a signature are not the signature.
        {"\x89PNG\r\n", "drawing.gif: not an image file that dotwright reads"},
        {"RIFF\0\0\0\0WAVE", "drawing.gif: not an image file that dotwright reads"},
        {"", "drawing.gif: the file is empty"},
    };
    for (const auto& c : cases) {
        const ImageSource source = ImageSource::memory(c.bytes, "drawing.gif");
        EXPECT_EQ(probe_format(reinterpret_cast<const std::uint8_t*>(c.bytes.data()), c.bytes.size()),
                  nullptr);
        try {
            read_image(source);
            ADD_FAILURE() << c.message;
        } catch (const ImageError& e) {
            EXPECT_THAT(e.what(), HasSubstr(c.message));
        }
    }
}

TEST(FormatTable, LookupsByExtensionAndNameFindTheRowAndRefuseOthers) {
    const struct {
        const char* path;
        const char* id;
    } by_path[] = {{"a.png", "png"},  {"b.EXR", "exr"},   {"c.jpg", "jpeg"},       {"d.JPEG", "jpeg"},
                   {"e.tif", "tiff"}, {"f.Tiff", "tiff"}, {"dir.x/g.webp", "webp"}};
    for (const auto& c : by_path) EXPECT_STREQ(format_for_path(c.path).id, c.id) << c.path;
    EXPECT_THROW(
        {
            try {
                format_for_path("h.gif");
            } catch (const ImageError& e) {
                EXPECT_STREQ(e.what(),
                             "h.gif: unsupported image type \".gif\" (use .png, .exr, .jpg, .tif or .webp)");
                throw;
            }
        },
        ImageError);
    for (const char* name : {"png", "PNG", "exr", "OpenEXR", "jpg", "jpeg", "tif", "tiff", "WebP"})
        EXPECT_NO_THROW(format_named(name)) << name;
    EXPECT_STREQ(format_named("jpg").id, "jpeg");
    EXPECT_THROW(format_named("gif"), ImageError);
}

// What a new row must hold for the rest of the project to use it without knowing it.
TEST(FormatTable, EveryRowIsCompleteAndDistinct) {
    std::set<std::string> ids, names, extensions;
    for (const ImageFormat* f : image_formats()) {
        EXPECT_TRUE(ids.insert(f->id).second) << f->id;
        EXPECT_TRUE(f->probe && f->header && f->settings && f->read && f->write) << f->id;
        EXPECT_FALSE(f->depths.empty()) << f->id;
        for (const OutputDepth d : f->default_depth)
            EXPECT_NE(std::find(f->depths.begin(), f->depths.end(), d), f->depths.end())
                << f->id << ": a default depth it does not write";
        EXPECT_NE(std::find(f->names.begin(), f->names.end(), std::string(f->id)), f->names.end()) << f->id;
        for (const char* n : f->names) EXPECT_TRUE(names.insert(n).second) << n << " names two formats";
        for (const char* e : f->extensions) {
            EXPECT_EQ(e[0], '.') << e;
            EXPECT_TRUE(extensions.insert(e).second) << e << " belongs to two formats";
        }
    }
}
