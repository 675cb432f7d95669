/*
 * Asks for the user name, password and domain of one identity and writes them to the card under a
 * given ordinal. The constructor builds the controls and runs Form_Load; Init must follow before
 * OK is used, because it sets CV, through which the card and the message boxes are reached. For an
 * edit, Init also fills in the stored name and domain. OK checks the entries, writes them and
 * reports the result; success empties and hides the dialog, while a failure leaves it open for
 * another try.
 */
#include "vrlZeph/frmAddGina.h"

#include "GinaHelper.h"
#include "Procedure.h"

#include "vrlZeph/PinText.h"

#include "ax/Runtime.h"
#include "ax/StdControls.h"
#include "gdi/window.h"

#include <algorithm>

namespace vrlZeph {

frmAddGina::frmAddGina(Zeph& owner)
    : ZephDialog(owner, "frmAddGina", "Adding a user to your smart card", 4800, 3480)
{
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    auto label = [this](int index, double left, double top, double width, double height, const QString& caption) {
        auto* l = new ax::Label(this);
        l->SetName("lblLabels", index);
        l->Move(left, top, width, height);
        l->SetCaption(caption);
        lblLabels[index] = l;
        return l;
    };
    label(0, 120, 120, 4560, 720,
          "You need to enter user name, password, and domain information for each identity you want to use on "
          "the card.")
        ->setWordWrap(true);
    const char* captions[] = {"UserName:", "Password:", "Confirm Password:"};
    const char* tips[] = {"Username", "Password", "Confirm Password"};
    // Labels are not numbered in box order: the user name box 0 belongs to label 3, and the
    // password boxes 1 and 2 to labels 1 and 2.
    const int labelIndex[] = {3, 1, 2};
    for (int i = 0; i < 3; ++i) {
        const double top = 930 + i * 420;
        ax::Label* l = label(labelIndex[i], 120, top + 30, 1800, 285, captions[i]);
        auto* box = new ax::TextBox(this);
        box->SetName("txtMain", i);
        box->Move(1980, top, 2700, 330);
        // The 32 characters of a user name fit the 33-element buffer in Init with its terminator.
        box->SetMaxLength(i == 0 ? 32 : 16);
        box->SetToolTipText(tips[i]);
        if (i > 0)
            box->SetPasswordChar("*");
        l->setBuddy(box);
        txtMain.push_back(box);
    }
    ax::Label* domain = label(4, 120, 2220, 1800, 285, "Domain");
    cmbMain = new ax::ComboBox(this);
    cmbMain->SetName("cmbMain");
    cmbMain->Move(1980, 2190, 2700, 330);
    domain->setBuddy(cmbMain);
    cmdMain.push_back(AddButton("cmdMain", 0, "&OK", 2160, 2820));
    cmdMain.push_back(AddButton("cmdMain", 1, "&Cancel", 3480, 2820));
    cmdMain[0]->setDefault(true);
    SetDefaultButton(cmdMain[0]);
    SetCancelButton(cmdMain[1]);
    for (std::int16_t i = 0; i < 2; ++i)
        connect(cmdMain[i], &ax::CommandButton::Click, this, [this, i] { cmdMain_Click(i); });
    ksmMsgBox = CreateMessageBox(this);
    // The message box may be missing, and the dialog is still built without it.
    if (ksmMsgBox) {
        ksmMsgBox->setObjectName("ksmMsgBox");
        ksmMsgBox->hide();
        ksmMsgBox->InitProperties();
    }
    // Must come after cmbMain is created, since Form_Load passes on its window handle.
    Form_Load();
}

frmAddGina::~frmAddGina()
{
    // Empties the boxes, passwords included, however the dialog comes to its end.
    for (ax::TextBox* box : txtMain)
        box->clear();
}

void frmAddGina::Form_Load()
{
    Procedure("frmAddGina.Form_Load", [&] {
        hgina::BuildTrustList(nullptr, gdi::HwndOf(cmbMain));
    });
}

void frmAddGina::Init(Zeph* cv, bool edit, std::int16_t ordinal)
{
    CV = cv;
    newEdit = edit;
    new_ordinal = ordinal;
    // For a new user the boxes stay empty and the card is not read.
    if (!newEdit)
        return;
    setWindowTitle("Edit user information");
    // Each buffer has room for 32 characters and a terminator, and starts zeroed.
    char16_t user[33] = {}, domain[33] = {};
    DWORD read = 0;
    {
        // The store lives only in this block, so it is released before the boxes are filled.
        hgina::Store store(static_cast<DWORD>(CV->m_cciCard->GetIOPCard()->NativeCard()));
        read = hgina::ReadUser(static_cast<BYTE>(new_ordinal), user, domain, store.Handle());
    }
    // A result of 0 means nothing was read: the dialog stays in edit mode with empty boxes. The
    // password is not read back in either case.
    if (read == 0)
        return;
    txtMain[0]->SetText(hgina::BufferText(user, 33));
    cmbMain->SetText(hgina::BufferText(domain, 33));
}

void frmAddGina::Message(const QString& text, bool error)
{
    // The title follows newEdit, and the box is shown through CV, so Init has to run before any
    // message.
    const QString title = newEdit ? "Zeph -GINA Edit User" : "Zeph -GINA Add User";
    if (error)
        handleMsgBox(*CV, ksmMsgBox, mwsOk, RecordValue(MsgKind::StandardError), ErrorMsg, 1, text,
                     ax::vbExclamation, ax::vbOKOnly, 0, title, title, true);
    else
        handleMsgBox(*CV, ksmMsgBox, mwsOk, RecordValue(MsgKind::StandardMsg), StandardMsg, 2, text,
                     ax::vbInformation, ax::vbOKOnly, 0, title, title, false);
}

void frmAddGina::cmdMain_Click(std::int16_t Index)
{
    Procedure("frmAddGina.cmdMain_Click", [&] {
        if (Index != 0) {
            Unload();
            return;
        }
        // The checks run in the order name, passwords, domain, and the first that fails ends the
        // click with the dialog still open. Trimming serves the test only; the name is written as
        // typed.
        if (txtMain[0]->Text().trimmed().isEmpty()) {
            Message("The username cannot be blank.  Please try again.", true);
            return;
        }
        {
            QString password = txtMain[1]->Text(), confirm = txtMain[2]->Text();
            const bool same = password == confirm;
            // Both copies are wiped as soon as the result is known, before a message can hold up
            // the method.
            qtapp::Wipe(password);
            qtapp::Wipe(confirm);
            if (!same) {
                Message("The password and confirm boxes are not the same.  Please try again.", true);
                return;
            }
        }
        if (cmbMain->Text().trimmed().isEmpty()) {
            Message("The domain cannot be blank.  Please try again.", true);
            return;
        }
        DWORD written = 0;
        {
            hgina::Store store(static_cast<DWORD>(CV->m_cciCard->GetIOPCard()->NativeCard()));
            const QString user = txtMain[0]->Text(), domain = cmbMain->Text();
            QString typed = txtMain[1]->Text();
            SecurePin password = qtapp::SecretOf(typed);
            qtapp::Wipe(typed);
            // WriteUser gets a bare pointer with no length, so the password needs a closing zero:
            // 8 characters take 9 elements, and the last keeps its initial 0.
            scu::SecureArray<char16_t> terminated(password.size() + 1, 0);
            std::copy(password.begin(), password.end(), terminated.begin());
            // The utf16 pointers stay valid only while user and domain live unchanged, which is to
            // the end of this block.
            written = hgina::WriteUser(static_cast<BYTE>(new_ordinal), reinterpret_cast<const char16_t*>(user.utf16()),
                                       terminated.data(), reinterpret_cast<const char16_t*>(domain.utf16()),
                                       store.Handle());
        }
        // Anything but 0 counts as written. The store is already released when the message
        // appears.
        if (written != 0) {
            Message(newEdit ? "User Updated" : "User added", false);
            Unload();
        } else {
            Message(newEdit ? "Could not update user" : "Could not add user", true);
        }
    });
}

// Empties the boxes and hides the dialog, which ends its modal display.
void frmAddGina::Unload()
{
    for (ax::TextBox* box : txtMain)
        box->clear();
    // Clears the edit text only; the entries of the list remain for the next display.
    cmbMain->clearEditText();
    hide();
}

void frmAddGina::QueryUnload(int&, int)
{
    // Closing the window empties the text boxes as Cancel does, but leaves the domain's text. The
    // arguments are untouched, so the close is not held back.
    for (ax::TextBox* box : txtMain)
        box->clear();
}

} // namespace vrlZeph
