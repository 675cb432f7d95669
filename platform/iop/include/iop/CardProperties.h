// What the layer knows of a card model.
#pragma once

#include "win/types.h"

#include <string>
#include <vector>

namespace iop {

class CCardProperties {
public:
    CCardProperties() = default;
    CCardProperties(std::string name, WORD maxPinLength, std::vector<DWORD> rsaSizes, bool cryptoNeedsPublicKey,
                    bool keyGenNeedsPublicKey);

    const std::string& Name() const { return m_name; }
    // The card model's maker; empty for an unknown card. Raises
    // iop::Exception when the listing failure of FailCardListingAt hits it.
    const std::string& Manufacturer() const;
    WORD MaxPinLength() const { return m_maxPinLength; }
    // Modulus lengths in bits the card's RSA keys may have.
    const std::vector<DWORD>& RsaSize() const { return m_rsaSizes; }
    // The private-key operation needs the public key on the card.
    bool RsaCryptoPublKeyNeeded() const { return m_cryptoNeedsPublicKey; }
    // Key generation needs room for the public key on the card.
    bool RsaKeyGenPublKeyNeeded() const { return m_keyGenNeedsPublicKey; }

    // The model's number in the layer's table, 0 for an unknown card.
    DWORD Type() const { return m_type; }
    // Bytes of the ATR mask that tells the model (the ATR's length), 0 for an unknown card.
    DWORD MaskSize() const { return m_maskSize; }
    // The card's memory in bytes, 0 for an unknown card.
    DWORD CardSize() const { return m_cardSize; }
    // The editor's kind of card: 1 Morvalis file-system card, 2 the 16K
    // card, 3 the developer 32K Java card, 4 the 32K Java card; 0 for others.
    DWORD Kind() const { return m_kind; }
    // The card generates RSA key pairs itself; false for an unknown card.
    bool CanGenerateKeys() const { return m_keyGeneration; }

    // The properties of the card with this ATR; those of an unknown card
    // (no name, 8-byte PINs, 1024-bit keys) when the ATR is not listed.
    static CCardProperties ForAtr(const BYTE* atr, std::size_t length);

    // Tests: the maker of the record at this position of the known-card
    // listing raises iop::Exception(ccBadResponse); -1 ends it. Kept in
    // <root>/iop/card-listing-failure, so every copy of the layer sees it.
    static void FailCardListingAt(int position);
    // Tests: the known-card listing gives its first `count` records only; -1
    // ends it. Kept in <root>/iop/card-listing-limit, like the failure.
    static void LimitCardListing(int count);

    // The known card models, in table order (IOP.h lists them).
    static std::vector<CCardProperties> Known();

private:
    std::string m_name;
    std::string m_manufacturer;
    WORD m_maxPinLength = 8;
    std::vector<DWORD> m_rsaSizes{1024};
    bool m_cryptoNeedsPublicKey = false;
    bool m_keyGenNeedsPublicKey = false;
    DWORD m_type = 0;
    DWORD m_maskSize = 0;
    DWORD m_cardSize = 0;
    DWORD m_kind = 0;
    bool m_keyGeneration = false;
};

} // namespace iop
