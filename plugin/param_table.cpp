// PF_Cmd_PARAMS_SETUP: the parameter table, written as data and turned into host records.
#include "plugin/param_table.h"

#include <cstring>
#include <iterator>
#include <string>
#include <string_view>

#include "plugin/color_presets.h"
#include "plugin/command_handlers.h"
#include "engine/effect_settings.h"
#include "engine/pattern_catalogue.h"

namespace dw::plugin {

namespace {

// Selects the branch of make_def that fills the host record. A new kind needs a case there, or its
// record keeps a zero param_type and no settings.
enum class Kind {
    Header,
    Popup,
    FloatSlider,
    Angle,
    Checkbox,
    GroupStart,
    GroupEnd,
    Point,
    Path,
    Color,
    IntSlider
};
// The underlying type matches Row::decimals and is wide enough for the host's flags, which
// make_def stores in display_flags unchanged.
enum Display : std::int16_t { Plain = PF_ValueDisplayFlag_NONE, Percent = PF_ValueDisplayFlag_PERCENT };
// Says where a popup gets its choices: PatternItems and PresetItems fetch text built elsewhere at
// run time, while LiteralItems uses the string in the row.
enum ItemText { NoItems, PatternItems, PresetItems, LiteralItems };

// One flat record serves all kinds, and make_def reads just the fields its kind needs. The member
// defaults let a row name only kind, id and name, as the Header, Path and Point rows do. The type
// must stay usable in constant expressions, because the table is checked at compile time.
struct Row {
    Kind kind;
    // Independent of the position in the table: Tone From has id 31 but is parameter 4. The host
    // matches saved settings by this id, so it must be unique and must not change when rows move.
    std::int32_t id;
    const char* name;
    // Asks the host to report changes of this parameter to the effect.
    bool supervised = false;
    // popup
    ItemText items = NoItems;
    // Choices separated by '|'. For literal popups item_count is typed by hand and must equal the
    // number of choices: "Inside|Centered|Outside" needs 3.
    const char* item_text = nullptr;
    std::int16_t item_count = 0;
    // Counted from 1, so the default 2 of Feather Curve selects "Smooth".
    std::int32_t popup_default = 1;
    // float slider: valid range / slider range, default, decimals, display
    double valid_min = 0, valid_max = 0, slider_min = 0, slider_max = 0, dflt = 0;
    std::int16_t decimals = 0;
    Display display = Plain;
    // checkbox text and default, group collapsed, colour default 0xRRGGBB
    const char* text = "";
    // Has two uses: the default tick of a checkbox, or whether a group starts collapsed.
    bool on = false;
    std::uint32_t rgb = 0;
};

// A null text goes with the two run-time item sources. For presets the count is only nominal, as
// make_def replaces it with the real number; for patterns it is passed on as given and must agree
// with the pattern text.
constexpr Row popup(std::int32_t id, const char* name, ItemText items, const char* text, std::int16_t count,
                    std::int32_t dflt, bool supervised) {
    Row r{Kind::Popup, id, name};
    r.supervised = supervised;
    r.items = items;
    r.item_text = text;
    r.item_count = count;
    r.popup_default = dflt;
    return r;
}
// The valid range limits what can be entered, the slider range only what dragging covers. Size
// accepts 1 to 2000 while its slider runs from 3 to 80, starting at 16. The slider range should
// lie within the valid one, and the default within both.
constexpr Row fslider(std::int32_t id, const char* name, double vmin, double vmax, double smin, double smax,
                      double dflt, std::int16_t decimals, Display display) {
    Row r{Kind::FloatSlider, id, name};
    r.valid_min = vmin;
    r.valid_max = vmax;
    r.slider_min = smin;
    r.slider_max = smax;
    r.dflt = dflt;
    r.decimals = decimals;
    r.display = display;
    return r;
}
// There is no default argument because make_def starts every angle at 0.
constexpr Row angle(std::int32_t id, const char* name) {
    return Row{Kind::Angle, id, name};
}
constexpr Row checkbox(std::int32_t id, const char* name, const char* text, bool on) {
    Row r{Kind::Checkbox, id, name};
    r.text = text;
    r.on = on;
    return r;
}
// Every group row needs a later group_end row; the parameters between them are shown inside the
// group.
constexpr Row group(std::int32_t id, const char* name, bool collapsed) {
    Row r{Kind::GroupStart, id, name};
    r.on = collapsed;
    return r;
}
// The end of a group is a parameter of its own, with its own id and a place in the index count, so
// it shifts later parameters like any other row.
constexpr Row group_end(std::int32_t id) {
    return Row{Kind::GroupEnd, id, ""};
}
// Colours are always supervised, so the effect hears about each colour the user edits.
constexpr Row color(std::int32_t id, const char* name, std::uint32_t rgb) {
    Row r{Kind::Color, id, name};
    r.supervised = true;
    r.rgb = rgb;
    return r;
}

// Row i declares parameter i + 1 (the host supplies the input layer as parameter 0).
constexpr Row kRows[] = {
    Row{Kind::Header, 1, "Orrelcode"},
    popup(2, "Pattern", PatternItems, nullptr, 25, 4, true),
    popup(3, "Color Preset", PresetItems, nullptr, 22, 2, true),
    popup(31, "Tone From", LiteralItems,
          "Image (Auto)|Image Darkness|Image Brightness|Alpha|Full Ink (Shape Only)", 5, 1, true),
    fslider(4, "Size", 1, 2000, 3, 80, 16, 1, Plain),
    angle(5, "Angle"),
    checkbox(6, "Ignore Edges", "", true),
    group(10, "Pattern Options", true),
    popup(11, "Element Shape", LiteralItems,
          "Auto (Pattern)|Circle|Euclidean|Square|Diamond|Triangle|Hexagon|Star|Cross|Ring|Heart", 11, 1,
          false),
    fslider(12, "Element Aspect", 5, 2000, 20, 400, 100, 0, Percent),
    angle(13, "Element Rotation"),
    fslider(14, "Distortion", 0, 1000, 0, 300, 100, 0, Percent),
    fslider(15, "Distortion Size", 5, 2000, 20, 400, 100, 0, Percent),
    Row{Kind::Point, 16, "Pattern Offset"},
    fslider(17, "Drift X (px/sec)", -10000, 10000, -200, 200, 0, 1, Plain),
    fslider(18, "Drift Y (px/sec)", -10000, 10000, -200, 200, 0, 1, Plain),
    angle(19, "Evolution"),
    fslider(20, "Evolution Speed (rev/sec)", -100, 100, -2, 2, 0, 2, Plain),
    group_end(21),
    group(30, "Tone Levels", true),
    fslider(32, "Black Point", 0, 100, 0, 100, 0, 1, Percent),
    fslider(33, "White Point", 0, 100, 0, 100, 100, 1, Percent),
    fslider(34, "Gamma", 0.1, 10, 0.2, 4, 1, 2, Plain),
    fslider(35, "Min Ink", 0, 100, 0, 100, 0, 1, Percent),
    fslider(36, "Max Ink", 0, 100, 0, 100, 100, 1, Percent),
    fslider(37, "Tone Smoothing", 0, 200, 0, 100, 50, 0, Percent),
    group_end(38),
    group(40, "Mask Shape & Feather", false),
    popup(41, "Use Masks", LiteralItems, "All Masks|One Mask|Off", 3, 1, true),
    Row{Kind::Path, 42, "Mask"},
    fslider(43, "Feather", 0, 20000, 0, 400, 80, 1, Plain),
    popup(44, "Feather Position", LiteralItems, "Inside|Centered|Outside", 3, 1, false),
    popup(45, "Feather Curve", LiteralItems, "Linear|Smooth|Ease In|Ease Out", 4, 2, false),
    popup(46, "Edge Transition", LiteralItems, "Shrink|Dissolve|Shrink + Dissolve", 3, 1, false),
    fslider(47, "Mask Expansion", -10000, 10000, -200, 200, 0, 1, Plain),
    fslider(48, "Edge Roughness", 0, 5000, 0, 100, 0, 1, Plain),
    fslider(49, "Roughness Size", 1, 10000, 5, 400, 60, 1, Plain),
    fslider(50, "Open Mask Width", 0, 10000, 0, 400, 40, 1, Plain),
    checkbox(51, "Invert Shape", "Invert", false),
    checkbox(52, "Clip to Shape", "Clip", false),
    group_end(53),
    group(60, "Edge Elements", false),
    popup(61, "Apply", LiteralItems, "Near the Edge|Everywhere", 2, 1, false),
    fslider(62, "Size Near Edge", 0, 400, 0, 300, 100, 0, Percent),
    fslider(63, "Random Position", 0, 300, 0, 200, 0, 0, Percent),
    fslider(64, "Random Scale", 0, 100, 0, 100, 0, 0, Percent),
    fslider(65, "Random Rotation", 0, 3600, 0, 360, 0, 0, Plain),
    fslider(66, "Random Dropout", 0, 100, 0, 100, 0, 0, Percent),
    color(67, "Edge Color", 0xE8402A),
    fslider(68, "Edge Color Mix", 0, 100, 0, 100, 0, 0, Percent),
    fslider(69, "Random Colors", 0, 100, 0, 100, 0, 0, Percent),
    Row{Kind::IntSlider, 70, "Random Seed"},
    group_end(71),
    group(80, "Color", false),
    popup(81, "Color Mode", LiteralItems,
          "Single Ink|Duotone|CMYK|RGB|Original Colors|Knockout (Layer Through Ink)", 6, 1, true),
    color(82, "Ink 1", 0x111111),
    color(83, "Ink 2", 0xE8402A),
    color(84, "Ink 3", 0x1E6FD9),
    color(85, "Ink 4", 0xF2B705),
    popup(86, "Background", LiteralItems, "Paper (Layer Area)|Paper (Full Frame)|Transparent|Original Layer",
          4, 1, true),
    color(87, "Paper", 0xFFFFFF),
    fslider(88, "Ink Opacity", 0, 100, 0, 100, 100, 0, Percent),
    fslider(89, "Misregistration", 0, 500, 0, 20, 0, 1, Plain),
    group_end(90),
    group(100, "Render", true),
    popup(101, "Edges", LiteralItems, "Smooth|Hard (No Semi-Transparent Pixels)", 2, 1, false),
    fslider(102, "Blend with Original", 0, 100, 0, 100, 0, 0, Percent),
    group_end(103),
};

// The index constants the rest of the effect reads parameters by are checked here against the table,
// so that a row added, moved or removed stops the build instead of shifting every later parameter.
constexpr bool declares(int index, std::string_view name) {
    // The range test comes first so that a bad index yields false, and thus a readable assertion,
    // instead of an out-of-range read. For index 4 it looks at kRows[3], which is "Tone From".
    return index >= 1 && index <= int(std::size(kRows)) && std::string_view(kRows[index - 1].name) == name;
}

// The extra 1 is the input layer, which has no row in the table.
static_assert(int(std::size(kRows)) + 1 == kParamCount);
static_assert(kParamCount == param::kCount);
static_assert(param::kInput == 0);
// Adding a parameter takes a row, a constant and a line here. Groups have no line of their own,
// but inserting one shifts the rows after it and their checks fail. Renaming a row also means
// changing the text here.
static_assert(declares(param::kHeader, "Orrelcode"));
static_assert(declares(param::kPattern, "Pattern"));
static_assert(declares(param::kColorPreset, "Color Preset"));
static_assert(declares(param::kToneFrom, "Tone From"));
static_assert(declares(param::kSize, "Size"));
static_assert(declares(param::kAngle, "Angle"));
static_assert(declares(param::kIgnoreEdges, "Ignore Edges"));
static_assert(declares(param::kElementShape, "Element Shape"));
static_assert(declares(param::kElementAspect, "Element Aspect"));
static_assert(declares(param::kElementRotation, "Element Rotation"));
static_assert(declares(param::kDistortion, "Distortion"));
static_assert(declares(param::kDistortionSize, "Distortion Size"));
static_assert(declares(param::kPatternOffset, "Pattern Offset"));
static_assert(declares(param::kDriftX, "Drift X (px/sec)"));
static_assert(declares(param::kDriftY, "Drift Y (px/sec)"));
static_assert(declares(param::kEvolution, "Evolution"));
static_assert(declares(param::kEvolutionSpeed, "Evolution Speed (rev/sec)"));
static_assert(declares(param::kBlackPoint, "Black Point"));
static_assert(declares(param::kWhitePoint, "White Point"));
static_assert(declares(param::kGamma, "Gamma"));
static_assert(declares(param::kMinInk, "Min Ink"));
static_assert(declares(param::kMaxInk, "Max Ink"));
static_assert(declares(param::kToneSmoothing, "Tone Smoothing"));
static_assert(declares(param::kUseMasks, "Use Masks"));
static_assert(declares(param::kMask, "Mask"));
static_assert(declares(param::kFeather, "Feather"));
static_assert(declares(param::kFeatherPosition, "Feather Position"));
static_assert(declares(param::kFeatherCurve, "Feather Curve"));
static_assert(declares(param::kEdgeTransition, "Edge Transition"));
static_assert(declares(param::kMaskExpansion, "Mask Expansion"));
static_assert(declares(param::kEdgeRoughness, "Edge Roughness"));
static_assert(declares(param::kRoughnessSize, "Roughness Size"));
static_assert(declares(param::kOpenMaskWidth, "Open Mask Width"));
static_assert(declares(param::kInvertShape, "Invert Shape"));
static_assert(declares(param::kClipToShape, "Clip to Shape"));
static_assert(declares(param::kApply, "Apply"));
static_assert(declares(param::kSizeNearEdge, "Size Near Edge"));
static_assert(declares(param::kRandomPosition, "Random Position"));
static_assert(declares(param::kRandomScale, "Random Scale"));
static_assert(declares(param::kRandomRotation, "Random Rotation"));
static_assert(declares(param::kRandomDropout, "Random Dropout"));
static_assert(declares(param::kEdgeColor, "Edge Color"));
static_assert(declares(param::kEdgeColorMix, "Edge Color Mix"));
static_assert(declares(param::kRandomColors, "Random Colors"));
static_assert(declares(param::kRandomSeed, "Random Seed"));
static_assert(declares(param::kColorMode, "Color Mode"));
static_assert(declares(param::kInk1, "Ink 1"));
// The other inks are reached as kInk1 plus an offset, so the four rows must stay next to each
// other and in this order.
static_assert(declares(param::kInk1 + 1, "Ink 2"));
static_assert(declares(param::kInk1 + 2, "Ink 3"));
static_assert(declares(param::kInk1 + 3, "Ink 4"));
static_assert(declares(param::kBackground, "Background"));
static_assert(declares(param::kPaper, "Paper"));
static_assert(declares(param::kInkOpacity, "Ink Opacity"));
static_assert(declares(param::kMisregistration, "Misregistration"));
static_assert(declares(param::kEdges, "Edges"));
static_assert(declares(param::kBlend, "Blend with Original"));
// The stand-in for hosts without mask paths takes the mask's place and id.
static_assert(kRows[param::kMask - 1].kind == Kind::Path && kRows[param::kMask - 1].id == 42);

// strncpy adds no terminator when the name fills the whole length, so the last byte is set by
// hand. Longer names are cut rather than rejected.
void set_name(PF_ParamDef& def, const char* name) {
    std::strncpy(def.name, name, PF_MAX_EFFECT_PARAM_NAME_LEN);
    def.name[PF_MAX_EFFECT_PARAM_NAME_LEN] = '\0';
}

// Translates one row into the record the host expects: the common fields first, then the union
// member that belongs to its kind.
PF_ParamDef make_def(const Row& row) {
    PF_ParamDef def;
    // Clears the union and every field a branch doesn't set, so the host never reads leftover
    // stack contents as flags or sizes.
    std::memset(&def, 0, sizeof def);
    def.uu.id = row.id;
    set_name(def, row.name);
    if (row.supervised) def.flags |= PF_ParamFlag_SUPERVISE;
    switch (row.kind) {
        case Kind::Header:
            // The header carries no value; it only reserves a custom control of the header's size,
            // in unscaled pixels, for HandleEvent to draw in and take clicks from.
            def.param_type = PF_Param_NO_DATA;
            def.ui_flags = PF_PUI_CONTROL;
            def.ui_width = kHeaderWidth;
            def.ui_height = kHeaderHeight;
            break;
        case Kind::Popup:
            def.param_type = PF_Param_POPUP;
            def.u.pd.value = row.popup_default;
            def.u.pd.dephault = static_cast<A_short>(row.popup_default);
            def.u.pd.num_choices = row.item_count;
            // Runs after the table's count has been stored, so the preset case can overwrite it
            // with the actual number of presets. In each case only a pointer is stored, so the
            // text must stay alive until the host has read the record.
            switch (row.items) {
                case PatternItems:
                    def.u.pd.u.namesptr = pattern_popup_text().c_str();
                    break;
                case PresetItems:
                    def.u.pd.u.namesptr = color_preset_popup_text().c_str();
                    def.u.pd.num_choices = static_cast<A_short>(color_preset_count());
                    break;
                default:
                    def.u.pd.u.namesptr = row.item_text;
                    break;
            }
            break;
        case Kind::FloatSlider: {
            def.param_type = PF_Param_FLOAT_SLIDER;
            auto& fs = def.u.fs_d;
            // The current value and the default both come from dflt, so a newly applied effect
            // starts at its defaults. The limits are narrowed to float because the host record
            // stores them that way.
            fs.value = row.dflt;
            fs.valid_min = static_cast<float>(row.valid_min);
            fs.valid_max = static_cast<float>(row.valid_max);
            fs.slider_min = static_cast<float>(row.slider_min);
            fs.slider_max = static_cast<float>(row.slider_max);
            fs.dephault = static_cast<float>(row.dflt);
            fs.precision = row.decimals;
            fs.display_flags = row.display;
            break;
        }
        case Kind::Angle:
            def.param_type = PF_Param_ANGLE;
            def.u.ad.value = 0;
            def.u.ad.dephault = 0;
            break;
        case Kind::Checkbox:
            def.param_type = PF_Param_CHECKBOX;
            def.u.bd.value = row.on ? 1 : 0;
            def.u.bd.dephault = row.on ? 1 : 0;
            def.u.bd.u.nameptr = row.text;
            break;
        case Kind::GroupStart:
            def.param_type = PF_Param_GROUP_START;
            // Collapsing is a flag on the group's start record; the end record needs no
            // counterpart.
            if (row.on) def.flags |= PF_ParamFlag_START_COLLAPSED;
            break;
        case Kind::GroupEnd:
            def.param_type = PF_Param_GROUP_END;
            break;
        case Kind::Point:
            def.param_type = PF_Param_POINT;
            // Point defaults are percentages in 16.16 fixed point, so 50 is stored as 50 * 65536 =
            // 3276800.
            def.u.td.x_value = def.u.td.x_dephault = INT2FIX(50);  // 50 % of the layer
            def.u.td.y_value = def.u.td.y_dephault = INT2FIX(50);
            // Lets the user place the point outside the layer.
            def.u.td.restrict_bounds = FALSE;
            break;
        case Kind::Path:
            def.param_type = PF_Param_PATH;
            // Starts with no mask chosen. Some hosts reject this parameter type, which ParamsSetup
            // handles.
            def.u.path_d.path_id = PF_PathID_NONE;
            def.u.path_d.dephault = 0;
            break;
        case Kind::Color: {
            def.param_type = PF_Param_COLOR;
            PF_Pixel p{};
            p.alpha = 255;
            // Unpacks 0xRRGGBB from the top down: 0xE8402A becomes red 232, green 64 and blue 42.
            // Alpha is fixed at 255.
            p.red = static_cast<A_u_char>((row.rgb >> 16) & 0xFF);
            p.green = static_cast<A_u_char>((row.rgb >> 8) & 0xFF);
            p.blue = static_cast<A_u_char>(row.rgb & 0xFF);
            def.u.cd.value = p;
            def.u.cd.dephault = p;
            break;
        }
        case Kind::IntSlider:
            // The limits and the default are written here rather than in the row, because Random
            // Seed is the one integer slider. A second one would get the same values unless Row
            // carried them.
            def.param_type = PF_Param_SLIDER;
            def.u.sd.value = 1;
            def.u.sd.dephault = 1;
            def.u.sd.valid_min = 0;
            def.u.sd.valid_max = 100000;
            def.u.sd.slider_min = 0;
            def.u.sd.slider_max = 1000;
            break;
    }
    return def;
}

}  // namespace

// Builds a fresh list on each call, in table order, so element i is host parameter i + 1.
std::vector<PF_ParamDef> effect_param_defs() {
    std::vector<PF_ParamDef> defs;
    defs.reserve(std::size(kRows));
    for (const Row& row : kRows) defs.push_back(make_def(row));
    return defs;
}

// Stands in for the Mask path with a greyed-out, unticked checkbox. It carries the same id 42,
// which the assertion on the Path row ties to the table. Code that reads the mask parameter must
// allow for either type.
PF_ParamDef mask_placeholder_def() {
    PF_ParamDef def;
    std::memset(&def, 0, sizeof def);
    def.uu.id = 42;
    def.param_type = PF_Param_CHECKBOX;
    set_name(def, kMaskPlaceholderName);
    def.ui_flags = PF_PUI_DISABLED;
    def.u.bd.u.nameptr = "";
    return def;
}

PF_Err ParamsSetup(PF_InData* in_data, PF_OutData* out_data) {
    // Without add_param nothing can be registered, so this is reported as an error before any
    // output is written.
    if (in_data == nullptr || out_data == nullptr || in_data->inter.add_param == nullptr)
        return PF_Err_INVALID_CALLBACK;
    const std::vector<PF_ParamDef> defs = effect_param_defs();
    for (std::size_t i = 0; i < defs.size(); ++i) {
        // The host call takes a non-const pointer, so it gets a copy and the list stays unchanged.
        PF_ParamDef def = defs[i];
        // The index -1 appends the parameter, so the order of these calls sets the index every
        // other part of the effect uses.
        PF_Err err = in_data->inter.add_param(in_data->effect_ref, -1, &def);
        // Only the path parameter gets a second try. Skipping it instead would lower every later
        // index by one, and Feather would be read where Mask is expected.
        if (err != PF_Err_NONE && def.param_type == PF_Param_PATH) {
            // Hosts without mask paths: keep every later index and id with a disabled stand-in.
            PF_ParamDef placeholder = mask_placeholder_def();
            err = in_data->inter.add_param(in_data->effect_ref, -1, &placeholder);
        }
        if (err != PF_Err_NONE) return err;
    }
    out_data->num_params = kParamCount;
    // Asks the host to send events for controls in the effect's own panel, which the header needs
    // for drawing, cursor and clicks. Both a missing callback and a failed call are tolerated,
    // since the other parameters don't depend on them.
    if (in_data->inter.register_ui != nullptr) {
        PF_CustomUIInfo info;
        std::memset(&info, 0, sizeof info);
        info.events = PF_CustomEFlag_EFFECT;
        (void)in_data->inter.register_ui(in_data->effect_ref, &info);
    }
    return PF_Err_NONE;
}

}  // namespace dw::plugin
