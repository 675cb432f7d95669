/*
 * Keeps a secret out of the line edit's own text: m_text holds the characters, while QLineEdit
 * holds one mask character for each UTF-16 unit, so cursor and selection positions fit both.
 * Typing, pasting and input methods go through Replace, which changes both sides. Edits that reach
 * the line edit another way are picked up by Sync, which takes over the shown text and masks it
 * again. m_editing marks the widget's own changes, so that Sync leaves them alone. The free
 * functions convert secrets between encodings and overwrite the storage of Qt strings.
 */
#include "qtapp/Secret.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QSignalBlocker>

#include <algorithm>

namespace qtapp {
namespace {

// What the line edit holds for each unit of a secret (the echo mode shows
// the box's own mask character), and of a shown one (blank, a digit wide).
constexpr char16_t kMask = u'\x25CF';
constexpr char16_t kShownMask = u'\x2007';

// Overwrites the whole allocation, from the spare room in front of the data to the end of the
// capacity, because characters removed earlier can still lie there. The capacity counts units,
// hence the sizeof.
template <class Data>
void WipeData(Data& d)
{
    // needsDetach: shared, or storage that is not the string's own (literals).
    if (!d.needsDetach() && d.constAllocatedCapacity() > 0)
        scu::SecureZero(d.data() - d.freeSpaceAtBegin(),
                        static_cast<std::size_t>(d.constAllocatedCapacity()) * sizeof(*d.data()));
}

// Control characters (a pasted line end, Escape) are never part of a secret.
QString Printable(QStringView text)
{
    // Reserving the full size first keeps append from reallocating, which would free a block with
    // part of the secret still in it.
    QString kept;
    kept.reserve(text.size());
    for (QChar c : text)
        if (c.unicode() >= 0x20 && c.unicode() != 0x7F)
            kept.append(c);
    return kept;
}

bool IsPrintable(QStringView text)
{
    return !text.isEmpty() &&
           std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() >= 0x20 && c.unicode() != 0x7F; });
}

} // namespace

SecretText SecretOf(const QString& text)
{
    return SecretText(reinterpret_cast<const char16_t*>(text.utf16()), static_cast<std::size_t>(text.size()));
}

// The result is ordinary QString storage, which keeps the characters until Wipe is called on it.
QString TextOf(const SecretText& secret)
{
    return QString(reinterpret_cast<const QChar*>(secret.data()), static_cast<qsizetype>(secret.size()));
}

scu::SecureBytes Latin1Secret(const QString& text)
{
    scu::SecureBytes bytes(static_cast<std::size_t>(text.size()));
    for (qsizetype i = 0; i < text.size(); ++i) {
        // Latin-1 is the first 256 code points, so a unit up to 0xFF is its own byte; U+0142
        // becomes '?', and a surrogate pair becomes two of them.
        const char16_t c = text[i].unicode();
        bytes[static_cast<std::size_t>(i)] = static_cast<unsigned char>(c > 0xFF ? '?' : c);
    }
    return bytes;
}

scu::SecureBytes Latin1Secret(const SecretText& secret)
{
    scu::SecureBytes bytes(secret.size());
    for (std::size_t i = 0; i < secret.size(); ++i)
        bytes[i] = static_cast<unsigned char>(secret[i] > 0xFF ? '?' : secret[i]);
    return bytes;
}

namespace {

// Calls put with each UTF-8 byte of the secret.
template <class Put>
void ForEachUtf8Byte(const SecretText& secret, Put&& put)
{
    const std::size_t size = secret.size();
    for (std::size_t i = 0; i < size; ++i) {
        // A surrogate pair joins into one code point and the index skips its low half: D83D DD11
        // gives 0x10000 + 0xF400 + 0x111 = 0x1F511. A half without its partner becomes '?'.
        char32_t c = secret[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < size && secret[i + 1] >= 0xDC00 && secret[i + 1] <= 0xDFFF)
            c = 0x10000 + ((c - 0xD800) << 10) + (secret[++i] - 0xDC00);
        else if (c >= 0xD800 && c <= 0xDFFF)
            c = '?';
        if (c < 0x80) {
            put(c);
        } else if (c < 0x800) {
            put(0xC0 | (c >> 6));
            put(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            // U+20AC gives E2 82 AC: the lead byte carries the top 4 bits, and each following byte
            // carries 6 more under the 0x80 mark.
            put(0xE0 | (c >> 12));
            put(0x80 | ((c >> 6) & 0x3F));
            put(0x80 | (c & 0x3F));
        } else {
            put(0xF0 | (c >> 18));
            put(0x80 | ((c >> 12) & 0x3F));
            put(0x80 | ((c >> 6) & 0x3F));
            put(0x80 | (c & 0x3F));
        }
    }
}

} // namespace

scu::SecureBytes Utf8Secret(const SecretText& secret)
{
    // The first pass only counts, so the buffer is allocated once at its exact size. Both passes
    // run the same code, which keeps the index of the second one in range.
    std::size_t length = 0;
    ForEachUtf8Byte(secret, [&](char32_t) { ++length; });
    scu::SecureBytes bytes(length);
    std::size_t at = 0;
    ForEachUtf8Byte(secret, [&](char32_t byte) { bytes[at++] = static_cast<unsigned char>(byte); });
    return bytes;
}

void Wipe(QString& text)
{
    WipeData(text.data_ptr());
    // For a shared string this is all that happens: the reference is dropped and the other owner
    // keeps its text.
    text = QString();
}

void Wipe(QByteArray& bytes)
{
    WipeData(bytes.data_ptr());
    bytes = QByteArray();
}

SecretLineEdit::SecretLineEdit(QWidget* parent, bool secret) : QLineEdit(parent)
{
    // First of the connections, so that the others see the secret already taken.
    connect(this, &QLineEdit::textChanged, this, [this] { Sync(); });
    if (secret) {
        setEchoMode(QLineEdit::Password);
        SetSecret(true);
    }
}

void SecretLineEdit::SetSecret(bool on)
{
    if (on == m_secret)
        return;
    // The value only moves between the line edit and m_text, so no textChanged goes out for it.
    const QSignalBlocker blocker(this);
    m_editing = true;
    if (on) {
        m_text = SecretOf(QLineEdit::text());
        m_secret = true;
        ShowMasks();
    } else {
        m_secret = false;
        m_shown = false;
        QLineEdit::setText(TextOf(m_text));
        // Cleared only now, after TextOf has copied the characters back into the line edit.
        m_text.clear();
    }
    m_editing = false;
}

void SecretLineEdit::SetShown(bool on)
{
    if (on == m_shown)
        return;
    if (!on) {
        const QSignalBlocker blocker(this);
        m_editing = true;
        // The flag and the masks change together under m_editing. Sync compares the text with
        // Mask(), so old masks seen under the new mask character would be taken for a newly
        // entered secret.
        m_shown = false;
        setEchoMode(QLineEdit::Password);
        ShowMasks();
        m_editing = false;
        return;
    }
    // Runs while m_shown still names the old mask, so that an outside edit is taken over before
    // the mask character changes.
    Sync();
    setEchoMode(QLineEdit::Normal);
    if (!m_secret) {
        // Set before SetSecret, which writes its masks with Mask() and so needs the blank one
        // already chosen.
        m_shown = true;
        SetSecret(true);
        return;
    }
    const QSignalBlocker blocker(this);
    m_editing = true;
    m_shown = true;
    ShowMasks();
    m_editing = false;
}

QChar SecretLineEdit::Mask() const { return QChar(m_shown ? kShownMask : kMask); }

SecretText SecretLineEdit::Secret() const
{
    // An edit made while signals were blocked did not reach the connection on textChanged, so the
    // readers sync for themselves.
    Sync();
    return m_secret ? m_text : SecretOf(QLineEdit::text());
}

int SecretLineEdit::Length() const
{
    Sync();
    return m_secret ? static_cast<int>(m_text.size()) : static_cast<int>(QLineEdit::text().size());
}

QString SecretLineEdit::Text() const
{
    Sync();
    return m_secret ? TextOf(m_text) : QLineEdit::text();
}

void SecretLineEdit::SetText(const QString& text)
{
    if (!m_secret) {
        QLineEdit::setText(text);
        return;
    }
    Sync();
    // The line edit cuts its text to maxLength, so the secret is cut to the same length first;
    // otherwise m_text would have more units than there are masks.
    QString kept = maxLength() < text.size() ? text.left(maxLength()) : text;
    SecretText value = SecretOf(kept);
    Wipe(kept);
    if (value == m_text)
        return;
    m_text = std::move(value);
    const QString masks(static_cast<qsizetype>(m_text.size()), Mask());
    m_editing = true;
    // A new secret of the same length, such as "xyz" after "abc", leaves the masks as they were,
    // and setText on an unchanged text emits nothing. The signal is therefore sent by hand, with
    // the cursor at the end as setText leaves it.
    if (QLineEdit::text() == masks) {
        deselect();
        setCursorPosition(static_cast<int>(masks.size()));
        emit textChanged(masks);
    } else {
        QLineEdit::setText(masks);
    }
    m_editing = false;
}

// Leaves the cursor at the end, as setText does; a caller that needs the old position restores it,
// as Sync does.
void SecretLineEdit::ShowMasks()
{
    QLineEdit::setText(QString(static_cast<qsizetype>(m_text.size()), Mask()));
}

// Brings m_text in line with what the line edit holds. As many masks as units means no change, and
// an empty text clears the secret. Any other character makes the shown text the new secret. A
// different number of masks can only shorten m_text: "1234" with two masks left becomes "12".
void SecretLineEdit::Sync() const
{
    if (!m_secret || m_editing)
        return;
    const QString shown = QLineEdit::text();
    const QChar mask = Mask();
    const bool masks = std::all_of(shown.begin(), shown.end(), [mask](QChar c) { return c == mask; });
    if (masks && static_cast<std::size_t>(shown.size()) == m_text.size())
        return;
    if (shown.isEmpty()) {
        m_text.clear();
        return;
    }
    if (!masks)
        m_text = SecretOf(shown);
    else
        m_text.resize(std::min(m_text.size(), static_cast<std::size_t>(shown.size())));
    auto* self = const_cast<SecretLineEdit*>(this);
    self->m_editing = true;
    {
        // The blocker keeps the swap to masks from raising a second textChanged for one edit, and
        // the cursor is put back because setText moves it to the end.
        const QSignalBlocker blocker(self);
        const int cursor = cursorPosition();
        self->ShowMasks();
        self->setCursorPosition(cursor);
    }
    self->m_editing = false;
}

// Puts chars in place of the units from "from" up to but not including "to", first in m_text and
// then as masks in the line edit. In this order a listener called from insert or del already reads
// the new secret.
void SecretLineEdit::Replace(int from, int to, QStringView chars)
{
    const int length = static_cast<int>(m_text.size());
    // Callers pass cursor - 1 and cursor + 1 unchecked; the clamps turn Backspace at the start and
    // Delete at the end into an empty range.
    from = std::clamp(from, 0, length);
    to = std::clamp(to, from, length);
    // Units about to be replaced count as free: with maxLength 8, 6 units and 2 of them selected,
    // room is 8 - (6 - 2) = 4, so a paste of 6 characters keeps the first 4.
    const int room = std::max(0, maxLength() - (length - (to - from)));
    const int count = std::min(static_cast<int>(chars.size()), room);
    // Without this return, del() would find no selection and delete the mask after the cursor.
    if (from == to && count == 0)
        return;
    m_text.replace(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from),
                   reinterpret_cast<const char16_t*>(chars.utf16()), static_cast<std::size_t>(count));
    m_editing = true;
    if (to > from) {
        setSelection(from, to - from);
    } else {
        deselect();
        setCursorPosition(from);
    }
    if (count > 0)
        insert(QString(count, Mask()));
    else
        del();
    m_editing = false;
}

// Editing keys are handled here, because the base class would change only the masks and leave
// m_text behind.
void SecretLineEdit::keyPressEvent(QKeyEvent* event)
{
    if (!m_secret || isReadOnly()) {
        QLineEdit::keyPressEvent(event);
        return;
    }
    Sync();
    const int cursor = cursorPosition(), length = static_cast<int>(m_text.size());
    const bool selected = hasSelectedText();
    const int start = selected ? selectionStart() : cursor, end = selected ? selectionEnd() : cursor;
    // The selection, or else the given units.
    auto remove = [&](int from, int to) {
        if (selected)
            Replace(start, end, {});
        else
            Replace(from, to, {});
    };
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    if (event->matches(QKeySequence::Paste)) {
        QString clip = Printable(QGuiApplication::clipboard()->text());
        Replace(start, end, clip);
        Wipe(clip);
    } else if (event->matches(QKeySequence::Copy) || event->matches(QKeySequence::Cut) ||
               event->matches(QKeySequence::Undo) || event->matches(QKeySequence::Redo)) {
        // Nothing leaves the box, and it keeps no earlier texts.
    } else if (event->matches(QKeySequence::Delete)) {
        remove(cursor, cursor + 1);
    } else if (event->matches(QKeySequence::DeleteStartOfWord)) {
        // Masks carry no word boundaries, so deleting to the start of a word runs to the start of
        // the text, and to the end of a word runs to the end.
        remove(0, cursor);
    } else if (event->matches(QKeySequence::DeleteEndOfWord) || event->matches(QKeySequence::DeleteEndOfLine)) {
        remove(cursor, length);
    } else if (event->matches(QKeySequence::DeleteCompleteLine)) {
        Replace(0, length, {});
    } else if (event->key() == Qt::Key_Backspace && !(modifiers & (Qt::ControlModifier | Qt::AltModifier))) {
        remove(cursor - 1, cursor);
    } else if (IsPrintable(event->text()) &&
               !(modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))) {
        Replace(start, end, event->text());
    } else {
        // Moving, selecting, Enter, Escape: the line edit's own; an edit it
        // would make there is taken back.
        m_editing = true;
        QLineEdit::keyPressEvent(event);
        const QString masks(static_cast<qsizetype>(m_text.size()), Mask());
        if (QLineEdit::text() != masks) {
            const QSignalBlocker blocker(this);
            ShowMasks();
        }
        m_editing = false;
        // Returns before accept(), so the base class's answer stands and an Enter or Escape it
        // ignores can still reach the parent.
        return;
    }
    event->accept();
}

void SecretLineEdit::inputMethodEvent(QInputMethodEvent* event)
{
    if (!m_secret) {
        QLineEdit::inputMethodEvent(event);
        return;
    }
    // Only committed text is taken. The base class does not see the event, so text still being
    // composed is not shown in the box.
    if (!isReadOnly() && !event->commitString().isEmpty()) {
        Sync();
        const int cursor = cursorPosition();
        const bool selected = hasSelectedText();
        QString commit = Printable(event->commitString());
        Replace(selected ? selectionStart() : cursor, selected ? selectionEnd() : cursor, commit);
        Wipe(commit);
    }
    event->accept();
}

void SecretLineEdit::contextMenuEvent(QContextMenuEvent* event)
{
    // Accepted without a menu, since the standard one acts on the masks and not on m_text.
    if (m_secret)
        event->accept();
    else
        QLineEdit::contextMenuEvent(event);
}

void SecretLineEdit::mouseReleaseEvent(QMouseEvent* event)
{
    // On X11 releasing the middle button pastes the primary selection, which would bypass Replace.
    if (m_secret && event->button() == Qt::MiddleButton) {
        event->accept();
        return;
    }
    QLineEdit::mouseReleaseEvent(event);
}

void SecretLineEdit::dragEnterEvent(QDragEnterEvent* event)
{
    // The enter, move and drop handlers all refuse, because the base class would insert the
    // dropped text among the masks.
    if (m_secret)
        event->ignore();
    else
        QLineEdit::dragEnterEvent(event);
}

void SecretLineEdit::dragMoveEvent(QDragMoveEvent* event)
{
    if (m_secret)
        event->ignore();
    else
        QLineEdit::dragMoveEvent(event);
}

void SecretLineEdit::dropEvent(QDropEvent* event)
{
    if (m_secret)
        event->ignore();
    else
        QLineEdit::dropEvent(event);
}

void SecretLineEdit::paintEvent(QPaintEvent* event)
{
    // The base class paints the frame, the selection and the blanks first, and the characters are
    // drawn on top.
    QLineEdit::paintEvent(event);
    if (!m_secret || !m_shown)
        return;
    Sync();
    if (m_text.empty())
        return;
    // Each character centred in its blank, at the line edit's own place of
    // the text: its cursor rectangle starts 5 pixels before the cursor.
    const QFontMetricsF metrics(font());
    const qreal cell = metrics.horizontalAdvance(QChar(kShownMask));
    const QRect cursor = cursorRect();
    // Goes back from the cursor by the blanks before it, which also follows horizontal scrolling:
    // with the cursor rectangle at 25, position 3 and cells of 8, the text starts at 25 + 5 - 24 =
    // 6.
    const qreal start = cursor.x() + 5 - qRound(cursorPosition() * cell);
    const qreal baseline = cursor.y() + metrics.ascent();
    // Without a selection both ends are -1, so the test in the loop is false for each unit.
    const int selectedFrom = hasSelectedText() ? selectionStart() : -1;
    const int selectedTo = hasSelectedText() ? selectionEnd() : -1;
    const QPalette::ColorGroup group = isEnabled() ? QPalette::Active : QPalette::Disabled;
    QPainter painter(this);
    QStyleOptionFrame option;
    initStyleOption(&option);
    // Keeps the characters of a scrolled text from being drawn over the frame.
    painter.setClipRect(style()->subElementRect(QStyle::SE_LineEditContents, &option, this));
    for (std::size_t i = 0; i < m_text.size(); ++i) {
        const int at = static_cast<int>(i);
        const QString one{QChar(m_text[i])};
        // A glyph 6 wide in a cell of 10 is moved 2 to the right; the third one (at = 2) is drawn
        // at start + 22.
        const qreal x = start + at * cell + (cell - metrics.horizontalAdvance(one)) / 2;
        const bool selected = at >= selectedFrom && at < selectedTo;
        painter.setPen(palette().color(group, selected ? QPalette::HighlightedText : QPalette::Text));
        painter.drawText(QPointF(x, baseline), one);
    }
}

} // namespace qtapp
