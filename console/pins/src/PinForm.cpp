/*
 * Builds the PIN and PUK page and carries out its card operations. KSV_PIN_Form creates the
 * widgets and connects them to slots that are empty in that class; ImplKSV_PIN_Form overrides the
 * slots with the real work. Changing and unblocking go through m_card, which SetCard binds, while
 * setting a PIN or PUK and editing policies go through m_engine, which EnsureGscInit creates on
 * first need from the program's smart card and the selected keys. ClearCard drops the keys, the
 * typed text, the engine and the card together, so nothing carries over to the next card. Whether
 * the card supports the engine is held in g_gscResult for the whole program.
 */
#include "PinForm.h"

#include "AdvPinPolicy.h"
#include "Helpers.h"
#include "KeySets.h"
#include "MyApp.h"
#include "PinPolicyDlg.h"
#include "PinWidgets.h"

#include "gscinit/CardProfile.h"
#include "gscinit/KsmGscInit.h"
#include "gscp/GscCard.h"
#include "pkv/pkv.h"
#include "qtapp/Secret.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

using gscinit::CGSCPinPolicy;
using gscinit::CKsmGscInit;
using gscinit::CProfileDefaultData;

namespace {

// The references the engine calls take. SetPin, GetPolicy and SetPolicyOnCard must use the same
// pair, or a policy would be read from one secret and written to the other. The policy text from
// m_card uses other numbers, see GetPolicyDescription.
constexpr std::uint8_t kPinReference = 0x00;
constexpr std::uint8_t kPukReference = 0x10;

// The result of the last GSC-IS card test, for the whole program.
bool g_gscResult = false;

// The Settings names of the groups, in the order of KSV_PIN_Form::Group.
const char* const kGroupValues[KSV_PIN_Form::kGroupCount] = {
    "ChgPinBtnGrp", "SetPinBtnGrp", "UnblockBtnGrp", "ChgPINPolicyBtnGrp",
    "ChgPUKBtnGrp", "SetPUKBtnGrp", "ChgPUKPolicyBtnGrp", "HelpDeskUnblockBtnGrp",
};

using qtapp::Latin1Secret;
using qtapp::Wipe;

QString Described(const scu::Exception& error) { return AnsiToQString(error.DescriptionA()); }

// Gives the card's own refusal inside an error, or null when the error came from elsewhere. The
// result points into the caught exception, so use it only inside the catch block.
const iop::CSmartCard::Exception* CardRefusal(const scu::Exception& error)
{
    return error.Facility() == scu::Exception::fcSmartCard ? dynamic_cast<const iop::CSmartCard::Exception*>(&error)
                                                           : nullptr;
}

// The parent owns the field, so nothing here is deleted by hand. The object name equals the
// member's name.
qtapp::SecretLineEdit* SecretField(QWidget* parent, const char* name)
{
    auto* field = new qtapp::SecretLineEdit(parent);
    field->setObjectName(name);
    // Typing stops at 63 characters in every field made here, for PINs and PUKs alike.
    field->setMaxLength(63);
    return field;
}

QGroupBox* MakeGroup(QWidget* parent, const char* name)
{
    auto* group = new QGroupBox(parent);
    group->setObjectName(name);
    return group;
}

// Labels and fields in rows, then the buttons.
void FieldRows(QGroupBox* group, std::initializer_list<std::pair<QLabel*, QLineEdit*>> rows,
               std::initializer_list<QWidget*> below)
{
    // A layout constructed with the group installs itself there and is owned by it. One row
    // counter runs through both lists: three fields take rows 0 to 2, and the two widgets below
    // them take rows 3 and 4 across both columns.
    auto* layout = new QGridLayout(group);
    int row = 0;
    for (const auto& [label, field] : rows) {
        layout->addWidget(label, row, 0);
        // The row advances only here, after label and field have both been placed on it.
        layout->addWidget(field, row++, 1);
    }
    for (QWidget* widget : below)
        layout->addWidget(widget, row++, 0, 1, 2);
}


} // namespace

// Builds the whole page once: widgets, layouts, connections, then texts. The object is still only
// a KSV_PIN_Form while this runs, so overrides cannot be reached; what needs them waits for the
// constructor of ImplKSV_PIN_Form.
KSV_PIN_Form::KSV_PIN_Form(QWidget* parent, const char* name, bool modal, Qt::WindowFlags flags)
    : QDialog(parent, flags)
{
    // QDialog makes itself a window of its own when the flags name no window type. With a parent
    // and no such type, this turns it back into a plain child widget.
    if (parent && !(flags & Qt::WindowType_Mask))
        setWindowFlags(Qt::Widget); // a page inside the main window
    setObjectName(name ? name : "KSV_PIN_Form");
    setModal(modal);

    PinTabWidget = new QTabWidget(this);
    PinTabWidget->setObjectName("PinTabWidget");
    PinTabWidget->setTabPosition(QTabWidget::South);
    PinTabWidget->setTabShape(QTabWidget::Rounded);
    UserPinTab = new QWidget;
    UserPinTab->setObjectName("UserPinTab");
    PUKTab = new QWidget;
    PUKTab->setObjectName("PUKTab");
    // The tabs get their titles in languageChange, so that a change of language can set them
    // again.
    PinTabWidget->addTab(UserPinTab, QString());
    PinTabWidget->addTab(PUKTab, QString());

    ChgPinBtnGrp = MakeGroup(UserPinTab, "ChgPinBtnGrp");
    PinForm_UsrOldPinTextLabel_2_2 = Label(ChgPinBtnGrp, "PinForm_UsrOldPinTextLabel_2_2");
    PinForm_UserNewPinTextLabel_3_3 = Label(ChgPinBtnGrp, "PinForm_UserNewPinTextLabel_3_3");
    PinForm_UsrConfirmTextLabel_2_2 = Label(ChgPinBtnGrp, "PinForm_UsrConfirmTextLabel_2_2");
    ChgPinOldPinLineEdit = SecretField(ChgPinBtnGrp, "ChgPinOldPinLineEdit");
    ChgPinNewPinLineEdit = SecretField(ChgPinBtnGrp, "ChgPinNewPinLineEdit");
    ChgPinConfirmPinLineEdit = SecretField(ChgPinBtnGrp, "ChgPinConfirmPinLineEdit");
    ChangePinBtn = Button(ChgPinBtnGrp, "ChangePinBtn");
    ChgPinPINPolicyBtn = Button(ChgPinBtnGrp, "ChgPinPINPolicyBtn");
    FieldRows(ChgPinBtnGrp,
              {{PinForm_UsrOldPinTextLabel_2_2, ChgPinOldPinLineEdit},
               {PinForm_UserNewPinTextLabel_3_3, ChgPinNewPinLineEdit},
               {PinForm_UsrConfirmTextLabel_2_2, ChgPinConfirmPinLineEdit}},
              {ChangePinBtn, ChgPinPINPolicyBtn});

    // The settings know this group as "UnblockBtnGrp", not by its object name; kGroupValues holds
    // the settings name.
    Unblock_BUTTON_GROUP = MakeGroup(UserPinTab, "Unblock_BUTTON_GROUP");
    PinForm_UsrOldPinTextLabel_4_2 = Label(Unblock_BUTTON_GROUP, "PinForm_UsrOldPinTextLabel_4_2");
    PinForm_UserNewPinTextLabel_3_2_2 = Label(Unblock_BUTTON_GROUP, "PinForm_UserNewPinTextLabel_3_2_2");
    PinForm_UsrConfirmTextLabel_4_2 = Label(Unblock_BUTTON_GROUP, "PinForm_UsrConfirmTextLabel_4_2");
    UnblkCardPUKLineEdit = SecretField(Unblock_BUTTON_GROUP, "UnblkCardPUKLineEdit");
    UnblkCardNewPinLineEdit = SecretField(Unblock_BUTTON_GROUP, "UnblkCardNewPinLineEdit");
    UnblkCardConfirmPinLineEdit = SecretField(Unblock_BUTTON_GROUP, "UnblkCardConfirmPinLineEdit");
    UnblkCardPinBtn = Button(Unblock_BUTTON_GROUP, "UnblkCardPinBtn");
    UnblkCardPinPolicyBtn = Button(Unblock_BUTTON_GROUP, "UnblkCardPinPolicyBtn");
    FieldRows(Unblock_BUTTON_GROUP,
              {{PinForm_UsrOldPinTextLabel_4_2, UnblkCardPUKLineEdit},
               {PinForm_UserNewPinTextLabel_3_2_2, UnblkCardNewPinLineEdit},
               {PinForm_UsrConfirmTextLabel_4_2, UnblkCardConfirmPinLineEdit}},
              {UnblkCardPinBtn, UnblkCardPinPolicyBtn});

    SetPinBtnGrp = MakeGroup(UserPinTab, "SetPinBtnGrp");
    PinForm_UsrOldPinTextLabel_2 = Label(SetPinBtnGrp, "PinForm_UsrOldPinTextLabel_2");
    PinForm_UsrConfirmTextLabel_2 = Label(SetPinBtnGrp, "PinForm_UsrConfirmTextLabel_2");
    SetPinNewLineEdit = SecretField(SetPinBtnGrp, "SetPinNewLineEdit");
    SetPinConfirmLineEdit = SecretField(SetPinBtnGrp, "SetPinConfirmLineEdit");
    SetPinSelectKeysBtn = Button(SetPinBtnGrp, "SetPinSelectKeysBtn");
    SetPinBtn = Button(SetPinBtnGrp, "SetPinBtn");
    SetPinInitialPinCheckBox = new QCheckBox(SetPinBtnGrp);
    SetPinInitialPinCheckBox->setObjectName("SetPinInitialPinCheckBox");
    SetPinPinPolicyBtn = Button(SetPinBtnGrp, "SetPinPinPolicyBtn");
    FieldRows(SetPinBtnGrp,
              {{PinForm_UsrOldPinTextLabel_2, SetPinNewLineEdit}, {PinForm_UsrConfirmTextLabel_2, SetPinConfirmLineEdit}},
              {SetPinSelectKeysBtn, SetPinBtn, SetPinInitialPinCheckBox, SetPinPinPolicyBtn});

    ChgPINPolicyBtnGrp = MakeGroup(UserPinTab, "ChgPINPolicyBtnGrp");
    ChgPinPolicySelectKeysBtn = Button(ChgPINPolicyBtnGrp, "ChgPinPolicySelectKeysBtn");
    ChangePinPolicyBtn = Button(ChgPINPolicyBtnGrp, "ChangePinPolicyBtn");
    // With no field rows, the two buttons start at row 0.
    FieldRows(ChgPINPolicyBtnGrp, {}, {ChgPinPolicySelectKeysBtn, ChangePinPolicyBtn});

    HelpDeskUnblockBtnGrp = MakeGroup(UserPinTab, "HelpDeskUnblockBtnGrp");
    BuildHelpDeskGroup();

    auto* userColumns = new QHBoxLayout;
    auto* left = new QVBoxLayout;
    left->addWidget(ChgPinBtnGrp);
    left->addWidget(Unblock_BUTTON_GROUP);
    left->addStretch();
    auto* right = new QVBoxLayout;
    right->addWidget(SetPinBtnGrp);
    right->addWidget(ChgPINPolicyBtnGrp);
    right->addStretch();
    userColumns->addLayout(left);
    userColumns->addLayout(right);
    auto* userLayout = new QVBoxLayout(UserPinTab);
    userLayout->addLayout(userColumns);
    userLayout->addWidget(HelpDeskUnblockBtnGrp);

    ChgPUKBtnGrp = MakeGroup(PUKTab, "ChgPUKBtnGrp");
    PinForm_UsrOldPinTextLabel_3_2 = Label(ChgPUKBtnGrp, "PinForm_UsrOldPinTextLabel_3_2");
    PinForm_UserNewPinTextLabel_2_2 = Label(ChgPUKBtnGrp, "PinForm_UserNewPinTextLabel_2_2");
    PinForm_UsrConfirmTextLabel_3_2 = Label(ChgPUKBtnGrp, "PinForm_UsrConfirmTextLabel_3_2");
    ChgPUKOldPUKLineEdit = SecretField(ChgPUKBtnGrp, "ChgPUKOldPUKLineEdit");
    ChgPUKNewPUKLineEdit = SecretField(ChgPUKBtnGrp, "ChgPUKNewPUKLineEdit");
    ChgPUKConfirmPUKLineEdit = SecretField(ChgPUKBtnGrp, "ChgPUKConfirmPUKLineEdit");
    ChgPUKBtn = Button(ChgPUKBtnGrp, "ChgPUKBtn");
    ChgPUKPUKPolicyBtn = Button(ChgPUKBtnGrp, "ChgPUKPUKPolicyBtn");
    FieldRows(ChgPUKBtnGrp,
              {{PinForm_UsrOldPinTextLabel_3_2, ChgPUKOldPUKLineEdit},
               {PinForm_UserNewPinTextLabel_2_2, ChgPUKNewPUKLineEdit},
               {PinForm_UsrConfirmTextLabel_3_2, ChgPUKConfirmPUKLineEdit}},
              {ChgPUKBtn, ChgPUKPUKPolicyBtn});

    SetPUKBtnGrp = MakeGroup(PUKTab, "SetPUKBtnGrp");
    PinForm_UsrOldPinTextLabel_2_3 = Label(SetPUKBtnGrp, "PinForm_UsrOldPinTextLabel_2_3");
    PinForm_UsrConfirmTextLabel_2_3 = Label(SetPUKBtnGrp, "PinForm_UsrConfirmTextLabel_2_3");
    SetPUKNewLineEdit = SecretField(SetPUKBtnGrp, "SetPUKNewLineEdit");
    SetPUKConfirmLineEdit = SecretField(SetPUKBtnGrp, "SetPUKConfirmLineEdit");
    SetPUKSelectKeysBtn = Button(SetPUKBtnGrp, "SetPUKSelectKeysBtn");
    SetPUKBtn = Button(SetPUKBtnGrp, "SetPUKBtn");
    SetPUKPUKPolicyBtn = Button(SetPUKBtnGrp, "SetPUKPUKPolicyBtn");
    FieldRows(SetPUKBtnGrp,
              {{PinForm_UsrOldPinTextLabel_2_3, SetPUKNewLineEdit}, {PinForm_UsrConfirmTextLabel_2_3, SetPUKConfirmLineEdit}},
              {SetPUKSelectKeysBtn, SetPUKBtn, SetPUKPUKPolicyBtn});

    ChgPUKPolicyBtnGrp = MakeGroup(PUKTab, "ChgPUKPolicyBtnGrp");
    ChgPUKSelectKeysBtn = Button(ChgPUKPolicyBtnGrp, "ChgPUKSelectKeysBtn");
    ChangePUKPolicyBtn = Button(ChgPUKPolicyBtnGrp, "ChangePUKPolicyBtn");
    FieldRows(ChgPUKPolicyBtnGrp, {}, {ChgPUKSelectKeysBtn, ChangePUKPolicyBtn});

    auto* pukRow = new QHBoxLayout;
    pukRow->addWidget(ChgPUKBtnGrp);
    pukRow->addWidget(SetPUKBtnGrp);
    auto* pukLayout = new QVBoxLayout(PUKTab);
    pukLayout->addLayout(pukRow);
    pukLayout->addWidget(ChgPUKPolicyBtnGrp);
    pukLayout->addStretch();

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(PinTabWidget);

    // An edit in any field of a group runs the same check again, as the button depends on all of
    // the group's fields together.
    for (QLineEdit* field : {ChgPinOldPinLineEdit, ChgPinNewPinLineEdit, ChgPinConfirmPinLineEdit})
        connect(field, &QLineEdit::textChanged, this, &KSV_PIN_Form::onChgPinTextChanged);
    for (QLineEdit* field : {UnblkCardPUKLineEdit, UnblkCardNewPinLineEdit, UnblkCardConfirmPinLineEdit})
        connect(field, &QLineEdit::textChanged, this, &KSV_PIN_Form::onUnblkCardTextChanged);
    for (QLineEdit* field : {SetPinNewLineEdit, SetPinConfirmLineEdit})
        connect(field, &QLineEdit::textChanged, this, &KSV_PIN_Form::onSetPinTextChanged);
    for (QLineEdit* field : {ChgPUKOldPUKLineEdit, ChgPUKNewPUKLineEdit, ChgPUKConfirmPUKLineEdit})
        connect(field, &QLineEdit::textChanged, this, &KSV_PIN_Form::onChgPUKTextChanged);
    for (QLineEdit* field : {SetPUKNewLineEdit, SetPUKConfirmLineEdit})
        connect(field, &QLineEdit::textChanged, this, &KSV_PIN_Form::onSetPUKTextChanged);
    // The slot is stored as a pointer to a KSV_PIN_Form method but called through this at click
    // time, so the override in ImplKSV_PIN_Form runs. The lambda also drops the bool that clicked
    // passes.
    auto clicked = [this](QPushButton* button, void (KSV_PIN_Form::*slot)()) {
        connect(button, &QPushButton::clicked, this, [this, slot] { (this->*slot)(); });
    };
    clicked(ChangePinBtn, &KSV_PIN_Form::onChgPinBtnClicked);
    clicked(ChgPinPINPolicyBtn, &KSV_PIN_Form::onChgPinPINPolicyBtnClicked);
    clicked(UnblkCardPinBtn, &KSV_PIN_Form::onUnblkCardUnblkBtnClicked);
    clicked(UnblkCardPinPolicyBtn, &KSV_PIN_Form::onUnblkCardPinPolicyBtnClicked);
    // The four Select Keys buttons share this slot, because one set of keys serves PIN and PUK,
    // setting and policies.
    clicked(SetPinSelectKeysBtn, &KSV_PIN_Form::selectKeys);
    clicked(SetPinBtn, &KSV_PIN_Form::onSetPinSetBtnClicked);
    clicked(SetPinPinPolicyBtn, &KSV_PIN_Form::onSetPinPINPolicyBtnClicked);
    clicked(ChgPinPolicySelectKeysBtn, &KSV_PIN_Form::selectKeys);
    clicked(ChangePinPolicyBtn, &KSV_PIN_Form::onChangePinPolicyBtnClicked);
    clicked(ChgPUKBtn, &KSV_PIN_Form::onChgPUKChangeBtnClicked);
    clicked(ChgPUKPUKPolicyBtn, &KSV_PIN_Form::onChgPUKPUKPolicyBtnClicked);
    clicked(SetPUKSelectKeysBtn, &KSV_PIN_Form::selectKeys);
    clicked(SetPUKBtn, &KSV_PIN_Form::onSetPUKSetBtnClicked);
    clicked(SetPUKPUKPolicyBtn, &KSV_PIN_Form::onSetPUKPUKPolicyBtnClicked);
    clicked(ChgPUKSelectKeysBtn, &KSV_PIN_Form::selectKeys);
    clicked(ChangePUKPolicyBtn, &KSV_PIN_Form::onChangePUKPolicyBtnClicked);
    connect(SetPinInitialPinCheckBox, &QCheckBox::toggled, this, &KSV_PIN_Form::onSetPinInitialPinCheckBoxToggled);
    // Connected after both addTab calls, so the first tab becoming current does not count as a
    // change by the user.
    connect(PinTabWidget, &QTabWidget::currentChanged, this,
            [this](int index) { selectedTabChanged(PinTabWidget->widget(index)); });
    // The texts come last, when every widget they go to exists. The qualified name makes plain
    // that this class's version runs.
    KSV_PIN_Form::languageChange();
}

// The viewer is created without a parent, so Qt does not delete it with the form. It may never
// have been created, and delete on null does nothing.
KSV_PIN_Form::~KSV_PIN_Form() { delete m_policyViewer; }

// Creates the viewer at the first policy text and reuses it after that, so callers must set text,
// label and title each time before showing it.
PINPolicy* ImplKSV_PIN_Form::PolicyViewer()
{
    if (!m_policyViewer)
        m_policyViewer = new PINPolicy(nullptr, nullptr, true);
    return m_policyViewer;
}

// Sets every visible text of the page and can run again at any time. It changes no state other
// than texts, shortcuts and tooltips.
void KSV_PIN_Form::languageChange()
{
    setWindowTitle(tr("KSV PIN Form"));
    PinTabWidget->setTabText(PinTabWidget->indexOf(UserPinTab), tr("User PIN"));
    PinTabWidget->setTabText(PinTabWidget->indexOf(PUKTab), tr("PUK"));
    // The text must be set before the shortcut: setText derives a shortcut from the & in the text
    // and would replace one set earlier. "Change &PIN" first gives Alt+P, then the translated
    // accelerator takes over.
    auto button = [](QPushButton* b, const QString& text, const QString& accel) {
        b->setText(text);
        // With an empty accelerator the button keeps whatever shortcut its text gives, and its
        // tooltip is left alone.
        if (!accel.isEmpty()) {
            b->setShortcut(QKeySequence(accel));
            b->setToolTip(accel);
        }
    };
    ChgPinBtnGrp->setTitle(tr("Change User PIN"));
    PinForm_UsrOldPinTextLabel_2_2->setText(tr("Old PIN:"));
    PinForm_UserNewPinTextLabel_3_3->setText(tr("New PIN:"));
    PinForm_UsrConfirmTextLabel_2_2->setText(tr("Confirm PIN:"));
    button(ChangePinBtn, tr("Change &PIN"), tr("Alt+P"));
    button(ChgPinPINPolicyBtn, tr("PIN P&olicy ..."), tr("Alt+O"));
    Unblock_BUTTON_GROUP->setTitle(tr("Unblock Card with PUK"));
    PinForm_UsrOldPinTextLabel_4_2->setText(tr("PUK:"));
    PinForm_UserNewPinTextLabel_3_2_2->setText(tr("New PIN:"));
    PinForm_UsrConfirmTextLabel_4_2->setText(tr("Confirm PIN:"));
    button(UnblkCardPinBtn, tr("&Unblock PIN"), tr("Alt+U"));
    button(UnblkCardPinPolicyBtn, tr("PI&N Po&licy ..."), tr("Alt+N"));
    SetPinBtnGrp->setTitle(tr("Set User PIN"));
    PinForm_UsrOldPinTextLabel_2->setText(tr("New PIN:"));
    PinForm_UsrConfirmTextLabel_2->setText(tr("Confirm PIN:"));
    button(SetPinSelectKeysBtn, tr("&Select Keys ..."), tr("Alt+S"));
    button(SetPinBtn, tr("S&et PIN"), tr("Alt+E"));
    SetPinInitialPinCheckBox->setText(tr("Initial PIN"));
    button(SetPinPinPolicyBtn, tr("PIN Polic&y..."), tr("Alt+Y"));
    ChgPINPolicyBtnGrp->setTitle(tr("Change PIN Policy"));
    // No shortcut here, as Alt+S already belongs to the other Select Keys button of this tab.
    button(ChgPinPolicySelectKeysBtn, tr("Select Keys ..."), QString());
    button(ChangePinPolicyBtn, tr("C&hange PIN Policy..."), tr("Alt+H"));
    HelpDeskUnblockBtnGrp->setTitle(tr("Help Desk  Unblock"));
    HelpDeskLanguageChange();
    ChgPUKBtnGrp->setTitle(tr("Change PUK"));
    PinForm_UsrOldPinTextLabel_3_2->setText(tr("Old PUK:"));
    PinForm_UserNewPinTextLabel_2_2->setText(tr("New PUK:"));
    PinForm_UsrConfirmTextLabel_3_2->setText(tr("Confirm PUK:"));
    // The shortcuts on this tab repeat those of the User PIN tab, such as Alt+P. The two pages are
    // never visible together, and Qt fires a shortcut only for a visible widget, so they do not
    // clash.
    button(ChgPUKBtn, tr("Change &PUK"), tr("Alt+P"));
    button(ChgPUKPUKPolicyBtn, tr("PUK P&olicy ..."), tr("Alt+O"));
    SetPUKBtnGrp->setTitle(tr("Set PUK"));
    PinForm_UsrOldPinTextLabel_2_3->setText(tr("New PUK:"));
    PinForm_UsrConfirmTextLabel_2_3->setText(tr("Confirm PUK:"));
    button(SetPUKSelectKeysBtn, tr("&Select Keys ..."), tr("Alt+S"));
    button(SetPUKBtn, tr("S&et PUK"), tr("Alt+E"));
    button(SetPUKPUKPolicyBtn, tr("PUK Polic&y..."), tr("Alt+Y"));
    ChgPUKPolicyBtnGrp->setTitle(tr("Change PUK Policy"));
    button(ChgPUKSelectKeysBtn, tr("Select Keys..."), QString());
    button(ChangePUKPolicyBtn, tr("C&hange PUK Policy..."), tr("Alt+H"));
}

// Maps a Group index to its box. The order must match the enum and kGroupValues: index 2 is
// "UnblockBtnGrp" there and Unblock_BUTTON_GROUP here. An index out of range gives null.
QGroupBox* KSV_PIN_Form::ButtonGroup(int group) const
{
    QGroupBox* const groups[kGroupCount] = {ChgPinBtnGrp, SetPinBtnGrp,  Unblock_BUTTON_GROUP, ChgPINPolicyBtnGrp,
                                            ChgPUKBtnGrp, SetPUKBtnGrp, ChgPUKPolicyBtnGrp,  HelpDeskUnblockBtnGrp};
    return group >= 0 && group < kGroupCount ? groups[group] : nullptr;
}

// Escape makes a QDialog call reject, which would hide the page inside the main window. The empty
// override keeps it on screen.
void KSV_PIN_Form::reject() {}

// The form's own versions do nothing.
void KSV_PIN_Form::SetCard(pkv::CCard*, bool) {}
void KSV_PIN_Form::InitPage() {}
void KSV_PIN_Form::ApplyButtonGroupSettings() {}
bool KSV_PIN_Form::IsInitialized() { return false; }
void KSV_PIN_Form::UpdateSetPinButtons() {}
void KSV_PIN_Form::ClearCard() {}
void KSV_PIN_Form::UpdateChangePinPolicyButton() {}
void KSV_PIN_Form::UpdateSetPukButtons() {}
void KSV_PIN_Form::UpdateChangePukPolicyButton() {}
void KSV_PIN_Form::ClearKeys() {}
bool KSV_PIN_Form::ReadPolicyFromCard(CGSCPinPolicy&, int) { return false; }
void KSV_PIN_Form::ChangePolicy(int) {}
void KSV_PIN_Form::ClearPolicyDescription() {}
bool KSV_PIN_Form::IsHelpDeskInProgress() { return false; }
// True means the caller may go on: without a running help-desk unblock there is nothing to give
// up.
bool KSV_PIN_Form::ConfirmHelpDeskAbort(bool) { return true; }
void KSV_PIN_Form::onChgPinTextChanged() {}
void KSV_PIN_Form::onChgPinBtnClicked() {}
void KSV_PIN_Form::onChgPinPINPolicyBtnClicked() {}
void KSV_PIN_Form::onUnblkCardTextChanged() {}
void KSV_PIN_Form::onUnblkCardUnblkBtnClicked() {}
void KSV_PIN_Form::onUnblkCardPinPolicyBtnClicked() {}
void KSV_PIN_Form::onSetPinTextChanged() {}
void KSV_PIN_Form::onSetPinSetBtnClicked() {}
void KSV_PIN_Form::onSetPinPINPolicyBtnClicked() {}
void KSV_PIN_Form::onSetPinInitialPinCheckBoxToggled(bool) {}
void KSV_PIN_Form::onChgPUKTextChanged() {}
void KSV_PIN_Form::onChgPUKChangeBtnClicked() {}
void KSV_PIN_Form::onChgPUKPUKPolicyBtnClicked() {}
void KSV_PIN_Form::onSetPUKTextChanged() {}
void KSV_PIN_Form::onSetPUKSetBtnClicked() {}
void KSV_PIN_Form::onSetPUKPUKPolicyBtnClicked() {}
void KSV_PIN_Form::onChangePUKPolicyBtnClicked() {}
void KSV_PIN_Form::onSetPUKInitialPUKToggled(bool) {}
void KSV_PIN_Form::selectKeys() {}
void KSV_PIN_Form::selectDefaultKeys(bool) {}
void KSV_PIN_Form::showReadOnlyPolicy(int) {}
void KSV_PIN_Form::onUnblockClicked() {}
void KSV_PIN_Form::onUnblockOKBtnClicked() {}
void KSV_PIN_Form::onUnblockCancelBtnClicked() {}
void KSV_PIN_Form::onUnblockResponseLineEditTextChanged() {}
void KSV_PIN_Form::onUnblockConfirmNewPINTextChanged() {}
void KSV_PIN_Form::onChangePinPolicyBtnClicked() {}
void KSV_PIN_Form::OnUnblockLocationComboClicked() {}
void KSV_PIN_Form::selectedTabChanged(QWidget*) {}
bool KSV_PIN_Form::EnsureGscInit() { return false; }
bool KSV_PIN_Form::SetPinOrPuk(bool) { return false; }
bool KSV_PIN_Form::IsGscCard() { return false; }
bool KSV_PIN_Form::GetPolicyDescription(QString&, int) { return false; }
void KSV_PIN_Form::ShowPolicyText(const QString&, int) {}
void KSV_PIN_Form::ResetHelpDesk(bool) {}
void KSV_PIN_Form::SetUpHelpDesk() {}
int KSV_PIN_Form::CheckResponseGroup(int, int, const QString&) { return 4; }

ImplKSV_PIN_Form::ImplKSV_PIN_Form(QWidget* parent, const char* name, bool modal, Qt::WindowFlags flags)
    : KSV_PIN_Form(parent, name, modal, flags)
{
    // Called here because the base constructor cannot reach this class's overrides. By now all the
    // widgets exist.
    ImplKSV_PIN_Form::InitPage();
}

ImplKSV_PIN_Form::~ImplKSV_PIN_Form() = default;

// Resets only the value shared by the program. The form keeps its own m_gscTested, and ClearCard
// is what makes it test again.
void ImplKSV_PIN_Form::ForgetGscResult() { g_gscResult = false; }

// A refusal by the card is turned into text from its status; any other error speaks with its own
// description.
QString ImplKSV_PIN_Form::ChangeErrorText(const scu::Exception& error)
{
    if (const iop::CSmartCard::Exception* refusal = CardRefusal(error))
        return CardStatusText(*refusal);
    return Described(error);
}

// Button states.

void ImplKSV_PIN_Form::onChgPinTextChanged()
{
    // The confirm field needs no length test, since it must equal a new PIN that is not empty. Old
    // "1234", new "5678", confirm "567" keeps the button off; the last digit turns it on. A
    // missing card is caught at the click, not here.
    ChangePinBtn->setEnabled(ChgPinOldPinLineEdit->Length() > 0 && ChgPinNewPinLineEdit->Length() > 0 &&
                             ChgPinNewPinLineEdit->Secret() == ChgPinConfirmPinLineEdit->Secret());
}

void ImplKSV_PIN_Form::onUnblkCardTextChanged()
{
    // The PUK takes the place of the old PIN; otherwise the rule is the same as for a change.
    UnblkCardPinBtn->setEnabled(UnblkCardPUKLineEdit->Length() > 0 && UnblkCardNewPinLineEdit->Length() > 0 &&
                                UnblkCardNewPinLineEdit->Secret() == UnblkCardConfirmPinLineEdit->Secret());
}

void ImplKSV_PIN_Form::onChgPUKTextChanged()
{
    ChgPUKBtn->setEnabled(ChgPUKOldPUKLineEdit->Length() > 0 && ChgPUKNewPUKLineEdit->Length() > 0 &&
                          ChgPUKNewPUKLineEdit->Secret() == ChgPUKConfirmPUKLineEdit->Secret());
}

void ImplKSV_PIN_Form::UpdateSetPinButtons()
{
    // Only the two fields count here. Keys are not required for this button, unlike for the policy
    // buttons below.
    SetPinBtn->setEnabled(SetPinNewLineEdit->Length() > 0 && SetPinNewLineEdit->Secret() == SetPinConfirmLineEdit->Secret());
    SetPinPinPolicyBtn->setEnabled(true);
}

void ImplKSV_PIN_Form::UpdateSetPukButtons()
{
    SetPUKBtn->setEnabled(SetPUKNewLineEdit->Length() > 0 && SetPUKNewLineEdit->Secret() == SetPUKConfirmLineEdit->Secret());
    SetPUKPUKPolicyBtn->setEnabled(true);
}

void ImplKSV_PIN_Form::UpdateChangePinPolicyButton()
{
    // Only the presence of all three keys is tested, not their length. EnsureGscInit checks the
    // length when it hands them to the engine.
    ChangePinPolicyBtn->setEnabled(!m_authKey.isEmpty() && !m_macKey.isEmpty() && !m_kek.isEmpty());
}

void ImplKSV_PIN_Form::UpdateChangePukPolicyButton()
{
    ChangePUKPolicyBtn->setEnabled(!m_authKey.isEmpty() && !m_macKey.isEmpty() && !m_kek.isEmpty());
}

// To be called after any change to the keys. The set buttons are worked out again from their
// fields as well, so all four end up consistent.
void ImplKSV_PIN_Form::UpdateAllKeyButtons()
{
    UpdateSetPinButtons();
    UpdateSetPukButtons();
    UpdateChangePinPolicyButton();
    UpdateChangePukPolicyButton();
}

// Change, unblock, set.

void ImplKSV_PIN_Form::ChangeSecret(qtapp::SecretLineEdit* oldField, qtapp::SecretLineEdit* newField,
                                    qtapp::SecretLineEdit* confirmField, bool pin)
{
    {
        // The wait cursor lasts to the end of this block, message boxes included.
        CWaitCursor wait;
        QString oldText = oldField->Text(), newText = newField->Text(), confirm = confirmField->Text();
        // The button is enabled only for equal entries; this second check keeps a wrong
        // confirmation from the card however the method is reached.
        if (newText != confirm) {
            ShowErrMsgBox(tr("New and confirm PINs are not the same."), mkInformation, this);
        } else {
            try {
                // Converted inside the try, so an scu::Exception from the conversion ends in the
                // same message box as a refusal by the card.
                const scu::SecureBytes oldSecret = Latin1Secret(oldText), newSecret = Latin1Secret(newText);
                if (pin)
                    m_card->ChangeCHV(oldSecret, newSecret);
                else
                    m_card->ChangeUnblock(oldSecret, newSecret);
                ShowErrMsgBox(pin ? tr("PIN changed successfully.") : tr("PUK changed sucessfully."), mkNone, this);
            } catch (const scu::Exception& error) {
                ShowErrMsgBox(ChangeErrorText(error), mkCritical, this);
            }
        }
        // Reached after a mismatch, a success and a caught card error alike. An early return added
        // above would leave the plain text copies in memory.
        Wipe(oldText);
        Wipe(newText);
        Wipe(confirm);
        // Clearing fires textChanged, and that turns the button off again until all three fields
        // are filled.
        for (qtapp::SecretLineEdit* field : {oldField, newField, confirmField})
            field->clear();
        oldField->setFocus();
    }
}

void ImplKSV_PIN_Form::onChgPinBtnClicked()
{
    // The card is tested first, so the user is not asked about the help-desk unblock when nothing
    // could be done anyway. A refusal leaves the fields as they are.
    if (!m_card || !ConfirmHelpDeskAbort(true))
        return;
    ChangeSecret(ChgPinOldPinLineEdit, ChgPinNewPinLineEdit, ChgPinConfirmPinLineEdit, true);
}

void ImplKSV_PIN_Form::onChgPUKChangeBtnClicked()
{
    // Changing the PUK does not ask about a running help-desk unblock, while the slots that
    // change, unblock or set the PIN do.
    if (!m_card)
        return;
    ChangeSecret(ChgPUKOldPUKLineEdit, ChgPUKNewPUKLineEdit, ChgPUKConfirmPUKLineEdit, false);
}

void ImplKSV_PIN_Form::onUnblkCardUnblkBtnClicked()
{
    // A slot connected directly to this signal can bind a card before emit returns. That is why
    // m_card is tested again right after.
    if (!m_card)
        emit PKIVEConnectRequired();
    if (!m_card || !ConfirmHelpDeskAbort(true))
        return;
    CWaitCursor wait;
    QString puk = UnblkCardPUKLineEdit->Text(), newPin = UnblkCardNewPinLineEdit->Text(),
            confirm = UnblkCardConfirmPinLineEdit->Text();
    if (newPin != confirm) {
        ShowErrMsgBox(tr("New and confirm PINs are not the same."), mkInformation, this);
    } else {
        try {
            // The PUK authorises the call and the new PIN replaces the blocked one. The secrets
            // are temporaries that end with this statement.
            m_card->UnblockCHV(Latin1Secret(puk), Latin1Secret(newPin));
            // A PIN cached before the unblock no longer matches the card. Without a login the
            // local cache is therefore emptied; during a login it is left alone. An error here is
            // ignored, because the card is already unblocked and must be reported so.
            if (!m_loggedIn) {
                try {
                    if (m_card->IsPINCacheLocal())
                        m_card->ClearPINCache();
                } catch (const scu::Exception&) {
                }
            }
            ShowErrMsgBox(tr("Card unblocked sucessfully."), mkNone, this);
        } catch (const scu::Exception& error) {
            QString text;
            if (const iop::CSmartCard::Exception* refusal = CardRefusal(error)) {
                // ISO 7816 status words: 0x6A88 means the referenced data was not found, here the
                // PUK, and 0x6982 that the security status is not satisfied. Both get a text for
                // this operation in place of the general one.
                if (refusal->Status() == 0x6A88)
                    text = tr("Unable to unblock because PUK is not initialized on the card.");
                else if (refusal->Status() == 0x6982)
                    text = tr("Unable to unblock because PIN policy prevents this operation.");
                else
                    text = CardStatusText(*refusal);
            } else if (error.Facility() == 7 && error.Error() == pkv::pcPukNotInitialized) {
                // The same text as for status 0x6A88: here the pkv code reports the uninitialised
                // PUK as its own error, without a card status.
                text = tr("Unable to unblock because PUK is not initialized on the card.");
            } else {
                text = Described(error);
            }
            ShowErrMsgBox(text, mkCritical, this);
        }
    }
    // Runs on each path past the cursor, since the card errors are caught above.
    Wipe(puk);
    Wipe(newPin);
    Wipe(confirm);
}

void ImplKSV_PIN_Form::onSetPinSetBtnClicked()
{
    if (!ConfirmHelpDeskAbort(true))
        return;
    SetPinOrPuk(true);
}

// Sets the PIN or the PUK through the engine, without the old value. True means the engine
// accepted it; what happens to the PIN cache afterwards does not change the result.
bool ImplKSV_PIN_Form::SetPinOrPuk(bool isPin)
{
    CWaitCursor wait;
    QString value = isPin ? SetPinNewLineEdit->Text() : SetPUKNewLineEdit->Text();
    QString confirm = isPin ? SetPinConfirmLineEdit->Text() : SetPUKConfirmLineEdit->Text();
    // Stays false after a mismatch, without a usable engine and after a card error, so no success
    // message can follow.
    bool done = false;
    if (value != confirm) {
        ShowErrMsgBox(tr("New and confirm PINs are not the same."), mkInformation, this);
    } else if (EnsureGscInit()) {
        const scu::SecureBytes secret = Latin1Secret(value);
        try {
            m_engine->SetPin(CProfileDefaultData::sblbACInstanceAID, secret, isPin ? kPinReference : kPukReference,
                             SetPinInitialPinCheckBox->isChecked());
            done = true;
        } catch (const scu::Exception& error) {
            m_lastError = Described(error);
            ShowErrMsgBox(m_lastError, mkCritical, this);
        }
        // Only a PIN goes to the cache, never a PUK, and only once the card has taken it. The
        // other order could leave the cache with a PIN the card refused.
        if (done && isPin) {
            // The PIN is on the card already: a cache that refuses it only lacks it.
            try {
                if (CMyApp* app = CMyApp::Instance())
                    app->m_pinCacheClient.SetPin(QStringToStdString(app->m_qtstrReader), 1, secret, true);
            } catch (const scu::Exception&) {
            }
        }
        // Gives "PIN set successfully." or "PUK set successfully.", also when the cache refused
        // the PIN.
        if (done)
            ShowErrMsgBox(tr("%1 set successfully.").arg(isPin ? tr("PIN") : tr("PUK")), mkNone, this);
    }
    Wipe(value);
    Wipe(confirm);
    return done;
}

// The GSC-IS engine.

bool ImplKSV_PIN_Form::IsGscCard()
{
    // The test talks to the card, so it runs once and its answer is reused until ClearCard resets
    // m_gscTested.
    if (m_gscTested)
        return g_gscResult;
    // Having no program object or no smart card also counts as a no, and is remembered like a real
    // test.
    bool result = false;
    CMyApp* app = CMyApp::Instance();
    if (iop::CSmartCard* card = app ? app->GetSmartCard() : nullptr) {
        try {
            // The test is the initialisation itself: if Init returns, the card is supported, and
            // an scu::Exception means it is not. The object is needed for nothing else.
            gscp::CGscCard gsc;
            gsc.Init(card, true);
            result = true;
        } catch (const scu::Exception&) {
        }
    }
    g_gscResult = result;
    m_gscTested = true;
    return result;
}

bool ImplKSV_PIN_Form::EnsureGscInit()
{
    // The engine is created on first use and kept until ClearCard, so later calls go straight to
    // the check of g_gscResult at the end.
    if (!m_engine) {
        CMyApp* app = CMyApp::Instance();
        iop::CSmartCard* card = app ? app->GetSmartCard() : nullptr;
        // Returns without a message and without touching m_lastError.
        if (!card)
            return false;
        g_gscResult = IsGscCard();
        try {
            m_engine = std::make_unique<CKsmGscInit>(1, 1);
            m_engine->Init(*card);
            // The keys are hex text: 32 digits make 16 bytes each. If one is missing or has
            // another length, none is passed and the engine goes on without master keys. Mind the
            // order: SetMasterKeys takes m_macKey first, while the key dialog delivers m_authKey
            // first.
            if (m_macKey.size() == 32 && m_authKey.size() == m_macKey.size() && m_kek.size() == 32)
                m_engine->SetMasterKeys(HexStringToSecureArray(m_macKey), HexStringToSecureArray(m_authKey),
                                        HexStringToSecureArray(m_kek));
        } catch (const scu::Exception& error) {
            m_lastError = Described(error);
            ShowErrMsgBox(m_lastError, mkCritical, this);
        }
    }
    // Checked on every call, so each attempt on an unsupported card is answered with this message.
    if (!g_gscResult) {
        m_lastError = tr(" This feature is not supported on this card.");
        ShowErrMsgBox(m_lastError, mkCritical, this);
    }
    return g_gscResult;
}

// Keys.

void ImplKSV_PIN_Form::selectKeys()
{
    ImplSelectKeys* dialog = ImplSelectKeys::Instance();
    // Without a usable key file the dialog does not open, and the keys chosen earlier stay.
    if (!dialog->CheckKeyFile())
        return;
    dialog->exec();
    QStringList keys;
    // The order is fixed: authentication key, MAC key, key-encryption key. When GetKeys returns
    // false, the earlier keys remain.
    if (dialog->GetKeys(keys)) {
        m_authKey = keys[0];
        m_macKey = keys[1];
        m_kek = keys[2];
    }
    UpdateAllKeyButtons();
}

void ImplKSV_PIN_Form::selectDefaultKeys(bool on)
{
    ImplSelectKeys* dialog = ImplSelectKeys::Instance();
    QStringList keys;
    // Switching off and a missing key file both lead to the else branch, which clears the keys. If
    // UseDefaultKeys fails, the present keys stay.
    if (on && dialog->CheckKeyFile()) {
        if (dialog->UseDefaultKeys(keys)) {
            m_authKey = keys[0];
            m_macKey = keys[1];
            m_kek = keys[2];
        }
    } else {
        ClearKeys();
    }
    UpdateAllKeyButtons();
}

void ImplKSV_PIN_Form::ClearKeys()
{
    // Goes through Wipe and not a plain clear(), since these strings hold key text.
    for (QString* key : {&m_authKey, &m_macKey, &m_kek})
        Wipe(*key);
}

// Policies.

void ImplKSV_PIN_Form::showReadOnlyPolicy(int which)
{
    // 0 is the PIN and 1 the PUK; any other value does nothing.
    if (which != 0 && which != 1)
        return;
    // A description already held by the form comes before anything read from a card, and needs no
    // card at all.
    if (!m_policyDescription.isEmpty()) {
        ShowPolicyText(m_policyDescription, which);
        return;
    }
    CMyApp* app = CMyApp::Instance();
    if (!app || !app->IsCardPresent()) {
        m_lastError = tr("Unable to connect because there is no card present in the selected reader.");
        ShowErrMsgBox(m_lastError, mkCritical, this);
        return;
    }
    bool gsc = false;
    {
        // The block ends the wait cursor before a dialog opens; the user must not face a busy
        // pointer in a window waiting for input.
        CWaitCursor wait;
        gsc = IsGscCard();
    }
    // A supported card gives a structured policy, shown in the policy editor with editing off.
    // Other cards only give lines of text, handled further down.
    if (gsc) {
        CGSCPinPolicy policy;
        bool read = false;
        {
            CWaitCursor wait;
            read = ReadPolicyFromCard(policy, which);
        }
        if (!read)
            return;
        policy.setReadOnly(true);
        // The dialog is held in a member and not a local variable, so that ClearCard can hide it
        // if the card goes while it is open.
        delete m_advPolicy;
        m_advPolicy = new ImplAdvPinPolicy(this);
        m_advPolicy->Init(policy, which);
        m_advPolicy->Execute();
        delete m_advPolicy;
        m_advPolicy = nullptr;
        return;
    }
    QString text;
    if (GetPolicyDescription(text, which))
        ShowPolicyText(text, which);
}

bool ImplKSV_PIN_Form::ReadPolicyFromCard(CGSCPinPolicy& policy, int which)
{
    if (!EnsureGscInit())
        return false;
    try {
        // Turns the page's number into the engine's reference: 0 becomes 0x00 and anything else
        // 0x10.
        m_engine->GetPolicy(CProfileDefaultData::sblbACInstanceAID, policy, which == 0 ? kPinReference : kPukReference);
    } catch (const scu::Exception& error) {
        m_lastError = Described(error);
        ShowErrMsgBox(m_lastError, mkCritical, this);
        return false;
    }
    // Marked only after a successful read; on a failure the caller must not use the policy.
    policy.setPolicyOnCard();
    return true;
}

bool ImplKSV_PIN_Form::GetPolicyDescription(QString& text, int which)
{
    CWaitCursor wait;
    // As in the unblock slot, the signal gives a connected slot the chance to bind a card before
    // the second test.
    if (!m_card)
        emit PKIVEConnectRequired();
    if (!m_card)
        return false;
    try {
        // This interface numbers the PIN 0 and the PUK 2, unlike the engine.
        const std::vector<std::string> lines = m_card->getPinPolicyDescriptionA(which == 0 ? 0 : 2);
        // Every line ends in a newline, the last one too. A card that gives no lines still counts
        // as success, and text then keeps what the caller put in.
        if (!lines.empty()) {
            text.clear();
            for (const std::string& line : lines)
                text += AnsiToQString(line.c_str()) + "\n";
        }
        return true;
    } catch (const scu::Exception& error) {
        m_lastError = Described(error);
        ShowErrMsgBox(m_lastError, mkCritical, this);
        return false;
    }
}

void ImplKSV_PIN_Form::ShowPolicyText(const QString& text, int which)
{
    // One word fills label and title: for the PUK, "The PUK must meet the following requirements:"
    // and "PUK Policy".
    const QString subject = which != 0 ? tr("PUK") : tr("PIN");
    PINPolicy* viewer = PolicyViewer();
    viewer->SetPolicyText(text);
    viewer->SetLabelText(tr("The %1 must meet the following requirements:").arg(subject));
    viewer->setWindowTitle(subject + tr(" Policy"));
    viewer->show();
    // Blocks here in an event loop of its own until the viewer is closed. ClearCard can run
    // meanwhile and hides the viewer.
    viewer->exec();
}

void ImplKSV_PIN_Form::onChangePinPolicyBtnClicked()
{
    if (!ConfirmHelpDeskAbort(true))
        return;
    ChangePolicy(0);
}

// Reads the policy, lets the user edit it and writes it back. Starting from the card's present
// policy means that settings the user leaves alone are written back as they were.
void ImplKSV_PIN_Form::ChangePolicy(int which)
{
    CGSCPinPolicy policy;
    {
        CWaitCursor wait;
        // ReadPolicyFromCard calls EnsureGscInit as well. Testing it first and stopping on false
        // keeps the user from seeing the same message twice.
        if (!EnsureGscInit() || !ReadPolicyFromCard(policy, which))
            return;
    }
    policy.setPolicyOnCard();
    policy.setReadOnly(false);
    // An editor left from an earlier call goes first. Without this each call would add another
    // child dialog to the form.
    delete m_advPolicy;
    m_advPolicy = new ImplAdvPinPolicy(this);
    m_advPolicy->Init(policy, which);
    m_advPolicy->Execute();
    const QString subject = which == 0 ? tr("PIN") : tr("PUK");
    // False means there is no edited policy to write. The card's presence is tested again because
    // the editor may have been open for a long time.
    if (m_advPolicy->GetEditedPolicy(policy)) {
        CMyApp* app = CMyApp::Instance();
        if (app && app->IsCardPresent()) {
            CWaitCursor wait;
            try {
                m_engine->SetPolicyOnCard(CProfileDefaultData::sblbACInstanceAID, policy,
                                          which == 0 ? kPinReference : kPukReference);
                ShowErrMsgBox(tr("%1 Policy updated successfully.").arg(subject), mkNone, this);
            } catch (const scu::Exception& error) {
                // Both values go into one arg call, so a "%1" that happens to stand in the error
                // text is not replaced in turn.
                ShowErrMsgBox(tr("Failed to set the %1 Policy, Error: %2.").arg(subject, Described(error)), mkCritical,
                              this);
            }
            return;
        }
        // The card went while the editor was open: the edit cannot be written.
        m_lastError = tr("Unable to connect because there is no card present in the selected reader.");
        ShowErrMsgBox(m_lastError, mkCritical, this);
    }
    delete m_advPolicy;
    m_advPolicy = nullptr;
}

// Card binding and settings.

void ImplKSV_PIN_Form::SetCard(pkv::CCard* card, bool loggedIn)
{
    m_loggedIn = loggedIn;
    if (!card) {
        ClearCard(); // applies the settings itself
        return;
    }
    // Must come before the tests below, because it fills m_groupSettings.
    ApplyButtonGroupSettings();
    // The form only borrows the card and never deletes it. The owner must call SetCard with null
    // before the card is destroyed.
    m_card = card;
    // Setting 1 leaves a group's visibility to the card: the two change groups appear only with a
    // login, the unblock group with any card.
    if (m_loggedIn) {
        if (m_groupSettings[gChgPin] == 1)
            ChgPinBtnGrp->show();
        if (m_groupSettings[gChgPuk] == 1)
            ChgPUKBtnGrp->show();
    }
    if (m_groupSettings[gUnblock] == 1)
        Unblock_BUTTON_GROUP->show();
}

// Returns the page to its state without a card. SetCard calls this for a null card.
void ImplKSV_PIN_Form::ClearCard()
{
    ClearKeys();
    // Each clear that removes text fires textChanged, so the buttons that depend on these fields
    // go off with it.
    for (QLineEdit* field : {ChgPinOldPinLineEdit, ChgPinNewPinLineEdit, ChgPinConfirmPinLineEdit, UnblkCardPUKLineEdit,
                             UnblkCardNewPinLineEdit, UnblkCardConfirmPinLineEdit, SetPinNewLineEdit,
                             SetPinConfirmLineEdit, ChgPUKOldPUKLineEdit, ChgPUKNewPUKLineEdit,
                             ChgPUKConfirmPUKLineEdit, SetPUKNewLineEdit, SetPUKConfirmLineEdit})
        field->clear();
    SetPinInitialPinCheckBox->setChecked(false);
    // The engine was initialised with the old card and keys, so the next operation has to build a
    // new one.
    m_engine.reset();
    m_card = nullptr;
    m_loggedIn = false;
    ApplyButtonGroupSettings();
    // Undoes what SetCard showed after a login. The unblock group is not hidden here; its button
    // can still ask for a connection through PKIVEConnectRequired.
    if (m_groupSettings[gChgPin] == 1)
        ChgPinBtnGrp->hide();
    if (m_groupSettings[gChgPuk] == 1)
        ChgPUKBtnGrp->hide();
    // Makes the next IsGscCard test the new card and not answer from the old result.
    m_gscTested = false;
    // Hidden, not deleted: this can run while the dialog's Execute is still on the stack, and
    // deleting it there would pull the object from under it.
    if (m_advPolicy)
        m_advPolicy->hide();
    if (m_policyViewer)
        m_policyViewer->hide();
    ClearPolicyDescription();
    ResetHelpDesk(false);
}

void ImplKSV_PIN_Form::ApplyButtonGroupSettings()
{
    // The settings are read again on every call, so a changed setting takes effect at the next
    // card change.
    const QString key = SettingsKey();
    const int style = ReadInterfaceStyle(key);
    for (int group = 0; group < kGroupCount; ++group) {
        const int setting = static_cast<int>(GetPinTabSetting(key, kGroupValues[group], style));
        // Kept for SetCard and ClearCard, which act on the groups set to 1.
        m_groupSettings[group] = setting;
        QGroupBox* box = ButtonGroup(group);
        // 0 hides the group, 2 shows it greyed and 3 shows it usable. With 2 for "SetPUKBtnGrp",
        // index 5, the Set PUK box is visible but takes no input, whatever its fields hold.
        switch (setting) {
        case 0: box->hide(); break;
        case 2:
            box->show();
            box->setEnabled(false);
            break;
        case 3:
            box->show();
            box->setEnabled(true);
            break;
        default: break; // 1: no change
        }
    }
}

void ImplKSV_PIN_Form::InitPage()
{
    m_initialized = true;
    // The fields start empty and textChanged fires only on a change, so no check would switch
    // these buttons off at the start.
    for (QPushButton* button :
         {ChangePinBtn, UnblkCardPinBtn, SetPinBtn, ChangePinPolicyBtn, ChgPUKBtn, SetPUKBtn, ChangePUKPolicyBtn})
        button->setEnabled(false);
    SetUpHelpDesk();
    // Comes last, so that the settings have the final word on which groups are hidden or greyed.
    ApplyButtonGroupSettings();
}

// The tab has already changed when the signal arrives, so the answer cannot stop it and is
// ignored. The PIN slots pass true and obey the answer.
void ImplKSV_PIN_Form::selectedTabChanged(QWidget*) { ConfirmHelpDeskAbort(false); }

