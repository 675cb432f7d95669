// The ISO 7816-15 card format on the simulated application card, whose
// directory files openssl wrote: recognition, storage classes, the objects
// and their values, PINs with their flags, secure messaging and damaged
// directory files.
#include "CiaCards.h"
#include "Causes.h"

#include "cci/CardLock.h"
#include "cci/CiaCard.h"
#include "cci/CiaObjects.h"
#include "cci/CiaPin.h"
#include "cci/DataObject.h"
#include "cci/EdgeHelpers.h"

#include "cardsim/SimulatedCard.h"
#include "iop/IOP.h"
#include "iop/Marker.h"
#include "iop/testing/SimulatedCard.h"
#include "iso/Errors.h"
#include "testing/root.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

namespace {

using ciacards::Bytes;
using ciacards::CCardBuilder;
using ciacards::Der;
using ciacards::Fixture;
using iop::testing::kReader;

// The iD that the fixture's certificate and private key share, by which they are joined into one
// key pair.
const scu::Blob kId = {0x45};

scu::Blob AsBlob(const Bytes& bytes) { return scu::Blob(bytes.begin(), bytes.end()); }
scu::SecureBytes Secure(const std::string& text)
{
    return scu::SecureBytes(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

// The modulus of the fixture key, most significant byte first.
scu::Blob FixtureModulus()
{
    std::ifstream values(std::string(VIDEVOV_CIO_FIXTURES) + "/values.cnf");
    // The hex digits start after the eight characters of the prefix. If the file cannot be opened
    // or has no such line, the loop ends and the result is an empty blob.
    for (std::string line; std::getline(values, line);)
        if (line.rfind("modulus=", 0) == 0)
            return scu::BlobFromHexString(line.substr(8));
    return {};
}

iso::CauseCode IsoCauseOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const iso::Exception& e) {
        return e.Cause();
    }
    // ADD_FAILURE records the failure without leaving the function, so a value still has to be
    // returned; it only serves to end the call.
    ADD_FAILURE() << "no ISO 7816 layer exception";
    return static_cast<iso::CauseCode>(-1);
}

// The file's content replaced, the rest of it zeros.
void Replace(cardsim::CIsoApplicationCard& card, const char* path, Bytes content)
{
    // The size of the file is kept, so shorter content gets zeros behind it and longer content
    // would be cut off.
    content.resize(card.Content(path).size(), 0x00);
    card.SetContent(path, content);
}

// Counts the lines of the log that carry the event. A log that does not exist counts as zero. The
// number is not relative to an earlier state, so a test relies on the log under its root starting
// without such lines.
int EventCount(const std::string& id)
{
    std::ifstream log(videvov::testing::CurrentRoot() / "eventlog" / "events.log");
    int count = 0;
    for (std::string line; std::getline(log, line);)
        count += line.find("id=" + id) != std::string::npos;
    return count;
}

// Before the action under test, the tests call Trace() once and drop the result, so that the next
// call returns just the commands of that action. Insert comes before Connect, since connecting
// already reads the card.
class CiaCardTest : public ::testing::Test, protected ciacards::CTracedReader {
protected:
    cci::CCardHandle Connect() { return cci::CCardHandle(kReader); }
};

TEST_F(CiaCardTest, ConnectRecognisesTheApplicationAndListsItsObjects)
{
    Insert(ciacards::FixtureCard(true));
    // Taken through the shared marker because the card object does not exist yet. A reset during
    // the connection would change the value and fail the comparison below.
    const iop::CMarker resets = iop::CSharedMarker(kReader).Marker(iop::mtCard);
    cci::CCardHandle card = Connect();
    ASSERT_NE(dynamic_cast<cci::CCiaCard*>(card.get()), nullptr);
    EXPECT_EQ(card->Marker(iop::mtCard), resets) << "a connection leaves the card unreset";
    EXPECT_EQ(card->Label(), "Videvov card");
    EXPECT_EQ(card->SerialNumber(), (scu::Blob{0x56, 0x44, 0x15, 0x00, 0x00, 0x00, 0x00, 0x01}));

    // The DH key is no RSA public key and, without an iD, no container.
    EXPECT_EQ(card->Certificates(1).size(), 1u);
    EXPECT_EQ(card->PrivateKeys(1).size(), 1u);
    EXPECT_EQ(card->PublicKeys(1).size(), 1u);
    // The container is listed under storage class 3 even though the certificate and keys it joins
    // are all in class 1, so a search by class must not expect them together.
    EXPECT_EQ(card->Containers(3).size(), 1u);
    for (int storageClass : {1, 2, 4})
        EXPECT_TRUE(card->Containers(storageClass).empty()) << storageClass;
    for (int storageClass : {2, 3, 4})
        EXPECT_TRUE(card->PrivateKeys(storageClass).empty()) << storageClass;
    EXPECT_TRUE(card->DataObjects(1).empty());

    cci::CContainerHandle container = card->DefaultContainer();
    ASSERT_TRUE(container);
    // The name is computed from the modulus, most significant byte first. Feeding in the reversed
    // modulus of a key value would give a different name.
    EXPECT_EQ(container->Name(), cci::MakeGuidText(FixtureModulus()));
    EXPECT_TRUE(card->IsWriteProtected());
    EXPECT_EQ(card->KeySlotCount(3), 2u);
    EXPECT_EQ(card->KeySlotCount(1), 0u);
}

TEST_F(CiaCardTest, KeyPairJoinsTheObjectsOfOneId)
{
    Insert(ciacards::FixtureCard(true));
    cci::CCardHandle card = Connect();
    // The container is found by its class, and the pair then looks up the certificate, public key
    // and private key by their common iD.
    cci::CKeyPairHandle pair = card->Containers(3).front()->ExchangeKeyPair();

    cci::CCertificateHandle certificate = pair->Certificate();
    ASSERT_TRUE(certificate);
    EXPECT_EQ(certificate->ID(), kId);
    EXPECT_EQ(certificate->Label(), "Videvov Test User");
    EXPECT_FALSE(certificate->Modifiable());
    // Read by its Path without index and length: the whole EF.
    EXPECT_EQ(dynamic_cast<cci::CCompressedValue&>(*certificate).Value(), AsBlob(Fixture("user-cert.der")));
    // The serial number is the whole DER INTEGER, with its tag 02 and length 04 in front of the
    // four value bytes.
    EXPECT_EQ(certificate->SerialNumber(), (scu::Blob{0x02, 0x04, 0x12, 0x34, 0xAB, 0xCD}));

    cci::CPublicKeyHandle publicKey = pair->PublicKey();
    ASSERT_TRUE(publicKey);
    // Key values hold the modulus with the least significant byte first, the reverse of the
    // fixture's text.
    EXPECT_EQ(publicKey->KeyValue().Modulus, scu::Reversed(FixtureModulus()));
    EXPECT_TRUE(publicKey->Verify());
    EXPECT_TRUE(publicKey->Encrypt());
    EXPECT_FALSE(publicKey->Derive());

    cci::CPrivateKeyHandle privateKey = pair->PrivateKey();
    ASSERT_TRUE(privateKey);
    EXPECT_EQ(privateKey->KeyValue().Modulus, scu::Reversed(FixtureModulus()));
    EXPECT_EQ(privateKey->ModulusLength(), 128u);
    EXPECT_TRUE(privateKey->Decrypt());
    EXPECT_TRUE(privateKey->Sign());
    EXPECT_TRUE(privateKey->Unwrap());
    EXPECT_FALSE(privateKey->SignRec());
    EXPECT_FALSE(privateKey->Readable());
    EXPECT_FALSE(privateKey->WasReadable());
    EXPECT_TRUE(privateKey->NeverExtractable());
    EXPECT_TRUE(privateKey->Local());
    // The key's entry can be read without a PIN, as its storage class 1 shows, but using the key
    // requires the user's login. The two properties are independent.
    EXPECT_EQ(privateKey->AccessType(), cci::atUserLogin);
    EXPECT_TRUE(*privateKey == *card->PrivateKeys(1).front());

    // The signature pair exists as an object but holds nothing: what shares the iD is found under
    // the exchange pair alone.
    cci::CKeyPairHandle signature = card->Containers(3).front()->SignatureKeyPair();
    EXPECT_FALSE(signature->Certificate());
    EXPECT_FALSE(signature->PrivateKey());
    EXPECT_FALSE(signature->PublicKey());
    EXPECT_TRUE(*pair == *card->Containers(3).front()->ExchangeKeyPair());
}

TEST_F(CiaCardTest, NothingCanBeChanged)
{
    Insert(ciacards::FixtureCard(true));
    cci::CCardHandle card = Connect();
    cci::CContainerHandle container = card->Containers(3).front();
    cci::CPrivateKeyHandle key = card->PrivateKeys(1).front();
    cci::CCertificateHandle certificate = card->Certificates(1).front();
    EXPECT_EQ(CauseOf([&] { card->Erase(); }), cci::ccReadOnly);
    EXPECT_EQ(CauseOf([&] { card->SetLabel("x"); }), cci::ccReadOnly);
    // This constructor would create a new certificate of storage class 1 on the card, so it is
    // refused like the setters.
    EXPECT_EQ(CauseOf([&] { cci::CCertificateHandle(card, 1); }), cci::ccReadOnly);
    EXPECT_EQ(CauseOf([&] { container->SetName("x"); }), cci::ccReadOnly);
    EXPECT_EQ(CauseOf([&] { container->Delete(); }), cci::ccReadOnly);
    EXPECT_EQ(CauseOf([&] { key->SetLabel("x"); }), cci::ccReadOnly);
    EXPECT_EQ(CauseOf([&] { certificate->SetID({1}); }), cci::ccReadOnly);
    EXPECT_EQ(CauseOf([&] { dynamic_cast<cci::CCompressedValue&>(*certificate).SetValue({1}); }),
              cci::ccReadOnly);
    // Operations the format does not offer raise ccNotSupported, which callers can tell from the
    // ccReadOnly of a refused change. PIN index 1 is a bad index here, whereas 0 and 2 are used by
    // the other tests.
    EXPECT_EQ(CauseOf([&] { key->RawOperation({1}); }), cci::ccNotSupported);
    EXPECT_EQ(CauseOf([&] { card->GenerateRandom(8); }), cci::ccNotSupported);
    EXPECT_EQ(CauseOf([&] { card->Pin(1); }), cci::ccBadIndex);
    EXPECT_EQ(CauseOf([&] { card->IsOperationSupported(9); }), cci::ccInvalidArgument);
}

TEST(CiaStorageClass, FromTheReadAndUpdateConditions)
{
    struct Case {
        unsigned char read, update;
        int storageClass;
    };
    // The read condition comes first in each row. Free reading (0x00) gives class 1 or 3 and
    // reading under 0x11 gives 2 or 4, the higher class when updating is barred. Pairs that fit no
    // class give 0, for example {0x11, 0x00}, where updating would be freer than reading.
    const Case cases[] = {
        {0x00, 0x00, 1}, {0x00, 0x11, 1}, {0x00, 0xFF, 3}, {0x00, 0x20, 3}, {0x81, 0x00, 1}, {0x90, 0x00, 0},
        {0x11, 0x11, 2}, {0x11, 0xFF, 4}, {0x11, 0x00, 0}, {0x91, 0x91, 2}, {0xD1, 0x11, 0},
        {0xFF, 0x00, 0}, {0x20, 0x11, 0},
    };
    auto fcp = [](iso::Bytes compact) {
        // The outer length is 8 plus the compact bytes: three each for tags 82 and 8A, and two for
        // the header of 8C. Three compact bytes therefore give 11.
        iso::Bytes fcp = {0x62, static_cast<unsigned char>(8 + compact.size()), 0x82, 0x01, 0x01, 0x8A, 0x01, 0x05,
                          0x8C, static_cast<unsigned char>(compact.size())};
        fcp.append(compact);
        return iso::CFileControlInfo(fcp);
    };
    for (const Case& c : cases)
        EXPECT_EQ(cci::StorageClassOf(fcp({0x03, c.update, c.read})), c.storageClass)
            << std::hex << int(c.read) << " " << int(c.update);
    // Without the UPDATE condition.
    EXPECT_EQ(cci::StorageClassOf(fcp({0x01, 0x00})), 0);
}

TEST_F(CiaCardTest, PrivateDirectoriesAreReadAfterThePin)
{
    CCardBuilder builder;
    // Directory 0 can be read and updated only after PIN verification, which makes its keys class
    // 2. Directory 4 is readable by everyone and never updated, which makes its certificate class
    // 3.
    builder.Directory(0, Fixture("prkdf.der"), cardsim::acChv1, cardsim::acChv1)
        .Directory(1, Fixture("pukdf.der"))
        .Directory(4, Fixture("cdf.der"), cardsim::acAlways, cardsim::acNever)
        .Directory(8, Fixture("aodf.der"))
        .Certificate()
        .Pins()
        .DhKey();
    Insert(builder.Card());
    cci::CCardHandle card = Connect();
    EXPECT_EQ(card->Certificates(3).size(), 1u);
    EXPECT_TRUE(card->Certificates(1).empty());
    EXPECT_FALSE(card->Certificates(3).front()->ID().empty());

    // The key's class cannot be read yet: the key pair finds it at first use.
    cci::CPrivateKeyHandle key = card->Containers(3).front()->ExchangeKeyPair()->PrivateKey();
    ASSERT_TRUE(key);
    // Listing the class needs the protected file itself, so it fails before the PIN check, while
    // the handle above could already be handed out. The failed attempt does not stop the same
    // request from succeeding later.
    EXPECT_THROW(card->PrivateKeys(2), iop::CSmartCard::Exception);
    card->Pin(0)->Verify(Secure("1234"));
    EXPECT_EQ(key->ID(), kId);
    EXPECT_EQ(card->PrivateKeys(2).size(), 1u);
}

TEST_F(CiaCardTest, PinIsPaddedToItsStoredLengthUnderSecureMessaging)
{
    Insert(ciacards::FixtureCard(true));
    cci::CCardHandle card = Connect();
    cci::CPinHandle pin = card->Pin(0);
    EXPECT_EQ(pin->Status(), 2);
    Trace();
    pin->Verify(Secure("1234"));
    std::vector<std::string> trace = Trace();
    // Every command is protected, the PIN goes enciphered.
    ASSERT_FALSE(trace.empty());
    // The class byte 0C marks a command sent under secure messaging; a plain VERIFY would start
    // with 002000.
    for (const std::string& line : trace)
        EXPECT_TRUE(line.rfind("0C", 0) == 0) << line;
    EXPECT_FALSE(Sent(trace, "002000"));

    auto& cia = dynamic_cast<cci::CCiaPin&>(*pin);
    // The PIN is filled with FF up to the stored length of eight bytes. A PIN of ten digits also
    // yields a block of eight, so the stored length bounds it in both directions.
    EXPECT_EQ(cia.Block(Secure("1234")), scu::SecureBytes({'1', '2', '3', '4', 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(cia.Block(Secure("1234567890")).size(), 8u);

    // Read from the card when first asked.
    cci::CPinPolicyHandle policy = pin->Policy();
    EXPECT_EQ(policy->AllowedClasses(), cci::pcDigit);
    EXPECT_EQ(policy->MinLength(), 4u);
    EXPECT_EQ(policy->MaxLength(), 8u);
    EXPECT_EQ(policy->UnblockLimit(), cci::kPinUnlimited);
    EXPECT_EQ(policy->MaxTries(), cci::kPinNotStated);
    EXPECT_TRUE(policy->ChangeAllowed());
    EXPECT_EQ(CauseOf([&] { policy->SetMinLength(5); }), cci::ccReadOnly);
    EXPECT_EQ(CauseOf([&] { policy->Write(); }), cci::ccReadOnly);
}

TEST_F(CiaCardTest, WithoutSecureMessagingNoPinLeavesTheHost)
{
    // The card publishes its DH key but cannot agree on one.
    Insert(ciacards::FixtureCard(false));
    cci::CCardHandle card = Connect();
    // The failed key agreement is logged once during the connection and does not stop it:
    // certificates stay readable, but PIN operations are refused.
    EXPECT_EQ(EventCount("0xC0002011"), 1);
    EXPECT_EQ(card->Certificates(1).size(), 1u);
    cci::CPinHandle pin = card->Pin(0);
    Trace();
    EXPECT_EQ(IsoCauseOf([&] { pin->Verify(Secure("1234")); }), iso::ccSecureMessagingError);
    EXPECT_EQ(IsoCauseOf([&] { pin->Change(Secure("1234"), Secure("4321")); }), iso::ccSecureMessagingError);
    // The refusal comes before any command, so neither the old nor the new PIN travels in the
    // clear.
    EXPECT_TRUE(Trace().empty());
}

TEST_F(CiaCardTest, ACardWithoutADhKeyTakesPinsInTheClear)
{
    // Directory 1 is left out, so the card announces no DH key and there is nothing to agree on.
    // That is different from a published key that fails, which blocks the PIN operations.
    CCardBuilder builder;
    builder.Directory(0, Fixture("prkdf.der")).Directory(8, Fixture("aodf.der")).Pins();
    Insert(builder.Card());
    cci::CCardHandle card = Connect();
    Trace();
    card->Pin(0)->Verify(Secure("1234"));
    // The two literals join into one command: 00 20 00 01, length 08, the ASCII digits 1234 and
    // four FF bytes. No failure is logged, since no key agreement was attempted.
    EXPECT_TRUE(Sent(Trace(), "00200001083132333" "4FFFFFFFF"));
    EXPECT_EQ(EventCount("0xC0002011"), 0);
    // No public key with its iD: the private key's value is empty.
    EXPECT_TRUE(card->PrivateKeys(1).front()->KeyValue().Modulus.empty());
    // A private key with neither a certificate nor a public key of its iD forms no container.
    EXPECT_TRUE(card->Containers(3).empty());
    EXPECT_FALSE(card->DefaultContainer());
}

// A PuKDF entry of a Diffie-Hellman key [1] with the fixture's group.
Bytes DhKeyRecord(unsigned char highByte, unsigned char lowByte, const Bytes& id)
{
    Bytes common = Der(0x30, {Der(0x0C, {{'S', 'M'}}), Der(0x03, {{0x00}})});
    // The key reference is an INTEGER of two bytes. For 128 the leading 00 is needed, because 80
    // alone would be read as a negative number. The BIT STRING has seven unused bits and sets only
    // bit 8, the derive usage.
    Bytes key = Der(0x30, {Der(0x04, {id}), Der(0x03, {{0x07, 0x00, 0x80}}), Der(0x02, {{highByte, lowByte}})});
    Bytes dh = Der(0x30, {Der(0x30, {Der(0x04, {{0x4D, 0x01}})}), Der(0x30, {Fixture("dh-params.der")})});
    return Der(0xA1, {common, key, Der(0xA1, {dh})});
}

TEST_F(CiaCardTest, DhKeyOfAReferenceAbove127OpensTheCardButNotItsPins)
{
    CCardBuilder builder;
    builder.Directory(1, DhKeyRecord(0x00, 0x80, {0x47})).Directory(8, Fixture("aodf.der")).Pins().DhKey();
    Insert(builder.Card());
    cci::CCardHandle card = Connect();
    // A DH key whose reference cannot be used is treated like a failed agreement: one event, an
    // open card and refused PINs. It does not fall back to sending PINs in the clear.
    EXPECT_EQ(EventCount("0xC0002011"), 1);
    EXPECT_EQ(IsoCauseOf([&] { card->Pin(0)->Verify(Secure("1234")); }), iso::ccSecureMessagingError);
    // Its iD makes a container, but the key is no RSA key.
    ASSERT_EQ(card->Containers(3).size(), 1u);
    EXPECT_EQ(CauseOf([&] { card->Containers(3).front()->ExchangeKeyPair(); }), cci::ccWrongObjectType);
    EXPECT_TRUE(card->DefaultContainer());
}

// PIN records of the flag table: user PIN reference 1 (authId 01, unblocked
// by 02), its unblocking PIN 81 (the file-system card's unblocking key of CHV 1).
class CiaPinFlagsTest : public CiaCardTest {
protected:
    cci::CPinHandle UserPin(std::uint32_t flags, std::uint32_t unblockFlags = cci::pfUnblockingPassword |
                                                                              cci::pfNeedsPadding)
    {
        Bytes aodf = ciacards::PasswordRecord(flags, 1, {0x01}, {0x02});
        Bytes puk = ciacards::PasswordRecord(unblockFlags, 0x81, {0x02});
        aodf.insert(aodf.end(), puk.begin(), puk.end());
        CCardBuilder builder;
        // The user PIN's record stands first, which makes it Pin(0). There is no directory with a
        // DH key, so commands go unprotected and the tests can compare their bytes.
        builder.Directory(8, aodf).Pins();
        Insert(builder.Card());
        m_card = Connect();
        cci::CPinHandle pin = m_card->Pin(0);
        Trace();
        return pin;
    }

    // The card of the latest UserPin call, kept so that tests can read its markers and reach its
    // other PINs. Each call replaces it.
    cci::CCardHandle m_card;
};

TEST_F(CiaPinFlagsTest, ChangeVerifiesThenSetsTheNewPin)
{
    cci::CPinHandle pin = UserPin(cci::pfNeedsPadding | cci::pfInitialized);
    iop::CMarker marker = m_card->Marker(iop::mtPin);
    // The file-system card knows no CHANGE REFERENCE DATA P1 01.
    EXPECT_ANY_THROW(pin->Change(Secure("1234"), Secure("5678")));
    std::vector<std::string> trace = Trace();
    // Without the exchange flag the change takes two commands: the old PIN is verified first, then
    // only the new one is sent with P1 01.
    EXPECT_TRUE(Sent(trace, "002000010831323334FFFFFFFF"));
    EXPECT_TRUE(Sent(trace, "002401010835363738FFFFFFFF"));
    // The card refused the second command, so the PIN marker must not move; it moves only after a
    // change that took effect.
    EXPECT_EQ(m_card->Marker(iop::mtPin), marker);

    EXPECT_EQ(CauseOf([&] { pin->Set(Secure("5678"), 0); }), cci::ccNotSupported);
    EXPECT_EQ(CauseOf([&] { pin->Set(Secure("5678"), 1); }), cci::ccNotSupported);
    EXPECT_EQ(CauseOf([&] { pin->Reset(); }), cci::ccNotSupported);
}

TEST_F(CiaPinFlagsTest, ExchangeRefDataSendsOldAndNewInOneCommand)
{
    cci::CPinHandle pin = UserPin(cci::pfNeedsPadding | cci::pfExchangeRefData);
    iop::CMarker marker = m_card->Marker(iop::mtPin);
    pin->Change(Secure("1234"), Secure("5678"));
    // Old and new PIN are each padded to eight bytes and sent together, hence the length byte 10,
    // which is 16.
    EXPECT_TRUE(Sent(Trace(), "002400011031323334FFFFFFFF35363738FFFFFFFF"));
    EXPECT_NE(m_card->Marker(iop::mtPin), marker);
    m_card->Pin(0)->Verify(Secure("5678"));
    // With this flag the card expects the old PIN beside the new one, and Set has no old PIN to
    // give.
    EXPECT_EQ(CauseOf([&] { pin->Set(Secure("1234"), 2); }), cci::ccKeyFunctionNotPermitted);
}

TEST_F(CiaPinFlagsTest, UnblockVerifiesTheUnblockingPinThenResetsTheCounter)
{
    cci::CPinHandle pin = UserPin(cci::pfNeedsPadding);
    EXPECT_EQ(pin->Status(), 0);
    EXPECT_ANY_THROW(pin->Verify(Secure("0000")));
    // Taken after the failed verification, so that a difference later on can only come from the
    // unblocking.
    iop::CMarker marker = m_card->Marker(iop::mtPin);
    pin->Unblock(Secure("87654321"), Secure("2468"));
    std::vector<std::string> trace = Trace();
    EXPECT_TRUE(Sent(trace, "00200081083837363534333231"));
    // Only the last command is searched, which proves that the counter is reset after the
    // unblocking PIN was verified. The data holds the new PIN alone.
    EXPECT_TRUE(Sent({trace.back()}, "002C02010832343638FFFFFFFF"));
    EXPECT_NE(m_card->Marker(iop::mtPin), marker);
    pin->Verify(Secure("2468"));

    cci::CPinPolicyHandle policy = pin->UnblockPolicy();
    EXPECT_EQ(policy->MinLength(), 4u);
    EXPECT_EQ(policy->MaxLength(), 8u);
    EXPECT_EQ(m_card->Pin(2)->Status(), 0);
}

TEST_F(CiaPinFlagsTest, DisabledOperationsAndRecordsThatCannotBeUsed)
{
    struct Case {
        const char* name;
        std::uint32_t flags;
        std::function<void(cci::CPin&)> action;
        cci::CauseCode cause;
    };
    const Case cases[] = {
        {"change disabled", cci::pfNeedsPadding | cci::pfChangeDisabled,
         [](cci::CPin& pin) { pin.Change(Secure("1234"), Secure("5678")); }, cci::ccPinOperationDisabled},
        {"set when change disabled", cci::pfNeedsPadding | cci::pfChangeDisabled,
         [](cci::CPin& pin) { pin.Set(Secure("5678"), 2); }, cci::ccPinOperationDisabled},
        {"unblock disabled", cci::pfNeedsPadding | cci::pfUnblockDisabled,
         [](cci::CPin& pin) { pin.Unblock(Secure("87654321"), Secure("5678")); }, cci::ccPinOperationDisabled},
        {"exchange without padding", cci::pfExchangeRefData,
         [](cci::CPin& pin) { pin.Change(Secure("1234"), Secure("5678")); }, cci::ccKeyFunctionNotPermitted},
    };
    for (const Case& c : cases) {
        cci::CPinHandle pin = UserPin(c.flags);
        EXPECT_EQ(CauseOf([&] { c.action(*pin); }), c.cause) << c.name;
        // The flags alone decide the refusal, so no command reaches the card and no try is used
        // up.
        EXPECT_TRUE(Trace().empty()) << c.name;
    }
    cci::CPinHandle pin = UserPin(cci::pfNeedsPadding | cci::pfUnblockDisabled);
    cci::CPinPolicyHandle policy = pin->Policy();
    policy->Read();
    // A PIN that may not be unblocked reports a limit of 0, not kPinUnlimited.
    EXPECT_EQ(policy->UnblockLimit(), 0u);

    // No unblocking PIN on the card: type 2 has no record.
    CCardBuilder builder;
    builder.Directory(8, ciacards::PasswordRecord(cci::pfNeedsPadding, 1, {0x01}));
    Insert(builder.Card());
    cci::CCardHandle card = Connect();
    // Asking for the status of a PIN without a record is harmless and gives 0; verifying it raises
    // ccNoPin. Unblocking the user PIN fails differently, with ccBadIndex, because its record
    // names no unblocking PIN.
    EXPECT_EQ(card->Pin(2)->Status(), 0);
    EXPECT_EQ(CauseOf([&] { card->Pin(2)->Verify(Secure("1")); }), cci::ccNoPin);
    EXPECT_EQ(CauseOf([&] { card->Pin(0)->Unblock(Secure("1"), Secure("2")); }), cci::ccBadIndex);
}

TEST_F(CiaCardTest, DamagedDirectoryFilesAreRefusedOrGiveTheirCause)
{
    const Bytes prkdf = Fixture("prkdf.der");
    const Bytes truncated(prkdf.begin(), prkdf.begin() + static_cast<long>(prkdf.size() / 2));
    Bytes applicationTag = prkdf;
    // Only the first tag is altered and the lengths stay correct, so the refusal is due to the tag
    // class alone.
    applicationTag[0] = 0x61;
    struct Case {
        const char* name;
        std::function<void(CCardBuilder&)> build;
        // When this is empty, the connection itself has to fail. Otherwise the card must open and
        // the damage must show when the objects are listed.
        std::function<void(cci::CCard&)> use;
    };
    auto listKeys = [](cci::CCard& card) { card.PrivateKeys(1); };
    const Case cases[] = {
        {"truncated PrKDF", [&](CCardBuilder& b) { b.Directory(0, truncated); }, listKeys},
        {"PrKDF of a wrong tag class", [&](CCardBuilder& b) { b.Directory(0, applicationTag); }, listKeys},
        {"PrKDF of another directory's records", [&](CCardBuilder& b) { b.Directory(0, Fixture("aodf.der")); },
         listKeys},
        {"Path to a missing file", [&](CCardBuilder& b) { b.MissingDirectory(0); }, nullptr},
        {"truncated CIAInfo", [&](CCardBuilder& b) {
             Replace(b.Card(), cardsim::CIsoApplicationCard::kCiaInfoPath, {0x30, 0x10, 0x02, 0x01});
         }, nullptr},
    };
    for (const Case& c : cases) {
        CCardBuilder builder;
        c.build(builder);
        Insert(builder.Card());
        try {
            cci::CCardHandle card = Connect();
            ASSERT_TRUE(c.use) << c.name << ": the card opened";
            EXPECT_THROW(c.use(*card), scu::Exception) << c.name;
            // Not loaded: the next request reads again, and fails again.
            EXPECT_THROW(c.use(*card), scu::Exception) << c.name;
        } catch (const scu::Exception& e) {
            // Exceptions of the listing are absorbed by EXPECT_THROW, so one that arrives here
            // comes from building or connecting, which is right only for cases without a use.
            EXPECT_FALSE(c.use) << c.name << ": " << e.DescriptionA();
        }
    }
    EXPECT_EQ(IsoCauseOf([&] {
                  CCardBuilder builder;
                  builder.Directory(0, applicationTag);
                  Insert(builder.Card());
                  Connect()->PrivateKeys(1);
              }),
              iso::ccBadData);
}

TEST_F(CiaCardTest, ProbeRefusesAnEfDirWithoutTheApplication)
{
    // The first content is well formed but names another application, the second announces 32
    // bytes that are not there, and the third holds no template at all.
    for (const Bytes& dir : {Bytes{0x61, 0x05, 0x4F, 0x03, 0xA0, 0x00, 0x01}, Bytes{0x61, 0x20, 0x4F},
                             Bytes{0x00, 0x00}}) {
        CCardBuilder builder;
        Replace(builder.Card(), cardsim::CIsoApplicationCard::kDirPath, dir);
        Insert(builder.Card());
        std::unique_ptr<iop::CSmartCard> smartCard = iop::CIOP::Connect(kReader, false);
        EXPECT_EQ(cci::CCiaCard::Make(kReader, smartCard), nullptr);
        // Make gives back null and leaves the connection with the caller, who can go on to use it
        // for something else.
        EXPECT_TRUE(smartCard);
    }
}

} // namespace
