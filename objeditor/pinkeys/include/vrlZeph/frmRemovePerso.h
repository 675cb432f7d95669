// The remove-personalisation dialog "Remove Personalization": it connects to
// the card of a reader on its own and takes the personalisation off it. A
// file-system card (page "File") loses the directories 3F11 and 3F12 and the
// files 0005 and 0015 of its root after its transport key; a 32K Java card
// (page "VOP") loses the suite's applets and packages over a secure channel
// opened with the AUTH, MAC and KEK keys, typed or diversified from a .dkf
// file. Success is reported, raises PersoRemoved and Disconnected and closes
// the dialog; a failure is reported and the dialog stays open.
#pragma once

#include "vrlZeph/CIndexTab.h"
#include "vrlZeph/ZephDialog.h"

#include "ax/CommonDialog.h"
#include "cardobjects/IOPLib.h"

#include <cstdint>
#include <map>
#include <vector>

namespace ax {
class CheckBox;
class Label;
class OptionButton;
class PictureBox;
class TextBox;
}

namespace vrlZeph {

class frmRemovePerso : public ZephDialog {
    Q_OBJECT
    Q_PROPERTY(bool Loaded READ Loaded WRITE SetLoaded)

public:
    // The one shared instance, made on first use for that control.
    static frmRemovePerso& Instance(Zeph& owner);
    // The shared instance, or null; asking makes none.
    static frmRemovePerso* Current();
    // The shared instance's Loaded, false when there is none.
    static bool IsLoaded();
    // Unloads and releases the shared instance, and deletes one that unloaded itself.
    static void Release();

    ~frmRemovePerso() override;

    // Connects to the card of strReader for CV; true when it is of a
    // supported kind and the dialog may be shown. False after a reported
    // failure, or quietly for a card of another kind.
    bool Init(const QString& strReader, Zeph& CV);

    bool Loaded() const { return m_loaded; }
    void SetLoaded(bool newLoaded) { m_loaded = newLoaded; }

    // The card keys derived from the .dkf file and the three master keys
    // (replaced), on the dialog's card, with plain message boxes.
    bool GetDiversifiedKeys(const QString& strFileName, QString& strAUTKey, QString& strMACKey, QString& strKEKKey);
    // Empties the DF at strPath, deepest entries first, the transport key
    // verified before each delete. False at the first failed delete.
    bool DeleteDFFiles(IOPLib::Card& icard, const QString& strPath);
    // Verifies the typed transport key (key reference 255).
    bool VerifyTransKey();

    // The handlers of the indexed control groups.
    void cmdMain_Click(std::int16_t Index);
    void cmdSelect_Click(std::int16_t Index);
    void optAsciiHex_Click(std::int16_t Index);
    void txtTransportKey_KeyPress(std::int16_t Index, std::int16_t& KeyAscii);
    void txtTransportKey_KeyDown(std::int16_t Index, std::int16_t& KeyCode, std::int16_t Shift);
    void txtKey_KeyPress(std::int16_t Index, std::int16_t& KeyAscii);

    // The controls, under their names on the form.
    std::vector<ax::Label*> lblMain;
    std::map<int, ax::Label*> lblLabels;
    CIndexTab* tabKeys = nullptr;
    std::vector<QWidget*> picTab;
    std::vector<ax::TextBox*> txtTransportKey;
    std::vector<ax::OptionButton*> optAsciiHex;
    std::vector<ax::CommandButton*> cmdSelect; // 0 "Select &Keys...", 1 "Select &Key..."
    std::vector<ax::TextBox*> txtKey;          // AUTH, MAC, KEK
    ax::CheckBox* chkDiversified = nullptr;
    std::vector<ax::CommandButton*> cmdMain;   // 0 OK, 1 Cancel
    ax::CommonDialog dlgMain{this};

    // The dialog's connected card (null before Init connected).
    IOPLib::CardPtr Card() const { return m_card; }

protected:
    void QueryUnload(int& cancel, int mode) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit frmRemovePerso(Zeph& owner);
    void BuildForm();
    void FileSystemRemoval();
    void AppletRemoval();
    void Completed();
    // Hides the dialog, ends Loaded and releases the shared instance.
    void UnloadSelf();

    Zeph* m_cv = nullptr;
    IOPLib::SystemPtr m_sys;
    IOPLib::CardPtr m_card;
    bool m_loaded = false;
};

} // namespace vrlZeph
