/*
 * Checks that two parties who exchange public keys compute the same secret, that the secret keeps
 * its full length, and that misuse is reported. A party needs its parameters first and then a key
 * of its own before it can compute anything.
 */
#include "pki/DiffieHellman.h"

#include "pki/Bignum.h"
#include "Support.h"

#include <openssl/bn.h>

#include <gtest/gtest.h>

namespace {

using scu::SecureBytes;

// The 768-bit MODP group of RFC 2409 with generator 2.
SecureBytes Prime()
{
    // Given null, OpenSSL allocates the number, so it has to be freed here after copying.
    BIGNUM* p = BN_get_rfc2409_prime_768(nullptr);
    SecureBytes bytes = pki::BignumToBytes(p);
    BN_free(p);
    return bytes;
}

class DiffieHellmanTest : public ::testing::Test {
protected:
    void Prepare(pki::CDiffieHellman& party)
    {
        // The order matters: GenerateKey fails while no parameters are set.
        party.SetParameters(m_prime, SecureBytes{2});
        party.GenerateKey();
    }

    SecureBytes m_prime = Prime();
};

TEST_F(DiffieHellmanTest, TwoPartiesAgree)
{
    pki::CDiffieHellman a, b;
    Prepare(a);
    Prepare(b);
    SecureBytes secret = a.ComputeSharedSecret(b.PublicKey());
    // 768 bits are 96 bytes.
    EXPECT_EQ(secret.size(), 96u);
    EXPECT_EQ(secret, b.ComputeSharedSecret(a.PublicKey()));
    EXPECT_NE(a.PublicKey(), b.PublicKey());
}

TEST_F(DiffieHellmanTest, SecretWithALeadingZeroKeepsItsFullLength)
{
    pki::CDiffieHellman a;
    Prepare(a);
    // About one peer in 256 gives a secret whose first byte is 00.
    for (int attempt = 0; attempt < 20000; ++attempt) {
        // Only the peer is new each time, since one fresh key is enough to change the secret.
        pki::CDiffieHellman b;
        Prepare(b);
        SecureBytes secret = a.ComputeSharedSecret(b.PublicKey());
        ASSERT_EQ(secret.size(), 96u);
        if (secret[0] == 0) {
            EXPECT_EQ(secret, b.ComputeSharedSecret(a.PublicKey()));
            return;
        }
    }
    FAIL() << "no secret with a leading zero byte came up";
}

TEST_F(DiffieHellmanTest, FailuresAreCause0)
{
    auto expectCause0 = [](const std::function<void()>& operation) {
        pki::testing::ExpectCause(pki::ccOperationFailed, operation);
    };
    pki::CDiffieHellman empty;
    expectCause0([&] { empty.GenerateKey(); });
    expectCause0([&] { empty.PublicKey(); });
    expectCause0([&] { empty.ComputeSharedSecret(SecureBytes{5}); });

    pki::CDiffieHellman a;
    Prepare(a);
    expectCause0([&] { a.ComputeSharedSecret(SecureBytes{1}); }); // not a valid public value
    // The prime is zero modulo itself and, like 1, lies outside the range of public values.
    expectCause0([&] { a.ComputeSharedSecret(m_prime); });
}

} // namespace
