/*
 * Carries GetIDsOfNames and Invoke of IDispatch over a channel under two reserved method numbers.
 * The Remote functions pack the arguments for the client and unpack the reply;
 * InvokeDispatchMethod unpacks them in the server, calls the object and packs its answer. Both
 * sides rely on the same order of arguments and reply fields, so a change to one needs the
 * matching change in the other. CDispatchStub and MakeDispatchProxy wrap the two ends for objects
 * that have only IDispatch.
 */
#include "win/dualrpc.h"

#include "wire.h"

#include "win/errors.h"

namespace com {
namespace {

// The reserved methods answer S_OK at the RPC level and carry their own
// HRESULT, with what must come back even on failure, in one byte array.
VARIANT Packed(const wire::Bytes& bytes)
{
    VARIANT v;
    VariantInit(&v);
    SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size()));
    // Without memory the result stays VT_EMPTY, which Unpacked turns into no bytes, so a reader
    // fails on its first field. The caller clears the returned array.
    if (!array)
        return v;
    std::copy(bytes.begin(), bytes.end(), static_cast<unsigned char*>(array->pvData));
    v.vt = VT_ARRAY | VT_UI1;
    v.parray = array;
    return v;
}

wire::Bytes Unpacked(const VARIANT& v)
{
    if (v.vt != (VT_ARRAY | VT_UI1) || !v.parray)
        return {};
    auto* data = static_cast<const unsigned char*>(v.parray->pvData);
    return wire::Bytes(data, data + v.parray->rgsabound[0].cElements);
}

VARIANT Number(VARTYPE vt, DWORD value)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = vt;
    // lVal shares this storage, so a DISPID of -4 is stored as 0xFFFFFFFC and reads back as -4 in
    // ServeInvoke.
    v.ulVal = value;
    return v;
}

// What travels for an argument: the value a by-reference argument points to.
// A shallow view; the caller keeps ownership.
bool ValueOf(const VARIANT& arg, VARIANT& value)
{
    VariantInit(&value);
    if (!(arg.vt & VT_BYREF)) {
        value = arg;
        return true;
    }
    const VARTYPE target = arg.vt & ~VT_BYREF;
    // Follows one level only: a reference to a VARIANT holding a string yields the string, while a
    // VARIANT that itself holds a reference is refused.
    if (target == VT_VARIANT)
        return arg.pvarVal && !(arg.pvarVal->vt & VT_BYREF) && ValueOf(*arg.pvarVal, value);
    if (target == VT_I4 && arg.plVal) {
        value.vt = VT_I4;
        value.lVal = *arg.plVal;
        return true;
    }
    if (target == VT_BSTR && arg.pbstrVal) {
        value.vt = VT_BSTR;
        value.bstrVal = *arg.pbstrVal;
        return true;
    }
    return false;
}

bool ServeGetIDsOfNames(IDispatch& object, std::vector<VARIANT>& args, VARIANT& result)
{
    std::vector<LPOLESTR> names;
    for (VARIANT& arg : args) {
        if (arg.vt != VT_BSTR)
            return false;
        // The name is borrowed; args keeps the string and must outlive the call.
        names.push_back(arg.bstrVal);
    }
    // Preset so that the reply holds defined ids even if the object fails without writing them.
    std::vector<DISPID> ids(names.size(), DISPID_UNKNOWN);
    HRESULT hr = object.GetIDsOfNames(IID_NULL, names.data(), static_cast<UINT>(names.size()), 0, ids.data());
    wire::Writer packed;
    packed.U32(static_cast<DWORD>(hr));
    for (DISPID id : ids)
        packed.U32(static_cast<DWORD>(id));
    result = Packed(packed.Result());
    return true;
}

bool ServeInvoke(IDispatch& object, std::vector<VARIANT>& args, VARIANT& result)
{
    // The order is DISPID, flags, number of named arguments and their ids as bytes; the call's own
    // arguments start at index 4. Six entries thus mean two arguments.
    if (args.size() < 4 || args[0].vt != VT_I4 || args[1].vt != VT_UI4 || args[2].vt != VT_UI4)
        return false;
    wire::Bytes namedBytes = Unpacked(args[3]);
    const DWORD namedCount = args[2].ulVal;
    if (namedBytes.size() != 4u * namedCount)
        return false;
    std::vector<DISPID> named(namedCount);
    wire::Reader reader(namedBytes);
    for (DISPID& id : named) {
        DWORD value = 0;
        reader.U32(value);
        id = static_cast<DISPID>(value);
    }
    // The arguments travel in rgvarg order, last first, so they can be passed on in place.
    DISPPARAMS params{args.size() > 4 ? &args[4] : nullptr, named.empty() ? nullptr : named.data(),
                      static_cast<UINT>(args.size() - 4), namedCount};
    VARIANT out;
    VariantInit(&out);
    UINT argError = 0;
    HRESULT hr = object.Invoke(args[0].lVal, IID_NULL, 0, static_cast<WORD>(args[1].ulVal), &params, &out, nullptr,
                               &argError);
    wire::Writer packed;
    packed.U32(static_cast<DWORD>(hr));
    packed.U32(argError);
    // The client expects a value after the two numbers, so an empty one is written for a result
    // the writer refuses; the object's HRESULT stays as it was.
    if (FAILED(packed.Variant(out)))
        packed.Variant(VARIANT{});
    VariantClear(&out);
    result = Packed(packed.Result());
    return true;
}

} // namespace

HRESULT RemoteGetIDsOfNames(CChannel& channel, LPOLESTR* names, UINT count, DISPID* ids)
{
    if (!names || !ids)
        return E_POINTER;
    // Sized once, because args keeps pointers to the elements and a reallocation would break them.
    std::vector<VARIANT> values(count);
    std::vector<const VARIANT*> args;
    for (UINT i = 0; i < count; ++i) {
        ids[i] = DISPID_UNKNOWN;
        VariantInit(&values[i]);
        values[i].vt = VT_BSTR;
        values[i].bstrVal = SysAllocString(names[i]);
        args.push_back(&values[i]);
    }
    VARIANT reply;
    VariantInit(&reply);
    // This hr tells only whether the exchange worked; the object's own HRESULT is the first number
    // in the reply.
    HRESULT hr = channel.Call(kDispatchGetIDsOfNames, args, &reply);
    for (VARIANT& v : values)
        VariantClear(&v);
    if (FAILED(hr))
        return hr;
    wire::Bytes bytes = Unpacked(reply);
    VariantClear(&reply);
    wire::Reader reader(bytes);
    DWORD answer = 0;
    if (!reader.U32(answer))
        return RPC_E_DISCONNECTED;
    // The ids are read even when answer is a failure, since DISP_E_UNKNOWNNAME may come with some
    // names resolved.
    for (UINT i = 0; i < count; ++i) {
        DWORD id = 0;
        if (!reader.U32(id))
            return RPC_E_DISCONNECTED;
        ids[i] = static_cast<DISPID>(id);
    }
    return static_cast<HRESULT>(answer);
}

HRESULT RemoteInvoke(CChannel& channel, DISPID id, REFIID iid, WORD flags, DISPPARAMS* params, VARIANT* result,
                     UINT* argError)
{
    if (!(iid == IID_NULL))
        return DISP_E_UNKNOWNINTERFACE;
    if (!params || (params->cArgs && !params->rgvarg) || (params->cNamedArgs && !params->rgdispidNamedArgs))
        return E_POINTER;
    if (result)
        VariantInit(result);
    VARIANT head[3] = {Number(VT_I4, static_cast<DWORD>(id)), Number(VT_UI4, flags),
                       Number(VT_UI4, params->cNamedArgs)};
    wire::Writer namedIds;
    for (UINT i = 0; i < params->cNamedArgs; ++i)
        namedIds.U32(static_cast<DWORD>(params->rgdispidNamedArgs[i]));
    VARIANT named = Packed(namedIds.Result());
    // These are shallow views of the caller's arguments, so they are never cleared here; only
    // named and the reply are owned.
    std::vector<VARIANT> values(params->cArgs);
    std::vector<const VARIANT*> args{&head[0], &head[1], &head[2], &named};
    HRESULT hr = S_OK;
    for (UINT i = 0; i < params->cArgs; ++i) {
        // The index counts in rgvarg order, as Invoke reports it. Leaving by break, not return,
        // lets named be freed below, and nothing is sent.
        if (!ValueOf(params->rgvarg[i], values[i])) {
            if (argError)
                *argError = i;
            hr = DISP_E_BADVARTYPE;
            break;
        }
        args.push_back(&values[i]);
    }
    VARIANT reply;
    VariantInit(&reply);
    if (SUCCEEDED(hr))
        hr = channel.Call(kDispatchInvoke, args, &reply);
    VariantClear(&named);
    if (FAILED(hr))
        return hr;
    wire::Bytes bytes = Unpacked(reply);
    VariantClear(&reply);
    wire::Reader reader(bytes);
    DWORD answer = 0, error = 0;
    VARIANT out;
    if (!reader.U32(answer) || !reader.U32(error) || FAILED(reader.Variant(out)))
        return RPC_E_DISCONNECTED;
    // The index has a meaning only for these two errors; otherwise the caller's variable is left
    // alone.
    if (argError && (answer == static_cast<DWORD>(DISP_E_TYPEMISMATCH)
                     || answer == static_cast<DWORD>(DISP_E_PARAMNOTFOUND)))
        *argError = error;
    if (result)
        *result = out;
    else
        VariantClear(&out);
    return static_cast<HRESULT>(answer);
}

bool InvokeDispatchMethod(IDispatch& object, DWORD method, std::vector<VARIANT>& args, VARIANT& result, HRESULT& hr)
{
    // False means that the number is not reserved and hr is untouched, so the caller can treat it
    // as a method of its own. Malformed arguments still return true, with E_INVALIDARG in hr.
    if (method != kDispatchGetIDsOfNames && method != kDispatchInvoke)
        return false;
    bool wellFormed = method == kDispatchGetIDsOfNames ? ServeGetIDsOfNames(object, args, result)
                                                       : ServeInvoke(object, args, result);
    hr = wellFormed ? S_OK : E_INVALIDARG;
    return true;
}

// The stub holds its own reference, so the object lives at least as long as the stub.
CDispatchStub::CDispatchStub(IDispatch& object) : m_object(object) { m_object.AddRef(); }

CDispatchStub::~CDispatchStub() { m_object.Release(); }

HRESULT CDispatchStub::Invoke(DWORD method, std::vector<VARIANT>& args, VARIANT& result)
{
    HRESULT hr = E_NOTIMPL;
    // The return value can be ignored: for an unknown method hr keeps E_NOTIMPL.
    InvokeDispatchMethod(m_object, method, args, result, hr);
    return hr;
}

IUnknown* MakeDispatchProxy(std::shared_ptr<CChannel> channel)
{
    // CoCreateInstance hands this pointer out as the requested interface, so it must be the
    // IUnknown at the start of IDispatch.
    return static_cast<IDispatch*>(new CDualProxy<IDispatch>(std::move(channel), IID_IDispatch));
}

} // namespace com
