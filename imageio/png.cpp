// PNG through libpng. libpng reports errors by longjmp, so everything that must survive one lives on the
// heap behind a pointer that is fixed before setjmp.
#include "imageio/codec_util.h"

#include "frontend/output_file.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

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

void check_png_chunks(std::FILE* f, const std::string& path) {
    const long start = std::ftell(f);
    if (std::fseek(f, 0, SEEK_END) != 0) throw ImageError(path + ": cannot read (" + errno_text() + ")");
    const long end = std::ftell(f);
    long at = 8;  // after the signature
    while (at + 8 <= end) {
        unsigned char head[8];
        if (std::fseek(f, at, SEEK_SET) != 0 || std::fread(head, 1, 8, f) != 8) break;
        const unsigned long length = (unsigned long)head[0] << 24 | (unsigned long)head[1] << 16 |
                                     (unsigned long)head[2] << 8 | head[3];
        if (length > (unsigned long)(end - at - 8))
            throw ImageError(path + ": damaged PNG (a chunk claims " + std::to_string(length) +
                             " bytes, more than the file holds)");
        if (std::memcmp(head + 4, "IEND", 4) == 0) break;
        at += 12 + long(length);
    }
    std::fseek(f, start, SEEK_SET);
}

constexpr char kSettingsKey[] = "dotwright";

void read_png_rows(const ImageSource& source, const std::function<void(int, int, SampleDepth)>& begin,
                   const std::function<void(int, const void*)>& row) {
    const std::string& path = source.name();
    const FilePtr file = source.open();
    unsigned char sig[8] = {};
    if (std::fread(sig, 1, 8, file.get()) != 8 || png_sig_cmp(sig, 0, 8) != 0)
        throw ImageError(path + ": not a PNG file");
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

void png_put(png_structp png, png_bytep data, png_size_t size) {
    if (!static_cast<ByteSink*>(png_get_io_ptr(png))->write(data, size)) png_error(png, "cannot write");
}

void png_flush(png_structp) {}

void write_png_file(ByteSink& out, const RowSource& image, bool sixteen, const std::string& settings) {
    // An opaque image is stored without an alpha channel.
    bool opaque = true;
    for (int y = 0; y < image.height && opaque; ++y) {
        const float* r = image.row(y);
        for (int x = 0; x < image.width; ++x)
            if (r[x * 4 + 3] < 1.0f) {
                opaque = false;
                break;
            }
    }
    const bool alpha = !opaque;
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
                const float v = p[c];
                if (sixteen) {
                    const std::uint16_t s = codec::to_u16(v);
                    row[(x * channels + c) * 2] = std::uint8_t(s >> 8);  // PNG is big-endian
                    row[(x * channels + c) * 2 + 1] = std::uint8_t(s & 0xFF);
                } else {
                    row[x * channels + c] = codec::to_u8(v);
                }
            }
        }
        return row;
    };

    // Declared before setjmp: a longjmp must not skip their destructors.
    std::vector<char> key(kSettingsKey, kSettingsKey + sizeof kSettingsKey);
    std::vector<char> text(settings.begin(), settings.end());
    text.push_back('\0');
    png_text chunk{};

    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, state.get(), png_fail, png_warn);
    if (!png) throw std::bad_alloc();
    png_infop info = png_create_info_struct(png);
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
    check_png_chunks(file.get(), path);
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
