// The PC/SC interface as Windows programs see it: the types in the Windows
// layout (32-bit DWORDs, UTF-16 wide text) and the entry points of the library
// "winscard.dll", which programs load at run time (win/module.h) and call
// through the pointer types below. States and codes have pcsc-lite's values.
// See platform/winscard/README.md.
#pragma once

#include "win/errors.h"
#include "win/handle.h"
#include "win/types.h"

using SCARDCONTEXT = std::uintptr_t;
using LPSCARDCONTEXT = SCARDCONTEXT*;
using LPCBYTE = const BYTE*;
struct GUID;
using LPCGUID = const GUID*;

struct SCARD_READERSTATEA {
    LPCSTR szReader;
    LPVOID pvUserData;
    DWORD dwCurrentState;
    DWORD dwEventState;
    DWORD cbAtr;
    BYTE rgbAtr[36];
};
using LPSCARD_READERSTATEA = SCARD_READERSTATEA*;

struct SCARD_READERSTATEW {
    LPCWSTR szReader;
    LPVOID pvUserData;
    DWORD dwCurrentState;
    DWORD dwEventState;
    DWORD cbAtr;
    BYTE rgbAtr[36];
};
using LPSCARD_READERSTATEW = SCARD_READERSTATEW*;

constexpr DWORD SCARD_SCOPE_USER = 0;
constexpr DWORD SCARD_SCOPE_TERMINAL = 1;
constexpr DWORD SCARD_SCOPE_SYSTEM = 2;

constexpr DWORD SCARD_AUTOALLOCATE = 0xFFFFFFFF;
constexpr DWORD SCARD_PROVIDER_PRIMARY = 1;
constexpr DWORD SCARD_PROVIDER_CSP = 2;

constexpr DWORD SCARD_STATE_UNAWARE = 0x0000;
constexpr DWORD SCARD_STATE_IGNORE = 0x0001;
constexpr DWORD SCARD_STATE_CHANGED = 0x0002;
constexpr DWORD SCARD_STATE_UNKNOWN = 0x0004;
constexpr DWORD SCARD_STATE_UNAVAILABLE = 0x0008;
constexpr DWORD SCARD_STATE_EMPTY = 0x0010;
constexpr DWORD SCARD_STATE_PRESENT = 0x0020;
constexpr DWORD SCARD_STATE_ATRMATCH = 0x0040;
constexpr DWORD SCARD_STATE_EXCLUSIVE = 0x0080;
constexpr DWORD SCARD_STATE_INUSE = 0x0100;
constexpr DWORD SCARD_STATE_MUTE = 0x0200;

// SCARD_E_CANCELLED, SCARD_E_INVALID_PARAMETER, SCARD_E_UNKNOWN_READER and
// SCARD_E_UNKNOWN_CARD come from win/errors.h, as DWORD error codes.
constexpr LONG SCARD_S_SUCCESS = 0;
constexpr LONG SCARD_F_INTERNAL_ERROR = static_cast<LONG>(0x80100001u);
constexpr LONG SCARD_E_INVALID_HANDLE = static_cast<LONG>(0x80100003u);
constexpr LONG SCARD_E_NO_MEMORY = static_cast<LONG>(0x80100006u);
constexpr LONG SCARD_E_INSUFFICIENT_BUFFER = static_cast<LONG>(0x80100008u);
constexpr LONG SCARD_E_TIMEOUT = static_cast<LONG>(0x8010000Au);
constexpr LONG SCARD_E_SYSTEM_CANCELLED = static_cast<LONG>(0x80100012u);
constexpr LONG SCARD_E_NO_SERVICE = static_cast<LONG>(0x8010001Du);
constexpr LONG SCARD_E_SERVICE_STOPPED = static_cast<LONG>(0x8010001Eu);
constexpr LONG SCARD_E_NO_READERS_AVAILABLE = static_cast<LONG>(0x8010002Eu);

// The pseudo-reader whose event state carries the number of readers in its upper 16 bits.
inline constexpr char16_t kPnpNotificationW[] = u"\\\\?PnP?\\Notification";
inline constexpr char kPnpNotificationA[] = "\\\\?PnP?\\Notification";

extern "C" {
using PFN_SCardEstablishContext = LONG (*)(DWORD scope, LPCVOID reserved1, LPCVOID reserved2, LPSCARDCONTEXT context);
using PFN_SCardReleaseContext = LONG (*)(SCARDCONTEXT context);
using PFN_SCardIsValidContext = LONG (*)(SCARDCONTEXT context);
using PFN_SCardCancel = LONG (*)(SCARDCONTEXT context);
using PFN_SCardListReadersA = LONG (*)(SCARDCONTEXT context, LPCSTR groups, LPSTR readers, LPDWORD length);
using PFN_SCardListReadersW = LONG (*)(SCARDCONTEXT context, LPCWSTR groups, LPWSTR readers, LPDWORD length);
using PFN_SCardGetStatusChangeA = LONG (*)(SCARDCONTEXT context, DWORD timeout, LPSCARD_READERSTATEA states,
                                           DWORD count);
using PFN_SCardGetStatusChangeW = LONG (*)(SCARDCONTEXT context, DWORD timeout, LPSCARD_READERSTATEW states,
                                           DWORD count);
using PFN_SCardFreeMemory = LONG (*)(SCARDCONTEXT context, LPCVOID memory);
using PFN_SCardAccessStartedEvent = HANDLE (*)();
using PFN_SCardReleaseStartedEvent = void (*)();
using PFN_SCardListCardsW = LONG (*)(SCARDCONTEXT context, LPCBYTE atr, LPCGUID interfaces, DWORD interfaceCount,
                                     LPWSTR cards, LPDWORD length);
using PFN_SCardGetCardTypeProviderNameW = LONG (*)(SCARDCONTEXT context, LPCWSTR card, DWORD providerId,
                                                   LPWSTR provider, LPDWORD length);
}
