// The parameter list of the loaded effect, with what each control does, as plain text, JSON and the
// Markdown of docs/parameters.md.
#pragma once

#include "frontend/json_file.h"

#include "host/dotwright_host.h"

#include <string>

namespace dwcli {

// One block per parameter, each control with its description and each popup item with its phrase,
// wrapped to `columns` characters (at least 40).
std::string params_text(const dwhost::Host& host, int columns = 80);
Json params_json(const dwhost::Host& host);
std::string params_markdown(const dwhost::Host& host);

}  // namespace dwcli
