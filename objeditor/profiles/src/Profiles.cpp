// The profile record's boxes, resets, writers and loaders of Zeph.
#include "ProfileKeys.h"
#include "Place.h"
#include "Procedure.h"
#include "MsgBoxMembers.h"

#include "vrlZeph/inifile.h"

#include "ax/Convert.h"
#include "ax/Error.h"
#include "ax/Runtime.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace vrlZeph {
namespace {


// A missing profile file is made readable by its owner only before its first
// key: it holds the first PINs in clear. False when it cannot be made.
bool CreatePrivateFile(const QString& path)
{
    // Qt's name is turned into the byte form that the POSIX call expects.
    const QByteArray name = QFile::encodeName(path);
    // O_EXCL makes the test for existence and the creation a single step, so an existing profile
    // is neither truncated nor given new permissions. Mode 0600 lets the owner read and write, and
    // nobody else.
    const int fd = open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
        // The descriptor served just to create the file; the INI object works with the path.
        close(fd);
        return true;
    }
    // A file that is already there counts as success; a missing folder or a denied access does
    // not.
    return errno == EEXIST;
}

void ShowError(Zeph& zeph, const QString& message, std::int32_t icon, const char* logTitle)
{
    handleMsgBox(zeph, zeph.ksmMsgBox, mwsOk, RecordValue(MsgKind::StandardError), ErrorMsg, 1, message, icon,
                 ax::vbOKOnly, 0, "Zeph", logTitle, true);
}

// A loader's reads and write-backs over one INI object.
struct ProfileReader {
    // The form whose record and boxes receive the values.
    Zeph& zeph;
    // Decides which page's boxes a row refers to; it makes no difference for record members.
    Pane pane;
    // Its File must be set before the first Load.
    clsIniFile ini;

    // The key into what holds it; a missing key gives `missing`, written back when `written`.
    QString Load(const char* section, const char* key, const QString& missing, bool written)
    {
        // The row tells where the value goes. A misspelt key throws here, before the file is read.
        const ProfileKey& row = FindKey(section, key);
        QString value = ini.GetSetting(section, key);
        // A key that is present but blank is treated like a missing one.
        if (value.isEmpty()) {
            value = missing;
            // Stored before it is written back, so a default that can't be stored does not reach
            // the file.
            SetHeld(zeph, row, pane, value);
            if (written)
                ini.SaveSetting(section, key, value);
            return value;
        }
        // Stored as read. Limits are applied by the caller afterwards, to the member and not to
        // the text returned here.
        SetHeld(zeph, row, pane, value);
        return value;
    }
};

// The record keeps numbers as text, so the limit checks convert them for each comparison.
double Number(const QString& text) { return ax::Val(text); }

// The card's answer whether it makes key pairs itself; with no card nothing is asked.
void CheckKeyGeneration(Zeph& zeph)
{
    // Has to run after KeyGen is loaded, since it overrides that value. Without a card the file's
    // choice stands.
    if (!zeph.m_bConnected || !zeph.m_cciCard)
        return;
    IOPLib::CardPtr iop = zeph.m_cciCard->GetIOPCard();
    // A connected card without this interface is an error, not a "no": it throws and leaves
    // m_KeyGen unchanged.
    if (!iop)
        throw ax::RuntimeError(ax::errNoObject, kModuleName);
    // Can only turn the flag off, and only in the record. A card that can make keys does not
    // switch on a KeyGen of 0.
    if (!iop->CanGenerateKeys())
        zeph.m_KeyGen = 0;
}

// The character classes of a PIN policy, a class before the classes under it.
struct PinClass {
    // The stem of the key names: "Number" gives NumberAllow and NumberRequire, plus the suffix for
    // the unblock PIN.
    const char* name;
    // An index into kPinClasses, which must point to an earlier entry.
    int parent; // -1: all characters
    // The allow flag used when the file lacks the key and the parent is not allowed. It can differ
    // from a new profile's value: Alphabetic is "0" here but "1" in the key table.
    const char* allowMissing;
};
// LoadPinClasses settles the flags from left to right and reads the parent's flag on the way, so a
// child placed before its parent would see a value from before this load.
constexpr PinClass kPinClasses[] = {
    {"Alphanumeric", -1, "1"}, {"Alphabetic", 0, "0"}, {"Lowercase", 1, "0"}, {"Uppercase", 1, "0"},
    {"Number", 0, "0"},        {"NonAlpha", -1, "1"},  {"NonPrint", -1, "0"}, {"NonAscii", -1, "0"},
};
// Indexes into kPinClasses, so both lists must keep the same order.
enum { Alnum, Alpha, Lower, Upper, Num, NonAlpha, NonPrint, NonAscii };

// The class policy and the class checks of one PIN ("" user PIN, "Unblock").
void LoadPinClasses(ProfileReader& reader, const QString& suffix, const char* logTitle)
{
    Zeph& zeph = reader.zeph;
    // Returns a reference into the record, so assigning to the result changes the policy itself.
    // The key must belong to a flag row, or std::get throws.
    auto flag = [&](const QString& key) -> std::int16_t& {
        return zeph.*std::get<FlagMember>(FindKey("Pins", key).held);
    };
    auto text = [&](const QString& key) -> QString& { return zeph.*std::get<TextMember>(FindKey("Pins", key).held); };

    // For the unblock PIN this gives "AllCharAllowUnblock", the flag above the whole tree.
    const QString all = "AllCharAllow" + suffix;
    reader.Load("Pins", all.toUtf8().constData(), "0", true);
    for (const PinClass& c : kPinClasses) {
        const QString allowKey = QString(c.name) + "Allow" + suffix;
        const QString requireKey = QString(c.name) + "Require" + suffix;
        const QString parentKey = c.parent < 0 ? all : QString(kPinClasses[c.parent].name) + "Allow" + suffix;
        // An allowed parent forces its children, whatever the file says about them. With
        // AllCharAllow at 1, Alphanumeric becomes 1, then Alphabetic and Number through it, then
        // Lowercase and Uppercase through Alphabetic.
        if (flag(parentKey) == 1) {
            flag(allowKey) = 1;
            // The forced flag goes into the file as well, so file and record agree.
            reader.ini.SaveSetting("Pins", allowKey, "1");
        } else {
            // Under a parent that is not allowed, the class's own key decides.
            reader.Load("Pins", allowKey.toUtf8().constData(), c.allowMissing, true);
        }
        // A required count is not read for NonPrint; it is held at 0 in the record.
        if (QString(c.name) == "NonPrint")
            text(requireKey) = "0";
        else
            reader.Load("Pins", requireKey.toUtf8().constData(), QString(), false);
    }

    const QString pin = suffix.isEmpty() ? "User PIN: " : "Unblock PIN: ";
    auto allowed = [&](int c) { return flag(QString(kPinClasses[c].name) + "Allow" + suffix) == 1; };
    auto require = [&](int c) -> QString& { return text(QString(kPinClasses[c].name) + "Require" + suffix); };
    auto r = [&](int c) { return Number(require(c)); };
    // Resets counts in the record; the file keeps its old numbers until a writer runs.
    auto clear = [&](std::initializer_list<int> classes) {
        for (int c : classes)
            require(c) = "0";
    };
    const double maxLength = Number(text("MaxPIN" + suffix));
    const QString lengthMessage = pin + "Allowable characters should be less than or equal to Max PIN length, Resetting to 0.";
    // The checks go from the inner classes outwards. With Alphabetic 2, Lowercase 2 and Uppercase
    // 1, 2 is less than 3, so Lowercase and Uppercase become 0 and Alphabetic stays 2.
    if (allowed(Alpha) && r(Alpha) < r(Lower) + r(Upper)) {
        ShowError(zeph,
                  pin + "Lowercase plus Uppercase Allowable characters should be less than or equal to Alphabetic "
                        "Allowable characters, Resetting to 0.",
                  kCritical, logTitle);
        clear({Lower, Upper});
    }
    if (allowed(Alnum)) {
        // The same rule one level up: Alphanumeric 3 with Alphabetic 2 and Number 2 fails, as 3 is
        // less than 4. The four classes below are cleared and Alphanumeric keeps its 3.
        if (r(Alnum) < r(Alpha) + r(Num)) {
            ShowError(zeph,
                      pin + "Alphabetic plus Numeric Allowable characters should be less than or equal to "
                            "Alphanumeric Allowable characters, Resetting to 0.",
                      kCritical, logTitle);
            clear({Alpha, Lower, Upper, Num});
        }
        // The Alphanumeric count already covers letters and digits, so adding those again would
        // count them twice. With a maximum of 14, Alphanumeric 10 and NonAlpha 5 make 15, and all
        // eight counts are cleared.
        if (maxLength < r(Alnum) + r(NonAlpha) + r(NonPrint) + r(NonAscii)) {
            ShowError(zeph, lengthMessage, kCritical, logTitle);
            clear({Alnum, Alpha, Lower, Upper, Num, NonAlpha, NonPrint, NonAscii});
        }
    } else if (allowed(Alpha)) {
        // Without Alphanumeric, letters count through Alphabetic and digits on their own. The
        // unused Alphanumeric count is neither added nor cleared.
        if (maxLength < r(Alpha) + r(Num) + r(NonAlpha) + r(NonPrint) + r(NonAscii)) {
            ShowError(zeph, lengthMessage, kCritical, logTitle);
            clear({Alpha, Lower, Upper, Num, NonAlpha, NonPrint, NonAscii});
        }
    } else if (maxLength < r(Lower) + r(Upper) + r(Num) + r(NonAlpha) + r(NonPrint) + r(NonAscii)) {
        ShowError(zeph, lengthMessage, kCritical, logTitle);
        // With neither group class allowed, each small class counts by itself; the group counts
        // are left as they are.
        clear({Lower, Upper, Num, NonAlpha, NonPrint, NonAscii});
    }
}

} // namespace

// Makes the controls that the key table's box rows point to, so it must run before a reset, a load
// or a write touches them, and before BuildProfilePanes. The logon frames freGINA[2] and
// freGINA[3] must exist already.
void Zeph::BuildProfileBoxes(QWidget& filePage, QWidget& javaPage)
{
    using ax::CheckBox, ax::TextBox, ax::UpDown;
    // One entry per page lets a single loop build both. The vectors are references to the form's
    // members, and the order of pushes decides the indexes that handlers and key table use.
    struct Page {
        QWidget* page;
        ax::Frame* gina;
        std::vector<CheckBox*>& check;
        std::vector<TextBox*>& text;
        std::vector<CheckBox*>& ginaCheck;
        std::vector<TextBox*>& count;
        std::vector<UpDown*>& updown;
        std::vector<CheckBox*>& encrypt;
        const char* suffix;
        int pinLength; // the PIN boxes' start maximum
        const char* labelCaption;
    } pages[] = {
        {&javaPage, freGINA[3], chkPerso, txtPerso, chkPersoGina, txtNumUserID, updGINA, chkEncrypt, "", 125,
         "C&ard Label:"},
        {&filePage, freGINA[2], chkPersoFile, txtPersoFile, chkPersoGinaFile, txtNumUserIDFile, updGINAFile,
         chkEncryptFile, "File", 8, "Ca&rd Label:"},
    };
    for (Page& p : pages) {
        // The file page's controls carry the same names with "File" at the end, such as
        // chkPersoFile.
        const QString suffix = p.suffix;
        auto name = [&](const char* base) { return QString(base + suffix); };
        // Index 0 is the card label's check box, paired with text box 0; the initial PIN option
        // follows below as check box 1.
        p.check.push_back(PlaceOnForm<CheckBox>(p.page, name("chkPerso"), 0, p.labelCaption));
        p.text.push_back(PlaceOnForm<TextBox>(p.page, name("txtPerso"), 0));
        p.text[0]->SetMaxLength(32);
        // Index 1 is the user PIN and 2 the unblock PIN, as in the key table.
        for (int i = 1; i <= 2; ++i) {
            p.text.push_back(PlaceOnForm<TextBox>(p.page, name("txtPerso"), i));
            p.text[i]->SetMaxLength(p.pinLength);
        }
        p.check.push_back(PlaceOnForm<CheckBox>(p.page, name("chkPerso"), 1, "&Initial PIN (User must change)"));
        p.ginaCheck.push_back(PlaceOnForm<CheckBox>(p.gina, name("chkPersoGina"), 0));
        p.count.push_back(PlaceOnForm<TextBox>(p.gina, name("txtNumUserID"), 0));
        // Two digits are enough for the up-down's highest value, 32.
        p.count[0]->SetMaxLength(2);
        p.count[0]->setAlignment(Qt::AlignRight);
        p.count[0]->SetText("1");
        UpDown* updown = PlaceOnForm<UpDown>(p.gina, suffix.isEmpty() ? "updGINA" : "updGINAFile", 0);
        updown->SetMin(0);
        updown->SetMax(32);
        // Starts at the same 1 as the text box, so the two agree when they are bound together.
        updown->SetValue(1);
        updown->SetBuddyControl(p.count[0]);
        p.updown.push_back(updown);
        p.encrypt.push_back(PlaceOnForm<CheckBox>(p.gina, name("chkEncrypt"), 0, "&Encrypt Data on Card"));
        // Hidden but still in use: the writers store its value as EncryptCard, and both loaders
        // set it to 0.
        p.encrypt[0]->SetVisible(false);
    }
}

// Looks up a record value by key alone, without a section. "NumIDs" gives the Personalization
// count, since that row comes first and the GINA row is held in boxes.
QVariant Zeph::ProfileValue(const QString& key) const
{
    for (const ProfileKey& row : ProfileKeys()) {
        if (key.compare(row.key, Qt::CaseInsensitive) != 0)
            continue;
        if (auto* text = std::get_if<TextMember>(&row.held))
            return this->*(*text);
        // Widened to int, a type QVariant stores directly.
        if (auto* flag = std::get_if<FlagMember>(&row.held))
            return int(this->*(*flag));
        if (auto* choice = std::get_if<ChoiceMember>(&row.held))
            return this->*(*choice);
    }
    // An invalid QVariant stands for an unknown key and also for one held in a control, such as
    // UserPIN.
    return {};
}

// Gives the record and the Java page a new profile's values. Rows with a null newJ, such as
// TransPort, keep what they have.
void Zeph::ResetCPFDataToDefault()
{
    Procedure("ResetCPFDataToDefault", [&] {
        if (m_interfaceStyle != AdminStyle)
            return;
        // The record first, then the page's boxes in the order of the file.
        for (bool boxes : {false, true})
            for (const ProfileKey& row : ProfileKeys())
                if (row.newJ && IsBox(row) == boxes)
                    SetHeld(*this, row, Pane::Java, NewValue(row, Pane::Java));
        // ReadCPFFile disables this box when unblocking is not allowed; a new profile allows it.
        txtPerso[2]->SetEnabled(true);
    });
}

void Zeph::ResetCPFDataToDefaultFile()
{
    Procedure("ResetCPFDataToDefaultFile", [&] {
        if (m_interfaceStyle != AdminStyle)
            return;
        // Two passes, with the record before the boxes, as on the Java page.
        for (bool boxes : {false, true})
            for (const ProfileKey& row : ProfileKeys()) {
                // Most PIN policy rows have no value for the file card and are passed over, so
                // this reset leaves the policy in the record alone.
                if (!row.newF || IsBox(row) != boxes)
                    continue;
                SetHeld(*this, row, Pane::File, NewValue(row, Pane::File));
                // The initial PIN option may have disabled the label controls, and the reset
                // clears that option, so they are opened again here.
                if (boxes && QString(row.key) == "CardLabel") {
                    chkPersoFile[0]->SetEnabled(true);
                    txtPersoFile[0]->SetEnabled(true);
                }
            }
    });
}

// The name is passed by reference: if it is empty, it returns holding the path the user picked.
bool Zeph::WriteCPFFile(QString& strFileName)
{
    return Procedure("WriteCPFFile", [&] { return WriteProfile(strFileName, true); });
}

bool Zeph::WriteCPFFileFile(QString& strFileName)
{
    return Procedure("WriteCPFFileFile", [&] { return WriteProfile(strFileName, false); });
}

// Writes the pane's keys in their fixed order and returns true only when each one was stored.
// Outside the administrator style nothing is written and the result is false.
bool Zeph::WriteProfile(QString& strFileName, bool javaCard)
{
    if (m_interfaceStyle != AdminStyle)
        return false;
    const Pane pane = javaCard ? Pane::Java : Pane::File;
    if (strFileName.isEmpty()) {
        dlgMain.DialogTitle = "New Personalization File";
        dlgMain.Filter = "Personalization File (*.cpf)|*.cpf";
        dlgMain.InitDir = (javaCard ? fileSelect : fileSelectFile)->Path();
        // Makes Cancel arrive as an error, which the catch below tells apart from real failures.
        dlgMain.CancelError = true;
        try {
            dlgMain.ShowSave();
        } catch (const ax::RuntimeError& error) {
            if (error.Number() != ax::kErrDialogCancel)
                throw;
            // A cancelled dialog is no failure, so no message appears and the name stays empty.
            return false;
        }
        strFileName = dlgMain.FileName;
    }
    clsIniFile ini;
    ini.File = strFileName;
    // Must come before the first SaveSetting, so the permissions are in place when the PINs are
    // written. If it fails, the loop ends at once and the message below is shown.
    bool written = CreatePrivateFile(strFileName);
    for (const ProfileKey* row : WrittenKeys(pane)) {
        if (!written)
            break;
        // Values are trimmed just for the file; the record and boxes keep their spaces. The first
        // failure stops the writing, and keys stored before it remain in the file.
        written = ini.SaveSetting(row->section, row->key, ax::Trim(HeldText(*this, *row, pane))) != 0;
    }
    if (!written)
        ShowError(*this, "The personalization file \"" + strFileName + "\" could not be written.", kExclamation,
                  javaCard ? "Zeph -WriteCPFFile" : "Zeph -WriteCPFFileFile");
    return written;
}

// Loads a Java card profile row by row into the record and the page. Several rows depend on
// earlier ones: limits come before the PINs they restrict, and option flags before the values they
// control.
void Zeph::ReadCPFFile(QString& strFileName)
{
    constexpr const char* kLog = "Zeph -ReadCPFFile";
    if (m_interfaceStyle != AdminStyle)
        return;
    // Clears the previous profile first, so a row that fails or is skipped below shows a new
    // profile's value and not the old file's.
    ResetCPFDataToDefault();
    ProfileReader reader{*this, Pane::Java, {}};
    reader.ini.File = strFileName;
    // Some rows write missing keys back, so the file has to exist with its permissions before they
    // run.
    Procedure("ReadCPFFile", [&] { CreatePrivateFile(strFileName); });
    // Each row on its own: an error ends its row, and the next one runs.
    auto row = [](auto&& body) { Procedure("ReadCPFFile", body); };
    auto error = [&](const char* message) { ShowError(*this, message, kCritical, kLog); };
    const QString none;

    // A missing key with this default empties the field; it does not keep the "1" that the reset
    // has just stored.
    row([&] { reader.Load("Personalization", "NumIDs", none, false); });
    row([&] { reader.Load("Personalization", "NumIDs2048", "0", true); });
    row([&] { reader.Load("Personalization", "PubSpace", none, false); });
    row([&] { reader.Load("Personalization", "PriSpace", none, false); });
    // A missing flag means off here, although a new profile has CAPI and PKCS11 on.
    row([&] { reader.Load("Personalization", "CAPI", "0", false); });
    row([&] { reader.Load("Personalization", "PKCS11", "0", false); });
    row([&] { reader.Load("Personalization", "ProtectedMode", "0", false); });
    // Both calls share a row, so the card is not asked if reading the key fails.
    row([&] {
        reader.Load("Personalization", "KeyGen", "0", false);
        CheckKeyGeneration(*this);
    });
    row([&] { reader.Load("Personalization", "Comment", none, false); });
    row([&] { reader.Load("Personalization", "SetCardLabel", "0", false); });
    row([&] {
        // The label is read only when its option, loaded just before, is ticked; otherwise the
        // empty text from the reset stays.
        if (chkPerso[0]->Value() == 1)
            reader.Load("Personalization", "CardLabel", none, false);
    });
    row([&] {
        reader.Load("Pins", "MaxPIN", "14", true);
        // A value of 200 becomes "125" in the record, while the file keeps 200 until the profile
        // is saved.
        if (Number(m_MaxPIN) > 125) {
            error("Max PIN lengths should not be greater than 125, Resetting to 125.");
            m_MaxPIN = "125";
        }
        // Set before the user PIN is loaded further down, so the box already has this profile's
        // limit by then.
        txtPerso[1]->SetMaxLength(ax::ToInt32(Number(m_MaxPIN)));
    });
    row([&] {
        reader.Load("Pins", "MinPIN", "1", true);
        if (Number(m_MinPIN) > 125) {
            error("Min PIN lengths should not be greater than 125, Resetting to 125.");
            m_MinPIN = "125";
        }
        // Compared after both have been held to 125. A maximum of 6 with a minimum of 8 gives a
        // minimum of 6.
        if (Number(m_MaxPIN) < Number(m_MinPIN)) {
            error("Min PIN lengths should not be greater than Max PIN lengths, Resetting to Max.");
            m_MinPIN = m_MaxPIN;
        }
    });
    row([&] { reader.Load("Pins", "MaxRepeat", "0", true); });
    row([&] { reader.Load("Pins", "MaxRepeatChar", none, false); });
    // Needs m_MaxPIN, loaded and limited above, for its length check.
    row([&] { LoadPinClasses(reader, "", kLog); });
    row([&] {
        reader.Load("Pins", "PINAttempts", "8", true);
        // The allowed range is 1 to 15: "0" becomes "1" and "20" becomes "15".
        if (Number(m_PINAttempts) < 1) {
            error("PIN Attempts should not be less than 1, Resetting to 1.");
            m_PINAttempts = "1";
        }
        if (Number(m_PINAttempts) > 15) {
            error("PIN Attempts should not be greater than 15, Resetting to 15.");
            m_PINAttempts = "15";
        }
    });
    row([&] { reader.Load("Pins", "AllowPINChange", "1", true); });
    row([&] {
        reader.Load("Pins", "HistoryPIN", "0", true);
        if (Number(m_HistoryPIN) > 50) {
            error("History PIN lengths should not be greater than 50, Resetting to 50.");
            m_HistoryPIN = "50";
        }
    });
    row([&] { reader.Load("Pins", "AllowUnblock", "1", true); });
    row([&] { reader.Load("Pins", "RestrictUnblock", "0", true); });
    row([&] { reader.Load("Pins", "RestrictUnblockTimes", "1", true); });
    row([&] { reader.Load("Pins", "AllowOffline", "1", true); });
    row([&] { reader.Load("Pins", "RestrictOffline", "1", true); });
    row([&] { reader.Load("Pins", "RestrictOfflineTimes", "15", true); });
    row([&] {
        reader.Load("Pins", "MaxPINUnblock", "14", true);
        if (Number(m_MaxPINUnblock) > 125) {
            error("Max Unblock PIN lengths should not be greater than 125, Resetting to 125.");
            m_MaxPINUnblock = "125";
        }
        // The unblock PIN has its own maximum, which must likewise be in place before UnblockPIN
        // is loaded.
        txtPerso[2]->SetMaxLength(ax::ToInt32(Number(m_MaxPINUnblock)));
    });
    row([&] {
        reader.Load("Pins", "MinPINUnblock", "1", true);
        if (Number(m_MinPINUnblock) > 125) {
            error("Min Unblock PIN lengths should not be greater than 125, Resetting to 125.");
            m_MinPINUnblock = "125";
        }
        if (Number(m_MaxPINUnblock) < Number(m_MinPINUnblock)) {
            error("Min Unblock PIN lengths should not be greater than Max Unblock PIN lengths, Resetting to Max.");
            m_MinPINUnblock = m_MaxPINUnblock;
        }
    });
    row([&] { reader.Load("Pins", "MaxRepeatUnblock", "0", true); });
    row([&] { reader.Load("Pins", "MaxRepeatCharUnblock", none, false); });
    row([&] { LoadPinClasses(reader, "Unblock", kLog); });
    row([&] {
        reader.Load("Pins", "UnblockAttempts", "8", true);
        // Unlike the user PIN's attempts, 0 is accepted here, so the range is 0 to 15.
        if (Number(m_UnblockAttempts) < 0) {
            error("Unblock PIN Attempts should not be less than 0, Resetting to 0.");
            m_UnblockAttempts = "0";
        }
        if (Number(m_UnblockAttempts) > 15) {
            error("Unblock PIN Attempts should not be greater than 15, Resetting to 15.");
            m_UnblockAttempts = "15";
        }
    });
    row([&] { reader.Load("Pins", "AllowPINChangeUnblock", "1", true); });
    row([&] {
        reader.Load("Pins", "HistoryPINUnblock", "0", true);
        if (Number(m_HistoryPINUnblock) > 50) {
            error("History Unblock PIN lengths should not be greater than 50, Resetting to 50.");
            m_HistoryPINUnblock = "50";
        }
    });
    row([&] { reader.Load("Pins", "UserPIN", none, false); });
    row([&] { reader.Load("Pins", "UnblockPIN", none, false); });
    // While the loading mark is up, chkPerso_Click returns at once, so a ticked option neither
    // asks a question nor cuts the limits to 8.
    row([&] { reader.Load("Pins", "InitPIN", "0", false); });
    row([&] { reader.Load("GINA", "UseGINA", "0", false); });
    row([&] { reader.Load("GINA", "NumIDs", none, false); });
    // EncryptCard is not read from the file; the box is cleared, and the next save writes 0.
    row([&] { chkEncrypt[0]->SetValue(0); });
    // Comes after AllowUnblock has been loaded, and undoes the reset's enabling when unblocking is
    // not allowed.
    row([&] { txtPerso[2]->SetEnabled(m_AllowUnblock == 1); });
}

// Loads a file card profile, which has no PIN policy beyond the two attempt counters. It adds the
// keys the Java card lacks, CardOptimization and the SetTransPort pair, and ends by lowering the
// changed mark.
void Zeph::ReadCPFFileFile(QString& strFileName)
{
    constexpr const char* kLog = "Zeph -ReadCPFFileFile";
    if (m_interfaceStyle != AdminStyle)
        return;
    ResetCPFDataToDefaultFile();
    ProfileReader reader{*this, Pane::File, {}};
    reader.ini.File = strFileName;
    Procedure("ReadCPFFileFile", [&] { CreatePrivateFile(strFileName); });
    auto step = [](auto&& body) { Procedure("ReadCPFFileFile", body); };
    // A missing counter becomes 15 in the file too; one above 15 is held to 15 in the record.
    auto counter = [&](const char* key, QString& member, const char* message) {
        // The member passed in must be the one that the key's row stores into, because the limit
        // is tested on it after Load.
        reader.Load("Pins", key, "15", true);
        if (Number(member) > 15) {
            ShowError(*this, message, kCritical, kLog);
            member = "15";
        }
    };
    const QString none;

    step([&] { reader.Load("Personalization", "NumIDs", none, false); });
    step([&] { reader.Load("Personalization", "NumIDs2048", "0", true); });
    step([&] { reader.Load("Personalization", "PubSpace", none, false); });
    step([&] { reader.Load("Personalization", "PriSpace", none, false); });
    step([&] { reader.Load("Personalization", "CAPI", "0", false); });
    step([&] { reader.Load("Personalization", "PKCS11", "0", false); });
    step([&] { reader.Load("Personalization", "ProtectedMode", "0", false); });
    step([&] { reader.Load("Personalization", "KeyGen", "0", false); });
    // A step of its own, so the card is asked even if reading KeyGen failed.
    step([&] { CheckKeyGeneration(*this); });
    // A missing key gives 0, while a new profile starts with 1.
    step([&] { reader.Load("Personalization", "CardOptimization", "0", false); });
    step([&] { reader.Load("Personalization", "Comment", none, false); });
    step([&] { reader.Load("Personalization", "SetCardLabel", "0", false); });
    step([&] {
        if (chkPersoFile[0]->Value() == 1)
            reader.Load("Personalization", "CardLabel", none, false);
    });
    step([&] { reader.Load("Personalization", "SetTransPort", "0", false); });
    step([&] {
        // Depends on the flag loaded one step earlier; without it the reset's empty text stays.
        if (m_SetTransPort == 1)
            reader.Load("Personalization", "TransPort", none, false);
    });
    step([&] {
        counter("PINAttempts", m_PINAttempts, "PIN Attempts should not be greater than 15, Resetting to 15.");
    });
    step([&] {
        counter("UnblockAttempts", m_UnblockAttempts,
                "Unblock PIN Attempts should not be greater than 15, Resetting to 15.");
    });
    step([&] { reader.Load("Pins", "UserPIN", none, false); });
    step([&] { reader.Load("Pins", "UnblockPIN", none, false); });
    step([&] { reader.Load("Pins", "InitPIN", "0", false); });
    // Repeats the locking that chkPersoFile_Click does for a user's click, because that handler
    // does nothing while the loading mark is up. It runs after both options are loaded, so the
    // initial PIN wins over a label in the file.
    step([&] {
        // The initial-PIN option excludes the card label.
        if (chkPersoFile[1]->Value() != 1)
            return;
        chkPersoFile[0]->SetValue(0);
        chkPersoFile[0]->SetEnabled(false);
        txtPersoFile[0]->SetEnabled(false);
    });
    step([&] { reader.Load("GINA", "UseGINA", "0", false); });
    step([&] { reader.Load("GINA", "NumIDs", none, false); });
    step([&] { chkEncryptFile[0]->SetValue(0); });
    step([&] {
        // Pending events run before the mark is lowered; the other way round, a late change event
        // could mark the freshly loaded profile as edited.
        ax::DoEvents();
        m_bProfileChanged = false;
    });
}

} // namespace vrlZeph
