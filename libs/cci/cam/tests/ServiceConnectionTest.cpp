/*
 * Tests the connection that carries calls to the service, with a service double at the other end.
 * A worker makes the calls one at a time, and a failed result reaches the caller as an exception,
 * which Outcome turns into a comparable pair. The last test holds the double inside a call to show
 * that a second caller queues and that the destructor does not wait for ever.
 */
#include "cam/Errors.h"
#include "cam/ServiceConnection.h"

#include "Support.h"

#include "scu/OsException.h"
#include "win/errors.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

namespace {

using Next = camtest::CServiceDouble::Next;

// What a call raised: facility and code, or success.
std::pair<int, unsigned long> Outcome(cam::CServiceConnection& connection, DWORD code)
{
    try {
        connection.Call(code, camtest::Bytes("message"));
        return {-1, 0};
    } catch (const scu::Exception& e) {
        // In the cases below, facility 2 marks a system error and 6 a PIN-cache cause.
        return {e.Facility(), e.Error()};
    }
}

TEST(ServiceConnectionTest, WithoutServiceEveryCallFails)
{
    cam::CServiceConnection connection;
    EXPECT_FALSE(connection.LogonId().IsZero());
    // 0x80070424 is the HRESULT form of Win32 error 1060, the service does not exist. The second
    // call shows that a failure does not block the connection.
    EXPECT_EQ(Outcome(connection, cam::rcPut), std::make_pair(2, 0x80070424ul));
    EXPECT_EQ(Outcome(connection, cam::rcGet), std::make_pair(2, 0x80070424ul));
}

TEST(ServiceConnectionTest, ServiceResultsBecomeExceptions)
{
    auto service = camtest::CServiceDouble::Start();
    cam::CServiceConnection connection;
    struct Case {
        Next next;
        HRESULT failure;
        DWORD code;
        std::pair<int, unsigned long> outcome;
    };
    // A 0x8200xxxx result is reduced to its cause, 0x82000008 to 8, while other failures keep the
    // whole HRESULT. A string answer cannot be turned into bytes and gives E_INVALIDARG although
    // the service reported success.
    const Case cases[] = {
        {Next::Fail, static_cast<HRESULT>(0x82000008u), cam::rcPut, {6, 8}},
        {Next::Fail, static_cast<HRESULT>(0x82000001u), cam::rcClear, {6, 1}},
        {Next::Fail, E_FAIL, cam::rcPut, {2, static_cast<DWORD>(E_FAIL)}},
        {Next::Fail, static_cast<HRESULT>(0x80070005u), cam::rcGet, {2, 0x80070005u}},
        {Next::AnswerBstr, 0, cam::rcGet, {2, static_cast<DWORD>(E_INVALIDARG)}},
        {Next::AnswerEmpty, 0, cam::rcGet, {-1, 0}},
        {Next::AnswerEmpty, 0, cam::rcRemoveSession, {-1, 0}},
        {Next::AnswerEmpty, 0, 99, {-1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<DWORD>(c.failure));
        service->SetNext(c.next, c.failure);
        // All rows share one connection, so each also shows that the failures before it left the
        // connection usable.
        EXPECT_EQ(Outcome(connection, c.code), c.outcome);
    }
    service->SetNext(Next::AnswerEmpty);
    EXPECT_TRUE(connection.Get(camtest::Bytes("message")).empty());
}

TEST(ServiceConnectionTest, VariantConversions)
{
    // No bytes become VT_EMPTY, not an array of length 0, and VT_EMPTY is read back as no bytes.
    VARIANT empty = cam::BytesToVariant(scu::SecureBytes());
    EXPECT_EQ(empty.vt, VT_EMPTY);
    VARIANT bytes = cam::BytesToVariant(camtest::Bytes("abc"));
    ASSERT_EQ(bytes.vt, VT_ARRAY | VT_UI1);
    EXPECT_EQ(cam::VariantToBytes(bytes), camtest::Bytes("abc"));
    VariantClear(&bytes);
    EXPECT_TRUE(cam::VariantToBytes(empty).empty());

    // Bounds other than 0 are read from lower to upper.
    VARIANT shifted;
    VariantInit(&shifted);
    shifted.vt = VT_ARRAY | VT_UI1;
    // Lower bound 5 and two elements give the indexes 5 and 6. pvData points at the first element,
    // so offset 1 below is index 6.
    shifted.parray = SafeArrayCreateVector(VT_UI1, 5, 2);
    static_cast<unsigned char*>(shifted.parray->pvData)[1] = 7;
    EXPECT_EQ(cam::VariantToBytes(shifted), (scu::SecureBytes{0, 7}));
    VariantClear(&shifted);

    VARIANT number;
    VariantInit(&number);
    number.vt = VT_I4;
    EXPECT_THROW(cam::VariantToBytes(number), scu::OsException);
}

TEST(ServiceConnectionTest, HungServiceBlocksCallersButNotTheDestructor)
{
    auto service = camtest::CServiceDouble::Start();
    auto connection = std::make_unique<cam::CServiceConnection>();
    service->SetNext(Next::Hang);
    auto first = std::async(std::launch::async, [&] { return Outcome(*connection, cam::rcPut); });
    // Only after this is the first call certain to be inside the service, so that the second is
    // the one that has to queue.
    service->WaitForHang();
    auto second = std::async(std::launch::async, [&] { return Outcome(*connection, cam::rcPut); });
    EXPECT_EQ(first.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    EXPECT_EQ(service->Calls(), 1); // the second caller waits for the first reply

    // Set before the release, so that the queued second call is answered and does not hang in
    // turn.
    service->SetNext(Next::AnswerEmpty);
    service->ReleaseHang();
    EXPECT_EQ(first.get(), std::make_pair(-1, 0ul));
    EXPECT_EQ(second.get(), std::make_pair(-1, 0ul));

    // A connection destroyed while its worker hangs in a service call waits
    // 50 x 10 ms for it and leaves it behind, still able to reply.
    service->SetNext(Next::Hang);
    std::pair<int, unsigned long> abandoned;
    // The raw pointer is copied before the thread starts, because the main thread resets the
    // unique_ptr while the call is still under way.
    std::thread caller([&, raw = connection.get()] { abandoned = Outcome(*raw, cam::rcGet); });
    service->WaitForHang();
    const auto start = std::chrono::steady_clock::now();
    connection.reset();
    const auto waited = std::chrono::steady_clock::now() - start;
    // The nominal wait is 500 ms; the lower bound allows 50 ms of timer tolerance, and the upper
    // one shows that the destructor gives up while the hang lasts.
    EXPECT_GE(waited, std::chrono::milliseconds(450));
    EXPECT_LT(waited, std::chrono::milliseconds(2000));
    service->ReleaseHang();
    // The join must come before abandoned is read, since the other thread writes it.
    caller.join();
    EXPECT_EQ(abandoned, std::make_pair(-1, 0ul));
}

} // namespace
