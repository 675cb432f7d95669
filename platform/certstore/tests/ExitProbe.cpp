// A program whose object of static storage holds a registry key, a provider
// context and a certificate store, and gives them back while the program exits.
// Exit code 0 when every release succeeded.
#include "certstore/certstore.h"
#include "crypt/crypt.h"
#include "win/errors.h"
#include "win/registry.h"

#include <cstdlib>
#include <unistd.h>

namespace {

struct StaticHolder {
    HKEY key = nullptr;
    HCRYPTPROV provider = 0;
    HCERTSTORE store = nullptr;

    ~StaticHolder()
    {
        bool released = RegCloseKey(key) == ERROR_SUCCESS;
        released = CryptReleaseContext(provider, 0) && released;
        released = CertCloseStore(store, 0) && released;
        if (!released)
            _exit(3);
    }
} g_holder; // constructed before main, so before the stand-ins' tables are first used

} // namespace

int main()
{
    if (RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\ExitProbe", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                        &g_holder.key, nullptr) != ERROR_SUCCESS)
        return 1;
    if (!CryptAcquireContextA(&g_holder.provider, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT))
        return 1;
    g_holder.store = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
    return g_holder.store ? 0 : 1;
}
