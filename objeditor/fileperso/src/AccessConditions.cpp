/*
 * Translates sets of eACLWho flags into the access texts given to new card directories and files.
 * Each builder takes one flag set per operation and encodes it either as a bit map with a byte per
 * principal or, for files on cards other than kind 2, as a row of condition digits followed by key
 * digits. The Zeph versions choose the form from the connected card's kind and work in AdminStyle
 * only. Without a connection the kind is 0, which is encoded like any kind other than 2.
 */
#include "vrlZeph/FilePerso.h"
#include "vrlZeph/Zeph.h"

#include "Procedure.h"

#include "ax/Error.h"

namespace vrlZeph {

void SetBitCore(std::uint8_t& b, std::uint8_t bitNum)
{
    // The number is taken modulo 8: 9 sets bit 1, value 0x02.
    b = static_cast<std::uint8_t>(b | (1U << (bitNum & 7U)));
}

namespace {

// Byte of each principal in an access control list.
constexpr int kAnyoneByte = 0, kUserPinByte = 1, kTransportKind2Byte = 3, kTransportOtherByte = 4;

// The flags are independent: 6 sets the operation's bit in both the transport key byte and the PIN
// byte, while 0 leaves the list untouched.
void Grant(Bytes& acl, std::int32_t who, std::uint8_t bit, int transportByte)
{
    if (who & whoAnyone)
        SetBitCore(acl[kAnyoneByte], bit);
    if (who & whoTransportKey)
        SetBitCore(acl[static_cast<std::size_t>(transportByte)], bit);
    if (who & whoUserPIN)
        SetBitCore(acl[kUserPinByte], bit);
}

// The condition and key-number digits of one operation; none for a value without the low bits.
void AppendCondition(QString& conditions, QString& keys, std::int32_t who)
{
    // Order decides here. Anyone overrides the rest, so 7 gives the same digits as 1, and the pair
    // of transport key and PIN must be tested before either one alone.
    if (who & whoAnyone) {
        conditions += '0';
        keys += '0';
    } else if ((who & whoTransportKey) && (who & whoUserPIN)) {
        conditions += '8';
        keys += '1';
    } else if (who & whoTransportKey) {
        conditions += '4';
        keys += '1';
    } else if (who & whoUserPIN) {
        conditions += '1';
        keys += '0';
    } else if (who == 0) {
        conditions += 'F';
        keys += '0';
    }
}

} // namespace

QString BuildDFACL(bool kind2, std::int32_t whoList, std::int32_t whoDelete, std::int32_t whoChangeACL,
                   std::int32_t whoCreate, std::int32_t whoManage)
{
    // Example for 1, 2, 0, 2, 0: listing sets bit 0 of byte 0, deleting and creating set bits 1
    // and 5 of the transport byte (0x22). Kind 2 gives 0100002200000000, other kinds
    // 0100000022000000.
    Bytes acl(8, 0);
    const int transport = kind2 ? kTransportKind2Byte : kTransportOtherByte;
    Grant(acl, whoList, 0, transport);
    Grant(acl, whoDelete, 1, transport);
    Grant(acl, whoChangeACL, 2, transport);
    Grant(acl, whoCreate, 5, transport);
    Grant(acl, whoManage, 6, transport);
    return ByteArrayToHexString(acl);
}

QString BuildEFACL(bool kind2, std::int32_t whoRead, std::int32_t whoWrite, std::int32_t whoRehab,
                   std::int32_t whoInvalidate)
{
    if (kind2) {
        Bytes acl(8, 0);
        // The bit numbers do not follow the argument order: rehabilitate is 4, invalidate is 3.
        // With 1, 4, 4, 4 byte 0 is 01 and byte 1 is 1A.
        Grant(acl, whoRead, 0, kTransportKind2Byte);
        Grant(acl, whoWrite, 1, kTransportKind2Byte);
        Grant(acl, whoRehab, 4, kTransportKind2Byte);
        Grant(acl, whoInvalidate, 3, kTransportKind2Byte);
        return ByteArrayToHexString(acl);
    }
    // Eight condition digits, then six key digits, 14 in all. For 1, 4, 4, 4 the conditions are
    // 0001F111 and the keys 000000. The two fixed entries must stay between write and
    // rehabilitate, since position alone tells the operations apart.
    QString conditions = "00", keys;
    AppendCondition(conditions, keys, whoRead);
    AppendCondition(conditions, keys, whoWrite);
    conditions += 'F'; // fixed entry: condition F, key 0
    keys += '0';
    conditions += '1'; // fixed entry: condition 1, key 0
    keys += '0';
    AppendCondition(conditions, keys, whoRehab);
    AppendCondition(conditions, keys, whoInvalidate);
    return conditions + keys;
}

IOPLib::CardPtr ConnectedIop(Zeph& zeph)
{
    if (!zeph.m_cciCard)
        return nullptr;
    // Only ax::RuntimeError counts as "not connected"; other exceptions pass to the caller.
    try {
        return zeph.m_cciCard->GetIOPCard();
    } catch (const ax::RuntimeError&) {
        return nullptr; // an unconnected card object has no I/O object
    }
}

std::int32_t CardKind(Zeph& zeph)
{
    IOPLib::CardPtr iop = ConnectedIop(zeph);
    return iop ? iop->CardType() : 0;
}

QString MakeDFACL(Zeph& zeph, std::int32_t whoList, std::int32_t whoDelete, std::int32_t whoChangeACL,
                  std::int32_t whoCreate, std::int32_t whoManage)
{
    return Procedure("MakeDFACL", [&]() -> QString {
        if (zeph.InterfaceStyle() != AdminStyle)
            return {};
        return BuildDFACL(CardKind(zeph) == 2, whoList, whoDelete, whoChangeACL, whoCreate, whoManage);
    });
}

QString MakeEFACL(Zeph& zeph, std::int32_t whoRead, std::int32_t whoWrite, std::int32_t whoRehab,
                  std::int32_t whoInvalidate)
{
    return Procedure("MakeEFACL", [&]() -> QString {
        if (zeph.InterfaceStyle() != AdminStyle)
            return {};
        return BuildEFACL(CardKind(zeph) == 2, whoRead, whoWrite, whoRehab, whoInvalidate);
    });
}

void SetBit(Zeph& zeph, std::uint8_t& b, std::uint8_t bitNum)
{
    if (zeph.InterfaceStyle() == AdminStyle)
        SetBitCore(b, bitNum);
}

} // namespace vrlZeph
