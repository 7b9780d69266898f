// Parameters set by name in one line of text, as the frei0r module and the GEGL operation take them:
// "Name=Value;Name=Value" with the command line's --set vocabulary.
#pragma once

#include "frontend/front_end_words.h"
#include "frontend/param_values.h"

#include <string>
#include <vector>

namespace dwcli {

// "Name=Value;Name=Value;...". Keyframes read as in one --set, "Size=8@0;24@2": a part without '=' that
// holds an '@' continues the keyframes before it. Parts are trimmed and empty ones skipped. As several
// --set, a later constant of a name replaces its earlier setting and keyframes add up. The settings come
// from `words.settings` ("settings" when empty), which names them in messages; throws CliError naming the
// part at fault, with `words.settings_without_names` added when the text names nothing at all.
std::vector<ParamSetting> parse_settings_text(const std::string& text, const FrontEndWords& words = {});

}  // namespace dwcli
