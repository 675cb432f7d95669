// The PIN page's "Help Desk  Unblock" group.
#include "HelpDesk.h"

#include "Helpers.h"
#include "MyApp.h"
#include "PinForm.h"
#include "PinWidgets.h"

#include "qtapp/Secret.h"
#include "scu/SecureArray.h"
#include "unblock/CardModule.h"
#include "unblock/UnblockCode.h"
#include "unblock/UnblockSettings.h"
#include "win/errors.h"
#include "win/folders.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>

namespace {

using unblock::CUnblockCode;

// Five groups is the larger of the two code forms. The decimal form uses all of them, 5 groups of
// 5 characters or 25 in all; the alphanumeric form uses the first four, 4 groups of 4 or 16 in
// all, and its fifth field stays hidden.
constexpr int kGroups = 5;
enum CodeForm { cfAlphanumeric = 0, cfDecimal = 1 };

// Returns a reference so that SetHelpDeskBoxHook can assign through it. An empty hook means that
// real message boxes are shown.
HelpDeskBoxHook& BoxHook()
{
    static HelpDeskBoxHook* hook = new HelpDeskBoxHook;
    return *hook;
}

// What the program keeps: never freed, so that no order of destruction at
// exit matters.
unblock::CCardModule*& Module()
{
    static unblock::CCardModule* module = nullptr;
    return module;
}

// The open card session, null when there is none. It is handed out by reference because ConnectA
// writes the handle through its address.
HANDLE& Session()
{
    static HANDLE session = nullptr;
    return session;
}

CUnblockCode& ChallengeCode()
{
    static CUnblockCode* code = new CUnblockCode;
    return *code;
}

CUnblockCode& ResponseCode()
{
    static CUnblockCode* code = new CUnblockCode;
    return *code;
}

// Reads the settings on each call, so the form follows the current CodeType. A value of 1 selects
// decimal, and every other value falls back to alphanumeric.
int Form() { return unblock::GetUnblockSettings().CodeType == 1 ? cfDecimal : cfAlphanumeric; }
int GroupLength(int form) { return form == cfDecimal ? 5 : 4; }

// Opens the file as well as testing that it exists, since a file can be present and still be
// denied to this user. The error_code overload turns a failed lookup into false instead of an
// exception, and an empty path, as SystemFile returns on failure, is rejected first.
bool Readable(const std::filesystem::path& file)
{
    std::error_code error;
    if (file.empty() || !std::filesystem::is_regular_file(file, error))
        return false;
    return std::ifstream(file, std::ios::binary).is_open();
}

std::filesystem::path SystemFile(const char* name)
{
    char folder[4096];
    // GetSystemDirectoryA returns 0 on failure and the size it needs when the buffer is too small,
    // so a length of 4096 or more means that folder holds no usable path.
    const UINT length = GetSystemDirectoryA(folder, sizeof folder);
    if (length == 0 || length >= sizeof folder)
        return {};
    return std::string(folder) + "/" + name;
}

QString PathText(const std::filesystem::path& file) { return QString::fromStdString(file.string()); }

// Base is the palette role a line edit paints behind its text. The rest of the field's palette is
// kept, because only a changed copy is put back.
void SetBackground(QLineEdit* field, const QColor& color)
{
    QPalette palette = field->palette();
    palette.setColor(QPalette::Base, color);
    field->setPalette(palette);
}

QLineEdit* Field(QWidget* parent, const char* name, bool readOnly)
{
    auto* field = new QLineEdit(parent);
    field->setObjectName(name);
    field->setReadOnly(readOnly);
    return field;
}

using qtapp::Wipe;

} // namespace

// With a hook set, no window opens and the hook's return value counts as the button pressed.
// Otherwise this blocks until the user answers. The default button is set only when the caller
// named one, which leaves the choice to Qt in the other cases.
QMessageBox::StandardButton ShowHelpDeskBox(const HelpDeskBox& box)
{
    if (BoxHook())
        return BoxHook()(box);
    QMessageBox message(box.icon, box.caption, box.text, box.buttons, box.parent);
    if (box.defaultButton != QMessageBox::NoButton)
        message.setDefaultButton(box.defaultButton);
    return static_cast<QMessageBox::StandardButton>(message.exec());
}

void SetHelpDeskBoxHook(HelpDeskBoxHook hook) { BoxHook() = std::move(hook); }

// Null until the first click on Unblock has loaded the module.
unblock::CCardModule* HelpDeskCardModule() { return Module(); }

// The form's widgets.

void KSV_PIN_Form::BuildHelpDeskGroup()
{
    // The group box must exist before this runs, because it becomes the parent, and so the owner,
    // of every widget made here.
    QGroupBox* group = HelpDeskUnblockBtnGrp;
    textLabel1 = Label(group, "textLabel1");
    UnblockLocationCombo = new QComboBox(group);
    UnblockLocationCombo->setObjectName("UnblockLocationCombo");
    textLabel2 = Label(group, "textLabel2");
    UnblockPhoneLineEidt = Field(group, "UnblockPhoneLineEidt", true);
    textLabelChallenge_2 = Label(group, "textLabelChallenge_2");
    textLabelResponse_2 = Label(group, "textLabelResponse_2");
    // Arrays of addresses of the member pointers, so that the loop below can create the numbered
    // fields and store each in its own member.
    QLineEdit** challenges[kGroups] = {&UnblockChallengelineEdit1, &UnblockChallengelineEdit2,
                                       &UnblockChallengelineEdit3, &UnblockChallengelineEdit4,
                                       &UnblockChallengelineEdit5};
    QLineEdit** responses[kGroups] = {&UnblockResponselineEdit1, &UnblockResponselineEdit2, &UnblockResponselineEdit3,
                                      &UnblockResponselineEdit4, &UnblockResponselineEdit5};
    auto* challengeRow = new QHBoxLayout;
    auto* responseRow = new QHBoxLayout;
    for (int i = 0; i < kGroups; ++i) {
        // The object names count from 1 while the group index counts from 0: index 0 becomes
        // UnblockChallengelineEdit1.
        const QByteArray number = QByteArray::number(i + 1);
        *challenges[i] = Field(group, ("UnblockChallengelineEdit" + number).constData(), true);
        *responses[i] = Field(group, ("UnblockResponselineEdit" + number).constData(), false);
        challengeRow->addWidget(*challenges[i]);
        responseRow->addWidget(*responses[i]);
        // All response fields share one handler, which looks at every group again whichever field
        // changed.
        connect(*responses[i], &QLineEdit::textChanged, this, [this] { onUnblockResponseLineEditTextChanged(); });
    }
    textLabelNewPin_2 = Label(group, "textLabelNewPin_2");
    UnblockNewPINlineEdit = new qtapp::SecretLineEdit(group);
    UnblockNewPINlineEdit->setObjectName("UnblockNewPINlineEdit");
    textLabelConfirmNewPIN_2 = Label(group, "textLabelConfirmNewPIN_2");
    UnblockConfirmNewPINlineEdit = new qtapp::SecretLineEdit(group);
    UnblockConfirmNewPINlineEdit->setObjectName("UnblockConfirmNewPINlineEdit");
    // The PIN fields start disabled. The response handler enables them once the whole response has
    // been accepted.
    for (QLineEdit* field : {UnblockNewPINlineEdit, UnblockConfirmNewPINlineEdit}) {
        field->setEchoMode(QLineEdit::Password);
        SetBackground(field, Qt::white);
        field->setEnabled(false);
    }
    UnblockUnblockBtn = Button(group, "UnblockUnblockBtn");
    UnblockOKBtn = Button(group, "UnblockOKBtn");
    UnblockOKBtn->setEnabled(false);
    UnblockCancelBtn = Button(group, "UnblockCancelBtn");
    HelpDeskPinPolicyBtn = Button(group, "HelpDeskPinPolicyBtn");

    auto* fields = new QGridLayout;
    fields->addWidget(textLabel1, 0, 0);
    fields->addWidget(UnblockLocationCombo, 0, 1);
    fields->addWidget(textLabel2, 1, 0);
    fields->addWidget(UnblockPhoneLineEidt, 1, 1);
    fields->addWidget(textLabelChallenge_2, 2, 0);
    fields->addLayout(challengeRow, 2, 1);
    fields->addWidget(textLabelResponse_2, 3, 0);
    fields->addLayout(responseRow, 3, 1);
    fields->addWidget(textLabelNewPin_2, 4, 0);
    fields->addWidget(UnblockNewPINlineEdit, 4, 1);
    fields->addWidget(textLabelConfirmNewPIN_2, 5, 0);
    fields->addWidget(UnblockConfirmNewPINlineEdit, 5, 1);
    auto* buttons = new QVBoxLayout;
    for (QPushButton* button : {UnblockUnblockBtn, UnblockOKBtn, UnblockCancelBtn, HelpDeskPinPolicyBtn})
        buttons->addWidget(button);
    buttons->addStretch();
    // Constructing the layout with the group installs it there, and the nested layouts are taken
    // over as they are added. The stretch factor of 1 gives spare width to the fields, not to the
    // buttons.
    auto* layout = new QHBoxLayout(group);
    layout->addLayout(fields, 1);
    layout->addLayout(buttons);

    // activated() fires only when the user picks an entry, so filling the box and setting its text
    // in SetUpHelpDesk does not run the lookup.
    connect(UnblockLocationCombo, qOverload<int>(&QComboBox::activated), this,
            [this](int) { OnUnblockLocationComboClicked(); });
    connect(UnblockConfirmNewPINlineEdit, &QLineEdit::textChanged, this,
            [this] { onUnblockConfirmNewPINTextChanged(); });
    connect(UnblockUnblockBtn, &QPushButton::clicked, this, [this] { onUnblockClicked(); });
    connect(UnblockOKBtn, &QPushButton::clicked, this, [this] { onUnblockOKBtnClicked(); });
    connect(UnblockCancelBtn, &QPushButton::clicked, this, [this] { onUnblockCancelBtnClicked(); });
    connect(HelpDeskPinPolicyBtn, &QPushButton::clicked, this, [this] { onSetPinPINPolicyBtnClicked(); });
}

// Sets texts only, since tr() looks up the translation at the moment it is called. It can run
// again after a change of language without disturbing a code already entered.
void KSV_PIN_Form::HelpDeskLanguageChange()
{
    textLabel1->setText(tr("Location:"));
    textLabel2->setText(tr("Phone Number:"));
    textLabelChallenge_2->setText(tr("Challenge"));
    textLabelChallenge_2->setToolTip(tr("Read this code to your help desk operator or system administrator. They will "
                                        "give you a corresponding Response that you can enter below."));
    textLabelResponse_2->setText(tr("Response"));
    textLabelResponse_2->setToolTip(tr("Enter your Response here.  Once the code appears correct, the OK button will "
                                       "activate."));
    textLabelNewPin_2->setText(tr("New PIN"));
    textLabelConfirmNewPIN_2->setText(tr("Confirm New PIN"));
    UnblockUnblockBtn->setText(tr("Unblock"));
    UnblockOKBtn->setText(tr("OK"));
    UnblockCancelBtn->setText(tr("Cancel"));
    for (QPushButton* button : {UnblockUnblockBtn, UnblockOKBtn, UnblockCancelBtn})
        button->setToolTip(tr("Alt+H"));
    HelpDeskPinPolicyBtn->setText(tr("PIN Polic&y..."));
    HelpDeskPinPolicyBtn->setToolTip(tr("Alt+Y"));
}

// Gives null for an index outside 0 to 4. The callers in this file use the result unchecked, so
// they have to stay within that range; the array is read from the members on each call, so
// BuildHelpDeskGroup must have run.
QLineEdit* KSV_PIN_Form::ChallengeField(int group) const
{
    QLineEdit* const fields[kGroups] = {UnblockChallengelineEdit1, UnblockChallengelineEdit2, UnblockChallengelineEdit3,
                                        UnblockChallengelineEdit4, UnblockChallengelineEdit5};
    return group >= 0 && group < kGroups ? fields[group] : nullptr;
}

QLineEdit* KSV_PIN_Form::ResponseField(int group) const
{
    QLineEdit* const fields[kGroups] = {UnblockResponselineEdit1, UnblockResponselineEdit2, UnblockResponselineEdit3,
                                        UnblockResponselineEdit4, UnblockResponselineEdit5};
    return group >= 0 && group < kGroups ? fields[group] : nullptr;
}

// The page's logic.

void ImplKSV_PIN_Form::SetUpHelpDesk()
{
    const unblock::CUnblockSettings& settings = unblock::GetUnblockSettings();
    m_cardModulePath.clear();
    // Without this file in the system folder the group is switched off and m_cardModulePath stays
    // empty.
    if (!Readable(SystemFile("vrlScUnblock.dll"))) {
        HelpDeskUnblockBtnGrp->setEnabled(false);
    } else {
        // A bare name only from the suite's library folder, a path only from
        // that folder or the system folder; else the system folder's plug-in.
        std::filesystem::path module = unblock::CardModuleFile(settings.CardModule);
        if (!Readable(module))
            module = SystemFile("vrlCmPC.dll");
        // The path is stored before the last check, and onUnblockClicked tests it again before
        // loading, since the file may have gone by then.
        m_cardModulePath = PathText(module);
        if (!Readable(module))
            HelpDeskUnblockBtnGrp->setEnabled(false);
    }

    UnblockLocationCombo->clear();
    UnblockPhoneLineEidt->clear();
    // The list alternates location and phone number. The setting may be missing altogether, which
    // is why it is tested before it is dereferenced.
    if (settings.HelpDeskInformation && !settings.HelpDeskInformation->empty()) {
        const std::vector<std::string>& values = *settings.HelpDeskInformation;
        // Rounds up so that a last location without a number still counts: 3 values give 2 pairs,
        // and info(1) looks for index 3, finds it past the end and returns an empty string.
        const std::size_t pairs = (values.size() + 1) / 2;
        auto info = [&](std::size_t pair) {
            return 2 * pair + 1 < values.size() ? AnsiToQString(values[2 * pair + 1].c_str()) : QString();
        };
        // Each entry goes in at row 0, so the box shows the list in reverse: of three pairs, pair
        // 0 ends up in row 2. That is why the entry is selected below by its text and not by its
        // index.
        for (std::size_t pair = 0; pair < pairs; ++pair) {
            UnblockLocationCombo->insertItem(0, AnsiToQString(values[2 * pair].c_str()));
            UnblockPhoneLineEidt->setText(info(pair));
        }
        // MRU counts pairs in the settings list, not rows of the box. A value outside the list
        // falls back to the first pair.
        const std::size_t shown = settings.MRU > 0 && settings.MRU < pairs ? settings.MRU : 0;
        UnblockLocationCombo->setCurrentText(AnsiToQString(values[2 * shown].c_str()));
        UnblockPhoneLineEidt->setText(info(shown));
    }

    const int form = Form();
    // The validator depends on the code form, so each call builds a new one. Without the delete,
    // the old ones would collect as children of the form until it is destroyed.
    delete m_responseValidator;
    m_responseValidator = new QRegularExpressionValidator(
        QRegularExpression(form == cfDecimal ? "^([0-9,A-F,a-f]){5}$" : "^([0-9,A-Z,a-z]){4}$"), this);
    UnblockChallengelineEdit5->setVisible(form == cfDecimal);
    UnblockResponselineEdit5->setVisible(form == cfDecimal);
    for (int g = 0; g < kGroups; ++g)
        ResponseField(g)->setValidator(m_responseValidator);
    ResetHelpDesk(false);
}

// Returns 0 for a good group. The index is passed on with the text, and the check runs against the
// shared ResponseCode object.
int ImplKSV_PIN_Form::CheckResponseGroup(int form, int index, const QString& text)
{
    const std::string group = text.toLatin1().toStdString();
    return form == cfDecimal ? ResponseCode().CheckDecimalGroup(index, group)
                             : ResponseCode().CheckAlphanumericGroup(index, group);
}

bool ImplKSV_PIN_Form::IsHelpDeskInProgress() { return m_helpDeskInProgress; }

// Ends the card session and brings the group back to its idle state; every way out of an unblock
// comes through here. The module stays loaded for the next attempt.
void ImplKSV_PIN_Form::ResetHelpDesk(bool focusUnblock)
{
    // The session has to be disconnected before the handle is cleared, because nothing else holds
    // it.
    if (Session()) {
        if (Module())
            Module()->Disconnect(Session());
        Session() = nullptr;
    }
    UnblockUnblockBtn->setEnabled(true);
    // Clearing a field that has text emits textChanged, so the response handler runs in the middle
    // of this loop and may write the same flags and colours. Each group's colour and flag are
    // therefore reset after its clear(), and m_responseVerified only after the loop.
    for (int g = 0; g < kGroups; ++g) {
        QLineEdit* field = ResponseField(g);
        field->setEnabled(false);
        field->clear();
        SetBackground(field, Qt::white);
        m_responseGroupValid[g] = false;
    }
    m_responseVerified = false;
    for (int g = 0; g < kGroups; ++g)
        ChallengeField(g)->clear();
    if (focusUnblock)
        UnblockUnblockBtn->setFocus();
    UnblockNewPINlineEdit->clear();
    // Emptying the confirmation field runs its own handler, which turns the OK button off.
    UnblockConfirmNewPINlineEdit->clear();
    m_helpDeskInProgress = false;
}

// Returns true when the caller may go on, which is at once if no unblock is running. With ask set,
// answering No leaves the unblock untouched and returns false. Without it the user is only
// informed, and the unblock is ended in any case.
bool ImplKSV_PIN_Form::ConfirmHelpDeskAbort(bool ask)
{
    if (!m_helpDeskInProgress)
        return true;
    HelpDeskBox box;
    box.caption = tr("Helpdesk unblock in progress.");
    box.text = tr(" Continuing this operation will abort the helpdesk unblock which is in progress.");
    box.parent = this;
    if (ask) {
        box.text += "\n" + tr(" Do you want to abort the helpdesk unblock in progress?");
        box.icon = QMessageBox::Question;
        box.buttons = QMessageBox::Yes | QMessageBox::No;
        box.defaultButton = QMessageBox::Yes;
    } else {
        box.icon = QMessageBox::Information;
        box.buttons = QMessageBox::Ok;
        box.defaultButton = QMessageBox::Ok;
    }
    const QMessageBox::StandardButton pressed = ShowHelpDeskBox(box);
    const bool result = ask ? pressed == QMessageBox::Yes : true;
    if (result)
        ResetHelpDesk(false);
    return result;
}

void ImplKSV_PIN_Form::onUnblockClicked()
{
    CMyApp* app = CMyApp::Instance();
    // Checked before anything is loaded or connected, so this early return has nothing to undo.
    if (!app || !app->IsCardPresent()) {
        ShowErrMsgBox(tr("There is no card present in the selected reader."), mkCritical, this);
        return;
    }
    unblock::GetUnblockSettings();
    if (!IsGscCard())
        GetPolicyDescription(m_policyDescription, 0);
    // The module is loaded on the first click and then kept, so m_cardModulePath matters only
    // until that has succeeded.
    if (!Module()) {
        if (!Readable(m_cardModulePath.toStdString())) {
            ShowErrMsgBox(tr(" A required DLL (vrlCmPC.dll) is not found. \n Reinstalling the application may fix the "
                             "problem."),
                          mkWarning, this);
            return;
        }
        // File names here are UTF-8 (the Windows form takes the ANSI text).
        Module() = new unblock::CCardModule(m_cardModulePath.toUtf8().constData());
    }
    const unblock::CCardModule& module = *Module();
    if (Session()) { // one session at a time
        module.Disconnect(Session());
        Session() = nullptr;
    }
    module.ConnectA(QStringToStdString(app->m_qtstrReader).c_str(), &Session());
    // Both start as FALSE, so a query that writes nothing counts as "not blocked" and "not
    // unblockable", and the attempt stops below.
    BOOL blocked = FALSE, unblockable = FALSE;
    module.IsBlocked(Session(), &blocked);
    module.IsUnblockable(Session(), &unblockable);
    if (!blocked) {
        HelpDeskBox box;
        box.caption = tr("Card is not blocked!");
        box.text = tr("Do You still want to try Unblock?");
        box.icon = QMessageBox::Question;
        box.buttons = QMessageBox::Yes | QMessageBox::No;
        // From here on, blocked means "go on": the user may insist on an unblock although the card
        // does not report itself blocked. There is no such choice for a card that is not
        // unblockable.
        blocked = ShowHelpDeskBox(box) == QMessageBox::Yes;
    }
    if (!unblockable) {
        HelpDeskBox box;
        box.caption = tr("Card is not Unblock-able!");
        box.text = tr("Selected card does not contain offline unblock program");
        box.icon = QMessageBox::Information;
        box.parent = this;
        ShowHelpDeskBox(box);
    }
    if (!blocked || !unblockable) {
        // The session is already open at this point, and the reset closes it.
        ResetHelpDesk(false);
        return;
    }

    std::array<BYTE, CUnblockCode::kValueLength> challenge{};
    DWORD length = static_cast<DWORD>(challenge.size());
    bool shown = false;
    try {
        // The call must return 0 and also fill the whole buffer. A shorter challenge is treated as
        // a failure, because the code is built from the full kValueLength bytes.
        if (module.GetChallenge(Session(), challenge.data(), &length) == 0 && length == challenge.size()) {
            ChallengeCode() = CUnblockCode(challenge.data());
            const int form = Form();
            const std::string text =
                form == cfDecimal ? ChallengeCode().ToDecimalText() : ChallengeCode().ToAlphanumericText();
            const int groups = form == cfDecimal ? kGroups : kGroups - 1;
            const int size = GroupLength(form);
            // Cuts the text into equal pieces: in the decimal form, group 2 gets the 5 characters
            // from position 10. If the text ends before a group's start, substr throws, and the
            // catch below turns that into the failure message.
            for (int g = 0; g < groups; ++g)
                ChallengeField(g)->setText(QString::fromLatin1(text.substr(static_cast<std::size_t>(g * size),
                                                                           static_cast<std::size_t>(size))));
            shown = true;
        }
    } catch (...) {
    }
    if (!shown) {
        // A challenge the card did not give is never shown.
        ResetHelpDesk(false);
        HelpDeskBox box;
        box.caption = tr("Unblock Failed!");
        box.text = tr("The challenge could not be read from the card.");
        box.icon = QMessageBox::Warning;
        box.parent = this;
        ShowHelpDeskBox(box);
        return;
    }
    // Unblock stays off until the next reset, so a second click cannot replace the challenge while
    // its response is awaited.
    UnblockUnblockBtn->setEnabled(false);
    for (int g = 0; g < kGroups; ++g)
        ResponseField(g)->setEnabled(true);
    ResponseField(0)->setFocus();
    // Set only once the challenge is on screen; from then on ConfirmHelpDeskAbort has something to
    // ask about.
    m_helpDeskInProgress = true;
}

void ImplKSV_PIN_Form::onUnblockResponseLineEditTextChanged()
{
    // The handler changes the text of the very fields it listens to. Unless their signals were
    // blocked, each setText below would call it again from inside itself. The blockers lift when
    // the function returns.
    std::array<QSignalBlocker, kGroups> blockers = {
        QSignalBlocker(ResponseField(0)), QSignalBlocker(ResponseField(1)), QSignalBlocker(ResponseField(2)),
        QSignalBlocker(ResponseField(3)), QSignalBlocker(ResponseField(4))};
    for (int g = 0; g < kGroups; ++g) {
        QLineEdit* field = ResponseField(g);
        const QString upper = field->text().toUpper();
        // Written back only if it differs, because setText moves the cursor to the end and would
        // disturb typing in the middle of a group.
        if (upper != field->text())
            field->setText(upper);
    }
    const int form = Form();
    const int size = GroupLength(form);
    const int groups = form == cfDecimal ? kGroups : kGroups - 1;
    // Groups are checked one by one only until the whole response has been accepted. After that,
    // an edit goes straight to the full parse below, and if that fails, the next edit is checked
    // by group again.
    if (!m_responseVerified) {
        bool earlierValid = true;
        for (int g = 0; g < groups; ++g) {
            QLineEdit* field = ResponseField(g);
            // A group is judged only at full length, so one still being typed stays white and not
            // red.
            if (field->text().size() == size) {
                m_responseGroupValid[g] = CheckResponseGroup(form, g, field->text()) == 0;
                SetBackground(field, m_responseGroupValid[g] ? Qt::green : Qt::red);
                // The focus moves on only while this group and all before it are good. The loop
                // may move it several times and the last move wins: with groups 0 and 1 valid and
                // group 2 empty, it goes to 1 and then to 2, where typing continues.
                if (m_responseGroupValid[g] && earlierValid && g + 1 < groups)
                    ResponseField(g + 1)->setFocus();
            } else {
                SetBackground(field, Qt::white);
                m_responseGroupValid[g] = false;
            }
            earlierValid = earlierValid && m_responseGroupValid[g];
        }
        // The alphanumeric form has no fifth group, so its flag is set to true; otherwise the test
        // over all five flags could never succeed.
        if (form != cfDecimal)
            m_responseGroupValid[kGroups - 1] = true;
    }
    const bool allValid = std::all_of(std::begin(m_responseGroupValid), std::end(m_responseGroupValid),
                                      [](bool valid) { return valid; });
    if (m_responseVerified || allValid) {
        QString text;
        for (int g = 0; g < kGroups; ++g)
            text += ResponseField(g)->text();
        const std::string code = text.toLatin1().toStdString();
        // The groups passing singly is not enough: the joined text has to parse as one code. If it
        // does not, every group in use turns red, even those that were green a moment ago.
        const bool parsed =
            form == cfDecimal ? ResponseCode().FromDecimalText(code) : ResponseCode().FromAlphanumericText(code);
        for (int g = 0; g < groups; ++g)
            SetBackground(ResponseField(g), parsed ? Qt::green : Qt::red);
        m_responseVerified = parsed;
        // The new PIN can be typed only while the response stands. Spoiling an accepted response
        // disables both fields again.
        UnblockNewPINlineEdit->setEnabled(parsed);
        UnblockConfirmNewPINlineEdit->setEnabled(parsed);
    } else {
        UnblockNewPINlineEdit->setEnabled(false);
        UnblockConfirmNewPINlineEdit->setEnabled(false);
    }
}

void ImplKSV_PIN_Form::onUnblockConfirmNewPINTextChanged()
{
    // The length test keeps two empty fields from counting as a match.
    UnblockOKBtn->setEnabled(UnblockNewPINlineEdit->Length() > 0 &&
                             UnblockNewPINlineEdit->Secret() == UnblockConfirmNewPINlineEdit->Secret());
}

void ImplKSV_PIN_Form::onUnblockOKBtnClicked()
{
    unblock::GetUnblockSettings();
    QString response;
    for (int g = 0; g < kGroups; ++g)
        response += ResponseField(g)->text();
    // The response is parsed afresh from the fields into a local object, so the shared
    // ResponseCode plays no part in what is sent.
    CUnblockCode code;
    const std::string text = response.toLatin1().toStdString();
    if (Form() == cfDecimal)
        code.FromDecimalText(text);
    else
        code.FromAlphanumericText(text);
    std::array<BYTE, CUnblockCode::kValueLength> bytes{};
    code.GetBytes(bytes.data());
    // Latin-1 with a terminating zero.
    scu::SecureBytes pin = qtapp::Latin1Secret(UnblockNewPINlineEdit->Secret());
    // Unblock receives the PIN as a const char* with no length, so the zero marks where it ends.
    pin.append(1, 0);
    // Stays in place when no module is loaded, so that case takes the failure branch below.
    HRESULT result = E_POINTER;
    if (Module())
        result = Module()->Unblock(Session(), bytes.data(), static_cast<DWORD>(bytes.size()),
                                   reinterpret_cast<const char*>(pin.data()));
    // The response bytes and the joined text are overwritten as soon as the call is over, before
    // the message box holds this function open.
    scu::SecureZero(bytes.data(), bytes.size());
    Wipe(response);

    HelpDeskBox box;
    box.parent = this;
    if (result == 0) {
        box.caption = tr("Unblock Success!");
        box.text = tr("Card Unblocked");
        box.icon = QMessageBox::Information;
    } else {
        box.caption = tr("Unblock Failed!");
        box.text = result == 13 ? tr("Response code is invalid") : tr("An invalid new PIN is entered");
        box.icon = QMessageBox::Warning;
    }
    ShowHelpDeskBox(box);
    // Runs after failure as well as success, so a rejected response or PIN means starting again
    // with a newly read challenge.
    ResetHelpDesk(true);
}

// Cancel drops the unblock without asking; ConfirmHelpDeskAbort is the path that asks first.
void ImplKSV_PIN_Form::onUnblockCancelBtnClicked() { ResetHelpDesk(true); }

void ImplKSV_PIN_Form::OnUnblockLocationComboClicked()
{
    // The settings are read again here, so the number comes from the current list. If the list is
    // gone, the number shown is left as it was.
    const unblock::CUnblockSettings& settings = unblock::GetUnblockSettings();
    if (!settings.HelpDeskInformation)
        return;
    const std::vector<std::string>& values = *settings.HelpDeskInformation;
    const QString current = UnblockLocationCombo->currentText();
    // Steps through the locations at the even positions and compares text, since the rows of the
    // box run in reverse order. If two locations have the same name, the first in the list
    // supplies the number; a last location without one empties the field.
    for (std::size_t at = 0; at < values.size(); at += 2) {
        if (AnsiToQString(values[at].c_str()) == current) {
            UnblockPhoneLineEidt->setText(at + 1 < values.size() ? AnsiToQString(values[at + 1].c_str()) : QString());
            return;
        }
    }
}
