// Where the local server of a class listens.
#pragma once

#include "win/com.h"

#include <filesystem>
#include <sys/un.h>

namespace com::detail {

// <root>/com/<clsid as GUID text>
std::filesystem::path EndpointOf(REFCLSID clsid);

// False when the path does not fit a socket address.
bool AddressOf(const std::filesystem::path& endpoint, sockaddr_un& address);

} // namespace com::detail
