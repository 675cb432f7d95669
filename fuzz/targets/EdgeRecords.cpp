// The native card's object records read from a zone file: every record of
// every kind's chain through its codec, each field and value, and, when the
// first byte is odd, the changes a caller makes (flags, values, deletion).
// The rest of the input is the zone file of zone 1.
#include "../Fuzz.h"

#include "FakeEdgeCard.h"

#include "cci/EdgeRecord.h"

namespace {

template <class Record>
void Visit(cci::CEdgeCard& card, std::uint8_t number, bool change)
{
    Record record(card, number, 1);
    record.Load();
    for (std::size_t field = 0; field < Record::kSize; ++field)
        fuzz::Refusable([&] { record.ReadValue(field); });
    for (unsigned int bit = 0; bit < 16; ++bit)
        record.TestFlag(bit);
    record.IsModifiable();
    if constexpr (std::is_same_v<Record, cci::CEdgeContainerRecord>) {
        record.References(0);
        record.References(1);
    } else if constexpr (std::is_base_of_v<cci::CEdgeKeyRecord, Record>) {
        record.KeySizeIndex();
        record.StartDate();
        record.EndDate();
    }
    if constexpr (std::is_same_v<Record, cci::CEdgePrivateKeyRecord>) {
        fuzz::Refusable([&] { record.AccessType(); });
        record.KeySlot();
    }
    if (!change)
        return;
    fuzz::Refusable([&] { record.SetFlag(1, !record.TestFlag(1)); });
    fuzz::Refusable([&] { record.WriteValue(Record::kSize - 1, scu::AsBlob("value")); });
    fuzz::Refusable([&] { record.Delete(); });
}

template <class Record>
void VisitChain(cci::CEdgeCard& card, bool change)
{
    std::vector<std::uint8_t> records;
    fuzz::Refusable([&] {
        cci::CEdgeObjectStore& store = card.ObjectStore(1);
        for (std::uint8_t record = store.FirstRecord(Record::kKind); record != 0 && records.size() < 256;
             record = store.NextRecord(record))
            records.push_back(record);
    });
    for (std::uint8_t record : records)
        fuzz::Refusable([&] { Visit<Record>(card, record, change); });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::CInput input(data, size);
    const bool change = input.Byte() & 1;
    fake::EdgeCard<> card;
    card.Make(cci::etFileSystem);
    card.ZoneFile(1) = input.Rest();
    fuzz::Refusable([&] {
        cci::CCardLock lock(card.card);
        card.card->ClearCache();
        VisitChain<cci::CEdgeContainerRecord>(*card.card, change);
        VisitChain<cci::CEdgeCertificateRecord>(*card.card, change);
        VisitChain<cci::CEdgePublicKeyRecord>(*card.card, change);
        VisitChain<cci::CEdgePrivateKeyRecord>(*card.card, change);
        VisitChain<cci::CEdgeDataObjectRecord>(*card.card, change);
    });
    return 0;
}
