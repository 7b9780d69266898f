// The one error type the command reports: its message is a whole sentence that names the file,
// parameter or value at fault.
#pragma once

#include <stdexcept>

namespace dwcli {

struct CliError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

}  // namespace dwcli
