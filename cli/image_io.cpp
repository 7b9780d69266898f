/*
 * Reads and writes pictures as float RGBA with straight alpha, handling PNG and OpenEXR itself and
 * passing JPEG, TIFF and WebP to the codec functions. Reading goes by content: detect_format looks
 * at the first bytes and the matching decoder runs. Writing goes by name: check_write holds the
 * output's extension against the requested depth, an encoder fills the OutputFile, and
 * encode_and_commit commits it only after the encoder has returned. For PNG and OpenEXR, the
 * lengths a file claims are checked against its real size before the library reads it.
 */
#include "cli/image_io.h"

#include "cli/image_codecs.h"

#include "frontend/output_file.h"

#include "host/dotwright_host.h"

#include <png.h>

#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfInputFile.h>
#include <ImfOutputFile.h>
#include <ImfPixelType.h>
#include <ImfStringAttribute.h>
#include <half.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <unistd.h>

namespace dwcli {

namespace fs = std::filesystem;

static std::string lower(std::string s) {
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char can hold for bytes above 127.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

const char* format_name(FileFormat format) {
    // Without a default case a compiler can point out an enumerator added later but not named
    // here; the "?" is reached only by a value outside the enumeration.
    switch (format) {
        case FileFormat::Png:
            return "PNG";
        case FileFormat::Exr:
            return "OpenEXR";
        case FileFormat::Jpeg:
            return "JPEG";
        case FileFormat::Tiff:
            return "TIFF";
        case FileFormat::Webp:
            return "WebP";
    }
    return "?";
}

const char* output_depth_name(OutputDepth depth) {
    switch (depth) {
        case OutputDepth::Png8:
        case OutputDepth::Jpeg8:
        case OutputDepth::Tiff8:
        case OutputDepth::Webp8:
            return "8-bit";
        case OutputDepth::Png16:
        case OutputDepth::Tiff16:
            return "16-bit";
        case OutputDepth::ExrHalf:
            return "half";
        case OutputDepth::ExrFloat:
        case OutputDepth::TiffFloat:
            return "float";
    }
    return "?";
}

FileFormat format_for_path(const std::string& path) {
    // Only the last extension counts and its case does not: "a.png.TIF" is a TIFF. The file need
    // not exist, so this also works for outputs that are still to be written.
    const std::string ext = lower(fs::path(path).extension().string());
    if (ext == ".png") return FileFormat::Png;
    if (ext == ".exr") return FileFormat::Exr;
    if (ext == ".jpg" || ext == ".jpeg") return FileFormat::Jpeg;
    if (ext == ".tif" || ext == ".tiff") return FileFormat::Tiff;
    if (ext == ".webp") return FileFormat::Webp;
    throw ImageError(path + ": unsupported image type \"" + ext + "\" (use .png, .exr, .jpg, .tif or .webp)");
}

FileFormat detect_format(const std::string& path) {
    // Goes by the file's first bytes and ignores its name, so a PNG named .jpg still reaches the
    // PNG decoder.
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) throw ImageError(path + ": cannot open (" + codec::errno_text() + ")");
    unsigned char b[12] = {};
    const std::size_t n = std::fread(b, 1, sizeof b, f);
    std::fclose(f);
    // A signature matches only within the n bytes really read, so the zeros that pad the buffer
    // after a short file cannot complete one.
    const auto starts = [&](const char* magic, std::size_t len, std::size_t at = 0) {
        return n >= at + len && std::memcmp(b + at, magic, len) == 0;
    };
    if (starts("\x89PNG\r\n\x1a\n", 8)) return FileFormat::Png;
    if (starts("\x76\x2f\x31\x01", 4)) return FileFormat::Exr;
    if (starts("\xff\xd8\xff", 3)) return FileFormat::Jpeg;
    // Both byte orders of TIFF, each with version 42 ('*') for the classic layout and 43 ('+') for
    // BigTIFF.
    if (starts("II*\0", 4) || starts("MM\0*", 4) || starts("II+\0", 4) || starts("MM\0+", 4))
        return FileFormat::Tiff;
    // RIFF is a container that WAV and AVI use too, so the form type at offset 8, behind the
    // 4-byte size, has to match as well.
    if (starts("RIFF", 4) && starts("WEBP", 4, 8)) return FileFormat::Webp;
    if (n == 0) throw ImageError(path + ": the file is empty");
    throw ImageError(path + ": not an image file that dotwright reads (PNG, OpenEXR, JPEG, TIFF or WebP)");
}

OutputDepth output_depth_for(FileFormat format, const std::string& word, SampleDepth rendered) {
    // An empty word asks for the default that suits the rendered samples. With F32 samples that is
    // 16-bit for PNG and float for OpenEXR and TIFF; with U8 samples it is 8-bit for PNG and TIFF
    // and half for OpenEXR.
    const std::string w = lower(word);
    // Always throws; the declared return type merely lets each case write "return refuse(...)".
    // The message quotes the word as the user typed it, not the lowered copy.
    const auto refuse = [&](const char* depths) -> OutputDepth {
        throw ImageError("--depth \"" + word + "\" is not " + (format == FileFormat::Exr ? "an " : "a ") +
                         format_name(format) + " depth (" +
                         format_name(format) + " stores " + depths + ")");
    };
    switch (format) {
        case FileFormat::Png:
            if (w.empty()) return rendered == SampleDepth::U8 ? OutputDepth::Png8 : OutputDepth::Png16;
            if (w == "8") return OutputDepth::Png8;
            if (w == "16") return OutputDepth::Png16;
            return refuse("8 or 16");
        case FileFormat::Exr:
            if (w.empty()) return rendered == SampleDepth::F32 ? OutputDepth::ExrFloat : OutputDepth::ExrHalf;
            if (w == "half") return OutputDepth::ExrHalf;
            if (w == "float") return OutputDepth::ExrFloat;
            return refuse("half or float");
        case FileFormat::Jpeg:
            if (w.empty() || w == "8") return OutputDepth::Jpeg8;
            return refuse("8 only");
        case FileFormat::Webp:
            if (w.empty() || w == "8") return OutputDepth::Webp8;
            return refuse("8 only");
        case FileFormat::Tiff:
            // Each test takes the explicit word and the matching default together, so an empty
            // word that gets as far as the float test belongs to samples that are neither U8 nor
            // U16.
            if (w == "8" || (w.empty() && rendered == SampleDepth::U8)) return OutputDepth::Tiff8;
            if (w == "16" || (w.empty() && rendered == SampleDepth::U16)) return OutputDepth::Tiff16;
            if (w == "float" || w.empty()) return OutputDepth::TiffFloat;
            return refuse("8, 16 or float");
    }
    return refuse("");
}

std::string codec::errno_text() {
    return std::strerror(errno);
}

bool codec::fully_opaque(const Raster& image) {
    // Starts at index 3, the first alpha, and steps by whole pixels. A single alpha of 0.999 is
    // enough for false; a NaN alpha does not compare below 1 and so counts as opaque.
    for (std::size_t i = 3; i < image.rgba.size(); i += 4)
        if (image.rgba[i] < 1.0f) return false;
    return true;
}

unsigned char codec::to_u8(float v) {
    // Infinity goes to 0 along with NaN, not to 255, because the finite test comes before the
    // clamp.
    v = std::isfinite(v) ? std::clamp(v, 0.0f, 1.0f) : 0.0f;
    // Rounds to the nearest step, halves upward: 0.5 gives 127.5 and is stored as 128.
    return static_cast<unsigned char>(std::lround(v * 255.0f));
}

Raster codec::oriented(Raster in, int orientation) {
    // Orientation 1 is the picture as stored, so it is returned without a copy of the pixels being
    // turned.
    if (orientation < 2 || orientation > 8) return in;
    const int W = in.width, H = in.height;
    // Codes 5 to 8 exchange rows and columns, so the result takes the swapped size; codes 2 to 4
    // only mirror or turn by half and keep it.
    const bool turned = orientation >= 5;
    Raster out(turned ? H : W, turned ? W : H, in.depth);
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x) {
            // Works backwards: for each output pixel it finds the source pixel, so every output
            // pixel is written exactly once. With orientation 6 and a 3 x 2 input the output is 2
            // x 3, and its pixel (0, 0) comes from (0, 1), the lower left corner.
            int sx = x, sy = y;
            switch (orientation) {
                case 2: sx = W - 1 - x; break;
                case 3: sx = W - 1 - x; sy = H - 1 - y; break;
                case 4: sy = H - 1 - y; break;
                case 5: sx = y; sy = x; break;
                case 6: sx = y; sy = H - 1 - x; break;
                case 7: sx = W - 1 - y; sy = H - 1 - x; break;
                case 8: sx = W - 1 - y; sy = x; break;
                default: break;
            }
            std::memcpy(out.pixel(x, y), in.pixel(sx, sy), 4 * sizeof(float));
        }
    return out;
}

int codec::exif_orientation(const unsigned char* d, std::size_t size) {
    // "Exif\0\0", then a TIFF header: byte order, 42, offset of the first directory.
    if (size < 14 || std::memcmp(d, "Exif\0\0", 6) != 0) return 1;
    // From here on positions count from the TIFF header, as the offsets stored in the block do.
    // The size test above guarantees that its first 8 bytes are present.
    const unsigned char* t = d + 6;
    const std::size_t n = size - 6;
    const bool little = t[0] == 'I' && t[1] == 'I';
    if (!little && !(t[0] == 'M' && t[1] == 'M')) return 1;
    // Neither reader checks its range; the caller must have made sure that the bytes lie within n.
    // The bytes 01 12 read as 0x0112 in a big-endian block, and 12 01 gives the same value in a
    // little-endian one.
    const auto u16 = [&](std::size_t at) -> unsigned {
        return little ? unsigned(t[at] | (t[at + 1] << 8)) : unsigned((t[at] << 8) | t[at + 1]);
    };
    const auto u32 = [&](std::size_t at) -> std::size_t {
        return little ? std::size_t(u16(at)) | (std::size_t(u16(at + 2)) << 16)
                      : (std::size_t(u16(at)) << 16) | std::size_t(u16(at + 2));
    };
    if (u16(2) != 42) return 1;
    const std::size_t ifd = u32(4);
    // The directory offset comes from the file, so the two bytes of the entry count must be shown
    // to lie in the block before they are read.
    if (ifd + 2 > n) return 1;
    const unsigned entries = u16(ifd);
    for (unsigned i = 0; i < entries; ++i) {
        // An entry has 12 bytes: tag (2), type (2), count (4) and value (4). The third entry of a
        // directory at offset 8 thus starts at 8 + 2 + 24 = 34.
        const std::size_t e = ifd + 2 + std::size_t(i) * 12;
        // The entry count is not trusted either: a directory that runs past the end of the block
        // stops the search with the neutral value.
        if (e + 12 > n) return 1;
        if (u16(e) == 0x0112) {  // Orientation, a SHORT stored in the value field
            // A SHORT fills the first two bytes of the value field in either byte order, so e + 8
            // is right for both.
            const unsigned v = u16(e + 8);
            return v >= 1 && v <= 8 ? int(v) : 1;
        }
    }
    return 1;
}

// ---------------------------------------------------------------------------------------------
// PNG. libpng reports errors by longjmp, so everything that must survive one lives on the heap
// behind a pointer that is fixed before setjmp.

namespace {

// Closes the file on every way out of the reading functions, including a thrown ImageError.
struct PngFile {
    std::FILE* f = nullptr;
    ~PngFile() {
        if (f) std::fclose(f);
    }
};

// What libpng's handlers and row reads work on. The error text is copied into a fixed array, so
// recording an error needs no allocation.
struct PngState {
    char message[256] = "";
    std::vector<unsigned char> bytes;
    std::vector<png_bytep> rows;
};

[[noreturn]] void png_fail(png_structp png, png_const_charp msg) {
    // The pointer is the state given to the create call. The text is copied before the jump
    // because msg may point into a stack frame that the jump abandons; libpng requires this
    // handler not to return.
    auto* state = static_cast<PngState*>(png_get_error_ptr(png));
    std::snprintf(state->message, sizeof state->message, "%s", msg ? msg : "libpng error");
    png_longjmp(png, 1);
}

// Replaces libpng's default handler, which prints warnings to stderr.
void png_warn(png_structp, png_const_charp) {}

using codec::errno_text;

// A chunk's length comes from the file, and libpng allocates and clears that much before it reads the
// chunk: a few hundred bytes that claim a 2 GB text chunk would cost seconds and gigabytes. Every chunk
// must fit in what is left of the file (walked here before libpng reads it); text and profiles are small,
// and so is their number.
void limit_png_chunks(png_structp png) {
    // 8u << 20 is 8 MiB, the most memory libpng may take for one such chunk.
    png_set_chunk_malloc_max(png, 8u << 20);
    png_set_chunk_cache_max(png, 1000);
}

void check_png_chunks(std::FILE* f, const std::string& path) {
    // The walk moves the file position, so the starting point is kept and restored at the end. One
    // caller has already read the signature and the other has not, and both rely on finding the
    // file where they left it.
    const long start = std::ftell(f);
    if (std::fseek(f, 0, SEEK_END) != 0) throw ImageError(path + ": cannot read (" + codec::errno_text() + ")");
    const long end = std::ftell(f);
    long at = 8;  // after the signature
    while (at + 8 <= end) {
        unsigned char head[8];
        if (std::fseek(f, at, SEEK_SET) != 0 || std::fread(head, 1, 8, f) != 8) break;
        // PNG lengths are big-endian; assembling them byte by byte works on any machine.
        const unsigned long length = (unsigned long)head[0] << 24 | (unsigned long)head[1] << 16 |
                                     (unsigned long)head[2] << 8 | head[3];
        // The loop condition keeps end - at - 8 from being negative, so the cast to unsigned
        // cannot turn it into a huge allowance.
        if (length > (unsigned long)(end - at - 8))
            throw ImageError(path + ": damaged PNG (a chunk claims " + std::to_string(length) +
                             " bytes, more than the file holds)");
        if (std::memcmp(head + 4, "IEND", 4) == 0) break;
        // A chunk has 12 bytes around its data: length, type and checksum, 4 each. The IHDR chunk
        // at 8 with 13 data bytes is followed by the next chunk at 8 + 12 + 13 = 33.
        at += 12 + long(length);
    }
    std::fseek(f, start, SEEK_SET);
}

// One key for both formats: the keyword of the PNG text chunk and the name of the OpenEXR header
// attribute. Writers and readers have to agree on it, and changing it would hide the settings in
// files already written.
constexpr char kSettingsKey[] = "dotwright";

}  // namespace

void read_png_rows(const std::string& path, const std::function<void(int, int, SampleDepth)>& begin,
                   const std::function<void(int, const void*)>& row) {
    // Calls begin once with the size and depth, then row for y = 0 up to height - 1, each with
    // RGBA samples of that depth. Unless the image is interlaced all rows share one buffer, so a
    // callback must copy what it wants to keep.
    PngFile file;
    file.f = std::fopen(path.c_str(), "rb");
    if (!file.f) throw ImageError(path + ": cannot open (" + errno_text() + ")");
    unsigned char sig[8] = {};
    if (std::fread(sig, 1, 8, file.f) != 8 || png_sig_cmp(sig, 0, 8) != 0)
        throw ImageError(path + ": not a PNG file");
    check_png_chunks(file.f, path);

    auto state = std::make_unique<PngState>();
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, state.get(), png_fail, png_warn);
    if (!png) throw ImageError(path + ": out of memory");
    png_infop info = png_create_info_struct(png);
    // Frees libpng's state when a callback below throws (libpng's own errors free it at setjmp).
    struct ReadStruct {
        // Holds references, not copies: png_destroy_read_struct sets the caller's pointer to null,
        // so once the state has been freed elsewhere this destructor finds null and does nothing.
        png_structp& png;
        png_infop& info;
        ~ReadStruct() {
            if (png) png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
        }
    } guard{png, info};
    png_uint_32 width = 0, height = 0;
    int bit_depth = 0;
    // setjmp first returns 0 and the code runs on; any later libpng error comes back here with a
    // nonzero value, frees the state and becomes an ImageError that carries the recorded text.
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
        throw ImageError(path + ": " + (state->message[0] ? state->message : "cannot read PNG"));
    }
    png_init_io(png, file.f);
    // The 8 signature bytes were consumed above, so libpng is told not to expect them again.
    png_set_sig_bytes(png, 8);
    // Images more than 65536 pixels wide or high are refused by libpng itself while it reads the
    // header.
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
    // Scales small grey samples to the full range, so a 1-bit white becomes 255 and not 1.
    if (color_type == PNG_COLOR_TYPE_GRAY && bit_depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    // A transparent colour or palette entry turns into a real alpha channel here; the alpha added
    // further down then applies only to images that still have none.
    if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
    if (color_type == PNG_COLOR_TYPE_GRAY || color_type == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb(png);
    // The variable still holds the depth stored in the file, while the expansions above deliver at
    // least 8 bits.
    if (bit_depth < 8) bit_depth = 8;
    png_set_add_alpha(png, bit_depth == 16 ? 0xFFFF : 0xFF, PNG_FILLER_AFTER);
    // PNG keeps the high byte first; swapping the pairs lets read_png take them as uint16_t values
    // on a little-endian machine.
    if (bit_depth == 16) png_set_swap(png);
    png_set_interlace_handling(png);
    // Puts the transformations into effect, so the row size has to be asked for afterwards. A
    // 1-bit grey row of 100 pixels grows from 13 bytes to 400.
    png_read_update_info(png, info);

    // A longjmp out of the callbacks would skip their destructors: they run outside libpng's calls.
    const std::size_t rowbytes = png_get_rowbytes(png, info);
    begin(int(width), int(height), bit_depth == 16 ? SampleDepth::U16 : SampleDepth::U8);
    if (interlaced) {
        // Interlaced rows arrive in passes: the whole image is needed before any row is complete.
        state->bytes.resize(rowbytes * height);
        // The row pointers aim into the single block allocated above, which must not be resized
        // after they are set.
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
    // Reads the chunks behind the pixels as well, so damage there still ends in an ImageError
    // although every row has already been delivered.
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
}

Raster read_png(const std::string& path) {
    Raster out;
    // The first callback sizes the raster and records the depth, and the second relies on both;
    // this works because read_png_rows calls begin before any row.
    read_png_rows(
        path, [&](int w, int h, SampleDepth depth) { out = Raster(w, h, depth); },
        [&](int y, const void* samples) {
            float* o = out.pixel(0, y);
            const std::size_t n = std::size_t(out.width) * 4;
            // Each depth is divided by its own largest value, so full white is exactly 1.0 from
            // either.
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

namespace {

void png_put(png_structp png, png_bytep data, png_size_t size) {
    // A refused write becomes a libpng error, which leaves the encoder through png_fail and the
    // setjmp in write_png_file.
    if (!static_cast<ByteSink*>(png_get_io_ptr(png))->write(data, size)) png_error(png, "cannot write");
}

// Does nothing, but has to be passed: given none, libpng falls back on its own flush, which takes
// the io pointer for a FILE.
void png_flush(png_structp) {}

}  // namespace

static void write_png_file(ByteSink& out, const RowSource& image, bool sixteen, const std::string& settings) {
    // An opaque image is stored without an alpha channel.
    bool opaque = true;
    // This pass ends at the first pixel that is not opaque. The writing loop asks for the rows
    // again from the top, so a RowSource must be able to deliver a row more than once, with the
    // same content.
    for (int y = 0; y < image.height && opaque; ++y) {
        const float* r = image.row(y);
        for (int x = 0; x < image.width; ++x)
            if (r[x * 4 + 3] < 1.0f) {
                opaque = false;
                break;
            }
    }
    const bool alpha = !opaque;
    // With three channels the conversion below simply never reaches the alpha sample.
    const int channels = alpha ? 4 : 3;
    const std::size_t rowbytes = std::size_t(image.width) * channels * (sixteen ? 2 : 1);

    // Rows are converted one at a time as they are written: no second copy of the image is held.
    auto state = std::make_unique<PngState>();
    state->bytes.resize(rowbytes);
    const auto convert_row = [&](int y) {
        unsigned char* row = state->bytes.data();
        const float* src = image.row(y);
        for (int x = 0; x < image.width; ++x) {
            const float* p = src + std::size_t(x) * 4;
            for (int c = 0; c < channels; ++c) {
                float v = p[c];
                v = std::isfinite(v) ? std::clamp(v, 0.0f, 1.0f) : 0.0f;
                if (sixteen) {
                    // 0.5 becomes 32768 (0x8000), stored as the bytes 80 00.
                    const auto s = std::uint16_t(std::lround(v * 65535.0f));
                    row[(x * channels + c) * 2] = std::uint8_t(s >> 8);  // PNG is big-endian
                    row[(x * channels + c) * 2 + 1] = std::uint8_t(s & 0xFF);
                } else {
                    row[x * channels + c] = std::uint8_t(std::lround(v * 255.0f));
                }
            }
        }
        return row;
    };

    // Declared before setjmp: a longjmp must not skip their destructors.
    std::vector<char> key(kSettingsKey, kSettingsKey + sizeof kSettingsKey);
    std::vector<char> text(settings.begin(), settings.end());
    // The terminator is there for C string use and is not part of the length passed with the
    // chunk, which is settings.size().
    text.push_back('\0');
    png_text chunk{};

    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, state.get(), png_fail, png_warn);
    if (!png) throw std::bad_alloc();
    png_infop info = png_create_info_struct(png);
    // Errors raised by libpng or by png_put, and a stop noticed between rows, all arrive here. The
    // state is freed first, so out.fail must not return: png is null from this point.
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, info ? &info : nullptr);
        // A failed write or a stop says so in its own words (libpng's would be "Write Error").
        out.fail(state->message[0] ? state->message : "cannot write PNG");
    }
    png_set_write_fn(png, &out, png_put, png_flush);
    // A halftone is mostly runs of a few exact colours: unfiltered rows at zlib's fastest level compress
    // about as well as the default (adaptive filters, level 6) and several times faster.
    png_set_compression_level(png, 1);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_set_IHDR(png, info, png_uint_32(image.width), png_uint_32(image.height), sixteen ? 16 : 8,
                 alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // The chunk is set before png_write_info and therefore lands ahead of the pixels. png_settings
    // depends on that, since it stops reading where the pixels begin.
    if (!settings.empty()) {
        chunk.compression = PNG_ITXT_COMPRESSION_zTXt;
        chunk.key = key.data();
        chunk.text = text.data();
        chunk.itxt_length = settings.size();
        png_set_text(png, info, &chunk, 1);
    }
    png_write_info(png, info);
    for (int y = 0; y < image.height; ++y) {
        // zlib holds back what it compresses, so a write (which polls too) may be many rows away.
        if (out.stopped()) png_error(png, "stopped");
        png_write_row(png, convert_row(y));
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
}

std::string encode_png(const RowSource& rows, bool sixteen, const std::string& settings) {
    MemorySink sink("the PNG image");
    write_png_file(sink, rows, sixteen, settings);
    // bytes is a member and not a local variable, so without std::move the whole encoded image
    // would be copied.
    return std::move(sink.bytes);
}

// ---------------------------------------------------------------------------------------------
// OpenEXR. The format stores colour premultiplied by alpha; the host works with straight alpha.

// OpenEXR sizes its tables from the header while it opens a file; this makes it refuse absurd windows and
// tiles there, before the size is ours to check.
static void limit_exr_headers() {
    // The limits are global to the OpenEXR library. A static initialiser sets them once, even when
    // several threads arrive together; each reader calls this before it opens a file.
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
static void check_exr_attributes(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) throw ImageError(path + ": cannot open (" + errno_text() + ")");
    // Closes the file on each of the early returns and throws below.
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> closer(f, std::fclose);
    std::fseek(f, 0, SEEK_END);
    const long end = std::ftell(f);
    // Skips the magic number; the version field follows. Its second byte carries flag 0x1000 of
    // the little-endian word, the mark of a multi-part file.
    std::fseek(f, 4, SEEK_SET);
    unsigned char version[4] = {};
    if (std::fread(version, 1, 4, f) != 4) return;  // OpenEXR says what is wrong
    const bool multipart = (version[1] & 0x10) != 0;
    // A zero-terminated name of at most 255 bytes; empty at the end of a header (or of the headers).
    const auto read_name = [&](std::string& name) {
        name.clear();
        for (int c = std::fgetc(f); c != 0; c = std::fgetc(f)) {
            // A name that is cut off or too long ends the walk without an error here, and the
            // library reports the damage when it opens the file.
            if (c == EOF || name.size() > 255) return false;
            name += char(c);
        }
        return true;
    };
    const auto le32 = [](const unsigned char* b) {
        return std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 | std::uint32_t(b[3]) << 24;
    };
    std::string name, type;
    // Tells the two meanings of an empty name apart. With two parts the walk meets attributes, an
    // empty name, attributes, an empty name, and then one more empty name while this is still
    // true, which ends the list.
    bool header_start = true;
    for (;;) {
        if (!read_name(name)) return;
        if (name.empty()) {
            // The header ends; in a multi-part file another follows unless this one is empty.
            if (!multipart || header_start) return;
            header_start = true;
            continue;
        }
        header_start = false;
        unsigned char size_bytes[4];
        if (!read_name(type) || std::fread(size_bytes, 1, 4, f) != 4) return;
        // The size is signed in the file: FF FF FF FF becomes -1 and is refused, where an unsigned
        // reading would give about 4 GB.
        const long size = long(std::int32_t(le32(size_bytes)));
        if (size < 0 || size > end - std::ftell(f))
            throw ImageError(path + ": damaged OpenEXR header (the attribute \"" + name + "\" claims " +
                             std::to_string(size) + " bytes, more than the file holds)");
        // OpenEXR reads a channel list, a preview and the fixed-size types by their content, not by the
        // size given: follow it the same way, or the walk and the library part ways on a damaged file.
        if (type == "chlist") {
            // Each channel is a name followed by 16 bytes of fixed fields, and an empty name
            // closes the list. The attribute's own name is overwritten here, which does no harm
            // because the outer loop reads a fresh one.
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
            // Width times height times 4 bytes, computed in 64 bits: 65536 x 65536 gives
            // 17,179,869,184, which 32 bits would wrap to 0 and let through.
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
        // The claimed size counts only for types outside the table. An "int" that claims 100 bytes
        // still moves the walk by 4, while a string of 20 bytes moves it by 20.
        long skip = size;
        for (const auto& t : fixed)
            if (type == t.type) skip = t.bytes;
        std::fseek(f, skip, SEEK_CUR);
    }
}

static ImageHeader exr_header(const std::string& path) {
    // The limits and the attribute walk both have to come before InputFile, whose constructor
    // already reads the whole header.
    limit_exr_headers();
    check_exr_attributes(path);
    long w = 0, h = 0;
    try {
        Imf::InputFile file(path.c_str());
        const Imath::Box2i dw = file.header().dataWindow();
        // The window includes both ends, so 0 to 1919 is 1920 pixels. Widening to long first keeps
        // extreme corners from overflowing int.
        w = long(dw.max.x) - dw.min.x + 1;
        h = long(dw.max.y) - dw.min.y + 1;
    } catch (const std::exception& e) {
        throw ImageError(path + ": " + e.what());
    }
    if (w <= 0 || h <= 0 || w > 65536 || h > 65536)
        throw ImageError(path + ": unsupported image size " + std::to_string(w) + " x " + std::to_string(h));
    check_pixel_limit(path, std::uint64_t(w), std::uint64_t(h));
    // Reported as F32 whatever the file stores, because read_exr has the library convert every
    // channel to float.
    return {FileFormat::Exr, int(w), int(h), SampleDepth::F32};
}

Raster read_exr(const std::string& path) {
    {
        // Opened once just to report a missing or unreadable file with the system's own reason.
        std::FILE* f = std::fopen(path.c_str(), "rb");
        if (!f) throw ImageError(path + ": cannot open (" + errno_text() + ")");
        std::fclose(f);
    }
    limit_exr_headers();
    check_exr_attributes(path);
    try {
        Imf::InputFile file(path.c_str());
        const Imath::Box2i dw = file.header().dataWindow();
        const long w = long(dw.max.x) - dw.min.x + 1;
        const long h = long(dw.max.y) - dw.min.y + 1;
        if (w <= 0 || h <= 0 || w > 65536 || h > 65536)
            throw ImageError(path + ": unsupported image size " + std::to_string(w) + " x " +
                             std::to_string(h));
        check_pixel_limit(path, std::uint64_t(w), std::uint64_t(h));
        const Imf::ChannelList& channels = file.header().channels();
        // Colour needs all three channels; a file that lacks one of them does not count as RGB.
        const bool rgb = channels.findChannel("R") && channels.findChannel("G") && channels.findChannel("B");
        const bool grey = !rgb && channels.findChannel("Y");
        if (!rgb && !grey) throw ImageError(path + ": no R, G, B (or Y) channels");
        const bool has_alpha = channels.findChannel("A") != nullptr;

        Raster out(int(w), int(h), SampleDepth::F32);
        // Byte steps from one pixel and from one row to the next. For a window 200 wide they are
        // 16 and 3200, so a window starting at (100, 50) puts the base 1600 + 160000 bytes before
        // the raster.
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
        // The last argument is the value OpenEXR fills in for a channel the file lacks, so a
        // picture without alpha comes out opaque.
        fb.insert("A", Imf::Slice(Imf::FLOAT, base + 3 * sizeof(float), xs, ys, 1, 1, 1.0));
        file.setFrameBuffer(fb);
        file.readPixels(dw.min.y, dw.max.y);
        if (has_alpha) {
            for (std::size_t i = 0; i < out.rgba.size(); i += 4) {
                const float a = out.rgba[i + 3];
                // Undoes the premultiplication: colour 0.25 at alpha 0.5 becomes 0.5. Alpha 0 has
                // no straight colour to recover, so such pixels keep what they hold; alpha 1 needs
                // no division.
                if (a > 0.0f && a != 1.0f)
                    for (int c = 0; c < 3; ++c) out.rgba[i + c] /= a;
            }
        }
        return out;
    } catch (const CliError&) {
        // The order of the handlers matters. Errors that already carry the path pass unchanged, a
        // failed allocation gets its own type, and only what is left, mainly the library's errors,
        // receives the path as a prefix.
        throw;
    } catch (const std::bad_alloc&) {
        throw OutOfMemory("not enough memory to decode " + path);
    } catch (const std::exception& e) {
        throw ImageError(path + ": " + e.what());
    }
}

namespace {

// The OpenEXR library writes through this stream into the file already opened, under the output's name.
class ExrStream : public Imf::OStream {
  public:
    explicit ExrStream(OutputFile& out) : Imf::OStream(out.path().c_str()), out_(out) {}
    void write(const char c[], int n) override {
        // This interface has no return value for failure, so a refused write has to throw;
        // write_exr_file catches it and hands the text to out.fail.
        if (!out_.write(c, std::size_t(n))) throw std::runtime_error("cannot write");
    }
    std::uint64_t tellp() override { return out_.position(); }
    // OpenEXR goes back to fill in its offset table, so this encoder needs an OutputFile that can
    // seek, where the PNG encoder manages with a plain ByteSink.
    void seekp(std::uint64_t pos) override { out_.seek(pos); }

  private:
    // Not owned: the OutputFile must outlive the stream.
    OutputFile& out_;
};

}  // namespace

static void write_exr_file(OutputFile& out, const Raster& image, bool half_depth,
                           const std::string& settings) {
    const std::size_t n = std::size_t(image.width) * image.height;
    // A copy, since the caller's raster is const and stays in straight alpha. Colour 0.5 at alpha
    // 0.5 is stored as 0.25, the reverse of the division in read_exr; nothing is clamped, so
    // values above 1 survive.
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
        // Declared outside the branch because the frame buffer keeps only pointers: the samples
        // must live until the last writePixels call.
        std::vector<half> halves;
        if (half_depth) {
            halves.resize(n * 4);
            for (std::size_t i = 0; i < n * 4; ++i) halves[i] = half(premul[i]);
            // The four channels share one interleaved array: each slice starts c samples in and
            // steps by four samples per pixel.
            for (int c = 0; c < 4; ++c)
                fb.insert(names[c], Imf::Slice(Imf::HALF, reinterpret_cast<char*>(halves.data() + c),
                                               4 * sizeof(half), 4 * sizeof(half) * image.width));
        } else {
            for (int c = 0; c < 4; ++c)
                fb.insert(names[c], Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(premul.data() + c),
                                               4 * sizeof(float), 4 * sizeof(float) * image.width));
        }
        // The stream is declared before the file so that it is destroyed after it: closing the
        // file still writes through the stream. A failure at that moment happens in a destructor
        // and reaches none of the handlers below, which is why the output is tested once more
        // after the block.
        ExrStream stream(out);
        Imf::OutputFile file(stream, header);
        file.setFrameBuffer(fb);
        // In slices, so that a stop does not wait for the whole image.
        for (int y = 0; y < image.height; y += 64) {
            // A 1080-row image goes out as 16 slices of 64 rows and one of 56, with a look at the
            // stop request before each.
            if (out.stopped()) out.fail("");
            file.writePixels(std::min(64, image.height - y));
        }
    } catch (const std::bad_alloc&) {
        // Left to encode_and_commit, which reports it with the output's name and the image size.
        throw;
    } catch (const CliError&) {
        throw;
    } catch (const std::exception& e) {
        out.fail(e.what());
    }
    // The library writes the table of line offsets when it closes the file.
    if (out.failed()) out.fail("cannot write");
}

static ImageHeader png_header(const std::string& path);

ImageHeader read_image_header(const std::string& path) {
    // detect_format opens and closes the file itself, so each of these functions starts again from
    // the path.
    switch (detect_format(path)) {
        case FileFormat::Png:
            return png_header(path);
        case FileFormat::Exr:
            return exr_header(path);
        case FileFormat::Jpeg:
            return codec::jpeg_header(path);
        case FileFormat::Tiff:
            return codec::tiff_header(path);
        case FileFormat::Webp:
            return codec::webp_header(path);
    }
    return {};
}

static Raster decode_image(const std::string& path) {
    switch (detect_format(path)) {
        case FileFormat::Png:
            return read_png(path);
        case FileFormat::Exr:
            return read_exr(path);
        case FileFormat::Jpeg:
            return read_jpeg(path);
        case FileFormat::Tiff:
            return read_tiff(path);
        case FileFormat::Webp:
            return read_webp(path);
    }
    return {};
}

Raster read_image(const std::string& path) {
    // Gives an allocation failure in any of the decoders the name of the file being read.
    try {
        return decode_image(path);
    } catch (const std::bad_alloc&) {
        // A library's own buffers; the raster says its size itself (OutOfMemory).
        throw OutOfMemory("not enough memory to decode " + path);
    }
}

// Opens a PNG and reads its header and the chunks before the pixels; `use(png, info)` runs before
// libpng's state is freed and must not throw.
template <typename Use>
static void with_png_info(const std::string& path, Use&& use) {
    PngFile file;
    file.f = std::fopen(path.c_str(), "rb");
    if (!file.f) throw ImageError(path + ": cannot open (" + errno_text() + ")");
    // Leaves the file at its start, unlike the walk in read_png_rows, so libpng reads and checks
    // the signature itself and png_set_sig_bytes is not needed.
    check_png_chunks(file.f, path);
    auto state = std::make_unique<PngState>();
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, state.get(), png_fail, png_warn);
    if (!png) throw ImageError(path + ": out of memory");
    png_infop info = png_create_info_struct(png);
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
        throw ImageError(path + ": " + (state->message[0] ? state->message : "cannot read PNG"));
    }
    png_init_io(png, file.f);
    limit_png_chunks(png);
    png_read_info(png, info);
    // Must not throw because no guard frees libpng's state here, as one does in read_png_rows.
    // Pointers taken from info die with the state on the next line, so anything to be kept has to
    // be copied.
    use(png, info);
    png_destroy_read_struct(&png, &info, nullptr);
}

static std::string png_settings(const std::string& path) {
    std::string found;
    with_png_info(path, [&](png_structp png, png_infop info) {
        png_textp text = nullptr;
        int count = 0;
        png_get_text(png, info, &text, &count);
        // There is no break, so if several chunks carry the key the last one wins. libpng gives
        // the length of international text in itxt_length and of the older kinds in text_length,
        // hence the choice by compression value.
        for (int i = 0; i < count; ++i)
            if (std::strcmp(text[i].key, kSettingsKey) == 0)
                found.assign(text[i].text, text[i].compression >= PNG_ITXT_COMPRESSION_NONE ? text[i].itxt_length
                                                                                            : text[i].text_length);
    });
    return found;
}

static ImageHeader png_header(const std::string& path) {
    ImageHeader h{FileFormat::Png, 0, 0, SampleDepth::U8};
    png_uint_32 w = 0, ht = 0;
    with_png_info(path, [&](png_structp png, png_infop info) {
        w = png_get_image_width(png, info);
        ht = png_get_image_height(png, info);
        // Every depth below 16 keeps U8, the same rule by which read_png_rows delivers its
        // samples.
        if (png_get_bit_depth(png, info) == 16) h.depth = SampleDepth::U16;
    });
    // Checked after with_png_info has returned, because it may throw and the callback must not.
    check_pixel_limit(path, w, ht);
    h.width = int(w);
    h.height = int(ht);
    return h;
}

static std::string exr_settings(const std::string& path) {
    limit_exr_headers();
    check_exr_attributes(path);
    try {
        Imf::InputFile file(path.c_str());
        // Gives null when the attribute is missing or is not a string; both count as a file
        // without settings.
        const auto* attribute = file.header().findTypedAttribute<Imf::StringAttribute>(kSettingsKey);
        return attribute ? attribute->value() : std::string();
    } catch (const std::exception& e) {
        throw ImageError(path + ": " + e.what());
    }
}

std::string read_image_settings(const std::string& path) {
    switch (detect_format(path)) {
        case FileFormat::Png:
            return png_settings(path);
        case FileFormat::Exr:
            return exr_settings(path);
        case FileFormat::Jpeg:
            return codec::jpeg_settings(path);
        case FileFormat::Tiff:
            return codec::tiff_settings(path);
        case FileFormat::Webp:
            return codec::webp_settings(path);
    }
    return {};
}

void write_image(const std::string& path, const Raster& image, OutputDepth depth) {
    write_image(path, image, depth, WriteOptions{});
}

static bool depth_belongs_to(OutputDepth depth, FileFormat format) {
    // A depth names its format too, so Png16 for a path ending in .tif can be caught before an
    // encoder is chosen by depth alone.
    switch (depth) {
        case OutputDepth::Png8:
        case OutputDepth::Png16:
            return format == FileFormat::Png;
        case OutputDepth::ExrHalf:
        case OutputDepth::ExrFloat:
            return format == FileFormat::Exr;
        case OutputDepth::Jpeg8:
            return format == FileFormat::Jpeg;
        case OutputDepth::Tiff8:
        case OutputDepth::Tiff16:
        case OutputDepth::TiffFloat:
            return format == FileFormat::Tiff;
        case OutputDepth::Webp8:
            return format == FileFormat::Webp;
    }
    return false;
}

// What every writer checks before it encodes anything.
static void check_write(const std::string& path, int width, int height, OutputDepth depth,
                        const WriteOptions& options) {
    if (width <= 0 || height <= 0) throw ImageError(path + ": nothing to write (empty image)");
    // format_for_path also throws here for an extension it does not know.
    if (!depth_belongs_to(depth, format_for_path(path)))
        throw ImageError(path + ": depth does not match the file type");
    // -1 stands for "not given" and passes; 0 and 101 are refused. This applies to every format,
    // including those that make no use of a quality.
    if (options.quality != -1 && (options.quality < 1 || options.quality > 100))
        throw ImageError(path + ": quality " + std::to_string(options.quality) + " is not 1 .. 100");
}

// Runs `encode` into `out` and commits the file; running out of memory says what was being encoded.
static void encode_and_commit(OutputFile& out, int width, int height, const std::function<void()>& encode) {
    try {
        encode();
    } catch (const std::bad_alloc&) {
        throw OutOfMemory("not enough memory to encode " + out.path() + " (" + std::to_string(width) + " × " +
                          std::to_string(height) + " pixels); nothing was written");
    }
    // Reached only when encode has returned normally. Any exception skips it, and the message
    // above relies on that when it says that nothing was written.
    out.commit();
}

// Opens the output only once the request is known to be sound.
template <class Pixels>
static void write_to_path(const std::string& path, const Pixels& pixels, OutputDepth depth,
                          const WriteOptions& options) {
    // The overload called below checks again, since it can also be called directly; the check here
    // comes first so that a bad request never gets as far as creating the OutputFile.
    check_write(path, pixels.width, pixels.height, depth, options);
    OutputFile out(path, options.abort);
    write_image(out, pixels, depth, options);
}

void write_image(OutputFile& out, const Raster& image, OutputDepth depth, const WriteOptions& options) {
    check_write(out.path(), image.width, image.height, depth, options);
    const std::string& settings = options.settings;
    encode_and_commit(out, image.width, image.height, [&] {
        switch (depth) {
            case OutputDepth::Png8:
            case OutputDepth::Png16:
                // raster_rows presents the raster as a RowSource, so both kinds of input share one
                // PNG encoder.
                write_png_file(out, raster_rows(image), depth == OutputDepth::Png16, settings);
                break;
            case OutputDepth::ExrHalf:
            case OutputDepth::ExrFloat:
                write_exr_file(out, image, depth == OutputDepth::ExrHalf, settings);
                break;
            case OutputDepth::Jpeg8:
                // After check_write the only negative quality is -1, so 90 is the default for
                // JPEG.
                codec::write_jpeg_file(out, image, options.quality < 0 ? 90 : options.quality, settings);
                break;
            case OutputDepth::Tiff8:
            case OutputDepth::Tiff16:
            case OutputDepth::TiffFloat:
                codec::write_tiff_file(out, image, depth, settings);
                break;
            case OutputDepth::Webp8:
                // Here -1 is passed on as it stands and the encoder has to know its meaning.
                codec::write_webp_file(out, image, options.quality, settings);
                break;
        }
    });
}

void write_image(const std::string& path, const Raster& image, OutputDepth depth,
                 const WriteOptions& options) {
    write_to_path(path, image, depth, options);
}

void write_image(OutputFile& out, const RowSource& rows, OutputDepth depth, const WriteOptions& options) {
    // PNG is encoded straight from the rows. Any other depth first gathers them at 16 bytes per
    // pixel, which is 132,710,400 bytes for 3840 x 2160.
    if (depth != OutputDepth::Png8 && depth != OutputDepth::Png16) {
        // The other encoders take a whole raster.
        Raster image(rows.width, rows.height, SampleDepth::F32);
        for (int y = 0; y < rows.height; ++y)
            std::memcpy(image.pixel(0, y), rows.row(y), std::size_t(rows.width) * 4 * sizeof(float));
        // This overload checks, encodes and commits by itself, so the return below keeps the file
        // from being handled twice.
        write_image(out, image, depth, options);
        return;
    }
    check_write(out.path(), rows.width, rows.height, depth, options);
    encode_and_commit(out, rows.width, rows.height,
                      [&] { write_png_file(out, rows, depth == OutputDepth::Png16, options.settings); });
}

void write_image(const std::string& path, const RowSource& rows, OutputDepth depth,
                 const WriteOptions& options) {
    write_to_path(path, rows, depth, options);
}

}  // namespace dwcli
