// The profile wizard's transfer into the profile, its summary tree and the
// profile file it writes at Finish and reads for editing, offscreen.
#include "AboutDlg.h"
#include "DigitalIds.h"
#include "Helpers.h"
#include "MainWin.h"
#include "PersoWizard.h"
#include "PrintText.h"
#include "Registry.h"

#include "gscinit/CardProfile.h"
#include "gscinit/DataModel.h"
#include "qtapp/ImageCollection.h"
#include "qttesting/Application.h"
#include "qttesting/Modal.h"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>

using namespace ksvtest;
using gscinit::CGSCCardProfile;
using gscinit::CGSCObject;

namespace {

// The test's working folder. The variable must be set, because a path cannot be made from a null
// pointer.
std::filesystem::path Root() { return std::filesystem::path(std::getenv("VIDEVOV_ROOT")); }

// Reads in binary mode, so comparisons are byte for byte. A file that cannot be opened gives an
// empty string, not an error.
std::string Slurp(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The profile's containers by OID and name, in tree order.
std::vector<std::pair<int, std::string>> Containers(const CGSCCardProfile& profile)
{
    // Goes through access control applets, their service applets and the objects in them, depth
    // first. The order is part of the result, so a comparison also catches containers that have
    // changed places.
    std::vector<std::pair<int, std::string>> found;
    for (const auto& aca : profile.acas)
        for (const auto& srv : aca->srvApplets)
            for (const auto& object : srv->objects)
                found.emplace_back(object->oid, object->name);
    return found;
}

// Fixture that lets a wizard run through Finish unattended. Questions are answered from m_answers
// and save dialogs from m_files, while what was asked is kept for the test to check.
class ProfileFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        qttesting::Application();
        SetCommandLineText("");
        SetMessageBoxHook([this](const QString& text, int kind, QWidget*) { m_boxes.push_back({text, kind}); });
        // Stands in for the yes/no question. The buttons are checked on each call: Yes must be the
        // default and No the one for Escape.
        SetQuestionHook([this](const QString& caption, const QString& text, int defaultButton, int escapeButton) {
            m_questions.push_back(caption + "|" + text);
            EXPECT_EQ(defaultButton, QMessageBox::Yes);
            EXPECT_EQ(escapeButton, QMessageBox::No);
            // An empty queue means No, so a question the test did not expect never overwrites a
            // file.
            const bool yes = !m_answers.empty() && m_answers.front();
            if (!m_answers.empty())
                m_answers.pop_front();
            return yes ? QMessageBox::Yes : QMessageBox::No;
        });
        InstallImageCollection();
        // A click on Finish does not return while the save dialog is open, so the test cannot
        // answer it in line. The timer keeps firing inside the dialog's event loop and answers
        // from there, every 5 ms.
        m_feeder.setInterval(5);
        QObject::connect(&m_feeder, &QTimer::timeout, [this] { Feed(); });
        m_feeder.start();
    }
    void TearDown() override
    {
        // The timer stops first, so it cannot fire during the rest of the clean-up. The hooks go
        // next, since both point to this fixture.
        m_feeder.stop();
        SetQuestionHook({});
        SetMessageBoxHook({});
        CleanupImageCollection();
    }
    // Answers the save dialog with the next name, or cancels it.
    void Feed()
    {
        // Acts on a visible file dialog and on nothing else. With no modal window, or one of
        // another class, the cast gives null and this tick passes without effect.
        auto* files = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!files || !files->isVisible())
            return;
        // Recorded before the answer, so a cancelled dialog counts too. The size of m_dialogs is
        // the number of times the user would have been asked for a file.
        m_dialogs.push_back(files->windowTitle() + "|" + files->nameFilters().join(";;") + "|" +
                            QString::number(files->acceptMode()));
        // No name left means Cancel. This also ends the round of dialogs that follows when an
        // overwrite is declined.
        if (m_files.empty()) {
            files->reject();
            return;
        }
        qttesting::SelectFile(files, m_files.front());
        m_files.pop_front();
        // Closes the dialog through done() instead of accept(), which would run the dialog's own
        // checks and could ask about overwriting itself. The cast is needed because QFileDialog
        // makes done() protected.
        static_cast<QDialog*>(files)->done(QDialog::Accepted);
    }
    std::unique_ptr<PersoWizard> New(bool models = true)
    {
        PutText(kUserKey, "DataModel", models ? GSCINIT_DATAMODEL : "");
        auto wizard = std::make_unique<PersoWizard>(nullptr);
        // Cleared after the construction: with models set to false the wizard reports the missing
        // data-model file, and the tests that start here do not want to count that box.
        m_boxes.clear();
        return wizard;
    }
    std::unique_ptr<PersoWizard> Edit(QString path, bool models = true)
    {
        PutText(kUserKey, "DataModel", models ? GSCINIT_DATAMODEL : "");
        // Cleared before the construction, unlike in New(), because the messages raised while a
        // profile is read are what the tests look at.
        m_boxes.clear();
        return std::make_unique<PersoWizard>(path, nullptr);
    }
    // Shows the wizard and steps to the summary page.
    void ToSummary(PersoWizard& wizard)
    {
        // A wizard starts at its first page when it is first shown; one already open continues
        // from where it is. That makes the helper usable after back() as well.
        if (!wizard.isVisible())
            wizard.show();
        // Ten steps are more than the wizard has pages. If a page refuses to let go, the loop ends
        // and the assertion reports it.
        for (int i = 0; i < 10 && wizard.currentId() != PersoWizard::pLast; ++i)
            wizard.next();
        // A failed assertion leaves this helper, not the test that called it.
        ASSERT_EQ(wizard.currentId(), PersoWizard::pLast);
    }
    void BackAndForth(PersoWizard& wizard)
    {
        // Leaves the summary and enters it again. The pages are transferred into the profile on
        // arrival, so this shows whether a second transfer adds anything twice.
        wizard.back();
        ToSummary(wizard);
    }
    // Finish with the dialog answered by the names queued.
    void Finish(PersoWizard& wizard, std::initializer_list<QString> names)
    {
        // Replaces names left from an earlier round. An empty list makes Feed() cancel the first
        // dialog.
        m_files.assign(names.begin(), names.end());
        ASSERT_TRUE(wizard.button(QWizard::FinishButton)->isEnabled());
        wizard.button(QWizard::FinishButton)->click();
    }
    QString Path(const char* name) const { return QString::fromStdString((Root() / name).string()); }

    std::vector<std::pair<QString, int>> m_boxes;
    // Caption and text joined by a bar, one entry per question asked.
    std::vector<QString> m_questions;
    // Answers used from the front, true for Yes.
    std::deque<bool> m_answers;
    std::vector<QString> m_dialogs;
    // File names for the coming save dialogs, used from the front, one per dialog.
    std::deque<QString> m_files;
    QTimer m_feeder;
};

// Fills the pages with values that differ from the defaults, saves, opens the file for editing and
// compares. A value lost on the way would come back as its default and be noticed.
TEST_F(ProfileFile, NewProfileFinishedEditedAgainFillsEveryPage)
{
    auto wizard = New();
    wizard->DataModelButtons()->button(0)->click(); // "Videvov Generic"
    wizard->show();
    wizard->next();
    ASSERT_EQ(wizard->currentId(), PersoWizard::pDM);
    // The model's key container counted as the user's choice.
    auto* key = dynamic_cast<CDataModelObjectItem*>(
        wizard->DataModelContainers->findItems("Identity Key", Qt::MatchExactly).value(0));
    ASSERT_NE(key, nullptr);
    // The container is on already, and the count moves on a change, so it is switched off and on
    // to get from 0 to 1. The handler is called by hand after each step, as a click would do.
    key->SetOn(false);
    wizard->onDataModelContainersClicked(key);
    key->SetOn(true);
    wizard->onDataModelContainersClicked(key);
    ASSERT_EQ(wizard->DataModelPkiCount(), 1);
    wizard->next();
    // Allocation, maximum, minimum in this order, since a maximum of 10 would be refused against
    // the starting allocation of 8.
    wizard->AllocPinLength->setValue(12);
    wizard->MaxPinBox->setValue(10);
    wizard->MinPinBox->setValue(5);
    wizard->AllocHistoryLength->setValue(3);
    wizard->MaxPinAttempts->setValue(6);
    wizard->EnabledPUKCheckBox->setChecked(true);
    // Comes before the number of sessions: switching protection on lifts 0 to 4, which the next
    // line then replaces by 2.
    wizard->checkBoxPinProtection->setChecked(true);
    wizard->spinBoxMaxConSecMsg->setValue(2);
    wizard->MaxXAuthAttempts->setValue(7);
    wizard->MaxRsaKeysBox->setValue(2);
    wizard->spinBoxPublicSpace->setValue(100);
    wizard->spinBoxPrivateSpace->setValue(200);
    wizard->spinBoxPrivateROSpace->setValue(50);
    wizard->checkBoxEnableProtectedMode->setChecked(true);
    ToSummary(*wizard);
    EXPECT_TRUE(wizard->button(QWizard::FinishButton)->isEnabled());
    // Editing needs a container selected in the tree, and nothing has been clicked yet.
    EXPECT_FALSE(wizard->EditButton->isEnabled());
    EXPECT_TRUE(m_boxes.empty()) << m_boxes[0].first.toStdString();

    // The name is given without an extension, and the profile path checked below ends in ".xml".
    // No file of that name exists, so no overwrite question may come.
    Finish(*wizard, {Path("new")});
    EXPECT_EQ(m_dialogs, (std::vector<QString>{"Select File To Save|*.xml|" + QString::number(QFileDialog::AcceptSave)}));
    EXPECT_TRUE(m_questions.empty());
    EXPECT_EQ(wizard->result(), QDialog::Accepted);
    EXPECT_EQ(wizard->GetProfilePath(), Path("new.xml"));
    ASSERT_TRUE(std::filesystem::exists(Root() / "new.xml"));
    // Validates the file against the profile schema with xmllint, which returns 0 for a valid
    // document. The quotes keep paths with blanks in one piece, and a missing tool gives a nonzero
    // result as well.
    const std::string lint = "xmllint --noout --schema '" VIDEVOV_SOURCE_DIR "/outside/gscinit/schema/profile.xsd' '" +
                             (Root() / "new.xml").string() + "' 2>/dev/null";
    EXPECT_EQ(std::system(lint.c_str()), 0);

    auto edited = Edit(Path("new.xml"));
    ASSERT_TRUE(edited->IsValid());
    EXPECT_TRUE(m_boxes.empty());
    EXPECT_TRUE(edited->DataModelButtons()->button(0)->isChecked());
    EXPECT_TRUE(edited->IsDataModelPageAppropriate());
    // The public read-only space was left alone and must read back as 0 while its neighbours hold
    // 100, 200 and 50; this would show values ending up in the wrong box.
    const std::pair<QSpinBox*, int> spins[] = {
        {edited->MaxPinBox, 10},          {edited->MinPinBox, 5},          {edited->AllocPinLength, 12},
        {edited->AllocHistoryLength, 3},  {edited->MaxPinAttempts, 6},     {edited->spinBoxMaxConSecMsg, 2},
        {edited->MaxXAuthAttempts, 7},    {edited->MaxRsaKeysBox, 2},      {edited->spinBoxPublicSpace, 100},
        {edited->spinBoxPrivateSpace, 200}, {edited->spinBoxPublicROSpace, 0}, {edited->spinBoxPrivateROSpace, 50},
    };
    for (const auto& [box, value] : spins)
        EXPECT_EQ(box->value(), value) << box->objectName().toStdString();
    EXPECT_TRUE(edited->EnabledPUKCheckBox->isChecked());
    EXPECT_TRUE(edited->checkBoxPinProtection->isChecked());
    EXPECT_FALSE(edited->checkBoxXAuth->isChecked());
    EXPECT_TRUE(edited->checkBoxEnableProtectedMode->isChecked());
    EXPECT_FALSE(edited->checkBoxGenKeysOnCard->isChecked());
    // Without any click in this wizard the count is already 1, so it comes from reading the
    // profile.
    EXPECT_EQ(edited->DataModelPkiCount(), 1); // the model's checked key container
    // The data-model page shows what the profile holds.
    const auto items = edited->DataModelContainers->findItems("Identity Key", Qt::MatchExactly);
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items[0]->checkState(0), Qt::Checked);

    // Arriving at the summary again changes nothing in the file.
    ToSummary(*edited);
    // Both profiles are written anew, one from the edited wizard after its summary, one from the
    // first. Equal bytes mean that reading, filling the pages and transferring back changed
    // nothing that gets saved.
    ASSERT_TRUE(edited->Profile()->RenderToDom((Root() / "again.xml").string()));
    ASSERT_TRUE(wizard->Profile()->RenderToDom((Root() / "first.xml").string()));
    EXPECT_EQ(Slurp(Root() / "again.xml"), Slurp(Root() / "first.xml"));
}

// Goes through the outcomes of Finish one by one: cancel, decline, a new name, overwrite and a
// failed write.
TEST_F(ProfileFile, FinishNamesAndOverwrite)
{
    // The short text marks the file, so it is easy to tell later whether it has been replaced.
    std::ofstream(Root() / "taken.xml") << "old";
    auto wizard = New();
    ToSummary(*wizard);

    // Cancelled: the wizard stays open.
    Finish(*wizard, {});
    EXPECT_TRUE(wizard->isVisible());
    EXPECT_EQ(wizard->result(), QDialog::Rejected);

    // An existing file, No: the dialog again (cancelled), nothing written.
    m_dialogs.clear();
    m_answers = {false};
    Finish(*wizard, {Path("taken")});
    EXPECT_EQ(m_questions, (std::vector<QString>{
                               "Overwrite?|The file you selected already exists, do you wish to overwrite it?"}));
    // The name queue holds one entry. The first dialog uses it, the question is answered No, and
    // the second dialog finds the queue empty and is cancelled: two dialogs, one question.
    EXPECT_EQ(m_dialogs.size(), 2u);
    EXPECT_EQ(Slurp(Root() / "taken.xml"), "old");
    EXPECT_TRUE(wizard->isVisible());

    // The extension is compared case-sensitively.
    m_questions.clear();
    // ".XML" does not count as the extension, so ".xml" is added. The result, "taken.XML.xml",
    // does not exist yet, and therefore no question is asked.
    Finish(*wizard, {Path("taken.XML")});
    EXPECT_TRUE(m_questions.empty());
    EXPECT_EQ(wizard->result(), QDialog::Accepted);
    EXPECT_EQ(wizard->GetProfilePath(), Path("taken.XML.xml"));
    EXPECT_TRUE(std::filesystem::exists(Root() / "taken.XML.xml"));

    // Yes overwrites.
    auto again = New();
    ToSummary(*again);
    m_answers = {true};
    Finish(*again, {Path("taken.xml")});
    EXPECT_EQ(m_questions.size(), 1u);
    EXPECT_EQ(again->result(), QDialog::Accepted);
    // A name that already ends in ".xml" is taken as it is.
    EXPECT_EQ(again->GetProfilePath(), Path("taken.xml"));
    EXPECT_NE(Slurp(Root() / "taken.xml"), "old");

    // A file that cannot be written: the box, the wizard stays open.
    auto other = New();
    ToSummary(*other);
    // The folder does not exist, so the file cannot be created. No question comes first, because
    // there is nothing to overwrite.
    Finish(*other, {Path("missing/folder/p.xml")});
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_EQ(m_boxes[0].second, int(mkCritical));
    EXPECT_TRUE(other->isVisible());
    // The path stays empty after a failed write, so a caller can tell that no profile was saved.
    EXPECT_TRUE(other->GetProfilePath().isEmpty());
}

// Runs with and without a data-model file, as a profile that uses no model must read back the same
// in both.
TEST_F(ProfileFile, NoDataModelUnlimitedXAuthAndPukReadBack)
{
    for (bool models : {true, false}) {
        auto wizard = New(models);
        ToSummary(*wizard);
        // Three steps back from the summary: over "API Support" and "Cryptography" to the PIN
        // page.
        wizard->back();
        wizard->back();
        wizard->back();
        ASSERT_EQ(wizard->currentId(), PersoWizard::pPin);
        wizard->checkBoxXAuth->setChecked(true);
        // The mark is set before the PUK policy is changed, because setting it copies the user
        // policy's lengths over the PUK's.
        wizard->EnabledPUKCheckBox->setChecked(true);
        wizard->PukPolicy()->setMaxAttempts(9);
        wizard->PukPolicy()->setMaxLength(12);
        // A copy by value, taken to compare the policy read back from the file as a whole.
        const gscinit::CGSCPinPolicy puk = *wizard->PukPolicy();
        ToSummary(*wizard);
        EXPECT_EQ(wizard->Profile()->dataModelId, 0);
        // Unlimited is stored as 255, although the page shows 15 in the locked box. Reading it
        // back must set the mark again and not put 255 into a box that ends at 15.
        EXPECT_EQ(wizard->Profile()->getDefaultACA()->xAuthMaxAttempts, 255);
        // Needed in the second round, which finds the plain.xml of the first. In the first round
        // no question comes, and the assignment replaces the unused answer.
        m_answers = {true};
        Finish(*wizard, {Path("plain.xml")});
        ASSERT_EQ(wizard->result(), QDialog::Accepted) << models;

        auto edited = Edit(Path("plain.xml"), models);
        ASSERT_TRUE(edited->IsValid()) << models;
        // Only the missing data-model file, no data-model error.
        EXPECT_EQ(m_boxes.size(), models ? 0u : 1u);
        // The id is asked for, not written as a number, because it is 2 with the model file and 0
        // without.
        EXPECT_TRUE(edited->DataModelButtons()->button(edited->NoDataModelId())->isChecked());
        EXPECT_TRUE(edited->checkBoxXAuth->isChecked());
        EXPECT_FALSE(edited->MaxXAuthAttempts->isEnabled());
        EXPECT_TRUE(edited->EnabledPUKCheckBox->isChecked());
        EXPECT_TRUE(edited->AdvPUKPolicyButton->isEnabled());
        EXPECT_EQ(*edited->PukPolicy(), puk) << models;
        EXPECT_TRUE(edited->UserPolicy()->changeWithPuk);

        // Clearing Enable PUK takes the PUK out of the profile.
        ToSummary(*edited);
        edited->back();
        edited->back();
        edited->back();
        edited->EnabledPUKCheckBox->setChecked(false);
        ToSummary(*edited);
        EXPECT_EQ(edited->Profile()->getPUK(), nullptr);
    }
}

// Follows the key containers of a profile while their number on the "Cryptography" page goes from
// 3 to 1, back to 3 and down to 0.
TEST_F(ProfileFile, AdditionalKeyContainers)
{
    {
        // The profile is built directly, not through a wizard, so its containers can have names
        // the wizard would not give them.
        CGSCCardProfile profile;
        for (int n = 1; n <= 3; ++n) {
            auto* object = new CGSCObject(gscinit::otPki, 10, 1500, true, CGSCCardProfile::getDefaultPkiAcrs(),
                                          CGSCCardProfile::getDefaultPkiOid(n));
            object->name = "key " + std::to_string(n);
            profile.getDefaultPkiSrvApplet()->addObject(object);
        }
        profile.getDefaultACA()->addPin(new gscinit::CGSCPinPolicy);
        ASSERT_TRUE(profile.RenderToDom((Root() / "three.xml").string()));
    }
    // The default OIDs for the numbers 1 to 3 are 0x101, 0x102 and 0x103.
    const std::vector<std::pair<int, std::string>> three = {{0x101, "key 1"}, {0x102, "key 2"}, {0x103, "key 3"}};
    for (bool models : {true, false}) {
        // Also without a data-model file the profile's containers stay.
        auto wizard = Edit(Path("three.xml"), models);
        ASSERT_TRUE(wizard->IsValid());
        EXPECT_EQ(wizard->MaxRsaKeysBox->value(), 3) << models;
        ToSummary(*wizard);
        // The names are the proof here: the three containers were kept from the file, not made
        // again with the wizard's own names.
        EXPECT_EQ(Containers(*wizard->Profile()), three) << models;

        wizard->back();
        wizard->back();
        ASSERT_EQ(wizard->currentId(), PersoWizard::pPki);
        // Lowering the number drops containers from the end, so 0x101 stays and keeps its name.
        wizard->MaxRsaKeysBox->setValue(1);
        ToSummary(*wizard);
        EXPECT_EQ(Containers(*wizard->Profile()), (std::vector<std::pair<int, std::string>>{{0x101, "key 1"}}));

        wizard->back();
        wizard->back();
        wizard->MaxRsaKeysBox->setValue(3);
        ToSummary(*wizard);
        // A second arrival at the summary must leave three containers, not add the two new ones
        // again. Those take the free OIDs 0x102 and 0x103 but get generated names, since "key 2"
        // and "key 3" are gone.
        BackAndForth(*wizard);
        EXPECT_EQ(Containers(*wizard->Profile()),
                  (std::vector<std::pair<int, std::string>>{{0x101, "key 1"},
                                                            {0x102, "Pki Object instance number 2"},
                                                            {0x103, "Pki Object instance number 3"}}));

        // None: the empty key applet goes.
        wizard->back();
        wizard->back();
        wizard->MaxRsaKeysBox->setValue(0);
        ToSummary(*wizard);
        EXPECT_TRUE(Containers(*wizard->Profile()).empty());
        // The applet is removed together with its last container, so code that uses it has to
        // expect null.
        EXPECT_EQ(wizard->Profile()->getDefaultPkiSrvApplet(), nullptr);
    }
}

// Reading can fail in the file itself or in its data-model id. Either way one critical box is
// raised and the wizard holds no profile.
TEST_F(ProfileFile, UnreadableProfileAndUnknownDataModel)
{
    std::ofstream(Root() / "broken.xml") << "<profile";
    {
        CGSCCardProfile profile;
        // The test's model file offers two models, and 7 belongs to neither.
        profile.dataModelId = 7;
        ASSERT_TRUE(profile.RenderToDom((Root() / "unknown.xml").string()));
    }
    const std::pair<const char*, QString> cases[] = {
        {"broken.xml", "Unable to parse the selected XML Profile.!"},
        {"absent.xml", "Unable to parse the selected XML Profile.!"},
        {"unknown.xml", "The profile cannot be edited because the data model ID of this profile is invalid!"},
    };
    for (const auto& [name, text] : cases) {
        auto wizard = Edit(Path(name));
        EXPECT_FALSE(wizard->IsValid()) << name;
        // An invalid wizard has no profile object, so callers must ask IsValid() before they use
        // it.
        EXPECT_EQ(wizard->Profile(), nullptr) << name;
        EXPECT_EQ(m_boxes, (std::vector<std::pair<QString, int>>{{text, int(mkCritical)}})) << name;
    }
    // Without a data-model file an unknown id is not checked.
    auto wizard = Edit(Path("unknown.xml"), false);
    EXPECT_TRUE(wizard->IsValid());
}

TEST_F(ProfileFile, AProfileWithoutAccessControlAppletShowsAnEmptySummary)
{
    auto wizard = New();
    // Emptied before the summary is reached, so both the transfer and the tree have to cope with
    // no applet at all.
    wizard->Profile()->acas.clear();
    ToSummary(*wizard);
    EXPECT_EQ(wizard->MasterList->topLevelItemCount(), 0);
    EXPECT_TRUE(m_boxes.empty());
    // With no applets in the tree the total is the fixed 17187 plus 219, the API space of a wizard
    // with nothing reserved: 17406.
    EXPECT_EQ(wizard->TotalSizeText->text(), QString::number(17187 + 219));
}

// The summary page.

TEST_F(ProfileFile, SummarySizes)
{
    // The base is the two buffers, 10 + 1500 = 1510. The PKI rows up to 2048 bits add a quarter of
    // the key's bits and 41: for 1024 that is 256 + 41, giving 1807. The 4096-bit row and the
    // generic object show the bare 1510.
    const struct {
        int type, bits;
        const char* typeText;
        int size;
    } rows[] = {
        {gscinit::otPki, 1024, "PKI", 1807}, {gscinit::otPki, 2048, "PKI", 2063}, {gscinit::otPki, 512, "PKI", 1679},
        {gscinit::otPki, 768, "PKI", 1743},  {gscinit::otPki, 4096, "PKI", 1510}, {gscinit::otGeneric, 1024, "Generic", 1510},
    };
    for (const auto& row : rows) {
        CGSCObject object(row.type, 10, 1500, true, CGSCCardProfile::getDefaultPkiAcrs(), 0x0101);
        object.setKeySize(row.bits);
        // Confirms the base of 1510; if the buffers were adjusted, the sizes in the table would
        // not hold.
        ASSERT_EQ(object.getTBufferSize(), 10);
        ASSERT_EQ(object.getVBufferSize(), 1500);
        // Declared before the item on purpose: the item is destroyed first and takes itself out of
        // the tree. The other way round, the tree would delete an item that lives on the stack.
        QTreeWidget view;
        CProfileListItem item(&view, &object, "x");
        EXPECT_EQ(item.text(1), row.typeText) << row.bits;
        EXPECT_EQ(item.text(2), QString::number(row.size)) << row.bits;
    }
    gscinit::CGSCDataElement element(3, 300, "e");
    QTreeWidget view;
    CProfileListItem item(&view, &element, "e");
    EXPECT_EQ(item.text(1), "Data");
    // A data element shows the length it was made with, 300, with nothing added.
    EXPECT_EQ(item.text(2), "300");

    auto wizard = New();
    EXPECT_EQ(wizard->ApiSpaceSize(), 219);
    wizard->spinBoxPublicSpace->setValue(100);
    // A reserved space costs more than its own size: 100 adds 123 to the 219.
    EXPECT_EQ(wizard->ApiSpaceSize(), 219 + 123);
    wizard->MaxRsaKeysBox->setValue(9);
    ToSummary(*wizard);
    // Containers created from the page's number count as 1024-bit keys.
    EXPECT_EQ(wizard->Profile()->getNumKeys(1024), 9);
    // Measured again after the transfer: with nine keys in the profile the API space is 2 larger,
    // 219 + 123 + 2 = 344.
    EXPECT_EQ(wizard->ApiSpaceSize(), 219 + 123 + 2);

    // The tree has been filled on arrival already. A second call must replace the content, so
    // there is still one top-level item.
    wizard->FillSummaryTree();
    ASSERT_EQ(wizard->MasterList->topLevelItemCount(), 1);
    QTreeWidgetItem* aca = wizard->MasterList->topLevelItem(0);
    EXPECT_EQ(aca->text(0), "ACA Container");
    EXPECT_EQ(aca->text(1), "Authentication");
    EXPECT_TRUE(aca->isExpanded());
    ASSERT_EQ(aca->childCount(), 1);
    QTreeWidgetItem* srv = aca->child(0);
    EXPECT_EQ(srv->text(1), "SRV");
    // The applet's own size grows with its containers: 128 + 16 * 9 = 272.
    EXPECT_EQ(srv->text(2), QString::number(128 + 16 * 9));
    ASSERT_EQ(srv->childCount(), 9);
    EXPECT_EQ(srv->child(0)->text(0), "Pki Object instance number 1");
    EXPECT_EQ(srv->child(8)->text(0), "Pki Object instance number 9");
    // Unsorted, so the rows stay in the order of the profile, number 1 first and number 9 last.
    EXPECT_FALSE(wizard->MasterList->isSortingEnabled());
    // The total adds the fixed part, the two applet rows and the API space. The applets' figures
    // are read from the tree, so the sum must agree with what the page shows.
    EXPECT_EQ(wizard->TotalSizeText->text(),
              QString::number(17187 + aca->text(2).toInt() + srv->text(2).toInt() + wizard->ApiSpaceSize()));
}

// A click in the tree decides which object types can be added and whether there is something to
// edit.
TEST_F(ProfileFile, SummaryClicksFillTheTypeCombo)
{
    auto wizard = New();
    // One key gives the smallest tree with all three levels: access control applet, service
    // applet, container.
    wizard->MaxRsaKeysBox->setValue(1);
    ToSummary(*wizard);
    QTreeWidgetItem* aca = wizard->MasterList->topLevelItem(0);
    ASSERT_NE(aca, nullptr);
    QTreeWidgetItem* srv = aca->child(0);
    QTreeWidgetItem* container = srv->child(0);
    // Switched off by hand, so the check in the loop shows that the click switched it on.
    wizard->AddButton->setEnabled(false);
    for (QTreeWidgetItem* applet : {aca, srv}) {
        wizard->MasterListClicked(applet);
        // Still two entries after the second applet, so the box is emptied before it is filled.
        ASSERT_EQ(wizard->comboBoxItemType->count(), 2);
        EXPECT_EQ(wizard->comboBoxItemType->itemText(0), "Generic Object");
        EXPECT_EQ(wizard->comboBoxItemType->itemText(1), "PKI Object");
        EXPECT_TRUE(wizard->AddButton->isEnabled());
        EXPECT_FALSE(wizard->EditButton->isEnabled());
    }
    wizard->MasterListClicked(container);
    // Nothing can be placed inside a container, so the types go away while Edit becomes available.
    EXPECT_EQ(wizard->comboBoxItemType->count(), 0);
    EXPECT_TRUE(wizard->EditButton->isEnabled());
    EXPECT_TRUE(wizard->AddButton->isEnabled());
    // A null item must be tolerated and leaves the buttons as the last click set them.
    wizard->MasterListClicked(nullptr);
    EXPECT_TRUE(wizard->EditButton->isEnabled());
}

} // namespace
