/*
 * Sends each read or write to the functions in the ImageFormat row that fits it, and words many
 * failures so that they name the image. Reads look the row up from the source on each call, so
 * nothing is kept between calls. A write given a path is checked, has its OutputFile opened and
 * goes on to the overload for an open file; that one checks again, encodes through the row and
 * commits. Row input for a format without write_rows becomes a float Raster first and takes the
 * raster route.
 */
#include "imageio/image_io.h"

#include "imageio/codec_util.h"

#include "frontend/output_file.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace dwcli {

OutputDepth output_depth_for(const ImageFormat& format, const std::string& word, SampleDepth rendered) {
    // The rendered depth's enum value is the index, so a format's default_depth entries must
    // follow the order of SampleDepth.
    if (word.empty()) return format.default_depth[int(rendered)];
    const std::string w = codec::lower(word);
    std::vector<std::string> words;
    for (const OutputDepth d : format.depths) {
        if (w == output_depth_word(d)) return d;
        words.push_back(output_depth_word(d));
    }
    const std::string name = format.name;
    // Picks the article from the name's first letter: asking for "16" on JPEG reads "is not a JPEG
    // depth (JPEG stores 8 only)".
    const bool vowel = std::strchr("AEIOUaeiou", name.front()) != nullptr;
    throw ImageError("--depth \"" + word + "\" is not " + (vowel ? "an " : "a ") + name + " depth (" + name +
                     " stores " + (words.size() == 1 ? words.front() + " only" : codec::listed(words, "or")) +
                     ")");
}

Raster read_image(const ImageSource& source) {
    try {
        return detect_format(source).read(source);
    } catch (const std::bad_alloc&) {
        // A library's own buffers; the raster says its size itself (OutOfMemory).
        throw OutOfMemory("not enough memory to decode " + source.name());
    }
}

ImageHeader read_image_header(const ImageSource& source) {
    return detect_format(source).header(source);
}

std::string read_image_settings(const ImageSource& source) {
    return detect_format(source).settings(source);
}

dwhost::Image read_host_image(const ImageSource& source) {
    const ImageFormat& format = detect_format(source);
    // A null read_rows means the format decodes whole images, as JPEG does, and the float raster
    // is then converted.
    if (!format.read_rows) return to_host_image(read_image(source));
    dwhost::Image image;
    // The size callback must run before the first row: it creates the image that the row callback
    // writes into, and host_depth settles which branch the rows take.
    format.read_rows(
        source, [&](int w, int h, SampleDepth depth) { image = dwhost::Image(w, h, host_depth(depth)); },
        [&](int y, const void* samples) {
            std::uint8_t* row = image.row(y);
            if (image.depth == dwhost::PixelDepth::U8) {
                rgba8_to_host_row(static_cast<const std::uint8_t*>(samples), row, image.width);
                return;
            }
            for (int x = 0; x < image.width; ++x) {
                for (int c = 0; c < 4; ++c) {
                    const int from = (c + 3) % 4;  // A, R, G, B from R, G, B, A
                    const auto h = host_sample16(static_cast<const std::uint16_t*>(samples)[x * 4 + from]);
                    // The row is addressed in bytes, 8 to a pixel, so the 16-bit value is copied
                    // in: for x = 2 and c = 1, red (sample 8) goes to bytes 18 and 19.
                    std::memcpy(row + x * 8 + c * 2, &h, 2);
                }
            }
        });
    return image;
}

Json project_recorded_in(const ImageSource& image) {
    const std::string& name = image.name();
    const std::string text = read_image_settings(image);
    if (text.empty()) throw CliError(name + ": the image records no dotwright settings");
    Json doc;
    try {
        doc = parse_json_text(text, name);
    } catch (const JsonTooDeep&) {
        // Handlers are tried in order, so this one stands before the general CliError handler to
        // keep its own type and message.
        throw JsonTooDeep(name + ": the image's settings are nested too deeply (more than " +
                          std::to_string(kJsonMaxDepth) + " levels)");
    } catch (const CliError&) {
        throw CliError(name + ": the image's text field is not dotwright settings");
    }
    // Text that parses is not enough: a list, or an object without the "dotwright" key, is refused
    // too.
    if (!doc.is_object() || !doc.contains("dotwright"))
        throw CliError(name + ": the image's text field is not dotwright settings");
    return doc;
}

// ---------------------------------------------------------------------------------------------
// Writing.

namespace {

// What every writer checks before it encodes anything; returns the format of the path.
const ImageFormat& check_write(const std::string& path, int width, int height, OutputDepth depth,
                               const WriteOptions& options) {
    if (width <= 0 || height <= 0) throw ImageError(path + ": nothing to write (empty image)");
    const ImageFormat& format = format_for_path(path);
    if (std::find(format.depths.begin(), format.depths.end(), depth) == format.depths.end())
        throw ImageError(path + ": depth does not match the file type");
    // -1 means no quality was asked for and passes; 1 and 100 pass, 0 and 101 do not. The test
    // runs whatever the format, even for one that takes no quality, such as PNG.
    if (options.quality != -1 && (options.quality < 1 || options.quality > 100))
        throw ImageError(path + ": quality " + std::to_string(options.quality) + " is not 1 .. 100");
    return format;
}

// Runs `encode` into `out` and commits the file; running out of memory says what was being encoded.
void encode_and_commit(OutputFile& out, int width, int height, const std::function<void()>& encode) {
    try {
        encode();
    } catch (const std::bad_alloc&) {
        throw OutOfMemory("not enough memory to encode " + out.path() + " (" + std::to_string(width) + " × " +
                          std::to_string(height) + " pixels); nothing was written");
    }
    // Kept after the try block: an encoder that throws leaves this function without a commit.
    out.commit();
}

// Opens the output only once the request is known to be sound.
template <class Pixels>
void write_to_path(const std::string& path, const Pixels& pixels, OutputDepth depth,
                   const WriteOptions& options) {
    check_write(path, pixels.width, pixels.height, depth, options);
    OutputFile out(path, options.abort);
    write_image(out, pixels, depth, options);
}

}  // namespace

void write_image(const std::string& path, const Raster& image, OutputDepth depth) {
    write_image(path, image, depth, WriteOptions{});
}

void write_image(const std::string& path, const Raster& image, OutputDepth depth,
                 const WriteOptions& options) {
    write_to_path(path, image, depth, options);
}

void write_image(const std::string& path, const RowSource& rows, OutputDepth depth,
                 const WriteOptions& options) {
    write_to_path(path, rows, depth, options);
}

void write_image(OutputFile& out, const Raster& image, OutputDepth depth, const WriteOptions& options) {
    const ImageFormat& format = check_write(out.path(), image.width, image.height, depth, options);
    encode_and_commit(out, image.width, image.height, [&] { format.write(out, image, depth, options); });
}

void write_image(OutputFile& out, const RowSource& rows, OutputDepth depth, const WriteOptions& options) {
    const ImageFormat& format = check_write(out.path(), rows.width, rows.height, depth, options);
    if (!format.write_rows) {
        // This encoder takes a whole raster.
        Raster image(rows.width, rows.height, SampleDepth::F32);
        // A RowSource hands out one row at a time, so each is copied before the next is asked for;
        // 100 pixels are 1600 bytes.
        for (int y = 0; y < rows.height; ++y)
            std::memcpy(image.pixel(0, y), rows.row(y), std::size_t(rows.width) * 4 * sizeof(float));
        // The raster overload encodes and commits, hence the return without a commit here.
        write_image(out, image, depth, options);
        return;
    }
    encode_and_commit(out, rows.width, rows.height, [&] { format.write_rows(out, rows, depth, options); });
}

}  // namespace dwcli
