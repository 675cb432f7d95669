// The text form of a store file (described in platform/registry/README.md).
#pragma once

#include "Tree.h"

#include <string>
#include <string_view>

namespace videvov::registry {

std::string FormatStore(const Key& root);

// Throws scu::OsException(ERROR_REGISTRY_CORRUPT) for text that is not a store.
Key ParseStore(std::string_view text);

} // namespace videvov::registry
