/*
 * Checks the automation types and error texts: BSTR lengths, messages for HRESULTs, SAFEARRAY
 * bounds and locks, and what clearing a VARIANT frees. Each test builds its own values and shares
 * nothing with the others. No apartment is entered, as these functions need none.
 */
#include "win/oleauto.h"

#include "win/comerror.h"
#include "win/errors.h"

#include <cstring>

#include <gtest/gtest.h>

namespace {

TEST(OleAutoTest, BstrKeepsLengthAndEmbeddedZeros)
{
    const WCHAR text[] = {u'a', 0, u'b'};
    BSTR value = SysAllocStringLen(text, 3);
    ASSERT_NE(value, nullptr);
    // The length comes from the stored count, not from a search for a zero, so the zero in the
    // middle is kept. The terminator at index 3 is not counted.
    EXPECT_EQ(SysStringLen(value), 3u);
    EXPECT_EQ(value[2], u'b');
    EXPECT_EQ(value[3], 0);
    SysFreeString(value);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    BSTR plain = SysAllocString(u"xyz");
    EXPECT_EQ(SysStringLen(plain), 3u);
    SysFreeString(plain);
}

TEST(OleAutoTest, ByteStringsKeepTheirBytesAndOddLengths)
{
    const char der[] = {0x30, 0x00, 0x05, 0x7F, 0x01};
    BSTR value = SysAllocStringByteLen(der, 5);
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(SysStringByteLen(value), 5u);
    // Five bytes hold two whole characters, so the odd byte shows only in the byte length.
    EXPECT_EQ(SysStringLen(value), 2u);
    EXPECT_EQ(std::memcmp(value, der, 5), 0);
    EXPECT_EQ(reinterpret_cast<const char*>(value)[5], 0);
    EXPECT_EQ(reinterpret_cast<const char*>(value)[6], 0);
    SysFreeString(value);
    BSTR zeros = SysAllocStringByteLen(nullptr, 3);
    EXPECT_EQ(std::memcmp(zeros, "\0\0\0", 3), 0);
    SysFreeString(zeros);
    EXPECT_EQ(SysStringByteLen(nullptr), 0u);
}

TEST(OleAutoTest, ComErrorTexts)
{
    // From 0x80040200 to 0x8004FFFF the number is the low word less 0x200, so 0xFFFF gives 65535 -
    // 512 = 65023. One below that range, 0x800401FF is unknown.
    const struct {
        HRESULT result;
        const char* text;
    } cases[] = {
        {E_FAIL, "Unspecified error."}, // the system's text, its line break dropped
        {static_cast<HRESULT>(0x80040200u), "IDispatch error #0"},
        {static_cast<HRESULT>(0x80040205u), "IDispatch error #5"},
        {static_cast<HRESULT>(0x8004FFFFu), "IDispatch error #65023"},
        {static_cast<HRESULT>(0x800401FFu), "Unknown error 0x800401FF"},
        {static_cast<HRESULT>(0x8123ABCDu), "Unknown error 0x8123ABCD"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(win::ComErrorMessage(c.result), c.text) << std::hex << c.result;
}

TEST(OleAutoTest, SafeArrayBoundsDimensionsAndLocks)
{
    SAFEARRAY* vector = SafeArrayCreateVector(VT_UI1, 0, 5);
    ASSERT_NE(vector, nullptr);
    LONG lower = -1, upper = -1;
    EXPECT_EQ(SafeArrayGetDim(vector), 1u);
    EXPECT_EQ(SafeArrayGetLBound(vector, 1, &lower), S_OK);
    EXPECT_EQ(SafeArrayGetUBound(vector, 1, &upper), S_OK);
    EXPECT_EQ(lower, 0);
    EXPECT_EQ(upper, 4);
    // Dimensions count from 1, so a vector has no dimension 2.
    EXPECT_EQ(SafeArrayGetUBound(vector, 2, &upper), DISP_E_BADINDEX);
    void* data = nullptr;
    ASSERT_EQ(SafeArrayAccessData(vector, &data), S_OK);
    // Access locks the array, and destroying it fails until the lock is given back.
    EXPECT_EQ(SafeArrayDestroy(vector), DISP_E_ARRAYISLOCKED);
    EXPECT_EQ(SafeArrayUnaccessData(vector), S_OK);
    EXPECT_EQ(SafeArrayDestroy(vector), S_OK);

    // Dimension 1 is the last bound given.
    const SAFEARRAYBOUND bounds[] = {{2, 10}, {3, 1}};
    // Each bound is a count and a lower index: {2, 10} covers 10 to 11 and {3, 1} covers 1 to 3.
    // Dimension 1 therefore starts at 1 and dimension 2 ends at 11.
    SAFEARRAY* matrix = SafeArrayCreate(VT_I4, 2, bounds);
    ASSERT_NE(matrix, nullptr);
    EXPECT_EQ(SafeArrayGetDim(matrix), 2u);
    EXPECT_EQ(SafeArrayGetLBound(matrix, 1, &lower), S_OK);
    EXPECT_EQ(lower, 1);
    EXPECT_EQ(SafeArrayGetUBound(matrix, 2, &upper), S_OK);
    EXPECT_EQ(upper, 11);
    EXPECT_EQ(SafeArrayDestroy(matrix), S_OK);

    // BSTR elements are not supported, and creation then returns null.
    EXPECT_EQ(SafeArrayCreateVector(VT_BSTR, 0, 1), nullptr);
}

TEST(OleAutoTest, VariantClearFreesWhatItOwns)
{
    VARIANT value;
    VariantInit(&value);
    EXPECT_EQ(value.vt, VT_EMPTY);
    value.vt = VT_ARRAY | VT_UI1;
    value.parray = SafeArrayCreateVector(VT_UI1, 0, 3);
    // Clearing frees the array itself, so the test does not destroy it.
    EXPECT_EQ(VariantClear(&value), S_OK);
    EXPECT_EQ(value.vt, VT_EMPTY);
    value.vt = VT_BSTR;
    value.bstrVal = SysAllocString(u"text");
    EXPECT_EQ(VariantClear(&value), S_OK);
    EXPECT_EQ(value.vt, VT_EMPTY);
}

} // namespace
