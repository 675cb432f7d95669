/*
 * Checks the personalize page without a real card: how many bytes a profile needs, which messages
 * a bad page gives, and how the space figures are drawn. Each test starts from a page that passes
 * its field checks, changes a few fields of the editor or the fake card, and then calls the
 * editor's method directly. Results come back through the logged messages, the boxes shown, the
 * trapped error numbers and the tags that hold the required and available bytes. The required
 * figure depends on the card kind, the logon part and the interface style.
 */
#include "FilePersoFixture.h"

#include <QImage>

#include <functional>

namespace fileperso {
namespace {

using vrlZeph::Zeph;

// A valid page and profile: 992 bytes required on a kind-1 card that offers 992.
class PageFixture : public FilePersoFixture {
public:
    // The base SetUp must run first, as it builds the editor that the rest fills in. The page is
    // set to hex with 16 digits, which make an 8-byte key, and to one private key with 1 byte of
    // public and 291 bytes of private space.
    void SetUp() override
    {
        FilePersoFixture::SetUp();
        // Keeps the message text alone, in the order logged. The lambda changes none of its
        // reference arguments, so the editor goes on with its own values.
        QObject::connect(zeph.get(), &Zeph::MessageLog,
                         [this](QString&, QString& m, QString&, bool&) { messages << m; });
        zeph->m_bSupports2048 = false;
        zeph->m_NumIDs = "1";
        zeph->m_NumIDs_2048 = "0";
        zeph->m_PubSpace = "1";
        zeph->m_PriSpace = "291";
        zeph->m_KeyGen = 0;
        zeph->m_CAPI = 1;
        zeph->m_PKCS11 = 0;
        zeph->txtPersoFile[1]->SetText("1234");
        zeph->txtPersoFile[2]->SetText("12345678");
        zeph->optAsciiHex[1]->SetValue(true);
        zeph->txtTransportKey[0]->SetText("0123456789abcdef");
        // Tag 5 holds the available bytes and tag 4 the required ones, both as text. 992 is
        // exactly what this profile needs, so one byte less or a bigger profile fails the space
        // check.
        zeph->shpSpace[5]->SetTag("992");
        zeph->shpSpace[4]->SetTag("0");
        zeph->SetGINAUserEX(vrlZeph::No_GINA);
        // Drops whatever filling in the page has logged, so a test sees the messages of its own
        // steps.
        messages.clear();
    }
    // Turns on the logon part for the given number of users. The count is passed as text so that
    // an empty or negative entry can be tried too.
    void Gina(const QString& users)
    {
        zeph->SetGINAUserEX(vrlZeph::Admin_GINA);
        zeph->chkPersoGinaFile[0]->SetValue(1);
        zeph->txtNumUserIDFile[0]->SetText(users);
        messages.clear();
    }
    QStringList messages;
};

// The logon part counts when the style has it, its box is checked and the card kind takes it.
// Three users add 1286 - 992 = 294 bytes on kind 1, and the total is 20 bytes lower on kind 2.
TEST_F(PageFixture, SpaceRequiredWithAndWithoutTheLogonPart)
{
    EXPECT_EQ(zeph->GetPersonalizeSpaceRequired(), 992);
    Gina("3");
    EXPECT_EQ(zeph->GetPersonalizeSpaceRequired(), 1286);
    Kind(2);
    EXPECT_EQ(zeph->GetPersonalizeSpaceRequired(), 1266);
    // Kind 3 adds nothing for the logon part although its box is still checked.
    Kind(3);
    EXPECT_EQ(zeph->GetPersonalizeSpaceRequired(), 992);
    // Either switch alone takes the logon part out again: first the check box, then the GINA
    // setting with the box checked.
    zeph->chkPersoGinaFile[0]->SetValue(0);
    Kind(1);
    EXPECT_EQ(zeph->GetPersonalizeSpaceRequired(), 992);
    zeph->chkPersoGinaFile[0]->SetValue(1);
    zeph->SetGINAUserEX(vrlZeph::No_GINA);
    EXPECT_EQ(zeph->GetPersonalizeSpaceRequired(), 992);
    EXPECT_TRUE(trapped.empty());
}

// No keys and an empty transport key would both fail in AdminStyle. In UserStyle the page passes
// without a message and the required space is 0.
TEST_F(PageFixture, UserStyleChecksNothingAndNeedsNoSpace)
{
    zeph->SetInterfaceStyle(vrlZeph::UserStyle);
    zeph->m_NumIDs = "0";
    zeph->txtTransportKey[0]->SetText("");
    messages.clear();
    EXPECT_TRUE(zeph->GoodToPers());
    EXPECT_EQ(zeph->GetPersonalizeSpaceRequired(), 0);
    EXPECT_TRUE(messages.isEmpty());
}

// One row of the GoodToPers table: the change made to a freshly filled page and the messages it
// must give, in order. An empty list means that the page passes its checks.
struct CheckCase {
    const char* name;
    std::function<void(PageFixture&, Zeph&)> change;
    QStringList messages;
};

const QString kKey = "Invalid Transport Key";
// The test fills %1 with the private and %2 with the public space of the page. The fixture's page
// has 291 and 1, so the public space is what falls short of its 20 bytes.
const QString kNoRoomForAKey =
    "The profile's spaces cannot hold a key: a key needs at least 21 bytes of private space (the profile has %1) and "
    "20 bytes of public space (the profile has %2).\r\nDo you want to personalize the card all the same?";

// Shows that the checks go on after a failure, so one page can give several messages, and that
// their order is fixed. Five hex digits give the key message twice, while 15 digits or an empty
// key give it once.
TEST_F(PageFixture, GoodToPersShowsOneMessageForEachFailingRow)
{
    const CheckCase cases[] = {
        {"valid", [](PageFixture&, Zeph&) {}, {}},
        {"hex ABCDE", [](PageFixture&, Zeph& z) { z.txtTransportKey[0]->SetText("ABCDE"); }, {kKey, kKey}},
        {"empty key", [](PageFixture&, Zeph& z) { z.txtTransportKey[0]->SetText(""); }, {kKey}},
        {"ascii 8",
         [](PageFixture&, Zeph& z) {
             // Option 0 reads the key as characters, so eight letters are a full key that would be
             // invalid as hex.
             z.optAsciiHex[0]->SetValue(true);
             z.txtTransportKey[0]->SetText("abcdefgh");
         },
         {}},
        {"ascii 9",
         [](PageFixture&, Zeph& z) {
             // Nine characters are one more than the key's eight bytes, and the key is refused,
             // not cut.
             z.optAsciiHex[0]->SetValue(true);
             z.txtTransportKey[0]->SetText("abcdefghi");
         },
         {kKey}},
        {"hex with a G", [](PageFixture&, Zeph& z) { z.txtTransportKey[0]->SetText("0123456789ABCDEG"); }, {kKey}},
        {"hex of 7 bytes and a digit", [](PageFixture&, Zeph& z) { z.txtTransportKey[0]->SetText("0123456789ABCDE"); },
         {kKey}},
        {"blank PINs",
         [](PageFixture&, Zeph& z) {
             // A PIN of blanks counts as missing, just like an empty one.
             z.txtPersoFile[1]->SetText("   ");
             z.txtPersoFile[2]->SetText("");
         },
         {"Invalid User PIN", "Invalid Unblock PIN"}},
        {"no keys, no space",
         [](PageFixture&, Zeph& z) {
             // Three minimums are broken at once and each is reported. The smaller profile fits in
             // 992 bytes, so no space message follows.
             z.m_NumIDs = "0";
             z.m_PubSpace = "0";
             z.m_PriSpace = "0";
         },
         {"Number of Private Keys cannot be less than 1", "Public Space cannot be less than 1",
          "Private Space cannot be less than 1"}},
        {"16 keys", [](PageFixture&, Zeph& z) { z.m_NumIDs = "16"; },
         {"Number of Private Keys cannot be greater than 15", "Not enough space available for this personalization"}},
        {"2048 both 0",
         [](PageFixture&, Zeph& z) {
             // With 2048-bit keys supported the minimum applies to the sum of both counts, here 0
             // + 0. The available figure goes up to 5000 so that the space check adds no message.
             z.m_bSupports2048 = true;
             z.m_NumIDs = "0";
             z.shpSpace[5]->SetTag("5000");
         },
         {"Total number of Private Keys cannot be less than 1"}},
        {"2048 -1 and 1",
         [](PageFixture&, Zeph& z) {
             // The sum is -1 + 1 = 0, so the total fails as well as the negative 1024 count. The
             // 2048 count of 1 passes.
             z.m_bSupports2048 = true;
             z.m_NumIDs = "-1";
             z.m_NumIDs_2048 = "1";
             z.shpSpace[5]->SetTag("5000");
         },
         {"Number of Private 1024 Keys cannot be less than 0", "Total number of Private Keys cannot be less than 1"}},
        {"2048 16 and 16",
         [](PageFixture&, Zeph& z) {
             // Each count has its own upper limit of 15. 32 large keys need much space, hence the
             // 50000 available bytes that keep the space check quiet.
             z.m_bSupports2048 = true;
             z.m_NumIDs = z.m_NumIDs_2048 = "16";
             z.shpSpace[5]->SetTag("50000");
         },
         {"Number of Private 1024 Keys cannot be greater than 15",
          "Number of Private 2048 Keys cannot be greater than 15"}},
        {"GINA 0", [](PageFixture& f, Zeph& z) { f.Gina("0"), z.shpSpace[5]->SetTag("5000"); },
         {"Number of User IDs for GINA must be greater than 0"}},
        {"GINA empty", [](PageFixture& f, Zeph& z) { f.Gina(""), z.shpSpace[5]->SetTag("5000"); },
         {"Number of User IDs for GINA must be greater than 0"}},
        {"GINA -3", [](PageFixture& f, Zeph& z) { f.Gina("-3"), z.shpSpace[5]->SetTag("5000"); },
         {"Number of User IDs for GINA must be greater than 0"}},
        {"GINA 33", [](PageFixture& f, Zeph& z) { f.Gina("33"), z.shpSpace[5]->SetTag("5000"); },
         {"Number of User IDs for GINA should be less than or equal to 32"}},
        {"GINA 32 fits", [](PageFixture& f, Zeph& z) { f.Gina("32"), z.shpSpace[5]->SetTag("3606"); }, {}},
        {"key generation refused",
         [](PageFixture& f, Zeph& z) {
             // The page asks for key generation and the card says no. The next row differs in the
             // card's answer alone.
             z.m_KeyGen = 1;
             f.card->iop->canGenerateKeys = false;
         },
         {"Generate Keys on Card is not supported by this card"}},
        {"key generation offered",
         [](PageFixture& f, Zeph& z) {
             z.m_KeyGen = 1;
             f.card->iop->canGenerateKeys = true;
         },
         {}},
        {"neither interface",
         [](PageFixture&, Zeph& z) {
             z.m_CAPI = 0;
             z.m_PKCS11 = 0;
         },
         {"Either CryptoAPI or PKCS #11 must be enabled"}},
        {"PKCS #11 alone",
         [](PageFixture&, Zeph& z) {
             // One of the two interfaces is enough, so turning CryptoAPI off is fine while PKCS
             // #11 is on.
             z.m_CAPI = 0;
             z.m_PKCS11 = 1;
         },
         {}},
        {"one byte short", [](PageFixture&, Zeph& z) { z.shpSpace[5]->SetTag("991"); },
         {"Not enough space available for this personalization"}},
    };
    for (const CheckCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Builds a new editor, card and box for each row, so no change leaks into the next one. It
        // also sets the error hook again, which the TearDown at the end of the loop body has
        // removed.
        SetUp();
        trapped.clear();
        c.change(*this, *zeph);
        // The change itself may log messages, so the lists are emptied just before the call under
        // test.
        messages.clear();
        box->shown.clear();
        // The page's spaces hold no key: a page that passes every row is
        // warned of it, and OK goes on.
        MsgBoxDouble::script.push_back(MsgBoxDouble::Answer(1));
        const bool good = zeph->GoodToPers();
        // The script is static and outlives the editor, so an answer left over here would reach a
        // later row or test.
        MsgBoxDouble::script.clear();
        // A row without messages of its own still expects the key-room warning, which is answered
        // with OK and lets the page pass.
        const QStringList expected = c.messages.isEmpty() ? QStringList{kNoRoomForAKey.arg(zeph->m_PriSpace, zeph->m_PubSpace)} : c.messages;
        EXPECT_EQ(messages, expected);
        EXPECT_EQ(good, c.messages.isEmpty());
        EXPECT_EQ(static_cast<int>(box->shown.size()), static_cast<int>(expected.size()));
        for (const auto& shown : box->shown) {
            EXPECT_EQ(shown.title, "Zeph -Personalize Card");
        }
        EXPECT_TRUE(trapped.empty());
        TearDown();
    }
}

// The space check compares the figure the profile needs even while the page
// still shows the "0" that a connection leaves, and leaves the page alone.
TEST_F(PageFixture, SpaceCheckDoesNotTrustTheStaleRequiredFigure)
{
    // The page needs 992 bytes and has 500. A check that read the "0" in tag 4 would pass, so the
    // False below proves that the figure is worked out anew.
    zeph->shpSpace[5]->SetTag("500");
    zeph->shpSpace[4]->SetTag("0");
    EXPECT_FALSE(zeph->GoodToPers());
    EXPECT_EQ(messages, QStringList{"Not enough space available for this personalization"});
    EXPECT_EQ(zeph->GetshpSpaceTag(4), "0");
    EXPECT_EQ(zeph->GetshpSpaceTag(5), "500");
}

// A stored answer of 1 keeps the box from showing, yet the message is logged and the page still
// fails.
TEST_F(PageFixture, BoxAnswersFromTheHostsSettingStillFail)
{
    zeph->SetMsgStandardError(1);
    zeph->txtTransportKey[0]->SetText("");
    EXPECT_FALSE(zeph->GoodToPers());
    EXPECT_TRUE(box->shown.empty());
    EXPECT_EQ(messages, QStringList{kKey});
}

TEST_F(PageFixture, SpaceDisplayAfterUpdate)
{
    // With 1500 bytes available and 992 required the free share is 508 / 1500 = 0.3387, which the
    // pane call must contain as "0.338".
    zeph->shpSpace[5]->SetTag("1500");
    zeph->UpdateTotalGraph();
    EXPECT_EQ(zeph->GetshpSpaceTag(4), "992");
    EXPECT_EQ(zeph->lblLabels[27]->Caption(), "Space Required: 992 bytes");
    EXPECT_EQ(zeph->lblSpace[2]->Caption(), "992 / 1500 bytes");
    ASSERT_FALSE(zeph->m_cardPaneCalls.isEmpty());
    EXPECT_TRUE(zeph->m_cardPaneCalls.back().contains("0.338")) << zeph->m_cardPaneCalls.back().toStdString();
    // The tab must be enabled and current, and the window shown, before the picture and the
    // geometry checks below mean anything.
    zeph->vsTabMain->SetTabEnabled(Zeph::TabPersonalize, true);
    zeph->vsTabMain->SetCurrTab(Zeph::TabPersonalize);
    zeph->show();
    zeph->vsTabPerso->SetCurrTab(0);
    EXPECT_TRUE(zeph->grab().save("zeph-file-perso-page.png"));

    // The pie shows on the page, under its whole caption, beside the
    // transport key and the buttons and under the logon frame, none on another.
    QWidget* page = zeph->vsTabPerso->Page(0);
    auto* picFileSpace = page->findChild<ax::PictureBox*>("picFileSpace");
    ASSERT_TRUE(picFileSpace && picFileSpace->isVisibleTo(page));
    const QImage pie = picFileSpace->Image();
    int drawn = 0;
    // Counts the pixels that differ from the top left corner, taken as background. More than a
    // tenth of the picture must differ, so an empty picture fails without the test fixing the
    // exact drawing.
    for (int y = 0; y < pie.height(); ++y)
        for (int x = 0; x < pie.width(); ++x)
            drawn += pie.pixel(x, y) != pie.pixel(0, 0);
    EXPECT_GT(drawn, pie.width() * pie.height() / 10);
    for (ax::Label* label : {zeph->lblLabels[27], zeph->lblSpace[2]}) {
        // The label must be at least as wide as its text in its own font, or the caption would be
        // cut off.
        EXPECT_GE(label->width(), label->fontMetrics().horizontalAdvance(label->Caption())) << label->Caption().toStdString();
        EXPECT_TRUE(label->isVisibleTo(page));
    }
    const QWidget* display[] = {picFileSpace, zeph->lblLabels[27], zeph->lblSpace[2]};
    const QWidget* others[] = {zeph->freGINA[2], zeph->txtTransportKey[0], zeph->optAsciiHex[0], zeph->optAsciiHex[1],
                               zeph->cmdSelect[2], zeph->cmdPersonalizeFile, zeph->cmdProfileFile[4],
                               zeph->chkPersoFile[1]};
    for (const QWidget* a : display)
        for (const QWidget* b : others) {
            // geometry() is relative to the parent widget, so the display widgets have to sit
            // directly on the page for the overlap check.
            EXPECT_EQ(a->parentWidget(), page);
            EXPECT_FALSE(a->geometry().intersects(b->geometry()))
                << a->objectName().toStdString() << " on " << b->objectName().toStdString();
        }
    for (std::size_t i = 0; i < std::size(others); ++i)
        for (std::size_t j = i + 1; j < std::size(others); ++j) {
            // Pairs that do not both sit directly on the page are skipped, because their
            // rectangles use different origins.
            if (others[i]->parentWidget() != page || others[j]->parentWidget() != page)
                continue;
            EXPECT_FALSE(others[i]->geometry().intersects(others[j]->geometry()))
                << others[i]->objectName().toStdString() << " on " << others[j]->objectName().toStdString();
        }

    // Before any card the available figure is "0": the free share is 1 - required.
    zeph->shpSpace[5]->SetTag("0");
    zeph->UpdateTotalGraph();
    EXPECT_EQ(zeph->lblSpace[2]->Caption(), "992 / 0 bytes");
    EXPECT_TRUE(zeph->m_cardPaneCalls.back().contains("-991")) << zeph->m_cardPaneCalls.back().toStdString();
    // In user style the required figure becomes "0".
    zeph->SetInterfaceStyle(vrlZeph::UserStyle);
    zeph->UpdateTotalGraph();
    EXPECT_EQ(zeph->GetshpSpaceTag(4), "0");
}

TEST_F(PageFixture, SmallMethods)
{
    zeph->SetcomPersonalize(false);
    EXPECT_FALSE(zeph->cmdPersonalizeFile->Enabled());
    zeph->SetcomPersonalize(true);
    EXPECT_TRUE(zeph->cmdPersonalizeFile->Enabled());
    EXPECT_EQ(zeph->cmdPersonalizeFile->Caption(), "&Personalize");
    EXPECT_EQ(zeph->cmdPersonalizeFile->ToolTipText(), "Begin personalization...");
    EXPECT_EQ(zeph->GetshpSpaceTag(6), "");
    // Index 6 has no element: the method returns an empty text and exactly one error, 340, is
    // trapped.
    EXPECT_EQ(trapped, std::vector<long>{340});
    // The trap names the fault in words.
    std::string description;
    // The previous hook is kept and put back after the call, since this one refers to a local
    // variable. While it is in place the error for index 99 does not reach trapped.
    const errortrap::DialogHook previous =
        errortrap::SetDialogHook([&](const errortrap::Report& r) { description = r.description; });
    EXPECT_EQ(zeph->GetshpSpaceTag(99), "");
    errortrap::SetDialogHook(previous);
    EXPECT_EQ(description, "Control array element does not exist");
}

} // namespace
} // namespace fileperso
