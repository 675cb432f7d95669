/*
 * Wraps OpenSSL's two-key triple DES for ECB and for a CBC-based MAC, with 80 00 padding. Crypt
 * does the cipher work for both and accepts whole blocks only, so TripleDesMac pads its data
 * first, while ECB callers must bring full blocks.
 */
#include "TripleDes.h"

#include <openssl/evp.h>

#include <memory>
#include <stdexcept>

namespace cardsim {
namespace {

Bytes Crypt(const EVP_CIPHER* cipher, const Bytes& key, const Bytes& iv, const Bytes& data, bool encrypt)
{
    if (key.size() != 16 || data.size() % kDesBlock)
        throw std::invalid_argument("triple DES: a 16-byte key and whole blocks");
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(),
                                                                              EVP_CIPHER_CTX_free);
    Bytes out(data.size());
    int written = 0;
    // Padding is turned off after the init, so output is as long as input and no final call is
    // needed.
    if (!EVP_CipherInit_ex(context.get(), cipher, nullptr, key.data(), iv.empty() ? nullptr : iv.data(),
                           encrypt ? 1 : 0) ||
        !EVP_CIPHER_CTX_set_padding(context.get(), 0) ||
        (!data.empty() &&
         !EVP_CipherUpdate(context.get(), out.data(), &written, data.data(), static_cast<int>(data.size()))))
        throw std::runtime_error("triple DES failed");
    return out;
}

} // namespace

Bytes TripleDesEcb(const Bytes& key, const Bytes& data, bool encrypt)
{
    return Crypt(EVP_des_ede_ecb(), key, {}, data, encrypt);
}

Bytes Padded80(const Bytes& data)
{
    Bytes padded = data;
    // Added even to full blocks: 8 bytes become 16, and empty data becomes one block.
    padded.push_back(0x80);
    while (padded.size() % kDesBlock)
        padded.push_back(0x00);
    return padded;
}

std::optional<Bytes> Unpadded80(const Bytes& data)
{
    Bytes plain = data;
    while (!plain.empty() && plain.back() == 0x00)
        plain.pop_back();
    // At most 7 zeros may follow the 80; with 8 the padding would exceed one block.
    if (plain.empty() || plain.back() != 0x80 || data.size() - plain.size() >= kDesBlock)
        return std::nullopt;
    plain.pop_back();
    return plain;
}

Bytes TripleDesMac(const Bytes& key, const Bytes& data, const Bytes& iv)
{
    // An empty iv means a zero block. The last cipher block is the MAC, and padding ensures there
    // is one.
    Bytes chained = Crypt(EVP_des_ede_cbc(), key, iv.empty() ? Bytes(kDesBlock, 0) : iv, Padded80(data), true);
    return Bytes(chained.end() - kDesBlock, chained.end());
}

} // namespace cardsim
