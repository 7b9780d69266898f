// JPEG files made with libjpeg directly, in layouts the command's own writer never makes.
#pragma once

#include <gtest/gtest.h>

#include <jpeglib.h>

#include <cstdio>
#include <string>
#include <vector>

// A JPEG written by libjpeg directly: `components` 1 (grey), 3 (RGB) or 4 (CMYK, Adobe-inverted when
// `adobe`), optionally progressive and with an EXIF orientation.
inline void write_raw_jpeg(const std::string& path, int w, int h, int components, const std::vector<unsigned char>& samples,
                    bool progressive = false, int orientation = 0, bool adobe = false) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    jpeg_stdio_dest(&c, f);
    c.image_width = JDIMENSION(w);
    c.image_height = JDIMENSION(h);
    c.input_components = components;
    c.in_color_space = components == 1 ? JCS_GRAYSCALE : components == 3 ? JCS_RGB : JCS_CMYK;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 100, TRUE);
    if (components == 4) jpeg_set_colorspace(&c, JCS_CMYK);
    c.write_Adobe_marker = adobe ? TRUE : FALSE;
    if (progressive) jpeg_simple_progression(&c);
    jpeg_start_compress(&c, TRUE);
    if (orientation) {
        // "Exif\0\0", little-endian TIFF header, one directory holding one entry: Orientation (SHORT).
        const unsigned char exif[] = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3, 0,
                                      1, 0, 0, 0, (unsigned char)orientation, 0, 0, 0, 0, 0, 0, 0};
        jpeg_write_marker(&c, JPEG_APP0 + 1, exif, sizeof exif);
    }
    for (int y = 0; y < h; ++y) {
        JSAMPROW row = const_cast<unsigned char*>(samples.data() + std::size_t(y) * w * components);
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::fclose(f);
}

