/*
 * Supplies process-wide services to the controls and forms: the mouse pointer, message boxes, the
 * beep, event handling and a Tab key press, along with two text helpers. The pointer and the two
 * hooks are globals without a lock. A hook, when set, takes the place of the real message box or
 * beep, and its setter returns the hook it replaced so that the caller can put it back. Trim and
 * Val depend on their argument alone.
 */
#include "ax/Runtime.h"

#include "ax/Error.h"

#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QWidget>

#include <cmath>

namespace ax {
namespace {

// Other than vbDefault exactly while SetMousePointer has an override cursor in force.
std::int16_t g_pointer = vbDefault;
MsgBoxHook g_msgBoxHook;
BeepHook g_beepHook;

std::int32_t ShowMessageBox(const QString& prompt, std::int32_t buttons, const QString& title)
{
    struct Button {
        QMessageBox::StandardButton button;
        std::int32_t result;
    };
    // Indexed by the low three bits of the buttons argument. The order within a set matters too,
    // because the default button is chosen by its place in it.
    static const std::vector<Button> sets[] = {
        {{QMessageBox::Ok, vbOK}},
        {{QMessageBox::Ok, vbOK}, {QMessageBox::Cancel, vbCancel}},
        {{QMessageBox::Abort, vbAbort}, {QMessageBox::Retry, vbRetry}, {QMessageBox::Ignore, vbIgnore}},
        {{QMessageBox::Yes, vbYes}, {QMessageBox::No, vbNo}, {QMessageBox::Cancel, vbCancel}},
        {{QMessageBox::Yes, vbYes}, {QMessageBox::No, vbNo}},
        {{QMessageBox::Retry, vbRetry}, {QMessageBox::Cancel, vbCancel}},
    };
    // The argument packs three choices. For example, 0x124 gives set 4 (Yes and No), the icon bits
    // 0x20 for the question mark, and 1 from bits 8 and 9, which makes No the default.
    int style = buttons & 7;
    // Values 6 and 7 have no set.
    if (style > 5)
        throw RuntimeError(errInvalidCall);
    QMessageBox box;
    box.setText(prompt);
    box.setWindowTitle(title.isEmpty() ? QCoreApplication::applicationName() : title);
    switch (buttons & 0x70) {
    case vbCritical: box.setIcon(QMessageBox::Critical); break;
    case vbQuestion: box.setIcon(QMessageBox::Question); break;
    case vbExclamation: box.setIcon(QMessageBox::Warning); break;
    case vbInformation: box.setIcon(QMessageBox::Information); break;
    // Other icon bits leave the box without an icon.
    default: break;
    }
    const std::vector<Button>& set = sets[style];
    for (const Button& b : set)
        box.addButton(b.button);
    std::size_t preferred = static_cast<std::size_t>((buttons >> 8) & 3);
    // A place beyond the set, such as the third of two buttons, falls back to the first.
    box.setDefaultButton(set[preferred < set.size() ? preferred : 0].button);
    box.exec();
    QAbstractButton* clicked = box.clickedButton();
    for (const Button& b : set)
        if (clicked && clicked == box.button(b.button))
            return b.result;
    // Closed by the window: the cancelling button's answer, as the system box gives it.
    return set.size() == 1 ? vbOK : style == vbYesNo ? vbNo : style == vbAbortRetryIgnore ? vbAbort : vbCancel;
}

} // namespace

std::int16_t Screen::MousePointer()
{
    return g_pointer;
}

void Screen::SetMousePointer(std::int16_t pointer)
{
    // Read before the new value is stored, as it tells whether an override cursor is already in
    // place.
    bool had = g_pointer != vbDefault;
    g_pointer = pointer;
    if (pointer == vbDefault) {
        if (had)
            QGuiApplication::restoreOverrideCursor();
        return;
    }
    QCursor cursor(PointerShape(pointer));
    // Qt stacks override cursors. Changing the present one instead of adding another keeps the
    // stack one deep, so going from hourglass to crosshair to default takes a single restore.
    if (had)
        QGuiApplication::changeOverrideCursor(cursor);
    else
        QGuiApplication::setOverrideCursor(cursor);
}

Qt::CursorShape PointerShape(std::int16_t pointer)
{
    switch (pointer) {
    case vbCrosshair: return Qt::CrossCursor;
    case vbIbeam: return Qt::IBeamCursor;
    case 5: case 15: return Qt::SizeAllCursor;
    case 6: return Qt::SizeBDiagCursor;
    case 7: return Qt::SizeVerCursor;
    case 8: return Qt::SizeFDiagCursor;
    case 9: return Qt::SizeHorCursor;
    case 10: return Qt::UpArrowCursor;
    case vbHourglass: return Qt::WaitCursor;
    case 12: return Qt::ForbiddenCursor;
    case 13: return Qt::BusyCursor;
    case 14: return Qt::WhatsThisCursor;
    // Values without a case get the arrow; none is refused.
    default: return Qt::ArrowCursor;
    }
}

void DoEvents()
{
    // Handlers of waiting events run inside this call, so a caller's state may have changed when
    // it returns.
    QCoreApplication::processEvents();
}

void SendKeys(const QString& keys)
{
    // Tab is the one key supported, in upper or lower case; other text throws.
    if (keys.compare("{TAB}", Qt::CaseInsensitive) != 0)
        throw RuntimeError(errInvalidCall);
    QWidget* target = QApplication::focusWidget();
    // Without a focused widget the key is dropped silently.
    if (!target)
        return;
    // Posted, not sent: the press takes effect once events are next processed, yet goes to the
    // widget that has the focus now. The event queue owns and deletes both events.
    QCoreApplication::postEvent(target, new QKeyEvent(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier, "\t"));
    QCoreApplication::postEvent(target, new QKeyEvent(QEvent::KeyRelease, Qt::Key_Tab, Qt::NoModifier, "\t"));
}

void Beep()
{
    if (g_beepHook)
        g_beepHook();
    else
        QApplication::beep();
}

BeepHook SetBeepHook(BeepHook hook)
{
    BeepHook previous = std::move(g_beepHook);
    g_beepHook = std::move(hook);
    return previous;
}

std::int32_t MsgBox(const QString& prompt, std::int32_t buttons, const QString& title)
{
    // The hook receives the arguments unchecked, so a button set that the real box refuses still
    // reaches it.
    if (g_msgBoxHook)
        return g_msgBoxHook(prompt, buttons, title);
    return ShowMessageBox(prompt, buttons, title);
}

MsgBoxHook SetMsgBoxHook(MsgBoxHook hook)
{
    MsgBoxHook previous = std::move(g_msgBoxHook);
    g_msgBoxHook = std::move(hook);
    return previous;
}

QString Trim(const QString& text)
{
    qsizetype first = 0, last = text.size();
    // Only the space character is removed, not tabs or line breaks. In a text of spaces alone the
    // first loop runs to the end and the result is empty.
    while (first < last && text[first] == ' ')
        ++first;
    while (last > first && text[last - 1] == ' ')
        --last;
    return text.mid(first, last - first);
}

double Val(const QString& text)
{
    QString s;
    // Blanks are dropped throughout, not just at the ends, so "1 2 3" reads as 123.
    for (QChar c : text)
        if (c != ' ' && c != '\t' && c != '\n')
            s += c;
    int i = 0, n = static_cast<int>(s.size());
    // "&H1F" gives 31. Reading stops at the first character that is no digit of the base, so
    // "&O18" gives 1 and "&H" alone gives 0.
    if (n >= 2 && s[0] == '&' && (s[1].toUpper() == 'H' || s[1].toUpper() == 'O')) {
        int base = s[1].toUpper() == 'H' ? 16 : 8;
        double value = 0;
        for (i = 2; i < n; ++i) {
            // 99 is above both bases and so marks a character that is no digit.
            int digit = s[i].isDigit() ? s[i].digitValue() : (s[i].toUpper() >= 'A' && s[i].toUpper() <= 'F') ? s[i].toUpper().unicode() - 'A' + 10 : 99;
            if (digit >= base)
                break;
            value = value * base + digit;
        }
        return value;
    }
    QString number;
    if (i < n && (s[i] == '+' || s[i] == '-'))
        number += s[i++];
    bool digits = false;
    while (i < n && s[i].isDigit() && s[i].unicode() < 128)
        number += s[i++], digits = true;
    if (i < n && s[i] == '.') {
        number += s[i++];
        while (i < n && s[i].isDigit() && s[i].unicode() < 128)
            number += s[i++], digits = true;
    }
    // A sign or a point alone is no number. Digits on one side of the point are enough, as in ".5"
    // and "5.".
    if (!digits)
        return 0;
    if (i < n && (s[i].toUpper() == 'E' || s[i].toUpper() == 'D')) {
        QString exponent = "e";
        // Read ahead on a separate index and added only if a digit follows: "1D2" gives 100, while
        // "12E" stays 12.
        int j = i + 1;
        if (j < n && (s[j] == '+' || s[j] == '-'))
            exponent += s[j++];
        bool any = false;
        while (j < n && s[j].isDigit() && s[j].unicode() < 128)
            exponent += s[j++], any = true;
        if (any)
            number += exponent;
    }
    return number.toDouble();
}

} // namespace ax
