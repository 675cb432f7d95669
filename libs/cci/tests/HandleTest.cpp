/*
 * Checks the intrusive reference count and the handle that drives it. A small counted class
 * reports its destruction through a counter owned by the test, so a missing or a double deletion
 * shows in the number. The tests take handles through copying, assignment, comparison and release,
 * and read the count between the steps. They also cover a count driven below zero and one shared
 * by several threads.
 */
#include "cci/RefCounted.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// Counts its deletions; equal to another object of the same value.
class Counted : public cci::CRefCounted {
public:
    // The counter is kept by reference and written in the destructor, so it must outlive the
    // object; the tests declare it before their handles.
    Counted(int value, int& deletions) : m_value(value), m_deletions(deletions) {}
    ~Counted() override { ++m_deletions; }

    bool operator==(const Counted& other) const { return m_value == other.m_value; }

private:
    int m_value;
    int& m_deletions;
};

using CountedHandle = cci::CHandle<Counted>;

// Returns the exception's text, or a text that can't match the expected one when nothing is
// thrown.
std::string OverflowText(const std::function<void()>& action)
{
    try {
        action();
    } catch (const std::overflow_error& e) {
        return e.what();
    }
    return "no exception";
}

TEST(HandleTest, HandlesCountAndTheLastOneDeletesOnce)
{
    int deletions = 0;
    auto* object = new Counted(1, deletions);
    // A new object starts at 0, not 1; it belongs to nobody until the first handle takes it. The
    // raw pointer may be used only while some handle still holds the object.
    EXPECT_EQ(object->Count(), 0);
    {
        CountedHandle first(object);
        EXPECT_EQ(object->Count(), 1);
        CountedHandle second(first);
        EXPECT_EQ(object->Count(), 2);
        CountedHandle third;
        third = second;
        EXPECT_EQ(object->Count(), 3);
        third = nullptr;
        EXPECT_EQ(object->Count(), 2);
        // Assigning a handle to itself, or the raw pointer it already holds, must leave the count
        // at 2.
        const CountedHandle& alias = second;
        second = alias;
        second = object;
        EXPECT_EQ(object->Count(), 2);
    }
    EXPECT_EQ(deletions, 1);
}

TEST(HandleTest, AssignmentReleasesTheOldObjectAndCountsTheNew)
{
    int deletions = 0;
    auto* a = new Counted(1, deletions);
    auto* b = new Counted(2, deletions);
    CountedHandle keepB(b);
    CountedHandle handle(a);
    // The handle was the sole holder of a, so a is deleted at this point, while b is now held
    // twice.
    handle = keepB;
    EXPECT_EQ(deletions, 1);
    EXPECT_EQ(b->Count(), 2);
    handle = CountedHandle();
    EXPECT_EQ(b->Count(), 1);
}

TEST(HandleTest, AssignmentKeepsAnObjectThatOnlyTheOldOneHeld)
{
    // The child lives only through the parent's handle; assigning the child
    // to the handle that holds the parent must not lose it.
    class Parent : public cci::CRefCounted {
    public:
        explicit Parent(cci::CRefCounted* child) : child(child) {}
        cci::CHandle<cci::CRefCounted> child;
    };
    int deletions = 0;
    auto* child = new Counted(7, deletions);
    cci::CHandle<cci::CRefCounted> handle(new Parent(child));
    // The new object must be counted before the old one is released. The child then goes from 1 to
    // 2, the parent dies with its handle, and the child is back at 1. In the other order the child
    // would be deleted together with the parent.
    handle = static_cast<Parent*>(handle.get())->child.get();
    EXPECT_EQ(deletions, 0);
    EXPECT_EQ(handle->Count(), 1);
}

TEST(HandleTest, EqualityComparesPointersThenObjects)
{
    int deletions = 0;
    CountedHandle null1, null2;
    CountedHandle one(new Counted(1, deletions));
    CountedHandle alsoOne(new Counted(1, deletions));
    CountedHandle two(new Counted(2, deletions));
    EXPECT_TRUE(null1 == null2);
    EXPECT_FALSE(null1 == one);
    EXPECT_FALSE(one == null1);
    EXPECT_TRUE(one == CountedHandle(one));
    // Two distinct objects with the same value are equal; with a null on one side the answer is
    // false without looking at the other object.
    EXPECT_TRUE(one == alsoOne);
    EXPECT_FALSE(one == two);
    EXPECT_TRUE(one != two);
    EXPECT_FALSE(null1);
    EXPECT_TRUE(one);
}

TEST(HandleTest, ExtraReleaseThrowsUnderflowButNotFromAHandle)
{
    // The object is on the stack and must never be deleted by its count. That works because the
    // count moves only between 0 and -1 here and never drops from 1 to 0.
    struct Plain : cci::CRefCounted {
    } object;
    EXPECT_EQ(OverflowText([&] { object.Release(); }), "KSM: Reference Count underflow");
    EXPECT_EQ(object.Count(), -1);
    {
        cci::CHandle<Plain> handle(&object);
        EXPECT_EQ(object.Count(), 0);
        // The handle's release underflows again; its destructor swallows it.
    }
    EXPECT_EQ(object.Count(), -1);
}

TEST(HandleTest, HandlesCopyAndReleaseOnManyThreads)
{
    int deletions = 0;
    CountedHandle shared(new Counted(1, deletions));
    std::vector<std::thread> threads;
    // 80,000 copies are made and released in total. An update lost between threads would leave the
    // count off 1 or delete the object too early.
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i)
                CountedHandle copy(shared);
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(shared->Count(), 1);
    shared = nullptr;
    EXPECT_EQ(deletions, 1);
}

} // namespace
