// vrlMakeCard: writes a personalised simulated card image.
//
//   vrlMakeCard applet VERSION IMAGE [--by-name]
//   vrlMakeCard iso7816-15-pki|iso7816-15-pki-sm IMAGE
//   vrlMakeCard gscis-blank IMAGE [--keys AUTH MAC KEK] [--no-packages] [--read-only]
//   vrlMakeCard fs-morvalis|fs-morvalis-4k|fs-16k|java-dev-32k|java-32k IMAGE [--blank] [--atr HEX]
//
// VERSION is the applet version in hexadecimal (0100, 0101, 0103, 0107);
// --by-name makes a card whose applet answers only its name, not its AID.
// The ISO 7816-15 PKI card comes without and with secure messaging. The
// blank GSC-IS card has the card manager alone, with the factory keys unless
// others are given (32 hexadecimal digits each), and the GSC-IS packages
// unless --no-packages; a --read-only card refuses every DELETE. The object
// editor's models (cardsim/EditorCards.h) come personalised unless --blank;
// --atr gives the card another ATR.
#include "cardsim/AppletCards.h"
#include "cardsim/EditorCards.h"
#include "cardsim/GscisEdgeCard.h"
#include "cardsim/IsoPkiCard.h"
#include "cardsim/SimulatedCard.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <string>

namespace {

const char* const kUsage = "usage: vrlMakeCard applet VERSION IMAGE [--by-name]\n"
                           "       vrlMakeCard iso7816-15-pki|iso7816-15-pki-sm IMAGE\n"
                           "       vrlMakeCard gscis-blank IMAGE [--keys AUTH MAC KEK] [--no-packages] [--read-only]\n"
                           "       vrlMakeCard fs-morvalis|fs-morvalis-4k|fs-16k|java-dev-32k|java-32k IMAGE "
                           "[--blank] [--atr HEX]\n";

// 0 once the image is written, else 1 with the reason.
template <typename Write> int Written(Write write) {
    try {
        write();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "vrlMakeCard: %s\n", error.what());
        return 1;
    }
    return 0;
}

// A key of 32 hexadecimal digits.
std::optional<cardsim::Bytes> Key(const std::string& text) {
    std::optional<cardsim::Bytes> key = text.size() == 32 ? cardsim::FromHex(text) : std::nullopt;
    return key && key->size() == 16 ? key : std::nullopt;
}

int MakeBlank(int argc, char** argv) {
    cardsim::CGscisEdgeCard::Keys keys = cardsim::CGscisEdgeCard::FactoryKeys();
    bool packages = true, readOnly = false;
    for (int i = 3; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--no-packages") {
            packages = false;
        } else if (option == "--read-only") {
            readOnly = true;
        } else if (option == "--keys" && i + 3 < argc) {
            auto auth = Key(argv[i + 1]), mac = Key(argv[i + 2]), kek = Key(argv[i + 3]);
            if (!auth || !mac || !kek) {
                std::fputs("vrlMakeCard: a key is 32 hexadecimal digits\n", stderr);
                return 2;
            }
            keys = {*auth, *mac, *kek};
            i += 3;
        } else {
            std::fputs(kUsage, stderr);
            return 2;
        }
    }
    return Written([&] { cardsim::CSimulatedCard::Create(argv[2], cardsim::CGscisEdgeCard::Blank(keys, packages, readOnly)); });
}

int MakeEditorCard(const cardsim::EditorModel& model, int argc, char** argv) {
    bool personalised = true;
    std::optional<cardsim::Bytes> atr;
    for (int i = 3; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--blank") {
            personalised = false;
        } else if (option == "--atr" && i + 1 < argc) {
            atr = cardsim::FromHex(argv[++i]);
            if (!atr || atr->size() < 2 || atr->size() > 33) {
                std::fputs("vrlMakeCard: an ATR is 2 to 33 bytes in hexadecimal\n", stderr);
                return 2;
            }
        } else {
            std::fputs(kUsage, stderr);
            return 2;
        }
    }
    return Written([&] { cardsim::CSimulatedCard::Create(argv[2], *cardsim::MakeEditorCard(model, personalised, atr)); });
}

} // namespace

int main(int argc, char** argv) {
    if (argc >= 3)
        if (const cardsim::EditorModel* model = cardsim::FindEditorModel(argv[1]))
            return MakeEditorCard(*model, argc, argv);
    if (argc >= 3 && argv[1] == std::string("gscis-blank"))
        return MakeBlank(argc, argv);
    const bool secure = argc == 3 && argv[1] == std::string(cardsim::CIsoPkiCard::kSecureModelName);
    if (secure || (argc == 3 && argv[1] == std::string(cardsim::CIsoPkiCard::kModelName)))
        return Written([&] { cardsim::CSimulatedCard::Create(argv[2], cardsim::CIsoPkiCard(secure)); });
    if (argc < 4 || argc > 5 || std::strcmp(argv[1], "applet") != 0 ||
        (argc == 5 && std::strcmp(argv[4], "--by-name") != 0)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const std::string version = argv[2];
    if (version != "0100" && version != "0101" && version != "0103" && version != "0107") {
        std::fprintf(stderr, "vrlMakeCard: applet version %s is not one of 0100, 0101, 0103, 0107\n", argv[2]);
        return 2;
    }
    return Written([&] {
        cardsim::WriteAppletImage(argv[3], static_cast<std::uint16_t>(std::stoul(version, nullptr, 16)), argc != 5);
    });
}
