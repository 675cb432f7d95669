/*
 * Mirrors smart card insertions and removals into the "My" certificate store. An insertion builds
 * a CSmartCard for the reader, purges older smart card certificates if so configured, and exports
 * what the card holds; a removal has the same object delete its certificates and then drops it.
 * m_cards, keyed by reader name, carries the card object from one event to the other. The purge
 * and CSmartCard::DeleteCertificates share the two helpers that read a certificate's key provider
 * and look it up in the configured list.
 */
#include "certprop/Observers.h"

#include "certprop/Log.h"
#include "certprop/SmartCard.h"
#include "win/lasterror.h"
#include "win/text.h"

#include <vector>

using certprop::CLogScope;

// The list holds names that each end in a null, with an empty name closing it. For "A\0BC\0\0" the
// loop compares "A" at 0 and "BC" at 2, then stops at 5 on the empty name. Empty text never
// matches.
bool FindInMultiString(const std::u16string& list, const std::u16string& text)
{
    if (text.empty())
        return false;
    for (std::size_t at = 0; at < list.size() && list[at];) {
        std::size_t end = list.find(u'\0', at);
        // A last name without its terminator runs to the end of the string; at then passes size()
        // and the loop ends.
        if (end == std::u16string::npos)
            end = list.size();
        if (win::EqualNoCase(std::u16string_view(list).substr(at, end - at), text))
            return true;
        at = end + 1;
    }
    return false;
}

namespace certprop {

// Returns nullopt and sets lastError when the property can't be read; on success lastError keeps
// its earlier value.
std::optional<CKeyProvider> ReadKeyProvider(PCCERT_CONTEXT context, DWORD& lastError)
{
    DWORD size = 0;
    if (!CertGetCertificateContextProperty(context, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size)) {
        lastError = GetLastError();
        return std::nullopt;
    }
    // 64-bit elements align the buffer for the pointers in CRYPT_KEY_PROV_INFO. A size of 100
    // gives 13 elements, 104 bytes.
    std::vector<std::uint64_t> buffer(size / sizeof(std::uint64_t) + 1);
    if (!CertGetCertificateContextProperty(context, CERT_KEY_PROV_INFO_PROP_ID, buffer.data(), &size)) {
        lastError = GetLastError();
        return std::nullopt;
    }
    const auto* info = reinterpret_cast<const CRYPT_KEY_PROV_INFO*>(buffer.data());
    // The name pointers lead into buffer, so the strings are copied before it goes out of scope; a
    // null name becomes an empty one.
    return CKeyProvider{info->pwszContainerName ? info->pwszContainerName : u"",
                        info->pwszProvName ? info->pwszProvName : u""};
}

} // namespace certprop

// Deletes certificates by provider alone, whichever card they came from. Without options or a
// SmartCardCSPs list nothing is deleted. The result is the last error met, including a failed read
// of a key provider, so non-zero doesn't prove that a deletion failed.
DWORD PurgeSmartCardCertificates(const CCertPropOptions* options)
{
    if (!options)
        return 0;
    HCERTSTORE store = CertOpenSystemStoreW(0, u"My");
    if (!store)
        return GetLastError();
    DWORD last = 0;
    PCCERT_CONTEXT context = nullptr;
    while ((context = CertEnumCertificatesInStore(store, context)) != nullptr) {
        auto provider = certprop::ReadKeyProvider(context, last);
        if (!provider || !options->SmartCardCSPs || !FindInMultiString(*options->SmartCardCSPs, provider->provider))
            continue;
        // The delete call frees the context it gets, even on failure, and the next enumeration
        // step frees the loop's own. The duplicate gives each its own reference.
        if (!CertDeleteCertificateFromStore(CertDuplicateCertificateContext(context)))
            last = GetLastError();
    }
    CertCloseStore(store, 0);
    return last;
}

DWORD PurgeSmartCardCertificates() { return PurgeSmartCardCertificates(SharedCertPropOptions().get()); }

CEventObserver::CEventObserver(std::shared_ptr<CCertPropOptions> options) : m_options(std::move(options))
{
    CLogScope scope(u"CEventObserver::CEventObserver");
}

CEventObserver::~CEventObserver()
{
    CLogScope scope(u"CEventObserver::~CEventObserver");
    for (auto& [reader, card] : m_cards) {
        // With removals ignored, certificates outlive the observer just as they outlive the card's
        // removal.
        if (!m_removals)
            card->DeleteCertificates();
        card.reset();
    }
    m_cards.clear();
}

// Replays the state a reader already has as if it had just changed, going by dwCurrentState and
// not dwEventState.
void CEventObserver::InitializeState(SCARD_READERSTATEW* reader)
{
    CLogScope scope(u"CEventObserver::InitializeState");
    if (reader->dwCurrentState & SCARD_STATE_PRESENT) {
        LogTrace(u"Smart card present in reader %s", reader->szReader);
        OnCardInsertion(reader);
    } else if (reader->dwCurrentState & SCARD_STATE_EMPTY) {
        LogTrace(u"No smart card present in reader %s", reader->szReader);
        OnCardRemoval(reader);
    }
}

void CEventObserver::OnCardInsertion(SCARD_READERSTATEW* reader)
{
    CLogScope scope(u"CEventObserver::OnCardInsertion");
    if (m_insertions)
        return;
    INT process = 1;
    if (m_options && m_options->OnCardInsertion) {
        LogTrace(u"Calling smart card insertion pre-processing trigger...");
        process = m_options->OnCardInsertion(reader);
    } else {
        LogTrace(u"No smart card insertion pre-processing trigger.");
    }
    if (!process) {
        LogTrace(u"Smart card insertion detected on reader %s unprocessed.", reader->szReader);
        return;
    }
    LogTrace(u"Processing smart card inserted into reader %s...", reader->szReader);
    const std::u16string name = reader->szReader;
    // The old object goes before the new one is built. Erasing it doesn't call DeleteCertificates,
    // so what it exported stays in the store.
    if (auto found = m_cards.find(name); found != m_cards.end()) {
        LogTrace(u"Destroying existing smart card object mapped to reader...");
        m_cards.erase(found);
    }
    auto& card = m_cards[name] = std::make_unique<CSmartCard>(reader->szReader, m_options);
    // Mode 1 purges at every processed insertion, mode 2 at the first one and then resets itself
    // to 0; other values are reset without a purge. This must come before ExportCertificates, or
    // the purge could delete what was just exported.
    if (m_purgeAtInsertion == 1) {
        PurgeSmartCardCertificates(m_options.get());
    } else if (m_purgeAtInsertion == 2) {
        PurgeSmartCardCertificates(m_options.get());
        m_purgeAtInsertion = 0;
    } else if (m_purgeAtInsertion) {
        m_purgeAtInsertion = 0;
    }
    card->ExportCertificates();
}

void CEventObserver::OnCardRemoval(SCARD_READERSTATEW* reader)
{
    CLogScope scope(u"CEventObserver::OnCardRemoval");
    if (m_removals)
        return;
    INT process = 1;
    if (m_options && m_options->OnCardRemoval) {
        LogTrace(u"Calling smart card removal pre-processing trigger...");
        process = m_options->OnCardRemoval(reader);
    } else {
        LogTrace(u"No smart card removal pre-processing trigger.");
    }
    if (!process) {
        LogTrace(u"Smart card removal detected on reader %s unprocessed.", reader->szReader);
        return;
    }
    LogTrace(u"Processing smart card removed from reader %s...", reader->szReader);
    // A reader without a mapped card, such as one found empty at start, needs no work here.
    if (auto found = m_cards.find(reader->szReader); found != m_cards.end()) {
        found->second->DeleteCertificates();
        m_cards.erase(found);
    }
}
