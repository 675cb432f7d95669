// The two reader back-ends.
#pragma once

#include "Connection.h"

#include <filesystem>
#include <memory>
#include <string>

namespace iop::detail {

// A simulated reader of this process playing a card image.
std::unique_ptr<CConnection> ConnectEmbedded(const std::string& reader, bool exclusive);
// A reader of pcscd.
std::unique_ptr<CConnection> ConnectPcsc(const std::string& reader, bool exclusive);

} // namespace iop::detail
