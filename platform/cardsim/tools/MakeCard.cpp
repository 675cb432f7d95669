// vrlMakeCard: writes a personalised simulated card image.
//
//   vrlMakeCard applet VERSION IMAGE [--by-name]
//
// VERSION is the applet version in hexadecimal (0100, 0101, 0103, 0107);
// --by-name makes a card whose applet answers only its name, not its AID.
#include "cardsim/AppletCards.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

int main(int argc, char** argv) {
    if (argc < 4 || argc > 5 || std::strcmp(argv[1], "applet") != 0 ||
        (argc == 5 && std::strcmp(argv[4], "--by-name") != 0)) {
        std::fprintf(stderr, "usage: vrlMakeCard applet VERSION IMAGE [--by-name]\n");
        return 2;
    }
    const std::string version = argv[2];
    if (version != "0100" && version != "0101" && version != "0103" && version != "0107") {
        std::fprintf(stderr, "vrlMakeCard: applet version %s is not one of 0100, 0101, 0103, 0107\n", argv[2]);
        return 2;
    }
    try {
        cardsim::WriteAppletImage(argv[3], static_cast<std::uint16_t>(std::stoul(version, nullptr, 16)), argc != 5);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "vrlMakeCard: %s\n", error.what());
        return 1;
    }
    return 0;
}
