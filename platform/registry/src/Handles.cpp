/*
 * Keeps the table behind key handles. Register moves an OpenKey to the heap and uses its address
 * as the handle, Resolve looks the handle up, and Release destroys the entry. Predefined handles
 * are answered from constants before the table is asked, so they take no lock and have no entry.
 * The table itself is reached only under g_mutex.
 */
#include "Handles.h"

#include "scu/OsException.h"
#include "win/errors.h"

#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include <unistd.h>

namespace videvov::registry {
namespace {

std::mutex g_mutex;

// The open keys. Never destroyed: an object of static storage may close its key
// while the program exits, after this file's objects are gone.
std::map<HKEY, std::unique_ptr<OpenKey>>& Handles()
{
    static auto* handles = new std::map<HKEY, std::unique_ptr<OpenKey>>;
    return *handles;
}

std::optional<OpenKey> Predefined(HKEY handle)
{
    if (handle == HKEY_LOCAL_MACHINE)
        return OpenKey{Hive::Machine, {}, KEY_ALL_ACCESS, true};
    if (handle == HKEY_CLASSES_ROOT)
        return OpenKey{Hive::Machine, {"SOFTWARE", "Classes"}, KEY_ALL_ACCESS, true};
    if (handle == HKEY_CURRENT_USER)
        return OpenKey{Hive::User, {}, KEY_ALL_ACCESS, true};
    return std::nullopt;
}

} // namespace

OpenKey Resolve(HKEY handle)
{
    if (auto predefined = Predefined(handle))
        return *predefined;
    std::lock_guard lock(g_mutex);
    auto it = Handles().find(handle);
    if (it == Handles().end())
        throw scu::OsException(ERROR_INVALID_HANDLE);
    // A copy, so the caller's key stays valid when another thread releases the handle once the
    // lock is gone.
    return *it->second;
}

HKEY Register(OpenKey key)
{
    auto owned = std::make_unique<OpenKey>(std::move(key));
    // Moving the unique_ptr into the map leaves the object in place, so this address stays right.
    auto handle = reinterpret_cast<HKEY>(owned.get());
    std::lock_guard lock(g_mutex);
    Handles().emplace(handle, std::move(owned));
    return handle;
}

void Release(HKEY handle)
{
    if (Predefined(handle))
        return;
    std::lock_guard lock(g_mutex);
    if (Handles().erase(handle) == 0)
        throw scu::OsException(ERROR_INVALID_HANDLE);
}

bool MayWrite(Hive hive) { return hive == Hive::User || ::geteuid() == 0; }

} // namespace videvov::registry
