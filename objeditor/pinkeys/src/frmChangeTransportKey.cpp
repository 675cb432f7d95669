/*
 * Changes the transport key of a card from a dialog with an old and a new key, each typed as 8
 * ASCII characters or 16 hex digits. Option clicks and the arrow keys switch a box's mode, and
 * each change of text or mode goes through txtTransportKey_Change, which enables the button while
 * both keys are complete. comChange_Click then verifies the old key and sets the new one in one
 * transaction. Init has to supply the control first. Boxes are numbered 1 and 2, and box k owns
 * options 2k (ASCII) and 2k + 1 (hex).
 */
#include "vrlZeph/frmChangeTransportKey.h"

#include "KeyBoxes.h"
#include "Procedure.h"
#include "vrlZeph/PinCards.h"
#include "vrlZeph/Zeph.h"
#include "vrlZeph/modMain.h"

#include "ax/Runtime.h"
#include "ax/StdControls.h"

#include <QEvent>
#include <QKeyEvent>

#include <algorithm>

namespace vrlZeph {

ax::Control* CreateDialogMsgBox(QWidget& dialog);

namespace {

using SharedTransportKeyDialog = keyboxes::SharedDialog<frmChangeTransportKey>;

} // namespace

frmChangeTransportKey& frmChangeTransportKey::Instance(Zeph& owner)
{
    return SharedTransportKeyDialog::Get([&] { return new frmChangeTransportKey(owner); });
}

frmChangeTransportKey* frmChangeTransportKey::Current() { return SharedTransportKeyDialog::Current(); }

void frmChangeTransportKey::Release() { SharedTransportKeyDialog::Release(); }

frmChangeTransportKey::frmChangeTransportKey(Zeph& owner)
    : ZephDialog(owner, "frmChangeTransportKey", "Change Transport Key", 5280, 2040)
{
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::MSWindowsFixedSizeDialogHint);
    auto* frame = new ax::Frame(this);
    frame->SetName("fraPINS", 3);
    frame->Move(60, 0, 5160, 1440);
    fraPINS[3] = frame;
    struct Row {
        int label;
        const char* caption;
        const char* tip;
        const char* ascii;
        const char* hex;
    };
    const Row rows[2] = {{32, "Old:", "Old transport key", "&Ascii", "&HexString"},
                         {28, "New:", "New transport key", "A&scii", "H&exString"}};
    for (int k = 1; k <= 2; ++k) {
        const Row& row = rows[k - 1];
        const double top = 300 + (k - 1) * 480;
        auto* label = new ax::Label(frame);
        label->SetName("lblLabels", row.label);
        label->Move(60, top + 45, 600, 255);
        label->SetAlignment(ax::Label::vbRightJustify);
        label->SetCaption(row.caption);
        lblLabels[row.label] = label;
        auto* box = new ax::TextBox(frame);
        box->SetName("txtTransportKey", k);
        box->Move(720, top, 2280, 330);
        // Both keys are secrets: neither box shows them.
        box->SetPasswordChar("*");
        // Fits the hex mode that the row starts in, 16 digits for 8 bytes; optAsciiHex_Click
        // lowers it to 8 for ASCII.
        box->SetMaxLength(16);
        box->SetToolTipText(row.tip);
        label->setBuddy(box);
        txtTransportKey[k] = box;
        // Qt makes radio buttons with the same parent exclusive. A holder for each row keeps the
        // two pairs apart; without it, choosing a mode for the new key would clear the choice for
        // the old one.
        auto* holder = new QWidget(frame);
        holder->setObjectName(QString("picOptHolder(%1)").arg(k - 1));
        ax::SetTwipsGeometry(*holder, 3060, top, 2040, 330);
        picOptHolder[k - 1] = holder;
        const char* captions[2] = {row.ascii, row.hex};
        for (int m = 0; m < 2; ++m) {
            // Row 2 gets options 4 and 5. The handlers undo this with Index / 2 for the box and
            // Index % 2 for the mode.
            const int index = 2 * k + m;
            auto* option = new ax::OptionButton(holder);
            option->SetName("optAsciiHex", index);
            option->Move(m * 780, 15, m ? 1260 : 780, 300);
            option->SetCaption(captions[m]);
            option->SetToolTipText(m ? "Enter transport key in hex" : "Enter transport key in ASCII");
            optAsciiHex[index] = option;
            connect(option, &QRadioButton::clicked, this,
                    [this, index] { optAsciiHex_Click(static_cast<std::int16_t>(index)); });
        }
        optAsciiHex[2 * k + 1]->SetValue(true);
        connect(box, &ax::TextBox::Change, this, [this, k] { txtTransportKey_Change(static_cast<std::int16_t>(k)); });
        connect(box, &ax::TextBox::KeyPress, this, [this, k](std::int16_t& KeyAscii) {
            txtTransportKey_KeyPress(static_cast<std::int16_t>(k), KeyAscii);
        });
        // The dialog itself filters both boxes, and eventFilter finds out which one is meant.
        box->installEventFilter(this);
    }
    comChange[3] = AddButton("comChange", 3, "Change &Transport Key", 660, 1560, 2400);
    // Both boxes start empty, so the button stays off until a change finds both keys complete.
    comChange[3]->setEnabled(false);
    cmdCancel = AddButton("cmdCancel", -1, "&Cancel", 3300, 1560, 1200);
    connect(comChange[3], &QPushButton::clicked, this, [this] { comChange_Click(3); });
    connect(cmdCancel, &QPushButton::clicked, this, [this] { cmdCancel_Click(); });
    ksmMsgBox = CreateDialogMsgBox(*this);
    m_loaded = true;
}

frmChangeTransportKey::~frmChangeTransportKey()
{
    SharedTransportKeyDialog::Forget(this);
    for (auto& [index, box] : txtTransportKey)
        box->clear();
}

void frmChangeTransportKey::Init(Zeph& CV)
{
    Procedure("frmChangeTransportKey.Init", [&] { m_cv = &CV; });
}

// Mode 0 is refused, so that way of closing cannot skip UnloadSelf and its clearing of the keys.
void frmChangeTransportKey::QueryUnload(int& cancel, int mode)
{
    if (mode == 0)
        cancel = 1;
}

bool frmChangeTransportKey::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Up || key == Qt::Key_Down) {
            // The number of the box is found by comparing pointers. Arrows from any other object
            // fall through to the base class.
            for (auto& [index, box] : txtTransportKey) {
                if (box != watched)
                    continue;
                std::int16_t code = key == Qt::Key_Up ? 38 : 40;
                txtTransportKey_KeyDown(static_cast<std::int16_t>(index), code);
                // The KeyDown handler zeroes the code it has used, and true then stops the arrow
                // before it reaches the box.
                return code == 0;
            }
        }
    }
    return ZephDialog::eventFilter(watched, event);
}

void frmChangeTransportKey::optAsciiHex_Click(std::int16_t Index)
{
    Procedure("frmChangeTransportKey.optAsciiHex_Click", [&] {
        // Option 5 gives box 2 and mode 1, which is hex; option 4 gives the same box in ASCII.
        // With at, an unknown number throws instead of adding an empty entry to the map.
        ax::TextBox& box = *txtTransportKey.at(Index / 2);
        const auto mode = static_cast<std::int16_t>(Index % 2);
        changeHexAscii(box, mode);
        // Set after changeHexAscii, so on a switch to ASCII the limit falls to 8 only once the
        // 16-digit text has been dealt with.
        box.SetMaxLength(mode ? 16 : 8);
        // The text may stay as it was; the button follows the new mode all the same.
        txtTransportKey_Change(static_cast<std::int16_t>(Index / 2));
    });
}

void frmChangeTransportKey::txtTransportKey_KeyDown(std::int16_t Index, std::int16_t& KeyCode)
{
    Procedure("frmChangeTransportKey.txtTransportKey_KeyDown", [&] {
        if (KeyCode != 38 && KeyCode != 40)
            return;
        // Up in box 2 gives option 4, Down gives option 5.
        const int option = Index * 2 + (KeyCode == 40 ? 1 : 0);
        KeyCode = 0;
        optAsciiHex.at(option)->SetValue(true);
        optAsciiHex_Click(static_cast<std::int16_t>(option));
    });
}

void frmChangeTransportKey::txtTransportKey_KeyPress(std::int16_t Index, std::int16_t& KeyAscii)
{
    Procedure("frmChangeTransportKey.txtTransportKey_KeyPress",
              [&] { keyboxes::FilterKey(KeyAscii, optAsciiHex.at(Index * 2)->Value()); });
}

// Either form must stand for exactly 8 bytes. The text "12345678" is complete in ASCII mode but
// not in hex mode, where it makes only 4 bytes. The copy of the key is wiped before returning.
bool frmChangeTransportKey::Complete(int box) const
{
    QString text = txtTransportKey.at(box)->Text();
    const bool complete = optAsciiHex.at(box * 2)->Value() ? text.size() == 8 : keyboxes::IsHexDigits(text, 16);
    qtapp::Wipe(text);
    return complete;
}

// The index is not needed: the button depends on both boxes, so both are checked whichever one
// changed.
void frmChangeTransportKey::txtTransportKey_Change(std::int16_t)
{
    Procedure("frmChangeTransportKey.txtTransportKey_Change",
              [&] { comChange[3]->setEnabled(Complete(1) && Complete(2)); });
}

void frmChangeTransportKey::Message(bool done, const QString& text)
{
    // The success is shown with the exclamation icon and logged as an error too.
    handleMsgBox(*m_cv, ksmMsgBox, mwsOk, RecordValue(done ? MsgKind::StandardMsg : MsgKind::StandardError),
                 done ? StandardMsg : ErrorMsg, static_cast<std::int16_t>(done ? 2 : 1), text, ax::vbExclamation,
                 ax::vbOKOnly, 0, "Zeph", "Zeph", true);
}

// The enabled state of the button stands in for a length check, so the key bytes are taken
// straight from the boxes. A failure returns with the dialog open and its texts kept for another
// try.
void frmChangeTransportKey::comChange_Click(std::int16_t)
{
    Procedure("frmChangeTransportKey.comChange_Click", [&] {
        if (!m_cv)
            return;
        Zeph& cv = *m_cv;
        keyboxes::Transaction transaction(cv);
        QByteArray oldKey = keyboxes::KeyBytes(*txtTransportKey[1], optAsciiHex[2]->Value());
        QByteArray newKey = keyboxes::KeyBytes(*txtTransportKey[2], optAsciiHex[4]->Value());
        // Declared after both arrays, so it is destroyed before them and can still reach them, on
        // each return from here on.
        keyboxes::Wiped wiped({}, {&oldKey, &newKey});
        IOPLib::SecurityPtr security = pincards::IopCardOf(cv.m_cciCard)->GetSecurity();
        // The old key has to be accepted before ChangeTransportKey is sent. Only this failure
        // passes kTransportKey to the status text, as it concerns the key itself.
        if (!pincards::Call(*security, "VerifyKey", {255, oldKey})) {
            Message(false, "Error verifying the transport key.  " +
                               pincards::LastStatusText(cv.m_cciCard, pincards::kTransportKey));
            return;
        }
        if (!pincards::Call(*security, "ChangeTransportKey", {newKey})) {
            Message(false, "Error changing the transport key.  " + pincards::LastStatusText(cv.m_cciCard));
            return;
        }
        Message(true, "Transport key successfully changed.");
        for (auto& [index, box] : txtTransportKey)
            box->clear();
        // The transaction is closed while the dialog is still loaded; UnloadSelf must stay the
        // last step because it gives the dialog up.
        transaction.End();
        UnloadSelf();
    });
}

void frmChangeTransportKey::cmdCancel_Click()
{
    Procedure("frmChangeTransportKey.cmdCancel_Click", [&] { UnloadSelf(); });
}

// The boxes are cleared before Unloaded, after which this object may no longer be used. On success
// they are already empty, but Cancel depends on the clearing here.
void frmChangeTransportKey::UnloadSelf()
{
    m_loaded = false;
    hide();
    for (auto& [index, box] : txtTransportKey)
        box->clear();
    SharedTransportKeyDialog::Unloaded(this, Owner());
}

} // namespace vrlZeph
