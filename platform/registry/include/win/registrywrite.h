// Several registry calls of one thread as one write of a store.
#pragma once

#include "win/registry.h"

#include <memory>

namespace videvov::registry {
class Store;
}

namespace win {

// While it lives, the changes this thread makes to the store that `key`
// belongs to (HKEY_LOCAL_MACHINE and HKEY_CLASSES_ROOT: the machine store;
// HKEY_CURRENT_USER: the user's) are one write. The first change takes the
// writers' lock on the store and holds it to the end; each call answers as it
// would alone and sees what the calls before it did, but changes only a tree in
// memory; End replaces the store once, when that tree differs from the stored
// one. Until then other processes see the store as it was, and from the first
// change on a second writer waits; a process that dies before End leaves the
// store as it was. Calls of other threads are not part of it.
//
// Make only registry calls inside: anything that waits for another writer of
// the same store would wait for ever. A scope over a store this thread already
// keeps in a scope adds nothing to that one.
class RegistryWriteScope {
public:
    explicit RegistryWriteScope(HKEY key);
    ~RegistryWriteScope(); // ends the scope when End did not
    RegistryWriteScope(const RegistryWriteScope&) = delete;
    RegistryWriteScope& operator=(const RegistryWriteScope&) = delete;

    // Writes what the calls changed: ERROR_SUCCESS, or the code of the failed
    // write (the store then stays as it was). Later calls write on their own.
    LONG End();

private:
    std::unique_ptr<videvov::registry::Store> m_store; // the store kept, when this scope keeps one
};

} // namespace win
