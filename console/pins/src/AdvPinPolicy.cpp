/*
 * Builds and runs a dialog that edits the rules for a PIN or PUK: lengths, attempts, unblocks,
 * history and a minimum count per character class. AdvPinPolicy lays out the controls and wires
 * their signals to slots that do nothing there; ImplAdvPinPolicy supplies the behaviour. A change
 * in a control goes through its slot to a setter on m_policy, and a non-zero code from the setter
 * is reported unless m_loading is set. The order of use is Init, Execute, then GetEditedPolicy;
 * Execute takes the snapshot that Cancel puts back.
 */
#include "AdvPinPolicy.h"

#include "Helpers.h"

#include <QCheckBox>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>

using gscinit::CGSCPinPolicy;
using gscinit::PinClass;
using namespace gscinit;

namespace {

// The "not allowed" marker shares the field with real minimums, so it has to become 0 before
// minimums are added, compared or shown in a spin box.
int Counted(std::uint8_t minimum) { return minimum == kClassNotAllowed ? 0 : minimum; }

// Changes the box with its signals blocked until the end of the scope. Handlers use this to write
// back a value the policy already holds; a plain setValue would run the same handler again.
void SetQuietly(QSpinBox* box, int value)
{
    QSignalBlocker block(box);
    box->setValue(value);
}

void CheckQuietly(QCheckBox* box, bool on)
{
    QSignalBlocker block(box);
    box->setChecked(on);
}

} // namespace

AdvPinPolicy::AdvPinPolicy(QWidget* parent, const char* name, bool modal, Qt::WindowFlags flags)
    : QDialog(parent, flags)
{
    // A null name falls back to the class name, so the dialog has an object name either way.
    setObjectName(name ? name : "AdvPinPolicy");
    setModal(modal);
    auto label = [](QWidget* parent, const char* objectName) {
        auto* l = new QLabel(parent);
        l->setObjectName(objectName);
        return l;
    };
    // The range is set before any signal is connected, so the jump from 0 to a low bound of 1
    // reaches no handler.
    auto spin = [](QWidget* parent, const char* objectName, int low, int high) {
        auto* s = new QSpinBox(parent);
        s->setObjectName(objectName);
        s->setRange(low, high);
        return s;
    };
    auto check = [](QWidget* parent, const char* objectName) {
        auto* c = new QCheckBox(parent);
        c->setObjectName(objectName);
        return c;
    };

    groupBox7 = new QGroupBox(this);
    groupBox7->setObjectName("groupBox7");
    MaxPinLengthLabel = label(groupBox7, "MaxPinLengthLabel");
    AdvMaxPinLength = spin(groupBox7, "AdvMaxPinLength", 1, 63);
    AllocPinLengthLabel = label(groupBox7, "AllocPinLengthLabel");
    AdvAllocPinLength = spin(groupBox7, "AdvAllocPinLength", 1, 63);
    AdvAllocPinLength->setEnabled(false);
    MinPinLengthLabel = label(groupBox7, "MinPinLengthLabel");
    AdvMinPinLength = spin(groupBox7, "AdvMinPinLength", 1, 125);
    MaxPinAttemptLabel = label(groupBox7, "MaxPinAttemptLabel");
    AdvMaxPinAttempts = spin(groupBox7, "AdvMaxPinAttempts", 1, 127);
    checkBoxUnlimitedUnblocks = check(groupBox7, "checkBoxUnlimitedUnblocks");
    MaxAuthUnblkLabel = label(groupBox7, "MaxAuthUnblkLabel");
    MaxAuthUnblkSpinBox = spin(groupBox7, "MaxAuthUnblkSpinBox", 1, 255);
    textLabelAllowPinChange = label(groupBox7, "textLabelAllowPinChange");
    AdvPinChangeAllowWithPIN = check(groupBox7, "AdvPinChangeAllowWithPIN");
    AdvPinChangeAllowWithPUK = check(groupBox7, "AdvPinChangeAllowWithPUK");
    AdvPinChangeAllowWithSecCh = check(groupBox7, "AdvPinChangeAllowWithSecCh");
    AdvInitialPinCheckBox = check(groupBox7, "AdvInitialPinCheckBox");
    textLabel2_4 = label(groupBox7, "textLabel2_4");
    AdvHistoryLength = spin(groupBox7, "AdvHistoryLength", 0, 25);
    textLabel2_4_2 = label(groupBox7, "textLabel2_4_2");
    AdvAllocHistoryLength = spin(groupBox7, "AdvAllocHistoryLength", 0, 25);
    AdvAllocHistoryLength->setEnabled(false);
    AdvRepeatLimitCheckBox = check(groupBox7, "AdvRepeatLimitCheckBox");
    AdvRepeatLimitSpinBox = spin(groupBox7, "AdvRepeatLimitSpinBox", 0, 125);
    AdvRepeatLimitSpinBox->setEnabled(false);

    auto* first = new QGridLayout(groupBox7);
    int row = 0;
    // Puts a label in column 0 and its control across columns 1 to 3, then moves to the next row.
    // The row counter is captured by reference, so the direct addWidget calls in between must
    // advance it themselves on their last widget.
    auto pair = [&](QWidget* left, QWidget* right) {
        first->addWidget(left, row, 0);
        first->addWidget(right, row++, 1, 1, 3);
    };
    pair(MaxPinLengthLabel, AdvMaxPinLength);
    pair(AllocPinLengthLabel, AdvAllocPinLength);
    pair(MinPinLengthLabel, AdvMinPinLength);
    pair(MaxPinAttemptLabel, AdvMaxPinAttempts);
    first->addWidget(checkBoxUnlimitedUnblocks, row++, 0, 1, 4);
    pair(MaxAuthUnblkLabel, MaxAuthUnblkSpinBox);
    first->addWidget(textLabelAllowPinChange, row, 0);
    first->addWidget(AdvPinChangeAllowWithPIN, row, 1);
    first->addWidget(AdvPinChangeAllowWithPUK, row, 2);
    first->addWidget(AdvPinChangeAllowWithSecCh, row++, 3);
    first->addWidget(AdvInitialPinCheckBox, row++, 0, 1, 4);
    pair(textLabel2_4, AdvHistoryLength);
    pair(textLabel2_4_2, AdvAllocHistoryLength);
    first->addWidget(AdvRepeatLimitCheckBox, row, 0, 1, 3);
    first->addWidget(AdvRepeatLimitSpinBox, row++, 3);

    groupBox1 = new QGroupBox(this);
    groupBox1->setObjectName("groupBox1");
    textLabel6 = label(groupBox1, "textLabel6");
    textLabel7 = label(groupBox1, "textLabel7");
    textLabel5_2_2_2_2_2 = label(groupBox1, "textLabel5_2_2_2_2_2");
    AdvAllCheckBox = check(groupBox1, "AdvAllCheckBox");
    // The order must match the PinClass values, because the same index picks the name here and the
    // control through the pc constants below. The captions in languageChange and the arguments of
    // setCharPolicy in TakeSnapshot follow this order too.
    static const char* const names[kPinClassCount] = {"Alphanumeric", "Alphabetic",      "Lowercase",    "Uppercase",
                                                      "Numeric",      "NonAlphanumeric", "NonPrintable", "NonAscii"};
    for (std::size_t c = 0; c < kPinClassCount; ++c) {
        // The object names are composed from the base: "Numeric" gives textLabelNumeric,
        // AdvNumericCheckBox and AdvNumericSpinBox.
        const QByteArray base = names[c];
        ClassLabel[c] = label(groupBox1, ("textLabel" + base).constData());
        m_classBoxes[c] = check(groupBox1, ("Adv" + base + "CheckBox").constData());
        m_classSpins[c] = spin(groupBox1, ("Adv" + base + "SpinBox").constData(), 0, 63);
    }
    // The named members and the arrays point to the same widgets: loops and the class handlers use
    // the arrays, while the connections and fixed lists use the names. Both must be set before the
    // connections below.
    AdvAlphanumericCheckBox = m_classBoxes[pcAlphanumeric];
    AdvAlphabeticCheckBox = m_classBoxes[pcAlphabetic];
    AdvLowercaseCheckBox = m_classBoxes[pcLowercase];
    AdvUppercaseCheckBox = m_classBoxes[pcUppercase];
    AdvNumericCheckBox = m_classBoxes[pcNumeric];
    AdvNonAlphanumericCheckBox = m_classBoxes[pcNonAlphanumeric];
    AdvNonPrintableCheckBox = m_classBoxes[pcNonPrintable];
    AdvNonAsciiCheckBox = m_classBoxes[pcNonAscii];
    AdvAlphanumericSpinBox = m_classSpins[pcAlphanumeric];
    AdvAlphabeticSpinBox = m_classSpins[pcAlphabetic];
    AdvLowercaseSpinBox = m_classSpins[pcLowercase];
    AdvUppercaseSpinBox = m_classSpins[pcUppercase];
    AdvNumericSpinBox = m_classSpins[pcNumeric];
    AdvNonAlphanumericSpinBox = m_classSpins[pcNonAlphanumeric];
    AdvNonPrintableSpinBox = m_classSpins[pcNonPrintable];
    AdvNonAsciiSpinBox = m_classSpins[pcNonAscii];
    // The user cannot tick this class directly. Code can still tick it, as LoadPolicy does for a
    // policy that allows it.
    AdvNonPrintableCheckBox->setEnabled(false);

    auto* second = new QGridLayout(groupBox1);
    second->addWidget(textLabel6, 0, 1);
    second->addWidget(textLabel7, 0, 2);
    second->addWidget(textLabel5_2_2_2_2_2, 1, 0);
    second->addWidget(AdvAllCheckBox, 1, 1);
    auto* line = new QFrame(groupBox1);
    line->setFrameShape(QFrame::HLine);
    second->addWidget(line, 2, 0, 1, 3);
    // Rows 0 to 2 hold the headings, the "All characters" line and the separator, so the class at
    // index c sits in row 3 + c.
    for (std::size_t c = 0; c < kPinClassCount; ++c) {
        second->addWidget(ClassLabel[c], 3 + int(c), 0);
        second->addWidget(m_classBoxes[c], 3 + int(c), 1);
        second->addWidget(m_classSpins[c], 3 + int(c), 2);
    }

    AdvSetDefaultBtn = new QPushButton(this);
    AdvSetDefaultBtn->setObjectName("AdvSetDefaultBtn");
    AdvOKButton = new QPushButton(this);
    AdvOKButton->setObjectName("AdvOKButton");
    AdvCancelButton = new QPushButton(this);
    AdvCancelButton->setObjectName("AdvCancelButton");
    // Push buttons in a QDialog are auto-default unless told otherwise; without this, Enter
    // pressed in a spin box could trigger one of them.
    for (QPushButton* button : {AdvSetDefaultBtn, AdvOKButton, AdvCancelButton})
        button->setAutoDefault(false);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(AdvSetDefaultBtn);
    buttons->addStretch();
    buttons->addWidget(AdvOKButton);
    buttons->addWidget(AdvCancelButton);
    auto* groups = new QHBoxLayout;
    groups->addWidget(groupBox7);
    groups->addWidget(groupBox1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(groups);
    layout->addLayout(buttons);

    using S = QSpinBox;
    using C = QCheckBox;
    // The slots are named through the base class but reach the overrides in ImplAdvPinPolicy. The
    // signals are valueChanged and toggled, which fire on changes made by code as well as by the
    // user, and only when the value really differs. The class handlers depend on the first to
    // cascade from one control to another, and several places below allow for the second.
    connect(AdvMaxPinLength, &S::valueChanged, this, &AdvPinPolicy::onMaxPinValueChanged);
    connect(AdvAllocPinLength, &S::valueChanged, this, &AdvPinPolicy::onAllocPinLengthValueChanged);
    connect(AdvMinPinLength, &S::valueChanged, this, &AdvPinPolicy::onMinPinValueChanged);
    connect(AdvMaxPinAttempts, &S::valueChanged, this, &AdvPinPolicy::onMaxAttemptsValueChanged);
    connect(checkBoxUnlimitedUnblocks, &C::toggled, this, &AdvPinPolicy::onUnlimitedUnblocksCBClicked);
    connect(MaxAuthUnblkSpinBox, &S::valueChanged, this, &AdvPinPolicy::onMaxAuthUnblocksValueChanged);
    connect(AdvPinChangeAllowWithPIN, &C::toggled, this, &AdvPinPolicy::onAllowPinChangeWithPinToggled);
    connect(AdvPinChangeAllowWithPUK, &C::toggled, this, &AdvPinPolicy::onAllowPinChangeWithPUKToggled);
    connect(AdvPinChangeAllowWithSecCh, &C::toggled, this, &AdvPinPolicy::onAllowPinChangeSecChToggled);
    connect(AdvInitialPinCheckBox, &C::toggled, this, &AdvPinPolicy::onInitialPinToggled);
    connect(AdvHistoryLength, &S::valueChanged, this, &AdvPinPolicy::onHistoryLengthValueChanged);
    connect(AdvAllocHistoryLength, &S::valueChanged, this, &AdvPinPolicy::onAllocHistoryLengthValueChanged);
    connect(AdvRepeatLimitCheckBox, &C::toggled, this, &AdvPinPolicy::onRepeatableCharLimitToggled);
    connect(AdvRepeatLimitSpinBox, &S::valueChanged, this, &AdvPinPolicy::onRepeatableCharLimitValueChanged);
    connect(AdvAllCheckBox, &C::toggled, this, &AdvPinPolicy::onAllCharsToggled);
    connect(AdvAlphanumericCheckBox, &C::toggled, this, &AdvPinPolicy::onAlphanumericToggled);
    connect(AdvAlphanumericSpinBox, &S::valueChanged, this, &AdvPinPolicy::onAlphanumericValueChanged);
    connect(AdvAlphabeticCheckBox, &C::toggled, this, &AdvPinPolicy::onAlphabeticToggled);
    connect(AdvAlphabeticSpinBox, &S::valueChanged, this, &AdvPinPolicy::onAlphabeticValueChanged);
    connect(AdvLowercaseCheckBox, &C::toggled, this, &AdvPinPolicy::onLowercaseToggled);
    connect(AdvLowercaseSpinBox, &S::valueChanged, this, &AdvPinPolicy::onLowercaseValueChanged);
    connect(AdvUppercaseCheckBox, &C::toggled, this, &AdvPinPolicy::onUppercaseToggled);
    connect(AdvUppercaseSpinBox, &S::valueChanged, this, &AdvPinPolicy::onUppercaseValueChanged);
    connect(AdvNumericCheckBox, &C::toggled, this, &AdvPinPolicy::onNumericToggled);
    connect(AdvNumericSpinBox, &S::valueChanged, this, &AdvPinPolicy::onNumericValueChanged);
    connect(AdvNonAlphanumericCheckBox, &C::toggled, this, &AdvPinPolicy::onNonAlphanumericToggled);
    connect(AdvNonAlphanumericSpinBox, &S::valueChanged, this, &AdvPinPolicy::onNonAlphanumericValueChanged);
    connect(AdvNonPrintableCheckBox, &C::toggled, this, &AdvPinPolicy::onNonPrintableToggled);
    connect(AdvNonPrintableSpinBox, &S::valueChanged, this, &AdvPinPolicy::onNonPrintableValueChanged);
    connect(AdvNonAsciiCheckBox, &C::toggled, this, &AdvPinPolicy::onNonAsciiToggled);
    connect(AdvNonAsciiSpinBox, &S::valueChanged, this, &AdvPinPolicy::onNonAsciiValueChanged);
    connect(AdvSetDefaultBtn, &QPushButton::clicked, this, &AdvPinPolicy::onSetDefaultClicked);
    connect(AdvOKButton, &QPushButton::clicked, this, &AdvPinPolicy::onOK);
    connect(AdvCancelButton, &QPushButton::clicked, this, &AdvPinPolicy::onCancel);
    // Runs last because it writes to the widgets created above. The qualified name fixes the call
    // to this class's version.
    AdvPinPolicy::languageChange();
}

// Writes the captions in their PIN wording. SetPukMode edits these texts in place, so in PUK mode
// it has to run again after this.
void AdvPinPolicy::languageChange()
{
    setWindowTitle(tr("Advanced PIN Policy"));
    MaxPinLengthLabel->setText(tr("Max PIN Length:"));
    AllocPinLengthLabel->setText(tr("Allocated PIN Length:"));
    MinPinLengthLabel->setText(tr("Min PIN Length:"));
    MaxPinAttemptLabel->setText(tr("Max PIN Attempts:"));
    checkBoxUnlimitedUnblocks->setText(tr("Unlimited Unblocks"));
    MaxAuthUnblkLabel->setText(tr("Max Unblocks:"));
    textLabelAllowPinChange->setText(tr("Allow PIN Change with:"));
    AdvPinChangeAllowWithPIN->setText(tr("PIN"));
    AdvPinChangeAllowWithPUK->setText(tr("PUK"));
    AdvPinChangeAllowWithSecCh->setText(tr("Secure Channel"));
    AdvInitialPinCheckBox->setText(tr("Initial PIN "));
    textLabel2_4->setText(tr("Max History Length:"));
    textLabel2_4_2->setText(tr("Allocated History Length:"));
    AdvRepeatLimitCheckBox->setText(tr("Limit consecutive repeatable characters to:"));
    textLabel6->setText(tr("Allow"));
    textLabel7->setText(tr("At least"));
    textLabel5_2_2_2_2_2->setText(tr("   All characters"));
    // QT_TR_NOOP only marks the strings for extraction; the lookup happens in the tr call in the
    // loop, so a repeated call picks up the current language.
    const char* const texts[kPinClassCount] = {
        QT_TR_NOOP("Alphanumeric"), QT_TR_NOOP("Alphabetic"),       QT_TR_NOOP("Lowercase"),     QT_TR_NOOP("Uppercase"),
        QT_TR_NOOP("Numeric"),      QT_TR_NOOP("Non-alphanumeric"), QT_TR_NOOP("Non-printable"), QT_TR_NOOP("Non-ASCII")};
    for (std::size_t c = 0; c < kPinClassCount; ++c)
        ClassLabel[c]->setText(tr(texts[c]));
    AdvSetDefaultBtn->setText(tr("Set &Default"));
    // Set after the text, because setText on a button replaces its shortcut with the one taken
    // from the "&" in the caption.
    AdvSetDefaultBtn->setShortcut(QKeySequence(tr("Alt+D")));
    AdvOKButton->setText(tr("&OK"));
    AdvOKButton->setShortcut(QKeySequence(tr("Alt+O")));
    AdvCancelButton->setText(tr("&Cancel"));
    AdvCancelButton->setShortcut(QKeySequence(tr("Alt+C")));
}

// The form's own operations and slots do nothing.
bool AdvPinPolicy::GetEditedPolicy(CGSCPinPolicy&) { return false; }
int AdvPinPolicy::Execute() { return 0; }
void AdvPinPolicy::ReplaceButtonText(QAbstractButton*, const QString&, const QString&) {}
QString AdvPinPolicy::PolicyErrorText(int, bool) { return QString(); }
void AdvPinPolicy::SetReadOnly() {}
void AdvPinPolicy::RestoreSnapshot() {}
void AdvPinPolicy::TakeSnapshot() {}
void AdvPinPolicy::LoadPolicy(const CGSCPinPolicy&) {}
void AdvPinPolicy::ReplaceLabelText(QLabel*, const QString&, const QString&) {}
void AdvPinPolicy::SetPukMode(bool) {}
void AdvPinPolicy::Init(const CGSCPinPolicy&, int) {}
void AdvPinPolicy::onMaxPinValueChanged(int) {}
void AdvPinPolicy::onAllocPinLengthValueChanged(int) {}
void AdvPinPolicy::onMinPinValueChanged(int) {}
void AdvPinPolicy::onMaxAttemptsValueChanged(int) {}
void AdvPinPolicy::onUnlimitedUnblocksCBClicked(bool) {}
void AdvPinPolicy::onMaxAuthUnblocksValueChanged(int) {}
void AdvPinPolicy::onAllowPinChangeWithPinToggled(bool) {}
void AdvPinPolicy::onAllowPinChangeWithPUKToggled(bool) {}
void AdvPinPolicy::onAllowPinChangeSecChToggled(bool) {}
void AdvPinPolicy::onInitialPinToggled(bool) {}
void AdvPinPolicy::onHistoryLengthValueChanged(int) {}
void AdvPinPolicy::onAllocHistoryLengthValueChanged(int) {}
void AdvPinPolicy::onRepeatableCharLimitToggled(bool) {}
void AdvPinPolicy::onRepeatableCharLimitValueChanged(int) {}
void AdvPinPolicy::onAllCharsToggled(bool) {}
void AdvPinPolicy::onAlphanumericToggled(bool) {}
void AdvPinPolicy::onAlphanumericValueChanged(int) {}
void AdvPinPolicy::onAlphabeticToggled(bool) {}
void AdvPinPolicy::onAlphabeticValueChanged(int) {}
void AdvPinPolicy::onLowercaseToggled(bool) {}
void AdvPinPolicy::onLowercaseValueChanged(int) {}
void AdvPinPolicy::onUppercaseToggled(bool) {}
void AdvPinPolicy::onUppercaseValueChanged(int) {}
void AdvPinPolicy::onNumericToggled(bool) {}
void AdvPinPolicy::onNumericValueChanged(int) {}
void AdvPinPolicy::onNonAlphanumericToggled(bool) {}
void AdvPinPolicy::onNonAlphanumericValueChanged(int) {}
void AdvPinPolicy::onNonPrintableToggled(bool) {}
void AdvPinPolicy::onNonPrintableValueChanged(int) {}
void AdvPinPolicy::onNonAsciiToggled(bool) {}
void AdvPinPolicy::onNonAsciiValueChanged(int) {}
void AdvPinPolicy::onSetDefaultClicked() {}
void AdvPinPolicy::onOK() {}
void AdvPinPolicy::onCancel() {}

// Fills the dialog with starting values through the controls themselves, so the handlers carry
// them into m_policy. m_loading is on meanwhile, which keeps refusals from opening message boxes
// while the fields are half filled.
ImplAdvPinPolicy::ImplAdvPinPolicy(QWidget* parent, const char* name, bool modal, Qt::WindowFlags flags)
    : AdvPinPolicy(parent, name, modal, flags)
{
    m_loading = true;
    AdvRepeatLimitCheckBox->setChecked(false);
    AdvRepeatLimitSpinBox->setEnabled(false);
    m_policy.resetToDefault();
    // Sets the class boxes and minimums only. The lengths, attempts, history and unblocks are
    // given their values below.
    onSetDefaultClicked();
    AdvPinChangeAllowWithPIN->setChecked(true);
    AdvPinChangeAllowWithPUK->setChecked(true);
    AdvPinChangeAllowWithSecCh->setChecked(true);
    AdvMaxPinAttempts->setValue(3);
    // The allocated length goes in before the maximum, and the maximum before the minimum, since
    // the policy has error codes for a maximum above the allocation and a minimum above the
    // maximum. The history pair follows the same order. While loading, NumberChanged neither
    // reports a refusal nor puts the old value back.
    AdvAllocPinLength->setValue(8);
    AdvMaxPinLength->setValue(8);
    AdvAllocHistoryLength->setValue(2);
    AdvHistoryLength->setValue(2);
    AdvMinPinLength->setValue(4);
    MaxAuthUnblkSpinBox->setValue(3);
    m_loading = false;
    m_pukMode = false;
    m_word = "PIN";
    AdvAllocPinLength->setEnabled(false);
    AdvAllocHistoryLength->setEnabled(false);
    AdvNonPrintableCheckBox->setEnabled(false);
}

// Prepares the dialog for one policy. Mode 1 means a PUK and any other value a PIN.
void ImplAdvPinPolicy::Init(const CGSCPinPolicy& policy, int mode)
{
    m_loading = true;
    // Must be set before LoadPolicy, which leaves the unblocks controls alone in PUK mode.
    m_pukMode = mode == 1;
    LoadPolicy(policy);
    if (m_pukMode) {
        // A PUK is not offered as a means of changing itself, so the option is cleared before it
        // is hidden. The toggle handler passes the cleared flag on to m_policy.
        AdvPinChangeAllowWithPUK->setChecked(false);
        AdvPinChangeAllowWithPUK->hide();
        AdvInitialPinCheckBox->hide();
    } else {
        AdvPinChangeAllowWithPUK->show();
        AdvInitialPinCheckBox->show();
    }
    SetPukMode(m_pukMode);
    // These parameters are fixed once the policy is on a card. This comes after LoadPolicy because
    // the handlers it sets off can enable the initial PIN box again.
    if (policy.policyOnCard) {
        AdvMaxPinAttempts->setEnabled(false);
        AdvAllocHistoryLength->setEnabled(false);
        AdvAllocPinLength->setEnabled(false);
        AdvInitialPinCheckBox->setEnabled(false);
    }
    m_loading = false;
}

// Shows a policy in the controls and makes it the working policy. An inconsistent policy is
// ignored as a whole: the controls and m_policy stay as they were, and the caller is not told.
void ImplAdvPinPolicy::LoadPolicy(const CGSCPinPolicy& policy)
{
    if (policy.isPolicyConsistent() != 0)
        return;
    // The flag is saved and restored rather than cleared, so a caller that is itself loading, such
    // as Init or RestoreSnapshot, stays in that state afterwards.
    const bool loading = m_loading;
    m_loading = true;
    m_policy = policy;
    AdvMaxPinAttempts->setValue(policy.maxAttempts);
    AdvMaxPinLength->setValue(policy.maxLength);
    AdvHistoryLength->setValue(policy.maxHistory);
    AdvMinPinLength->setValue(policy.minLength);
    AdvInitialPinCheckBox->setChecked(policy.firstUse);
    AdvAllocPinLength->setValue(policy.allocatedPinSize);
    AdvPinChangeAllowWithPIN->setChecked(policy.changeWithPin);
    AdvPinChangeAllowWithPUK->setChecked(policy.changeWithPuk);
    AdvPinChangeAllowWithSecCh->setChecked(policy.changeWithSecureChannel);
    AdvAllocHistoryLength->setValue(policy.allocatedHistorySize);
    for (std::size_t c = 0; c < kPinClassCount; ++c) {
        const std::uint8_t minimum = policy.classMinimum[c];
        // With the box still off, the spin handler ignores the new value, and ticking the box then
        // stores a minimum of 0. For a loaded minimum of 2 the control shows 2 while m_policy
        // holds 0, until the whole policy is assigned again below.
        m_classSpins[c]->setValue(minimum == kClassNotAllowed ? 0 : minimum);
        m_classBoxes[c]->setChecked(minimum != kClassNotAllowed);
    }
    // Both 0 and the "not allowed" marker mean that there is no limit; either one shows as an
    // unticked box and a 0.
    const bool limited = policy.repeatLimit != 0 && policy.repeatLimit != kClassNotAllowed;
    AdvRepeatLimitCheckBox->setChecked(limited);
    AdvRepeatLimitSpinBox->setEnabled(limited);
    AdvRepeatLimitSpinBox->setValue(limited ? policy.repeatLimit : 0);
    if (!m_pukMode) {
        // The check box goes first because its handler overwrites the number with 255 or 3. For a
        // policy with 5 unblocks, clearing a ticked box puts 3 in the spin box and the next line
        // corrects it to 5.
        checkBoxUnlimitedUnblocks->setChecked(policy.maxUnblocks == 255);
        MaxAuthUnblkSpinBox->setValue(policy.maxUnblocks);
    }
    // Four boxes can stand for all eight, since ticking alphanumeric also ticks alphabetic and
    // numeric, and alphabetic ticks lowercase and uppercase.
    if (AdvAlphanumericCheckBox->isChecked() && AdvNonAlphanumericCheckBox->isChecked() &&
        AdvNonPrintableCheckBox->isChecked() && AdvNonAsciiCheckBox->isChecked())
        AdvAllCheckBox->setChecked(true);
    // The handlers run while the controls fill may pass through other
    // values: the working policy is the loaded one.
    m_policy = policy;
    // Asking for an initial PIN implies that the PIN may be used to change it, so the working copy
    // allows this whatever the loaded flag says. It must follow the assignment above, which would
    // undo it.
    if (policy.firstUse)
        m_policy.changeWithPin = true;
    // A box that already had the right state sent no signal, so its handler has not set the spin
    // box; this brings the whole set in line.
    for (std::size_t c = 0; c < kPinClassCount; ++c)
        m_classSpins[c]->setEnabled(m_classBoxes[c]->isChecked());
    // Has to come after the loop above, which would enable the spin boxes of allowed classes
    // again.
    if (policy.readOnly)
        SetReadOnly();
    m_loading = loading;
}

// Switches the wording by replacing one word with the other in the current texts, so "Max PIN
// Length:" becomes "Max PUK Length:" and a later call can turn it back. Calling it twice with the
// same mode changes nothing more. The unblocks controls are shown for a PIN only.
void ImplAdvPinPolicy::SetPukMode(bool puk)
{
    m_pukMode = puk;
    m_word = puk ? "PUK" : "PIN";
    const QString other = puk ? "PIN" : "PUK";
    setWindowTitle(windowTitle().replace(other, m_word));
    for (QLabel* label : {MaxPinLengthLabel, AllocPinLengthLabel, MinPinLengthLabel, MaxPinAttemptLabel,
                          textLabelAllowPinChange})
        ReplaceLabelText(label, other, m_word);
    ReplaceButtonText(AdvInitialPinCheckBox, other, m_word);
    ReplaceButtonText(AdvPinChangeAllowWithPIN, other, m_word);
    MaxAuthUnblkLabel->setVisible(!puk);
    MaxAuthUnblkSpinBox->setVisible(!puk);
    checkBoxUnlimitedUnblocks->setVisible(!puk);
}

void ImplAdvPinPolicy::ReplaceButtonText(QAbstractButton* button, const QString& from, const QString& to)
{
    button->setText(button->text().replace(from, to));
}

void ImplAdvPinPolicy::ReplaceLabelText(QLabel* label, const QString& from, const QString& to)
{
    label->setText(label->text().replace(from, to));
}

// Locks the inputs in both groups and leaves OK as the one visible button. Escape and the window's
// close button still go through reject.
void ImplAdvPinPolicy::SetReadOnly()
{
    for (QGroupBox* group : {groupBox7, groupBox1}) {
        for (QSpinBox* box : group->findChildren<QSpinBox*>())
            box->setEnabled(false);
        for (QCheckBox* box : group->findChildren<QCheckBox*>())
            box->setEnabled(false);
    }
    AdvSetDefaultBtn->hide();
    AdvCancelButton->hide();
}

// Rebuilds the policy from the controls through the setters, on a copy, so m_policy itself is
// untouched. Fields with no control keep the value they have in m_policy.
void ImplAdvPinPolicy::TakeSnapshot()
{
    // The snapshot starts as the policy shown, so that Cancel restores no
    // value the user never saw.
    m_snapshot = m_policy;
    CGSCPinPolicy& s = m_snapshot;
    s.setMaxAttempts(AdvMaxPinAttempts->value());
    s.setMaxLength(AdvMaxPinLength->value());
    s.setMaxPinHistory(AdvHistoryLength->value());
    s.setMinLength(AdvMinPinLength->value());
    s.setAllocatedPinSize(AdvAllocPinLength->value());
    s.setAllocatedHistorySize(AdvAllocHistoryLength->value());
    s.setAllowPinChangeWithPin(AdvPinChangeAllowWithPIN->isChecked());
    s.setAllowPinChangeWithPuk(AdvPinChangeAllowWithPUK->isChecked());
    s.setAllowPinChangeWithSecCh(AdvPinChangeAllowWithSecCh->isChecked());
    // No limit is 255, or the policy's own 0.
    const int noLimit = m_policy.repeatLimit == 0 ? 0 : 255;
    s.setRepeatableCharLimit(AdvRepeatLimitCheckBox->isChecked() ? AdvRepeatLimitSpinBox->value() : noLimit);
    // One entry per class in index order, with 255 for a class that is not ticked. Numeric ticked
    // at 2 and non-ASCII unticked give minimum[4] = 2 and minimum[7] = 255.
    int minimum[kPinClassCount];
    for (std::size_t c = 0; c < kPinClassCount; ++c)
        minimum[c] = m_classBoxes[c]->isChecked() ? m_classSpins[c]->value() : 255;
    s.setCharPolicy(minimum[0], minimum[1], minimum[2], minimum[3], minimum[4], minimum[5], minimum[6], minimum[7]);
    s.setFirstuse(AdvInitialPinCheckBox->isChecked());
    if (!m_pukMode) // the unblocks control is hidden and never loaded in PUK mode
        s.setMaxUnblocks(MaxAuthUnblkSpinBox->value());
}

void ImplAdvPinPolicy::RestoreSnapshot()
{
    const bool loading = m_loading;
    m_loading = true;
    LoadPolicy(m_snapshot);
    m_loading = loading;
}

// The snapshot is taken just before the dialog opens, so Init must already have loaded the policy;
// a policy loaded later would not be what Cancel restores. Returns the dialog's result code.
int ImplAdvPinPolicy::Execute()
{
    TakeSnapshot();
    return exec();
}

// After a cancel this returns false and leaves the caller's policy as it was. Otherwise it copies
// out the working policy.
bool ImplAdvPinPolicy::GetEditedPolicy(CGSCPinPolicy& policy)
{
    if (m_cancelled)
        return false;
    policy = m_policy;
    return true;
}

// There is nothing to collect from the controls here, because the handlers have already written
// each accepted change to m_policy.
void ImplAdvPinPolicy::onOK()
{
    m_cancelled = false;
    done(QDialog::Accepted);
}

void ImplAdvPinPolicy::onCancel()
{
    m_policy.resetToDefault();
    m_policy = m_snapshot;
    RestoreSnapshot();
    // Repeated because LoadPolicy, run by RestoreSnapshot, may turn on changeWithPin in the
    // working copy. After this line m_policy equals the snapshot exactly.
    m_policy = m_snapshot;
    m_cancelled = true;
    done(QDialog::Rejected);
}

// QDialog calls this for Escape and for closing the window, so those roll back just like the
// Cancel button. onCancel ends with done and not with reject, which would come back here.
void ImplAdvPinPolicy::reject() { onCancel(); }

// Turns a code from the policy's setters into text, naming the PIN or the PUK. A code without a
// case of its own, such as 9, reads as an unknown error; code 0 yields the prefix alone, and the
// callers here pass on only non-zero codes.
QString ImplAdvPinPolicy::PolicyErrorText(int code, bool puk)
{
    const QString word = puk ? tr("PUK") : tr("PIN");
    QString text;
    switch (code) {
    case 0: break;
    case 1: text = tr("All characters cannot be disallowed."); break;
    case 2: text = tr("Minimum %1 length cannot be less than the sum of min of characters policy.").arg(word); break;
    case 3: text = tr("Minimum %1 length cannot be greater than the max %2 length.").arg(word, word); break;
    case 4: text = tr("Max %1 length cannot be greater than the allocated %2 length.").arg(word, word); break;
    case 5:
        text = tr("Max %1 history length cannot be greater than the allocated %2 history length.").arg(word, word);
        break;
    // The figure repeats the upper bound of the history spin boxes, and the 63 in case 13 that of
    // the allocated length. Change the bound and the message together.
    case 6: text = tr("Max history length cannot be greater than the max allowed history length which is: %1.").arg(25); break;
    case 7: text = tr("Read only policy cannot be edited."); break;
    case 8: text = tr("This parameter of the policy cannot be changed on the card."); break;
    case 10: text = tr("The sum of min of lowercase and uppercase should be less than min of alphabetic."); break;
    case 11: text = tr("The sum of min of alphabetic and numeric should be less than min of alphanumeric."); break;
    case 12: text = tr("Repeatable character limit cannot be greater than the max %1 Length.").arg(word); break;
    case 13: text = tr("Allocated length cannot be greater than %1.").arg(63); break;
    default: text = tr("Unknown error."); break;
    }
    return tr("Policy inconsistent: ") + text;
}

void ImplAdvPinPolicy::Refused(int code) { ShowErrMsgBox(PolicyErrorText(code, m_pukMode), mkCritical, this); }

// Shared path for the plain numeric controls: the setter tries the value, and the field tells what
// to show after a refusal. If 9 is refused while the policy still holds 8, the user sees the
// message and the box returns to 8. The return is done with signals blocked so that it is not
// handled as another edit.
void ImplAdvPinPolicy::NumberChanged(QSpinBox* box, int (CGSCPinPolicy::*setter)(int),
                                     std::uint8_t CGSCPinPolicy::*field, int value)
{
    const int code = (m_policy.*setter)(value);
    if (code != 0 && !m_loading) {
        Refused(code);
        SetQuietly(box, m_policy.*field);
    }
}

void ImplAdvPinPolicy::onMaxPinValueChanged(int value)
{
    NumberChanged(AdvMaxPinLength, &CGSCPinPolicy::setMaxLength, &CGSCPinPolicy::maxLength, value);
}
void ImplAdvPinPolicy::onMinPinValueChanged(int value)
{
    NumberChanged(AdvMinPinLength, &CGSCPinPolicy::setMinLength, &CGSCPinPolicy::minLength, value);
}
void ImplAdvPinPolicy::onMaxAttemptsValueChanged(int value)
{
    NumberChanged(AdvMaxPinAttempts, &CGSCPinPolicy::setMaxAttempts, &CGSCPinPolicy::maxAttempts, value);
}
void ImplAdvPinPolicy::onMaxAuthUnblocksValueChanged(int value)
{
    NumberChanged(MaxAuthUnblkSpinBox, &CGSCPinPolicy::setMaxUnblocks, &CGSCPinPolicy::maxUnblocks, value);
}
void ImplAdvPinPolicy::onHistoryLengthValueChanged(int value)
{
    NumberChanged(AdvHistoryLength, &CGSCPinPolicy::setMaxPinHistory, &CGSCPinPolicy::maxHistory, value);
}
void ImplAdvPinPolicy::onAllocPinLengthValueChanged(int value)
{
    NumberChanged(AdvAllocPinLength, &CGSCPinPolicy::setAllocatedPinSize, &CGSCPinPolicy::allocatedPinSize, value);
}
void ImplAdvPinPolicy::onAllocHistoryLengthValueChanged(int value)
{
    NumberChanged(AdvAllocHistoryLength, &CGSCPinPolicy::setAllocatedHistorySize,
                  &CGSCPinPolicy::allocatedHistorySize, value);
}
void ImplAdvPinPolicy::onRepeatableCharLimitValueChanged(int value)
{
    NumberChanged(AdvRepeatLimitSpinBox, &CGSCPinPolicy::setRepeatableCharLimit, &CGSCPinPolicy::repeatLimit, value);
}

void ImplAdvPinPolicy::ShowClassMinimum(PinClass c) { SetQuietly(m_classSpins[c], Counted(m_policy.classMinimum[c])); }

// Handles a class that has no parts. Ticking allows it with a minimum of 0, which is what its spin
// box shows after an accepted untick. Unticking asks the policy first: if it refuses, for instance
// because no class would be left, the tick is put back without running this handler again.
void ImplAdvPinPolicy::LeafToggled(PinClass c, bool on)
{
    if (on) {
        m_classSpins[c]->setEnabled(true);
        m_policy.setClassMinimum(c, 0);
        return;
    }
    const int code = m_policy.setClassMinimum(c, kClassNotAllowed);
    if (code == 0) {
        m_classSpins[c]->setEnabled(false);
        SetQuietly(m_classSpins[c], 0);
    } else if (!m_loading) {
        Refused(code);
        CheckQuietly(m_classBoxes[c], true);
    }
}

// Handles a class made up of two others. While it is allowed its parts must be allowed too, so
// their boxes are ticked and locked.
void ImplAdvPinPolicy::CompositeToggled(PinClass composite, PinClass a, PinClass b, bool on)
{
    if (on) {
        m_classSpins[composite]->setEnabled(true);
        for (PinClass part : {a, b}) {
            // Runs the part's own handler at once, so ticking alphanumeric passes through
            // alphabetic down to lowercase and uppercase. It must come before the sum below, which
            // reads the minimums those handlers store.
            m_classBoxes[part]->setChecked(true);
            m_classBoxes[part]->setEnabled(false);
        }
        // The group can demand no less than its parts together. With lowercase 2, uppercase 1 and
        // numeric 1, and both groups off, ticking alphanumeric first gives alphabetic max(0, 2 +
        // 1) = 3 and then alphanumeric max(0, 3 + 1) = 4.
        const int minimum = std::max(Counted(m_policy.classMinimum[composite]),
                                     Counted(m_policy.classMinimum[a]) + Counted(m_policy.classMinimum[b]));
        SetQuietly(m_classSpins[composite], minimum);
        const int code = m_policy.setClassMinimum(composite, minimum);
        if (code != 0 && !m_loading)
            Refused(code);
        return;
    }
    const int code = m_policy.setClassMinimum(composite, kClassNotAllowed);
    if (code != 0 && !m_loading) {
        Refused(code);
        CheckQuietly(m_classBoxes[composite], true);
        return;
    }
    // The parts are only unlocked: they stay ticked and keep their minimums. Lowercase and
    // uppercase remain locked after alphanumeric is cleared, as alphabetic is still ticked.
    for (PinClass part : {a, b})
        m_classBoxes[part]->setEnabled(true);
    m_classSpins[composite]->setEnabled(false);
    SetQuietly(m_classSpins[composite], 0);
}

// For classes that belong to no larger group. A change while the box is off is ignored, since
// storing a minimum would allow the class again.
void ImplAdvPinPolicy::SimpleClassChanged(PinClass c, int value)
{
    if (!m_classBoxes[c]->isChecked())
        return;
    const int code = m_policy.setClassMinimum(c, value);
    if (code != 0 && !m_loading) {
        Refused(code);
        ShowClassMinimum(c);
    }
    // PartClassChanged reads this after it has raised the alphanumeric box, as a signal handler
    // cannot return a result.
    if (c == pcAlphanumeric)
        m_lastClassError = code;
}

// Changes the minimum of a class that counts towards a larger one, raising the larger one first
// where needed. Take alphabetic 3, lowercase 1 and uppercase 2: setting lowercase to 3 makes the
// sum 5, so alphabetic goes to 5 before lowercase is stored. If alphanumeric is 4 and numeric 1,
// the alphabetic step in turn lifts alphanumeric to 6. Lowering a part never lowers the group.
void ImplAdvPinPolicy::PartClassChanged(PinClass c, PinClass composite, PinClass other, int value)
{
    if (!m_classBoxes[c]->isChecked())
        return;
    // Cleared first because the composite's handler does not run if its box already shows the
    // value; an old error would then look like a new one.
    m_lastClassError = 0;
    const std::uint8_t earlier = m_policy.classMinimum[composite];
    const int sum = value + Counted(m_policy.classMinimum[other]);
    if (earlier != kClassNotAllowed && earlier < sum) {
        // The box stops at 63, so a larger sum is cut to that. If the cut value is accepted, the
        // part's own setter below still decides.
        m_classSpins[composite]->setValue(sum); // runs the composite's own handler
        // The composite's handler has already reported the refusal, so only this part's box is put
        // back.
        if (m_lastClassError != 0) {
            ShowClassMinimum(c);
            return;
        }
    }
    const int code = m_policy.setClassMinimum(c, value);
    if (code != 0) {
        // Goes through the composite's handler, so the policy gets the earlier value back along
        // with the box. That handler writes m_lastClassError as well, which is why the code is
        // stored after it.
        if (earlier != kClassNotAllowed)
            m_classSpins[composite]->setValue(earlier);
        if (!m_loading)
            Refused(code);
        ShowClassMinimum(c);
        m_lastClassError = code;
    }
}

// The class tree: alphanumeric consists of alphabetic and numeric, and alphabetic of lowercase and
// uppercase. The remaining classes stand alone.
void ImplAdvPinPolicy::onAlphanumericToggled(bool on) { CompositeToggled(pcAlphanumeric, pcAlphabetic, pcNumeric, on); }
void ImplAdvPinPolicy::onAlphabeticToggled(bool on) { CompositeToggled(pcAlphabetic, pcLowercase, pcUppercase, on); }
void ImplAdvPinPolicy::onLowercaseToggled(bool on) { LeafToggled(pcLowercase, on); }
void ImplAdvPinPolicy::onUppercaseToggled(bool on) { LeafToggled(pcUppercase, on); }
void ImplAdvPinPolicy::onNumericToggled(bool on) { LeafToggled(pcNumeric, on); }
void ImplAdvPinPolicy::onNonAlphanumericToggled(bool on) { LeafToggled(pcNonAlphanumeric, on); }
void ImplAdvPinPolicy::onNonPrintableToggled(bool on) { LeafToggled(pcNonPrintable, on); }
void ImplAdvPinPolicy::onNonAsciiToggled(bool on) { LeafToggled(pcNonAscii, on); }

void ImplAdvPinPolicy::onAlphanumericValueChanged(int value) { SimpleClassChanged(pcAlphanumeric, value); }
void ImplAdvPinPolicy::onNonAlphanumericValueChanged(int value) { SimpleClassChanged(pcNonAlphanumeric, value); }
void ImplAdvPinPolicy::onNonPrintableValueChanged(int value) { SimpleClassChanged(pcNonPrintable, value); }
void ImplAdvPinPolicy::onNonAsciiValueChanged(int value) { SimpleClassChanged(pcNonAscii, value); }
// Alphabetic is both a part and a group, so this also runs when a lowercase or uppercase change
// raises it, and it leaves its result in m_lastClassError for that outer call.
void ImplAdvPinPolicy::onAlphabeticValueChanged(int value)
{
    PartClassChanged(pcAlphabetic, pcAlphanumeric, pcNumeric, value);
}
void ImplAdvPinPolicy::onNumericValueChanged(int value)
{
    PartClassChanged(pcNumeric, pcAlphanumeric, pcAlphabetic, value);
}
void ImplAdvPinPolicy::onLowercaseValueChanged(int value)
{
    PartClassChanged(pcLowercase, pcAlphabetic, pcUppercase, value);
}
void ImplAdvPinPolicy::onUppercaseValueChanged(int value)
{
    PartClassChanged(pcUppercase, pcAlphabetic, pcLowercase, value);
}

// Ticks the classes a user can choose, leaving non-printable as it is, and then locks the class
// boxes so that this one box governs them.
void ImplAdvPinPolicy::onAllCharsToggled(bool on)
{
    if (on) {
        for (QCheckBox* box : {AdvAlphanumericCheckBox, AdvAlphabeticCheckBox, AdvLowercaseCheckBox,
                               AdvUppercaseCheckBox, AdvNumericCheckBox, AdvNonAlphanumericCheckBox,
                               AdvNonAsciiCheckBox})
            box->setChecked(true);
        for (QCheckBox* box : m_classBoxes)
            box->setEnabled(false);
    } else {
        // The boxes stay ticked. Only the three at the top are released, because the parts of a
        // ticked group must remain locked and non-printable is not open to the user.
        for (QCheckBox* box : {AdvAlphanumericCheckBox, AdvNonAlphanumericCheckBox, AdvNonAsciiCheckBox})
            box->setEnabled(true);
    }
}

// A new limit starts at 1, since 0 stands for no limit. While loading only the enabled state
// changes, as LoadPolicy supplies the number.
void ImplAdvPinPolicy::onRepeatableCharLimitToggled(bool on)
{
    AdvRepeatLimitSpinBox->setEnabled(on);
    if (m_loading)
        return;
    AdvRepeatLimitSpinBox->setValue(on ? 1 : 0);
    // Called directly as well, because setValue sends no signal when the box already shows that
    // number.
    const int code = m_policy.setRepeatableCharLimit(on ? AdvRepeatLimitSpinBox->value() : 0);
    if (code != 0)
        Refused(code);
}

// Works as a pair with onAllowPinChangeWithPinToggled: a ticked initial PIN locks the option to
// change with the PIN, and clearing that option locks the initial PIN box. The user therefore
// cannot click together an initial PIN that may not be changed with itself.
void ImplAdvPinPolicy::onInitialPinToggled(bool on)
{
    AdvPinChangeAllowWithPIN->setEnabled(!on);
    const int code = m_policy.setFirstuse(on);
    if (code != 0 && !m_loading)
        Refused(code);
}

void ImplAdvPinPolicy::onAllowPinChangeWithPinToggled(bool on)
{
    // On a card the initial PIN setting stays locked even when this option is turned on again.
    AdvInitialPinCheckBox->setEnabled(on && !m_policy.policyOnCard);
    const int code = m_policy.setAllowPinChangeWithPin(on);
    if (code != 0 && !m_loading)
        Refused(code);
}

void ImplAdvPinPolicy::onAllowPinChangeWithPUKToggled(bool on)
{
    const int code = m_policy.setAllowPinChangeWithPuk(on);
    if (code != 0 && !m_loading)
        Refused(code);
}

void ImplAdvPinPolicy::onAllowPinChangeSecChToggled(bool on)
{
    const int code = m_policy.setAllowPinChangeWithSecCh(on);
    if (code != 0 && !m_loading)
        Refused(code);
}

// Unlimited is stored as 255, the top of the spin box range; clearing the box goes back to 3, the
// dialog's starting value. The spin box's handler passes either number to m_policy.
void ImplAdvPinPolicy::onUnlimitedUnblocksCBClicked(bool on)
{
    MaxAuthUnblkSpinBox->setEnabled(!on);
    MaxAuthUnblkSpinBox->setValue(on ? 255 : 3);
}

// Resets the character classes only. The "All characters" box is cleared first so that its handler
// unlocks the top-level boxes.
void ImplAdvPinPolicy::onSetDefaultClicked()
{
    AdvAllCheckBox->setChecked(false);
    for (QCheckBox* box : {AdvAlphanumericCheckBox, AdvAlphabeticCheckBox, AdvLowercaseCheckBox, AdvUppercaseCheckBox,
                           AdvNumericCheckBox, AdvNonAlphanumericCheckBox})
        box->setChecked(true);
    AdvNonPrintableCheckBox->setChecked(false);
    AdvNonAsciiCheckBox->setChecked(false);
    for (QSpinBox* box : m_classSpins)
        box->setValue(0);
    // Needed when the boxes were already off, as in the constructor: no toggle signal is sent
    // then, so LeafToggled does not disable these two.
    AdvNonAsciiSpinBox->setEnabled(false);
    AdvNonPrintableSpinBox->setEnabled(false);
}
