#include "win/handle.h"

#include "win/errors.h"
#include "win/lasterror.h"

#include <memory>
#include <mutex>
#include <unordered_map>

namespace win {
namespace {

struct HandleTable {
    std::mutex lock;
    std::unordered_map<HANDLE, std::unique_ptr<KernelObject>> objects;
};

HandleTable& Table()
{
    static HandleTable* table = new HandleTable; // outlives static destruction
    return *table;
}

} // namespace

HANDLE MakeHandle(KernelObject* object)
{
    auto& table = Table();
    std::lock_guard guard(table.lock);
    HANDLE handle = object;
    table.objects.emplace(handle, object);
    return handle;
}

KernelObject* ObjectOf(HANDLE handle)
{
    auto& table = Table();
    std::lock_guard guard(table.lock);
    auto it = table.objects.find(handle);
    return it == table.objects.end() ? nullptr : it->second.get();
}

} // namespace win

BOOL CloseHandle(HANDLE handle)
{
    std::unique_ptr<win::KernelObject> object;
    {
        auto& table = win::Table();
        std::lock_guard guard(table.lock);
        auto it = table.objects.find(handle);
        if (it == table.objects.end()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        object = std::move(it->second);
        table.objects.erase(it);
    }
    return TRUE;
}
