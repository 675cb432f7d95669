// A Java-card personalisation through the page: on the simulated Java card
// through the real card objects (the card's command trace and image), and on
// the card objects' doubles for the endings.
#include "JavaPersoFixture.h"
#include "Openssl.h"

#include "vrlZeph/JavaPerso.h"
#include "vrlZeph/cRegistry.h"

#include "ax/CommonDialog.h"
#include "cardsim/CardImage.h"
#include "cardsim/EditorCards.h"
#include "cardsim/LoadFiles.h"
#include "cardsim/SimulatedCard.h"
#include "errortrap/ErrorTrap.h"
#include "iop/testing/SimulatedCard.h"
#include "qttesting/Layout.h"

#include <QFile>
#include <QRegularExpression>

#include <fstream>
#include <optional>
#include <string>

namespace {

using vrlZeph::Zeph;
namespace fs = std::filesystem;
using cardobjects::testing::FakeCard;

// The first four events of a run whose input passes validation. They are compared by position, so
// the connect button may go off only after both checks have reported and the status text has been
// cleared.
const QString kStart[] = {"StatusMsg Validating Input data", "StatusMsg Validating IJC file for applet", "StatusMsg ",
                          "ButtonConnect False"};

// Collects what a run reports while it lasts, so that a test can check it after the click. No card
// is set up here: the tests below do that, and each has to go through ShowPage before it clicks,
// because the progress signals are connected there.
class Host : public JavaPersoTest {
protected:
    void SetUp() override
    {
        JavaPersoTest::SetUp();
        // The hook takes the place of the trap's dialog and keeps only the error number. It
        // captures the fixture, so the hook that was there before is kept and put back in
        // TearDown, before the fixture goes.
        m_previousTrap = errortrap::SetDialogHook([this](const errortrap::Report& r) { trapped.push_back(r.number); });
    }
    void TearDown() override
    {
        errortrap::SetDialogHook(m_previousTrap);
        // A file dialog hook set by a test may refer to that test's local variables, so it must
        // not outlive the test.
        ax::SetFileDialogHook({});
        JavaPersoTest::TearDown();
    }
    // The page as a user reaches it.
    void ShowPage()
    {
        ShowJavaPage(*zeph);
        // Each call adds these connections again. A second ShowPage on the same editor would
        // record every progress value twice, which is why WithGina goes back to the page through
        // ShowJavaPage instead.
        QObject::connect(zeph.get(), &Zeph::ProgValue, [this](float& v) { progress << v; });
        QObject::connect(zeph.get(), &Zeph::ProgVisible, [this](bool& b) { shown << b; });
        // Cleared last, so that what filling and showing the page has emitted does not count as
        // part of the run. The trap numbers and progress lists are not cleared here; a test that
        // needs them empty between runs does that itself.
        events.clear();
        MsgBoxDouble::Reset();
    }
    void Click() { zeph->cmdPersonalize->click(); }
    // Holds for refused and cancelled runs as well as completed ones: the connect button comes
    // back as the very last event, the pointer is normal and the running flag is down. The ASSERT
    // guards events.last() on an empty list and leaves only this helper, not the calling test.
    void ExpectEndedCleanly()
    {
        ASSERT_FALSE(events.isEmpty());
        EXPECT_EQ(events.last(), "ButtonConnect True");
        EXPECT_EQ(ax::Screen::MousePointer(), ax::vbDefault);
        EXPECT_FALSE(zeph->m_bPersonalizing);
    }

    std::vector<long> trapped;
    QList<float> progress;
    QList<bool> shown;

private:
    errortrap::DialogHook m_previousTrap;
};

// --- On the simulated Java card ---------------------------------------------------------

class SimulatedRunTest : public Host {
protected:
    // Puts a new blank card in, so a test may call it once per case after resetting the editor.
    // The factory is emptied before the editor is made, so that it works on the real card objects.
    // The trace starts last: connecting and showing the page stay out of it, and index 0 is the
    // run's first command.
    void Connect()
    {
        image = iop::testing::AddSimulatedCard(*BlankJavaCard());
        RUDEdi::SetCardFactory({});
        MakeEditor();
        Fill();
        ASSERT_TRUE(zeph->ConnectToReader(iop::testing::kReader));
        ShowPage();
        cardsim::StartTrace(image, true);
    }
    void WithGina(const char* users = "2")
    {
        zeph->SetGINAUserEX(vrlZeph::Admin_GINA); // the switch shows the Digital IDs tab
        zeph->chkPersoGina[0]->SetValue(1);
        zeph->txtNumUserID[0]->SetText(users);
        // The run is started from the Java page, so it is shown again after the GINA switch has
        // moved to another tab, and the events of both moves are dropped.
        ShowJavaPage(*zeph);
        events.clear();
    }
    QStringList Trace() const { return Masked(cardsim::ReadTrace(image)); }
    // The n-th INSTALL command (for load or for install, from 1) answers 6A 80.
    void RefuseInstall(int n)
    {
        // Each injected fault is used up by one INSTALL (0xE6), in order. Cutting an answer to
        // 4096 bytes leaves a short answer whole, so these entries only count commands.
        // RefuseInstall(4) queues three of them, and the fourth INSTALL gets 6A 80.
        for (int i = 1; i < n; ++i)
            cardsim::InjectFault(image, {0xE6, cardsim::Fault::fkTruncate, 4096});
        cardsim::InjectFault(image, {0xE6, cardsim::Fault::fkStatus, 0x6A80});
    }
    // Header and Lc take the first ten hex digits and the tag the next two, so the AID's length is
    // at digit 12 and the AID starts at 14. A length of 06 gives 12 digits, such as A00000011602;
    // a MAC after the AID is left out. The command itself is not checked to be a DELETE.
    static QString DeletedAid(const QString& command) { return command.mid(14, command.mid(12, 2).toInt(nullptr, 16) * 2); }
    // The image's lines of one kind ("package", "instance"), without the kind.
    QStringList Image(const char* kind) const
    {
        // The file is read afresh on each call, so the result is the card's state at that moment.
        // The space after the kind is part of the match, which keeps out a longer word with the
        // same beginning.
        std::ifstream in(image);
        QStringList lines;
        for (std::string line; std::getline(in, line);)
            if (line.rfind(std::string(kind) + " ", 0) == 0)
                lines << QString::fromStdString(line.substr(std::strlen(kind) + 1));
        return lines;
    }
    // Each package as "AID size=N".
    QStringList PackageSizes() const
    {
        QStringList sizes;
        for (const QString& line : Image("package"))
            sizes << line.section(' ', 0, 0) + " size=" + line.section("size=", 1).section(' ', 0, 0);
        return sizes;
    }
    // The parameters of each instance as installed: C9 block, then EF C8 size when sized.
    QString InstanceParameters(const char* instance) const
    {
        // The space after the AID stops a shorter AID from matching a longer one. In
        // C9050082002001EF04C80200F4, C9 has 5 bytes, then EF holds 4: C8, its length 2 and 00F4,
        // which is 244. A missing instance gives an empty string, so a comparison with real
        // parameters fails.
        for (const QString& line : Image("instance"))
            if (line.startsWith(QString(instance) + " "))
                return line.section("parameters=", 1).section(' ', 0, 0);
        return {};
    }
    fs::path image;
};

TEST_F(SimulatedRunTest, BlankCardThenACardWithEarlierPackages)
{
    Connect();
    WithGina();
    // PIN policies the card's policy write takes, for the PIN phase.
    zeph->m_MinPIN = "4";
    zeph->m_MinPINUnblock = "8";
    zeph->m_MaxPINUnblock = "8";
    zeph->m_AllCharAllow = 1;
    zeph->m_AllCharAllowUnblock = 1;
    Click();
    // The card manager's part of the run; the reconnection and what follows it come after.
    const QStringList golden = Golden("blank-java-32k.trace");
    // Only as many commands as the golden file has are compared; whatever the run sends after them
    // is not covered by this check.
    EXPECT_EQ(Trace().mid(0, golden.size()), golden);
    EXPECT_EQ(ShownTexts(), QStringList{"Personalization completed!"});
    EXPECT_TRUE(trapped.empty());
    EXPECT_EQ(PackageSizes(), (QStringList{"A00000011601 size=600", "A00000011602 size=400",
                                           "A0000001160301 size=1000", "A0000001160401 size=2000",
                                           "A0000001160501 size=520"}));
    // Pin Manager 01.03, bytes 0 and 1 = 8 and 0: 14 bytes ending 04, size 1532 (05FC).
    EXPECT_EQ(InstanceParameters("A0000001160303"), "C90E0800050A39303831373236330004EF04C80205FC");
    // PKI 01.07, one 1024-bit key, spaces 1000 and 2000: 5597 (15DD).
    EXPECT_EQ(InstanceParameters(kPkiInstanceAid), "C912000000000303E807D0000000000000010000EF04C80215DD");
    // Two logon users: 00 82 00 20 01, size 244.
    EXPECT_EQ(InstanceParameters(kGinaInstanceAid), "C9050082002001EF04C80200F4");
    QStringList expected(std::begin(kStart), std::end(kStart));
    EXPECT_EQ(events.mid(0, 4), expected);
    // The versions and the order are both checked: the Share applet comes before the Pin Manager,
    // and GINA is last.
    EXPECT_EQ(events.filter("StatusMsg Downloading"),
              (QStringList{"StatusMsg Downloading Auth Interface Applet version: 01.00",
                           "StatusMsg Downloading Share Applet version: 01.00",
                           "StatusMsg Downloading Pin Manager Applet version: 01.03",
                           "StatusMsg Downloading PKI Applet version: 01.07",
                           "StatusMsg Downloading GINA Applet version: 01.00"}));
    ExpectEndedCleanly();

    // Again on the card that now holds them: the same commands; the deletes of
    // the instances and packages now succeed.
    cardsim::StartTrace(image, true);
    // The first run's commands and answers are removed, so that the indexes below count from the
    // first command of the second run.
    fs::remove(image.string() + ".trace");
    fs::remove(image.string() + ".answers");
    cardsim::StartTrace(image, true);
    events.clear();
    Click();
    EXPECT_EQ(Trace().mid(0, golden.size()), golden);
    const std::vector<std::string> answers = cardsim::ReadTraceAnswers(image);
    // Answers 0 to 2 belong to the select and the two commands that open the channel. The 15
    // deletes follow as answers 3 to 17, so at least 18 are needed before the loop may index them.
    ASSERT_GE(answers.size(), 18u);
    // Rows 3 and 4 (the earlier-release AIDs that are the GINA and PKI
    // instances' too), 8, then 11 to 15 existed; rows 6 and 7 went with 3 and 4.
    const char* deleted[15] = {"6A88", "6A88", "9000", "9000", "6A88", "6A88", "6A88", "9000",
                               "6A88", "6A88", "9000", "9000", "9000", "9000", "9000"};
    for (int i = 0; i < 15; ++i) {
        EXPECT_EQ(answers[3 + i], deleted[i]) << "delete " << i + 1;
    }
    // One instance each for Pin Manager, PKI and GINA: the second run replaced those of the first
    // and added none beside them.
    EXPECT_EQ(Image("instance").size(), 3);
    ExpectEndedCleanly();
}

TEST_F(SimulatedRunTest, ThePageWhileALoadRuns)
{
    Connect();
    zeph->resize(400, 454);
    zeph->show();
    bool grabbed = false;
    // The handler is called from inside the run, which is what lets the test look at the page
    // while a load is under way. The flag keeps it to the first matching status.
    const QMetaObject::Connection watch = QObject::connect(zeph.get(), &Zeph::StatusMsg, [&](QString& text) {
        if (!grabbed && text.startsWith("Downloading PKI")) {
            grabbed = true;
            const fs::path shot = fs::path(std::getenv("VIDEVOV_SCREENSHOTS") ? std::getenv("VIDEVOV_SCREENSHOTS")
                                                                             : videvov::testing::CurrentRoot().c_str()) /
                                  "java-page-loading.png";
            // What a person sees meanwhile: the page whole, its Personalize button still there.
            EXPECT_TRUE(zeph->cmdPersonalize->isVisible());
            EXPECT_EQ(qttesting::LayoutFaults(*zeph), std::vector<std::string>());
            zeph->grab().save(QString::fromStdString(shot.string()));
            // The run holds the connect button and the page's button is not re-entered.
            EXPECT_TRUE(zeph->m_bPersonalizing);
        }
    });
    Click();
    // The handler refers to a local variable, so it is disconnected before that goes out of scope.
    QObject::disconnect(watch);
    // Without this the test would pass when the status never came and none of the checks in the
    // handler ran.
    EXPECT_TRUE(grabbed);
}

// Takes the challenges and cryptograms from the recorded exchange and computes the cryptograms
// again with the openssl program, so the editor and the simulated card cannot agree on a shared
// mistake unnoticed.
TEST_F(SimulatedRunTest, ChannelCryptogramsAreTheOpensslOnes)
{
    Connect();
    Click();
    const std::vector<std::string> trace = cardsim::ReadTrace(image), answers = cardsim::ReadTraceAnswers(image);
    ASSERT_GE(trace.size(), 3u);
    const auto bytes = [](const std::string& hex) { return openssl::FromHex(QString::fromStdString(hex).remove(' ')); };
    const std::vector<std::uint8_t> update = bytes(trace[1]), reply = bytes(answers[1]), authenticate = bytes(trace[2]);
    ASSERT_GE(update.size(), 13u); // and Le
    // 10 bytes of diversification data, 2 of key information, the 8-byte card challenge, the
    // 8-byte card cryptogram and 2 status bytes make 30. The challenge is therefore at offset 12
    // and the cryptogram at 20.
    ASSERT_EQ(reply.size(), 30u);
    // 5 header bytes, the 8-byte host cryptogram and an 8-byte MAC.
    ASSERT_GE(authenticate.size(), 21u);
    const std::vector<std::uint8_t> host(update.begin() + 5, update.begin() + 13);
    const std::vector<std::uint8_t> card(reply.begin() + 12, reply.begin() + 20);
    // The halves of the two challenges are crossed. With card bytes c0 to c7 and host bytes h0 to
    // h7 the result is c4-c7, h0-h3, c0-c3, h4-h7. These are two whole DES blocks, so encrypting
    // them without padding gives exactly the 16 bytes of a double-length key.
    std::vector<std::uint8_t> derivation(card.begin() + 4, card.end());
    derivation.insert(derivation.end(), host.begin(), host.begin() + 4);
    derivation.insert(derivation.end(), card.begin(), card.begin() + 4);
    derivation.insert(derivation.end(), host.begin() + 4, host.end());
    const std::vector<std::uint8_t> sessionKey = openssl::Run(std::string("enc -des-ede -nopad -K ") + kFactoryKey, derivation);
    ASSERT_EQ(sessionKey.size(), 16u);
    // Two challenges of 8 bytes and a padding block starting with 80 make 24 bytes. The cryptogram
    // is the last block of their CBC encryption, so it depends on all that comes before it.
    const auto cryptogram = [&](const std::vector<std::uint8_t>& first, const std::vector<std::uint8_t>& second) {
        std::vector<std::uint8_t> block = first;
        block.insert(block.end(), second.begin(), second.end());
        block.insert(block.end(), {0x80, 0, 0, 0, 0, 0, 0, 0});
        const std::vector<std::uint8_t> out = openssl::Run(
            "enc -des-ede-cbc -nopad -iv 0000000000000000 -K " + openssl::ToHex(sessionKey).toStdString(), block);
        // If openssl gave fewer than 8 bytes, stepping back from the end would be out of range.
        // The short result is returned as it is and fails the comparison.
        return out.size() >= 8 ? std::vector<std::uint8_t>(out.end() - 8, out.end()) : out;
    };
    // The order of the challenges tells the two sides apart: the card's cryptogram is over host
    // then card, the editor's over card then host.
    EXPECT_EQ(cryptogram(host, card), std::vector<std::uint8_t>(reply.begin() + 20, reply.begin() + 28));
    EXPECT_EQ(cryptogram(card, host), std::vector<std::uint8_t>(authenticate.begin() + 5, authenticate.begin() + 13));
}

// The three values pin the condition down: 10 as the third byte leaves the sizes out, 08 in the
// same place does not, and neither does 10 as the last of only two bytes.
TEST_F(SimulatedRunTest, CardCapabilityLeavesTheSizesOut)
{
    struct Case {
        QByteArray properties;
        bool sized;
    } cases[] = {{QByteArray::fromHex("000010"), false},
                 {QByteArray::fromHex("000008"), true},
                 {QByteArray::fromHex("0010"), true}};
    for (const Case& c : cases) {
        Connect();
        WithGina();
        // The value is written after the card is connected and before the click, so the run has to
        // look it up itself. The next case overwrites it under the same key.
        vrlZeph::cRegistry r;
        r.SetClassKey(vrlZeph::HKeyLocalMachine);
        r.SetSectionKey(QString(vrlZeph::javaperso::kCardCapabilityKey) + "Tandrel Videvov 32K");
        r.SetValueKey("Properties");
        r.SetValueType(vrlZeph::RegBinary);
        r.SetValue(c.properties);
        cardsim::StartTrace(image);
        Click();
        // The install commands as sent (a run that ends early removes its instances again).
        const QStringList installs = Masked(cardsim::ReadTrace(image)).filter(QRegularExpression("^84E60C"));
        // The pattern kept INSTALL commands with P1 0C, which create instances, and left out those
        // that announce a load. The size is thus looked for in the command that creates each
        // instance; EF04C802 is how its block begins.
        for (const char* instance : {"A0000001160303", kPkiInstanceAid, kGinaInstanceAid}) {
            const QStringList sent = installs.filter(QString(instance).toUpper());
            ASSERT_FALSE(sent.isEmpty()) << instance;
            EXPECT_EQ(sent.first().contains("EF04C802"), c.sized)
                << instance << " " << c.properties.toHex().toStdString();
        }
        // The editor is gone before the next case puts in a new card and makes a new editor.
        zeph.reset();
    }
}

TEST_F(SimulatedRunTest, ProgressFollowsEachLoad)
{
    Connect();
    zeph->SetPKIIJCPath(SuiteLoadFile("pki-0106.ijc")); // 01.06: no Share applet
    Click();
    // Three loads (Auth Interface, Pin Manager, PKI), each shown and hidden.
    EXPECT_EQ(shown, (QList<bool>{true, false, true, false, true, false}));
    EXPECT_EQ(Image("package").filter("A00000011602").size(), 0);
    EXPECT_EQ(events.filter("Share").size(), 0);
    // Each LOAD adds its length less 5 (the blocks of the 600-byte Auth
    // Interface file: 0xF7, 0xF7 and 0x86 bytes of data), kept within the file's length.
    progress.removeAll(0.0f);
    // With the zeros taken out, the list starts with the three blocks of the first load, which the
    // next lines check one by one.
    ASSERT_GE(progress.size(), 3);
    EXPECT_EQ(progress[0], 247.0f);
    EXPECT_EQ(progress[1], 494.0f);
    // 247 + 247 + 134 would be 628, which is more than the file's length, so the last step is cut
    // to 600.
    EXPECT_EQ(progress[2], 600.0f);
    EXPECT_TRUE(progress.contains(2000.0f));
    for (float v : progress) {
        EXPECT_LE(v, 2000.0f);
    }
}

TEST_F(SimulatedRunTest, ARefusedLoadLeavesNothingLoadedBeforeIt)
{
    // A card that checks load files: the Auth Interface and Share files are of
    // the suite's format, the Pin Manager's is filler, which the card refuses
    // (6A 80). Its list (Pin Manager, Share, Auth Interface) goes in the session.
    image = iop::testing::AddSimulatedCard(*cardsim::MakeEditorCard(*cardsim::FindEditorModel("java-32k"), false));
    // The steps of Connect are repeated here because it would put in the blank card, and this test
    // needs the one made with the editor's rules.
    RUDEdi::SetCardFactory({});
    MakeEditor();
    Fill();
    auto suiteFile = [](const char* name, const char* package) {
        const cardsim::Bytes bytes = cardsim::MakeLoadFile({*cardsim::FromHex(package), 1, 0, {}, 300});
        // The stream is a temporary, so the file is written and closed at the end of this
        // statement, before its path is given to the editor.
        const fs::path path = videvov::testing::CurrentRoot() / name;
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
        return QString::fromStdString(path.string());
    };
    zeph->SetAuthIJCPath(suiteFile("auth-suite.ijc", "A00000011601"));
    zeph->SetShareIJCPath(suiteFile("share-suite.ijc", "A00000011602"));
    zeph->SetPinIJCPath(LoadFile("pin-filler.ijc", 1, 3, 500));
    ASSERT_TRUE(zeph->ConnectToReader(iop::testing::kReader));
    ShowPage();
    cardsim::StartTrace(image, true);
    Click();
    EXPECT_EQ(ShownTexts(), QStringList{"Error loading Pin Manager applet"});
    EXPECT_TRUE(trapped.empty());
    const std::vector<std::string> commands = cardsim::ReadTrace(image), answers = cardsim::ReadTraceAnswers(image);
    // Three is the least for which size() - 3 below stays in range; the sizes are unsigned and
    // would wrap round.
    ASSERT_GE(commands.size(), 3u);
    ASSERT_EQ(answers.size(), commands.size());
    // The packages go in the reverse order of loading. The Pin Manager's delete finds nothing (6A
    // 88) because its load was refused, while the two loaded before it are really removed (90 00).
    const char* expected[3][2] = {{"A0000001160301", "6A88"}, {"A00000011602", "9000"}, {"A00000011601", "9000"}};
    for (std::size_t i = 0; i < 3; ++i) {
        const std::size_t at = commands.size() - 3 + i;
        EXPECT_EQ(DeletedAid(QString::fromStdString(commands[at]).toUpper()), expected[i][0]) << commands[at];
        EXPECT_EQ(answers[at], expected[i][1]);
    }
    EXPECT_EQ(Image("package"), QStringList{});
    EXPECT_EQ(events.last(2), (QStringList{"StatusMsg ", "ButtonConnect True"}));
    ExpectEndedCleanly();
}

TEST_F(SimulatedRunTest, AnEmptyLoadFileIsRefusedByTheCard)
{
    Connect();
    // Opening for writing and closing at once leaves a file of zero bytes, which exists and can be
    // read.
    QFile empty(QString::fromStdString((videvov::testing::CurrentRoot() / "empty.ijc").string()));
    ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
    empty.close();
    zeph->SetAuthIJCPath(empty.fileName());
    Click();
    EXPECT_TRUE(trapped.empty());
    EXPECT_EQ(ShownTexts(), QStringList{"Error loading Auth Interface applet"});
    // INSTALL for load, then one LOAD of C4 00, which the card answers 6A 80.
    const QStringList loads = Trace().filter(QRegularExpression("^84E8"));
    // Even without data one block is sent, marked as the last (P1 80) and numbered 00. Its length
    // 0A is the two bytes C4 00 and an 8-byte MAC.
    ASSERT_EQ(loads.size(), 1);
    EXPECT_TRUE(loads[0].startsWith("84E880000AC400")) << loads[0].toStdString();
    const std::vector<std::string> commands = cardsim::ReadTrace(image), answers = cardsim::ReadTraceAnswers(image);
    for (std::size_t i = 0; i < commands.size() && i < answers.size(); ++i) {
        if (commands[i].rfind("84E8", 0) == 0) {
            EXPECT_EQ(answers[i], "6A80");
        }
    }
    EXPECT_EQ(Image("package"), QStringList{});
    ExpectEndedCleanly();
}

TEST_F(SimulatedRunTest, RefusedInstallsCleanUp)
{
    // The n-th INSTALL (for load or for install) refused; those before it pass.
    struct Case {
        const char* applet;
        // Without a refusal the packages of Auth Interface, Share and Pin Manager are 1 to 3 and
        // the Pin Manager instance is 4. The PKI and GINA packages are 5 and 6, and their
        // instances 7 and 8.
        int install;  // 1-based among the INSTALL commands
        QStringList deletes;
        QStringList instancesLeft;
    } cases[] = {
        {"Pin Manager", 4, {"A000000116564F5A455A555A4950", "A0000001160301", "A00000011602", "A00000011601"}, {}},
        {"PKI",
         7,
         {"A000000116564F5A455A555A4952", "A000000116564F5A455A555A4950", "A0000001160501", "A0000001160401",
          "A0000001160303", "A0000001160301", "A00000011601"},
         {}},
        {"GINA",
         8,
         {"A00000011652495A49564F445553", "A000000116564F5A455A555A4952", "A000000116564F5A455A555A4950",
          kGinaInstanceAid, kPkiInstanceAid, "A0000001160303", "A0000001160501", "A0000001160401", "A0000001160301",
          "A00000011601"},
         {}},
    };
    for (const Case& c : cases) {
        Connect();
        WithGina();
        RefuseInstall(c.install);
        Click();
        EXPECT_EQ(ShownTexts(), QStringList{QString("Error creating %1 applet instance").arg(c.applet)});
        const QStringList trace = Trace();
        // A new selection and the short channel, then the list.
        const qsizetype select = trace.lastIndexOf("00A4040008A00000000300000000");
        // The run's own selection is at index 0, so a last one beyond index 3 shows that the card
        // manager was selected again for the cleaning up.
        ASSERT_GT(select, 3) << c.applet;
        EXPECT_TRUE(trace[select + 1].startsWith("8050")) << c.applet;
        EXPECT_TRUE(trace[select + 2].startsWith("84820100")) << c.applet;
        QStringList deletes;
        // Everything up to the end of the trace is taken for a delete, so an unexpected command
        // after the list would show as an extra entry and fail the comparison.
        for (qsizetype i = select + 3; i < trace.size(); ++i)
            deletes << DeletedAid(trace[i]);
        EXPECT_EQ(deletes, c.deletes) << c.applet;
        // Nothing of the suite stays: the Pin Manager instance goes before its package.
        EXPECT_EQ(Image("instance"), c.instancesLeft) << c.applet;
        EXPECT_EQ(Image("package").filter("A0000001160301").size(), 0) << c.applet;
        EXPECT_EQ(events.last(1), QStringList{"ButtonConnect True"});
        EXPECT_TRUE(trapped.empty());
        zeph.reset();
        MsgBoxDouble::Reset();
    }
}

// --- On the card objects' doubles ---------------------------------------------------------

class FakeRunTest : public Host {
protected:
    void SetUp() override
    {
        // The base makes the editor, so it has to come before the card is handed to it. The double
        // goes straight into m_cciCard without ConnectToReader. Card type 4 is the kind a run
        // starts for; with the kinds tried in OnlyJavaCardsOfTheSecondGenerationRun a click does
        // nothing.
        Host::SetUp();
        card = std::make_shared<FakeCard>();
        card->readers = {"Reader"};
        ASSERT_TRUE(card->Connect("Reader"));
        card->iop->cardType = 4;
        card->persoPin = vrlZeph::javaperso::kDefaultPersoPin;
        card->hasPolicy = true;
        zeph->m_cciCard = card;
        ShowPage();
    }
    // Reads the loader script in place at the moment of the call. Tests put in a new script for
    // each case, so the list then holds that case's calls alone.
    QStringList Calls() const { return card->iop->loader->calls; }
    std::shared_ptr<FakeCard> card;
};

TEST_F(FakeRunTest, EndingsBeforeTheDeletes)
{
    struct Case {
        const char* name;
        // Changes the double or the page for this case; it runs after the new loader script is in
        // place, since some cases set their refusals on that script.
        std::function<void(FakeCard&, Zeph&)> arrange;
        QStringList messages;
        QStringList calls;
    } cases[] = {
        {"loader not selected",
         [](FakeCard& card, Zeph&) { card.iop->loader->refused = {"SelectAID"}; },
         {"Unable to select loader."},
         {"SelectAID"}},
        {"wrong keys",
         [](FakeCard& card, Zeph&) { card.iop->loader->refused = {"OpenSecureChannelEx"}; },
         {"Unable to establish secure channel.  Check your keys."},
         {"SelectAID", "OpenSecureChannelEx"}},
        {"card error on the select",
         [](FakeCard& card, Zeph&) { card.iop->RaiseOn("SelectAID", 0x8010006B); },
         {" - Simulated failure", "Unable to select loader."},
         {}},
        {"overflowing profile", [](FakeCard&, Zeph& z) { z.m_MaxPIN = "300"; }, {}, {}},
        {"overflowing profile space", [](FakeCard&, Zeph& z) { z.m_PubSpace = "70000"; }, {}, {}},
        // An AID no card takes (4 bytes) is never sent.
        {"loader AID of 4 bytes",
         [](FakeCard&, Zeph& z) { z.SetLoaderAID("A0000000"); },
         {"Unable to select loader."},
         {}},
    };
    for (const Case& c : cases) {
        card->iop->loader = std::make_shared<cardobjects::testing::FakeLoaderScript>();
        c.arrange(*card, *zeph);
        events.clear();
        MsgBoxDouble::Reset();
        trapped.clear();
        Click();
        EXPECT_EQ(ShownTexts(), c.messages) << c.name;
        EXPECT_EQ(Calls(), c.calls) << c.name;
        EXPECT_EQ(card->iop->transactionDepth, 0) << c.name;
        ExpectEndedCleanly();
        // 300 is more than one byte holds and 70000 more than two bytes hold. Both end in the
        // error trap with number 6, with no message and before the first call to the loader.
        if (QString(c.name).startsWith("overflowing profile")) {
            EXPECT_EQ(trapped, std::vector<long>{6}) << c.name;
            EXPECT_FALSE(Calls().contains("Delete"));
        }
        Fill();
        card->iop->RaiseOn("SelectAID", 0);
        // A new double drops whatever the case set on the old one. Its card type has to be set
        // again, or the next click would not start a run.
        card->iop = std::make_shared<cardobjects::testing::FakeIopCard>();
        card->iop->cardType = 4;
        zeph->SetMsgStandardError(0);
    }
}

TEST_F(FakeRunTest, EachRefusedLoadDeletesItsList)
{
    zeph->SetGINAUserEX(vrlZeph::Admin_GINA);
    zeph->chkPersoGina[0]->SetValue(1);
    const QByteArray e3 = QByteArray::fromHex("A000000116564F5A455A555A4950");
    const QByteArray auth = QByteArray::fromHex("A00000011601"), share = QByteArray::fromHex("A00000011602");
    const QByteArray pin = QByteArray::fromHex("A0000001160301"), pki = QByteArray::fromHex("A0000001160401");
    const QByteArray gina = QByteArray::fromHex("A0000001160501");
    const QByteArray pinInstance = vrlZeph::javaperso::AidBytes(zeph->PinInstanceAID());
    // After the Pin Manager instance (which holds the personalisation PIN) the channel is
    // opened again and that instance goes before its package.
    struct Case {
        const char* applet;
        QList<QByteArray> deletes;
        bool reopened;
    } cases[] = {
        {"Auth Interface", {auth}, false},
        {"Share", {share}, false},
        {"Pin Manager", {pin, share, auth}, false},
        {"PKI", {pki, e3, pinInstance, pin, share, auth}, true},
        {"GINA", {gina, pki, e3, pinInstance, pin, share, auth}, true},
    };
    // Counts the loads that succeed before the refused one. For the third case it is 2: Auth
    // Interface and Share pass and the Pin Manager's load is refused.
    int earlier = 0;
    for (const Case& c : cases) {
        auto script = std::make_shared<cardobjects::testing::FakeLoaderScript>();
        script->refused = {"Load"};
        script->refusedAfter = earlier++;
        card->iop->loader = script;
        MsgBoxDouble::Reset();
        events.clear();
        Click();
        EXPECT_EQ(ShownTexts(), QStringList{QString("Error loading %1 applet").arg(c.applet)});
        // A run deletes 15 AIDs before its first load. Those come first in the list, so mid(15) is
        // what was deleted after the refusal.
        ASSERT_GE(script->deletedAids.size(), 15);
        EXPECT_EQ(script->deletedAids.mid(15), c.deletes) << c.applet;
        // The list goes in the session, which ends after it.
        const qsizetype load = script->calls.lastIndexOf("Load");
        const QStringList opening = c.reopened ? QStringList{"SelectAID", "OpenSecureChannel"} : QStringList{};
        // For PKI the calls after the refused load are SelectAID, OpenSecureChannel, six deletes
        // and EndSession, 9 in all. For Share it is one delete and EndSession, in the session
        // still open.
        EXPECT_EQ(script->calls.mid(load + 1, opening.size() + c.deletes.size() + 1),
                  opening + QStringList(c.deletes.size(), "Delete") << "EndSession");
        EXPECT_EQ(card->iop->transactionDepth, 0);
        EXPECT_EQ(events.last(2), (QStringList{"StatusMsg ", "ButtonConnect True"}));
        EXPECT_TRUE(trapped.empty());
    }
}

// A raised card error is turned into a refusal where it happens: its own text is shown first, then
// the applet's message, and the trap is not reached. The first load fails, so only its package is
// deleted.
TEST_F(FakeRunTest, ACardErrorDuringALoadTakesTheFailureBranch)
{
    card->iop->RaiseOn("Load", 0x8010002B);
    Click();
    EXPECT_EQ(ShownTexts(), (QStringList{" - Simulated failure", "Error loading Auth Interface applet"}));
    ASSERT_FALSE(MsgBoxDouble::allShown.empty());
    EXPECT_EQ(MsgBoxDouble::allShown[0].title, "");
    EXPECT_EQ(card->iop->loader->deletedAids.mid(15), QList<QByteArray>{QByteArray::fromHex("A00000011601")});
    EXPECT_TRUE(trapped.empty());
    ExpectEndedCleanly();
}

TEST_F(FakeRunTest, DiversifiedKeyFile)
{
    zeph->chkDiversified->SetValue(1);
    // Cancelled: nothing sent, the normal pointer while the dialog is up.
    std::optional<ax::FileDialogRequest> asked;
    // Starts at a value other than the normal pointer, so the check below also proves that the
    // hook was called.
    std::int16_t pointer = -1;
    ax::SetFileDialogHook([&](const ax::FileDialogRequest& r) -> std::optional<QString> {
        asked = r;
        pointer = ax::Screen::MousePointer();
        return std::nullopt;
    });
    Click();
    ASSERT_TRUE(asked);
    EXPECT_EQ(asked->title, "Select diversified key file");
    EXPECT_EQ(asked->filter, "Diversified Key File (.dkf)|*.dkf");
    EXPECT_TRUE(asked->open);
    EXPECT_EQ(pointer, ax::vbDefault);
    EXPECT_TRUE(Calls().isEmpty());
    EXPECT_TRUE(ShownTexts().isEmpty());
    ExpectEndedCleanly();

    // A file that gives no keys: the derivation's message, then ours; nothing sent.
    ax::SetFileDialogHook([](const ax::FileDialogRequest&) -> std::optional<QString> { return "/nowhere/x.dkf"; });
    events.clear();
    Click();
    // The text of the first message is left open; only its presence and the closing message are
    // checked.
    ASSERT_EQ(ShownTexts().size(), 2);
    EXPECT_EQ(ShownTexts().last(), "GetDiversifiedKeys Failed");
    EXPECT_TRUE(Calls().isEmpty());
    // The name of the file that failed is not kept in the dialog for the next time.
    EXPECT_TRUE(zeph->dlgMain.FileName.isEmpty());
    ExpectEndedCleanly();
}

TEST_F(FakeRunTest, EarlyEndingsRestoreTheProfileMark)
{
    zeph->m_bProfileChanged = true;
    zeph->txtPerso[1]->SetText("");
    // Set again after the text change, so that the mark is on at the click whatever the change did
    // to it.
    zeph->m_bProfileChanged = true;
    Click();
    EXPECT_EQ(ShownTexts(), QStringList{"Invalid User PIN"});
    EXPECT_TRUE(zeph->m_bProfileChanged);
    EXPECT_EQ(events.last(2), (QStringList{"StatusMsg ", "ButtonConnect True"}));
    EXPECT_TRUE(Calls().isEmpty());

    // The warning declined.
    Fill();
    zeph->m_bProfileChanged = true;
    zeph->SetMsgPersoMsg(1);
    MsgBoxDouble::Reset();
    Click();
    EXPECT_TRUE(zeph->m_bProfileChanged);
    EXPECT_TRUE(Calls().isEmpty());
    // The events have not been cleared since the page was shown, so this covers both endings so
    // far: neither the invalid PIN nor the declined warning gets as far as holding the connect
    // button.
    EXPECT_FALSE(events.contains("ButtonConnect False"));

    // An ending once card work began keeps it too: the save question comes
    // after the run, for the person's own changes.
    zeph->SetMsgPersoMsg(2);
    card->iop->loader->refused = {"SelectAID"};
    Click();
    EXPECT_TRUE(zeph->m_bProfileChanged);
    // The same refused run with the mark off: the ending has to keep the value it found, not
    // simply set it.
    zeph->m_bProfileChanged = false;
    Click();
    EXPECT_FALSE(zeph->m_bProfileChanged);
}

// With these kinds a click ends without a trace: no status, no message and no call to the loader,
// so not even the connect button is touched.
TEST_F(FakeRunTest, OnlyJavaCardsOfTheSecondGenerationRun)
{
    for (std::int32_t kind : {0, 1, 2, 5}) {
        card->iop->cardType = kind;
        events.clear();
        Click();
        EXPECT_TRUE(events.isEmpty()) << kind;
        EXPECT_TRUE(ShownTexts().isEmpty()) << kind;
        EXPECT_TRUE(Calls().isEmpty()) << kind;
    }
}

TEST_F(FakeRunTest, AClickDuringARunDoesNothing)
{
    int clicks = 0;
    // The second click is posted rather than made directly, so it arrives when the run handles
    // events. Only the first "Deleting old files" posts one; a second run would send that status
    // again and raise the count to 2.
    const QMetaObject::Connection watch = QObject::connect(zeph.get(), &Zeph::StatusMsg, [&](QString& text) {
        if (text == "Deleting old files" && clicks++ == 0)
            QMetaObject::invokeMethod(zeph->cmdPersonalize, [this] { Click(); }, Qt::QueuedConnection);
    });
    Click();
    QObject::disconnect(watch);
    EXPECT_EQ(clicks, 1);
    // The figures of a single run: one channel, 15 deletes and two instances, Pin Manager and PKI,
    // as GINA is not chosen here. A run started by the second click would raise them.
    EXPECT_EQ(Calls().count("OpenSecureChannelEx"), 1);
    EXPECT_EQ(Calls().count("Delete"), 15);
    EXPECT_EQ(Calls().count("InstallEx"), 2);
    EXPECT_EQ(events.count("ButtonConnect False"), 1);
    ExpectEndedCleanly();
}

} // namespace
