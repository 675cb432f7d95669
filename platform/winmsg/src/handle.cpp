/*
 * Uses an object's address as its handle and leaves ownership to the process's table until
 * CloseHandle.
 */
#include "win/handle.h"

#include "kernel.h"
#include "win/errors.h"
#include "win/lasterror.h"

namespace win {

HANDLE MakeHandle(KernelObject* object)
{
    HANDLE handle = object;
    kernel::Insert(handle, object);
    return handle;
}

KernelObject* ObjectOf(HANDLE handle) { return kernel::Find(handle); }

} // namespace win

BOOL CloseHandle(HANDLE handle)
{
    // The returned owner is a temporary, so the object is destroyed right here.
    if (!win::kernel::Take(handle)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}
