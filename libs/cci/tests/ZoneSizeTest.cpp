// Storage zones as small as a personalisation with the least space makes
// them, on simulated cards through the card library's entry points: the
// crypto applet's 77-byte zone files and the file card's 80-byte symbol
// tables.
#include "cci/Card.h"
#include "cci/Container.h"
#include "cci/Errors.h"
#include "cci/Pin.h"
#include "cci/PrivateKey.h"

#include "cardsim/AppletCards.h"
#include "cardsim/CardImage.h"
#include "cardsim/CardModel.h"
#include "cardsim/CryptoAppletCard.h"
#include "cardsim/FileSystemCard.h"
#include "cardsim/NativeFiles.h"
#include "iop/testing/SimulatedCard.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr const char* kZoneTooSmall = "The card's storage zone is too small to hold the object.";

cardsim::Bytes PutWord(cardsim::Bytes bytes, std::size_t at, std::uint16_t value)
{
    bytes[at] = static_cast<std::uint8_t>(value);
    bytes[at + 1] = static_cast<std::uint8_t>(value >> 8);
    return bytes;
}

// A symbol table as the file-card personalisation writes it for a space of
// `space` bytes: ten empty slots, the data size and one free block of that size.
cardsim::Bytes SymbolTable(std::size_t size, std::uint16_t space)
{
    cardsim::Bytes file(size, 0);
    file[10] = 10;
    file = PutWord(file, 11, 65);
    file = PutWord(file, 13, space);
    return PutWord(file, 75, space);
}

// The native layout of a file card personalised with spaces of 1 byte: its
// symbol tables are 1 + 77 bytes, rounded up to 80.
cardsim::CFileSystemCard SmallFileCard()
{
    const unsigned slots[4] = {0, 0, 2, 0};
    cardsim::CFileSystemCard card;
    card.AddEf("3F00/0000", 16);
    card.AddDf("3F00/3F11");
    card.AddEf("3F00/3F11/0020", 256, {0, cardsim::acAlways, cardsim::acAlways, cardsim::acChv1, false});
    card.SetContent("3F00/3F11/0020", cardsim::NativeHeaderFile(slots, slots, ""));
    card.AddEf("3F00/3F11/0030", 80, {0, cardsim::acAlways, cardsim::acChv1, cardsim::acChv1, false});
    card.SetContent("3F00/3F11/0030", SymbolTable(80, 1));
    card.AddEf("3F00/3F11/0031", 80, {0, cardsim::acChv1, cardsim::acChv1, cardsim::acChv1, false});
    card.SetContent("3F00/3F11/0031", SymbolTable(80, 1));
    card.AddEf("3F00/3F11/3F03", 0, {0, cardsim::acNever, cardsim::acChv1, cardsim::acChv1, true});
    card.SetChv(1, iop::testing::kChv1, 3);
    card.SetUnblockKey(1, iop::testing::kUnblockKey1, 10);
    card.SetTransportKey(iop::testing::kTransportKey, 10);
    card.SetSerialNumber(iop::testing::kSerialNumber);
    return card;
}

// The crypto applet of a Java card whose PKI instance was given spaces of
// 1 byte: its zone files are the smallest the applet makes.
cardsim::CCryptoAppletCard SmallAppletCard()
{
    cardsim::CCryptoAppletCard card = cardsim::PersonalisedAppletCard(0x0107);
    card.AddFile(0x30, cardsim::EmptyZoneFile(cardsim::kMinimalZoneFile));
    card.AddFile(0x31, cardsim::EmptyZoneFile(cardsim::kMinimalZoneFile));
    return card;
}

scu::SecureBytes Secure(const char* text)
{
    return scu::SecureBytes(reinterpret_cast<const unsigned char*>(text), std::strlen(text));
}

// The text of the card-library error that the action raises; its cause
// stays ccCardFull, which callers map as before.
std::string TextOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const cci::Exception& e) {
        EXPECT_EQ(cci::ccCardFull, e.Cause());
        return e.DescriptionA() ? e.DescriptionA() : "(no text)";
    } catch (const iop::CSmartCard::Exception& e) {
        char status[8];
        std::snprintf(status, sizeof status, "%04X", static_cast<unsigned>(e.Status()));
        return std::string("card status ") + status;
    } catch (const scu::Exception& e) {
        return "another error: facility " + std::to_string(e.Facility()) + " code " + std::to_string(e.Error());
    }
    return "no error";
}

struct SmallCard {
    const char* name;
    std::uint32_t totalSpace; // ten slots and the data area
    std::size_t files;
    std::function<std::unique_ptr<cardsim::CCardModel>()> make;
};

// The image's lines of the card's files, contents included.
std::vector<std::string> FileLines(const std::filesystem::path& image)
{
    std::vector<std::string> lines;
    for (const cardsim::CImageLine& line : cardsim::CCardImage::Load(image).lines)
        if (line.Keyword() == "ef" || line.Keyword() == "file")
            lines.push_back(line.Format());
    return lines;
}

void PrintTo(const SmallCard& card, std::ostream* out) { *out << card.name; }

class SmallZones : public ::testing::TestWithParam<SmallCard> {};

TEST_P(SmallZones, AKeyOrContainerIsRefusedAsTooLargeForTheZoneAndTheCardIsUnchanged)
{
    const auto image = iop::testing::AddSimulatedCard(*GetParam().make());
    const std::vector<std::string> before = FileLines(image);
    ASSERT_EQ(GetParam().files, before.size());
    cci::CCardHandle card(iop::testing::kReader);
    card->Pin(0)->Verify(Secure("1234"));
    EXPECT_EQ(GetParam().totalSpace, card->TotalSpace(1));
    EXPECT_EQ(GetParam().totalSpace, card->FreeSpace(2));
    EXPECT_EQ(kZoneTooSmall, TextOf([&] { cci::CContainerHandle container(card, 1); }));
    EXPECT_EQ(kZoneTooSmall, TextOf([&] { cci::CPrivateKeyHandle key(card, 2); }));
    EXPECT_TRUE(card->ContainerList().empty());
    EXPECT_TRUE(card->PrivateKeys(2).empty());
    cci::CCardHandle again(iop::testing::kReader);
    EXPECT_TRUE(again->ContainerList().empty());
    EXPECT_EQ(before, FileLines(image));
}

INSTANTIATE_TEST_SUITE_P(
    Cards, SmallZones,
    ::testing::Values(SmallCard{"file", 61, 5, [] { return std::make_unique<cardsim::CFileSystemCard>(SmallFileCard()); }},
                      SmallCard{"applet", 62, 5,
                                [] { return std::make_unique<cardsim::CCryptoAppletCard>(SmallAppletCard()); }}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
