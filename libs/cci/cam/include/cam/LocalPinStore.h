// The process's own PIN cache: a PIN store per cache key, each valid only
// while the reader's card is the one that was there at the last put.
#pragma once

#include "cam/PinStore.h"

#include "iop/Marker.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace cam {

// One reader's PINs with the card marker (type 3) they belong to.
struct CLocalEntry {
    explicit CLocalEntry(const std::string& key);

    std::string key;
    CPinStore store;
    iop::CSharedMarker sharedMarker;
    iop::CMarker marker;
};

class CLocalPinStore {
public:
    static CLocalPinStore& Instance();

    // When the card has changed since the last put, every PIN of the reader
    // is dropped before the new one is stored.
    void Put(const std::string& key, const CLogonId& id, DWORD type, const scu::SecureBytes& pin, bool flag);
    // Empty for an unknown key, an expired PIN, or a card that has changed
    // (which drops every PIN of the reader).
    scu::SecureBytes Get(const std::string& key, const CLogonId& id, DWORD type, bool flag);
    void Remove(const std::string& key, const CLogonId& id, DWORD type);
    // The reader's current marker; for an unknown key a marker without a value.
    iop::CMarker Marker(const std::string& key, iop::MarkerType type);

private:
    // False, after dropping the reader's PINs and taking the new marker, when
    // the card has changed.
    static bool IsSameCard(CLocalEntry& entry);

    std::mutex m_lock;
    std::map<std::string, std::unique_ptr<CLocalEntry>> m_entries;
};

} // namespace cam
