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
std::map<HKEY, std::unique_ptr<OpenKey>> g_handles;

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
    auto it = g_handles.find(handle);
    if (it == g_handles.end())
        throw scu::OsException(ERROR_INVALID_HANDLE);
    return *it->second;
}

HKEY Register(OpenKey key)
{
    auto owned = std::make_unique<OpenKey>(std::move(key));
    auto handle = reinterpret_cast<HKEY>(owned.get());
    std::lock_guard lock(g_mutex);
    g_handles.emplace(handle, std::move(owned));
    return handle;
}

void Release(HKEY handle)
{
    if (Predefined(handle))
        return;
    std::lock_guard lock(g_mutex);
    if (g_handles.erase(handle) == 0)
        throw scu::OsException(ERROR_INVALID_HANDLE);
}

bool MayWrite(Hive hive) { return hive == Hive::User || ::geteuid() == 0; }

} // namespace videvov::registry
