// The logon helper's parts.
#pragma once

#include "win/types.h"

#include <string>
#include <vector>

namespace ginahelper {

// The account domain, then a controller's trusts or a member's primary
// domain and its controller's trusts; empty names left out, each cut to 260
// characters. False with the last error set on a failure (opened: the
// policy could be opened, so names holds what was collected).
bool CollectTrustList(const WCHAR* server, std::vector<std::u16string>& names, bool& opened);

} // namespace ginahelper
