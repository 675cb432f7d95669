// Kernel object handles: the objects of the stand-ins behind one HANDLE type.
#pragma once

#include "win/types.h"

#include <cstdint>

using HANDLE = void*;

inline HANDLE const INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1));

// Closes a handle that a stand-in returned; FALSE with ERROR_INVALID_HANDLE for any other value.
BOOL CloseHandle(HANDLE handle);

namespace win {

// The object behind a handle. A stand-in derives its objects from it and hands
// them out through MakeHandle; CloseHandle destroys them.
class KernelObject {
public:
    KernelObject() = default;
    KernelObject(const KernelObject&) = delete;
    KernelObject& operator=(const KernelObject&) = delete;
    virtual ~KernelObject() = default;
};

HANDLE MakeHandle(KernelObject* object);

// The object of a live handle, or null.
KernelObject* ObjectOf(HANDLE handle);

template <class T>
T* ObjectAs(HANDLE handle)
{
    return dynamic_cast<T*>(ObjectOf(handle));
}

} // namespace win
