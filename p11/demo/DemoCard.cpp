// vrlDemoCard: puts a simulated card image into an embedded simulated reader
// under VIDEVOV_ROOT, where the PKCS#11 module finds it.
//
// usage: vrlDemoCard IMAGE [READER]
#include "iop/SimulatedReaders.h"
#include "scu/Exception.h"

#include <exception>
#include <filesystem>
#include <iostream>
#include <string>

namespace {

constexpr const char* kDefaultReader = "Videvov Simulated Reader 0";

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 3) {
        std::cerr << "usage: vrlDemoCard IMAGE [READER]\n";
        return 2;
    }
    const std::filesystem::path image = std::filesystem::absolute(argv[1]);
    const std::string reader = argc == 3 ? argv[2] : kDefaultReader;
    try {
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
