/*
 * Protects commands and checks responses with data objects for plain or encrypted data, length,
 * status and MAC. Wrap and Unwrap share the session keys and one send sequence counter, which
 * moves forward before each MAC in either direction. Both sides therefore have to process messages
 * in the same order, and the keys and the counter must be set before the first MAC.
 */
#include "iso/SymmetricSecureMessaging.h"

#include "iso/Errors.h"
#include "iso/Tlv.h"

#include "pki/Digest.h"

#include <optional>

namespace iso {

using Bytes = CSymmetricSecureMessaging::Bytes;

namespace {

constexpr std::size_t kCounterLength = 8;
constexpr std::size_t kSessionKeyLength = 16;
constexpr unsigned char kPaddingIndicator = 0x01;
constexpr int kTagPlain = 0x80;
constexpr int kTagCryptogram = 0x86;
constexpr int kTagLe = 0x96;
constexpr int kTagStatus = 0x99;
constexpr int kTagMac = 0x8E;

// Hashes the secret followed by the counter as four bytes, high byte first. SHA-1 gives 20 bytes,
// of which the first 16 form the key.
Bytes DeriveKey(const Bytes& sharedSecret, unsigned char counter)
{
    pki::CDigest digest(pki::CDigest::kSha1);
    digest.Update(sharedSecret);
    digest.Update(Bytes{0x00, 0x00, 0x00, counter});
    return digest.Digest().substr(0, kSessionKeyLength);
}

Bytes EncodeLe(int le)
{
    if (le < 0 || le > 65536)
        throw Exception(ccInvalidParameter);
    // 256 becomes 00 through the cast, and 65536 becomes 00 00; 257 is the first value to need two
    // bytes, 01 01.
    if (le <= 256)
        return Bytes{static_cast<unsigned char>(le)};
    return Bytes{static_cast<unsigned char>(le >> 8), static_cast<unsigned char>(le)};
}

} // namespace

void CSymmetricSecureMessaging::SetHostIdentifier(const Bytes& identifier)
{
    if (identifier.size() < 8)
        throw Exception(ccInvalidParameter);
    m_keys.hostIdentifier = identifier;
}

void CSymmetricSecureMessaging::SetSendSequenceCounter(const Bytes& counter)
{
    if (counter.size() != kCounterLength)
        throw Exception(ccInvalidParameter);
    m_keys.sendSequenceCounter = counter;
}

void CSymmetricSecureMessaging::IncrementCounter()
{
    Bytes& counter = m_keys.sendSequenceCounter;
    // Counts up from the last byte and carries only while a byte wraps to 0: 00 FF becomes 01 00.
    // All FF wraps around to all zeros.
    for (std::size_t i = counter.size(); i-- > 0;)
        if (++counter[i] != 0)
            break;
}

void CSymmetricSecureMessaging::DeriveSessionKeys(const Bytes& sharedSecret)
{
    m_keys.encryption.SetKey(DeriveKey(sharedSecret, 1));
    m_keys.mac.SetKey(DeriveKey(sharedSecret, 2));
}

// The counter advances even if the caller then finds a mismatch. Its encrypted value serves as the
// initial vector, which binds each MAC to its place in the sequence.
Bytes CSymmetricSecureMessaging::NextMac(const Bytes& input)
{
    IncrementCounter();
    Bytes icv = m_keys.mac.EncryptBlock(m_keys.sendSequenceCounter, true);
    return m_keys.mac.Mac(icv, input);
}

CCommandAPDU CSymmetricSecureMessaging::Wrap(const CCommandAPDU& command, int le)
{
    int level = m_keys.level;
    if (!(level & (kCommandMac | kCommandEncrypted)))
        return command;
    // The flag is merged into the tags as their lowest bit, 80 becoming 81, so this relies on
    // kCommandMac being 1.
    int odd = level & kCommandMac;

    Bytes objects;
    if (!command.Data().empty()) {
        if (level & kCommandEncrypted) {
            Bytes value{kPaddingIndicator};
            value.append(m_keys.encryption.Encrypt(command.Data(), pki::kModeCbc,
                                                   pki::kPaddingIso9797));
            objects.append(CTlv(kTagCryptogram | odd, value).Encode());
        } else {
            objects.append(CTlv(kTagPlain | odd, command.Data()).Encode());
        }
    }
    if (le != 0)
        objects.append(CTlv(kTagLe | odd, EncodeLe(le)).Encode());

    if (odd) {
        Bytes input;
        // Four header bytes are padded to a full block of 8, so the data objects start on a block
        // boundary.
        if (level & kHeaderAuthenticated)
            input = Bytes{command.CLA(), command.INS(), command.P1(), command.P2(),
                          0x80, 0x00, 0x00, 0x00};
        input.append(objects);
        objects.append(CTlv(kTagMac, NextMac(input)).Encode());
    }
    CCommandAPDU wrapped(command.CLA(), command.INS(), command.P1(), command.P2(), objects);
    return wrapped;
}

CResponseAPDU CSymmetricSecureMessaging::Unwrap(const CResponseAPDU& response)
{
    std::vector<CTlv> objects = CTlv::ParseList(response.Data());
    Bytes macInput;
    std::optional<Bytes> plain;
    std::optional<Bytes> cryptogram;
    bool macChecked = false;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        const CTlv& object = objects[i];
        int tag = object.Tag();
        const Bytes& value = object.Value();
        if ((tag | 1) == (kTagCryptogram | 1)) {
            // At least the padding indicator and one 8-byte block must be there.
            if (value.size() < 9 || value[0] != kPaddingIndicator)
                throw Exception(ccBadData);
            cryptogram = value.substr(1);
            // Plain and encrypted data replace each other, so the last such object decides the
            // result.
            plain.reset();
        } else if ((tag | 1) == (kTagPlain | 1)) {
            plain = value;
            cryptogram.reset();
        } else if (tag == kTagStatus) {
            if (value.size() != 2 || ((value[0] << 8) | value[1]) != response.Status())
                throw Exception(ccSecureMessagingError);
        } else if (tag == kTagMac) {
            // macInput holds the odd-tagged objects seen so far, status included, so the check
            // depends on the order in the response.
            if (NextMac(macInput) != value)
                throw Exception(ccSecureMessagingError);
            if (i + 1 != objects.size())
                throw Exception(ccBadData);
            macChecked = true;
        }
        if (tag & 1)
            macInput.append(object.Encode());
    }
    // Stripping the MAC object from a response must not bypass the check when the level asks for
    // one.
    if ((m_keys.level & kCommandMac) && !macChecked)
        throw Exception(ccSecureMessagingError);

    CResponseAPDU result(response.Status());
    // Decryption waits until the loop is done, so a MAC mismatch throws before any data is
    // decrypted.
    if (cryptogram)
        result.SetData(m_keys.encryption.Decrypt(*cryptogram, pki::kModeCbc,
                                                 pki::kPaddingIso9797));
    else if (plain)
        result.SetData(*plain);
    return result;
}

} // namespace iso
