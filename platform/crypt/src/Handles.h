// Handles of the crypt stand-in: numbers that name live objects.
#pragma once

#include "crypt/provider.h"
#include "win/types.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace cryptapi {

// One counter for every kind, so that a handle of one kind never names an
// object of another.
std::uintptr_t NextHandle();

template <class T>
class HandleTable {
public:
    std::uintptr_t Add(std::shared_ptr<T> object)
    {
        std::uintptr_t handle = NextHandle();
        std::lock_guard<std::mutex> lock(m_mutex);
        m_objects.emplace(handle, std::move(object));
        return handle;
    }

    std::shared_ptr<T> Find(std::uintptr_t handle) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_objects.find(handle);
        return it == m_objects.end() ? nullptr : it->second;
    }

    bool Remove(std::uintptr_t handle)
    {
        std::shared_ptr<T> object; // released after the lock
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_objects.find(handle);
        if (it == m_objects.end())
            return false;
        object = std::move(it->second);
        m_objects.erase(it);
        return true;
    }

private:
    mutable std::mutex m_mutex;
    std::unordered_map<std::uintptr_t, std::shared_ptr<T>> m_objects;
};

// 0, or the code of a served crypt/testing.h request for the function.
DWORD InjectedFailure(const char* function);

// Sets the last error and returns FALSE.
BOOL Fail(DWORD error);
inline BOOL Fail(HRESULT error) { return Fail(static_cast<DWORD>(error)); }

// Copies a variable-length result by the null-buffer / ERROR_MORE_DATA rule.
BOOL CopyOut(const BYTE* value, DWORD length, BYTE* data, DWORD* dataLength);

// The entry points of a loaded provider library.
struct ProviderLibrary {
    CPAcquireContextFn acquireContext;
    CPReleaseContextFn releaseContext;
    CPGetProvParamFn getProvParam;
    CPGetUserKeyFn getUserKey;
    CPGetKeyParamFn getKeyParam;
    CPSetKeyParamFn setKeyParam;
    CPImportKeyFn importKey;
    CPDestroyKeyFn destroyKey;
    CPSignHashFn signHash;
};

// Where a context's calls go: a library and its own handle, or no library for
// the software providers.
struct ProviderBinding {
    const ProviderLibrary* library = nullptr;
    HCRYPTPROV inner = 0;
};

// The provider behind a handle exists.
bool IsProvider(std::uintptr_t provider);
// False for a handle that names no context.
bool FindBinding(std::uintptr_t provider, ProviderBinding& binding);
// Sets the last error to a provider entry's result; TRUE for 0.
BOOL Result(DWORD error);

// A key of a provider library (Keys.cpp); the handle takes its ownership.
HCRYPTKEY AddLibraryKey(const ProviderBinding& binding, HCRYPTKEY inner);

// Drops the key-exchange pair a released context held (Keys.cpp).
void ForgetExchangePair(std::uintptr_t provider);

} // namespace cryptapi
