// TIFF through libtiff. Messages are collected per file (not through libtiff's process-wide handlers), so
// other users of the library in the same process keep theirs.
#include "imageio/codec_util.h"

#include "frontend/output_file.h"

#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace dwcli {

extern const ImageFormat kTiffFormat;

namespace {

struct TiffMessages {
    std::string first_error;
};

int on_tiff_error(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
    auto* m = static_cast<TiffMessages*>(user);
    if (m->first_error.empty()) {
        char text[512];
        std::vsnprintf(text, sizeof text, fmt, ap);
        m->first_error = text;
        (void)module;
    }
    return 1;
}

int on_tiff_warning(TIFF*, void*, const char*, const char*, va_list) {
    return 1;
}

// libtiff's file operations over an OutputFile.
OutputFile& tiff_file(thandle_t h) {
    return *static_cast<OutputFile*>(static_cast<void*>(h));
}
tmsize_t tiff_read(thandle_t h, void* data, tmsize_t n) {
    return n >= 0 && tiff_file(h).read(data, std::size_t(n)) ? n : -1;
}
tmsize_t tiff_write(thandle_t h, void* data, tmsize_t n) {
    return n >= 0 && tiff_file(h).write(data, std::size_t(n)) ? n : -1;
}
toff_t tiff_seek(thandle_t h, toff_t offset, int whence) {
    OutputFile& f = tiff_file(h);
    const toff_t base = whence == SEEK_CUR ? f.position() : whence == SEEK_END ? f.size() : 0;
    f.seek(base + offset);
    return f.position();
}
int tiff_close(thandle_t) {
    return 0;  // the OutputFile closes itself when committed
}
toff_t tiff_size(thandle_t h) {
    return tiff_file(h).size();
}
int tiff_map(thandle_t, void**, toff_t*) {
    return 0;
}
void tiff_unmap(thandle_t, void*, toff_t) {}

// libtiff's file operations over a source's stdio stream, for reading.
std::FILE* tiff_stream(thandle_t h) {
    return static_cast<std::FILE*>(static_cast<void*>(h));
}
tmsize_t tiff_stream_read(thandle_t h, void* data, tmsize_t n) {
    return n >= 0 ? tmsize_t(std::fread(data, 1, std::size_t(n), tiff_stream(h))) : -1;
}
tmsize_t tiff_stream_write(thandle_t, void*, tmsize_t) {
    return -1;
}
toff_t tiff_stream_seek(thandle_t h, toff_t offset, int whence) {
    std::FILE* f = tiff_stream(h);
    // An offset beyond what off_t holds is refused, not wrapped into a negative one.
    if (offset > toff_t(INT64_MAX) || ::fseeko(f, off_t(offset), whence) != 0) return toff_t(-1);
    return toff_t(::ftello(f));
}
toff_t tiff_stream_size(thandle_t h) {
    std::FILE* f = tiff_stream(h);
    const off_t at = ::ftello(f);
    ::fseeko(f, 0, SEEK_END);
    const off_t end = ::ftello(f);
    ::fseeko(f, at, SEEK_SET);
    return end < 0 ? 0 : toff_t(end);
}

// An open TIFF with its messages; closes on scope exit.
struct TiffFile {
    TiffMessages messages;
    FilePtr stream;  // what a file being read is read from
    TIFF* tif = nullptr;

    // A file to read, from the source's stream.
    TiffFile(const ImageSource& source, FilePtr from) : stream(std::move(from)) {
        TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
        TIFFOpenOptionsSetErrorHandlerExtR(options, on_tiff_error, &messages);
        TIFFOpenOptionsSetWarningHandlerExtR(options, on_tiff_warning, &messages);
        // No single buffer of a file being read is larger than its largest allowed image at 16 bytes a
        // pixel: a damaged strip or tag count cannot make libtiff ask for gigabytes.
        TIFFOpenOptionsSetMaxSingleMemAlloc(
            options,
            tmsize_t(std::min<std::uint64_t>(pixel_limit() * 16 + (1u << 20), std::uint64_t(1) << 40)));
        tif = TIFFClientOpenExt(source.name().c_str(), "r",
                                static_cast<thandle_t>(static_cast<void*>(stream.get())), tiff_stream_read,
                                tiff_stream_write, tiff_stream_seek, tiff_close, tiff_stream_size, tiff_map,
                                tiff_unmap, options);
        TIFFOpenOptionsFree(options);
    }
    // A file to write, through the OutputFile already opened (libtiff's messages name the output).
    explicit TiffFile(OutputFile& out) {
        TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
        TIFFOpenOptionsSetErrorHandlerExtR(options, on_tiff_error, &messages);
        TIFFOpenOptionsSetWarningHandlerExtR(options, on_tiff_warning, &messages);
        tif = TIFFClientOpenExt(out.path().c_str(), "w", static_cast<thandle_t>(static_cast<void*>(&out)),
                                tiff_read, tiff_write, tiff_seek, tiff_close, tiff_size, tiff_map, tiff_unmap,
                                options);
        TIFFOpenOptionsFree(options);
    }
    ~TiffFile() {
        if (tif) TIFFClose(tif);
    }
    // Closing writes the directory; its failure is the file's.
    bool close() {
        TIFF* t = tif;
        tif = nullptr;
        TIFFClose(t);
        return messages.first_error.empty();
    }
    std::string why(const char* otherwise) const {
        return messages.first_error.empty() ? otherwise : messages.first_error;
    }
};

TiffFile& open_for_reading(std::unique_ptr<TiffFile>& file, const ImageSource& source) {
    file = std::make_unique<TiffFile>(source, source.open());
    if (!file->tif) throw ImageError(source.name() + ": " + file->why("not a TIFF file"));
    return *file;
}

// Layouts libtiff's 8-bit RGBA reader handles (palette, CMYK, YCbCr, bilevel, tiles...).
Raster read_through_rgba(TiffFile& file, const std::string& path, std::uint32_t w, std::uint32_t h) {
    char why[1024] = "";
    if (!TIFFRGBAImageOK(file.tif, why)) throw ImageError(path + ": unsupported TIFF layout (" + why + ")");
    std::vector<std::uint32_t> pixels(std::size_t(w) * h);
    if (!TIFFReadRGBAImageOriented(file.tif, w, h, pixels.data(), ORIENTATION_TOPLEFT, 0))
        throw ImageError(path + ": " + file.why("cannot read the TIFF image"));
    Raster out(int(w), int(h), SampleDepth::U8);
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        const std::uint32_t p = pixels[i];
        const unsigned a = TIFFGetA(p);
        const unsigned rgb[3] = {TIFFGetR(p), TIFFGetG(p), TIFFGetB(p)};
        float* o = out.rgba.data() + i * 4;
        // The reader hands back colour multiplied by alpha.
        for (int c = 0; c < 3; ++c)
            o[c] = a == 0 ? 0.0f : float(std::min(255u, (rgb[c] * 255 + a / 2) / a)) / 255.0f;
        o[3] = float(a) / 255.0f;
    }
    return out;
}

// What the directory says about the pixels, and whether they are read directly (8, 16-bit or float grey
// or RGB in strips) or through libtiff's 8-bit RGBA reader.
struct TiffLayout {
    std::uint32_t w = 0, h = 0;
    std::uint16_t bps = 1, spp = 1, format = SAMPLEFORMAT_UINT, planar = PLANARCONFIG_CONTIG,
                  orientation = ORIENTATION_TOPLEFT, photometric = 0;
    std::uint16_t extra_count = 0;
    std::uint16_t* extra_types = nullptr;
    int colours = 0;
    bool direct = false;

    SampleDepth depth() const {
        if (!direct) return SampleDepth::U8;
        return format == SAMPLEFORMAT_IEEEFP ? SampleDepth::F32 : bps == 16 ? SampleDepth::U16 : SampleDepth::U8;
    }
};

// The layout of the open file; refuses a size above the pixel limit.
TiffLayout read_layout(TiffFile& file, const std::string& path) {
    TIFF* tif = file.tif;
    TiffLayout l;
    if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &l.w) || !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &l.h))
        throw ImageError(path + ": " + file.why("the TIFF gives no image size"));
    if (l.w == 0 || l.h == 0 || l.w > 65536 || l.h > 65536)
        throw ImageError(path + ": unsupported image size " + std::to_string(l.w) + " x " + std::to_string(l.h));
    check_pixel_limit(path, l.w, l.h);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &l.bps);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &l.spp);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &l.format);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &l.planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &l.orientation);
    TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &l.extra_count, &l.extra_types);
    if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &l.photometric))
        l.photometric = l.spp >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;

    l.colours = l.photometric == PHOTOMETRIC_RGB ? 3
                : (l.photometric == PHOTOMETRIC_MINISBLACK || l.photometric == PHOTOMETRIC_MINISWHITE) ? 1
                                                                                                     : 0;
    const bool sample_ok = (l.format == SAMPLEFORMAT_UINT && (l.bps == 8 || l.bps == 16)) ||
                           (l.format == SAMPLEFORMAT_IEEEFP && l.bps == 32);
    l.direct = l.colours != 0 && sample_ok && !TIFFIsTiled(tif) && l.planar == PLANARCONFIG_CONTIG &&
               l.spp >= l.colours;
    return l;
}

ImageHeader tiff_header(const ImageSource& source) {
    std::unique_ptr<TiffFile> holder;
    TiffFile& file = open_for_reading(holder, source);
    const TiffLayout l = read_layout(file, source.name());
    // Orientations 5 to 8 turn the picture a quarter (the RGBA reader only flips).
    const bool turned = l.direct && l.orientation >= 5 && l.orientation <= 8;
    return {&kTiffFormat, int(turned ? l.h : l.w), int(turned ? l.w : l.h), l.depth()};
}

Raster read_tiff(const ImageSource& source) {
    const std::string& path = source.name();
    std::unique_ptr<TiffFile> holder;
    TiffFile& file = open_for_reading(holder, source);
    TIFF* tif = file.tif;
    const TiffLayout layout = read_layout(file, path);
    if (!layout.direct) return read_through_rgba(file, path, layout.w, layout.h);
    const std::uint32_t w = layout.w, h = layout.h;
    const std::uint16_t bps = layout.bps, spp = layout.spp, format = layout.format;
    const std::uint16_t orientation = layout.orientation, photometric = layout.photometric;
    const std::uint16_t extra_count = layout.extra_count;
    const std::uint16_t* extra_types = layout.extra_types;
    const int colours = layout.colours;

    const std::uint16_t alpha_type = (spp > colours && extra_count > 0) ? extra_types[0] : EXTRASAMPLE_UNSPECIFIED;
    const bool alpha = alpha_type == EXTRASAMPLE_ASSOCALPHA || alpha_type == EXTRASAMPLE_UNASSALPHA;
    const bool white_is_zero = photometric == PHOTOMETRIC_MINISWHITE;
    Raster out(int(w), int(h), format == SAMPLEFORMAT_IEEEFP ? SampleDepth::F32
                               : bps == 16                   ? SampleDepth::U16
                                                             : SampleDepth::U8);
    std::vector<unsigned char> row(std::size_t(TIFFScanlineSize(tif)));
    if (row.size() < std::size_t(w) * spp * (bps / 8))
        throw ImageError(path + ": " + file.why("inconsistent TIFF row size"));
    for (std::uint32_t y = 0; y < h; ++y) {
        if (TIFFReadScanline(tif, row.data(), y, 0) < 0)
            throw ImageError(path + ": " + file.why("cannot read the TIFF image") + " (row " + std::to_string(y) +
                             ")");
        for (std::uint32_t x = 0; x < w; ++x) {
            const auto sample = [&](int i) -> float {
                const std::size_t at = std::size_t(x) * spp + i;
                if (format == SAMPLEFORMAT_IEEEFP) {
                    float f = 0;
                    std::memcpy(&f, row.data() + at * 4, 4);
                    return f;
                }
                if (bps == 16) {
                    std::uint16_t s = 0;
                    std::memcpy(&s, row.data() + at * 2, 2);
                    return float(s) / 65535.0f;
                }
                return float(row[at]) / 255.0f;
            };
            float* p = out.pixel(int(x), int(y));
            for (int c = 0; c < 3; ++c) {
                float v = sample(colours == 3 ? c : 0);
                p[c] = white_is_zero ? 1.0f - v : v;
            }
            p[3] = alpha ? sample(colours) : 1.0f;
            if (alpha_type == EXTRASAMPLE_ASSOCALPHA && p[3] > 0.0f && p[3] != 1.0f)
                for (int c = 0; c < 3; ++c) p[c] /= p[3];
        }
    }
    return codec::oriented(std::move(out), orientation);
}

void write_tiff(OutputFile& out, const Raster& image, OutputDepth depth, const WriteOptions& options) {
    const std::string& settings = options.settings;
    TiffFile file(out);
    // A failed write or a stop says so in its own words (libtiff's would be "Error writing TIFF header").
    if (!file.tif) out.fail("cannot create (" + file.why("libtiff refused the file") + ")");
    TIFF* tif = file.tif;
    const bool alpha = !codec::fully_opaque(image);
    const std::uint16_t spp = alpha ? 4 : 3;
    const bool is_float = depth == OutputDepth::Float;
    const std::uint16_t bps = is_float ? 32 : depth == OutputDepth::U16 ? 16 : 8;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, std::uint32_t(image.width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, std::uint32_t(image.height));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bps);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, spp);
    TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, is_float ? SAMPLEFORMAT_IEEEFP : SAMPLEFORMAT_UINT);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    TIFFSetField(tif, TIFFTAG_PREDICTOR, is_float ? PREDICTOR_FLOATINGPOINT : PREDICTOR_HORIZONTAL);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0));
    if (alpha) {
        const std::uint16_t extra[1] = {EXTRASAMPLE_UNASSALPHA};
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, extra);
    }
    if (!settings.empty()) TIFFSetField(tif, TIFFTAG_IMAGEDESCRIPTION, settings.c_str());

    std::vector<unsigned char> row(std::size_t(image.width) * spp * (bps / 8));
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            const float* p = image.pixel(x, y);
            for (int c = 0; c < spp; ++c) {
                const std::size_t at = std::size_t(x) * spp + c;
                if (is_float) {
                    std::memcpy(row.data() + at * 4, &p[c], 4);
                } else if (bps == 16) {
                    const std::uint16_t s = codec::to_u16(p[c]);
                    std::memcpy(row.data() + at * 2, &s, 2);
                } else {
                    row[at] = codec::to_u8(p[c]);
                }
            }
        }
        if (out.stopped() || TIFFWriteScanline(tif, row.data(), std::uint32_t(y), 0) < 0)
            out.fail(file.why("cannot write the TIFF image"));
    }
    if (!file.close() || out.failed()) out.fail(file.why("cannot write the TIFF image"));
}

std::string tiff_settings(const ImageSource& source) {
    std::unique_ptr<TiffFile> holder;
    TiffFile& file = open_for_reading(holder, source);
    const char* text = nullptr;
    if (!TIFFGetField(file.tif, TIFFTAG_IMAGEDESCRIPTION, &text) || !text) return {};
    return text;
}

bool is_tiff(const std::uint8_t* head, std::size_t size) {
    // Classic and BigTIFF, either byte order.
    return codec::holds(head, size, "II*\0", 4) || codec::holds(head, size, "MM\0*", 4) ||
           codec::holds(head, size, "II+\0", 4) || codec::holds(head, size, "MM\0+", 4);
}

constexpr const char* kNames[] = {"tiff", "tif"};
constexpr const char* kExtensions[] = {".tif", ".tiff"};
constexpr OutputDepth kDepths[] = {OutputDepth::U8, OutputDepth::U16, OutputDepth::Float};

}  // namespace

const ImageFormat kTiffFormat = {
    .id = "tiff",
    .name = "TIFF",
    .names = kNames,
    .extensions = kExtensions,
    .probe = is_tiff,
    .header = tiff_header,
    .settings = tiff_settings,
    .read = read_tiff,
    .read_rows = nullptr,
    .depths = kDepths,
    // The render's own depth.
    .default_depth = {OutputDepth::U8, OutputDepth::U16, OutputDepth::Float},
    .takes_quality = false,
    .writer_bytes_per_pixel = 0,
    .write = write_tiff,
    .write_rows = nullptr,
};

}  // namespace dwcli
