// Loading the effect module: registration, global and parameter set-up, one instance, and setting it all
// down again.
#include "host/host_internal.h"

#include "host/gpu_device_opencl.h"
#include "host/module_library.h"

#include <cstdio>

namespace dwhost {

namespace {

// The module calls this from inside its entry function, and inPtr is the Registration that
// Host::load passed in. The strings are copied because they belong to the module; a null one
// becomes empty.
PF_Err registration_cb(PF_PluginDataPtr inPtr, const A_u_char* name, const A_u_char* match_name,
                       const A_u_char* category, const A_u_char* entry_point, A_long kind, A_long api_major,
                       A_long api_minor, A_long reserved_info, const A_u_char* support_url) {
    auto* reg = static_cast<Registration*>(inPtr);
    if (!reg) return PF_Err_BAD_CALLBACK_PARAM;
    auto text = [](const A_u_char* s) {
        return s ? std::string(reinterpret_cast<const char*>(s)) : std::string();
    };
    reg->name = text(name);
    reg->match_name = text(match_name);
    reg->category = text(category);
    reg->entry_point = text(entry_point);
    reg->kind = std::uint32_t(kind);
    reg->api_version = api_major;
    reg->api_subversion = api_minor;
    reg->reserved_info = reserved_info;
    reg->support_url = text(support_url);
    return PF_Err_NONE;
}

}  // namespace

// Undoes only the stages that load completed, as recorded by the two started flags, so it also
// cleans up when load throws halfway. The order mirrors set-up: the OpenCL device is retired
// first, then the sequence, then the global state.
Host::Impl::~Impl() {
    if (!library) return;
    // The instance and then the module are set down, as when the real host closes a project and quits.
    try {
        if (main) retire_opencl_device(*this);
        if (main && sequence_started) {
            Command c;
            init_command(c, 0, fps);
            call(c, PF_Cmd_SEQUENCE_SETDOWN, nullptr, nullptr);
        }
        if (main && global_started) {
            Command c;
            init_command(c, 0, fps);
            call(c, PF_Cmd_GLOBAL_SETDOWN, nullptr, nullptr);
        }
    } catch (...) {
        // Nothing to report from a destructor; the module is unloaded regardless.
    }
    // This has to come last, because the set-down calls above run code that lives in the module.
    detail::close_module(library);
}

// Runs the stages in the order the effect expects: registration, global set-up, parameter set-up,
// sequence set-up. A throw at any stage destroys impl, whose destructor sets down whatever had
// been started.
Host Host::load(const std::string& module_path, const HostOptions& options) {
    auto impl = std::make_unique<Impl>();
    impl->path = module_path;
    impl->options = options;
    init_basic_suite(impl->basic);

    std::string why;
    impl->library = detail::open_module(module_path, why);
    if (!impl->library) throw HostError("cannot load effect module '" + module_path + "': " + why);
    auto entry = reinterpret_cast<PF_PluginDataEntryFunction2Func>(
        detail::module_symbol(impl->library, "PluginDataEntryFunction2"));
    if (!entry)
        throw HostError("effect module '" + module_path + "' does not export PluginDataEntryFunction2");

    // Registration: the module names itself and its entry point.
    Registration reg;
    // A fault plan can withhold the callback, in which case the module receives null in its place.
    const bool no_callback = options.faults && options.faults->withhold_registration_callback();
    PF_Err err = entry(&reg, no_callback ? nullptr : registration_cb,
                       options.offer_suites ? &impl->basic : nullptr, options.host_name.c_str(), "1.0");
    if (err != PF_Err_NONE) impl->fail("registration", err);
    // A module can report success without having called the callback, or after passing a null
    // name, so the entry point is checked separately from the error code.
    if (reg.entry_point.empty())
        throw HostError("effect module '" + module_path + "' did not register an entry point");
    impl->registration = reg;
    impl->main =
        reinterpret_cast<PF_EffectMainFunc>(detail::module_symbol(impl->library, reg.entry_point.c_str()));
    if (!impl->main)
        throw HostError("effect module '" + module_path + "' registered the entry point '" + reg.entry_point +
                        "' but does not export it");

    // Global set-up.
    {
        Command c;
        impl->init_command(c, 0, impl->fps);
        err = impl->call(c, PF_Cmd_GLOBAL_SETUP, nullptr, nullptr);
        if (err != PF_Err_NONE) impl->fail("global set-up", err, &c.out);
        // Set only after success, so a failed set-up is never followed by a set-down command.
        impl->global_started = true;
        impl->global.version = c.out.my_version;
        impl->global.out_flags = std::uint32_t(c.out.out_flags);
        impl->global.out_flags2 = std::uint32_t(c.out.out_flags2);
    }

    // Parameter set-up: the host supplies the input layer as parameter 0.
    {
        // Layer parameters are refused by cb_add_param, so this one is appended directly. defs,
        // descs and tracks must each gain one entry, because one index is used for all three.
        PF_ParamDef layer{};
        layer.param_type = PF_Param_LAYER;
        std::snprintf(layer.name, sizeof layer.name, "%s", "Input Layer");
        impl->defs.push_back(layer);
        ParamDesc d;
        d.index = 0;
        d.name = "Input Layer";
        d.kind = ParamKind::Layer;
        d.param_type = PF_Param_LAYER;
        impl->descs.push_back(d);
        ParamTrack t;
        t.kind = ParamKind::Layer;
        impl->tracks.push_back(t);

        Command c;
        impl->init_command(c, 0, impl->fps);
        // cb_add_param rejects calls unless the command it finds is PARAMS_SETUP, so the command
        // must carry that value while the effect runs.
        c.cmd = PF_Cmd_PARAMS_SETUP;
        err = impl->call(c, PF_Cmd_PARAMS_SETUP, nullptr, nullptr);
        if (err != PF_Err_NONE) impl->fail("parameter set-up", err, &c.out);
        // The effect's count includes the input layer. An effect that adds 3 parameters leaves 4
        // entries in defs and must report 4; the message subtracts one to give the number it added
        // itself.
        if (std::size_t(c.out.num_params) != impl->defs.size())
            throw HostError(reg.name + ": parameter set-up added " + std::to_string(impl->defs.size() - 1) +
                            " parameters but reported " + std::to_string(c.out.num_params) +
                            " (the input layer included)");
    }

    // One effect instance.
    {
        Command c;
        impl->init_command(c, 0, impl->fps);
        err = impl->call(c, PF_Cmd_SEQUENCE_SETUP, nullptr, nullptr);
        if (err != PF_Err_NONE) impl->fail("sequence set-up", err, &c.out);
        // From here on the destructor sends the sequence set-down ahead of the global one.
        impl->sequence_started = true;
    }
    return Host(std::move(impl));
}

// unique_ptr needs the complete Impl wherever it may delete one, so the constructor, the moves and
// the destructor are defined here, where Impl is known. Moving a Host hands over the pointer
// alone, so the Impl keeps its address.
Host::Host(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Host::Host(Host&&) noexcept = default;
Host& Host::operator=(Host&&) noexcept = default;
Host::~Host() = default;

const std::string& Host::module_path() const {
    return impl_->path;
}
const Registration& Host::registration() const {
    return impl_->registration;
}
const GlobalInfo& Host::global_info() const {
    return impl_->global;
}

}  // namespace dwhost
