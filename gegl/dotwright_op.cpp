// dotwright:halftone, a GEGL area filter that renders through the effect module by way of the headless
// host, on the same encoded (non-linear, straight alpha) values the command line hands the effect.
#include "gegl/effect_session.h"
#include "gegl/op_properties.h"

#include "frontend/errors.h"
#include "frontend/host_pixels.h"
#include "frontend/memory_estimate.h"
#include "frontend/module_locator.h"

#include <gegl-plugin.h>

#include <dlfcn.h>

#include <algorithm>
#include <mutex>

namespace {

using namespace dwgegl;

// Made when GEGL registers the module; it lives as long as the process (the module stays loaded).
ClassTable* g_table = nullptr;
gpointer g_parent_class = nullptr;

struct OpState {
    explicit OpState(const ClassTable& t) : values(OpValues::defaults(t.params)), session(t.module_path) {}
    std::mutex mu;
    OpValues values;
    EffectSession session;
    std::string last_warning;
};

struct DwOp {
    GeglOperationAreaFilter parent_instance;
    OpState* state;
};

struct DwOpClass {
    GeglOperationAreaFilterClass parent_class;
};

OpState& state_of(gpointer op) {
    return *static_cast<DwOp*>(op)->state;
}

// Installed: <GEGL plug-ins>/dotwright-gegl.so with the effect in <GEGL plug-ins>/../dotwright/ (GEGL
// would try to load a .so anywhere below plug-ins/); else the module of the build tree.
dwcli::ModuleSearch find_effect_module() {
    std::vector<dwcli::ModuleCandidate> candidates{
        dwcli::installed_module(reinterpret_cast<void*>(&find_effect_module))};
#ifdef DW_DEFAULT_MODULE
    candidates.push_back(dwcli::build_tree_module(DW_DEFAULT_MODULE));
#endif
    return dwcli::locate_effect_module(candidates);
}

// One warning per distinct trouble, not one per tile.
void warn_once(OpState& s, const std::string& text) {
    if (text == s.last_warning) return;
    s.last_warning = text;
    g_warning("dotwright:halftone: %s", text.c_str());
}

// A trouble after which the input is passed on as it is.
void warn(OpState& s, const std::string& message) {
    warn_once(s, message + "; the image passes through unchanged");
}

const Babl* pixel_format(GeglOperation* op) {
    return babl_format_with_space("R'G'B'A float", gegl_operation_get_source_space(op, "input"));
}

GeglRectangle layer_rect(GeglOperation* op) {
    const GeglRectangle* in = gegl_operation_source_get_bounding_box(op, "input");
    return in ? *in : GeglRectangle{0, 0, 0, 0};
}

void op_prepare(GeglOperation* op) {
    gegl_operation_set_format(op, "input", pixel_format(op));
    gegl_operation_set_format(op, "output", pixel_format(op));
    auto* area = GEGL_OPERATION_AREA_FILTER(op);
    area->left = area->right = area->top = area->bottom = 0;
    const GeglRectangle layer = layer_rect(op);
    if (layer.width <= 0 || layer.height <= 0 || !g_table->load_error.empty()) return;
    OpState& s = state_of(op);
    std::lock_guard lock(s.mu);
    try {
        // The margins are what the smart pre-render asks for around the whole layer: at least what it asks
        // around any part of it, so every tile gets all the input it reads.
        s.session.configure(s.values, layer.width, layer.height);
        s.session.layer(layer.width, layer.height);
        const Margins m = s.session.padding(s.values.time);
        const int most = std::max(layer.width, layer.height);
        area->left = std::clamp(m.left, 0, most);
        area->top = std::clamp(m.top, 0, most);
        area->right = std::clamp(m.right, 0, most);
        area->bottom = std::clamp(m.bottom, 0, most);
    } catch (const std::exception&) {
        // process() meets the same failure, warns and passes the input through.
    }
}

GeglRectangle op_bounding_box(GeglOperation* op) {
    return layer_rect(op);
}

void render_tile(GeglOperation* op, OpState& s, GeglBuffer* input, GeglBuffer* output, const GeglRectangle& roi) {
    const GeglRectangle layer = layer_rect(op);
    const Babl* format = pixel_format(op);
    GeglRectangle out{};
    if (!gegl_rectangle_intersect(&out, &roi, &layer)) {
        gegl_buffer_clear(output, &roi);
        return;
    }
    s.session.configure(s.values, layer.width, layer.height);
    const auto* area = GEGL_OPERATION_AREA_FILTER(op);
    const int lx = layer.x, ly = layer.y;
    const dwhost::Rect request{out.x - lx, out.y - ly, out.x - lx + out.width, out.y - ly + out.height};
    const dwhost::Rect need{std::max(request.left - area->left, 0), std::max(request.top - area->top, 0),
                            std::min(request.right + area->right, layer.width),
                            std::min(request.bottom + area->bottom, layer.height)};

    // Straight into the layer buffer as R, G, B, A, then each pixel turned to the host's A, R, G, B in place.
    dwhost::Image& host_layer = s.session.layer(layer.width, layer.height);
    const GeglRectangle need_rect{need.left + lx, need.top + ly, need.width(), need.height()};
    gegl_buffer_get(input, &need_rect, 1.0, format, host_layer.row(need.top) + std::ptrdiff_t(need.left) * 16,
                    gint(host_layer.rowbytes), GEGL_ABYSS_NONE);
    // Anything not finite is taken as 0.
    for (int y = need.top; y < need.bottom; ++y) {
        auto* px = reinterpret_cast<float*>(host_layer.row(y)) + std::size_t(need.left) * 4;
        dwcli::rgba_float_to_host_row(px, px, need.width());
    }

    dwhost::Image result = s.session.render(request, s.values.time);
    for (int y = 0; y < result.height; ++y) {
        auto* px = reinterpret_cast<float*>(result.row(y));
        dwcli::host_row_to_rgba_float(px, px, result.width);
    }
    const GeglRectangle result_rect{result.origin_x + lx, result.origin_y + ly, result.width, result.height};
    if (!gegl_rectangle_equal(&result_rect, &roi)) gegl_buffer_clear(output, &roi);
    if (!result.empty())
        gegl_buffer_set(output, &result_rect, 0, format, result.data.data(), gint(result.rowbytes));
}

// What the whole layer (float, kept for every tile) and the render of one tile need, when that is more than
// this machine has; empty otherwise. A layer buffer already held is no longer counted: it is part of what
// the machine no longer has.
std::string memory_shortfall(GeglOperation* op, const OpState& s, const GeglRectangle& roi) {
    const GeglRectangle layer = layer_rect(op);
    const std::uint64_t layer_bytes =
        s.session.holds_layer(layer.width, layer.height)
            ? 0
            : std::uint64_t(std::max(layer.width, 0)) * std::uint64_t(std::max(layer.height, 0)) *
                  std::uint64_t(dwhost::bytes_per_pixel(dwhost::PixelDepth::F32));
    const std::string shortfall = dwcli::memory_shortfall(
        layer_bytes + dwcli::estimated_render_memory(roi.width, roi.height, dwcli::SampleDepth::F32, 0));
    if (shortfall.empty()) return {};
    return "a " + std::to_string(layer.width) + " x " + std::to_string(layer.height) + " layer rendered in " +
           std::to_string(roi.width) + " x " + std::to_string(roi.height) + " tiles " + shortfall;
}

bool is_memory_failure(const std::exception& e) {
    const auto* host = dynamic_cast<const dwhost::HostError*>(&e);
    return dynamic_cast<const std::bad_alloc*>(&e) || dynamic_cast<const dwcli::OutOfMemory*>(&e) ||
           (host && host->code() == dwhost::kOutOfMemoryCode);
}

gboolean op_process(GeglOperation* op, GeglBuffer* input, GeglBuffer* output, const GeglRectangle* roi, gint) {
    OpState& s = state_of(op);
    std::lock_guard lock(s.mu);
    // Memory is the one trouble that fails the operation (GEGL then reports it) rather than passing the
    // image through: a picture that merely looks unprocessed would hide it.
    const auto fail = [&](const std::string& why) {
        warn_once(s, why);
        return FALSE;
    };
    if (const std::string shortfall = memory_shortfall(op, s, *roi); !shortfall.empty()) return fail(shortfall);
    try {
        if (!g_table->load_error.empty()) throw dwcli::CliError(g_table->load_error);
        render_tile(op, s, input, output, *roi);
        s.last_warning.clear();
    } catch (const std::exception& e) {
        if (is_memory_failure(e)) return fail(e.what());
        warn(s, e.what());
        gegl_buffer_copy(input, roi, GEGL_ABYSS_NONE, output, roi);
    }
    return TRUE;
}

// The operation's own text properties.
std::string* own_text(OpValues& values, guint id) {
    return id == kPropSettings ? &values.settings : id == kPropMasksFile ? &values.masks_file : nullptr;
}

const Binding* binding_of(GObject* object, guint id, GParamSpec* pspec) {
    if (id >= kFirstParamProperty && id - kFirstParamProperty < g_table->bindings.size())
        return &g_table->bindings[id - kFirstParamProperty];
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
    return nullptr;
}

void op_set_property(GObject* object, guint id, const GValue* value, GParamSpec* pspec) {
    OpState& s = state_of(object);
    std::vector<GParamSpec*> also_changed;
    {
        std::lock_guard lock(s.mu);
        if (id == kPropTime) {
            s.values.time = g_value_get_double(value);
            return;
        }
        if (std::string* text = own_text(s.values, id)) {
            const char* given = g_value_get_string(value);
            *text = given ? given : "";
            return;
        }
        const Binding* b = binding_of(object, id, pspec);
        if (!b) return;
        store_property(*g_table, *b, value, s.values);
        if (b->role != Binding::Role::Value || !g_table->params[std::size_t(b->param)].supervised) return;
        // As in the effect controls: the effect answers a change of a supervised control, and the
        // properties follow what it set.
        try {
            for (int index : s.session.user_change(s.values, b->param, s.values.values[std::size_t(b->param)]))
                for (const auto& other : g_table->bindings)
                    if (other.param == index && other.param != b->param) also_changed.push_back(other.pspec);
        } catch (const std::exception& e) {
            warn(s, e.what());
        }
    }
    for (GParamSpec* changed : also_changed) g_object_notify_by_pspec(object, changed);
}

void op_get_property(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
    OpState& s = state_of(object);
    std::lock_guard lock(s.mu);
    if (id == kPropTime) {
        g_value_set_double(value, s.values.time);
    } else if (const std::string* text = own_text(s.values, id)) {
        g_value_set_string(value, text->c_str());
    } else if (const Binding* b = binding_of(object, id, pspec)) {
        load_property(*g_table, *b, s.values, value);
    }
}

void op_finalize(GObject* object) {
    delete static_cast<DwOp*>(static_cast<void*>(object))->state;
    G_OBJECT_CLASS(g_parent_class)->finalize(object);
}

void op_instance_init(GTypeInstance* instance, gpointer) {
    static_cast<DwOp*>(static_cast<void*>(instance))->state = new OpState(*g_table);
}

void op_class_init(gpointer klass, gpointer) {
    g_parent_class = g_type_class_peek_parent(klass);
    auto* object_class = G_OBJECT_CLASS(klass);
    object_class->set_property = op_set_property;
    object_class->get_property = op_get_property;
    object_class->finalize = op_finalize;
    auto* operation_class = GEGL_OPERATION_CLASS(klass);
    operation_class->prepare = op_prepare;
    operation_class->get_bounding_box = op_bounding_box;
    // The effect spreads one render over every core itself; GEGL's own split would only add seams' worth
    // of padding.
    operation_class->threaded = FALSE;
    GEGL_OPERATION_FILTER_CLASS(klass)->process = op_process;
    install_properties(object_class, *g_table);
    gegl_operation_class_set_keys(
        operation_class, "name", "dotwright:halftone", "title", "Dotwright Halftone", "categories", "artistic",
        "position-dependent", "true",
        "description",
        "Redraws the image as print: 24 screens, eleven element shapes, up to four inks, tone controls, colour "
        "presets, mask edge effects and animation, rendered by the Dotwright effect",
        nullptr);
}

const GeglModuleInfo kModuleInfo = {GEGL_MODULE_ABI_VERSION};

}  // namespace

extern "C" {

G_MODULE_EXPORT const GeglModuleInfo* gegl_module_query(GTypeModule*) {
    return &kModuleInfo;
}

G_MODULE_EXPORT gboolean gegl_module_register(GTypeModule* module) {
    if (!g_table) {
        // The class and its instances keep pointers into this module: never unload it.
        Dl_info self{};
        if (dladdr(reinterpret_cast<void*>(&gegl_module_register), &self) && self.dli_fname)
            dlopen(self.dli_fname, RTLD_NOW | RTLD_NODELETE | RTLD_NOLOAD);
        g_table = new ClassTable;
        const dwcli::ModuleSearch search = find_effect_module();
        g_table->module_path = search.path;
        if (!search.found()) {
            g_table->load_error = search.not_found_text();
        } else {
            try {
                g_table->params = dwhost::Host::load(g_table->module_path).params();
            } catch (const std::exception& e) {
                g_table->load_error = e.what();
            }
        }
        if (!g_table->load_error.empty()) g_warning("dotwright:halftone: %s", g_table->load_error.c_str());
    }
    register_popup_enums(module, *g_table);
    const GTypeInfo info = {sizeof(DwOpClass), nullptr, nullptr, op_class_init, nullptr, nullptr,
                            sizeof(DwOp),      0,       op_instance_init, nullptr};
    g_type_module_register_type(module, GEGL_TYPE_OPERATION_AREA_FILTER, "DotwrightHalftone", &info, GTypeFlags(0));
    return TRUE;
}

}  // extern "C"
