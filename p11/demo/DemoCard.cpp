// vrlDemoCard: puts the demo's card, a personalised crypto applet card of
// version 0x0107, into an embedded simulated reader under VIDEVOV_ROOT, where
// the PKCS#11 module finds it.
//
// usage: vrlDemoCard [READER]
#include "cardsim/AppletCards.h"
#include "iop/SimulatedReaders.h"
#include "scu/Exception.h"
#include "win/root.h"

#include <exception>
#include <filesystem>
#include <iostream>
#include <string>

namespace {

constexpr const char* kDefaultReader = "Videvov Simulated Reader 0";
constexpr std::uint16_t kAppletVersion = 0x0107;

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
        cardsim::WriteAppletImage(image, kAppletVersion);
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
