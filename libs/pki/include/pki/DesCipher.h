// DES and triple-DES through the CryptoAPI provider, with the block paddings.
// Failures raise pki::Exception (causes in the operations below) or, for
// provider failures, scu::OsException.
#pragma once

#include "scu/SecureArray.h"

#include <cstddef>
#include <memory>

namespace pki {

// Modes and paddings of the block ciphers.
constexpr int kModeEcb = 0;
constexpr int kModeCbc = 1;
constexpr int kPaddingNone = 0;
constexpr int kPaddingCount = 1; // n bytes of value n
constexpr int kPaddingIso9797 = 2; // 80, then zero bytes (ISO/IEC 9797-1 method 2)

class CBlockCipher {
public:
    using Bytes = scu::SecureArray<unsigned char>;

    virtual ~CBlockCipher() = default;
    virtual unsigned int BlockSize() const = 0;
    virtual void SetKey(const Bytes& key) = 0;
    // Encrypt and Decrypt with an all-zero IV of BlockSize bytes.
    virtual Bytes Encrypt(const Bytes& data, int mode, int padding);
    virtual Bytes Encrypt(const Bytes& data, int mode, int padding, const Bytes& iv) = 0;
    virtual Bytes Decrypt(const Bytes& data, int mode, int padding);
    virtual Bytes Decrypt(const Bytes& data, int mode, int padding, const Bytes& iv) = 0;
};

class CDesCipher : public CBlockCipher {
public:
    CDesCipher();
    ~CDesCipher() override;

    CDesCipher(const CDesCipher&) = delete;
    CDesCipher& operator=(const CDesCipher&) = delete;

    unsigned int BlockSize() const override { return 8; }
    // 8 bytes: DES, 16: two-key triple DES, 24: three-key triple DES; any
    // other length is cause 0 and keeps the previous key.
    void SetKey(const Bytes& key) override;

    using CBlockCipher::Decrypt;
    using CBlockCipher::Encrypt;
    // Each call starts from the IV it is given (used in CBC only).
    Bytes Encrypt(const Bytes& data, int mode, int padding, const Bytes& iv) override;
    Bytes Decrypt(const Bytes& data, int mode, int padding, const Bytes& iv) override;

private:
    struct Data;
    void SetUpMode(int mode, const Bytes& iv, bool decrypting);

    std::unique_ptr<Data> m_data;
};

// Padding to a multiple of 8 bytes: cause 3 for unpadded data of another
// length, cause 0 for an unknown padding.
scu::SecureArray<unsigned char> PadBlockData(const scu::SecureArray<unsigned char>& data, int padding);
// Removes the padding: cause 5 when it is not there, cause 0 for an unknown padding.
scu::SecureArray<unsigned char> UnpadBlockData(const scu::SecureArray<unsigned char>& data, int padding);

// A random key of 8, 16 or 24 bytes (else cause 1) with odd parity, none of
// whose 8-byte parts is a weak or semi-weak DES key.
scu::SecureArray<unsigned char> GenerateDesKey(std::size_t length);
// Gives every byte odd parity in its lowest bit.
void SetDesKeyParity(scu::SecureArray<unsigned char>& key);

} // namespace pki
