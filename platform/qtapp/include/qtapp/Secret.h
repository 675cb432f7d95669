// Typed secrets (PINs, passwords): the wiping buffer that holds one, the
// wipes of the Qt strings that carry one for a moment, and a line edit whose
// own storage is that buffer.
#pragma once

#include "scu/SecureArray.h"

#include <QByteArray>
#include <QLineEdit>
#include <QString>

namespace qtapp {

// UTF-16 code units in a wiping buffer.
using SecretText = scu::SecureArray<char16_t>;

SecretText SecretOf(const QString& text);
// A text of the secret, shared with nothing, for one call: wipe it afterwards.
QString TextOf(const SecretText& secret);
// The Latin-1 bytes the card libraries take (a character above U+00FF as
// '?', as QString::toLatin1 gives it), made without an unwiped copy.
scu::SecureBytes Latin1Secret(const QString& text);
scu::SecureBytes Latin1Secret(const SecretText& secret);
// The UTF-8 bytes, as QString::toUtf8 gives them (an unpaired surrogate as
// '?'), made without an unwiped copy.
scu::SecureBytes Utf8Secret(const SecretText& secret);

// Overwrites all of the string's storage (its spare room too), then empties
// it. A storage another string shares is that string's to wipe: only this
// reference is dropped.
void Wipe(QString& text);
void Wipe(QByteArray& bytes);

// A QLineEdit that, while secret, keeps its text in a SecretText and holds
// only mask characters itself, so that neither its text, its undo steps nor
// its layout ever see the typed characters. Typing, Backspace, Delete and the
// other deleting keys, paste (Ctrl+V, Shift+Insert) and input-method commits
// edit the secret; copy, cut, undo, redo, the context menu, dropping and the
// middle-button paste do nothing. QLineEdit's text() gives the masks (as many
// as the secret has units: enough for emptiness and length checks); the
// secret is read with Secret() (or Text(), a copy to wipe) and set with
// SetText(). A change made through QLineEdit's own functions (clear(),
// setText(), also with its signals blocked) is taken as the new text; setText() lets the text pass through
// the line edit's own storage, SetText() does not.
class SecretLineEdit : public QLineEdit {
    Q_OBJECT

public:
    // secret: starts secret, with the password echo mode.
    explicit SecretLineEdit(QWidget* parent = nullptr, bool secret = true);

    // Secret on takes the current text into the buffer; off shows it as text.
    // No textChanged either way.
    void SetSecret(bool on);
    bool IsSecret() const { return m_secret; }
    // On: secret, with the characters drawn (the echo mode normal); off: the
    // masks of a secret box again.
    void SetShown(bool on);
    bool IsShown() const { return m_shown; }

    // The text in a wiping buffer.
    SecretText Secret() const;
    int Length() const;
    // A copy of the text (wipe it after use while secret).
    QString Text() const;
    void SetText(const QString& text);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    // What the line edit holds for each unit of the secret.
    QChar Mask() const;
    // Replaces the units from..to with chars (cut to the maximum length),
    // in the secret and as masks in the line edit; the cursor after them.
    void Replace(int from, int to, QStringView chars);
    void ShowMasks();
    // Takes a change made through QLineEdit's own functions, also one made
    // while its signals were blocked.
    void Sync() const;

    mutable SecretText m_text;
    bool m_secret = false;
    bool m_shown = false;
    bool m_editing = false; // the line edit changes because of this class
};

} // namespace qtapp
