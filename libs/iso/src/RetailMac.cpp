/*
 * Computes the ISO 9797 retail MAC: the first key half chains all blocks but the last, and the
 * full 16-byte key encrypts the last one. SetKey has to come first.
 */
#include "iso/RetailMac.h"

#include "iso/Errors.h"

namespace iso {

namespace {
constexpr std::size_t kBlock = 8;
constexpr std::size_t kKeyLength = 16;
} // namespace

void CRetailMac::SetKey(const Bytes& key)
{
    if (key.size() != kKeyLength)
        throw Exception(ccInvalidParameter);
    m_single.SetKey(key.substr(0, kBlock));
    m_triple.SetKey(key);
}

CRetailMac::Bytes CRetailMac::Mac(const Bytes& icv, const Bytes& data)
{
    Bytes padded = pki::PadBlockData(data, pki::kPaddingIso9797);
    // Relies on the padding yielding at least one whole block, even for empty data.
    std::size_t last = padded.size() - kBlock;
    Bytes iv = icv;
    // For a single block the caller's icv goes straight into the final encryption.
    if (last > 0) {
        Bytes chained = m_single.Encrypt(padded.substr(0, last), pki::kModeCbc,
                                         pki::kPaddingNone, icv);
        iv = chained.substr(chained.size() - kBlock);
    }
    return m_triple.Encrypt(padded.substr(last), pki::kModeCbc, pki::kPaddingNone, iv);
}

CRetailMac::Bytes CRetailMac::EncryptBlock(const Bytes& block, bool encrypt)
{
    if (block.size() != kBlock)
        throw Exception(ccInvalidParameter);
    return encrypt ? m_single.Encrypt(block, pki::kModeEcb, pki::kPaddingNone)
                   : m_single.Decrypt(block, pki::kModeEcb, pki::kPaddingNone);
}

} // namespace iso
