// The provider's entry points: contexts and keys by handle, every failure
// turned into the code the entry returns.
#include "Context.h"
#include "PinSource.h"

#include "cardcsp/cardcsp.h"
#include "cci/Errors.h"
#include "crypt/provider.h"
#include "iop/SmartCard.h"
#include "scu/OsException.h"
#include "win/errors.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <new>

namespace cardcsp {
namespace {

// A key handle holds no card object, only its context's handle and the pair index, 0 for exchange
// and 1 for signature. Each use therefore goes back through the context that issued it.
struct Key {
    HCRYPTPROV provider;
    int index;
};

// Contexts and keys by handle. A context's calls run one at a time.
struct Handles {
    // Guards both maps. FindContext lets go of it before OnContext takes the context's call mutex,
    // while AddKey and FindKey take it with the call mutex already held. Keep that order, call
    // mutex first and then table: waiting for a call mutex under the table's lock could deadlock.
    std::mutex mutex;
    std::map<HCRYPTPROV, std::shared_ptr<Context>> contexts;
    std::map<HCRYPTKEY, Key> keys;
    // Contexts and keys draw on one counter, so a key's handle differs from every context's. It
    // starts at 1 because 0 is what the entries store for "no handle".
    std::atomic<std::uintptr_t> next{1};
};

Handles& Table()
{
    // Built on first use and never destroyed, so a call arriving while the process exits still
    // finds its maps.
    static Handles* table = new Handles;
    return *table;
}

// Hands out a shared owner, not a reference: if another thread releases the context meanwhile, the
// object lives on until the running call is over.
std::shared_ptr<Context> FindContext(HCRYPTPROV provider)
{
    Handles& table = Table();
    std::lock_guard<std::mutex> lock(table.mutex);
    auto it = table.contexts.find(provider);
    if (it == table.contexts.end())
        throw Failure{static_cast<DWORD>(NTE_BAD_UID)};
    return it->second;
}

Key FindKey(HCRYPTPROV provider, HCRYPTKEY key)
{
    Handles& table = Table();
    std::lock_guard<std::mutex> lock(table.mutex);
    auto it = table.keys.find(key);
    // A key used with a context other than its own is refused just like an unknown handle.
    if (it == table.keys.end() || it->second.provider != provider)
        throw Failure{static_cast<DWORD>(NTE_BAD_KEY)};
    return it->second;
}

HCRYPTKEY AddKey(HCRYPTPROV provider, int index)
{
    Handles& table = Table();
    std::lock_guard<std::mutex> lock(table.mutex);
    HCRYPTKEY handle = table.next++;
    table.keys.emplace(handle, Key{provider, index});
    return handle;
}

// Keeps a wrong PIN, a blocked PIN and a missing right apart for the caller; the other card errors
// all become NTE_FAIL.
DWORD CodeOf(const iop::CSmartCard::Exception& error)
{
    switch (error.Cause()) {
    case iop::scChvFailed: return SCARD_W_WRONG_CHV;
    case iop::scChvBlocked: return SCARD_W_CHV_BLOCKED;
    case iop::scSecurityNotSatisfied: return static_cast<DWORD>(NTE_PERM);
    default: return static_cast<DWORD>(NTE_FAIL);
    }
}

// Runs an entry's body; its result is 0 or the failure's code.
template <class Body>
DWORD Guarded(Body body)
{
    // The entries are extern "C", so no exception may leave them. The catch-all at the end turns
    // whatever the typed handlers do not name into NTE_FAIL.
    try {
        body();
        return 0;
    } catch (const Failure& failure) {
        return failure.code;
    } catch (const scu::OsException& error) {
        return static_cast<DWORD>(error.Cause());
    } catch (const iop::CSmartCard::Exception& error) {
        return CodeOf(error);
    } catch (const cci::Exception& error) {
        switch (error.Cause()) {
        case cci::ccNoCardFormat: return SCARD_E_UNKNOWN_CARD;
        // No room on the card for the key, its certificate or their entry.
        case cci::ccCardFull:
        case cci::ccDirectoryFull:
        case cci::ccNoKeySlot: return SCARD_E_WRITE_TOO_MANY;
        default: return static_cast<DWORD>(NTE_FAIL);
        }
    } catch (const std::bad_alloc&) {
        return static_cast<DWORD>(NTE_NO_MEMORY);
    } catch (...) {
        return static_cast<DWORD>(NTE_FAIL);
    }
}

// A call on a context, serialised with the context's other calls.
template <class Body>
DWORD OnContext(HCRYPTPROV provider, Body body)
{
    return Guarded([&] {
        // The owner is declared before the lock and so is destroyed after it. The mutex lives
        // inside the context: if this is the last owner, it must be unlocked before the context is
        // freed.
        std::shared_ptr<Context> context = FindContext(provider);
        std::lock_guard<std::mutex> lock(context->CallMutex());
        body(*context);
    });
}

} // namespace
} // namespace cardcsp

using namespace cardcsp;

extern "C" {

[[gnu::visibility("default")]] DWORD CPAcquireContext(HCRYPTPROV* provider, LPCSTR container, DWORD flags)
{
    if (!provider)
        return ERROR_INVALID_PARAMETER;
    *provider = 0;
    // The context is opened before the table's lock is taken, so a slow card or a PIN prompt does
    // not hold up calls on other contexts.
    return Guarded([&] {
        auto context = std::make_shared<Context>(container, flags);
        // With CRYPT_DELETEKEYSET nothing is left to refer to: the entry returns 0 and the
        // caller's handle stays 0.
        if (context->Deleted())
            return;
        Handles& table = Table();
        std::lock_guard<std::mutex> lock(table.mutex);
        HCRYPTPROV handle = table.next++;
        table.contexts.emplace(handle, std::move(context));
        *provider = handle;
    });
}

[[gnu::visibility("default")]] DWORD CPReleaseContext(HCRYPTPROV provider, DWORD flags)
{
    if (flags)
        return static_cast<DWORD>(NTE_BAD_FLAGS);
    std::shared_ptr<Context> released; // freed after the table's lock
    Handles& table = Table();
    std::lock_guard<std::mutex> lock(table.mutex);
    auto it = table.contexts.find(provider);
    if (it == table.contexts.end())
        return static_cast<DWORD>(NTE_BAD_UID);
    released = std::move(it->second);
    table.contexts.erase(it);
    // The context's keys go with it. erase gives the iterator after the removed element, so the
    // loop advances only by its result or by std::next, never from an erased one.
    for (auto key = table.keys.begin(); key != table.keys.end();)
        key = key->second.provider == provider ? table.keys.erase(key) : std::next(key);
    return 0;
}

[[gnu::visibility("default")]] DWORD CPGetProvParam(HCRYPTPROV provider, DWORD param, BYTE* data,
                                                    DWORD* dataLength, DWORD flags)
{
    return OnContext(provider, [&](Context& context) { context.GetProvParam(param, data, dataLength, flags); });
}

[[gnu::visibility("default")]] DWORD CPGetUserKey(HCRYPTPROV provider, DWORD keySpec, HCRYPTKEY* key)
{
    if (!key)
        return ERROR_INVALID_PARAMETER;
    *key = 0;
    // UserKey runs first. If it throws, no handle is added and *key stays 0.
    return OnContext(provider, [&](Context& context) { *key = AddKey(provider, context.UserKey(keySpec)); });
}

[[gnu::visibility("default")]] DWORD CPGetKeyParam(HCRYPTPROV provider, HCRYPTKEY key, DWORD param, BYTE* data,
                                                   DWORD* dataLength, DWORD flags)
{
    return OnContext(provider, [&](Context& context) {
        // The handle is checked before the flags and the parameter, so a bad key with bad flags
        // gives NTE_BAD_KEY.
        Key found = FindKey(provider, key);
        if (flags)
            throw Failure{static_cast<DWORD>(NTE_BAD_FLAGS)};
        if (param != KP_CERTIFICATE)
            throw Failure{static_cast<DWORD>(NTE_BAD_TYPE)};
        context.GetCertificate(found.index, data, dataLength);
    });
}

[[gnu::visibility("default")]] DWORD CPSetKeyParam(HCRYPTPROV provider, HCRYPTKEY key, DWORD param,
                                                   const BYTE* data, DWORD flags)
{
    return OnContext(provider, [&](Context& context) {
        Key found = FindKey(provider, key);
        if (flags)
            throw Failure{static_cast<DWORD>(NTE_BAD_FLAGS)};
        if (param != KP_CERTIFICATE)
            throw Failure{static_cast<DWORD>(NTE_BAD_TYPE)};
        context.SetCertificate(found.index, data);
    });
}

[[gnu::visibility("default")]] DWORD CPImportKey(HCRYPTPROV provider, const BYTE* data, DWORD dataLength,
                                                 HCRYPTKEY publicKey, DWORD flags, HCRYPTKEY* key)
{
    if (!key)
        return ERROR_INVALID_PARAMETER;
    *key = 0;
    return OnContext(provider, [&](Context& context) {
        // A blob wrapped under another key is not taken; the call ends here, before the context
        // sees the data.
        if (publicKey)
            throw Failure{static_cast<DWORD>(NTE_BAD_KEY)};
        *key = AddKey(provider, context.ImportKey(data, dataLength, flags));
    });
}

// Forgets the handle only, the key pair on the card stays. Neither the context nor its call mutex
// is needed, so this does not wait for a running call.
[[gnu::visibility("default")]] DWORD CPDestroyKey(HCRYPTPROV provider, HCRYPTKEY key)
{
    Handles& table = Table();
    std::lock_guard<std::mutex> lock(table.mutex);
    auto it = table.keys.find(key);
    if (it == table.keys.end() || it->second.provider != provider)
        return static_cast<DWORD>(NTE_BAD_KEY);
    table.keys.erase(it);
    return 0;
}

[[gnu::visibility("default")]] DWORD CPSignHash(HCRYPTPROV provider, ALG_ID hashAlgorithm, const BYTE* hashValue,
                                                DWORD hashLength, DWORD keySpec, DWORD flags, BYTE* signature,
                                                DWORD* signatureLength)
{
    return OnContext(provider, [&](Context& context) {
        context.SignHash(hashAlgorithm, hashValue, hashLength, keySpec, flags, signature, signatureLength);
    });
}

// One hook serves the whole library, whichever context later needs a PIN.
[[gnu::visibility("default")]] void CardCspSetPinPrompt(CardCspPinPrompt prompt, void* context)
{
    SetPinPrompt(prompt, context);
}

} // extern "C"
