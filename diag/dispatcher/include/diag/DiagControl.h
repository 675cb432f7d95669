// The diagnostic dispatcher control vrlCDiag: an in-process COM class that
// runs one diagnostic entry of a library and sends its report to the
// connected sinks as the event WriteOutput.
#pragma once

#include "win/dispatch.h"

namespace diag {

// DiagControl, "Vorlent.Diag.DiagControl.1" / "Vorlent.Diag.DiagControl"
inline const CLSID CLSID_DiagControl = {0x24E33DCE, 0xCDEE, 0x4129, {0x9A, 0xD4, 0x1B, 0xB6, 0xB8, 0x19, 0x1F, 0xCC}};
// The type library DIAGLib 1.0
inline const GUID LIBID_DIAGLib = {0x2894F638, 0x86F2, 0x40EC, {0xB6, 0x39, 0x4F, 0x79, 0x2B, 0xBC, 0x71, 0x45}};
// IDiagControl, dual
inline const IID IID_IDiagControl = {0x45FB5B0F, 0x874D, 0x4098, {0xAF, 0x1F, 0x62, 0x8C, 0x48, 0x41, 0x26, 0xC0}};
// _IDiagControlEvents, the class's source dispatch interface
inline const IID DIID_IDiagControlEvents = {0x12EB119C, 0x2B0C, 0x490D, {0x97, 0xA7, 0xD8, 0xBD, 0x5D, 0x5D, 0x80, 0x33}};

constexpr DISPID DISPID_Start = 1;
constexpr DISPID DISPID_Stop = 2;
constexpr DISPID DISPID_TestPackage = 3;
constexpr DISPID DISPID_InputData = 4;
// _IDiagControlEvents::WriteOutput([in] BSTR Output)
constexpr DISPID DISPID_WriteOutput = 1;

constexpr const char16_t* kDiagControlProgId = u"Vorlent.Diag.DiagControl.1";
constexpr const char16_t* kDiagControlIndependentProgId = u"Vorlent.Diag.DiagControl";

} // namespace diag

class IDiagControl : public IDispatch {
public:
    // Runs the entry that TestPackage names ("library,entry") with InputData;
    // the report, or an error text, goes to WriteOutput before Start returns.
    // *Result is VARIANT_TRUE in every case.
    virtual HRESULT Start(VARIANT_BOOL* Result) = 0;
    virtual HRESULT Stop(VARIANT_BOOL* Result) = 0;
    virtual HRESULT get_TestPackage(BSTR* pVal) = 0;
    virtual HRESULT put_TestPackage(BSTR newVal) = 0;
    virtual HRESULT get_InputData(BSTR* pVal) = 0;
    virtual HRESULT put_InputData(BSTR newVal) = 0;

protected:
    ~IDiagControl() = default;
};
