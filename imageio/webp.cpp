// WebP through libwebp; the settings go in an XMP chunk added with libwebpmux.
#include "imageio/codec_util.h"

#include "frontend/output_file.h"

#include <webp/decode.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace dwcli {

// Reads, writes and probes still WebP images and hands those functions to the program through one
// table, kWebpFormat. Pixels travel between 8-bit WebP samples and the float RGBA of Raster, so
// the whole image is in memory in both directions. Settings text is escaped and wrapped in an XMP
// packet on writing, then found again by its tags and unescaped on reading. The declaration here
// gives the const table external linkage and lets webp_header take its address before the
// definition at the end.
extern const ImageFormat kWebpFormat;

namespace {

// Both tags are written by xmp_packet and searched for by webp_settings. Changing either one makes
// the settings in existing files unfindable.
constexpr char kOpen[] = "<dotwright:settings>";
constexpr char kClose[] = "</dotwright:settings>";

const char* status_text(VP8StatusCode code) {
    switch (code) {
        case VP8_STATUS_OK:
            return "no error";
        case VP8_STATUS_OUT_OF_MEMORY:
            return "out of memory";
        case VP8_STATUS_INVALID_PARAM:
            return "invalid parameter";
        case VP8_STATUS_BITSTREAM_ERROR:
            return "damaged WebP data";
        case VP8_STATUS_UNSUPPORTED_FEATURE:
            return "unsupported WebP feature";
        case VP8_STATUS_SUSPENDED:
            return "decoding suspended";
        case VP8_STATUS_USER_ABORT:
            return "decoding stopped";
        case VP8_STATUS_NOT_ENOUGH_DATA:
            return "the WebP data ends early";
    }
    // Reached only for a value outside the listed codes; with no default label, the compiler can
    // warn when an enumerator is not handled.
    return "cannot decode WebP";
}

// Quotes stay as they are because the text goes into element content, not an attribute. With every
// '<' escaped, the settings cannot contain kClose, so the first match on reading is the real end
// tag.
std::string xml_escaped(const std::string& s) {
    std::string out;
    for (char c : s) {
        switch (c) {
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '&':
                out += "&amp;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// Works in a single pass and never rescans its output, so "&amp;lt;" becomes "&lt;" and not "<".
// An ampersand that starts none of the listed entities is copied unchanged.
std::string xml_unescaped(const std::string& s) {
    static const struct {
        const char* entity;
        char c;
    } entities[] = {{"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}, {"&amp;", '&'}};
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        bool replaced = false;
        if (s[i] == '&')
            for (const auto& e : entities)
                if (s.compare(i, std::strlen(e.entity), e.entity) == 0) {
                    out += e.c;
                    // The loop's own ++i adds the last step: "&lt;" at index 5 moves i to 8, and
                    // the next round starts at 9.
                    i += std::strlen(e.entity) - 1;
                    replaced = true;
                    break;
                }
        if (!replaced) out += s[i];
    }
    return out;
}

std::string xmp_packet(const std::string& settings) {
    return "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
           "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
           "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description rdf:about=\"\" "
           "xmlns:dotwright=\"urn:dotwright:settings:1\">" +
           std::string(kOpen) + xml_escaped(settings) + kClose +
           "</rdf:Description></rdf:RDF></x:xmpmeta>\n<?xpacket end=\"w\"?>";
}

// Owns the mux handle and deletes it on every way out of the scope, exceptions included. Do not
// copy it, or the handle would be deleted twice.
struct Mux {
    WebPMux* mux = nullptr;
    ~Mux() {
        if (mux) WebPMuxDelete(mux);
    }
};

Raster read_webp(const ImageSource& source) {
    const std::string& path = source.name();
    const std::vector<std::uint8_t> bytes = source.all();
    WebPBitstreamFeatures features;
    const VP8StatusCode status = WebPGetFeatures(bytes.data(), bytes.size(), &features);
    if (status != VP8_STATUS_OK) throw ImageError(path + ": " + status_text(status));
    if (features.has_animation) throw ImageError(path + ": an animated WebP (only still WebP images are read)");
    // Checked from the header values, before WebPDecodeRGBA allocates four bytes for each pixel.
    check_pixel_limit(path, std::uint64_t(features.width), std::uint64_t(features.height));
    int w = 0, h = 0;
    std::uint8_t* rgba = WebPDecodeRGBA(bytes.data(), bytes.size(), &w, &h);
    if (!rgba) throw ImageError(path + ": damaged WebP data");
    Raster out(w, h, SampleDepth::U8);
    for (std::size_t i = 0; i < out.rgba.size(); ++i) out.rgba[i] = float(rgba[i]) / 255.0f;
    WebPFree(rgba);
    return out;
}

ImageHeader webp_header(const ImageSource& source) {
    const std::string& path = source.name();
    // The size is in the first chunk; what comes later (ICC, EXIF, the image data) is not needed for it.
    const std::vector<std::uint8_t> head = source.head(4096);
    WebPBitstreamFeatures features;
    const VP8StatusCode status = WebPGetFeatures(head.data(), head.size(), &features);
    if (status != VP8_STATUS_OK) throw ImageError(path + ": " + status_text(status));
    check_pixel_limit(path, std::uint64_t(features.width), std::uint64_t(features.height));
    return {&kWebpFormat, features.width, features.height, SampleDepth::U8};
}

void write_webp(OutputFile& out, const Raster& image, OutputDepth, const WriteOptions& options) {
    const int quality = options.quality;
    const std::string& settings = options.settings;
    // An opaque image is stored as RGB: at width 100 a row takes 300 bytes instead of 400.
    const bool alpha = !codec::fully_opaque(image);
    const int channels = alpha ? 4 : 3;
    std::vector<std::uint8_t> samples(std::size_t(image.width) * image.height * channels);
    // The source keeps four floats per pixel even when alpha is left out: with three channels, the
    // red of pixel 2 goes from rgba[8] to samples[6].
    for (std::size_t i = 0, n = std::size_t(image.width) * image.height; i < n; ++i)
        for (int c = 0; c < channels; ++c) samples[i * channels + c] = codec::to_u8(image.rgba[i * 4 + c]);

    WebPConfig config;
    if (!WebPConfigInit(&config)) out.fail("libwebp version mismatch");
    // A negative quality selects lossless. Otherwise it must lie within 0 to 100, since WebPEncode
    // rejects a config above that.
    if (quality < 0) {
        config.lossless = 1;
        config.exact = 1;  // keep the colour under transparent pixels, so the file reads back as rendered
    } else {
        config.quality = float(quality);
    }
    WebPPicture picture;
    if (!WebPPictureInit(&picture)) out.fail("libwebp version mismatch");
    // Makes the import keep full ARGB samples; a conversion to YUV at this point would already
    // lose colour in lossless mode.
    picture.use_argb = 1;
    picture.width = image.width;
    picture.height = image.height;
    WebPMemoryWriter writer;
    WebPMemoryWriterInit(&writer);
    picture.writer = WebPMemoryWrite;
    picture.custom_ptr = &writer;
    // libwebp asks as it goes whether to carry on: a stop does not wait for the whole encode.
    picture.user_data = static_cast<ByteSink*>(&out);
    picture.progress_hook = [](int, const WebPPicture* p) {
        // The cast must name the same type that was stored in user_data, because a void pointer
        // cannot adjust between base and derived. Returning 0 makes WebPEncode fail, which leads
        // to the stopped() test below.
        return static_cast<ByteSink*>(p->user_data)->stopped() ? 0 : 1;
    };
    const int stride = image.width * channels;
    const bool imported = alpha ? WebPPictureImportRGBA(&picture, samples.data(), stride)
                                : WebPPictureImportRGB(&picture, samples.data(), stride);
    const bool encoded = imported && WebPEncode(&config, &picture);
    const int error = picture.error_code;
    WebPPictureFree(&picture);
    if (!encoded) {
        // The writer is a plain C struct without a destructor, so its buffer is released before
        // fail is called.
        WebPMemoryWriterClear(&writer);
        if (out.stopped()) out.fail("");
        out.fail("WebP encoding failed (libwebp error " + std::to_string(error) + ")");
    }

    // Only a view of the writer's buffer, which therefore has to stay alive until the write is
    // done.
    WebPData assembled = {writer.mem, writer.size};
    WebPData with_settings = {nullptr, 0};
    if (!settings.empty()) {
        Mux m;
        m.mux = WebPMuxNew();
        const std::string xmp = xmp_packet(settings);
        const WebPData xmp_data = {reinterpret_cast<const std::uint8_t*>(xmp.data()), xmp.size()};
        // The steps run in order and the first failure skips the rest. The 1 arguments make the
        // mux copy the image and the packet.
        if (!m.mux || WebPMuxSetImage(m.mux, &assembled, 1) != WEBP_MUX_OK ||
            WebPMuxSetChunk(m.mux, "XMP ", &xmp_data, 1) != WEBP_MUX_OK ||
            WebPMuxAssemble(m.mux, &with_settings) != WEBP_MUX_OK) {
            WebPMemoryWriterClear(&writer);
            out.fail("cannot add the settings to the WebP file");
        }
        // A shallow copy: the bytes still belong to with_settings and are freed through it, never
        // through assembled. Without settings, with_settings stays null and clearing it does
        // nothing.
        assembled = with_settings;
    }
    out.expect(assembled.size);
    const bool ok = out.write(assembled.bytes, assembled.size);
    WebPDataClear(&with_settings);
    WebPMemoryWriterClear(&writer);
    if (!ok) out.fail("cannot write");
}

// Data that libwebpmux cannot parse throws, while a file with no XMP chunk, or with XMP lacking
// these tags, gives an empty string.
std::string webp_settings(const ImageSource& source) {
    const std::string& path = source.name();
    const std::vector<std::uint8_t> bytes = source.all();
    const WebPData data = {bytes.data(), bytes.size()};
    Mux m;
    // With 0 the mux refers to bytes instead of copying them, so bytes is declared first and
    // outlives it.
    m.mux = WebPMuxCreate(&data, 0);
    if (!m.mux) throw ImageError(path + ": damaged WebP data");
    WebPData chunk = {nullptr, 0};
    if (WebPMuxGetChunk(m.mux, "XMP ", &chunk) != WEBP_MUX_OK) return {};
    const std::string xmp(reinterpret_cast<const char*>(chunk.bytes), chunk.size);
    const std::size_t open = xmp.find(kOpen), close = xmp.find(kClose);
    if (open == std::string::npos || close == std::string::npos || close < open) return {};
    // The opening tag has 20 characters: open 10 and close 35 give five characters from position
    // 30. The tags cannot overlap, so the length never goes below zero.
    return xml_unescaped(xmp.substr(open + std::strlen(kOpen), close - open - std::strlen(kOpen)));
}

// Bytes 4 to 7 hold the RIFF size, which varies by file and is not compared.
bool is_webp(const std::uint8_t* head, std::size_t size) {
    return codec::holds(head, size, "RIFF", 4) && codec::holds(head, size, "WEBP", 4, 8);
}

constexpr const char* kNames[] = {"webp"};
constexpr const char* kExtensions[] = {".webp"};
// The only depth offered, which is why write_webp ignores its OutputDepth argument.
constexpr OutputDepth kDepths[] = {OutputDepth::U8};

}  // namespace

const ImageFormat kWebpFormat = {
    .id = "webp",
    .name = "WebP",
    .names = kNames,
    .extensions = kExtensions,
    .probe = is_webp,
    .header = webp_header,
    .settings = webp_settings,
    .read = read_webp,
    .read_rows = nullptr,
    .depths = kDepths,
    .default_depth = {OutputDepth::U8, OutputDepth::U8, OutputDepth::U8},
    .takes_quality = true,
    .writer_bytes_per_pixel = 0,
    .write = write_webp,
    .write_rows = nullptr,
};

}  // namespace dwcli
