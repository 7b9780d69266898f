// libFuzzer target: any text as a project file (DW_FUZZ_PROJECT) or a masks file (DW_FUZZ_MASKS) through
// the command's readers. Paths in it point into a folder that does not exist, so nothing is read from
// disk. Errors in words (CliError) are expected; anything else is a finding.
#include "frontend/json_file.h"
#include "frontend/mask_file.h"
#include "frontend/project.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        const dwcli::Json doc = dwcli::parse_json_text(text, "fuzz.json");
#if defined(DW_FUZZ_PROJECT)
        dwcli::RenderJob job;
        dwcli::load_project_json(doc, "fuzz.json", "/nonexistent-dotwright-fuzz", job);
#else
        dwcli::parse_masks(doc, "fuzz.json");
#endif
    } catch (const dwcli::CliError&) {
    }
    return 0;
}
