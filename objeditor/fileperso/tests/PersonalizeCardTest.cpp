// A file-card personalisation through the page's Personalize button, on blank
// simulated file-system cards through the real card objects.
#include "PersonalizeCardFixture.h"
#include "PulledCard.h"

#include "cardobjects/IOPLib.h"
#include "qttesting/Layout.h"
#include "iop/SimulatedReaders.h"

#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QRegularExpression>

#include <cstdlib>

namespace fileperso {
namespace {

constexpr int kAbort = 3, kRetry = 4, kIgnore = 5;

// The file lines of a dump by path ("ef 3F00/0000 ..." -> its attribute text).
QString Line(const QStringList& dump, const QString& what)
{
    for (const QString& line : dump)
        if (line.startsWith(what + " "))
            return line;
    return {};
}

QString Attr(const QString& line, const QString& key)
{
    return line.section(" " + key + "=", 1).section(' ', 0, 0);
}

// When VRL_WRITE_GOLDEN is set, the dump becomes the golden file (to review before committing).
void ExpectGolden(const QStringList& dump, const char* name)
{
    if (std::getenv("VRL_WRITE_GOLDEN")) {
        QFile file(QString(FIXTURES) + "/" + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write((dump.join('\n') + '\n').toLatin1());
    }
    EXPECT_EQ(dump, Golden(name));
}

bool KeyVerifies(vrlZeph::Zeph& z, const char* hex)
{
    return z.m_cciCard->GetIOPCard()->GetSecurity()->VerifyKey(255, QByteArray::fromHex(hex));
}

TEST_F(PersonalizeCardTest, BlankMorvalisTwiceGivesTheGoldenCard)
{
    Connect("fs-morvalis");
    Click();
    EXPECT_TRUE(Boxes().isEmpty()) << Boxes().join('|').toStdString();
    EXPECT_TRUE(trapped.empty());
    const QStringList dump = Dump(image);
    ExpectGolden(dump, "blank-fs-morvalis.dump");
    // Kind 1: the attempt bytes as the profile says, 14-digit access texts of the files.
    EXPECT_EQ(Attr(Line(dump, "ef 3F00/0000"), "data").mid(22, 4), "0303");
    EXPECT_EQ(Attr(Line(dump, "ef 3F00/0000"), "data").mid(42, 4), "0505");
    EXPECT_EQ(Attr(Line(dump, "ef 3F00/3F11/0031"), "conditions"), "0011F111000000");
    // The date stamp of 31 December 2005; the card library's label after the
    // key-slot bitmaps (offset 43), over the page's bytes at s - 33 (47).
    const QString info = Attr(Line(dump, "ef 3F00/3F11/0020"), "data");
    EXPECT_EQ(info.left(6), "1F571F");
    EXPECT_EQ(info.mid(2 * 43, 28), QString("Test Card One").toLatin1().toHex().toUpper() + "00");

    // The host's view: the run's own ButtonConnect True twice, PersoCompleted once.
    EXPECT_EQ(events.first(), "ButtonConnect False");
    EXPECT_EQ(events.count("PersoCompleted"), 1);
    EXPECT_EQ(events.mid(events.size() - 4),
              (QStringList{"PersoCompleted", "ButtonConnect True", "StatusMsg ", "ButtonConnect True"}));
    EXPECT_TRUE(messages.contains("Personalization completed!"));
    EXPECT_TRUE(zeph->m_bConnected);
    EXPECT_TRUE(zeph->m_bPINVerified);
    EXPECT_EQ(zeph->m_strUserPIN, "5678");
    EXPECT_EQ(zeph->m_cciCard->Label(), "Test Card One");
    EXPECT_EQ(zeph->m_iTransCount, 0);

    // The card library reads the card as the profile made it.
    RUDEdi::CardPtr cci = zeph->m_cciCard;
    EXPECT_TRUE(cci->IsPersonalized());
    EXPECT_TRUE(cci->CryptoAPIEnabled());
    EXPECT_TRUE(cci->PKCS11Enabled());
    EXPECT_FALSE(cci->ProtectedMode());
    EXPECT_FALSE(cci->KeyGenOnCard());

    // Again, with the new key in the page: the same card.
    zeph->txtTransportKey[0]->SetText(kNewKey);
    ShowPage();
    Click();
    EXPECT_TRUE(Boxes().isEmpty()) << Boxes().join('|').toStdString();
    EXPECT_EQ(Dump(image), dump) << events.join('|').toStdString() << trapped.size() << " " << std::hex << (trapped.empty() ? 0 : trapped[0]);

    // The new key verifies, the old one does not.
    EXPECT_TRUE(KeyVerifies(*zeph, kNewKey));
    EXPECT_FALSE(KeyVerifies(*zeph, kFirstKey));

    // The new user PIN verifies CHV 1; PINAttempts (3) wrong tries block it.
    EXPECT_TRUE(zeph->m_cciCard->VerifyPin("5678"));
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(zeph->m_cciCard->VerifyPin("0000"));
    }
    EXPECT_FALSE(zeph->m_cciCard->VerifyPin("5678"));
    EXPECT_EQ(Line(Dump(image), "secret 01"), "secret 01 max=3 tries=0 value=35363738FFFFFFFF");
}

// Every write but the CHV file's shows its progress: each command's bytes
// less its header, up to the file's size.
TEST_F(PersonalizeCardTest, ProgressFollowsEachWrite)
{
    Connect("fs-morvalis");
    QList<float> reached;
    float last = 0;
    QObject::connect(zeph.get(), &vrlZeph::Zeph::ProgValue, [&](float& value) { last = value; });
    QObject::connect(zeph.get(), &vrlZeph::Zeph::ProgVisible, [&](bool& visible) {
        if (!visible)
            reached << last;
        last = 0;
    });
    Click();
    ASSERT_EQ(events.count("PersoCompleted"), 1);
    const QStringList dump = Dump(image);
    QList<float> sizes;
    for (const char* file : {"ef 3F00/3F11/0030", "ef 3F00/3F11/0031", "ef 3F00/3F11/3F03/0012", "ef 3F00/3F11/3F03/1012"})
        sizes << static_cast<float>(Attr(Line(dump, file), "data").size() / 2);
    sizes << 2;  // the logon user file's first two bytes
    // The object information file last: it completes the layout.
    sizes << static_cast<float>(Attr(Line(dump, "ef 3F00/3F11/0020"), "data").size() / 2);
    EXPECT_EQ(reached, sizes);
}

// The card pulled in the middle of a write (the power lost after part of the
// command reached the card): the run lets go of the card and of the page,
// and the card, back in the reader, connects again.
TEST_F(PersonalizeCardTest, APulledCardLeavesNoLockProgressOrStatusBehind)
{
    for (const char* model : {"fs-morvalis", "fs-16k"}) {
        SCOPED_TRACE(model);
        Connect(model);
        bool progress = false;
        QObject::connect(zeph.get(), &vrlZeph::Zeph::ProgVisible, [&](bool& visible) { progress = visible; });
        Fault(0xD6, cardsim::Fault::fkTorn, 20);
        Click();
        ExpectPulledCardLetGo(*zeph, events, *system, image, progress);
        ASSERT_FALSE(HasFatalFailure());
        trapped.clear();
    }
}

// In UserStyle the button asks nothing and the run only passes its common exit.
TEST_F(PersonalizeCardTest, UserStyleTouchesNothing)
{
    Connect("fs-morvalis");
    const QStringList before = Dump(image);
    zeph->SetInterfaceStyle(vrlZeph::UserStyle);
    zeph->m_bProfileChanged = true;
    events.clear();
    messages.clear();
    zeph->cmdPersonalizeFile_Click();
    EXPECT_TRUE(messages.isEmpty());
    EXPECT_TRUE(events.isEmpty()) << events.join('|').toStdString();
    EXPECT_TRUE(zeph->m_bProfileChanged);
    zeph->PersonalizeCard();
    EXPECT_EQ(events, QStringList{"ButtonConnect True"});
    EXPECT_EQ(Dump(image), before);
}

// What a person sees on the page after the run's UpdateTotalGraph: the file-card
// pane with its space pie drawn in the window, both captions and every text
// whole (the picture is kept for a look).
TEST_F(PersonalizeCardTest, ThePageAfterTheRunShowsTheSpacePie)
{
    Connect("fs-morvalis");
    Click();
    EXPECT_EQ(zeph->GetshpSpaceTag(4), QString::number(zeph->GetPersonalizeSpaceRequired()));
    EXPECT_EQ(zeph->lblLabels[27]->Caption(), "Space Required: " + zeph->GetshpSpaceTag(4) + " bytes");
    EXPECT_EQ(zeph->lblSpace[2]->Caption(), zeph->GetshpSpaceTag(4) + " / " + zeph->GetshpSpaceTag(5) + " bytes");
    EXPECT_EQ(zeph->vsTabMain->CurrTab(), vrlZeph::Zeph::TabPersonalize);
    zeph->show();
    QCoreApplication::processEvents();
    EXPECT_EQ(zeph->vsTabPerso->currentIndex(), 0);
    EXPECT_EQ(qttesting::LayoutFaults(*zeph), std::vector<std::string>());
    auto* pie = zeph->vsTabPerso->Page(0)->findChild<QWidget*>("picFileSpace");
    ASSERT_NE(pie, nullptr);
    ASSERT_TRUE(pie->isVisible());
    for (const QWidget* label : {static_cast<QWidget*>(zeph->lblLabels[27]), static_cast<QWidget*>(zeph->lblSpace[2])})
        EXPECT_TRUE(label->isVisible()) << label->objectName().toStdString();
    // The pie's red and green faces in the window's own picture, where the display stands.
    const QImage page = zeph->grab().toImage();
    page.save(QString(VRL_SHOTS) + "/fileperso-page-after-run.png");
    const QRect display(pie->mapTo(zeph.get(), QPoint()), pie->size());
    int red = 0, green = 0;
    for (int y = display.top(); y <= display.bottom(); ++y)
        for (int x = display.left(); x <= display.right(); ++x) {
            const QColor c = page.pixelColor(x, y);
            red += c.red() > 150 && c.green() < 80 && c.blue() < 80;
            green += c.green() > 100 && c.red() < 80 && c.blue() < 80;
        }
    const int area = display.width() * display.height();
    EXPECT_GT(red + green, area / 10) << "red " << red << ", green " << green << " of " << area;
    EXPECT_GT(red, 0);
}

// Right after a run, without reconnecting, the page and the other tabs read
// the card as personalised: the caption under the Personalize page, the tab's
// own text, the card tab's label and space figures, the PIN tab's frames.
TEST_F(PersonalizeCardTest, ThePagesReadTheNewCardRightAfterTheRun)
{
    using vrlZeph::Zeph;
    for (const char* model : {"fs-morvalis", "fs-16k"}) {
        SCOPED_TRACE(model);
        Connect(model);
        zeph->show();
        const QString notCorrect = "\r\n   The card is not personalized correctly, this view is not avaiable";
        ASSERT_EQ(zeph->frmTab[Zeph::TabPersonalize]->text(), notCorrect);
        Click();
        ASSERT_EQ(events.count("PersoCompleted"), 1);
        EXPECT_TRUE(Boxes().isEmpty()) << Boxes().join('|').toStdString();
        EXPECT_TRUE(dialogs.seen.isEmpty()) << dialogs.seen.join('|').toStdString(); // no PIN asked again
        QCoreApplication::processEvents();

        ax::Label* caption = zeph->frmTab[Zeph::TabPersonalize];
        EXPECT_TRUE(caption->isVisible());
        EXPECT_EQ(caption->text(), "\r\n   personalized");
        EXPECT_EQ(caption->toolTip(), "This card is personalized correctly");
        EXPECT_EQ(zeph->vsTabMain->tabText(Zeph::TabPersonalize), "Repersonalize");
        EXPECT_EQ(zeph->m_CardState, 2);

        std::int16_t tab = Zeph::TabCard;
        zeph->SetTab(tab);
        QCoreApplication::processEvents();
        EXPECT_TRUE(zeph->picTabs[Zeph::TabCard]->isVisible());
        EXPECT_EQ(zeph->frmTab[Zeph::TabCard]->text(), "\r\n   ");
        EXPECT_EQ(zeph->txtCardLabel->text(), "Test Card One");
        EXPECT_EQ(zeph->lblSpace[0]->text(), "0 / 400 bytes used");
        EXPECT_EQ(zeph->lblSpace[1]->text(), "0 / 300 bytes used");
        tab = Zeph::TabPIN;
        zeph->SetTab(tab);
        QCoreApplication::processEvents();
        EXPECT_TRUE(zeph->picTabs[Zeph::TabPIN]->isVisible());
        EXPECT_TRUE(zeph->fraPINS[0]->isEnabled());
        EXPECT_TRUE(zeph->comChange[1]->isEnabled());
        EXPECT_TRUE(zeph->fraPINS[0]->toolTip().isEmpty());
        zeph->hide();
    }
}

TEST_F(PersonalizeCardTest, Blank16kWith2048BitKeys)
{
    Connect("fs-16k");
    ASSERT_TRUE(zeph->m_bSupports2048);
    zeph->m_NumIDs = "1";
    zeph->m_NumIDs_2048 = "2";
    ShowPage();
    Click();
    EXPECT_TRUE(Boxes().isEmpty()) << Boxes().join('|').toStdString();
    EXPECT_TRUE(trapped.empty());
    const QStringList dump = Dump(image);
    ExpectGolden(dump, "blank-fs-16k.dump");
    // Kind 2: the attempt bytes 2 higher, 16-digit access texts of the files.
    EXPECT_EQ(Attr(Line(dump, "ef 3F00/0000"), "data").mid(22, 4), "0505");
    EXPECT_EQ(Attr(Line(dump, "ef 3F00/0000"), "data").mid(42, 4), "0707");
    for (const char* file : {"ef 3F00/0000", "ef 3F00/3F11/0031", "ef 3F00/3F11/3F04/0012"}) {
        EXPECT_EQ(Attr(Line(dump, file), "acl").size(), 16) << file;
    }
    EXPECT_FALSE(Line(dump, "df 3F00/3F11/3F04").isEmpty());
    EXPECT_EQ(zeph->m_cciCard->Label(), "Test Card One");
}

TEST_F(PersonalizeCardTest, AWrongTransportKeyLeavesTheCardAlone)
{
    Connect("fs-morvalis");
    zeph->txtTransportKey[0]->SetText("0807060504030201");
    const QStringList before = Dump(image);
    cardsim::StartTrace(image);
    Click();
    const QStringList trace = Trace();
    ASSERT_EQ(trace.size(), 2) << trace.join('|').toStdString();
    EXPECT_TRUE(trace[0].startsWith("00A4")) << trace[0].toStdString();
    EXPECT_EQ(trace[1].mid(2, 2), "20") << trace[1].toStdString();
    EXPECT_EQ(Boxes(), QStringList{"Could not verify transport key.  Check your key."});
    EXPECT_EQ(MsgBoxDouble::allShown.back().title, "Zeph -Personalize Card");
    EXPECT_EQ(MsgBoxDouble::allShown.back().icon, 48);
    std::filesystem::remove(image.string() + ".trace");
    QStringList after = Dump(image);
    // Only the tries of the transport key moved.
    EXPECT_EQ(Line(after, "secret 20"), "secret 20 max=10 tries=9 value=0102030405060708");
    after.replaceInStrings("tries=9 value=0102", "tries=10 value=0102");
    EXPECT_EQ(after, before);
    EXPECT_EQ(events.count("PersoCompleted"), 0);
    EXPECT_EQ(events.last(), "ButtonConnect True");
    EXPECT_EQ(zeph->m_iTransCount, 0);
}

TEST_F(PersonalizeCardTest, ThePinFileWrittenAfterThePinDialog)
{
    // A card personalised before, whose PIN is no longer counted as verified
    // and whose PIN file cannot be deleted: it is kept and rewritten.
    Connect("fs-morvalis");
    Click();
    const QStringList golden = Dump(image);
    zeph->txtTransportKey[0]->SetText(kNewKey);
    ShowPage();
    dialogs.actions.push_back(DialogScript::EnterPin("5678"));
    zeph->m_bPINVerified = false;
    zeph->m_strUserPIN.clear();
    dialogs.seen.clear();
    Fault(0xE4, cardsim::Fault::fkTruncate, 4096);  // 0015
    Fault(0xE4, cardsim::Fault::fkTruncate, 4096);  // 0005
    Fault(0xE4, cardsim::Fault::fkStatus, 0x6985);  // 0000
    Fault(0xD6, cardsim::Fault::fkStatus, 0x6982);  // the first update: the CHV file
    dialogs.actions.push_back(DialogScript::EnterPin("1234"));
    Click();
    EXPECT_EQ(dialogs.seen, QStringList{"frmEnterPIN"}) << events.join('|').toStdString() << messages.join('|').toStdString();
    EXPECT_TRUE(Boxes().isEmpty()) << Boxes().join('|').toStdString();
    EXPECT_EQ(events.count("StatusMsg Creating PIN file"), 0);
    EXPECT_EQ(events.count("StatusMsg Writing to PIN file"), 2);
    EXPECT_EQ(events.count("PersoCompleted"), 1);
    EXPECT_EQ(Dump(image), golden);
}

// 6A 84 for the credentials directory, answered Retry, Ignore or Abort.
class CredentialsDirectoryRefused : public PersonalizeCardTest {
protected:
    void Refuse()
    {
        Fault(0xE0, cardsim::Fault::fkTruncate, 4096);  // the PIN file's create passes
        Fault(0xE0, cardsim::Fault::fkStatus, 0x6A84);
    }
};

TEST_F(CredentialsDirectoryRefused, RetryCreatesItAfterAll)
{
    Connect("fs-morvalis");
    const QStringList golden = Golden("blank-fs-morvalis.dump");
    Refuse();
    MsgBoxDouble::script.push_back(MsgBoxDouble::Answer(kRetry));
    Click();
    const QStringList boxes = Boxes();
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_TRUE(boxes[0].startsWith("Could not create the 3F11 directory: ")) << boxes[0].toStdString();
    EXPECT_TRUE(boxes[0].endsWith(" (0x6A84)")) << boxes[0].toStdString();
    EXPECT_EQ(boxes[0].count("6A84"), 1) << "the status word once: " << boxes[0].toStdString();
    EXPECT_EQ(MsgBoxDouble::allShown[0].title, "PersonalizeCard");
    EXPECT_EQ(MsgBoxDouble::allShown[0].style, 2);
    EXPECT_EQ(MsgBoxDouble::allShown[0].icon, 48);
    // The box is not logged.
    EXPECT_FALSE(messages.filter("3F11").size());
    EXPECT_EQ(events.count("PersoCompleted"), 1);
    EXPECT_EQ(Dump(image), golden);
}

TEST_F(CredentialsDirectoryRefused, IgnoreFailsEachFileInside)
{
    Connect("fs-morvalis");
    Refuse();
    for (int i = 0; i < 20; ++i)
        MsgBoxDouble::script.push_back(MsgBoxDouble::Answer(kIgnore));
    Click();
    const QStringList boxes = Boxes();
    const char* prefixes[] = {"Could not create the 3F11 directory: ",
                              "Could not create the master file: ",
                              "Could not create the public string table file: ",
                              "Could not create the private string table file: ",
                              "Could not create the private key directory: ",
                              "Could not create the private key file: ",
                              "Could not create the public key file: "};
    ASSERT_GE(boxes.size(), 7) << boxes.join('|').toStdString();
    for (int i = 0; i < 7; ++i) {
        EXPECT_TRUE(boxes[i].startsWith(prefixes[i])) << boxes[i].toStdString();
    }
    EXPECT_EQ(events.last(), "ButtonConnect True");
    EXPECT_EQ(zeph->m_iTransCount, 0);
}

TEST_F(CredentialsDirectoryRefused, AbortLeavesTheTransactionToTheButton)
{
    Connect("fs-morvalis");
    Refuse();
    MsgBoxDouble::script.push_back(MsgBoxDouble::Answer(kAbort));
    int openWhenLeft = -1;
    QObject::connect(zeph.get(), &vrlZeph::Zeph::ButtonConnect, [&](bool& enabled) {
        if (enabled)
            openWhenLeft = zeph->m_iTransCount;
    });
    Click();
    EXPECT_EQ(Boxes().size(), 1);
    EXPECT_EQ(openWhenLeft, 1);
    EXPECT_EQ(zeph->m_iTransCount, 0);  // EndAllTransactions after the run
    EXPECT_EQ(events.count("PersoCompleted"), 0);
    EXPECT_EQ(events.count("ButtonConnect True"), 1);
    EXPECT_TRUE(Line(Dump(image), "df 3F00/3F11").isEmpty());
    EXPECT_EQ(ax::Screen::MousePointer(), ax::vbDefault);
}

TEST_F(PersonalizeCardTest, ASilentCardRepeatsThreeTimesThenAsks)
{
    // The updates a run sends before the object information file's, which comes last.
    Connect("fs-morvalis");
    cardsim::StartTrace(image);
    Click();
    unsigned before = 0;
    QString selected;
    for (const QString& line : Trace()) {
        if (line.startsWith("00A408"))
            selected = line;
        else if (line.startsWith("00D6") && selected.contains("3F110020"))
            break;
        else if (line.startsWith("00D6"))
            ++before;
    }

    Connect("fs-morvalis");
    Fault(0xD6, cardsim::Fault::fkTruncate, 4096);  // the CHV file
    cardsim::InjectFault(image, {0xD6, cardsim::Fault::fkSilence, 0, before - 1});  // the object information file
    for (int i = 0; i < 3; ++i)
        Fault(0xD6, cardsim::Fault::fkSilence);
    MsgBoxDouble::script.push_back(MsgBoxDouble::Answer(kRetry));
    Click();
    const QStringList boxes = Boxes();
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_TRUE(boxes[0].startsWith("Could not write to the master file: ")) << boxes[0].toStdString();
    EXPECT_TRUE(boxes[0].endsWith(" (0x79)")) << boxes[0].toStdString();
    EXPECT_EQ(events.count("PersoCompleted"), 1);
    EXPECT_EQ(Dump(image), Golden("blank-fs-morvalis.dump"));
}

// The card's image is locked while the run holds its transaction: the faults
// are set beforehand, after as many updates as a first run sends before its
// label write.
TEST_F(PersonalizeCardTest, ALabelTheCardDoesNotKeep)
{
    Connect("fs-morvalis");
    cardsim::StartTrace(image);
    Click();
    const QStringList first = Trace();
    const QString labelHex = QString("Test Card One").toLatin1().toHex().toUpper();
    int updates = 0;
    for (const QString& command : first) {
        if (command.mid(2, 2) != "D6")
            continue;
        if (command.mid(4, 4) == "002B" && command.contains(labelHex))
            break;
        ++updates;
    }
    ASSERT_LT(updates, first.filter(QRegularExpression("^..D6")).size());
    std::filesystem::remove(image.string() + ".trace");

    zeph->txtTransportKey[0]->SetText(kNewKey);
    ShowPage();
    for (int i = 0; i < updates; ++i)
        Fault(0xD6, cardsim::Fault::fkTruncate, 4096);
    for (int i = 0; i < 3; ++i)
        Fault(0xD6, cardsim::Fault::fkStatus, 0x9000);
    MsgBoxDouble::script.push_back(MsgBoxDouble::Answer(kIgnore));
    cardsim::StartTrace(image);
    Click();
    EXPECT_EQ(Boxes(), QStringList{"Could not set the card's label"});
    EXPECT_EQ(Trace().filter(QRegularExpression("^..D6002B")).size(), 3);
    EXPECT_EQ(events.count("PersoCompleted"), 1);
}

TEST_F(PersonalizeCardTest, TheInitialPinSwitchEndsDisconnected)
{
    Connect("fs-morvalis");
    ShowPage();
    // Both switches, as a profile file may hold them (the click would clear the label's).
    zeph->m_bLoadingProfile = true;
    zeph->chkPersoFile[1]->SetValue(1);
    zeph->m_bLoadingProfile = false;
    ASSERT_EQ(zeph->chkPersoFile[0]->Value(), 1);
    Click();
    EXPECT_TRUE(Boxes().isEmpty()) << Boxes().join('|').toStdString();
    EXPECT_FALSE(zeph->m_bConnected);
    EXPECT_FALSE(zeph->m_bPINVerified);
    EXPECT_TRUE(zeph->m_strUserPIN.isEmpty());
    EXPECT_EQ(events.count("PersoCompleted"), 1);
    EXPECT_EQ(events.count("StatusMsg Setting the card's label"), 0);
    const QString info = Attr(Line(Dump(image), "ef 3F00/3F11/0020"), "data");
    EXPECT_EQ(info.mid(12, 2), "01");  // byte 6: the user must change the PIN
    EXPECT_EQ(info.mid(2 * (80 - 33), 26), QString("Test Card One").toLatin1().toHex().toUpper());
    // The card library's label (after the key-slot bitmaps, offset 43) is unset.
    EXPECT_EQ(info.mid(2 * 43, 8), "00000000");
}

} // namespace
} // namespace fileperso
