// The PC/SC entry points, from the library "winscard.dll" loaded at run time.
#pragma once

#include "win/folders.h"
#include "win/winscard.h"

#include <map>
#include <string>

class CSCardAPI {
public:
    // Loads the library and looks up each of its exports by name.
    CSCardAPI();
    ~CSCardAPI();
    CSCardAPI(const CSCardAPI&) = delete;
    CSCardAPI& operator=(const CSCardAPI&) = delete;

    // The address of an export the library has, else null.
    void* Export(const char* name) const;

    // Each wrapper returns SCARD_E_NO_SERVICE when its export is missing
    // (SCardAccessStartedEvent gives null).
    HANDLE SCardAccessStartedEvent() const;
    LONG SCardCancel(SCARDCONTEXT context) const;
    LONG SCardEstablishContext(DWORD scope, LPCVOID reserved1, LPCVOID reserved2, LPSCARDCONTEXT context) const;
    LONG SCardGetCardTypeProviderNameW(SCARDCONTEXT context, LPCWSTR card, DWORD providerId, LPWSTR provider,
                                       LPDWORD length) const;
    LONG SCardGetStatusChangeW(SCARDCONTEXT context, DWORD timeout, LPSCARD_READERSTATEW states, DWORD count) const;
    LONG SCardListCardsW(SCARDCONTEXT context, LPCBYTE atr, LPCGUID interfaces, DWORD interfaceCount, LPWSTR cards,
                         LPDWORD length) const;
    LONG SCardListReadersW(SCARDCONTEXT context, LPCWSTR groups, LPWSTR readers, LPDWORD length) const;
    LONG SCardReleaseContext(SCARDCONTEXT context) const;

private:
    template <class F>
    F Entry(const char* name) const
    {
        return reinterpret_cast<F>(Export(name));
    }

    HMODULE m_module = nullptr;
    std::map<std::string, void*> m_exports;
};
