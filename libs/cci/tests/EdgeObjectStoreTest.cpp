/*
 * Tests the record store of one zone over an in-memory edge. The fixture fills the zone file,
 * formats it, and the tests check both what the store returns and the bytes behind it. The zone
 * header holds the default container and the heads of the record chains, one per kind; the
 * directory comes after it at offset 10.
 */
#include "cci/EdgeObjectStore.h"

#include "Causes.h"
#include "FakeEdge.h"

#include <gtest/gtest.h>

using cci::CEdgeObjectStore;
using scu::Blob;

namespace {

struct Store : ::testing::Test {
    fake::MemoryEdge edge;
    CEdgeObjectStore store{edge, 2};

    void SetUp() override {
        // Filling with 0xEE shows that formatting writes the zeros itself.
        edge.Files[0x31] = Blob(600, 0xEE);
        store.FormatStore();
    }
    const Blob& File() { return edge.Files[0x31]; }
};

TEST_F(Store, FormatClearsTheZoneHeader) {
    EXPECT_EQ(Blob(10, 0), File().substr(0, 10));
    EXPECT_EQ(10, File()[10]); // the directory's slot count
    EXPECT_EQ(0, store.DefaultContainer());
    EXPECT_EQ(600u - 10 - 5, store.TotalSpace());
}

TEST_F(Store, ChainsLinkRecordsOfAKind) {
    unsigned int a = store.CreateRecord(cci::rkCertificate, 4);
    unsigned int b = store.CreateRecord(cci::rkCertificate, 4);
    unsigned int c = store.CreateRecord(cci::rkCertificate, 4);
    unsigned int other = store.CreateRecord(cci::rkDataObject, 2);
    EXPECT_EQ(a, File()[1 + cci::rkCertificate]);
    EXPECT_EQ(other, File()[1 + cci::rkDataObject]);
    EXPECT_EQ(b, store.NextRecord(a));
    EXPECT_EQ(c, store.NextRecord(b));
    EXPECT_EQ(0, store.NextRecord(c));
    EXPECT_EQ(Blob(4, 0), store.ReadRecord(b));

    // The chain a, b, c becomes a, c and then c alone, whose number moves into the zone header.
    store.DeleteRecord(cci::rkCertificate, b); // its predecessor's link changes
    EXPECT_EQ(c, store.NextRecord(a));
    store.DeleteRecord(cci::rkCertificate, a); // the zone header changes
    EXPECT_EQ(c, File()[1 + cci::rkCertificate]);
    // The record is looked for along the chain of the given kind, and a data object is not on the
    // certificate chain.
    EXPECT_EQ(cci::ccCorruptValue, CauseOf([&] { store.DeleteRecord(cci::rkCertificate, other); }));
    EXPECT_EQ(cci::ccWrongObjectType, CauseOf([&] { store.FirstRecord(5); }));
}

TEST_F(Store, RecordsKeepTheirLinkAndEqualWritesWriteNothing) {
    unsigned int a = store.CreateRecord(cci::rkContainer, 3);
    unsigned int b = store.CreateRecord(cci::rkContainer, 3);
    store.WriteRecord(a, Blob{1, 2, 3});
    EXPECT_EQ(b, store.NextRecord(a));
    // The link to b survives the write and is not part of the bytes ReadRecord returns.
    EXPECT_EQ((Blob{1, 2, 3}), store.ReadRecord(a));
    unsigned int writes = edge.Writes;
    store.WriteRecord(a, Blob{1, 2, 3});
    EXPECT_EQ(writes, edge.Writes);
    EXPECT_EQ(cci::ccBadLength, CauseOf([&] { store.WriteRecord(a, Blob{1}); }));
    store.SetDefaultContainer(static_cast<std::uint8_t>(b));
    EXPECT_EQ(b, File()[0]);
}

TEST_F(Store, SharedValuesAreStoredOnce) {
    unsigned int first = store.AddValue(scu::AsBlob("label"));
    EXPECT_EQ(first, store.AddValue(scu::AsBlob("label")));
    // The value was added twice, so one deletion still leaves a user and the bytes stay.
    store.DeleteValue(first);
    EXPECT_EQ(scu::AsBlob("label"), store.ReadValue(first));
}

TEST(StoreOfAMissingFile, RaisesTheCardError) {
    fake::MemoryEdge edge;
    CEdgeObjectStore store(edge, 4);
    EXPECT_THROW(store.LoadHeader(), iop::CSmartCard::Exception);
}

} // namespace
