// The file-system card profile dialogs: one form with a 2048-bit switch.
// frmCPFAdvancedFile (cards without 2048-bit keys) and frmCPFAdvancedFile2048
// write the editor's live profile values (key counts, spaces, key generation,
// optimisation) as the user types and refresh its space display; the other
// values are read back by the caller after OK. Every control carries its form
// name ("txtPerso(6)", "optOptimizations(0)", ...).
#pragma once

#include "vrlZeph/ProfileDialogs.h"
#include "vrlZeph/ZephDialog.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace ax {
class CheckBox;
class Control;
class Frame;
class Label;
class OptionButton;
class TextBox;
class UpDown;
} // namespace ax

namespace vrlZeph {

class CPFAdvancedFileForm : public ProfileDialog {
    Q_OBJECT

public:
    // Fills the dialog from the profile; the pointed-to values are read, never written.
    void Init(const FileProfileArgs& args);
    // Every rule is tested; one message for each that fails.
    bool ValidDataInput();
    // The key of txt as bytes: the character codes with optAscii selected, else
    // the bytes its hex digit pairs spell; a text that is not all hex gives none.
    void GetBinaryTransportKey(ax::TextBox& txt, ax::OptionButton& optAscii, std::vector<std::uint8_t>& bKey);
    // The control named name(index), or name for index -1; null when there is none.
    QObject* Control(const QString& name, int index = -1) const;

    bool Is2048() const { return m_wide; }

    Zeph* m_cv = nullptr;
    QString m_totalVal; // the space available, decimal bytes

    std::vector<ax::Label*> lblLabels;   // 0 to 6 beside the boxes of the same index (6 only with 2048-bit keys)
    std::vector<ax::TextBox*> txtPerso;  // 0 to 7
    std::vector<ax::UpDown*> updPerso;   // 0 to 6, null at 3 (and at 6 without 2048-bit keys)
    std::vector<ax::CheckBox*> chkPerso; // 0 to 4
    std::vector<ax::OptionButton*> optAsciiHex;
    QWidget* picOptHolder = nullptr;
    ax::Frame* frmeOptimize = nullptr;                 // with 2048-bit keys only
    std::vector<ax::OptionButton*> optOptimizations; // with 2048-bit keys only
    ax::Control* ksmMsgBox = nullptr; // null when the message box control is not installed

    // Handlers, by their form names.
    void chkPerso_Click(std::int16_t Index);
    void cmdOK_Click(std::int16_t Index);
    void optAsciiHex_Click(std::int16_t Index);
    void optOptimizations_Click(std::int16_t Index);
    void txtPerso_Change(std::int16_t Index);
    void txtPerso_KeyPress(std::int16_t Index, std::int16_t& KeyAscii);

    static constexpr const char* kNoSpace =
        "Not enough space to turn this option on.  Try reducing the size of your string tables.";
    static constexpr const char* kInvalidKey = "Invalid Transport Key";

protected:
    CPFAdvancedFileForm(Zeph& owner, const QString& name, bool wide);

private:
    void Build();
    void Wire();
    void Message(const QString& text, std::int32_t icon, const QString& title);

    bool m_wide;
};

class frmCPFAdvancedFile : public CPFAdvancedFileForm {
    Q_OBJECT

public:
    explicit frmCPFAdvancedFile(Zeph& owner);
};

// The profile code's view of the dialog for cards with (for2048) or without
// 2048-bit keys: the form is made by Init for the editor control handed in and
// unloaded with the returned object.
std::unique_ptr<FileProfileDialog> MakeFileProfileDialog(bool for2048);

} // namespace vrlZeph
