// The fixed file-system card format on the simulated card of its layout.
#include "Causes.h"
#include "FileSystemCards.h"

#include "cci/CardLock.h"
#include "cci/FileCard.h"
#include "cci/FileObjects.h"

#include "cardsim/AppletCards.h"
#include "cardsim/SimulatedCard.h"
#include "iop/testing/SimulatedCard.h"
#include "scu/OsException.h"
#include "win/errors.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <random>

namespace {

using cci::CFileCardFile;
using fscards::Secure;
using fscards::StatusOf;
using iop::testing::kReader;

// Certificate store; the tests below rely on its being 1744 bytes long, as the erase check shows,
// and the container store being 300.
constexpr const char* kCertificateStore = "3F00/0015";
constexpr const char* kContainerStore = "3F00/3F11/0015";

// Runs the action and returns the cause of the scu::OsException it throws. Other exception types
// pass through to the test. When nothing is thrown the test is marked failed and 0 comes back, so
// a comparison with a real error code fails as well.
unsigned long OsCodeOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const scu::OsException& e) {
        return e.Cause();
    }
    ADD_FAILURE() << "no system exception";
    return 0;
}

// A code as scu::OsException keeps it.
template <class Code>
unsigned long OsCode(Code code)
{
    // Going through 32 bits keeps a negative code from being sign-extended where unsigned long has
    // 64 bits: 0x80090016 must not become 0xFFFFFFFF80090016.
    return static_cast<std::uint32_t>(code);
}

// Byte i is seed * 31 + i * 7 modulo 256, so Pattern(3, 1) is 31, 38, 45. As 31 is odd, two seeds
// less than 256 apart differ at every position, and a value mixed up with another shows at once.
scu::Blob Pattern(std::size_t length, unsigned seed)
{
    scu::Blob bytes(length, 0);
    for (std::size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<unsigned char>(seed * 31 + i * 7);
    return bytes;
}

// Gives each test its own fixed-layout card. Tests act through a connection but check the result
// through Image and Content, which load the card's image anew on each call and so see what was
// really stored, not what the library remembers.
class FileCardTest : public ::testing::Test {
protected:
    void SetUp() override { m_image = iop::testing::AddSimulatedCard(fscards::FixedCard()); }

    cci::CCardHandle Connect() { return cci::CCardHandle(kReader); }
    // Throws std::bad_cast when the card was recognised as some other format, which ends the test.
    cci::CFileCard& File(const cci::CCardHandle& card) { return dynamic_cast<cci::CFileCard&>(*card); }
    void Login(const cci::CCardHandle& card) { card->Pin(0)->Verify(Secure("1234")); }
    cardsim::CFileSystemCard Image() { return fscards::LoadCard(m_image); }
    scu::Blob Content(const char* path)
    {
        cardsim::Bytes bytes = Image().Content(path);
        return scu::Blob(bytes.begin(), bytes.end());
    }
    // Loads the card, applies the change and stores the whole card again. Use it before Connect,
    // because the loaded copy knows nothing of what happens on the card between load and save.
    void Rewrite(const std::function<void(cardsim::CFileSystemCard&)>& change)
    {
        cardsim::CFileSystemCard card = Image();
        change(card);
        fscards::SaveCard(m_image, card);
    }

    std::filesystem::path m_image;
};

// Each round builds a card with four of the five files, all of equal size, so the missing one is
// the only reason for the refusal. The complete card at the end is the counter-check.
TEST_F(FileCardTest, RecognisedOnlyWhenAllFiveFilesSelect)
{
    const char* files[] = {"3F00/0000", "3F00/0005", "3F00/0015", "3F00/3F11/0012", "3F00/3F11/0015"};
    // The names are compared as pointers further down, which works because both loops walk the
    // same array.
    for (const char* missing : files) {
        SCOPED_TRACE(missing);
        cardsim::CFileSystemCard card;
        card.AddDf("3F00/3F11");
        for (const char* file : files)
            if (file != missing)
                card.AddEf(file, 32);
        iop::testing::AddSimulatedCard(card);
        EXPECT_EQ(cci::ccNoCardFormat, CauseOf([&] { Connect(); }));
    }
    iop::testing::AddSimulatedCard(fscards::FixedCard());
    cci::CCardHandle card = Connect();
    ASSERT_NE(nullptr, dynamic_cast<cci::CFileCard*>(card.get()));
    // A recognised card need not hold a container: the fresh layout has none.
    EXPECT_FALSE(card->DefaultContainer());
    EXPECT_TRUE(card->ContainerList().empty());
}

TEST_F(FileCardTest, ANameFileReadingUserStandsForTheContainer)
{
    // The zero ends the name and is not part of it. The file has to be in place before the
    // connection is made.
    Rewrite([](cardsim::CFileSystemCard& card) { card.SetContent("3F00/0005", {'U', 'S', 'E', 'R', 0}); });
    cci::CCardHandle card = Connect();
    cci::CContainerHandle container = card->DefaultContainer();
    ASSERT_TRUE(container);
    EXPECT_EQ("USER", container->Name());
}

// Only index 3 has slots, and it has two. They hold keys made elsewhere: the private key operation
// is supported, while generating a key on the card is not, neither for an index nor for the card
// as a whole.
TEST_F(FileCardTest, CapabilitiesAreThoseOfTwo1024BitKeys)
{
    cci::CCardHandle card = Connect();
    for (int index = 1; index <= 4; ++index) {
        SCOPED_TRACE(index);
        EXPECT_EQ(index == 3 ? 2u : 0u, card->KeySlotCount(index));
        EXPECT_EQ(index == 3, card->IsKeyOperationSupported(index, cci::coRsaPrivateKey));
        EXPECT_FALSE(card->IsKeyOperationSupported(index, cci::coRsaKeyGeneration));
    }
    EXPECT_TRUE(card->IsOperationSupported(cci::coRsaPrivateKey));
    EXPECT_FALSE(card->IsOperationSupported(cci::coRsaKeyGeneration));
    EXPECT_TRUE(card->IsOperationSupported(cci::coRandom));
    EXPECT_FALSE(card->IsOperationSupported(cci::coSecretKeys));
    // An operation code of 5 is an error, not merely an unsupported operation answered with false.
    EXPECT_EQ(cci::ccInvalidArgument, CauseOf([&] { card->IsOperationSupported(5); }));
    EXPECT_EQ(cci::ccNotSupported, CauseOf([&] { card->Label(); }));
    EXPECT_EQ(cci::ccNotSupported, CauseOf([&] { card->FreeSpace(1); }));
    EXPECT_EQ(16u, card->GenerateRandom(16).size());
}

// The store file as a plain model: the chain of entries in order.
class StoreModel {
public:
    // One entry is a 24-byte header followed by the bytes of its two values. The header holds the
    // entry size (2 bytes), the name (10) and for each value a check word and a length (6 each): 2
    // + 10 + 2 * 6 = 24. With values of 40 and 0 bytes the entry takes 64.
    struct Entry {
        std::string Name;
        std::array<CFileCardFile::Value, 2> Values;
        std::size_t Size() const { return 24 + Values[0].Bytes.size() + Values[1].Bytes.size(); }
    };

    explicit StoreModel(std::size_t fileSize) : m_fileSize(fileSize) {}

    // The pointer leads into m_chain, so it is good only until the next Create, Delete or Write.
    // Null means that there is no such entry.
    Entry* Find(const std::string& name)
    {
        for (Entry& entry : m_chain)
            if (entry.Name == name)
                return &entry;
        return nullptr;
    }
    // Offset just past the last entry, which is where a new entry starts and where the terminator
    // goes.
    std::size_t End() const
    {
        std::size_t end = 0;
        for (const Entry& entry : m_chain)
            end += entry.Size();
        return end;
    }
    // Adds an entry with two empty values at the end. The name must not be in the chain yet; the
    // caller checks that.
    bool Create(const std::string& name)
    {
        // Only the header needs room, not the terminator: at offset 1720 of 1744 a new entry still
        // fits exactly.
        if (End() + 24 > m_fileSize)
            return false;
        m_chain.push_back({name, {}});
        return true;
    }
    // The distance from data() turns Find's pointer into an index. The entry must exist, since a
    // null pointer has no place in the vector.
    void Delete(const std::string& name) { m_chain.erase(m_chain.begin() + (Find(name) - m_chain.data())); }
    // Moves the entry to the end; false when the new value does not fit.
    bool Write(const std::string& name, int index, const CFileCardFile::Value& value)
    {
        // A copy, because Delete removes the element that Find points to.
        Entry entry = *Find(name);
        Delete(name);
        // The entry is already out of the chain, so its old bytes count as free, and only the
        // value that stays is added to the new one. With 1000 bytes of other entries and 100 in
        // the value that stays, a new value of 620 bytes just fits: 1000 + 24 + 100 + 620 = 1744.
        bool fits = End() + 24 + entry.Values[1 - index].Bytes.size() + value.Bytes.size() <= m_fileSize;
        if (fits)
            entry.Values[index] = value;
        // The entry goes back even when the value did not fit, then with its old values. A refused
        // write therefore still changes the order of the chain, and the card is held to the same
        // order.
        m_chain.push_back(entry);
        return fits;
    }
    // The chain as the file must hold it, with its terminator when it fits.
    scu::Blob Bytes() const
    {
        scu::Blob bytes;
        for (const Entry& entry : m_chain) {
            scu::Blob header(24, 0);
            // Numbers are stored low byte first: a size of 296 (0x0128) becomes 0x28, 0x01.
            header[0] = static_cast<unsigned char>(entry.Size());
            header[1] = static_cast<unsigned char>(entry.Size() >> 8);
            // The name has bytes 2 to 11, zero-padded by the header's initial fill. Ten characters
            // fill the field completely, with no terminator before the check word at 12.
            std::copy(entry.Name.begin(), entry.Name.end(), header.begin() + 2);
            for (int i = 0; i < 2; ++i) {
                const CFileCardFile::Value& value = entry.Values[i];
                // Value 0 has its check word at 12 and its length at 16, value 1 at 18 and 22.
                for (int b = 0; b < 4; ++b)
                    header[12 + 6 * i + b] = static_cast<unsigned char>(value.CheckWord >> (8 * b));
                header[16 + 6 * i] = static_cast<unsigned char>(value.Bytes.size());
                header[17 + 6 * i] = static_cast<unsigned char>(value.Bytes.size() >> 8);
            }
            bytes += header + entry.Values[0].Bytes + entry.Values[1].Bytes;
        }
        // An entry size of zero ends the chain. With fewer than two bytes left there is no room
        // for it, and the end of the file ends the chain instead.
        if (bytes.size() + 2 <= m_fileSize)
            bytes.append(2, 0);
        return bytes;
    }

private:
    // Must equal the size of the store file on the card, or model and card disagree on what fits.
    std::size_t m_fileSize;
    // In file order, which is part of what gets compared.
    std::vector<Entry> m_chain;
};

// Random steps go to the card and to the model alike. The model says beforehand whether a step
// must succeed, and afterwards the file must match it byte for byte. The seeds are fixed and
// std::mt19937 yields the same numbers on every platform, so a failing step named by the trace can
// be repeated.
TEST_F(FileCardTest, EntryStoreStaysEqualToAPlainModel)
{
    cci::CCardHandle card = Connect();
    Login(card);
    // TEN_CHARS_ uses the whole name field, A nearly none of it.
    const std::string names[] = {"CERT", "A", "KEYS", "TEN_CHARS_"};
    for (unsigned seed : {1u, 2u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        // Both seeds start from an empty store, matching the new model.
        card->Erase();
        StoreModel model(1744);
        std::mt19937 random(seed);
        for (int step = 0; step < 40; ++step) {
            const std::string& name = names[random() % std::size(names)];
            // Kinds 2 and 3 both write, so about half of the steps are writes and the store runs
            // full now and then.
            unsigned kind = random() % 4;
            SCOPED_TRACE("step " + std::to_string(step) + " kind " + std::to_string(kind) + " " + name);
            bool exists = model.Find(name) != nullptr;
            if (kind == 0) {
                int mode = static_cast<int>(random() % 2);
                auto open = [&] { CFileCardFile(File(card), name, mode); };
                // Either mode makes an entry that is missing; omCreate alone refuses one that
                // exists. The order of the conditions matters, since model.Create changes the
                // model and may run only when the entry is missing.
                if (exists && mode == CFileCardFile::omCreate)
                    EXPECT_EQ(cci::ccDirectoryFull, CauseOf(open));
                else if (!exists && !model.Create(name))
                    EXPECT_EQ(cci::ccCardFull, CauseOf(open));
                else
                    open();
            } else if (kind == 1) {
                // omNoCheck allows a handle on an entry that does not exist, so that the error
                // comes from Delete and not from opening.
                CFileCardFile file(File(card), name, CFileCardFile::omNoCheck);
                if (exists) {
                    file.Delete();
                    model.Delete(name);
                } else {
                    EXPECT_EQ(OsCode(NTE_BAD_KEYSET), OsCodeOf([&] { file.Delete(); }));
                }
            } else {
                // Index 2 names no value of its own. With both values filled it is refused with
                // ccBadValue; otherwise the test resolves it to the first empty value.
                int index = static_cast<int>(random() % 3);
                // Braces fix the evaluation order from left to right, so the length is drawn
                // before the check word and the sequence stays repeatable. The check word is
                // arbitrary: at this level it is stored and returned, not compared with the bytes.
                CFileCardFile::Value value{Pattern(random() % 400, step), static_cast<std::uint32_t>(random())};
                CFileCardFile file(File(card), name, CFileCardFile::omNoCheck);
                auto write = [&] { file.WriteValue(index, value.Bytes, value.CheckWord); };
                if (!exists) {
                    EXPECT_EQ(cci::ccInvalidArgument, CauseOf(write));
                    continue;
                }
                // The reference ends with model.Write, which takes the entry out and appends it
                // again, so everything needed from it is read before that.
                StoreModel::Entry& entry = *model.Find(name);
                if (index == 2 && !entry.Values[0].Bytes.empty() && !entry.Values[1].Bytes.empty()) {
                    EXPECT_EQ(cci::ccBadValue, CauseOf(write));
                    continue;
                }
                // The write lambda holds index by reference and therefore passes on the value
                // resolved here.
                if (index == 2)
                    index = entry.Values[0].Bytes.empty() ? 0 : 1;
                // The model goes first and decides whether the card has to accept the value or
                // report ccCardFull.
                if (model.Write(name, index, value))
                    write();
                else
                    EXPECT_EQ(cci::ccCardFull, CauseOf(write));
            }
            // Only the chain and its terminator are compared. What lies behind them may be left
            // over from longer chains and has no meaning.
            scu::Blob expected = model.Bytes();
            ASSERT_EQ(scu::AsHexString(expected),
                      scu::AsHexString(Content(kCertificateStore).substr(0, expected.size())));
            // Reads the value back through the library too, which checks its way of walking the
            // chain apart from the raw bytes.
            std::optional<CFileCardFile::Value> value =
                CFileCardFile(File(card), name, CFileCardFile::omNoCheck).ReadValue(1);
            StoreModel::Entry* entry = model.Find(name);
            // A missing entry gives no value at all, whereas an existing entry with nothing in it
            // gives an empty one.
            ASSERT_EQ(entry != nullptr, value.has_value());
            if (entry) {
                EXPECT_EQ(entry->Values[1].Bytes, value->Bytes);
                EXPECT_EQ(entry->Values[1].CheckWord, value->CheckWord);
            }
        }
    }
}

TEST_F(FileCardTest, AnEntryFillsTheLast24BytesWithoutTerminator)
{
    cci::CCardHandle card = Connect();
    Login(card);
    CFileCardFile first(File(card), "A", CFileCardFile::omCreate);
    // A then takes 24 + 1696 = 1720 bytes, which leaves exactly one header's worth of space for B.
    first.WriteValue(0, Pattern(1744 - 48, 1), 7);
    CFileCardFile(File(card), "B", CFileCardFile::omCreate);
    scu::Blob tail = Content(kCertificateStore).substr(1744 - 24);
    // B's size of 24, low byte first, then its name: the header sits in the last 24 bytes and
    // nothing follows.
    EXPECT_EQ(scu::AsHexString(scu::Blob{24, 0, 'B', 0}), scu::AsHexString(tail.substr(0, 4)));
    EXPECT_EQ(cci::ccCardFull, CauseOf([&] { CFileCardFile(File(card), "C", CFileCardFile::omCreate); }));
    // A single byte more would need 24 for B plus 1721 for A, which is 1745 of 1744. A's first
    // value must survive the refusal.
    EXPECT_EQ(cci::ccCardFull, CauseOf([&] { first.WriteValue(1, Pattern(1, 2), 0); }));
    EXPECT_EQ(Pattern(1744 - 48, 1), first.ReadValue(0)->Bytes);

    card->Erase();
    // Erasing overwrites both store files in full with zeros; it does more than put a terminator
    // at the front.
    EXPECT_EQ(scu::Blob(1744, 0), Content(kCertificateStore));
    EXPECT_EQ(scu::Blob(300, 0), Content(kContainerStore));
    EXPECT_FALSE(CFileCardFile(File(card), "A", CFileCardFile::omNoCheck).Exists());
}

// An entry is written with its size field last. If that write fails, the field still reads zero
// and ends the chain there, so a half-written entry is never taken for a real one. The price is
// that the entry is lost.
TEST_F(FileCardTest, AFailedSecondWriteEndsTheChainAtTheEntry)
{
    cci::CCardHandle card = Connect();
    Login(card);
    CFileCardFile first(File(card), "A", CFileCardFile::omCreate);
    first.WriteValue(0, Pattern(40, 1), 1);
    CFileCardFile last(File(card), "B", CFileCardFile::omCreate);
    // The entry's bytes go through, the size field after them fails.
    cardsim::InjectFault(m_image, {0xD6, cardsim::Fault::fkTruncate, 2});
    // Faults are used up in order, one by each write command (0xD6). The status of the second must
    // reach the caller unchanged.
    cardsim::InjectFault(m_image, {0xD6, cardsim::Fault::fkStatus, 0x6581});
    EXPECT_EQ(0x6581, StatusOf([&] { last.WriteValue(0, Pattern(20, 2), 2); }));

    EXPECT_FALSE(last.Exists());
    EXPECT_EQ(Pattern(40, 1), first.ReadValue(0)->Bytes);
    scu::Blob store = Content(kCertificateStore);
    // A takes 24 + 40 = 64 bytes, so bytes 64 and 65 are the size field of what follows. Both have
    // to be zero.
    EXPECT_EQ(0, store[64] | store[65]) << "the chain ends where B began";
    // omCreate would refuse an entry that still existed, so this also shows that the name and the
    // space are free again.
    CFileCardFile again(File(card), "B", CFileCardFile::omCreate);
    again.WriteValue(0, Pattern(20, 3), 3);
    EXPECT_EQ(Pattern(20, 3), again.ReadValue(0)->Bytes);
}

// The format has room for one container. It is made and listed under 1, and 2 is refused; a second
// one reports ccDirectoryFull.
TEST_F(FileCardTest, ContainerIsMadeRenamedAndDeleted)
{
    cci::CCardHandle card = Connect();
    Login(card);
    EXPECT_EQ(cci::ccInvalidArgument, CauseOf([&] { cci::CContainerHandle(card, 2); }));
    cci::CContainerHandle container(card, 1);
    EXPECT_EQ(cci::ccDirectoryFull, CauseOf([&] { cci::CContainerHandle(card, 1); }));
    EXPECT_TRUE(card->Containers(2).empty());
    ASSERT_EQ(1u, card->Containers(1).size());

    // 32 characters are the longest name; one more is refused with ERROR_INVALID_PARAMETER.
    const std::string full(32, 'n');
    container->SetName(full);
    EXPECT_EQ(OsCode(ERROR_INVALID_PARAMETER),
              OsCodeOf([&] { container->SetName(full + "x"); }));
    // A shorter name in between makes the last SetName a real change, which has to overwrite what
    // the short name left behind.
    container->SetName("short");
    container->SetName(full);
    // A second connection reads the name from the card and not from the container object that set
    // it.
    EXPECT_EQ(full, Connect()->DefaultContainer()->Name()) << "read back whole, without a terminator";

    container->Delete();
    EXPECT_FALSE(card->DefaultContainer());
    EXPECT_EQ(OsCode(NTE_BAD_KEYSET), OsCodeOf([&] { container->DoDelete(); }));
}

// With a name file of length zero a container can still be made, but its name stays empty and
// setting one fails.
TEST_F(FileCardTest, AnEmptyNameFileTakesNoName)
{
    cardsim::CFileSystemCard layout;
    layout.AddDf("3F00/3F11");
    for (const char* file : {"3F00/0000", "3F00/0015", "3F00/3F11/0012", "3F00/3F11/0015"})
        layout.AddEf(file, 64);
    layout.AddEf("3F00/0005", 0);
    iop::testing::AddSimulatedCard(layout);
    cci::CCardHandle card = Connect();
    cci::CContainerHandle container(card, 1);
    EXPECT_EQ("", container->Name());
    EXPECT_EQ(OsCode(NTE_FAIL), OsCodeOf([&] { container->SetName("name"); }));
}

// A container with both key pairs filled: keys of 1024 bits and a
// certificate-like value each.
class FileCardKeysTest : public FileCardTest {
protected:
    // Fills the card over a connection that ends with this method. Each test then connects for
    // itself and has to find everything on the card.
    void SetUp() override
    {
        FileCardTest::SetUp();
        for (int index : {0, 1}) {
            m_keys[index] = fscards::MakeTestKey(1024, "key" + std::to_string(index));
            // 600 bytes for pair 0 and 700 for pair 1, from different seeds, so that swapped
            // certificates would show.
            m_certificates[index] = Pattern(600 + 100 * static_cast<std::size_t>(index), index + 5);
        }
        cci::CCardHandle card = Connect();
        Login(card);
        cci::CContainerHandle container(card, 1);
        for (int index : {0, 1})
            Fill(card, container->KeyPair(index), index);
    }

    // Gives each object its value first and then hands it to the pair. Public keys and
    // certificates are made under 1 and private keys under 2, and the tests look them up under the
    // same numbers.
    void Fill(const cci::CCardHandle& card, const cci::CKeyPairHandle& pair, int index)
    {
        cci::CPublicKeyHandle publicKey(card, 1);
        publicKey->SetKeyValue(m_keys[index].Public);
        pair->SetPublicKey(publicKey);
        cci::CPrivateKeyHandle privateKey(card, 2);
        privateKey->SetKeyValue(m_keys[index].Private);
        pair->SetPrivateKey(privateKey);
        cci::CCertificateHandle certificate(card, 1);
        dynamic_cast<cci::CCompressedValue&>(*certificate).SetValue(m_certificates[index]);
        pair->SetCertificate(certificate);
    }

    ::testing::AssertionResult SignsVerifiably(const cci::CPrivateKeyHandle& key, int index)
    {
        // The key works low byte first and OpenSSL high byte first, so the input is reversed on
        // the way in and the signature on the way out. An error from the card leaves as an
        // exception, which callers catch with StatusOf.
        scu::Blob info = fscards::DigestInfo("message " + std::to_string(index));
        scu::Blob signature = key->DoSign(scu::Reversed(info));
        return fscards::OpensslVerifies(m_keys[index], info, scu::Reversed(signature));
    }

    scu::Blob CertificateValue(const cci::CCertificateHandle& certificate)
    {
        return dynamic_cast<cci::CCompressedValue&>(*certificate).Value();
    }

    // Indexed by key pair, as the values of a store entry are.
    fscards::TestKey m_keys[2];
    scu::Blob m_certificates[2];
};

TEST_F(FileCardKeysTest, KeysAndCertificatesSurviveAReconnectAndSign)
{
    cci::CCardHandle card = Connect();
    Login(card);
    cci::CContainerHandle container = card->DefaultContainer();
    ASSERT_TRUE(container);
    for (int index : {0, 1}) {
        SCOPED_TRACE(index);
        cci::CKeyPairHandle pair = container->KeyPair(index);
        ASSERT_TRUE(pair->PublicKey() && pair->PrivateKey() && pair->Certificate());
        cci::CRsaPublicKeyValue value = pair->PublicKey()->KeyValue();
        EXPECT_EQ(m_keys[index].Public.Modulus, value.Modulus);
        // 65537 with the low byte first, filled up to four bytes.
        EXPECT_EQ((scu::Blob{1, 0, 1, 0}), value.PublicExponent);
        EXPECT_EQ(m_certificates[index], CertificateValue(pair->Certificate()));
        EXPECT_TRUE(SignsVerifiably(pair->PrivateKey(), index));
        EXPECT_EQ(2, pair->PrivateKey()->StorageClass());
    }
    EXPECT_EQ(2u, card->Certificates(1).size());
    EXPECT_EQ(2u, card->PrivateKeys(2).size());
    // Private keys are listed under 2 alone.
    EXPECT_TRUE(card->PrivateKeys(1).empty());
    EXPECT_EQ(2u, card->PublicKeys(1).size());
    EXPECT_EQ(scu::AsHexString(scu::Blob{0x01, 0x43, 0x01}),
              scu::AsHexString(Content("3F00/3F11/0012").substr(0, 3)))
        << "key 1 writes the header of record 0";
}

// The CRC is computed by Python, independently of the library, over the bytes as stored and not
// over the certificate handed in. No PIN is needed to read them.
TEST_F(FileCardKeysTest, CheckWordsAreTheCrc32OfTheStoredBytes)
{
    cci::CCardHandle card = Connect();
    for (int index : {0, 1}) {
        auto stored = CFileCardFile(File(card), "CERT", CFileCardFile::omExisting).ReadValue(index);
        ASSERT_TRUE(stored);
        EXPECT_EQ(fscards::PythonCrc32(stored->Bytes), stored->CheckWord);
    }
}

TEST_F(FileCardKeysTest, AnAlteredCertificateIsCorruptUnlessItsCheckWordIsZero)
{
    cci::CCardHandle card = Connect();
    Login(card);
    CFileCardFile file(File(card), "CERT", CFileCardFile::omExisting);
    scu::Blob stored = file.ReadValue(1)->Bytes;
    // Value 1 keeps its bytes but loses its check word. Zero has to mean unchecked here, or the
    // certificate could not be read below.
    file.WriteValue(1, stored, 0);
    stored[stored.size() / 2] ^= 0x01;
    // Value 0 gets the altered bytes together with its own old check word, which is read before
    // the write replaces it. The two no longer belong together.
    file.WriteValue(0, stored, file.ReadValue(0)->CheckWord);

    // A new connection makes sure that the certificates come from the altered store.
    cci::CCardHandle again = Connect();
    cci::CContainerHandle container = again->DefaultContainer();
    EXPECT_EQ(cci::ccObjectCorrupt, CauseOf([&] { CertificateValue(container->KeyPair(0)->Certificate()); }));
    EXPECT_EQ(m_certificates[1], CertificateValue(container->KeyPair(1)->Certificate()));
}

// Deleting overwrites key material with zeros and does not remove the entry. The pair at hand
// loses its key at once, but a pair read anew from the card finds values of the old length and
// shows both keys again. What counts is that the card refuses to sign with the deleted one.
TEST_F(FileCardKeysTest, ADeletedPrivateKeyCanNoLongerSign)
{
    cci::CCardHandle card = Connect();
    Login(card);
    cci::CKeyPairHandle pair = card->DefaultContainer()->KeyPair(0);
    // This handle outlives the deletion, so it can be used to try the key afterwards.
    cci::CPrivateKeyHandle privateKey = pair->PrivateKey();
    ASSERT_TRUE(SignsVerifiably(privateKey, 0));
    privateKey->Delete();
    EXPECT_FALSE(pair->PrivateKey());
    EXPECT_NE(0, StatusOf([&] { SignsVerifiably(privateKey, 0); })) << "the card refuses the key of zeros";

    pair->PublicKey()->Delete();
    EXPECT_FALSE(pair->PublicKey());
    // 128 zero bytes stand where the 1024-bit modulus was: the value keeps its length.
    EXPECT_EQ(scu::Blob(128, 0), CFileCardFile(File(card), "USER", CFileCardFile::omExisting).ReadValue(0)->Bytes);
    // Without this the pair would be answered from memory, still without its keys.
    card->ClearCache();
    cci::CKeyPairHandle fresh = card->DefaultContainer()->KeyPair(0);
    EXPECT_TRUE(fresh->PublicKey());
    ASSERT_TRUE(fresh->PrivateKey());
    EXPECT_NE(0, StatusOf([&] { SignsVerifiably(fresh->PrivateKey(), 0); }));
    // Deleting the keys of pair 0 must leave pair 1 working.
    EXPECT_TRUE(SignsVerifiably(card->DefaultContainer()->KeyPair(1)->PrivateKey(), 1));
}

TEST_F(FileCardKeysTest, ANewValueReplacesAPublicKeyReadBefore)
{
    cci::CCardHandle card = Connect();
    Login(card);
    cci::CPublicKeyHandle key = card->DefaultContainer()->KeyPair(0)->PublicKey();
    // This first read matters: it lets the key object remember the old value, which SetKeyValue
    // must then replace.
    ASSERT_EQ(m_keys[0].Public.Modulus, key->KeyValue().Modulus);
    key->SetKeyValue(m_keys[1].Public);
    EXPECT_EQ(m_keys[1].Public.Modulus, key->KeyValue().Modulus);
    // Checks the card as well as the object, through a connection that never saw the old key.
    EXPECT_EQ(m_keys[1].Public.Modulus, Connect()->DefaultContainer()->KeyPair(0)->PublicKey()->KeyValue().Modulus);
}

TEST_F(FileCardTest, APublicKeyAtIndexOneLeavesValueZeroEmpty)
{
    cci::CCardHandle card = Connect();
    Login(card);
    cci::CContainerHandle container(card, 1);
    cci::CPublicKeyHandle key(card, 1);
    key->SetKeyValue(fscards::MakeTestKey(1024, "one").Public);
    container->KeyPair(1)->SetPublicKey(key);
    // Writing value 1 creates the whole entry. Value 0 is then present with length zero, which is
    // not the same as a missing entry.
    auto zero = CFileCardFile(File(card), "USER", CFileCardFile::omExisting).ReadValue(0);
    ASSERT_TRUE(zero);
    EXPECT_TRUE(zero->Bytes.empty());
    EXPECT_FALSE(container->KeyPair(0)->PrivateKey());
    // No private key was ever set. The pair reports one as soon as its public value is filled, and
    // none while that value is empty, as for pair 0.
    EXPECT_TRUE(container->KeyPair(1)->PrivateKey());
}

TEST_F(FileCardTest, PinsVerifyChangeAndUnblockWithTheirRetryCounters)
{
    fscards::RunPinRoad(kReader, m_image);
}

TEST_F(FileCardTest, PinArgumentsOutsideTheFormatAreRefused)
{
    cci::CCardHandle card = Connect();
    EXPECT_EQ(cci::ccBadIndex, CauseOf([&] { card->Pin(1); }));
    // Nine characters are too many; eight are accepted elsewhere in these tests.
    EXPECT_EQ(cci::ccTooLong, CauseOf([&] { card->Pin(0)->Verify(Secure("123456789")); }));
    for (int type : {0, 2}) {
        EXPECT_EQ(cci::ccInvalidArgument, CauseOf([&] { card->Pin(type)->Set(Secure("1234"), 0); }));
        EXPECT_EQ(cci::ccInvalidArgument, CauseOf([&] { card->Pin(type)->Reset(); }));
    }
    cci::CPinHandle unblockPin = card->Pin(2);
    // The unblocking PIN has no further PIN behind it that could unblock it.
    EXPECT_EQ(cci::ccPinOperationUnavailable, CauseOf([&] { unblockPin->Unblock(Secure("1"), Secure("2")); }));
    EXPECT_EQ(cci::ccPinOperationUnavailable, CauseOf([&] { unblockPin->UnblockPolicy(); }));
    EXPECT_EQ(cci::ccPinOperationUnavailable, CauseOf([&] { unblockPin->SetUnblockPin(Secure("1")); }));
    // Repeated calls give the same object, so state kept in a PIN is shared by its users.
    EXPECT_EQ(card->Pin(0).get(), card->Pin(0).get());
}

// Three policies are compared: the user PIN's, that of its unblocking PIN, and the latter asked
// for directly. Only the first can be unblocked, and that alone decides which flags and which
// unblock limit are expected.
TEST_F(FileCardTest, PinPoliciesAreFixedAndReadOnly)
{
    cci::CCardHandle card = Connect();
    struct Case {
        cci::CPinPolicyHandle policy;
        bool unblockable;
    } cases[] = {{card->Pin(0)->Policy(), true}, {card->Pin(0)->UnblockPolicy(), false}, {card->Pin(2)->Policy(), false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.unblockable);
        const cci::CPinPolicy& policy = *c.policy;
        EXPECT_EQ(c.unblockable ? 3 : 1, policy.Flags());
        EXPECT_TRUE(policy.ChangeAllowed());
        EXPECT_EQ(cci::kPinNotStated, policy.MaxTries());
        EXPECT_EQ(c.unblockable ? cci::kPinUnlimited : 0u, policy.UnblockLimit());
        EXPECT_EQ(0u, policy.MinLength());
        EXPECT_EQ(card->Properties().MaxPinLength(), policy.MaxLength());
        EXPECT_EQ(static_cast<std::uint32_t>(cci::pcAll), policy.AllowedClasses());
        EXPECT_TRUE(policy.ClassRequirements().empty());
        // The setter itself refuses, so no changed value can linger in the object until Write.
        EXPECT_EQ(cci::ccReadOnly, CauseOf([&] { c.policy->SetMinLength(4); }));
        EXPECT_EQ(cci::ccReadOnly, CauseOf([&] { c.policy->Write(); }));
    }
    EXPECT_EQ(card->Pin(0)->Policy().get(), card->Pin(0)->Policy().get());
}

// A change or unblock to an empty PIN is refused before it reaches the card:
// a fresh connection still takes the PINs the card had.
TEST(EmptyNewPin, IsRefusedAndTheCardKeepsItsPins)
{
    // The cards are added by functions, since each must be in the reader only while its own round
    // runs.
    const struct {
        const char* name;
        std::function<void()> add;
    } cards[] = {
        {"fixed file system", [] { iop::testing::AddSimulatedCard(fscards::FixedCard()); }},
        {"file-system edge", [] { iop::testing::AddSimulatedCard(fscards::NativeCard()); }},
        {"applet edge", [] { iop::testing::AddSimulatedCard(cardsim::PersonalisedAppletCard(0x0101)); }},
    };
    const scu::SecureBytes empty;
    for (const auto& kind : cards) {
        SCOPED_TRACE(kind.name);
        kind.add();
        {
            // The inner scope ends this connection before the next one opens, so nothing it
            // remembers about the PINs can help the check below.
            cci::CCardHandle card(kReader);
            EXPECT_EQ(CauseOf([&] { card->Pin(0)->Change(Secure("1234"), empty); }), cci::ccTooShort);
            EXPECT_EQ(CauseOf([&] { card->Pin(0)->Unblock(Secure("87654321"), empty); }), cci::ccTooShort);
            EXPECT_EQ(CauseOf([&] { card->Pin(2)->Change(Secure("87654321"), empty); }), cci::ccTooShort);
        }
        // Had an empty PIN reached the card, the old one would no longer verify here.
        cci::CCardHandle fresh(kReader);
        EXPECT_NO_THROW(fresh->Pin(0)->Verify(Secure("1234")));
        EXPECT_NO_THROW(fresh->Pin(2)->Verify(Secure("87654321")));
    }
}

} // namespace
