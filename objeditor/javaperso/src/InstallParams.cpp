/*
 * Turns the profile's texts into the install parameter blocks and instance sizes of both applet
 * generations, and reads the load-file versions and registry settings they depend on. A version
 * read from a load file decides how long the Pin Manager block is and what the sizes add.
 * PinManagerSize and PkiSize1 read bytes back from the finished block, so the block must be built
 * first and with the same version. Values that do not fit raise error 6; the run calls these
 * functions once before its first delete, so that such an error comes while the card still has its
 * contents.
 */
#include "vrlZeph/JavaPerso.h"

#include "vrlZeph/cRegistry.h"
#include "vrlZeph/modMain.h"

#include "Procedure.h"

#include "ax/Convert.h"
#include "ax/Error.h"
#include "ax/Runtime.h"

#include <QFile>

#include <algorithm>

namespace vrlZeph::javaperso {
namespace {

[[noreturn]] void Overflow() { throw ax::RuntimeError(ax::errOverflow, "vrlZeph"); }

double DoubleOf(const QString& text) { return ax::Val(text); }

// Rounds before testing the range, so 255.4 is stored as 255 while 255.6 raises the overflow.
char ByteField(double value)
{
    const double rounded = ax::Round(value);
    if (rounded < 0 || rounded > 255)
        Overflow();
    // The step through an unsigned byte matters: converting a double above 127 straight to a
    // signed char is undefined.
    return static_cast<char>(static_cast<std::uint8_t>(rounded));
}

// Writes two bytes, high byte first: 300 becomes 01 2C.
void AppendWord(QByteArray& block, double value)
{
    const double rounded = ax::Round(value);
    if (rounded < 0 || rounded > 65535)
        Overflow();
    const auto word = static_cast<std::uint32_t>(rounded);
    block.append(static_cast<char>(word / 256));
    block.append(static_cast<char>(word % 256));
}

// Reading past the end gives 0, so a load file shorter than 12 bytes still yields a version. The
// unsigned cast keeps bytes from 128 up from turning negative in the sums.
std::uint8_t At(const QByteArray& bytes, qsizetype index)
{
    return index < bytes.size() ? static_cast<std::uint8_t>(bytes[index]) : 0;
}

} // namespace

QString PersonalisationPin() { return DefaultPinSetting(kPersoPinValue, kDefaultPersoPin); }

// False is the answer to every failure, and then the computed sizes are sent to the card.
bool CardTakesNoSizes(const QString& cardName)
{
    cRegistry registry;
    bool exists = false;
    QVariant value;
    std::int32_t type = 0;
    // Each step of the look-up passes over its own errors.
    try {
        registry.SetClassKey(HKeyLocalMachine);
    } catch (const std::exception&) {
    }
    try {
        registry.SetSectionKey(kCardCapabilityKey + cardName);
    } catch (const std::exception&) {
    }
    try {
        exists = registry.KeyExists();
    } catch (const std::exception&) {
    }
    if (!exists)
        return false;
    try {
        registry.SetValueKey("Properties");
    } catch (const std::exception&) {
    }
    try {
        value = registry.Value();
        type = registry.ValueType();
    } catch (const std::exception&) {
        return false;
    }
    if (type != RegBinary)
        return false;
    const QByteArray bytes = value.toByteArray();
    // The length is tested first because byte 2 does not exist in a shorter value. A byte 2 of 30
    // hex has the bit, 2F has not.
    return bytes.size() >= 3 && (static_cast<std::uint8_t>(bytes[2]) & 0x10) != 0;
}

// Bytes 11 and 10 holding 1 and 7 give 107, the form the thresholds 102, 103 and 107 are compared
// with. The largest result, 25755, fits 16 bits.
std::int16_t LoadFileVersion(const QByteArray& file) { return ToShort(At(file, 11) * 100 + At(file, 10)); }

// The digits are hex, unlike the number above: a byte 10 of 16 adds 16 to the version but shows as
// 10 here.
QString LoadFileVersionText(const QByteArray& file)
{
    return ByteToHexString(At(file, 11)) + "." + ByteToHexString(At(file, 10));
}

// A negative count reads the whole file. A file shorter than count returns what it has, without an
// error.
QByteArray ReadLoadFile(const QString& path, qint64 count)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw ax::RuntimeError(53, "vrlZeph", "File not found");
    QByteArray bytes = count < 0 ? file.readAll() : file.read(count);
    // readAll() cannot report a failure in its result, so without this test a file cut short by a
    // read error would go to the card.
    if (file.error() != QFileDevice::NoError)
        throw ax::RuntimeError(57, "vrlZeph", "Device I/O error");
    return bytes;
}

// The block is 12 bytes long, 13 from version 102 and 14 from version 103; the added bytes 12 and
// 13 are the ones PinManagerSize looks at.
QByteArray PinManagerBlock(const ProfileRecord& p, const QString& persoPin, std::int16_t pinVersion)
{
    QByteArray block;
    const double maxPin = DoubleOf(p.m_MaxPIN), maxUnblock = DoubleOf(p.m_MaxPINUnblock);
    const double history = DoubleOf(p.m_HistoryPIN), historyUnblock = DoubleOf(p.m_HistoryPINUnblock);
    // One byte serves the user and the unblock PIN, so the larger limit is taken: 8 and 12 give
    // 12. The history byte follows the same rule.
    block.append(ByteField(maxUnblock < maxPin ? maxPin : maxUnblock));
    block.append(ByteField(historyUnblock < history ? history : historyUnblock));
    block.append(ByteField(DoubleOf(p.m_PINAttempts)));
    block.append(ByteField(DoubleOf(p.m_UnblockAttempts)));
    // The PIN fills exactly bytes 4 to 11: six characters are followed by two zeros, and
    // characters past the eighth are dropped.
    for (int i = 0; i < 8; ++i)
        block.append(static_cast<char>(i < persoPin.size() ? Asc(persoPin[i]) : 0));
    if (pinVersion >= 102) {
        // 0 stands for no offline unblock, FF for one without a restriction, and other values are
        // the permitted number of times.
        char offline = 0;
        if (IsSet(p.m_AllowOffline))
            offline = IsSet(p.m_RestrictOffline) ? ByteField(DoubleOf(p.m_RestrictOfflineTimes)) : char(0xFF);
        block.append(offline);
    }
    if (pinVersion >= 103)
        block.append(char(4));
    return block;
}

std::int32_t PinManagerSize(const QByteArray& block, std::int16_t pinVersion, bool noSizes)
{
    if (noSizes)
        return -1;
    // Example for version 103 with a maximum length of 12, a history of 5 and no offline unblock:
    // the extras are 20 + 50 + 850 = 920, the fixed part 328 and the doubled part 342, together
    // 1590.
    std::int32_t e = 0;
    if (pinVersion >= 102)
        e += At(block, 12) == 0 ? 20 : 80;
    if (pinVersion >= 103) {
        e += 50;
        if (At(block, 13) > 0)
            e += 50 * At(block, 13) + 650;
    }
    return 154 + 24 + 150 + 2 * (134 + At(block, 0) + 5 * At(block, 1)) + e;
}

// Builds 18 bytes: flags at 4, public space at 5, private space at 7, key counts at 15 and 16.
QByteArray PkiBlock(const ProfileRecord& p, bool supports2048)
{
    QByteArray block(4, '\0');
    std::uint8_t flags = 0;
    if (IsSet(p.m_CAPI))
        flags |= 0x01;
    if (IsSet(p.m_PKCS11))
        flags |= 0x02;
    if (IsSet(p.m_ProtectedMode))
        flags |= 0x08;
    if (IsSet(p.m_KeyGen))
        flags |= 0x80;
    block.append(static_cast<char>(flags));
    AppendWord(block, DoubleOf(p.m_PubSpace));
    AppendWord(block, DoubleOf(p.m_PriSpace));
    block.append(QByteArray(6, '\0'));
    block.append(ByteField(DoubleOf(p.m_NumIDs)));
    // Without 2048-bit support the count's text is not even read, so it cannot raise an overflow.
    block.append(supports2048 ? ByteField(DoubleOf(p.m_NumIDs_2048)) : char(0));
    block.append('\0');
    return block;
}

std::int32_t PkiSize(const ProfileRecord& p, std::int16_t pkiVersion, bool noSizes)
{
    if (noSizes)
        return -1;
    const std::int16_t c1024 = ax::ToInt16(DoubleOf(p.m_NumIDs));
    const std::int16_t c2048 = ax::ToInt16(DoubleOf(p.m_NumIDs_2048));
    std::int32_t k = 0;
    std::int32_t size = 315 + 10 + 6 + 12;
    if (c1024 > 0) {
        // Two 1024-bit keys bring the starting 343 to 343 + 298 + 826 = 1467.
        size = ax::ToInt32(double(size) + 298 + ToShort(413 * c1024));
        k = 128;
    }
    if (c2048 > 0) {
        size = ax::ToInt32(double(size) + 554 + ToShort(733 * c2048));
        // Replaces the 128 of the 1024-bit keys when both kinds are present, so this block has to
        // come second. The version 107 supplement below is then 125 + 1152 instead of 125 + 576.
        k = 256;
    }
    if (pkiVersion >= 107)
        size = ax::ToInt32(double(size) + 125 + double(k) * 9 / 2);
    const double pub = DoubleOf(p.m_PubSpace), pri = DoubleOf(p.m_PriSpace);
    // A space below 4 bytes adds nothing; from 4 on it costs its own length plus 21, so 100 adds
    // 121.
    if (pub >= 4)
        size = ax::ToInt32(double(size) + pub + 21);
    if (pri >= 4)
        size = ax::ToInt32(double(size) + pri + 21);
    if (pkiVersion >= 107)
        size = ax::ToInt32(double(size) + 800);
    return size;
}

std::int16_t GinaUsers(const QString& boxText) { return ax::ToInt16(ax::Val(boxText)); }

// Five users give 322, 80 and the closing 1, as bytes 01 42 00 50 01. A negative user count ends
// in error 6, since its products are below zero.
QByteArray GinaBlock(std::int16_t users)
{
    QByteArray block;
    AppendWord(block, ToShort(ToShort(users * 64) + 2));
    AppendWord(block, ToShort(users * 16));
    block.append(char(1));
    return block;
}

std::int32_t GinaSize(std::int16_t users, bool noSizes)
{
    if (noSizes)
        return -1;
    // For five users: 322 + 80 + 82 = 484. Each partial result has to fit 16 bits, not just the
    // total.
    return ToShort(ToShort(ToShort(ToShort(users * 64) + 2) + ToShort(users * 16)) + 46 + 18 + 6 + 12);
}

bool IsPinPolicyRefusal(long number)
{
    // The card library's causes 26 to 28 (0x80041000 + cause), or the status word itself.
    const auto code = static_cast<std::uint32_t>(number);
    // The second range is 0x80040000 plus the status word. The comparison is unsigned because
    // these codes are negative as signed 32-bit numbers.
    return (code >= 0x8004101Au && code <= 0x8004101Cu) || (code >= 0x80046404u && code <= 0x80046406u);
}

} // namespace vrlZeph::javaperso

namespace vrlZeph::javaperso {

// Unlike the second generation, this one block carries both the PIN limits and the PKI settings.
QByteArray PkiBlock1(const ProfileRecord& p, const QString& persoPin)
{
    QByteArray block;
    const double maxPin = DoubleOf(p.m_MaxPIN), maxUnblock = DoubleOf(p.m_MaxPINUnblock);
    const double history = DoubleOf(p.m_HistoryPIN), historyUnblock = DoubleOf(p.m_HistoryPINUnblock);
    block.append(ByteField(maxUnblock < maxPin ? maxPin : maxUnblock));
    block.append(ByteField(historyUnblock < history ? history : historyUnblock));
    // Both attempt counts share a byte, the user PIN's in the upper half: 3 and 5 give 35 hex.
    block.append(ByteField(DoubleOf(p.m_PINAttempts) * 16 + DoubleOf(p.m_UnblockAttempts)));
    block.append('\0');
    block.append(static_cast<char>((IsSet(p.m_CAPI) ? 0x01 : 0) | (IsSet(p.m_PKCS11) ? 0x02 : 0) |
                                   (IsSet(p.m_ProtectedMode) ? 0x08 : 0) | (IsSet(p.m_KeyGen) ? 0x80 : 0)));
    AppendWord(block, DoubleOf(p.m_PubSpace));
    AppendWord(block, DoubleOf(p.m_PriSpace));
    block.append(6, '\0');
    block.append(ByteField(DoubleOf(p.m_NumIDs)));
    block.append(2, '\0');
    // Cut or padded to eight bytes, so that the block is 26 bytes long whatever the PIN's length.
    QByteArray pin = persoPin.toLatin1().left(8);
    pin.append(8 - pin.size(), '\0');
    block.append(pin);
    // Clears this local copy only; the returned block still holds the PIN, and FirstGenerationBody
    // clears it after the install.
    pin.fill('\0');
    return block;
}

// Takes the PIN length and history from bytes 0 and 1 of the block. Two keys, length 8, no history
// and spaces of 100 and 50 give 1200 + 542 + 150 = 1892.
std::int16_t PkiSize1(const ProfileRecord& p, const QByteArray& block)
{
    const double size = DoubleOf(p.m_NumIDs) * 600 + (3 * (56 + At(block, 0) + 5 * At(block, 1)) + 350) +
                        DoubleOf(p.m_PubSpace) + DoubleOf(p.m_PriSpace);
    return ax::ToInt16(size);
}

std::int16_t GinaSize1(std::int16_t users) { return ToShort(ToShort(users * 80) + 564); }

} // namespace vrlZeph::javaperso
