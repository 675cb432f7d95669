// The cards the layer knows, by ATR. pcsc-lite keeps no card database: this
// table is the layer's own. Rows for further card models go here.
#include "iop/CardProperties.h"

#include "iop/Errors.h"

#include "scu/Strings.h"

#include "win/root.h"

#include <filesystem>
#include <fstream>

namespace iop {
namespace {

// A row names the fields that differ from an unknown card's.
struct KnownCard {
    const char* atrHex;
    const char* name;
    const char* manufacturer;
    DWORD type;
    DWORD cardSize;
    WORD maxPinLength = CCardProperties().MaxPinLength();
    std::vector<DWORD> rsaSizes = CCardProperties().RsaSize();
    bool cryptoNeedsPublicKey = CCardProperties().RsaCryptoPublKeyNeeded();
    bool keyGenNeedsPublicKey = CCardProperties().RsaKeyGenPublKeyNeeded();
    bool keyGeneration = false; // the card generates key pairs itself
    DWORD kind = 0;             // the object editor's kind of card (CCardProperties::Kind)
};

const std::vector<KnownCard>& KnownCards()
{
    static const std::vector<KnownCard> cards = {
        // The ISO 7816-4 file-system card (historical bytes "VDV-FS 1.0").
        {.atrHex = "3B8A80015644562D465320312E3078",
         .name = "Videvov File System Card", .manufacturer = "Videvov Card Works",
         .type = 1,
         .cardSize = 32768,
         .rsaSizes = {512, 768, 1024, 2048}, .keyGeneration = true},
        // The crypto applet card ("VDV-APPLET"): key slots of 512 to 2048 bits.
        {.atrHex = "3B8A80015644562D4150504C45547E", .name = "Videvov Applet", .manufacturer = "Videvov Card Works",
         .type = 2,
         .cardSize = 65536, .rsaSizes = {512, 768, 1024, 2048}, .keyGeneration = true},
        // The GSC-IS PKI applet card ("VDV-GSC PKI"): 1024-bit keys.
        {.atrHex = "3B8B80015644562D47534320504B4946", .name = "Videvov GSC PKI", .manufacturer = "Videvov Card Works",
         .type = 3,
         .cardSize = 32768, .rsaSizes = {1024}},
        // The GSC-IS card-edge card ("VDV-GSC EDGE"): key containers of 1024 and 2048 bits.
        {.atrHex = "3B8C80015644562D475343204544474510", .name = "Videvov GSC Edge", .manufacturer = "Videvov Card Works",
         .type = 4,
         .cardSize = 65536, .rsaSizes = {1024, 2048}, .keyGeneration = true},
        // The ISO 7816-15 application card ("VDV-CIA 1.0").
        {.atrHex = "3B8B80015644562D43494120312E3027", .name = "Videvov CIA Card", .manufacturer = "Videvov Card Works",
         .type = 5,
         .cardSize = 65536, .rsaSizes = {1024, 2048}},
        // The ISO 7816-15 PKI cards, with and without secure messaging ("VDV-PKI 1.0").
        {.atrHex = "3B8B80015644562D504B4920312E303E", .name = "Videvov PKI Card", .manufacturer = "Videvov Card Works",
         .type = 6,
         .cardSize = 65536, .rsaSizes = {1024, 2048}},
        // The object editor's cards (sim/cardsim EditorCards.h), kinds 1 to 4.
        {.atrHex = "3B8B80015644562D4D4F525620384B36", .name = "Morvalis 8K", .manufacturer = "Morvalis",
         .type = 7, .cardSize = 8192, .cryptoNeedsPublicKey = true, .kind = 1},
        // The older 4K card: the editor tells it by "morvalis 4k" (lower case) in its name.
        {.atrHex = "3B8B80015644562D4D4F525620344B3A", .name = "morvalis 4k", .manufacturer = "Morvalis",
         .type = 8, .cardSize = 4096, .cryptoNeedsPublicKey = true, .kind = 1},
        {.atrHex = "3B8A80015644562D46532031364B1B", .name = "Tandrel Videvov 16K", .manufacturer = "Tandrel",
         .type = 9, .cardSize = 16384, .rsaSizes = {1024, 2048}, .keyGenNeedsPublicKey = true,
         .keyGeneration = true, .kind = 2},
        {.atrHex = "3B8C80015644562D4A4445562033324B13", .name = "Tandrel Videvov Developer 32K",
         .manufacturer = "Tandrel", .type = 10, .cardSize = 32768, .rsaSizes = {1024}, .keyGeneration = true,
         .kind = 3},
        {.atrHex = "3B8C80015644562D4A4156412033324B12", .name = "Tandrel Videvov 32K", .manufacturer = "Tandrel",
         .type = 11, .cardSize = 32768, .rsaSizes = {1024, 2048}, .keyGeneration = true, .kind = 4},
    };
    return cards;
}

// The listing failure of the tests lives in a file, so that every copy of
// the layer in the process (a plug-in's own) sees it.
std::filesystem::path FailureFile() { return videvov::RootDir() / "iop" / "card-listing-failure"; }

int FailingPosition()
{
    std::ifstream in(FailureFile());
    int position = -1;
    return in >> position ? position : -1;
}

std::filesystem::path LimitFile() { return videvov::RootDir() / "iop" / "card-listing-limit"; }

// The listing's length limit, or -1 for none.
int ListingLimit()
{
    std::ifstream in(LimitFile());
    int count = -1;
    return in >> count ? count : -1;
}

void WriteTestSetting(const std::filesystem::path& file, int value)
{
    std::error_code error;
    if (value < 0) {
        std::filesystem::remove(file, error);
        return;
    }
    std::filesystem::create_directories(file.parent_path(), error);
    std::ofstream(file) << value << "\n";
}

CCardProperties FromRow(const KnownCard& card)
{
    CCardProperties properties(card.name, card.maxPinLength, card.rsaSizes, card.cryptoNeedsPublicKey,
                               card.keyGenNeedsPublicKey);
    return properties;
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
        if (hex == card.atrHex) {
            CCardProperties properties = FromRow(card);
            properties.m_manufacturer = card.manufacturer;
            properties.m_type = card.type;
            properties.m_maskSize = static_cast<DWORD>(length);
            properties.m_cardSize = card.cardSize;
            properties.m_keyGeneration = card.keyGeneration;
            properties.m_kind = card.kind;
            return properties;
        }
    return CCardProperties();
}

std::vector<CCardProperties> CCardProperties::Known()
{
    std::vector<CCardProperties> known;
    const int limit = ListingLimit();
    for (const auto& card : KnownCards()) {
        if (limit >= 0 && known.size() >= static_cast<std::size_t>(limit))
            break;
        CCardProperties properties = FromRow(card);
        properties.m_manufacturer = card.manufacturer;
        properties.m_type = card.type;
        properties.m_maskSize = static_cast<DWORD>(std::string_view(card.atrHex).size() / 2);
        properties.m_cardSize = card.cardSize;
        properties.m_keyGeneration = card.keyGeneration;
        properties.m_kind = card.kind;
        known.push_back(std::move(properties));
    }
    return known;
}

const std::string& CCardProperties::Manufacturer() const
{
    const int failing = FailingPosition();
    if (failing >= 0 && m_type == static_cast<DWORD>(failing) + 1)
        throw Exception(ccBadResponse, "card listing stopped at record " + std::to_string(failing));
    return m_manufacturer;
}

void CCardProperties::FailCardListingAt(int position) { WriteTestSetting(FailureFile(), position); }

void CCardProperties::LimitCardListing(int count) { WriteTestSetting(LimitFile(), count); }

} // namespace iop
