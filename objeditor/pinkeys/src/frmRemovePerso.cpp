/*
 * Removes the personalization from a smart card by one of two routes: deleting files after a
 * transport key check, or deleting applets over a secure channel opened with three keys. Init
 * connects to the card and picks the tab that fits it; OK then runs the route of the tab showing
 * at that moment. Both routes remember their first failure, and only a run without one reaches
 * Completed, which informs the owner and unloads the form. One shared instance is reached through
 * file-level pointers, and an unloaded form is set aside for later deletion.
 */
#include "vrlZeph/frmRemovePerso.h"

#include "vrlZeph/AppletDeletions.h"
#include "vrlZeph/Diversify.h"
#include "vrlZeph/PinCards.h"
#include "vrlZeph/ScopedTransaction.h"
#include "vrlZeph/Zeph.h"
#include "vrlZeph/modMain.h"

#include "../../shell/src/Procedure.h"
#include "KeyBoxes.h"

#include "ax/Error.h"
#include "ax/Runtime.h"
#include "ax/StdControls.h"
#include "qtapp/Font.h"

#include <QKeyEvent>

#include <algorithm>

namespace vrlZeph {
namespace {

constexpr const char* kRemovePersoTitle = "Remove Personalization";
constexpr const char* kRoot = "/3f00";

frmRemovePerso* g_instance = nullptr; // the shared instance, null when none
frmRemovePerso* g_unloaded = nullptr; // a dialog that unloaded itself, until Release

using pincards::HexNumber;

QByteArray HexKeyBytes(const QString& hexText) { return keyboxes::KeyBytes(hexText, false); }

// One card transaction, ended on every path.
using Transaction = ScopedTransaction<IOPLib::Card>;

// The hourglass while card work runs; the default pointer again on every path.
class Hourglass {
public:
    Hourglass() { ax::Screen::SetMousePointer(ax::vbHourglass); }
    ~Hourglass() { ax::Screen::SetMousePointer(ax::vbDefault); }
    // Default and Again bracket a dialog shown in the middle of card work, so the user gets a
    // normal pointer for it. The destructor still resets the pointer afterwards.
    static void Default() { ax::Screen::SetMousePointer(ax::vbDefault); }
    static void Again() { ax::Screen::SetMousePointer(ax::vbHourglass); }
};

// The first failure of a removal, with the card's status at that moment.
class FirstFailure {
public:
    // Call this straight after the failing card call, since it reads the card's last error. Later
    // failures are ignored, so the message names the first cause and not a follow-up of it.
    void Note(IOPLib::Card& card)
    {
        if (m_failed)
            return;
        m_failed = true;
        m_status = pincards::StatusText(*card.GetLastError());
    }
    bool Failed() const { return m_failed; }
    QString Message() const { return "Could not remove personalization: " + m_status; }

private:
    bool m_failed = false;
    QString m_status;
};

// Entries whose file id is 0x8000 or above (negative in 16 bits) are never walked.
std::int32_t FileId(const IOPLib::FileInfo& info) { return info.FileId() & 0xFFFF; }

// The DF's entry count, the sum of its two one-byte child counts in 8 bits.
int EntryCount(const IOPLib::FileInfo& info)
{
    const int n = (info.NumDirs() & 0xFF) + (info.NumFiles() & 0xFF);
    // 200 directories and 56 files add up to 256 and raise the overflow error, while a sum of 255
    // still passes.
    if (n > 0xFF)
        throw ax::RuntimeError(ax::errOverflow, kModuleName);
    return n;
}

// The id is padded to four hex digits, so id 5 under the root gives /3f00/0005.
QString ChildPath(const QString& path, std::int32_t id) { return path + "/" + PadZeros(HexNumber(id), 4); }

// The key filter of the key boxes: Enter moves on, Backspace and Tab pass,
// in hex mode other keys are upper-cased and pass only as hex digits or
// control codes.
void FilterRemovalKey(std::int16_t& KeyAscii, bool ascii)
{
    if (KeyAscii == 13) {
        KeyAscii = 0;
        ax::SendKeys("{TAB}");
        return;
    }
    // In ASCII mode the character passes untouched, so lower case letters survive.
    if (KeyAscii == 8 || KeyAscii == 9 || ascii)
        return;
    HexKeyFilter(KeyAscii);
}

} // namespace

// The owner is used only when a new form has to be built; while an instance exists, the argument
// has no effect. UnloadSelf clears the pointer, so the next call after an unload builds a fresh
// form.
frmRemovePerso& frmRemovePerso::Instance(Zeph& owner)
{
    if (!g_instance)
        g_instance = new frmRemovePerso(owner);
    return *g_instance;
}

frmRemovePerso* frmRemovePerso::Current() { return g_instance; }

bool frmRemovePerso::IsLoaded() { return g_instance && g_instance->Loaded(); }

void frmRemovePerso::Release()
{
    frmRemovePerso* dialog = g_instance;
    frmRemovePerso* unloaded = g_unloaded;
    // Both pointers are cleared before the deletes, so nothing can reach a form through them while
    // it is being destroyed.
    g_instance = g_unloaded = nullptr;
    delete dialog;
    delete unloaded;
}

frmRemovePerso::frmRemovePerso(Zeph& owner) : ZephDialog(owner, "frmRemovePerso", kRemovePersoTitle, 5040, 4980)
{
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    QFont font("Arial");
    font.setPointSizeF(8.25);
    setFont(qtapp::FitFont(font));
    BuildForm();
    // The window exists from here on: its load event.
    m_loaded = true;
}

frmRemovePerso::~frmRemovePerso()
{
    // A form may also be destroyed other than through Release, so it removes itself from the
    // shared pointers, which would otherwise dangle. The key boxes are emptied as well.
    if (g_instance == this)
        g_instance = nullptr;
    if (g_unloaded == this)
        g_unloaded = nullptr;
    for (ax::TextBox* box : txtKey)
        box->clear();
    for (ax::TextBox* box : txtTransportKey)
        box->clear();
}

void frmRemovePerso::BuildForm()
{
    // Label 0 is a fixed caption. Labels 1 to 3 hold placeholders that Init replaces with the
    // reader name, card name and ATR.
    static const char* const mainCaptions[4] = {"Connected:", "Reader Name", "Card Name", "Card ATR"};
    static const double mainPlaces[4][4] = {
        {120, 120, 1020, 255}, {1200, 120, 3600, 255}, {120, 420, 4680, 255}, {120, 720, 4680, 255}};
    for (int i = 0; i < 4; ++i) {
        auto* label = new ax::Label(this);
        label->SetName("lblMain", i);
        label->Move(mainPlaces[i][0], mainPlaces[i][1], mainPlaces[i][2], mainPlaces[i][3]);
        label->SetCaption(mainCaptions[i]);
        lblMain.push_back(label);
    }

    tabKeys = new CIndexTab(this);
    tabKeys->SetName("tabKeys");
    tabKeys->Move(120, 1080, 4680, 2760);
    tabKeys->SetCaption("File|VOP");
    for (int i = 0; i < 2; ++i) {
        QWidget* page = tabKeys->Page(i);
        page->setObjectName(QString("picTab(%1)").arg(i));
        picTab.push_back(page);
    }

    // Page 0: the transport key.
    QWidget* file = picTab[0];
    auto* transportLabel = new ax::Label(file);
    transportLabel->SetName("lblLabels", 25);
    transportLabel->Move(60, 330, 1320, 255);
    transportLabel->SetAlignment(ax::Label::vbRightJustify);
    transportLabel->SetCaption("Transport Key:");
    lblLabels[25] = transportLabel;
    auto* transport = new ax::TextBox(file);
    transport->SetName("txtTransportKey", 0);
    transport->Move(1440, 270, 2520, 330);
    // 16 hex digits make an 8-byte key. This limit fits the hex option selected below, and
    // optAsciiHex_Click changes it when the user switches.
    transport->SetMaxLength(16);
    transport->SetPasswordChar("*");
    transport->SetToolTipText("Current transport key for the card");
    // The arrow keys are caught in eventFilter, where they switch between the two options.
    transport->installEventFilter(this);
    txtTransportKey.push_back(transport);
    connect(transport, &ax::TextBox::KeyPress, this, [this](std::int16_t& KeyAscii) {
        txtTransportKey_KeyPress(0, KeyAscii);
    });
    static const char* const optionCaptions[2] = {"&Ascii", "&HexString"};
    static const char* const optionTips[2] = {"Enter transport key in ASCII", "Enter transport key in hex"};
    for (int i = 0; i < 2; ++i) {
        auto* option = new ax::OptionButton(file);
        option->SetName("optAsciiHex", i);
        option->Move(1440 + i * 1260, 720, 1200, 255);
        option->SetCaption(optionCaptions[i]);
        option->SetToolTipText(optionTips[i]);
        optAsciiHex.push_back(option);
    }
    // Hex is chosen before the Click handlers are connected, so this does not run
    // optAsciiHex_Click during construction. The length limit set above must therefore already
    // match hex.
    optAsciiHex[1]->SetValue(true);
    for (int i = 0; i < 2; ++i)
        connect(optAsciiHex[i], &ax::OptionButton::Click, this,
                [this, i] { optAsciiHex_Click(static_cast<std::int16_t>(i)); });

    // Page 1: the card master keys.
    QWidget* vop = picTab[1];
    static const std::pair<int, const char*> keyLabels[3] = {{9, "AUTH Key"}, {16, "MAC Key"}, {17, "KEK Key"}};
    for (int i = 0; i < 3; ++i) {
        auto* label = new ax::Label(vop);
        label->SetName("lblLabels", keyLabels[i].first);
        label->Move(60, 270 + i * 420, 960, 255);
        label->SetCaption(keyLabels[i].second);
        lblLabels[keyLabels[i].first] = label;
        auto* box = new ax::TextBox(vop);
        box->SetName("txtKey", i);
        box->Move(1080, 210 + i * 420, 3420, 330);
        // 32 hex digits make a 16-byte key.
        box->SetMaxLength(32);
        box->SetPasswordChar("*");
        txtKey.push_back(box);
        connect(box, &ax::TextBox::KeyPress, this,
                [this, i](std::int16_t& KeyAscii) { txtKey_KeyPress(static_cast<std::int16_t>(i), KeyAscii); });
    }

    static const char* const selectCaptions[2] = {"Select &Keys...", "Select &Key..."};
    // Button numbers run opposite to page numbers: button 0 sits on the VOP page, which is page 1,
    // and button 1 on the file page, which is page 0. cmdSelect_Click depends on this pairing.
    QWidget* const selectPages[2] = {vop, file};
    static const double selectPlaces[2][2] = {{1080, 1500}, {1440, 1140}};
    for (int i = 0; i < 2; ++i) {
        auto* button = new ax::CommandButton(selectPages[i]);
        button->SetName("cmdSelect", i);
        button->Move(selectPlaces[i][0], selectPlaces[i][1], 1560, 375);
        button->SetCaption(selectCaptions[i]);
        cmdSelect.push_back(button);
    }
    // Stays hidden until Init asks the owner through SelectKey whether to offer it.
    cmdSelect[1]->SetVisible(false);
    for (int i = 0; i < 2; ++i)
        connect(cmdSelect[i], &ax::CommandButton::clicked, this,
                [this, i] { cmdSelect_Click(static_cast<std::int16_t>(i)); });

    chkDiversified = new ax::CheckBox(vop);
    chkDiversified->SetName("chkDiversified");
    chkDiversified->Move(1080, 2010, 2760, 255);
    chkDiversified->SetCaption("&Use Diversified Keys");

    cmdMain.push_back(AddButton("cmdMain", 0, "&OK", 2400, 4020, 1140));
    cmdMain.push_back(AddButton("cmdMain", 1, "&Cancel", 3660, 4020, 1140));
    for (int i = 0; i < 2; ++i) {
        // In a Qt dialog an auto-default button can be triggered by Enter. Turning that off here
        // and for the select buttons leaves Enter to the key boxes, where it moves to the next
        // field and must not start a removal.
        cmdMain[i]->setAutoDefault(false);
        connect(cmdMain[i], &ax::CommandButton::clicked, this,
                [this, i] { cmdMain_Click(static_cast<std::int16_t>(i)); });
    }
    for (ax::CommandButton* button : cmdSelect)
        button->setAutoDefault(false);
}

// Connects to the card in the given reader and fills the form. It returns false when the card
// system reports an error, the connection fails or the card type is not one of the four handled
// below. m_cv is stored before m_card is set, so a form that holds a card also has its owner.
bool frmRemovePerso::Init(const QString& strReader, Zeph& CV)
{
    return Procedure("frmRemovePerso.Init", [&] {
        m_cv = &CV;
        cmdSelect[1]->SetVisible(CV.SelectKey());

        m_sys = IOPLib::CreateSystem();
        IOPLib::StatusPtr status = m_sys->GetStatus();
        if (!status->Succeeded()) {
            ax::MsgBox(pincards::StatusText(*status) + "\r\n" +
                           "Error: check Smart Card Resource Manager or Reader Installation",
                       ax::vbOKOnly);
            return false;
        }

        // Connect reports failure by throwing or by giving no card. A thrown error shows the low
        // 16 bits of its number in hex; a missing card without an error shows zero.
        long pending = 0;
        try {
            m_card = m_sys->Connect(strReader, 0);
        } catch (const ax::RuntimeError& error) {
            pending = error.Number();
            m_card.reset();
        }
        if (pending != 0 || !m_card) {
            ax::MsgBox("Connect Failed! (0x" + HexNumber(pending & 0xFFFF) + ")", ax::vbCritical | ax::vbOKOnly,
                       kRemovePersoTitle);
            return false;
        }

        lblMain[1]->SetCaption(strReader);
        const QByteArray atr = m_card->ATR();
        lblMain[3]->SetCaption("ATR - " + ByteArrayToHexString(std::vector<std::uint8_t>(atr.begin(), atr.end())));
        // The owner receives a plain pointer while m_card keeps the ownership. Cancel and
        // Completed therefore call DisconnectedProc before UnloadSelf releases the card.
        CV.ConnectedProc(m_card.get(), strReader);

        // Types 1 and 2 open the file tab, types 3 and 4 the VOP tab. This is only a starting
        // choice, because cmdMain_Click goes by the tab that is current when OK is pressed.
        switch (m_card->CardType()) {
        case 1:
            lblMain[2]->SetCaption("Morvalis");
            tabKeys->SetCurrTab(0);
            return true;
        case 2:
            lblMain[2]->SetCaption("Tandrel Videvov 16K");
            tabKeys->SetCurrTab(0);
            return true;
        case 3:
            lblMain[2]->SetCaption("Tandrel Videvov Developer 32K");
            tabKeys->SetCurrTab(1);
            return true;
        case 4:
            lblMain[2]->SetCaption("Tandrel Videvov 32K");
            tabKeys->SetCurrTab(1);
            return true;
        default:
            return false;
        }
    });
}

void frmRemovePerso::txtTransportKey_KeyPress(std::int16_t Index, std::int16_t& KeyAscii)
{
    // Each transport key box owns a pair of options, ASCII at Index * 2 and hex right after it.
    // With the single box 0, option 0 tells whether ASCII is active.
    Procedure("frmRemovePerso.txtTransportKey_KeyPress",
              [&] { FilterRemovalKey(KeyAscii, optAsciiHex.at(static_cast<std::size_t>(Index) * 2)->Value()); });
}

void frmRemovePerso::txtKey_KeyPress(std::int16_t, std::int16_t& KeyAscii)
{
    Procedure("frmRemovePerso.txtKey_KeyPress", [&] { FilterRemovalKey(KeyAscii, false); });
}

void frmRemovePerso::txtTransportKey_KeyDown(std::int16_t Index, std::int16_t& KeyCode, std::int16_t)
{
    Procedure("frmRemovePerso.txtTransportKey_KeyDown", [&] {
        const auto option = static_cast<std::size_t>(Index) * 2;
        // Down (40) selects hex and Up (38) selects ASCII. Setting KeyCode to zero tells
        // eventFilter that the key was used.
        if (KeyCode == 40) {
            optAsciiHex.at(option + 1)->SetValue(true);
            KeyCode = 0;
        } else if (KeyCode == 38) {
            optAsciiHex.at(option)->SetValue(true);
            KeyCode = 0;
        }
    });
}

bool frmRemovePerso::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress && !txtTransportKey.empty() && watched == txtTransportKey[0]) {
        auto* key = static_cast<QKeyEvent*>(event);
        std::int16_t code = key->key() == Qt::Key_Down ? 40 : key->key() == Qt::Key_Up ? 38 : -1;
        if (code > 0) {
            txtTransportKey_KeyDown(0, code, 0);
            // A used key is swallowed here, so the text box never sees it. Other keys go on to the
            // base class.
            return code == 0;
        }
    }
    return ZephDialog::eventFilter(watched, event);
}

void frmRemovePerso::optAsciiHex_Click(std::int16_t Index)
{
    Procedure("frmRemovePerso.optAsciiHex_Click", [&] {
        changeHexAscii(*txtTransportKey[0], Index);
        // 8 ASCII characters and 16 hex digits both stand for 8 bytes.
        txtTransportKey[0]->SetMaxLength(Index == 0 ? 8 : 16);
    });
}

void frmRemovePerso::cmdSelect_Click(std::int16_t Index)
{
    Procedure("frmRemovePerso.cmdSelect_Click", [&] {
        // Without an owner, which Init supplies, the select buttons do nothing.
        if (!m_cv)
            return;
        if (Index == 0)
            m_cv->SelectKey2Proc();
        else if (Index == 1)
            m_cv->SelectKeyProc();
    });
}

void frmRemovePerso::cmdMain_Click(std::int16_t Index)
{
    Procedure("frmRemovePerso.cmdMain_Click", [&] {
        if (Index == 1) {
            if (m_cv)
                m_cv->DisconnectedProc();
            UnloadSelf();
            return;
        }
        if (Index != 0)
            return;
        if (ax::MsgBox("Are you sure you wish to remove card personalization?", ax::vbYesNo | ax::vbQuestion,
                       "Remove Personalization?") != ax::vbYes)
            return;
        if (tabKeys->CurrTab() == 0)
            FileSystemRemoval();
        else
            AppletRemoval();
    });
}

// Checks the typed transport key against the card and opens its own transaction to do so, even
// when the caller already holds one. ASCII input is first turned into hex, so both modes share one
// conversion: "12345678" becomes 3132333435363738 and then 8 bytes.
bool frmRemovePerso::VerifyTransKey()
{
    return Procedure("frmRemovePerso.VerifyTransKey", [&] {
        if (!m_card)
            throw ax::RuntimeError(91, kModuleName);
        Transaction transaction(*m_card);
        QString text = txtTransportKey[0]->Text();
        QString hex = optAsciiHex[0]->Value() ? AsciiStringToHexString(text) : text;
        QByteArray key = HexKeyBytes(hex);
        keyboxes::Wiped wiped({&text, &hex}, {&key});
        return m_card->GetSecurity()->VerifyKey(255, key);
    });
}

// Empties the directory at strPath, depth first, but leaves the directory itself to the caller. A
// path that is not found or has no entries counts as success. The first delete that fails ends the
// whole recursion at once, so the card's last error still belongs to it when FileSystemRemoval
// notes it.
bool frmRemovePerso::DeleteDFFiles(IOPLib::Card& icard, const QString& strPath)
{
    IOPLib::FileSystemPtr fs = icard.GetFileSystem();
    IOPLib::FileInfo info;
    bool found = false;
    fs->FindFile(strPath, info, found);
    if (!found)
        return true;
    bool result = true;
    // Entries are visited from the last to the first, so a deletion does not move those still
    // waiting at lower positions.
    for (int i = EntryCount(info); i >= 1; --i) {
        IOPLib::FileInfo entry;
        bool read = false;
        fs->FindEntry(i, entry, read);
        // An entry that cannot be read is skipped and does not count as a failure.
        if (!read)
            continue;
        const std::int32_t id = FileId(entry);
        if (id >= 0x8000)
            continue;
        if (entry.FileKind() == IOPLib::ftDirectory && !DeleteDFFiles(icard, ChildPath(strPath, id)))
            return false;
        // The recursion has looked up deeper paths, so this directory is looked up again before
        // the delete, which names the file by id alone. The transport key is presented again
        // before each delete too.
        fs->FindFile(strPath, info, found);
        VerifyTransKey();
        result = fs->DeleteFile(id);
        if (!result)
            return false;
    }
    return result;
}

// Deletes a fixed set of entries directly under the root, directories together with their
// contents. A wrong transport key ends the run before anything is deleted; later failures are
// noted and the loop goes on with the remaining entries.
void frmRemovePerso::FileSystemRemoval()
{
    if (!m_card)
        throw ax::RuntimeError(91, kModuleName);
    FirstFailure failure;
    {
        // The inner block ends the transaction and restores the pointer before the result message
        // waits for the user.
        Hourglass hourglass;
        Transaction transaction(*m_card);
        IOPLib::FileSystemPtr fs = m_card->GetFileSystem();
        IOPLib::FileInfo root;
        bool found = false;
        fs->FindFile(kRoot, root, found);
        if (!VerifyTransKey()) {
            Hourglass::Default();
            ax::MsgBox("Could not verify transport key: " +
                           pincards::StatusText(*m_card->GetLastError(), pincards::kTransportKey),
                       ax::vbOKOnly);
            return;
        }
        // This second lookup is the one that counts: its found flag and entry count drive the
        // loop.
        fs->FindFile(kRoot, root, found);
        if (!found) {
            failure.Note(*m_card);
        } else {
            for (int i = EntryCount(root); i >= 1; --i) {
                IOPLib::FileInfo entry;
                bool read = false;
                fs->FindEntry(i, entry, read);
                if (!read)
                    continue;
                const std::int32_t id = FileId(entry);
                if (id >= 0x8000)
                    continue;
                const bool directory = entry.FileKind() == IOPLib::ftDirectory;
                // Only directories 3F11 and 3F12 and files 0005 and 0015 are removed. Kind and id
                // must both match, so a plain file with id 3F11 is left alone.
                if (directory ? id != 0x3F11 && id != 0x3F12 : id != 0x0005 && id != 0x0015)
                    continue;
                // A failed emptying is noted first, then the directory's own delete is still
                // tried. If that fails as well, the earlier status is kept.
                if (directory && !DeleteDFFiles(*m_card, ChildPath(kRoot, id)))
                    failure.Note(*m_card);
                fs->FindFile(kRoot, root, found);
                VerifyTransKey();
                if (!fs->DeleteFile(id))
                    failure.Note(*m_card);
            }
        }
    }
    if (failure.Failed()) {
        ax::MsgBox(failure.Message(), ax::vbOKOnly);
        return;
    }
    Completed();
}

// Deletes the applets listed by RemovalDeletions. The order is fixed: obtain the keys, select the
// loader, open the secure channel with the three keys, delete, end the session. A failure before
// the deletions shows its own message and returns; failed deletions are gathered and reported at
// the end.
void frmRemovePerso::AppletRemoval()
{
    if (!m_card || !m_cv)
        throw ax::RuntimeError(91, kModuleName);
    FirstFailure failure;
    {
        Hourglass hourglass;
        QString aut = txtKey[0]->Text(), mac = txtKey[1]->Text(), kek = txtKey[2]->Text();
        QByteArray auth, macKey, kekKey;
        // The guard takes addresses, so it can be set up before the keys are filled in and also
        // covers the early returns below.
        keyboxes::Wiped wiped({&aut, &mac, &kek}, {&auth, &macKey, &kekKey});
        if (chkDiversified->Value() == 1) {
            Hourglass::Default();
            dlgMain.DialogTitle = "Select diversified key file";
            dlgMain.Filter = "Diversified Key File (.dkf)|*.dkf";
            // With CancelError set, Cancel in the file dialog raises an error, which the catch
            // below turns into a quiet return with the card untouched.
            dlgMain.CancelError = true;
            try {
                dlgMain.ShowOpen();
            } catch (const ax::RuntimeError&) {
                return;
            }
            const QString file = dlgMain.FileName;
            dlgMain.FileName.clear();
            Hourglass::Again();
            // The three strings are passed by reference, and whatever they hold afterwards is
            // converted into the key bytes. Without the check box, the typed keys go there
            // directly.
            if (!GetDiversifiedKeys(file, aut, mac, kek)) {
                Hourglass::Default();
                ax::MsgBox("GetDiversifiedKeys Failed", ax::vbExclamation | ax::vbOKOnly, kRemovePersoTitle);
                return;
            }
        }
        auth = HexKeyBytes(aut);
        macKey = HexKeyBytes(mac);
        kekKey = HexKeyBytes(kek);
        const QByteArray loaderAid = CheckedAidBytes(m_cv->LoaderAID());

        Transaction transaction(*m_card);
        IOPLib::LoaderPtr loader = m_card->NewLoader();
        // An empty loader AID is treated like a failed selection, without asking the card.
        if (loaderAid.isEmpty() || !loader->SelectAID(loaderAid)) {
            Hourglass::Default();
            ax::MsgBox("Unable to select loader.", ax::vbExclamation | ax::vbOKOnly, kRemovePersoTitle);
            return;
        }
        if (!loader->OpenSecureChannel(0, auth, macKey, kekKey)) {
            Hourglass::Default();
            ax::MsgBox("Unable to establish secure channel.  Check your keys.", ax::vbExclamation | ax::vbOKOnly,
                       kRemovePersoTitle);
            return;
        }
        for (const QString& aid : RemovalDeletions(*m_cv)) {
            if (loader->Delete(HexKeyBytes(aid)))
                continue;
            // An AID the card does not hold is as good as deleted.
            const std::int32_t code = m_card->GetLastError()->Code();
            if (code != 0x6A82 && code != 0x6A88)
                failure.Note(*m_card);
        }
        // Reached after failed deletions too, because the loop never leaves early.
        loader->EndSession();
    }
    if (failure.Failed()) {
        ax::MsgBox(failure.Message(), ax::vbOKOnly);
        return;
    }
    Completed();
}

bool frmRemovePerso::GetDiversifiedKeys(const QString& strFileName, QString& strAUTKey, QString& strMACKey,
                                        QString& strKEKKey)
{
    return Procedure("frmRemovePerso.GetDiversifiedKeys", [&] {
        // The card is handed over as a function, so it is looked up only when the derivation asks
        // for it.
        DiversifyCardSource card = [this] { return DiversifyCardOf(m_card); };
        MessageReporter report = [](const QString& message) {
            ax::MsgBox(message, ax::vbExclamation | ax::vbOKOnly, kRemovePersoTitle);
        };
        const QString loaderAid = m_cv ? m_cv->LoaderAID() : QString();
        return DeriveDiversifiedKeys(strFileName, loaderAid, card, report, strAUTKey, strMACKey, strKEKKey);
    });
}

// Runs only after a removal without failures. Both callers have made sure of a card, and therefore
// of m_cv, which is used here without a check. Unloading comes last because it releases the card
// that the owner is told to let go of.
void frmRemovePerso::Completed()
{
    ax::MsgBox("Personalization removed", ax::vbOKOnly, "Personalization removed");
    Zeph* cv = m_cv;
    cv->PersoRemovedProc();
    cv->DisconnectedProc();
    UnloadSelf();
}

void frmRemovePerso::QueryUnload(int& cancel, int mode)
{
    ZephDialog::QueryUnload(cancel, mode);
    // The base class may veto the close, and then the form stays loaded with its card connection.
    if (!cancel)
        UnloadSelf();
}

// Takes the form out of use without deleting it, since a handler of this very object is usually
// still running. It leaves the owner's form list, and the shared pointer is cleared so that
// Instance can build a new form.
void frmRemovePerso::UnloadSelf()
{
    m_loaded = false;
    hide();
    if (g_instance == this)
        g_instance = nullptr;
    if (Zeph* owner = Owner()) {
        auto& forms = owner->m_forms;
        forms.erase(std::remove(forms.begin(), forms.end(), static_cast<QWidget*>(this)), forms.end());
    }
    // The card is released before the system object that connected it.
    m_card.reset();
    m_sys.reset();
    // Deleted by Release, outside the handler that runs now.
    if (g_unloaded && g_unloaded != this)
        delete g_unloaded;
    g_unloaded = this;
}

} // namespace vrlZeph
