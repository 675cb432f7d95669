// The operating-system facility: a Win32 code, HRESULT or PC/SC status.
#pragma once

#include "scu/Exception.h"

#include <memory>

namespace scu {

class OsException : public ExcTemplate<2, unsigned long> {
public:
    explicit OsException(unsigned long code);
    explicit OsException(long code);
    explicit OsException(int code) : OsException(static_cast<long>(code)) {}
    explicit OsException(unsigned int code) : OsException(static_cast<unsigned long>(code)) {}
    OsException(const OsException& other);
    ~OsException() override;
    OsException& operator=(const OsException& other);

    Exception* Clone() const override;
    [[noreturn]] void Raise() const override;

    // The text of the code from, in order: the system's message table, the
    // program's own message table, the PC/SC module's texts (only when that
    // module is loaded). Null when none has one; the next call tries again.
    // The text stays valid while the object lives.
    const char* DescriptionA() const override;
    const WCHAR* DescriptionW() const override;

private:
    mutable std::unique_ptr<char[]> m_narrow;
    mutable std::unique_ptr<WCHAR[]> m_wide;
};

// Throws OsException with the calling thread's last error.
[[noreturn]] void ThrowLastError();

// The program's own message table: a deliverable may install one. The function
// returns the text of a code or null; it is consulted after the system's table.
using ProgramMessageTable = const char* (*)(unsigned long code);
void SetProgramMessageTable(ProgramMessageTable table);

} // namespace scu
