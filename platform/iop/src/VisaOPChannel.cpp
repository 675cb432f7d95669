// The host's side of the card manager's secure channel.
#include "iop/VisaOP.h"

#include "iop/SmartCard.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

namespace iop {
namespace {

constexpr BYTE kManagerClass = 0x80;
constexpr BYTE kSecureClass = 0x84;
constexpr std::size_t kDesBlock = 8;
constexpr std::size_t kKeyLength = 16;
constexpr std::size_t kInitializeUpdateAnswer = 28;

// 3DES (two keys) over whole blocks, ECB or CBC from iv.
scu::SecureBytes Crypt(const EVP_CIPHER* cipher, const scu::SecureBytes& key, const scu::Blob& iv,
                       const unsigned char* data, std::size_t size)
{
    // Freed on every way out, the throw below included. The context may be null, which line order
    // in the condition handles first.
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(),
                                                                              EVP_CIPHER_CTX_free);
    // Without padding the output is as long as the input, so one update fills it and no final call
    // is needed.
    scu::SecureBytes out(size);
    int written = 0;
    // The key length must be tested before EVP_EncryptInit_ex, which gets a bare pointer and reads
    // 16 bytes for these ciphers. The iv has no such check: a caller gives 8 bytes for CBC or none
    // for ECB.
    if (!context || key.size() != kKeyLength || size % kDesBlock ||
        !EVP_EncryptInit_ex(context.get(), cipher, nullptr, key.data(), iv.empty() ? nullptr : iv.data()) ||
        !EVP_CIPHER_CTX_set_padding(context.get(), 0) ||
        !EVP_EncryptUpdate(context.get(), out.data(), &written, data, static_cast<int>(size)))
        throw Exception(ccInvalidParameter, "triple DES key or data");
    return out;
}

scu::SecureBytes Ecb(const scu::SecureBytes& key, const scu::SecureBytes& data)
{
    return Crypt(EVP_des_ede_ecb(), key, {}, data.data(), data.size());
}

// The full 3DES CBC-MAC of the data padded with 80 00..
scu::Blob Mac(const scu::SecureBytes& key, scu::Blob data, const scu::Blob& iv)
{
    // The 80 is added even to whole blocks, so the data never goes without padding: 8 bytes become
    // 16, 13 bytes become 16 as well.
    data.push_back(0x80);
    while (data.size() % kDesBlock)
        data.push_back(0x00);
    // An empty iv stands for eight zero bytes, which is how a new chain starts. Only the last
    // cipher block is the MAC, since CBC has folded the earlier blocks into it.
    scu::SecureBytes chained = Crypt(EVP_des_ede_cbc(), key, iv.empty() ? scu::Blob(kDesBlock, 0) : iv, data.data(),
                                     data.size());
    return scu::Blob(chained.data() + chained.size() - kDesBlock, kDesBlock);
}

// Puts a one-byte length before the bytes. An empty field becomes a lone 00, which is how optional
// fields are left out.
scu::Blob Lv(const scu::Blob& bytes)
{
    if (bytes.size() > 0xFF)
        throw Exception(ccInvalidParameter, "a field of " + std::to_string(bytes.size()) + " bytes");
    return scu::Blob(1, static_cast<unsigned char>(bytes.size())) + bytes;
}

void CheckAid(const scu::Blob& aid, bool emptyAllowed)
{
    if ((aid.empty() && !emptyAllowed) || (!aid.empty() && (aid.size() < 5 || aid.size() > 16)))
        throw Exception(ccInvalidParameter, "AID of " + std::to_string(aid.size()) + " bytes");
}

void CheckKey(const scu::SecureBytes& key)
{
    if (key.size() != kKeyLength)
        throw Exception(ccInvalidParameter, "a key of " + std::to_string(key.size()) + " bytes");
}

} // namespace

// Forgets the host's keys and sends nothing to the card. The empty m_icv makes the next channel's
// first C-MAC start from zeros. m_level and m_keySetVersion keep stale values, which are not used
// while m_open is false.
void CVisaOP::CloseSecureChannel()
{
    m_sessionMac.clear();
    m_kek.clear();
    m_icv.clear();
    m_open = false;
}

// Both sides prove that they know the static keys. The card's answer holds its key set version at
// byte 10, its challenge at 12 to 19 and its cryptogram at 20 to 27. The session keys come from
// both challenges, and the host sends its own cryptogram only after the card's has matched. A
// failure at any point after the argument checks leaves the channel closed.
void CVisaOP::OpenSecureChannel(const scu::SecureBytes& auth, const scu::SecureBytes& mac, const scu::SecureBytes& kek,
                                BYTE keySetVersion, BYTE securityLevel, BYTE keyIndex)
{
    CheckKey(auth);
    CheckKey(mac);
    CheckKey(kek);
    if (securityLevel != kNoMac && securityLevel != kMac)
        throw Exception(ccInvalidParameter, "security level " + std::to_string(securityLevel));
    CLockWrap hold(m_card.Lock());
    CloseSecureChannel();
    scu::Blob host(kDesBlock, 0);
    if (RAND_bytes(host.data(), static_cast<int>(host.size())) != 1)
        throw Exception(ccInvalidParameter, "no random host challenge");
    const scu::Blob answer = m_card.Command(kManagerClass, 0x50, keySetVersion, keyIndex, host.data(), host.size(), 256);
    if (answer.size() != kInitializeUpdateAnswer)
        throw Exception(ccBadResponse, "INITIALIZE UPDATE answered " + std::to_string(answer.size()) + " bytes");
    const scu::Blob card = answer.substr(12, kDesBlock);
    // Mixes the halves of both challenges into 16 bytes. Ecb enciphers them as two blocks, which
    // gives a session key of exactly kKeyLength.
    const scu::Blob derivation = card.substr(4, 4) + host.substr(0, 4) + card.substr(0, 4) + host.substr(4, 4);
    const scu::SecureBytes derivationBytes(derivation.data(), derivation.size());
    const scu::SecureBytes sessionAuth = Ecb(auth, derivationBytes);
    scu::SecureBytes sessionMac = Ecb(mac, derivationBytes);
    const scu::Blob expected = Mac(sessionAuth, host + card, {});
    // CRYPTO_memcmp takes the same time wherever the bytes differ. A mismatch is raised as if the
    // card had refused with 63 00, before any key is stored.
    if (CRYPTO_memcmp(expected.data(), answer.data() + 20, kDesBlock) != 0)
        throw CSmartCard::Exception(0x6300);
    // EXTERNAL AUTHENTICATE always carries a C-MAC.
    m_sessionMac = std::move(sessionMac);
    m_kek = kek;
    m_level = kMac;
    m_open = true;
    try {
        // ManagerCommand needs m_open, m_level and m_sessionMac set by now. The host's cryptogram
        // takes the challenges in the other order, card first, so it differs from the card's.
        ManagerCommand(0x82, securityLevel, 0x00, Mac(sessionAuth, card + host, {}), false);
    } catch (...) {
        CloseSecureChannel();
        throw;
    }
    // The requested level holds from the next command on; with kNoMac the later commands go out
    // plain.
    m_level = securityLevel;
    // Taken from the card's answer, not from the argument, because PutKeySet names this version as
    // the one to replace.
    m_keySetVersion = answer[10];
}

// Every command of the open channel passes here. The callers hold the card's lock, because each
// C-MAC is the IV of the next and the commands must reach the card in the order their MACs were
// made.
scu::Blob CVisaOP::ManagerCommand(BYTE ins, BYTE p1, BYTE p2, const scu::Blob& data, bool reply)
{
    if (!m_open)
        throw Exception(ccInvalidParameter, "no secure channel");
    if (m_level == kNoMac)
        return m_card.Command(kManagerClass, ins, p1, p2, data.data(), data.size(), reply ? 256 : 0);
    // The C-MAC shares the one-byte length with the data, so at most 247 bytes fit.
    if (data.size() + kDesBlock > 0xFF)
        throw Exception(ccInvalidParameter, "a command of " + std::to_string(data.size()) + " bytes");
    // The C-MAC covers the header as it is sent, with the secure class and the length that already
    // counts the MAC: 16 data bytes give 18 hex.
    const scu::Blob header = {kSecureClass, ins, p1, p2, static_cast<unsigned char>(data.size() + kDesBlock)};
    m_icv = Mac(m_sessionMac, header + data, m_icv);
    const scu::Blob whole = data + m_icv;
    try {
        return m_card.Command(kSecureClass, ins, p1, p2, whole.data(), whole.size(), reply ? 256 : 0);
    } catch (const CSmartCard::Exception& refusal) {
        // The card closes its channel on a refused C-MAC.
        if (refusal.Status() == 0x6982)
            CloseSecureChannel();
        throw;
    }
}

// With related set, P2 is 80 and the card also deletes what depends on the AID. The marker moves
// before the command, so it has moved even when the card refuses.
void CVisaOP::DeleteAID(const scu::Blob& aid, bool related)
{
    CheckAid(aid, false);
    CLockWrap hold(m_card.Lock());
    m_card.UpdateMarker(mtContent);
    ManagerCommand(0xE4, 0x00, related ? 0x80 : 0x00, scu::Blob(1, 0x4F) + Lv(aid), false);
}

void CVisaOP::LoadFile(const scu::Blob& packageAid, const scu::Blob& loadFile)
{
    CheckAid(packageAid, false);
    // An empty load file is sent as C4 00: the card judges it.
    if (loadFile.size() > 0xFFFF)
        throw Exception(ccInvalidParameter, "a load file of " + std::to_string(loadFile.size()) + " bytes");
    CLockWrap hold(m_card.Lock());
    m_card.UpdateMarker(mtContent);
    // After the package AID come four empty fields, each sent as a zero length.
    ManagerCommand(0xE6, 0x02, 0x00, Lv(packageAid) + scu::Blob(4, 0x00), false);
    // The whole file is wrapped in one C4 object with a BER length before it is cut up. A file of
    // 300 bytes starts with C4 82 01 2C, one of 200 with C4 81 C8.
    scu::Blob all = {0xC4};
    if (loadFile.size() < 0x80)
        all.push_back(static_cast<unsigned char>(loadFile.size()));
    else if (loadFile.size() < 0x100)
        all += scu::Blob{0x81, static_cast<unsigned char>(loadFile.size())};
    else
        all += scu::Blob{0x82, static_cast<unsigned char>(loadFile.size() >> 8), static_cast<unsigned char>(loadFile.size())};
    all += loadFile;
    // Rounds up, so a partial last block counts. The header alone makes at least one block, even
    // for an empty file.
    const std::size_t blocks = (all.size() + kLoadBlock - 1) / kLoadBlock;
    // The block number travels in P2, a single byte, so 256 blocks numbered 0 to 255 are the most.
    if (blocks > 0x100)
        throw Exception(ccInvalidParameter, "a load file of " + std::to_string(loadFile.size()) + " bytes");
    for (std::size_t n = 0; n < blocks; ++n) {
        const bool last = n + 1 == blocks;
        ManagerCommand(0xE8, last ? 0x80 : 0x00, static_cast<BYTE>(n), all.substr(n * kLoadBlock, kLoadBlock), false);
    }
}

// Installs and makes selectable in one command (P1 0C). An empty instance AID, parameters or token
// goes as a lone 00, so the card still finds six fields in their fixed order.
void CVisaOP::InstallApplet(const scu::Blob& packageAid, const scu::Blob& appletAid, const scu::Blob& instanceAid,
                            BYTE privileges, const scu::Blob& parameters, const scu::Blob& token)
{
    CheckAid(packageAid, false);
    CheckAid(appletAid, false);
    CheckAid(instanceAid, true);
    CLockWrap hold(m_card.Lock());
    m_card.UpdateMarker(mtContent);
    ManagerCommand(0xE6, 0x0C, 0x00,
                   Lv(packageAid) + Lv(appletAid) + Lv(instanceAid) + Lv(scu::Blob(1, privileges)) + Lv(parameters) +
                       Lv(token),
                   false);
}

// Sends the new version and then, for each key in the order auth, mac, kek, 22 bytes: 80 10, the
// enciphered key, 03 and the check value. That makes 67 bytes in all.
void CVisaOP::PutKeySet(BYTE newVersion, const scu::SecureBytes& auth, const scu::SecureBytes& mac,
                        const scu::SecureBytes& kek)
{
    CheckKey(auth);
    CheckKey(mac);
    CheckKey(kek);
    if (newVersion == 0 || newVersion > 0x7F)
        throw Exception(ccInvalidParameter, "key set version " + std::to_string(newVersion));
    CLockWrap hold(m_card.Lock());
    // Tested before the keys are enciphered: a closed channel has an empty m_kek, and Ecb would
    // blame the key instead.
    if (!m_open)
        throw Exception(ccInvalidParameter, "no secure channel");
    scu::SecureBytes data(1, newVersion);
    for (const scu::SecureBytes* key : {&auth, &mac, &kek}) {
        // The check value is the first three bytes of a zero block enciphered under the new key;
        // it lets the card verify what it deciphered.
        const scu::SecureBytes check = Ecb(*key, scu::SecureBytes(kDesBlock, 0));
        data.append({0x80, static_cast<unsigned char>(kKeyLength)});
        data.append(Ecb(m_kek, *key));
        data.append(1, 3);
        data.append(check.data(), 3);
    }
    scu::Blob sent(data.data(), data.size()); // only KEK-enciphered keys and check values
    ManagerCommand(0xD8, m_keySetVersion, 0x81, sent, true);
    // Reached only when the card accepted the keys; after a refusal the old version and KEK stay
    // in force.
    m_keySetVersion = newVersion;
    // The channel goes on under its session keys; later PUT KEYs go under the new KEK.
    m_kek = kek;
}

// Goes out in the plain class past ManagerCommand, so it needs no open channel and leaves the
// C-MAC chain alone. The answer must be 9F 7F, a length and exactly that many bytes: a length of
// 2A hex means 45 bytes in all. The size test comes first because it guards the indexing.
scu::Blob CVisaOP::GetCardData()
{
    CLockWrap hold(m_card.Lock());
    const scu::Blob answer = m_card.Command(kManagerClass, 0xCA, 0x9F, 0x7F, nullptr, 0, 256);
    if (answer.size() < 3 || answer[0] != 0x9F || answer[1] != 0x7F || answer[2] + 3u != answer.size())
        throw Exception(ccBadResponse, "GET DATA 9F 7F answered " + std::to_string(answer.size()) + " bytes");
    return answer.substr(3);
}

} // namespace iop
