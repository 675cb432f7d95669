// The profile wizard's first five pages, offscreen: the data-model choice and
// its containers, the PIN policy page and its handlers, the form itself.
#include "AboutDlg.h"
#include "AdvPinPolicy.h"
#include "Helpers.h"
#include "MainWin.h"
#include "MyApp.h"
#include "PersoWizard.h"
#include "PrintText.h"
#include "Registry.h"

#include "gscinit/CardProfile.h"
#include "gscinit/DataModel.h"
#include "qtapp/ImageCollection.h"
#include "qttesting/Application.h"
#include "qttesting/Layout.h"
#include "qttesting/Modal.h"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QDeadlineTimer>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

using namespace ksvtest;

namespace {

using gscinit::CProfileDefaultData;

// The next widget a Tab reaches after this one (and its inner editor).
QWidget* NextTab(QWidget* widget)
{
    // Walks Qt's ring of focusable widgets and skips the widget's own children, such as a spin
    // box's line edit, and whatever does not accept Tab. The ring is closed, so the comparison
    // with the start ends the loop; if nothing else qualifies, the starting widget itself comes
    // back.
    QWidget* next = widget->nextInFocusChain();
    while (next != widget && (widget->isAncestorOf(next) || !(next->focusPolicy() & Qt::TabFocus)))
        next = next->nextInFocusChain();
    return next;
}

// Fixture for the wizard tests: message boxes are recorded instead of shown, so a refused value
// can be checked by its text and kind without anyone closing a dialog.
class Wizard : public ::testing::Test {
protected:
    // The application object comes first because widgets cannot exist without it. The image
    // collection has to be in place before a wizard is built, since its pages show pictures from
    // it.
    void SetUp() override
    {
        qttesting::Application();
        SetCommandLineText("");
        // The lambda holds a pointer to this fixture, so the hook must be taken out again before
        // the fixture goes.
        SetMessageBoxHook([this](const QString& text, int kind, QWidget*) { m_boxes.push_back({text, kind}); });
        InstallImageCollection();
    }
    // Undoes SetUp. A hook left in place would write into the m_boxes of a fixture that no longer
    // exists.
    void TearDown() override
    {
        SetMessageBoxHook({});
        CleanupImageCollection();
    }
    // Stores the path under the user key before the wizard is constructed, because the constructor
    // reads it and reports a bad file at once. A path set later would come too late for this
    // wizard.
    std::unique_ptr<PersoWizard> WithModels(const std::string& path = GSCINIT_DATAMODEL)
    {
        PutText(kUserKey, "DataModel", path);
        return std::make_unique<PersoWizard>(nullptr);
    }
    // The id is the position in the choice list, models first and "No Data Model" last. An id
    // without a button gives null, so callers check the number of buttons first.
    QAbstractButton* Choice(PersoWizard& wizard, int id) { return wizard.DataModelButtons()->button(id); }
    // The item of the data-model page with that name.
    CDataModelObjectItem* Item(PersoWizard& wizard, const QString& name)
    {
        // The recursive flag finds tags below their containers as well as the containers. If a
        // name occurred twice, the first match would win; an unknown name, or an item of another
        // class, gives null for the caller to assert on.
        const auto found = wizard.DataModelContainers->findItems(name, Qt::MatchExactly | Qt::MatchRecursive);
        return found.isEmpty() ? nullptr : dynamic_cast<CDataModelObjectItem*>(found.first());
    }
    // Toggles an item's check box by keyboard, so the list's own key handling and the wizard's
    // handler both run. The key acts on the current item, which is why that is set first.
    void Space(PersoWizard& wizard, QTreeWidgetItem* item)
    {
        wizard.DataModelContainers->setCurrentItem(item);
        QTest::keyClick(wizard.DataModelContainers, Qt::Key_Space);
    }

    // Text and kind of each message box in the order raised. It grows until a test clears it, so
    // counts refer to the time since the last clear.
    std::vector<std::pair<QString, int>> m_boxes;
};

// Three ways to have no usable model: no setting written, a path to nothing, and a file that is
// not well-formed. Each must give one critical box and still leave a wizard that can be used.
TEST_F(Wizard, WithoutADataModelFileOnlyNoDataModelAndNextSkipsTheContainers)
{
    for (const char* setting : {"", "/nowhere/datamodel.xml"}) {
        m_boxes.clear();
        // The first pass writes no setting here, so it covers the absent value; the second stores
        // a path that does not exist.
        if (*setting)
            PutText(kUserKey, "DataModel", setting);
        PersoWizard wizard(nullptr);
        // Asserted rather than expected, because the next line reads element 0 and would run off
        // an empty vector.
        ASSERT_EQ(m_boxes.size(), 1u) << setting;
        EXPECT_EQ(m_boxes[0], std::make_pair(QString("Unable to find data model file.!"), int(mkCritical)));
        EXPECT_EQ(wizard.DataModels(), nullptr);
        ASSERT_EQ(wizard.DataModelButtons()->buttons().size(), 1);
        // The id follows the number of models loaded: 0 here, where there are none, and 2 with the
        // two models of the test file.
        EXPECT_EQ(wizard.NoDataModelId(), 0);
        EXPECT_EQ(Choice(wizard, 0)->text(), "No Data Model");
        EXPECT_TRUE(Choice(wizard, 0)->isChecked());
        EXPECT_TRUE(wizard.IsValid());
        wizard.show();
        EXPECT_EQ(wizard.currentId(), PersoWizard::pSelectDM);
        // From the choice page the wizard goes straight to the PIN page. QWizard remembers the
        // pages visited, so back() below returns to the choice and does not stop at the skipped
        // container page.
        wizard.next();
        EXPECT_EQ(wizard.currentId(), PersoWizard::pPin);
        EXPECT_EQ(wizard.currentPage()->title(), "PIN Policy");
        wizard.back();
        EXPECT_EQ(wizard.currentId(), PersoWizard::pSelectDM);
    }

    const auto bad = std::filesystem::path(std::getenv("VIDEVOV_ROOT")) / "bad.xml";
    // The unclosed element makes the parser fail. The stream is a temporary, closed at the end of
    // this statement, so the text is on disk before the wizard opens the file.
    std::ofstream(bad) << "<datamodels><datamodel";
    m_boxes.clear();
    auto wizard = WithModels(bad.string());
    ASSERT_EQ(m_boxes.size(), 1u);
    // A file that exists but cannot be parsed has its own message, which names the path; a missing
    // file is reported without one.
    EXPECT_EQ(m_boxes[0], std::make_pair("Invalid data model file: " + QString::fromStdString(bad.string()),
                                         int(mkCritical)));
    EXPECT_EQ(wizard->DataModelButtons()->buttons().size(), 1);
}

// The RID in the profile is set by the click handler, not by the button that happens to be checked
// at the start.
TEST_F(Wizard, TheDataModelChoiceSetsTheRid)
{
    auto untouched = WithModels();
    EXPECT_TRUE(m_boxes.empty());
    // "No Data Model" is checked from the beginning, yet without a click the profile keeps the RID
    // of a default-constructed one.
    EXPECT_EQ(untouched->Profile()->getRid(), gscinit::CGSCCardProfile().getRid()) << "no click: the default";

    auto wizard = WithModels();
    ASSERT_EQ(wizard->DataModelButtons()->buttons().size(), 3);
    EXPECT_EQ(Choice(*wizard, 0)->text(), "Videvov Generic");
    EXPECT_EQ(Choice(*wizard, 1)->text(), "CAC");
    EXPECT_EQ(Choice(*wizard, 2)->text(), "No Data Model");
    EXPECT_TRUE(Choice(*wizard, 2)->isChecked());
    // The order matters: CAC is chosen twice with the generic model between, so the RID must
    // change back and forth. Generic and no model share one RID; the containers flag is what tells
    // those two apart.
    const struct {
        int button;
        const scu::BlobEx& rid;
        bool containers;
    } cases[] = {
        {1, CProfileDefaultData::sblbCACRID, true},
        {0, CProfileDefaultData::sblbGSCRID, true},
        {1, CProfileDefaultData::sblbCACRID, true},
        {2, CProfileDefaultData::sblbGSCRID, false},
    };
    wizard->show();
    for (const auto& c : cases) {
        Choice(*wizard, c.button)->click();
        // Both the RID and the container list are up to date right after the click, before the
        // wizard leaves the page.
        EXPECT_EQ(wizard->Profile()->getRid(), c.rid) << c.button;
        EXPECT_EQ(wizard->IsDataModelPageAppropriate(), c.containers);
        EXPECT_EQ(wizard->DataModelContainers->topLevelItemCount() > 0, c.containers);
        wizard->next();
        // With containers the next page is the data-model page, without them the PIN page. For
        // button 1 that is pDM, for button 2 pPin.
        EXPECT_EQ(wizard->currentId(), c.containers ? PersoWizard::pDM : PersoWizard::pPin) << c.button;
        // Back to the first page, so the next case starts its next() from the choice again.
        wizard->restart();
    }
}

// Checks the listing first, then the rules that tie a container, its tags and the key count
// together, using real key presses and mouse clicks.
TEST_F(Wizard, DataModelContainersTheirColumnsAndTheCheckRules)
{
    auto wizard = WithModels();
    Choice(*wizard, 0)->click();
    QTreeWidget& list = *wizard->DataModelContainers;
    ASSERT_EQ(list.topLevelItemCount(), 3) << "the hidden container is not listed";
    // Expected columns and check state. A null t marks a container, whose two lengths are compared
    // with its object's buffer sizes instead of fixed text. In the tag rows a V length of 254
    // still goes with 1 in column 3, while 255 goes with 3, so the two sides of that step are both
    // covered.
    const struct {
        const char* name;
        const char *type, *tags, *t, *v;
        bool on;
    } rows[] = {
        {"Cardholder Information", "Object", "3", nullptr, nullptr, true},
        {"Name", "Tag", "1", "1", "64", true},
        {"Address", "Tag", "1", "1", "254", true},
        {"Photo", "Tag", "1", "3", "255", true},
        {"Emergency Contact", "Object", "1", nullptr, nullptr, false},
        {"Identity Key", "Object", "1", nullptr, nullptr, true},
    };
    for (const auto& r : rows) {
        CDataModelObjectItem* item = Item(*wizard, r.name);
        ASSERT_NE(item, nullptr) << r.name;
        EXPECT_EQ(item->text(1), r.type) << r.name;
        // For a container this column holds the number of its tags, 3 for "Cardholder Information"
        // with Name, Address and Photo; a tag row shows 1.
        EXPECT_EQ(item->text(2), r.tags) << r.name;
        if (r.t) {
            EXPECT_EQ(item->text(3), r.t) << r.name;
            EXPECT_EQ(item->text(4), r.v) << r.name;
        } else {
            EXPECT_EQ(item->text(3), QString::number(item->Object()->getTBufferSize())) << r.name;
            EXPECT_EQ(item->text(4), QString::number(item->Object()->getVBufferSize())) << r.name;
        }
        EXPECT_EQ(item->IsOn(), r.on) << r.name;
    }
    EXPECT_EQ(list.headerItem()->text(0), "Objects / Tags");
    EXPECT_EQ(list.headerItem()->text(4), "V Length");

    // The PKI count moves with the container's state, not with clicks on its name.
    wizard->show();
    // The list has to be on the visible page: the mouse clicks below need rows that have been laid
    // out.
    wizard->next();
    ASSERT_EQ(wizard->currentId(), PersoWizard::pDM);
    CDataModelObjectItem* key = Item(*wizard, "Identity Key");
    // The count starts at 0 although "Identity Key" is already on. It follows changes made here:
    // off at 0 stays 0, on again gives 1.
    EXPECT_EQ(wizard->DataModelPkiCount(), 0);
    Space(*wizard, key); // off: the count stays at 0
    EXPECT_FALSE(key->IsOn());
    // The state is kept in the data-model object too, not just in the tree item, and the two must
    // agree after a toggle.
    EXPECT_FALSE(key->Object()->checked);
    EXPECT_EQ(wizard->DataModelPkiCount(), 0);
    Space(*wizard, key);
    EXPECT_TRUE(key->IsOn());
    EXPECT_EQ(wizard->DataModelPkiCount(), 1);
    const QRect row = list.visualItemRect(key);
    // Aims 5 pixels into column 1 at the height of the key's row: the row is hit, its check box in
    // column 0 is not.
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {},
                      QPoint(list.columnViewportPosition(1) + 5, row.center().y()));
    EXPECT_TRUE(key->IsOn());
    EXPECT_EQ(wizard->DataModelPkiCount(), 1) << "a click beside the check box changes nothing";
    // A click on the check box: the handler runs after the toggle.
    QStyleOptionViewItem option;
    // The position of the check box depends on the style, so the style is asked for it. It needs
    // the item's rectangle and the check-indicator feature; without that feature it would reserve
    // no room for a box.
    option.initFrom(list.viewport());
    option.rect = list.visualRect(list.indexFromItem(key));
    option.features |= QStyleOptionViewItem::HasCheckIndicator;
    const QRect box = list.style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, &list);
    // The rectangle is used for both clicks, since toggling does not move the row. The count goes
    // from 1 to 0 and back to 1.
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, box.center());
    EXPECT_FALSE(key->IsOn());
    EXPECT_EQ(wizard->DataModelPkiCount(), 0);
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, box.center());
    EXPECT_TRUE(key->IsOn());
    EXPECT_EQ(wizard->DataModelPkiCount(), 1);
    Space(*wizard, key->child(0)); // the only tag off: the container goes off
    EXPECT_FALSE(key->IsOn());
    EXPECT_EQ(wizard->DataModelPkiCount(), 0);
    // Switching the single tag on brings its container back on, and that change counts as a key
    // again: 0 to 1.
    Space(*wizard, key->child(0));
    EXPECT_TRUE(key->IsOn());
    EXPECT_EQ(wizard->DataModelPkiCount(), 1);

    // Tags and their container.
    CDataModelObjectItem* holder = Item(*wizard, "Cardholder Information");
    // The container is checked before each press, so it must still be on with three, two and one
    // tags left. The third press removes the last tag, and the lines after the loop find it off.
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(holder->IsOn()) << i;
        Space(*wizard, holder->child(i));
    }
    EXPECT_FALSE(holder->IsOn());
    EXPECT_FALSE(holder->Object()->checked);
    // One tag is enough to bring the container back, and the others stay off: the child at index 1
    // is on while the first remains unchecked. Child positions in the tree match positions in the
    // object's element list.
    Space(*wizard, holder->child(1));
    EXPECT_TRUE(holder->IsOn());
    EXPECT_TRUE(holder->Object()->checked);
    EXPECT_FALSE(holder->Object()->getFirstDataElement()->checked);
    EXPECT_TRUE(holder->Object()->elements.at(1)->checked);
    // The container's own box sets every tag.
    CDataModelObjectItem* contact = Item(*wizard, "Emergency Contact");
    // This container starts off, so one press switches it on and must take its tag along, in the
    // tree as well as in the object.
    Space(*wizard, contact);
    EXPECT_TRUE(contact->IsOn());
    EXPECT_TRUE(contact->child(0)->checkState(0) == Qt::Checked);
    EXPECT_TRUE(contact->Object()->elements.first()->checked);

    // A selection stays with its data model.
    Choice(*wizard, 1)->click();
    Choice(*wizard, 0)->click();
    EXPECT_TRUE(Item(*wizard, "Emergency Contact")->IsOn());
    wizard->resize(720, 480);
    // A fixed window size gives the check a known geometry. Comparing with an empty list, rather
    // than testing for emptiness, prints the faults found when it fails.
    EXPECT_EQ(qttesting::LayoutFaults(*wizard), std::vector<std::string>());
    wizard->grab().save("ksv-wizard-data-model.png");
}

// Drives the PIN page through its widgets and watches the two policies behind it. The page starts
// with minimum 4, maximum 8, allocated length 8 and 3 attempts.
TEST_F(Wizard, PinPageHandlers)
{
    auto wizard = WithModels();
    // References to the wizard's own policies, not copies, so later checks see what the handlers
    // have done.
    gscinit::CGSCPinPolicy& user = *wizard->UserPolicy();
    gscinit::CGSCPinPolicy& puk = *wizard->PukPolicy();

    // A minimum above the maximum is refused and put back.
    wizard->MinPinBox->setValue(9);
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_EQ(m_boxes[0], std::make_pair(QString("Policy inconsistent: Minimum PIN length cannot be greater than the max PIN length."),
                                         int(mkCritical)));
    EXPECT_EQ(wizard->MinPinBox->value(), 4);
    EXPECT_EQ(user.minLength, 4);

    // Unlimited X Auth attempts.
    wizard->checkBoxXAuth->setChecked(true);
    EXPECT_FALSE(wizard->MaxXAuthAttempts->isEnabled());
    EXPECT_EQ(wizard->MaxXAuthAttempts->value(), 15);
    wizard->checkBoxXAuth->setChecked(false);
    EXPECT_TRUE(wizard->MaxXAuthAttempts->isEnabled());
    EXPECT_EQ(wizard->MaxXAuthAttempts->value(), 3);

    // PIN protection keeps at least one secure-messaging session.
    EXPECT_EQ(wizard->spinBoxMaxConSecMsg->value(), 0);
    // Switching protection on lifts 0 sessions to 4, the box's maximum. While it is on, 0 is
    // corrected to 1; once it is off, 0 is accepted again.
    wizard->checkBoxPinProtection->setChecked(true);
    EXPECT_EQ(wizard->spinBoxMaxConSecMsg->value(), 4);
    wizard->spinBoxMaxConSecMsg->setValue(0);
    EXPECT_EQ(wizard->spinBoxMaxConSecMsg->value(), 1);
    wizard->checkBoxPinProtection->setChecked(false);
    wizard->spinBoxMaxConSecMsg->setValue(0);
    EXPECT_EQ(wizard->spinBoxMaxConSecMsg->value(), 0);

    // Enable PUK copies lengths, allocations and history.
    m_boxes.clear();
    // The order keeps the policy consistent at every step: allocation up to 12, then maximum 10,
    // then minimum 6. Setting the maximum first would be refused, as 10 exceeds the starting
    // allocation of 8.
    wizard->AllocPinLength->setValue(12);
    wizard->MaxPinBox->setValue(10);
    wizard->MinPinBox->setValue(6);
    wizard->AllocHistoryLength->setValue(5);
    wizard->MaxPinAttempts->setValue(7);
    // The message after << is evaluated only on failure, when there is an element 0 to read.
    ASSERT_TRUE(m_boxes.empty()) << m_boxes[0].first.toStdString();
    EXPECT_EQ(user.maxAttempts, 7);
    EXPECT_FALSE(wizard->AdvPUKPolicyButton->isEnabled());
    // The handler runs on this change and copies the user policy's present values into the PUK
    // policy: 12, 10, 6 and 5 as set above.
    wizard->EnabledPUKCheckBox->setChecked(true);
    EXPECT_TRUE(wizard->AdvPUKPolicyButton->isEnabled());
    EXPECT_TRUE(user.changeWithPuk);
    EXPECT_EQ(puk.allocatedPinSize, 12);
    EXPECT_EQ(puk.maxLength, 10);
    EXPECT_EQ(puk.minLength, 6);
    EXPECT_EQ(puk.allocatedHistorySize, 5);
    EXPECT_EQ(puk.maxHistory, user.maxHistory);
    EXPECT_EQ(puk.kind, 1);

    // An allocation the user policy refuses is not offered to the PUK policy.
    wizard->AllocPinLength->setValue(9); // below the maximum length 10
    // Exactly one box: the user policy refuses 9 because its maximum is 10, and the PUK policy,
    // which would refuse it too, is not asked.
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_EQ(m_boxes[0].first, "Policy inconsistent: Max PIN length cannot be greater than the allocated PIN length.");
    EXPECT_EQ(wizard->AllocPinLength->value(), 12);
    EXPECT_EQ(user.allocatedPinSize, 12);
    EXPECT_EQ(puk.allocatedPinSize, 12);
    // One the PUK policy refuses puts both back.
    ASSERT_EQ(puk.setMaxPinHistory(4), 0);
    m_boxes.clear();
    // The user policy can live with 3, the PUK policy with its history of 4 cannot. Both must end
    // at 5 again, or the two allocations would drift apart.
    wizard->AllocHistoryLength->setValue(3);
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_EQ(m_boxes[0].first, "Policy inconsistent: Max PUK history length cannot be greater than the allocated PUK history length.");
    EXPECT_EQ(wizard->AllocHistoryLength->value(), 5);
    EXPECT_EQ(user.allocatedHistorySize, 5);
    EXPECT_EQ(puk.allocatedHistorySize, 5);

    // Turning the PUK off keeps its policy.
    wizard->EnabledPUKCheckBox->setChecked(false);
    EXPECT_FALSE(user.changeWithPuk);
    EXPECT_FALSE(wizard->AdvPUKPolicyButton->isEnabled());
    EXPECT_EQ(puk.maxLength, 10);
}

// One editor dialog serves both the PIN and the PUK policy: the same pointer is used in all three
// rounds, and the button pressed decides which policy it edits.
TEST_F(Wizard, AdvancedPinPolicyGoesBackIntoTheSpinBoxes)
{
    auto wizard = WithModels();
    ImplAdvPinPolicy* editor = wizard->AdvancedPolicyDialog();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->parent(), wizard.get());
    EXPECT_EQ(editor->objectName(), "PIN policy");
    // Registered before the click, because the click opens the modal dialog and comes back only
    // after it has closed. The steps inside run while it is open.
    qttesting::WhenModal([editor](QWidget* modal) {
        EXPECT_EQ(modal, editor);
        editor->AdvMaxPinLength->setValue(7);
        editor->AdvMinPinLength->setValue(5);
        editor->AdvMaxPinAttempts->setValue(9);
        // Meant to arrive on the page as the "Enable PUK" mark, which in turn copies the edited
        // lengths into the PUK policy.
        editor->AdvPinChangeAllowWithPUK->setChecked(true);
        editor->AdvOKButton->click();
    });
    wizard->PersoWizAdvPinPolicyButton->click();
    EXPECT_TRUE(m_boxes.empty()) << m_boxes[0].first.toStdString();
    EXPECT_EQ(wizard->MaxPinBox->value(), 7);
    EXPECT_EQ(wizard->MinPinBox->value(), 5);
    EXPECT_EQ(wizard->MaxPinAttempts->value(), 9);
    // The allocation was not touched in the editor and keeps its starting value of 8, which still
    // covers the new maximum of 7.
    EXPECT_EQ(wizard->AllocPinLength->value(), 8);
    EXPECT_TRUE(wizard->EnabledPUKCheckBox->isChecked());
    EXPECT_TRUE(wizard->AdvPUKPolicyButton->isEnabled());
    EXPECT_EQ(wizard->UserPolicy()->maxAttempts, 9);
    EXPECT_EQ(wizard->PukPolicy()->maxLength, 7) << "Enable PUK ran";

    // Cancel changes nothing.
    qttesting::WhenModal([editor](QWidget*) {
        editor->AdvMaxPinLength->setValue(6);
        editor->AdvCancelButton->click();
    });
    wizard->PersoWizAdvPinPolicyButton->click();
    EXPECT_EQ(wizard->MaxPinBox->value(), 7);
    EXPECT_EQ(wizard->UserPolicy()->maxLength, 7);

    // The PUK editor changes the PUK policy only.
    qttesting::WhenModal([editor](QWidget*) {
        editor->AdvMaxPinAttempts->setValue(11);
        editor->AdvOKButton->click();
    });
    wizard->AdvPUKPolicyButton->click();
    // 11 lands in the PUK policy while the page's box keeps the 9 from the first round. The page
    // has no spin box of its own for PUK attempts.
    EXPECT_EQ(wizard->PukPolicy()->maxAttempts, 11);
    EXPECT_EQ(wizard->PukPolicy()->kind, 1);
    EXPECT_EQ(wizard->MaxPinAttempts->value(), 9);
}

// Checks the form as built, before any input, and then walks through the pages once.
TEST_F(Wizard, FormPagesRangesAndNoFinishYet)
{
    auto wizard = WithModels();
    EXPECT_EQ(wizard->objectName(), "Perso Wizard");
    EXPECT_TRUE(wizard->isModal());
    EXPECT_TRUE(wizard->windowTitle().endsWith(" - Personalization Profile Wizard"));
    EXPECT_EQ(wizard->windowTitle(), GetAppFileDescription() + " - Personalization Profile Wizard");
    EXPECT_FALSE(wizard->testOption(QWizard::HaveHelpButton));
    const char* const titles[] = {"Chose Data Model", "Data Model Preferences", "PIN Policy", "Cryptography",
                                  "API Support", "Finish"};
    ASSERT_EQ(wizard->pageIds().size(), 6);
    // Page ids run from 0 in the order of the titles, so the index serves for both.
    for (int id = 0; id < 6; ++id)
        EXPECT_EQ(wizard->page(id)->title(), titles[id]);
    const struct {
        QSpinBox* box;
        int minimum, maximum, value;
    } spins[] = {
        {wizard->MaxPinBox, 1, 63, 8},        {wizard->MinPinBox, 1, 125, 4},
        {wizard->AllocPinLength, 1, 63, 8},   {wizard->AllocHistoryLength, 0, 25, 2},
        {wizard->spinBoxMaxConSecMsg, 0, 4, 0}, {wizard->MaxPinAttempts, 1, 127, 3},
        {wizard->MaxXAuthAttempts, 1, 15, 3}, {wizard->MaxRsaKeysBox, 0, 99, 0},
        {wizard->spinBoxPublicSpace, 0, 32767, 0}, {wizard->spinBoxPrivateROSpace, 0, 32767, 0},
    };
    // These are the limits of the boxes, not of the policy. The minimum length can be typed up to
    // 125 although the maximum stops at 63, so the relation between them is left to the page's
    // handlers.
    for (const auto& s : spins) {
        EXPECT_EQ(s.box->minimum(), s.minimum) << s.box->objectName().toStdString();
        EXPECT_EQ(s.box->maximum(), s.maximum) << s.box->objectName().toStdString();
        EXPECT_EQ(s.box->value(), s.value) << s.box->objectName().toStdString();
    }
    // isHidden() is true for a widget that stays hidden even when its parent is shown. isVisible()
    // would tell nothing here, because the wizard itself is not on screen yet.
    for (QWidget* hidden : std::initializer_list<QWidget*>{wizard->buttonGroupProfileAction, wizard->checkBoxEnableCSP,
                                                          wizard->checkBoxEnablePkcs11, wizard->PersoWizImg_2,
                                                          wizard->PersoWizImg_5})
        EXPECT_TRUE(hidden->isHidden()) << hidden->objectName().toStdString();
    // Checked before the comparison, since two null pictures would also be equal. The comparison
    // goes through QImage because QPixmap has no equality operator.
    EXPECT_FALSE(wizard->PersoWizImg_1->pixmap().isNull());
    EXPECT_EQ(wizard->PersoWizImg_1->pixmap().toImage(), PixmapFromCollection("wizard-personalization.png").toImage());
    EXPECT_FALSE(wizard->EditButton->isEnabled());
    EXPECT_EQ(wizard->EnabledPUKCheckBox->text(), "Enable PUK");
    EXPECT_EQ(wizard->PersoWizAdvPinPolicyButton->text(), "&Advanced PIN...");

    // The tab order runs from the PIN page's first box to the containers.
    const std::pair<QWidget*, QWidget*> order[] = {{wizard->MaxPinBox, wizard->MinPinBox},
                                                   {wizard->spinBoxMaxConSecMsg, wizard->EnabledPUKCheckBox},
                                                   {wizard->AdvPUKPolicyButton, wizard->PersoWizAdvPinPolicyButton},
                                                   {wizard->MaxXAuthAttempts, wizard->MaxRsaKeysBox},
                                                   {wizard->radioButton11, wizard->DataModelContainers}};
    // Focus may land on a part inside the expected widget instead of the widget itself, so a
    // descendant of it counts as well.
    for (const auto& [from, to] : order) {
        QWidget* next = NextTab(from);
        EXPECT_TRUE(next == to || to->isAncestorOf(next))
            << from->objectName().toStdString() << " -> " << next->objectName().toStdString();
    }

    // Each page shown raises its title.
    std::vector<QString> shown;
    // Connected before show(), so the first page's title is recorded too.
    QObject::connect(wizard.get(), &PersoWizardBase::selected, [&shown](const QString& title) { shown.push_back(title); });
    wizard->show();
    // Every page as a person sees it: every text whole, nothing cut off.
    EXPECT_EQ(qttesting::LayoutFaults(*wizard), std::vector<std::string>()) << "first page";
    // The limit on recorded titles is a second way out of the loop beside reaching the last page.
    while (wizard->currentId() != PersoWizard::pLast && shown.size() < 10) {
        wizard->next();
        EXPECT_EQ(qttesting::LayoutFaults(*wizard), std::vector<std::string>()) << wizard->currentPage()->title().toStdString();
    }
    // Five titles for six pages: no data model was chosen, so "Data Model Preferences" is passed
    // over.
    EXPECT_EQ(shown, (std::vector<QString>{"Chose Data Model", "PIN Policy", "Cryptography", "API Support", "Finish"}));
    EXPECT_TRUE(wizard->button(QWizard::FinishButton)->isEnabled());

    QString path = QString::fromStdString(GSCINIT_DATAMODEL);
    // The path leads to a readable XML file that holds data models, not a profile, so the editing
    // wizard must report itself invalid.
    PersoWizard editing(path, nullptr);
    EXPECT_FALSE(editing.IsValid());
}

// A small shell script stands in for the document reader and writes down the arguments it is
// started with.
TEST_F(Wizard, F1StartsTheHelp)
{
    const auto folder = std::filesystem::path(std::getenv("VIDEVOV_ROOT"));
    const auto script = folder / "reader.sh";
    const auto record = folder / "reader.args";
    // The script writes to a temporary name and then renames it. The record thus appears complete,
    // and the loop below, which waits for its existence, cannot read half a line.
    std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > '" << record.string() << ".tmp'\nmv '"
                          << record.string() << ".tmp' '" << record.string() << "'\n";
    // Without the execute permission the script could not be started.
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    PutText("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\AcroRd32.exe", "", script.string());
    PutDword(kUserKey, "InterfaceStyle", 1);
    // Append mode creates the file if it is missing and leaves the content of an existing one
    // alone. The 1 matches the interface style stored above.
    std::ofstream(GetHelpFilePath(1).toStdString(), std::ios::app).close(); // the installed document
    auto app = std::make_unique<CMyApp>();
    app->CreateMainWindow();
    {
        // The inner scope destroys the wizard before the application object is reset at the end.
        auto wizard = WithModels();
        QKeyEvent other(QEvent::KeyPress, Qt::Key_F2, Qt::NoModifier);
        QApplication::sendEvent(wizard.get(), &other);
        QKeyEvent press(QEvent::KeyPress, Qt::Key_F1, Qt::NoModifier);
        EXPECT_TRUE(QApplication::sendEvent(wizard.get(), &press));
        // Starting the reader takes time, so events are handled in slices of up to 20 ms for at
        // most ten seconds. If no record appears, the line read below stays empty and the
        // comparison fails instead of the test hanging.
        QDeadlineTimer deadline(10000);
        while (!std::filesystem::exists(record) && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    std::ifstream in(record);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, GetHelpFilePath(1).toStdString());
    app.reset();
}

} // namespace
