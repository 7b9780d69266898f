// One fuzzed frame: settings, frame geometry, mask outlines and layer pixels, read from a byte string
// in a fixed field order. Every field starts from a frame that plans and renders; a field whose bytes
// are missing keeps that start value, so the empty input is the default frame. The writer gives the
// exact bytes of a frame, for the seed corpus.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "engine/cpu_pipeline.h"
#include "engine/effect_settings.h"
#include "engine/mask_outline.h"
#include "engine/plan.h"
#include "tests/support/settings_fields.h"

namespace dw::fuzz {

struct FuzzFrame {
    EffectSettings settings;
    PlanRequest request;
    std::vector<MaskOutline> masks;
    int depth = 0;               // host layer format: 0 8-bit, 1 16-bit, 2 float (anything else: 8-bit)
    int threads = 1;             // 1 or 2 render threads
    int abort_after = 0;         // > 0: the abort check reports an abort from its abort_after-th call on
    std::vector<uint8_t> layer;  // host pixels, A,R,G,B, rows packed; missing bytes are zero

    FuzzFrame() {
        request.out_w = request.out_h = 16;
        request.in_w = request.in_h = 16;
    }
};

constexpr int kMaxMasks = 4;
constexpr int kMaxMaskPoints = 64;

// Reads fields front to back. Tags: 0 keeps the start value; small tags pick special values;
// larger ones scale a 16-bit number or carry the raw bits.
class FrameReader {
  public:
    FrameReader(const uint8_t* data, std::size_t size) : p_(data), end_(data + size) {}

    void f(float& v) {
        double d = v;
        if (number(d, false)) v = static_cast<float>(d);
    }
    void d(double& v) { number(v, true); }
    void i(int& v) {
        const int tag = byte();
        if (tag == 1) {
            v = static_cast<int8_t>(byte());
        } else if (tag == 2) {
            uint32_t u = 0;
            raw(&u, 4);
            v = static_cast<int>(u);
        } else if (tag > 2) {
            v = tag - 8;
        }
    }
    void b(bool& v) {
        const int tag = byte();
        if (tag != 0) v = (tag & 1) != 0;
    }
    int count(std::size_t /*current*/, int max) { return byte() % (max + 1); }
    std::vector<uint8_t> rest() { return {p_, end_}; }

  private:
    int byte() { return p_ < end_ ? *p_++ : 0; }
    void raw(void* out, std::size_t n) {
        unsigned char* o = static_cast<unsigned char*>(out);
        for (std::size_t k = 0; k < n; ++k) o[k] = static_cast<unsigned char>(byte());
    }
    bool number(double& v, bool wide) {
        static constexpr double specials[] = {std::numeric_limits<double>::quiet_NaN(),
                                              std::numeric_limits<double>::infinity(),
                                              -std::numeric_limits<double>::infinity(),
                                              1e30,
                                              -1e30,
                                              1e300,
                                              -1e300,
                                              0.0,
                                              -0.0,
                                              1.0,
                                              -1.0,
                                              0.5,
                                              1e-30,
                                              std::numeric_limits<double>::denorm_min(),
                                              2147483648.0};
        static constexpr double scales[] = {1e-4, 1e-3, 0.01, 0.1, 1, 10, 100, 1e4};
        const int tag = byte();
        if (tag == 0) return false;
        if (tag < 16) {
            v = specials[tag - 1];
        } else if (tag < 128) {
            uint16_t u = 0;
            raw(&u, 2);
            v = static_cast<int16_t>(u) * scales[tag & 7];
        } else if (wide) {
            raw(&v, 8);
        } else {
            float x = 0;
            raw(&x, 4);
            v = x;
        }
        return true;
    }

    const uint8_t* p_;
    const uint8_t* end_;
};

// Writes every field with its exact value, in the reader's order.
class FrameWriter {
  public:
    void f(const float& v) {
        out.push_back(255);
        put(&v, 4);
    }
    void d(const double& v) {
        out.push_back(255);
        put(&v, 8);
    }
    void i(const int& v) {
        out.push_back(2);
        put(&v, 4);
    }
    void b(const bool& v) { out.push_back(v ? 1 : 2); }
    int count(std::size_t current, int max) {
        const int n = static_cast<int>(std::min<std::size_t>(current, static_cast<std::size_t>(max)));
        out.push_back(static_cast<uint8_t>(n));
        return n;
    }
    std::vector<uint8_t> out;

  private:
    void put(const void* v, std::size_t n) {
        const auto* b = static_cast<const uint8_t*>(v);
        out.insert(out.end(), b, b + n);
    }
};

// The one field order, for reading (FrameReader) and writing (FrameWriter); the layer bytes follow.
template <typename Io>
void visit_frame(Io& io, FuzzFrame& fr) {
    auto& s = fr.settings;
    for (float* v : test::scalar_fields(s)) io.f(*v);
    for (float* v : test::colour_channels(s)) io.f(*v);
    for (int* v : test::choice_fields(s)) io.i(*v);
    for (bool* v : test::flag_fields(s)) io.b(*v);
    io.d(s.time);

    auto& r = fr.request;
    for (auto* v : {&r.out_x0, &r.out_y0, &r.out_w, &r.out_h, &r.in_x0, &r.in_y0, &r.in_w, &r.in_h}) io.i(*v);
    for (auto* v : {&r.ds_x, &r.ds_y, &r.pixel_aspect}) io.d(*v);
    io.i(fr.depth);
    io.i(fr.threads);
    io.i(fr.abort_after);

    const int masks = io.count(fr.masks.size(), kMaxMasks);
    fr.masks.resize(static_cast<std::size_t>(masks));
    for (auto& m : fr.masks) {
        io.b(m.closed);
        io.b(m.inverted);
        io.i(m.mode);
        const int n = io.count(m.points.size() / 2, kMaxMaskPoints);
        m.points.resize(2 * static_cast<std::size_t>(n));
        for (auto& v : m.points) io.f(v);
    }
}

// Layer and output origins as a host can send them: within +-2^28 render px (layers are at most
// 30,000 px and the render padding at most 1,000,000). The renderer takes their differences in
// 32-bit integers, so origins near the ends of the int range are outside what it accepts.
constexpr int kMaxOrigin = 1 << 28;

inline int host_origin(int v) {
    return v % (kMaxOrigin + 1);
}

inline FuzzFrame read_frame(const uint8_t* data, std::size_t size) {
    FuzzFrame fr;
    FrameReader reader(data, size);
    visit_frame(reader, fr);
    fr.layer = reader.rest();
    for (int* v : {&fr.request.out_x0, &fr.request.out_y0, &fr.request.in_x0, &fr.request.in_y0})
        *v = host_origin(*v);
    return fr;
}

inline std::vector<uint8_t> write_frame(FuzzFrame fr) {
    FrameWriter writer;
    visit_frame(writer, fr);
    writer.out.insert(writer.out.end(), fr.layer.begin(), fr.layer.end());
    return writer.out;
}

}  // namespace dw::fuzz
