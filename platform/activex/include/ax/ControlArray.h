// A control array: elements by index, element 0 the template laid out on the
// form. Load(i) creates element i beside the template with the template's
// settings at that moment (T::CopySettingsFrom), hidden; loading an existing
// index is error 360, an index outside 0 to 32767 error 340. Unload destroys
// an element; the template cannot be unloaded (error 362), a missing element
// is error 340.
#pragma once

#include "ax/Error.h"

#include <QWidget>

#include <map>

namespace ax {

inline constexpr long errArrayElement = 340;   // control array element does not exist
inline constexpr long errAlreadyLoaded = 360;  // object already loaded
inline constexpr long errCannotUnload = 362;   // cannot unload controls created at design time

template <class T>
class ControlArray {
public:
    ControlArray(T* tmpl, const QString& name) : m_name(name)
    {
        tmpl->SetName(name, 0);
        m_elements[0] = tmpl;
    }

    T* Load(int index)
    {
        if (index < 0 || index > 32767)
            throw RuntimeError(errArrayElement, "", "Control array element '" + std::to_string(index) + "' doesn't exist");
        if (m_elements.count(index))
            throw RuntimeError(errAlreadyLoaded, "", "Object already loaded");
        T* tmpl = m_elements.at(0);
        T* element = new T(tmpl->parentWidget());
        element->CopySettingsFrom(*tmpl);
        element->SetVisible(false);
        element->SetName(m_name, index);
        m_elements[index] = element;
        return element;
    }

    void Unload(int index)
    {
        if (index == 0)
            throw RuntimeError(errCannotUnload, "", "Can't unload controls created at design time");
        auto it = m_elements.find(index);
        if (it == m_elements.end())
            throw RuntimeError(errArrayElement, "", "Control array element '" + std::to_string(index) + "' doesn't exist");
        delete it->second;
        m_elements.erase(it);
    }

    // Error 340 for an index without an element.
    T* operator()(int index) const
    {
        auto it = m_elements.find(index);
        if (it == m_elements.end())
            throw RuntimeError(errArrayElement, "", "Control array element '" + std::to_string(index) + "' doesn't exist");
        return it->second;
    }
    bool Exists(int index) const { return m_elements.count(index) != 0; }
    int Count() const { return static_cast<int>(m_elements.size()); }
    int UBound() const { return m_elements.rbegin()->first; }

private:
    QString m_name;
    std::map<int, T*> m_elements;
};

} // namespace ax
