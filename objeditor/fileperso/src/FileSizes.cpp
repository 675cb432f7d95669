/*
 * Works out how many bytes the card's files take from the key counts and space figures that Zeph
 * holds as text. CountOf and SpaceOf turn the text into numbers, the Get functions add amounts per
 * key and fixed overheads, and RoundUp4 pads the result. The Get functions answer 0 outside the
 * admin style. Public key sizes also depend on what the connected card says it needs, so they can
 * change with the card while the inputs stay the same.
 */
#include "vrlZeph/FilePerso.h"
#include "vrlZeph/Zeph.h"

#include "Procedure.h"

#include "ax/Convert.h"
#include "ax/Error.h"

#include <limits>

namespace vrlZeph {

// Reads a leading whole number and ignores what follows it: 12abc gives 12, and an empty text or a
// lone sign gives 0.
std::int32_t CountOf(const QString& text)
{
    int i = 0;
    const int n = static_cast<int>(text.size());
    while (i < n && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    bool negative = false;
    if (i < n && (text[i] == '-' || text[i] == '+'))
        negative = text[i++] == '-';
    std::int64_t value = 0;
    for (; i < n && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i].unicode() - '0');
        // Testing after each digit keeps the 64-bit value from overflowing on long input. The test
        // comes before the sign is applied, so -2147483648 is refused as well.
        if (value > std::numeric_limits<std::int32_t>::max())
            throw ax::RuntimeError(ax::errOverflow, kModuleName);
    }
    return static_cast<std::int32_t>(negative ? -value : value);
}

// Stricter than CountOf: the whole trimmed text must be a number, and an empty text raises the
// type mismatch.
double SpaceOf(const QString& text)
{
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    if (!ok)
        throw ax::RuntimeError(ax::errTypeMismatch, kModuleName);
    return value;
}

// Zero stays zero, and a positive value always grows by 1 to 4 bytes to a multiple of 4: 5 becomes
// 8, and 8 becomes 12.
std::int32_t RoundUp4(std::int32_t value)
{
    return value == 0 ? 0 : value - value % 4 + 4;
}

namespace {

std::int32_t PublicKeyFile(Zeph& zeph, std::int32_t n, std::int32_t unit)
{
    if (n == 0)
        return 0;
    IOPLib::CardPtr iop = ConnectedIop(zeph);
    if (!iop)
        return 0; // no connected card: it needs no public key file
    // If the card needs public keys for its RSA work, Signing_Speed reserves one unit per key and
    // other settings a single unit in all: 990 or 330 bytes for three keys of 330. Otherwise only
    // on-card key generation can call for a unit.
    if (iop->RsaCryptoPublKeyNeeded())
        return zeph.m_FavorSpeed == Signing_Speed ? ax::ToInt32(double(unit) * n) : unit;
    if (zeph.m_KeyGen == 1)
        return iop->RsaKeyGenPublKeyNeeded() ? unit : 0;
    return 0;
}

} // namespace

std::int32_t GetMasterFileSize(Zeph& zeph)
{
    return Procedure("GetMasterFileSize", [&]() -> std::int32_t {
        if (zeph.InterfaceStyle() != AdminStyle)
            return 0;
        // One byte per eight keys, rounded up, plus 75: 15 keys give 2 + 75 = 77, which is padded
        // to 80.
        std::int32_t size = (CountOf(zeph.m_NumIDs) + 7) / 8 + 75;
        // The second part is added whenever 2048-bit keys are supported, so a count of 0 still
        // adds 75 bytes.
        if (zeph.m_bSupports2048)
            size += (CountOf(zeph.m_NumIDs_2048) + 7) / 8 + 75;
        return RoundUp4(size);
    });
}

// An iKeySize of 0 picks the count in m_NumIDs, and other values the 2048-bit count, which gives 0
// without support for it.
std::int32_t GetPrivateKeyFileSize(Zeph& zeph, std::int32_t iKeySize)
{
    return Procedure("GetPrivateKeyFileSize", [&]() -> std::int32_t {
        if (zeph.InterfaceStyle() != AdminStyle)
            return 0;
        std::int32_t size = 0;
        if (iKeySize == 0)
            size = ax::ToInt32(342.0 * CountOf(zeph.m_NumIDs));
        else if (zeph.m_bSupports2048)
            size = ax::ToInt32(684.0 * CountOf(zeph.m_NumIDs_2048));
        // The extra 3 bytes go only to a file with keys in it, so no keys still means size 0. Two
        // keys at 342 give 687, padded to 688.
        if (size != 0)
            size += 3;
        return RoundUp4(size);
    });
}

std::int32_t GetPublicKeyFileSize(Zeph& zeph, std::int32_t iKeySize)
{
    return Procedure("GetPublicKeyFileSize", [&]() -> std::int32_t {
        if (zeph.InterfaceStyle() != AdminStyle)
            return 0;
        if (iKeySize == 0)
            return RoundUp4(PublicKeyFile(zeph, CountOf(zeph.m_NumIDs), 330));
        if (!zeph.m_bSupports2048)
            return 0;
        return RoundUp4(PublicKeyFile(zeph, CountOf(zeph.m_NumIDs_2048), 660));
    });
}

std::int32_t GetStringTableSize(Zeph& zeph, std::int32_t SpaceIndex)
{
    return Procedure("GetStringTableSize", [&]() -> std::int32_t {
        if (zeph.InterfaceStyle() != AdminStyle)
            return 0;
        // Index 0 means the private space, other values the public one. A space of 1000 gives
        // 1077, padded to 1080.
        const QString& space = SpaceIndex == 0 ? zeph.m_PriSpace : zeph.m_PubSpace;
        return RoundUp4(ax::ToInt32(SpaceOf(space) + 77));
    });
}

} // namespace vrlZeph
