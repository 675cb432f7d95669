/*
 * Builds the password and PIN prompt and runs it as a modal dialog whose result callers read
 * afterwards. The base class lays out the form and wires its signals to virtual slots with empty
 * bodies, and the derived class fills those slots in. A caller may set m_mode, then calls popUp
 * twice: the first call shows the prompt, the second blocks until OK, Cancel or a card removal
 * ends it. It then asks getRetCode for 1 or 0 and reads the fields with getPwd or getPwds. The
 * typed text stays in the fields until WipeFields, the next popUp or the destructor empties them.
 */
#include "PwdDlg.h"

#include "Helpers.h"
#include "MyApp.h"
#include "qtapp/Secret.h"

#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSizeGrip>

namespace {
// Upper limit, in characters, for each of the three fields.
constexpr int kMaxLength = 63;

qtapp::SecretLineEdit* PinEdit(QWidget* parent, const char* name)
{
    auto* edit = new qtapp::SecretLineEdit(parent);
    edit->setObjectName(name);
    edit->setMaxLength(kMaxLength);
    return edit;
}
} // namespace

// Every widget has a Qt parent, directly or through the layout, so the dialog deletes them all and
// the raw pointers stay valid as long as it lives.
GscisZephPwdDlg::GscisZephPwdDlg(QWidget* parent, const char* name, bool modal, Qt::WindowFlags flags)
    : QDialog(parent, flags)
{
    setObjectName(name ? name : "GscisZephPwdDlg");
    setModal(modal);
    setSizeGripEnabled(true);
    GscisZephPwdDlgLayout = new QGridLayout(this);
    GscisZephPwdDlgLayout->setObjectName("GscisZephPwdDlgLayout");
    GscisZephPwdDlgLayout->setContentsMargins(11, 11, 11, 11);
    GscisZephPwdDlgLayout->setSpacing(6);

    BsiPwdButtonGroup = new QGroupBox(this);
    BsiPwdButtonGroup->setObjectName("BsiPwdButtonGroup");
    auto* group = new QGridLayout(BsiPwdButtonGroup);
    textLabelInitialPIN = new QLabel(BsiPwdButtonGroup);
    textLabelInitialPIN->setObjectName("textLabelInitialPIN");
    textLabelInitialPIN->setTextFormat(Qt::RichText);
    BsiEnterPwdTextLabel = new QLabel(BsiPwdButtonGroup);
    BsiEnterPwdTextLabel->setObjectName("BsiEnterPwdTextLabel");
    PwdDlg_LineEdit = PinEdit(BsiPwdButtonGroup, "PwdDlg_LineEdit");
    UserNewPinTextLabel = new QLabel(BsiPwdButtonGroup);
    UserNewPinTextLabel->setObjectName("UserNewPinTextLabel");
    NewPinLineEdit = PinEdit(BsiPwdButtonGroup, "NewPinLineEdit");
    UsrConfirmTextLabel = new QLabel(BsiPwdButtonGroup);
    UsrConfirmTextLabel->setObjectName("UsrConfirmTextLabel");
    ConfirmPinLineEdit = PinEdit(BsiPwdButtonGroup, "ConfirmPinLineEdit");
    group->addWidget(textLabelInitialPIN, 0, 0, 1, 2);
    group->addWidget(BsiEnterPwdTextLabel, 1, 0);
    group->addWidget(PwdDlg_LineEdit, 1, 1);
    group->addWidget(UserNewPinTextLabel, 2, 0);
    group->addWidget(NewPinLineEdit, 2, 1);
    group->addWidget(UsrConfirmTextLabel, 3, 0);
    group->addWidget(ConfirmPinLineEdit, 3, 1);
    GscisZephPwdDlgLayout->addWidget(BsiPwdButtonGroup, 0, 0);

    auto* row = new QHBoxLayout;
    PwdDlg_Message = new QLabel(this);
    PwdDlg_Message->setObjectName("PwdDlg_Message");
    PwdDlg_Message->setTextFormat(Qt::AutoText);
    PwdDlg_buttonOk = new QPushButton(this);
    PwdDlg_buttonOk->setObjectName("PwdDlg_buttonOk");
    PwdDlg_buttonOk->setAutoDefault(true);
    PwdDlg_buttonOk->setDefault(true);
    PwdDlg_buttonCancel = new QPushButton(this);
    PwdDlg_buttonCancel->setObjectName("PwdDlg_buttonCancel");
    PwdDlg_buttonCancel->setAutoDefault(true);
    row->addWidget(PwdDlg_Message, 1);
    row->addWidget(PwdDlg_buttonOk);
    row->addWidget(PwdDlg_buttonCancel);
    GscisZephPwdDlgLayout->addLayout(row, 1, 0);

    // Must follow the creation of all labels and buttons, since it writes to each of them. Called
    // from this constructor, it runs the base version even if a subclass overrides it.
    languageChange();
    // Only the first field is connected here; the derived constructor adds the other two.
    connect(PwdDlg_LineEdit, &QLineEdit::textChanged, this, [this] { PinTextChanged(); });
    connect(PwdDlg_buttonOk, &QPushButton::clicked, this, [this] { onOkClicked(); });
    // Both slots run on one click, in the order of connection: reject() hides the dialog, then
    // onCancelClicked() clears the result. A blocking exec() returns only after both, so its
    // caller sees the cleared values.
    connect(PwdDlg_buttonCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(PwdDlg_buttonCancel, &QPushButton::clicked, this, [this] { onCancelClicked(); });
}

void GscisZephPwdDlg::languageChange()
{
    setWindowTitle(tr("Password Dialog"));
    textLabelInitialPIN->setText(tr("<font color=\"#ff0000\">Initial PIN, User must change!!</font>"));
    BsiEnterPwdTextLabel->setText(tr("Enter PIN:"));
    UserNewPinTextLabel->setText(tr("New PIN:"));
    UsrConfirmTextLabel->setText(tr("Confirm PIN:"));
    PwdDlg_Message->setText(tr("Invalid Pin, Retry!!"));
    PwdDlg_buttonOk->setText(tr("&OK"));
    // Set after setText(), because setting a button's text replaces its shortcut with the one the
    // text's ampersand gives.
    PwdDlg_buttonOk->setShortcut(QKeySequence(tr("Alt+O")));
    PwdDlg_buttonOk->setToolTip(tr("Alt+o"));
    PwdDlg_buttonCancel->setText(tr("&Cancel"));
    PwdDlg_buttonCancel->setShortcut(QKeySequence(tr("Alt+C")));
    PwdDlg_buttonCancel->setToolTip(tr("Alt+C"));
}

// The bare form has no logic: its OK does nothing, and its Cancel still closes it through the
// reject() connection.
void GscisZephPwdDlg::getPwd(QString&) {}
void GscisZephPwdDlg::getRetCode(int*) {}
void GscisZephPwdDlg::onCancelClicked() {}
void GscisZephPwdDlg::onOkClicked() {}
void GscisZephPwdDlg::popUp(bool, bool) {}
void GscisZephPwdDlg::CardRemoved() {}
void GscisZephPwdDlg::PinTextChanged() {}
void GscisZephPwdDlg::getPwds(QString&, QString&) {}

bool ImplGscisZephPwdDlg::s_popUpPrepared = false;

ImplGscisZephPwdDlg::ImplGscisZephPwdDlg(QWidget* parent, const char* name, bool modal, Qt::WindowFlags flags)
    : GscisZephPwdDlg(parent, name, modal, flags)
{
    // A new prompt is in PIN mode with empty fields, so OK starts disabled.
    PwdDlg_buttonOk->setEnabled(false);
    for (QLineEdit* edit : {NewPinLineEdit, ConfirmPinLineEdit})
        connect(edit, &QLineEdit::textChanged, this, [this] { PinTextChanged(); });
}

// Runs while the child fields still exist; the QWidget base destructor deletes them later.
ImplGscisZephPwdDlg::~ImplGscisZephPwdDlg()
{
    m_retCode = 0;
    WipeFields();
}

// Signals are blocked, so textChanged does not fire and the OK button keeps its old state. A
// caller that goes on using the prompt must call PinTextChanged() itself, as popUp() does.
void ImplGscisZephPwdDlg::WipeFields()
{
    for (qtapp::SecretLineEdit* edit : {PwdDlg_LineEdit, NewPinLineEdit, ConfirmPinLineEdit}) {
        QSignalBlocker quiet(edit);
        edit->SetText(QString());
        edit->setModified(false);
    }
}

void ImplGscisZephPwdDlg::getPwd(QString& strPwd) { strPwd = PwdDlg_LineEdit->Text(); }
// A null pointer is ignored.
void ImplGscisZephPwdDlg::getRetCode(int* pnRc)
{
    if (pnRc)
        *pnRc = m_retCode;
}

// Also drops password mode: m_mode has to be set to 1 again before the next password prompt. An
// accepted OK leaves the mode as it is.
void ImplGscisZephPwdDlg::onCancelClicked()
{
    m_retCode = 0;
    m_mode = 0;
}

void ImplGscisZephPwdDlg::onOkClicked()
{
    // Repeats the rule of PinTextChanged(). Without it an initial-PIN run with both new fields
    // blank would pass the comparison below, as two empty texts are equal.
    if (m_mode != 1 && (PwdDlg_LineEdit->text().isEmpty() || (m_initialPin && NewPinLineEdit->text().isEmpty())))
        return;
    // In a run without the new-PIN rows both hidden fields were emptied by popUp(), so they match
    // and OK is accepted. With new PIN 5678 and confirmation 5679 the message appears, the dialog
    // stays open and m_retCode remains 0.
    if (NewPinLineEdit->Secret() == ConfirmPinLineEdit->Secret()) {
        m_retCode = 1;
        accept();
        return;
    }
    ShowErrMsgBox(tr("New and confirm PINs are not the same."), mkInformation, this);
}

// Both calls of a pair run the whole setup, so anything typed between them is lost and both need
// the same arguments.
void ImplGscisZephPwdDlg::popUp(bool bShowErrText, bool bInitialPIN)
{
    if (m_mode == 1) {
        BsiEnterPwdTextLabel->setText(tr("Enter Password:"));
        setWindowTitle(tr("Import P12 File Password Dialog"));
    } else {
        BsiEnterPwdTextLabel->setText(tr("Enter PIN:"));
        setWindowTitle(tr("Password Dialog"));
    }
    // Reset before each run, so a close that skips onCancelClicked(), such as Escape, still
    // reports 0.
    m_retCode = 0;
    m_closedByRemoval = false;
    m_initialPin = bInitialPIN;
    WipeFields();
    // Needed because WipeFields() emits no signals; it sets OK from the current mode and
    // m_initialPin, which must be assigned before this.
    PinTextChanged();
    PwdDlg_LineEdit->setFocus();
    if (bShowErrText) {
        PwdDlg_Message->setText(m_mode == 1 ? tr("Invalid Password, retry!!") : tr("Invalid PIN, retry!!"));
        QPalette palette = PwdDlg_Message->palette();
        palette.setColor(QPalette::WindowText, QColor(255, 0, 0));
        PwdDlg_Message->setPalette(palette);
    } else {
        PwdDlg_Message->clear();
    }
    for (QWidget* widget : std::initializer_list<QWidget*>{textLabelInitialPIN, UserNewPinTextLabel, NewPinLineEdit,
                                                           UsrConfirmTextLabel, ConfirmPinLineEdit})
        widget->setVisible(bInitialPIN);
    // Asks for a low window once the extra rows are hidden; the layout's minimum height wins if it
    // is more than 75.
    if (!bInitialPIN)
        resize(width(), 75);
    show();
    // The flag is shared by all prompts of the process: after a single popUp() on one dialog, the
    // next popUp() on any dialog blocks.
    if (!s_popUpPrepared) {
        s_popUpPrepared = true;
        return;
    }
    // Cleared before exec(), so a popUp() made while this one runs starts a new pair.
    s_popUpPrepared = false;
    exec();
}

void ImplGscisZephPwdDlg::CardRemoved()
{
    // Tested before reject() hides the dialog. A removal while the prompt is closed does not set
    // the flag, but still clears the return code and the mode.
    if (isVisible())
        m_closedByRemoval = true;
    onCancelClicked();
    reject();
}

// An empty new PIN would wipe the card's PIN: OK waits for one.
void ImplGscisZephPwdDlg::PinTextChanged()
{
    // The confirmation plays no part here; a mismatch is only found when OK is clicked.
    PwdDlg_buttonOk->setEnabled(m_mode == 1 || (!PwdDlg_LineEdit->text().isEmpty() &&
                                                (!m_initialPin || !NewPinLineEdit->text().isEmpty())));
}

// The confirmation is not handed out, since an accepted OK has already matched it to the new PIN.
// After a plain PIN run the new PIN is empty.
void ImplGscisZephPwdDlg::getPwds(QString& qstrPIN, QString& qstrNewPIN)
{
    qstrPIN = PwdDlg_LineEdit->Text();
    qstrNewPIN = NewPinLineEdit->Text();
}

// The help key is tried first; when it is taken, QDialog does not see the event.
bool ImplGscisZephPwdDlg::event(QEvent* event)
{
    return CMyApp::HelpKey(event) || QDialog::event(event);
}
