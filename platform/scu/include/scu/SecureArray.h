// A byte array that wipes its storage when released. Copies share no storage.
// Wipe overwrites a plain vector that held a secret.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <type_traits>
#include <string>
#include <vector>

namespace scu {

// Overwrites memory in a way the optimiser keeps.
void SecureZero(void* data, std::size_t size);

// Overwrites a plain vector's storage, its spare room too, then empties it.
template <class T, class Allocator>
void Wipe(std::vector<T, Allocator>& values)
{
    // SecureZero writes raw bytes over the elements, which the language allows only for trivially
    // copyable types.
    static_assert(std::is_trivially_copyable_v<T>, "plain values only");
    // Capacity rather than size, because elements removed earlier may still lie in the spare room.
    // The vector keeps its storage; only the elements go.
    SecureZero(values.data(), values.capacity() * sizeof(T));
    values.clear();
}

// Keeps its elements in a plain vector and takes over the moments when that vector would free or
// abandon storage. A method that may grow the array calls Reserve before it inserts, since a
// vector that reallocates by itself frees the old block with its contents intact.
template <class T, class Allocator = std::allocator<T>>
class SecureArray {
    static_assert(std::is_trivially_copyable_v<T>, "SecureArray holds plain values");

public:
    SecureArray() = default;
    explicit SecureArray(std::size_t size) : m_data(size) {}
    // Parentheses choose this constructor and braces the list: SecureBytes(3, 7) holds 7, 7, 7,
    // while SecureBytes{3, 7} holds 3, 7.
    SecureArray(std::size_t size, T fill) : m_data(size, fill) {}
    SecureArray(const T* data, std::size_t size) : m_data(data, data + size) {}
    SecureArray(std::initializer_list<T> values) : m_data(values) {}
    SecureArray(const SecureArray& other) : m_data(other.m_data) {}
    // The storage itself changes hands, so there is no second copy to wipe; the source is left
    // empty and can be used again.
    SecureArray(SecureArray&& other) noexcept : m_data(std::move(other.m_data)) { other.m_data.clear(); }
    ~SecureArray() { Wipe(); }

    SecureArray& operator=(const SecureArray& other)
    {
        if (this != &other) {
            // The swap leaves the old contents in copy, whose destructor wipes them. If the
            // allocation throws, this array is still unchanged.
            SecureArray copy(other);
            swap(copy);
        }
        return *this;
    }
    SecureArray& operator=(SecureArray&& other) noexcept
    {
        if (this != &other) {
            // Must come before the move, which would otherwise drop the old storage without
            // overwriting it.
            Wipe();
            m_data = std::move(other.m_data);
            other.m_data.clear();
        }
        return *this;
    }

    void swap(SecureArray& other) noexcept { m_data.swap(other.m_data); }

    T* data() { return m_data.data(); }
    const T* data() const { return m_data.data(); }
    std::size_t size() const { return m_data.size(); }
    std::size_t length() const { return m_data.size(); }
    bool empty() const { return m_data.empty(); }

    T& operator[](std::size_t i) { return m_data[i]; }
    const T& operator[](std::size_t i) const { return m_data[i]; }

    T* begin() { return m_data.data(); }
    T* end() { return m_data.data() + m_data.size(); }
    const T* begin() const { return m_data.data(); }
    const T* end() const { return m_data.data() + m_data.size(); }

    SecureArray& append(const T* data, std::size_t size)
    {
        // With the room made here, the insert below does not reallocate.
        Reserve(m_data.size() + size);
        m_data.insert(m_data.end(), data, data + size);
        return *this;
    }
    SecureArray& append(const SecureArray& other) { return append(other.data(), other.size()); }
    SecureArray& append(std::size_t count, T value)
    {
        Reserve(m_data.size() + count);
        m_data.insert(m_data.end(), count, value);
        return *this;
    }
    SecureArray& operator+=(const SecureArray& other) { return append(other); }

    // At most count elements from pos; stops at the end.
    SecureArray substr(std::size_t pos, std::size_t count = npos) const
    {
        // A start at or past the end gives an empty array, and the subtraction below cannot wrap.
        if (pos >= m_data.size())
            return SecureArray();
        // For five elements, pos 3 and count 10, n is min(10, 2) = 2.
        std::size_t n = std::min(count, m_data.size() - pos);
        return SecureArray(m_data.data() + pos, n);
    }

    void resize(std::size_t size, T fill = T())
    {
        // Shrinking keeps the capacity, so the dropped tail is zeroed while it still belongs to
        // the vector. Growing goes through Reserve for the same reason as append.
        if (size < m_data.size())
            SecureZero(m_data.data() + size, (m_data.size() - size) * sizeof(T));
        else
            Reserve(size);
        m_data.resize(size, fill);
    }

    // Replaces count elements at pos with the given ones.
    SecureArray& replace(std::size_t pos, std::size_t count, const T* data, std::size_t size)
    {
        // The order matters: pos is clamped first so that the size minus pos cannot go below zero.
        // A pos past the end turns the call into an append.
        pos = std::min(pos, m_data.size());
        count = std::min(count, m_data.size() - pos);
        // The new contents are built apart and swapped in, and result's destructor then wipes the
        // old ones. Replacing 3 elements at 1 of 1, 2, 3, 4, 5 with 8, 9 reserves 5 - 3 + 2 = 4
        // and joins 1, then 8, 9, then 5.
        SecureArray result;
        result.Reserve(m_data.size() - count + size);
        result.m_data.insert(result.m_data.end(), m_data.begin(), m_data.begin() + pos);
        result.m_data.insert(result.m_data.end(), data, data + size);
        result.m_data.insert(result.m_data.end(), m_data.begin() + pos + count, m_data.end());
        swap(result);
        return *this;
    }

    // Unlike a vector's clear, this also gives up the storage, so pointers from data() end here.
    void clear() { Wipe(); }

    bool operator==(const SecureArray& other) const { return m_data == other.m_data; }
    bool operator!=(const SecureArray& other) const { return !(*this == other); }

    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

private:
    // Grows by moving into fresh storage, wiping the old, so that no copy of
    // the contents is left behind in released memory.
    void Reserve(std::size_t size)
    {
        if (size <= m_data.capacity())
            return;
        std::vector<T, Allocator> bigger;
        // At least doubling keeps repeated appends cheap. With capacity 8 and 48 needed, max(48,
        // 16) reserves 48.
        bigger.reserve(std::max(size, m_data.capacity() * 2));
        bigger.assign(m_data.begin(), m_data.end());
        // The old block is wiped only after its elements have been copied, and before the swap
        // hands over the new one.
        Wipe();
        m_data.swap(bigger);
    }

    void Wipe()
    {
        // Covers the whole capacity, not just the live elements, and runs before clear and
        // shrink_to_fit, after which the block may already be freed.
        if (m_data.capacity())
            SecureZero(m_data.data(), m_data.capacity() * sizeof(T));
        m_data.clear();
        m_data.shrink_to_fit();
    }

    std::vector<T, Allocator> m_data;
};

using SecureBytes = SecureArray<unsigned char>;

} // namespace scu
