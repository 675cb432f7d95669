// Cached PINs of one reader: per PIN type a slot, per logon identity an entry
// with a lifetime.
#pragma once

#include "cam/LogonId.h"
#include "cam/MessageStamp.h"

#include "scu/SecureArray.h"
#include "win/types.h"

#include <cstdint>
#include <map>

namespace cam {

class CPinEntry {
public:
    static constexpr std::uint64_t kForever = ~std::uint64_t(0);

    // Lifetime from the minutes (CSettings::kNoTimeLimit: none), started now.
    CPinEntry(DWORD minutes, scu::SecureBytes pin);

    void SetLifetime(DWORD minutes);
    void Restart();
    bool IsExpired() const;

    const scu::SecureBytes& Pin() const { return m_pin; }
    void SetPin(scu::SecureBytes pin) { m_pin = std::move(pin); }

private:
    std::uint64_t m_lifetime = kForever; // performance-counter ticks
    std::uint64_t m_deadline = 0;        // 0: never expires
    scu::SecureBytes m_pin;
};

// The PINs of one type, by identity.
class CPinSlot {
public:
    // A set flag first drops the PINs of every identity. The lifetime comes
    // from the settings as they are now.
    void Put(const CLogonId& id, const scu::SecureBytes& pin, bool flag);
    // Empty when there is none or it has expired (and is then dropped); a set
    // flag restarts the lifetime.
    scu::SecureBytes Get(const CLogonId& id, bool flag);
    void Remove(const CLogonId& id);
    void Clear() { m_entries.clear(); }

private:
    std::map<CLogonId, CPinEntry> m_entries;
};

// The PINs of one reader: types 1 and 2 (any other type is cam cause 0), and
// the stamp of the last request the PIN-cache service accepted for it.
class CPinStore {
public:
    void Put(const CLogonId& id, DWORD type, const scu::SecureBytes& pin, bool flag);
    scu::SecureBytes Get(const CLogonId& id, DWORD type, bool flag);
    void Remove(const CLogonId& id, DWORD type);
    // Drops every PIN of every type.
    void Clear();

    // True, remembering the stamp, when it is later than the last accepted one.
    bool CheckOwner(const CMessageStamp& stamp);

private:
    CPinSlot& SlotOf(DWORD type);

    CMessageStamp m_lastStamp;
    CPinSlot m_type1;
    CPinSlot m_type2;
};

} // namespace cam
