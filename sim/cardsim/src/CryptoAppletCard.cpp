/*
 * Simulates a card with several applets: Execute picks the handler by the selected applet and the
 * command class, and Unprotect first turns a secure command into a plain one, so both kinds end in
 * the same handlers. Files, key slots, PINs and policies are lasting state, written out by
 * StoreLines and read by RestoreLines; command handlers that alter it call MarkChanged. Verified
 * PINs, the channel and half-finished inputs last until OnReset. Some commands build on earlier
 * ones: a challenge before the channel, a key header before the key parts, a verified PIN before
 * protected keys.
 */
#include "cardsim/CryptoAppletCard.h"

#include "cardsim/LogonStore.h"

#include "AppletPins.h"
#include "ByteStrings.h"
#include "PinClasses.h"
#include "Rsa.h"

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <stdexcept>

namespace cardsim {

namespace {

const Bytes kName = {'V', 'O', 'Z', 'E', 'Z', 'U', 'Z', 'I', 'R'};
const Bytes kProvider = {0xA0, 0x00, 0x00, 0x01, 0x16};

const Bytes kCryptoAid = Concat(kProvider, kName);
const Bytes kCardKeyAid = Concat(kProvider, {'V', 'O', 'Z', 'E', 'Z', 'U', 'Z', 'I', 'K'});

constexpr std::uint8_t kChannelClass = 0x01;

// What CheckKeyAccess demands before a key is used: nothing, the user PIN, or the PIN that belongs
// to that one slot.
enum ObjectAccess : std::uint8_t { acFree = 0x00, acUser = 0x01, acKeyPin = 0x02 };

// Size indexes count from 1, and the result is in bytes, so index 3 gives 128. Zero means that
// there is no such size, which AllocateSlot uses as its range check.
std::size_t ModulusLengthOfSize(int sizeIndex) {
    static constexpr std::size_t kLengths[] = {64, 96, 128, 256};
    return sizeIndex >= 1 && sizeIndex <= 4 ? kLengths[sizeIndex - 1] : 0;
}

Bytes RandomBytes(std::size_t length) {
    Bytes bytes(length);
    if (length && RAND_bytes(bytes.data(), static_cast<int>(length)) != 1)
        throw std::runtime_error("no random bytes");
    return bytes;
}

// Two-key triple DES in CBC with a zero IV, no padding.
std::optional<Bytes> Decipher(const Bytes& key, const Bytes& cryptogram) {
    if (cryptogram.empty() || cryptogram.size() % 8)
        return std::nullopt;
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    const unsigned char iv[8] = {};
    Bytes plain(cryptogram.size() + 8);
    int length = 0, last = 0;
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_des_ede_cbc(), nullptr, key.data(), iv) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1 ||
        EVP_DecryptUpdate(ctx.get(), plain.data(), &length, cryptogram.data(), static_cast<int>(cryptogram.size())) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), plain.data() + length, &last) != 1)
        return std::nullopt;
    plain.resize(static_cast<std::size_t>(length + last));
    return plain;
}

// Multiplies two big-endian numbers and pads the result with leading zeros to the given length, so
// that a modulus has the full size of its slot. The clearing frees wipe the primes from the memory
// of the big numbers.
Bytes Product(const Bytes& p, const Bytes& q, std::size_t length) {
    std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> ctx(BN_CTX_new(), BN_CTX_free);
    BIGNUM* a = BN_bin2bn(p.data(), static_cast<int>(p.size()), nullptr);
    BIGNUM* b = BN_bin2bn(q.data(), static_cast<int>(q.size()), nullptr);
    BIGNUM* n = BN_new();
    BN_mul(n, a, b, ctx.get());
    Bytes out(length);
    BN_bn2binpad(n, out.data(), static_cast<int>(length));
    BN_clear_free(a);
    BN_clear_free(b);
    BN_clear_free(n);
    return out;
}

bool AllZero(const Bytes& bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

// One BER-TLV with a one-byte tag at pos; false when malformed.
struct ByteTagTlv {
    std::uint8_t tag = 0;
    Bytes value;
};

// Moves pos past the element, so that repeated calls walk through a list; after a failure pos may
// stand inside the broken element. Lengths up to 7F stand for themselves, 81 and 82 announce one
// or two length bytes: 82 01 00 is 256. Other long forms are refused.
bool ReadByteTagTlv(const Bytes& data, std::size_t& pos, ByteTagTlv& tlv) {
    if (pos + 2 > data.size())
        return false;
    tlv.tag = data[pos++];
    std::size_t length = data[pos++];
    if (length == 0x81 || length == 0x82) {
        std::size_t count = length & 0x7F;
        if (pos + count > data.size())
            return false;
        length = 0;
        for (std::size_t i = 0; i < count; ++i)
            length = length << 8 | data[pos++];
    } else if (length > 0x7F) {
        return false;
    }
    if (pos + length > data.size())
        return false;
    tlv.value.assign(data.begin() + static_cast<long>(pos), data.begin() + static_cast<long>(pos + length));
    pos += length;
    return true;
}

std::uint16_t PinReference(std::uint8_t p1, std::uint8_t p2) { return static_cast<std::uint16_t>(p1 << 8 | p2); }

// The high byte of such a reference is 40 plus the size index and the low byte is the slot number,
// as CheckKeyAccess builds it.
bool IsKeyPin(std::uint16_t reference) { return (reference >> 8) >= 0x40 && (reference >> 8) <= 0x7F; }

// The reference whose verification allows setting a PIN anew.
std::optional<std::uint16_t> UnblockingReference(std::uint16_t reference) {
    if (reference == kUserPinReference)
        return kUnblockPinReference;
    // Swaps the 40 marker in the high byte for 80 and keeps size and slot: the PIN 4203 is
    // unblocked by 8203.
    if (IsKeyPin(reference))
        return static_cast<std::uint16_t>(((reference >> 8 & 0x3F) | 0x80) << 8 | (reference & 0xFF));
    return std::nullopt;
}

std::string Hex4(unsigned value) {
    static const char digits[] = "0123456789ABCDEF";
    // Digits are filled in from the right, so short values keep leading zeros: 0x107 becomes 0107.
    std::string text(4, '0');
    for (int i = 3; i >= 0; --i, value >>= 4)
        text[static_cast<std::size_t>(i)] = digits[value & 0xF];
    return text;
}

CImageLine KeyLine(CImageLine line, const RsaKey& key) {
    line.SetHex("n", key.n).SetHex("e", key.e).SetHex("d", key.d).SetHex("p", key.p).SetHex("q", key.q)
        .SetHex("dp", key.dp).SetHex("dq", key.dq).SetHex("qinv", key.qinv);
    return line;
}

RsaKey KeyOf(const CImageLine& line) {
    // The values are placed by position, so this order must follow the fields of RsaKey, and the
    // names must equal those KeyLine writes.
    return RsaKey{line.HexAttr("n"), line.HexAttr("e"), line.HexAttr("d"), line.HexAttr("p"),
                  line.HexAttr("q"), line.HexAttr("dp"), line.HexAttr("dq"), line.HexAttr("qinv")};
}

// 0 when the value meets the policy form, else the refusal, numbered as the
// card library and the texts read it: 64 02 longer than the maximum, 64 03 a
// character of a class not allowed, 64 04 a class minimum not met, 64 05 a
// character more often than the repeat limit.
std::uint16_t PolicyBreach(const Bytes& form, const Bytes& value) {
    // The checks run in a fixed order, and a value that breaks several rules reports the first. A
    // zero in the form switches the rule concerned off, here the maximum length.
    if (form[4] && value.size() > form[4])
        return 0x6402;
    if (form[6] && std::any_of(value.begin(), value.end(), [&](std::uint8_t c) { return !(ClassOf(c) & form[6]); }))
        return 0x6403;
    // Eight class masks at 7 to 14 pair with eight minimums at 15 to 22. With form[7] = 02 and
    // form[15] = 2, two characters whose class has bit 02 are needed. A mask with several bits
    // counts characters of any of those classes.
    for (std::size_t i = 0; i < 8; ++i) {
        const std::uint8_t mask = form[7 + i], minimum = form[15 + i];
        if (mask && minimum &&
            std::count_if(value.begin(), value.end(), [&](std::uint8_t c) { return (ClassOf(c) & mask) != 0; }) < minimum)
            return 0x6404;
    }
    // Occurrences are counted over the whole value, not just in a row: with a limit of 2, the
    // value 1213141 is refused for its four ones.
    if (form[23])
        for (std::uint8_t c : value)
            if (std::count(value.begin(), value.end(), c) > form[23])
                return 0x6405;
    return 0;
}

} // namespace

// A key slot of one size. The defaults matter for version 0100, where UsedSlot creates slots
// without an allocation command: they need the user PIN and carry flag 04, which Sign asks for.
// HasKey goes by the modulus alone, so a key imported without exponents counts as present.
struct CCryptoAppletCard::Slot {
    std::uint8_t flags = 0x07;
    std::uint8_t access = acUser;
    std::uint8_t zone = 0x06;
    RsaKey key;
    bool HasKey() const { return !key.n.empty() && !AllZero(key.n); }
};

// The open secure channel: its triple DES key and the counter that Unprotect expects at the front
// of the next deciphered block. A new channel starts at zero.
struct CCryptoAppletCard::Channel {
    Bytes key;
    std::array<std::uint8_t, 8> counter{};

    void Advance() {
        auto last = counter.rbegin();
        *last = static_cast<std::uint8_t>(*last + 2);
        // After adding 2, a result of 0 or 1 shows that the low byte wrapped, and just then the
        // carry moves on to the higher bytes: 00 FE becomes 01 00.
        if (*last > 1)
            return;
        for (auto byte = last + 1; byte != counter.rend(); ++byte)
            if (++*byte != 0)
                break;
    }
};

const Bytes CCryptoAppletCard::kAtr = MakeAtr("VDV-APPLET");

CCryptoAppletCard::CCryptoAppletCard(std::uint16_t version, bool byAid) : m_version(version), m_byAid(byAid) {
    SetAtr(kAtr);
    SetSerialNumber({0x56, 0x44, 0xA0, 0x00, 0x00, 0x00, 0x00, 0x01});
}

// Defaulted here and not in the class because Slot and Channel are complete types only in this
// file, and destroying or moving their owners needs the full definitions.
CCryptoAppletCard::~CCryptoAppletCard() = default;
CCryptoAppletCard::CCryptoAppletCard(CCryptoAppletCard&&) noexcept = default;
CCryptoAppletCard& CCryptoAppletCard::operator=(CCryptoAppletCard&&) noexcept = default;

void CCryptoAppletCard::AddFile(std::uint16_t id, Bytes content) { m_files[id] = std::move(content); }

// Throws std::out_of_range for an unknown file, unlike the commands, which answer with a status
// word.
const Bytes& CCryptoAppletCard::File(std::uint16_t id) const { return m_files.at(id); }

void CCryptoAppletCard::SetSlotCount(int sizeIndex, unsigned count) {
    // Sizes count from 1. For an index of 0 the subtraction gives a huge number, which at()
    // refuses with an exception.
    m_slotCounts.at(static_cast<std::size_t>(sizeIndex - 1)) = count;
}

std::set<unsigned> CCryptoAppletCard::SlotsInUse(int sizeIndex) const {
    std::set<unsigned> used;
    // In version 0100 UsedSlot creates an entry as soon as a slot is looked at, so an entry alone
    // proves nothing and a key must be there. In later versions the entry itself is the
    // allocation.
    for (const auto& [number, slot] : m_slots.at(static_cast<std::size_t>(sizeIndex - 1)))
        if (m_version != 0x0100 || slot.HasKey())
            used.insert(number);
    return used;
}

void CCryptoAppletCard::SetPin(std::uint8_t p1, std::uint8_t p2, Bytes value, unsigned maxTries, std::uint8_t state) {
    // The maximum goes in twice: once as the tries left, once as the limit that a successful
    // verification restores.
    m_pins[PinReference(p1, p2)] = PinState{std::move(value), maxTries, maxTries, state};
}

std::optional<CCryptoAppletCard::PinState> CCryptoAppletCard::Pin(std::uint8_t p1, std::uint8_t p2) const {
    auto found = m_pins.find(PinReference(p1, p2));
    if (found == m_pins.end())
        return std::nullopt;
    return found->second;
}

void CCryptoAppletCard::ReplacePins(PinMap pins, PolicyMap policies) {
    m_pins = std::move(pins);
    m_policies = std::move(policies);
}

void CCryptoAppletCard::GenerateCardKey() { m_cardKey = std::make_unique<RsaKey>(RsaGenerate(128, {0x01, 0x00, 0x01})); }

// Drops what belongs to the powered session. Lasting state stays, including the tries left, so a
// reset does not revive a blocked PIN.
void CCryptoAppletCard::OnReset() {
    m_applet = Applet::None;
    m_file.reset();
    m_verified.clear();
    m_channel.reset();
    m_challenge.clear();
    m_keyInput.clear();
    m_keyWrite.reset();
    m_keyParts.clear();
    m_storeFile.reset();
    m_storeVerified.clear();
}

// ---- dispatch ------------------------------------------------------------

ResponseApdu CCryptoAppletCard::Execute(const CommandApdu& command) {
    // Selection by name comes before the class check, so it works with any class byte and whatever
    // applet is selected.
    if (command.ins == 0xA4 && command.p1 == 0x04)
        return SelectApplication(command);
    // The low two bits are left out because they hold the channel number, which Unprotect
    // compares. Classes A4 to A7 thus count as secure here, and A5 is the one for channel 1.
    const bool secure = (command.cla & 0xFC) == 0xA4;
    if (!secure && command.cla != 0xC0)
        return swClaNotSupported;
    if (m_applet == Applet::CardKey && !secure)
        return CardKeyCommand(command);
    // The store applet takes both plain and secure commands and is told which one it got. It
    // shares the channel with the crypto applet.
    if (m_applet == Applet::LogonStore) {
        if (!secure)
            return StoreCommand(command, false);
        std::uint16_t status = swOk;
        std::optional<CommandApdu> plain = Unprotect(command, status);
        return plain ? StoreCommand(*plain, true) : ResponseApdu(status);
    }
    if (m_applet != Applet::Crypto)
        return swConditionsNotSatisfied;
    if (!secure)
        return CryptoCommand(command, false);
    // Versions below 0107 have no command to open a channel, so a secure class is refused as
    // unknown there.
    if (m_version < 0x0107)
        return swClaNotSupported;
    std::uint16_t status = swOk;
    std::optional<CommandApdu> plain = Unprotect(command, status);
    if (!plain)
        return status;
    return CryptoCommand(*plain, true);
}

ResponseApdu CCryptoAppletCard::SelectApplication(const CommandApdu& command) {
    Applet selected = Applet::None;
    if (command.data == kName || (m_byAid && command.data == kCryptoAid))
        selected = Applet::Crypto;
    else if (command.data == kCardKeyAid && m_version >= 0x0107 && m_cardKey)
        selected = Applet::CardKey;
    else if (m_storeVersion && (command.data == kLogonStoreAid || command.data == kLogonStoreName))
        selected = Applet::LogonStore;
    else
        return swFileNotFound;
    // Reached only after a match, so a failed selection leaves the current applet and file in
    // place. A successful one drops the selected file and any chained input, but keeps the
    // verified PINs and the channel.
    m_applet = selected;
    m_file.reset();
    m_storeFile.reset();
    m_keyInput.clear();
    return swOk;
}

// Returns the command with class C0 and deciphered data; instruction, parameters and expected
// length are copied from the outside. The status has a meaning only when nothing is returned. It
// is set ahead of each group of checks: 6988 for a wrong channel or counter, 6987 for a malformed
// element.
std::optional<CommandApdu> CCryptoAppletCard::Unprotect(const CommandApdu& command, std::uint16_t& status) {
    status = 0x6988;
    if (!m_channel || (command.cla & 0x03) != kChannelClass)
        return std::nullopt;
    CommandApdu plain = command;
    plain.cla = 0xC0;
    plain.data.clear();
    // One 86 element per chained block, each under the next counter. Its
    // length is one byte, up to 253 (the cryptogram and its leading 01), so
    // that the longest element fills a short command.
    for (std::size_t pos = 0; pos < command.data.size();) {
        status = 0x6987;
        if (command.data.size() - pos < 3 || command.data[pos] != 0x86)
            return std::nullopt;
        // The length covers the leading 01 as well. For 86 11 01 and 16 more bytes it is 17, the
        // cryptogram is 16 bytes long, and pos moves on by 19 to the next element.
        const std::size_t length = command.data[pos + 1];
        if (length < 1 || length > command.data.size() - pos - 2 || command.data[pos + 2] != 0x01)
            return std::nullopt;
        const auto begin = command.data.begin() + static_cast<long>(pos + 3);
        const Bytes cryptogram(begin, begin + static_cast<long>(length - 1));
        pos += 2 + length;
        std::optional<Bytes> block = Decipher(m_channel->key, cryptogram);
        if (block)
            block = Unpadded(*block);
        // The first 8 plain bytes are the counter, so a shorter block cannot be checked. Exactly 8
        // is allowed and adds no data.
        if (!block || block->size() < 8)
            return std::nullopt;
        status = 0x6988;
        if (!std::equal(m_channel->counter.begin(), m_channel->counter.end(), block->begin()))
            return std::nullopt;
        // Steps once per accepted element, so the next element of the same command must already
        // carry the new value. A failure further on does not take back the steps made so far.
        m_channel->Advance();
        plain.data.insert(plain.data.end(), block->begin() + 8, block->end());
    }
    return plain;
}

// Knows two requests, compared byte for byte, for the modulus and the exponent of the card key.
// SelectApplication admits this applet only when a card key exists, which the unchecked
// dereferences rely on.
ResponseApdu CCryptoAppletCard::CardKeyCommand(const CommandApdu& command) {
    if (command.ins != 0xCA || command.p1 != 0x01 || command.p2 != 0x04)
        return swInsNotSupported;
    const Bytes modulus = {0xC0, 0x02, 0x03, 0x00, 0xE8, 0x02, 0x81, 0x00};
    const Bytes exponent = {0xC0, 0x02, 0x03, 0x00, 0xE8, 0x02, 0x82, 0x00};
    if (command.data == modulus)
        return ResponseApdu(m_cardKey->n);
    if (command.data == exponent)
        return ResponseApdu(m_cardKey->e);
    return swDataNotFound;
}

ResponseApdu CCryptoAppletCard::CryptoCommand(const CommandApdu& command, bool secure) {
    // From 0107 on, guarded handlers insist on the channel. Older versions have none, so they take
    // the same commands in plain.
    const bool channelled = m_version >= 0x0107;
    // Commands that carry PINs and keys come only through the channel.
    auto guarded = [&](ResponseApdu (CCryptoAppletCard::*handler)(const CommandApdu&)) -> ResponseApdu {
        if (channelled && !secure)
            return swSecurityNotSatisfied;
        return (this->*handler)(command);
    };
    // Answers a command newer than the applet just like an unknown instruction, so a host can
    // probe for it.
    auto from = [&](std::uint16_t version, ResponseApdu (CCryptoAppletCard::*handler)(const CommandApdu&)) {
        return m_version >= version ? (this->*handler)(command) : ResponseApdu(swInsNotSupported);
    };
    switch (command.ins) {
    case 0xE6: return ResponseApdu(Bytes{static_cast<std::uint8_t>(m_version >> 8), static_cast<std::uint8_t>(m_version)});
    case 0xA4: return SelectFile(command);
    case 0x12: return FileSize(command);
    case 0xB0: return ReadBinary(command);
    case 0xD6: return WriteBinary(command);
    case 0x3A: return from(0x0101, &CCryptoAppletCard::AllocateSlot);
    case 0x3C: return from(0x0101, &CCryptoAppletCard::FreeSlot);
    case 0x88: return PrivateKeyOperation(command);
    case 0x8A: return from(0x0101, &CCryptoAppletCard::Sign);
    case 0xE8: return guarded(&CCryptoAppletCard::KeyHeader);
    case 0xEA: return guarded(&CCryptoAppletCard::KeyPart);
    case 0xD2: return GenerateKeyPair(command);
    // Withdraws the PINs verified for this applet in one go; those of the store are kept in a set
    // of their own and stay.
    case 0xF0: m_verified.clear(); return swOk;
    case 0xF4: return ResponseApdu(RandomBytes(command.ne));
    case 0x20: return guarded(&CCryptoAppletCard::Verify);
    case 0x24: return guarded(&CCryptoAppletCard::SetPinValue);
    case 0xE2: return PinStatus(command);
    case 0x32: return from(0x0101, &CCryptoAppletCard::ReadPolicy);
    case 0x30: return from(0x0101, &CCryptoAppletCard::WritePolicy);
    case 0xE4: return m_version >= 0x0101 ? RetryCounts() : ResponseApdu(swInsNotSupported);
    case 0xEC: return ResponseApdu(Bytes{m_maxPinLength});
    case 0x84: return m_version >= 0x0107 ? GetChallenge(command) : ResponseApdu(swInsNotSupported);
    case 0x70: return m_version >= 0x0107 ? OpenChannel(command) : ResponseApdu(swInsNotSupported);
    // The version is tested first because guarded alone would let an older applet run the handler:
    // without a channel to insist on, it passes plain commands through. The same holds for CA
    // below.
    case 0xDA:
        if (m_version < 0x0107)
            return swInsNotSupported;
        return guarded(&CCryptoAppletCard::ObjectCommand);
    case 0xCA:
        if (m_version < 0x0107)
            return swInsNotSupported;
        return guarded(&CCryptoAppletCard::ReadValue);
    default: return swInsNotSupported;
    }
}

// ---- files ---------------------------------------------------------------

namespace {

std::optional<std::uint16_t> FileId(const CommandApdu& command) {
    if (command.data.size() != 2)
        return std::nullopt;
    return static_cast<std::uint16_t>(command.data[0] << 8 | command.data[1]);
}

std::size_t Offset(const CommandApdu& command) { return static_cast<std::size_t>(command.p1 << 8 | command.p2); }

} // namespace

ResponseApdu CCryptoAppletCard::SelectFile(const CommandApdu& command) {
    std::optional<std::uint16_t> id = FileId(command);
    if (!id)
        return swWrongLength;
    if (!m_files.count(*id))
        return swFileNotFound;
    m_file = *id;
    return swOk;
}

ResponseApdu CCryptoAppletCard::FileSize(const CommandApdu& command) {
    std::optional<std::uint16_t> id = FileId(command);
    if (!id)
        return swWrongLength;
    auto file = m_files.find(*id);
    if (file == m_files.end())
        return swFileNotFound;
    const std::size_t size = file->second.size();
    return ResponseApdu(Bytes{static_cast<std::uint8_t>(size >> 8), static_cast<std::uint8_t>(size)});
}

ResponseApdu CCryptoAppletCard::ReadBinary(const CommandApdu& command) {
    if (!m_file)
        return swCommandNotAllowed;
    const Bytes& file = m_files[*m_file];
    const std::size_t offset = Offset(command);
    // A read that would pass the end is refused, not shortened. In a file of 10 bytes, 6 bytes
    // from offset 4 are fine and 7 are not.
    if (offset + command.ne > file.size())
        return swWrongOffset;
    return ResponseApdu(Bytes(file.begin() + static_cast<long>(offset),
                              file.begin() + static_cast<long>(offset + command.ne)));
}

ResponseApdu CCryptoAppletCard::WriteBinary(const CommandApdu& command) {
    if (!m_file)
        return swCommandNotAllowed;
    Bytes& file = m_files[*m_file];
    const std::size_t offset = Offset(command);
    // Writing cannot make a file longer; its size is fixed by the content it was added with.
    if (offset + command.data.size() > file.size())
        return swWrongOffset;
    std::copy(command.data.begin(), command.data.end(), file.begin() + static_cast<long>(offset));
    MarkChanged();
    return swOk;
}

// ---- key slots and RSA -----------------------------------------------------

bool CCryptoAppletCard::UserVerified() const { return m_verified.count(kUserPinReference) != 0; }

// Finds a slot that commands may work on, or null when the size or number is out of range or the
// slot was not allocated. For version 0100 the lookup itself creates the slot with its defaults.
CCryptoAppletCard::Slot* CCryptoAppletCard::UsedSlot(int sizeIndex, unsigned slot) {
    if (sizeIndex < 1 || sizeIndex > 4 || slot >= m_slotCounts[static_cast<std::size_t>(sizeIndex - 1)])
        return nullptr;
    auto& slots = m_slots[static_cast<std::size_t>(sizeIndex - 1)];
    // The first applet has no allocation command: every slot below the count exists.
    if (m_version == 0x0100)
        return &slots[slot];
    auto found = slots.find(slot);
    return found == slots.end() ? nullptr : &found->second;
}

// A missing key is reported before a missing PIN, so a host learns that a slot is empty without
// verifying anything.
std::uint16_t CCryptoAppletCard::CheckKeyAccess(int sizeIndex, unsigned number, const Slot& slot) const {
    if (!slot.HasKey())
        return swDataNotFound;
    if (slot.access == acUser && !UserVerified())
        return swSecurityNotSatisfied;
    // The slot's own PIN has the reference 40 plus size, then number: slot 3 of size 2 needs 4203.
    const auto keyPin = PinReference(static_cast<std::uint8_t>(sizeIndex | 0x40), static_cast<std::uint8_t>(number));
    if (slot.access == acKeyPin && !m_verified.count(keyPin))
        return swSecurityNotSatisfied;
    return swOk;
}

ResponseApdu CCryptoAppletCard::AllocateSlot(const CommandApdu& command) {
    if (!UserVerified())
        return swSecurityNotSatisfied;
    const int sizeIndex = command.p1;
    if (command.data.size() != 8 || !ModulusLengthOfSize(sizeIndex))
        return swWrongData;
    auto& slots = m_slots[static_cast<std::size_t>(sizeIndex - 1)];
    // Takes the lowest free number, so a freed slot is the next to be given out if no lower one is
    // free.
    for (unsigned number = 0; number < m_slotCounts[static_cast<std::size_t>(sizeIndex - 1)]; ++number) {
        if (slots.count(number))
            continue;
        Slot& slot = slots[number];
        slot.flags = command.data[0];
        slot.access = command.data[1];
        slot.zone = command.data[2];
        MarkChanged();
        return ResponseApdu(Bytes{static_cast<std::uint8_t>(number)});
    }
    // Reached when every number below the count is taken, which includes a count of zero.
    return 0x6A01;
}

ResponseApdu CCryptoAppletCard::FreeSlot(const CommandApdu& command) {
    const int sizeIndex = command.p1;
    if (!UsedSlot(sizeIndex, command.p2))
        return swDataNotFound;
    // Removing the entry takes the key and the access settings with it; the number is then free
    // for AllocateSlot.
    m_slots[static_cast<std::size_t>(sizeIndex - 1)].erase(command.p2);
    MarkChanged();
    return swOk;
}

// Here p2 is the size and p1 the slot, the other way round from Sign. The top bit of p1 says that
// more input follows: the parts gather in m_keyInput and the command without that bit runs the
// operation on all of them.
ResponseApdu CCryptoAppletCard::PrivateKeyOperation(const CommandApdu& command) {
    const int sizeIndex = command.p2;
    const unsigned number = command.p1 & 0x7F;
    m_keyInput.insert(m_keyInput.end(), command.data.begin(), command.data.end());
    // Fewer than 256 bytes may be waiting, because the largest modulus has 256 and the closing
    // command still has to bring its share.
    if (command.p1 & 0x80)
        return m_keyInput.size() < 256 ? ResponseApdu(swOk) : ResponseApdu(swWrongLength);
    Bytes input;
    // The swap empties the shared buffer before any check, so the input of a failed operation does
    // not run into the next one.
    input.swap(m_keyInput);
    Slot* slot = UsedSlot(sizeIndex, number);
    if (!slot)
        return swDataNotFound;
    if (std::uint16_t status = CheckKeyAccess(sizeIndex, number, *slot); status != swOk)
        return status;
    // The input must already be a full block of the modulus length; no padding is added here, in
    // contrast to Sign.
    if (input.size() != ModulusLengthOfSize(sizeIndex))
        return swWrongLength;
    std::optional<Bytes> result = RsaPrivate(slot->key, input);
    if (!result)
        return swWrongData;
    return ResponseApdu(*result);
}

ResponseApdu CCryptoAppletCard::Sign(const CommandApdu& command) {
    const int sizeIndex = command.p1;
    Slot* slot = UsedSlot(sizeIndex, command.p2);
    if (!slot)
        return swDataNotFound;
    if (std::uint16_t status = CheckKeyAccess(sizeIndex, command.p2, *slot); status != swOk)
        return status;
    if (!(slot->flags & 0x04))
        return swConditionsNotSatisfied;
    const std::size_t length = ModulusLengthOfSize(sizeIndex);
    // The 11 bytes are three for the frame and at least eight of FF. A modulus of 128 bytes leaves
    // room for 117 bytes of data.
    if (command.data.size() + 11 > length)
        return swWrongLength;
    // PKCS #1 type 1: 00 01 FF .. FF 00 data
    Bytes block(length, 0xFF);
    block[0] = 0x00;
    block[1] = 0x01;
    block[length - command.data.size() - 1] = 0x00;
    std::copy(command.data.begin(), command.data.end(), block.end() - static_cast<long>(command.data.size()));
    return ResponseApdu(*RsaPrivate(slot->key, block));
}

// Opens the import of a key and remembers its target. The user PIN is checked here and not again
// in KeyPart, which relies on m_keyWrite being set. A new header throws away parts collected for
// an earlier one.
ResponseApdu CCryptoAppletCard::KeyHeader(const CommandApdu& command) {
    if (!UserVerified())
        return swSecurityNotSatisfied;
    if (command.data.size() != 4 || command.data[0] != 0x01 || command.data[1] || command.data[2])
        return swWrongData;
    if (!UsedSlot(command.p1, command.p2))
        return swDataNotFound;
    m_keyWrite = std::make_pair(static_cast<int>(command.p1), static_cast<unsigned>(command.p2));
    m_keyParts.clear();
    return swOk;
}

ResponseApdu CCryptoAppletCard::KeyPart(const CommandApdu& command) {
    if (!m_keyWrite)
        return swConditionsNotSatisfied;
    // The first five commands are stored unseen, one part each. The sixth is taken as the closing
    // one and must hold the single byte 00.
    if (m_keyParts.size() < 5) {
        m_keyParts.push_back(command.data);
        return swOk;
    }
    const auto [sizeIndex, number] = *m_keyWrite;
    // The target is copied out before the reset. The import thus ends with this command even if it
    // fails, and a new header is needed.
    m_keyWrite.reset();
    if (command.data != Bytes{0x00})
        return swWrongData;
    // Looked up again because the slot may have been freed between the header and the closing
    // command.
    Slot* slot = UsedSlot(sizeIndex, number);
    if (!slot)
        return swDataNotFound;
    // Parts in the order p, q, qInv, dP, dQ.
    const std::size_t length = ModulusLengthOfSize(sizeIndex);
    // The modulus is computed from the two primes, and the last three parts are reordered to fit
    // RsaKey: dP, dQ, then qInv. Both exponents stay empty, so ReadValue finds no public exponent
    // for an imported key.
    slot->key = RsaKey{Product(m_keyParts[0], m_keyParts[1], length), {}, {}, m_keyParts[0], m_keyParts[1],
                       m_keyParts[3], m_keyParts[4], m_keyParts[2]};
    m_keyParts.clear();
    MarkChanged();
    return swOk;
}

ResponseApdu CCryptoAppletCard::GenerateKeyPair(const CommandApdu& command) {
    if (!UserVerified())
        return swSecurityNotSatisfied;
    Slot* slot = UsedSlot(command.p1, command.p2);
    if (!slot)
        return swDataNotFound;
    if (command.data.size() != 4)
        return swWrongData;
    // Overwrites a key already in the slot, while its flags and access settings stay as they were
    // allocated.
    slot->key = RsaGenerate(ModulusLengthOfSize(command.p1), Trimmed(command.data));
    MarkChanged();
    return ResponseApdu(slot->key.n);
}

// ---- PINs and policies -------------------------------------------------------

ResponseApdu CCryptoAppletCard::Verify(const CommandApdu& command) {
    return CheckPin(PinReference(command.p1, command.p2), command.data, m_verified);
}

// Works on the PINs of the card, but the caller passes the set that records a success, so
// verifications for different applets can be kept apart.
ResponseApdu CCryptoAppletCard::CheckPin(Reference reference, const Bytes& value, std::set<Reference>& verified) {
    auto found = m_pins.find(reference);
    if (found == m_pins.end())
        return swDataNotFound;
    PinState& pin = found->second;
    // Comes before the comparison: at zero even the right value is refused, and the decrement
    // below cannot wrap around.
    if (pin.tries == 0)
        return swAuthenticationBlocked;
    // An empty value is an invalidated PIN: nothing verifies it.
    if (pin.value.empty() || value != pin.value) {
        // A wrong attempt also withdraws an earlier success. The tries left go into the low bits
        // of the status, so a first mistake with a limit of 3 reports 2.
        verified.erase(reference);
        --pin.tries;
        MarkChanged();
        return static_cast<std::uint16_t>(swVerifyFailed | pin.tries);
    }
    // The card is marked as changed only if the tries had really dropped, so routine verifications
    // do not count as changes.
    if (pin.tries != pin.maxTries) {
        pin.tries = pin.maxTries;
        MarkChanged();
    }
    verified.insert(reference);
    return swOk;
}

ResponseApdu CCryptoAppletCard::SetPinValue(const CommandApdu& command) {
    const std::uint16_t reference = PinReference(command.p1, command.p2);
    const std::optional<std::uint16_t> unblocking = UnblockingReference(reference);
    const bool persoSets = m_persoRules && m_verified.count(kPersoPinReference) &&
                           (reference == kUserPinReference || reference == kUnblockPinReference);
    // Four ways lead to a new value: the PIN itself is verified, its unblocking PIN is, the user
    // PIN is, or the perso rule applies. The user PIN does not open the unblocking PIN, or its
    // holder could replace the means of unblocking.
    const bool allowed = m_verified.count(reference) || (unblocking && m_verified.count(*unblocking)) ||
                         (reference != kUnblockPinReference && UserVerified()) || persoSets;
    if (!allowed)
        return swSecurityNotSatisfied;
    const Bytes& data = command.data;
    // The data is a length, the value and a state byte: 04 31 32 33 34 01 has 4 + 2 = 6 bytes.
    if (data.size() < 2 || data[0] + 2u != data.size())
        return swWrongData;
    const Bytes value(data.begin() + 1, data.end() - 1);
    if (value.size() > m_maxPinLength)
        return 0x6402;
    auto policy = m_policies.find(reference);
    // An empty value skips the policy, because it invalidates the PIN: CheckPin accepts nothing
    // for it afterwards.
    if (!value.empty() && policy != m_policies.end()) {
        if (value.size() < policy->second[3])
            return 0x6401;
        // A written policy binds every new value, however the card was made.
        if (std::uint16_t broken = PolicyBreach(policy->second, value))
            return broken;
    }
    auto existing = m_pins.find(reference);
    // An existing PIN keeps its limit and a new one gets 3. The tries are refilled either way, so
    // setting a blocked PIN also unblocks it.
    const unsigned maxTries = existing != m_pins.end() ? existing->second.maxTries : 3;
    m_pins[reference] = PinState{value, maxTries, maxTries, data.back()};
    MarkChanged();
    return swOk;
}

ResponseApdu CCryptoAppletCard::PinStatus(const CommandApdu& command) {
    auto found = m_pins.find(PinReference(command.p1, command.p2));
    if (found == m_pins.end())
        return swDataNotFound;
    return ResponseApdu(Bytes{found->second.state});
}

ResponseApdu CCryptoAppletCard::ReadPolicy(const CommandApdu& command) {
    const std::uint16_t reference = PinReference(command.p1, command.p2);
    Bytes form(32, 0);
    auto stored = m_policies.find(reference);
    if (stored != m_policies.end()) {
        form = stored->second;
    } else {
        // Change allowed, unlimited unblocks, 4 to 8 characters of any class.
        form[0] = 0x03;
        form[2] = 0xFF;
        form[3] = 4;
        form[4] = m_maxPinLength;
        form[6] = 0x3F;
    }
    auto pin = m_pins.find(reference);
    // The last three bytes are filled in from the card's current state, also over a stored form,
    // so whatever WritePolicy received there is not what comes back.
    form[29] = static_cast<std::uint8_t>(pin != m_pins.end() ? pin->second.maxTries : 3);
    form[30] = m_maxPinLength;
    form[31] = m_historyCapacity;
    return ResponseApdu(form);
}

ResponseApdu CCryptoAppletCard::WritePolicy(const CommandApdu& command) {
    const bool persoWrites = m_persoRules && m_verified.count(kPersoPinReference) &&
                             (PinReference(command.p1, command.p2) == kUserPinReference ||
                              PinReference(command.p1, command.p2) == kUnblockPinReference);
    if (!UserVerified() && !m_verified.count(kUnblockPinReference) && !persoWrites)
        return swSecurityNotSatisfied;
    // The full 32 bytes are required because PolicyBreach and ReadPolicy index the form without
    // looking at its size. The minimum may equal the maximum but not pass it.
    if (command.data.size() != 32 || command.data[4] > m_maxPinLength || command.data[3] > command.data[4])
        return swWrongData;
    m_policies[PinReference(command.p1, command.p2)] = command.data;
    MarkChanged();
    return swOk;
}

ResponseApdu CCryptoAppletCard::RetryCounts() const {
    auto limit = [&](std::uint16_t reference) {
        auto pin = m_pins.find(reference);
        // Each limit has to fit into half a byte, so it is capped at 15. A user limit of 3 and an
        // unblocking limit of 10 are packed as 3A below.
        return static_cast<std::uint8_t>(std::min(15u, pin != m_pins.end() ? pin->second.maxTries : 3u));
    };
    Bytes counts(18, 0);
    counts[0] = m_maxPinLength;
    counts[1] = m_historyCapacity;
    counts[2] = static_cast<std::uint8_t>(limit(kUserPinReference) << 4 | limit(kUnblockPinReference));
    counts[3] = 0x35;
    return ResponseApdu(counts);
}

// ---- secure channel ----------------------------------------------------------

ResponseApdu CCryptoAppletCard::GetChallenge(const CommandApdu& command) {
    if (command.ne != 8)
        return swWrongLength;
    // Replaces a challenge not yet used, so only the latest one can open a channel.
    m_challenge = RandomBytes(8);
    return ResponseApdu(m_challenge);
}

ResponseApdu CCryptoAppletCard::OpenChannel(const CommandApdu& command) {
    if (!m_cardKey || m_challenge.empty())
        return swConditionsNotSatisfied;
    const Bytes challenge = m_challenge;
    // Spent before anything is checked, so each attempt, good or bad, needs a fresh challenge.
    m_challenge.clear();
    std::optional<Bytes> block = command.data.size() == m_cardKey->n.size() ? RsaPrivate(*m_cardKey, command.data)
                                                                            : std::nullopt;
    // 00 02 nonzero padding 00 message
    if (!block || (*block)[0] != 0x00 || (*block)[1] != 0x02)
        return swWrongData;
    // The first zero byte after the 00 02 ends the padding. Exactly 24 bytes must follow: the 8 of
    // the challenge, then the 16 of the channel key, which therefore starts 9 bytes after the
    // separator's position.
    auto separator = std::find(block->begin() + 2, block->end(), 0x00);
    if (separator == block->end() || block->end() - separator - 1 != 24 ||
        !std::equal(challenge.begin(), challenge.end(), separator + 1))
        return swWrongData;
    // A new object replaces any open channel and brings the counter back to zero. The answer is
    // the channel number that Unprotect expects in the low bits of the class.
    m_channel = std::make_unique<Channel>();
    m_channel->key.assign(separator + 9, block->end());
    return ResponseApdu(Bytes{kChannelClass});
}

// ---- objects -----------------------------------------------------------------

ResponseApdu CCryptoAppletCard::ObjectCommand(const CommandApdu& command) {
    if (command.p1 != 0x01)
        return swWrongParameters;
    if (!UserVerified())
        return swSecurityNotSatisfied;
    std::size_t pos = 0;
    ByteTagTlv first;
    if (!ReadByteTagTlv(command.data, pos, first))
        return swWrongData;
    switch (command.p2) {
    case 0x00: {
        if (first.tag != 0xE0 || first.value.size() != 3 || first.value[0] != 0x80 || first.value[1] != 0x01)
            return swWrongData;
        // Bit 40 is ignored, so 61 is taken as 21, which is kind 33.
        const int kind = first.value[2] & ~0x40;
        if (!(kind >= 1 && kind <= 4) && !(kind >= 33 && kind <= 35))
            return 0x6A02;
        // The handle is 4B and a running number. The next number is stored in the image, so
        // counting goes on from there after a restore.
        Bytes handle = {0x4B, static_cast<std::uint8_t>(m_nextHandle++)};
        m_secretKeys[handle] = SecretKey{kind, {}};
        MarkChanged();
        return ResponseApdu(handle);
    }
    case 0x01:
    case 0x03: {
        // An element of another tag is treated like an unknown handle, and both end in the same
        // answer.
        auto key = first.tag == 0xC0 ? m_secretKeys.find(first.value) : m_secretKeys.end();
        if (key == m_secretKeys.end())
            return swDataNotFound;
        if (command.p2 == 0x01) {
            m_secretKeys.erase(key);
        } else {
            // Only kinds 33 to 35 can be generated on the card, with 8, 16 and 24 random bytes;
            // the lower kinds get their value through case 02.
            if (key->second.kind < 33)
                return swConditionsNotSatisfied;
            key->second.value = RandomBytes(static_cast<std::size_t>(8 * (key->second.kind - 32)));
        }
        MarkChanged();
        return swOk;
    }
    case 0x02: {
        auto key = first.tag == 0xC0 ? m_secretKeys.find(first.value) : m_secretKeys.end();
        // Unwrapping into a key slot is not part of the simulated applet.
        if (key == m_secretKeys.end())
            return first.tag == 0xC0 && first.value.size() == 2 ? ResponseApdu(swFunctionNotSupported)
                                                                : ResponseApdu(swDataNotFound);
        ByteTagTlv value;
        // Reads on from where the first element ended, so the handle must come before the value.
        if (!ReadByteTagTlv(command.data, pos, value) || value.tag != 0xE8)
            return swWrongData;
        key->second.value = value.value;
        MarkChanged();
        return swOk;
    }
    default: return swWrongParameters;
    }
}

ResponseApdu CCryptoAppletCard::ReadValue(const CommandApdu& command) {
    if (command.p1 != 0x01 || command.p2 != 0x04)
        return swWrongParameters;
    std::size_t pos = 0;
    ByteTagTlv object, wanted;
    // The order of the tests matters: the object is read first and moves pos on to the wanted
    // value. The object names the slot by size and number.
    if (!ReadByteTagTlv(command.data, pos, object) || object.tag != 0xC0 || !ReadByteTagTlv(command.data, pos, wanted))
        return swWrongData;
    if (wanted.tag != 0xE8 || wanted.value.size() != 2 || object.value.size() != 2)
        return swFunctionNotSupported;
    Slot* slot = UsedSlot(object.value[0], object.value[1]);
    if (!slot || !slot->HasKey())
        return swDataNotFound;
    if (wanted.value[0] == 0x81)
        return ResponseApdu(slot->key.n);
    if (wanted.value[0] == 0x82 && !slot->key.e.empty())
        return ResponseApdu(slot->key.e);
    return swDataNotFound;
}

// ---- image -------------------------------------------------------------------

void CCryptoAppletCard::StoreLines(std::vector<CImageLine>& lines) const {
    lines.push_back(CImageLine("applet")
                        .Set("version", Hex4(m_version))
                        .SetNumber("aid", m_byAid)
                        .SetNumber("maxpin", m_maxPinLength)
                        .SetNumber("history", m_historyCapacity)
                        .SetNumber("next", m_nextHandle));
    // Written only when set; RestoreLines takes a missing attribute as off.
    if (m_persoRules)
        lines.back().SetNumber("perso", 1);
    for (const auto& [id, content] : m_files)
        lines.push_back(CImageLine("file", {Hex4(id)}).SetHex("data", content));
    for (int k = 1; k <= 4; ++k) {
        lines.push_back(CImageLine("slots", {std::to_string(k)}).SetNumber("count", m_slotCounts[k - 1u]));
        for (const auto& [number, slot] : m_slots[k - 1u])
            lines.push_back(KeyLine(CImageLine("slot", {std::to_string(k), std::to_string(number)}), slot.key)
                                .SetNumber("flags", slot.flags)
                                .SetNumber("access", slot.access)
                                .SetNumber("zone", slot.zone));
    }
    // The tries left are stored along with the value, so neither a blocked PIN nor a partly used
    // count is forgotten.
    for (const auto& [reference, pin] : m_pins)
        lines.push_back(CImageLine("pin", {Hex4(reference)})
                            .SetHex("value", pin.value)
                            .SetNumber("tries", pin.tries)
                            .SetNumber("max", pin.maxTries)
                            .SetNumber("state", pin.state));
    for (const auto& [reference, form] : m_policies)
        lines.push_back(CImageLine("policy", {Hex4(reference)}).SetHex("form", form));
    if (m_cardKey)
        lines.push_back(KeyLine(CImageLine("cardkey"), *m_cardKey));
    for (const auto& [handle, key] : m_secretKeys)
        lines.push_back(CImageLine("secret", {ToHex(handle)}).SetNumber("kind", static_cast<unsigned long>(key.kind))
                            .SetHex("value", key.value));
    // A version of zero means that the card has no store, and then no line for it is written.
    if (m_storeVersion) {
        lines.push_back(CImageLine("store").Set("version", Hex4(m_storeVersion)).SetNumber("forms", m_storeForms));
        for (const auto& [id, content] : m_storeFiles)
            lines.push_back(CImageLine("storefile", {Hex4(id)}).SetHex("data", content));
    }
}

void CCryptoAppletCard::RestoreLines(const std::vector<CImageLine>& lines) {
    // Everything lasting is cleared first, so the image replaces the card's content and does not
    // mix with it. The session state that OnReset clears is not touched here.
    m_files.clear();
    for (auto& slots : m_slots)
        slots.clear();
    m_slotCounts.fill(0);
    m_pins.clear();
    m_policies.clear();
    m_cardKey.reset();
    m_secretKeys.clear();
    m_storeVersion = 0;
    m_storeForms = kStoreSelectBoth;
    m_storeFiles.clear();
    // Parses one argument. Trailing characters and values above the maximum fail like text that is
    // no number, and the code after each Fail call relies on it not returning.
    auto number = [](const CImageLine& line, std::size_t arg, unsigned long max) {
        const std::string& text = line.Arg(arg);
        std::size_t used = 0;
        unsigned long value = 0;
        try {
            value = std::stoul(text, &used, 16);
        } catch (const std::exception&) {
            line.Fail("bad number " + text);
        }
        if (used != text.size() || value > max)
            line.Fail("bad number " + text);
        return value;
    };
    // No branch reads what another one has set, so the lines may come in any order.
    for (const CImageLine& line : lines) {
        const std::string& keyword = line.Keyword();
        if (keyword == "applet") {
            std::optional<Bytes> version = FromHex(line.Attr("version"));
            if (!version || version->size() != 2)
                line.Fail("bad version");
            m_version = static_cast<std::uint16_t>((*version)[0] << 8 | (*version)[1]);
            m_byAid = line.NumberAttr("aid", 1);
            m_maxPinLength = static_cast<std::uint8_t>(line.NumberAttr("maxpin", 255));
            m_historyCapacity = static_cast<std::uint8_t>(line.NumberAttr("history", 255));
            m_nextHandle = static_cast<unsigned>(line.NumberAttr("next", 255));
            m_persoRules = line.HasAttr("perso") && line.NumberAttr("perso", 1);
        } else if (keyword == "file") {
            m_files[static_cast<std::uint16_t>(number(line, 0, 0xFFFF))] = line.HexAttr("data");
        } else if (keyword == "slots") {
            m_slotCounts[number(line, 0, 4) - 1] = static_cast<unsigned>(line.NumberAttr("count", 255));
        } else if (keyword == "slot") {
            Slot& slot = m_slots.at(number(line, 0, 4) - 1)[static_cast<unsigned>(number(line, 1, 0xFF))];
            slot.key = KeyOf(line);
            slot.flags = static_cast<std::uint8_t>(line.NumberAttr("flags", 255));
            slot.access = static_cast<std::uint8_t>(line.NumberAttr("access", 255));
            slot.zone = static_cast<std::uint8_t>(line.NumberAttr("zone", 255));
        } else if (keyword == "pin") {
            PinState& pin = m_pins[static_cast<std::uint16_t>(number(line, 0, 0xFFFF))];
            pin.value = line.HexAttr("value");
            pin.tries = static_cast<unsigned>(line.NumberAttr("tries", 255));
            pin.maxTries = static_cast<unsigned>(line.NumberAttr("max", 255));
            pin.state = static_cast<std::uint8_t>(line.NumberAttr("state", 255));
        } else if (keyword == "policy") {
            Bytes form = line.HexAttr("form");
            // Checked here as in WritePolicy, since the policy code indexes the form up to its
            // last byte.
            if (form.size() != 32)
                line.Fail("a policy form has 32 bytes");
            m_policies[static_cast<std::uint16_t>(number(line, 0, 0xFFFF))] = form;
        } else if (keyword == "cardkey") {
            m_cardKey = std::make_unique<RsaKey>(KeyOf(line));
        } else if (keyword == "secret") {
            std::optional<Bytes> handle = FromHex(line.Arg(0));
            if (!handle)
                line.Fail("bad handle");
            m_secretKeys[*handle] = SecretKey{static_cast<int>(line.NumberAttr("kind", 255)), line.HexAttr("value")};
        } else if (keyword == "store") {
            std::optional<Bytes> version = FromHex(line.Attr("version"));
            // Zero is refused because it would mean a card without a store, against the presence
            // of this line.
            if (!version || version->size() != 2 || (!(*version)[0] && !(*version)[1]))
                line.Fail("bad version");
            m_storeVersion = static_cast<std::uint16_t>((*version)[0] << 8 | (*version)[1]);
            m_storeForms = static_cast<std::uint8_t>(line.NumberAttr("forms", kStoreSelectBoth));
        } else if (keyword == "storefile") {
            m_storeFiles[static_cast<std::uint16_t>(number(line, 0, 0xFFFF))] = line.HexAttr("data");
        } else {
            line.Fail("unknown line " + keyword);
        }
    }
}

} // namespace cardsim
