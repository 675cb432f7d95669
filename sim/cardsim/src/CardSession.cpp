/*
 * Protects one card session: Start derives two keys from the shared secret and sets a send
 * counter, Unwrap checks and opens an incoming command in place, and Wrap protects the answer.
 * Unwrap and Wrap draw on the same counter through NextMac, so they must run in the order of the
 * messages or the MACs stop matching the host's. A new counter or level is parked by
 * ChangeAfterAnswer and comes into force with ApplyChange, which belongs after Wrap, so that the
 * answer still goes out under the old state.
 */
#include "CardSession.h"

#include "BerTlv.h"
#include "ByteStrings.h"
#include "TripleDes.h"

#include <openssl/evp.h>

#include <memory>
#include <stdexcept>

namespace cardsim {
namespace {

constexpr std::uint8_t kClaHeaderAuthenticated = 0x04;
constexpr std::uint8_t kPaddingIndicator = 0x01;
constexpr std::uint32_t kTagPlain = 0x80;
constexpr std::uint32_t kTagCryptogram = 0x86;
constexpr std::uint32_t kTagLe = 0x96;
constexpr std::uint32_t kTagStatus = 0x99;
constexpr std::uint32_t kTagMac = 0x8E;
constexpr std::uint16_t swObjectsMissing = 0x6987;
constexpr std::uint16_t swObjectsIncorrect = 0x6988;

// Two-key triple DES in CBC without padding; a key of two equal halves is
// single DES.
Bytes TripleDes(const Bytes& key, const Bytes& iv, const Bytes& data, bool encrypt)
{
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                        EVP_CIPHER_CTX_free);
    // OpenSSL may write up to one block more than it was given, hence the spare block; the final
    // resize cuts it off again.
    Bytes out(data.size() + kDesBlock);
    int length = 0, final = 0;
    if (!ctx || !EVP_CipherInit_ex(ctx.get(), EVP_des_ede_cbc(), nullptr, key.data(), iv.data(), encrypt) ||
        !EVP_CIPHER_CTX_set_padding(ctx.get(), 0) ||
        !EVP_CipherUpdate(ctx.get(), out.data(), &length, data.data(), static_cast<int>(data.size())) ||
        !EVP_CipherFinal_ex(ctx.get(), out.data() + length, &final))
        throw std::runtime_error("triple DES failed");
    out.resize(static_cast<std::size_t>(length + final));
    return out;
}

Bytes SingleDesKey(const Bytes& key)
{
    Bytes half(key.begin(), key.begin() + kDesBlock);
    return Concat(half, half);
}

// 80 00 .. to a multiple of the block.
Bytes Padded(Bytes data)
{
    // The 80 is added even to data that already fills its blocks, so 8 bytes become 16 and the
    // padding can be removed without doubt.
    data.push_back(0x80);
    while (data.size() % kDesBlock)
        data.push_back(0x00);
    return data;
}

// ISO/IEC 9797-1 MAC algorithm 3: single DES CBC, triple DES on the last block.
Bytes RetailMac(const Bytes& key, const Bytes& icv, const Bytes& data)
{
    Bytes padded = Padded(data);
    Bytes chain = icv;
    auto last = padded.end() - kDesBlock;
    // With a single padded block there is nothing to chain, and the initial value goes straight
    // into the triple DES step.
    if (last != padded.begin()) {
        Bytes cipher = TripleDes(SingleDesKey(key), icv, Bytes(padded.begin(), last), true);
        chain.assign(cipher.end() - kDesBlock, cipher.end());
    }
    return TripleDes(key, chain, Bytes(last, padded.end()), true);
}

Bytes DeriveKey(const Bytes& secret, std::uint8_t counter)
{
    // The counter separates the keys: 1 gives the encryption key, 2 the MAC key. SHA-1 yields 20
    // bytes, of which the first 16 are used.
    Bytes digest = Sha1(Concat(secret, {0x00, 0x00, 0x00, counter}));
    return Bytes(digest.begin(), digest.begin() + 16);
}

Bytes Encoded(const Tlv& object)
{
    Bytes out;
    AppendTlv(out, object.first, object.second);
    return out;
}

} // namespace

Bytes Sha1(const Bytes& data)
{
    Bytes digest(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    if (!EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha1(), nullptr))
        throw std::runtime_error("SHA-1 failed");
    digest.resize(length);
    return digest;
}

void CCardSession::Start(const Bytes& sharedSecret)
{
    m_encryptionKey = DeriveKey(sharedSecret, 1);
    m_macKey = DeriveKey(sharedSecret, 2);
    m_counter = {0, 0, 0, 0, 0, 0, 0, 1};
    m_level = kFullProtection;
    m_change.reset();
    m_active = true;
}

void CCardSession::End()
{
    m_active = false;
    m_change.reset();
}

void CCardSession::ChangeAfterAnswer(const Bytes& counter, int level)
{
    m_change = std::make_pair(counter, level);
}

void CCardSession::ApplyChange()
{
    if (!m_change)
        return;
    m_counter = m_change->first;
    m_level = m_change->second;
    m_change.reset();
}

Bytes CCardSession::NextMac(const Bytes& input)
{
    // Big-endian increment that carries while a byte wraps to zero: 00 FF becomes 01 00. It runs
    // before the MAC, so the first MAC after Start is made under counter 2.
    for (auto byte = m_counter.rbegin(); byte != m_counter.rend(); ++byte)
        if (++*byte != 0)
            break;
    Bytes icv = TripleDes(SingleDesKey(m_macKey), Bytes(kDesBlock, 0), m_counter, true);
    return RetailMac(m_macKey, icv, input);
}

std::optional<std::uint16_t> CCardSession::Unwrap(CommandApdu& command)
{
    if (!(m_level & (kCommandMac | kCommandEncrypted)))
        return std::nullopt;
    auto objects = ParseTlvs(command.data);
    if (!objects)
        return swObjectsIncorrect;

    Bytes macInput;
    // The header is padded to a full block of its own, so the data objects start on a block
    // boundary.
    if (command.cla & kClaHeaderAuthenticated)
        macInput = {command.cla, command.ins, command.p1, command.p2, 0x80, 0x00, 0x00, 0x00};
    std::optional<Bytes> mac;
    for (const Tlv& object : *objects) {
        if (mac)
            return swObjectsIncorrect;  // nothing may follow the MAC
        if (object.first == kTagMac)
            mac = object.second;
        else if (object.first & 1)
            macInput = Concat(macInput, Encoded(object));
    }
    // A missing MAC returns before NextMac and leaves the counter alone, whereas a comparison
    // moves it whatever the outcome.
    if (m_level & kCommandMac) {
        if (!mac)
            return swObjectsMissing;
        if (NextMac(macInput) != *mac)
            return swObjectsIncorrect;
    }

    Bytes data;
    std::size_t ne = 0;
    for (const auto& [tag, value] : *objects) {
        // Setting the low bit matches both forms of a tag, here 86 and 87; the odd one is the form
        // that the loop above put under the MAC.
        if ((tag | 1) == (kTagCryptogram | 1)) {
            // One indicator byte and at least one whole cipher block: 9, 17, 25 bytes and so on.
            if (value.size() < kDesBlock + 1 || value[0] != kPaddingIndicator || (value.size() - 1) % kDesBlock)
                return swObjectsIncorrect;
            auto plain = Unpadded(TripleDes(m_encryptionKey, Bytes(kDesBlock, 0),
                                            Bytes(value.begin() + 1, value.end()), false));
            if (!plain)
                return swObjectsIncorrect;
            data = *plain;
        } else if ((tag | 1) == (kTagPlain | 1)) {
            data = value;
        } else if ((tag | 1) == (kTagLe | 1)) {
            if (value.empty() || value.size() > 2)
                return swObjectsIncorrect;
            ne = value.size() == 1 ? value[0] : static_cast<std::size_t>(value[0] << 8 | value[1]);
            // Zero stands for the largest length of its form: 00 asks for 256 bytes, 00 00 for
            // 65536.
            if (ne == 0)
                ne = value.size() == 1 ? 256 : 65536;
        }
    }
    command.data = data;
    command.ne = ne;
    return std::nullopt;
}

ResponseApdu CCardSession::Wrap(const ResponseApdu& response)
{
    if (!(m_level & (kResponseMac | kResponseEncrypted)) || response.sw != swOk)
        return response;
    // Added to a tag, this turns 86 into 87 and 80 into 81, which marks the object as covered by
    // the MAC.
    const std::uint32_t odd = (m_level & kResponseMac) ? 1 : 0;
    Bytes objects;
    if (!response.data.empty()) {
        if (m_level & kResponseEncrypted) {
            Bytes cryptogram = {kPaddingIndicator};
            cryptogram = Concat(cryptogram, TripleDes(m_encryptionKey, Bytes(kDesBlock, 0),
                                                      Padded(response.data), true));
            AppendTlv(objects, kTagCryptogram | odd, cryptogram);
        } else {
            AppendTlv(objects, kTagPlain | odd, response.data);
        }
    }
    if (odd) {
        AppendTlv(objects, kTagStatus, {static_cast<std::uint8_t>(response.sw >> 8),
                                        static_cast<std::uint8_t>(response.sw)});
        AppendTlv(objects, kTagMac, NextMac(objects));
    }
    return ResponseApdu(objects, response.sw);
}

} // namespace cardsim
