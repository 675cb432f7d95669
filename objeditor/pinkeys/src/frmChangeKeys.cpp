/*
 * Replaces the three loader keys of a card, typed as an Old and a New set of hex texts. ChangeKeys
 * checks all six texts, lets Diversify overwrite a set whose check box is ticked, then selects the
 * loader, opens a secure channel with the old keys and sends the new ones, all in one transaction.
 * Init must come first, because the card, the loader AID and the messages are reached through
 * m_cv. A failed step leaves the dialog open with its texts; success or Cancel ends in UnloadSelf.
 */
#include "vrlZeph/frmChangeKeys.h"

#include "KeyBoxes.h"
#include "Procedure.h"
#include "vrlZeph/PinCards.h"
#include "vrlZeph/PinText.h"
#include "vrlZeph/Zeph.h"
#include "vrlZeph/modMain.h"

#include "ax/Error.h"
#include "ax/Runtime.h"
#include "ax/StdControls.h"

#include <algorithm>

namespace vrlZeph {

ax::Control* CreateDialogMsgBox(QWidget& dialog);

namespace {

constexpr const char* kChangeKeysTitle = "Zeph -Change Keys";

using SharedKeysDialog = keyboxes::SharedDialog<frmChangeKeys>;

// Outcome codes for Message: K6 is the success, and the others are all shown as errors in the same
// way.
enum KeyIndex : std::int16_t { K1, K2, K3, K4, K5, K6 };

// Wipes the key texts and bytes of one click when it ends.
struct WipedKeys {
    // Both arrays follow the order of txtFields: 0 to 2 are the old AUTH, MAC and KEK keys, 3 to 5
    // the new ones. Because the wiping sits in the destructor, every early return of ChangeKeys is
    // covered.
    QString texts[6];
    QByteArray bytes[6];
    ~WipedKeys()
    {
        for (QString& text : texts)
            qtapp::Wipe(text);
        for (QByteArray& b : bytes)
            keyboxes::Wipe(b);
    }
};

} // namespace

frmChangeKeys& frmChangeKeys::Instance(Zeph& owner)
{
    return SharedKeysDialog::Get([&] { return new frmChangeKeys(owner); });
}

frmChangeKeys* frmChangeKeys::Current() { return SharedKeysDialog::Current(); }

// A dialog object may still exist after UnloadSelf has cleared m_loaded, so both its presence and
// its flag are tested.
bool frmChangeKeys::IsLoaded() { return SharedKeysDialog::Current() && SharedKeysDialog::Current()->Loaded(); }

void frmChangeKeys::Release() { SharedKeysDialog::Release(); }

frmChangeKeys::frmChangeKeys(Zeph& owner) : ZephDialog(owner, "frmChangeKeys", "Change Keys", 6120, 4620)
{
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    static const char* const names[3] = {"AUTH Key:", "MAC Key:", "KEK Key:"};
    static const char* const frames[2] = {"Old", "New"};
    static const char* const checks[2] = {"&Use Diversified Keys", "C&reate Diversified Keys"};
    static const char* const selects[2] = {"&Select Keys...", "S&elect Keys..."};
    for (int f = 0; f < 2; ++f) {
        auto* frame = new ax::Frame(this);
        frame->SetName("frmeKeys", f);
        frame->Move(120, 60 + f * 2010, 5880, 1950);
        frame->SetCaption(frames[f]);
        frmeKeys.push_back(frame);
        for (int row = 0; row < 3; ++row) {
            // Frame and row give one running index: the KEK row of the New frame is 1 * 3 + 2 = 5.
            // ChangeKeys relies on this order when it picks keys by number.
            const int i = f * 3 + row;
            auto* label = new ax::Label(frame);
            label->SetName("lblFields", i);
            label->Move(120, 345 + row * 390, 1020, 255);
            label->SetAlignment(ax::Label::vbRightJustify);
            label->SetCaption(names[row]);
            lblFields[i] = label;
            auto* box = new ax::TextBox(frame);
            box->SetName("txtFields", i);
            box->Move(1200, 300 + row * 390, 4560, 330);
            box->SetMaxLength(32);
            // Shown, as typed, but kept in the box's wiping buffer.
            box->SetShown(true);
            label->setBuddy(box);
            txtFields.push_back(box);
            connect(box, &ax::TextBox::KeyPress, this, [this, i](std::int16_t& KeyAscii) {
                txtFields_KeyPress(static_cast<std::int16_t>(i), KeyAscii);
            });
        }
        auto* check = new ax::CheckBox(frame);
        check->SetName("chkDiversified", f);
        check->Move(1200, 1500, 2760, 300);
        check->SetCaption(checks[f]);
        chkDiversified.push_back(check);
    }
    // The position in cmdChange is the Index that cmdChange_Click switches on, so the order of the
    // push_back calls matters: 0 changes, 1 cancels, and 2 and 3 select old and new keys.
    cmdChange.push_back(AddButton("cmdChange", 0, "Change &Keys", 1740, 4140, 1320));
    cmdChange[0]->setToolTip("Change Old Keys to New Keys");
    cmdChange.push_back(AddButton("cmdChange", 1, "&Cancel", 3180, 4140, 1320));
    cmdChange[1]->setToolTip("Cancel key change");
    for (int f = 0; f < 2; ++f) {
        auto* button = new ax::CommandButton(frmeKeys[static_cast<std::size_t>(f)]);
        button->SetName("cmdChange", 2 + f);
        button->Move(4080, 1470, 1680, 375);
        button->SetCaption(selects[f]);
        button->setToolTip("Select keys from list");
        cmdChange.push_back(button);
    }
    for (int i = 0; i < 4; ++i)
        connect(cmdChange[static_cast<std::size_t>(i)], &QPushButton::clicked, this,
                [this, i] { cmdChange_Click(static_cast<std::int16_t>(i)); });
    SetDefaultButton(cmdChange[0]);
    ksmMsgBox = CreateDialogMsgBox(*this);
    // Form_Load.
    m_loaded = true;
}

frmChangeKeys::~frmChangeKeys()
{
    // Forget comes first, so the shared holder no longer points to a dialog that is being
    // destroyed. The boxes are child widgets and still exist at this point.
    SharedKeysDialog::Forget(this);
    for (ax::TextBox* box : txtFields)
        box->clear();
}

void frmChangeKeys::Init(Zeph& CV)
{
    Procedure("frmChangeKeys.Init", [&] { m_cv = &CV; });
}

void frmChangeKeys::QueryUnload(int& cancel, int mode)
{
    // No close box: Cancel and a success are the ways out.
    if (mode == 0)
        cancel = 1;
}

void frmChangeKeys::cmdChange_Click(std::int16_t Index)
{
    Procedure("frmChangeKeys.cmdChange_Click", [&] {
        switch (Index) {
        case 0:
            ChangeKeys();
            break;
        case 1:
            UnloadSelf();
            break;
        case 2:
        case 3:
            // The flag is set before SelectKey2Proc, so it already tells which set is meant while
            // that call runs.
            OldKeySelected = Index == 2;
            if (m_cv)
                m_cv->SelectKey2Proc();
            break;
        default:
            break;
        }
    });
    // Diversify leaves the hourglass on after a success; resetting it here, outside the lambda,
    // covers each return of ChangeKeys.
    ax::Screen::SetMousePointer(ax::vbDefault);
}

void frmChangeKeys::txtFields_KeyPress(std::int16_t, std::int16_t& KeyAscii)
{
    Procedure("frmChangeKeys.txtFields_KeyPress", [&] { keyboxes::FilterKey(KeyAscii, false); });
}

// Uses m_cv without a test, so it may be called only after ChangeKeys has found it set.
void frmChangeKeys::Message(std::int16_t kind, const QString& text)
{
    const bool done = kind == K6;
    ax::Screen::SetMousePointer(ax::vbDefault);
    handleMsgBox(*m_cv, ksmMsgBox, mwsOk, RecordValue(done ? MsgKind::StandardMsg : MsgKind::StandardError),
                 done ? StandardMsg : ErrorMsg, static_cast<std::int16_t>(done ? 2 : 1), text,
                 done ? ax::vbInformation : ax::vbExclamation, ax::vbOKOnly, 0, kChangeKeysTitle, kChangeKeysTitle,
                 !done);
}

// On entry the three references hold the typed keys, and GetDiversifiedKeys is given them to fill
// with the derived ones. False means that the whole change must stop.
bool frmChangeKeys::Diversify(const QString& title, QString& aut, QString& mac, QString& kek)
{
    ax::Screen::SetMousePointer(ax::vbDefault);
    dlgMain.DialogTitle = title;
    dlgMain.Filter = "Diversified Key File (.dkf)|*.dkf";
    // Makes a cancelled file dialog raise an error, which the catch below turns into a plain
    // false.
    dlgMain.CancelError = true;
    try {
        dlgMain.ShowOpen();
    } catch (const ax::RuntimeError&) {
        return false; // the click ends quietly
    }
    QString file = dlgMain.FileName;
    // Cleared once copied, so the dialog for the new keys does not start with the file chosen for
    // the old ones.
    dlgMain.FileName.clear();
    ax::Screen::SetMousePointer(ax::vbHourglass);
    if (!m_cv->GetDiversifiedKeys(file, aut, mac, kek)) {
        Message(K2, "GetDiversifiedKeys Failed");
        return false;
    }
    return true;
}

void frmChangeKeys::ChangeKeys()
{
    if (!m_cv)
        return;
    WipedKeys keys;
    // Each box exactly 32 hex digits once its blanks are gone (a pasted or
    // host-sent text is not filtered); the trimmed text is the key.
    for (int i = 0; i < 6; ++i) {
        QString typed = txtFields[static_cast<std::size_t>(i)]->Text();
        keys.texts[i] = ax::Trim(typed);
        qtapp::Wipe(typed);
        // 32 hex digits make 16 bytes. A box with 31 digits and a trailing blank is trimmed to 31
        // and refused. The test also covers keys that a ticked check box will replace.
        if (!keyboxes::IsHexDigits(keys.texts[i], 32)) {
            Message(K1, "Error! Key values must be 16 bytes in length");
            return;
        }
    }
    if (chkDiversified[0]->Value() == 1 &&
        !Diversify("Select diversified key file for Old Keys", keys.texts[0], keys.texts[1], keys.texts[2]))
        return;
    if (chkDiversified[1]->Value() == 1 &&
        !Diversify("Select diversified key file for New Keys", keys.texts[3], keys.texts[4], keys.texts[5]))
        return;
    // Converted only now, so that derived keys, not the typed ones, end up in the bytes.
    for (int i = 0; i < 6; ++i)
        keys.bytes[i] = keyboxes::KeyBytes(keys.texts[i], false);
    const QByteArray aid = CheckedAidBytes(m_cv->LoaderAID());

    Zeph& cv = *m_cv;
    keyboxes::Transaction transaction(cv);
    IOPLib::LoaderPtr loader = pincards::LoaderOf(cv.m_cciCard);
    if (aid.isEmpty() || !pincards::Call(*loader, "SelectAID", {aid})) {
        Message(K3, "Unable to select loader.");
        return;
    }
    // The old keys must open the channel before ReplaceKeySet is tried, so a wrong old key stops
    // the change before any new key is sent.
    if (!pincards::Call(*loader, "OpenSecureChannel", {0, keys.bytes[0], keys.bytes[1], keys.bytes[2]})) {
        Message(K4, "Verify Failed: " + pincards::LastStatusText(cv.m_cciCard));
        return;
    }
    if (!pincards::Call(*loader, "ReplaceKeySet", {keys.bytes[3], keys.bytes[4], keys.bytes[5]})) {
        Message(K5, "Error changing keys.  " + pincards::LastStatusText(cv.m_cciCard));
        return;
    }
    Message(K6, "Keys successfully changed.");
    for (ax::TextBox* box : txtFields)
        box->clear();
    // Ended explicitly, so the transaction is over before the dialog is unloaded rather than at
    // the end of the scope.
    transaction.End();
    UnloadSelf();
}

// Shared by Cancel and success. Unloaded comes last because it hands this dialog back to its
// holder; no member is touched after it.
void frmChangeKeys::UnloadSelf()
{
    m_loaded = false;
    hide();
    for (ax::TextBox* box : txtFields)
        box->clear();
    SharedKeysDialog::Unloaded(this, Owner());
}

} // namespace vrlZeph
