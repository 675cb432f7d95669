// CryptUI.dll: the certificate viewer. The library lies in the suite's
// library folder (<root>/lib/libCryptUI.so); callers find it at run time.
#pragma once

#include "certstore/certstore.h"
#include "win/window.h"

class QDialog;

constexpr DWORD CERT_STORE_CERTIFICATE_CONTEXT = 1;

extern "C" {

// For CERT_STORE_CERTIFICATE_CONTEXT: a modal dialog with the title showing
// the certificate's subject, issuer, serial number, validity and SHA-1
// thumbprint; TRUE once it is closed. FALSE, without a dialog, for another
// type, a null context or one whose DER does not parse.
BOOL CryptUIDlgViewContext(DWORD contextType, const void* context, HWND owner, LPCWSTR title, DWORD flags,
                           void* reserved);
using PFN_CryptUIDlgViewContext = decltype(&CryptUIDlgViewContext);

// Tests: called with each dialog once it is shown; the hook may read it,
// save a picture of it and close it. Null removes the hook.
using CryptUIDialogHook = void (*)(QDialog* dialog, void* context);
void CryptUISetDialogHook(CryptUIDialogHook hook, void* context);
using PFN_CryptUISetDialogHook = decltype(&CryptUISetDialogHook);

} // extern "C"
