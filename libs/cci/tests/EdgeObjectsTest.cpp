// The native card's objects over a memory edge; the GSC-IS branches over a
// fake GSC-IS edge that records its certificate containers.
#include "cci/EdgeContainer.h"
#include "cci/EdgeKeys.h"
#include "cci/EdgeHelpers.h"
#include "cci/EdgeSecretKey.h"
#include "cci/EdgeValues.h"
#include "cci/SecretKey.h"

#include "Causes.h"
#include "FakeEdgeCard.h"
#include "OpenSslTool.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace {

using KeySlot = std::pair<int, std::uint8_t>;

// A memory edge with key slots, key operations and certificate containers.
class KeyEdge : public fake::MemoryEdge {
public:
    using MemoryEdge::MemoryEdge;

    // Slots in use, as size index and slot. AllocateKeySlot adds and FreeKeySlot removes, so an
    // empty set at the end of a test shows that no slot was left behind.
    std::set<KeySlot> Allocated;
    // Filled by ClearPrivateKey even when the call then fails.
    std::vector<KeySlot> Cleared;
    std::vector<std::string> Containers; // "key 3/0", "plain"
    std::map<std::uint16_t, scu::Blob> Stored;
    // Counts slot allocations and private key operations but not the other calls, so a test
    // compares it with a value taken earlier.
    unsigned Commands = 0;
    bool FailGeneration = false;
    // Makes both WritePrivateKey and ClearPrivateKey fail, because deletion overwrites the key on
    // an applet edge and clears it on a GSC-IS one.
    bool FailClear = false;
    int UnwrapIndex = 0;

    // Gives the lowest free number of the size, starting at 0, and ignores the other arguments.
    // There is no upper limit here.
    std::uint8_t AllocateKeySlot(int sizeIndex, int, int, bool, bool, bool) override {
        ++Commands;
        std::uint8_t slot = 0;
        while (Allocated.count({sizeIndex, slot}))
            ++slot;
        Allocated.insert({sizeIndex, slot});
        return slot;
    }
    void FreeKeySlot(int sizeIndex, std::uint8_t slot) override {
        MemoryEdge::FreeKeySlot(sizeIndex, slot);
        Allocated.erase({sizeIndex, slot});
    }
    scu::SecureBytes PrivateKeyOperation(int sizeIndex, std::uint8_t slot, const scu::SecureBytes& data) override {
        ++Commands;
        return MemoryEdge::PrivateKeyOperation(sizeIndex, slot, data);
    }
    cci::CRsaPublicKeyValue GenerateKeyPair(const scu::Blob& exponent, std::uint8_t, int sizeIndex, bool) override {
        if (FailGeneration)
            throw cci::Exception(cci::ccCardFull);
        return Value(cci::KeyLength(sizeIndex), exponent);
    }
    void WritePrivateKey(const cci::CRsaPrivateKeyValue& key, std::uint8_t slot) override {
        if (FailClear)
            throw cci::Exception(cci::ccCardFull);
        MemoryEdge::WritePrivateKey(key, slot);
    }
    // The wrapped bytes are not decoded: the size index chosen by the caller is kept for the test,
    // and a key of that length is returned.
    cci::CRsaPublicKeyValue UnwrapPrivateKey(const scu::Blob&, int, int sizeIndex, std::uint8_t, const scu::Blob&,
                                             int, const scu::Blob&) override {
        UnwrapIndex = sizeIndex;
        return Value(cci::KeyLength(sizeIndex), {0x03});
    }
    void ClearPrivateKey(int sizeIndex, std::uint8_t slot) override {
        Cleared.emplace_back(sizeIndex, slot);
        if (FailClear)
            throw cci::Exception(cci::ccCardFull);
    }
    void WritePublicKey(const cci::CRsaPublicKeyValue&, std::uint8_t) override {}
    // Which of the two store calls is used tells whether the certificate was matched to a key
    // slot. Both file the bytes through Keep.
    std::uint16_t StoreCertificate(const scu::Blob& stored, const cci::Date&, const cci::Date&) override {
        Containers.push_back("plain");
        return Keep(stored);
    }
    std::uint16_t StoreKeyCertificate(std::uint8_t slot, int sizeIndex, const scu::Blob& stored, const cci::Date&,
                                      const cci::Date&) override {
        Containers.push_back("key " + std::to_string(sizeIndex) + "/" + std::to_string(slot));
        return Keep(stored);
    }
    // An id that is not in the map, such as one already cleared, throws std::out_of_range.
    scu::Blob ReadCertificate(std::uint16_t container) override { return Stored.at(container); }
    void ClearCertificate(std::uint16_t container) override { Stored.erase(container); }

    static cci::CRsaPublicKeyValue Value(std::size_t length, const scu::Blob& exponent) {
        // The modulus is filler of the wanted length, 0xA5 throughout, so tests can predict it
        // without a real RSA key.
        scu::Blob modulus(length, 0xA5);
        cci::CRsaPublicKeyValue value;
        value.Assign(modulus.data(), modulus.size(), exponent.data(), exponent.size());
        return value;
    }

private:
    std::uint16_t Keep(const scu::Blob& stored) {
        const auto id = static_cast<std::uint16_t>(0x0101 + Stored.size());
        Stored[id] = stored;
        return id;
    }
};

struct Card : fake::EdgeCard<KeyEdge> {
    // The type decides the branch under test: with etGscis certificates go to the containers of
    // the edge, with the default applet type they stay in the zone.
    explicit Card(int type = cci::etAppletByAid) { Make(type, fake::HeaderFile(), 4096); }
};

TEST(EdgePrivateKey, ANewKeyIsEmptyModifiableAndNeedsTheUserLogin) {
    Card card;
    // Making the handle creates the record in zone 2 at once, which is why the list has one entry
    // before any value is set.
    cci::CPrivateKeyHandle key(card.handle, 2);
    EXPECT_TRUE(key->Modifiable());
    EXPECT_EQ(cci::atUserLogin, key->AccessType());
    EXPECT_FALSE(key->Sign());
    // Without key material there is no length, and this is raised instead of answering 0.
    EXPECT_EQ(cci::ccBadValue, CauseOf([&] { key->ModulusLength(); }));
    EXPECT_EQ(cci::ccBadIndex, CauseOf([&] { key->KeyPin(); }));
    EXPECT_EQ(1u, card.card->PrivateKeys(2).size());
}

TEST(EdgePrivateKey, UseFlagsAreFixedOnceTheKeyHoldsKeyMaterial) {
    Card card;
    cci::CPrivateKeyHandle key(card.handle, 2);
    // The sign flag has to be set before the generation, because afterwards use flags and access
    // type are read-only. Extractability can still change.
    key->SetSign(true);
    key->GenerateKeyPair(3, {0x01, 0x00, 0x01});
    // Size index 3 means a modulus of 128 bytes, and the first allocation gets slot 0.
    EXPECT_EQ(128u, key->ModulusLength());
    EXPECT_TRUE(card.edge->Allocated.count({3, 0}));
    EXPECT_EQ(cci::ccReadOnly, CauseOf([&] { key->SetSign(false); }));
    EXPECT_EQ(cci::ccReadOnly, CauseOf([&] { key->SetDecrypt(true); }));
    EXPECT_EQ(cci::ccReadOnly, CauseOf([&] { key->SetAccessType(cci::atFree); }));
    key->SetExtractable(true);
    EXPECT_TRUE(key->Extractable());
    EXPECT_EQ(scu::Blob(128, 0xA5), key->KeyValue().Modulus);
}

TEST(EdgePrivateKey, AccessTypes) {
    Card card;
    cci::CPrivateKeyHandle key(card.handle, 2);
    EXPECT_EQ(cci::ccInvalidArgument, CauseOf([&] { key->SetAccessType(2); }));
    // The fake header has no flag bit 2.
    EXPECT_EQ(cci::ccNotSupported, CauseOf([&] { key->SetAccessType(cci::atKeyPin); }));
    key->SetAccessType(cci::atFree);
    EXPECT_EQ(cci::atFree, key->AccessType());
}

TEST(EdgePrivateKey, OperationsCheckPermissionAndLengthBeforeTheCard) {
    Card card;
    cci::CPrivateKeyHandle key(card.handle, 2);
    key->GenerateKeyPair(3, {0x03});
    // Taken after the generation, whose slot allocation is counted as well.
    const unsigned before = card.edge->Commands;
    EXPECT_EQ(cci::ccKeyFunctionNotPermitted, CauseOf([&] { key->DoDecrypt(scu::Blob(128, 1)); }));
    EXPECT_EQ(cci::ccKeyFunctionNotPermitted, CauseOf([&] { key->DoSign({1, 2, 3}); }));
    EXPECT_EQ(cci::ccBadLength, CauseOf([&] { key->RawOperation(scu::Blob(127, 1)); }));
    EXPECT_EQ(before, card.edge->Commands);
    // RawOperation insists on the full 128 bytes but works with neither the sign nor the decrypt
    // flag set, and hands the operand on unchanged.
    key->RawOperation(scu::Blob(128, 1));
    EXPECT_EQ(scu::Blob(128, 1), card.edge->LastOperand);
}

TEST(EdgePrivateKey, AFailedGenerationLeavesNoSlotInUse) {
    Card card;
    cci::CPrivateKeyHandle key(card.handle, 2);
    card.edge->FailGeneration = true;
    // The slot is allocated before the edge generates, so the failure has to free it again and
    // leave the key without material.
    EXPECT_EQ(cci::ccCardFull, CauseOf([&] { key->GenerateKeyPair(3, {0x03}); }));
    EXPECT_TRUE(card.edge->Allocated.empty());
    EXPECT_EQ(cci::ccBadValue, CauseOf([&] { key->ModulusLength(); }));
    // A 5-byte exponent and size index 5 are refused, and neither may leave a slot allocated.
    EXPECT_EQ(cci::ccInvalidArgument, CauseOf([&] { key->GenerateKeyPair(3, scu::Blob(5, 1)); }));
    EXPECT_EQ(cci::ccBadValue, CauseOf([&] { key->GenerateKeyPair(5, {0x03}); }));
    EXPECT_TRUE(card.edge->Allocated.empty());
}

TEST(EdgePrivateKey, UnwrapTakesTheSizeFromTheWrappedLength) {
    Card card;
    cci::CPrivateKeyHandle key(card.handle, 2);
    cci::CSecretKeyHandle wrapping(new cci::CEdgeSecretKey(card.handle, *card.edge, 34, {0x4B, 0x01}));
    // With 1 as the second argument, 401 wrapped bytes lead to size index 2, a modulus of 96
    // bytes, while 1401 bytes fit no size. With 2, a length of 10 is refused, and 3 is an invalid
    // argument whatever the length.
    key->UnwrapKey(scu::Blob(401, 1), 1, wrapping, cci::umCbc, {});
    EXPECT_EQ(2, card.edge->UnwrapIndex);
    EXPECT_EQ(96u, key->ModulusLength());
    cci::CPrivateKeyHandle other(card.handle, 2);
    EXPECT_EQ(cci::ccBadValue, CauseOf([&] { other->UnwrapKey(scu::Blob(1401, 1), 1, wrapping, 1, {}); }));
    EXPECT_EQ(cci::ccBadValue, CauseOf([&] { other->UnwrapKey(scu::Blob(10, 1), 2, wrapping, 1, {}); }));
    EXPECT_EQ(cci::ccInvalidArgument, CauseOf([&] { other->UnwrapKey(scu::Blob(10, 1), 3, wrapping, 1, {}); }));
}

TEST(EdgePrivateKey, DeleteFreesTheSlotEvenWhenTheKeyCannotBeCleared) {
    for (int type : {int{cci::etAppletByAid}, int{cci::etGscis}}) {
        Card card(type);
        cci::CPrivateKeyHandle key(card.handle, 2);
        key->GenerateKeyPair(4, {0x03});
        // Set after the generation, so that the deletion is what meets the failure. Overwriting
        // the key fails on the applet edge and clearing it on the GSC-IS edge; in both cases
        // Delete carries on, frees the slot and removes the record.
        card.edge->FailClear = true;
        key->Delete();
        EXPECT_TRUE(card.edge->Allocated.empty()) << type;
        EXPECT_TRUE(card.card->PrivateKeys(2).empty());
        EXPECT_EQ(type == cci::etGscis, !card.edge->Cleared.empty());
    }
}

TEST(EdgePrivateKey, SetKeyValueFromOpenssl) {
    Card card;
    cci::CRsaPrivateKeyValue value = openssl::GenerateKey(1024);
    cci::CPrivateKeyHandle key(card.handle, 2);
    key->SetKeyValue(value);
    ASSERT_EQ(1u, card.edge->WrittenKeys.size());
    // 1024 bits are 128 bytes, and the private key reaches the edge in a single write.
    EXPECT_EQ(128u, card.edge->WrittenKeys[0].first);
    EXPECT_EQ(value.Modulus, key->KeyValue().Modulus);
    EXPECT_EQ(cci::ccBadValue, CauseOf([&] { cci::CPrivateKeyHandle(card.handle, 2)->SetKeyValue({}); }));
}

TEST(EdgePublicKey, TheModulusSetsTheKeySizeIndex) {
    Card card;
    cci::CPublicKeyHandle key(card.handle, 1);
    // 200 bytes match no key size, so the index becomes 0, yet the value is stored whole. 128
    // bytes give index 3.
    key->SetKeyValue(KeyEdge::Value(200, {0x03}));
    EXPECT_EQ(scu::Blob(200, 0xA5), key->KeyValue().Modulus);
    cci::CEdgePublicKeyRecord record(*card.card, static_cast<cci::CEdgePublicKey&>(*key).RecordHandle(), 1);
    EXPECT_EQ(0, record.KeySizeIndex());
    key->SetKeyValue(KeyEdge::Value(128, {0x03}));
    // A new record object is opened because the first one was made before the value changed.
    cci::CEdgePublicKeyRecord again(*card.card, static_cast<cci::CEdgePublicKey&>(*key).RecordHandle(), 1);
    EXPECT_EQ(3, again.KeySizeIndex());
    key->SetVerify(true);
    key->SetModifiable(false);
    EXPECT_EQ(cci::ccReadOnly, CauseOf([&] { key->SetLabel("x"); }));
}

TEST(EdgeContainer, KeyPairsHoldReferencesToKeysAndCertificates) {
    Card card;
    cci::CContainerHandle container(card.handle, 1);
    container->SetName("container");
    // Both pairs can be asked for from the start and answer null handles until something is set.
    for (int index : {0, 1}) {
        cci::CKeyPairHandle pair = container->KeyPair(index);
        EXPECT_FALSE(pair->Certificate());
        EXPECT_FALSE(pair->PrivateKey());
        EXPECT_FALSE(pair->PublicKey());
    }
    // The three objects lie in zones 2, 3 and 1, so a reference has to keep the zone as well as
    // the record number.
    cci::CPrivateKeyHandle key(card.handle, 2);
    cci::CPublicKeyHandle publicKey(card.handle, 3);
    cci::CCertificateHandle certificate(card.handle, 1);
    cci::CKeyPairHandle signature = container->SignatureKeyPair();
    signature->SetPrivateKey(key);
    signature->SetPublicKey(publicKey);
    signature->SetCertificate(certificate);
    signature->SetFlag(true);

    // The container is read from the card again with no save call in between, so the setters must
    // have written their references at once.
    cci::CContainerHandle found = card.card->Containers(1).at(0);
    EXPECT_EQ("container", found->Name());
    cci::CKeyPairHandle view = found->SignatureKeyPair();
    EXPECT_TRUE(view->Flag());
    EXPECT_TRUE(*view->PrivateKey() == *key);
    EXPECT_TRUE(*view->PublicKey() == *publicKey);
    EXPECT_EQ(3, view->PublicKey()->StorageClass());
    EXPECT_TRUE(*view->Certificate() == *certificate);
    EXPECT_FALSE(found->ExchangeKeyPair()->PrivateKey());

    signature->SetCertificate(nullptr);
    cci::CContainerHandle stored = card.card->Containers(1).at(0);
    // Setting a null certificate stores a default reference, so nothing points to the former
    // certificate any more.
    EXPECT_EQ(cci::EdgeReference{}, static_cast<cci::CEdgeContainer&>(*stored).Record().References(1).Certificate);
    EXPECT_EQ(cci::ccBadValue, CauseOf([&] { container->KeyPair(2); }));
}

TEST(EdgeContainer, DeletingRemovesTheContainerWithItsKeysAndCertificates) {
    Card card;
    cci::CContainerHandle container(card.handle, 1);
    container->SetName("gone");
    cci::CPrivateKeyHandle key(card.handle, 2);
    key->GenerateKeyPair(3, {0x03});
    container->ExchangeKeyPair()->SetPrivateKey(key);
    cci::CCertificateHandle certificate(card.handle, 1);
    container->ExchangeKeyPair()->SetCertificate(certificate);
    // Taken while the container and the certificate are both still in zone 1; the deletion has to
    // give space back there.
    const std::uint32_t freeBefore = card.card->FreeSpace(1);

    // Deletion follows the references: the private key in zone 2 goes together with its slot, and
    // the certificate in zone 1 goes with the container.
    container->Delete();
    EXPECT_TRUE(card.card->Containers(1).empty());
    EXPECT_TRUE(card.card->PrivateKeys(2).empty());
    EXPECT_TRUE(card.card->Certificates(1).empty());
    EXPECT_TRUE(card.edge->Allocated.empty());
    EXPECT_LT(freeBefore, card.card->FreeSpace(1));
}

TEST(EdgeDataObject, ValuesAndTheirMethods) {
    Card card;
    cci::CDataObjectHandle object(card.handle, 1);
    object->SetLabel("label");
    object->SetApplication("application");
    // The value belongs to a second interface of the same object, reached by a cast because the
    // handle shows the data object side.
    auto& value = dynamic_cast<cci::CCompressedValue&>(*object);
    const scu::Blob plain(300, 'z');
    value.SetValue(plain);
    cci::CDataObjectHandle found = card.card->DataObjects(1).at(0);
    EXPECT_EQ("application", found->Application());
    EXPECT_EQ(plain, dynamic_cast<cci::CCompressedValue&>(*found).Value());
    // 300 equal bytes shrink well, so the value is stored under a compression method, which Value
    // undid above.
    EXPECT_NE(0, dynamic_cast<cci::CCompressedValue&>(*found).ReadRawValue().Method);
    EXPECT_FALSE(value.IsPrivate());
    EXPECT_TRUE(dynamic_cast<cci::CCompressedValue&>(*cci::CDataObjectHandle(card.handle, 4)).IsPrivate());

    // A method byte without a value reads as an empty plain value.
    cci::CDataObjectHandle empty(card.handle, 3);
    auto& emptyRecord = static_cast<cci::CEdgeDataObject&>(*empty);
    // The record is opened directly so that the method byte can be set without storing a value.
    cci::CEdgeDataObjectRecord record(*card.card, emptyRecord.RecordHandle(), 3);
    record.SetCompression(2);
    cci::StoredValue stored = dynamic_cast<cci::CCompressedValue&>(*card.card->DataObjects(3).at(0)).ReadRawValue();
    EXPECT_TRUE(stored.Bytes.empty());
    EXPECT_EQ(0, stored.Method);
}

// A self-signed certificate of the key from openssl req -x509.
scu::Blob CertificateOf(const std::filesystem::path& keyFile) {
    const auto der = openssl::File("certificate.der");
    openssl::Run("openssl req -x509 -new -key " + keyFile.string() + " -subj /CN=Road -days 30 -outform DER -out " +
                 der.string());
    return openssl::Read(der);
}

TEST(EdgeCertificate, OnGscisEdgesCertificatesGoToTheCardsContainers) {
    Card card(cci::etGscis);
    const cci::CRsaPrivateKeyValue value = openssl::GenerateKey(1024);
    // This is the key file left by the generation just above, so the certificate carries the
    // modulus of that key. GenerateKey therefore has to run first.
    const scu::Blob der = CertificateOf(openssl::File("genrsa.pem"));
    ASSERT_FALSE(der.empty());

    // No key of that modulus yet: a plain container.
    cci::CCertificateHandle first(card.handle, 1);
    dynamic_cast<cci::CCompressedValue&>(*first).SetValue(der);
    EXPECT_EQ((std::vector<std::string>{"plain"}), card.edge->Containers);

    // The key in zone 4 and in zone 2: the zone-2 key wins.
    cci::CPrivateKeyHandle inZone4(card.handle, 4);
    // The zone 4 key is set up first, so slot 7 winning over slot 5 cannot come from taking the
    // first key created.
    inZone4->UseKeySlot(value, 3, 5);
    cci::CPrivateKeyHandle inZone2(card.handle, 2);
    inZone2->UseKeySlot(value, 3, 7);
    cci::CCertificateHandle second(card.handle, 1);
    dynamic_cast<cci::CCompressedValue&>(*second).SetValue(der);
    EXPECT_EQ("key 3/7", card.edge->Containers.back());

    const auto ids = card.edge->Stored;
    ASSERT_EQ(2u, ids.size());
    // The second certificate gets its value back from its container. Deleting it has to clear that
    // container and leave the first one.
    cci::CCertificateHandle reread = card.card->Certificates(1).at(1);
    EXPECT_EQ(der, dynamic_cast<cci::CCompressedValue&>(*reread).Value());
    reread->Delete();
    EXPECT_EQ(1u, card.edge->Stored.size());
}

TEST(EdgeCertificate, OnAppletEdgesTheValueLivesInTheDirectory) {
    Card card;
    cci::CCertificateHandle certificate(card.handle, 1);
    certificate->SetLabel("road");
    certificate->SetSubject({0x30, 0x00});
    const scu::Blob der(700, 0x30);
    dynamic_cast<cci::CCompressedValue&>(*certificate).SetValue(der);
    // The 700 bytes are stored in the zone itself, and no container of the edge is used.
    EXPECT_TRUE(card.edge->Containers.empty());
    cci::CCertificateHandle found = card.card->Certificates(1).at(0);
    EXPECT_EQ("road", found->Label());
    EXPECT_EQ(der, dynamic_cast<cci::CCompressedValue&>(*found).Value());
    found->SetModifiable(false);
    EXPECT_EQ(cci::ccReadOnly, CauseOf([&] { found->SetLabel("other"); }));
}

} // namespace
