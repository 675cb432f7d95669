// Starting a registered local server on demand.
#pragma once

#include "win/com.h"

namespace com::detail {

// Starts the class's LocalServer32 program with "-Embedding" (no shell) and
// waits, up to a fixed limit, until it listens. False when none is registered,
// it cannot start, or it does not get ready in time.
bool StartLocalServer(REFCLSID clsid);

} // namespace com::detail
