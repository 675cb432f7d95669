// The in-memory form of one store: a tree of keys with typed values.
//
// Names are UTF-8, compared without case and kept in the case they were
// created with. String values hold their data as the W calls return it:
// UTF-16LE, zero-terminated (see ValueData.h).
#pragma once

#include "win/types.h"

#include <string>
#include <string_view>
#include <vector>

namespace videvov::registry {

using Bytes = std::vector<BYTE>;
using Path = std::vector<std::string>;

struct Value {
    std::string name;
    DWORD type = 0;
    Bytes data;

    bool operator==(const Value&) const = default;
};

class Key {
public:
    explicit Key(std::string name = {});

    const std::string& Name() const { return m_name; }

    // Subkeys in the order of their folded names, as Windows enumerates them.
    const std::vector<Key>& Subkeys() const { return m_subkeys; }
    const Key* FindSubkey(std::string_view name) const;
    Key* FindSubkey(std::string_view name);
    // The subkey of that name, added when missing; `added` tells which.
    Key& ObtainSubkey(std::string_view name, bool& added);
    bool RemoveSubkey(std::string_view name);

    // Values in the order they were first set.
    const std::vector<Value>& Values() const { return m_values; }
    const Value* FindValue(std::string_view name) const;
    // Replaces the data of a value of that name (keeping its name) or adds it.
    void SetValue(Value value);
    bool RemoveValue(std::string_view name);

    // The key at `path` below this one, or null.
    const Key* Find(const Path& path) const;
    Key* Find(const Path& path);
    // The key at `path`, with every missing key on the way created; `created`
    // tells whether one was.
    Key& Create(const Path& path, bool& created);

    // The same names (in the same case), values and subkeys: the same text in a store.
    bool operator==(const Key&) const = default;

private:
    std::vector<Key>::iterator LowerBound(const std::string& folded);

    std::string m_name;
    std::string m_folded;
    std::vector<Key> m_subkeys;
    std::vector<Value> m_values;
};

} // namespace videvov::registry
