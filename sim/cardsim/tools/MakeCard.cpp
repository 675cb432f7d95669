// vrlMakeCard: writes a personalised simulated card image.
//
//   vrlMakeCard applet VERSION IMAGE [--by-name]
//   vrlMakeCard iso7816-15-pki|iso7816-15-pki-sm IMAGE
//   vrlMakeCard gscis-blank IMAGE [--keys AUTH MAC KEK] [--no-packages] [--read-only]
//   vrlMakeCard fs-morvalis|fs-morvalis-4k|fs-16k|java-dev-32k|java-32k IMAGE [--blank] [--atr HEX]
//   vrlMakeCard logon fs-morvalis|fs-16k|java-dev-32k|java-32k IMAGE [--format 1|2] [--store-version HEX]
//               [--select data|parameters] [--user USER DOMAIN PASSWORD]...
//   vrlMakeCard dump IMAGE
//
// Every card made gets a serial number of its own: --serial HEX (8 bytes,
// anywhere after the command) gives it, by default the model's first four
// bytes ("VD" and the model's code) and four random ones, so that two images
// of one model are two tokens; the ISO 7816-15 cards carry it in their CIAInfo too.
// VERSION is the applet version in hexadecimal (0100, 0101, 0103, 0107);
// --by-name makes a card whose applet answers only its name, not its AID.
// The ISO 7816-15 PKI card comes without and with secure messaging. The
// blank GSC-IS card has the card manager alone, with the factory keys unless
// others are given (32 hexadecimal digits each), and the GSC-IS packages
// unless --no-packages; a --read-only card refuses every DELETE. The object
// editor's models (cardsim/EditorCards.h) come personalised unless --blank;
// --atr gives the card another ATR. "logon" adds the logon user store to a
// personalised card of the object editor's models: the files 3F12/2000 and
// 2001 on a file-system card, the logon-store applet (by default version
// 0101 on java-dev-32k, 0103 on java-32k; --select makes it take one SELECT
// FILE form only) on a Java card, with the identities given, in plain
// (format 1, the default) or enciphered records (format 2, under the record
// key of the machine's settings). "dump" checks an image and prints it for
// golden files: the model, the ATR and every model line in the image's own
// stable order (files from the MF down with their sizes, access bytes and
// contents, the secrets, the packages and instances, each suite applet
// instance's files, PINs and policies as "hosted AID ..." and "pmpin" lines),
// without the checksum; key material drawn on the card shows as its length.
#include "cardsim/AppletCards.h"
#include "cardsim/CardImage.h"
#include "cardsim/CardModel.h"
#include "cardsim/EditorCards.h"
#include "cardsim/GscisEdgeCard.h"
#include "cardsim/IsoApplicationCard.h"
#include "cardsim/IsoPkiCard.h"
#include "cardsim/LogonStore.h"
#include "cardsim/SimulatedCard.h"
#include "gina/Records.h"

#include <cstdio>
#include <cstdlib>
#include <random>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

const char* const kUsage = "usage: vrlMakeCard applet VERSION IMAGE [--by-name]\n"
                           "       vrlMakeCard iso7816-15-pki|iso7816-15-pki-sm IMAGE\n"
                           "       vrlMakeCard gscis-blank IMAGE [--keys AUTH MAC KEK] [--no-packages] [--read-only]\n"
                           "       vrlMakeCard fs-morvalis|fs-morvalis-4k|fs-16k|java-dev-32k|java-32k IMAGE "
                           "[--blank] [--atr HEX]\n"
                           "       vrlMakeCard logon fs-morvalis|fs-16k|java-dev-32k|java-32k IMAGE [--format 1|2]\n"
                           "               [--store-version HEX] [--select data|parameters] [--user USER DOMAIN PASSWORD]...\n"
                           "       vrlMakeCard dump IMAGE\n"
                           "every card: [--serial HEX] (8 bytes; by default the model's first 4 and 4 random)\n";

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

int MakeLogonCard(int argc, char** argv) {
    const cardsim::EditorModel* model = argc >= 4 ? cardsim::FindEditorModel(argv[2]) : nullptr;
    if (!model || model->name == std::string("fs-morvalis-4k")) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    std::uint8_t format = gina::kPlainFormat;
    std::uint16_t version = model->name == std::string("java-dev-32k") ? 0x0101 : 0x0103;
    std::uint8_t forms = cardsim::CCryptoAppletCard::kStoreSelectBoth;
    std::vector<gina::Identity> identities;
    for (int i = 4; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--format" && i + 1 < argc && (argv[i + 1] == std::string("1") || argv[i + 1] == std::string("2"))) {
            format = static_cast<std::uint8_t>(argv[++i][0] - '0');
        } else if (option == "--store-version" && i + 1 < argc) {
            std::optional<cardsim::Bytes> bytes = cardsim::FromHex(argv[++i]);
            if (!bytes || bytes->size() != 2 || (!(*bytes)[0] && !(*bytes)[1])) {
                std::fputs("vrlMakeCard: a store version is four hexadecimal digits\n", stderr);
                return 2;
            }
            version = static_cast<std::uint16_t>((*bytes)[0] << 8 | (*bytes)[1]);
        } else if (option == "--select" && i + 1 < argc && argv[i + 1] == std::string("data")) {
            forms = cardsim::CCryptoAppletCard::kStoreSelectIdInData;
            ++i;
        } else if (option == "--select" && i + 1 < argc && argv[i + 1] == std::string("parameters")) {
            forms = cardsim::CCryptoAppletCard::kStoreSelectIdInParameters;
            ++i;
        } else if (option == "--user" && i + 3 < argc) {
            const std::string password = argv[i + 3];
            identities.push_back({argv[i + 1], argv[i + 2],
                                  scu::SecureBytes(reinterpret_cast<const unsigned char*>(password.data()), password.size())});
            i += 3;
        } else {
            std::fputs(kUsage, stderr);
            return 2;
        }
    }
    if (identities.size() > cardsim::kLogonStoreCapacity) {
        std::fprintf(stderr, "vrlMakeCard: the store holds %zu identities\n", cardsim::kLogonStoreCapacity);
        return 2;
    }
    return Written([&] {
        const gina::StoreFiles files =
            gina::BuildStoreFiles(format, identities, [] { return static_cast<unsigned char>(std::rand() % 256); });
        std::unique_ptr<cardsim::CCardModel> card = cardsim::MakeEditorCard(*model, true, std::nullopt);
        if (auto* applet = dynamic_cast<cardsim::CCryptoAppletCard*>(card.get()))
            applet->AddLogonStore(version, files.userList, files.passwords, forms);
        else
            cardsim::AddLogonStoreFiles(dynamic_cast<cardsim::CFileSystemCard&>(*card), files.userList, files.passwords);
        cardsim::CSimulatedCard::Create(argv[3], *card);
    });
}

// The serial number of the image just written: the one given, else the
// model's first four bytes and four random ones. A card without a serial
// number gets only a given one.
void SetSerial(const char* file, std::optional<cardsim::Bytes> serial) {
    std::unique_ptr<cardsim::CCardModel> card = cardsim::MakeModel(cardsim::CCardImage::Load(file), file);
    if (!serial) {
        if (card->SerialNumber().size() < 4)
            return;
        serial = cardsim::Bytes(card->SerialNumber().begin(), card->SerialNumber().begin() + 4);
        std::random_device random;
        for (int i = 0; i < 4; ++i)
            serial->push_back(static_cast<std::uint8_t>(random()));
    }
    if (auto* iso = dynamic_cast<cardsim::CIsoApplicationCard*>(card.get()))
        iso->SetCardSerialNumber(*serial);
    else
        card->SetSerialNumber(*serial);
    cardsim::CSimulatedCard::Create(file, *card);
    // An applet hosted on a Java card answers the serial-number command itself.
    cardsim::CCardImage image = cardsim::CCardImage::Load(file);
    bool hosted = false;
    for (cardsim::CImageLine& line : image.lines)
        if (line.Keyword() == "hosted" && line.Args().size() > 1 && line.Arg(1) == "serial") {
            line.SetHex("value", *serial);
            hosted = true;
        }
    if (hosted)
        image.Save(file);
}

// The command without its --serial option, and the option's value.
int TakeSerial(int& argc, char** argv, std::optional<cardsim::Bytes>& serial) {
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--serial" && i + 1 < argc) {
            serial = cardsim::FromHex(argv[++i]);
            if (!serial || serial->size() != 8) {
                std::fputs("vrlMakeCard: a serial number is 16 hexadecimal digits\n", stderr);
                return 2;
            }
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    return 0;
}

// Writes the image the command names; 0 once it is written.
int Make(int argc, char** argv);

} // namespace

// Prints the image; 1 for an image that does not load.
int Dump(const char* file) {
    return Written([&] {
        const cardsim::CCardImage image = cardsim::CCardImage::Load(file);
        cardsim::CSimulatedCard card(file);  // the model accepts every line
        std::printf("model %s\natr %s\n", image.model.c_str(), cardsim::ToHex(image.atr).c_str());
        for (cardsim::CImageLine line : image.lines) {
            // Key material an applet drew on the card (its card key, generated
            // keys) differs on every run: only its length is printed.
            if (line.Keyword() == "hosted" && line.Args().size() > 1 &&
                (line.Arg(1) == "cardkey" || line.Arg(1) == "slot"))
                for (const char* part : {"n", "d", "p", "q", "dp", "dq", "qinv"})
                    if (line.HasAttr(part) && line.Attr(part) != "-" && !line.Attr(part).empty())
                        line.Set(part, "(" + std::to_string(line.Attr(part).size() / 2) + ")");
            std::printf("%s\n", line.Format().c_str());
        }
    });
}

int main(int argc, char** argv) {
    if (argc == 3 && argv[1] == std::string("dump"))
        return Dump(argv[2]);
    std::optional<cardsim::Bytes> serial;
    if (int refused = TakeSerial(argc, argv, serial))
        return refused;
    if (int failed = Make(argc, argv))
        return failed;
    // The image is the command's third argument, the fourth for "applet" and "logon".
    const bool fourth = argv[1] == std::string("applet") || argv[1] == std::string("logon");
    return Written([&] { SetSerial(argv[fourth ? 3 : 2], serial); });
}

namespace {

int Make(int argc, char** argv) {
    if (argc >= 2 && argv[1] == std::string("logon"))
        return MakeLogonCard(argc, argv);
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

} // namespace
