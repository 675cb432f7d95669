// The two profile panes of the Personalize tab: places, the file lists'
// clicks, the edit marks and the keys the boxes take.
#include "Place.h"
#include "Procedure.h"

#include "vrlZeph/Zeph.h"
#include "vrlZeph/modMain.h"

#include "ax/Convert.h"
#include "ax/Runtime.h"

namespace vrlZeph {
namespace {

// A folder and a file name, one "/" between them.
QString JoinPath(const QString& folder, const QString& name)
{
    // Both "/p" and "/p/" with "a.cpf" give "/p/a.cpf", so a root folder does not end up with a
    // doubled slash.
    return folder.endsWith('/') ? folder + name : folder + "/" + name;
}

// Runs body with the loading mark raised; the mark is lowered however body ends.
template <class F>
void WhileLoading(bool& loading, F&& body)
{
    // Raised before the body touches a control, because the edit handlers test this mark to tell
    // loading from typing.
    loading = true;
    // The destructor also runs when body throws, so a failed load can't leave later edits ignored.
    // It sets false and does not restore the earlier value, so uses must not be nested on the same
    // mark.
    struct Lower {
        bool& flag;
        ~Lower() { flag = false; }
    } lower{loading};
    body();
}

// Returns the button pressed. Callers compare it with vbYes, so anything else counts as a refusal.
std::int32_t AskContinue(Zeph& zeph, const QString& message)
{
    return handleMsgBox(zeph, zeph.ksmMsgBox, mwsYesNo, RecordValue(MsgKind::Continue), StandardMsg, 17, message,
                        ax::vbQuestion, ax::vbYesNo, 0, "Zeph", "Zeph", false);
}

} // namespace

// Finishes the pages that BuildProfileBoxes started and must run after it: it indexes the check
// and text boxes made there, connects the file lists and adds labels to the logon frames. Handlers
// are connected near the end, once the last box exists.
void Zeph::BuildProfilePanes(QWidget& filePage, QWidget& javaPage)
{
    using ax::CommandButton, ax::Label;
    // The vectors are references, so a button pushed through them lands in the form's own member.
    // The list controls are copied pointers and must already exist when this array is filled.
    struct Pane {
        QWidget* page;
        std::vector<CommandButton*>& buttons;
        const char* buttonName;
        const char* newCaption;
        ax::DriveListBox* drive;
        ax::DirListBox* folders;
        ax::FileListBox* files;
        std::vector<ax::TextBox*>& text;
        std::vector<ax::CheckBox*>& check;
    } panes[] = {
        {&javaPage, cmdProfile, "cmdProfile", "&New...", drvSelect, dirSelect, fileSelect, txtPerso, chkPerso},
        {&filePage, cmdProfileFile, "cmdProfileFile", "&New", drvSelectFile, dirSelectFile, fileSelectFile,
         txtPersoFile, chkPersoFile},
    };
    // The first caption is blank because button 0 takes newCaption, which differs between the
    // pages.
    static const char* const captions[] = {"", "De&lete", "Inf&o...", "Ad&vanced...", "&Save"};
    static const char* const tips[] = {"Create new personalization file", "Delete selected personalization file",
                                       "View information on selected personalization file",
                                       "Edit Advanced settings of selected personalization file",
                                       "Save selected personalization file settings"};
    for (Pane& p : panes) {
        const bool java = p.page == &javaPage;
        for (int i = 0; i < 5; ++i) {
            auto* button = PlaceOnForm<CommandButton>(p.page, p.buttonName, i, i == 0 ? p.newCaption : captions[i]);
            button->SetToolTipText(tips[i]);
            // With no file selected, only New makes sense. ProfileListClick enables buttons 1 to 4
            // when a file is chosen.
            button->SetEnabled(i == 0);
            // The lambda copies the index and the page flag, since the loop's variables are gone
            // by the time of a click.
            const auto index = static_cast<std::int16_t>(i);
            connect(button, &CommandButton::Click, this, [this, java, index] {
                java ? cmdProfile_Click(index) : cmdProfileFile_Click(index);
            });
            // The position in the vector must equal the control's index, because ProfileListClick
            // addresses the buttons by number.
            p.buttons.push_back(button);
        }
        PlaceOnForm<Label>(p.page, "lblLabels", java ? 0 : -1, java ? "Select Profile:" : "Select Personalization file:");
        connect(p.files, &ax::FileListBox::Click, this, [this, java] { java ? fileSelect_Click() : fileSelectFile_Click(); });

        p.check[0]->SetToolTipText("Set the card label as this");
        p.text[0]->SetToolTipText("New card label");
        // The first PINs are secrets: echoed as "*", like the key boxes.
        p.text[1]->SetPasswordChar("*");
        p.text[2]->SetPasswordChar("*");
        PlaceOnForm<Label>(p.page, "lblLabels", java ? 7 : -1, "User PIN");
        PlaceOnForm<Label>(p.page, "lblLabels", java ? 8 : -1, "Unblock PIN");
    }

    // The Java card's keys as hexadecimal digits.
    static const char* const keys[] = {"AUTH Key", "MAC Key", "KEK Key"};
    // Label numbers for the three keys, matched by position with the names above; they are not
    // consecutive, so they can't be computed from the loop index.
    static const int keyLabels[] = {9, 16, 17};
    for (int i = 0; i < 3; ++i) {
        PlaceOnForm<Label>(&javaPage, "lblLabels", keyLabels[i], keys[i]);
        // Boxes 0 to 2 come from BuildProfileBoxes, so these become 3 to 5, both as control index
        // and as position in txtPerso. txtPerso_KeyPress relies on that range to filter
        // hexadecimal digits.
        auto* box = PlaceOnForm<ax::TextBox>(&javaPage, "txtPerso", 3 + i);
        // 32 hexadecimal digits spell 16 bytes.
        box->SetMaxLength(32);
        box->SetPasswordChar("*");
        txtPerso.push_back(box);
    }
    PlaceOnForm<Label>(freGINA[3], "lblLabels", 42, "Number of User  IDs");
    PlaceOnForm<Label>(freGINA[2], "lblLabels", -1, "Number of User  IDs");
    txtPersoFile[1]->SetToolTipText("New User PIN");
    txtPersoFile[2]->SetToolTipText("New Unblock PIN");

    // The edit handlers, element by element.
    auto wire = [this](auto& controls, auto signal, auto handler) {
        // Connects what the vector holds at this moment; a control pushed later would get no
        // handler. Each lambda keeps its own index and passes it to the member function.
        for (std::size_t i = 0; i < controls.size(); ++i) {
            const auto index = static_cast<std::int16_t>(i);
            connect(controls[i], signal, this, [this, handler, index] { (this->*handler)(index); });
        }
    };
    wire(chkPerso, &ax::CheckBox::Click, &Zeph::chkPerso_Click);
    wire(chkPersoFile, &ax::CheckBox::Click, &Zeph::chkPersoFile_Click);
    // This includes the key boxes 3 to 5, whose changes txtPerso_Change then ignores.
    wire(txtPerso, &ax::TextBox::Change, &Zeph::txtPerso_Change);
    wire(txtPersoFile, &ax::TextBox::Change, &Zeph::txtPersoFile_Change);
    wire(chkPersoGina, &ax::CheckBox::Click, &Zeph::chkPersoGina_Click);
    wire(chkPersoGinaFile, &ax::CheckBox::Click, &Zeph::chkPersoGinaFile_Click);
    wire(txtNumUserID, &ax::TextBox::Change, &Zeph::txtNumUserID_Change);
    wire(txtNumUserIDFile, &ax::TextBox::Change, &Zeph::txtNumUserIDFile_Change);
    wire(updGINA, &ax::UpDown::Change, &Zeph::updGINA_Change);
    wire(updGINAFile, &ax::UpDown::Change, &Zeph::updGINAFile_Change);
    wire(chkEncrypt, &ax::CheckBox::Click, &Zeph::chkEncrypt_Click);
    wire(chkEncryptFile, &ax::CheckBox::Click, &Zeph::chkEncryptFile_Click);
    // Key presses need their own loops: the handler takes the key by reference so that it can
    // change or swallow it, and the lambda in wire drops the signal's arguments.
    for (std::size_t i = 0; i < txtPerso.size(); ++i) {
        const auto index = static_cast<std::int16_t>(i);
        connect(txtPerso[i], &ax::TextBox::KeyPress, this, [this, index](std::int16_t& k) { txtPerso_KeyPress(index, k); });
    }
    for (std::size_t i = 0; i < txtPersoFile.size(); ++i) {
        const auto index = static_cast<std::int16_t>(i);
        connect(txtPersoFile[i], &ax::TextBox::KeyPress, this,
                [this, index](std::int16_t& k) { txtPersoFile_KeyPress(index, k); });
    }
}

void Zeph::fileSelect_Click() { ProfileListClick(true); }
void Zeph::fileSelectFile_Click() { ProfileListClick(false); }

// Handles a click in either file list. The order matters: pending edits go to the old path first,
// then the path changes, then the new profile is loaded over the controls.
void Zeph::ProfileListClick(bool javaCard)
{
    Procedure(javaCard ? "fileSelect_Click" : "fileSelectFile_Click", [&] {
        ax::FileListBox& list = javaCard ? *fileSelect : *fileSelectFile;
        std::vector<ax::CommandButton*>& buttons = javaCard ? cmdProfile : cmdProfileFile;
        // m_strProfileFile still names the previously selected profile here. The mark is lowered
        // before SaveProfile is called, so edits that are not saved are dropped and do not raise
        // the question again at the next click.
        if (m_bProfileChanged) {
            m_bProfileChanged = false;
            if (SaveProfile())
                javaCard ? WriteCPFFile(m_strProfileFile) : WriteCPFFileFile(m_strProfileFile);
        }
        const QString name = list.FileName();
        for (int i = 1; i <= 4; ++i)
            buttons[i]->SetEnabled(!name.isEmpty());
        // With no selection the path becomes empty, which makes WriteProfile ask for a file name.
        m_strProfileFile = name.isEmpty() ? QString() : JoinPath(list.Path(), name);
        // Filling the boxes must not count as editing, so the whole load runs with the mark
        // raised.
        WhileLoading(m_bLoadingProfile, [&] {
            if (javaCard) {
                name.isEmpty() ? ResetCPFDataToDefault() : ReadCPFFile(m_strProfileFile);
                // Pending events are handled while the mark is still up, so changes caused by the
                // load are not taken for edits.
                ax::DoEvents();
            } else {
                name.isEmpty() ? ResetCPFDataToDefaultFile() : ReadCPFFileFile(m_strProfileFile);
            }
        });
        // The file card's handlers skip the graph during a load, so it is brought up to date once
        // here, after the mark is lowered.
        if (!javaCard) {
            UpdateTotalGraph();
            ax::DoEvents();
        }
    });
}

void Zeph::txtPerso_Change(std::int16_t Index)
{
    // Indexes 0 to 2 are the card label and the two PINs. The key boxes 3 to 5 have no row in the
    // key table, so typing in them does not make the profile unsaved.
    if (!m_bLoadingProfile && Index >= 0 && Index <= 2)
        m_bProfileChanged = true;
}

void Zeph::txtPersoFile_Change(std::int16_t Index)
{
    if (!m_bLoadingProfile && Index >= 0 && Index <= 2)
        m_bProfileChanged = true;
}

void Zeph::chkPersoGina_Click(std::int16_t)
{
    if (!m_bLoadingProfile)
        m_bProfileChanged = true;
}

void Zeph::txtNumUserID_Change(std::int16_t)
{
    if (!m_bLoadingProfile)
        m_bProfileChanged = true;
}

void Zeph::updGINA_Change(std::int16_t)
{
    if (!m_bLoadingProfile)
        m_bProfileChanged = true;
}

void Zeph::chkEncrypt_Click(std::int16_t)
{
    if (!m_bLoadingProfile)
        m_bProfileChanged = true;
}

void Zeph::chkEncryptFile_Click(std::int16_t)
{
    if (!m_bLoadingProfile)
        m_bProfileChanged = true;
}

// The file card's logon edits also show the space the profile needs.
void Zeph::chkPersoGinaFile_Click(std::int16_t)
{
    // A load would otherwise redraw the graph for each control it sets; ProfileListClick does it
    // once at the end.
    if (m_bLoadingProfile)
        return;
    m_bProfileChanged = true;
    UpdateTotalGraph();
}

void Zeph::txtNumUserIDFile_Change(std::int16_t)
{
    if (m_bLoadingProfile)
        return;
    m_bProfileChanged = true;
    UpdateTotalGraph();
}

void Zeph::updGINAFile_Change(std::int16_t)
{
    if (m_bLoadingProfile)
        return;
    m_bProfileChanged = true;
    UpdateTotalGraph();
}

// Check box 1 is the initial PIN option, which holds both PINs to 8 characters; box 0, the card
// label option, only marks the profile as changed.
void Zeph::chkPerso_Click(std::int16_t Index)
{
    Procedure("chkPerso_Click", [&] {
        if (m_bLoadingProfile)
            return;
        m_bProfileChanged = true;
        if (Index != 1)
            return;
        ax::TextBox& user = *txtPerso[1];
        ax::TextBox& unblock = *txtPerso[2];
        if (chkPerso[1]->Value() == 1) {
            // One PIN that is too long is enough to ask, and a yes empties both: with lengths 10
            // and 6 the second is cleared too.
            if (user.Text().size() > 8 || unblock.Text().size() > 8) {
                if (AskContinue(*this, "Initial pin lengths cannot be greater than 8. Do you want to continue?") !=
                    ax::vbYes) {
                    // A refusal takes the tick back and leaves both PIN texts as they were.
                    chkPerso[1]->SetValue(0);
                    return;
                }
                user.SetText(QString());
                unblock.SetText(QString());
            }
            // Set after the long texts are gone, so the new limit does not meet a text longer than
            // itself.
            user.SetMaxLength(8);
            unblock.SetMaxLength(8);
        } else {
            // Without the option the limits come from the PIN policy in the record: a m_MaxPIN of
            // "14" allows 14 characters.
            user.SetMaxLength(ax::ToInt32(ax::Val(m_MaxPIN)));
            unblock.SetMaxLength(ax::ToInt32(ax::Val(m_MaxPINUnblock)));
        }
    });
}

// On the file card an initial PIN and a card label exclude each other, so this handler switches
// the label controls instead of limiting the PIN length.
void Zeph::chkPersoFile_Click(std::int16_t Index)
{
    Procedure("chkPersoFile_Click", [&] {
        if (m_bLoadingProfile)
            return;
        m_bProfileChanged = true;
        if (Index != 1)
            return;
        ax::CheckBox& label = *chkPersoFile[0];
        if (chkPersoFile[1]->Value() == 1) {
            // The question is asked only when a label is ticked and would be lost; otherwise the
            // label controls are disabled without asking.
            if (label.Value() == 1 &&
                AskContinue(*this, "Card Label cannot be set with initial pin selected. Do you want to continue?") !=
                    ax::vbYes) {
                chkPersoFile[1]->SetValue(0);
                return;
            }
            // The tick goes, but the label's text stays in its disabled box.
            label.SetValue(0);
            label.SetEnabled(false);
            txtPersoFile[0]->SetEnabled(false);
        } else {
            // The label can be used again, but its tick is not brought back.
            label.SetEnabled(true);
            txtPersoFile[0]->SetEnabled(true);
        }
    });
}

namespace {

// Enter moves the focus on; true when the key was Enter.
bool EnterToTab(std::int16_t& KeyAscii)
{
    if (KeyAscii != 13)
        return false;
    // Zero swallows the key, so the box does not also receive the carriage return.
    KeyAscii = 0;
    ax::SendKeys("{TAB}");
    return true;
}

} // namespace

void Zeph::txtPerso_KeyPress(std::int16_t Index, std::int16_t& KeyAscii)
{
    Procedure("txtPerso_KeyPress", [&] {
        // EnterToTab comes first because Enter moves the focus in every box. Backspace (8) and Tab
        // (9) must get past the filter, and boxes outside 3 to 5 take free text.
        if (EnterToTab(KeyAscii) || KeyAscii == 8 || KeyAscii == 9 || Index < 3 || Index > 5)
            return;
        HexKeyFilter(KeyAscii);
    });
}

void Zeph::txtPersoFile_KeyPress(std::int16_t, std::int16_t& KeyAscii)
{
    // The file card has no key boxes, so Enter is the one key treated specially.
    Procedure("txtPersoFile_KeyPress", [&] { EnterToTab(KeyAscii); });
}

} // namespace vrlZeph
