// Bytes of an identifier (an AID, an OID) as the GSC-IS libraries pass them.
#pragma once

#include "scu/Strings.h"

namespace scu {

using BlobEx = Blob;

} // namespace scu
