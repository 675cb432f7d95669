/*
 * Pins down the identifiers of older card applets and the order of the two deletion lists built
 * from them and from a control's settings. The first test checks the constants as bytes; the
 * second gives each setting a distinct short value, so a swapped or missing entry shows at once.
 */
#include "vrlZeph/AppletDeletions.h"

#include "MsgBoxDouble.h"
#include "vrlZeph/Zeph.h"
#include "vrlZeph/modMain.h"

#include "qttesting/Application.h"

#include <gtest/gtest.h>

namespace {

using namespace vrlZeph;

QByteArray HexBytes(const QString& hex) { return QByteArray::fromHex(hex.toLatin1()); }

TEST(AppletDeletionsTest, TheOldNamesAreTheirAsciiBytesAndTheAidsCarryTheProviderId)
{
    EXPECT_EQ(HexBytes(kOldLogonStoreName), "RIZIVOD");
    EXPECT_EQ(HexBytes(kOldCryptoAppletName), "VOZEZUZIR");
    EXPECT_EQ(HexBytes(kOldPackageName), "CRYPTPACK");
    const QByteArray provider = QByteArray::fromHex("A000000116");
    EXPECT_EQ(HexBytes(kOldLogonStoreAid), provider + "RIZIVODUS");
    EXPECT_EQ(HexBytes(kOldCryptoAppletAid), provider + "VOZEZUZIR");
    // Five provider bytes and nine more make 14.
    for (const char* aid : {kOldLogonStoreAid, kOldCryptoAppletAid, kOldPinAppletAid}) {
        EXPECT_EQ(HexBytes(aid).size(), 14) << aid;
    }
    // How far the logon store's and the PIN state's AIDs are from the crypto applet's.
    auto differing = [](const QByteArray& a, const QByteArray& b) {
        // The loop runs over the length of a, so both arrays must be equally long, as the size
        // checks above expect.
        int n = 0;
        for (qsizetype i = 0; i < a.size(); ++i)
            n += a[i] != b[i];
        return n;
    };
    // One difference, found in the last byte by the next check, means that the other 13 bytes
    // agree.
    EXPECT_EQ(differing(HexBytes(kOldPinAppletAid), HexBytes(kOldCryptoAppletAid)), 1);
    EXPECT_NE(HexBytes(kOldPinAppletAid).back(), HexBytes(kOldCryptoAppletAid).back());
    EXPECT_EQ(differing(HexBytes(kOldLogonStoreAid), HexBytes(kOldCryptoAppletAid)), 8);
}

TEST(AppletDeletionsTest, BothListsInOrderWithTheControlsAids)
{
    qttesting::Application();
    // The factory must be set before Zeph is constructed, and is cleared afterwards so that later
    // tests do not inherit it.
    SetMsgBoxFactory([](const QString&, QWidget* parent) { return new MsgBoxDouble(parent); });
    Zeph cv;
    SetMsgBoxFactory({});
    cv.SetGINAInstanceAID("01");
    cv.SetPKIInstanceAID("02");
    // An empty AID still takes its place in the list.
    cv.SetPinInstanceAID("");
    cv.SetPackageAID("04");
    cv.SetGINAPackageAID("05");
    cv.SetPKIPackageAID("06");
    cv.SetPinPackageAID("07");
    cv.SetSharePackageAID("08");
    cv.SetAuthPackageAID("09");
    const QStringList removal{kOldLogonStoreName, kOldCryptoAppletName, kOldLogonStoreAid, kOldCryptoAppletAid,
                              kOldPinAppletAid,   "01",                 "02",              "",
                              kOldPackageName,    "04",                 "05",              "06",
                              "07",               "09"};
    EXPECT_EQ(RemovalDeletions(cv), removal);
    QStringList personalisation = removal;
    // Index 13 lies between "07" and "09": the shared package is the one entry that only
    // personalisation deletes.
    personalisation.insert(13, "08");
    EXPECT_EQ(PersonalisationDeletions(cv), personalisation);
}

} // namespace
