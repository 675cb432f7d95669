/*
 * Drives the card's key applet through an applet port: files, RSA key slots, secret keys, random
 * bytes and PIN objects. Operations go out as plain commands or, for private key parts,
 * unwrapping, PIN data and secret keys, through the secure channel. Initialize has to run first,
 * because it reads the applet version and sets up the channel that later calls test. The applet
 * selection is shared state: Reselect restores it, together with the current file, after something
 * else was selected, and SelectFile uses a marker to notice that. Numbers such as moduli and RSA
 * blocks are byte-reversed on their way to and from the card.
 */
#include "cci/AppletEdge.h"

#include "AppletInstructions.h"
#include "CardNumbers.h"
#include "SecureCopies.h"
#include "cci/AppletEdgePin.h"
#include "cci/Card.h"
#include "cci/CardLock.h"
#include "cci/EdgeCard.h"
#include "cci/EdgeCardHeader.h"
#include "cci/EdgeHelpers.h"
#include "cci/EdgeProbe.h"
#include "cci/Errors.h"
#include "cci/PrivateKey.h"

#include "p11/EventLog.h"
#include "scu/Strings.h"

#include <algorithm>

namespace cci {

const scu::Blob kKeyAppletAid = scu::Blob{0xA0, 0x00, 0x00, 0x01, 0x16} + scu::AsBlob("VOZEZUZIK");
// The fallback name: VerifyLogonStorePin tries kLogonStoreAid first and this one only if that
// select fails.
const scu::Blob kLogonStoreName = scu::AsBlob("RIZIVOD");
const scu::Blob kLogonStoreAid = scu::Blob{0xA0, 0x00, 0x00, 0x01, 0x16} + scu::AsBlob("RIZIVODUS");

namespace {

// Sent as P2 of insObject and insReadValue, with kObjectP1 as P1. An object is created first, and
// later commands name it by the handle the card returned, or by size index and slot for an RSA
// key.
enum ObjectCommand : std::uint8_t {
    ocCreate = 0x00,
    ocDelete = 0x01,
    ocWriteValue = 0x02,
    ocGenerate = 0x03,
    ocReadValue = 0x04,
};

constexpr std::size_t kBinaryChunk = 255;
// PrivateKeyOperation sends its input in pieces of this size and sets kMoreFollows in the slot
// byte of each piece but the last, so a slot number has to stay below 0x80.
constexpr std::size_t kKeyInputChunk = 128;
constexpr std::size_t kRandomChunk = 64;
constexpr std::uint8_t kMoreFollows = 0x80;
constexpr std::uint8_t kObjectP1 = 0x01;

// Runs the action and turns a card status error into one of this library's exceptions. The catch
// branch returns no value, so ThrowFromAppletStatusWord must not return. Other exception types
// pass through unchanged.
template <class Action> auto Translated(Action action) -> decltype(action()) {
    try {
        return action();
    } catch (const iop::CSmartCard::Exception& error) {
        ThrowFromAppletStatusWord(error);
    }
}

// C0 { object }
scu::SecureBytes ObjectElement(const scu::Blob& object) { return ToSecure(MakeTlvFromBytes(0xC0, object)); }

// E8 { tag 00 }: the element of an object that a value read asks for.
scu::SecureBytes WantedElement(std::uint8_t tag) { return {0xE8, 0x02, tag, 0x00}; }

// E0 { 80 01 (kind OR 40) }
scu::SecureBytes CreateTemplate(int kind) {
    return ToSecure(MakeTlvFromBytes(0xE0, MakeTlvByte(0x80, static_cast<std::uint8_t>(kind | 0x40))));
}

// The card's codes are not the KeyAccessType values: atKeyPin is 3 in the library but 2 on the
// card. A value outside the enum is refused before a command is built.
std::uint8_t AccessCode(int accessType) {
    switch (accessType) {
    case 0: return 0x00;
    case 1: return 0x01;
    case 3: return 0x02;
    default: throw Exception(ccInvalidArgument);
    }
}

// Zones 3 and 4 share one card code, so the zone cannot be told back from the code.
std::uint8_t ZoneCode(int zone) {
    switch (zone) {
    case 1: return 0x01;
    case 2: return 0x06;
    case 3:
    case 4: return 0x04;
    default: throw Exception(ccBadObjectKind);
    }
}

// Exactly two bytes, high byte first: 01 01 becomes 0x0101. Both versions and file sizes are read
// this way.
std::uint16_t BigEndian16(const scu::SecureBytes& bytes) {
    if (bytes.size() != 2)
        throw Exception(ccBadLength);
    return static_cast<std::uint16_t>(bytes[0] << 8 | bytes[1]);
}

CRsaPublicKeyValue PublicValue(const scu::SecureBytes& modulus, const unsigned char* exponent,
                               std::size_t exponentLength) {
    CRsaPublicKeyValue value;
    value.Assign(modulus.data(), modulus.size(), exponent, exponentLength);
    return value;
}

} // namespace

// The marker is read through the member m_port, since the parameter is already moved from; m_port
// therefore has to be declared before m_selectMarker in the class.
CAppletEdge::CAppletEdge(CEdgeCard* card, int edgeType, std::unique_ptr<CAppletPort> port)
    : CCardEdge(card), m_edgeType(edgeType), m_port(std::move(port)),
      m_selectMarker(m_port->Marker(iop::mtSelection)) {}

CAppletEdge::~CAppletEdge() = default;

const scu::Blob& CAppletEdge::AppletAid() const { return m_edgeType == etAppletByAid ? kAppletAid : kAppletName; }

// SelectAidEx returning true with a file in use means that file has to be selected again, after
// which the marker is renewed so that SelectFile can trust its record. The port lock keeps other
// traffic from coming between the two selects.
void CAppletEdge::Reselect() {
    Translated([&] {
        CPortLock lock(*m_port);
        if (m_port->SelectAidEx(AppletAid()) && m_fileSelected) {
            SendSelect(m_selectedFile);
            m_selectMarker = m_port->Marker(iop::mtSelection);
        }
    });
}

// Does not select the applet itself; the command goes to whatever is selected. VerifyLogonStorePin
// relies on this to talk to another applet.
scu::SecureBytes CAppletEdge::SendPlain(std::uint8_t ins, std::uint8_t p1, std::uint8_t p2,
                                        const scu::SecureBytes& data, std::uint16_t le) {
    return Translated([&] { return m_port->Send(0xC0, ins, p1, p2, data.data(), data.size(), le); });
}

scu::SecureBytes CAppletEdge::SendSecure(std::uint8_t ins, std::uint8_t p1, std::uint8_t p2,
                                         const scu::SecureBytes& data, std::uint16_t le) {
    // Never plain where the applet speaks the secure channel.
    if (!m_channel || (m_version >= avSecureChannel && !m_cardKeyLoaded))
        throw Exception(ccBadCommand);
    // Before avSecureChannel, Initialize loads no card key, and SendApdu then sends the command
    // plain although secure is asked for. Callers can thus use this one path for old and new
    // applets.
    return Translated([&] { return m_channel->SendApdu(true, ins, p1, p2, data, le); });
}

// Sends the file ID high byte first. Status errors are left untranslated here, so the callers wrap
// the call in Translated. The temporary Blob lives until Send returns, which keeps the pointer
// valid.
void CAppletEdge::SendSelect(std::uint16_t fileId) {
    m_port->Send(0xC0, insSelect, 0, 0, scu::Blob{static_cast<unsigned char>(fileId >> 8),
                                                  static_cast<unsigned char>(fileId)}
                                            .data(),
                 2, 0);
}

// Reads the version, creates the channel once, then tries to load the card key. The port lock is
// held throughout because another applet is selected for a while. A version whose high byte is
// above 1, or a reply that is not two bytes, is refused.
void CAppletEdge::Initialize() {
    CPortLock lock(*m_port);
    Reselect();
    scu::SecureBytes version = SendPlain(insVersion, 0, 0, {}, 2);
    if (version.size() != 2 || version[0] > 1)
        throw Exception(ccUnrecognizedCard);
    m_version = BigEndian16(version);
    if (!m_channel)
        m_channel = std::make_unique<CSecureChannel>(*m_port);
    m_cardKeyLoaded = false;
    if (m_version < avSecureChannel)
        return;
    // A failure here does not stop initialization: m_cardKeyLoaded stays false, plain commands go
    // on working, and SendSecure raises ccBadCommand.
    try {
        m_port->SelectAid(kKeyAppletAid);
        m_cardKeyLoaded = m_channel->LoadCardKey();
    } catch (const scu::Exception&) {
    }
    if (!m_cardKeyLoaded)
        ReportMissingCardKey();
    // Loading the key left the key applet selected, so the edge's own applet has to come back
    // before the next command.
    Reselect();
}

// Returns false only when the logon store can be selected under neither name. Once it is selected,
// a refused PIN or an odd version raises an exception, and true means that the card accepted the
// PIN.
bool CAppletEdge::VerifyLogonStorePin(const scu::SecureBytes& pin) {
    CPortLock lock(*m_port);
    bool selected = false;
    for (const scu::Blob* aid : {&kLogonStoreAid, &kLogonStoreName}) {
        try {
            m_port->SelectAid(*aid);
            selected = true;
            break;
        } catch (const iop::CSmartCard::Exception&) {
            // Not on the card under this AID.
        }
    }
    if (!selected)
        return false;
    // Nothing from here on may call Reselect, which would move the selection back to the edge's
    // own applet and send the PIN there. The next ordinary operation that reselects restores it.
    const scu::SecureBytes version = SendPlain(insVersion, 0, 0, {}, 2);
    if (version.size() != 2 || version[0] > 1)
        throw Exception(ccUnrecognizedCard);
    if (BigEndian16(version) <= kLogonStorePlainPinVersion) {
        SendPlain(insVerify, 0x00, 0x01, pin, 0);
        return true;
    }
    // The card's one channel: a second channel key would leave this edge's stale.
    if (!m_channel || !m_cardKeyLoaded)
        throw Exception(ccBadCommand);
    Translated([&] { return m_channel->SendApdu(true, insVerify, 0x00, 0x01, pin, 0); });
    return true;
}

// Finds the applet edge behind a card handle. A null handle, another card class or another edge
// type gives false before the lock is taken, so the caller can treat the logon store as absent.
bool VerifyLogonStorePin(const CCardHandle& card, const scu::SecureBytes& pin) {
    auto* edgeCard = dynamic_cast<CEdgeCard*>(card.get());
    auto* edge = edgeCard ? dynamic_cast<CAppletEdge*>(&edgeCard->Edge()) : nullptr;
    if (!edge)
        return false;
    CCardLock lock(card);
    return edge->VerifyLogonStorePin(pin);
}

void CAppletEdge::ReportMissingCardKey() {
    CEventLog log;
    log.Report(kErrorSeverity, kCardKeyEvent, scu::AsBlob("secure channel without a card key"));
}

// Forgets the current file, so the next SelectFile sends a select even for the same file ID, and
// Reselect restores no file before then.
void CAppletEdge::OnFirstLock() { m_fileSelected = false; }

void CAppletEdge::SelectFile(std::uint16_t fileId) {
    iop::CMarker marker = m_port->Marker(iop::mtSelection);
    // The select is skipped only if the file is the recorded one and the selection marker has not
    // moved since it was recorded.
    if (m_fileSelected && m_selectedFile == fileId && marker == m_selectMarker)
        return;
    CPortLock lock(*m_port);
    // Cleared before Reselect, which would otherwise first select the old file again. If the new
    // select fails, no file is left on record.
    m_fileSelected = false;
    Reselect();
    Translated([&] { SendSelect(fileId); });
    m_selectedFile = fileId;
    m_fileSelected = true;
    m_selectMarker = m_port->Marker(iop::mtSelection);
}

std::uint16_t CAppletEdge::FileSize(std::uint16_t fileId) {
    Reselect();
    return BigEndian16(SendPlain(insFileSize, 0, 0,
                                 {static_cast<unsigned char>(fileId >> 8), static_cast<unsigned char>(fileId)}, 2));
}

// Reads from the current file, so SelectFile comes first. The position goes into P1 and P2: 600
// bytes from offset 0x0010 are read as 255 at 0x0010, 255 at 0x010F and 90 at 0x020E. A part of
// the wrong length raises ccBadLength, and length 0 gives an empty result.
scu::Blob CAppletEdge::ReadBinary(std::uint16_t offset, std::uint16_t length) {
    Reselect();
    scu::Blob bytes;
    for (std::size_t done = 0; done < length;) {
        const std::size_t at = offset + done;
        const auto part = static_cast<std::uint16_t>(std::min<std::size_t>(kBinaryChunk, length - done));
        scu::SecureBytes answer =
            SendPlain(insRead, static_cast<std::uint8_t>(at >> 8), static_cast<std::uint8_t>(at), {}, part);
        if (answer.size() != part)
            throw Exception(ccBadLength);
        bytes += ToBlob(answer);
        done += part;
    }
    return bytes;
}

void CAppletEdge::WriteBinary(std::uint16_t offset, const scu::Blob& bytes) {
    // The content marker moves before the first part is written, so a write that fails half way
    // still counts as a change.
    m_port->UpdateMarker(iop::mtContent);
    Reselect();
    for (std::size_t done = 0; done < bytes.size();) {
        const std::size_t at = offset + done;
        const std::size_t part = std::min(kBinaryChunk, bytes.size() - done);
        SendPlain(insWrite, static_cast<std::uint8_t>(at >> 8), static_cast<std::uint8_t>(at),
                  scu::SecureBytes(bytes.data() + done, part), 0);
        done += part;
    }
}

std::uint8_t CAppletEdge::AllocateKeySlot(int sizeIndex, int zone, int accessType, bool userConsent,
                                          bool mayDecipher, bool maySign) {
    // The first applet does not choose slots itself; the card header keeps track of them. It
    // offers user-login keys in zone 2 only, and the consent and usage arguments are not looked
    // at.
    if (m_version == avFirst) {
        if (accessType != atUserLogin || zone != 2)
            throw Exception(ccNotSupported);
        return Header().AllocateKeySlot(sizeIndex);
    }
    // Signing and deciphering without consent give 0x03 | 0x04 | 0x01 = 0x07. Signing alone with
    // consent gives 0x84 from avConsentFlag on and 0x04 before it.
    std::uint8_t flags = (mayDecipher ? 0x03 : 0x00) | (maySign ? 0x04 : 0x00);
    if (!userConsent)
        flags |= 0x01;
    else if (m_version >= avConsentFlag)
        flags |= 0x80;
    scu::SecureBytes data = {flags, AccessCode(accessType), ZoneCode(zone), 0, 0, 0, 0, 0};
    m_port->UpdateMarker(iop::mtContent);
    Reselect();
    scu::SecureBytes slot = SendPlain(insAllocateSlot, static_cast<std::uint8_t>(sizeIndex), 0, data, 1);
    if (slot.size() != 1)
        throw Exception(ccBadLength);
    return slot[0];
}

void CAppletEdge::FreeKeySlot(int sizeIndex, std::uint8_t slot) {
    if (m_version == avFirst)
        return Header().FreeKeySlot(sizeIndex, slot);
    m_port->UpdateMarker(iop::mtContent);
    SendPlain(insFreeSlot, static_cast<std::uint8_t>(sizeIndex), slot, {0x00}, 0);
}

scu::SecureBytes CAppletEdge::PrivateKeyOperationEx(int, std::uint8_t, const scu::SecureBytes&,
                                                    const CRsaPublicKeyValue&) {
    throw Exception(ccNotSupported);
}

// The raw RSA operation on one full block; shorter input is refused, not padded. P1 holds the slot
// and P2 the size index, the other way round from Sign and GenerateKeyPair.
scu::SecureBytes CAppletEdge::PrivateKeyOperation(int sizeIndex, std::uint8_t slot, const scu::SecureBytes& data) {
    const std::size_t length = KeyLength(sizeIndex);
    if (data.size() != length)
        throw Exception(ccBadLength);
    scu::SecureBytes input = scu::Reversed(data);
    Reselect();
    std::size_t done = 0;
    // The test is "more than one piece left", so the last piece is never empty and is the one that
    // asks for the result. A 256-byte block goes as 128 with kMoreFollows and 128 without; a
    // 128-byte block skips the loop.
    for (; length - done > kKeyInputChunk; done += kKeyInputChunk)
        SendPlain(insPrivateKey, slot | kMoreFollows, static_cast<std::uint8_t>(sizeIndex),
                  input.substr(done, kKeyInputChunk), 0);
    scu::SecureBytes result = SendPlain(insPrivateKey, slot, static_cast<std::uint8_t>(sizeIndex),
                                        input.substr(done), static_cast<std::uint16_t>(length));
    return scu::Reversed(result);
}

scu::Blob CAppletEdge::SignEx(int, std::uint8_t, const scu::Blob&, const CRsaPublicKeyValue&) {
    throw Exception(ccNotSupported);
}

// Unlike PrivateKeyOperation, this takes data shorter than the modulus and sends it in a single
// command. The first applet goes through the base class instead.
scu::Blob CAppletEdge::Sign(int sizeIndex, std::uint8_t slot, const scu::Blob& data) {
    if (m_version == avFirst)
        return CCardEdge::Sign(sizeIndex, slot, data);
    const std::size_t length = KeyLength(sizeIndex);
    if (data.size() > length)
        throw Exception(ccBadLength);
    Reselect();
    scu::SecureBytes signature = SendPlain(insSign, static_cast<std::uint8_t>(sizeIndex), slot,
                                           scu::Reversed(ToSecure(data)), static_cast<std::uint16_t>(length));
    return ToBlob(scu::Reversed(signature));
}

void CAppletEdge::WritePrivateKey(const CRsaPrivateKeyValue& key, std::uint8_t slot) {
    CRsaPrivateKeyValue value = key;
    if (!value.IsValid())
        throw Exception(ccInvalidArgument);
    // The two primes are taken as equally long, so twice the first gives the modulus length:
    // 64-byte primes mean a 128-byte modulus.
    const auto sizeIndex = static_cast<std::uint8_t>(KeySizeIndex(2 * value.Prime1.size()));
    m_port->UpdateMarker(iop::mtContent);
    Reselect();
    // The header names the size and slot; the parts after it carry neither, so the card knows them
    // only by their order. The sequence must stay unbroken, and the single 00 part comes last.
    SendSecure(insKeyHeader, sizeIndex, slot, {0x01, 0x00, 0x00, 0x00}, 0);
    for (const scu::SecureBytes* part :
         {&value.Prime1, &value.Prime2, &value.Coefficient, &value.Exponent1, &value.Exponent2})
        SendSecure(insKeyPart, 0, 0, scu::Reversed(*part), 0);
    SendSecure(insKeyPart, 0, 0, {0x00}, 0);
}

// The card unwraps the key itself, so the host never sees the private parts. The size index and
// slot serve as the object's name, and the format picks the tag of the wrapped data: 1 gives C2, 2
// gives C3.
CRsaPublicKeyValue CAppletEdge::UnwrapPrivateKey(const scu::Blob& wrapped, int format, int sizeIndex,
                                                 std::uint8_t slot, const scu::Blob& wrappingKey, int mode,
                                                 const scu::Blob& iv) {
    if (format != 1 && format != 2)
        throw Exception(ccInvalidArgument);
    const scu::Blob key = {static_cast<unsigned char>(sizeIndex), slot};
    scu::SecureBytes data = ObjectElement(key);
    data.append(ToSecure(MakeKeyTemplate(iv, wrappingKey, mode)));
    data.append(ToSecure(MakeTlvFromBytes(format == 1 ? 0xC2 : 0xC3, wrapped)));
    m_port->UpdateMarker(iop::mtContent);
    Reselect();
    SendSecure(insObject, kObjectP1, ocWriteValue, data, 0);
    // The public value is not known to the host after unwrapping, so modulus (81) and exponent
    // (82) are read back from the new key.
    auto read = [&](std::uint8_t tag) {
        scu::SecureBytes request = ObjectElement(key);
        request.append(WantedElement(tag));
        return scu::Reversed(SendSecure(insReadValue, kObjectP1, ocReadValue, request, 256));
    };
    scu::SecureBytes modulus = read(0x81);
    scu::SecureBytes exponent = read(0x82);
    return PublicValue(modulus, exponent.data(), exponent.size());
}

void CAppletEdge::ClearPrivateKey(int, std::uint8_t) { throw Exception(ccNotSupported); }

void CAppletEdge::WritePublicKey(const CRsaPublicKeyValue&, std::uint8_t) {}

CRsaPublicKeyValue CAppletEdge::GenerateKeyPair(const scu::Blob& publicExponent, std::uint8_t slot, int sizeIndex,
                                                bool) {
    // The exponent is sent in a fixed four-byte field. The value returned combines the modulus
    // from the card with the caller's own exponent bytes.
    if (publicExponent.size() > 4)
        throw Exception(ccBadLength);
    const std::size_t length = KeyLength(sizeIndex);
    scu::SecureBytes exponent(4, 0);
    ReverseCopy(publicExponent.data(), exponent.data() + 4 - publicExponent.size(), publicExponent.size());
    Reselect();
    scu::SecureBytes modulus = SendPlain(insGenerate, static_cast<std::uint8_t>(sizeIndex), slot, exponent,
                                         static_cast<std::uint16_t>(length));
    m_port->UpdateMarker(iop::mtContent);
    return PublicValue(scu::Reversed(modulus), publicExponent.data(), publicExponent.size());
}

// Maps types 0, 1 and 2 to the user, second and unblock PIN: the references 2 and 3 are swapped
// against the type order. The object starts with a count of 0, so the caller should put it in a
// handle at once.
CPin* CAppletEdge::MakePin(int type) {
    static constexpr std::uint8_t kReferences[] = {0x01, 0x03, 0x02};
    if (type < 0 || type > 2)
        throw Exception(ccBadIndex);
    return new CAppletEdgePin(OwnerCard(), *this, 0x00, kReferences[type]);
}

// Bit 0x40 in P1 marks a key's own PIN: size index 2 gives 0x42, with the slot in P2.
// CAppletEdgePin refuses this on the first applet.
CPin* CAppletEdge::MakeKeyPin(int sizeIndex, std::uint8_t slot) {
    return new CAppletEdgePin(OwnerCard(), *this, static_cast<std::uint8_t>(sizeIndex | 0x40), slot);
}

void CAppletEdge::Logout() {
    Reselect();
    SendPlain(insLogout, 0, 0, {0x00}, 0);
}

// Asks for at most 64 bytes at a time, so 100 bytes take 64 and then 36. A longer answer is cut to
// the part asked for, and a shorter one just leads to another round.
scu::Blob CAppletEdge::GenerateRandom(std::size_t count) {
    Reselect();
    scu::Blob bytes;
    while (bytes.size() < count) {
        const auto part = static_cast<std::uint16_t>(std::min(kRandomChunk, count - bytes.size()));
        scu::SecureBytes random = SendPlain(insRandom, 0, 0, {}, part);
        // An empty answer would make no progress and keep the loop going for ever.
        if (random.empty())
            throw Exception(ccBadLength);
        bytes += ToBlob(random.substr(0, part));
    }
    return bytes;
}

bool CAppletEdge::ContainersAvailable() { return true; }

// The same conditions that let SendSecure use the channel, and Initialize sets both.
bool CAppletEdge::SupportsSecretKeys() { return m_version >= avSecureChannel && m_cardKeyLoaded; }

// Takes two commands: the first creates an empty object and returns its handle, the second has the
// card fill it, so the key value never leaves the card. The length from KeyLength is unused; the
// call can only reject a kind.
scu::Blob CAppletEdge::GenerateSecretKey(int kind) {
    KeyLength(kind);
    scu::Blob handle = ToBlob(SendSecure(insObject, kObjectP1, ocCreate, CreateTemplate(kind), 256));
    SendSecure(insObject, kObjectP1, ocGenerate, ObjectElement(handle), 0);
    return handle;
}

// Stores an RSA public key as a secret-key object, its kind being the size index of the modulus.
// Both numbers are reversed, as in the other key commands.
scu::Blob CAppletEdge::ImportSecretKey(const CRsaPublicKeyValue& key) {
    const int kind = KeySizeIndex(key.Modulus.size());
    Reselect();
    scu::Blob handle = ToBlob(SendSecure(insObject, kObjectP1, ocCreate, CreateTemplate(kind), 256));
    scu::Blob value = MakeTlvFromBytes(0x81, scu::Reversed(key.Modulus)) +
                      MakeTlvFromBytes(0x82, scu::Reversed(key.PublicExponent));
    scu::SecureBytes data = ObjectElement(handle);
    data.append(ToSecure(MakeTlvFromBytes(0xE8, value)));
    SendSecure(insObject, kObjectP1, ocWriteValue, data, 0);
    return handle;
}

// The handle names the object being read, while the other handle goes into the key template with
// the mode and IV, the place UnwrapPrivateKey gives to its wrapping key. Only flag false is
// accepted, and a request of 256 bytes or more is refused before anything is sent.
scu::Blob CAppletEdge::SecretKeyCrypt(bool flag, const scu::Blob& handle, const scu::Blob& otherHandle, int mode,
                                      const scu::Blob& iv) {
    if (flag)
        throw Exception(ccInvalidArgument);
    scu::Blob data = MakeTlvFromBytes(0xC0, handle) + MakeKeyTemplate(iv, otherHandle, mode) +
                     scu::Blob{0xF0, 0x02, 0x82, 0x00};
    if (data.size() >= 256)
        throw Exception(ccBadCommand);
    Reselect();
    return ToBlob(SendSecure(insReadValue, kObjectP1, ocReadValue, ToSecure(data), 256));
}

void CAppletEdge::ReleaseSecretKey(const scu::Blob& handle) {
    Reselect();
    SendSecure(insObject, kObjectP1, ocDelete, ObjectElement(handle), 0);
}

CEdgeCardHeader& CAppletEdge::Header() { return Card()->Header(); }

CCardHandle CAppletEdge::OwnerCard() { return CCardHandle(Card()); }

// An edge needs a real smart card behind it, because the port is built on that card object.
std::unique_ptr<CCardEdge> MakeAppletEdge(CEdgeCard& card, int edgeType) {
    if (!card.SmartCard())
        throw Exception(ccNotSupported);
    return std::make_unique<CAppletEdge>(&card, edgeType, std::make_unique<CSmartCardPort>(*card.SmartCard()));
}

} // namespace cci
