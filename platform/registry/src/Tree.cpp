/*
 * Looks up, adds and removes subkeys and values, with names matched without case. Subkeys stay
 * sorted by folded name, so a binary search finds one and an insert lands in its place; values
 * keep the order they were added in and are searched one by one. Keys lie by value in their
 * parent's vector, so adding or removing a subkey can invalidate pointers to its siblings.
 */
#include "Tree.h"

#include "win/text.h"

#include <algorithm>

namespace videvov::registry {

// m_folded is built from m_name, not from the moved-from parameter, and so needs m_name declared
// first.
Key::Key(std::string name) : m_name(std::move(name)), m_folded(win::FoldCase(m_name)) {}

std::vector<Key>::iterator Key::LowerBound(const std::string& folded)
{
    return std::lower_bound(m_subkeys.begin(), m_subkeys.end(), folded,
                            [](const Key& key, const std::string& f) { return key.m_folded < f; });
}

Key* Key::FindSubkey(std::string_view name)
{
    std::string folded = win::FoldCase(name);
    auto it = LowerBound(folded);
    // lower_bound gives the first key not less than the name, which may be another one.
    return it != m_subkeys.end() && it->m_folded == folded ? &*it : nullptr;
}

const Key* Key::FindSubkey(std::string_view name) const
{
    return const_cast<Key*>(this)->FindSubkey(name);
}

Key& Key::ObtainSubkey(std::string_view name, bool& added)
{
    std::string folded = win::FoldCase(name);
    auto it = LowerBound(folded);
    added = it == m_subkeys.end() || it->m_folded != folded;
    if (added)
        it = m_subkeys.insert(it, Key(std::string(name)));
    return *it;
}

bool Key::RemoveSubkey(std::string_view name)
{
    std::string folded = win::FoldCase(name);
    auto it = LowerBound(folded);
    if (it == m_subkeys.end() || it->m_folded != folded)
        return false;
    m_subkeys.erase(it);
    return true;
}

const Value* Key::FindValue(std::string_view name) const
{
    auto it = std::find_if(m_values.begin(), m_values.end(),
                           [name](const Value& v) { return win::EqualNoCase(v.name, name); });
    return it == m_values.end() ? nullptr : &*it;
}

void Key::SetValue(Value value)
{
    if (auto* found = const_cast<Value*>(FindValue(value.name))) {
        // The name stays in its first case, so a set that differs just in the name's case leaves
        // the tree equal.
        found->type = value.type;
        found->data = std::move(value.data);
    } else {
        m_values.push_back(std::move(value));
    }
}

bool Key::RemoveValue(std::string_view name)
{
    auto it = std::find_if(m_values.begin(), m_values.end(),
                           [name](const Value& v) { return win::EqualNoCase(v.name, name); });
    if (it == m_values.end())
        return false;
    m_values.erase(it);
    return true;
}

Key* Key::Find(const Path& path)
{
    Key* key = this;
    // An empty path skips the loop and answers this key.
    for (const auto& name : path)
        if (!(key = key->FindSubkey(name)))
            return nullptr;
    return key;
}

const Key* Key::Find(const Path& path) const { return const_cast<Key*>(this)->Find(path); }

Key& Key::Create(const Path& path, bool& created)
{
    created = false;
    Key* key = this;
    for (const auto& name : path) {
        bool added = false;
        key = &key->ObtainSubkey(name, added);
        created = created || added;
    }
    return *key;
}

} // namespace videvov::registry
