// The fixed file-system card's entry store over hostile store files: entries
// opened in every mode, read, rewritten and deleted through
// cci::CFileCardFile, and the card's objects read over them (the container,
// key pairs, gzip-coded certificates with their check words, public keys).
// The card is the simulator's fixed layout, played in process, with the user
// PIN verified.
//
// Input: a byte N, N operation bytes, then the certificate store
// (3F00/0015) and the container store (3F00/3F11/0015), each a 16-bit
// big-endian length and its bytes, and the rest the name file (3F00/0005).
// An operation byte: bits 0-2 the operation, bits 3-4 the value index or
// open mode, bits 5-6 the entry name, bit 7 a longer value to write.
#include "../CardConnection.h"
#include "../CardDrivers.h"
#include "../Fuzz.h"

#include "Connections.h"

#include "cardsim/FileSystemLayouts.h"
#include "cci/CardLock.h"
#include "cci/FileCard.h"
#include "cci/Handles.h"
#include "cci/Pin.h"
#include "iop/testing/SimulatedCard.h"

#include <iterator>

namespace {

cardsim::CCardModel* g_card = nullptr;

const char* const kNames[] = {"USER", "CERT", "KEYS", "ENTRYNAME-LONG"};

cardsim::CFileSystemCard FixedCard(fuzz::CInput& input)
{
    cardsim::CFileSystemCard card;
    cardsim::AddFixedLayout(card);
    card.SetChv(1, iop::testing::kChv1, 3);
    const struct {
        const char* path;
        std::size_t size;
        scu::Blob content;
    } files[] = {
        {"3F00/0015", cci::CFileCard::kCertificateStoreSize, input.LongChunk()},
        {"3F00/3F11/0015", cci::CFileCard::kContainerStoreSize, input.LongChunk()},
        {"3F00/0005", 32, input.Rest()},
    };
    for (const auto& file : files)
        card.SetContent(file.path, cardsim::Bytes(file.content.begin(),
                                                  file.content.begin() + std::min(file.size, file.content.size())));
    return card;
}

scu::Blob Pattern(std::size_t length, std::uint8_t seed)
{
    scu::Blob bytes(length, 0);
    for (std::size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<unsigned char>(seed + i);
    return bytes;
}

void Operate(cci::CFileCard& card, std::uint8_t operation)
{
    const int option = operation >> 3 & 3;
    cci::CFileCardFile file(card, kNames[operation >> 5 & 3], cci::CFileCardFile::omNoCheck);
    switch (operation & 7) {
    case 0:
        cci::CFileCardFile(card, file.Name(), option);
        break;
    case 1:
        file.ReadValue(option & 1);
        break;
    case 2:
        file.WriteValue(option, Pattern(operation & 0x80 ? 700 : 40, operation), operation);
        break;
    case 3:
        file.Delete();
        break;
    case 4:
        file.Exists();
        file.HasValue(option & 1);
        break;
    case 5:
        fuzz::ReadObjects(card);
        break;
    case 6:
        card.Rename(file.Name());
        break;
    default:
        card.ClearCache();
        break;
    }
}

} // namespace

namespace iop::detail {

std::unique_ptr<CConnection> ConnectEmbedded(const std::string&, bool)
{
    return std::make_unique<fuzz::CModelConnection>(*g_card);
}

} // namespace iop::detail

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::UsePrivateRoot();
    fuzz::AddFuzzedReader();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::CInput input(data, size);
    const scu::Blob script = input.Chunk();
    cardsim::CFileSystemCard model = FixedCard(input);
    g_card = &model;
    fuzz::Refusable([&] {
        static const cci::CCardFormatFactory kFormat[] = {&cci::CFileCard::Make, nullptr};
        cci::CCardHandle card(cci::Connect(fuzz::kFuzzedReader, kFormat));
        card->Pin(0)->Verify(fuzz::AsSecure(scu::AsBlob("1234")));
        auto& fileCard = dynamic_cast<cci::CFileCard&>(*card);
        cci::CCardLock lock(card);
        for (std::uint8_t operation : script)
            fuzz::Refusable([&] { Operate(fileCard, operation); });
    });
    g_card = nullptr;
    return 0;
}
