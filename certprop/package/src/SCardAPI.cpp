/*
 * Reaches the smart card service through winscard.dll, loaded at run time instead of linked. The
 * constructor resolves a fixed list of exports into m_exports, and each wrapper looks up its entry
 * there and forwards its arguments and result unchanged. Where the library or an export is absent,
 * the wrappers report failure through their normal result, so callers need no separate check for
 * availability.
 */
#include "certprop/SCardAPI.h"

#include "win/module.h"

namespace {

// A name must stand here to be resolved at all; Export returns null for others. The A and W forms
// are separate exports. The last three are data, not functions, so their addresses must not be
// called.
constexpr const char* kExports[] = {
    "SCardAccessStartedEvent", "SCardAddReaderToGroupA", "SCardAddReaderToGroupW", "SCardBeginTransaction",
    "SCardCancel", "SCardConnectA", "SCardConnectW", "SCardControl", "SCardDisconnect", "SCardEndTransaction",
    "SCardEstablishContext", "SCardForgetCardTypeA", "SCardForgetCardTypeW", "SCardForgetReaderA",
    "SCardForgetReaderW", "SCardForgetReaderGroupA", "SCardForgetReaderGroupW", "SCardFreeMemory",
    "SCardGetCardTypeProviderNameA", "SCardGetCardTypeProviderNameW", "SCardGetStatusChangeA",
    "SCardGetStatusChangeW", "SCardIntroduceCardTypeA", "SCardIntroduceCardTypeW", "SCardIntroduceReaderA",
    "SCardIntroduceReaderW", "SCardIsValidContext", "SCardListCardsA", "SCardListCardsW",
    "SCardListReaderGroupsA", "SCardListReaderGroupsW", "SCardListReadersA", "SCardListReadersW",
    "SCardReconnect", "SCardReleaseContext", "SCardRemoveReaderFromGroupA", "SCardRemoveReaderFromGroupW",
    "SCardSetCardTypeProviderNameA", "SCardSetCardTypeProviderNameW", "SCardStatusA", "SCardStatusW",
    "SCardTransmit", "g_rgSCardRawPci", "g_rgSCardT0Pci", "g_rgSCardT1Pci",
};

} // namespace

CSCardAPI::CSCardAPI() : m_module(LoadLibraryA("winscard.dll"))
{
    if (!m_module)
        return;
    // Exports that can't be found are left out of the map instead of being stored as null, and the
    // rest stay usable.
    for (const char* name : kExports)
        if (FARPROC address = GetProcAddress(m_module, name))
            m_exports.emplace(name, reinterpret_cast<void*>(address));
}

CSCardAPI::~CSCardAPI()
{
    // The stored addresses are invalid from here on, so no pointer obtained from Export may be
    // used after this object is gone.
    if (m_module)
        FreeLibrary(m_module);
}

void* CSCardAPI::Export(const char* name) const
{
    auto it = m_exports.find(name);
    return it == m_exports.end() ? nullptr : it->second;
}

HANDLE CSCardAPI::SCardAccessStartedEvent() const
{
    auto entry = Entry<PFN_SCardAccessStartedEvent>("SCardAccessStartedEvent");
    // Null stands for a missing export here, because the function returns a handle and not a
    // status code.
    return entry ? entry() : nullptr;
}

LONG CSCardAPI::SCardCancel(SCARDCONTEXT context) const
{
    auto entry = Entry<PFN_SCardCancel>("SCardCancel");
    return entry ? entry(context) : SCARD_E_NO_SERVICE;
}

LONG CSCardAPI::SCardEstablishContext(DWORD scope, LPCVOID reserved1, LPCVOID reserved2,
                                      LPSCARDCONTEXT context) const
{
    auto entry = Entry<PFN_SCardEstablishContext>("SCardEstablishContext");
    // CSmartCard::RetrieveCardInformation starts with this call, so without the library it stops
    // at SCARD_E_NO_SERVICE and makes no further service calls.
    return entry ? entry(scope, reserved1, reserved2, context) : SCARD_E_NO_SERVICE;
}

LONG CSCardAPI::SCardGetCardTypeProviderNameW(SCARDCONTEXT context, LPCWSTR card, DWORD providerId,
                                              LPWSTR provider, LPDWORD length) const
{
    auto entry = Entry<PFN_SCardGetCardTypeProviderNameW>("SCardGetCardTypeProviderNameW");
    return entry ? entry(context, card, providerId, provider, length) : SCARD_E_NO_SERVICE;
}

// A missing export returns at once, whatever the timeout, so a loop that waits on this call must
// check the result or it will spin.
LONG CSCardAPI::SCardGetStatusChangeW(SCARDCONTEXT context, DWORD timeout, LPSCARD_READERSTATEW states,
                                      DWORD count) const
{
    auto entry = Entry<PFN_SCardGetStatusChangeW>("SCardGetStatusChangeW");
    return entry ? entry(context, timeout, states, count) : SCARD_E_NO_SERVICE;
}

LONG CSCardAPI::SCardListCardsW(SCARDCONTEXT context, LPCBYTE atr, LPCGUID interfaces, DWORD interfaceCount,
                                LPWSTR cards, LPDWORD length) const
{
    auto entry = Entry<PFN_SCardListCardsW>("SCardListCardsW");
    return entry ? entry(context, atr, interfaces, interfaceCount, cards, length) : SCARD_E_NO_SERVICE;
}

LONG CSCardAPI::SCardListReadersW(SCARDCONTEXT context, LPCWSTR groups, LPWSTR readers, LPDWORD length) const
{
    auto entry = Entry<PFN_SCardListReadersW>("SCardListReadersW");
    return entry ? entry(context, groups, readers, length) : SCARD_E_NO_SERVICE;
}

LONG CSCardAPI::SCardReleaseContext(SCARDCONTEXT context) const
{
    auto entry = Entry<PFN_SCardReleaseContext>("SCardReleaseContext");
    return entry ? entry(context) : SCARD_E_NO_SERVICE;
}
