/*
 * Filters keystrokes for key boxes, checks that a key is complete and turns its text into bytes.
 * The hex and byte copies made on the way are wiped, but the returned bytes are the caller's to
 * wipe, for which Wiped serves.
 */
#include "KeyBoxes.h"

#include "vrlZeph/PinText.h"
#include "vrlZeph/modMain.h"

#include "ax/Runtime.h"

namespace vrlZeph::keyboxes {

void FilterKey(std::int16_t& KeyAscii, bool ascii)
{
    if (KeyAscii == 13) {
        KeyAscii = 0;
        ax::SendKeys("{TAB}");
        return;
    }
    if (KeyAscii == 8 || KeyAscii == 9)
        return;
    const QChar c(static_cast<char16_t>(KeyAscii));
    if (ascii) {
        // Asc answering '?' for another character means the code page lacks it; a typed '?' itself
        // passes.
        if (Asc(c) == '?' && c != '?')
            KeyAscii = 0;
        return;
    }
    HexKeyFilter(KeyAscii);
}

bool IsHexDigits(const QString& text, int count)
{
    if (text.size() != count)
        return false;
    for (QChar c : text) {
        const bool hex = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
        if (!hex)
            return false;
    }
    return true;
}

QByteArray KeyBytes(const QString& text, bool ascii)
{
    QString hex = ascii ? AsciiStringToHexString(text) : text;
    std::vector<std::uint8_t> bytes;
    HexStringToByteArray(hex, bytes);
    qtapp::Wipe(hex);
    QByteArray result(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
    Wipe(bytes);
    return result;
}

QByteArray KeyBytes(const ax::TextBox& box, bool ascii)
{
    QString text = box.Text();
    QByteArray bytes = KeyBytes(text, ascii);
    qtapp::Wipe(text);
    return bytes;
}

Wiped::~Wiped()
{
    // Only pointers are held, so the texts and bytes must outlive this object.
    for (QString* text : m_texts)
        qtapp::Wipe(*text);
    for (QByteArray* bytes : m_bytes)
        Wipe(*bytes);
}

} // namespace vrlZeph::keyboxes
