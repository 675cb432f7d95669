/*
 * Shows and changes the identities in a card's logon user store, through a page, an add/edit
 * dialog and a store client. The page's handlers take input from the dialog and pass it to
 * CUserStoreClient, which runs each protected operation as PIN check, operation, logout, and turns
 * exceptions into false. List rows double as record indices, so the list is read again after a
 * change. Dialogs and PIN prompts let other events in, so a handler checks m_dismissed after them
 * before it goes on. Domain names come from a helper DLL and are kept for the process.
 */
#include "GinaForm.h"

#include "Helpers.h"
#include "MyApp.h"

#include "qtapp/Secret.h"
#include "scu/SecureArray.h"
#include "win/module.h"

#include <QApplication>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>

#include <cstdlib>
#include <optional>

// ---- the trust list ------------------------------------------------------------

namespace {

// Process-wide, GUI thread only; the string is kept to the end.
HMODULE g_helper = nullptr;
using BuildTrustListString = WCHAR* (*)(const WCHAR*);
// Points into the helper library, so it is stale once that library is unloaded.
// LoadTrustListString unloads it only after g_trustList is set, and from then on returns before
// reaching this pointer.
BuildTrustListString g_build = nullptr;
// Records that the export was looked up, found or not, so that a library without it isn't searched
// again on each call.
bool g_looked = false;
const WCHAR* g_trustList = nullptr;

} // namespace

// Returns the kept list, or tries to get one. Only the first successful call uses serverName;
// later calls return the same string whatever name they pass. A library that fails to load is
// tried again on the next call.
const WCHAR* LoadTrustListString(const WCHAR* serverName) {
    if (g_trustList)
        return g_trustList;
    if (!g_helper) {
        g_helper = LoadLibraryExA("vrlHGina.dll", nullptr, 0);
        if (!g_helper)
            return nullptr;
    }
    if (!g_looked) {
        g_build = reinterpret_cast<BuildTrustListString>(GetProcAddress(g_helper, "BuildTrustListString"));
        g_looked = true;
    }
    if (!g_build)
        return nullptr;
    // A null result isn't kept: the library stays loaded and the next call asks the same function
    // again.
    const WCHAR* list = g_build(serverName);
    if (list) {
        // The list is stored before the unload, because it is what keeps later calls away from
        // g_build. The string itself has to outlive the library.
        g_trustList = list;
        FreeLibrary(g_helper);
        g_helper = nullptr;
    }
    return list;
}

// Puts all four globals back to their starting state. Pointers handed out by LoadTrustListString
// dangle after this.
void ForgetTrustListString() {
    // The string must come from the same C runtime's allocator, since std::free releases it here.
    // With no list kept this frees null, which does nothing.
    std::free(const_cast<WCHAR*>(g_trustList));
    g_trustList = nullptr;
    if (g_helper)
        FreeLibrary(g_helper);
    g_helper = nullptr;
    g_build = nullptr;
    g_looked = false;
}

// ---- the store client ------------------------------------------------------------

namespace {

// Gives an empty name when there is no application object. Characters outside Latin-1 don't
// survive the conversion.
std::string ReaderName() {
    CMyApp* app = CMyApp::Instance();
    return app ? app->m_qtstrReader.toLatin1().toStdString() : std::string();
}

} // namespace

// Takes a share of the connection for the current reader. A null connection leaves the client
// unconnected, and its store operations then return false or 0 without touching m_connection.
CUserStoreClient::CUserStoreClient() {
    m_connection = gina::GetSharedConnection(ReaderName());
    m_connected = m_connection != nullptr;
}

// Releases only what the constructor obtained, so gets and releases stay paired. The deleted copy
// operations keep one share from being released twice.
CUserStoreClient::~CUserStoreClient() {
    if (m_connected)
        gina::ReleaseSharedConnection();
}

// Tries the cached PIN first and asks the person only when the cache has none. There is one
// attempt per call: a refused cached PIN gives false, and it takes another call to reach the
// prompt.
bool CUserStoreClient::VerifyPin() {
    if (!m_connected)
        return false;
    CMyApp* app = CMyApp::Instance();
    if (!app)
        return false;
    const std::string reader = ReaderName();
    scu::SecureBytes pin;
    try {
        // A cache that throws counts as an empty one, so the person is asked instead.
        pin = app->m_pinCacheClient.GetPin(reader, 1, 0);
    } catch (...) {
        pin.clear();
    }
    // Remembers where the PIN came from. Only a typed PIN leads to a message when refused and is
    // stored when accepted.
    const bool typed = pin.empty();
    if (typed)
        pin = app->GetPin();
    if (pin.empty())
        return false;
    try {
        m_connection->VerifyUserPin(gina::Password(pin.data(), pin.size()));
    } catch (const gina::Exception& error) {
        const bool refused = error.Cause() == gina::ccWrongPin || error.Cause() == gina::ccPinBlocked;
        // A wrong cached PIN is dropped. Left in place, it would be sent again by the next
        // operation and cost the card another try.
        if (error.Cause() == gina::ccWrongPin && !typed) {
            try {
                app->m_pinCacheClient.ClearPin(reader, 1);
            } catch (...) {
            }
        }
        // A PIN the person typed and the card refused: it cost a try.
        if (refused && typed)
            ShowErrMsgBox(RefusedPinText(m_connection->PinTriesLeft()), mkWarning, QApplication::activeWindow());
        return false;
    } catch (...) {
        return false;
    }
    // Stored only after the card has accepted it, so that the next operation needn't ask. A
    // failure to store is ignored, because the PIN is already verified.
    if (typed) {
        try {
            app->m_pinCacheClient.SetPin(reader, 1, pin, true);
        } catch (...) {
        }
    }
    return true;
}

// Returns 0 both for an empty store and for a failed read; callers can't tell the two apart.
int CUserStoreClient::GetUserCount() {
    if (!m_connected)
        return 0;
    try {
        return m_connection->GetUserCount();
    } catch (...) {
        return 0;
    }
}

// Reads the names without a PIN check. The index must be 0 to 255 because it is narrowed to one
// byte: 256 would otherwise become record 0. A row of -1, meaning no selection, gives false.
bool CUserStoreClient::ReadUserRecord(int index, scu::stringEx& user, scu::stringEx& domain) {
    if (!m_connected || index < 0 || index > 255)
        return false;
    try {
        m_connection->ReadUserRecord(user, domain, static_cast<std::uint8_t>(index));
        return true;
    } catch (...) {
        return false;
    }
}

// Common frame of the PIN-protected operations. The operation reports failure by throwing; the
// exception stops here and becomes false. If the PIN check fails, neither the operation nor the
// logout runs.
bool CUserStoreClient::WithPin(const std::function<void(gina::CStoreConnection&)>& operation) {
    if (!m_connected || !VerifyPin())
        return false;
    bool done = false;
    try {
        operation(*m_connection);
        // Reached only when the operation didn't throw.
        done = true;
    } catch (...) {
    }
    // Logs out after a failed operation too, so the verified state doesn't outlast the call. A
    // failing logout doesn't change the result, which tells only whether the operation succeeded.
    try {
        m_connection->Logout();
    } catch (...) {
    }
    return done;
}

// The index is checked inside the operation, so a bad one such as -1 throws after the PIN check,
// and WithPin still logs out and returns false.
bool CUserStoreClient::ReadUser(int index, scu::stringEx& user, gina::Password& password, scu::stringEx& domain) {
    return WithPin([&](gina::CStoreConnection& store) {
        if (index < 0 || index > 255)
            throw gina::Exception(gina::ccBadArgument);
        store.ReadUser(user, domain, password, static_cast<std::uint8_t>(index));
    });
}

bool CUserStoreClient::AddUser(const scu::stringEx& user, const gina::Password& password, const scu::stringEx& domain) {
    return WithPin([&](gina::CStoreConnection& store) { store.AddUser(user, domain, password); });
}

bool CUserStoreClient::UpdateUser(int index, const scu::stringEx& user, const gina::Password& password,
                                  const scu::stringEx& domain) {
    return WithPin([&](gina::CStoreConnection& store) {
        if (index < 0 || index > 255)
            throw gina::Exception(gina::ccBadArgument);
        store.WriteUser(user, domain, password, static_cast<std::uint8_t>(index));
    });
}

bool CUserStoreClient::RemoveUser(int index) {
    return WithPin([&](gina::CStoreConnection& store) {
        if (index < 0 || index > 255)
            throw gina::Exception(gina::ccBadArgument);
        store.RemoveUser(static_cast<std::uint8_t>(index));
    });
}

// Passes no server name; the names come from the process-wide list, not from the card.
const WCHAR* CUserStoreClient::GetTrustList() { return LoadTrustListString(nullptr); }

// ---- the dialog ----------------------------------------------------------------------

AddGinaUserForm::AddGinaUserForm(QWidget* parent, const char* name, bool modal, Qt::WindowFlags flags)
    : QDialog(parent, flags) {
    setObjectName(name ? name : "AddGinaUserForm");
    setModal(modal);
    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(11, 11, 11, 11);
    layout->setSpacing(6);
    textLabelCaption = new QLabel(this);
    textLabelCaption->setObjectName("textLabelCaption");
    textLabelCaption->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    textLabelUserName = new QLabel(this);
    textLabelUserName->setObjectName("textLabelUserName");
    lineEditUserName = new QLineEdit(this);
    lineEditUserName->setObjectName("lineEditUserName");
    textLabelPassword = new QLabel(this);
    textLabelPassword->setObjectName("textLabelPassword");
    lineEditPassword = new qtapp::SecretLineEdit(this);
    lineEditPassword->setObjectName("lineEditPassword");
    textLabelConfirmPassword = new QLabel(this);
    textLabelConfirmPassword->setObjectName("textLabelConfirmPassword");
    lineEditConfirmPassword = new qtapp::SecretLineEdit(this);
    lineEditConfirmPassword->setObjectName("lineEditConfirmPassword");
    textLabelDomain = new QLabel(this);
    textLabelDomain->setObjectName("textLabelDomain");
    comboBoxDomain = new QComboBox(this);
    comboBoxDomain->setObjectName("comboBoxDomain");
    // With free typing off, the domain can only be one of the items the page has added.
    comboBoxDomain->setEditable(false);
    pushButtonOK = new QPushButton(this);
    pushButtonOK->setObjectName("pushButtonOK");
    // Starts disabled; OnTextChanged enables it once the entered texts are usable.
    pushButtonOK->setEnabled(false);
    pushButtonOK->setDefault(true);
    pushButtonCancel = new QPushButton(this);
    pushButtonCancel->setObjectName("pushButtonCancel");

    layout->addWidget(textLabelCaption, 0, 0, 1, 2);
    layout->addWidget(textLabelUserName, 1, 0);
    layout->addWidget(lineEditUserName, 1, 1);
    layout->addWidget(textLabelPassword, 2, 0);
    layout->addWidget(lineEditPassword, 2, 1);
    layout->addWidget(textLabelConfirmPassword, 3, 0);
    layout->addWidget(lineEditConfirmPassword, 3, 1);
    layout->addWidget(textLabelDomain, 4, 0);
    layout->addWidget(comboBoxDomain, 4, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addItem(new QSpacerItem(20, 10, QSizePolicy::Expanding, QSizePolicy::Minimum));
    buttons->addWidget(pushButtonOK);
    buttons->addWidget(pushButtonCancel);
    layout->addLayout(buttons, 5, 0, 1, 2);

    setTabOrder(lineEditUserName, lineEditPassword);
    setTabOrder(lineEditPassword, lineEditConfirmPassword);
    setTabOrder(lineEditConfirmPassword, comboBoxDomain);
    setTabOrder(comboBoxDomain, pushButtonOK);
    setTabOrder(pushButtonOK, pushButtonCancel);

    // The lambdas call virtual slots, so clicks reach the overrides of the derived dialog although
    // they are connected here.
    connect(pushButtonOK, &QPushButton::clicked, this, [this] { OnOkClicked(); });
    connect(pushButtonCancel, &QPushButton::clicked, this, [this] { OnCancelClicked(); });
    // The three text boxes share one check. The domain box isn't connected, so an empty domain is
    // noticed only on OK.
    const std::initializer_list<QLineEdit*> edits = {lineEditUserName, lineEditPassword, lineEditConfirmPassword};
    for (QLineEdit* edit : edits)
        connect(edit, &QLineEdit::textChanged, this, [this] { OnTextChanged(); });
    AddGinaUserForm::languageChange();
}

void AddGinaUserForm::languageChange() {
    setWindowTitle(tr("Adding a user identify to smart card"));
    textLabelCaption->setText(
        tr("You need to enter user name, password, and domain information \nfor each identity you want to use on the card."));
    textLabelUserName->setText(tr("UserName"));
    textLabelPassword->setText(tr("Password"));
    textLabelConfirmPassword->setText(tr("Confirm Password"));
    textLabelDomain->setText(tr("Domain"));
    pushButtonOK->setText(tr("&Ok"));
    // Has to follow setText, which replaces a button's shortcut with the one its text implies.
    pushButtonOK->setShortcut(QKeySequence(tr("Alt+O")));
    pushButtonCancel->setText(tr("&Cancel"));
    pushButtonCancel->setShortcut(QKeySequence(tr("Alt+C")));
}

namespace {

// The last accepted texts, shared by every dialog of the process; the
// passwords in wiping buffers.
QString& LastUser() {
    static QString text;
    return text;
}
qtapp::SecretText& LastPassword() {
    static qtapp::SecretText text;
    return text;
}
qtapp::SecretText& LastConfirmation() {
    static qtapp::SecretText text;
    return text;
}

using qtapp::Wipe;

// Counts bytes, not characters: "é" is one character but counts 2.
std::size_t Utf8Length(const qtapp::SecretText& text) { return qtapp::Utf8Secret(text).size(); }

// Puts a secret back into its box, through a copy that is wiped.
void Restore(qtapp::SecretLineEdit& field, const qtapp::SecretText& secret) {
    QString text = qtapp::TextOf(secret);
    field.SetText(text);
    Wipe(text);
}

// The UTF-8 bytes of a password box, in a wiping buffer.
gina::Password Utf8Password(const qtapp::SecretLineEdit& field) { return qtapp::Utf8Secret(field.Secret()); }

} // namespace

ImplAddGinaUserForm::ImplAddGinaUserForm(QWidget* parent, const char* name, bool modal, Qt::WindowFlags flags)
    : AddGinaUserForm(parent, name, modal, flags) {
    // setMaxLength counts characters, while the limits are in bytes. It is a first barrier only;
    // OnTextChanged does the exact check.
    lineEditUserName->setMaxLength(kUserNameBytes);
    lineEditPassword->setMaxLength(kPasswordBytes);
    lineEditConfirmPassword->setMaxLength(kPasswordBytes);
}

ImplAddGinaUserForm::~ImplAddGinaUserForm() {
    lineEditPassword->clear();
    lineEditConfirmPassword->clear();
}

// Call before filling the dialog for a new use, since it also empties the domain list. The closing
// OnTextChanged runs even if the boxes were already empty, so the shared last accepted texts
// become empty and OK is disabled.
void ImplAddGinaUserForm::Reset() {
    lineEditUserName->clear();
    lineEditPassword->clear();
    lineEditConfirmPassword->clear();
    comboBoxDomain->clear();
    OnTextChanged();
}

// Checks all three boxes after a change in one of them. Nine "é" pass the 16-character limit of a
// password box but make 18 bytes, so the change is refused and the earlier text returns. Only when
// all three fit are they remembered.
void ImplAddGinaUserForm::OnTextChanged() {
    const QString user = lineEditUserName->text();
    const qsizetype userLength = user.toUtf8().size();
    const qtapp::SecretText password = lineEditPassword->Secret(), confirmation = lineEditConfirmPassword->Secret();
    // Both %1 markers take the field's name, as in "The user name cannot contain more than 32
    // bytes, please use a shorter user name."
    const auto tooLong = [this](const char* name, int limit) {
        const QString shown = tr(name);
        ShowErrMsgBox(tr("The %1 cannot contain more than %2 bytes, please use a shorter %1.").arg(shown).arg(limit),
                      mkWarning, this);
    };
    // The first field over its limit goes back to its last accepted text.
    if (userLength > kUserNameBytes) {
        tooLong("user name", kUserNameBytes);
        // Setting the text signals another change, so this method runs again on the accepted text
        // and updates the OK button there.
        lineEditUserName->setText(LastUser());
        return;
    }
    if (Utf8Length(password) > kPasswordBytes) {
        tooLong("password", kPasswordBytes);
        Restore(*lineEditPassword, LastPassword());
        return;
    }
    if (Utf8Length(confirmation) > kPasswordBytes) {
        tooLong("password", kPasswordBytes);
        Restore(*lineEditConfirmPassword, LastConfirmation());
        return;
    }
    // Remembered together, and only past all the limit checks, so a later refusal has a text
    // within the limit to go back to.
    LastUser() = user;
    LastPassword() = password;
    LastConfirmation() = confirmation;
    pushButtonOK->setEnabled(!user.isEmpty() && !password.empty() && !confirmation.empty() &&
                             confirmation == password);
}

void ImplAddGinaUserForm::OnOkClicked() {
    // Repeats the emptiness test of OnTextChanged and adds the domain, which that method doesn't
    // look at: with no domain to choose, OK can be enabled and still end here.
    const bool empty = lineEditUserName->text().isEmpty() || lineEditPassword->Length() == 0 ||
                       lineEditConfirmPassword->Length() == 0 || comboBoxDomain->currentText().isEmpty();
    // The exact texts: two passwords that differ only above Latin-1 differ too.
    const bool differ = lineEditPassword->Secret() != lineEditConfirmPassword->Secret();
    if (empty) {
        ImplGina_Form::ShowInfo(this, "KSV", "No field allows empty string.");
        return;
    }
    if (differ) {
        // Both entries go, since nothing tells which one was mistyped. The dialog stays open with
        // the user name and domain kept.
        lineEditPassword->clear();
        lineEditConfirmPassword->clear();
        return;
    }
    accept();
}

void ImplAddGinaUserForm::OnCancelClicked() { reject(); }

void ImplAddGinaUserForm::languageChange() { AddGinaUserForm::languageChange(); }

// ---- the page ---------------------------------------------------------------------------

Gina_Form::Gina_Form(QWidget* parent, const char* name, bool modal, Qt::WindowFlags flags)
    : QDialog(parent, flags), m_settingsKey(SettingsKey()), m_dialog(std::make_unique<ImplAddGinaUserForm>()) {
    setObjectName(name ? name : "Gina_Form");
    setModal(modal);
    // Given a parent (the main window's page stack), the page is a child widget, not a window.
    if (parent && !(flags & Qt::Window))
        setWindowFlags(Qt::Widget);
    auto* layout = new QGridLayout(this);
    layout->setObjectName("Gina_FormLayout");
    layout->setContentsMargins(11, 11, 11, 11);
    layout->setSpacing(6);
    buttonGroup10 = new QGroupBox(this);
    buttonGroup10->setObjectName("buttonGroup10");
    auto* groupLayout = new QHBoxLayout(buttonGroup10);
    groupLayout->setContentsMargins(11, 11, 11, 11);
    groupLayout->setSpacing(6);

    auto* layout6 = new QHBoxLayout;
    layout6->setObjectName("layout6");
    listBoxUserIdentities = new QListWidget(buttonGroup10);
    listBoxUserIdentities->setObjectName("listBoxUserIdentities");
    listBoxUserIdentities->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    layout6->addWidget(listBoxUserIdentities);
    groupLayout->addLayout(layout6);

    auto* layout4 = new QVBoxLayout;
    layout4->setObjectName("layout4");
    auto button = [this](const char* objectName) {
        auto* b = new QPushButton(buttonGroup10);
        b->setObjectName(objectName);
        return b;
    };
    pushButtonMoveUp = button("pushButtonMoveUp");
    pushButtonMoveDown = button("pushButtonMoveDown");
    pushButtonAddUser = button("pushButtonAddUser");
    pushButtonEditUser = button("pushButtonEditUser");
    pushButtonRemoveUser = button("pushButtonRemoveUser");
    // Takes up the spare height, which keeps the buttons together at the bottom of the column.
    layout4->addItem(new QSpacerItem(20, 20, QSizePolicy::Minimum, QSizePolicy::Expanding));
    layout4->addWidget(pushButtonMoveUp);
    layout4->addWidget(pushButtonMoveDown);
    layout4->addItem(new QSpacerItem(20, 30, QSizePolicy::Minimum, QSizePolicy::Fixed));
    layout4->addWidget(pushButtonAddUser);
    layout4->addWidget(pushButtonEditUser);
    layout4->addWidget(pushButtonRemoveUser);
    groupLayout->addLayout(layout4);
    layout->addWidget(buttonGroup10, 0, 0);

    connect(pushButtonMoveUp, &QPushButton::clicked, this, [this] { OnMoveUpClicked(); });
    connect(pushButtonMoveDown, &QPushButton::clicked, this, [this] { OnMoveDownClicked(); });
    connect(pushButtonAddUser, &QPushButton::clicked, this, [this] { OnAddUserClicked(); });
    connect(pushButtonEditUser, &QPushButton::clicked, this, [this] { OnEditUserClicked(); });
    connect(pushButtonRemoveUser, &QPushButton::clicked, this, [this] { OnRemoveUserClicked(); });
    Gina_Form::languageChange();
}

// The dialog is created without a Qt parent, so m_dialog alone owns and deletes it.
Gina_Form::~Gina_Form() = default;

void Gina_Form::languageChange() {
    setWindowTitle(tr("Gina"));
    buttonGroup10->setTitle(tr("Stored Identities"));
    pushButtonMoveUp->setText(tr("Move Up"));
    pushButtonMoveDown->setText(tr("Move Down"));
    pushButtonAddUser->setText(tr("&Add User"));
    pushButtonAddUser->setShortcut(QKeySequence(tr("Alt+A")));
    pushButtonEditUser->setText(tr("Edit User"));
    pushButtonRemoveUser->setText(tr("Remove User"));
}

namespace {

// A local static, created on first use, so it is ready whenever SetInfoBoxHook or ShowInfo is
// first called.
ImplGina_Form::InfoBoxHook& InfoHook() {
    static ImplGina_Form::InfoBoxHook hook;
    return hook;
}

QString Decoded(const scu::stringEx& bytes) {
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// The length is passed along, so the result doesn't depend on a terminator.
scu::stringEx Utf8(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    return scu::stringEx(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// Empties the dialog's password boxes when the handler ends, however it ends.
class CPasswordBoxesWipe {
public:
    explicit CPasswordBoxesWipe(ImplAddGinaUserForm& dialog) : m_dialog(dialog) {}
    ~CPasswordBoxesWipe() {
        m_dialog.lineEditPassword->clear();
        m_dialog.lineEditConfirmPassword->clear();
    }
    CPasswordBoxesWipe(const CPasswordBoxesWipe&) = delete;
    CPasswordBoxesWipe& operator=(const CPasswordBoxesWipe&) = delete;

private:
    ImplAddGinaUserForm& m_dialog;
};

// What the dialog gave, once accepted; its password boxes are empty again either way.
struct CEnteredIdentity {
    scu::stringEx user, domain;
    gina::Password password;
};

// Runs the dialog modally and returns nothing unless it was accepted. The result is built before
// the wipe object is destroyed, so the password is copied out before its box is emptied.
std::optional<CEnteredIdentity> RunDialog(ImplAddGinaUserForm& dialog) {
    const CPasswordBoxesWipe wipe(dialog);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return CEnteredIdentity{Utf8(dialog.lineEditUserName->text()), Utf8(dialog.comboBoxDomain->currentText()),
                            Utf8Password(*dialog.lineEditPassword)};
}

} // namespace

void ImplGina_Form::SetInfoBoxHook(InfoBoxHook hook) { InfoHook() = std::move(hook); }

void ImplGina_Form::ShowInfo(QWidget* parent, const QString& caption, const QString& text) {
    if (InfoHook()) {
        InfoHook()(caption, text);
        return;
    }
    QMessageBox::information(parent, caption, text);
}

ImplGina_Form::ImplGina_Form(QWidget* parent, const char* name, bool modal, Qt::WindowFlags flags)
    : Gina_Form(parent, name, modal, flags) {
    const struct {
        const char* value;
        QWidget* control;
    } settings[] = {{"UserIdentityListBox", listBoxUserIdentities}, {"PushButtonAddUser", pushButtonAddUser},
                    {"PushButtonEditUser", pushButtonEditUser},     {"PushButtonMoveDown", pushButtonMoveDown},
                    {"PushButtonMoveUp", pushButtonMoveUp},         {"PushButtonRemoveUser", pushButtonRemoveUser}};
    // Settings are applied once, at construction: 0 hides a control, 2 disables it, 3 enables it,
    // and other values leave it as it was built.
    const int style = ReadInterfaceStyle(m_settingsKey);
    for (const auto& setting : settings) {
        switch (GetGinaTabSetting(m_settingsKey, setting.value, style)) {
        case 0: setting.control->setVisible(false); break;
        case 2: setting.control->setEnabled(false); break;
        case 3: setting.control->setEnabled(true); break;
        default: break;
        }
    }
    RefreshList();
}

bool ImplGina_Form::IsStoreAvailable() const { return m_client.IsConnected(); }

// Rejecting the open dialog makes its exec return, but the waiting handler resumes only after this
// method has finished, so it already finds m_dismissed set. Deletion goes through m_commands
// because a handler may still be on the stack and using the page.
void ImplGina_Form::Dismiss() {
    hide();
    if (m_dialog->isVisible())
        m_dialog->reject();
    m_dismissed = true;
    m_commands.Retire([this] { deleteLater(); });
}

void ImplGina_Form::languageChange() { Gina_Form::languageChange(); }

// Rebuilds the list from the card, which also drops the selection. Domain "A" and user "b" show as
// A\b.
void ImplGina_Form::RefreshList() {
    listBoxUserIdentities->clear();
    const int count = m_client.GetUserCount();
    for (int i = 0; i < count; ++i) {
        scu::stringEx user, domain;
        // An unreadable record keeps its place, so that positions stay record indices.
        const QString text = m_client.ReadUserRecord(i, user, domain) ? Decoded(domain) + "\\" + Decoded(user)
                                                                       : tr("<unreadable identity>");
        listBoxUserIdentities->insertItem(i, text);
    }
}

// Splits the backslash-separated list and skips empty parts: "A\\B" with a doubled separator and
// "A\B\" both give A and B. No list gives no names.
QStringList ImplGina_Form::TrustNames() {
    QStringList names;
    const WCHAR* list = m_client.GetTrustList();
    if (!list)
        return names;
    const QString text = QString::fromUtf16(list);
    for (const QString& name : text.split('\\'))
        if (!name.isEmpty())
            names.append(name);
    return names;
}

void ImplGina_Form::OnAddUserClicked() {
    const CCommand command(m_commands);
    // Held in an optional so that the wait cursor can be taken away before a dialog or message box
    // and put back after it; an early return removes it too.
    std::optional<CWaitCursor> wait(std::in_place);
    const QStringList names = TrustNames();
    m_dialog->Reset();
    m_dialog->comboBoxDomain->addItems(names);
    wait.reset();
    std::optional<CEnteredIdentity> entered = RunDialog(*m_dialog);
    // The page may have been dismissed while the dialog was open, even if the person had accepted
    // it.
    if (!entered || m_dismissed)
        return;
    wait.emplace();
    const bool added = m_client.AddUser(entered->user, entered->password, entered->domain);
    // The password is wiped as soon as the store call returns, before any message box can hold
    // this handler open.
    entered->password.clear();
    if (m_dismissed)
        return;
    if (added) {
        RefreshList();
        wait.reset();
        ShowInfo(this, "KSV", tr("User Added"));
    }
}

void ImplGina_Form::OnEditUserClicked() {
    const CCommand command(m_commands);
    std::optional<CWaitCursor> wait(std::in_place);
    if (m_client.GetUserCount() == 0)
        return;
    // Fixed before the dialog opens, so the update goes to the record that was read. Without a
    // selection it is -1, and ReadUserRecord below refuses it.
    const int index = listBoxUserIdentities->currentRow();
    m_dialog->Reset();
    scu::stringEx storedUser, storedDomain;
    if (!m_client.ReadUserRecord(index, storedUser, storedDomain))
        return;
    const QString domain = Decoded(storedDomain);
    const QStringList names = TrustNames();
    m_dialog->comboBoxDomain->addItems(names);
    // Positions in names match those in the combo box, because Reset emptied the box first. The
    // comparison is case-sensitive.
    int entry = names.indexOf(domain);
    m_dialog->lineEditUserName->setText(Decoded(storedUser));
    if (entry < 0) {
        // A stored domain missing from the list is added, so that editing doesn't change it
        // unnoticed. With names A and B and a stored C, the box then has 3 items and entry is 2.
        m_dialog->comboBoxDomain->addItem(domain);
        entry = m_dialog->comboBoxDomain->count() - 1;
    }
    m_dialog->comboBoxDomain->setCurrentIndex(entry);
    wait.reset();
    std::optional<CEnteredIdentity> entered = RunDialog(*m_dialog);
    if (!entered || m_dismissed)
        return;
    wait.emplace();
    const bool updated = m_client.UpdateUser(index, entered->user, entered->password, entered->domain);
    entered->password.clear();
    if (m_dismissed)
        return;
    if (updated) {
        RefreshList();
        wait.reset();
        ShowInfo(this, "KSV", tr("User Updated"));
    }
}

void ImplGina_Form::OnRemoveUserClicked() {
    const CCommand command(m_commands);
    std::optional<CWaitCursor> wait(std::in_place);
    // With no row selected the index is -1; RemoveUser returns false and the list stays as it is.
    const bool removed = m_client.RemoveUser(listBoxUserIdentities->currentRow());
    if (m_dismissed)
        return;
    if (removed) {
        RefreshList();
        wait.reset();
        ShowInfo(this, "KSV", tr("User Removed"));
    }
}

void ImplGina_Form::OnMoveUpClicked() { Move(-1); }

void ImplGina_Form::OnMoveDownClicked() { Move(1); }

// Swaps the selected identity with its neighbour by reading both records and writing each into the
// other's place. With row 2 selected and offset -1, i is 2 and j is 1. At either end of the list,
// or without a selection, nothing happens.
void ImplGina_Form::Move(int offset) {
    const CCommand command(m_commands);
    std::optional<CWaitCursor> wait(std::in_place);
    const int count = listBoxUserIdentities->count();
    const int i = listBoxUserIdentities->currentRow();
    const int j = i + offset;
    if (count <= 1 || i < 0 || j < 0 || j >= count)
        return;
    scu::stringEx userI, domainI, userJ, domainJ;
    gina::Password passwordI, passwordJ;
    // The passwords move as the 16 bytes stored, terminator and filler included.
    // Each step may ask for the PIN, and the card may go while it is asked.
    const auto on = [this](bool step) { return step && !m_dismissed; };
    // Both records are read before either is written, since the first write overwrites identity j
    // and only the copy in memory is left. The first step that fails, or during which the page is
    // dismissed, stops the rest.
    bool done = on(m_client.ReadUser(i, userI, passwordI, domainI)) &&
                on(m_client.ReadUser(j, userJ, passwordJ, domainJ)) &&
                on(m_client.UpdateUser(j, userI, passwordI, domainI));
    if (done && !on(m_client.UpdateUser(i, userJ, passwordJ, domainJ))) {
        // Identity j would be lost: it goes back to its place.
        if (!m_dismissed)
            m_client.UpdateUser(j, userJ, passwordJ, domainJ);
        done = false;
    }
    // Wiped on success and failure alike, ahead of the returns and the error box below.
    passwordI.clear();
    passwordJ.clear();
    if (m_dismissed)
        return;
    if (!done) {
        wait.reset();
        // Read again before the message, so the list shows what the card now holds rather than the
        // intended order.
        RefreshList();
        ShowInfo(this, "KSV", tr("User Reordering Error"));
        return;
    }
    RefreshList();
    // The selection follows the moved identity, so repeated clicks carry the same one further.
    listBoxUserIdentities->setCurrentRow(j);
}
