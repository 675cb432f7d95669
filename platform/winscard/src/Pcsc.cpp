/*
 * Forwards a handful of PC/SC calls to the system's pcsc-lite, which is loaded at run time on
 * first use, and hands its results back as 32-bit codes. The calls that reach the library first
 * test one resolved pointer and end early when it is null, so a machine without pcsc-lite behaves
 * like one whose service is down. A context starts in Establish, is passed to the other calls and
 * ends in Release, with 0 standing for no context.
 */
#include "Pcsc.h"

#include <PCSC/winscard.h>

#include <cstring>
#include <dlfcn.h>

namespace winscard::pcsc {
namespace {

struct Library {
    Library()
    {
        handle = dlopen("libpcsclite.so.1", RTLD_NOW | RTLD_LOCAL);
        if (!handle)
            return;
        establish = reinterpret_cast<decltype(establish)>(dlsym(handle, "SCardEstablishContext"));
        release = reinterpret_cast<decltype(release)>(dlsym(handle, "SCardReleaseContext"));
        cancel = reinterpret_cast<decltype(cancel)>(dlsym(handle, "SCardCancel"));
        listReaders = reinterpret_cast<decltype(listReaders)>(dlsym(handle, "SCardListReaders"));
        statusChange = reinterpret_cast<decltype(statusChange)>(dlsym(handle, "SCardGetStatusChange"));
        // establish doubles as the mark of a usable library: one missing symbol clears it, so
        // callers test this pointer alone before calling any of the five.
        if (!establish || !release || !cancel || !listReaders || !statusChange)
            establish = nullptr;
    }

    void* handle = nullptr;
    decltype(&::SCardEstablishContext) establish = nullptr;
    decltype(&::SCardReleaseContext) release = nullptr;
    decltype(&::SCardCancel) cancel = nullptr;
    decltype(&::SCardListReaders) listReaders = nullptr;
    decltype(&::SCardGetStatusChange) statusChange = nullptr;
};

const Library& Lib()
{
    // The first caller loads the library, once even when threads race. A failed load is kept too
    // and is not tried again in this process.
    static const Library* library = new Library; // never unloaded
    return *library;
}

// Keeps the low 32 bits, so a code such as 0x8010001D compares equal to a 32-bit constant whatever
// the width and sign of LONG.
std::uint32_t Code(LONG rv) { return static_cast<std::uint32_t>(rv); }

} // namespace

bool Running()
{
    Context context = 0;
    if (Establish(context) != SCARD_S_SUCCESS)
        return false;
    Release(context);
    return true;
}

std::uint32_t Establish(Context& context)
{
    if (!Lib().establish)
        return Code(SCARD_E_NO_SERVICE);
    SCARDCONTEXT handle = 0;
    LONG rv = Lib().establish(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &handle);
    // A failed call leaves 0 behind, which Release ignores.
    context = rv == SCARD_S_SUCCESS ? handle : 0;
    return Code(rv);
}

void Release(Context context)
{
    if (Lib().establish && context)
        Lib().release(static_cast<SCARDCONTEXT>(context));
}

std::uint32_t Cancel(Context context)
{
    if (!Lib().establish)
        return Code(SCARD_E_NO_SERVICE);
    return Code(Lib().cancel(static_cast<SCARDCONTEXT>(context)));
}

std::uint32_t ListReaders(Context context, std::vector<std::string>& readers)
{
    readers.clear();
    if (!Lib().establish)
        return Code(SCARD_E_NO_SERVICE);
    DWORD size = 0;
    // With a null buffer the call only reports the size of the whole list; the second call fills
    // it. If that one fails, readers stays empty.
    LONG rv = Lib().listReaders(static_cast<SCARDCONTEXT>(context), nullptr, nullptr, &size);
    if (rv != SCARD_S_SUCCESS)
        return Code(rv);
    std::string buffer(size, '\0');
    rv = Lib().listReaders(static_cast<SCARDCONTEXT>(context), nullptr, buffer.data(), &size);
    if (rv != SCARD_S_SUCCESS)
        return Code(rv);
    // Each name ends with a zero and an empty name ends the list: "A\0BC\0\0" gives A at 0, BC at
    // 2 and stops at 5.
    for (const char* name = buffer.c_str(); *name; name += std::strlen(name) + 1)
        readers.emplace_back(name);
    return Code(SCARD_S_SUCCESS);
}

std::uint32_t States(Context context, std::vector<ReaderState>& states)
{
    if (!Lib().establish)
        return Code(SCARD_E_NO_SERVICE);
    if (states.empty())
        return Code(SCARD_S_SUCCESS);
    std::vector<SCARD_READERSTATE> entries(states.size());
    for (std::size_t i = 0; i < states.size(); ++i) {
        // The entries borrow the strings in states, which must stay unchanged until the call
        // returns.
        entries[i].szReader = states[i].reader.c_str();
        entries[i].dwCurrentState = SCARD_STATE_UNAWARE;
    }
    LONG rv = Lib().statusChange(static_cast<SCARDCONTEXT>(context), 0, entries.data(),
                                 static_cast<DWORD>(entries.size()));
    if (rv != SCARD_S_SUCCESS)
        return Code(rv);
    for (std::size_t i = 0; i < states.size(); ++i) {
        states[i].event = static_cast<std::uint32_t>(entries[i].dwEventState);
        // The limit keeps the copy inside rgbAtr whatever length is reported.
        states[i].atr.assign(entries[i].rgbAtr, entries[i].rgbAtr + std::min<DWORD>(entries[i].cbAtr, MAX_ATR_SIZE));
    }
    return Code(SCARD_S_SUCCESS);
}

} // namespace winscard::pcsc
