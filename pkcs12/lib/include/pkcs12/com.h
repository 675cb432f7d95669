// The COM class "PKCS12COM.PKCS12" of vrlCPKCS12: a dual interface over the
// import exports, for automation clients.
#pragma once

#include "win/dispatch.h"

// {CF4F4A82-1B3D-417E-B6B8-074D6F8BB52A}
inline const CLSID CLSID_PKCS12 = {0xCF4F4A82, 0x1B3D, 0x417E, {0xB6, 0xB8, 0x07, 0x4D, 0x6F, 0x8B, 0xB5, 0x2A}};
// {A076F1AD-820B-472B-A4D5-E4D8951A49DF}
inline const IID IID_IPKCS12 = {0xA076F1AD, 0x820B, 0x472B, {0xA4, 0xD5, 0xE4, 0xD8, 0x95, 0x1A, 0x49, 0xDF}};
// {25AA438F-293B-485C-8453-116ABAE28EE4}
inline const GUID LIBID_PKCS12COM = {0x25AA438F, 0x293B, 0x485C, {0x84, 0x53, 0x11, 0x6A, 0xBA, 0xE2, 0x8E, 0xE4}};

// Results: 0, the library's results unchanged when negative, and a Win32
// error e as 0x80040000 + (e & 0xFFFF): a null text where one is needed gives
// 0x80040057, no memory 0x80040008.
class IPKCS12 : public IDispatch {
public:
    virtual HRESULT InstallPFX(BSTR pfxBase64) = 0;                                       // DISPID 1
    virtual HRESULT InstallFilePFX(BSTR fileName) = 0;                                    // DISPID 2
    virtual HRESULT InstallPFXEx(BSTR pfxBase64, BSTR password, BSTR container, BSTR provider) = 0; // 3
    virtual HRESULT InstallFilePFXEx(BSTR fileName, BSTR password, BSTR container, BSTR provider) = 0; // 4
    virtual HRESULT get_Container(BSTR* container) = 0;                                   // DISPID 5
    virtual HRESULT put_Container(BSTR container) = 0;
    virtual HRESULT put_Password(BSTR password) = 0;                                      // DISPID 6
    virtual HRESULT get_Provider(BSTR* provider) = 0;                                     // DISPID 7
    virtual HRESULT put_Provider(BSTR provider) = 0;

protected:
    ~IPKCS12() = default;
};
