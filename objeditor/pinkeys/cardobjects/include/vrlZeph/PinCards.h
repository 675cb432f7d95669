// The PIN and key dialogs' one way to the card objects: the card I/O card,
// its loader and the PIN policy fetched anew at each use, the Boolean
// answers that count, status texts, and the three PC/SC PIN errors that a
// dialog handles itself.
#pragma once

#include "cardobjects/IOPLib.h"
#include "cardobjects/RUDEdi.h"

#include "ax/Error.h"

#include <QString>
#include <QVariant>

#include <cstdint>
#include <utility>

namespace vrlZeph::pincards {

// Fetched anew from the card-interface card at each call; error 91 without a card.
IOPLib::CardPtr IopCardOf(const RUDEdi::CardPtr& cci);
IOPLib::LoaderPtr LoaderOf(const RUDEdi::CardPtr& cci);
RUDEdi::PinPolicyPtr PolicyOf(const RUDEdi::CardPtr& cci);
// The card type code of the card's I/O card (1 to 4 the editor's models).
std::int32_t CardTypeOf(const RUDEdi::CardPtr& cci);

// Only a Boolean True is success (a number, a text or an empty answer is not).
bool IsExactTrue(const QVariant& answer);
// A Boolean member called by name (the automation way); IsExactTrue of its answer.
bool Call(QObject& object, const char* member, const QVariantList& args = {});

// Upper-case hexadecimal without leading zeros; a negative number as the
// eight digits of its 32-bit two's complement.
QString HexNumber(std::int32_t number);
// What a key verification concerns, for StatusWords.
inline constexpr const char* kTransportKey = "transport key";
// The status in words: its text without the status word a card refusal
// carries ("... (63C9)"); a failed verification (63Cx) tells the tries left.
// With a key named, a failed or blocked verification speaks of that key, not
// of a PIN.
QString StatusWords(const IOPLib::Status& status, const QString& key = {});
// StatusWords, " (0x", HexNumber of the code and ")": the number once.
QString StatusText(const IOPLib::Status& status, const QString& key = {});
// The card I/O card's last status, as StatusText.
QString LastStatusText(const RUDEdi::CardPtr& cci, const QString& key = {});

// 0x8010002A (SCARD_E_INVALID_CHV), 0x8010002B (SCARD_E_UNKNOWN_RES_MNG), 0x8010006B (SCARD_W_WRONG_CHV):
// the card errors that the dialogs, the key presentation and the
// personalisation runs answer in place.
bool IsPinError(long number);
// prefix, then " - " and the error's description when it has one.
QString PinErrorText(const QString& prefix, const ax::RuntimeError& error);

// Runs body; one of the three PC/SC PIN errors goes to onPinError (with the
// error) and the call answers false; any other error goes on to the caller
// (and from there to the error trap).
template <class Body, class Handler>
bool PinCall(Body&& body, Handler&& onPinError)
{
    try {
        return std::forward<Body>(body)();
    } catch (const ax::RuntimeError& e) {
        if (!IsPinError(e.Number()))
            throw;
        std::forward<Handler>(onPinError)(e);
        return false;
    }
}

// The policy of PIN pin (0 user, 2 unblock): every description line from the
// first to the last, each followed by CR LF.
QString PolicyText(const RUDEdi::CardPtr& cci, int pin);

} // namespace vrlZeph::pincards
