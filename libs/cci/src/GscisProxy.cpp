/*
 * Loads the proxy library once for the process and creates card proxies through its exported
 * factory function. The module handle and the function pointer are shared atomics;
 * MakeGscProxyCard fills them on demand, whereas NewGscProxyCard expects them to be filled
 * already.
 */
#include "cci/GscisProxy.h"

#include "scu/OsException.h"
#include "win/errors.h"
#include "win/lasterror.h"
#include "win/module.h"

#include <atomic>

namespace cci {
namespace {

// Shared by every edge, PIN and policy of the process.
std::atomic<HMODULE> g_library{nullptr};
std::atomic<gsc::NewCardFunction> g_newCard{nullptr};

} // namespace

const scu::Blob kGscisEdgeAid = {0xA0, 0x00, 0x00, 0x01, 0x16, 0xDB, 0x00};
const scu::Blob kGscisAccessControlAid = {0xA0, 0x00, 0x00, 0x01, 0x16, 0x41, 0x43, 0x01};

void LoadGscProxy()
{
    if (!g_library) {
        HMODULE library = LoadLibraryA(gsc::kProxyLibrary);
        if (!library)
            scu::ThrowLastError();
        g_library = library;
    }
    // Tested apart from the library: if the lookup fails, the module stays loaded and a later call
    // repeats only the lookup.
    if (!g_newCard) {
        FARPROC entry = GetProcAddress(g_library, gsc::kNewCardExport);
        if (!entry)
            scu::ThrowLastError();
        g_newCard = reinterpret_cast<gsc::NewCardFunction>(entry);
    }
}

gsc::IProxyCard* NewGscProxyCard()
{
    if (!g_library)
        throw scu::OsException(ERROR_MOD_NOT_FOUND);
    gsc::NewCardFunction newCard = g_newCard;
    if (!newCard)
        throw scu::OsException(ERROR_PROC_NOT_FOUND);
    return newCard();
}

void UnloadGscProxy()
{
    // The exchange hands the module to one caller only, so two unloads cannot free the same handle
    // twice.
    HMODULE library = g_library.exchange(nullptr);
    g_newCard = nullptr;
    if (library)
        FreeLibrary(library);
}

CGscProxyCardPtr MakeGscProxyCard(iop::CSmartCard& card)
{
    LoadGscProxy();
    CGscProxyCardPtr proxy(NewGscProxyCard());
    proxy->Initialize(card, true);
    return proxy;
}

} // namespace cci
