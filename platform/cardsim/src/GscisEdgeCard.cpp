/*
 * Simulates a smart card that keeps data and RSA keys in numbered containers and guards key use
 * with PINs. Execute takes each command, handles simple queries itself and passes the rest to
 * Select, Buffer, KeyCommand or PinCommand. An applet must be selected before other commands work,
 * and a container before its buffers or key can be used. Selections and verified PINs last until
 * OnReset, while containers, PINs and the version go to the card image through StoreLines and come
 * back through RestoreLines. Code that alters this lasting state while handling a command calls
 * MarkChanged.
 */
#include "cardsim/GscisEdgeCard.h"

#include "Rsa.h"

#include "cardsim/NativeFiles.h"

#include <openssl/bn.h>

#include <algorithm>
#include <memory>

namespace cardsim {
namespace {

constexpr std::uint8_t kIsoClass = 0x00;
constexpr std::uint8_t kGscClass = 0x80;
// PIN codes are the keys of m_pins and m_verified, and most PIN commands carry them in P2.
constexpr std::uint8_t kUserPin = 0x00;
constexpr std::uint8_t kUnblockPin = 0x10;
constexpr std::size_t kTagBufferSize = 256;
constexpr std::size_t kLengthHeader = 2;
constexpr std::size_t kPolicyLength = 32;
constexpr std::uint8_t kRsaAlgorithm = 0x41;
constexpr std::size_t kContainerSize = 2048;
// Private key slots by key size index: the key containers of 1024 and 2048 bits.
constexpr unsigned kNativeKeySlots[4] = {0, 0, 4, 1};
constexpr unsigned kNoPublicKeySlots[4] = {0, 0, 0, 0};

// Offsets into the 32-byte policy of a PIN. The bytes from pbMaxTries on are not writable by
// command, so pbMaxTries also serves as the end of the copy in PinCommand.
enum PolicyByte : std::size_t {
    pbMinLength = 3,
    pbMaxLength = 4,
    pbClasses = 6,
    pbMaxTries = 29,
    pbCardMaxLength = 30,
    pbHistoryCapacity = 31,
};

const Bytes kEdgeAid = {0xA0, 0x00, 0x00, 0x01, 0x16, 0xDB, 0x00};
const Bytes kAccessControlAid = {0xA0, 0x00, 0x00, 0x01, 0x16, 0x41, 0x43, 0x01};

std::uint16_t Word(std::uint8_t high, std::uint8_t low) { return static_cast<std::uint16_t>(high << 8 | low); }

void PutWord(Bytes& out, std::uint16_t value)
{
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

// A buffer of the given size whose length header covers the rest.
Bytes FullBuffer(std::size_t size)
{
    // The header is least significant byte first, unlike the words PutWord writes: a size of 2048
    // leaves 2046 (07FE), stored as FE 07. The size must be at least 2.
    Bytes buffer(size, 0);
    buffer[0] = static_cast<std::uint8_t>(size - kLengthHeader);
    buffer[1] = static_cast<std::uint8_t>((size - kLengthHeader) >> 8);
    return buffer;
}

// A container that holds a native file: the file fills its value buffer.
CGscisEdgeCard::Container FileContainer(const Bytes& file)
{
    // The file may be at most 2046 bytes, the buffer less its header, because the copy does not
    // check the bound.
    CGscisEdgeCard::Container container{kContainerSize};
    container.values = FullBuffer(kContainerSize);
    std::copy(file.begin(), file.end(), container.values.begin() + kLengthHeader);
    return container;
}

// Parts each preceded by a one-byte length; empty when malformed.
std::vector<Bytes> Lengthed(const Bytes& data, std::size_t from, std::size_t count)
{
    // With count 2, the bytes 02 AA BB 01 CC give {AA BB} and {CC}. A part running past the end,
    // too few parts or bytes left over all give an empty list, so callers need only test for that.
    // Starting past the end of the data also counts as malformed.
    std::vector<Bytes> parts;
    std::size_t at = from;
    while (parts.size() < count && at < data.size()) {
        std::size_t length = data[at++];
        if (at + length > data.size())
            return {};
        parts.emplace_back(data.begin() + static_cast<long>(at), data.begin() + static_cast<long>(at + length));
        at += length;
    }
    return parts.size() == count && at == data.size() ? parts : std::vector<Bytes>{};
}

Bytes Unpadded(const Bytes& pin)
{
    // Only trailing FF bytes go, so a value made up of FF alone becomes empty and then fails the
    // minimum length.
    Bytes plain = pin;
    while (!plain.empty() && plain.back() == 0xFF)
        plain.pop_back();
    return plain;
}

// Gives one bit per character class, to be tested against the policy's mask. Letters and digits
// are matched first, so 0x08 is left for the space and punctuation; 0x10 takes control characters
// and 7F.
std::uint8_t ClassOf(std::uint8_t c)
{
    if (c >= 'a' && c <= 'z')
        return 0x01;
    if (c >= 'A' && c <= 'Z')
        return 0x02;
    if (c >= '0' && c <= '9')
        return 0x04;
    if (c >= 0x20 && c <= 0x7E)
        return 0x08;
    return c >= 0x80 ? 0x20 : 0x10;
}

// Multiplies two big-endian numbers. The result has no leading zero bytes, so its size is the true
// length of the product, which the key import relies on for its length check.
Bytes Product(const Bytes& p, const Bytes& q)
{
    std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> context(BN_CTX_new(), BN_CTX_free);
    std::unique_ptr<BIGNUM, decltype(&BN_free)> a(BN_bin2bn(p.data(), static_cast<int>(p.size()), nullptr), BN_free);
    std::unique_ptr<BIGNUM, decltype(&BN_free)> b(BN_bin2bn(q.data(), static_cast<int>(q.size()), nullptr), BN_free);
    std::unique_ptr<BIGNUM, decltype(&BN_free)> n(BN_new(), BN_free);
    BN_mul(n.get(), a.get(), b.get(), context.get());
    Bytes out(static_cast<std::size_t>(BN_num_bytes(n.get())));
    BN_bn2bin(n.get(), out.data());
    return out;
}

CGscisEdgeCard::Pin MakePin(const std::string& digits, std::uint8_t tries)
{
    CGscisEdgeCard::Pin pin;
    pin.value.assign(digits.begin(), digits.end());
    // Values are stored at the full eight bytes with FF filling, the form Check compares against;
    // "1234" would become 31 32 33 34 FF FF FF FF.
    pin.value.resize(8, 0xFF);
    pin.tries = pin.maxTries = tries;
    pin.policy.assign(kPolicyLength, 0);
    pin.policy[0] = 0x07; // change allowed, unblock limit present
    pin.policy[2] = 5;
    pin.policy[pbMinLength] = 4;
    pin.policy[pbMaxLength] = 8;
    // Digits only, by the bits of ClassOf.
    pin.policy[pbClasses] = 0x04;
    pin.policy[pbMaxTries] = tries;
    pin.policy[pbCardMaxLength] = 8;
    pin.policy[pbHistoryCapacity] = 4;
    return pin;
}

} // namespace

CGscisEdgeCard::CGscisEdgeCard()
{
    SetAtr(MakeAtr("VDV-GSC EDGE"));
    SetSerialNumber({0x56, 0x44, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x02});
    // Builds the default card. The order of these calls is the order in which commands 5C and 5E
    // list the containers.
    AddContainer(0xA000, FileContainer(NativeHeaderFile(kNativeKeySlots, kNoPublicKeySlots, "GSC-IS edge card")));
    for (std::uint16_t id : {0xA001, 0xA002, 0xA003, 0xA004})
        AddContainer(id, FileContainer(EmptyZoneFile(kContainerSize - kLengthHeader)));
    // The second value is the key length in units of eight bytes: 16 gives 128 bytes (1024 bits),
    // and 32 below gives 256 bytes (2048 bits).
    for (std::uint16_t id : {0x0101, 0x0102, 0x0103, 0x0104})
        AddContainer(id, {kContainerSize, 16});
    AddContainer(0x0201, {kContainerSize, 32});
    m_pins[kUserPin] = MakePin("12345678", 3);
    m_pins[kUnblockPin] = MakePin("87654321", 10);
}

void CGscisEdgeCard::AddContainer(std::uint16_t id, const Container& container)
{
    // Adding an id again replaces the container but keeps its place in m_order, so no id is listed
    // twice.
    if (!m_containers.count(id))
        m_order.push_back(id);
    // A reference to the stored copy, so the default buffers below are filled in the map and not
    // in the caller's container.
    Container& added = m_containers[id] = container;
    if (added.tags.empty())
        added.tags.assign(kTagBufferSize, 0);
    if (added.values.empty())
        added.values = FullBuffer(added.valueBufferSize);
}

CGscisEdgeCard::Container* CGscisEdgeCard::Selected()
{
    // m_selected means something only while m_containerSelected is set; at() would throw if the
    // selected container were gone, which RestoreLines prevents.
    return m_containerSelected ? &m_containers.at(m_selected) : nullptr;
}

ResponseApdu CGscisEdgeCard::Execute(const CommandApdu& c)
{
    if (c.cla == kIsoClass && c.ins == 0xA4)
        return Select(c);
    if (!m_appletSelected)
        return swConditionsNotSatisfied;
    // The challenge is 5A repeated for the expected length, so it is the same on each run.
    if (c.cla == kIsoClass && c.ins == 0x84)
        return Bytes(c.ne, 0x5A);
    // These five instructions are PIN commands under any class, so this test must come before the
    // class check. Everything else of the ISO class ends here too, and PinCommand rejects what it
    // does not know.
    if (c.cla == kIsoClass || c.ins == 0x2A || c.ins == 0xE2 || c.ins == 0x2E || c.ins == 0x30 || c.ins == 0x32)
        return PinCommand(c);
    if (c.cla != kGscClass)
        return swClaNotSupported;
    switch (c.ins) {
    case 0x56: {
        if (c.p1 != 0x02)
            return swWrongParameters;
        Bytes reply = {0x00, 0x00, 0x00};
        PutWord(reply, m_version);
        return reply;
    }
    // Describes a container by id without selecting it: size, key length and the in-use flag. For
    // 0101 on a new card the reply starts 08 00 10.
    case 0x5A: {
        if (c.data.size() != 2)
            return swWrongLength;
        auto it = m_containers.find(Word(c.data[0], c.data[1]));
        if (it == m_containers.end())
            return swFileNotFound;
        Bytes reply;
        PutWord(reply, it->second.valueBufferSize);
        reply.push_back(it->second.keyLength);
        reply.push_back(it->second.inUse);
        return reply;
    }
    // 5C lists two bytes per container, and 5E adds the flag as a third; the ten containers of a
    // new card give 20 or 30 bytes.
    case 0x5C:
    case 0x5E: {
        Bytes reply;
        for (std::uint16_t id : m_order) {
            PutWord(reply, id);
            if (c.ins == 0x5E)
                reply.push_back(m_containers.at(id).flag);
        }
        return reply;
    }
    case 0x52:
    case 0x58:
        return Buffer(c);
    default:
        return KeyCommand(c);
    }
}

ResponseApdu CGscisEdgeCard::Select(const CommandApdu& c)
{
    // Selecting by name needs the whole AID. Both AIDs lead to the same state, and either one
    // drops the container selection but leaves verified PINs alone.
    if (c.p1 == 0x04) {
        if (c.data != kEdgeAid && c.data != kAccessControlAid)
            return swFileNotFound;
        m_appletSelected = true;
        m_containerSelected = false;
        return swOk;
    }
    if (c.p1 != 0x02 || !m_appletSelected)
        return swFileNotFound;
    // A failed selection leaves the earlier container selected.
    if (c.data.size() != 2 || !m_containers.count(Word(c.data[0], c.data[1])))
        return swFileNotFound;
    m_selected = Word(c.data[0], c.data[1]);
    m_containerSelected = true;
    return swOk;
}

ResponseApdu CGscisEdgeCard::Buffer(const CommandApdu& c)
{
    Container* container = Selected();
    if (!container)
        return swConditionsNotSatisfied;
    if (c.data.empty() || (c.data[0] != 1 && c.data[0] != 2))
        return swWrongParameters;
    // The first data byte picks the buffer and P1-P2 is the offset into it. Offset 0 of the value
    // buffer is its length header, so the host reads and writes that header like other bytes.
    Bytes& buffer = c.data[0] == 1 ? container->tags : container->values;
    std::size_t offset = Word(c.p1, c.p2);
    if (c.ins == 0x52) {
        if (c.data.size() != 2)
            return swWrongLength;
        // A read may end exactly at the end of the buffer: 16 bytes at offset F0 of the 256-byte
        // tag buffer pass, 17 do not. The sum is a size_t and cannot wrap.
        if (offset + c.data[1] > buffer.size())
            return swWrongOffset;
        return Bytes(buffer.begin() + static_cast<long>(offset), buffer.begin() + static_cast<long>(offset + c.data[1]));
    }
    // One byte is taken off for the buffer number. The whole write must fit, so a refused one
    // changes nothing.
    if (offset + c.data.size() - 1 > buffer.size())
        return swNotEnoughMemory;
    std::copy(c.data.begin() + 1, c.data.end(), buffer.begin() + static_cast<long>(offset));
    MarkChanged();
    return swOk;
}

ResponseApdu CGscisEdgeCard::KeyCommand(const CommandApdu& c)
{
    Container* container = Selected();
    // A key length of 0 marks a container that holds no key. This test precedes the switch, so an
    // unknown instruction also gets this answer when no key container is selected.
    if (!container || !container->keyLength)
        return swFileNotFound;
    const std::size_t length = std::size_t{container->keyLength} * 8;
    switch (c.ins) {
    // The PIN is checked before the key, so without it the answer does not tell whether a key is
    // present. The input must be exactly as long as the key, with padding already applied by the
    // host.
    case 0x42: {
        if (!m_verified.count(kUserPin))
            return swSecurityNotSatisfied;
        if (container->n.empty())
            return swDataNotFound;
        if (c.data.size() != length)
            return swWrongLength;
        RsaKey key{container->n, container->e, {}, container->p, container->q,
                   container->dp, container->dq, container->qinv};
        std::optional<Bytes> result = RsaPrivate(key, c.data);
        if (!result)
            return swWrongData;
        return *result;
    }
    // The five parts arrive as p, q, qinv, dp, dq, not in the order of Container's fields, hence
    // the shuffled indexes below. n is computed and e stays empty.
    case 0xD8: {
        std::vector<Bytes> parts = Lengthed(c.data, 0, 5);
        if (parts.empty())
            return swWrongData;
        Bytes n = Product(parts[0], parts[1]);
        // A 1024-bit container needs a product of exactly 128 bytes; two 64-byte factors whose
        // product has only 127 are refused, and the old key stays.
        if (n.size() != length)
            return swWrongLength;
        *container = Container{container->valueBufferSize, container->keyLength, container->inUse, container->flag,
                               container->tags, container->values, n, {}, parts[0], parts[1], parts[3],
                               parts[4], parts[2]};
        MarkChanged();
        return swOk;
    }
    // The new key replaces the old one while the buffers, key length and flags are carried over.
    // Only n is returned.
    case 0x46: {
        if (c.p1 != kRsaAlgorithm || c.data.size() != 4)
            return swWrongParameters;
        RsaKey key = RsaGenerate(length, Trimmed(c.data));
        *container = Container{container->valueBufferSize, container->keyLength, container->inUse, container->flag,
                               container->tags, container->values, key.n, key.e, key.p, key.q, key.dp, key.dq,
                               key.qinv};
        MarkChanged();
        return key.n;
    }
    // Removes the key but keeps the container and its key length, so a new key can be put in. The
    // empty n is what makes 42 answer that there is no data.
    case 0xDA:
        container->n.clear();
        container->e.clear();
        container->p.clear();
        container->q.clear();
        container->dp.clear();
        container->dq.clear();
        container->qinv.clear();
        MarkChanged();
        return swOk;
    case 0x5F:
        return swOk;
    default:
        return swInsNotSupported;
    }
}

ResponseApdu CGscisEdgeCard::Check(Pin& pin, const Bytes& value, std::uint8_t code)
{
    // Tested before the comparison, so once the tries are used up even the right PIN is refused.
    if (pin.tries == 0)
        return swAuthenticationBlocked;
    Bytes presented = value; // compared as stored: padded with FF
    // A short value is padded but a long one is not cut, so extra bytes make it fail.
    if (presented.size() < pin.value.size())
        presented.resize(pin.value.size(), 0xFF);
    // A wrong value costs a try and also withdraws an earlier verification of the same PIN. The
    // tries left are OR-ed into the status: the first mistake on a PIN with three tries reports 2.
    if (presented != pin.value) {
        --pin.tries;
        m_verified.erase(code);
        MarkChanged();
        return static_cast<std::uint16_t>(swVerifyFailed | pin.tries);
    }
    // The image is marked changed only if the counter really moves; the verified state itself is
    // not stored.
    if (pin.tries != pin.maxTries) {
        pin.tries = pin.maxTries;
        MarkChanged();
    }
    m_verified.insert(code);
    return swOk;
}

// A new PIN as the host padded it, checked against its policy.
ResponseApdu CGscisEdgeCard::StorePin(std::uint8_t code, const Bytes& value, std::uint8_t state)
{
    Pin& pin = m_pins.at(code);
    Bytes plain = Unpadded(value);
    // Lengths are judged without padding. Under the default policy "123" gives 6401, and "12a4"
    // gives 6403 because the class of 'a' is not in the mask. All checks come before the first
    // change, so a refused PIN leaves the old one in force.
    if (plain.size() < pin.policy[pbMinLength])
        return std::uint16_t{0x6401};
    if (plain.size() > pin.policy[pbMaxLength] || value.size() > pin.policy[pbCardMaxLength])
        return std::uint16_t{0x6402};
    for (std::uint8_t character : plain)
        if (!(ClassOf(character) & pin.policy[pbClasses]))
            return std::uint16_t{0x6403};
    pin.value = value;
    pin.value.resize(pin.policy[pbCardMaxLength], 0xFF);
    // A new PIN starts with all its tries, which also lifts a block.
    pin.tries = pin.maxTries;
    pin.state = state;
    MarkChanged();
    return swOk;
}

ResponseApdu CGscisEdgeCard::PinCommand(const CommandApdu& c)
{
    std::uint8_t code = c.p2;
    // 2C, 2E and 30 do not take their PIN from P2, so they skip this test; for the others it
    // ensures that the at() calls below find an entry.
    if (c.ins != 0x2C && c.ins != 0x2E && c.ins != 0x30 && !m_pins.count(code))
        return swDataNotFound;
    switch (c.ins) {
    case 0x20:
        return Check(m_pins.at(code), c.data, code);
    case 0x24: {
        std::vector<Bytes> parts = Lengthed(c.data, 0, 2);
        if (parts.empty())
            return swWrongData;
        // The old PIN goes through the normal check, so a wrong one costs a try and a right one
        // becomes verified even if the new PIN is then refused by the policy.
        ResponseApdu checked = Check(m_pins.at(code), parts[0], code);
        return checked.sw == swOk ? StorePin(code, parts[1], m_pins.at(code).state) : checked;
    }
    case 0x2A:
        if (m_verified.empty())
            return swSecurityNotSatisfied;
        if (c.data.empty())
            return swWrongLength;
        // The first data byte is the new state and the rest is the PIN; the empty test above keeps
        // begin() + 1 valid.
        return StorePin(code, Bytes(c.data.begin() + 1, c.data.end()), c.data[0]);
    // The data are a state byte, the unblock PIN and the new user PIN, each PIN after its length.
    // 01, 08 and eight bytes, then 04 31 32 33 34 sets state 01 and the PIN "1234". P2 is ignored,
    // and a successful parse ensures that c.data[0] exists.
    case 0x2C: {
        std::vector<Bytes> parts = Lengthed(c.data, 1, 2);
        if (parts.empty())
            return swWrongData;
        ResponseApdu checked = Check(m_pins.at(kUnblockPin), parts[0], kUnblockPin);
        return checked.sw == swOk ? StorePin(kUserPin, parts[1], c.data[0]) : checked;
    }
    // Reads the state and the tries left without using up a try.
    case 0xE2:
        return Bytes{m_pins.at(code).state, m_pins.at(code).tries};
    case 0x2E:
        m_verified.clear();
        return swOk;
    case 0x32:
        return m_pins.at(code).policy;
    case 0x30:
        // Here P1 names the PIN. A whole policy of 32 bytes is required although only the first 29
        // are taken over.
        if (!m_pins.count(c.p1) || c.data.size() != kPolicyLength)
            return swWrongData;
        // The retry limit and the card's limits (bytes 29 to 31) are the card's own.
        std::copy(c.data.begin(), c.data.begin() + pbMaxTries, m_pins.at(c.p1).policy.begin());
        MarkChanged();
        return swOk;
    default:
        return swInsNotSupported;
    }
}

void CGscisEdgeCard::OnReset()
{
    // Tries left are not restored here, so a reset does not undo failed attempts.
    m_appletSelected = false;
    m_containerSelected = false;
    m_verified.clear();
}

void CGscisEdgeCard::StoreLines(std::vector<CImageLine>& lines) const
{
    lines.push_back(CImageLine("version").SetNumber("value", m_version));
    // Written in m_order, so that a restored card lists its containers in the same order.
    for (std::uint16_t id : m_order) {
        const Container& c = m_containers.at(id);
        lines.push_back(CImageLine("container", {ToHex({static_cast<std::uint8_t>(id >> 8), static_cast<std::uint8_t>(id)})})
                            .SetNumber("size", c.valueBufferSize)
                            .SetNumber("keylength", c.keyLength)
                            .SetNumber("inuse", c.inUse)
                            .SetNumber("flag", c.flag)
                            .SetHex("tags", c.tags)
                            .SetHex("values", c.values)
                            .SetHex("n", c.n)
                            .SetHex("e", c.e)
                            .SetHex("p", c.p)
                            .SetHex("q", c.q)
                            .SetHex("dp", c.dp)
                            .SetHex("dq", c.dq)
                            .SetHex("qinv", c.qinv));
    }
    for (const auto& [code, pin] : m_pins)
        lines.push_back(CImageLine("pin", {ToHex({code})})
                            .SetHex("value", pin.value)
                            .SetNumber("tries", pin.tries)
                            .SetNumber("max", pin.maxTries)
                            .SetNumber("state", pin.state)
                            .SetHex("policy", pin.policy));
}

void CGscisEdgeCard::RestoreLines(const std::vector<CImageLine>& lines)
{
    // Lines are read into a separate card, so a bad image leaves this one as it was. Its default
    // containers and PINs are cleared first, while the version keeps its default if no line gives
    // one.
    CGscisEdgeCard fresh;
    fresh.m_order.clear();
    fresh.m_containers.clear();
    fresh.m_pins.clear();
    for (const auto& line : lines) {
        const std::string& keyword = line.Keyword();
        if (keyword == "version") {
            fresh.m_version = static_cast<std::uint16_t>(line.NumberAttr("value", 0xFFFF));
        } else if (keyword == "container") {
            std::optional<Bytes> id = FromHex(line.Arg(0));
            // The code relies on Fail not returning, as the id is used right afterwards.
            if (!id || id->size() != 2)
                line.Fail("bad container id");
            // Values are given by position and must follow the order of Container's fields.
            Container c{static_cast<std::uint16_t>(line.NumberAttr("size", 0xFFFF)),
                        static_cast<std::uint8_t>(line.NumberAttr("keylength", 0xFF)),
                        line.NumberAttr("inuse", 1) != 0,
                        static_cast<std::uint8_t>(line.NumberAttr("flag", 0xFF)),
                        line.HexAttr("tags"), line.HexAttr("values"), line.HexAttr("n"), line.HexAttr("e"),
                        line.HexAttr("p"), line.HexAttr("q"), line.HexAttr("dp"), line.HexAttr("dq"),
                        line.HexAttr("qinv")};
            // Buffer checks offsets against the actual vectors, while command 5A reports
            // valueBufferSize; this keeps the two in agreement.
            if (c.values.size() != c.valueBufferSize || c.tags.size() != kTagBufferSize)
                line.Fail("buffer of the wrong size");
            fresh.AddContainer(Word((*id)[0], (*id)[1]), c);
        } else if (keyword == "pin") {
            std::optional<Bytes> code = FromHex(line.Arg(0));
            if (!code || code->size() != 1)
                line.Fail("bad PIN code");
            Pin pin{line.HexAttr("value"), static_cast<std::uint8_t>(line.NumberAttr("tries", 15)),
                    static_cast<std::uint8_t>(line.NumberAttr("max", 15)),
                    static_cast<std::uint8_t>(line.NumberAttr("state", 0xFF)), line.HexAttr("policy")};
            // StorePin indexes the policy up to byte 30 without checking its size.
            if (pin.policy.size() != kPolicyLength)
                line.Fail("policy of the wrong size");
            fresh.m_pins[(*code)[0]] = pin;
        } else {
            line.Fail("unknown line");
        }
    }
    // Reached only when every line was accepted. The applet selection and verified PINs of this
    // card are not touched.
    m_version = fresh.m_version;
    m_order = std::move(fresh.m_order);
    m_containers = std::move(fresh.m_containers);
    m_pins = std::move(fresh.m_pins);
    // The selected container may be missing from the new image, and Selected would then throw.
    if (m_containerSelected && !m_containers.count(m_selected))
        m_containerSelected = false;
}

} // namespace cardsim
