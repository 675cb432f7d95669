// "Change Keys": the card manager's AUTH, MAC and KEK keys replaced. The old
// set in txtFields(0) to (2), the new one in (3) to (5), each 32 hex digits,
// typed or sent by the host after a "Select Keys" button (OldKeySelected
// tells which set waits), either set optionally the masters of a .dkf file.
// "Change &Keys" selects the loader, opens the channel with the old set and
// replaces it with the new one, inside one level of the editor's card
// transaction. One shared instance; Cancel and a success unload it.
#pragma once

#include "vrlZeph/ZephDialog.h"

#include "ax/CommonDialog.h"

#include <cstdint>
#include <map>
#include <vector>

namespace ax {
class CheckBox;
class Control;
class Frame;
class Label;
class TextBox;
} // namespace ax

namespace vrlZeph {

class frmChangeKeys : public ZephDialog {
    Q_OBJECT
    Q_PROPERTY(bool Loaded READ Loaded WRITE SetLoaded)
    Q_PROPERTY(bool OldKeySelected MEMBER OldKeySelected)

public:
    // The one shared instance, made on first use for that control.
    static frmChangeKeys& Instance(Zeph& owner);
    // The shared instance, or null; asking makes none.
    static frmChangeKeys* Current();
    // The shared instance's Loaded, false when there is none.
    static bool IsLoaded();
    // Deletes the shared instance and one that unloaded itself.
    static void Release();

    ~frmChangeKeys() override;

    void Init(Zeph& CV);

    bool Loaded() const { return m_loaded; }
    void SetLoaded(bool newLoaded) { m_loaded = newLoaded; }
    bool OldKeySelected = false; // the old set's "Select Keys" was pressed last

    void cmdChange_Click(std::int16_t Index);
    void txtFields_KeyPress(std::int16_t Index, std::int16_t& KeyAscii);

    std::vector<ax::Frame*> frmeKeys;          // 0 "Old", 1 "New"
    std::map<int, ax::Label*> lblFields;
    std::vector<ax::TextBox*> txtFields;       // old AUTH, MAC, KEK, new AUTH, MAC, KEK
    std::vector<ax::CheckBox*> chkDiversified; // 0 old set, 1 new set
    std::vector<ax::CommandButton*> cmdChange; // 0 change, 1 Cancel, 2 old keys, 3 new keys
    ax::Control* ksmMsgBox = nullptr;
    ax::CommonDialog dlgMain{this};

protected:
    void QueryUnload(int& cancel, int mode) override;

private:
    explicit frmChangeKeys(Zeph& owner);
    void ChangeKeys();
    // The file dialog and the derivation of one set; false ends the click.
    bool Diversify(const QString& title, QString& aut, QString& mac, QString& kek);
    void Message(std::int16_t kind, const QString& text);
    void UnloadSelf();

    Zeph* m_cv = nullptr;
    bool m_loaded = false;
};

} // namespace vrlZeph
