/*
 * Keeps the GDI objects in one table from handle to object, under a lock held for each look-up or
 * change. Handles count up from 0x100 and are not reused, so a removed handle finds nothing.
 */
#include "objects.h"

#include <map>
#include <mutex>

namespace gdi::detail {
namespace {

struct Table {
    std::mutex lock;
    std::map<HGDIOBJ, Object> objects;
    HGDIOBJ next = 0x100;
};

// Never destroyed: pictures released at exit still find their handles.
Table& Objects()
{
    static Table* table = new Table;
    return *table;
}

} // namespace

HGDIOBJ Add(Object object)
{
    Table& table = Objects();
    std::lock_guard guard(table.lock);
    HGDIOBJ handle = table.next++;
    table.objects.emplace(handle, std::move(object));
    return handle;
}

Object* Find(HGDIOBJ handle)
{
    Table& table = Objects();
    std::lock_guard guard(table.lock);
    auto it = table.objects.find(handle);
    // The pointer is used after the lock is released. It stays valid while other objects come and
    // go, since std::map does not move its elements, and ends when this handle is removed.
    return it == table.objects.end() ? nullptr : &it->second;
}

bool Remove(HGDIOBJ handle)
{
    Table& table = Objects();
    std::lock_guard guard(table.lock);
    return table.objects.erase(handle) != 0;
}

bool IsSelected(HGDIOBJ bitmap)
{
    Table& table = Objects();
    std::lock_guard guard(table.lock);
    for (const auto& [handle, object] : table.objects)
        if (auto* dc = std::get_if<DeviceContext>(&object); dc && dc->bitmap == bitmap)
            return true;
    return false;
}

std::size_t Count()
{
    Table& table = Objects();
    std::lock_guard guard(table.lock);
    return table.objects.size();
}

} // namespace gdi::detail
