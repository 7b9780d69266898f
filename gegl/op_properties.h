// The operation's properties, made from the effect's parameter table when the class is set up.
#pragma once

#include "gegl/effect_session.h"

#include <glib-object.h>

#include <string>
#include <vector>

namespace dwgegl {

// What one property stands for: a parameter, or one coordinate of a point parameter.
struct Binding {
    enum class Role { Value, PointX, PointY, MaskRef };
    int param = 0;
    Role role = Role::Value;
    GParamSpec* pspec = nullptr;
};

// The effect's table as the operation's class sees it.
struct ClassTable {
    std::string module_path;
    std::string load_error;  // why the module could not be read (then there are no parameter properties)
    std::vector<dwhost::ParamDesc> params;
    std::vector<GType> enum_types;          // by parameter index; 0 for parameters that are not popups
    std::vector<GEnumValue*> enum_values;  // by parameter index; kept for the life of the process
    std::vector<Binding> bindings;  // property id = kFirstParamProperty + position
};

enum : guint { kPropTime = 1, kPropSettings, kPropMasksFile, kFirstParamProperty };

// Property name made from a parameter or popup item name: lower case words joined by '-'
// ("Drift X (px/sec)" -> "drift-x-px-sec").
std::string canonical_name(const std::string& text);

// Registers one enum type per popup parameter with the type module (values are the item numbers); called
// again when GLib reloads the module, it registers the same values.
void register_popup_enums(GTypeModule* module, ClassTable& table);

// Installs the time, settings and masks-file properties and one property per parameter value
// (two for a point) on the class, filling table.bindings.
void install_properties(GObjectClass* klass, ClassTable& table);

// Property value <-> the values the operation holds.
void store_property(const ClassTable& table, const Binding& b, const GValue* value, OpValues& values);
void load_property(const ClassTable& table, const Binding& b, const OpValues& values, GValue* value);

}  // namespace dwgegl
