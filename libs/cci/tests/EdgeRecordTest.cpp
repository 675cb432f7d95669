/*
 * Checks the record codecs of the native card byte by byte, against a store kept in memory. Each
 * test creates records through the Records fixture and changes them through their codecs; the
 * results are checked in the raw bytes from Stored or through a second codec from Reopen. A codec
 * keeps the copy it loaded, so a test that plants raw bytes with WriteRecord has to reopen the
 * record before a codec sees them.
 */
#include "cci/EdgeRecord.h"

#include "Causes.h"
#include "FakeEdgeCard.h"

#include <gtest/gtest.h>

using scu::Blob;

namespace {

// Inheriting from fake::EdgeCard puts card, edge and Make directly in scope of the tests. Store,
// Create and Reopen all work on zone kZone, so a handle from one is valid in the others.
struct Records : ::testing::Test, fake::EdgeCard<> {
    static constexpr int kZone = 2;

    void SetUp() override { Make(cci::etAppletByAid); }
    cci::CEdgeObjectStore& Store() { return card->ObjectStore(kZone); }
    Blob Stored(const cci::CEdgeRecord& record) { return Store().ReadRecord(record.RecordHandle()); }
    template <class Record> std::unique_ptr<Record> Create() { return cci::CreateEdgeRecord<Record>(*card, kZone); }
    // Another codec over the same record, which reads it afresh.
    template <class Record> Record Reopen(const Record& record) { return Record(*card, record.RecordHandle(), kZone); }
    std::uint8_t Value(const Blob& bytes) { return static_cast<std::uint8_t>(Store().AddValue(bytes)); }
};

TEST_F(Records, NewRecordsHoldZerosAndTheModifiableBit) {
    const Blob modifiable = Blob{1};
    EXPECT_EQ(Blob(16, 0), Stored(*Create<cci::CEdgeContainerRecord>()));
    EXPECT_EQ(modifiable + Blob(9, 0), Stored(*Create<cci::CEdgeCertificateRecord>()));
    EXPECT_EQ(modifiable + Blob(14, 0), Stored(*Create<cci::CEdgePublicKeyRecord>()));
    EXPECT_EQ(modifiable + Blob(16, 0), Stored(*Create<cci::CEdgePrivateKeyRecord>()));
    EXPECT_EQ(modifiable + Blob(4, 0), Stored(*Create<cci::CEdgeDataObjectRecord>()));
    auto key = Create<cci::CEdgePrivateKeyRecord>();
    // Access type 1 is stored as code 0, so a zeroed record reads as type 1 and not as type 0.
    EXPECT_EQ(1, key->AccessType());
    EXPECT_EQ(0, key->KeySizeIndex());
    // The private key created for the size check above is still in the store, so this one comes
    // second.
    EXPECT_EQ(key->RecordHandle(), Store().NextRecord(Store().FirstRecord(cci::rkPrivateKey)));
}

TEST_F(Records, PrivateKeyImage) {
    auto key = Create<cci::CEdgePrivateKeyRecord>();
    using R = cci::CEdgePrivateKeyRecord;
    for (unsigned int bit : {R::kSign, R::kReadable, R::kNeverExtractable, R::kUserConsent})
        key->SetFlag(bit, true);
    key->SetAccessType(3);
    key->SetKeySlot(3, 7);
    key->SetStartDate({2026, 12, 15});
    key->SetEndDate({2030, 1, 31});
    key->WriteValue(R::kLabel, scu::AsBlob("label"));
    key->WriteValue(R::kId, Blob{0x01});
    key->WriteValue(R::kSubject, Blob{0x02});
    key->WriteValue(R::kModulus, Blob{0x03});
    key->WriteValue(R::kExponent, Blob{0x04});
    // Bytes 0 and 1 hold the flags, with the modifiable bit set since creation; then come code 1
    // for access type 3, size index 3 and slot 7. A date takes three bytes: 14 bits of year, 4 of
    // month, and the day in the low bits of the third. 2026-12-15 gives 0x1F, 0xAB, 0x0F; for
    // 2030-01-31 the low two month bits, 01, top the last byte, so 0x40 + 31 makes 0x5F. The lone
    // 0 is a handle that was not written.
    const Blob image = {0x85, 0x0C, 0x01, 0x03, 0x07, 0x1F, 0xAB, 0x0F, 0x1F, 0xB8, 0x5F,
                        key->Handle(R::kLabel), key->Handle(R::kId), 0, key->Handle(R::kSubject),
                        key->Handle(R::kModulus), key->Handle(R::kExponent)};
    EXPECT_EQ(image, Stored(*key));

    R copy = Reopen(*key);
    EXPECT_EQ(3, copy.AccessType());
    EXPECT_EQ(7, copy.KeySlot());
    EXPECT_EQ((cci::Date{2030, 1, 31}), copy.EndDate());
    EXPECT_TRUE(copy.TestFlag(R::kUserConsent));
    EXPECT_FALSE(copy.TestFlag(R::kExtractable));
    EXPECT_EQ(scu::AsBlob("label"), copy.ReadValue(R::kLabel));
}

TEST_F(Records, AccessTypeCodesKeepTheOtherBitsOfTheirByte) {
    auto key = Create<cci::CEdgePrivateKeyRecord>();
    Blob raw = Stored(*key);
    raw[2] = 0xA8; // code 0 under bits that the card keeps
    Store().WriteRecord(key->RecordHandle(), raw);
    cci::CEdgePrivateKeyRecord loaded = Reopen(*key);
    // Types 0, 3 and 1 have the codes 3, 1 and 0 in the low bits, so 0xA8 turns into 0xAB, 0xA9
    // and 0xA8 while its upper bits stay.
    const struct {
        int type;
        std::uint8_t byte;
    } cases[] = {{0, 0xAB}, {3, 0xA9}, {1, 0xA8}};
    for (const auto& c : cases) {
        loaded.SetAccessType(c.type);
        EXPECT_EQ(c.byte, Stored(loaded)[2]) << c.type;
        EXPECT_EQ(c.type, Reopen(loaded).AccessType());
    }
    // No code stands for type 2, and code 2 stands for no type: setting the first is a bad value,
    // reading the second a corrupt one.
    EXPECT_EQ(cci::ccBadValue, CauseOf([&] { loaded.SetAccessType(2); }));
    raw[2] = 0x02;
    Store().WriteRecord(key->RecordHandle(), raw);
    EXPECT_EQ(cci::ccCorruptValue, CauseOf([&] { Reopen(*key).AccessType(); }));
}

TEST_F(Records, PublicKeyImageAndYearsBeyondFourteenBits) {
    auto key = Create<cci::CEdgePublicKeyRecord>();
    using R = cci::CEdgePublicKeyRecord;
    key->SetFlag(R::kVerify, true);
    key->SetFlag(R::kFormatFlag, true);
    key->SetKeySizeIndex(4);
    // The stored year has 14 bits, so adding 16384, which is 2 to the 14th, leaves the same bytes
    // as 2026. The codec that set the date still returns the full year; a reopened one returns
    // 2026.
    key->SetStartDate({16384 + 2026, 12, 15});
    key->WriteValue(R::kModulus, Blob(64, 0x77));
    const Blob image = {0x05, 0x80, 0x04, 0x1F, 0xAB, 0x0F, 0, 0, 0, 0, 0, 0, 0, key->Handle(R::kModulus), 0};
    EXPECT_EQ(image, Stored(*key));
    EXPECT_EQ((cci::Date{16384 + 2026, 12, 15}), key->StartDate()); // the loaded copy is the truth
    EXPECT_EQ((cci::Date{2026, 12, 15}), Reopen(*key).StartDate());
}

TEST_F(Records, CertificateAndDataObjectImagesWriteTheReservedByteAsZero) {
    auto certificate = Create<cci::CEdgeCertificateRecord>();
    using C = cci::CEdgeCertificateRecord;
    Blob raw = Stored(*certificate);
    // Byte 2 is the reserved one. The codec does not carry 0x55 over: its next write puts 0 there.
    raw[2] = 0x55;
    Store().WriteRecord(certificate->RecordHandle(), raw);
    C loaded = Reopen(*certificate);
    loaded.SetCompression(2);
    loaded.WriteValue(C::kValue, Blob{0x30, 0x00});
    loaded.WriteValue(C::kSerial, Blob{0x09});
    EXPECT_EQ((Blob{0x01, 0x02, 0x00, loaded.Handle(C::kValue), 0, 0, 0, 0, 0, loaded.Handle(C::kSerial)}),
              Stored(loaded));

    auto data = Create<cci::CEdgeDataObjectRecord>();
    using D = cci::CEdgeDataObjectRecord;
    data->SetCompression(1);
    data->WriteValue(D::kApplication, scu::AsBlob("app"));
    data->WriteValue(D::kValue, scu::AsBlob("value"));
    EXPECT_EQ((Blob{0x01, 0x01, 0x00, data->Handle(D::kApplication), data->Handle(D::kValue)}), Stored(*data));
    EXPECT_EQ(cci::ccInvalidArgument, CauseOf([&] { data->ReadValue(1); })); // not a handle field
}

TEST_F(Records, ContainerImageAndZonesOfItsReferences) {
    auto container = Create<cci::CEdgeContainerRecord>();
    using R = cci::CEdgeContainerRecord;
    container->WriteValue(R::kName, scu::AsBlob("name"));
    container->SetFlag(1, true);
    cci::KeyPairReferences signature{{3, 1}, {4, 2}, {5, 3}};
    // Each reference is a pair of handle and zone. Three pairs make a set of six bytes, and set n
    // starts at byte 4 + 6n, so this one fills bytes 10 to 15.
    container->SetReferences(1, signature);
    cci::KeyPairReferences exchange{{0, 0}, {9, 4}, {0, 0}};
    container->SetReferences(0, exchange);
    EXPECT_EQ((Blob{container->Handle(R::kName), 0, 0, 0x02, 0, 0, 9, 4, 0, 0, 3, 1, 4, 2, 5, 3}), Stored(*container));
    R copy = Reopen(*container);
    EXPECT_EQ(signature, copy.References(1));
    EXPECT_EQ(exchange, copy.References(0));
    EXPECT_TRUE(copy.TestFlag(1));
    EXPECT_FALSE(copy.TestFlag(0));
    EXPECT_EQ(cci::ccBadValue, CauseOf([&] { copy.References(2); }));

    // Zone 5 is refused before the loaded copy changes, so the earlier references are still there.
    EXPECT_EQ(cci::ccBadObjectKind, CauseOf([&] { copy.SetReferences(0, {{1, 5}, {}, {}}); }));
    EXPECT_EQ(exchange, copy.References(0));
    Blob raw = Stored(*container);
    raw[2] = 0x55;
    Store().WriteRecord(container->RecordHandle(), raw);
    R reserved = Reopen(*container);
    reserved.SetFlag(0, true);
    EXPECT_EQ(0, Stored(reserved)[2]);
    // Byte 13 is the zone of the second pair in set 1, yet asking for set 0 fails too: one bad
    // zone spoils the other set as well.
    raw[13] = 5;
    Store().WriteRecord(container->RecordHandle(), raw);
    EXPECT_EQ(cci::ccBadObjectKind, CauseOf([&] { Reopen(*container).References(0); }));
}

TEST_F(Records, EqualValuesWriteNothingAndEmptyValuesReleaseTheirHandle) {
    auto data = Create<cci::CEdgeDataObjectRecord>();
    using D = cci::CEdgeDataObjectRecord;
    data->WriteValue(D::kLabel, scu::AsBlob("label"));
    std::uint8_t handle = data->Handle(D::kLabel);
    std::uint32_t free = card->FreeSpace(kZone);
    unsigned int writes = edge->Writes;
    data->WriteValue(D::kLabel, scu::AsBlob("label"));
    data->SetFlag(0, true);
    EXPECT_EQ(writes, edge->Writes);

    data->WriteValue(D::kLabel, Blob());
    EXPECT_EQ(0, Stored(*data)[2]);
    // The value had no other user, so its handle is gone and its space returns to the zone.
    EXPECT_EQ(cci::ccNoSuchObject, CauseOf([&] { Store().ReadValue(handle); }));
    EXPECT_LT(free, card->FreeSpace(kZone));
    EXPECT_EQ(Blob(), data->ReadValue(D::kLabel));
}

TEST_F(Records, HandlesTheDirectoryLostReadEmptyAndAreReplaced) {
    auto certificate = Create<cci::CEdgeCertificateRecord>();
    using C = cci::CEdgeCertificateRecord;
    certificate->WriteValue(C::kLabel, scu::AsBlob("old"));
    Store().DeleteValue(certificate->Handle(C::kLabel)); // behind the codec's back
    EXPECT_EQ(Blob(), certificate->ReadValue(C::kLabel));
    certificate->WriteValue(C::kLabel, scu::AsBlob("new"));
    EXPECT_EQ(scu::AsBlob("new"), Reopen(*certificate).ReadValue(C::kLabel));
}

TEST_F(Records, AFullCardKeepsTheOldValue) {
    Make(cci::etAppletByAid, fake::HeaderFile(), 120);
    auto data = Create<cci::CEdgeDataObjectRecord>();
    using D = cci::CEdgeDataObjectRecord;
    data->WriteValue(D::kValue, Blob(20, 0x11));
    // With 40 bytes beyond the free space, the value would not fit even if the 20 bytes of the old
    // one were given back first.
    const Blob tooLarge(card->FreeSpace(kZone) + 40, 0x22);
    EXPECT_EQ(cci::ccCardFull, CauseOf([&] { data->WriteValue(D::kValue, tooLarge); }));
    EXPECT_EQ(Blob(20, 0x11), data->ReadValue(D::kValue));
    EXPECT_EQ(Blob(20, 0x11), Reopen(*data).ReadValue(D::kValue));

    auto empty = Create<cci::CEdgeDataObjectRecord>();
    EXPECT_EQ(cci::ccCardFull, CauseOf([&] { empty->WriteValue(D::kValue, tooLarge); }));
    EXPECT_EQ(0, Stored(*empty)[4]);
}

TEST_F(Records, ClearingTheModifiableBitMakesValuesAndFlagsReadOnly) {
    auto key = Create<cci::CEdgePublicKeyRecord>();
    using R = cci::CEdgePublicKeyRecord;
    key->WriteValue(R::kLabel, scu::AsBlob("label"));
    // Clearing the bit is itself a flag change, allowed because the bit is still set at that
    // moment. After that it cannot be set again through SetFlag.
    key->SetFlag(R::kModifiable, false);
    Blob image = Stored(*key);
    EXPECT_EQ(cci::ccReadOnly, CauseOf([&] { key->WriteValue(R::kLabel, scu::AsBlob("other")); }));
    EXPECT_EQ(cci::ccReadOnly, CauseOf([&] { key->SetFlag(R::kEncrypt, true); }));
    EXPECT_EQ(cci::ccReadOnly, CauseOf([&] { key->SetFlag(R::kModifiable, true); }));
    EXPECT_EQ(image, Stored(*key));
    key->SetEndDate({2027, 1, 1}); // dates do not consult the bit
    EXPECT_EQ((cci::Date{2027, 1, 1}), Reopen(*key).EndDate());

    auto container = Create<cci::CEdgeContainerRecord>();
    container->SetFlag(0, false); // containers have no modifiable bit
    container->WriteValue(cci::CEdgeContainerRecord::kName, scu::AsBlob("c"));
    EXPECT_TRUE(container->IsModifiable());
}

TEST_F(Records, DeleteReleasesEveryValueSpareOnesIncluded) {
    auto certificate = Create<cci::CEdgeCertificateRecord>();
    auto other = Create<cci::CEdgeCertificateRecord>();
    using C = cci::CEdgeCertificateRecord;
    certificate->WriteValue(C::kIssuer, scu::AsBlob("issuer"));
    other->WriteValue(C::kIssuer, scu::AsBlob("issuer")); // shared
    Blob raw = Stored(*certificate);
    std::uint8_t spare = Value(scu::AsBlob("spare"));
    raw[C::kSpare] = spare;
    Store().WriteRecord(certificate->RecordHandle(), raw);

    // The planted handle is only in the stored bytes; certificate keeps its older copy, so the
    // delete has to go through a reopened codec.
    C loaded = Reopen(*certificate);
    loaded.Delete();
    EXPECT_EQ(cci::ccNoSuchObject, CauseOf([&] { Store().ReadValue(spare); }));
    EXPECT_EQ(other->RecordHandle(), Store().FirstRecord(cci::rkCertificate));
    EXPECT_EQ(scu::AsBlob("issuer"), other->ReadValue(C::kIssuer));
}

TEST_F(Records, EachCodecKeepsItsOwnLoadedCopy) {
    auto data = Create<cci::CEdgeDataObjectRecord>();
    cci::CEdgeDataObjectRecord second = Reopen(*data);
    // Read before the write, so that the second codec surely has its copy by then.
    EXPECT_EQ(0, second.Compression());
    data->SetCompression(2);
    EXPECT_EQ(0, second.Compression());
    EXPECT_EQ(2, Reopen(*data).Compression());
}

} // namespace
