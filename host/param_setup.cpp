// Parameter set-up: the effect declares its parameters through add_param, and the host keeps their
// definitions and describes them.
#include "host/host_internal.h"

#include <memory>

namespace dwhost {

namespace {

// Fixed-point and floating-point sliders share one kind, since both are kept as doubles;
// param_type still tells them apart when a definition is filled. Types not listed become Other,
// which cb_add_param refuses.
ParamKind kind_of(PF_ParamType type) {
    switch (type) {
        case PF_Param_LAYER:
            return ParamKind::Layer;
        case PF_Param_SLIDER:
            return ParamKind::IntSlider;
        case PF_Param_FIX_SLIDER:
        case PF_Param_FLOAT_SLIDER:
            return ParamKind::FloatSlider;
        case PF_Param_ANGLE:
            return ParamKind::Angle;
        case PF_Param_CHECKBOX:
            return ParamKind::Checkbox;
        case PF_Param_COLOR:
            return ParamKind::Color;
        case PF_Param_POINT:
            return ParamKind::Point;
        case PF_Param_POPUP:
            return ParamKind::Popup;
        case PF_Param_NO_DATA:
            return ParamKind::NoData;
        case PF_Param_PATH:
            return ParamKind::Path;
        case PF_Param_GROUP_START:
            return ParamKind::GroupStart;
        case PF_Param_GROUP_END:
            return ParamKind::GroupEnd;
        default:
            return ParamKind::Other;
    }
}

// The last push is unconditional, so there is always one more item than there are bars: "A|B"
// gives 2, and "A|" also gives 2, the second one empty. Null gives no items.
std::vector<std::string> split_items(const char* text) {
    std::vector<std::string> items;
    if (!text) return items;
    std::string s(text), cur;
    for (char ch : s) {
        if (ch == '|') {
            items.push_back(cur);
            cur.clear();
        } else {
            cur += ch;
        }
    }
    items.push_back(cur);
    return items;
}

}  // namespace

// Checks the request, then builds a definition, a description and a track, and appends all three
// only at the end. A refused parameter therefore leaves those lists in step with each other, which
// every lookup by index relies on.
PF_Err cb_add_param(PF_ProgPtr effect_ref, PF_ParamIndex index, PF_ParamDefPtr def) {
    Command* c = Command::from(effect_ref);
    if (!c || !def) return PF_Err_BAD_CALLBACK_PARAM;
    if (c->cmd != PF_Cmd_PARAMS_SETUP) return PF_Err_INVALID_CALLBACK;
    Host::Impl& h = *c->host;
    if (PF_Err fault = injected_fault(h, HostCall::AddParam)) return fault;
    // An index of -1 means "append"; any other must be the next free one. With just the input
    // layer present, the effect may pass -1 or 1.
    if (index != -1 && index != PF_ParamIndex(h.defs.size())) return PF_Err_INVALID_INDEX;
    if (def->param_type == PF_Param_PATH && !h.options.offer_path_params)
        return PF_Err_UNRECOGNIZED_PARAM_TYPE;
    ParamKind kind = kind_of(def->param_type);
    if (kind == ParamKind::Other || kind == ParamKind::Layer) return PF_Err_UNRECOGNIZED_PARAM_TYPE;

    PF_ParamDef copy = *def;
    // An effect may fill the whole name array, so the last character is forced to zero before the
    // name is read as a string.
    copy.name[PF_MAX_EFFECT_PARAM_NAME_LEN] = 0;
    ParamDesc d;
    d.index = int(h.defs.size());
    d.id = def->uu.id;
    d.name = copy.name;
    d.kind = kind;
    d.param_type = def->param_type;
    d.flags = std::uint32_t(def->flags);
    d.ui_flags = std::uint32_t(def->ui_flags);
    d.ui_width = def->ui_width;
    d.ui_height = def->ui_height;
    d.supervised = (def->flags & PF_ParamFlag_SUPERVISE) != 0;
    d.start_collapsed = kind == ParamKind::GroupStart && (def->flags & PF_ParamFlag_START_COLLAPSED) != 0;
    // Names the innermost group still open, or stays empty at the top level. It is read before a
    // group start pushes its own name, so a start belongs to the group around it.
    d.group = h.group_stack.empty() ? std::string() : h.group_stack.back();

    // Keeps a copy of effect-owned text for as long as the host lives. Each string has its own
    // allocation, because growing a vector of plain strings could move short ones and leave the
    // pointers in the definitions dangling.
    auto keep_text = [&](const char* s) -> const char* {
        h.texts.push_back(std::make_unique<std::string>(s ? s : ""));
        return h.texts.back()->c_str();
    };
    ParamTrack track;
    track.kind = kind;
    switch (def->param_type) {
        case PF_Param_FLOAT_SLIDER: {
            const auto& f = def->u.fs_d;
            d.valid_min = f.valid_min;
            d.valid_max = f.valid_max;
            d.slider_min = f.slider_min;
            d.slider_max = f.slider_max;
            d.decimals = f.precision;
            d.percent = (f.display_flags & PF_ValueDisplayFlag_PERCENT) != 0;
            // The default goes into the description and the current value into the track; an
            // effect may declare the two differently, and the host starts from the value.
            d.default_value = ParamValue::number(f.dephault);
            track.constant = ParamValue::number(f.value);
            break;
        }
        case PF_Param_FIX_SLIDER: {
            const auto& f = def->u.fd;
            // These fields are 16.16 fixed point, so a stored 98304 becomes 1.5 in the description
            // and the track. The effect's own definition keeps its fixed-point form.
            d.valid_min = FIX_2_FLOAT(f.valid_min);
            d.valid_max = FIX_2_FLOAT(f.valid_max);
            d.slider_min = FIX_2_FLOAT(f.slider_min);
            d.slider_max = FIX_2_FLOAT(f.slider_max);
            d.decimals = f.precision;
            d.percent = (f.display_flags & PF_ValueDisplayFlag_PERCENT) != 0;
            d.default_value = ParamValue::number(FIX_2_FLOAT(f.dephault));
            track.constant = ParamValue::number(FIX_2_FLOAT(f.value));
            break;
        }
        case PF_Param_SLIDER: {
            const auto& s = def->u.sd;
            d.valid_min = s.valid_min;
            d.valid_max = s.valid_max;
            d.slider_min = s.slider_min;
            d.slider_max = s.slider_max;
            d.default_value = ParamValue::number(s.dephault);
            track.constant = ParamValue::number(s.value);
            break;
        }
        case PF_Param_ANGLE:
            d.default_value = ParamValue::number(FIX_2_FLOAT(def->u.ad.dephault));
            track.constant = ParamValue::number(FIX_2_FLOAT(def->u.ad.value));
            break;
        case PF_Param_CHECKBOX:
            d.default_value = ParamValue::number(def->u.bd.dephault ? 1 : 0);
            d.checkbox_text = def->u.bd.u.nameptr ? def->u.bd.u.nameptr : "";
            // The kept definition is handed out again at each checkout, so its label must point at
            // the host's copy and not at memory the effect may release.
            copy.u.bd.u.nameptr = keep_text(def->u.bd.u.nameptr);
            track.constant = ParamValue::number(def->u.bd.value ? 1 : 0);
            break;
        case PF_Param_COLOR: {
            const PF_Pixel& p = def->u.cd.dephault;
            const PF_Pixel& v = def->u.cd.value;
            d.default_value = ParamValue::color(p.red, p.green, p.blue, p.alpha);
            track.constant = ParamValue::color(v.red, v.green, v.blue, v.alpha);
            break;
        }
        case PF_Param_POINT: {
            // Point defaults are percentages of the layer; the value follows the layer until set.
            const auto& t = def->u.td;
            d.default_value = ParamValue::point(FIX_2_FLOAT(t.x_dephault), FIX_2_FLOAT(t.y_dephault));
            d.default_is_percent = true;
            track.constant = d.default_value;
            // While this is set, resolved_value scales the pair by the layer size. Setting a
            // constant or a keyframe clears it, after which the numbers are positions in pixels.
            track.point_is_percent = true;
            break;
        }
        case PF_Param_POPUP: {
            const auto& p = def->u.pd;
            d.popup_items = split_items(p.u.namesptr);
            // The declared count must agree with the text: "A|B|C" needs num_choices to be 3. The
            // check comes before the text is stored, so a refused popup leaves nothing behind in
            // h.texts.
            if (p.num_choices != A_short(d.popup_items.size())) return PF_Err_BAD_CALLBACK_PARAM;
            d.default_value = ParamValue::number(p.dephault);
            copy.u.pd.u.namesptr = keep_text(p.u.namesptr);
            track.constant = ParamValue::number(p.value);
            break;
        }
        case PF_Param_PATH:
            // For a path, the numbers are mask ids and not positions in the mask list.
            d.default_value = ParamValue::number(def->u.path_d.dephault);
            track.constant = ParamValue::number(def->u.path_d.path_id);
            break;
        case PF_Param_GROUP_START:
            h.group_stack.push_back(d.name);
            break;
        case PF_Param_GROUP_END:
            // An end without an open group is refused. Otherwise it takes the name of the group it
            // closes, not that of the enclosing one, and then pops it.
            if (h.group_stack.empty()) return PF_Err_BAD_CALLBACK_PARAM;
            d.group = h.group_stack.back();
            h.group_stack.pop_back();
            break;
        default:
            break;
    }
    // Checkouts read these lists under a shared lock, so the three appends happen together under
    // the exclusive one.
    std::unique_lock lock(h.store_mu);
    h.defs.push_back(copy);
    h.descs.push_back(d);
    h.tracks.push_back(track);
    return PF_Err_NONE;
}

// These words appear in messages to the user, such as the one from check_settable. Path is called
// "mask" there because its value selects a mask.
const char* kind_name(ParamKind kind) {
    switch (kind) {
        case ParamKind::Layer:
            return "layer";
        case ParamKind::NoData:
            return "custom control";
        case ParamKind::Popup:
            return "popup";
        case ParamKind::FloatSlider:
            return "float slider";
        case ParamKind::IntSlider:
            return "integer slider";
        case ParamKind::Angle:
            return "angle";
        case ParamKind::Checkbox:
            return "checkbox";
        case ParamKind::Color:
            return "color";
        case ParamKind::Point:
            return "point";
        case ParamKind::Path:
            return "mask";
        case ParamKind::GroupStart:
            return "group start";
        case ParamKind::GroupEnd:
            return "group end";
        case ParamKind::Other:
            return "other";
    }
    return "other";
}

// Reads the description's own copy of the flags, the same copy fill_def passes on to the effect.
bool ParamDesc::enabled() const {
    return (ui_flags & PF_PUI_DISABLED) == 0;
}

// Popup values count from 1, so the result can be stored as a value directly, and 0 means no
// match. In "A|B", "B" gives 2. Separators hold their place in the count but are never matched,
// and the first of two equal items wins.
int ParamDesc::find_popup_item(const std::string& text) const {
    for (std::size_t i = 0; i < popup_items.size(); ++i)
        if (popup_items[i] == text && !is_separator(text)) return int(i) + 1;
    return 0;
}

}  // namespace dwhost
