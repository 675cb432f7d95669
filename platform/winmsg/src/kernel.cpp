/*
 * Owns the process's kernel objects by handle under one lock, and provides the separate lock and
 * condition that waits share.
 */
#include "kernel.h"

#include <unordered_map>

namespace win::kernel {
namespace {

struct Table {
    std::mutex lock;
    std::unordered_map<HANDLE, std::unique_ptr<KernelObject>> objects;
    // Apart from the table's lock, so code holding it can still call Find without locking one
    // mutex twice.
    std::mutex waitLock;
    std::condition_variable changed;
};

Table& TheTable()
{
    static Table* table = new Table; // outlives static destruction
    return *table;
}

} // namespace

void Insert(HANDLE handle, KernelObject* object)
{
    auto& table = TheTable();
    std::lock_guard guard(table.lock);
    table.objects.emplace(handle, object);
}

KernelObject* Find(HANDLE handle)
{
    auto& table = TheTable();
    std::lock_guard guard(table.lock);
    auto it = table.objects.find(handle);
    // The pointer is borrowed: it stays valid only until the handle is taken and its owner
    // destroyed.
    return it == table.objects.end() ? nullptr : it->second.get();
}

std::unique_ptr<KernelObject> Take(HANDLE handle)
{
    auto& table = TheTable();
    std::lock_guard guard(table.lock);
    auto it = table.objects.find(handle);
    if (it == table.objects.end())
        return nullptr;
    // Moved out so that the destructor runs in the caller, after the table's lock is released.
    auto object = std::move(it->second);
    table.objects.erase(it);
    return object;
}

std::mutex& WaitLock() { return TheTable().waitLock; }

std::condition_variable& StateChanged() { return TheTable().changed; }

} // namespace win::kernel
