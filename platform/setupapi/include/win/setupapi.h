// SetupAPI, the configuration manager's status query and the driver update
// call, over INF files the stand-in reads itself and a device tree kept in
// the registry stand-in as Windows keeps it (see platform/setupapi/README.md).
#pragma once

#include "win/com.h"
#include "win/handle.h"
#include "win/window.h"
#include "win/types.h"

#include <cstdint>

using HINF = void*;
using HDEVINFO = void*;
using PBOOL = BOOL*;
using DEVINST = DWORD;
using CONFIGRET = DWORD;
using DI_FUNCTION = UINT;

struct INFCONTEXT {
    void* Inf;
    void* CurrentInf;
    UINT Section;
    UINT Line;
};
using PINFCONTEXT = INFCONTEXT*;

struct SP_DEVINFO_DATA {
    DWORD cbSize;
    GUID ClassGuid;
    DEVINST DevInst;
    std::uintptr_t Reserved;
};
using PSP_DEVINFO_DATA = SP_DEVINFO_DATA*;

constexpr DWORD INF_STYLE_OLDNT = 0x1;
constexpr DWORD INF_STYLE_WIN4 = 0x2;

constexpr DWORD DIGCF_DEFAULT = 0x1;
constexpr DWORD DIGCF_PRESENT = 0x2;
constexpr DWORD DIGCF_ALLCLASSES = 0x4;

constexpr DWORD DICD_GENERATE_ID = 0x1;

constexpr DWORD SPDRP_HARDWAREID = 0x1;
constexpr DWORD SPDRP_DRIVER = 0x9;
constexpr DWORD SPDRP_CONFIGFLAGS = 0xA;

constexpr DWORD CONFIGFLAG_REINSTALL = 0x20;

constexpr DI_FUNCTION DIF_REMOVE = 0x5;
constexpr DI_FUNCTION DIF_REGISTERDEVICE = 0x19;

constexpr DWORD SPOST_NONE = 0;
constexpr DWORD SPOST_PATH = 1;
constexpr DWORD SP_COPY_NOOVERWRITE = 0x8;

constexpr DWORD INSTALLFLAG_FORCE = 0x1;

constexpr CONFIGRET CR_SUCCESS = 0;
constexpr CONFIGRET CR_NO_SUCH_DEVINST = 13;
constexpr ULONG DN_DRIVER_LOADED = 0x2;
constexpr ULONG DN_STARTED = 0x8;

constexpr DWORD ERROR_INVALID_USER_BUFFER = 1784;

// The SetupAPI error codes the stand-in raises.
constexpr DWORD ERROR_WRONG_INF_STYLE = 0xE0000100;
constexpr DWORD ERROR_SECTION_NOT_FOUND = 0xE0000101;
constexpr DWORD ERROR_LINE_NOT_FOUND = 0xE0000102;
constexpr DWORD ERROR_CLASS_MISMATCH = 0xE0000201;
constexpr DWORD ERROR_INVALID_DEVINST_NAME = 0xE0000205;
constexpr DWORD ERROR_INVALID_CLASS = 0xE0000206;
constexpr DWORD ERROR_DEVINST_ALREADY_EXISTS = 0xE0000207;
constexpr DWORD ERROR_DEVINFO_NOT_REGISTERED = 0xE0000208;
constexpr DWORD ERROR_INVALID_REG_PROPERTY = 0xE0000209;
constexpr DWORD ERROR_NO_SUCH_DEVINST = 0xE000020B;
constexpr DWORD ERROR_DI_DO_DEFAULT = 0xE000020E;

// INF files. Names of sections, keys and strings compare without case.
HINF SetupOpenInfFileA(LPCSTR fileName, LPCSTR infClass, DWORD infStyle, UINT* errorLine);
void SetupCloseInfFile(HINF inf);
// The first line of the section (key null) or the first line with that key.
BOOL SetupFindFirstLineA(HINF inf, LPCSTR section, LPCSTR key, PINFCONTEXT context);
// Field 0 is the key (the first field of a line without one).
BOOL SetupGetStringFieldA(PINFCONTEXT context, DWORD fieldIndex, LPSTR buffer, DWORD size,
                          LPDWORD requiredSize);
BOOL SetupDiGetINFClassA(LPCSTR infName, GUID* classGuid, LPSTR className, DWORD size,
                         LPDWORD requiredSize);
// The setup classes of that name under Control\Class.
BOOL SetupDiClassGuidsFromNameA(LPCSTR className, GUID* guidList, DWORD size, LPDWORD requiredSize);

// Device information sets.
HDEVINFO SetupDiCreateDeviceInfoList(const GUID* classGuid, HWND parent);
HDEVINFO SetupDiGetClassDevsA(const GUID* classGuid, LPCSTR enumerator, HWND parent, DWORD flags);
BOOL SetupDiEnumDeviceInfo(HDEVINFO set, DWORD index, PSP_DEVINFO_DATA data);
BOOL SetupDiDestroyDeviceInfoList(HDEVINFO set);
BOOL SetupDiGetDeviceRegistryPropertyA(HDEVINFO set, PSP_DEVINFO_DATA data, DWORD property,
                                       LPDWORD regType, LPBYTE buffer, DWORD size,
                                       LPDWORD requiredSize);
BOOL SetupDiSetDeviceRegistryPropertyA(HDEVINFO set, PSP_DEVINFO_DATA data, DWORD property,
                                       const BYTE* buffer, DWORD size);
BOOL SetupDiCreateDeviceInfoA(HDEVINFO set, LPCSTR deviceName, const GUID* classGuid,
                              LPCSTR description, HWND parent, DWORD flags,
                              PSP_DEVINFO_DATA data);
BOOL SetupDiCallClassInstaller(DI_FUNCTION function, HDEVINFO set, PSP_DEVINFO_DATA data);

CONFIGRET CM_Get_DevNode_Status(ULONG* status, ULONG* problem, DEVINST devInst, ULONG flags);

// Driver packages.
BOOL SetupCopyOEMInfA(LPCSTR sourceInf, LPCSTR mediaLocation, DWORD mediaType, DWORD copyStyle,
                      LPSTR destName, DWORD destSize, LPDWORD requiredSize, LPSTR* destFilePart);
BOOL UpdateDriverForPlugAndPlayDevicesA(HWND parent, LPCSTR hardwareId, LPCSTR fullInfPath,
                                        DWORD flags, PBOOL rebootRequired);
