// The native object directory over a zone file read from a card: every
// operation, driven by a script at the front of the input.
//
// Input: a length byte and the script (one byte per operation: operation in
// the top three bits, object number in the low five), a byte for the
// directory's base, then the file.
#include "../Fuzz.h"

#include "FakeEdge.h"

#include "cci/ObjectDirectory.h"

namespace {

constexpr std::uint16_t kFile = 0x30;

void Run(cci::CObjectDirectory& directory, std::uint8_t operation, const scu::Blob& value)
{
    unsigned int number = operation & 0x1F;
    switch (operation >> 5) {
    case 0:
        directory.ReadAll();
        break;
    case 1:
        directory.ReadObject(number);
        break;
    case 2:
        directory.WriteObject(number, value.substr(0, number));
        break;
    case 3:
        directory.AddObject(value.substr(0, number), number & 1);
        break;
    case 4:
        directory.FindObject(value.substr(0, number));
        break;
    case 5:
        directory.DeleteObject(number);
        break;
    case 6:
        directory.Compact();
        break;
    default:
        directory.FreeSlots();
        directory.FreeBytes();
        directory.TotalSpace();
        directory.FreeSpace();
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::CInput input(data, size);
    const scu::Blob script = input.Chunk();
    const std::uint16_t base = input.Byte() % 16;
    fake::MemoryEdge edge;
    edge.Files[kFile] = input.Rest();
    const scu::Blob value(31, 0xA5);

    cci::CObjectDirectory directory(edge, kFile, base);
    fuzz::Refusable([&] { directory.Load(); });
    for (std::uint8_t operation : script)
        fuzz::Refusable([&] { Run(directory, operation, value); });
    // What is left must read back as a directory.
    cci::CObjectDirectory again(edge, kFile, base);
    fuzz::Refusable([&] { again.ReadAll(); });
    return 0;
}
