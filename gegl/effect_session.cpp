/*
 * Carries one operation's stored property values to a headless effect host and renders rectangles
 * of a single layer buffer through it. The host is loaded on first use and then kept, so what one
 * call puts on it is still there at the next. Callers run configure first, fill the buffer that
 * layer returns, then ask for padding or render, which both work from that buffer and the host's
 * current values. user_change runs the other way: it hands the effect one edit and copies its
 * answers back into the stored values.
 */
#include "gegl/effect_session.h"

#include "frontend/mask_file.h"
#include "frontend/param_values.h"
#include "frontend/settings_text.h"

namespace dwgegl {

using dwhost::ParamKind;

namespace {

// What the operation calls, in its messages, its own properties.
const dwcli::FrontEndWords kWords{.settings = "settings", .masks = "the masks-file property"};

}  // namespace

bool is_value_param(const dwhost::ParamDesc& p) {
    return dwcli::holds_value(p.kind);
}

bool is_layer_relative_point(const dwhost::ParamDesc& p) {
    return p.kind == ParamKind::Point && p.default_is_percent;
}

OpValues OpValues::defaults(const std::vector<dwhost::ParamDesc>& params) {
    OpValues v;
    v.values.resize(params.size());
    v.mask_refs.resize(params.size());
    for (const auto& p : params) {
        // Slots are found by p.index, not by place in the list, so an index outside the list is
        // skipped instead of written out of bounds.
        if (p.index < 0 || std::size_t(p.index) >= params.size()) continue;
        dwhost::ParamValue d = p.default_value;
        // A default of 50 percent is kept as 0.5; on a layer 800 wide configure turns it into x =
        // 400.
        if (is_layer_relative_point(p)) d = dwhost::ParamValue::point(d.v[0] / 100.0, d.v[1] / 100.0);
        v.values[std::size_t(p.index)] = d;
        if (p.kind == ParamKind::Path) v.mask_refs[std::size_t(p.index)] = "None";
    }
    return v;
}

dwhost::Host& EffectSession::host() {
    // If loading throws, host_ stays empty and the next call tries again.
    if (!host_) host_ = std::make_unique<dwhost::Host>(dwhost::Host::load(module_path_));
    return *host_;
}

// Values that need neither the layer size nor the masks: everything but points and mask references.
void EffectSession::put_plain_values(const OpValues& values) {
    dwhost::Host& h = host();
    for (const auto& p : h.params()) {
        if (!is_value_param(p) || p.kind == ParamKind::Point || p.kind == ParamKind::Path) continue;
        if (std::size_t(p.index) < values.values.size()) h.set_value(p.index, values.values[std::size_t(p.index)]);
    }
}

void EffectSession::configure(const OpValues& values, int width, int height) {
    dwhost::Host& h = host();
    // Masks go first because the mask references below are looked up in h.masks(). An empty file
    // name clears the masks of an earlier call.
    h.set_masks(values.masks_file.empty() ? std::vector<dwhost::Mask>{}
                                          : dwcli::load_masks(values.masks_file));
    h.set_layer_size(width, height);
    put_plain_values(values);
    for (const auto& p : h.params()) {
        const std::size_t i = std::size_t(p.index);
        if (i >= values.values.size()) continue;
        if (p.kind == ParamKind::Point) {
            const auto& v = values.values[i];
            h.set_value(p.index, is_layer_relative_point(p) ? dwhost::ParamValue::point(v.v[0] * width, v.v[1] * height)
                                                            : v);
        } else if (p.kind == ParamKind::Path) {
            try {
                h.set_value(p.index, dwcli::parse_param_value(p, values.mask_refs[i], h.masks(), kWords));
            } catch (const dwcli::CliError& e) {
                throw dwcli::CliError(std::string("property ") + e.what());
            }
        }
    }
    // Must stay last, or the property values put above would overwrite the settings.
    dwcli::apply_settings(h, dwcli::parse_settings_text(values.settings, kWords), kWords);
}

std::vector<int> EffectSession::user_change(OpValues& values, int index, const dwhost::ParamValue& value) {
    dwhost::Host& h = host();
    // The host may still hold values from the settings text of an earlier configure; without this,
    // the comparison below would copy them into the properties.
    put_plain_values(values);
    h.user_change(index, value);
    std::vector<int> changed;
    for (const auto& p : h.params()) {
        const std::size_t i = std::size_t(p.index);
        if (!is_value_param(p) || p.kind == ParamKind::Point || p.kind == ParamKind::Path || i >= values.values.size())
            continue;
        const dwhost::ParamValue now = h.value(p.index);
        if (now != values.values[i]) {
            values.values[i] = now;
            changed.push_back(p.index);
        }
    }
    return changed;
}

dwhost::Image& EffectSession::layer(int width, int height) {
    if (layer_.width != width || layer_.height != height) {
        layer_ = dwhost::Image();  // the old buffer goes first: layers can be large
        layer_ = dwhost::Image(width, height, dwhost::PixelDepth::F32);
    }
    return layer_;
}

Margins EffectSession::padding(double time) {
    dwhost::RenderOptions o;
    o.time = time;
    const dwhost::RenderInfo info = host().pre_render(layer_, o);
    // Example: a request from 0 to 800 with an input request from -12 to 812 gives 12 on the left
    // and 12 on the right.
    return {info.request.left - info.input_request.left, info.request.top - info.input_request.top,
            info.input_request.right - info.request.right, info.input_request.bottom - info.request.bottom};
}

dwhost::Image EffectSession::render(const dwhost::Rect& out, double time) {
    dwhost::RenderOptions o;
    o.time = time;
    o.output_rect = out;
    return host().render(layer_, o);
}

}  // namespace dwgegl
