// How a certificate is shown: CAPICOM's certificate object when it is
// registered, else CryptUI's viewer from the suite's library folder.
#pragma once

#include "certstore/certstore.h"
#include "win/oleauto.h"

#include <QString>

#include <functional>
#include <memory>

// The calls of CAPICOM's ICertificate2 that the display makes.
class ICapicomCertificate {
public:
    virtual ~ICapicomCertificate() = default;
    virtual HRESULT Import(BSTR encoded) = 0;
    virtual HRESULT Display() = 0;
};

// Creates the certificate object (CoCreateInstance, OleRun, QueryInterface
// for ICertificate2): S_OK with the object, E_POINTER when the interface is
// absent, or the failing step's HRESULT.
HRESULT CreateCapicomCertificate(std::unique_ptr<ICapicomCertificate>& object);

// Tests: replaces CAPICOM's availability and its object; an empty function
// restores them.
using CapicomFactory = std::function<HRESULT(std::unique_ptr<ICapicomCertificate>& object)>;
void SetCapicomFactory(CapicomFactory factory);
bool CapicomAvailableForDisplay();

// The COM error for a failing step, as the COM support library raises it.
struct CComError {
    HRESULT result;
};
// Its message for a box: the system's text without its line break, "IDispatch
// error #%d" or "Unknown error 0x%0lX", converted with AnsiToQString.
QString ComErrorText(HRESULT result);

// CryptUIDlgViewContext, resolved from "CryptUI.dll" through platform/module.
void ResolveCryptUIViewer();
bool IsCryptUIAvailable();
// The viewer with the title tr("KSV Certificate Display"); false when it is
// missing or did not show the certificate.
bool ShowCryptUICertificate(PCCERT_CONTEXT context);

// The certificate's name of the type, or the null text when it has none.
QString GetCertDisplayName(PCCERT_CONTEXT context, DWORD type);
