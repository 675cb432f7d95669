/*
 * Gives tests a simulated card in a simulated reader. A card model, such as the standard file
 * system card built here, is written to an image file under the root directory, the reader is
 * registered with that image, and a connection is then opened through CIOP as for any other
 * reader. A separate probe tells whether a reader's lock file can be taken in time.
 */
#include "iop/testing/SimulatedCard.h"

#include "cardsim/SimulatedCard.h"
#include "iop/SimulatedReaders.h"
#include "win/root.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <thread>

namespace iop::testing {

// Shorter than eight characters, so it is filled up with FF.
const cardsim::Bytes kChv1 = {'1', '2', '3', '4', 0xFF, 0xFF, 0xFF, 0xFF};
const cardsim::Bytes kUnblockKey1 = {'8', '7', '6', '5', '4', '3', '2', '1'};
const cardsim::Bytes kTransportKey = {1, 2, 3, 4, 5, 6, 7, 8};
const cardsim::Bytes kSerialNumber = {0x56, 0x44, 0x00, 0x00, 0x12, 0x34, 0x56, 0x78};

cardsim::CFileSystemCard StandardFileSystemCard()
{
    using cardsim::FileOptions;
    cardsim::CFileSystemCard card;
    card.AddEf("3F00/0000", 16);
    card.AddEf("3F00/0005", 32, {0, cardsim::acAlways, cardsim::acChv1});
    card.AddEf("3F00/0015", 1744, {0x15, cardsim::acAlways, cardsim::acChv1});
    card.AddDf("3F00/3F11", {0xA0, 0x00, 0x00, 0x01, 0x16, 0x46, 0x53});
    card.AddEf("3F00/3F11/0012", 646, {0, cardsim::acNever, cardsim::acChv1, cardsim::acChv1, true});
    card.AddEf("3F00/3F11/0015", 300, {0, cardsim::acAlways, cardsim::acChv1});
    card.AddEf("3F00/3F11/0020", 256, {0x01, cardsim::acAlways, cardsim::acChv1});
    card.AddEf("3F00/3F11/0030", 2048, {0, cardsim::acAlways, cardsim::acChv1});
    card.AddEf("3F00/3F11/0031", 2048, {0, cardsim::acChv1, cardsim::acChv1});
    for (const char* keyFile : {"3F00/3F11/3F01", "3F00/3F11/3F02", "3F00/3F11/3F03", "3F00/3F11/3F04"})
        card.AddEf(keyFile, 0, {0, cardsim::acNever, cardsim::acChv1, cardsim::acChv1, true});
    card.SetChv(1, kChv1, 3);
    card.SetUnblockKey(1, kUnblockKey1, 10);
    card.SetTransportKey(kTransportKey, 10);
    card.SetSerialNumber(kSerialNumber);
    return card;
}

std::filesystem::path AddSimulatedCard(const cardsim::CCardModel& card, const std::string& reader)
{
    auto dir = videvov::RootDir() / "cards";
    std::filesystem::create_directories(dir);
    // Anything but letters and digits becomes an underscore, so "Reader 1" gives Reader_1.card.
    // Names that differ only in such characters share one image.
    std::string name;
    for (char c : reader)
        name.push_back(std::isalnum(static_cast<unsigned char>(c)) ? c : '_');
    auto image = dir / (name + ".card");
    // The image must exist before the reader that points to it is registered.
    cardsim::CSimulatedCard::Create(image, card);
    CSimulatedReaders::Add(reader, image);
    return image;
}

std::unique_ptr<CSmartCard> ConnectFileSystemCard(const cardsim::CCardModel& card, const std::string& reader)
{
    AddSimulatedCard(card, reader);
    return CIOP::Connect(reader);
}

bool IsReaderLockFreeWithin(const std::string& reader, std::chrono::milliseconds limit)
{
    // A reader without an image has no lock file, so it counts as free.
    const auto image = CSimulatedReaders::ImageOf(reader);
    if (!image)
        return true;
    auto file = *image;
    file += ".lock";
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool taken = false;
    for (;;) {
        // flock belongs to the open file, so this attempt also fails against a holder in the same
        // process. It is tried at least once, even with a limit of zero. Closing the file gives
        // the lock up again, so the result describes a moment and reserves nothing.
        taken = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        if (taken || std::chrono::steady_clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::close(fd);
    return taken;
}

} // namespace iop::testing
