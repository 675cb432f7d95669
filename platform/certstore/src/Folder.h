// The files of one system store: "<hash>.cer" and "<hash>.prop" per certificate.
#pragma once

#include "scu/Strings.h"
#include "win/types.h"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace videvov::certstore {

using Properties = std::map<DWORD, scu::Blob>;

struct StoredCertificate {
    std::string hash; // hex, the file names' stem
    scu::Blob der;
    Properties properties;
};

class Folder {
public:
    // The folder of the current user's (win::CurrentUserId) or the machine's store. Throws
    // scu::OsException(ERROR_INVALID_NAME) for a name that is no folder name.
    Folder(const std::string& storeName, bool machine);

    bool Exists() const;
    // The store folders of the current user's or the machine's location that
    // count (see CheckOwner), by folder name.
    static std::vector<std::string> ListStores(bool machine);
    // Every certificate, by hash; a certificate file that cannot be read is left out.
    std::vector<StoredCertificate> LoadAll() const;
    std::optional<StoredCertificate> Read(const std::string& hash) const;

    // Holds the store's lock while it lives; creates the folders.
    class Lock {
    public:
        explicit Lock(const Folder& folder);
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;
        ~Lock();

    private:
        int m_fd;
    };

    // Writers: call these under a Lock.
    void Write(const StoredCertificate& certificate) const;
    void WriteProperties(const std::string& hash, const Properties& properties) const;
    void Remove(const std::string& hash) const;

private:
    void CreateFolders() const;
    void CheckOwner(const std::filesystem::path& path) const;
    void Replace(const std::filesystem::path& file, const std::string& bytes) const;

    bool m_machine;
    uid_t m_uid;
    std::filesystem::path m_base; // certstore/machine or certstore/users/<uid>
    std::filesystem::path m_path;
};

} // namespace videvov::certstore
