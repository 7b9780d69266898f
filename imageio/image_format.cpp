/*
 * Finds a format's row in one constant table, by word, by path extension or by first bytes, and
 * builds the messages that list the formats. The lookups walk the table in order and return the
 * first row that matches, so if two rows claimed the same word, extension or signature, the
 * earlier would win. Lookup by word or path works on the text alone, while detect_format reads the
 * source's first bytes and uses its name only in errors.
 */
#include "imageio/image_format.h"

#include "imageio/codec_util.h"

#include <algorithm>
#include <array>
#include <filesystem>

namespace dwcli {

// Each row is defined in the format's own file.
extern const ImageFormat kPngFormat;
// A const object at namespace scope is local to its file by default; extern makes this name refer
// to the row defined in exr.cpp.
extern const ImageFormat kExrFormat;
extern const ImageFormat kJpegFormat;
extern const ImageFormat kTiffFormat;
extern const ImageFormat kWebpFormat;

namespace {

// The table. Adding a format is one new file that defines its row (see png.cpp for one) and one line
// here, with its declaration above; nothing else in the project names a format. The order is the order
// messages list the formats in.
constexpr std::array<const ImageFormat*, 5> kFormats = {
    &kPngFormat, &kExrFormat, &kJpegFormat, &kTiffFormat, &kWebpFormat,
};

}  // namespace

std::span<const ImageFormat* const> image_formats() {
    return kFormats;
}

const char* output_depth_name(OutputDepth depth) {
    switch (depth) {
        case OutputDepth::U8:
            return "8-bit";
        case OutputDepth::U16:
            return "16-bit";
        case OutputDepth::Half:
            return "half";
        case OutputDepth::Float:
            return "float";
    }
    // Reached only for a value that is none of the enumerators.
    return "?";
}

const char* output_depth_word(OutputDepth depth) {
    switch (depth) {
        case OutputDepth::U8:
            return "8";
        case OutputDepth::U16:
            return "16";
        case OutputDepth::Half:
            return "half";
        case OutputDepth::Float:
            return "float";
    }
    return "?";
}

// `has` is a plain function pointer, so a lambda passed here cannot capture anything.
std::string format_names(bool (*has)(const ImageFormat& format), const char* last_word) {
    std::vector<std::string> names;
    for (const ImageFormat* f : kFormats)
        if (has(*f)) names.push_back(f->name);
    return codec::listed(names, last_word);
}

const ImageFormat& format_named(const std::string& word) {
    const std::string w = codec::lower(word);
    std::vector<std::string> ids;
    for (const ImageFormat* f : kFormats) {
        if (std::find(f->names.begin(), f->names.end(), w) != f->names.end()) return *f;
        ids.push_back(f->id);
    }
    throw ImageError("\"" + word + "\" is not an image format (" + codec::listed(ids, "or") + ")");
}

const ImageFormat& format_for_path(const std::string& path) {
    // Only the last suffix counts, dot included: "a.old.EXR" gives ".exr". A path without one
    // gives an empty string.
    const std::string ext = codec::lower(std::filesystem::path(path).extension().string());
    std::vector<std::string> suggested;
    for (const ImageFormat* f : kFormats) {
        if (std::find(f->extensions.begin(), f->extensions.end(), ext) != f->extensions.end()) return *f;
        // front() needs a non-empty span, so a row must list at least one extension.
        suggested.push_back(f->extensions.front());
    }
    throw ImageError(path + ": unsupported image type \"" + ext + "\" (use " +
                     codec::listed(suggested, "or") + ")");
}

const ImageFormat* probe_format(const std::uint8_t* head, std::size_t size) {
    // A longer buffer is cut to kProbeBytes, so the probes see no more here than through
    // detect_format.
    size = std::min(size, kProbeBytes);
    for (const ImageFormat* f : kFormats)
        if (f->probe(head, size)) return f;
    return nullptr;
}

const ImageFormat& detect_format(const ImageSource& source) {
    const std::vector<std::uint8_t> head = source.head(kProbeBytes);
    // An empty source reaches the probes with size 0, so a probe must check the size before it
    // reads `head`.
    if (const ImageFormat* f = probe_format(head.data(), head.size())) return *f;
    if (head.empty()) throw ImageError(source.name() + ": the file is empty");
    throw ImageError(source.name() + ": not an image file that dotwright reads (" +
                     format_names([](const ImageFormat&) { return true; }, "or") + ")");
}

}  // namespace dwcli
