// The descriptions against the controls the built effect module declares: every control and item has
// one, and none describes a control or item the module does not have.
#include "frontend/param_descriptions.h"

#include "host/dotwright_host.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

using namespace dwcli;
using dwhost::ParamDesc;
using dwhost::ParamKind;

namespace {

// Control name -> its selectable items, over the module loaded as a host with masks and as one without
// (which gets a stand-in for the mask choice).
std::map<std::string, std::set<std::string>> declared_controls() {
    std::map<std::string, std::set<std::string>> declared;
    for (const bool paths : {true, false}) {
        dwhost::HostOptions options;
        options.offer_path_params = paths;
        const dwhost::Host host = dwhost::Host::load(DW_PLUGIN_MODULE, options);
        for (const ParamDesc& p : host.params()) {
            // The input layer belongs to the host and a group's end has no name: nothing to describe.
            if (p.kind == ParamKind::Layer || p.kind == ParamKind::GroupEnd) continue;
            auto& items = declared[p.name];
            for (const auto& item : p.popup_items)
                if (!ParamDesc::is_separator(item)) items.insert(item);
        }
    }
    return declared;
}

}  // namespace

TEST(ParamDescriptions, EveryDeclaredControlAndItemIsDescribed) {
    const auto declared = declared_controls();
    ASSERT_GT(declared.size(), 60u);  // the module loaded and declared its table
    for (const auto& [name, items] : declared) {
        EXPECT_STRNE(control_description(name), "") << name;
        for (const auto& item : items) EXPECT_STRNE(item_description(name, item), "") << name << ": " << item;
    }
}

TEST(ParamDescriptions, DescribeOnlyWhatTheModuleDeclares) {
    const auto declared = declared_controls();
    for (const ControlDescription& c : control_descriptions()) {
        const auto it = declared.find(c.control);
        if (it == declared.end()) {
            ADD_FAILURE() << "described but not declared: " << c.control;
            continue;
        }
        for (const ItemDescription& i : c.items)
            EXPECT_TRUE(it->second.count(i.item)) << "described but not declared: " << c.control << ": " << i.item;
    }
}

TEST(ParamDescriptions, UnknownNamesGiveEmptyText) {
    EXPECT_STREQ(control_description("Siz"), "");
    EXPECT_STREQ(control_description(""), "");
    EXPECT_STREQ(item_description("Pattern", "Grid Dot"), "");
    EXPECT_STREQ(item_description("Size", "Grid"), "");        // a slider has no items
    EXPECT_STREQ(item_description("Patterns", "Grid"), "");    // the item of an unknown control
    EXPECT_STREQ(item_description("Element Shape", "Grid"), "");  // another popup's item
    // Names match exactly, as the effect declares them.
    EXPECT_STREQ(control_description("size"), "");
    EXPECT_STRNE(control_description("Size"), "");
    EXPECT_STRNE(item_description("Pattern", "Petroglyph"), "");
}
