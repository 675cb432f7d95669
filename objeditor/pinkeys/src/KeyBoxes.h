// What the key-change dialogs share: the key boxes' keystroke filter, the
// complete-key checks, wiping of key bytes, and one transaction level of
// the editor that ends exactly once.
#pragma once

#include "vrlZeph/Zeph.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <vector>

namespace vrlZeph::keyboxes {

// Enter is dropped and a Tab is posted; Backspace and Tab pass. In hex mode
// any other key is upper-cased and passes only as a hex digit or a control
// code; in ASCII mode only characters of the code page pass (one byte each).
void FilterKey(std::int16_t& KeyAscii, bool ascii);

// Exactly count hex digits and nothing else.
bool IsHexDigits(const QString& text, int count);
// Without leading and trailing blanks.
QString TrimBlanks(const QString& text);

// The key bytes of a box's text: ASCII codes or hex pairs.
QByteArray KeyBytes(const QString& text, bool ascii);
void Wipe(QByteArray& bytes);
void Wipe(std::vector<std::uint8_t>& bytes);

// Begins one level of the editor's card transaction; ends it at End() or
// when it goes, whichever is first.
class Transaction {
public:
    explicit Transaction(Zeph& z) : m_z(z) { m_z.BeginTransaction(); }
    ~Transaction() { End(); }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void End()
    {
        if (m_open) {
            m_open = false;
            m_z.EndTransaction();
        }
    }

private:
    Zeph& m_z;
    bool m_open = true;
};

} // namespace vrlZeph::keyboxes
