// Key diversification from a diversified key file (.dkf): the AUTH, MAC and
// KEK card keys of a Java card from its master keys, the file's layouts and,
// when a layout names card bytes, the card's data block.
//
// The file is an INI file with the section "Diversified": "UseMulti" (1:
// "Setting2" and "Setting3" override "Setting" for the MAC and KEK keys),
// and the layouts, each at least 16 entries "type|value" separated by ";".
// Entry i gives derivation byte i: C the byte at a position of the card's
// data block, S two hex digits, any other type leaves the byte as it is.
// A card key is E(D1) E(D2), E the two-key triple-DES encryption of one
// block under the master key, D1 and D2 the two halves of the 16 bytes.
#pragma once

#include "cardobjects/IOPLib.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace vrlZeph {

// What a derivation needs of a card: its own transaction, the selection of
// the loader and the read of the data block.
class DiversifyCard {
public:
    virtual ~DiversifyCard() = default;
    virtual bool BeginTransaction() = 0;
    virtual bool EndTransaction() = 0;
    virtual bool SelectLoader(const std::vector<std::uint8_t>& aid) = 0;
    virtual bool ReadCardData(std::vector<std::uint8_t>& data) = 0;
};

// The card I/O object's: its transaction, and its applet-management object
// (the member "Loader", fetched anew for each use) with SelectAID(aid) and
// ReadCardData(data). Errors the objects raise reach the caller.
std::unique_ptr<DiversifyCard> DiversifyCardOf(IOPLib::CardPtr card);

// Gives the card when the file needs it; null means no card (a failed card step).
using DiversifyCardSource = std::function<std::unique_ptr<DiversifyCard>()>;
// Shows one failure message.
using MessageReporter = std::function<void(const QString& message)>;

inline constexpr const char* kDkfSection = "Diversified";
inline constexpr const char* kBadDkfText = "Error, Bad data in Diversified Key File, Please check";
inline constexpr const char* kAcquireContextText = "Error, Unable to AcquireContext, Check Microsoft CryptoAPI";
inline constexpr const char* kImportExponentOfOneText =
    "Error, Unable to ImportExponentOfOne, Check Microsoft CryptoAPI";
// With AUT, MAC or KEK for %1.
inline constexpr const char* kSessionKeyText = "Error, Unable to Create 3DES %1 Session Key, Check Microsoft CryptoAPI";
inline constexpr const char* kEncryptText = "Error, Unable to Encrypt Data with %1 Session Key, Check Microsoft CryptoAPI";

// Replaces the three master keys (32 hex digits each) by the card keys (32
// upper-case digits) and answers true. False after a reported message, or
// without one when the card step failed (no card, the loader not selected,
// the data not read); the key texts are then not to be used. The card is
// touched at most once, inside its own transaction, and only when a layout
// in use has a C entry. An entry that cannot be read (empty, a C or S entry
// without a value, an S value that is not hex, a C position outside the
// card's data block) is bad data. Every CryptoAPI handle is released before
// it returns.
bool DeriveDiversifiedKeys(const QString& strFileName, const QString& loaderAid, const DiversifyCardSource& card,
                           const MessageReporter& report, QString& strAUTKey, QString& strMACKey,
                           QString& strKEKKey);

} // namespace vrlZeph
