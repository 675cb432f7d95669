// Test support: the card provider installed into the running test's root.
#pragma once

namespace cardcsp::testing {

// Links the built vrlCsp into <root>/lib and registers it as
// kCardProviderName (Image Path kCardProviderLibrary, Type PROV_RSA_FULL).
void InstallCardProvider();

} // namespace cardcsp::testing
