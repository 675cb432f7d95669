/*
 * Builds the profile wizard: the base class lays out its pages and their texts, and the derived
 * class fills them from the data model file and keeps two PIN policies in step with the boxes. A
 * constructor first loads the data models, then runs SetupWizard, which makes the policies and
 * connects the signals, and only then settles m_valid. From there the slots carry the work: ticks
 * in the container tree go straight into the data model objects, and PIN settings go through
 * policy setters that can refuse a value, in which case the box is put back. The chosen model also
 * decides the RID written to the profile and whether the container page is shown at all.
 */
#include "PersoWizard.h"

#include "AboutDlg.h"
#include "AdvPinPolicy.h"
#include "Helpers.h"
#include "MyApp.h"
#include "Named.h"

#include "gscinit/CardProfile.h"
#include "gscinit/DataModel.h"
#include "gscinit/PinPolicy.h"
#include "qtapp/ImageCollection.h"

#include <QButtonGroup>
#include <QCoreApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <iterator>

using gscinit::CDataModel;
using gscinit::CDataModelSet;
using gscinit::CGSCCardProfile;
using gscinit::CGSCDataElement;
using gscinit::CGSCObject;
using gscinit::CGSCPinPolicy;
using gscinit::CProfileDefaultData;

namespace {

// The range is set before the value because a QSpinBox clamps setValue to its current range, which
// is 0 to 99 by default. The same clamping holds for every later setValue: a box made with 0 to 25
// shows 25 when it is given 30.
QSpinBox* Spin(QWidget* parent, const char* name, int minimum, int maximum, int value)
{
    auto* box = Named(new QSpinBox(parent), name);
    box->setRange(minimum, maximum);
    box->setValue(value);
    return box;
}

CPersoWizardPage* Page(QWizard* wizard, const char* name)
{
    auto* page = Named(new CPersoWizardPage(wizard), name);
    return page;
}

// A picture label of a page, beside the page's content.
QLabel* Picture(QWidget* page, const char* name)
{
    auto* label = Named(new QLabel(page), name);
    // The pixmap is stretched to the fixed 120 by 240 area whatever its own proportions, so a
    // picture with another ratio looks distorted.
    label->setScaledContents(true);
    label->setFixedSize(120, 240);
    return label;
}

} // namespace

// The base class handles the key first, because it is what flips the check box of the current
// item. The signal then reaches a listener that reads the new state; emitted earlier, it would
// deliver the old one. The item is null when the tree has no current item, so listeners must test
// for it.
void CCheckListView::keyPressEvent(QKeyEvent* event)
{
    QTreeWidget::keyPressEvent(event);
    if (event->key() == Qt::Key_Space)
        emit spacePressed(currentItem());
}

// The form.

PersoWizardBase::PersoWizardBase(QWidget* parent, const char* name, bool modal, Qt::WindowFlags flags)
    : QWizard(parent, flags)
{
    setObjectName(name ? name : "PersoWizardBase");
    setModal(modal);
    setWizardStyle(QWizard::ClassicStyle);
    setOption(QWizard::HaveHelpButton, false);

    // Chose Data Model.
    SelectDMPage = Page(this, "SelectDMPage");
    {
        auto* layout = new QHBoxLayout(SelectDMPage);
        PersoWizImg_1 = Picture(SelectDMPage, "PersoWizImg_1");
        // The frame gets no layout here. LoadDataModels installs one together with the radio
        // buttons, and a widget can hold only one layout.
        DMFrame = Named(new QFrame(SelectDMPage), "DMFrame");
        DMFrame->setFrameShape(QFrame::NoFrame);
        layout->addWidget(PersoWizImg_1);
        layout->addWidget(DMFrame, 1);
    }
    // QWizard's default order follows the numeric page ids, not the order of these setPage calls,
    // and nextId in the derived class builds on that order.
    setPage(pSelectDM, SelectDMPage);

    // Data Model Preferences.
    DMPage = Page(this, "DMPage");
    {
        auto* layout = new QHBoxLayout(DMPage);
        PersoWizImg_2 = Picture(DMPage, "PersoWizImg_2");
        auto* column = new QVBoxLayout;
        textLabel1 = Named(new QLabel(DMPage), "textLabel1");
        textLabel1->setWordWrap(true);
        DataModelContainers = Named(new CCheckListView(DMPage), "DataModelContainers");
        // The five columns match the header labels set in languageChange and the texts 0 to 4 that
        // CDataModelObjectItem fills, so all three places change together.
        DataModelContainers->setColumnCount(5);
        DataModelContainers->setRootIsDecorated(true);
        DataModelContainers->setSortingEnabled(false);
        column->addWidget(textLabel1);
        column->addWidget(DataModelContainers, 1);
        layout->addWidget(PersoWizImg_2);
        layout->addLayout(column, 1);
    }
    setPage(pDM, DMPage);

    // PIN Policy.
    PinPage = Page(this, "PinPage");
    {
        auto* layout = new QHBoxLayout(PinPage);
        PersoWizImg_3 = Picture(PinPage, "PersoWizImg_3");
        auto* column = new QVBoxLayout;
        textLabel1_2 = Named(new QLabel(PinPage), "textLabel1_2");
        textLabel1_2->setWordWrap(true);

        GroupBox2 = Named(new QGroupBox(PinPage), "GroupBox2");
        auto* size = new QGridLayout(GroupBox2);
        TextLabel4_2 = Named(new QLabel(GroupBox2), "TextLabel4_2");
        // The starting values 8, 4 and 2 for the maximum, the minimum and the history are repeated
        // in SetupWizard for the user policy. No signal carries them across at start, so a change
        // here needs the same change there.
        MaxPinBox = Spin(GroupBox2, "MaxPinBox", 1, 63, 8);
        TextLabel4 = Named(new QLabel(GroupBox2), "TextLabel4");
        MinPinBox = Spin(GroupBox2, "MinPinBox", 1, 125, 4);
        AllocPinLengthLabel = Named(new QLabel(GroupBox2), "AllocPinLengthLabel");
        AllocPinLength = Spin(GroupBox2, "AllocPinLength", 1, 63, 8);
        AllocHistoryLengthLabel = Named(new QLabel(GroupBox2), "AllocHistoryLengthLabel");
        AllocHistoryLength = Spin(GroupBox2, "AllocHistoryLength", 0, 25, 2);
        size->addWidget(TextLabel4_2, 0, 0);
        size->addWidget(MaxPinBox, 0, 1);
        size->addWidget(TextLabel4, 1, 0);
        size->addWidget(MinPinBox, 1, 1);
        size->addWidget(AllocPinLengthLabel, 2, 0);
        size->addWidget(AllocPinLength, 2, 1);
        size->addWidget(AllocHistoryLengthLabel, 3, 0);
        size->addWidget(AllocHistoryLength, 3, 1);

        GroupBox3 = Named(new QGroupBox(PinPage), "GroupBox3");
        auto* policy = new QGridLayout(GroupBox3);
        TextLabel4_2_2 = Named(new QLabel(GroupBox3), "TextLabel4_2_2");
        MaxPinAttempts = Spin(GroupBox3, "MaxPinAttempts", 1, 127, 3);
        checkBoxPinProtection = Named(new QCheckBox(GroupBox3), "checkBoxPinProtection");
        textLabel2_4 = Named(new QLabel(GroupBox3), "textLabel2_4");
        spinBoxMaxConSecMsg = Spin(GroupBox3, "spinBoxMaxConSecMsg", 0, 4, 0);
        EnabledPUKCheckBox = Named(new QCheckBox(GroupBox3), "EnabledPUKCheckBox");
        AdvPUKPolicyButton = Named(new QPushButton(GroupBox3), "AdvPUKPolicyButton");
        // Starts disabled to match the unticked EnabledPUKCheckBox; onEnablePUKToggeled switches
        // it from then on.
        AdvPUKPolicyButton->setEnabled(false);
        PersoWizAdvPinPolicyButton = Named(new QPushButton(GroupBox3), "PersoWizAdvPinPolicyButton");
        policy->addWidget(TextLabel4_2_2, 0, 0);
        policy->addWidget(MaxPinAttempts, 0, 1);
        policy->addWidget(checkBoxPinProtection, 1, 0, 1, 2);
        policy->addWidget(textLabel2_4, 2, 0);
        policy->addWidget(spinBoxMaxConSecMsg, 2, 1);
        policy->addWidget(EnabledPUKCheckBox, 3, 0);
        policy->addWidget(AdvPUKPolicyButton, 3, 1);
        policy->addWidget(PersoWizAdvPinPolicyButton, 4, 1);

        groupBox6 = Named(new QGroupBox(PinPage), "groupBox6");
        auto* xauth = new QGridLayout(groupBox6);
        checkBoxXAuth = Named(new QCheckBox(groupBox6), "checkBoxXAuth");
        textLabel1_4 = Named(new QLabel(groupBox6), "textLabel1_4");
        MaxXAuthAttempts = Spin(groupBox6, "MaxXAuthAttempts", 1, 15, 3);
        xauth->addWidget(checkBoxXAuth, 0, 0, 1, 2);
        xauth->addWidget(textLabel1_4, 1, 0);
        xauth->addWidget(MaxXAuthAttempts, 1, 1);

        auto* groups = new QHBoxLayout;
        groups->addWidget(GroupBox2);
        groups->addWidget(GroupBox3);
        column->addWidget(textLabel1_2);
        column->addLayout(groups);
        column->addWidget(groupBox6);
        layout->addWidget(PersoWizImg_3);
        layout->addLayout(column, 1);
    }
    setPage(pPin, PinPage);

    // Cryptography.
    PkiPage = Page(this, "PkiPage");
    {
        auto* layout = new QHBoxLayout(PkiPage);
        PersoWizImg_4 = Picture(PkiPage, "PersoWizImg_4");
        auto* column = new QVBoxLayout;
        textLabel2 = Named(new QLabel(PkiPage), "textLabel2");
        textLabel2->setWordWrap(true);
        GroupBox1 = Named(new QGroupBox(PkiPage), "GroupBox1");
        auto* pki = new QHBoxLayout(GroupBox1);
        TextLabel1 = Named(new QLabel(GroupBox1), "TextLabel1");
        MaxRsaKeysBox = Spin(GroupBox1, "MaxRsaKeysBox", 0, 99, 0);
        pki->addWidget(TextLabel1);
        pki->addWidget(MaxRsaKeysBox);
        column->addWidget(textLabel2);
        column->addWidget(GroupBox1);
        column->addStretch();
        layout->addWidget(PersoWizImg_4);
        layout->addLayout(column, 1);
    }
    setPage(pPki, PkiPage);

    // API Support.
    ApiPage = Page(this, "ApiPage");
    {
        auto* layout = new QHBoxLayout(ApiPage);
        PersoWizImg_5 = Picture(ApiPage, "PersoWizImg_5");
        groupBox7 = Named(new QGroupBox(ApiPage), "groupBox7");
        auto* api = new QGridLayout(groupBox7);
        spinBoxPublicSpace = Spin(groupBox7, "spinBoxPublicSpace", 0, 32767, 0);
        textLabel1_3 = Named(new QLabel(groupBox7), "textLabel1_3");
        spinBoxPrivateSpace = Spin(groupBox7, "spinBoxPrivateSpace", 0, 32767, 0);
        textLabel2_2 = Named(new QLabel(groupBox7), "textLabel2_2");
        spinBoxPublicROSpace = Spin(groupBox7, "spinBoxPublicROSpace", 0, 32767, 0);
        textLabel1_3_2 = Named(new QLabel(groupBox7), "textLabel1_3_2");
        spinBoxPrivateROSpace = Spin(groupBox7, "spinBoxPrivateROSpace", 0, 32767, 0);
        textLabel1_3_3 = Named(new QLabel(groupBox7), "textLabel1_3_3");
        checkBoxEnableProtectedMode = Named(new QCheckBox(groupBox7), "checkBoxEnableProtectedMode");
        checkBoxGenKeysOnCard = Named(new QCheckBox(groupBox7), "checkBoxGenKeysOnCard");
        checkBoxEnableCSP = Named(new QCheckBox(groupBox7), "checkBoxEnableCSP");
        checkBoxEnablePkcs11 = Named(new QCheckBox(groupBox7), "checkBoxEnablePkcs11");
        // Both boxes are ticked and cannot be changed by the user. SetupWizard hides them as well,
        // so they act as constants rather than choices.
        for (QCheckBox* fixed : {checkBoxEnableCSP, checkBoxEnablePkcs11}) {
            fixed->setChecked(true);
            fixed->setEnabled(false);
        }
        const std::pair<QSpinBox*, QLabel*> spaces[] = {{spinBoxPublicSpace, textLabel1_3},
                                                        {spinBoxPrivateSpace, textLabel2_2},
                                                        {spinBoxPublicROSpace, textLabel1_3_2},
                                                        {spinBoxPrivateROSpace, textLabel1_3_3}};
        // One row counter runs through both loops: the spin boxes with their labels take rows 0 to
        // 3, and the check boxes follow in rows 4 to 7 across both columns. The counter moves on
        // only with the label, which keeps each label beside its box.
        int row = 0;
        for (const auto& [spin, label] : spaces) {
            api->addWidget(spin, row, 0);
            api->addWidget(label, row++, 1);
        }
        for (QCheckBox* check : {checkBoxEnableProtectedMode, checkBoxGenKeysOnCard, checkBoxEnableCSP,
                                 checkBoxEnablePkcs11})
            api->addWidget(check, row++, 0, 1, 2);
        layout->addWidget(PersoWizImg_5);
        layout->addWidget(groupBox7, 1);
    }
    setPage(pApi, ApiPage);

    // Finish.
    LastPage = Page(this, "LastPage");
    {
        auto* layout = new QVBoxLayout(LastPage);
        textLabel3 = Named(new QLabel(LastPage), "textLabel3");
        MasterList = Named(new QTreeWidget(LastPage), "MasterList");
        MasterList->setColumnCount(3);
        MasterList->setRootIsDecorated(true);
        auto* total = new QHBoxLayout;
        textLabel4 = Named(new QLabel(LastPage), "textLabel4");
        TotalSizeText = Named(new QLabel(LastPage), "TotalSizeText");
        total->addWidget(textLabel4);
        total->addWidget(TotalSizeText);
        total->addStretch();
        auto* buttons = new QHBoxLayout;
        EditButton = Named(new QPushButton(LastPage), "EditButton");
        EditButton->setEnabled(false);
        DeleteButton = Named(new QPushButton(LastPage), "DeleteButton");
        AddButton = Named(new QPushButton(LastPage), "AddButton");
        comboBoxItemType = Named(new QComboBox(LastPage), "comboBoxItemType");
        buttons->addWidget(EditButton);
        buttons->addWidget(DeleteButton);
        buttons->addWidget(AddButton);
        buttons->addWidget(comboBoxItemType, 1);
        buttonGroupProfileAction = Named(new QGroupBox(LastPage), "buttonGroupProfileAction");
        auto* actions = new QHBoxLayout(buttonGroupProfileAction);
        radioButton9 = Named(new QRadioButton(buttonGroupProfileAction), "radioButton9");
        radioButton10 = Named(new QRadioButton(buttonGroupProfileAction), "radioButton10");
        radioButton11 = Named(new QRadioButton(buttonGroupProfileAction), "radioButton11");
        for (QRadioButton* radio : {radioButton9, radioButton10, radioButton11})
            actions->addWidget(radio);
        layout->addWidget(textLabel3);
        layout->addWidget(MasterList, 1);
        layout->addLayout(total);
        layout->addLayout(buttons);
        layout->addWidget(buttonGroupProfileAction);
    }
    setPage(pLast, LastPage);

    // The keyboard focus order across all pages. Each widget is linked to the one before it, so
    // the pairs must be set from first to last, and every widget must already exist. A new input
    // widget belongs in this list at its place on the page.
    QWidget* const order[] = {MaxPinBox,
                              MinPinBox,
                              AllocPinLength,
                              AllocHistoryLength,
                              MaxPinAttempts,
                              checkBoxPinProtection,
                              spinBoxMaxConSecMsg,
                              EnabledPUKCheckBox,
                              AdvPUKPolicyButton,
                              PersoWizAdvPinPolicyButton,
                              checkBoxXAuth,
                              MaxXAuthAttempts,
                              MaxRsaKeysBox,
                              spinBoxPublicSpace,
                              spinBoxPrivateSpace,
                              spinBoxPublicROSpace,
                              spinBoxPrivateROSpace,
                              checkBoxEnableProtectedMode,
                              checkBoxGenKeysOnCard,
                              checkBoxEnableCSP,
                              checkBoxEnablePkcs11,
                              MasterList,
                              EditButton,
                              DeleteButton,
                              AddButton,
                              comboBoxItemType,
                              radioButton9,
                              radioButton10,
                              radioButton11,
                              DataModelContainers};
    for (std::size_t i = 1; i < std::size(order); ++i)
        setTabOrder(order[i - 1], order[i]);

    // The texts and page titles are set before the signal is connected, as the handler below
    // passes on the title of the page shown. QWizard reports the id -1 when no page is current;
    // page() then returns null and nothing is emitted.
    languageChange();
    connect(this, &QWizard::currentIdChanged, this, [this](int id) {
        if (QWizardPage* shown = page(id))
            emit selected(shown->title());
    });
}

// Sets every visible text in one place so that it can run again after a change of language. It
// touches texts, titles and shortcuts but no input values; the one figure it resets is
// TotalSizeText, which goes back to 0.
void PersoWizardBase::languageChange()
{
    setWindowTitle(tr("Perso Wizard"));
    SelectDMPage->setTitle(tr("Chose Data Model"));
    DMPage->setTitle(tr("Data Model Preferences"));
    PinPage->setTitle(tr("PIN Policy"));
    PkiPage->setTitle(tr("Cryptography"));
    ApiPage->setTitle(tr("API Support"));
    LastPage->setTitle(tr("Finish"));

    textLabel1->setText(
        tr("<h3>Select the Data Model Containers that you want installed on the card.  Each container can store "
           "specific pieces of information.  The containers will be initialized to their default configuration.  "
           "This can be edited later in the personalization process.  </h3>"));
    DataModelContainers->setHeaderLabels({tr("Objects / Tags"), tr("Type"), tr("No.of Tags"), tr("T Length"),
                                          tr("V Length")});

    textLabel1_2->setText(
        tr("<h3>Select the PIN size and policy that you want applied to every card personalized with this "
           "profile.</h3>"));
    GroupBox2->setTitle(tr("PIN Size"));
    GroupBox3->setTitle(tr("PIN Policy"));
    groupBox6->setTitle(tr("X Auth Policy"));
    TextLabel4_2->setText(tr("Maximum PIN Length:"));
    TextLabel4->setText(tr("Minimum PIN Length:"));
    AllocPinLengthLabel->setText(tr("Allocated PIN/PUK Length:"));
    AllocHistoryLengthLabel->setText(tr("Allocated PIN/PUK History Length:"));
    textLabel2_4->setText(tr("Max Concurrent Secure Messaging"));
    checkBoxPinProtection->setText(tr("Enforce PIN Protection"));
    TextLabel4_2_2->setText(tr("Maximum PIN Attempts:"));
    EnabledPUKCheckBox->setText(tr("Enable PUK"));
    // The text comes before the shortcut because setText replaces a button's shortcut with the one
    // marked by the ampersand, or clears it. Alt+A is also used by AddButton; the two sit on
    // different pages, so only one of them is visible at a time.
    PersoWizAdvPinPolicyButton->setText(tr("&Advanced PIN..."));
    PersoWizAdvPinPolicyButton->setShortcut(QKeySequence(tr("Alt+A")));
    AdvPUKPolicyButton->setText(tr("Advanced PU&K..."));
    AdvPUKPolicyButton->setShortcut(QKeySequence(tr("Alt+K")));
    textLabel1_4->setText(tr("Max Attempts:"));
    checkBoxXAuth->setText(tr("Unlimited X Auth Attempts"));

    textLabel2->setText(
        tr("Select the maximum number of certificates and keys that the card can support.<br>* For each key a PKI "
           "container will be installed.  \n <br>* All of the containers will be initialized to 1024 bit key size.  "
           "You can change individual container capabilities later."));
    GroupBox1->setTitle(tr("PKI"));
    TextLabel1->setText(tr("Additional Key Containers"));

    groupBox7->setTitle(tr("Vorlent Specific Information"));
    textLabel1_3->setText(tr("Public Space"));
    textLabel2_2->setText(tr("Private Space"));
    textLabel1_3_2->setText(tr("Public Read Only Space"));
    textLabel1_3_3->setText(tr("Private Read Only Space"));
    checkBoxEnableProtectedMode->setText(tr("Enable Protected Mode"));
    checkBoxGenKeysOnCard->setText(tr("Generate Keys On Card"));
    checkBoxEnableCSP->setText(tr("Enable CryptoAPI"));
    checkBoxEnablePkcs11->setText(tr("Enable PKCS #11"));

    textLabel3->setText(tr("<h2>Card Profile Summary</h2>"));
    MasterList->setHeaderLabels({tr("Container Name"), tr("Type"), tr("Size")});
    textLabel4->setText(tr("Total Applet Instance Size (Approx.):"));
    TotalSizeText->setText(tr("0"));
    EditButton->setText(tr("&Edit..."));
    EditButton->setShortcut(QKeySequence(tr("Alt+E")));
    DeleteButton->setText(tr("&Delete"));
    DeleteButton->setShortcut(QKeySequence(tr("Alt+D")));
    AddButton->setText(tr("&Add (Select Type)..."));
    AddButton->setShortcut(QKeySequence(tr("Alt+A")));
    buttonGroupProfileAction->setTitle(tr("Profile Action"));
    radioButton9->setText(tr("Personalize"));
    radioButton10->setText(tr("Save"));
    radioButton11->setText(tr("Save As"));
}

// The data-model page's items.

CDataModelObjectItem::CDataModelObjectItem(QTreeWidget* view, const QString& name, CGSCObject* object)
    : QTreeWidgetItem(view), m_object(object)
{
    // The item is already in the tree through the base constructor, and the tree owns it. The
    // object is only referenced: it belongs to the data model set and must outlive any use of the
    // item. A null object gives an unticked row without the other column texts.
    setText(0, name);
    setFlags(flags() | Qt::ItemIsUserCheckable);
    SetOn(object && object->checked);
    UpdateTexts();
}

CDataModelObjectItem::CDataModelObjectItem(QTreeWidgetItem* parent, const QString& name, CGSCDataElement* element)
    : QTreeWidgetItem(parent), m_element(element)
{
    // Works like the object row, but hangs below its parent item and refers to an element. Exactly
    // one of the two pointers is set in an item, and that is how UpdateTexts and the click handler
    // tell the two kinds apart.
    setText(0, name);
    setFlags(flags() | Qt::ItemIsUserCheckable);
    SetOn(element && element->checked);
    UpdateTexts();
}

// Fills columns 1 to 4 from whichever pointer is set; column 0 keeps the name given to the
// constructor. An item with neither pointer is left as it is.
void CDataModelObjectItem::UpdateTexts()
{
    if (m_object) {
        setText(1, QCoreApplication::translate("CDataModelObjectItem", "Object"));
        // The count is shown modulo 256, so 5 elements show as 5 and 300 would show as 44.
        setText(2, QString::number(m_object->elements.size() % 256));
        setText(3, QString::number(m_object->getTBufferSize()));
        setText(4, QString::number(m_object->getVBufferSize()));
    } else if (m_element) {
        setText(1, QCoreApplication::translate("CDataModelObjectItem", "Tag"));
        setText(2, QCoreApplication::translate("CDataModelObjectItem", "1"));
        // The T length depends on the size of the value: a length of 254 gives 1, and a length of
        // 255 or more gives 3.
        setText(3, QString::number(m_element->length <= 254 ? 1 : 3));
        setText(4, QString::number(m_element->length));
    }
}

// The wizard.

PersoWizard::PersoWizard(QWidget* parent) : PersoWizardBase(parent, nullptr, true, {})
{
    // Starts a new profile. m_profile is created after LoadDataModels, so the preselection made
    // there finds no profile and sets no RID. SetupWizard clears m_valid, which is why it is set
    // to true only at the end.
    setObjectName(tr("Perso Wizard"));
    LoadDataModels();
    m_profile = new CGSCCardProfile;
    SetupWizard();
    m_valid = true;
}

PersoWizard::PersoWizard(QString& profilePath, QWidget* parent) : PersoWizardBase(parent, nullptr, true, {})
{
    // Opens an existing profile. The file is read last because SetupWizard creates the policies
    // and clears m_valid; the result of the read then decides whether the wizard is valid.
    setObjectName(tr("Perso Wizard"));
    LoadDataModels();
    SetupWizard();
    m_valid = ReadProfileFile(profilePath);
}

// The two policies are created here but can end up among the pins of the profile's default ACA,
// which then owns them. Each is looked up there while the profile still exists and deleted only
// when it is not held, so none is freed twice. The data models go last; the tree items still point
// into them until Qt destroys the child widgets, so an item's destructor must not use its object
// or element.
PersoWizard::~PersoWizard()
{
    gscinit::CGSCACApplet* aca = m_profile ? m_profile->getDefaultACA() : nullptr;
    for (CGSCPinPolicy* policy : {m_userPolicy, m_pukPolicy}) {
        bool held = false;
        if (aca)
            for (const auto& pin : aca->pins)
                held = held || pin.get() == policy;
        if (!held)
            delete policy;
    }
    delete m_profile;
    delete m_dataModels;
}

// Does the setup both constructors share: hides what the wizard does not offer, makes the policy
// dialog, connects the signals and creates the two policies. Many of the slots use the policies
// without a null test, so no connected box may change its value before the policies exist. That is
// why MaxXAuthAttempts is set ahead of the connections.
void PersoWizard::SetupWizard()
{
    buttonGroupProfileAction->hide();
    checkBoxEnableCSP->hide();
    checkBoxEnablePkcs11->hide();
    MaxXAuthAttempts->setValue(3);

    // Replaces the plain title that languageChange set while the base class was being constructed.
    setWindowTitle(GetAppFileDescription() + tr(" - Personalization Profile Wizard"));
    // One dialog serves both policies; Init picks the policy for each run. It also supplies the
    // error texts for Refused, so it is needed even when the user never opens it.
    m_advPolicy = new ImplAdvPinPolicy(this, "PIN policy", true, {});
    m_advPolicy->setObjectName(tr("PIN policy"));

    // The lambdas drop signal arguments that the handlers do not take, such as the column of a
    // click or the checked state of a button.
    connect(MasterList, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) { aidDetailEdit(item); });
    connect(MasterList, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item) { MasterListClicked(item); });
    connect(EditButton, &QPushButton::clicked, this, [this] { editSelected(); });
    connect(AddButton, &QPushButton::clicked, this, [this] { addSelected(); });
    connect(DeleteButton, &QPushButton::clicked, this, [this] { removeSelected(); });
    connect(this, &PersoWizardBase::selected, this, &PersoWizard::PageChanged);
    connect(MaxPinBox, &QSpinBox::valueChanged, this, &PersoWizard::onMaxPinChanged);
    connect(AllocPinLength, &QSpinBox::valueChanged, this, &PersoWizard::onMaxAllocPinChanged);
    connect(AllocHistoryLength, &QSpinBox::valueChanged, this, &PersoWizard::onMaxAllocHistoryChanged);
    connect(MinPinBox, &QSpinBox::valueChanged, this, &PersoWizard::onMinPinChanged);
    connect(MaxPinAttempts, &QSpinBox::valueChanged, this, &PersoWizard::onMaxPinAttemptsChanged);
    connect(MaxXAuthAttempts, &QSpinBox::valueChanged, this, &PersoWizard::onMaxXAuthAttemptsChanged);
    connect(checkBoxXAuth, &QCheckBox::toggled, this, &PersoWizard::onUnlimitedXAuthToggled);
    // Mouse and keyboard lead to the same handler: itemClicked covers the mouse, and spacePressed
    // covers ticking with the space bar, which raises no click.
    connect(DataModelContainers, &QTreeWidget::itemClicked, this,
            [this](QTreeWidgetItem* item) { onDataModelContainersClicked(item); });
    connect(DataModelContainers, &CCheckListView::spacePressed, this, &PersoWizard::onDataModelContainersClicked);
    connect(PersoWizAdvPinPolicyButton, &QPushButton::clicked, this, [this] { onAdvancedPINClicked(); });
    connect(AdvPUKPolicyButton, &QPushButton::clicked, this, [this] { onAdvancedPUKClicked(); });
    connect(EnabledPUKCheckBox, &QCheckBox::toggled, this, &PersoWizard::onEnablePUKToggeled);
    connect(checkBoxPinProtection, &QCheckBox::toggled, this, &PersoWizard::oncheckBoxPinProtectionToggled);

    setWindowIcon(QIcon(PixmapFromCollection("ksva.png")));
    PersoWizImg_1->setPixmap(PixmapFromCollection("wizard-personalization.png"));
    for (QLabel* image : {PersoWizImg_2, PersoWizImg_3, PersoWizImg_4, PersoWizImg_5})
        image->hide();
    DataModelContainers->setRootIsDecorated(true);

    // The lengths and the history size repeat the starting values of the boxes on the PIN page, so
    // that the policy and the page agree before the first change.
    m_userPolicy = new CGSCPinPolicy;
    m_userPolicy->kind = 0;
    m_userPolicy->setMaxLength(8);
    m_userPolicy->setMinLength(4);
    m_userPolicy->setAllocatedHistorySize(2);

    // The PUK policy exists even while the PUK is disabled. Its sizes are taken over from the page
    // when the PUK is enabled, whereas the 3 attempts stay until the advanced PUK dialog changes
    // them.
    m_pukPolicy = new CGSCPinPolicy;
    m_pukPolicy->kind = 1;
    m_pukPolicy->addPinForPuk(0);
    m_pukPolicy->setMaxLength(8);
    m_pukPolicy->setMinLength(4);
    m_pukPolicy->setMaxAttempts(3);
    m_pukPolicy->setAllowPinChangeWithPin(false);
    m_pukPolicy->setAllowPinChangeWithPuk(false);

    AdvPUKPolicyButton->setEnabled(false);
    m_dmPkiCount = 0;
    m_reading = false;
    m_valid = false;

    // Finish writes the profile; until it can, the last page does not offer it.
    LastPage->SetComplete(false);
}

// Loads the data model file named in the settings and offers one radio button per model. A missing
// path, a missing file or a file that cannot be parsed is reported but does not stop the wizard:
// m_dataModels stays null and the page offers only the choice without a data model.
void PersoWizard::LoadDataModels()
{
    QString path;
    // The table ends with the null entry. The path is written through the pointer and simply stays
    // empty when nothing was read, which the next test treats like a missing file.
    const RegistryStringEntry entries[] = {{"DataModel", REG_SZ, &path}, {nullptr, 0, nullptr}};
    ReadRegistryStrings(SettingsKey(), entries);
    if (path.isEmpty() || !QFileInfo(path).isFile()) {
        ShowErrMsgBox(tr("Unable to find data model file.!"), mkCritical, this);
    } else {
        try {
            m_dataModels = new CDataModelSet(QStringToStdString(path));
        } catch (...) {
            m_dataModels = nullptr;
            ShowErrMsgBox(tr("Invalid data model file: ") + path, mkCritical, this);
        }
    }

    m_dataModelButtons = new QButtonGroup(DMFrame);
    auto* layout = new QVBoxLayout(DMFrame);
    layout->setContentsMargins(0, 0, 0, 0);
    const int count = m_dataModels ? static_cast<int>(m_dataModels->size()) : 0;
    for (int i = 0; i < count; ++i) {
        auto* button = new QRadioButton(StdStringToQString(m_dataModels->getDataModel(i)->getName()), DMFrame);
        // The button id is the index of the model in the set, which lets dataModelSelected fetch
        // the model directly. The button without a model takes the next free id: with 3 models the
        // ids are 0 to 2 and it gets 3, with none loaded it gets 0.
        m_dataModelButtons->addButton(button, i);
        layout->addWidget(button);
    }
    m_noDataModelId = count;
    auto* none = new QRadioButton(tr("No Data Model"), DMFrame);
    none->setObjectName("NoDataModel");
    m_dataModelButtons->addButton(none, m_noDataModelId);
    layout->addWidget(none);
    layout->addStretch();
    // setChecked does not emit idClicked, so the preselected choice is applied by a direct call.
    // m_noDataModelId must be set by then, because the slot compares against it.
    none->setChecked(true);
    dataModelSelected(m_noDataModelId);
    DMFrame->adjustSize();
    connect(m_dataModelButtons, &QButtonGroup::idClicked, this, &PersoWizard::dataModelSelected);
}

// Skips the container page when no data model is chosen, as its tree is empty then. The default
// order is used in every other case, so Next on the first page leads to pPin without a model and
// to pDM with one.
int PersoWizard::nextId() const
{
    const int next = QWizard::nextId();
    if (next == pDM && !m_dmAppropriate)
        return pPin;
    return next;
}

// Applies a choice from the first page: it sets the RID of the profile and rebuilds the container
// tree. The ticks live in the model's objects and not in the tree, so going back to a model chosen
// earlier shows them as they were left. m_profile may still be null, since both constructors load
// the data models before they have a profile.
void PersoWizard::dataModelSelected(int id)
{
    if (id == m_noDataModelId) {
        m_dmAppropriate = false;
        DataModelContainers->clear();
        if (m_profile)
            m_profile->setRid(CProfileDefaultData::sblbGSCRID);
        return;
    }
    m_dmAppropriate = true;
    CDataModel* model = m_dataModels && id >= 0 ? m_dataModels->getDataModel(static_cast<std::size_t>(id)) : nullptr;
    if (!model)
        return;
    // The model with id 2 takes the CAC RID and every other model the GSC one, the same RID that
    // is used without a model.
    if (m_profile)
        m_profile->setRid(model->id == 2 ? CProfileDefaultData::sblbCACRID : CProfileDefaultData::sblbGSCRID);
    // Without sorting, the rows keep the order of the model's objects and elements.
    DataModelContainers->setSortingEnabled(false);
    DataModelContainers->clear();
    for (std::size_t i = 0; i < model->objects.size(); ++i) {
        CGSCObject* object = model->getObject(i);
        // Hidden objects get no row, so the user cannot change them, but they stay in the model
        // with the checked state they have.
        if (!object || object->hidden)
            continue;
        auto* item = new CDataModelObjectItem(DataModelContainers, StdStringToQString(object->getName()), object);
        // Each element becomes a child row. The pointers returned by new need not be kept, because
        // the parent item owns its children.
        for (const auto& element : object->elements)
            new CDataModelObjectItem(item, StdStringToQString(element->getName()), element.get());
    }
    DataModelContainers->expandAll();
    for (int column = 0; column < DataModelContainers->columnCount(); ++column)
        DataModelContainers->resizeColumnToContents(column);
}

// Adjusts the number of chosen PKI containers by a change of state, not by a fresh count. Calls
// with equal states do nothing, which matters because a click on a row's text reaches the handler
// without changing the tick. The count does not go below zero.
void PersoWizard::CountPki(bool was, bool now)
{
    if (was == now)
        return;
    if (now)
        ++m_dmPkiCount;
    else if (m_dmPkiCount > 0)
        --m_dmPkiCount;
}

// Takes a tick from the tree into the data model. The tree has already changed the clicked row, so
// the handler only reads that state and spreads it: from an object down to its elements, or from
// an element up to its object. Setting ticks from code raises no itemClicked, so it does not call
// itself. A null item, as the space bar can deliver, fails the cast and is ignored.
void PersoWizard::onDataModelContainersClicked(QTreeWidgetItem* treeItem)
{
    auto* item = dynamic_cast<CDataModelObjectItem*>(treeItem);
    if (!item)
        return;
    if (CGSCObject* object = item->Object()) {
        // The old state is saved before it is overwritten, because CountPki needs both to see
        // whether anything changed.
        const bool was = object->checked;
        object->checked = item->IsOn();
        for (int i = 0; i < item->childCount(); ++i)
            if (auto* child = dynamic_cast<CDataModelObjectItem*>(item->child(i))) {
                child->SetOn(object->checked);
                if (child->Element())
                    child->Element()->checked = object->checked;
            }
        if (object->isPki())
            CountPki(was, object->checked);
    } else if (CGSCDataElement* element = item->Element()) {
        element->checked = item->IsOn();
        auto* parent = dynamic_cast<CDataModelObjectItem*>(item->parent());
        if (!parent || !parent->Object())
            return;
        // An object stays ticked as long as at least one of its elements is. With three tags,
        // unticking two leaves the object on; unticking the third turns it off and, for a PKI
        // object, lowers the count by one.
        bool any = false;
        for (int i = 0; i < parent->childCount(); ++i)
            any = any || parent->child(i)->checkState(0) == Qt::Checked;
        parent->SetOn(any);
        CGSCObject* object = parent->Object();
        const bool was = object->checked;
        object->checked = any;
        if (object->isPki())
            CountPki(was, any);
    }
}

// The PIN page.

void PersoWizard::Refused(int code, bool puk) { ShowErrMsgBox(m_advPolicy->PolicyErrorText(code, puk), mkCritical, this); }

// Offers the new maximum to the user policy; a result other than zero is a refusal code. The box
// then goes back to the length the policy holds, and that setValue calls this slot once more with
// the policy's own value.
void PersoWizard::onMaxPinChanged(int value)
{
    if (const int code = m_userPolicy->setMaxLength(value)) {
        Refused(code, false);
        MaxPinBox->setValue(m_userPolicy->maxLength);
    }
}

// Mirrors onMaxPinChanged for the minimum length.
void PersoWizard::onMinPinChanged(int value)
{
    if (const int code = m_userPolicy->setMinLength(value)) {
        Refused(code, false);
        MinPinBox->setValue(m_userPolicy->minLength);
    }
}

// Shared by the two allocation boxes, whose values apply to the PIN and, when the PUK is enabled,
// to the PUK as well. The member pointers name the setter to call and the policy field that
// belongs to it. Either both policies take the value or the box returns to the earlier one.
void PersoWizard::AllocationChanged(QSpinBox* box, int (CGSCPinPolicy::*setter)(int), std::uint8_t CGSCPinPolicy::*field,
                                    int value)
{
    // Read before the setter runs, since this is the value to return to after a refusal.
    const int remembered = m_userPolicy->*field;
    if (const int code = (m_userPolicy->*setter)(value)) {
        Refused(code, false);
        box->setValue(remembered);
        return; // a value the user policy refused is not offered to the PUK policy
    }
    if (!EnabledPUKCheckBox->isChecked())
        return;
    // By now the user policy has accepted the value, so a refusal by the PUK policy must undo that
    // too. Say both hold 8 and the box goes to 12: the PUK refuses, the box returns to 8, and its
    // signal offers 8 to both policies in a nested call. The field is then written directly, so
    // the user policy holds 8 however its setter answered.
    if (const int code = (m_pukPolicy->*setter)(value)) {
        Refused(code, true);
        box->setValue(remembered);
        m_userPolicy->*field = static_cast<std::uint8_t>(remembered);
    }
}

void PersoWizard::onMaxAllocPinChanged(int value)
{
    AllocationChanged(AllocPinLength, &CGSCPinPolicy::setAllocatedPinSize, &CGSCPinPolicy::allocatedPinSize, value);
}

void PersoWizard::onMaxAllocHistoryChanged(int value)
{
    AllocationChanged(AllocHistoryLength, &CGSCPinPolicy::setAllocatedHistorySize,
                      &CGSCPinPolicy::allocatedHistorySize, value);
}

// Reaches the user policy only; the PUK has its own number of attempts.
void PersoWizard::onMaxPinAttemptsChanged(int value) { m_userPolicy->setMaxAttempts(value); }

void PersoWizard::onMaxXAuthAttemptsChanged(int) {}

// Enforced protection needs at least one secure messaging session, so 0 is ruled out while the box
// is ticked. A value of 0 is raised to the maximum, 4, before the minimum changes; in the other
// order the spin box would clamp it to 1 and the test for 0 would never hold. A value of 2 stays
// 2. Unticking allows 0 again but keeps the current value.
void PersoWizard::oncheckBoxPinProtectionToggled(bool on)
{
    if (on) {
        if (spinBoxMaxConSecMsg->value() == 0)
            spinBoxMaxConSecMsg->setValue(spinBoxMaxConSecMsg->maximum());
        spinBoxMaxConSecMsg->setMinimum(1);
    } else {
        spinBoxMaxConSecMsg->setMinimum(0);
    }
}

// Enabling the PUK lets it change the PIN and copies the page's sizes into the PUK policy. While
// m_reading is set the copying is skipped, so that the page's values do not replace the PUK
// policy. Disabling only clears the permission and the button; the PUK policy keeps its values.
void PersoWizard::onEnablePUKToggeled(bool on)
{
    m_userPolicy->setAllowPinChangeWithPuk(on);
    AdvPUKPolicyButton->setEnabled(on);
    if (!on || m_reading)
        return;
    // The setters can refuse values, so the order counts. The limits first drop to 1, so the old
    // lengths and history no longer stand when the allocations are set. After that come the real
    // history, the allocated size, the maximum and at last the minimum, which must not be placed
    // ahead of its maximum.
    m_pukPolicy->setMinLength(1);
    m_pukPolicy->setMaxLength(1);
    m_pukPolicy->setMaxPinHistory(1);
    m_pukPolicy->setAllocatedHistorySize(AllocHistoryLength->value());
    m_pukPolicy->setMaxPinHistory(m_userPolicy->maxHistory);
    m_pukPolicy->setAllocatedPinSize(AllocPinLength->value());
    m_pukPolicy->setMaxLength(MaxPinBox->value());
    m_pukPolicy->setMinLength(MinPinBox->value());
}

// Edits a copy of the user policy in the dialog. When GetEditedPolicy returns false, neither the
// policy nor the page changes.
void PersoWizard::onAdvancedPINClicked()
{
    CGSCPinPolicy edited;
    m_advPolicy->Init(*m_userPolicy, 0);
    m_advPolicy->Execute();
    if (!m_advPolicy->GetEditedPolicy(edited))
        return;
    *m_userPolicy = edited;
    // The policy already holds the edited values, so the slots started by these calls offer it
    // what it has. The allocated length is also passed to the PUK policy when the PUK is enabled.
    MaxPinBox->setValue(edited.maxLength);
    MinPinBox->setValue(edited.minLength);
    AllocPinLength->setValue(edited.allocatedPinSize);
    MaxPinAttempts->setValue(edited.maxAttempts);
    // The check box comes last because ticking it makes onEnablePUKToggeled copy the boxes into
    // the PUK policy, and by now they show the edited values.
    if (EnabledPUKCheckBox->isChecked() != edited.changeWithPuk)
        EnabledPUKCheckBox->setChecked(edited.changeWithPuk);
}

// Works like the advanced PIN dialog on the PUK policy, but copies nothing back to the page, whose
// boxes show the user policy.
void PersoWizard::onAdvancedPUKClicked()
{
    CGSCPinPolicy edited;
    m_advPolicy->Init(*m_pukPolicy, 1);
    m_advPolicy->Execute();
    if (m_advPolicy->GetEditedPolicy(edited))
        *m_pukPolicy = edited;
}

// Unticking brings back 3 attempts, not the number entered before: a 7 is lost once the box has
// been ticked.
void PersoWizard::onUnlimitedXAuthToggled(bool on)
{
    MaxXAuthAttempts->setEnabled(!on);
    MaxXAuthAttempts->setValue(on ? 255 : 3);
}

// The application's help key is tested ahead of the wizard's own handling, and an event it takes
// goes no further.
bool PersoWizard::event(QEvent* event)
{
    if (CMyApp::HelpKey(event))
        return true;
    return QWizard::event(event);
}
