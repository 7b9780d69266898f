// libFuzzer target: any text as the command line's --set options, one "Name=Value" (or keyframes
// "Name=v1@t1;v2@t2") per line, merged as the command merges them and checked against the effect's
// parameters (settings_check.h).
#include "fuzz/settings_check.h"

#include <cstdint>
#include <sstream>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Settings are short; longer inputs only spend the time on spelling hints for unknown names.
    if (size > 256) return 0;
    std::istringstream lines(std::string(reinterpret_cast<const char*>(data), size));
    std::vector<dwcli::ParamSetting> settings;
    for (std::string line; std::getline(lines, line);) {
        try {
            const auto [name, value] = dwcli::split_assignment(line);
            dwcli::merge_setting(settings, dwcli::parse_setting_text(name, value, "--set"));
        } catch (const dwcli::CliError&) {
        }
    }
    dwfuzz::check_settings(settings);
    return 0;
}
