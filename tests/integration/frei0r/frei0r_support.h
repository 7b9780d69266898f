// The frei0r module as a frei0r host sees it (loaded by file name, reached through its entry points), and
// the reference: the same settings applied through the headless host the command line uses.
#pragma once

extern "C" {
#include <frei0r.h>
}

#include "frontend/param_values.h"

#include "host/dotwright_host.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace f0rtest {

// Loads the frei0r module with dlopen, drives it through its C entry points, and renders the same
// picture through dwhost, so that a test can compare the two results. The module is loaded once
// per process, and each Instance works through a reference to that one copy. test_frame makes an
// input; Instance::update and reference both take and return pixels as R, G, B, A bytes packed in
// 32-bit words, so their outputs line up element by element.
struct Frei0rModule {
    void* library = nullptr;
    int (*init)() = nullptr;
    void (*plugin_info)(f0r_plugin_info_t*) = nullptr;
    void (*param_info)(f0r_param_info_t*, int) = nullptr;
    f0r_instance_t (*construct)(unsigned, unsigned) = nullptr;
    void (*destruct)(f0r_instance_t) = nullptr;
    void (*set)(f0r_instance_t, f0r_param_t, int) = nullptr;
    void (*get)(f0r_instance_t, f0r_param_t, int) = nullptr;
    void (*update)(f0r_instance_t, double, const std::uint32_t*, std::uint32_t*) = nullptr;

    // The static local runs the loader once, on the first call. When dlopen fails, the pointers
    // all stay null, and neither num_params nor the Instance constructor tests them, so check
    // library first.
    static const Frei0rModule& get_loaded() {
        static const Frei0rModule m = [] {
            Frei0rModule f;
            f.library = dlopen(DW_FREI0R_MODULE, RTLD_NOW | RTLD_LOCAL);
            if (f.library == nullptr) return f;
            // The cast takes its type from the field being filled. decltype(fn) is a reference
            // here, hence remove_reference_t. A symbol that dlsym does not find leaves the field
            // null.
            const auto sym = [&](auto& fn, const char* name) {
                fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(f.library, name));
            };
            sym(f.init, "f0r_init");
            sym(f.plugin_info, "f0r_get_plugin_info");
            sym(f.param_info, "f0r_get_param_info");
            sym(f.construct, "f0r_construct");
            sym(f.destruct, "f0r_destruct");
            sym(f.set, "f0r_set_param_value");
            sym(f.get, "f0r_get_param_value");
            sym(f.update, "f0r_update");
            // The module's own initialisation has to come before the other entry points are
            // called.
            if (f.init != nullptr) f.init();
            return f;
        }();
        return m;
    }

    int num_params() const {
        f0r_plugin_info_t info{};
        plugin_info(&info);
        return info.num_params;
    }
    // Index of the frei0r parameter named `name`, -1 when there is none.
    int index_of(const std::string& name) const {
        // The match is exact and case-sensitive, and the first of two equal names wins.
        for (int i = 0; i < num_params(); ++i) {
            f0r_param_info_t p{};
            param_info(&p, i);
            if (name == p.name) return i;
        }
        return -1;
    }
};

// One instance, destroyed with the object.
class Instance {
  public:
    Instance(int w, int h)
        : m_(Frei0rModule::get_loaded()), w_(w), h_(h), inst_(m_.construct(unsigned(w), unsigned(h))) {}
    ~Instance() {
        if (inst_ != nullptr) m_.destruct(inst_);
    }
    // A copy would hold the same inst_, and the two destructors would destroy it twice.
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    bool valid() const { return inst_ != nullptr; }
    void set_string(const std::string& name, const std::string& text) {
        const char* s = text.c_str();
        // frei0r passes a string parameter as the address of a char pointer, so this hands over &s
        // and not s itself.
        m_.set(inst_, const_cast<char**>(&s), index(name));
    }
    void set_double(const std::string& name, double v) { m_.set(inst_, &v, index(name)); }
    void set_color(const std::string& name, float r, float g, float b) {
        f0r_param_color_t c{r, g, b};
        m_.set(inst_, &c, index(name));
    }
    void set_position(const std::string& name, double x, double y) {
        f0r_param_position_t p{x, y};
        m_.set(inst_, &p, index(name));
    }
    // T has to be the frei0r type of the parameter, such as double or f0r_param_color_t, because
    // the module writes through an untyped pointer.
    template <typename T>
    T get(const std::string& name) const {
        T v{};
        m_.get(inst_, &v, index(name));
        return v;
    }
    std::vector<std::uint32_t> update(double seconds, const std::vector<std::uint32_t>& in) {
        // The fill value makes pixels the module did not write stand out. No size is passed on, so
        // in must hold width times height pixels.
        std::vector<std::uint32_t> out(in.size(), 0xDEADBEEFu);
        m_.update(inst_, seconds, in.data(), out.data());
        return out;
    }

  private:
    int index(const std::string& name) const {
        const int i = m_.index_of(name);
        // ASSERT_GE would need a function returning void; this one records the failure and still
        // returns -1.
        EXPECT_GE(i, 0) << "no frei0r parameter " << name;
        return i;
    }
    // Declared before inst_, whose initialiser calls m_.construct: members are initialised in
    // declaration order.
    const Frei0rModule& m_;
    int w_, h_;
    f0r_instance_t inst_;
};

// A small RGBA frame (bytes R, G, B, A) with tone ramps and partial transparency.
inline std::vector<std::uint32_t> test_frame(int w, int h) {
    std::vector<std::uint32_t> px(std::size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Both sizes must be at least 2, or the ramps divide by zero. With w = 16, x = 1 gives
            // red 17, x = 15 gives 255, and columns 0 and 1 get alpha 96. Blue wraps: x + y = 64
            // is 0 again.
            const std::uint8_t rgba[4] = {std::uint8_t(x * 255 / (w - 1)), std::uint8_t(y * 255 / (h - 1)),
                                          std::uint8_t((x + y) * 4), std::uint8_t(x < w / 8 ? 96 : 255)};
            std::memcpy(&px[std::size_t(y) * w + x], rgba, 4);
        }
    return px;
}

// The same frame rendered by the headless host with `settings` (command-line texts) and `masks`.
inline std::vector<std::uint32_t> reference(const std::vector<std::uint32_t>& in, int w, int h,
                                            const std::vector<std::pair<std::string, std::string>>& settings,
                                            double seconds = 0, const std::vector<dwhost::Mask>& masks = {}) {
    dwhost::Host host = dwhost::Host::load(DW_PLUGIN_MODULE);
    host.set_masks(masks);
    std::vector<dwcli::ParamSetting> list;
    for (const auto& [name, value] : settings)
        dwcli::merge_setting(list, dwcli::parse_setting_text(name, value, "test"));
    dwcli::apply_settings(host, list);
    dwhost::Image image(w, h, dwhost::PixelDepth::U8);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t p[4];
            std::memcpy(p, &in[std::size_t(y) * w + x], 4);
            // The host wants alpha first: R, G, B, A of 10, 20, 30, 40 becomes 40, 10, 20, 30. The
            // loop after the render undoes this.
            const std::uint8_t argb[4] = {p[3], p[0], p[1], p[2]};
            std::memcpy(image.row(y) + x * 4, argb, 4);
        }
    dwhost::RenderOptions options;
    options.time = seconds;
    const dwhost::Image out = host.render(image, options);
    std::vector<std::uint32_t> px(in.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const std::uint8_t* a = out.row(y) + x * 4;
            const std::uint8_t rgba[4] = {a[1], a[2], a[3], a[0]};
            std::memcpy(&px[std::size_t(y) * w + x], rgba, 4);
        }
    return px;
}

}  // namespace f0rtest
