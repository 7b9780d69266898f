// What a front end calls, to its own users, the places shared messages send them to: the command's
// options, a GEGL operation's properties, a frei0r module's parameters. Each front end fills these in once
// and hands them to the shared functions; an empty word leaves its hint out of the message.
#pragma once

#include <string>

namespace dwcli {

struct FrontEndWords {
    std::string settings = {};   // where parameters are set by name: "--set", "settings"
    std::string masks = {};      // how masks are put on the layer: "--mask", "the masks-file property"
    std::string card_size = {};  // how a test card of any size is asked for: "--card-size"
    // Said when a settings text holds no '=' at all (a host that hands over only part of it).
    std::string settings_without_names = {};
};

}  // namespace dwcli
