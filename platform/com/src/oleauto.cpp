/*
 * Allocates, measures and frees strings and arrays for automation values, and clears the VARIANTs
 * that hold them. Strings must go back through SysFreeString and arrays through SafeArrayDestroy,
 * not through a plain free of the pointer; VariantClear picks the right one from the value's type.
 * An array's lock count ties access and destruction together: while it is above zero the array
 * cannot be destroyed.
 */
#include "win/oleauto.h"

#include "win/errors.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// A BSTR points just past its 4-byte length (in bytes) and ends in a zero.
UINT& ByteLength(BSTR text) { return *(reinterpret_cast<UINT*>(text) - 1); }

// Zero marks a type that SafeArrayCreate refuses.
ULONG ElementSize(VARTYPE vt)
{
    switch (vt) {
    case VT_UI1: return 1;
    case VT_I4:
    case VT_UI4: return 4;
    default: return 0;
    }
}

SAFEARRAYBOUND* Bounds(SAFEARRAY* array) { return array->rgsabound; }

} // namespace

BSTR SysAllocString(const WCHAR* text)
{
    if (!text)
        return nullptr;
    UINT length = 0;
    while (text[length])
        ++length;
    return SysAllocStringLen(text, length);
}

BSTR SysAllocStringLen(const WCHAR* text, UINT length)
{
    // Length 3 takes 4 + (3 + 1) * 2 = 12 bytes: the prefix, the text and its zero. The prefix
    // holds 6, the bytes without the zero.
    auto* block = static_cast<unsigned char*>(std::malloc(sizeof(UINT) + (length + 1) * sizeof(WCHAR)));
    if (!block)
        return nullptr;
    BSTR result = reinterpret_cast<BSTR>(block + sizeof(UINT));
    ByteLength(result) = length * sizeof(WCHAR);
    if (text)
        std::memcpy(result, text, length * sizeof(WCHAR));
    else
        std::memset(result, 0, length * sizeof(WCHAR));
    result[length] = 0;
    return result;
}

BSTR SysAllocStringByteLen(const char* bytes, UINT length)
{
    auto* block = static_cast<unsigned char*>(std::malloc(sizeof(UINT) + length + sizeof(WCHAR)));
    if (!block)
        return nullptr;
    BSTR result = reinterpret_cast<BSTR>(block + sizeof(UINT));
    ByteLength(result) = length;
    auto* data = reinterpret_cast<unsigned char*>(result);
    if (bytes)
        std::memcpy(data, bytes, length);
    else
        std::memset(data, 0, length);
    // Two single bytes, because an odd length would put a WCHAR at an odd address.
    data[length] = 0;
    data[length + 1] = 0;
    return result;
}

void SysFreeString(BSTR text)
{
    // The allocation starts at the length prefix, 4 bytes before the pointer callers hold.
    if (text)
        std::free(reinterpret_cast<unsigned char*>(text) - sizeof(UINT));
}

UINT SysStringLen(BSTR text) { return text ? ByteLength(text) / sizeof(WCHAR) : 0; }

UINT SysStringByteLen(BSTR text) { return text ? ByteLength(text) : 0; }

SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT dims, const SAFEARRAYBOUND* bounds)
{
    ULONG size = ElementSize(vt);
    if (!size || dims == 0 || dims > 64 || !bounds)
        return nullptr;
    std::size_t elements = 1;
    for (UINT i = 0; i < dims; ++i)
        elements *= bounds[i].cElements;
    // SAFEARRAY already has room for one bound, so 3 dimensions add 2 more.
    std::size_t header = sizeof(SAFEARRAY) + (dims - 1) * sizeof(SAFEARRAYBOUND);
    auto* block = static_cast<unsigned char*>(std::calloc(1, header));
    if (!block)
        return nullptr;
    auto* array = new (block) SAFEARRAY{};
    array->cDims = static_cast<USHORT>(dims);
    array->cbElements = size;
    array->vt = vt;
    std::memcpy(Bounds(array), bounds, dims * sizeof(SAFEARRAYBOUND));
    // A dimension with no elements makes the product 0; space for one keeps pvData from being
    // null, which would look like a failed allocation.
    array->pvData = std::calloc(elements ? elements : 1, size);
    if (!array->pvData) {
        std::free(block);
        return nullptr;
    }
    return array;
}

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lowerBound, ULONG elements)
{
    SAFEARRAYBOUND bound{elements, lowerBound};
    return SafeArrayCreate(vt, 1, &bound);
}

HRESULT SafeArrayDestroy(SAFEARRAY* array)
{
    if (!array)
        return S_OK;
    if (array->cLocks)
        return DISP_E_ARRAYISLOCKED;
    std::free(array->pvData);
    std::free(array);
    return S_OK;
}

UINT SafeArrayGetDim(SAFEARRAY* array) { return array ? array->cDims : 0; }

HRESULT SafeArrayGetVartype(SAFEARRAY* array, VARTYPE* vt)
{
    if (!array || !vt)
        return E_INVALIDARG;
    *vt = array->vt;
    return S_OK;
}

namespace {

// With 3 dimensions, dim 1 reads index 2 and dim 3 reads index 0. A lower bound of 5 and 3
// elements give the upper bound 7; with no elements it is one below the lower bound.
HRESULT Bound(SAFEARRAY* array, UINT dim, LONG* bound, bool upper)
{
    if (!array || !bound)
        return E_INVALIDARG;
    if (dim == 0 || dim > array->cDims)
        return DISP_E_BADINDEX;
    // Dimension 1 is the last bound stored.
    const SAFEARRAYBOUND& b = Bounds(array)[array->cDims - dim];
    *bound = upper ? b.lLbound + static_cast<LONG>(b.cElements) - 1 : b.lLbound;
    return S_OK;
}

} // namespace

HRESULT SafeArrayGetLBound(SAFEARRAY* array, UINT dim, LONG* bound) { return Bound(array, dim, bound, false); }

HRESULT SafeArrayGetUBound(SAFEARRAY* array, UINT dim, LONG* bound) { return Bound(array, dim, bound, true); }

HRESULT SafeArrayAccessData(SAFEARRAY* array, void** data)
{
    if (!array || !data)
        return E_INVALIDARG;
    ++array->cLocks;
    *data = array->pvData;
    return S_OK;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* array)
{
    if (!array)
        return E_INVALIDARG;
    if (!array->cLocks)
        return E_UNEXPECTED;
    --array->cLocks;
    return S_OK;
}

// Overwrites without freeing, so it is for values that hold nothing yet.
void VariantInit(VARIANT* value)
{
    if (value)
        *value = VARIANT{};
}

HRESULT VariantClear(VARIANT* value)
{
    if (!value)
        return E_INVALIDARG;
    // VT_BYREF values only point at a string or array held elsewhere, so neither is freed here.
    if (value->vt == VT_BSTR)
        SysFreeString(value->bstrVal);
    else if ((value->vt & VT_ARRAY) && !(value->vt & VT_BYREF)) {
        // A locked array leaves the value as it was, so the caller can unlock it and clear again.
        HRESULT hr = SafeArrayDestroy(value->parray);
        if (FAILED(hr))
            return hr;
    }
    *value = VARIANT{};
    return S_OK;
}
