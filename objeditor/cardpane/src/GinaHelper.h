// The logon helper's exports, bound by name when each is first called: a
// missing library (error 53) or export (error 453) fails the calling procedure.
#pragma once

#include "win/types.h"

#include <QString>

namespace vrlZeph::hgina {

DWORD GetStorage(DWORD card);
DWORD ReleaseStorage(DWORD store);
DWORD GetUserCount(DWORD store);
DWORD ReadUser(BYTE index, char16_t* user, char16_t* domain, DWORD store);
DWORD WriteUser(BYTE index, const char16_t* user, const char16_t* password, const char16_t* domain, DWORD store);
DWORD RemoveUser(BYTE index, DWORD store);
BOOL BuildTrustList(const char16_t* server, std::int32_t comboBox);

// A store opened for one procedure and released when it leaves.
class Store {
public:
    explicit Store(DWORD card) : m_store(GetStorage(card)) {}
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;
    DWORD Handle() const { return m_store; }

private:
    DWORD m_store = 0;
};

// A text read into a buffer, up to its first NUL.
QString BufferText(const char16_t* buffer, std::size_t size);

} // namespace vrlZeph::hgina
