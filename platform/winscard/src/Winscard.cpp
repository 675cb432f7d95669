// winscard over pcsc-lite and the embedded simulated readers of platform/iop.
#include "Common.h"
#include "Pcsc.h"

#include "cardsim/SimulatedCard.h"
#include "iop/SimulatedReaders.h"
#include "win/errors.h"
#include "win/registry.h"
#include "win/sync.h"
#include "win/text.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace winscard {
namespace {

// The longest sleep between two looks in SCardGetStatusChangeW. Changes are found by polling, so
// this bounds how late one is noticed and how often the readers are queried.
constexpr auto kStep = std::chrono::milliseconds(100);
// Result codes in the unsigned 32-bit form that the pcsc functions return, so that Take compares
// like with like.
constexpr std::uint32_t kNoService = 0x8010001D;
constexpr std::uint32_t kInvalidHandle = 0x80100003;
constexpr std::uint32_t kCommError = 0x80100013;
constexpr std::uint32_t kNoReaders = 0x8010002E;
constexpr char16_t kCardsKey[] = u"SOFTWARE\\Microsoft\\Cryptography\\Calais\\SmartCards";

// One caller's context. Once it is in the table, lock guards the fields and is held while Take
// talks to pcscd. waiting counts the threads inside SCardGetStatusChangeW; cancelled is set only
// while that count is above 0 and is cleared by the last thread to leave.
struct Context {
    std::mutex lock;
    std::condition_variable wake;
    pcsc::Context pcsc = 0;  // 0 while pcscd is not reached
    int waiting = 0;
    bool cancelled = false;
};

// The table of open handles. Handles count up from 0x1000 and a released one is not given out
// again. The shared pointers let a call that is still running keep its context after another
// thread has released the handle.
struct Contexts {
    std::mutex lock;
    SCARDCONTEXT next = 0x1000;
    std::map<SCARDCONTEXT, std::shared_ptr<Context>> open;
};

Contexts& AllContexts()
{
    // Never destroyed, so threads that still run while the process exits find a usable table.
    static Contexts* contexts = new Contexts;
    return *contexts;
}

// Holds the table lock for the lookup only; the returned pointer keeps the context alive
// afterwards. Null means the handle is not open.
std::shared_ptr<Context> Find(SCARDCONTEXT handle)
{
    auto& contexts = AllContexts();
    std::lock_guard guard(contexts.lock);
    auto it = contexts.open.find(handle);
    return it == contexts.open.end() ? nullptr : it->second;
}

std::vector<std::pair<std::string, std::filesystem::path>> Embedded()
{
    try {
        return iop::CSimulatedReaders::List();
    } catch (const std::exception&) {
        return {};  // a malformed readers.conf counts as none
    }
}

// The ATR of an embedded reader's card, read from its image once per image.
std::vector<std::uint8_t> EmbeddedAtr(const std::filesystem::path& image)
{
    static std::mutex lock;
    // Keyed by path and kept until the process ends, so an image replaced under the same path goes
    // on reporting the first ATR read. The lock is held during the read, so threads asking
    // together read an image once.
    static std::map<std::string, std::vector<std::uint8_t>> known;
    std::lock_guard guard(lock);
    auto it = known.find(image.string());
    if (it != known.end())
        return it->second;
    std::vector<std::uint8_t> atr;
    try {
        auto bytes = cardsim::CSimulatedCard(image).Atr();
        atr.assign(bytes.begin(), bytes.end());
    } catch (const std::exception&) {
        // Not remembered: the next call tries the image again.
        return {};
    }
    known.emplace(image.string(), atr);
    return atr;
}

// Fills the snapshot; false when the context lost pcscd.
bool Take(Context& context, Snapshot& snapshot, bool withStates)
{
    // Embedded readers go in first, so they lead the list and win over a pcscd reader of the same
    // name. The caller must hold context.lock, since context.pcsc may be replaced below.
    for (const auto& [name, image] : Embedded()) {
        if (snapshot.readers.count(name))
            continue;
        snapshot.names.push_back(name);
        Reader& reader = snapshot.readers[name];
        if (withStates) {
            bool present = false;
            try {
                present = iop::CSimulatedReaders::IsCardPresent(name);
            } catch (...) {
                // readers.conf became malformed since it was listed, or the
                // reader's shared state cannot be opened (iop::Exception): no card
            }
            reader.state = present ? SCARD_STATE_PRESENT : SCARD_STATE_EMPTY;
            if (present)
                reader.atr = EmbeddedAtr(image);
        }
    }
    // A context without pcscd tries to connect on each call, so a daemon started later is picked
    // up. Failing here is no loss of a connection: the snapshot is valid with the embedded readers
    // alone, hence true.
    if (!context.pcsc && pcsc::Establish(context.pcsc) != 0)
        return true;
    std::vector<std::string> names;
    std::uint32_t rv = pcsc::ListReaders(context.pcsc, names);
    std::vector<pcsc::ReaderState> states;
    for (const auto& name : names)
        if (!snapshot.readers.count(name))
            states.push_back({name});
    if (rv == 0 && withStates)
        rv = pcsc::States(context.pcsc, states);
    // After these codes the connection is of no further use. It is dropped and set to 0 so that
    // the next call can connect afresh; the embedded readers already in the snapshot stay there.
    if (rv == kNoService || rv == kInvalidHandle || rv == kCommError) {
        pcsc::Release(context.pcsc);
        context.pcsc = 0;
        return false;
    }
    // Any other failure leaves out pcscd's readers this time but keeps the connection. Having no
    // readers is a normal answer.
    if (rv != 0 && rv != kNoReaders)
        return true;
    for (const auto& state : states) {
        snapshot.names.push_back(state.reader);
        Reader& reader = snapshot.readers[state.reader];
        // pcscd sets CHANGED relative to the unaware state that pcsc::States passes in, which says
        // nothing about what this caller last saw, so the bit is removed.
        reader.state = state.event & ~static_cast<std::uint32_t>(SCARD_STATE_CHANGED);
        reader.atr = state.atr;
    }
    return true;
}

// The started event: signalled while pcscd accepts connections or embedded readers are configured.
class StartedEvent : public win::Waitable {
public:
    // Evaluated anew at each call; pcscd is probed only when no embedded reader is configured.
    bool Signalled() override { return !Embedded().empty() || pcsc::Running(); }
    // Nothing here announces a change, so Signalled has to be asked repeatedly.
    bool Polled() const override { return true; }
};

// One event shared by all users in the process: the first access creates the handle, and it is
// closed when the count returns to 0. lock guards both fields.
struct Started {
    std::mutex lock;
    HANDLE handle = nullptr;
    int users = 0;
};

Started& TheStarted()
{
    static Started* started = new Started;
    return *started;
}

// Read access to the registry key that lists the known cards, or to one card's subkey, closed on
// destruction. Opening may fail, so test the object as a bool before calling Subkeys or Value.
class CardsKey {
public:
    CardsKey(LPCWSTR sub = nullptr)
    {
        std::u16string path = kCardsKey;
        if (sub)
            path += u"\\" + std::u16string(sub);
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &m_key) != ERROR_SUCCESS)
            m_key = nullptr;
    }
    ~CardsKey()
    {
        if (m_key)
            RegCloseKey(m_key);
    }
    // A copy would close the same key a second time.
    CardsKey(const CardsKey&) = delete;
    CardsKey& operator=(const CardsKey&) = delete;
    explicit operator bool() const { return m_key; }

    std::vector<std::u16string> Subkeys() const
    {
        std::vector<std::u16string> names;
        for (DWORD i = 0;; ++i) {
            WCHAR name[256];
            // Key names have at most 255 characters, so 256 leaves room for the terminator. The
            // call replaces length with the name's length without it, which is why it is set again
            // on each turn.
            DWORD length = 256;
            if (RegEnumKeyExW(m_key, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
                break;
            names.emplace_back(name, length);
        }
        return names;
    }

    std::optional<std::vector<BYTE>> Value(LPCWSTR name, DWORD wanted) const
    {
        DWORD type = 0, size = 0;
        if (RegQueryValueExW(m_key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS || type != wanted)
            return std::nullopt;
        // The first query gave type and size. The spare WCHAR keeps the buffer pointer non-null
        // for an empty value, and the resize below cuts it off again. A value that grows between
        // the two queries counts as missing.
        std::vector<BYTE> data(size + sizeof(WCHAR));
        if (RegQueryValueExW(m_key, name, nullptr, &type, data.data(), &size) != ERROR_SUCCESS)
            return std::nullopt;
        data.resize(size);
        return data;
    }

private:
    HKEY m_key = nullptr;
};

std::size_t AtrLength(LPCBYTE atr);

// The masked ATR of the card's row equals the masked ATR given (ATRMask defaults to all bits).
bool AtrMatches(const CardsKey& card, LPCBYTE atr, std::size_t length)
{
    auto stored = card.Value(u"ATR", REG_BINARY);
    // Equal lengths are required before the loop, which indexes the given ATR and the mask by the
    // stored ATR's size.
    if (!stored || stored->size() != length)
        return false;
    auto mask = card.Value(u"ATRMask", REG_BINARY);
    if (mask && mask->size() != stored->size())
        return false;
    for (std::size_t i = 0; i < stored->size(); ++i) {
        BYTE m = mask ? (*mask)[i] : 0xFF;
        // Bits that are 0 in the mask are ignored on both sides: under mask 0xF0, 0x3B and 0x35
        // match because both give 0x30.
        if ((atr[i] & m) != ((*stored)[i] & m))
            return false;
    }
    return true;
}

// The length of an ATR as ISO 7816-3 counts it: T0, the interface bytes, the
// historical bytes and the check byte (present unless only T=0 is offered).
std::size_t AtrLength(LPCBYTE atr)
{
    // The caller passes no length, so it is derived from the bytes themselves, of which at least
    // two must be readable. This limit bounds both the walk and the result.
    constexpr std::size_t kMax = 36;
    BYTE y = atr[1] >> 4;
    const std::size_t historical = atr[1] & 0x0F;
    bool check = false;
    std::size_t position = 2;
    for (;;) {
        // Three of the four bits each announce one interface byte; the fourth announces a TD byte,
        // whose upper half describes the next group. T0 0x65 gives 2 + 2 interface + 5 historical
        // = 9. T0 0x81 followed by TD 0x01 gives 3 + 1 historical + 1 check = 5.
        position += ((y & 1) != 0) + ((y & 2) != 0) + ((y & 4) != 0);
        if (!(y & 8) || position >= kMax)
            break;
        BYTE td = atr[position++];
        check = check || (td & 0x0F) != 0;
        y = td >> 4;
    }
    return std::min(position + historical + (check ? 1 : 0), kMax);
}

} // namespace
} // namespace winscard

using namespace winscard;

WINSCARD_EXPORT LONG SCardEstablishContext(DWORD, LPCVOID, LPCVOID, LPSCARDCONTEXT handle)
{
    if (!handle)
        return SCARD_E_INVALID_PARAMETER;
    auto context = std::make_shared<Context>();
    // Either source of readers is enough. With embedded readers only, the context starts with pcsc
    // at 0 and Take tries to connect later.
    if (pcsc::Establish(context->pcsc) != 0 && Embedded().empty())
        return SCARD_E_NO_SERVICE;
    auto& contexts = AllContexts();
    std::lock_guard guard(contexts.lock);
    *handle = contexts.next++;
    contexts.open.emplace(*handle, context);
    return SCARD_S_SUCCESS;
}

WINSCARD_EXPORT LONG SCardReleaseContext(SCARDCONTEXT handle)
{
    std::shared_ptr<Context> context;
    {
        auto& contexts = AllContexts();
        std::lock_guard guard(contexts.lock);
        auto it = contexts.open.find(handle);
        if (it == contexts.open.end())
            return SCARD_E_INVALID_HANDLE;
        // Leaving the table comes first, so new calls fail with an invalid handle. The table lock
        // is dropped before context->lock is taken, which a waiter may hold while it talks to
        // pcscd; other contexts are not held up meanwhile.
        context = it->second;
        contexts.open.erase(it);
    }
    std::lock_guard guard(context->lock);
    // A waiter sees this before it would call Take again, and so does not reconnect the context
    // closed below.
    if (context->waiting)
        context->cancelled = true;
    context->wake.notify_all();
    pcsc::Release(context->pcsc);
    context->pcsc = 0;
    return SCARD_S_SUCCESS;
}

WINSCARD_EXPORT LONG SCardIsValidContext(SCARDCONTEXT handle)
{
    return Find(handle) ? SCARD_S_SUCCESS : SCARD_E_INVALID_HANDLE;
}

WINSCARD_EXPORT LONG SCardCancel(SCARDCONTEXT handle)
{
    auto context = Find(handle);
    if (!context)
        return SCARD_E_INVALID_HANDLE;
    std::lock_guard guard(context->lock);
    // Without a waiter nothing is recorded, so an early cancel does not end a later wait. Waking
    // the condition is enough, because Take asks pcscd with a zero timeout and the waiting itself
    // happens here.
    if (context->waiting)
        context->cancelled = true;
    context->wake.notify_all();
    return SCARD_S_SUCCESS;
}

WINSCARD_EXPORT LONG SCardListReadersW(SCARDCONTEXT handle, LPCWSTR, LPWSTR readers, LPDWORD length)
{
    auto context = Find(handle);
    if (!context)
        return SCARD_E_INVALID_HANDLE;
    Snapshot snapshot;
    {
        std::lock_guard guard(context->lock);
        // The result is ignored: if pcscd was lost, the embedded readers in the snapshot still
        // make a valid list.
        Take(*context, snapshot, false);
    }
    if (snapshot.names.empty())
        return SCARD_E_NO_READERS_AVAILABLE;
    std::vector<std::u16string> names;
    for (const auto& name : snapshot.names)
        names.push_back(win::ToWide(name));
    return PutText(MultiString(names), readers, length);
}

WINSCARD_EXPORT LONG SCardListReadersA(SCARDCONTEXT handle, LPCSTR, LPSTR readers, LPDWORD length)
{
    auto context = Find(handle);
    if (!context)
        return SCARD_E_INVALID_HANDLE;
    Snapshot snapshot;
    {
        std::lock_guard guard(context->lock);
        Take(*context, snapshot, false);
    }
    if (snapshot.names.empty())
        return SCARD_E_NO_READERS_AVAILABLE;
    return PutText(MultiString(snapshot.names), readers, length);
}

WINSCARD_EXPORT LONG SCardGetStatusChangeW(SCARDCONTEXT handle, DWORD timeout, LPSCARD_READERSTATEW states,
                                           DWORD count)
{
    auto context = Find(handle);
    if (!context)
        return SCARD_E_INVALID_HANDLE;
    if (!states && count)
        return SCARD_E_INVALID_PARAMETER;
    using Clock = std::chrono::steady_clock;
    // For INFINITE the deadline is a placeholder that the checks below skip.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout == INFINITE ? 0 : timeout);
    std::unique_lock lock(context->lock);
    ++context->waiting;
    // Runs on every return and, being declared after the lock, while it is still held. Only the
    // last waiter clears cancelled, so one SCardCancel ends all waits in progress on the context.
    struct Leave {
        Context& context;
        ~Leave()
        {
            if (--context.waiting == 0)
                context.cancelled = false;
        }
    } leave{*context};
    for (;;) {
        if (context->cancelled)
            return SCARD_E_CANCELLED;
        // Only the loss of a connection that was open before this turn is reported; one that Take
        // opens and loses in the same turn is not.
        const bool hadPcsc = context->pcsc != 0;
        Snapshot snapshot;
        if (!Take(*context, snapshot, true) && hadPcsc)
            return SCARD_E_SERVICE_STOPPED;
        // Compared before the time is checked, so a timeout of 0 still gets one full look.
        if (Compare(snapshot, states, count))
            return SCARD_S_SUCCESS;
        auto now = Clock::now();
        if (timeout != INFINITE && now >= deadline)
            return SCARD_E_TIMEOUT;
        // With a timeout of 150 ms the looks come at about 0, 100 and 150 ms, and the last one is
        // followed by SCARD_E_TIMEOUT.
        auto until = now + kStep;
        if (timeout != INFINITE)
            until = std::min(until, deadline);
        // Sleeping releases the lock, which is what lets SCardCancel and SCardReleaseContext in.
        // The condition guards against spurious wake-ups.
        context->wake.wait_until(lock, until, [&] { return context->cancelled; });
    }
}

WINSCARD_EXPORT LONG SCardGetStatusChangeA(SCARDCONTEXT handle, DWORD timeout, LPSCARD_READERSTATEA states,
                                           DWORD count)
{
    return WithWideStates(states, count, [&](LPSCARD_READERSTATEW wide, DWORD n) {
        return SCardGetStatusChangeW(handle, timeout, wide, n);
    });
}

WINSCARD_EXPORT LONG SCardFreeMemory(SCARDCONTEXT, LPCVOID memory) { return FreeMemory(memory); }

WINSCARD_EXPORT HANDLE SCardAccessStartedEvent()
{
    auto& started = TheStarted();
    std::lock_guard guard(started.lock);
    if (!started.handle)
        started.handle = win::MakeHandle(new StartedEvent);
    ++started.users;
    return started.handle;
}

WINSCARD_EXPORT void SCardReleaseStartedEvent()
{
    auto& started = TheStarted();
    std::lock_guard guard(started.lock);
    // A release without a matching access is ignored, so the count never falls below 0.
    if (started.users > 0 && --started.users == 0) {
        CloseHandle(started.handle);
        started.handle = nullptr;
    }
}

WINSCARD_EXPORT LONG SCardListCardsW(SCARDCONTEXT handle, LPCBYTE atr, LPCGUID, DWORD, LPWSTR cards,
                                     LPDWORD length)
{
    // Handle 0 is accepted, since the answer comes from the registry and needs no context.
    if (handle && !Find(handle))
        return SCARD_E_INVALID_HANDLE;
    std::vector<std::u16string> names;
    const std::size_t atrLength = atr ? AtrLength(atr) : 0;
    // A missing key yields an empty list, not an error. Without an ATR each card whose subkey
    // opens is listed.
    if (CardsKey all; all) {
        for (const auto& name : all.Subkeys()) {
            CardsKey card(name.c_str());
            if (card && (!atr || AtrMatches(card, atr, atrLength)))
                names.push_back(name);
        }
    }
    return PutText(MultiString(names), cards, length);
}

WINSCARD_EXPORT LONG SCardGetCardTypeProviderNameW(SCARDCONTEXT handle, LPCWSTR card, DWORD providerId,
                                                   LPWSTR provider, LPDWORD length)
{
    if (handle && !Find(handle))
        return SCARD_E_INVALID_HANDLE;
    if (!card || !*card)
        return SCARD_E_INVALID_PARAMETER;
    if (providerId != SCARD_PROVIDER_CSP)
        return SCARD_E_INVALID_PARAMETER;
    CardsKey key(card);
    if (!key)
        return SCARD_E_UNKNOWN_CARD;
    auto value = key.Value(u"Crypto Provider", REG_SZ);
    if (!value)
        return SCARD_E_UNKNOWN_CARD;
    std::u16string name(reinterpret_cast<const char16_t*>(value->data()), value->size() / sizeof(char16_t));
    // A registry string may be stored with or without its final zero. Cutting at the first zero
    // and adding one gives the same result for both: "ABC" and "ABC\0" each become 4 characters.
    name = name.c_str();
    name += u'\0';
    return PutText(name, provider, length);
}
