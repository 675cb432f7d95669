// The console's logon user store through pcscd: the card image behind the
// card bridge in vsmartcard-vpcd's virtual reader.
#include "BridgedCard.h"
#include "StoreCards.h"

#include "gina/UserStore.h"

#include "cardsim/SimulatedCard.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace storetest;

class StoreThroughPcsc : public iop::testing::CBridgedCardTest {
protected:
    // Builds the same card as AddStoreCard, but puts it in the virtual reader instead of
    // registering a simulated one. Version 0 selects the kind's default.
    void InsertStore(Kind kind, std::uint8_t format) {
        const gina::StoreFiles files = gina::BuildStoreFiles(format, ThreeIdentities(), Filler);
        std::unique_ptr<cardsim::CCardModel> card(NewCard(kind, files, cardsim::CCryptoAppletCard::kStoreSelectBoth, 0));
        Insert(*card);
    }
};

// Matches at the start of a line only, so the same digits inside a command's data are not counted.
std::size_t Count(const std::vector<std::string>& trace, const std::string& prefix) {
    return static_cast<std::size_t>(std::count_if(trace.begin(), trace.end(), [&](const std::string& line) {
        return line.rfind(prefix, 0) == 0;
    }));
}

TEST_F(StoreThroughPcsc, BothVariantsAndFormats) {
    const struct {
        Kind kind;
        std::uint8_t format;
    } cases[] = {{Kind::Files, 1}, {Kind::Applet0101, 2}, {Kind::Applet0103, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(KindName(c.kind)) + " format " + std::to_string(c.format));
        Remove();
        InsertStore(c.kind, c.format);
        gina::CStoreConnection connection(iop::testing::kVirtualReader);
        ASSERT_NE(connection.store, nullptr);
        EXPECT_EQ(connection.store->Format(), c.format);
        EXPECT_EQ(connection.GetUserCount(), 3);
        // Started after connecting, so the commands that opened the store stay out of the counts.
        cardsim::StartTrace(Image());
        std::string user, domain;
        connection.ReadUserRecord(user, domain, 1);
        // The repeated read has to come from the record cache; the trace may show just one read.
        connection.ReadUserRecord(user, domain, 1);
        EXPECT_EQ(user, "bob");
        // Offset 0x0042 is 66: 2 header bytes plus one 64-byte record, which is where index 1
        // starts.
        const std::string read = c.kind == Kind::Files ? "00B00042" : "C0B00042";
        EXPECT_EQ(Count(cardsim::ReadTrace(Image()), read), 1u);

        connection.VerifyUserPin(Pin("1234"));
        EXPECT_EQ(connection.AddUser("dave", "LAB", Pin("d-secret")), 4);
        const std::string write = c.kind == Kind::Files ? "00D6" : "C0D6";
        // Index 3 starts at 2 + 3 * 64 = 194 = 0x00C2 and is 0x40 bytes long. Its password starts
        // at 3 * 16 = 48 = 0x0030 and takes 0x10 bytes.
        EXPECT_EQ(Count(cardsim::ReadTrace(Image()), write + "00C240"), 1u);
        EXPECT_EQ(Count(cardsim::ReadTrace(Image()), write + "003010"), 1u);
        gina::Password password;
        connection.ReadUser(user, domain, password, 3);
        EXPECT_EQ(user, "dave");
        // Read as a C string, which relies on a NUL after the 8 password bytes.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(password.data())), "d-secret");
        connection.Logout();
        try {
            connection.VerifyUserPin(Pin("9999"));
            // FAIL returns from the test body, so the remaining cases are not run.
            FAIL() << "a wrong PIN was taken";
        } catch (const gina::Exception& error) {
            EXPECT_EQ(error.Cause(), gina::ccWrongPin);
        }
    }
}

} // namespace
