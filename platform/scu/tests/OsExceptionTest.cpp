/*
 * Checks how OsException normalizes codes and where its texts come from. The texts depend on
 * process-wide state, namely the thread's last error, the loaded libraries and the installed
 * program table, so the tests set up that state themselves and put back the table and the library
 * handle they took.
 */
#include "scu/OsException.h"

#include "win/errors.h"
#include "win/lasterror.h"
#include "win/text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <dlfcn.h>
#include <string>

namespace {

constexpr unsigned long kRemovedCard = 0x80100069ul; // SCARD_W_REMOVED_CARD
// The tests rely on neither the system table nor pcsc-lite having a text for this code.
constexpr unsigned long kUnknownCode = 0x2468ACEul;

TEST(OsExceptionTest, Win32CodeFromTheSystemTable)
{
    scu::OsException e(static_cast<unsigned long>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(e.Facility(), 2u);
    EXPECT_EQ(e.Cause(), 5u);
    ASSERT_NE(e.DescriptionA(), nullptr);
    EXPECT_STREQ(e.DescriptionA(), "Access is denied.");
    EXPECT_EQ(win::ToNarrow(e.DescriptionW()), "Access is denied.");
}

TEST(OsExceptionTest, NegativeLongKeepsItsBits)
{
    // Takes the signed constructor; the cause must come out as the plain 32-bit value, or the
    // table lookup would miss.
    scu::OsException e(static_cast<long>(E_INVALIDARG));
    EXPECT_EQ(e.Cause(), 0x80070057u);
    EXPECT_STREQ(e.DescriptionA(), "The parameter is incorrect.");
}

TEST(OsExceptionTest, ThrowLastErrorCarriesTheThreadsCode)
{
    // One small Win32 code and one with the top bit set, which a signed conversion on the way
    // would change.
    for (DWORD code : {static_cast<DWORD>(ERROR_ACCESS_DENIED), static_cast<DWORD>(kRemovedCard)}) {
        SetLastError(code);
        try {
            scu::ThrowLastError();
            ADD_FAILURE() << "nothing thrown";
        } catch (const scu::OsException& e) {
            EXPECT_EQ(e.Cause(), code);
        }
    }
}

TEST(OsExceptionTest, DescriptionIsKeptAndNotShared)
{
    scu::OsException e(static_cast<unsigned long>(ERROR_MORE_DATA));
    const char* first = e.DescriptionA();
    // The same pointer shows that the second call returned the kept text instead of building a new
    // one.
    EXPECT_EQ(e.DescriptionA(), first);
    scu::OsException copy(e);
    const char* other = copy.DescriptionA();
    // Both objects are alive, so different addresses mean separate buffers.
    EXPECT_NE(other, first);
    EXPECT_STREQ(other, first);
    // Assignment drops the copy's cached text; the next call must find it again from the assigned
    // code.
    copy = e;
    EXPECT_STREQ(copy.DescriptionA(), first);
}

TEST(OsExceptionTest, PcscTextOnlyWhenPcscLiteIsLoaded)
{
    void* pcsc = dlopen("libpcsclite.so.1", RTLD_LAZY | RTLD_NOLOAD);
    // The first half is meaningful only while the library is absent, so the test stops here if
    // something has already loaded it.
    ASSERT_EQ(pcsc, nullptr) << "the test program must not link pcsc-lite";
    EXPECT_EQ(scu::OsException(kRemovedCard).DescriptionA(), nullptr);

    pcsc = dlopen("libpcsclite.so.1", RTLD_LAZY);
    ASSERT_NE(pcsc, nullptr);
    // The cast through int32_t makes the value negative, so this also covers the signed
    // constructor on the way to the pcsc-lite lookup.
    scu::OsException e(static_cast<long>(static_cast<std::int32_t>(kRemovedCard)));
    ASSERT_NE(e.DescriptionA(), nullptr);
    EXPECT_NE(std::string(e.DescriptionA()).find("removed"), std::string::npos) << e.DescriptionA();
    ASSERT_NE(e.DescriptionW(), nullptr);
    // A code pcsc-lite does not know gives no text, though pcsc-lite answers every code.
    EXPECT_EQ(scu::OsException(kUnknownCode).DescriptionA(), nullptr);
    dlclose(pcsc);
}

// Answers for a single code and returns null otherwise, as a program table must for codes it does
// not know.
const char* ProgramTable(unsigned long code)
{
    return code == kUnknownCode ? "Program text." : nullptr;
}

TEST(OsExceptionTest, UnknownCodeIsNullAndTriedAgain)
{
    scu::OsException e(kUnknownCode);
    EXPECT_EQ(e.DescriptionA(), nullptr);
    EXPECT_EQ(e.DescriptionW(), nullptr);
    scu::SetProgramMessageTable(&ProgramTable);
    // The same object is asked again: the earlier null must not have been cached.
    EXPECT_STREQ(e.DescriptionA(), "Program text.");
    EXPECT_EQ(win::ToNarrow(e.DescriptionW()), "Program text.");
    // The table is shared by the whole process, so it is removed before other tests expect this
    // code to have no text.
    scu::SetProgramMessageTable(nullptr);
}

} // namespace
