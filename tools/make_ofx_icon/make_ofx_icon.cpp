// Writes the bundle's icon: the effect's logo badge from its own header art, centred on a transparent
// square, as an 8-bit RGBA PNG. Hosts show <plug-in identifier>.png from the bundle's Resources folder.
#include "plugin/resources/header_art.h"

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Most significant byte first, as PNG stores its integers: 128 becomes 00 00 00 80.
std::string be32(std::uint32_t v) {
    return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

// The length counts the data alone, while the CRC covers type and data; an empty IEND thus has
// length 0 but still a checksum.
std::string chunk(const std::string& type, const std::string& data) {
    const std::string body = type + data;
    const auto crc = std::uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size())));
    return be32(std::uint32_t(data.size())) + body + be32(crc);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUT.png\n", argv[0]);
        return 2;
    }
    namespace art = dw::plugin::art;
    const art::ArtRect logo = art::kLogoRect2;
    const int side = 128;
    // Rows of a filter byte (none) and RGBA pixels.
    std::vector<unsigned char> raw(std::size_t(side) * (side * 4 + 1), 0);
    // The logo must fit within the square, as the copy below does not clip; an odd remainder
    // leaves the extra pixel at the right or bottom.
    const int x0 = (side - logo.width) / 2, y0 = (side - logo.height) / 2;
    for (int y = 0; y < logo.height; ++y)
        for (int x = 0; x < logo.width; ++x) {
            const std::uint8_t* bgra = art::kLogo2 + (std::size_t(y) * logo.width + x) * 4;
            // Each row takes 513 bytes, and the + 1 skips its filter byte: row 1, column 2 starts
            // at 513 + 1 + 8 = 522.
            unsigned char* rgba = raw.data() + std::size_t(y0 + y) * (side * 4 + 1) + 1 + std::size_t(x0 + x) * 4;
            rgba[0] = bgra[2];
            rgba[1] = bgra[1];
            rgba[2] = bgra[0];
            rgba[3] = bgra[3];
        }
    // Worst-case size going in; compress2 replaces it with the actual length, to which packed is
    // then cut.
    uLongf size = compressBound(uLong(raw.size()));
    std::string packed(size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(packed.data()), &size, raw.data(), uLong(raw.size()), 9) != Z_OK) {
        std::fprintf(stderr, "%s: compression failed\n", argv[0]);
        return 1;
    }
    packed.resize(size);
    // The explicit length keeps the zero bytes, which would otherwise end the string early.
    const std::string header = be32(side) + be32(side) + std::string("\x08\x06\x00\x00\x00", 5);
    std::ofstream out(argv[1], std::ios::binary);
    out << std::string("\x89PNG\r\n\x1a\n", 8) << chunk("IHDR", header) << chunk("IDAT", packed) << chunk("IEND", "");
    // Closing flushes buffered data, so late write errors show in the test below.
    out.close();
    if (!out) {
        std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[1]);
        return 1;
    }
    return 0;
}
