// The intrusive reference count of every card-library object, and the handle
// that holds one count of such an object.
#pragma once

#include <atomic>
#include <cstdint>

namespace cci {

class CRefCounted {
public:
    CRefCounted(const CRefCounted&) = delete;
    CRefCounted& operator=(const CRefCounted&) = delete;
    virtual ~CRefCounted() = default;

    // The new count. A count that becomes negative throws std::overflow_error.
    std::int32_t AddRef();
    // The new count; the object is deleted when it reaches 0. A count that
    // becomes negative throws std::overflow_error.
    std::int32_t Release();

    std::int32_t Count() const { return m_count.load(); }

protected:
    CRefCounted() = default;

private:
    std::atomic<std::int32_t> m_count{0};
};

// A pointer that owns one count of the object it holds (null allowed).
// Handles compare equal when they hold the same object, or when the objects
// they hold compare equal with their own operator==.
template <class T>
class CHandle {
public:
    CHandle(T* object = nullptr) : m_object(object) { Retain(); }
    CHandle(const CHandle& other) : CHandle(other.m_object) {}
    ~CHandle()
    {
        try {
            Drop();
        } catch (...) {
            // A handle's destructor never throws.
        }
    }

    CHandle& operator=(const CHandle& other) { return *this = other.m_object; }
    CHandle& operator=(T* object)
    {
        if (object != m_object) {
            // The new object is counted before the old one goes, so that an
            // object kept alive only by the old one survives the assignment.
            T* old = m_object;
            m_object = object;
            Retain();
            if (old)
                old->CRefCounted::Release();
        }
        return *this;
    }

    T* operator->() const { return m_object; }
    T& operator*() const { return *m_object; }
    T* get() const { return m_object; }
    explicit operator bool() const { return m_object != nullptr; }

    friend bool operator==(const CHandle& a, const CHandle& b)
    {
        if (a.m_object == b.m_object)
            return true;
        if (!a.m_object || !b.m_object)
            return false;
        return *a.m_object == *b.m_object;
    }
    friend bool operator!=(const CHandle& a, const CHandle& b) { return !(a == b); }

private:
    // Qualified: some card objects have an operation of their own named Release.
    void Retain()
    {
        if (m_object)
            m_object->CRefCounted::AddRef();
    }
    void Drop()
    {
        if (m_object)
            m_object->CRefCounted::Release();
    }

    T* m_object;
};

} // namespace cci
