/*
 * Keeps PINs inside the process, one entry per key, in a single store that its callers share under
 * one lock. When an entry already exists, Put and Get first compare its remembered card marker
 * with the current one, and a difference empties the entry, so a PIN put for one card is not
 * handed out for the next.
 */
#include "cam/LocalPinStore.h"

namespace cam {

// The last initializer reads sharedMarker, so that member has to be declared, and thus
// constructed, before marker.
CLocalEntry::CLocalEntry(const std::string& key)
    : key(key), sharedMarker(key), marker(sharedMarker.Marker(iop::mtCard))
{
}

CLocalPinStore& CLocalPinStore::Instance()
{
    static CLocalPinStore store;
    return store;
}

// Call with m_lock held, since it may change the entry. The new marker is stored along with the
// clearing, so one card change is reported as false only once.
bool CLocalPinStore::IsSameCard(CLocalEntry& entry)
{
    iop::CMarker current = entry.sharedMarker.Marker(iop::mtCard);
    if (current == entry.marker)
        return true;
    entry.store.Clear();
    entry.marker = current;
    return false;
}

void CLocalPinStore::Put(const std::string& key, const CLogonId& id, DWORD type, const scu::SecureBytes& pin,
                         bool flag)
{
    std::lock_guard guard(m_lock);
    auto found = m_entries.find(key);
    if (found == m_entries.end())
        found = m_entries.emplace(key, std::make_unique<CLocalEntry>(key)).first;
    else
        IsSameCard(*found->second);
    found->second->store.Put(id, type, pin, flag);
}

scu::SecureBytes CLocalPinStore::Get(const std::string& key, const CLogonId& id, DWORD type, bool flag)
{
    std::lock_guard guard(m_lock);
    auto found = m_entries.find(key);
    if (found == m_entries.end())
        return scu::SecureBytes();
    if (!IsSameCard(*found->second)) {
        found->second->store.Remove(id, type); // the type is checked all the same
        return scu::SecureBytes();
    }
    return found->second->store.Get(id, type, flag);
}

void CLocalPinStore::Remove(const std::string& key, const CLogonId& id, DWORD type)
{
    std::lock_guard guard(m_lock);
    auto found = m_entries.find(key);
    if (found != m_entries.end())
        found->second->store.Remove(id, type);
}

iop::CMarker CLocalPinStore::Marker(const std::string& key, iop::MarkerType type)
{
    std::lock_guard guard(m_lock);
    auto found = m_entries.find(key);
    if (found == m_entries.end())
        return iop::CMarker(type);
    return found->second->sharedMarker.Marker(type);
}

} // namespace cam
