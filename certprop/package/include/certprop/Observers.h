// The card observers: the event observer copies an inserted card's
// certificates into the user's stores and removes them when the card leaves;
// the audit observer writes a line for each insertion and removal. And the
// purge of smart-card certificates from the user's "My" store.
#pragma once

#include "certprop/CardObserver.h"
#include "certprop/Options.h"
#include "certstore/certstore.h"

#include <map>
#include <memory>
#include <optional>
#include <string>

class CSmartCard;
namespace pkv {
class CCard;
}

class CEventObserver : public CCardObserver {
public:
    // m_insertions and m_removals are ignore flags.
    explicit CEventObserver(std::shared_ptr<CCertPropOptions> options = SharedCertPropOptions());
    // Deletes the certificates of every mapped card unless removals are ignored.
    ~CEventObserver() override;

    void InitializeState(SCARD_READERSTATEW* reader) override;
    void OnCardInsertion(SCARD_READERSTATEW* reader) override;
    void OnCardRemoval(SCARD_READERSTATEW* reader) override;

    DWORD m_purgeAtInsertion = 0;  // 0 none, 1 every insertion, 2 the first only

private:
    std::shared_ptr<CCertPropOptions> m_options;
    std::map<std::u16string, std::unique_ptr<CSmartCard>> m_cards;  // by reader name, exact
};

class CAuditObserver : public CCardObserver {
public:
    CAuditObserver();
    ~CAuditObserver() override;

    void InitializeState(SCARD_READERSTATEW* reader) override;
    // "<13015>,<reader>,<ATR>,<label>,<serial number>,<card type>"
    void OnCardInsertion(SCARD_READERSTATEW* reader) override;
    // "<13016>,<reader>,,,,"
    void OnCardRemoval(SCARD_READERSTATEW* reader) override;

    bool m_withSerialNumber = false;
    bool m_withLabel = false;
    bool m_withCardType = false;
    bool m_withAtr = false;

private:
    std::unique_ptr<pkv::CCard> m_card;
};

// Deletes from the user's "My" store every certificate whose key provider is
// one of SmartCardCSPs; the last error met, or 0.
DWORD PurgeSmartCardCertificates(const CCertPropOptions* options);
DWORD PurgeSmartCardCertificates();

// True when the text is one of the multi-string's entries, whole and without
// regard to case. An empty text matches nothing.
bool FindInMultiString(const std::u16string& list, const std::u16string& text);

// The ATR bytes as the audit line gives them: each "%0X", without padding.
std::u16string AuditAtrText(const BYTE* atr, DWORD length);

namespace certprop {

struct CKeyProvider {
    std::u16string container;
    std::u16string provider;
};

// The certificate's key-provider property; none (and the error in lastError) when it cannot be read.
std::optional<CKeyProvider> ReadKeyProvider(PCCERT_CONTEXT context, DWORD& lastError);

} // namespace certprop
