// vrlCSPReg: enters the maker's card models into the smart-card database and
// registers their cryptographic provider, on Windows 2000, XP and 2003 only.

#include "install/Tool.h"

#include "win/find.h"
#include "win/folders.h"
#include "win/version.h"

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// The same name ends kProviderKey below. The card rows refer to the provider by it, so the two
// must change together.
constexpr const char* kProvider = "Kessmoor Cryptographic Service Provider";
// Ends in a backslash because the card's name is appended directly.
constexpr const char* kCards = "SOFTWARE\\Microsoft\\Cryptography\\Calais\\SmartCards\\";
constexpr const char* kProviderKey =
    "SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider\\Kessmoor Cryptographic Service Provider";

// One row of the database: the name becomes the key's name, and the length of atr also sets the
// length of the mask.
struct Card {
    const char* name;
    Bytes atr; // TS 3B, T0 with the count of historical bytes, the historical bytes
};

// The second byte must equal the number of bytes after it: 0x06 here, with six following. Adding
// or dropping a byte means changing it too.
const Bytes kAtr4K{0x3B, 0x06, 0x4B, 0x53, 0x4D, 0x34, 0x4B, 0x01};
const Bytes kAtr8K{0x3B, 0x07, 0x4B, 0x53, 0x4D, 0x38, 0x4B, 0x01, 0x00};
const Bytes kAtr8Kv2{0x3B, 0x08, 0x4B, 0x53, 0x4D, 0x38, 0x4B, 0x02, 0x00, 0x01};

const std::vector<Card>& XpCards()
{
    static const std::vector<Card> cards{
        {"Kessmoor Morvalis 4K", kAtr4K},
        {"Kessmoor Morvalis 8K", kAtr8K},
        {"Kessmoor Morvalis 8k v2", kAtr8Kv2},
        {"Kessmoor Morvalis ActivCard", {0x3B, 0x05, 0x4B, 0x53, 0x4D, 0x41, 0x43}},
        {"Kessmoor Morvalis y-vell", {0x3B, 0x08, 0x4B, 0x53, 0x4D, 0x59, 0x56, 0x01, 0x00, 0x02}},
        {"Kessmoor Tandrel Videvov 16K", {0x3B, 0x07, 0x4B, 0x54, 0x56, 0x31, 0x36, 0x4B, 0x01}},
        {"Kessmoor Tandrel Videvov Vesmer", {0x3B, 0x04, 0x4B, 0x54, 0x56, 0x56}},
    };
    return cards;
}

// The same three ATRs as in XpCards, but "4k" and "8k" are spelled with a small k, and the tests
// compare the names exactly.
const std::vector<Card>& Win2000Cards()
{
    static const std::vector<Card> cards{
        {"Kessmoor Morvalis 4k", kAtr4K},
        {"Kessmoor Morvalis 8k", kAtr8K},
        {"Kessmoor Morvalis 8k v2", kAtr8Kv2},
    };
    return cards;
}

// Name and type must be set before SetValue, which does the writing. The type has to suit the
// value held: 1 for a string, 3 for bytes, 4 for a 32-bit integer.
void Put(install::cRegistry& reg, const char* name, std::int32_t type, const install::RegValue& value)
{
    reg.SetValueKey(name);
    reg.SetValueType(type);
    reg.SetValue(value);
}

// Leaves reg pointing at the key for the Put calls that follow. An existing key is kept, so values
// the tool does not write survive.
void SelectKey(install::cRegistry& reg, const std::string& key)
{
    reg.SetSectionKey(key);
    if (!reg.KeyExists())
        reg.CreateKey();
}

void Register()
{
    // GetVersionExA needs the structure's size filled in beforehand and fails without it.
    OSVERSIONINFOA version{};
    version.dwOSVersionInfoSize = sizeof version;
    // Returning without an exception makes other systems a success with nothing written. Within
    // major version 5, minor 0 is Windows 2000, 1 is XP and 2 is Server 2003.
    if (!GetVersionExA(&version) || version.dwPlatformId != VER_PLATFORM_WIN32_NT || version.dwMajorVersion != 5)
        return;
    bool win2000 = version.dwMinorVersion == 0;

    install::cRegistry reg;
    reg.SetClassKey(install::cRegistry::HKeyLocalMachine);
    for (const Card& card : win2000 ? Win2000Cards() : XpCards()) {
        SelectKey(reg, std::string(kCards) + card.name);
        if (!win2000)
            Put(reg, "Primary Provider", 3, Bytes{0xE8, 0xE2, 0xB7, 0x19});
        Put(reg, "ATR", 3, card.atr);
        // A mask of all ones, as long as the ATR, makes every bit count when a card is matched.
        Put(reg, "ATRMask", 3, Bytes(card.atr.size(), 0xFF));
        Put(reg, "Crypto Provider", 1, std::string(kProvider));
    }

    char system[MAX_PATH] = {};
    UINT length = GetSystemDirectoryA(system, sizeof system);
    // The call returns 0 on failure and the needed size if the buffer is too small, so both are
    // refused. The card rows are already written by then and stay.
    if (length == 0 || length >= sizeof system)
        throw std::runtime_error("Cannot find the system folder");
    SelectKey(reg, kProviderKey);
    Put(reg, "Image Path", 1, std::string(system) + "/ksmcsp.dll");
    Put(reg, "Type", 4, std::int32_t{1});
    Put(reg, "SigInFile", 4, std::int32_t{0});
}

} // namespace

int main(int argc, char** argv)
{
    // Asked first, so help never reaches the registry. Other arguments are ignored.
    if (install::AsksForHelp(argc, argv)) {
        std::fputs("Usage: vrlCSPReg   (no arguments) enters the maker's card models into the smart-card database\n"
                   "                  and registers their cryptographic provider, on Windows 2000, XP and 2003\n",
                   stdout);
        return 0;
    }
    return install::RunTool(Register);
}
