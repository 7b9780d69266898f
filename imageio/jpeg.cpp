// JPEG through libjpeg-turbo. libjpeg reports errors by longjmp, so everything that must survive one
// lives on the heap behind a pointer fixed before setjmp.
#include "imageio/codec_util.h"

#include "frontend/output_file.h"

#include <jpeglib.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace dwcli {

extern const ImageFormat kJpegFormat;

namespace {

// Settings are kept in comment markers that start with this line (a marker holds at most 65533 bytes,
// so long settings take several).
constexpr char kSettingsTag[] = "Dotwright settings\n";
constexpr std::size_t kTagLength = sizeof kSettingsTag - 1;
constexpr std::size_t kMarkerRoom = 65533 - kTagLength;

struct JpegErrors {
    jpeg_error_mgr mgr{};
    std::jmp_buf jump{};
    char message[JMSG_LENGTH_MAX] = "";
};

[[noreturn]] void jpeg_fail(j_common_ptr c) {
    auto* e = reinterpret_cast<JpegErrors*>(c->err);
    (*c->err->format_message)(c, e->message);
    std::longjmp(e->jump, 1);
}

// libjpeg carries on over damaged data with a warning and grey rows; a damaged file is refused instead.
void jpeg_message(j_common_ptr c, int level) {
    if (level < 0) jpeg_fail(c);
}

// A progressive file may hold any number of scans, each a pass over the whole image: a few hundred bytes
// of tiny scans can keep the decoder busy for minutes. Real encoders write about ten.
constexpr long kMaxScans = 1000;

struct JpegRead {
    jpeg_decompress_struct cinfo{};
    JpegErrors errors;
    jpeg_progress_mgr progress{};
    std::vector<unsigned char> row;
    Raster out;
};

void count_scans(j_common_ptr c) {
    const auto* d = reinterpret_cast<j_decompress_ptr>(c);
    if (d->input_scan_number > kMaxScans) {
        auto* e = reinterpret_cast<JpegErrors*>(c->err);
        std::snprintf(e->message, sizeof e->message, "more than %ld progressive scans (a damaged or hostile file)",
                      kMaxScans);
        std::longjmp(e->jump, 1);
    }
}

// Libjpeg's state for reading with our error handling and scan limit; the caller creates the decompressor.
std::unique_ptr<JpegRead> open_jpeg() {
    auto st = std::make_unique<JpegRead>();
    st->cinfo.err = jpeg_std_error(&st->errors.mgr);
    st->errors.mgr.error_exit = jpeg_fail;
    st->errors.mgr.emit_message = jpeg_message;
    st->progress.progress_monitor = count_scans;
    st->cinfo.progress = &st->progress;
    return st;
}

std::string settings_in(jpeg_decompress_struct& cinfo) {
    std::string text;
    for (jpeg_saved_marker_ptr m = cinfo.marker_list; m; m = m->next)
        if (m->marker == JPEG_COM && m->data_length >= kTagLength &&
            std::memcmp(m->data, kSettingsTag, kTagLength) == 0)
            text.append(reinterpret_cast<const char*>(m->data) + kTagLength, m->data_length - kTagLength);
    return text;
}

// The EXIF orientation among the saved APP1 markers (1 when there is none).
int orientation_in(const jpeg_decompress_struct& cinfo) {
    int orientation = 1;
    for (jpeg_saved_marker_ptr m = cinfo.marker_list; m; m = m->next)
        if (m->marker == JPEG_APP0 + 1) orientation = codec::exif_orientation(m->data, m->data_length);
    return orientation;
}

Raster read_jpeg(const ImageSource& source) {
    const std::string& path = source.name();
    const FilePtr file = source.open();
    auto st = open_jpeg();
    jpeg_decompress_struct& cinfo = st->cinfo;
    Raster& out = st->out;
    if (setjmp(st->errors.jump)) {
        jpeg_destroy_decompress(&cinfo);
        throw ImageError(path + ": " + st->errors.message);
    }
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, file.get());
    jpeg_save_markers(&cinfo, JPEG_APP0 + 1, 0xFFFF);
    jpeg_read_header(&cinfo, TRUE);
    const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    cinfo.out_color_space = cinfo.jpeg_color_space == JCS_GRAYSCALE ? JCS_GRAYSCALE : cmyk ? JCS_CMYK : JCS_RGB;
    try {
        check_pixel_limit(path, cinfo.image_width, cinfo.image_height);
    } catch (...) {
        jpeg_destroy_decompress(&cinfo);
        throw;
    }
    jpeg_start_decompress(&cinfo);
    const int n = cinfo.output_components;
    out = Raster(int(cinfo.output_width), int(cinfo.output_height), SampleDepth::U8);
    st->row.resize(std::size_t(cinfo.output_width) * n);
    // Adobe's CMYK files store the inks inverted (0 = full ink); others store them as they are.
    const bool inverted = cinfo.saw_Adobe_marker;
    while (cinfo.output_scanline < cinfo.output_height) {
        const int y = int(cinfo.output_scanline);
        JSAMPROW rows[1] = {st->row.data()};
        jpeg_read_scanlines(&cinfo, rows, 1);
        for (int x = 0; x < out.width; ++x) {
            const unsigned char* s = st->row.data() + std::size_t(x) * n;
            float* p = out.pixel(x, y);
            if (n == 1) {
                p[0] = p[1] = p[2] = float(s[0]) / 255.0f;
            } else if (cmyk) {
                const int k = inverted ? s[3] : 255 - s[3];
                for (int c = 0; c < 3; ++c) {
                    const int ink = inverted ? s[c] : 255 - s[c];
                    p[c] = float((ink * k + 127) / 255) / 255.0f;
                }
            } else {
                for (int c = 0; c < 3; ++c) p[c] = float(s[c]) / 255.0f;
            }
            p[3] = 1.0f;
        }
    }
    const int orientation = orientation_in(cinfo);
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return codec::oriented(std::move(st->out), orientation);
}

// Reads a JPEG's header with the markers of kind `marker` kept; `use(cinfo)` runs before libjpeg's state
// is freed and must not throw.
template <typename Use>
void with_jpeg_header(const ImageSource& source, int marker, Use&& use) {
    const std::string& path = source.name();
    const FilePtr file = source.open();
    auto st = open_jpeg();
    jpeg_decompress_struct& cinfo = st->cinfo;
    if (setjmp(st->errors.jump)) {
        jpeg_destroy_decompress(&cinfo);
        throw ImageError(path + ": " + st->errors.message);
    }
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, file.get());
    jpeg_save_markers(&cinfo, marker, 0xFFFF);
    jpeg_read_header(&cinfo, TRUE);
    use(cinfo);
    jpeg_destroy_decompress(&cinfo);
}

ImageHeader jpeg_header(const ImageSource& source) {
    int w = 0, h = 0, orientation = 1;
    with_jpeg_header(source, JPEG_APP0 + 1, [&](const jpeg_decompress_struct& cinfo) {
        w = int(cinfo.image_width);  // JPEG sides are below 65536
        h = int(cinfo.image_height);
        orientation = orientation_in(cinfo);
    });
    check_pixel_limit(source.name(), std::uint64_t(w), std::uint64_t(h));
    const bool turned = orientation >= 5;  // orientations 5 to 8 turn the picture a quarter
    return {&kJpegFormat, turned ? h : w, turned ? w : h, SampleDepth::U8};
}

std::string jpeg_settings(const ImageSource& source) {
    std::string text;
    with_jpeg_header(source, JPEG_COM, [&](jpeg_decompress_struct& cinfo) { text = settings_in(cinfo); });
    return text;
}

struct JpegWrite {
    jpeg_compress_struct cinfo{};
    JpegErrors errors;
    std::vector<unsigned char> row;
    // The compressed file, which libjpeg allocates and grows.
    unsigned char* bytes = nullptr;
    unsigned long size = 0;
    ~JpegWrite() { std::free(bytes); }
};

void write_jpeg_file(ByteSink& out, const Raster& image, int quality, const std::string& settings) {
    auto st = std::make_unique<JpegWrite>();
    jpeg_compress_struct& cinfo = st->cinfo;
    cinfo.err = jpeg_std_error(&st->errors.mgr);
    st->errors.mgr.error_exit = jpeg_fail;
    st->row.resize(std::size_t(image.width) * 3);
    if (setjmp(st->errors.jump)) {
        jpeg_destroy_compress(&cinfo);
        out.fail(st->errors.message);
    }
    jpeg_create_compress(&cinfo);
    // Compressed in memory (a fraction of the raster already held) and written at once, so that a full
    // disk can say how much the file needs.
    jpeg_mem_dest(&cinfo, &st->bytes, &st->size);
    cinfo.image_width = JDIMENSION(image.width);
    cinfo.image_height = JDIMENSION(image.height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    for (std::size_t at = 0; at < settings.size(); at += kMarkerRoom) {
        const std::string chunk = kSettingsTag + settings.substr(at, kMarkerRoom);
        jpeg_write_marker(&cinfo, JPEG_COM, reinterpret_cast<const JOCTET*>(chunk.data()),
                          unsigned(chunk.size()));
    }
    // JPEG has no alpha: transparent parts are shown over white, as on paper.
    for (int y = 0; y < image.height; ++y) {
        if (out.stopped()) {
            jpeg_destroy_compress(&cinfo);
            out.fail("");
        }
        for (int x = 0; x < image.width; ++x) {
            const float* p = image.pixel(x, y);
            const float a = std::isfinite(p[3]) ? std::clamp(p[3], 0.0f, 1.0f) : 0.0f;
            for (int c = 0; c < 3; ++c) {
                const float v = std::isfinite(p[c]) ? std::clamp(p[c], 0.0f, 1.0f) : 0.0f;
                st->row[std::size_t(x) * 3 + c] = codec::to_u8(v * a + (1.0f - a));
            }
        }
        JSAMPROW rows[1] = {st->row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    out.expect(st->size);
    if (!out.write(st->bytes, st->size)) out.fail("cannot write");
}

void write_jpeg(OutputFile& out, const Raster& image, OutputDepth, const WriteOptions& options) {
    write_jpeg_file(out, image, options.quality < 0 ? 90 : options.quality, options.settings);
}

bool is_jpeg(const std::uint8_t* head, std::size_t size) {
    return codec::holds(head, size, "\xff\xd8\xff", 3);
}

constexpr const char* kNames[] = {"jpeg", "jpg"};
constexpr const char* kExtensions[] = {".jpg", ".jpeg"};
constexpr OutputDepth kDepths[] = {OutputDepth::U8};

}  // namespace

const ImageFormat kJpegFormat = {
    .id = "jpeg",
    .name = "JPEG",
    .names = kNames,
    .extensions = kExtensions,
    .probe = is_jpeg,
    .header = jpeg_header,
    .settings = jpeg_settings,
    .read = read_jpeg,
    .read_rows = nullptr,
    .depths = kDepths,
    .default_depth = {OutputDepth::U8, OutputDepth::U8, OutputDepth::U8},
    .takes_quality = true,
    .writer_bytes_per_pixel = 0,
    .write = write_jpeg,
    .write_rows = nullptr,
};

}  // namespace dwcli
