// Files built into the simulator at build time: the ISO 7816-15 PKI card's
// directory files, certificates and keys from libs/iso/tests/fixtures.
#pragma once

#include "cardsim/Apdu.h"

#include <string>

namespace cardsim {

// The bytes of the file; std::invalid_argument for a name that is not built in.
Bytes EmbeddedFile(const std::string& name);

} // namespace cardsim
