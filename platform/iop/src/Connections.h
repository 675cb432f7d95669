// The two reader back-ends.
#pragma once

#include "Connection.h"

#include <filesystem>
#include <memory>
#include <string>

namespace iop::detail {

// A simulated reader of this process playing a card image.
std::unique_ptr<CConnection> ConnectEmbedded(const std::string& reader, bool exclusive);
// A reader of pcscd. A deferred connection connects on first use: pcscd
// makes a new connection wait while a transaction on the reader lasts.
std::unique_ptr<CConnection> ConnectPcsc(const std::string& reader, bool exclusive, bool deferred);

// Whether this thread holds the reader's lock (CIOPLock) through any connection.
bool HeldByThisThread(const std::string& reader);

} // namespace iop::detail
