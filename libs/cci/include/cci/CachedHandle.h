// Caches of the objects a card or a key pair hands out.
#pragma once

#include "cci/RefCounted.h"

#include <type_traits>
#include <utility>

namespace cci {

// A loaded flag and a counted handle; a loaded cache may hold null.
template <class Handle>
class CCachedHandle {
public:
    bool Loaded() const { return m_loaded; }
    const Handle& Held() const { return m_handle; }
    void Store(const Handle& handle)
    {
        m_handle = handle;
        m_loaded = true;
    }
    void Clear()
    {
        m_handle = nullptr;
        m_loaded = false;
    }

private:
    bool m_loaded = false;
    Handle m_handle;
};

class CCardCacheSlot;

// The base of an object that a card caches without counting it. Every card
// object holds its card, so a card that counted the objects it caches would
// keep itself and them alive for ever; such an object leaves its cache when
// its last handle goes.
class CCacheable {
public:
    CCacheable() = default;
    CCacheable(const CCacheable&) = delete;
    CCacheable& operator=(const CCacheable&) = delete;
    virtual ~CCacheable();

private:
    friend class CCardCacheSlot;
    CCardCacheSlot* m_slot = nullptr;
};

// One uncounted cache entry; an object is in at most one slot.
class CCardCacheSlot {
public:
    CCardCacheSlot() = default;
    CCardCacheSlot(const CCardCacheSlot&) = delete;
    CCardCacheSlot& operator=(const CCardCacheSlot&) = delete;
    ~CCardCacheSlot() { Link(nullptr); }

protected:
    void Link(CCacheable* entry)
    {
        if (m_entry)
            m_entry->m_slot = nullptr;
        if (entry && entry->m_slot)
            entry->m_slot->Link(nullptr);
        m_entry = entry;
        if (entry)
            entry->m_slot = this;
    }
    virtual void Forget() { m_entry = nullptr; }

private:
    friend class CCacheable;
    CCacheable* m_entry = nullptr;
};

inline CCacheable::~CCacheable()
{
    if (m_slot)
        m_slot->Forget();
}

// The cache of an object held by handles of class Handle (the object also
// a CCacheable): empty, or the object while it lives.
template <class Handle>
class CCardCache : private CCardCacheSlot {
    using T = std::remove_pointer_t<decltype(std::declval<const Handle&>().get())>;

public:
    bool Loaded() const { return m_object != nullptr; }
    Handle Held() const { return Handle(m_object); }
    // Uncounted: for factories, whose callers take the count.
    T* Get() const { return m_object; }
    // Object derives from T and from CCacheable; null empties the cache.
    template <class Object>
    void Store(Object* object)
    {
        Link(object);
        m_object = object;
    }
    void Clear()
    {
        Link(nullptr);
        m_object = nullptr;
    }

private:
    void Forget() override
    {
        CCardCacheSlot::Forget();
        m_object = nullptr;
    }

    T* m_object = nullptr;
};

} // namespace cci
