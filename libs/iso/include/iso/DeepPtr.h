// An owning pointer to a data record that copies the record when it is copied.
#pragma once

#include <memory>

namespace iso {

template <class T>
class CDeepPtr {
public:
    CDeepPtr() : m_record(std::make_unique<T>()) {}
    explicit CDeepPtr(T record) : m_record(std::make_unique<T>(std::move(record))) {}
    CDeepPtr(const CDeepPtr& other) : m_record(std::make_unique<T>(*other.m_record)) {}
    CDeepPtr& operator=(const CDeepPtr& other)
    {
        *m_record = *other.m_record;
        return *this;
    }

    T& operator*() const { return *m_record; }
    T* operator->() const { return m_record.get(); }

private:
    std::unique_ptr<T> m_record;
};

} // namespace iso
