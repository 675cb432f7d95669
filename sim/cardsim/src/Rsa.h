// RSA arithmetic of the simulated cards, over OpenSSL. Numbers are big-endian.
#pragma once

#include "cardsim/Apdu.h"

#include <optional>

namespace cardsim {

struct RsaKey {
    Bytes n, e, d, p, q, dp, dq, qinv;

    std::size_t ModulusLength() const;
    bool HasPrivate() const { return !d.empty() || (!p.empty() && !q.empty()); }
};

// input^d mod n (the CRT form when d is absent). Empty for input not below n.
std::optional<Bytes> RsaPrivate(const RsaKey& key, const Bytes& input);
// A fresh key pair of modulusLength bytes with public exponent e.
RsaKey RsaGenerate(std::size_t modulusLength, const Bytes& e);
// base^exponent mod modulus in length bytes: the RSA public operation, and
// Diffie-Hellman.
Bytes ModExp(const Bytes& base, const Bytes& exponent, const Bytes& modulus, std::size_t length);
// Big-endian without leading zero bytes (at least one byte).
Bytes Trimmed(const Bytes& number);

} // namespace cardsim
