// An aggregatable automation object: the inner IUnknown that is the object's
// identity, delegation of the interfaces' IUnknown to the outer object (or to
// the inner one when not aggregated), and IDispatch answered from a dispatch
// table.
#pragma once

#include "win/dispatch.h"
#include "win/errors.h"

#include <atomic>
#include <span>

namespace com {

// Dispatch is the interface derived from IDispatch; Others are further
// interfaces the object implements. The object deletes itself when its inner
// reference count falls to zero.
template <class Dispatch, class... Others>
class CDispatchObject : public Dispatch, public Others... {
public:
    CDispatchObject(const CDispatchObject&) = delete;
    CDispatchObject& operator=(const CDispatchObject&) = delete;

    // The identity an outer object holds; starts with no reference.
    IUnknown* Inner() { return &m_inner; }

    HRESULT QueryInterface(REFIID iid, void** object) override { return m_outer->QueryInterface(iid, object); }
    ULONG AddRef() override { return m_outer->AddRef(); }
    ULONG Release() override { return m_outer->Release(); }

    HRESULT GetTypeInfoCount(UINT* count) override { return NoTypeInfoCount(count); }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** info) override { return NoTypeInfo(info); }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override
    {
        return m_table.GetIDsOfNames(names, count, ids);
    }
    HRESULT Invoke(DISPID id, REFIID iid, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                   UINT* argError) override
    {
        return m_table.Invoke(id, iid, flags, params, result, argError,
                              [this](const DispatchMember& member, WORD kind, std::span<VARIANT* const> args,
                                     VARIANT* out) { return Call(member.id, kind, args, out); });
    }

protected:
    CDispatchObject(IUnknown* outer, const DispatchTable& table)
        : m_table(table), m_inner(*this), m_outer(outer ? outer : &m_inner)
    {
    }
    virtual ~CDispatchObject() = default;

    // The interface answering iid (not IUnknown), or null.
    virtual IUnknown* Find(REFIID iid) = 0;
    // A member of the table, its arguments checked and converted.
    virtual HRESULT Call(DISPID id, WORD kind, std::span<VARIANT* const> args, VARIANT* out) = 0;

private:
    class CInner final : public IUnknown {
    public:
        explicit CInner(CDispatchObject& object) : m_object(object) {}
        HRESULT QueryInterface(REFIID iid, void** object) override
        {
            if (!object)
                return E_POINTER;
            IUnknown* found = iid == IID_IUnknown ? this : m_object.Find(iid);
            *object = found;
            if (!found)
                return E_NOINTERFACE;
            found->AddRef();
            return S_OK;
        }
        ULONG AddRef() override { return ++m_references; }
        ULONG Release() override
        {
            const ULONG left = --m_references;
            if (!left)
                delete &m_object;
            return left;
        }

    private:
        CDispatchObject& m_object;
        std::atomic<ULONG> m_references{0};
    };

    const DispatchTable& m_table;
    CInner m_inner;
    IUnknown* m_outer;
};

} // namespace com
