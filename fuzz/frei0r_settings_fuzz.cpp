// libFuzzer target: any text as the frei0r module's "settings" string, checked against the effect's
// parameters (settings_check.h).
#include "frontend/settings_text.h"
#include "fuzz/settings_check.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Settings are short; longer inputs only spend the time on spelling hints for unknown names.
    if (size > 256) return 0;
    std::vector<dwcli::ParamSetting> settings;
    try {
        settings = dwcli::parse_settings_text(std::string(reinterpret_cast<const char*>(data), size),
                                              {.settings = "settings"});
    } catch (const dwcli::CliError&) {
        return 0;
    }
    dwfuzz::check_settings(settings);
    return 0;
}
