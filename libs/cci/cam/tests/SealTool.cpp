// Seals its argument for a logon session: seal-tool <low> <high> <text>;
// prints the sealed message in hex.
#include "cam/CipherKey.h"

#include "scu/Strings.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv)
{
    if (argc != 4)
        return 2;
    const cam::CLogonId id(static_cast<DWORD>(std::strtoul(argv[1], nullptr, 0)),
                           static_cast<LONG>(std::strtol(argv[2], nullptr, 0)));
    const scu::SecureBytes data(reinterpret_cast<const unsigned char*>(argv[3]), std::strlen(argv[3]));
    const scu::SecureBytes sealed = cam::CCipherKey::ForLogonId(id).Seal(data);
    std::printf("%s\n", scu::AsHexString(scu::Blob(sealed.data(), sealed.size())).c_str());
    return 0;
}
