// The one error type the command reports: its message is a whole sentence that names the file,
// parameter or value at fault.
#pragma once

#include <stdexcept>

namespace dwcli {

struct CliError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A malformed command line (an unknown option, a missing or extra argument, options that exclude each
// other): the command exits with status 2 rather than 1.
struct UsageError : CliError {
    using CliError::CliError;
};

}  // namespace dwcli
