/*
 * Serves IDispatch calls from a member list and manages event connections. DispatchTable::Invoke
 * checks the member, named arguments, count and types, puts the arguments in declared order and
 * only then runs the callback it was given. CConnectionPoint holds the advised sinks under a lock
 * and shares its container's reference count.
 */
#include "win/dispatch.h"

#include "win/errors.h"
#include "win/text.h"

#include <algorithm>

const IID IID_IDispatch = {0x00020400, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_IConnectionPointContainer = {0xB196B284, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
const IID IID_IConnectionPoint = {0xB196B286, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
const IID IID_ISupportErrorInfo = {0xDF0B3D60, 0x548F, 0x101B, {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};
const IID IID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

namespace com {

DispatchTable::DispatchTable(std::vector<DispatchMember> members) : m_members(std::move(members)) {}

// The pointer refers into m_members, so it is good only while the table lives. For duplicate ids
// the first entry wins.
const DispatchMember* DispatchTable::Find(DISPID id) const
{
    auto found = std::find_if(m_members.begin(), m_members.end(), [id](const auto& m) { return m.id == id; });
    return found == m_members.end() ? nullptr : &*found;
}

HRESULT DispatchTable::GetIDsOfNames(LPOLESTR* names, UINT count, DISPID* ids) const
{
    if (!names || !ids)
        return E_POINTER;
    if (!count)
        return S_OK;
    HRESULT hr = S_OK;
    for (UINT i = 0; i < count; ++i)
        ids[i] = DISPID_UNKNOWN;
    if (names[0]) {
        const std::u16string_view name(names[0], win::WideLength(names[0]));
        for (const DispatchMember& member : m_members)
            if (win::EqualNoCase(std::u16string_view(member.name), name)) {
                ids[0] = member.id;
                break;
            }
    }
    // Names after the first would be argument names, which are not resolved: for two names with a
    // known first, ids[0] is valid, ids[1] stays DISPID_UNKNOWN and the call still reports
    // DISP_E_UNKNOWNNAME.
    if (ids[0] == DISPID_UNKNOWN || count > 1)
        hr = DISP_E_UNKNOWNNAME;
    return hr;
}

namespace {

// The one form to serve: a method first, then a property get, as Windows
// resolves METHOD|PROPERTYGET.
WORD KindOf(const DispatchMember& member, WORD flags)
{
    // With METHOD|PROPERTYGET in flags, a member that has only a get yields DISPATCH_PROPERTYGET;
    // one with both yields DISPATCH_METHOD.
    for (WORD kind : {DISPATCH_METHOD, DISPATCH_PROPERTYGET, DISPATCH_PROPERTYPUT, DISPATCH_PROPERTYPUTREF})
        if ((flags & kind) && (member.kinds & kind))
            return kind;
    return 0;
}

bool Fits(VARIANT& value, VARTYPE wanted)
{
    if (value.vt == wanted)
        return true;
    // The one conversion made, in the caller's own VARIANT: an empty or null value becomes the
    // empty string. Neither owns anything, so nothing leaks.
    if (wanted == VT_BSTR && (value.vt == VT_EMPTY || value.vt == VT_NULL)) {
        value.vt = VT_BSTR;
        value.bstrVal = nullptr;
        return true;
    }
    return false;
}

} // namespace

HRESULT DispatchTable::Invoke(DISPID id, REFIID iid, WORD flags, DISPPARAMS* params, VARIANT* result,
                              UINT* argError, const Call& call) const
{
    if (!(iid == IID_NULL))
        return DISP_E_UNKNOWNINTERFACE;
    if (!params)
        return E_POINTER;
    const DispatchMember* member = Find(id);
    const WORD kind = member ? KindOf(*member, flags) : 0;
    if (!kind)
        return DISP_E_MEMBERNOTFOUND;
    const bool put = kind == DISPATCH_PROPERTYPUT || kind == DISPATCH_PROPERTYPUTREF;
    // Only a put may carry a named argument, and just the one that marks the new value; a put
    // without it is accepted too.
    if (params->cNamedArgs > (put ? 1u : 0u)
        || (params->cNamedArgs && (!params->rgdispidNamedArgs || params->rgdispidNamedArgs[0] != DISPID_PROPERTYPUT)))
        return DISP_E_NONAMEDARGS;
    // The argument list of a readable property describes its put, so a get expects none.
    const std::size_t wanted = kind == DISPATCH_PROPERTYGET ? 0 : member->arguments.size();
    if (params->cArgs != wanted)
        return DISP_E_BADPARAMCOUNT;
    if (wanted && !params->rgvarg)
        return E_POINTER;
    std::vector<VARIANT*> args(wanted);
    for (std::size_t i = 0; i < wanted; ++i) {
        // rgvarg holds the arguments last first: of three, the first declared one is rgvarg[2],
        // and that is also the index reported in argError.
        VARIANT& value = params->rgvarg[wanted - 1 - i];
        if (!Fits(value, member->arguments[i])) {
            if (argError)
                *argError = static_cast<UINT>(wanted - 1 - i);
            return DISP_E_TYPEMISMATCH;
        }
        args[i] = &value;
    }
    VARIANT ignored;
    VariantInit(&ignored);
    // The callback gets a valid result to fill even if the caller wants none. VariantInit frees
    // nothing, so the caller's result must not own a value on entry.
    VARIANT* out = result ? result : &ignored;
    VariantInit(out);
    HRESULT hr = call(*member, kind, args, out);
    if (!result)
        VariantClear(&ignored);
    return hr;
}

CConnectionPoint::CConnectionPoint(IConnectionPointContainer& container, REFIID iid)
    : m_container(container), m_iid(iid)
{
}

// Gives back the references that Advise took and no Unadvise returned.
CConnectionPoint::~CConnectionPoint()
{
    for (auto& [cookie, sink] : m_sinks)
        sink->Release();
}

HRESULT CConnectionPoint::QueryInterface(REFIID iid, void** object)
{
    if (!object)
        return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IConnectionPoint) {
        *object = static_cast<IConnectionPoint*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

// Counting on the container means that a client holding only the connection point still keeps the
// container, and with it m_container, alive.
ULONG CConnectionPoint::AddRef() { return m_container.AddRef(); }

ULONG CConnectionPoint::Release() { return m_container.Release(); }

HRESULT CConnectionPoint::GetConnectionInterface(IID* iid)
{
    if (!iid)
        return E_POINTER;
    *iid = m_iid;
    return S_OK;
}

HRESULT CConnectionPoint::GetConnectionPointContainer(IConnectionPointContainer** container)
{
    if (!container)
        return E_POINTER;
    m_container.AddRef();
    *container = &m_container;
    return S_OK;
}

HRESULT CConnectionPoint::Advise(IUnknown* sink, DWORD* cookie)
{
    if (!sink || !cookie)
        return E_POINTER;
    *cookie = 0;
    // The reference this query returns is the one kept in m_sinks. It runs before the lock is
    // taken, because the sink's code may call back here.
    void* wanted = nullptr;
    if (FAILED(sink->QueryInterface(m_iid, &wanted)) || !wanted)
        return CONNECT_E_CANNOTCONNECT;
    std::lock_guard lock(m_lock);
    *cookie = m_nextCookie++;
    m_sinks.emplace_back(*cookie, static_cast<IUnknown*>(wanted));
    return S_OK;
}

HRESULT CConnectionPoint::Unadvise(DWORD cookie)
{
    IUnknown* sink = nullptr;
    {
        std::lock_guard lock(m_lock);
        auto found = std::find_if(m_sinks.begin(), m_sinks.end(), [cookie](const auto& s) { return s.first == cookie; });
        if (found == m_sinks.end())
            return CONNECT_E_NOCONNECTION;
        sink = found->second;
        m_sinks.erase(found);
    }
    // Released outside the lock, since the last Release may run the sink's destructor.
    sink->Release();
    return S_OK;
}

HRESULT CConnectionPoint::EnumConnections(void** connections)
{
    if (connections)
        *connections = nullptr;
    return E_NOTIMPL;
}

// Hands out a snapshot with a reference on each sink, so events can be fired without the lock
// while a sink is being unadvised. The caller must release each one.
std::vector<IUnknown*> CConnectionPoint::Sinks() const
{
    std::lock_guard lock(m_lock);
    std::vector<IUnknown*> sinks;
    for (const auto& [cookie, sink] : m_sinks) {
        sink->AddRef();
        sinks.push_back(sink);
    }
    return sinks;
}

} // namespace com
