// Shared by the targets that fuzz settings text: every setting is resolved against the effect's own
// parameters (the module loaded once through the headless host) and its values parsed; a value that parses
// must read back the same from the text it is written as. Errors in words are expected.
#pragma once

#include "frontend/param_values.h"

#include "host/dotwright_host.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace dwfuzz {

inline const dwhost::Host& effect_host() {
    static const dwhost::Host host = dwhost::Host::load(DW_PLUGIN_MODULE);
    return host;
}

inline void check_value(const dwhost::ParamDesc& p, const std::string& text) {
    dwhost::ParamValue value;
    try {
        value = dwcli::parse_param_value(p, text);
    } catch (const dwcli::CliError&) {
        return;
    }
    const std::string written = dwcli::format_param_value(p, value);
    dwhost::ParamValue again;
    try {
        again = dwcli::parse_param_value(p, written);
    } catch (const dwcli::CliError& e) {
        std::fprintf(stderr, "settings: \"%s\" = \"%s\" is written \"%s\", which does not read back: %s\n",
                     p.name.c_str(), text.c_str(), written.c_str(), e.what());
        std::abort();
    }
    if (!(again == value)) {
        std::fprintf(stderr, "settings: \"%s\" = \"%s\" is written \"%s\", which reads back otherwise\n",
                     p.name.c_str(), text.c_str(), written.c_str());
        std::abort();
    }
}

inline void check_settings(const std::vector<dwcli::ParamSetting>& settings) {
    const dwhost::Host& host = effect_host();
    for (const auto& s : settings) {
        // A name longer than any control's is unknown by its length alone; the spelling hints for it would
        // take most of the time.
        if (s.name.size() > 64) continue;
        int index = -1;
        try {
            index = dwcli::resolve_param(host, s.name, s.source);
        } catch (const dwcli::CliError&) {
            continue;
        }
        const dwhost::ParamDesc& p = host.param(index);
        if (s.constant) check_value(p, *s.constant);
        for (const auto& [time, text] : s.keys) check_value(p, text);
    }
}

}  // namespace dwfuzz
