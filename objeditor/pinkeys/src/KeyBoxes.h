// What the key-change dialogs share: the key boxes' keystroke filter, the
// complete-key checks, wiping of key bytes, one transaction level of the
// editor, and the one shared instance of a dialog.
#pragma once

#include "vrlZeph/Zeph.h"

#include "ax/StdControls.h"
#include "qtapp/Secret.h"
#include "scu/SecureArray.h"

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace vrlZeph::keyboxes {

// Enter is dropped and a Tab is posted; Backspace and Tab pass. In hex mode
// any other key is upper-cased and passes only as a hex digit or a control
// code; in ASCII mode only characters of the code page pass (one byte each).
void FilterKey(std::int16_t& KeyAscii, bool ascii);

// Exactly count hex digits and nothing else.
bool IsHexDigits(const QString& text, int count);

// The key bytes of a box's text: ASCII codes or hex pairs.
QByteArray KeyBytes(const QString& text, bool ascii);
// The same of a box's text, its copy wiped.
QByteArray KeyBytes(const ax::TextBox& box, bool ascii);
using qtapp::Wipe;
using scu::Wipe;

// Overwrites key texts and bytes when the scope ends.
class Wiped {
public:
    Wiped(std::initializer_list<QString*> texts, std::initializer_list<QByteArray*> bytes)
        : m_texts(texts), m_bytes(bytes)
    {
    }
    ~Wiped();
    Wiped(const Wiped&) = delete;
    Wiped& operator=(const Wiped&) = delete;

private:
    std::vector<QString*> m_texts;
    std::vector<QByteArray*> m_bytes;
};

// Begins one level of the editor's card transaction; ends it at End() or
// when it goes, whichever is first (never on a connection made since).
using Transaction = TransactionLevel;

// The one shared instance of a dialog class. A dialog that unloads itself
// is deleted at the next unload or at Release, outside its own handler.
template <class Dialog>
class SharedDialog {
public:
    template <class Make>
    static Dialog& Get(Make make)
    {
        if (!s_instance)
            s_instance = make();
        return *s_instance;
    }
    static Dialog* Current() { return s_instance; }
    static void Release()
    {
        Dialog* dialog = s_instance;
        Dialog* unloaded = s_unloaded;
        s_instance = s_unloaded = nullptr;
        delete dialog;
        if (unloaded != dialog)
            delete unloaded;
    }
    // From the dialog's destructor.
    static void Forget(Dialog* dialog)
    {
        if (s_instance == dialog)
            s_instance = nullptr;
        if (s_unloaded == dialog)
            s_unloaded = nullptr;
    }
    // The dialog has unloaded itself: it leaves the shared place and its owner's forms.
    static void Unloaded(Dialog* dialog, Zeph* owner)
    {
        if (s_instance == dialog)
            s_instance = nullptr;
        if (owner) {
            auto& forms = owner->m_forms;
            forms.erase(std::remove(forms.begin(), forms.end(), static_cast<QWidget*>(dialog)), forms.end());
        }
        if (s_unloaded && s_unloaded != dialog)
            delete s_unloaded;
        s_unloaded = dialog;
    }

private:
    static inline Dialog* s_instance = nullptr;
    static inline Dialog* s_unloaded = nullptr;
};

} // namespace vrlZeph::keyboxes
