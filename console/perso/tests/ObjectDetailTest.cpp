// The container detail dialog and the summary page's add, edit and delete,
// offscreen; the dialogs are answered while they run.
#include "AboutDlg.h"
#include "HelpDesk.h"
#include "Helpers.h"
#include "MainWin.h"
#include "ObjectDetail.h"
#include "PersoWizard.h"
#include "PrintText.h"
#include "Registry.h"

#include "gscinit/CardProfile.h"
#include "qtapp/ImageCollection.h"
#include "qttesting/Application.h"
#include "qttesting/Layout.h"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>

using namespace ksvtest;
using gscinit::CGSCCardProfile;
using gscinit::CGSCObject;
using gscinit::CGSCSrvApplet;

namespace {

// Runs the container detail dialog and the wizard's summary page with no user present. A modal
// dialog blocks its caller inside exec, so a repeating timer answers it from the nested event
// loop: a test queues functions in m_answers, then starts the dialog or a page action, and Feed
// hands the visible dialog to the next function. Hooks turn message boxes into entries of m_boxes
// and m_warnings, which the tests compare afterwards. The queue has to be filled before the
// blocking call, because Feed presses Cancel when it is empty.
class Detail : public ::testing::Test {
protected:
    void SetUp() override
    {
        qttesting::Application();
        SetCommandLineText("");
        SetMessageBoxHook([this](const QString& text, int, QWidget*) { m_boxes.push_back(text); });
        // Returning Ok at once keeps the box from blocking the run. The two expectations hold for
        // each help desk box raised in these tests, so a box with another icon or button set fails
        // the test that raised it.
        SetHelpDeskBoxHook([this](const HelpDeskBox& box) {
            EXPECT_EQ(box.icon, QMessageBox::Warning);
            EXPECT_EQ(box.buttons, QMessageBox::Ok);
            m_warnings.push_back(box.caption + "|" + box.text);
            return QMessageBox::Ok;
        });
        InstallImageCollection();
        m_feeder.setInterval(5);
        QObject::connect(&m_feeder, &QTimer::timeout, [this] { Feed(); });
        m_feeder.start();
    }
    // The hooks and the timer's lambda capture this fixture, so they are taken out before it is
    // destroyed; a hook left behind would write into freed vectors.
    void TearDown() override
    {
        m_feeder.stop();
        SetHelpDeskBoxHook({});
        SetMessageBoxHook({});
        CleanupImageCollection();
    }
    // Each showing of a detail dialog gets the next answer (none: Cancel).
    void Feed()
    {
        // The cast gives null both when no modal widget is up and when the modal widget is of
        // another class; such ticks use up no answer.
        auto* dialog = qobject_cast<ObjectDetail*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return;
        // Counts answered ticks, not dialogs. A dialog that refuses its input and is still up at
        // the next tick is counted again: two refused answers and the closing Cancel make 3.
        ++m_shown;
        if (m_answers.empty()) {
            dialog->CancelButton->click();
        } else {
            // Copied and removed before the call: pop_front destroys the stored function, and an
            // answer that runs an event loop of its own must not be given out twice.
            auto answer = m_answers.front();
            m_answers.pop_front();
            answer(*dialog);
        }
    }
    // An answer that types the AID and OID and presses OK.
    static std::function<void(ObjectDetail&)> Typed(const QString& aid, const QString& oid)
    {
        return [aid, oid](ObjectDetail& dialog) {
            dialog.AidEdit->setText(aid);
            dialog.OidEdit->setText(oid);
            dialog.OkButton->click();
        };
    }
    // Walks a new wizard to its last page and returns it shown. A model of -1 keeps the wizard's
    // own choice; any other value must be a button id in the data model group, since button()
    // gives null for an unknown id.
    std::unique_ptr<PersoWizard> Summary(int keys, int model = -1)
    {
        // Written before the wizard is built, so a data model left in the user settings by an
        // earlier test is replaced.
        PutText(kUserKey, "DataModel", GSCINIT_DATAMODEL);
        auto wizard = std::make_unique<PersoWizard>(nullptr);
        if (model >= 0)
            wizard->DataModelButtons()->button(model)->click();
        wizard->MaxRsaKeysBox->setValue(keys);
        wizard->show();
        // The limit of ten steps ends the loop when a page refuses to be left; the expectation
        // below then reports it instead of the test hanging.
        for (int i = 0; i < 10 && wizard->currentId() != PersoWizard::pLast; ++i)
            wizard->next();
        EXPECT_EQ(wizard->currentId(), PersoWizard::pLast);
        return wizard;
    }
    // Searches the name column at all depths for the exact text. Gives the first match, or null
    // when there is none, which tests also use to show that a row is gone.
    QTreeWidgetItem* Row(PersoWizard& wizard, const QString& name)
    {
        const auto found = wizard.MasterList->findItems(name, Qt::MatchExactly | Qt::MatchRecursive);
        return found.value(0);
    }
    // Setting the current item from code does not emit the tree's click signal, so the click
    // handler is called directly to let the page react as it would to a mouse.
    void Select(PersoWizard& wizard, QTreeWidgetItem* row)
    {
        wizard.MasterList->setCurrentItem(row);
        wizard.MasterListClicked(row);
    }

    // Texts from the message box hook, kept apart from the help desk warnings.
    std::vector<QString> m_boxes;
    // Help desk warnings as "caption|text", in the order raised. They add up within a test, so a
    // test clears them before checking a new step.
    std::vector<QString> m_warnings;
    // Answers still to be given, front first; each is used once.
    std::deque<std::function<void(ObjectDetail&)>> m_answers;
    int m_shown = 0;
    QTimer m_feeder;
};

TEST_F(Detail, ComboFunctions)
{
    QComboBox combo;
    CGSCSrvApplet applet;
    CGSCObject object;
    ObjectDetail dialog(nullptr, "A000000116", &applet, &object, true, true, true, true);
    QComboBox* rules = dialog.ReadAcrCombo;
    ASSERT_EQ(rules->count(), 11);
    EXPECT_EQ(rules->itemText(0), "Always");
    EXPECT_EQ(rules->itemText(10), "Never");
    // The codes are not list positions: "Never" is code 1 but stands last, at index 10. Codes 10
    // and 11 have no name, so the table jumps from 9 to 12. Each pair is checked in both
    // directions.
    const std::pair<int, QString> named[] = {
        {0, "Always"}, {1, "Never"}, {2, "External Authentication"}, {3, "External Authentication OR PIN"},
        {4, "Secure Channel GP"}, {5, "PIN Always"}, {6, "PIN"}, {7, "External Authentication THEN PIN"},
        {8, "Update Once"}, {9, "PIN THEN External Authentication"}, {12, "External Authentication AND PIN"},
    };
    for (const auto& [code, name] : named) {
        SelectAccessCondition(rules, code);
        EXPECT_EQ(rules->currentText(), name) << code;
        EXPECT_EQ(AccessConditionFromCombo(rules), code) << code;
    }
    for (int unnamed : {10, 11, 13, 255}) {
        // PIN is selected first so that there is a known selection to keep; without it the result
        // would depend on the previous round.
        SelectAccessCondition(rules, 6);
        SelectAccessCondition(rules, unnamed);
        EXPECT_EQ(rules->currentText(), "PIN") << unnamed << ": the selection stays";
    }
    // A combo whose current text names no rule and no size. It reads back as 255 for a rule here
    // and as 1024 for a key size at the end of the test.
    combo.addItems({"Always", "something else"});
    combo.setCurrentIndex(1);
    EXPECT_EQ(AccessConditionFromCombo(&combo), 255);

    QComboBox* sizes = dialog.KeySizeCombo;
    for (int bits : {2048, 1024, 768, 512}) {
        SelectKeySize(sizes, bits);
        EXPECT_EQ(sizes->currentText(), QString::number(bits) + " bit");
        EXPECT_EQ(KeySizeFromCombo(sizes), bits);
    }
    // 4096 is not in the list, so the selection stays at 512, the last size the loop picked.
    SelectKeySize(sizes, 4096);
    EXPECT_EQ(sizes->currentText(), "512 bit");
    EXPECT_EQ(KeySizeFromCombo(&combo), 1024);
}

TEST_F(Detail, FormStyleAndRights)
{
    CGSCSrvApplet applet;
    applet.instanceAid = scu::BlobEx{0xA0, 0x00, 0x00, 0x01, 0x16, 0xDB, 0x00};
    // The 10 and 1500 come back below as the T and V buffer fields, and 0x0101 as the OID text
    // "0101".
    CGSCObject pki(gscinit::otPki, 10, 1500, true, CGSCCardProfile::getDefaultPkiAcrs(), 0x0101);
    pki.name = "key";
    pki.setKeySize(2048);
    ObjectDetail dialog(nullptr, "A000000116", &applet, &pki, false, false, true, true);
    EXPECT_EQ(dialog.windowTitle(), "PKI Container Properties");
    EXPECT_TRUE(dialog.objectName().isEmpty());
    EXPECT_TRUE(dialog.isModal());
    const Qt::WindowFlags flags = dialog.windowFlags();
    EXPECT_TRUE(flags & Qt::WindowTitleHint);
    EXPECT_TRUE(flags & Qt::WindowSystemMenuHint);
    for (Qt::WindowType absent : {Qt::WindowMinimizeButtonHint, Qt::WindowMaximizeButtonHint,
                                  Qt::WindowContextHelpButtonHint})
        EXPECT_FALSE(flags & absent) << absent;
    // isHidden is asked rather than isVisible: before the dialog is shown no child is visible, and
    // only isHidden tells the explicitly hidden ones apart. The same goes for the generic
    // container below.
    EXPECT_TRUE(dialog.AcrButtonGroup->isHidden());
    EXPECT_FALSE(dialog.KeyTypeCombo->isEnabled());

    m_answers = {[](ObjectDetail& shown) {
        EXPECT_FALSE(shown.NameEdit->isEnabled());
        EXPECT_FALSE(shown.AidEdit->isEnabled());
        EXPECT_FALSE(shown.OidEdit->isEnabled());
        for (QWidget* editable : std::initializer_list<QWidget*>{shown.KeySizeCombo, shown.VBufSizeSpin,
                                                                 shown.TBufSizeSpin, shown.ReadAcrCombo})
            EXPECT_TRUE(editable->isEnabled()) << editable->objectName().toStdString();
        EXPECT_EQ(shown.NameEdit->text(), "key");
        // The dialog shows only what follows the five-byte prefix A000000116 given to the
        // constructor: of A0 00 00 01 16 DB 00 that leaves DB00.
        EXPECT_EQ(shown.AidEdit->text().toUpper(), "DB00");
        EXPECT_EQ(shown.OidEdit->text(), "0101");
        EXPECT_EQ(shown.KeySizeCombo->currentText(), "2048 bit");
        EXPECT_EQ(shown.KeyTypeCombo->currentText(), "RSA");
        EXPECT_EQ(shown.VBufSizeSpin->value(), 1500);
        EXPECT_EQ(shown.TBufSizeSpin->value(), 10);
        EXPECT_EQ(shown.ReadAcrCombo->currentText(), "Always");
        EXPECT_EQ(shown.GenAcrCombo->currentText(), "PIN");
        // A disabled field can still be changed from code. The name is expected to remain "key"
        // after OK, which shows that the locked field is not written back, while the new buffer
        // size is.
        shown.NameEdit->setText("ignored");
        shown.VBufSizeSpin->setValue(1600);
        shown.OkButton->click();
    }};
    EXPECT_EQ(dialog.exec(), 1);
    EXPECT_EQ(pki.name, "key");
    EXPECT_EQ(pki.extraVBuffer, 1600);
    EXPECT_EQ(applet.instanceAid, (scu::BlobEx{0xA0, 0x00, 0x00, 0x01, 0x16, 0xDB, 0x00}));

    // A generic container: Read and Write only, no key size.
    CGSCObject generic(gscinit::otGeneric, 0, 100, true, {0, 6, 0, 0, 0}, 0x0201);
    ObjectDetail other(nullptr, "A000000116", &applet, &generic, true, true, true, true);
    EXPECT_EQ(other.windowTitle(), "Generic Container Properties");
    for (QWidget* hidden : std::initializer_list<QWidget*>{other.KeySizeCombo, other.textLabelKeySize,
                                                           other.KeyTypeCombo, other.GenAcrCombo, other.SignAcrCombo,
                                                           other.LoadKeyAcrCombo, other.textLabelLoadAcr})
        EXPECT_TRUE(hidden->isHidden()) << hidden->objectName().toStdString();
    EXPECT_FALSE(other.ReadAcrCombo->isHidden());
    EXPECT_FALSE(other.WriteAcrCombo->isHidden());
}

TEST_F(Detail, InvalidAidOrOidKeepTheDialogOpen)
{
    const struct {
        const char *aid, *oid, *warning;
    } cases[] = {
        {"12A", "0102", "AID invalid|The AID is invalid. The AID must consist four hexadecimal characters."},
        {"12G4", "0102", "AID invalid|The AID is invalid. The AID must consist four hexadecimal characters."},
        {"", "0102", "AID invalid|The AID is invalid. The AID must consist four hexadecimal characters."},
        {"12a4", "010", "OID invalid|The OID is invalid. The OID must consist four hexadecimal characters."},
        {"12a4", "01x2", "OID invalid|The OID is invalid. The OID must consist four hexadecimal characters."},
    };
    // Every case gets a fresh applet and container, so values accepted in one round cannot hide a
    // failure in the next.
    for (const auto& c : cases) {
        CGSCSrvApplet applet;
        CGSCObject object(gscinit::otPki, 10, 1500, true, CGSCCardProfile::getDefaultPkiAcrs(), 0x0101);
        ObjectDetail dialog(nullptr, "A000000116", &applet, &object, true, true, true, true);
        m_warnings.clear();
        // The first answer is refused and leaves the dialog up, so the next tick types a good pair
        // into the same dialog and exec returns 1. Exactly one warning is expected, the one for
        // the bad field.
        m_answers = {Typed(c.aid, c.oid), Typed("12a4", "01f2")};
        EXPECT_EQ(dialog.exec(), 1) << c.aid << " " << c.oid;
        EXPECT_EQ(m_warnings, std::vector<QString>{c.warning}) << c.aid << " " << c.oid;
        // Prefix and typed text are joined as bytes: A000000116 and "12a4" give A0 00 00 01 16 12
        // A4. Lower-case digits are accepted, as with "01f2" for the OID.
        EXPECT_EQ(applet.instanceAid, (scu::BlobEx{0xA0, 0x00, 0x00, 0x01, 0x16, 0x12, 0xA4}));
        EXPECT_EQ(object.oid, 0x01F2);
    }
}

TEST_F(Detail, RulesBuffersAndDefaults)
{
    CGSCSrvApplet applet;
    applet.instanceAid = scu::BlobEx{0xA0, 0x00, 0x00, 0x01, 0x16, 0x02, 0x01};
    CGSCObject object(gscinit::otPki, 10, 1500, true, {10, 11, 6, 6, 6}, 0x0201);
    object.elements.add(new gscinit::CGSCDataElement(1, 300, "e"));
    object.setKeySize(1024);
    // Taken before the dialog runs, to show later that a refused buffer size leaves both buffers
    // as they were.
    const auto v = object.getVBufferSize();
    const auto t = object.getTBufferSize();
    ObjectDetail dialog(nullptr, "A000000116", &applet, &object, false, false, true, true);

    // Unnamed rules the user leaves keep their codes; a rule chosen is taken.
    m_answers = {[](ObjectDetail& shown) {
        // Code 10 has no entry, so the combo shows "Always", whose code is 0. The stored 10 must
        // survive OK all the same, so the displayed text alone must not decide what is written.
        EXPECT_EQ(shown.ReadAcrCombo->currentText(), "Always");
        shown.SignAcrCombo->setCurrentIndex(shown.SignAcrCombo->findText("Never"));
        // setCurrentIndex does not emit activated, which Qt keeps for choices made by the user, so
        // the signal is sent by hand to make this count as one.
        emit shown.SignAcrCombo->activated(shown.SignAcrCombo->currentIndex());
        shown.KeySizeCombo->setCurrentIndex(shown.KeySizeCombo->findText("2048 bit"));
        shown.VBufSizeSpin->setValue(100); // below the element's 300
        shown.OkButton->click();
    }};
    // The refused buffer size does not hold back the rest: the dialog still closes with 1, and the
    // key size and the sign rule from the same OK are taken. Sign is the third rule, so 10, 11, 6,
    // 6, 6 becomes 10, 11, 1, 6, 6.
    EXPECT_EQ(dialog.exec(), 1);
    EXPECT_EQ(m_warnings, std::vector<QString>{
                              "Buffer size error|The Buffer Size cannot be less than the sum of the data element sizes."});
    EXPECT_EQ(object.getVBufferSize(), v);
    EXPECT_EQ(object.getTBufferSize(), t);
    EXPECT_EQ(object.keySize, 2048);
    EXPECT_EQ(object.accessRules, (gscinit::CAccessRules{10, 11, 1, 6, 6}));

    // Defaults: Always and PIN, taken at OK.
    m_answers = {[](ObjectDetail& shown) {
        shown.pushButtonDefaults->click();
        EXPECT_EQ(shown.ReadAcrCombo->currentText(), "Always");
        for (QComboBox* combo : {shown.WriteAcrCombo, shown.SignAcrCombo, shown.LoadKeyAcrCombo, shown.GenAcrCombo})
            EXPECT_EQ(combo->currentText(), "PIN");
        shown.OkButton->click();
    }};
    EXPECT_EQ(dialog.exec(), 1);
    EXPECT_EQ(object.accessRules, (gscinit::CAccessRules{0, 6, 6, 6, 6}));

    // An unknown key size becomes 2048; Cancel changes nothing.
    object.setKeySize(4096);
    m_answers = {[](ObjectDetail& shown) { shown.OkButton->click(); }};
    EXPECT_EQ(dialog.exec(), 1);
    EXPECT_EQ(object.keySize, 2048);
    object.setKeySize(768);
    // With no answer queued Feed presses Cancel, so exec returns 0.
    m_answers = {};
    EXPECT_EQ(dialog.exec(), 0);
    EXPECT_EQ(object.keySize, 768);
}

// The summary page's add, edit and delete.

TEST_F(Detail, AddUnderTheAccessControlAppletMakesAServiceApplet)
{
    auto wizard = Summary(1);
    QTreeWidgetItem* aca = wizard->MasterList->topLevelItem(0);
    ASSERT_NE(aca, nullptr);

    // No selection, then a container as parent.
    wizard->MasterList->clearSelection();
    wizard->MasterList->setCurrentItem(nullptr);
    wizard->addSelected();
    Select(*wizard, Row(*wizard, "Pki Object instance number 1"));
    wizard->addSelected();
    EXPECT_EQ(m_warnings,
              (std::vector<QString>{
                  "Container Add Error|Select a parent for the container you want to create.",
                  "Container Add Error|You can select an ACA or an Srv as parent, selecting others as parent is not "
                  "supported."}));
    // Both refusals come before a dialog is opened.
    EXPECT_EQ(m_shown, 0);

    // A taken AID, then a taken OID, then cancelled: nothing added.
    m_warnings.clear();
    Select(*wizard, wizard->MasterList->topLevelItem(0));
    wizard->comboBoxItemType->setCurrentIndex(1); // "PKI Object"
    // DB00 belongs to the applet already in the profile and 0101 to its container. Each answer
    // breaks one rule only, so each draws its own warning; the third tick finds the queue empty
    // and cancels.
    m_answers = {Typed("DB00", "0501"), Typed("1234", "0101")};
    wizard->addSelected();
    EXPECT_EQ(m_warnings,
              (std::vector<QString>{"Applet Add Error|The AID already exists, the AID must be unique in the profile.",
                                    "Object Add Error|The OID already exists, the OID must be unique in the profile."}));
    EXPECT_EQ(m_shown, 3);
    EXPECT_EQ(wizard->Profile()->getDefaultACA()->srvApplets.size(), 1u);
    // The OID typed next to the taken AID must not be left in the profile.
    EXPECT_FALSE(wizard->Profile()->isObjectPresent(0x0501));

    // Accepted: a new service applet with the container.
    Select(*wizard, wizard->MasterList->topLevelItem(0));
    wizard->comboBoxItemType->setCurrentIndex(1);
    m_answers = {Typed("1234", "0501")};
    wizard->addSelected();
    const auto& applets = wizard->Profile()->getDefaultACA()->srvApplets;
    ASSERT_EQ(applets.size(), 2u);
    CGSCSrvApplet* added = applets.at(1);
    EXPECT_EQ(added->name, "Service Applet");
    // The typed 1234 follows the profile's prefix, giving A0000001161234; toUpper makes the
    // comparison independent of the case of the hex digits.
    EXPECT_EQ(BlobToHexString(added->getInstanceAid()).toUpper(), "A0000001161234");
    ASSERT_EQ(added->objects.size(), 1u);
    EXPECT_EQ(added->objects.first()->name, "Pki Object");
    EXPECT_TRUE(added->objects.first()->isPki());
    EXPECT_EQ(added->objects.first()->accessRules, CGSCCardProfile::getDefaultPkiAcrs());
    QTreeWidgetItem* row = Row(*wizard, "Service Applet");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->child(0)->text(0), "Pki Object");
}

TEST_F(Detail, AddUnderAServiceAppletChecksAChangedAid)
{
    auto wizard = Summary(1);
    Select(*wizard, wizard->MasterList->topLevelItem(0));
    wizard->comboBoxItemType->setCurrentIndex(0); // "Generic Object"
    // Sets up a second service applet with AID 1234, so the next step has a foreign AID to collide
    // with.
    m_answers = {Typed("1234", "0501")};
    wizard->addSelected();
    CGSCSrvApplet* pkiApplet = wizard->Profile()->getDefaultPkiSrvApplet();
    // A copy, not a reference, so it still holds the old AID if the add changes the applet.
    const scu::BlobEx aid = pkiApplet->getInstanceAid();

    // Another applet's AID is refused; cancelling restores the applet's own.
    m_warnings.clear();
    Select(*wizard, Row(*wizard, StdStringToQString(pkiApplet->name)));
    wizard->comboBoxItemType->setCurrentIndex(0);
    m_answers = {Typed("1234", "0502")};
    wizard->addSelected();
    EXPECT_EQ(m_warnings,
              std::vector<QString>{"Applet Add Error|The AID already exists, the AID must be unique in the profile."});
    EXPECT_EQ(pkiApplet->getInstanceAid(), aid);
    EXPECT_FALSE(wizard->Profile()->isObjectPresent(0x0502));

    // Its own AID is fine.
    Select(*wizard, Row(*wizard, StdStringToQString(pkiApplet->name)));
    wizard->comboBoxItemType->setCurrentIndex(0);
    m_answers = {Typed("DB00", "0502")};
    wizard->addSelected();
    CGSCSrvApplet* holder = nullptr;
    // The second argument receives the applet that holds the container, which shows that it was
    // put under the selected applet and not under a new one.
    ASSERT_NE(wizard->Profile()->getObject(0x0502, &holder), nullptr);
    EXPECT_EQ(holder, pkiApplet);
    EXPECT_EQ(holder->getObject(0x0502)->name, "Generic Object");
}

TEST_F(Detail, DeleteAndEdit)
{
    auto wizard = Summary(1, 0); // "Videvov Generic": Cardholder Information with three elements
    ASSERT_NE(Row(*wizard, "Name"), nullptr);

    wizard->MasterList->setCurrentItem(nullptr);
    wizard->removeSelected();
    Select(*wizard, wizard->MasterList->topLevelItem(0));
    wizard->removeSelected();
    EXPECT_EQ(m_warnings,
              (std::vector<QString>{"Container Delete Error|Select the container you wish to delete.",
                                    "Container Delete Error|You can't delete the access control applet -- it is "
                                    "required."}));
    EXPECT_EQ(wizard->Profile()->acas.size(), 1u);

    Select(*wizard, Row(*wizard, "Address"));
    wizard->removeSelected();
    const CGSCObject* holder = wizard->Profile()->getObject(0x0201);
    ASSERT_NE(holder, nullptr);
    // The "Address" row stands for element 2 of container 0x0201. Deleting an element row removes
    // that element and leaves the container and its neighbours 1 and 3.
    EXPECT_EQ(holder->getDataElement(2), nullptr);
    EXPECT_NE(holder->getDataElement(1), nullptr);
    EXPECT_NE(holder->getDataElement(3), nullptr);
    EXPECT_EQ(Row(*wizard, "Address"), nullptr);

    // Edit: rules and sizes only; the row shows the new size.
    QTreeWidgetItem* key = Row(*wizard, "Identity Key");
    ASSERT_NE(key, nullptr);
    Select(*wizard, key);
    EXPECT_TRUE(wizard->EditButton->isEnabled());
    wizard->resize(760, 560);
    // The page gets a fixed size first, so the layout check and the picture do not depend on the
    // size it was opened with. The picture goes to the working directory and is not compared with
    // anything.
    EXPECT_EQ(qttesting::LayoutFaults(*wizard), std::vector<std::string>());
    wizard->grab().save("ksv-wizard-summary.png");
    m_answers = {[](ObjectDetail& shown) {
        EXPECT_EQ(qttesting::LayoutFaults(shown), std::vector<std::string>());
        shown.grab().save("ksv-container-detail.png");
        EXPECT_FALSE(shown.NameEdit->isEnabled());
        EXPECT_FALSE(shown.AidEdit->isEnabled());
        EXPECT_FALSE(shown.OidEdit->isEnabled());
        EXPECT_TRUE(shown.VBufSizeSpin->isEnabled());
        shown.VBufSizeSpin->setValue(2000);
        shown.OkButton->click();
    }};
    wizard->EditButton->click();
    EXPECT_EQ(m_shown, 1);
    const CGSCObject* identity = wizard->Profile()->getObject(0x0301);
    ASSERT_NE(identity, nullptr);
    EXPECT_EQ(identity->getVBufferSize(), 2000);
    // The row pointer fetched before the edit is used again, so the edit has to update the row in
    // place. Its third column is a total: a fixed 297 plus the T buffer and the new V buffer of
    // 2000.
    EXPECT_EQ(key->text(2).toInt(), 297 + identity->getTBufferSize() + 2000);

    // A double click on an applet row opens nothing; on a container it edits.
    wizard->aidDetailEdit(wizard->MasterList->topLevelItem(0));
    EXPECT_EQ(m_shown, 1);
    m_answers = {};
    wizard->aidDetailEdit(key);
    EXPECT_EQ(m_shown, 2);

    // Deleting the container removes it.
    Select(*wizard, key);
    wizard->removeSelected();
    EXPECT_FALSE(wizard->Profile()->isObjectPresent(0x0301));
    // Nothing in this test may go through the plain message box; its refusals are help desk
    // warnings.
    EXPECT_TRUE(m_boxes.empty());
}

} // namespace
