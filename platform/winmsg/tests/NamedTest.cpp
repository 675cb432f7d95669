/*
 * Tests named mutexes and file mappings between real processes: a Child is a fork that reports
 * over pipes what it sees of a name the test holds, or holds one for the test to look at. A name
 * stays taken while a holder lives and is free once the handles are closed or the holder has died.
 * A fork inherits the test's handles, so a child must have ended before a test checks that a name
 * is gone. GetLastError is read straight after the call it belongs to, before another call can
 * replace it.
 */
#include "Child.h"

#include "win/errors.h"
#include "win/lasterror.h"
#include "win/named.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace {

constexpr const char* kMutex = "VORLENT_CONFIG_UniqueInstance_Mutex";
constexpr const char* kMapping = "VorlentEvents_DDF342F1-F246-486f-B2BE-04674726E218";

// Probes by trying to create the mutex in a child. If the name was free, the probe itself holds it
// for a moment; the Child destructor waits for the process to end, so the name is free again when
// this returns.
bool ExistsInAnotherProcess(const char* name)
{
    Child probe([name](Child& self) {
        HANDLE mutex = CreateMutexA(nullptr, TRUE, name);
        // A failed create counts as not existing, just like a newly made mutex.
        self.Send(mutex && GetLastError() == ERROR_ALREADY_EXISTS);
    });
    return probe.Receive() == 1;
}

TEST(NamedMutexTest, ExistsWhileAHolderLives)
{
    EXPECT_FALSE(ExistsInAnotherProcess(kMutex));
    HANDLE mutex = CreateMutexA(nullptr, TRUE, kMutex);
    ASSERT_NE(mutex, nullptr);
    // Both a new and an existing mutex give a valid handle; only the last error tells them apart,
    // so a fresh create has to report ERROR_SUCCESS.
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    EXPECT_TRUE(ExistsInAnotherProcess(kMutex));
    EXPECT_FALSE(ExistsInAnotherProcess("Local\\Another_Mutex"));

    // The wide name must reach the same object as the narrow one. This second handle then keeps
    // the name alive on its own after the first is closed.
    HANDLE again = CreateMutexW(nullptr, TRUE, u"VORLENT_CONFIG_UniqueInstance_Mutex");
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_TRUE(CloseHandle(mutex));
    EXPECT_TRUE(ExistsInAnotherProcess(kMutex));
    EXPECT_TRUE(CloseHandle(again));
    EXPECT_FALSE(ExistsInAnotherProcess(kMutex));
    // The handle is already closed, so a second close must fail rather than succeed silently.
    EXPECT_FALSE(CloseHandle(again));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(NamedMutexTest, GoesAwayWhenItsHolderCrashes)
{
    Child holder([](Child& self) {
        CreateMutexA(nullptr, TRUE, kMutex);
        self.Send(1);
        self.Receive(); // killed while waiting here
    });
    // Returns once the child has made its mutex, so the probe below cannot run too early.
    holder.Receive();
    EXPECT_TRUE(ExistsInAnotherProcess(kMutex));
    holder.Kill();
    // SIGKILL takes effect asynchronously; only after the wait is it certain that the holder is
    // gone and its name can be tested.
    holder.Wait();
    HANDLE mutex = CreateMutexA(nullptr, TRUE, kMutex);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    CloseHandle(mutex);
}

// A name whose holders all crashed is free; the object made of it next is a
// new one of its own kind, held as long as its handle lives, whatever the
// crashed holder's object was.
TEST(NamedMutexTest, ANameLeftByCrashedHoldersMakesAFreshObject)
{
    // The label for failure traces, what the crashed child leaves behind, and what the test then
    // makes under the same name.
    struct Case {
        const char* left;
        bool leftMapping;
        bool makeMapping;
    };
    for (const Case& c : {Case{"mutex, then a mutex", false, false}, Case{"mapping, then a mutex", true, false},
                          Case{"mutex, then a mapping", false, true}}) {
        SCOPED_TRACE(c.left);
        Child holder([&c](Child& self) {
            if (c.leftMapping) {
                // Here the mutex's name is given to a mapping on purpose, to see whether the kind
                // of the dead object carries over.
                HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4, kMutex);
                *static_cast<std::uint32_t*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0)) = 0x1234;
            } else {
                CreateMutexA(nullptr, TRUE, kMutex);
            }
            self.Send(1);
            self.Receive(); // killed while waiting here
        });
        ASSERT_EQ(holder.Receive(), 1ul);
        holder.Kill();
        holder.Wait();

        HANDLE made = c.makeMapping ? CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 8, kMutex)
                                    : CreateMutexA(nullptr, TRUE, kMutex);
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
        if (c.makeMapping) {
            auto* bytes = static_cast<const std::uint32_t*>(MapViewOfFile(made, FILE_MAP_READ, 0, 0, 0));
            ASSERT_NE(bytes, nullptr);
            // Both 32-bit words of the 8-byte mapping must be zero, as in an object never written
            // to.
            EXPECT_EQ(bytes[0] | bytes[1], 0u);
            // A second process must be able to open the name and map the full 8 bytes. The reader
            // goes out of scope, and is waited for, before the handle is closed and the name is
            // checked again.
            Child reader([](Child& self) {
                HANDLE view = OpenFileMappingA(FILE_MAP_READ, FALSE, kMutex);
                self.Send(view && MapViewOfFile(view, FILE_MAP_READ, 0, 0, 8) ? 1 : 0);
            });
            EXPECT_EQ(reader.Receive(), 1ul);
            UnmapViewOfFile(bytes);
        } else {
            EXPECT_TRUE(ExistsInAnotherProcess(kMutex));
        }
        EXPECT_TRUE(CloseHandle(made));
        EXPECT_FALSE(ExistsInAnotherProcess(kMutex));
    }
}

TEST(NamedMappingTest, SharesItsBytesWithReaders)
{
    // Opening never creates: without a holder it fails, and the create that follows starts from a
    // free name.
    HANDLE missing = OpenFileMappingA(FILE_MAP_READ, FALSE, kMapping);
    EXPECT_EQ(missing, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

    HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4, kMapping);
    ASSERT_NE(mapping, nullptr);
    // A length of 0 maps the whole object, here 4 bytes.
    auto* slot = static_cast<std::uint32_t*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(*slot, 0u);
    *slot = 0x12345678;

    Child reader([](Child& self) {
        HANDLE view = OpenFileMappingA(FILE_MAP_READ, FALSE, kMapping);
        auto* value = static_cast<const std::uint32_t*>(MapViewOfFile(view, FILE_MAP_READ, 0, 0, 4));
        self.Send(value ? *value : 0);
    });
    EXPECT_EQ(reader.Receive(), 0x12345678u);
    reader.Wait(); // a forked child shares the handles it inherited

    // Mutexes and mappings share one set of names, so a mutex cannot take a name that a live
    // mapping holds.
    HANDLE clash = CreateMutexA(nullptr, FALSE, kMapping);
    EXPECT_EQ(clash, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

    EXPECT_TRUE(UnmapViewOfFile(slot));
    EXPECT_FALSE(UnmapViewOfFile(slot));
    CloseHandle(mapping);
    EXPECT_EQ(OpenFileMappingA(FILE_MAP_READ, FALSE, kMapping), nullptr);
}

// A view that does not hold the name: the name goes with its last handle,
// the view keeps the bytes of its object, and a new object of the name is
// another one.
TEST(NamedMappingTest, AViewWithoutHoldKeepsTheBytesButNotTheName)
{
    // The owner moves in step with the test: it reports its first word written, waits for the
    // test's write, sends back the second word, then waits again so that its handle and view last
    // until the test lets it go.
    Child owner([](Child& self) {
        HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 8, kMapping);
        auto* bytes = static_cast<std::uint32_t*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0));
        bytes[0] = 0x1234;
        self.Send(1);
        self.Receive();
        self.Send(bytes[1]); // what the other process wrote through its view
        self.Receive();      // ends with its handle and view
    });
    ASSERT_EQ(owner.Receive(), 1ul);
    HANDLE mapping = OpenFileMappingA(FILE_MAP_WRITE, FALSE, kMapping);
    ASSERT_NE(mapping, nullptr);
    // 12 bytes are asked of an 8-byte mapping, so the call must fail instead of mapping past the
    // end.
    EXPECT_EQ(win::MapViewWithoutHold(mapping, FILE_MAP_READ, 12), nullptr) << "more than the mapping holds";
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    auto* view = static_cast<std::uint32_t*>(win::MapViewWithoutHold(mapping, FILE_MAP_WRITE, 0));
    ASSERT_NE(view, nullptr);
    // From here the owner process alone holds the name; this process keeps only its view.
    CloseHandle(mapping);
    EXPECT_EQ(view[0], 0x1234u);
    // The owner reading back 0x5678 shows that the view is shared memory and not a private copy.
    view[1] = 0x5678;
    owner.Send(0);
    EXPECT_EQ(owner.Receive(), 0x5678u);
    owner.Send(0);
    // The owner's handle has to be gone before the name is looked up, or the open below would
    // still find it.
    owner.Wait();

    EXPECT_EQ(OpenFileMappingA(FILE_MAP_READ, FALSE, kMapping), nullptr) << "the view kept the name";
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    HANDLE fresh = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 8, kMapping);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    auto* bytes = static_cast<const std::uint32_t*>(MapViewOfFile(fresh, FILE_MAP_READ, 0, 0, 0));
    // Two objects now exist side by side: the new one reads 0 while the old view still reads
    // 0x1234.
    EXPECT_EQ(bytes[0], 0u);
    EXPECT_EQ(view[0], 0x1234u);
    UnmapViewOfFile(bytes);
    CloseHandle(fresh);
    EXPECT_TRUE(UnmapViewOfFile(view));
}

// Covers a mapping of zero size, a name with nothing after its prefix, and a view of a null
// handle; each must fail with its own error code.
TEST(NamedMappingTest, RejectsBadArguments)
{
    EXPECT_EQ(CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 0, kMapping), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(CreateMutexA(nullptr, FALSE, "Global\\"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
    EXPECT_EQ(MapViewOfFile(nullptr, FILE_MAP_READ, 0, 0, 0), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

} // namespace
