/*
 * Keeps items in a vector sorted by unique key and finds them by binary search. FindItem serves
 * lookup, Add and Remove alike, and positions are counted from 1. Only the first m_count entries
 * are live; the vector may be longer, since Remove lowers the count without shrinking it.
 */
#include "vrlCB/SortList.h"

#include "Errors.h"

#include <algorithm>

namespace vrlCB {

bool SortedList::FindItem(Key key, std::int32_t& index) const
{
    std::int32_t low = 1, high = m_count, middle = 0;
    while (low <= high) {
        middle = static_cast<std::int32_t>(ax::Round((static_cast<double>(low) + high) / 2));
        Key found = m_entries[middle - 1].key;
        if (found == key) {
            index = middle;
            return true;
        }
        if (found < key)
            low = middle + 1;
        else
            high = middle - 1;
    }
    // On a miss this is the position where the key belongs: with keys 10, 20 and 30, searching 25
    // ends with low 3 and gives 3; an empty list gives 1.
    index = low > middle ? low : middle;
    return false;
}

const SortedList::Entry& SortedList::At(std::int32_t position) const
{
    if (position < 1 || position > m_count)
        Raise(ax::errSubscript);
    return m_entries[position - 1];
}

SortedList::Item SortedList::ItemByIndex(std::int32_t position) const { return At(position).item; }

SortedList::Key SortedList::KeyByIndex(std::int32_t position) const { return At(position).key; }

SortedList::Item SortedList::ItemByKey(Key key) const
{
    std::int32_t index = 0;
    if (!FindItem(key, index))
        RaiseNoKey(key);
    return m_entries[index - 1].item;
}

void SortedList::Add(Item item, Key key)
{
    std::int32_t index = 0;
    if (FindItem(key, index))
        Raise(ax::errDuplicateKey);
    ++m_count;
    m_entries.resize(std::max<std::size_t>(m_entries.size(), m_count));
    // Moves from the back because the ranges overlap; a forward move would overwrite entries not
    // yet shifted.
    std::move_backward(m_entries.begin() + index - 1, m_entries.begin() + m_count - 1,
                       m_entries.begin() + m_count);
    m_entries[index - 1] = {item, key};
}

SortedList::Item SortedList::Remove(Key key)
{
    std::int32_t index = 0;
    if (!FindItem(key, index))
        RaiseNoKey(key);
    Item item = m_entries[index - 1].item;
    std::move(m_entries.begin() + index, m_entries.begin() + m_count, m_entries.begin() + index - 1);
    --m_count;
    return item;
}

void SortedList::Clear()
{
    m_count = 0;
    m_entries.clear();
    m_entries.shrink_to_fit();
}

} // namespace vrlCB
