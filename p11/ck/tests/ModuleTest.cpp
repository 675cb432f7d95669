// The module's C boundary: the function list, initialisation, slots over the
// embedded simulated readers, and the standard's answers to bad input.
#include "Cards.h"
#include "Cryptoki.h"

#include "cardsim/IsoPkiCard.h"
#include "cardsim/SimulatedCard.h"
#include "iop/IOP.h"
#include "iop/SimulatedReaders.h"
#include "iop/testing/SimulatedCard.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The fields are padded with blanks and have no terminating zero, so the length has to be given.
std::string Field(const CK_UTF8CHAR* field, std::size_t size)
{
    return std::string(reinterpret_cast<const char*>(field), size);
}

// Takes the length from the array type, so that a structure's field is always compared in full,
// padding included.
template <std::size_t N>
std::string Field(const CK_UTF8CHAR (&field)[N])
{
    return Field(field, N);
}

// Like PadCopy, this cuts a text longer than the field, but at a plain byte count: it suits
// expected texts in ASCII only.
std::string Padded(std::string text, std::size_t size)
{
    text.resize(size, ' ');
    return text;
}

// The ASSERT macros work only in functions that return void, so a failure is merely recorded here
// and the list may come back null.
CK_FUNCTION_LIST_PTR FunctionList()
{
    CK_FUNCTION_LIST_PTR list = nullptr;
    EXPECT_EQ(C_GetFunctionList(&list), CKR_OK);
    return list;
}

// The argument types are deduced from the function pointer, and Args{} makes a zero or a null
// pointer of each. One template thus serves every signature in the function list.
template <class... Args>
CK_RV CallWithZeros(CK_RV (*function)(Args...))
{
    return function(Args{}...);
}

// Every entry the module does not implement, called with zero arguments.
std::vector<CK_RV> CallUnsupported(const CK_FUNCTION_LIST& f)
{
    // The calls go through the list's pointers, not the exported names, so a slot of the table
    // filled with the wrong implemented function can show up as a different return code. The null
    // pointers are harmless only as long as the entries answer before they look at their
    // arguments.
    return {
        CallWithZeros(f.C_GetInfo), CallWithZeros(f.C_GetMechanismList), CallWithZeros(f.C_GetMechanismInfo),
        CallWithZeros(f.C_InitToken), CallWithZeros(f.C_InitPIN), CallWithZeros(f.C_SetPIN),
        CallWithZeros(f.C_OpenSession), CallWithZeros(f.C_CloseSession), CallWithZeros(f.C_CloseAllSessions),
        CallWithZeros(f.C_GetSessionInfo), CallWithZeros(f.C_GetOperationState),
        CallWithZeros(f.C_SetOperationState), CallWithZeros(f.C_Login), CallWithZeros(f.C_Logout),
        CallWithZeros(f.C_CreateObject), CallWithZeros(f.C_CopyObject), CallWithZeros(f.C_DestroyObject),
        CallWithZeros(f.C_GetObjectSize), CallWithZeros(f.C_GetAttributeValue),
        CallWithZeros(f.C_SetAttributeValue), CallWithZeros(f.C_FindObjectsInit), CallWithZeros(f.C_FindObjects),
        CallWithZeros(f.C_FindObjectsFinal), CallWithZeros(f.C_EncryptInit), CallWithZeros(f.C_Encrypt),
        CallWithZeros(f.C_EncryptUpdate), CallWithZeros(f.C_EncryptFinal), CallWithZeros(f.C_DecryptInit),
        CallWithZeros(f.C_Decrypt), CallWithZeros(f.C_DecryptUpdate), CallWithZeros(f.C_DecryptFinal),
        CallWithZeros(f.C_DigestInit), CallWithZeros(f.C_Digest), CallWithZeros(f.C_DigestUpdate),
        CallWithZeros(f.C_DigestKey), CallWithZeros(f.C_DigestFinal), CallWithZeros(f.C_SignInit),
        CallWithZeros(f.C_Sign), CallWithZeros(f.C_SignUpdate), CallWithZeros(f.C_SignFinal),
        CallWithZeros(f.C_SignRecoverInit), CallWithZeros(f.C_SignRecover), CallWithZeros(f.C_VerifyInit),
        CallWithZeros(f.C_Verify), CallWithZeros(f.C_VerifyUpdate), CallWithZeros(f.C_VerifyFinal),
        CallWithZeros(f.C_VerifyRecoverInit), CallWithZeros(f.C_VerifyRecover),
        CallWithZeros(f.C_DigestEncryptUpdate), CallWithZeros(f.C_DecryptDigestUpdate),
        CallWithZeros(f.C_SignEncryptUpdate), CallWithZeros(f.C_DecryptVerifyUpdate),
        CallWithZeros(f.C_GenerateKey), CallWithZeros(f.C_GenerateKeyPair), CallWithZeros(f.C_WrapKey),
        CallWithZeros(f.C_UnwrapKey), CallWithZeros(f.C_DeriveKey), CallWithZeros(f.C_SeedRandom),
        CallWithZeros(f.C_GenerateRandom), CallWithZeros(f.C_GetFunctionStatus),
        CallWithZeros(f.C_CancelFunction), CallWithZeros(f.C_WaitForSlotEvent),
    };
}

// The implemented entries with valid pointers for slot 1.
std::vector<CK_RV> CallImplemented()
{
    CK_ULONG count = 0;
    CK_SLOT_INFO slotInfo;
    CK_TOKEN_INFO tokenInfo;
    // A braced list is evaluated from left to right, so C_Finalize runs last and cannot change
    // what the calls before it see. The pointers are valid so that CKR_ARGUMENTS_BAD cannot hide
    // the answer under test.
    return {C_GetSlotList(CK_FALSE, nullptr, &count), C_GetSlotInfo(1, &slotInfo), C_GetTokenInfo(1, &tokenInfo),
            C_Finalize(nullptr)};
}

// The embedded readers only: no PC/SC reader of the machine takes part.
class Embedded : public ::testing::Test {
protected:
    // Set before the suite's first test, as the module runs in this process and reads the
    // environment here.
    static void SetUpTestSuite() { setenv("PCSCLITE_CSOCK_NAME", "/nonexistent/pcscd.comm", 1); }
    // The module's state outlives a test. Without this call, a test that stops at a failed ASSERT
    // would make the next C_Initialize answer CKR_CRYPTOKI_ALREADY_INITIALIZED. The result is
    // ignored because many tests have finalised already.
    void TearDown() override { C_Finalize(nullptr); }
};

TEST(FunctionListTest, HoldsEveryEntryOfVersion21InTheStandardOrder)
{
    CK_FUNCTION_LIST_PTR list = FunctionList();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->version.major, 2);
    EXPECT_EQ(list->version.minor, 1);
    // The list has to hold the exported functions themselves, so that a client may mix calls
    // through the list with calls by name.
    EXPECT_EQ(list->C_Initialize, &C_Initialize);
    EXPECT_EQ(list->C_Finalize, &C_Finalize);
    EXPECT_EQ(list->C_GetFunctionList, &C_GetFunctionList);
    EXPECT_EQ(list->C_GetSlotList, &C_GetSlotList);
    EXPECT_EQ(list->C_GetSlotInfo, &C_GetSlotInfo);
    EXPECT_EQ(list->C_GetTokenInfo, &C_GetTokenInfo);

    // 68 entries after the version, none of them empty.
    constexpr std::size_t kEntries = 68;
    // Proves at compile time that the entries lie without gaps: the last one starts 67 pointers
    // after the first. The copy below reads 68 pointers in one piece and depends on it. Counting
    // starts at C_Initialize because the version, and any padding after it, comes first.
    static_assert(offsetof(CK_FUNCTION_LIST, C_WaitForSlotEvent) ==
                  offsetof(CK_FUNCTION_LIST, C_Initialize) + (kEntries - 1) * sizeof(void*));
    void* entries[kEntries];
    // The entries have different function types, so their bytes are copied into plain pointers,
    // which one loop can compare with null.
    std::memcpy(entries, reinterpret_cast<const char*>(list) + offsetof(CK_FUNCTION_LIST, C_Initialize),
                sizeof entries);
    for (std::size_t i = 0; i < kEntries; ++i)
        EXPECT_NE(entries[i], nullptr) << "entry " << i;

    // This entry works without C_Initialize, which no line of this test has called.
    EXPECT_EQ(C_GetFunctionList(nullptr), CKR_ARGUMENTS_BAD);
}

TEST_F(Embedded, BeforeInitializeAndAfterFinalizeEveryEntryWantsInitialize)
{
    const CK_FUNCTION_LIST& list = *FunctionList();
    const std::vector<CK_RV> unsupportedBefore = CallUnsupported(list);
    for (CK_RV rv : unsupportedBefore)
        EXPECT_EQ(rv, CKR_CRYPTOKI_NOT_INITIALIZED);
    // C_Finalize is among these calls, so this also shows that finalising a module that was never
    // initialised is refused.
    for (CK_RV rv : CallImplemented())
        EXPECT_EQ(rv, CKR_CRYPTOKI_NOT_INITIALIZED);

    ASSERT_EQ(C_Initialize(nullptr), CKR_OK);
    // Only the unsupported entries are called while the module is initialised: CallImplemented
    // would finalise it.
    for (CK_RV rv : CallUnsupported(list))
        EXPECT_EQ(rv, CKR_FUNCTION_NOT_SUPPORTED);
    ASSERT_EQ(C_Finalize(nullptr), CKR_OK);

    // The second round shows that C_Finalize brings back the answers from before the first
    // C_Initialize, not just a state in which some calls fail.
    for (CK_RV rv : CallUnsupported(list))
        EXPECT_EQ(rv, CKR_CRYPTOKI_NOT_INITIALIZED);
    for (CK_RV rv : CallImplemented())
        EXPECT_EQ(rv, CKR_CRYPTOKI_NOT_INITIALIZED);
}

// Stand in for the mutex callbacks. Lock also serves as destroy and unlock, which have the same
// signature; creating takes a pointer to a pointer and needs its own. The argument check looks
// only at whether they are null.
CK_RV Lock(CK_VOID_PTR) { return CKR_OK; }
CK_RV Create(CK_VOID_PTR_PTR) { return CKR_OK; }

TEST_F(Embedded, InitializeChecksItsArgumentsAndFinalizeWantsNull)
{
    struct Row {
        const char* what;
        CK_C_INITIALIZE_ARGS args;
        CK_RV rv;
    };
    int reserved = 0;
    // The argument fields are create, destroy, lock, unlock, flags and reserved. Each refused row
    // breaks a single rule: "some callbacks" gives three of the four together with
    // CKF_OS_LOCKING_OK, so only their number can be the reason for CKR_ARGUMENTS_BAD.
    const Row rows[] = {
        {"no callbacks", {nullptr, nullptr, nullptr, nullptr, 0, nullptr}, CKR_OK},
        {"OS locking", {nullptr, nullptr, nullptr, nullptr, CKF_OS_LOCKING_OK, nullptr}, CKR_OK},
        {"callbacks and OS locking", {Create, Lock, Lock, Lock, CKF_OS_LOCKING_OK, nullptr}, CKR_OK},
        {"callbacks only", {Create, Lock, Lock, Lock, 0, nullptr}, CKR_CANT_LOCK},
        {"some callbacks", {Create, nullptr, Lock, Lock, CKF_OS_LOCKING_OK, nullptr}, CKR_ARGUMENTS_BAD},
        {"reserved", {nullptr, nullptr, nullptr, nullptr, 0, &reserved}, CKR_ARGUMENTS_BAD},
    };
    for (const Row& row : rows) {
        // The rows are const and C_Initialize takes a pointer to non-const, hence the copy.
        CK_C_INITIALIZE_ARGS args = row.args;
        EXPECT_EQ(C_Initialize(&args), row.rv) << row.what;
        // Finalising does two jobs: it shows that a refused C_Initialize left the module
        // uninitialised, and it clears the state for the next row.
        EXPECT_EQ(C_Finalize(nullptr), row.rv == CKR_OK ? CKR_OK : CKR_CRYPTOKI_NOT_INITIALIZED) << row.what;
    }

    ASSERT_EQ(C_Initialize(nullptr), CKR_OK);
    EXPECT_EQ(C_Initialize(nullptr), CKR_CRYPTOKI_ALREADY_INITIALIZED);
    // A refused C_Finalize must leave the module running, which the slot query below confirms.
    EXPECT_EQ(C_Finalize(&reserved), CKR_ARGUMENTS_BAD);
    CK_ULONG count = 0;
    EXPECT_EQ(C_GetSlotList(CK_FALSE, nullptr, &count), CKR_OK) << "still initialised";
    EXPECT_EQ(C_Finalize(nullptr), CKR_OK);
    EXPECT_EQ(C_Finalize(nullptr), CKR_CRYPTOKI_NOT_INITIALIZED);
}

class Slots : public Embedded {
protected:
    void SetUp() override
    {
        iop::testing::AddSimulatedCard(cards::Blank(), "Reader A");
        iop::testing::AddSimulatedCard(cards::Blank(), "Reader B");
        iop::CSimulatedReaders::RemoveCard("Reader B");
        // A failed ASSERT in SetUp keeps the test body from running, so the tests may take an
        // initialised module for granted.
        ASSERT_EQ(C_Initialize(nullptr), CKR_OK);
    }
};

TEST_F(Slots, OnePerReaderInReaderOrderListedOnce)
{
    CK_ULONG count = 0;
    ASSERT_EQ(C_GetSlotList(CK_FALSE, nullptr, &count), CKR_OK);
    ASSERT_EQ(count, 2u);
    // One id more than there are slots: the third element has to keep its 99, which shows that
    // nothing is written past the returned count.
    std::vector<CK_SLOT_ID> ids(3, 99);
    // On the way in the count is the room in the array, 3; on the way out it is the number of
    // slots, 2.
    count = 3;
    ASSERT_EQ(C_GetSlotList(CK_FALSE, ids.data(), &count), CKR_OK);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(ids, (std::vector<CK_SLOT_ID>{1, 2, 99}));

    const char* readers[] = {"Reader A", "Reader B"};
    for (CK_SLOT_ID id : {1, 2}) {
        CK_SLOT_INFO info;
        // Filled with a pattern first, so that a field the module leaves unwritten cannot pass for
        // a blank or a zero.
        std::memset(&info, 0xAA, sizeof info);
        ASSERT_EQ(C_GetSlotInfo(id, &info), CKR_OK);
        EXPECT_EQ(Field(info.slotDescription), Padded(readers[id - 1], 64));
        EXPECT_EQ(Field(info.manufacturerID), Padded("Vorlent", 32));
        // Compared as a whole, so CKF_TOKEN_PRESENT has to be missing for both slots: a card of no
        // known format counts as no token, just like an empty reader.
        EXPECT_EQ(info.flags, CKF_REMOVABLE_DEVICE | CKF_HW_SLOT) << "no token in slot " << id;
    }

    // A reader that appears later becomes a slot at the next initialisation.
    iop::testing::AddSimulatedCard(cards::Blank(), "Reader C");
    // The calls above have already listed the readers, so the count stays at 2 with Reader C
    // present.
    ASSERT_EQ(C_GetSlotList(CK_FALSE, nullptr, &count), CKR_OK);
    EXPECT_EQ(count, 2u);
    // Finalising forgets the list, and the first slot query after the new C_Initialize asks for
    // the readers again.
    ASSERT_EQ(C_Finalize(nullptr), CKR_OK);
    ASSERT_EQ(C_Initialize(nullptr), CKR_OK);
    ASSERT_EQ(C_GetSlotList(CK_FALSE, nullptr, &count), CKR_OK);
    EXPECT_EQ(count, 3u);
}

TEST_F(Slots, ACountTooSmallGetsTheFullNumberAndNoIds)
{
    std::vector<CK_SLOT_ID> ids(2, 99);
    CK_ULONG count = 1;
    EXPECT_EQ(C_GetSlotList(CK_FALSE, ids.data(), &count), CKR_BUFFER_TOO_SMALL);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(ids, (std::vector<CK_SLOT_ID>{99, 99}));
    // A count of zero with an array is a buffer that is too small, not a question for the size;
    // only a null array asks for that.
    count = 0;
    EXPECT_EQ(C_GetSlotList(CK_FALSE, ids.data(), &count), CKR_BUFFER_TOO_SMALL);
    EXPECT_EQ(count, 2u);

    EXPECT_EQ(C_GetSlotList(CK_FALSE, ids.data(), nullptr), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(C_GetSlotList(CK_TRUE, nullptr, nullptr), CKR_ARGUMENTS_BAD);

    // The room given is 2, and the call has to overwrite it with 0: no token is a success with an
    // empty list.
    count = 2;
    EXPECT_EQ(C_GetSlotList(CK_TRUE, ids.data(), &count), CKR_OK);
    EXPECT_EQ(count, 0u) << "neither reader holds a known card";
}

TEST_F(Slots, InfoNeedsAKnownSlotAndAPlaceToWrite)
{
    CK_SLOT_INFO slotInfo;
    CK_TOKEN_INFO tokenInfo;
    // The values just outside the valid ids 1 and 2, and the largest one. Id 0 matters because ids
    // become indexes by subtracting one.
    for (CK_SLOT_ID id : {CK_SLOT_ID{0}, CK_SLOT_ID{3}, ~CK_SLOT_ID{0}}) {
        EXPECT_EQ(C_GetSlotInfo(id, &slotInfo), CKR_SLOT_ID_INVALID) << id;
        EXPECT_EQ(C_GetTokenInfo(id, &tokenInfo), CKR_SLOT_ID_INVALID) << id;
    }
    // Slot 1 exists, so the null pointer is the only reason left to refuse.
    EXPECT_EQ(C_GetSlotInfo(1, nullptr), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(C_GetTokenInfo(1, nullptr), CKR_ARGUMENTS_BAD);

    EXPECT_EQ(C_GetTokenInfo(1, &tokenInfo), CKR_TOKEN_NOT_RECOGNIZED);
    EXPECT_EQ(C_GetTokenInfo(2, &tokenInfo), CKR_TOKEN_NOT_PRESENT);
}

TEST_F(Embedded, LongReaderNamesAreCutAtAWholeCharacter)
{
    // The name has 65 bytes for a field of 64. PadCopy starts its cut at 64, finds 0xA9 there, the
    // second byte of the character, and steps back to 63, where 0xC3 begins it. The field thus
    // ends in a blank instead of half a character.
    const std::string name = std::string(63, 'r') + "\xc3\xa9"; // the last character would straddle the end
    iop::testing::AddSimulatedCard(cards::Blank(), name);
    ASSERT_EQ(C_Initialize(nullptr), CKR_OK);
    CK_SLOT_INFO info;
    ASSERT_EQ(C_GetSlotInfo(1, &info), CKR_OK);
    EXPECT_EQ(Field(info.slotDescription), std::string(63, 'r') + " ");
}

// A card of the fixed file-system format, which keeps no label: the token is labelled with the card's name.
class Token : public Embedded {
protected:
    // The unknown card comes first, so that the only token sits in slot 2 and its id differs from
    // its place in a list of tokens.
    void SetUp() override
    {
        iop::testing::AddSimulatedCard(cards::Blank(), "Reader A");
        iop::testing::AddSimulatedCard(cards::Fixed(), "Reader B");
        ASSERT_EQ(C_Initialize(nullptr), CKR_OK);
    }
};

TEST_F(Token, OnlyTheKnownCardIsATokenWithTheCardsTexts)
{
    std::vector<CK_SLOT_ID> ids(2, 99);
    CK_ULONG count = 2;
    ASSERT_EQ(C_GetSlotList(CK_TRUE, ids.data(), &count), CKR_OK);
    EXPECT_EQ(count, 1u);
    // Filtering by token keeps the ids: the one entry is 2, not 1, and the second element stays
    // untouched.
    EXPECT_EQ(ids, (std::vector<CK_SLOT_ID>{2, 99}));
    count = 0;
    EXPECT_EQ(C_GetSlotList(CK_TRUE, ids.data(), &count), CKR_BUFFER_TOO_SMALL);
    // The size reported for a short buffer counts the slots with a token only, 1 and not 2.
    EXPECT_EQ(count, 1u);

    CK_SLOT_INFO slot;
    ASSERT_EQ(C_GetSlotInfo(2, &slot), CKR_OK);
    EXPECT_EQ(slot.flags, CKF_TOKEN_PRESENT | CKF_REMOVABLE_DEVICE | CKF_HW_SLOT);

    // A connection of the test's own supplies the card's name, so the expected texts do not repeat
    // it.
    auto card = iop::CIOP::Connect("Reader B");
    CK_TOKEN_INFO info;
    std::memset(&info, 0xAA, sizeof info);
    ASSERT_EQ(C_GetTokenInfo(2, &info), CKR_OK);
    EXPECT_EQ(Field(info.label), Padded(card->getCardName(), 32)) << "the format keeps no label";
    EXPECT_EQ(Field(info.manufacturerID), Padded("Vorlent", 32));
    // The 24 characters of the name are cut to 16. This simple form of ModelOf holds as long as no
    // other model in the card table cuts to the same text.
    EXPECT_EQ(Field(info.model), Padded(card->getCardName(), 16).substr(0, 16));
    EXPECT_EQ(Field(info.serialNumber), "5644000012345678");
    EXPECT_EQ(Field(info.utcTime), Padded("", 16));
    EXPECT_EQ(info.ulSessionCount, 0u);
    EXPECT_EQ(info.ulRwSessionCount, 0u);
    EXPECT_EQ(info.ulTotalPublicMemory, CK_UNAVAILABLE_INFORMATION);
    EXPECT_TRUE(info.flags & CKF_TOKEN_INITIALIZED);
}

// The serial-number command refused: a card without one has a blank serial,
// any other refusal fails the query.
TEST_F(Embedded, ASerialNumberTheCardHasNotIsBlankOtherFailuresAreTheTokens)
{
    auto image = iop::testing::AddSimulatedCard(cards::Fixed(), "Reader S");
    struct Case {
        unsigned status;
        CK_RV rv;
    };
    // The first three status words say that the card lacks the class, the instruction or the data,
    // so the serial number is blank. 6581 is a memory failure and 6982 a missing access right: the
    // serial number may exist, so the query fails as a whole.
    for (Case c : {Case{0x6E00, CKR_OK}, Case{0x6D00, CKR_OK}, Case{0x6A88, CKR_OK},
                   Case{0x6581, CKR_DEVICE_ERROR}, Case{0x6982, CKR_DEVICE_ERROR}}) {
        SCOPED_TRACE(c.status);
        cardsim::InjectFault(image, {0xF2, cardsim::Fault::fkStatus, c.status});
        // Each pass needs a new initialisation. The slot keeps a report that was read without
        // failure, so in one session the second status would be answered from the first pass's
        // report and never reach the card.
        ASSERT_EQ(C_Initialize(nullptr), CKR_OK);
        CK_TOKEN_INFO info;
        // An ASSERT, because the structure is not filled when the query fails and must not be read
        // then.
        ASSERT_EQ(C_GetTokenInfo(1, &info), c.rv);
        if (c.rv == CKR_OK) {
            EXPECT_EQ(Field(info.serialNumber), Padded("", 16));
        }
        ASSERT_EQ(C_Finalize(nullptr), CKR_OK);
    }
}

// The ISO 7816-15 card: its CIAInfo gives the label and serial number.
TEST_F(Embedded, AnIsoApplicationCardIsATokenWithItsApplicationsLabel)
{
    iop::testing::AddSimulatedCard(cardsim::CIsoPkiCard(), "Reader A");
    ASSERT_EQ(C_Initialize(nullptr), CKR_OK);
    CK_TOKEN_INFO info;
    ASSERT_EQ(C_GetTokenInfo(1, &info), CKR_OK);
    // The card has a label of its own here, so the label comes from LabelOf and not from the
    // card's name as with the fixed format.
    EXPECT_EQ(Field(info.label), Padded("Videvov PKI card", 32));
    EXPECT_EQ(Field(info.serialNumber), "5644150000000002");
}

// What a token reported is kept until a card comes or goes or the card's
// content changes: the queries of a known token send nothing to the card,
// also for the format that resets its card at connect.
TEST_F(Embedded, AKnownTokensQueriesSendNothingUntilTheCardChanges)
{
    // The paths are kept in slot order, slot - 1 being the index, both for tracing the cards and
    // for moving them between the readers later.
    const std::filesystem::path images[] = {iop::testing::AddSimulatedCard(cards::Fixed(), "Reader A"),
                                            iop::testing::AddSimulatedCard(cardsim::CIsoPkiCard(), "Reader B")};
    ASSERT_EQ(C_Initialize(nullptr), CKR_OK);
    CK_TOKEN_INFO cold[2], warm;
    for (CK_SLOT_ID slot : {1, 2}) {
        SCOPED_TRACE(slot);
        const std::filesystem::path& image = images[slot - 1];
        ASSERT_EQ(C_GetTokenInfo(slot, &cold[slot - 1]), CKR_OK);
        // Started after the first query, so the trace holds only what the later ones send. The
        // token list below asks both slots and so reads slot 2's card for the first time during
        // the first pass, but that pass traces the card in slot 1 alone.
        cardsim::StartTrace(image);
        CK_ULONG count = 0;
        ASSERT_EQ(C_GetSlotList(CK_TRUE, nullptr, &count), CKR_OK);
        EXPECT_EQ(count, 2u);
        CK_SLOT_INFO slotInfo;
        ASSERT_EQ(C_GetSlotInfo(slot, &slotInfo), CKR_OK);
        EXPECT_TRUE(slotInfo.flags & CKF_TOKEN_PRESENT);
        ASSERT_EQ(C_GetTokenInfo(slot, &warm), CKR_OK);
        EXPECT_EQ(cardsim::ReadTrace(image), std::vector<std::string>{});
        // Comparing raw bytes takes in the padding too. It works because ReadToken clears the
        // whole structure before filling it and GetTokenInfo copies it as one block.
        EXPECT_EQ(std::memcmp(&cold[slot - 1], &warm, sizeof warm), 0);
    }

    // A write announced by another connection: the card is read again.
    iop::CIOP::Connect("Reader A")->UpdateMarker(iop::mtContent);
    // The kept report carries the content marker from its reading; the marker has moved since, so
    // Current() fails and Token() reads the card again.
    ASSERT_EQ(C_GetTokenInfo(1, &warm), CKR_OK);
    EXPECT_FALSE(cardsim::ReadTrace(images[0]).empty());

    // The cards change readers: each slot reports the card it holds.
    iop::CSimulatedReaders::RemoveCard("Reader B");
    // The removal counts as a card event, so the kept report of a good token must not be given out
    // any more.
    EXPECT_EQ(C_GetTokenInfo(2, &warm), CKR_TOKEN_NOT_PRESENT);
    CK_SLOT_INFO slotInfo;
    ASSERT_EQ(C_GetSlotInfo(2, &slotInfo), CKR_OK);
    EXPECT_FALSE(slotInfo.flags & CKF_TOKEN_PRESENT);
    // Puts the card that was in Reader B into Reader A, in place of the one there.
    iop::CSimulatedReaders::InsertCard("Reader A", images[1]);
    ASSERT_EQ(C_GetTokenInfo(1, &warm), CKR_OK);
    // The answer from slot 1 equals the one this card gave in slot 2, byte for byte: nothing in it
    // depends on the slot or the reader.
    EXPECT_EQ(std::memcmp(&cold[1], &warm, sizeof warm), 0);
    iop::CSimulatedReaders::InsertCard("Reader B", images[0]);
    ASSERT_EQ(C_GetTokenInfo(2, &warm), CKR_OK);
    EXPECT_EQ(std::memcmp(&cold[0], &warm, sizeof warm), 0);
}

// A card of no known format keeps its verdict while its markers stay: an
// image rewritten behind the card I/O layer's back is not seen, the next
// announced change or card event is.
TEST_F(Embedded, ACardOfNoKnownFormatKeepsItsVerdictUntilAMarkerMoves)
{
    const std::filesystem::path image = iop::testing::AddSimulatedCard(cards::Blank(), "Reader A");
    ASSERT_EQ(C_Initialize(nullptr), CKR_OK);
    CK_TOKEN_INFO info;
    EXPECT_EQ(C_GetTokenInfo(1, &info), CKR_TOKEN_NOT_RECOGNIZED);
    // Writes a known card over the image file directly, which moves neither the content marker nor
    // the count of card events.
    cardsim::CSimulatedCard::Create(image, cards::Fixed());
    // The report of an unknown format is kept like that of a token, so this answer comes from the
    // first query. Only CKR_DEVICE_ERROR would have made the slot ask again.
    EXPECT_EQ(C_GetTokenInfo(1, &info), CKR_TOKEN_NOT_RECOGNIZED);
    iop::CIOP::Connect("Reader A")->UpdateMarker(iop::mtContent);
    EXPECT_EQ(C_GetTokenInfo(1, &info), CKR_OK);
    EXPECT_EQ(Field(info.serialNumber), "5644000012345678");

    // The same in the other direction: the slot now keeps a good report, and the image under it
    // becomes unknown. Taking the card out and putting it back moves the card events, so the next
    // query reads the new content.
    cardsim::CSimulatedCard::Create(image, cards::Blank());
    iop::CSimulatedReaders::RemoveCard("Reader A");
    iop::CSimulatedReaders::InsertCard("Reader A");
    EXPECT_EQ(C_GetTokenInfo(1, &info), CKR_TOKEN_NOT_RECOGNIZED);
}

} // namespace
