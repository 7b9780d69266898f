/*
 * Turns one line of text into parameter settings in two passes. The first cuts the text at each
 * ';' and collects name and value pairs, joining a keyframe that stands alone to the value before
 * it. The second parses each completed value and merges it in the order written, so a value must
 * be whole before it gets there.
 */
#include "frontend/settings_text.h"

#include <utility>

namespace dwcli {

namespace {

constexpr const char* kSpace = " \t\r\n\f\v";

std::string trim(const std::string& s) {
    const std::size_t b = s.find_first_not_of(kSpace);
    return b == std::string::npos ? std::string() : s.substr(b, s.find_last_not_of(kSpace) - b + 1);
}

}  // namespace

std::vector<ParamSetting> parse_settings_text(const std::string& text, const FrontEndWords& words) {
    const std::string source = words.settings.empty() ? std::string("settings") : words.settings;
    const auto fault = [&](const std::string& part, const std::string& what) {
        return CliError(source + ": \"" + part + "\" " + what);
    };
    // Whole assignments first, so that a keyframe list's own ';' stays with its name.
    std::vector<std::pair<std::string, std::string>> parts;
    std::size_t start = 0;
    // The last part sets start to size + 1, which ends the loop. Empty text or a closing ';' gives
    // one empty part, skipped below.
    while (start <= text.size()) {
        std::size_t end = text.find(';', start);
        if (end == std::string::npos) end = text.size();
        const std::string part = trim(text.substr(start, end - start));
        start = end + 1;
        if (part.empty()) continue;
        if (part.find('=') == std::string::npos) {
            // Both sides need an '@': "Size=8;24@2" is refused because 8 is a constant with no
            // keyframes to continue.
            if (part.find('@') == std::string::npos || parts.empty() ||
                parts.back().second.find('@') == std::string::npos) {
                // Searches the whole text, not this part, so the extra hint appears only when
                // there is no '=' anywhere.
                const bool names_nothing = text.find('=') == std::string::npos;
                throw fault(part, "is not of the form Name=Value" +
                                      (names_nothing && !words.settings_without_names.empty()
                                           ? " " + words.settings_without_names
                                           : std::string()));
            }
            parts.back().second += ";" + part;
            continue;
        }
        if (part.front() == '=') throw fault(part, "names no parameter");
        parts.push_back(split_assignment(part, words));
    }
    std::vector<ParamSetting> settings;
    for (const auto& [name, value] : parts) merge_setting(settings, parse_setting_text(name, value, source));
    return settings;
}

}  // namespace dwcli
