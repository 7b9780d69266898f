// PNG files through libpng's simplified API: 8-bit straight RGBA.
#include "kernel_harness.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace dwt {

namespace {

// Out-of-range values are settled before std::lround sees them, so infinities end at 0 or 255 too.
// In between the nearest step wins: 0.5 gives 127.5, which rounds to 128.
unsigned char to8(float v) {
    if (!(v > 0.0f)) return 0;  // NaN too
    if (v >= 1.0f) return 255;
    return static_cast<unsigned char>(std::lround(v * 255.0f));
}

void set_err(std::string* err, const std::string& msg) {
    if (err != nullptr) *err = msg;
}

}  // namespace

bool write_png(const std::string& path, const Image& img, std::string* err) {
    if (img.w <= 0 || img.h <= 0) {
        set_err(err, "empty image for " + path);
        return false;
    }
    std::vector<unsigned char> bytes(static_cast<size_t>(img.w) * img.h * 4);
    // Pixels are stored blue first, so z is red and x is blue; the swap yields RGBA bytes, and
    // read_png undoes it with the same index pattern.
    for (size_t i = 0; i < img.px.size(); ++i) {
        const DW_F4& p = img.px[i];
        bytes[4 * i + 0] = to8(p.z);
        bytes[4 * i + 1] = to8(p.y);
        bytes[4 * i + 2] = to8(p.x);
        bytes[4 * i + 3] = to8(p.w);
    }
    png_image pi;
    std::memset(&pi, 0, sizeof pi);
    pi.version = PNG_IMAGE_VERSION;
    pi.width = static_cast<png_uint_32>(img.w);
    pi.height = static_cast<png_uint_32>(img.h);
    pi.format = PNG_FORMAT_RGBA;
    // The first 0 asks for no 16-to-8-bit conversion, the second lets libpng take rows as tightly
    // packed, which is how bytes was filled.
    if (png_image_write_to_file(&pi, path.c_str(), 0, bytes.data(), 0, nullptr) == 0) {
        set_err(err, path + ": " + pi.message);
        return false;
    }
    return true;
}

bool read_png(const std::string& path, Image& img, std::string* err) {
    png_image pi;
    std::memset(&pi, 0, sizeof pi);
    pi.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&pi, path.c_str()) == 0) {
        set_err(err, path + ": " + pi.message);
        return false;
    }
    // The header read has set pi.format to the file's own layout. Overwriting it makes libpng
    // convert to RGBA, and it must precede PNG_IMAGE_SIZE, which computes the buffer size from the
    // format.
    pi.format = PNG_FORMAT_RGBA;
    std::vector<unsigned char> bytes(PNG_IMAGE_SIZE(pi));
    if (png_image_finish_read(&pi, nullptr, bytes.data(), 0, nullptr) == 0) {
        set_err(err, path + ": " + pi.message);
        png_image_free(&pi);
        return false;
    }
    // The caller's image is replaced only once decoding has succeeded; after either error return
    // it keeps its old contents.
    img = Image(static_cast<int>(pi.width), static_cast<int>(pi.height));
    for (size_t i = 0; i < img.px.size(); ++i) {
        img.px[i] = DW_F4{bytes[4 * i + 2] / 255.0f, bytes[4 * i + 1] / 255.0f, bytes[4 * i + 0] / 255.0f,
                          bytes[4 * i + 3] / 255.0f};
    }
    return true;
}

}  // namespace dwt
