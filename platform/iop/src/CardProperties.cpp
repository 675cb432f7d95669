// The cards the layer knows, by ATR. pcsc-lite keeps no card database: this
// table is the layer's own. Rows for further card models go here.
#include "iop/CardProperties.h"

#include "scu/Strings.h"

namespace iop {
namespace {

struct KnownCard {
    const char* atrHex;
    const char* name;
    WORD maxPinLength;
    std::vector<DWORD> rsaSizes;
    bool cryptoNeedsPublicKey;
    bool keyGenNeedsPublicKey;
};

const std::vector<KnownCard>& KnownCards()
{
    static const std::vector<KnownCard> cards = {
        // The ISO 7816-4 file-system card (historical bytes "VDV-FS 1.0").
        {"3B8A80015644562D465320312E3078", "Videvov File System Card", 8, {512, 768, 1024, 2048}, false, false},
    };
    return cards;
}

} // namespace

CCardProperties::CCardProperties(std::string name, WORD maxPinLength, std::vector<DWORD> rsaSizes,
                                 bool cryptoNeedsPublicKey, bool keyGenNeedsPublicKey)
    : m_name(std::move(name)),
      m_maxPinLength(maxPinLength),
      m_rsaSizes(std::move(rsaSizes)),
      m_cryptoNeedsPublicKey(cryptoNeedsPublicKey),
      m_keyGenNeedsPublicKey(keyGenNeedsPublicKey)
{
}

CCardProperties CCardProperties::ForAtr(const BYTE* atr, std::size_t length)
{
    std::string hex = scu::AsHexString(scu::Blob(atr, length));
    for (const auto& card : KnownCards())
        if (hex == card.atrHex)
            return CCardProperties(card.name, card.maxPinLength, card.rsaSizes, card.cryptoNeedsPublicKey,
                                   card.keyGenNeedsPublicKey);
    return CCardProperties();
}

} // namespace iop
