// The manual page and the bash completion, generated from the command's own options and the effect's
// parameter list, so neither goes stale.
#pragma once

#include "host/dotwright_host.h"

#include <CLI/CLI.hpp>

#include <string>

namespace dwcli {

// troff source of dotwright(1).
std::string man_page(const CLI::App& app, const dwhost::Host& host, const std::string& version);

// A bash completion script: subcommands, their options, --set parameter names and popup items, the
// words of --depth, --device and --theme, file names elsewhere.
std::string bash_completion(const CLI::App& app, const dwhost::Host& host);

}  // namespace dwcli
