// The PC/SC library over the embedded simulated readers (pcscd's readers, when
// one runs, come after them and are left alone here).
#include "win/module.h"
#include "win/sync.h"
#include "win/text.h"
#include "win/winscard.h"

#include "iop/SimulatedReaders.h"
#include "iop/testing/SimulatedCard.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

// Loads the library under test by name through the module loader, as a program would, after
// linking the built file into the library folder. create_symlink throws when the link already
// exists, so the folder must not hold one yet.
struct Library {
    Library()
    {
        std::filesystem::create_directories(win::LibraryDir());
        std::filesystem::create_symlink(WINSCARD, win::LibraryFile("winscard.dll"));
        module = LoadLibraryA("winscard.dll");
    }
    ~Library() { FreeLibrary(module); }
    // F must be the export's own pointer type: the cast checks nothing.
    template <class F>
    F Get(const char* name) const
    {
        return reinterpret_cast<F>(GetProcAddress(module, name));
    }
    HMODULE module;
};

class WinscardTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The readers are configured before the context is opened, because without pcscd
        // SCardEstablishContext succeeds only when an embedded reader exists.
        iop::testing::AddSimulatedCard();
        iop::testing::AddSimulatedCard(iop::testing::StandardFileSystemCard(), "Videvov Simulated Reader 1");
        ASSERT_NE(lib.module, nullptr);
        ASSERT_EQ(establish(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context), SCARD_S_SUCCESS);
    }
    // The release is itself checked, so a test must leave its context open.
    void TearDown() override { EXPECT_EQ(release(context), SCARD_S_SUCCESS); }

    // Must stay ahead of the function pointers: members are initialised in order of declaration,
    // and theirs look names up in the loaded module.
    Library lib;
    PFN_SCardEstablishContext establish = lib.Get<PFN_SCardEstablishContext>("SCardEstablishContext");
    PFN_SCardReleaseContext release = lib.Get<PFN_SCardReleaseContext>("SCardReleaseContext");
    PFN_SCardListReadersW listW = lib.Get<PFN_SCardListReadersW>("SCardListReadersW");
    PFN_SCardListReadersA listA = lib.Get<PFN_SCardListReadersA>("SCardListReadersA");
    PFN_SCardGetStatusChangeW changeW = lib.Get<PFN_SCardGetStatusChangeW>("SCardGetStatusChangeW");
    PFN_SCardGetStatusChangeA changeA = lib.Get<PFN_SCardGetStatusChangeA>("SCardGetStatusChangeA");
    PFN_SCardCancel cancel = lib.Get<PFN_SCardCancel>("SCardCancel");
    PFN_SCardFreeMemory freeMemory = lib.Get<PFN_SCardFreeMemory>("SCardFreeMemory");
    PFN_SCardIsValidContext isValid = lib.Get<PFN_SCardIsValidContext>("SCardIsValidContext");
    SCARDCONTEXT context = 0;
};

TEST_F(WinscardTest, TheEmbeddedReadersComeFirstInBothForms)
{
    const std::u16string expected = u"Videvov Simulated Reader 0\0Videvov Simulated Reader 1";
    DWORD length = 0;
    // A null buffer asks only for the length, counted in characters with all terminating zeros.
    ASSERT_EQ(listW(context, nullptr, nullptr, &length), SCARD_S_SUCCESS);
    std::u16string names(length, u'\0');
    // A separate variable, because a buffer that is too small fails but has the needed length
    // written back; length itself stays valid for the next call.
    DWORD shorter = 10;
    EXPECT_EQ(listW(context, nullptr, names.data(), &shorter), SCARD_E_INSUFFICIENT_BUFFER);
    EXPECT_EQ(shorter, length);
    ASSERT_EQ(listW(context, nullptr, names.data(), &length), SCARD_S_SUCCESS);
    EXPECT_EQ(names.substr(0, expected.size() + 1), expected + u'\0');
    // One zero ends the last name and another ends the list.
    EXPECT_EQ(names.substr(names.size() - 2), std::u16string(2, u'\0'));

    LPSTR allocated = nullptr;
    // With this length the buffer argument is the address of a pointer that receives the library's
    // own allocation, hence the cast. automatic then holds the real length, and the memory goes
    // back through SCardFreeMemory.
    DWORD automatic = SCARD_AUTOALLOCATE;
    ASSERT_EQ(listA(context, nullptr, reinterpret_cast<LPSTR>(&allocated), &automatic), SCARD_S_SUCCESS);
    EXPECT_EQ(std::string(allocated, automatic).substr(0, expected.size() + 1), win::ToNarrow(expected) + '\0');
    EXPECT_EQ(freeMemory(context, allocated), SCARD_S_SUCCESS);

    EXPECT_EQ(isValid(context), SCARD_S_SUCCESS);
    // Handles are given out by counting up, so one 1000 further on has not been issued.
    EXPECT_EQ(isValid(context + 1000), SCARD_E_INVALID_HANDLE);
    EXPECT_EQ(listW(context + 1000, nullptr, nullptr, &length), SCARD_E_INVALID_HANDLE);
}

TEST_F(WinscardTest, StatesOfEmbeddedReadersThePseudoReaderAndAReaderThatIsGone)
{
    // Takes out the card but leaves the reader configured, so it must be reported as empty, unlike
    // the unknown name, which is unavailable.
    iop::CSimulatedReaders::RemoveCard("Videvov Simulated Reader 1");
    std::u16string first = u"Videvov Simulated Reader 0", second = u"Videvov Simulated Reader 1", gone = u"Gone";
    SCARD_READERSTATEW states[4] = {};
    states[0].szReader = kPnpNotificationW;
    states[1].szReader = first.c_str();
    states[2].szReader = second.c_str();
    states[3].szReader = gone.c_str();
    ASSERT_EQ(changeW(context, 0, states, 4), SCARD_S_SUCCESS);
    // The pseudo-reader carries the number of readers in the upper 16 bits. It is a lower bound,
    // since pcscd may add readers of its own.
    EXPECT_GE(states[0].dwEventState >> 16, 2u);
    EXPECT_EQ(states[1].dwEventState, SCARD_STATE_PRESENT | SCARD_STATE_CHANGED);
    EXPECT_GT(states[1].cbAtr, 2u);
    EXPECT_EQ(states[1].rgbAtr[0], 0x3B);
    EXPECT_EQ(states[2].dwEventState, SCARD_STATE_EMPTY | SCARD_STATE_CHANGED);
    EXPECT_EQ(states[2].cbAtr, 0u);
    EXPECT_EQ(states[3].dwEventState, SCARD_STATE_UNAVAILABLE | SCARD_STATE_CHANGED);

    // Feeding the reported states back as the current ones leaves nothing to report, so the next
    // call must run into its timeout. Its 150 ms are longer than one polling step, so the loop
    // takes more than one turn.
    for (auto& state : states)
        state.dwCurrentState = state.dwEventState & ~SCARD_STATE_CHANGED;
    EXPECT_EQ(changeW(context, 150, states, 4), SCARD_E_TIMEOUT);

    // An insertion ends a wait; the A form sees the same.
    std::thread insert([] {
        // Gives the wait below time to begin, so that the card arrives while it is in progress.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        iop::CSimulatedReaders::InsertCard("Videvov Simulated Reader 1");
    });
    SCARD_READERSTATEA narrow{};
    narrow.szReader = "Videvov Simulated Reader 1";
    // Matches the reader before the insertion, so the call has nothing to report until the card is
    // in.
    narrow.dwCurrentState = SCARD_STATE_EMPTY;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(changeA(context, 5000, &narrow, 1), SCARD_S_SUCCESS);
    // Far below the 5000 ms allowed, which shows that the insertion ended the wait early.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(narrow.dwEventState, SCARD_STATE_PRESENT | SCARD_STATE_CHANGED);
    insert.join();
}

// An embedded reader whose shared state cannot be opened (its folder not
// writable for this user, here not a folder at all) is empty; the wait does
// not end the process.
TEST_F(WinscardTest, AReaderWhoseStateCannotBeOpenedIsEmpty)
{
    const auto readers = iop::CSimulatedReaders::ConfigFile().parent_path() / "readers";
    // A plain file in the folder's place stops state files from being created below it even for
    // root, whom folder permissions would not hold back.
    std::filesystem::remove_all(readers);
    std::ofstream(readers) << "not a folder\n";
    std::u16string first = u"Videvov Simulated Reader 0";
    SCARD_READERSTATEW state{};
    state.szReader = first.c_str();
    // The zeroed current state means unaware, so the call reports at once, without a wait.
    ASSERT_EQ(changeW(context, 0, &state, 1), SCARD_S_SUCCESS);
    EXPECT_EQ(state.dwEventState, SCARD_STATE_EMPTY | SCARD_STATE_CHANGED);
}

TEST_F(WinscardTest, ACancelEndsAWaitWithoutLimit)
{
    std::u16string first = u"Videvov Simulated Reader 0";
    SCARD_READERSTATEW state{};
    state.szReader = first.c_str();
    // Equals the real state, so no change can end the wait and only the cancel can.
    state.dwCurrentState = SCARD_STATE_PRESENT;
    std::thread canceller([&] {
        // The cancel has to come after the wait has begun: the library does not record one that
        // finds no waiter, and this wait has no limit of its own.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(cancel(context), SCARD_S_SUCCESS);
    });
    EXPECT_EQ(changeW(context, INFINITE, &state, 1), SCARD_E_CANCELLED);
    canceller.join();
}

TEST_F(WinscardTest, TheStartedEventIsSignalledWhileEmbeddedReadersAreConfigured)
{
    auto access = lib.Get<PFN_SCardAccessStartedEvent>("SCardAccessStartedEvent");
    auto releaseStarted = lib.Get<PFN_SCardReleaseStartedEvent>("SCardReleaseStartedEvent");
    HANDLE started = access();
    ASSERT_NE(started, nullptr);
    // The configured embedded readers alone signal the event, so this holds without pcscd.
    EXPECT_EQ(WaitForSingleObject(started, 1000), WAIT_OBJECT_0);
    releaseStarted();
}

// What the embedded readers' files may hold that the card I/O layer refuses: no
// call lets the layer's exception out (it would end a monitor thread, and its
// program with it); the reader is left out or seen without a card instead.
TEST_F(WinscardTest, AMalformedReadersFileOrAStateFileThatCannotBeMadeEndsNoCall)
{
    // spoil is a plain function pointer, so the lambdas cannot capture anything and find the files
    // through CSimulatedReaders.
    struct Case {
        const char* name;
        void (*spoil)();
        bool listed;  // the reader is still listed (only its state is lost)
    };
    const Case cases[] = {
        {"a line without its separator",
         [] { std::ofstream(iop::CSimulatedReaders::ConfigFile(), std::ios::app) << "no separator here\n"; }, false},
        {"binary junk",
         [] { std::ofstream(iop::CSimulatedReaders::ConfigFile(), std::ios::app) << std::string("\x01\xff\0=\n", 5); },
         false},
        {"a state folder that is a file",
         [] {
             std::filesystem::remove_all(iop::CSimulatedReaders::ConfigFile().parent_path() / "readers");
             std::ofstream(iop::CSimulatedReaders::ConfigFile().parent_path() / "readers") << "not a folder";
             // Added after the folder is blocked, so this reader has no state file yet and the
             // library meets the failure when it first asks for the state.
             iop::CSimulatedReaders::Add("Videvov Simulated Reader 2",
                                         *iop::CSimulatedReaders::ImageOf("Videvov Simulated Reader 0"));
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Kept so that each case starts from the same readers file, whatever the one before did to
        // it.
        const std::string original = [] {
            std::ifstream in(iop::CSimulatedReaders::ConfigFile());
            return std::string(std::istreambuf_iterator<char>(in), {});
        }();
        c.spoil();
        DWORD length = 0;
        LONG listed = SCARD_S_SUCCESS;
        EXPECT_NO_THROW(listed = listA(context, nullptr, nullptr, &length));
        // With a malformed file and no pcscd the call fails and length stays 0, so both sides are
        // false. If pcscd has readers, the call succeeds with a length above 2, and both are true.
        EXPECT_EQ(listed == SCARD_S_SUCCESS, c.listed || length > 2);  // pcscd's readers may remain
        SCARD_READERSTATEA state{};
        state.szReader = "Videvov Simulated Reader 2";  // its state file is made on first use
        state.dwCurrentState = SCARD_STATE_UNAWARE;
        SCARD_READERSTATEA pnp{};
        pnp.szReader = "\\\\?PnP?\\Notification";
        // The array holds copies, so the results have to be read from both, not from state or pnp.
        SCARD_READERSTATEA both[] = {state, pnp};
        LONG changed = SCARD_S_SUCCESS;
        EXPECT_NO_THROW(changed = changeA(context, 0, both, 2));
        // Either result will do: with a timeout of 0 the call returns after one look, changed or
        // not.
        EXPECT_TRUE(changed == SCARD_S_SUCCESS || changed == SCARD_E_TIMEOUT) << std::hex << changed;
        // Holds for a reader that is no longer listed as well as for one seen as empty.
        EXPECT_EQ(both[0].dwEventState & SCARD_STATE_PRESENT, 0u);
        // remove_all deletes a blocking file as readily as a folder, and truncating drops the
        // spoiled lines before the original text is written back.
        std::filesystem::remove_all(iop::CSimulatedReaders::ConfigFile().parent_path() / "readers");
        std::ofstream(iop::CSimulatedReaders::ConfigFile(), std::ios::trunc) << original;
    }
}

} // namespace
