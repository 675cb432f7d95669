// A sorted list of (item, key) pairs searched by bisection: the registry of
// the running timers.
#pragma once

#include <cstdint>
#include <vector>

namespace vrlCB {

class SortedList {
public:
    // Items are pointer-sized (they hold object addresses); keys are 32-bit.
    using Item = std::intptr_t;
    using Key = std::int32_t;

    std::int32_t Count() const { return m_count; }
    Item ItemByIndex(std::int32_t position) const; // error 9 outside 1 to Count
    Item ItemByKey(Key key) const;                 // error 5 for an absent key
    Key KeyByIndex(std::int32_t position) const;   // error 9 outside 1 to Count
    void Add(Item item, Key key);                  // error 457 for a present key
    Item Remove(Key key);                          // error 5 for an absent key
    void Clear();

    // True when the key is present, with its position in index; otherwise the
    // position at which it belongs.
    bool FindItem(Key key, std::int32_t& index) const;

private:
    struct Entry {
        Item item;
        Key key;
    };
    const Entry& At(std::int32_t position) const;

    std::int32_t m_count = 0;
    std::vector<Entry> m_entries; // position p at p - 1; not shrunk on removal
};

} // namespace vrlCB
