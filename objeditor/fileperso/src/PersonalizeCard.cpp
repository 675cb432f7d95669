// The file-card personalisation: erases the earlier layout and builds the
// native one from the profile and the page, with a retry point per step and
// the operator's Abort/Retry/Ignore on a failed step.
#include "vrlZeph/FilePerso.h"
#include "vrlZeph/PinCards.h"
#include "vrlZeph/Zeph.h"

#include "Procedure.h"
#include "MsgBoxMembers.h"

#include "ax/Dispatch.h"
#include "ax/Error.h"
#include "ax/Runtime.h"
#include "qtapp/Secret.h"
#include "scu/SecureArray.h"
#include "win/localtime.h"

#include <cstdint>
#include <functional>

namespace vrlZeph {
namespace {

constexpr std::int32_t kAbortRetryIgnore = 2;
constexpr std::int32_t kRetry = 4, kIgnore = 5;
constexpr std::int32_t kSecurityNotSatisfied = 0x6982;
constexpr std::int32_t kSilentCard = 121;
// How often a silent card's failure repeats before the operator is asked,
// and how often the label is written before the run gives up on it.
constexpr int kSilentRepeats = 3;
constexpr int kLabelWrites = 3;

using qtapp::Wipe;
using scu::Wipe;

// Thrown to leave the run by its common exit.
struct Leave {};

class FileCardRun {
public:
    explicit FileCardRun(Zeph& cv) : cv(cv) {}
    ~FileCardRun()
    {
        Wipe(keptPin);
    }
    void Go();

private:
    // Runs a card operation and gives its result; the three answered card
    // errors skip it, and it gives the result before it, `before`.
    bool Op(bool before, const std::function<bool()>& operation)
    {
        try {
            return operation();
        } catch (const ax::RuntimeError& error) {
            if (pincards::IsPinError(error.Number()))
                return before;
            if (LastCode() != kSilentCard)
                throw;
            // A card gone silent: the step fails with the card's last status.
            return false;
        }
    }
    // An operation whose result nobody looks at.
    void Pass(const std::function<void()>& operation)
    {
        try {
            operation();
        } catch (const ax::RuntimeError& error) {
            if (!pincards::IsPinError(error.Number()) && LastCode() != kSilentCard)
                throw;
        }
    }
    // A step's body: its card operations from its retry point, given the
    // result before them; gives the step's result.
    using Body = std::function<bool(bool before)>;
    // The step runner: repeats body until it passes or the operator ignores
    // its failure, shown with failureText; Leave when the operator aborts.
    void RunStep(const std::function<QString()>& failureText, const Body& body)
    {
        for (;;) {
            lastResult = body(lastResult);
            if (lastResult) {
                silentRepeats = 0;
                return;
            }
            if (Resolve(failureText()))
                return;
        }
    }
    // A step whose failure text is prefix and the card's last status.
    void Step(const QString& prefix, const Body& body)
    {
        RunStep([&] { return FailureText(prefix); }, body);
    }
    // A step whose failure text is fixed.
    void FixedStep(const QString& text, const Body& body)
    {
        RunStep([&] { return text; }, body);
    }
    // The failure protocol: true goes on as if the step had passed, false repeats it.
    bool Resolve(const QString& text);
    QString FailureText(const QString& prefix);
    std::int32_t LastCode()
    {
        try {
            IOPLib::StatusPtr status = iop->GetLastError();
            return status ? status->Code() : 0;
        } catch (const ax::RuntimeError&) {
            return 0;
        }
    }

    void Status(const QString& text) { cv.SetStatusText(text); }
    void Select(const QString& path)
    {
        Pass([&] {
            IOPLib::FileInfo info;
            bool found = false;
            fs->FindFile(path, info, found);
        });
    }
    bool Found(const QString& path)
    {
        IOPLib::FileInfo info;
        bool found = false;
        Pass([&] { fs->FindFile(path, info, found); });
        return found;
    }
    bool VerifyTransportKey(bool before) { return Op(before, [&] { return cv.VerifyPersKey(false); }); }
    bool VerifyUserPin(bool before) { return Op(before, [&] { return cv.VerifyPersKey(true); }); }
    bool Create(const LayoutEntry& entry, bool before)
    {
        return Op(before, [&] { return cv.CreateFile(fs, entry.path, entry.size, entry.acl, entry.type); });
    }
    // Writes all the bytes at offset 0 of the selected file, with the progress display.
    bool WriteWithProgress(const Bytes& bytes, bool before)
    {
        cv.SetCardWriteEvents(iop);
        cv.SetProgressValue(0);
        cv.SetProgressMax(static_cast<float>(bytes.size()));
        cv.SetProgressVisible(true);
        QByteArray data = ToQBytes(bytes);
        const bool written = Op(before, [&] { return fs->WriteBinary(0, data); });
        Wipe(data);
        cv.SetProgressVisible(false);
        cv.SetCardWriteEvents(nullptr);
        return written;
    }
    const LayoutEntry* Entry(const char* path) const
    {
        for (const LayoutEntry& entry : layout)
            if (entry.path == QLatin1String(path))
                return &entry;
        return nullptr;
    }
    Bytes Contents(const LayoutEntry& entry);
    void DeleteOldFiles();
    void CreateAndWriteCredentials();
    void WriteFile(const char* path, const char* status, const char* prefix);
    void LogonDirectory();
    void NewTransportKey();
    void SetLabel();

    Zeph& cv;
    IOPLib::CardPtr iop;
    IOPLib::FileSystemPtr fs;
    std::vector<LayoutEntry> layout;
    // The last step's result: what a skipped first operation of the next
    // step, or of its retry, gives.
    bool lastResult = false;
    int silentRepeats = 0;
    QString keptPin;
};

QString FileCardRun::FailureText(const QString& prefix)
{
    QString status = " (0x0)";
    try {
        if (IOPLib::StatusPtr last = iop->GetLastError())
            status = pincards::StatusText(*last);
    } catch (const ax::RuntimeError&) {
    }
    return prefix + status;
}

bool FileCardRun::Resolve(const QString& text)
{
    if (cv.InterfaceStyle() != AdminStyle)
        throw Leave{};
    const std::int32_t code = LastCode();
    if (code == kSecurityNotSatisfied && !cv.m_bPINVerified) {
        // A PIN entered repeats the step without a box; a refused or
        // cancelled entry goes on to the box, so that the operator can leave.
        if (cv.VerifyPIN())
            return false;
    } else if (code == kSilentCard && silentRepeats < kSilentRepeats) {
        ++silentRepeats;
        return false;
    }
    silentRepeats = 0;
    ax::Control* box = cv.ksmMsgBox;
    if (!box)
        throw ax::RuntimeError(ax::errNoObject, kModuleName);
    ax::SetProperty(*box, ax::Lookup(box->Dispids(), 0x68030001, ax::DispEntry::Property).name, QString());
    const QString method = ax::Lookup(box->Dispids(), 0x60030002, ax::DispEntry::Method).name;
    const std::int32_t answer =
        ax::CallMethod(*box, method, {text, kExclamation, kAbortRetryIgnore, 0, QString("PersonalizeCard")}).toInt();
    if (answer == kRetry)
        return false;
    if (answer == kIgnore)
        return true;
    throw Leave{};
}

Bytes FileCardRun::Contents(const LayoutEntry& entry)
{
    switch (entry.content) {
    case Content::ObjectInfo: {
        SYSTEMTIME now{};
        GetLocalTime(&now);
        const bool has2048 = cv.m_bSupports2048;
        const bool rsa = iop->RsaCryptoPublKeyNeeded();
        const bool keyGen = iop->RsaKeyGenPublKeyNeeded();
        ObjectInfoInput in;
        in.size = entry.size;
        in.year = now.wYear;
        in.month = now.wMonth;
        in.day = now.wDay;
        in.capi = cv.m_CAPI == 1;
        in.pkcs11 = cv.m_PKCS11 == 1;
        in.protectedMode = cv.m_ProtectedMode == 1;
        in.keyGen = cv.m_KeyGen == 1;
        in.initialPin = cv.chkPersoFile[1]->Value() == 1;
        in.area3 = KeyAreaFor(CountOf(cv.m_NumIDs), rsa, keyGen, cv.m_FavorSpeed, cv.m_KeyGen);
        if (has2048)
            in.area4 = KeyAreaFor(CountOf(cv.m_NumIDs_2048), rsa, keyGen, cv.m_FavorSpeed, cv.m_KeyGen);
        in.labelOn = cv.chkPersoFile[0]->Value() == 1;
        in.label = cv.txtPersoFile[0]->Text();
        return BuildObjectInfo(in);
    }
    case Content::PublicTable:
        return BuildSymbolTable(entry.size, CountOf(cv.m_PubSpace));
    case Content::PrivateTable:
        return BuildSymbolTable(entry.size, CountOf(cv.m_PriSpace));
    case Content::GinaUsers:
        return {1, 0};
    default:
        return Bytes(static_cast<std::size_t>(entry.size), 0);
    }
}

void FileCardRun::DeleteOldFiles()
{
    Status("Deleting old files");
    for (int id : {0x0015, 0x0005, 0x0000})
        Pass([&] { fs->DeleteFile(id); });
    Pass([&] { cv.DeleteFiles(fs, "/3F00/3F11"); });
    Pass([&] { cv.DeleteFiles(fs, "/3F00/3F12"); });
    Select("/3f00");
    Pass([&] { cv.VerifyPersKey(false); });
    for (int id : {0x3F11, 0x3F12})
        Pass([&] { fs->DeleteFile(id); });
}

void FileCardRun::CreateAndWriteCredentials()
{
    struct Row {
        const char* path;
        const char* status;
        bool transportKeyFirst;
        const char* prefix;
    };
    static const Row creates[] = {
        {"/3F00/3F11/0020", "Creating object information file", false, "Could not create the master file: "},
        {"/3F00/3F11/0030", "Creating public symbol table file", false,
         "Could not create the public string table file: "},
        {"/3F00/3F11/0031", "Creating private symbol table file", false,
         "Could not create the private string table file: "},
        {"/3F00/3F11/3F03", "Creating private key directory", false, "Could not create the private key directory: "},
        {"/3F00/3F11/3F03/0012", "Creating private key file", true, "Could not create the private key file: "},
        {"/3F00/3F11/3F03/1012", "Creating public key file", true, "Could not create the public key file: "},
        {"/3F00/3F11/3F04", "Creating private 2048 key directory", false,
         "Could not create the private 2048 key directory: "},
        {"/3F00/3F11/3F04/0012", "Creating private 2048 key file", true,
         "Could not create the private 2048 key file: "},
        {"/3F00/3F11/3F04/1012", "Creating public 2048 key file", true, "Could not create the public 2048 key file: "},
    };
    // The object information file, by which the card library knows the
    // layout, is written last (WriteObjectInfo): a run that stops before
    // leaves a card the library does not take for personalised.
    static const Row writes[] = {
        {"/3F00/3F11/0030", "Writing to public symbol table file", false,
         "Could not write to the public string table file: "},
        {"/3F00/3F11/0031", "Writing to private symbol table file", false,
         "Could not write to the private string table file: "},
        {"/3F00/3F11/3F03/0012", "Writing to private key file", false,
         "Could not write to the private 1024 key file: "},
        {"/3F00/3F11/3F03/1012", "Writing to public key file", false, "Could not write to the public 1024 key file: "},
        {"/3F00/3F11/3F04/0012", "Writing to private key file", false,
         "Could not write to the private 2048 key file: "},
        {"/3F00/3F11/3F04/1012", "Writing to public key file", false, "Could not write to the public 2048 key file: "},
    };
    // The layout leaves out the files of size 0 and the key files of a key
    // directory that is not created.
    for (const Row& row : creates) {
        const LayoutEntry* entry = Entry(row.path);
        if (!entry)
            continue;
        Step(row.prefix, [&](bool before) {
            Status(row.status);
            if (row.transportKeyFirst)
                before = VerifyTransportKey(before);
            return Create(*entry, before);
        });
    }
    for (const Row& row : writes)
        WriteFile(row.path, row.status, row.prefix);
}

void FileCardRun::WriteFile(const char* path, const char* status, const char* prefix)
{
    const LayoutEntry* entry = Entry(path);
    if (!entry)
        return;
    Status(status);
    Select(entry->path);
    Bytes bytes = Contents(*entry);
    Step(prefix, [&](bool before) { return WriteWithProgress(bytes, VerifyUserPin(before)); });
    Wipe(bytes);
}

void FileCardRun::LogonDirectory()
{
    if (cv.GINAUserEX() == No_GINA || cv.chkPersoGinaFile[0]->Value() != 1)
        return;
    Status("Personalizing for Vorlent GINA");
    const std::int32_t kind = iop->CardType();
    const LayoutEntry* dir = Entry("/3F00/3F12");
    Step("Could not create the GINA directory: ", [&](bool before) {
        Status("Creating GINA Directory");
        if (kind == 1)
            before = VerifyUserPin(before);
        if (!dir)
            return before; // other kinds: nothing is created
        return Create(*dir, before);
    });
    if (const LayoutEntry* users = Entry("/3F00/3F12/2000"))
        Step("Could not create the GINA username file: ", [&](bool before) {
            Status("Creating GINA Username file");
            Select("/3F00/3F12");
            return Create(*users, before);
        });
    if (const LayoutEntry* passwords = Entry("/3F00/3F12/2001"))
        Step("Could not create the GINA PW file: ", [&](bool before) {
            Status("Creating GINA PW file");
            Select("/3F00/3F12");
            return Create(*passwords, before);
        });
    if (const LayoutEntry* users = Entry("/3F00/3F12/2000")) {
        Status("Setting GINA Encrypt Data on Card");
        Select(users->path);
        const Bytes format = Contents(*users);
        Step("Could not write to the GINA Username file ",
             [&](bool before) { return WriteWithProgress(format, VerifyUserPin(before)); });
    }
}

void FileCardRun::NewTransportKey()
{
    if (cv.m_SetTransPort != 1)
        return;
    Status("Setting the new transport key");
    Bytes oldKey, newKey;
    cv.GetBinaryTransportKey(*cv.txtTransportKey[0], *cv.optAsciiHex[0], oldKey);
    HexStringToByteArray(cv.m_TransPort, newKey);
    QByteArray oldBytes = ToQBytes(oldKey), newBytes = ToQBytes(newKey);
    Wipe(oldKey);
    Wipe(newKey);
    Step("Could not change the transport key: ", [&](bool before) {
        Select("/3f00");
        const bool verified = Op(before, [&] { return iop->GetSecurity()->VerifyKey(0xFF, oldBytes); });
        return Op(verified, [&] { return iop->GetSecurity()->ChangeTransportKey(newBytes); });
    });
    Wipe(oldBytes);
    Wipe(newBytes);
}

void FileCardRun::SetLabel()
{
    if (cv.chkPersoFile[0]->Value() != 1)
        return;
    Status("Setting the card's label");
    const QString label = cv.txtPersoFile[0]->Text();
    for (;;) {
        for (int writes = 0; writes < kLabelWrites; ++writes) {
            FixedStep("Could not verify the PIN to set the card's label",
                      [&](bool before) { return VerifyUserPin(before); });
            Pass([&] { cv.m_cciCard->SetLabel(label); });
            // Read back from the card, not from the card object's cache.
            QString onCard;
            Pass([&] {
                cv.m_cciCard->Refresh();
                onCard = cv.m_cciCard->Label();
            });
            if (onCard == label)
                return;
        }
        // Ignore goes on without the label; Retry starts as many writes again.
        if (Resolve("Could not set the card's label"))
            return;
    }
}

void FileCardRun::Go()
{
    if (cv.InterfaceStyle() != AdminStyle)
        return;
    // 1 to 3: the card and the host.
    iop = cv.m_cciCard ? cv.m_cciCard->GetIOPCard() : nullptr;
    if (!iop)
        throw ax::RuntimeError(ax::errNoObject, kModuleName);
    fs = iop->GetFileSystem();
    cv.BeginTransaction();
    bool enabled = false;
    emit cv.ButtonConnect(enabled);
    cv.iopCardEvents = iop;
    QObject* object = iop.get();
    emit cv.SyncLog(object);
    ax::DoEvents();

    // 4: the transport key.
    Select("/3f00");
    Status("Verifying transport key");
    lastResult = VerifyTransportKey(lastResult);
    if (!lastResult) {
        cv.EndTransaction();
        handleMsgBox(cv, cv.ksmMsgBox, 1, RecordValue(MsgKind::StandardError), ErrorMsg, 1,
                     "Could not verify transport key.  Check your key.", kExclamation, 0, 0, kPersonalizeTitle,
                     kPersonalizeTitle, true);
        Status("");
        return;
    }

    // 5 to 9: the old files, the PIN file and its test.
    DeleteOldFiles();
    LayoutInput in;
    in.kind = iop->CardType();
    in.protectedMode = cv.m_ProtectedMode == 1;
    in.gina = cv.GINAUserEX() != No_GINA && cv.chkPersoGinaFile[0]->Value() == 1;
    in.ginaUsers = CountOf(cv.txtNumUserIDFile[0]->Text());
    const std::vector<LayoutEntry> pinLayout = FileCardLayout(in);
    const LayoutEntry& chv = pinLayout.front();
    if (!Found("/3F00/0000")) {
        Status("Creating PIN file");
        Step("Could not create the CHV file: ", [&](bool before) { return Create(chv, before); });
    }
    Step("Could not write to the CHV file: ", [&](bool before) {
        Status("Writing to PIN file");
        Select("/3F00/0000");
        ChvInput pins;
        pins.userPin = cv.txtPersoFile[1]->Text();
        pins.unblockPin = cv.txtPersoFile[2]->Text();
        pins.pinAttempts = CountOf(cv.m_PINAttempts);
        pins.unblockAttempts = CountOf(cv.m_UnblockAttempts);
        pins.kind2 = in.kind == 2;
        QByteArray body = ToQBytes(BuildChvBody(pins));
        Wipe(pins.userPin);
        Wipe(pins.unblockPin);
        const bool written = Op(before, [&] { return fs->WriteBinary(0, body); });
        Wipe(body);
        return written;
    });
    // The PIN change's result is not looked at; on a card whose layout was
    // just deleted the card library refuses it with a status word.
    Pass([&] {
        try {
            if (cv.m_cciCard->IsPersonalized()) {
                const QString pin = cv.txtPersoFile[1]->Text();
                cv.m_cciCard->ChangePin(pin, pin);
            }
        } catch (const ax::RuntimeError& error) {
            if ((static_cast<std::uint32_t>(error.Number()) & 0xFFFF0000U) != 0x80040000U)
                throw;
        }
    });
    Step("Could not verify the CHV key: ", [&](bool before) {
        Status("Testing PIN file by logging in using PIN");
        return VerifyUserPin(before);
    });
    Wipe(cv.m_strUserPIN);
    cv.m_strUserPIN = cv.txtPersoFile[1]->Text();

    // 10 to 13: the credentials directory, its files and their contents.
    Status("Calculating file sizes");
    in.sizes = ComputeLayoutSizes(cv);
    layout = FileCardLayout(in);
    Step("Could not create the 3F11 directory: ", [&](bool before) {
        Status("Creating personalize directory");
        return Create(*Entry("/3F00/3F11"), before);
    });
    CreateAndWriteCredentials();

    // 14, 15: the logon directory and the transport key; then the object
    // information file, which completes the layout.
    LogonDirectory();
    NewTransportKey();
    WriteFile("/3F00/3F11/0020", "Writing to object information file", "Could not write to the master file: ");

    // 16, 17: reconnect, label and card page.
    Status("Reloading card information");
    keptPin = cv.m_strUserPIN;
    cv.EndTransaction();
    cv.DisconnectFromReader();
    if (cv.chkPersoFile[1]->Value() != 1) {
        cv.m_strUserPIN = keptPin;
        cv.m_bPINVerified = true;
        cv.ConnectToReader(QString());
        cv.BeginTransaction();
        iop = cv.m_cciCard ? cv.m_cciCard->GetIOPCard() : nullptr;
        if (!iop)
            throw ax::RuntimeError(ax::errNoObject, kModuleName);
        fs = iop->GetFileSystem();
        SetLabel();
        cv.RefreshCardPane();
        cv.EndTransaction();
        cv.UpdateTotalGraph();
        std::int16_t tab = Zeph::TabPersonalize;
        cv.SetTab(tab);
    }

    // 18: done.
    handleMsgBox(cv, cv.ksmMsgBox, 1, RecordValue(MsgKind::StandardMsg), StandardMsg, 2, "Personalization completed!",
                 kInformation, 0, 0, "Zeph", "Zeph", false);
    emit cv.PersoCompleted();
    enabled = true;
    emit cv.ButtonConnect(enabled);
    Status("");
}

} // namespace

void Zeph::PersonalizeCard()
{
    const bool finished = Procedure("PersonalizeCard", [&] {
        FileCardRun run(*this);
        try {
            run.Go();
        } catch (const Leave&) {
        }
        return true;
    });
    // The common exit; the transaction of an aborted run is the caller's to
    // end. An error (a pulled card, say) leaves no write events, progress or
    // status of the run behind.
    auto quietly = [](auto&& step) {
        try {
            step();
        } catch (...) {
        }
    };
    if (!finished || m_iopCardWriteEvents) {
        quietly([&] { SetCardWriteEvents(nullptr); });
        quietly([&] { SetProgressVisible(false); });
    }
    if (!finished)
        quietly([&] { SetStatusText(""); });
    ax::Screen::SetMousePointer(ax::vbDefault);
    bool enabled = true;
    emit ButtonConnect(enabled);
}

void Zeph::cmdPersonalizeFile_Click()
{
    Procedure("cmdPersonalizeFile_Click", [&] {
        const bool kept = m_bProfileChanged;
        m_bProfileChanged = false;
        if (InterfaceStyle() != AdminStyle) {
            m_bProfileChanged = kept;
            return;
        }
        struct Restore {
            Zeph& z;
            bool kept;
            ~Restore()
            {
                z.EndAllTransactions();
                z.m_bProfileChanged = kept;
            }
        } restore{*this, kept};
        const QString question = "Personalizing your card will erase any certificates, keys, and GINA identities that "
                                 "you have stored on the card.\r\nAre you sure you want to continue?";
        if (handleMsgBox(*this, ksmMsgBox, 2, RecordValue(MsgKind::PersoMsg), StandardMsg, 10, question, kInformation,
                         1, 0, "Zeph", "Zeph", false) != 1)
            return;
        if (GoodToPers())
            PersonalizeCard();
    });
}

} // namespace vrlZeph
