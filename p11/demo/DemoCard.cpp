// vrlDemoCard: puts the demo's card, a file-system card of the fixed
// format, into an embedded simulated reader under VIDEVOV_ROOT, where the
// PKCS#11 module finds it.
//
// usage: vrlDemoCard [READER]
#include "cardsim/FileSystemLayouts.h"
#include "cardsim/SimulatedCard.h"
#include "iop/SimulatedReaders.h"
#include "scu/Exception.h"
#include "win/root.h"

#include <exception>
#include <filesystem>
#include <iostream>
#include <string>

namespace {

constexpr const char* kDefaultReader = "Videvov Simulated Reader 0";
const cardsim::Bytes kChv1 = {'1', '2', '3', '4', 0xFF, 0xFF, 0xFF, 0xFF};
const cardsim::Bytes kSerialNumber = {0x56, 0x44, 0x00, 0x00, 0x12, 0x34, 0x56, 0x78};

cardsim::CFileSystemCard DemoCard()
{
    cardsim::CFileSystemCard card;
    cardsim::AddFixedLayout(card);
    card.SetChv(1, kChv1, 3);
    card.SetSerialNumber(kSerialNumber);
    return card;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 2) {
        std::cerr << "usage: vrlDemoCard [READER]\n";
        return 2;
    }
    const std::string reader = argc == 2 ? argv[1] : kDefaultReader;
    try {
        const std::filesystem::path image = videvov::RootDir() / "cards" / "demo.card";
        std::filesystem::create_directories(image.parent_path());
        cardsim::CSimulatedCard::Create(image, DemoCard());
        iop::CSimulatedReaders::Add(reader, image);
        std::cout << "reader \"" << reader << "\" holds " << image.string() << "\n";
        return 0;
    } catch (const scu::Exception& e) {
        const char* text = e.DescriptionA();
        std::cerr << "vrlDemoCard: " << (text ? text : "card library error") << " (" << e.Error() << ")\n";
    } catch (const std::exception& e) {
        std::cerr << "vrlDemoCard: " << e.what() << "\n";
    }
    return 1;
}
