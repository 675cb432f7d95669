// Test hook of the crypt stand-in: a named CryptoAPI call fails with a given
// code. The requests live in <root>/crypt/failures, so that every copy of
// this library in the process (a plug-in carries its own) obeys them.
#pragma once

#include "win/types.h"

#include <string>

namespace cryptapi::testing {

// The call of `function` ("CryptAcquireContext", "CryptReleaseContext",
// "CryptGetProvParam", "CryptGetUserKey", "CryptGetKeyParam",
// "CryptCreateHash", "CryptHashData", "CryptSignHash", "CryptDestroyHash";
// the A and W forms share one name) that comes after `skip` further calls of
// it fails with `code` as the last error and does nothing else. Requests for
// one function are served in the order they were made. A `module` limits the
// request to calls from the copy of this library inside the module whose file
// name holds that text (a provider library's own calls then do not count).
void FailCall(const std::string& function, DWORD code, unsigned skip = 0, const std::string& module = {});

// Drops every request not yet served.
void ClearFailures();

} // namespace cryptapi::testing
