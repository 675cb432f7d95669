// Automation: IDispatch, connection points and ISupportErrorInfo, with the
// helpers an object uses to answer them from its own dispatch table.
#pragma once

#include "win/errors.h"
#include "win/inproc.h"
#include "win/oleauto.h"

#include <functional>
#include <mutex>
#include <span>
#include <vector>

using DISPID = LONG;

constexpr WORD DISPATCH_METHOD = 1;
constexpr WORD DISPATCH_PROPERTYGET = 2;
constexpr WORD DISPATCH_PROPERTYPUT = 4;
constexpr WORD DISPATCH_PROPERTYPUTREF = 8;

constexpr DISPID DISPID_UNKNOWN = -1;
constexpr DISPID DISPID_PROPERTYPUT = -3;

constexpr HRESULT DISP_E_UNKNOWNINTERFACE = static_cast<HRESULT>(0x80020001u);
constexpr HRESULT DISP_E_MEMBERNOTFOUND = static_cast<HRESULT>(0x80020003u);
constexpr HRESULT DISP_E_PARAMNOTFOUND = static_cast<HRESULT>(0x80020004u);
constexpr HRESULT DISP_E_TYPEMISMATCH = static_cast<HRESULT>(0x80020005u);
constexpr HRESULT DISP_E_UNKNOWNNAME = static_cast<HRESULT>(0x80020006u);
constexpr HRESULT DISP_E_NONAMEDARGS = static_cast<HRESULT>(0x80020007u);
constexpr HRESULT DISP_E_EXCEPTION = static_cast<HRESULT>(0x80020009u);
constexpr HRESULT DISP_E_BADPARAMCOUNT = static_cast<HRESULT>(0x8002000Eu);
constexpr HRESULT DISP_E_PARAMNOTOPTIONAL = static_cast<HRESULT>(0x8002000Fu);

constexpr HRESULT CONNECT_E_NOCONNECTION = static_cast<HRESULT>(0x80040200u);
constexpr HRESULT CONNECT_E_ADVISELIMIT = static_cast<HRESULT>(0x80040201u);
constexpr HRESULT CONNECT_E_CANNOTCONNECT = static_cast<HRESULT>(0x80040202u);

// The arguments of Invoke: rgvarg holds the last argument first.
struct DISPPARAMS {
    VARIANT* rgvarg;
    DISPID* rgdispidNamedArgs;
    UINT cArgs;
    UINT cNamedArgs;
};

struct EXCEPINFO {
    WORD wCode;
    WORD wReserved;
    BSTR bstrSource;
    BSTR bstrDescription;
    BSTR bstrHelpFile;
    DWORD dwHelpContext;
    void* pvReserved;
    HRESULT (*pfnDeferredFillIn)(EXCEPINFO*);
    SCODE scode;
};

// There are no binary type libraries: GetTypeInfo answers E_NOTIMPL.
class ITypeInfo;

class IDispatch : public IUnknown {
public:
    virtual HRESULT GetTypeInfoCount(UINT* count) = 0;
    virtual HRESULT GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) = 0;
    virtual HRESULT GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) = 0;
    virtual HRESULT Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                           EXCEPINFO* exception, UINT* argError) = 0;

protected:
    ~IDispatch() = default;
};

class IConnectionPointContainer;

class IConnectionPoint : public IUnknown {
public:
    virtual HRESULT GetConnectionInterface(IID* iid) = 0;
    virtual HRESULT GetConnectionPointContainer(IConnectionPointContainer** container) = 0;
    // The sink is asked for the point's interface; CONNECT_E_CANNOTCONNECT
    // when it lacks it. The cookie is never 0.
    virtual HRESULT Advise(IUnknown* sink, DWORD* cookie) = 0;
    // CONNECT_E_NOCONNECTION for a cookie that is not advised.
    virtual HRESULT Unadvise(DWORD cookie) = 0;
    // Not there: E_NOTIMPL.
    virtual HRESULT EnumConnections(void** connections) = 0;

protected:
    ~IConnectionPoint() = default;
};

class IConnectionPointContainer : public IUnknown {
public:
    // Not there: E_NOTIMPL.
    virtual HRESULT EnumConnectionPoints(void** points) = 0;
    // CONNECT_E_NOCONNECTION for an interface the object does not source.
    virtual HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** point) = 0;

protected:
    ~IConnectionPointContainer() = default;
};

class ISupportErrorInfo : public IUnknown {
public:
    // S_OK for an interface whose failures come with error information, else S_FALSE.
    virtual HRESULT InterfaceSupportsErrorInfo(REFIID iid) = 0;

protected:
    ~ISupportErrorInfo() = default;
};

extern const IID IID_IDispatch;                 // {00020400-0000-0000-C000-000000000046}
extern const IID IID_IConnectionPointContainer; // {B196B284-BAB4-101A-B69C-00AA00341D07}
extern const IID IID_IConnectionPoint;          // {B196B286-BAB4-101A-B69C-00AA00341D07}
extern const IID IID_ISupportErrorInfo;         // {DF0B3D60-548F-101B-8E65-08002B2BD119}
extern const IID IID_NULL;

namespace com {

// The answers of an object without type information: a count of 0, and
// E_NOTIMPL with a null info.
inline HRESULT NoTypeInfoCount(UINT* count)
{
    if (!count)
        return E_POINTER;
    *count = 0;
    return S_OK;
}
inline HRESULT NoTypeInfo(ITypeInfo** info)
{
    if (info)
        *info = nullptr;
    return E_NOTIMPL;
}

// One member of an object's dispatch table.
struct DispatchMember {
    DISPID id;
    std::u16string name;           // matched without regard to case
    WORD kinds;                    // the DISPATCH_* forms it answers
    std::vector<VARTYPE> arguments; // of the method, or the one value of a put
    std::u16string help;           // the help string
};

// Answers GetIDsOfNames and checks Invoke against a table. Arguments reach
// the call in their declared order. VT_BSTR arguments also take VT_EMPTY and
// VT_NULL, as a null text; any other mismatch gives DISP_E_TYPEMISMATCH with
// the argument's position (as in rgvarg) in argError.
class DispatchTable {
public:
    // The call for one member: kind is the single DISPATCH_* form asked for
    // (a method asked as METHOD|PROPERTYGET gets METHOD when it has it).
    using Call = std::function<HRESULT(const DispatchMember& member, WORD kind, std::span<VARIANT* const> args,
                                       VARIANT* result)>;

    explicit DispatchTable(std::vector<DispatchMember> members);

    const std::vector<DispatchMember>& Members() const { return m_members; }
    const DispatchMember* Find(DISPID id) const;

    // The first name is a member; further names (argument names) are not
    // known: DISP_E_UNKNOWNNAME with DISPID_UNKNOWN for each name not found.
    HRESULT GetIDsOfNames(LPOLESTR* names, UINT count, DISPID* ids) const;

    // DISP_E_MEMBERNOTFOUND for an unknown id or a form the member lacks,
    // DISP_E_BADPARAMCOUNT, DISP_E_NONAMEDARGS for named arguments other than
    // DISPID_PROPERTYPUT of a put,
    // E_POINTER for null params, DISP_E_UNKNOWNINTERFACE for a riid other than
    // IID_NULL. The result variant is initialised first.
    HRESULT Invoke(DISPID id, REFIID iid, WORD flags, DISPPARAMS* params, VARIANT* result, UINT* argError,
                   const Call& call) const;

private:
    std::vector<DispatchMember> m_members;
};

// A connection point for one outgoing interface, owned by its container:
// AddRef and Release go to the container. Sinks are held with a reference
// until Unadvise or the point's end.
class CConnectionPoint final : public IConnectionPoint {
public:
    CConnectionPoint(IConnectionPointContainer& container, REFIID iid);
    ~CConnectionPoint();
    CConnectionPoint(const CConnectionPoint&) = delete;
    CConnectionPoint& operator=(const CConnectionPoint&) = delete;

    HRESULT QueryInterface(REFIID iid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT GetConnectionInterface(IID* iid) override;
    HRESULT GetConnectionPointContainer(IConnectionPointContainer** container) override;
    HRESULT Advise(IUnknown* sink, DWORD* cookie) override;
    HRESULT Unadvise(DWORD cookie) override;
    HRESULT EnumConnections(void** connections) override;

    const IID& Interface() const { return m_iid; }
    // The advised sinks (as the point's interface), each with a reference the
    // caller releases; a snapshot, so a sink may unadvise while it is called.
    std::vector<IUnknown*> Sinks() const;

private:
    IConnectionPointContainer& m_container;
    IID m_iid;
    mutable std::mutex m_lock;
    std::vector<std::pair<DWORD, IUnknown*>> m_sinks;
    DWORD m_nextCookie = 1;
};

} // namespace com
