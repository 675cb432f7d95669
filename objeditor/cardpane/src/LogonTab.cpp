// The logon tab: the logon policy settings in the registry, the switch of the
// Winlogon logon module, and the logon identities in the card's store.
#include "vrlZeph/Zeph.h"
#include "vrlZeph/cRegistry.h"
#include "vrlZeph/frmAddGina.h"
#include "vrlZeph/rizIVOD.h"

#include "GinaHelper.h"
#include "Place.h"
#include "Procedure.h"

#include "ax/Convert.h"
#include "ax/PropertyBag.h"
#include "ax/Runtime.h"
#include "win/find.h"
#include "win/folders.h"

#include <memory>

namespace vrlZeph {
namespace {

const QString kGinaKey = "SOFTWARE\\Vorlent\\Videvov\\GINA";
const QString kWinlogonKey = "Software\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon";
constexpr const char* kDisableCaption = "Disable V&orlent Login";
constexpr const char* kEnableCaption = "Enable V&orlent Login";
constexpr const char* kUnreadable = "<unreadable identity>";

// The system folder: GetSystemDirectoryA into 255 characters, its returned length kept.
QString SystemFolder()
{
    char buffer[255] = {};
    const UINT length = GetSystemDirectoryA(buffer, sizeof buffer);
    if (length == 0 || length >= sizeof buffer)
        return {};
    return QString::fromLocal8Bit(buffer, static_cast<qsizetype>(length));
}

// A file of that name, hidden and system files included (folders are no file).
bool FileFound(const QString& path)
{
    const QByteArray pattern = path.trimmed().toLocal8Bit();
    WIN32_FIND_DATAA data{};
    HANDLE find = FindFirstFileA(pattern.constData(), &data);
    if (find == INVALID_HANDLE_VALUE)
        return false;
    bool found = false;
    do
        found = !(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    while (!found && FindNextFileA(find, &data));
    FindClose(find);
    return found;
}

QVariant Read(cRegistry& reg, std::int32_t root, const QString& key, const QString& value, std::int32_t type,
              const QVariant& fallback)
{
    reg.SetClassKey(root);
    reg.SetSectionKey(key);
    reg.SetValueKey(value);
    reg.SetValueType(type);
    reg.SetDefault(fallback);
    return reg.Value();
}

void Write(cRegistry& reg, std::int32_t root, const QString& key, const QString& value, std::int32_t type,
           const QVariant& data)
{
    reg.SetClassKey(root);
    reg.SetSectionKey(key);
    reg.SetValueKey(value);
    reg.SetValueType(type);
    reg.SetValue(data);
}

// A timeout as Apply writes it: 0 to 999 in decimal digits.
bool TimeoutText(const QString& text, int& seconds)
{
    const QString t = text.trimmed();
    if (t.isEmpty() || t.size() > 3)
        return false;
    for (QChar c : t)
        if (c < '0' || c > '9')
            return false;
    seconds = t.toInt();
    return true;
}

class BusyPointer {
public:
    BusyPointer() { ax::Screen::SetMousePointer(ax::vbHourglass); }
    ~BusyPointer() { ax::Screen::SetMousePointer(ax::vbDefault); }
};

} // namespace

void Zeph::InitGINAKey()
{
    rizIVOD::InitGINAKey();
}

void Zeph::BuildLogonTab()
{
    using ax::CheckBox, ax::CommandButton, ax::Frame, ax::Label, ax::OptionButton;
    ax::Frame* policy = freGINA[0];
    chkGina[2]->SetCaption("Allow &password if smartcard server fails");
    chkGina[2]->SetEnabled(false);
    auto* wait = PlaceOnForm<Label>(policy, "lblGina", 0, "Server wait period");
    txtGina->SetText("90");
    txtGina->SetMaxLength(3);
    txtGina->setAlignment(Qt::AlignRight);
    PlaceOnForm<Label>(policy, "lblGina", 1, "seconds.");
    wait->setBuddy(txtGina);

    freGINA[1]->SetCaption("On Card Removal");
    freGINA[1]->SetVisible(true);
    chkGina[0]->SetValue(1);
    optGinaCardRemoval[2]->SetValue(true);

    cmdGINA[0]->SetCaption(kDisableCaption);
    cmdGINA[0]->SetToolTipText("Enable/Disable KSM GINA login");
    cmdGINA[1]->SetToolTipText("Apply Login Policy Settings");
    cmdGINA[1]->SetEnabled(false);

    freGINA[4]->SetCaption("Users on the card");
    const char* captions[] = {"Add &User...", "&Edit User...", "&Remove User"};
    const char* tips[] = {"Add user to card", "Edit selected user", "Remove selected user"};
    for (int i = 2; i < 5; ++i) {
        cmdGINA[i]->SetCaption(captions[i - 2]);
        cmdGINA[i]->SetToolTipText(tips[i - 2]);
        cmdGINA[i]->SetVisible(true);
        cmdGINA[i]->SetEnabled(i == 2);
    }
    lblInstall->SetCaption("Vorlent Simple Smart Card GINA is not installed.");
    lblInstall->setAlignment(Qt::AlignCenter);

    for (std::int16_t i = 0; i < static_cast<std::int16_t>(cmdGINA.size()); ++i)
        connect(cmdGINA[i], &CommandButton::Click, this, [this, i] { cmdGINA_Click(i); });
    for (std::int16_t i = 0; i < static_cast<std::int16_t>(chkGina.size()); ++i)
        connect(chkGina[i], &CheckBox::Click, this, [this, i] { chkGina_Click(i); });
    for (std::int16_t i = 0; i < static_cast<std::int16_t>(optGinaCardRemoval.size()); ++i)
        connect(optGinaCardRemoval[i], &OptionButton::Click, this, [this, i] { optGinaCardRemoval_Click(i); });
    connect(txtGina, &ax::TextBox::Change, this, [this] { txtGina_Change(); });
    connect(txtGina, &ax::TextBox::KeyPress, this, [this](std::int16_t& key) { txtGina_KeyPress(key); });
    connect(lstGINA, &ax::ListBox::Click, this, [this] { lstGINA_Click(); });
}

// Prepares the logon tab on entry: the policy from the registry (defaults
// written where missing and allowed), the switch's caption, the enabled
// states, the installed module and the card's identities.
void Zeph::EnterLogonTab()
{
    cRegistry reg;
    reg.SetClassKey(HKeyLocalMachine);
    reg.SetSectionKey(kGinaKey);
    if (reg.KeyExists()) {
        m_bGinaWritable = reg.CreateKey();
        auto check = [&](const char* name) {
            return ax::ToInt16(ax::ToLong(Read(reg, HKeyLocalMachine, kGinaKey, name, RegDword, 0)));
        };
        chkGina[1]->SetValue(check("RequireSmartCard"));
        chkGina[2]->SetValue(check("AllowPWIfNoSCServer"));
        const QVariant timeout = Read(reg, HKeyLocalMachine, kGinaKey, "Timeout", RegDword, QString());
        txtGina->SetText(ax::ToText(timeout).trimmed());
        chkGina[0]->SetValue(check("UserAllowedSettings"));
    } else {
        chkGina[1]->SetValue(0);
        chkGina[2]->SetValue(0);
        txtGina->SetText("90");
        chkGina[0]->SetValue(1);
        reg.SetClassKey(HKeyLocalMachine);
        reg.SetSectionKey(kGinaKey);
        m_bGinaWritable = reg.CreateKey();
        if (m_bGinaWritable) {
            Write(reg, HKeyLocalMachine, kGinaKey, "RequireSmartCard", RegDword, int(chkGina[1]->Value()));
            Write(reg, HKeyLocalMachine, kGinaKey, "AllowPWIfNoSCServer", RegDword, int(chkGina[2]->Value()));
            Write(reg, HKeyLocalMachine, kGinaKey, "Timeout", RegDword, ax::ToInt32(ax::Val(txtGina->Text())));
            Write(reg, HKeyLocalMachine, kGinaKey, "UserAllowedSettings", RegDword, int(chkGina[0]->Value()));
        }
    }

    QVariant action = Read(reg, HKeyCurrentUser, kGinaKey, "CardRemovedAction", RegDword, QVariant());
    if (!action.isValid())
        action = Read(reg, HKeyLocalMachine, kGinaKey, "CardRemovedAction", RegDword, QVariant());
    if (!action.isValid()) {
        action = 0;
        Write(reg, HKeyCurrentUser, kGinaKey, "CardRemovedAction", RegDword, 0);
    }

    const QVariant module = Read(reg, HKeyLocalMachine, kWinlogonKey, "GinaDLL", RegSz, QString());
    m_bGinaEnabled = ax::ToText(module).toUpper() == "VRLGINA.DLL";
    cmdGINA[0]->SetCaption(m_bGinaEnabled ? kDisableCaption : kEnableCaption);
    chkGina[2]->SetEnabled(chkGina[1]->Value() == 1);

    const std::int32_t removal = ax::ToLong(action);
    const int selected = removal == 0 ? 2 : removal == 1 ? 1 : removal == 2 ? 0 : -1;
    if (selected >= 0) {
        for (int i = 0; i < 3; ++i)
            optGinaCardRemoval[i]->SetValue(i == selected);
    }

    if (!m_bGinaWritable) {
        for (ax::OptionButton* option : optGinaCardRemoval)
            option->SetEnabled(chkGina[0]->Value() == 1);
        for (ax::CheckBox* box : chkGina)
            box->SetEnabled(false);
        txtGina->SetEnabled(false);
        cmdGINA[0]->SetEnabled(false);
    }

    if (FileFound(SystemFolder() + "/vrlgina.dll")) {
        lblInstall->SetVisible(false);
        if (m_ginaUserEx == Admin_GINA || m_ginaUserEx == GINA_Reg_Only)
            freGINA[0]->SetVisible(true);
        if (m_ginaUserEx == Admin_GINA || m_ginaUserEx == GINA_Add_Only) {
            bool hasStore = false;
            if (m_CardState == 1 || m_CardState == 2) {
                hgina::Store store(static_cast<DWORD>(m_cciCard->GetIOPCard()->NativeCard()));
                hasStore = store.Handle() != 0;
            }
            if (hasStore) {
                freGINA[4]->SetVisible(true);
                RefreshUserList();
            } else {
                lstGINA->Clear();
                cmdGINA[3]->SetEnabled(false);
                cmdGINA[4]->SetEnabled(false);
                freGINA[4]->SetVisible(false);
            }
        }
    } else {
        lstGINA->Clear();
        freGINA[0]->SetVisible(false);
        freGINA[4]->SetVisible(false);
        cmdGINA[3]->SetEnabled(false);
        cmdGINA[4]->SetEnabled(false);
        lblInstall->SetVisible(true);
    }
    cmdGINA[1]->SetEnabled(false);
}

void Zeph::cmdGINA_Click(std::int16_t Index)
{
    Procedure("cmdGINA_Click", [&] {
        std::int32_t removal = 0;
        if (optGinaCardRemoval[0]->Value())
            removal = 2;
        if (optGinaCardRemoval[1]->Value())
            removal = 1;
        if (optGinaCardRemoval[2]->Value())
            removal = 0;
        switch (Index) {
        case 0:
            LogonSwitch();
            break;
        case 1:
            LogonApply(removal);
            break;
        case 2:
        case 3: {
            LogonIdentityStart();
            const bool edit = Index == 3;
            auto dialog = std::make_unique<frmAddGina>(*this);
            dialog->Init(this, edit, static_cast<std::int16_t>(edit ? lstGINA->ListIndex() : lstGINA->ListCount()));
            dialog->ShowModal();
            dialog.reset();
            // A removal during the dialog left no card to list.
            if (m_bConnected)
                RefreshUserList();
            break;
        }
        case 4: {
            LogonIdentityStart();
            hgina::Store store(static_cast<DWORD>(m_cciCard->GetIOPCard()->NativeCard()));
            if (hgina::RemoveUser(static_cast<BYTE>(lstGINA->ListIndex()), store.Handle()) != 0)
                RefreshUserList();
            break;
        }
        default:
            break;
        }
    });
}

void Zeph::LogonApply(std::int32_t removal)
{
    int timeout = 0;
    if (m_bGinaWritable && !TimeoutText(txtGina->Text(), timeout)) {
        handleMsgBox(*this, ksmMsgBox, mwsOk, RecordValue(MsgKind::StandardError), ErrorMsg, 1,
                     "The server wait period must be a number from 0 to 999.", ax::vbExclamation, ax::vbOKOnly, 0,
                     "Zeph", "Zeph", true);
        return;
    }
    BusyPointer busy;
    cRegistry reg;
    if (m_bGinaWritable) {
        Write(reg, HKeyLocalMachine, kGinaKey, "RequireSmartCard", RegDword, int(chkGina[1]->Value()));
        Write(reg, HKeyLocalMachine, kGinaKey, "AllowPWIfNoSCServer", RegDword, int(chkGina[2]->Value()));
        Write(reg, HKeyLocalMachine, kGinaKey, "CardRemovedAction", RegDword, removal);
        Write(reg, HKeyLocalMachine, kGinaKey, "Timeout", RegDword, timeout);
        Write(reg, HKeyLocalMachine, kGinaKey, "UserAllowedSettings", RegDword, int(chkGina[0]->Value()));
    }
    Write(reg, HKeyCurrentUser, kGinaKey, "CardRemovedAction", RegDword, removal);
    cmdGINA[1]->SetEnabled(false);
}

void Zeph::LogonSwitch()
{
    cmdGINA[1]->SetEnabled(true);
    const QString folder = SystemFolder();
    auto ask = [&](const QString& question) {
        return handleMsgBox(*this, ksmMsgBox, mwsYesNo, RecordValue(MsgKind::Continue), StandardMsg, 17, question,
                            ax::vbQuestion, ax::vbYesNo, 0, "Zeph", "Zeph", false) == ax::vbYes;
    };
    cRegistry reg;
    if (m_bGinaEnabled) {
        if (ask("Are you sure you want to disable the Vorlent Smartcard Login?")) {
            BusyPointer busy;
            Write(reg, HKeyLocalMachine, kWinlogonKey, "GinaDLL", RegSz, folder + "/msgina.dll");
            m_bGinaEnabled = false;
        }
    } else if (FileFound(folder + "/vrlgina.dll")) {
        if (ask("Are you sure you want to enable the Vorlent Smartcard Login?")) {
            BusyPointer busy;
            Write(reg, HKeyLocalMachine, kWinlogonKey, "GinaDLL", RegSz, QString("vrlGina.dll"));
            m_bGinaEnabled = true;
        }
    } else {
        handleMsgBox(*this, ksmMsgBox, mwsOk, RecordValue(MsgKind::StandardError), ErrorMsg, 1,
                     "vrlGina.dll not found in the " + folder + " directory, please install.", ax::vbExclamation,
                     ax::vbOKOnly, 0, "Zeph -CreateFile", "Zeph -CreateFile", true);
    }
    cmdGINA[0]->SetCaption(m_bGinaEnabled ? kDisableCaption : kEnableCaption);
}

void Zeph::chkGina_Click(std::int16_t Index)
{
    Procedure("chkGina_Click", [&] {
        cmdGINA[1]->SetEnabled(true);
        if (Index != 1)
            return;
        if (chkGina[1]->Value() == 1) {
            chkGina[2]->SetEnabled(true);
        } else {
            chkGina[2]->SetValue(0);
            chkGina[2]->SetEnabled(false);
        }
    });
}

void Zeph::optGinaCardRemoval_Click(std::int16_t)
{
    Procedure("optGinaCardRemoval_Click", [&] { cmdGINA[1]->SetEnabled(true); });
}

void Zeph::txtGina_Change()
{
    Procedure("txtGina_Change", [&] { cmdGINA[1]->SetEnabled(true); });
}

void Zeph::txtGina_KeyPress(std::int16_t& KeyAscii)
{
    Procedure("txtGina_KeyPress", [&] {
        if (KeyAscii == 13) {
            KeyAscii = 0;
            ax::SendKeys("{TAB}");
        } else if (KeyAscii == 8 || KeyAscii == 9) {
            return;
        } else if (KeyAscii < '0' || KeyAscii > '9') {
            KeyAscii = 0;
        }
    });
}

void Zeph::RefreshUserList()
{
    Procedure("RefreshUserList", [&] {
        lstGINA->Clear();
        cmdGINA[3]->SetEnabled(false);
        cmdGINA[4]->SetEnabled(false);
        hgina::Store store(static_cast<DWORD>(m_cciCard->GetIOPCard()->NativeCard()));
        if (store.Handle() == 0)
            return;
        const DWORD count = hgina::GetUserCount(store.Handle());
        for (DWORD i = 0; i < count && i < 256; ++i) {
            char16_t user[33] = {}, domain[33] = {};
            if (hgina::ReadUser(static_cast<BYTE>(i), user, domain, store.Handle()) == 0) {
                // Keeps the positions equal to the record indices.
                lstGINA->AddItem(kUnreadable, static_cast<int>(i));
                continue;
            }
            lstGINA->AddItem(hgina::BufferText(domain, 33) + "\\" + hgina::BufferText(user, 33), static_cast<int>(i));
        }
    });
}

void Zeph::lstGINA_Click()
{
    Procedure("lstGINA_Click", [&] {
        if (lstGINA->ListIndex() >= 0) {
            cmdGINA[3]->SetEnabled(true);
            cmdGINA[4]->SetEnabled(true);
        }
    });
}

// Hands the card's I/O object to the host before an identity is changed.
void Zeph::LogonIdentityStart()
{
    iopCardEvents = m_cciCard->GetIOPCard();
    QObject* card = iopCardEvents.get();
    emit SyncLog(card);
    ax::DoEvents();
}

} // namespace vrlZeph
