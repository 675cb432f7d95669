/*
 * Tests the generic card objects (locks, handles, containers, key pairs, certificates and keys)
 * against a mock card that records its hooks in a log. A test sets up the mock's tables through
 * card, acts through handles, then compares the tables or the order of log entries. An id of 0 in
 * a key pair stands for no reference. Several tests clear the log after the setup, so that it
 * shows just the action under test.
 */
#include "Causes.h"
#include "MockCard.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using Log = std::vector<std::string>;

// The entries of a log that begin with one of the prefixes.
Log Entries(const Log& log, std::initializer_list<std::string> prefixes)
{
    Log entries;
    // Keeps the log's order, which the tests compare. An entry is added once for each prefix it
    // matches, so overlapping prefixes such as "Do" and "DoDelete" would list it twice. Calling
    // rfind with position 0 tests the start of the entry alone.
    for (const std::string& entry : log)
        for (const std::string& prefix : prefixes)
            if (entry.rfind(prefix, 0) == 0)
                entries.push_back(entry);
    return entries;
}

// Gives each test a new mock card, reached in two ways: as the library sees it through m_handle,
// and as the mock with its tables and log through card.
class ObjectsTest : public ::testing::Test {
protected:
    ObjectsTest() : m_handle(new mock::Card), card(static_cast<mock::Card&>(*m_handle)) {}

    // Builds the view directly from an id, without going through the card's factory.
    cci::CContainerHandle ContainerView(mock::Id id)
    {
        return new mock::Container(m_handle, id);
    }
    template <class View>
    View* ViewOf(mock::Id id)
    {
        // Returns a bare new object, which the caller must put into a handle at once, as the tests
        // here do.
        return new View(m_handle, id);
    }

    // Must stay declared before card: members are initialized in this order, and card is bound to
    // the object that this handle holds.
    cci::CCardHandle m_handle;
    mock::Card& card;
};

// The hooks belong to the changes of the count from 0 to 1 and from 1 to 0. The inner lock moves
// it from 1 to 2 and back, which must leave no trace in the log.
TEST_F(ObjectsTest, NestedLocksRunEachHookOnce)
{
    {
        cci::CCardLock outer(m_handle);
        EXPECT_EQ(card.LockCount(), 1u);
        {
            cci::CCardLock inner(&card);
            EXPECT_EQ(card.LockCount(), 2u);
        }
        EXPECT_EQ(card.log, Log{"OnFirstLock"});
    }
    EXPECT_EQ(card.LockCount(), 0u);
    EXPECT_EQ(card.log, (Log{"OnFirstLock", "OnLastUnlock"}));
}

TEST_F(ObjectsTest, FailingFirstLockTakesNoLock)
{
    // Makes the hook raise inside the lock's constructor. The destructor of an object that was not
    // fully built does not run, so the constructor itself must leave the count at 0.
    card.failFirstLock = true;
    EXPECT_EQ(CauseOf([&] { cci::CCardLock lock(m_handle); }), cci::ccNotSupported);
    EXPECT_EQ(card.LockCount(), 0u);
    card.failFirstLock = false;
    {
        cci::CCardLock lock(m_handle);
    }
    // The first entry is the failed try, which has no unlock to match it. The other two show that
    // the next lock counts as a first one again.
    EXPECT_EQ(card.log, (Log{"OnFirstLock", "OnFirstLock", "OnLastUnlock"}));
}

TEST_F(ObjectsTest, ContainerListTakesZonesOneThreeTwoFour)
{
    // Added in the order 3, 1, 4, 2, so neither the order of creation nor plain zone order can
    // yield the expected 1, 3, 2, 4.
    mock::Id inZone3 = card.AddContainer(3);
    mock::Id inZone1 = card.AddContainer(1);
    mock::Id inZone4 = card.AddContainer(4);
    mock::Id inZone2 = card.AddContainer(2);
    std::vector<mock::Id> ids;
    for (const cci::CContainerHandle& container : card.ContainerList())
        ids.push_back(static_cast<mock::Container&>(*container).id);
    EXPECT_EQ(ids, (std::vector<mock::Id>{inZone1, inZone3, inZone2, inZone4}));
}

TEST_F(ObjectsTest, CardsAndObjectsCompareByReaderAndClass)
{
    cci::CCardHandle sameReader(new mock::Card);
    cci::CCardHandle otherReader(new mock::Card("Other Reader"));
    EXPECT_TRUE(*m_handle == *sameReader);
    EXPECT_FALSE(*m_handle != *sameReader);
    EXPECT_TRUE(*m_handle != *otherReader);
    // Two handles to different card objects are equal here, so handles compare what they refer to
    // and not their pointers.
    EXPECT_TRUE(m_handle == sameReader);

    mock::Id zone1 = card.AddCertificate(1);
    mock::Id zone2 = card.AddCertificate(2);
    auto& otherCard = static_cast<mock::Card&>(*sameReader);
    // Gives the second card object a certificate with the same id and class, so that the views
    // through both cards can be found equal.
    otherCard.certificates[zone1] = 1;

    cci::CCertificateHandle a = ViewOf<mock::Certificate>(zone1);
    cci::CCertificateHandle viaOtherCard = new mock::Certificate(sameReader, zone1);
    cci::CCertificateHandle otherClass = ViewOf<mock::Certificate>(zone2);
    EXPECT_TRUE(a->SameCard(*viaOtherCard));
    EXPECT_TRUE(a->SameCardAndClass(*viaOtherCard));
    EXPECT_TRUE(a == viaOtherCard);
    EXPECT_TRUE(a->SameCard(*otherClass));
    EXPECT_TRUE(a->DifferentCardOrClass(*otherClass));

    // Drops entries from the comparisons above, so that the count of 0 below speaks for this one
    // comparison.
    card.log.clear();
    EXPECT_FALSE(*a == *otherClass);
    EXPECT_EQ(std::count(card.log.begin(), card.log.end(), "IsEqual certificate"), 0)
        << "objects of different classes are unequal without asking the format";
}

TEST_F(ObjectsTest, TypedHandlesAskTheCardsFactory)
{
    // Constructing a handle from a card and a storage class has the card create the object. The
    // count of 1 shows that this handle alone holds it.
    cci::CContainerHandle container(m_handle, 3);
    EXPECT_EQ(container->StorageClass(), 3);
    EXPECT_EQ(container->Count(), 1);
    cci::CCertificateHandle certificate(m_handle, 2);
    cci::CPrivateKeyHandle privateKey(m_handle, 4);
    cci::CPublicKeyHandle publicKey(m_handle, 1);
    EXPECT_EQ(certificate->StorageClass(), 2);
    EXPECT_EQ(privateKey->StorageClass(), 4);
    EXPECT_EQ(publicKey->StorageClass(), 1);
    cci::CKeyPairHandle pair(m_handle, container, cci::kpSignature);
    EXPECT_EQ(pair->Index(), 1);
    EXPECT_TRUE(pair->Container() == container);
    // The mock offers no data objects, and its refusal must reach the caller instead of leaving an
    // empty handle.
    EXPECT_EQ(CauseOf([&] { cci::CDataObjectHandle(m_handle, 1); }), cci::ccNotSupported);
}

TEST_F(ObjectsTest, KeyPairIndexIsZeroOrOne)
{
    cci::CContainerHandle container = ContainerView(card.AddContainer(1));
    EXPECT_EQ(container->ExchangeKeyPair()->Index(), 0);
    EXPECT_EQ(container->SignatureKeyPair()->Index(), 1);
    EXPECT_EQ(container->KeyPair(1)->Index(), 1);
    // Both neighbours of the valid range are tried, and the handle's own constructor must refuse a
    // bad index just as KeyPair does.
    EXPECT_EQ(CauseOf([&] { container->KeyPair(2); }), cci::ccBadValue);
    EXPECT_EQ(CauseOf([&] { container->KeyPair(-1); }), cci::ccBadValue);
    EXPECT_EQ(CauseOf([&] { cci::CKeyPairHandle(m_handle, container, -1); }), cci::ccBadValue);
}

TEST_F(ObjectsTest, HasKeyPairWhenThePairRefersToAnything)
{
    mock::Id id = card.AddContainer(1);
    cci::CContainerHandle container = ContainerView(id);
    EXPECT_FALSE(container->HasKeyPair(0));
    // A certificate alone is enough for pair 0, and below a private key alone is enough for pair
    // 1. Pair 1 stays absent in between, so one pair's references do not count for the other.
    card.Pair(id, 0).certificate = card.AddCertificate(1);
    EXPECT_TRUE(container->HasKeyPair(0));
    EXPECT_FALSE(container->HasKeyPair(1));
    card.Pair(id, 1).privateKey = card.AddPrivateKey(2);
    EXPECT_TRUE(container->HasKeyPair(1));
}

TEST_F(ObjectsTest, DeletingASharedCertificateUnlinksItEverywhereFirst)
{
    mock::Id first = card.AddContainer(1);
    mock::Id second = card.AddContainer(3);
    mock::Id certificate = card.AddCertificate(1);
    mock::Id other = card.AddCertificate(1);
    // The certificate is referred to from two containers in different zones and at different pair
    // indexes, so the search must cover all of them. The other certificate must keep its link.
    card.Pair(first, 0).certificate = certificate;
    card.Pair(second, 1).certificate = certificate;
    card.Pair(second, 0).certificate = other;

    cci::CCertificateHandle handle = ViewOf<mock::Certificate>(certificate);
    card.log.clear();
    handle->Delete();

    EXPECT_EQ(card.Pair(first, 0).certificate, 0);
    EXPECT_EQ(card.Pair(second, 1).certificate, 0);
    EXPECT_EQ(card.Pair(second, 0).certificate, other);
    EXPECT_EQ(card.certificates.count(certificate), 0u);
    // The certificate itself goes last, still under the card lock.
    EXPECT_EQ(Log(card.log.end() - 2, card.log.end()),
              (Log{"DoDelete certificate " + std::to_string(certificate), "OnLastUnlock"}));
    // Had the links been cleared after the certificate, or the lock released between the two
    // steps, the last two entries would differ. An interruption before the end may leave an unused
    // certificate, but no link to a missing one.
    EXPECT_EQ(card.LockCount(), 0u);
}

TEST_F(ObjectsTest, DeletingKeysUnlinksThemFromTheirPairs)
{
    mock::Id container = card.AddContainer(1);
    mock::Id privateKey = card.AddPrivateKey(2);
    mock::Id publicKey = card.AddPublicKey(1);
    card.Pair(container, 1).privateKey = privateKey;
    card.Pair(container, 1).publicKey = publicKey;

    cci::CPrivateKeyHandle(ViewOf<mock::PrivateKey>(privateKey))->Delete();
    // Just the link to the deleted key is cleared; the public key of the same pair stays until its
    // own deletion.
    EXPECT_EQ(card.Pair(container, 1).privateKey, 0);
    EXPECT_EQ(card.Pair(container, 1).publicKey, publicKey);
    cci::CPublicKeyHandle(ViewOf<mock::PublicKey>(publicKey))->Delete();
    EXPECT_EQ(card.Pair(container, 1).publicKey, 0);
    EXPECT_TRUE(card.privateKeys.empty());
    EXPECT_TRUE(card.publicKeys.empty());
}

TEST_F(ObjectsTest, DeletingAContainerDeletesItsObjectsAndTheDefaultMark)
{
    mock::Id id = card.AddContainer(1);
    mock::Id kept = card.AddContainer(1);
    mock::Id exchangeCertificate = card.AddCertificate(1);
    mock::Id signatureKey = card.AddPrivateKey(2);
    mock::Id signaturePublic = card.AddPublicKey(1);
    mock::Id shared = card.AddCertificate(1);
    card.Pair(id, 0).certificate = exchangeCertificate;
    card.Pair(id, 1).privateKey = signatureKey;
    card.Pair(id, 1).publicKey = signaturePublic;
    // The signature pair shares the exchange pair's certificate in the other
    // container: it loses the reference, and the certificate goes once.
    card.Pair(id, 1).certificate = shared;
    card.Pair(kept, 0).certificate = shared;
    card.defaultContainer = id;

    cci::CContainerHandle container = ContainerView(id);
    card.log.clear();
    container->Delete();

    // The order is part of what is tested: the exchange pair's objects, then the signature pair's
    // public key, private key and certificate, then the default mark, and the container last. By
    // then nothing refers to it any more.
    const Log deletions = {
        "DoDelete certificate " + std::to_string(exchangeCertificate),
        "DoDelete public key " + std::to_string(signaturePublic),
        "DoDelete private key " + std::to_string(signatureKey),
        "DoDelete certificate " + std::to_string(shared),
        "SetDefaultContainer 0",
        "DoDelete container " + std::to_string(id),
    };
    // Filters out the lock hooks and other entries. The exact match also shows that the shared
    // certificate is deleted once and that the second container is not deleted.
    EXPECT_EQ(Entries(card.log, {"DoDelete", "SetDefault"}), deletions);
    EXPECT_EQ(card.defaultContainer, 0);
    // The container that stays loses its link too, because deleting a certificate unlinks it
    // wherever it is used.
    EXPECT_EQ(card.Pair(kept, 0).certificate, 0);
    EXPECT_TRUE(card.certificates.empty());
}

TEST_F(ObjectsTest, DeletingAnotherContainerKeepsTheDefaultMark)
{
    mock::Id marked = card.AddContainer(1);
    mock::Id other = card.AddContainer(1);
    card.defaultContainer = marked;
    // The counterpart to the test above: the mark may be cleared only if it names the container
    // being deleted.
    ContainerView(other)->Delete();
    EXPECT_EQ(card.defaultContainer, marked);
    EXPECT_EQ(card.containers.count(other), 0u);
}

TEST_F(ObjectsTest, LockedWrappersReachTheFormatUnderTheCardLock)
{
    cci::CPrivateKeyHandle privateKey = ViewOf<mock::PrivateKey>(card.AddPrivateKey(2));
    cci::CPublicKeyHandle publicKey = ViewOf<mock::PublicKey>(card.AddPublicKey(1));
    card.log.clear();
    privateKey->SetKeyValue(cci::CRsaPrivateKeyValue());
    privateKey->KeyValue();
    privateKey->UnwrapKey({}, 1, nullptr, cci::umCbc, {});
    publicKey->SetKeyValue(cci::CRsaPublicKeyValue());
    publicKey->KeyValue();
    // The word "locked" in each entry shows that the lock was held when the call reached the
    // format. Dropping the lock in one wrapper would change its entry.
    EXPECT_EQ(Entries(card.log, {"Do"}), (Log{"DoSetKeyValue locked", "DoKeyValue locked", "DoUnwrapKey locked",
                         "DoSetKeyValue locked", "DoKeyValue locked"}));
    EXPECT_EQ(CauseOf([&] { privateKey->LockedUseKeySlot(cci::CRsaPublicKeyValue(), 3, 0); }),
              cci::ccNotSupported);
    // Also covers the call that raised: no lock may be left behind by it.
    EXPECT_EQ(card.LockCount(), 0u);
}

TEST_F(ObjectsTest, SecretKeyCryptsUnderTheCardLock)
{
    class SecretKey : public cci::CSecretKey {
    public:
        explicit SecretKey(const cci::CCardHandle& card) : CSecretKey(card) {}
        int Kind() override { return 33; }
        void Release() override {}
        scu::Blob DoCrypt(bool, const cci::CSecretKeyHandle&, int, const scu::Blob& iv) override
        {
            // Returns the iv only while the card is locked and an empty blob otherwise, so getting
            // 1, 2, 3 back from Crypt proves that the lock was held.
            return mock::CardOf(*this).LockCount() ? iv : scu::Blob();
        }
        bool IsEqual(cci::CSecretKey&) override { return true; }
    };
    cci::CSecretKeyHandle key(new SecretKey(m_handle));
    EXPECT_EQ(key->Crypt(false, nullptr, 4, {1, 2, 3}), (scu::Blob{1, 2, 3}));
    // The handle is still the only holder, so Crypt has kept no further reference to the key.
    EXPECT_EQ(key->Count(), 1);
    EXPECT_EQ(card.LockCount(), 0u);
}

TEST(PadPinTest, PadsWithFFUpToTheLength)
{
    scu::SecureBytes pin = {'1', '2', '3', '4'};
    EXPECT_EQ(cci::PadPin(pin, 8),
              (scu::SecureBytes{'1', '2', '3', '4', 0xFF, 0xFF, 0xFF, 0xFF}));
    // A pin that already has the full length gets no padding, and an empty one becomes padding
    // throughout.
    EXPECT_EQ(cci::PadPin(pin, 4), pin);
    EXPECT_EQ(cci::PadPin({}, 2), (scu::SecureBytes{0xFF, 0xFF}));
    // Nine digits for a length of 8 raise an error; the pin is not cut short.
    EXPECT_EQ(CauseOf([&] { cci::PadPin(scu::SecureBytes(9, '1'), 8); }), cci::ccTooLong);
}

} // namespace
