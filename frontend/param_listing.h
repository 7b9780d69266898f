// The parameter list of the loaded effect, as plain text, JSON and the Markdown of docs/parameters.md.
#pragma once

#include "frontend/json_file.h"

#include "host/dotwright_host.h"

#include <string>

namespace dwcli {

std::string params_text(const dwhost::Host& host);
Json params_json(const dwhost::Host& host);
std::string params_markdown(const dwhost::Host& host);

}  // namespace dwcli
