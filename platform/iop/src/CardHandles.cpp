/*
 * Maps plain handles to card pointers through one table for the process, guarded by one mutex. The
 * table stores bare pointers and deletes no card, so a handle must be released before its card is
 * destroyed.
 */
#include "iop/CardHandles.h"

#include <map>
#include <mutex>

namespace iop {

namespace {

struct Table {
    std::mutex mutex;
    std::map<CardHandle, CSmartCard*> cards;
    CardHandle next = 0x00C40001;
};

// Never destroyed: handles may be looked up while the process ends.
Table& Handles() {
    static Table* table = new Table;
    return *table;
}

} // namespace

CardHandle RegisterCardHandle(CSmartCard* card) {
    if (!card)
        return 0;
    Table& table = Handles();
    std::lock_guard<std::mutex> hold(table.mutex);
    for (const auto& [handle, registered] : table.cards)
        if (registered == card)
            return handle;
    CardHandle handle = table.next++;
    // 0 is the answer for a null card, so a counter that has wrapped round to it goes on to 1.
    if (handle == 0)
        handle = table.next++;
    table.cards[handle] = card;
    return handle;
}

CSmartCard* CardFromHandle(CardHandle handle) {
    Table& table = Handles();
    std::lock_guard<std::mutex> hold(table.mutex);
    auto found = table.cards.find(handle);
    return found == table.cards.end() ? nullptr : found->second;
}

void ReleaseCardHandle(CardHandle handle) {
    Table& table = Handles();
    std::lock_guard<std::mutex> hold(table.mutex);
    table.cards.erase(handle);
}

} // namespace iop
