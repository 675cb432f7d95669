/*
 * Backs the API entry points with process-wide handle numbers, last-error reporting and the
 * size-query rule for variable-length output.
 */
#include "Handles.h"

#include "win/errors.h"
#include "win/lasterror.h"

#include <cstring>

namespace cryptapi {

std::uintptr_t NextHandle()
{
    static std::atomic<std::uintptr_t> next{0x10000};
    return next.fetch_add(0x10);
}

BOOL Fail(DWORD error)
{
    SetLastError(error);
    return FALSE;
}

BOOL Result(DWORD error) { return error ? Fail(error) : TRUE; }

BOOL CopyOut(const BYTE* value, DWORD length, BYTE* data, DWORD* dataLength)
{
    if (!dataLength)
        return Fail(ERROR_INVALID_PARAMETER);
    // The caller's capacity is read before the needed length overwrites it, so a call with a short
    // buffer still learns the size to retry with.
    DWORD room = *dataLength;
    *dataLength = length;
    if (!data)
        return TRUE;
    if (room < length)
        return Fail(ERROR_MORE_DATA);
    if (length)
        std::memcpy(data, value, length);
    return TRUE;
}

} // namespace cryptapi
