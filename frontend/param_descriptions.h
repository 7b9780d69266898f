// What each control of the effect does, in the words of someone who uses it: one or two sentences per
// control and group heading, one short phrase per popup item. Every front end shows these texts (the
// command's listings and manual page, the parameters document, the studio, the host adapters); none
// writes its own.
#pragma once

#include <string_view>
#include <vector>

namespace dwcli {

// Description of a control or group heading, looked up by the name the effect declares it with
// ("Size", "Pattern Options"). Returns "" (never null) for a name without one.
const char* control_description(std::string_view control);

// Phrase for one popup item: the control's name and the item's text ("Pattern", "Petroglyph").
// Returns "" (never null) when either is unknown.
const char* item_description(std::string_view control, std::string_view item);

// The whole table, for checks against the controls a module declares.
struct ItemDescription {
    const char* item;
    const char* text;
};
struct ControlDescription {
    const char* control;
    const char* text;
    std::vector<ItemDescription> items;  // popups only, in the popup's order
};
const std::vector<ControlDescription>& control_descriptions();

}  // namespace dwcli
