// OpenEXR through the OpenEXR library. The format stores colour premultiplied by alpha; the host works with
// straight alpha.
#include "imageio/codec_util.h"

#include "frontend/output_file.h"

#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfIO.h>
#include <ImfInputFile.h>
#include <ImfOutputFile.h>
#include <ImfPartType.h>
#include <ImfPixelType.h>
#include <ImfStringAttribute.h>
#include <half.h>

#include <Iex.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <vector>

namespace dwcli {

extern const ImageFormat kExrFormat;

namespace {

constexpr char kSettingsKey[] = "dotwright";

// OpenEXR sizes its tables from the header while it opens a file; this makes it refuse absurd windows and
// tiles there, before the size is ours to check.
void limit_exr_headers() {
    static const bool once = [] {
        Imf::Header::setMaxImageSize(65536, 65536);
        Imf::Header::setMaxTileSize(65536, 65536);
        return true;
    }();
    (void)once;
}

// OpenEXR takes each header attribute's size from the file and allocates that much before reading it: a few
// hundred bytes that claim a 2 GB text attribute would cost seconds and gigabytes. The attributes are walked
// here first (for each part of a multi-part file), and one larger than what is left of the file is refused.
void check_exr_attributes(std::FILE* f, const std::string& path, long* header_end) {
    *header_end = -1;
    std::fseek(f, 0, SEEK_END);
    const long end = std::ftell(f);
    std::fseek(f, 4, SEEK_SET);
    unsigned char version[4] = {};
    if (std::fread(version, 1, 4, f) != 4) return;  // OpenEXR says what is wrong
    const bool multipart = (version[1] & 0x10) != 0;
    // A zero-terminated name of at most 255 bytes; empty at the end of a header (or of the headers).
    const auto read_name = [&](std::string& name) {
        name.clear();
        for (int c = std::fgetc(f); c != 0; c = std::fgetc(f)) {
            if (c == EOF || name.size() > 255) return false;
            name += char(c);
        }
        return true;
    };
    const auto le32 = [](const unsigned char* b) {
        return std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 | std::uint32_t(b[3]) << 24;
    };
    std::string name, type;
    bool header_start = true;
    for (;;) {
        if (!read_name(name)) return;
        if (name.empty()) {
            // The header ends; in a multi-part file another follows unless this one is empty.
            if (!multipart) *header_end = std::ftell(f);
            if (!multipart || header_start) return;
            header_start = true;
            continue;
        }
        header_start = false;
        unsigned char size_bytes[4];
        if (!read_name(type) || std::fread(size_bytes, 1, 4, f) != 4) return;
        const long size = long(std::int32_t(le32(size_bytes)));
        if (size < 0 || size > end - std::ftell(f))
            throw ImageError(path + ": damaged OpenEXR header (the attribute \"" + name + "\" claims " +
                             std::to_string(size) + " bytes, more than the file holds)");
        // OpenEXR reads a channel list, a preview and the fixed-size types by their content, not by the
        // size given: follow it the same way, or the walk and the library part ways on a damaged file.
        if (type == "chlist") {
            for (;;) {
                if (!read_name(name)) return;
                if (name.empty()) break;
                if (std::fseek(f, 16, SEEK_CUR) != 0) return;
            }
            continue;
        }
        if (type == "preview") {
            unsigned char wh[8];
            if (std::fread(wh, 1, 8, f) != 8) return;
            const std::uint64_t bytes = std::uint64_t(le32(wh)) * le32(wh + 4) * 4;
            if (bytes > std::uint64_t(end - std::ftell(f)))
                throw ImageError(path + ": damaged OpenEXR header (its preview image claims " + std::to_string(bytes) +
                                 " bytes, more than the file holds)");
            std::fseek(f, long(bytes), SEEK_CUR);
            continue;
        }
        static const struct {
            const char* type;
            long bytes;
        } fixed[] = {{"box2i", 16},   {"box2f", 16},          {"int", 4},       {"float", 4},   {"double", 8},
                     {"compression", 1}, {"lineOrder", 1},  {"envmap", 1},    {"deepImageState", 1},
                     {"v2i", 8},      {"v2f", 8},             {"v2d", 16},      {"v3i", 12},    {"v3f", 12},
                     {"v3d", 24},     {"m33f", 36},           {"m33d", 72},     {"m44f", 64},   {"m44d", 128},
                     {"rational", 8}, {"timecode", 8},        {"keycode", 28},  {"tiledesc", 9},
                     {"chromaticities", 32}};
        long skip = size;
        for (const auto& t : fixed)
            if (type == t.type) skip = t.bytes;
        std::fseek(f, skip, SEEK_CUR);
    }
}

// OpenEXR unpacks a zip-compressed chunk of scan lines that holds fewer bytes than its lines need without
// saying so, and fills the rest of those lines from memory it never wrote: a damaged file would give pixels
// that change from one read to the next. The chunks of a single-part scan-line file are unpacked here first,
// and one that does not unpack to exactly its lines' bytes is refused. `table` is where the chunk offsets
// begin (just after the header).
void check_exr_zip_chunks(std::FILE* f, const Imf::Header& header, long table, const std::string& path) {
    const Imf::Compression compression = header.compression();
    if (compression != Imf::ZIPS_COMPRESSION && compression != Imf::ZIP_COMPRESSION) return;
    if (table < 0 || header.hasTileDescription() || (header.hasType() && header.type() != Imf::SCANLINEIMAGE))
        return;
    const Imath::Box2i dw = header.dataWindow();
    const long width = long(dw.max.x) - dw.min.x + 1, height = long(dw.max.y) - dw.min.y + 1;
    if (width <= 0 || height <= 0 || width > 65536 || height > 65536) return;  // refused elsewhere
    std::uint64_t line_bytes = 0;
    for (auto c = header.channels().begin(); c != header.channels().end(); ++c) {
        if (c.channel().xSampling != 1 || c.channel().ySampling != 1) return;
        line_bytes += std::uint64_t(width) * (c.channel().type == Imf::HALF ? 2 : 4);
    }
    const long lines = compression == Imf::ZIPS_COMPRESSION ? 1 : 16;
    const long chunks = (height + lines - 1) / lines;
    std::fseek(f, 0, SEEK_END);
    const long end = std::ftell(f);
    std::vector<std::uint64_t> offsets(static_cast<std::size_t>(chunks));
    std::fseek(f, table, SEEK_SET);
    for (std::uint64_t& o : offsets) {
        unsigned char b[8];
        if (std::fread(b, 1, 8, f) != 8) return;  // OpenEXR says what is wrong
        o = 0;
        for (int i = 7; i >= 0; --i) o = o << 8 | b[i];
    }
    std::vector<unsigned char> packed, lines_out;
    for (long k = 0; k < chunks; ++k) {
        unsigned char b[8];
        if (offsets[std::size_t(k)] > std::uint64_t(end) - 8 ||
            std::fseek(f, long(offsets[std::size_t(k)]), SEEK_SET) != 0 || std::fread(b, 1, 8, f) != 8)
            return;  // OpenEXR says what is wrong
        const std::int32_t y = std::int32_t(std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 |
                                            std::uint32_t(b[2]) << 16 | std::uint32_t(b[3]) << 24);
        const std::int32_t size = std::int32_t(std::uint32_t(b[4]) | std::uint32_t(b[5]) << 8 |
                                               std::uint32_t(b[6]) << 16 | std::uint32_t(b[7]) << 24);
        if (y < dw.min.y || y > dw.max.y || size <= 0 || long(size) > end - std::ftell(f)) return;
        const long first = long(y), last = std::min(first + lines, long(dw.max.y) + 1);
        const std::uint64_t want = line_bytes * std::uint64_t(last - first);
        if (std::uint64_t(size) >= want) continue;  // stored as it is
        packed.resize(std::size_t(size));
        lines_out.resize(std::size_t(want));
        if (std::fread(packed.data(), 1, packed.size(), f) != packed.size()) return;
        uLongf got = uLongf(want);
        if (::uncompress(lines_out.data(), &got, packed.data(), uLong(packed.size())) != Z_OK || got != want)
            throw ImageError(path + ": damaged OpenEXR pixel data (the chunk of lines from " + std::to_string(y) +
                             " does not unpack to the " + std::to_string(want) + " bytes its lines hold)");
    }
}

// The OpenEXR library reads through this stream from the source's stdio stream.
class SourceStream : public Imf::IStream {
  public:
    SourceStream(std::FILE* f, const std::string& name) : Imf::IStream(name.c_str()), f_(f) {
        const off_t at = ::ftello(f_);
        if (::fseeko(f_, 0, SEEK_END) == 0) size_ = ::ftello(f_);
        ::fseeko(f_, at, SEEK_SET);
    }
    bool read(char c[], int n) override {
        const std::size_t got = std::fread(c, 1, std::size_t(n), f_);
        if (got != std::size_t(n)) {
            if (std::ferror(f_)) throw Iex::IoExc("cannot read (" + errno_text() + ")");
            throw Iex::InputExc("the file ends early (" + std::to_string(got) + " of " + std::to_string(n) +
                                " bytes read)");
        }
        return true;
    }
    std::uint64_t tellg() override { return std::uint64_t(::ftello(f_)); }
    // A position past the end is refused here, the same for a file and for bytes in memory: a file lets the
    // seek happen and then fails the read in ways of its own (near 2^63 the system refuses the read itself).
    void seekg(std::uint64_t pos) override {
        if (size_ >= 0 && pos > std::uint64_t(size_))
            throw Iex::InputExc("the file ends early (a read at byte " + std::to_string(pos) + " of " +
                                std::to_string(size_) + ")");
        if (::fseeko(f_, off_t(pos), SEEK_SET) != 0) throw Iex::IoExc("cannot seek (" + errno_text() + ")");
    }
    void clear() override { std::clearerr(f_); }

  private:
    std::FILE* f_;
    off_t size_ = -1;  // bytes in the source (-1: unknown)
};

// An OpenEXR file opened from a source, its header attributes walked first.
struct ExrInput {
    FilePtr file;
    std::unique_ptr<SourceStream> stream;
    std::unique_ptr<Imf::InputFile> input;
    long header_end = -1;  // where a single-part file's header ends (-1: not known)

    // Throws ImageError for what the walk refuses; the OpenEXR library's own errors pass on.
    explicit ExrInput(const ImageSource& source) : file(source.open()) {
        limit_exr_headers();
        check_exr_attributes(file.get(), source.name(), &header_end);
        std::rewind(file.get());
        stream = std::make_unique<SourceStream>(file.get(), source.name());
        input = std::make_unique<Imf::InputFile>(*stream);
    }
};

ImageHeader exr_header(const ImageSource& source) {
    const std::string& path = source.name();
    long w = 0, h = 0;
    bool halves = true;
    try {
        ExrInput exr(source);
        const Imath::Box2i dw = exr.input->header().dataWindow();
        w = long(dw.max.x) - dw.min.x + 1;
        h = long(dw.max.y) - dw.min.y + 1;
        const Imf::ChannelList& channels = exr.input->header().channels();
        for (auto c = channels.begin(); c != channels.end(); ++c) halves = halves && c.channel().type == Imf::HALF;
        halves = halves && channels.begin() != channels.end();
    } catch (const CliError&) {
        throw;
    } catch (const std::exception& e) {
        throw ImageError(path + ": " + e.what());
    }
    if (w <= 0 || h <= 0 || w > 65536 || h > 65536)
        throw ImageError(path + ": unsupported image size " + std::to_string(w) + " x " + std::to_string(h));
    check_pixel_limit(path, std::uint64_t(w), std::uint64_t(h));
    return {&kExrFormat, int(w), int(h), SampleDepth::F32, halves};
}

Raster read_exr(const ImageSource& source) {
    const std::string& path = source.name();
    try {
        ExrInput exr(source);
        Imf::InputFile& file = *exr.input;
        const Imath::Box2i dw = file.header().dataWindow();
        const long w = long(dw.max.x) - dw.min.x + 1;
        const long h = long(dw.max.y) - dw.min.y + 1;
        if (w <= 0 || h <= 0 || w > 65536 || h > 65536)
            throw ImageError(path + ": unsupported image size " + std::to_string(w) + " x " +
                             std::to_string(h));
        check_pixel_limit(path, std::uint64_t(w), std::uint64_t(h));
        const Imf::ChannelList& channels = file.header().channels();
        const bool rgb = channels.findChannel("R") && channels.findChannel("G") && channels.findChannel("B");
        const bool grey = !rgb && channels.findChannel("Y");
        if (!rgb && !grey) throw ImageError(path + ": no R, G, B (or Y) channels");
        const bool has_alpha = channels.findChannel("A") != nullptr;

        Raster out(int(w), int(h), SampleDepth::F32);
        const std::size_t xs = 4 * sizeof(float), ys = xs * std::size_t(w);
        // The frame buffer is addressed by data-window coordinates. The origin it implies may lie far outside
        // the raster (a window starting at a large offset), so it is computed on integers: pointer arithmetic
        // outside the array would be undefined; OpenEXR adds the offsets back before it writes.
        char* base = reinterpret_cast<char*>(reinterpret_cast<std::uintptr_t>(out.rgba.data()) -
                                             std::uintptr_t(std::ptrdiff_t(dw.min.x) * std::ptrdiff_t(xs)) -
                                             std::uintptr_t(std::ptrdiff_t(dw.min.y) * std::ptrdiff_t(ys)));
        Imf::FrameBuffer fb;
        const char* names[3] = {"R", "G", "B"};
        for (int c = 0; c < 3; ++c)
            fb.insert(grey ? "Y" : names[c],
                      Imf::Slice(Imf::FLOAT, base + c * sizeof(float), xs, ys, 1, 1, 0.0));
        fb.insert("A", Imf::Slice(Imf::FLOAT, base + 3 * sizeof(float), xs, ys, 1, 1, 1.0));
        file.setFrameBuffer(fb);
        {
            // The chunks are checked on the stream OpenEXR reads, which is put back where it was.
            const off_t at = ::ftello(exr.file.get());
            check_exr_zip_chunks(exr.file.get(), file.header(), exr.header_end, path);
            ::fseeko(exr.file.get(), at, SEEK_SET);
        }
        file.readPixels(dw.min.y, dw.max.y);
        if (has_alpha) {
            for (std::size_t i = 0; i < out.rgba.size(); i += 4) {
                const float a = out.rgba[i + 3];
                if (a > 0.0f && a != 1.0f)
                    for (int c = 0; c < 3; ++c) out.rgba[i + c] /= a;
            }
        }
        return out;
    } catch (const CliError&) {
        throw;
    } catch (const std::bad_alloc&) {
        throw OutOfMemory("not enough memory to decode " + path);
    } catch (const std::exception& e) {
        throw ImageError(path + ": " + e.what());
    }
}

// The OpenEXR library writes through this stream into the file already opened, under the output's name.
class ExrStream : public Imf::OStream {
  public:
    explicit ExrStream(OutputFile& out) : Imf::OStream(out.path().c_str()), out_(out) {}
    void write(const char c[], int n) override {
        if (!out_.write(c, std::size_t(n))) throw std::runtime_error("cannot write");
    }
    std::uint64_t tellp() override { return out_.position(); }
    void seekp(std::uint64_t pos) override { out_.seek(pos); }

  private:
    OutputFile& out_;
};

void write_exr_file(OutputFile& out, const Raster& image, bool half_depth,
                           const std::string& settings) {
    const std::size_t n = std::size_t(image.width) * image.height;
    std::vector<float> premul(image.rgba);
    for (std::size_t i = 0; i < n; ++i) {
        float* p = premul.data() + i * 4;
        for (int c = 0; c < 3; ++c) p[c] *= p[3];
    }
    try {
        Imf::Header header(image.width, image.height);
        const Imf::PixelType type = half_depth ? Imf::HALF : Imf::FLOAT;
        const char* names[4] = {"R", "G", "B", "A"};
        for (const char* name : names) header.channels().insert(name, Imf::Channel(type));
        if (!settings.empty()) header.insert(kSettingsKey, Imf::StringAttribute(settings));
        Imf::FrameBuffer fb;
        std::vector<half> halves;
        if (half_depth) {
            halves.resize(n * 4);
            for (std::size_t i = 0; i < n * 4; ++i) halves[i] = half(premul[i]);
            for (int c = 0; c < 4; ++c)
                fb.insert(names[c], Imf::Slice(Imf::HALF, reinterpret_cast<char*>(halves.data() + c),
                                               4 * sizeof(half), 4 * sizeof(half) * image.width));
        } else {
            for (int c = 0; c < 4; ++c)
                fb.insert(names[c], Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(premul.data() + c),
                                               4 * sizeof(float), 4 * sizeof(float) * image.width));
        }
        ExrStream stream(out);
        Imf::OutputFile file(stream, header);
        file.setFrameBuffer(fb);
        // In slices, so that a stop does not wait for the whole image.
        for (int y = 0; y < image.height; y += 64) {
            if (out.stopped()) out.fail("");
            file.writePixels(std::min(64, image.height - y));
        }
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const CliError&) {
        throw;
    } catch (const std::exception& e) {
        out.fail(e.what());
    }
    // The library writes the table of line offsets when it closes the file.
    if (out.failed()) out.fail("cannot write");
}

std::string exr_settings(const ImageSource& source) {
    const std::string& path = source.name();
    try {
        ExrInput exr(source);
        const auto* attribute = exr.input->header().findTypedAttribute<Imf::StringAttribute>(kSettingsKey);
        return attribute ? attribute->value() : std::string();
    } catch (const CliError&) {
        throw;
    } catch (const std::exception& e) {
        throw ImageError(path + ": " + e.what());
    }
}

void write_exr(OutputFile& out, const Raster& image, OutputDepth depth, const WriteOptions& options) {
    write_exr_file(out, image, depth == OutputDepth::Half, options.settings);
}

bool is_exr(const std::uint8_t* head, std::size_t size) {
    return codec::holds(head, size, "\x76\x2f\x31\x01", 4);
}

constexpr const char* kNames[] = {"exr", "openexr"};
constexpr const char* kExtensions[] = {".exr"};
constexpr OutputDepth kDepths[] = {OutputDepth::Half, OutputDepth::Float};

}  // namespace

const ImageFormat kExrFormat = {
    .id = "exr",
    .name = "OpenEXR",
    .names = kNames,
    .extensions = kExtensions,
    .probe = is_exr,
    .header = exr_header,
    .settings = exr_settings,
    .read = read_exr,
    .read_rows = nullptr,
    .depths = kDepths,
    // Integer renders as half, float renders as float.
    .default_depth = {OutputDepth::Half, OutputDepth::Half, OutputDepth::Float},
    .takes_quality = false,
    // The writer makes a premultiplied float copy (16 bytes a pixel) and, at half, its samples (8 more).
    .writer_bytes_per_pixel = 24,
    .write = write_exr,
    .write_rows = nullptr,
};

}  // namespace dwcli
