// The only translation unit that includes pcsc-lite's headers.
#include "PcscApi.h"
#include "ScardCodes.h"

#include <winscard.h>

#include <cstdlib>
#include <mutex>

namespace iop::pcsc {
namespace {

// Callers compare statuses with the scard constants and do not see pcsc-lite's headers, so a value
// that differs has to stop the build here.
static_assert(scard::kInternalError == static_cast<std::uint32_t>(SCARD_F_INTERNAL_ERROR));
static_assert(scard::kTimeout == static_cast<std::uint32_t>(SCARD_E_TIMEOUT));
static_assert(scard::kInsufficientBuffer == static_cast<std::uint32_t>(SCARD_E_INSUFFICIENT_BUFFER));
static_assert(scard::kUnknownReader == static_cast<std::uint32_t>(SCARD_E_UNKNOWN_READER));
static_assert(scard::kNoSmartcard == static_cast<std::uint32_t>(SCARD_E_NO_SMARTCARD));
static_assert(scard::kNotTransacted == static_cast<std::uint32_t>(SCARD_E_NOT_TRANSACTED));
static_assert(scard::kReaderUnavailable == static_cast<std::uint32_t>(SCARD_E_READER_UNAVAILABLE));
static_assert(scard::kNoService == static_cast<std::uint32_t>(SCARD_E_NO_SERVICE));
static_assert(scard::kNoReadersAvailable == static_cast<std::uint32_t>(SCARD_E_NO_READERS_AVAILABLE));
static_assert(scard::kUnresponsiveCard == static_cast<std::uint32_t>(SCARD_W_UNRESPONSIVE_CARD));
static_assert(scard::kResetCard == static_cast<std::uint32_t>(SCARD_W_RESET_CARD));
static_assert(scard::kRemovedCard == static_cast<std::uint32_t>(SCARD_W_REMOVED_CARD));

// Cuts the status to 32 bits, the width in which the scard constants are compared.
std::uint32_t Code(LONG rv) { return static_cast<std::uint32_t>(rv); }

// pcsc-lite's state bits as the Windows state numbers. pcsc-lite keeps
// reporting "negotiable" for a powered card whose protocol a handle has set:
// Windows calls that "specific".
std::uint32_t WindowsState(DWORD bits, DWORD protocol)
{
    // A powered, negotiable card gives 6 once the handle's protocol is T=0 or T=1, and 5 while no
    // protocol is set.
    bool active = protocol == SCARD_PROTOCOL_T0 || protocol == SCARD_PROTOCOL_T1;
    if ((bits & SCARD_SPECIFIC) || (active && (bits & (SCARD_POWERED | SCARD_NEGOTIABLE)))) return 6;
    // Several bits can be set at once, so the tests run from the most advanced state down; a
    // powered card that is also present gives 4, not 2.
    if (bits & SCARD_NEGOTIABLE) return 5;
    if (bits & SCARD_POWERED) return 4;
    if (bits & SCARD_SWALLOWED) return 3;
    if (bits & SCARD_PRESENT) return 2;
    if (bits & SCARD_ABSENT) return 1;
    return 0;
}

// Transmit needs the header that matches the protocol in use. Connect and Reconnect ask for T=0 or
// T=1 alone, so whatever is not T=0 is sent as T=1.
const SCARD_IO_REQUEST* PciFor(DWORD protocol)
{
    return protocol == SCARD_PROTOCOL_T0 ? SCARD_PCI_T0 : SCARD_PCI_T1;
}

} // namespace

// Zero in context or handle means "not opened", which lets CardDeleter clean up a card whose
// Connect stopped halfway.
struct Card {
    SCARDCONTEXT context = 0;
    SCARDHANDLE handle = 0;
    DWORD protocol = 0;
    DWORD share = SCARD_SHARE_SHARED;
};

// The handle belongs to the context, so it is disconnected first. The card is left as it is,
// without a reset that other clients would notice.
void CardDeleter::operator()(Card* card) const
{
    if (card->handle)
        SCardDisconnect(card->handle, SCARD_LEAVE_CARD);
    if (card->context)
        SCardReleaseContext(card->context);
    delete card;
}

// Uses a context of its own for the one listing and releases it before the result is looked at, so
// a failed call leaves none behind. On failure the list comes back empty.
std::uint32_t ListReaders(std::vector<std::string>& readers)
{
    readers.clear();
    SCARDCONTEXT context = 0;
    LONG rv = SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context);
    if (rv != SCARD_S_SUCCESS)
        return Code(rv);
    DWORD size = 0;
    // Without a buffer the call only reports the size it needs; the second call fills a buffer of
    // that size.
    rv = SCardListReaders(context, nullptr, nullptr, &size);
    std::string buffer;
    if (rv == SCARD_S_SUCCESS) {
        buffer.resize(size);
        rv = SCardListReaders(context, nullptr, buffer.data(), &size);
    }
    SCardReleaseContext(context);
    if (rv != SCARD_S_SUCCESS)
        return Code(rv);
    // The names stand one after another, each with its NUL, and an empty name ends the list. For
    // "A" and "BC" the position goes 0, 2, 5 and stops at the final NUL.
    for (std::size_t at = 0; at < buffer.size() && buffer[at];) {
        std::string name(buffer.c_str() + at);
        at += name.size() + 1;
        readers.push_back(name);
    }
    return scard::kSuccess;
}

// The new card replaces the caller's only on success; on failure its deleter releases whatever had
// been opened, and the caller's pointer stays as it was.
std::uint32_t Connect(const std::string& reader, bool exclusive, CardPtr& out)
{
    CardPtr card(new Card);
    card->share = exclusive ? SCARD_SHARE_EXCLUSIVE : SCARD_SHARE_SHARED;
    LONG rv = SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &card->context);
    if (rv == SCARD_S_SUCCESS)
        rv = SCardConnect(card->context, reader.c_str(), card->share, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1,
                          &card->handle, &card->protocol);
    if (rv != SCARD_S_SUCCESS)
        return Code(rv);
    out = std::move(card);
    return scard::kSuccess;
}

// On entry replyLength is the room in the reply buffer, on return the bytes received, or 0 after a
// failure.
std::uint32_t Transmit(Card& card, const std::uint8_t* apdu, std::size_t size, std::uint8_t* reply,
                       std::size_t& replyLength)
{
    DWORD length = static_cast<DWORD>(replyLength);
    LONG rv = SCardTransmit(card.handle, PciFor(card.protocol), apdu, static_cast<DWORD>(size), nullptr, reply,
                            &length);
    replyLength = rv == SCARD_S_SUCCESS ? static_cast<std::size_t>(length) : 0;
    return Code(rv);
}

// Keeps the share mode chosen at Connect. The protocol is stored anew because the card may settle
// on another one, and Transmit picks its header by it.
std::uint32_t Reconnect(Card& card, int how)
{
    return Code(SCardReconnect(card.handle, card.share, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1,
                               how ? SCARD_RESET_CARD : SCARD_LEAVE_CARD, &card.protocol));
}

std::uint32_t BeginTransaction(Card& card) { return Code(SCardBeginTransaction(card.handle)); }

// Ends the transaction without resetting the card, so the application selected on it stays
// selected.
std::uint32_t EndTransaction(Card& card) { return Code(SCardEndTransaction(card.handle, SCARD_LEAVE_CARD)); }

// The outputs are written only on success; after a failure the caller's values stand.
std::uint32_t Status(Card& card, std::vector<std::uint8_t>& atr, std::uint32_t& state, std::uint32_t& protocol)
{
    BYTE buffer[MAX_ATR_SIZE];
    DWORD atrLength = sizeof buffer, bits = 0, proto = 0;
    // The reader name is received here and dropped, since the caller gets just the ATR, state and
    // protocol.
    char name[256];
    DWORD nameLength = sizeof name;
    LONG rv = SCardStatus(card.handle, name, &nameLength, &bits, &proto, buffer, &atrLength);
    if (rv != SCARD_S_SUCCESS)
        return Code(rv);
    atr.assign(buffer, buffer + atrLength);
    state = WindowsState(bits, proto);
    protocol = static_cast<std::uint32_t>(proto);
    return scard::kSuccess;
}

namespace {

// One context for the process's reader state queries. Both are trivially
// destructible, so they stay usable until the process ends.
std::mutex eventMutex;
// Zero means no context is open. It is read and changed only under eventMutex, and kept between
// queries so that polling does not open a new one each time.
SCARDCONTEXT eventContext = 0;

// At exit (or when the library holding this copy is unloaded), before
// pcsc-lite's own destructor drops its table of contexts: a context left in
// it would be lost memory.
void ReleaseEventContext()
{
    std::lock_guard<std::mutex> hold(eventMutex);
    if (eventContext)
        SCardReleaseContext(eventContext);
    eventContext = 0;
}

// The reader's event state, through the process's one context.
std::uint32_t ReaderEventState(const std::string& reader, DWORD& eventState)
{
    // The static initializer registers the release once, at the first query, however many threads
    // arrive together.
    static const bool releasedAtExit = std::atexit(ReleaseEventContext) == 0;
    (void)releasedAtExit;
    std::lock_guard<std::mutex> hold(eventMutex);
    SCARDCONTEXT& context = eventContext;
    // A kept context can go stale, for instance when pcscd restarts, so it is checked before each
    // use and replaced if needed.
    if (!context || SCardIsValidContext(context) != SCARD_S_SUCCESS) {
        if (context) // a context pcscd no longer knows: pcsc-lite still holds its record
            SCardReleaseContext(context);
        LONG rv = SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context);
        if (rv != SCARD_S_SUCCESS) {
            // Back to zero, so that the next query tries again from the start.
            context = 0;
            return Code(rv);
        }
    }
    SCARD_READERSTATE state{};
    state.szReader = reader.c_str();
    // "Unaware" with a timeout of 0 makes the call return the current state at once instead of
    // waiting for a change. The mutex is held meanwhile, so a real wait would block the other
    // queries too.
    state.dwCurrentState = SCARD_STATE_UNAWARE;
    LONG rv = SCardGetStatusChange(context, 0, &state, 1);
    if (rv != SCARD_S_SUCCESS)
        return Code(rv);
    eventState = state.dwEventState;
    return scard::kSuccess;
}

} // namespace

// The count has 16 bits and starts over after 65535; an event state of 0x00030022 gives 3. On
// failure the caller's count is left alone.
std::uint32_t EventCount(const std::string& reader, std::uint32_t& count)
{
    DWORD eventState = 0;
    std::uint32_t rv = ReaderEventState(reader, eventState);
    if (rv == scard::kSuccess) // pcsc-lite counts card events in the high word of the event state
        count = static_cast<std::uint32_t>((eventState >> 16) & 0xFFFF);
    return rv;
}

// Tests one bit of the same event state, and leaves the caller's value alone on failure.
std::uint32_t CardPresent(const std::string& reader, bool& present)
{
    DWORD eventState = 0;
    std::uint32_t rv = ReaderEventState(reader, eventState);
    if (rv == scard::kSuccess)
        present = (eventState & SCARD_STATE_PRESENT) != 0;
    return rv;
}

} // namespace iop::pcsc
