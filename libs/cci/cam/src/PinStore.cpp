/*
 * Holds PINs by type and, within a type, by logon id, each with a deadline in performance-counter
 * ticks. CPinStore picks the slot for a type and throws ccBadPinType for types other than 1 and 2.
 * Expired entries are dropped when Get meets them; no timer removes them.
 */
#include "cam/PinStore.h"

#include "cam/Errors.h"
#include "cam/Settings.h"

namespace cam {

CPinEntry::CPinEntry(DWORD minutes, scu::SecureBytes pin) : m_pin(std::move(pin)) { SetLifetime(minutes); }

void CPinEntry::SetLifetime(DWORD minutes)
{
    // At 10,000,000 ticks per second, 5 minutes become 3,000,000,000 ticks.
    m_lifetime = minutes == CSettings::kNoTimeLimit ? kForever : PerformanceFrequency() * minutes * 60;
    Restart();
}

// Deadline 0 is reserved for entries that do not expire, and IsExpired relies on it.
void CPinEntry::Restart() { m_deadline = m_lifetime == kForever ? 0 : PerformanceCounter() + m_lifetime; }

bool CPinEntry::IsExpired() const { return m_deadline != 0 && PerformanceCounter() > m_deadline; }

void CPinSlot::Put(const CLogonId& id, const scu::SecureBytes& pin, bool flag)
{
    // With the flag set, the new PIN becomes the only one in this slot, whoever owned the others.
    if (flag)
        m_entries.clear();
    // Settings are read at each Put, so a changed limit affects PINs stored afterwards, not those
    // already here.
    const DWORD minutes = CSettings().Minutes();
    auto found = m_entries.find(id);
    if (found == m_entries.end()) {
        m_entries.emplace(id, CPinEntry(minutes, pin));
        return;
    }
    found->second.SetLifetime(minutes);
    found->second.SetPin(pin);
}

scu::SecureBytes CPinSlot::Get(const CLogonId& id, bool flag)
{
    auto found = m_entries.find(id);
    if (found == m_entries.end())
        return scu::SecureBytes();
    if (found->second.IsExpired()) {
        m_entries.erase(found);
        return scu::SecureBytes();
    }
    // With the flag set, reading the PIN starts its full lifetime again.
    if (flag)
        found->second.Restart();
    return found->second.Pin();
}

void CPinSlot::Remove(const CLogonId& id) { m_entries.erase(id); }

CPinSlot& CPinStore::SlotOf(DWORD type)
{
    switch (type) {
    case 1: return m_type1;
    case 2: return m_type2;
    default: throw Exception(ccBadPinType);
    }
}

void CPinStore::Put(const CLogonId& id, DWORD type, const scu::SecureBytes& pin, bool flag)
{
    SlotOf(type).Put(id, pin, flag);
}

scu::SecureBytes CPinStore::Get(const CLogonId& id, DWORD type, bool flag) { return SlotOf(type).Get(id, flag); }

void CPinStore::Remove(const CLogonId& id, DWORD type) { SlotOf(type).Remove(id); }

void CPinStore::Clear()
{
    m_type1.Clear();
    m_type2.Clear();
}

bool CPinStore::CheckOwner(const CMessageStamp& stamp)
{
    // Accepts strictly later stamps only, so the same stamp passes once; a refused stamp leaves
    // m_lastStamp as it was.
    if (!stamp.IsLaterThan(m_lastStamp))
        return false;
    m_lastStamp = stamp;
    return true;
}

} // namespace cam
