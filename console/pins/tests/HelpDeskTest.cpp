// The PIN page's help-desk unblock, offscreen, with the built plug-in in the
// system folder as "vrlCmPC.dll" and an empty "vrlScUnblock.dll" beside it,
// on a simulated GSC-IS card that holds an X Auth key. The unblock settings
// are read once per process: cases with other settings are parameters.
#include <gtest/gtest.h>

#include "GscisCards.h"
#include "HelpDesk.h"
#include "Helpers.h"
#include "MyApp.h"
#include "PinForm.h"
#include "Registry.h"

#include "cardsim/GscisEdgeCard.h"
#include "cardsim/SimulatedCard.h"
#include "iop/testing/SimulatedCard.h"
#include "pkv/pkv.h"
#include "qttesting/Application.h"
#include "qttesting/Layout.h"
#include "testing/root.h"
#include "unblock/UnblockCode.h"
#include "win/folders.h"
#include "win/module.h"

#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>

using namespace ksvtest;

namespace {

const std::string kReader = iop::testing::kReader;
// PutMultiText opens this key under HKEY_LOCAL_MACHINE. The tests put CardModule,
// HelpDeskInformation, MRU and CodeType here before they build the page.
const std::string kUnblockKey = "SOFTWARE\\Vorlent\\Videvov\\ScUnblock";
// One key serves both ends: Card() stores it on the simulated card and Enciphered() hands it to
// openssl. Its 16 bytes are the two DES keys that des-ede takes. If the two uses differed, the
// card would refuse each response that Response() computes.
const cardsim::Bytes kXAuthKey = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                  0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
const QString kInProgress = "Helpdesk unblock in progress.";

std::filesystem::path SystemFolder()
{
    char folder[4096];
    // EXPECT and not ASSERT, because the ASSERT macros return without a value and so only compile
    // in functions that return void.
    EXPECT_GT(GetSystemDirectoryA(folder, sizeof folder), 0u);
    return folder;
}

// Writes a REG_MULTI_SZ value: each string with its own zero, then one more zero to end the list.
// {"A", "1"} becomes A, 0, 1, 0, 0, which is five bytes. An empty string in the middle would look
// like the end of the list to a reader. The ASSERT leaves only this helper, so the calling test
// goes on after a failure.
void PutMultiText(const std::string& key, const char* name, const std::vector<std::string>& strings)
{
    std::string data;
    for (const std::string& s : strings)
        data += s + '\0';
    data += '\0';
    HKEY handle = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &handle, nullptr),
              ERROR_SUCCESS);
    // The size counts all the zeros, since std::string keeps them as ordinary characters.
    RegSetValueExA(handle, name, 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(data.data()),
                   static_cast<DWORD>(data.size()));
    RegCloseKey(handle);
}

// The GSC-IS card with the X Auth key; its user PIN blocked when asked.
cardsim::CGscisEdgeCard Card(bool blocked = true, bool xAuth = true)
{
    cardsim::CGscisEdgeCard card;
    if (xAuth)
        card.SetXAuthKey(kXAuthKey, 3);
    // No tries left is what makes the PIN blocked. A card made with blocked = false keeps its
    // tries, and the page then asks before it goes on.
    if (blocked)
        card.PinAt(0x00).tries = 0;
    return card;
}

// openssl enc -des-ede -nopad under the X Auth key.
cardsim::Bytes Enciphered(const cardsim::Bytes& challenge)
{
    const auto in = videvov::testing::CurrentRoot() / "challenge";
    const auto out = videvov::testing::CurrentRoot() / "response";
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // openssl opens the file.
    std::ofstream(in, std::ios::binary)
        .write(reinterpret_cast<const char*>(challenge.data()), static_cast<std::streamsize>(challenge.size()));
    // The challenge is eight bytes, exactly one DES block. Without -nopad openssl would add a
    // whole block of padding and the response would be 16 bytes long.
    const std::string command = "openssl enc -des-ede -nopad -K " + cardsim::ToHex(kXAuthKey) + " -in " +
                                in.string() + " -out " + out.string();
    EXPECT_EQ(0, std::system(command.c_str())) << command;
    std::ifstream file(out, std::ios::binary);
    return cardsim::Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The page shows the state of a response group by this colour: green for a group that passes, red
// for one that fails, white while it is empty or short.
QColor Background(const QLineEdit* field) { return field->palette().color(QPalette::Base); }

// SetUp prepares the hooks, the registry and the application but no page. A test first installs
// the libraries and writes its settings, then calls Page(), because the page takes both into
// account when it is built. Boxes never wait for a user: the hooks record them and answer at once.
class HelpDesk : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Qt needs its application object before the first widget is made.
        qttesting::Application();
        SetCommandLineText("");
        SetMessageBoxHook([this](const QString& text, int kind, QWidget*) { m_messages.push_back({text, kind}); });
        // Answers a box with the next entry of m_answers. Once the queue is empty it takes the
        // box's default button, or Ok if the box has none, so a test queues an answer only where
        // the choice matters.
        SetHelpDeskBoxHook([this](const HelpDeskBox& box) {
            m_boxes.push_back(box);
            if (!m_answers.empty()) {
                const QMessageBox::StandardButton answer = m_answers.front();
                m_answers.pop_front();
                return answer;
            }
            return box.defaultButton != QMessageBox::NoButton ? box.defaultButton : QMessageBox::Ok;
        });
        gscistest::InstallGscProxy();
        ImplKSV_PIN_Form::ForgetGscResult();
        // Shown, enabled as the set-up found the libraries.
        PutDword(kUserKey + "\\PinTab", "HelpDeskUnblockBtnGrp", 1);
        m_app = std::make_unique<CMyApp>();
        m_app->SetReader(QString::fromStdString(kReader));
    }
    // The page holds a plain pointer to the card, so it goes before the card. The hooks capture
    // this fixture and must not outlive it; they are cleared last, so that a box raised while the
    // page is destroyed is still recorded.
    void TearDown() override
    {
        m_page.reset();
        m_card.reset();
        m_app.reset();
        SetHelpDeskBoxHook({});
        SetMessageBoxHook({});
    }

    // Call this before Page(), and only once for a system folder: copy_file throws if the target
    // is already there. The two flags let a test leave out either library.
    static void InstallUnblock(bool dialog = true, bool plugin = true)
    {
        if (dialog)
            std::ofstream(SystemFolder() / "vrlScUnblock.dll");
        if (plugin)
            std::filesystem::copy_file(VRL_CARD_MODULE, SystemFolder() / "vrlCmPC.dll");
    }

    // Builds and shows the page, with the given card in the reader or with none. The order
    // matters: the card is in the reader and connected before the page exists, and the page then
    // gets it through SetCard. A second call replaces the page, so a reference from an earlier
    // call must not be used after it.
    ImplKSV_PIN_Form& Page(const cardsim::CCardModel* card = nullptr)
    {
        if (card) {
            // The path is kept because InjectFault needs it to reach this card later.
            m_image = iop::testing::AddSimulatedCard(*card);
            m_app->SetCardPresent(true);
            m_card = std::make_unique<pkv::CCard>();
            m_card->Connect(kReader);
        }
        m_page = std::make_unique<ImplKSV_PIN_Form>();
        if (m_card)
            m_page->SetCard(m_card.get(), true);
        m_page->show();
        m_page->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(m_page.get())); // for the focus moves
        return *m_page;
    }

    // A decimal code has 5 groups of 5 digits, 25 in all; an alphanumeric code has 4 groups of 4
    // characters, 16 in all.
    int Groups() const { return m_decimal ? 5 : 4; }

    QString ChallengeText() const
    {
        QString text;
        // Goes over all five fields in both forms. The fifth stays empty in the alphanumeric form
        // and adds nothing, and the whole text is empty when no challenge is shown.
        for (int g = 0; g < 5; ++g)
            text += Field(true, g)->text();
        return text;
    }
    // Finds the line edit of a group, counted from 0 to 4, in the challenge row or the response
    // row. The arrays are built on each call, so they follow m_page when Page() replaces it.
    QLineEdit* Field(bool challenge, int group) const
    {
        QLineEdit* const challenges[] = {m_page->UnblockChallengelineEdit1, m_page->UnblockChallengelineEdit2,
                                         m_page->UnblockChallengelineEdit3, m_page->UnblockChallengelineEdit4,
                                         m_page->UnblockChallengelineEdit5};
        QLineEdit* const responses[] = {m_page->UnblockResponselineEdit1, m_page->UnblockResponselineEdit2,
                                        m_page->UnblockResponselineEdit3, m_page->UnblockResponselineEdit4,
                                        m_page->UnblockResponselineEdit5};
        return challenge ? challenges[group] : responses[group];
    }

    // The text of a code in the page's form.
    std::string Text(const unblock::CUnblockCode& code) const
    {
        return m_decimal ? code.ToDecimalText() : code.ToAlphanumericText();
    }
    // The help desk's answer to the challenge on the page.
    std::string Response() const
    {
        // Does the help desk's part: reads the challenge text back into its eight bytes, enciphers
        // them under the card's key and writes the result in the same form. It needs a challenge
        // on the page.
        unblock::CUnblockCode challenge;
        const std::string text = ChallengeText().toStdString();
        EXPECT_TRUE(m_decimal ? challenge.FromDecimalText(text) : challenge.FromAlphanumericText(text)) << text;
        BYTE bytes[8];
        challenge.GetBytes(bytes);
        const cardsim::Bytes response = Enciphered(cardsim::Bytes(bytes, bytes + 8));
        return Text(unblock::CUnblockCode(response.data()));
    }
    // Sends single key presses, so the page reacts after each character as it does for a user. The
    // keys add to what the field holds; clear it first to replace a group.
    void TypeGroup(int group, const std::string& text) { QTest::keyClicks(Field(false, group), QString::fromStdString(text)); }
    void TypeResponse(const std::string& text)
    {
        const std::size_t size = m_decimal ? 5 : 4;
        // Cuts the code into groups without separators: in the decimal form group 2 is the five
        // characters from position 10.
        for (int g = 0; g < Groups(); ++g)
            TypeGroup(g, text.substr(static_cast<std::size_t>(g) * size, size));
    }
    void TypeNewPin(const QString& pin)
    {
        // The new PIN comes first, because the page enables OK only when the confirmation changes
        // to match it.
        QTest::keyClicks(m_page->UnblockNewPINlineEdit, pin);
        QTest::keyClicks(m_page->UnblockConfirmNewPINlineEdit, pin);
    }

    std::vector<std::pair<QString, int>> m_messages;
    std::vector<HelpDeskBox> m_boxes;
    // Consumed from the front, one entry for each help-desk box.
    std::deque<QMessageBox::StandardButton> m_answers;
    std::unique_ptr<CMyApp> m_app;
    // Declared before m_page so that it is also destroyed after it.
    std::unique_ptr<pkv::CCard> m_card;
    std::unique_ptr<ImplKSV_PIN_Form> m_page;
    std::filesystem::path m_image;
    // The form the helpers expect. It does not set the page's form: a fixture that changes it must
    // write CodeType to match. The plain HelpDesk tests leave both alone, which works because a
    // missing CodeType means alphanumeric.
    bool m_decimal = false;
};

TEST_F(HelpDesk, WithoutTheDialogLibraryTheGroupIsDisabledUnlessSetting3)
{
    InstallUnblock(false, true);
    // The plug-in is in place here, so it is the absent dialog library alone that disables the
    // group and leaves the module path empty.
    EXPECT_FALSE(Page().HelpDeskUnblockBtnGrp->isEnabled());
    EXPECT_TRUE(m_page->CardModulePath().isEmpty());

    PutDword(kUserKey + "\\PinTab", "HelpDeskUnblockBtnGrp", 3);
    const cardsim::CGscisEdgeCard card = Card();
    // Builds a new page so that the changed setting takes effect.
    ImplKSV_PIN_Form& page = Page(&card);
    EXPECT_TRUE(page.HelpDeskUnblockBtnGrp->isEnabled());
    page.UnblockUnblockBtn->click();
    ASSERT_EQ(m_messages.size(), 1u);
    EXPECT_EQ(m_messages[0].first,
              " A required DLL (vrlCmPC.dll) is not found. \n Reinstalling the application may fix the problem.");
    EXPECT_EQ(m_messages[0].second, mkWarning);
    EXPECT_FALSE(page.IsHelpDeskInProgress());
    // The press ended at the warning, before any plug-in was loaded.
    EXPECT_EQ(HelpDeskCardModule(), nullptr);
}

TEST_F(HelpDesk, NoCardInTheReader)
{
    InstallUnblock();
    // Both libraries are installed, so the group is enabled and the press gets as far as looking
    // for a card. The answer comes through the ordinary message box, not the help-desk box.
    Page().UnblockUnblockBtn->click();
    ASSERT_EQ(m_messages.size(), 1u);
    EXPECT_EQ(m_messages[0].first, "There is no card present in the selected reader.");
    EXPECT_EQ(m_messages[0].second, mkCritical);
}

// CardModule settings and the file the page takes.
struct ModuleCase {
    const char* name;
    std::string setting; // "@" stands for the test's root
    std::string expected; // the same; "system" for the system folder's plug-in
};

class HelpDeskModule : public HelpDesk, public ::testing::WithParamInterface<ModuleCase> {};

TEST_P(HelpDeskModule, TheCardModuleSettingAndItsFallback)
{
    const std::string root = videvov::testing::CurrentRoot().string();
    // Replaces a leading "@" by the test's root: "@/lib/x" becomes the root followed by "/lib/x".
    // Other text, such as "system" or a relative path, is returned unchanged.
    auto expand = [&](std::string text) {
        if (!text.empty() && text[0] == '@')
            text = root + text.substr(1);
        return text;
    };
    // A library outside the allowed folders, and one in the suite's folder.
    std::filesystem::create_directories(root + "/elsewhere");
    // A real plug-in, so that the fallback in this case comes from the folder being refused and
    // not from a missing file.
    std::filesystem::copy_file(VRL_CARD_MODULE, root + "/elsewhere/vrlCmPC.dll");
    std::filesystem::create_directories(win::LibraryDir());
    // The setting says vrlOwnModule.dll while the file is libvrlOwnModule.so: the page has to turn
    // the bare name into the library's name on this platform.
    std::filesystem::copy_file(VRL_CARD_MODULE, win::LibraryDir() / "libvrlOwnModule.so");
    // Must come before Page(), as the setting is read only once in the process.
    PutText(kUnblockKey, "CardModule", expand(GetParam().setting));
    InstallUnblock();
    const std::string expected =
        GetParam().expected == "system" ? (SystemFolder() / "vrlCmPC.dll").string() : expand(GetParam().expected);
    EXPECT_EQ(Page().CardModulePath().toStdString(), expected);
    EXPECT_TRUE(m_page->HelpDeskUnblockBtnGrp->isEnabled());
}

// One case takes the configured library, the bare name found in the library folder. The others
// fall back to the plug-in in the system folder, and in none of them is the group disabled.
INSTANTIATE_TEST_SUITE_P(
    Settings, HelpDeskModule,
    ::testing::Values(ModuleCase{"MissingFile", "@/nothing/here.dll", "system"},
                      ModuleCase{"OutsideTheAllowedFolders", "@/elsewhere/vrlCmPC.dll", "system"},
                      ModuleCase{"RelativePath", "elsewhere/vrlCmPC.dll", "system"},
                      ModuleCase{"BareNameFromTheLibraryFolder", "vrlOwnModule.dll", "@/lib/libvrlOwnModule.so"},
                      ModuleCase{"BareNameNotInTheLibraryFolder", "vrlCmPC.dll", "system"}),
    [](const auto& info) { return std::string(info.param.name); });

// HelpDeskInformation (A, 1), (B, 2), (C, 3) with an MRU setting.
class HelpDeskLocations : public HelpDesk, public ::testing::WithParamInterface<int> {};

TEST_P(HelpDeskLocations, TheComboListsThePairsInReverseAndShowsTheMruPair)
{
    // The strings alternate between a location's name and its phone number, so these six make
    // three pairs.
    PutMultiText(kUnblockKey, "HelpDeskInformation", {"A", "1", "B", "2", "C", "3"});
    // A negative parameter leaves the value out of the registry, to test the default.
    if (GetParam() >= 0)
        PutDword(kUnblockKey, "MRU", static_cast<DWORD>(GetParam()));
    InstallUnblock();
    ImplKSV_PIN_Form& page = Page();
    QStringList items;
    for (int i = 0; i < page.UnblockLocationCombo->count(); ++i)
        items << page.UnblockLocationCombo->itemText(i);
    // MRU counts the pairs as they were written, not the reversed rows: 0 means A, although A is
    // in row 2 of the combo box. The value 3 is past the last pair, index 2, and falls back to the
    // first pair, as a missing value does.
    EXPECT_EQ(items, (QStringList{"C", "B", "A"}));
    const bool second = GetParam() == 1;
    EXPECT_EQ(page.UnblockLocationCombo->currentText(), second ? "B" : "A");
    EXPECT_EQ(page.UnblockPhoneLineEidt->text(), second ? "2" : "1");
    EXPECT_TRUE(page.UnblockPhoneLineEidt->isReadOnly());
}

// The names are spelled out because gtest allows only letters, digits and underscores in them, so
// "-1" could not be used.
INSTANTIATE_TEST_SUITE_P(Mru, HelpDeskLocations, ::testing::Values(-1, 0, 1, 3), [](const auto& info) {
    return info.param < 0 ? std::string("Missing") : "Mru" + std::to_string(info.param);
});

TEST_F(HelpDesk, TwoLocationsOfOneNameShowTheFirstsInformation)
{
    PutMultiText(kUnblockKey, "HelpDeskInformation", {"A", "1", "B", "2", "A", "3"});
    InstallUnblock();
    ImplKSV_PIN_Form& page = Page();
    // Row 0 is the pair (A, 3) and row 2 the pair (A, 1). Both must show "1", because the page
    // looks the information up by name and stops at the first match.
    for (int index : {0, 2}) { // both "A"
        ASSERT_EQ(page.UnblockLocationCombo->itemText(index), "A");
        page.UnblockLocationCombo->setCurrentIndex(index);
        // Cleared so that the "1" checked below can only have come from the signal.
        page.UnblockPhoneLineEidt->clear();
        // Qt sends activated only when a user picks an entry, not for setCurrentIndex, so the test
        // sends it itself.
        emit page.UnblockLocationCombo->activated(index);
        EXPECT_EQ(page.UnblockPhoneLineEidt->text(), "1");
    }
}

// The code form of a CodeType setting (-1: none).
class HelpDeskForm : public HelpDesk, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override
    {
        HelpDesk::SetUp();
        if (GetParam() >= 0)
            PutDword(kUnblockKey, "CodeType", static_cast<DWORD>(GetParam()));
        // Only 1 selects the decimal form. The values 0 and 2 and a missing setting all give the
        // alphanumeric form.
        m_decimal = GetParam() == 1;
        InstallUnblock();
    }
};

TEST_P(HelpDeskForm, TheChallengeFillsTheFieldsOfTheForm)
{
    const cardsim::CGscisEdgeCard card = Card();
    ImplKSV_PIN_Form& page = Page(&card);
    EXPECT_EQ(page.UnblockChallengelineEdit5->isVisible(), m_decimal);
    EXPECT_EQ(page.UnblockResponselineEdit5->isVisible(), m_decimal);
    EXPECT_FALSE(page.UnblockResponselineEdit1->isEnabled());
    page.UnblockUnblockBtn->click();
    // The card is blocked and has the key, so the challenge appears without any question.
    EXPECT_TRUE(m_boxes.empty());
    ASSERT_TRUE(page.IsHelpDeskInProgress());
    for (int g = 0; g < 5; ++g) {
        const QString text = Field(true, g)->text();
        if (g < Groups()) {
            EXPECT_EQ(text.size(), m_decimal ? 5 : 4) << g;
            // The alphanumeric set has 32 characters, five bits each. It leaves out B, I, O and S.
            for (QChar c : text)
                EXPECT_TRUE(m_decimal ? c.isDigit() : QString("0123456789ACDEFGHJKLMNPQRTUVWXYZ").contains(c));
        } else {
            EXPECT_TRUE(text.isEmpty());
        }
        // The fifth response field is enabled too, even in the form that hides it.
        EXPECT_TRUE(Field(false, g)->isEnabled());
    }
    // The button stays off while a challenge is shown and comes back when the operation ends.
    EXPECT_FALSE(page.UnblockUnblockBtn->isEnabled());
}

INSTANTIATE_TEST_SUITE_P(CodeType, HelpDeskForm, ::testing::Values(1, 0, 2, -1), [](const auto& info) {
    return info.param < 0 ? std::string("Missing") : "CodeType" + std::to_string(info.param);
});

// The two forms, decimal and alphanumeric.
class HelpDeskUnblock : public HelpDesk, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override
    {
        HelpDesk::SetUp();
        m_decimal = GetParam();
        // Written together with m_decimal so that the helpers and the page agree on the form.
        PutDword(kUnblockKey, "CodeType", m_decimal ? 1 : 0);
        InstallUnblock();
    }
};

TEST_P(HelpDeskUnblock, AResponseTypedIntoTheFieldsUnblocksTheCard)
{
    const cardsim::CGscisEdgeCard card = Card();
    ImplKSV_PIN_Form& page = Page(&card);
    page.UnblockUnblockBtn->click();
    ASSERT_TRUE(page.IsHelpDeskInProgress());
    const std::string response = Response();
    const std::size_t size = m_decimal ? 5 : 4;

    // The first group in lower case: shown in upper case, green, focus on.
    QString first = QString::fromStdString(response.substr(0, size));
    // The typing has to start with the focus here for the later check that a full group passes it
    // to the next field.
    Field(false, 0)->setFocus();
    QTest::keyClicks(Field(false, 0), first.toLower());
    EXPECT_EQ(Field(false, 0)->text(), first);
    EXPECT_EQ(Background(Field(false, 0)), QColor(Qt::green));
    EXPECT_EQ(Background(Field(false, 1)), QColor(Qt::white));
    EXPECT_TRUE(Field(false, 1)->hasFocus());
    // A single good group is not enough: the new PIN can be entered only after the whole response
    // is verified.
    EXPECT_FALSE(page.UnblockNewPINlineEdit->isEnabled());
    for (int g = 1; g < Groups(); ++g)
        TypeGroup(g, response.substr(static_cast<std::size_t>(g) * size, size));
    for (int g = 0; g < Groups(); ++g)
        EXPECT_EQ(Background(Field(false, g)), QColor(Qt::green)) << g;
    EXPECT_TRUE(page.IsResponseVerified());
    ASSERT_TRUE(page.UnblockNewPINlineEdit->isEnabled());

    // OK only once the confirmation changes after the new PIN is typed.
    QTest::keyClicks(page.UnblockConfirmNewPINlineEdit, "4321");
    QTest::keyClicks(page.UnblockNewPINlineEdit, "4321");
    EXPECT_FALSE(page.UnblockOKBtn->isEnabled());
    page.UnblockConfirmNewPINlineEdit->clear();
    // Three of the four characters do not match yet; the "1" typed next completes the match and
    // enables OK.
    QTest::keyClicks(page.UnblockConfirmNewPINlineEdit, "432");
    EXPECT_FALSE(page.UnblockOKBtn->isEnabled());
    QTest::keyClicks(page.UnblockConfirmNewPINlineEdit, "1");
    ASSERT_TRUE(page.UnblockOKBtn->isEnabled());
    page.UnblockOKBtn->click();

    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_EQ(m_boxes[0].caption, "Unblock Success!");
    EXPECT_EQ(m_boxes[0].text, "Card Unblocked");
    EXPECT_EQ(m_boxes[0].icon, QMessageBox::Information);
    EXPECT_FALSE(page.IsHelpDeskInProgress());
    EXPECT_TRUE(ChallengeText().isEmpty());
    EXPECT_TRUE(page.UnblockUnblockBtn->isEnabled());
    EXPECT_TRUE(page.UnblockNewPINlineEdit->text().isEmpty());
    // A second connection, apart from the page's own, shows that the card itself accepts the new
    // PIN. VerifyCHV throws if it does not.
    pkv::CCard check;
    check.Connect(kReader);
    EXPECT_NO_THROW(check.VerifyCHV(scu::SecureBytes(reinterpret_cast<const unsigned char*>("4321"), 4)));
}

TEST_P(HelpDeskUnblock, WrongGroupsTurnRedAndAWholeCodeThatFailsTurnsAllRed)
{
    const cardsim::CGscisEdgeCard card = Card();
    ImplKSV_PIN_Form& page = Page(&card);
    page.UnblockUnblockBtn->click();
    ASSERT_TRUE(page.IsHelpDeskInProgress());
    const std::size_t size = m_decimal ? 5 : 4;

    // Every group valid on its own, the whole code's check not: the first
    // group carries one value bit and the parity bit over it.
    const std::string failing = m_decimal ? "32770" "00000" "00000" "00000" "00000" : "H010" "0000" "0000" "0000";
    TypeGroup(0, failing.substr(0, size));
    EXPECT_EQ(Background(Field(false, 0)), QColor(Qt::green));
    TypeGroup(1, m_decimal ? "00001" : "0001"); // a parity bit
    EXPECT_EQ(Background(Field(false, 1)), QColor(Qt::red));
    // Three digits of five, or two characters of four: a group is not judged until it has its full
    // length, so it stays white.
    TypeGroup(2, m_decimal ? "000" : "00"); // short
    EXPECT_EQ(Background(Field(false, 2)), QColor(Qt::white));

    // At this point the page shows a green, a red and a white group at once, so the layout check
    // and the picture cover all three.
    EXPECT_EQ(qttesting::LayoutFaults(page), std::vector<std::string>());
    page.grab().save(m_decimal ? "ksv-helpdesk-decimal.png" : "ksv-helpdesk-alphanumeric.png");

    // Starts at 1 because group 0 still holds the first group of the failing code. When the last
    // group is full the whole code is checked, and its failure turns even the groups that pass on
    // their own red.
    for (int g = 1; g < Groups(); ++g) {
        Field(false, g)->clear();
        TypeGroup(g, failing.substr(static_cast<std::size_t>(g) * size, size));
    }
    for (int g = 0; g < Groups(); ++g)
        EXPECT_EQ(Background(Field(false, g)), QColor(Qt::red)) << g;
    EXPECT_FALSE(page.IsResponseVerified());
    EXPECT_FALSE(page.UnblockNewPINlineEdit->isEnabled());

    // Editing a group runs the group checks again; the right response is verified.
    const std::string response = Response();
    // Emptying one group makes the response incomplete, so the verdict on the whole code is
    // dropped and the zero groups turn green again.
    Field(false, 0)->clear();
    EXPECT_EQ(Background(Field(false, 1)), QColor(Qt::green));
    // Once group 0 is typed again, all fields are full with a mix of new and old groups. Only the
    // state after the last group is therefore worth checking.
    for (int g = 0; g < Groups(); ++g) {
        Field(false, g)->clear();
        TypeGroup(g, response.substr(static_cast<std::size_t>(g) * size, size));
    }
    EXPECT_TRUE(page.IsResponseVerified());
    EXPECT_TRUE(page.UnblockNewPINlineEdit->isEnabled());
    // A change after that checks the whole response at once (a group of the
    // full length whose parity fails: another valid group could make a code
    // whose 4-bit check holds by chance).
    Field(false, 0)->setText(m_decimal ? "00001" : "0001");
    EXPECT_FALSE(page.IsResponseVerified());
    for (int g = 0; g < Groups(); ++g)
        EXPECT_EQ(Background(Field(false, g)), QColor(Qt::red)) << g;
    EXPECT_FALSE(page.UnblockNewPINlineEdit->isEnabled());
    // A response that fails is shown by colour alone, with no box.
    EXPECT_TRUE(m_boxes.empty());
}

INSTANTIATE_TEST_SUITE_P(Forms, HelpDeskUnblock, ::testing::Values(true, false),
                         [](const auto& info) { return std::string(info.param ? "Decimal" : "Alphanumeric"); });

TEST_F(HelpDesk, TheResultsOfTheUnblock)
{
    InstallUnblock();
    const cardsim::CGscisEdgeCard card = Card();
    ImplKSV_PIN_Form& page = Page(&card);
    struct Case {
        bool rightResponse;
        QString pin;
        QString text;
    };
    // The successful case must be last. The two failures leave the card blocked, so the next press
    // shows a new challenge at once; after a success the page would first ask whether to go on
    // with a card that is not blocked.
    for (const Case& c : {Case{false, "4321", "Response code is invalid"},
                          Case{true, "12", "An invalid new PIN is entered"},
                          Case{true, "4321", "Card Unblocked"}}) {
        SCOPED_TRACE(c.text.toStdString());
        m_boxes.clear();
        page.UnblockUnblockBtn->click();
        ASSERT_TRUE(page.IsHelpDeskInProgress());
        // A code that checks out, of a value the card did not ask for.
        const BYTE other[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        TypeResponse(c.rightResponse ? Response() : Text(unblock::CUnblockCode(other)));
        // True for the wrong response as well: the page checks only that the code is well formed.
        // Whether it answers the challenge shows only after OK is pressed.
        ASSERT_TRUE(page.IsResponseVerified());
        TypeNewPin(c.pin);
        page.UnblockOKBtn->click();
        ASSERT_EQ(m_boxes.size(), 1u);
        EXPECT_EQ(m_boxes[0].caption, c.text == "Card Unblocked" ? "Unblock Success!" : "Unblock Failed!");
        EXPECT_EQ(m_boxes[0].text, c.text);
        EXPECT_FALSE(page.IsHelpDeskInProgress());
    }
}

TEST_F(HelpDesk, AChallengeThatCannotBeReadIsNotShown)
{
    InstallUnblock();
    const cardsim::CGscisEdgeCard card = Card();
    ImplKSV_PIN_Form& page = Page(&card);
    // Needs m_image, so it comes after Page(). The fault ends the challenge read with status
    // 0x6F00 and acts only once: the second press below succeeds without its being removed.
    cardsim::InjectFault(m_image, {0x84, cardsim::Fault::fkStatus, 0x6F00});
    page.UnblockUnblockBtn->click();
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_EQ(m_boxes[0].caption, "Unblock Failed!");
    EXPECT_EQ(m_boxes[0].text, "The challenge could not be read from the card.");
    EXPECT_EQ(m_boxes[0].icon, QMessageBox::Warning);
    EXPECT_FALSE(page.IsHelpDeskInProgress());
    EXPECT_TRUE(ChallengeText().isEmpty());
    EXPECT_TRUE(page.UnblockUnblockBtn->isEnabled());
    EXPECT_FALSE(page.UnblockResponselineEdit1->isEnabled());
    // The next press gets a challenge.
    page.UnblockUnblockBtn->click();
    EXPECT_TRUE(page.IsHelpDeskInProgress());
    EXPECT_FALSE(ChallengeText().isEmpty());
}

TEST_F(HelpDesk, ACardThatIsNotBlockedAsksFirst)
{
    InstallUnblock();
    const cardsim::CGscisEdgeCard card = Card(false);
    ImplKSV_PIN_Form& page = Page(&card);
    // Without a queued answer the hook would choose the default button or Ok, and the refusal
    // would not be tested.
    m_answers = {QMessageBox::No};
    page.UnblockUnblockBtn->click();
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_EQ(m_boxes[0].caption, "Card is not blocked!");
    EXPECT_EQ(m_boxes[0].text, "Do You still want to try Unblock?");
    EXPECT_EQ(m_boxes[0].icon, QMessageBox::Question);
    EXPECT_EQ(m_boxes[0].parent, nullptr);
    EXPECT_FALSE(page.IsHelpDeskInProgress());
    m_answers = {QMessageBox::Yes};
    page.UnblockUnblockBtn->click();
    EXPECT_TRUE(page.IsHelpDeskInProgress());
}

TEST_F(HelpDesk, ACardWithoutTheXAuthKeyIsNotUnblockable)
{
    InstallUnblock();
    // Blocked, so that the question about an unblocked card does not come first and the missing
    // key is the only thing reported.
    const cardsim::CGscisEdgeCard card = Card(true, false);
    ImplKSV_PIN_Form& page = Page(&card);
    page.UnblockUnblockBtn->click();
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_EQ(m_boxes[0].caption, "Card is not Unblock-able!");
    EXPECT_EQ(m_boxes[0].text, "Selected card does not contain offline unblock program");
    EXPECT_EQ(m_boxes[0].icon, QMessageBox::Information);
    EXPECT_FALSE(page.IsHelpDeskInProgress());
}

TEST_F(HelpDesk, APluginThatDoesNotLoadIsNeitherBlockedNorUnblockable)
{
    InstallUnblock(true, false);
    // The file exists, which is enough to enable the group, but it cannot be loaded. The page then
    // takes the card as not blocked and asks; after Yes it finds no unblock program either, which
    // gives the two boxes in this order.
    std::ofstream(SystemFolder() / "vrlCmPC.dll") << "not a library";
    const cardsim::CGscisEdgeCard card = Card();
    ImplKSV_PIN_Form& page = Page(&card);
    m_answers = {QMessageBox::Yes};
    page.UnblockUnblockBtn->click();
    ASSERT_EQ(m_boxes.size(), 2u);
    EXPECT_EQ(m_boxes[0].caption, "Card is not blocked!");
    EXPECT_EQ(m_boxes[1].caption, "Card is not Unblock-able!");
    EXPECT_FALSE(page.IsHelpDeskInProgress());
}

TEST_F(HelpDesk, OtherOperationsWhileAChallengeIsShown)
{
    InstallUnblock();
    const cardsim::CGscisEdgeCard card = Card();
    ImplKSV_PIN_Form& page = Page(&card);
    page.UnblockUnblockBtn->click();
    ASSERT_TRUE(page.IsHelpDeskInProgress());

    // The PUK tab: told, and the area reset.
    page.PinTabWidget->setCurrentWidget(page.PUKTab);
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_EQ(m_boxes[0].caption, kInProgress);
    EXPECT_EQ(m_boxes[0].text, " Continuing this operation will abort the helpdesk unblock which is in progress.");
    EXPECT_EQ(m_boxes[0].icon, QMessageBox::Information);
    EXPECT_FALSE(page.IsHelpDeskInProgress());
    EXPECT_TRUE(ChallengeText().isEmpty());

    // Change PIN: asked; No keeps the challenge and changes nothing.
    page.PinTabWidget->setCurrentWidget(page.UserPinTab);
    // The tab change ended the first operation, so a new challenge is needed for the next part.
    page.UnblockUnblockBtn->click();
    ASSERT_TRUE(page.IsHelpDeskInProgress());
    const QString challenge = ChallengeText();
    page.ChgPinOldPinLineEdit->setText("12345678");
    page.ChgPinNewPinLineEdit->setText("4321");
    page.ChgPinConfirmPinLineEdit->setText("4321");
    m_boxes.clear();
    // Yes is the default button of this question, so an empty queue would abort the unblock.
    m_answers = {QMessageBox::No};
    page.ChangePinBtn->click();
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_EQ(m_boxes[0].caption, kInProgress);
    EXPECT_EQ(m_boxes[0].text, " Continuing this operation will abort the helpdesk unblock which is in progress.\n"
                               " Do you want to abort the helpdesk unblock in progress?");
    EXPECT_EQ(m_boxes[0].icon, QMessageBox::Question);
    EXPECT_EQ(m_boxes[0].defaultButton, QMessageBox::Yes);
    EXPECT_TRUE(page.IsHelpDeskInProgress());
    EXPECT_EQ(ChallengeText(), challenge);
    // The old PIN is still in its field, and no message followed.
    EXPECT_EQ(page.ChgPinOldPinLineEdit->Text(), "12345678"); // the change did not run
    EXPECT_TRUE(m_messages.empty());

    // Cancel ends the operation from the page itself and empties the challenge fields.
    page.UnblockCancelBtn->click();
    EXPECT_FALSE(page.IsHelpDeskInProgress());
    EXPECT_TRUE(ChallengeText().isEmpty());
}

} // namespace
