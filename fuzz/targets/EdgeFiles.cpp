// The native card's header file and the object store of a zone, read from a
// card and worked on by a script at the front of the input.
//
// Input: a length byte and the script (operation in the top four bits,
// argument in the low four), a 16-bit length and the header file, then the
// zone file.
#include "../Fuzz.h"

#include "FakeEdge.h"

#include "cci/EdgeCardHeader.h"
#include "cci/EdgeObjectStore.h"

namespace {

void Run(cci::CEdgeCardHeader& header, cci::CEdgeObjectStore& store, std::uint8_t operation)
{
    const int argument = operation & 0x0F;
    const int kind = argument % 6;       // 5 is no kind
    const int sizeIndex = argument % 6;  // 0 and 5 are no size
    switch (operation >> 4) {
    case 0:
        header.Read();
        break;
    case 1:
        header.Flags();
        header.FormatVersion();
        header.Revision();
        header.Created();
        header.UnblockPinState();
        break;
    case 2:
        header.KeySlots(sizeIndex);
        header.PublicKeySlots(sizeIndex);
        header.Bitmap(sizeIndex);
        header.BitmapOffset(sizeIndex);
        break;
    case 3:
        header.AllocateKeySlot(sizeIndex);
        break;
    case 4:
        header.FreeKeySlot(sizeIndex, static_cast<std::uint8_t>(argument));
        break;
    case 5:
        header.ReadLabel();
        break;
    case 6:
        header.WriteLabel(std::string(argument, 'L'));
        break;
    case 7:
        store.LoadHeader();
        store.DefaultContainer();
        break;
    case 8:
        // A chain walked as a caller would, with a bound of its own.
        for (unsigned int record = store.FirstRecord(kind), steps = 0; record != 0 && steps < 256; ++steps)
            record = store.NextRecord(record);
        break;
    case 9:
        store.CreateRecord(kind, static_cast<std::size_t>(argument));
        break;
    case 10:
        store.DeleteRecord(kind, static_cast<unsigned int>(argument));
        break;
    case 11:
        store.ReadRecord(static_cast<unsigned int>(argument));
        break;
    case 12:
        store.WriteRecord(static_cast<unsigned int>(argument), scu::Blob(argument, 0x5A));
        break;
    case 13:
        store.ReadValue(store.AddValue(scu::Blob(argument, 0x3C)));
        break;
    case 14:
        store.DeleteValue(static_cast<unsigned int>(argument));
        break;
    default:
        store.TotalSpace();
        store.FreeSpace();
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::CInput input(data, size);
    const scu::Blob script = input.Chunk();
    fake::MemoryEdge edge;
    edge.Files[cci::CEdgeCardHeader::kFileId] = input.LongChunk();
    edge.Files[0x30] = input.Rest();

    cci::CEdgeCardHeader header(edge);
    cci::CEdgeObjectStore store(edge, 1);
    fuzz::Refusable([&] { header.Read(); });
    for (std::uint8_t operation : script)
        fuzz::Refusable([&] { Run(header, store, operation); });
    return 0;
}
