// The test local server's identities and interface.
#pragma once

#include "win/comserver.h"

inline const CLSID kLocalEchoClass = {0x6B7C8D9E, 0x1A2B, 0x4C3D, {0x8E, 0x4F, 0x50, 0x61, 0x72, 0x83, 0x94, 0x01}};
inline const IID kLocalEchoInterface = {0x6B7C8D9E, 0x1A2B, 0x4C3D, {0x8E, 0x4F, 0x50, 0x61, 0x72, 0x83, 0x94, 0x02}};
inline const GUID kLocalEchoLibrary = {0x6B7C8D9E, 0x1A2B, 0x4C3D, {0x8E, 0x4F, 0x50, 0x61, 0x72, 0x83, 0x94, 0x03}};

// Tells the caller's uid and the server's process id.
class ILocalEcho : public IUnknown {
public:
    virtual HRESULT CallerUid(VARIANT* out) = 0;
    virtual HRESULT ServerPid(VARIANT* out) = 0;

protected:
    ~ILocalEcho() = default;
};
