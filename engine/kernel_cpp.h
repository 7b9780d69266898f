// The processor build of the renderer (namespace dwk), for planning's tables and hashes and for the
// processor back end's per-item functions.
#pragma once

#include "kernel/DotwrightKernel.h"
