/*
 * Turns a settings string into parameter settings in two passes. The first cuts the text at ';'
 * and glues keyframe parts back onto the assignment they belong to; the second splits each
 * assignment into name and value, parses it and merges it into the result.
 */
#include "gegl/settings_text.h"

namespace dwgegl {

std::vector<dwcli::ParamSetting> parse_settings_text(const std::string& text) {
    // Whole assignments first: a keyframe list holds ';' itself, so its later keys are parts with no '='.
    std::vector<std::string> assignments;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find(';', start);
        if (end == std::string::npos) end = text.size();
        const std::string part = text.substr(start, end - start);
        start = end + 1;
        if (part.find_first_not_of(" \t\r\n") == std::string::npos) continue;
        if (part.find('=') == std::string::npos) {
            // In "Size=8@0;24@2" the part "24@2" is glued back onto "Size=8@0"; after a plain
            // "Size=8" it would throw, as that assignment holds no '@'.
            if (part.find('@') == std::string::npos || assignments.empty() ||
                assignments.back().find('@') == std::string::npos)
                throw dwcli::CliError("settings: \"" + part + "\" is not of the form \"Name=Value\"");
            assignments.back() += ";" + part;
            continue;
        }
        assignments.push_back(part);
    }
    std::vector<dwcli::ParamSetting> settings;
    for (const auto& a : assignments) {
        const std::size_t eq = a.find('=');
        const std::string name = a.substr(0, eq);
        if (name.find_first_not_of(" \t\r\n") == std::string::npos)
            throw dwcli::CliError("settings: \"" + a + "\" names no parameter");
        const auto [n, value] = dwcli::split_assignment(a);
        dwcli::merge_setting(settings, dwcli::parse_setting_text(n, value, "settings"));
    }
    return settings;
}

}  // namespace dwgegl
