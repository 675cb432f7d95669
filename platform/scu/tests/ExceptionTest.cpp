/*
 * Checks that the exception family survives being thrown, cloned, raised again and assigned
 * without losing its concrete type, facility or cause. It uses OsException and a small ExcTemplate
 * instance with a cause enum of its own.
 */
#include "scu/Exception.h"
#include "scu/OsException.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

enum TestCause : std::uint32_t { tcOne = 1, tcTwo = 2 };
using TestException = scu::ExcTemplate<9, TestCause>;

TEST(ExceptionTest, ThrownByValueCaughtAsEachBase)
{
    try {
        throw scu::OsException(5ul);
    } catch (const scu::ExcTemplate<2, unsigned long>& e) {
        EXPECT_EQ(e.Cause(), 5u);
    }
    try {
        throw scu::OsException(5ul);
    } catch (const scu::Exception& e) {
        EXPECT_EQ(e.Facility(), scu::Exception::fcOS);
        EXPECT_EQ(e.Error(), 5u);
    }
    try {
        throw TestException(tcTwo);
    } catch (const scu::Exception& e) {
        // 9 is not among the FacilityCode names; the template parameter is cast, so a new facility
        // needs no enumerator to work.
        EXPECT_EQ(e.Facility(), 9u);
        EXPECT_EQ(e.Error(), 2u);
        // TestCause has no describing function, so its value converts to unsigned long and reaches
        // the fallback that returns null.
        EXPECT_EQ(e.DescriptionA(), nullptr);
    }
}

TEST(ExceptionTest, CloneKeepsTypeFacilityAndCause)
{
    scu::OsException original(0x80100069ul);
    std::unique_ptr<scu::Exception> clone(original.Clone());
    // Clone returns the base pointer; this cast would fail if OsException inherited the template's
    // Clone.
    ASSERT_NE(dynamic_cast<scu::OsException*>(clone.get()), nullptr);
    EXPECT_EQ(clone->Facility(), 2u);
    EXPECT_EQ(clone->Error(), 0x80100069u);
}

TEST(ExceptionTest, RaiseThrowsTheDynamicType)
{
    // The clone lives on the heap and outlasts the temporary it was made from.
    std::unique_ptr<scu::Exception> clone(TestException(tcOne).Clone());
    EXPECT_THROW(clone->Raise(), TestException);

    std::unique_ptr<scu::Exception> os(scu::OsException(87ul).Clone());
    try {
        os->Raise();
        FAIL();
    } catch (const scu::OsException& e) {
        EXPECT_EQ(e.Cause(), 87u);
    }
}

TEST(ExceptionTest, AssignmentCopiesFacilityAndCause)
{
    TestException a(tcOne);
    TestException b(tcTwo);
    a = b;
    EXPECT_EQ(a.Cause(), tcTwo);
    EXPECT_EQ(a.Facility(), 9u);
}

} // namespace
