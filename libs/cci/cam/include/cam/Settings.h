// The machine-wide PIN-cache settings under HKLM "SOFTWARE\Vorlent\Videvov\RAZ".
#pragma once

#include "win/types.h"

namespace cam {

class CSettings {
public:
    // Minutes that mean no time limit.
    static constexpr DWORD kNoTimeLimit = 0x80000000u;

    // Reads the registry; never fails: anything unreadable keeps its default
    // (Allow 0, Minutes without limit). Minutes is read only when Allow is set.
    CSettings();
    virtual ~CSettings() = default;

    DWORD Allow() const { return m_allow; }
    DWORD Minutes() const { return m_minutes; }

    // Whether clients use the PIN-cache service: Allow exactly 1 and Minutes not 0.
    bool IsEnabled() const { return m_allow == 1 && m_minutes != 0; }

private:
    DWORD m_allow = 0;
    DWORD m_minutes = kNoTimeLimit;
};

} // namespace cam
