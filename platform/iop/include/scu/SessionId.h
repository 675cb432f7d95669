// The caller's session as text.
#pragma once

#include <string>

namespace scu {

// The session number of the calling process printed with "%10d": the login
// session (audit session id) when the process has one, else its process
// session id.
std::string GetSessionIdString();

} // namespace scu
