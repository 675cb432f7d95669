// One store file: the machine store (HKLM, with HKCR under it) or a user's HKCU.
//
// Readers take no lock: the file is only ever replaced whole, so a reader sees
// either the old or the new store. Writers read, change and replace it under an
// exclusive lock on a lock file beside it. A call reads the file only when
// the path names another file than the one read last, or that file changed
// (size, modification or change time); otherwise the tree parsed from it
// stands. The process parses again only when the text differs.
#pragma once

#include "Tree.h"

#include <filesystem>
#include <functional>
#include <memory>

#include <sys/types.h>

namespace videvov::registry {

enum class Hive { Machine, User };

class Store {
public:
    // The machine store, or the store of the calling user (getuid).
    explicit Store(Hive hive);

    // The stored tree; an empty one when nothing was stored yet. Throws
    // scu::OsException, ERROR_REGISTRY_CORRUPT for a file that is not a store.
    std::shared_ptr<const Key> Load() const;

    // Runs `change` on the stored tree under the lock. When it answers true and
    // the tree differs from the stored one, the changed tree replaces the file
    // (temp file, fsync, rename, fsync of the folder). A store that does not
    // load is left as it is.
    void Update(const std::function<bool(Key&)>& change) const;

    // Makes this thread's changes of the store, until EndBatch, one write (see
    // win/registrywrite.h): the first change takes the writers' lock, each
    // change goes to a tree in memory that this thread's loads return, and
    // EndBatch replaces the file once, when that tree differs from the file's.
    // False when this thread batches the store already (that batch goes on).
    bool BeginBatch() const;
    // Ends the batch and releases the lock; throws scu::OsException when the
    // write fails (the store stays as it was).
    void EndBatch() const;

private:
    void CreateFolders() const;
    void CheckFolder() const;
    void Write(std::shared_ptr<const Key> tree) const;
    void Replace(const std::string& text) const;

    Hive m_hive;
    uid_t m_uid;
    std::filesystem::path m_folder;
    std::filesystem::path m_file;
};

} // namespace videvov::registry
