// "Change Transport Key": the file-system card's 8-byte transport key
// (key 255) replaced. Each box takes 16 hex digits or 8 characters, with its
// own ASCII/hex choice; the button is enabled while both boxes hold a whole
// key. The old key is verified first, then the card takes the new one,
// inside one level of the editor's card transaction. One shared instance;
// Cancel and a success unload it.
#pragma once

#include "vrlZeph/ZephDialog.h"

#include <cstdint>
#include <map>
#include <vector>

namespace ax {
class Control;
class Frame;
class Label;
class OptionButton;
class TextBox;
} // namespace ax

namespace vrlZeph {

class frmChangeTransportKey : public ZephDialog {
    Q_OBJECT
    Q_PROPERTY(bool Loaded READ Loaded)

public:
    static frmChangeTransportKey& Instance(Zeph& owner);
    static frmChangeTransportKey* Current();
    // Deletes the shared instance and one that unloaded itself.
    static void Release();

    ~frmChangeTransportKey() override;

    void Init(Zeph& CV);
    bool Loaded() const { return m_loaded; }

    // Option Index: box Index / 2, mode Index % 2 (0 ASCII, 1 hex).
    void optAsciiHex_Click(std::int16_t Index);
    void txtTransportKey_KeyDown(std::int16_t Index, std::int16_t& KeyCode);
    void txtTransportKey_KeyPress(std::int16_t Index, std::int16_t& KeyAscii);
    void txtTransportKey_Change(std::int16_t Index);
    void comChange_Click(std::int16_t Index);
    void cmdCancel_Click();

    // Indexed as on the form: boxes 1 and 2, options 2 to 5, frame 3, button 3.
    std::map<int, ax::Frame*> fraPINS;
    std::map<int, ax::Label*> lblLabels;
    std::map<int, QWidget*> picOptHolder;
    std::map<int, ax::TextBox*> txtTransportKey;
    std::map<int, ax::OptionButton*> optAsciiHex;
    std::map<int, ax::CommandButton*> comChange;
    ax::CommandButton* cmdCancel = nullptr;
    ax::Control* ksmMsgBox = nullptr;

protected:
    void QueryUnload(int& cancel, int mode) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit frmChangeTransportKey(Zeph& owner);
    // A box holds a whole key in its mode.
    bool Complete(int box) const;
    void Message(bool done, const QString& text);
    void UnloadSelf();

    Zeph* m_cv = nullptr;
    bool m_loaded = false;
};

} // namespace vrlZeph
