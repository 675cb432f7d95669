// The run time's global objects and statements: the screen's mouse pointer,
// DoEvents, SendKeys, MsgBox and Val.
#pragma once

#include <QCursor>
#include <QString>

#include <cstdint>
#include <functional>

namespace ax {

// Mouse pointer values.
enum MousePointer : std::int16_t {
    vbDefault = 0, vbArrow = 1, vbCrosshair = 2, vbIbeam = 3, vbHourglass = 11,
    vbNoDrop = 12,
};

// The application-wide mouse pointer, shown as Qt's override cursor while it
// is not vbDefault.
class Screen {
public:
    static std::int16_t MousePointer();
    static void SetMousePointer(std::int16_t pointer);
    // Twips to a screen pixel (96 pixels an inch).
    static int TwipsPerPixelX() { return 15; }
    static int TwipsPerPixelY() { return 15; }
};

// The cursor shape of a mouse pointer value other than vbDefault and 99 (custom).
Qt::CursorShape PointerShape(std::int16_t pointer);

// Runs the thread's pending events once.
void DoEvents();

// Posts keystrokes to the widget that has the focus. Only "{TAB}" (one Tab
// press and release) is known; any other text is error 5.
void SendKeys(const QString& keys);

// The default system beep; a hook (tests count) takes its place while set.
// Returns the previous hook.
void Beep();
using BeepHook = std::function<void()>;
BeepHook SetBeepHook(BeepHook hook);

// MsgBox flags and results.
enum MsgBoxStyle : std::int32_t {
    vbOKOnly = 0, vbOKCancel = 1, vbAbortRetryIgnore = 2, vbYesNoCancel = 3, vbYesNo = 4, vbRetryCancel = 5,
    vbCritical = 16, vbQuestion = 32, vbExclamation = 48, vbInformation = 64,
    vbDefaultButton2 = 256, vbDefaultButton3 = 512,
};
enum MsgBoxResult : std::int32_t { vbOK = 1, vbCancel, vbAbort, vbRetry, vbIgnore, vbYes, vbNo };

// The run time's plain message box: buttons, icon and default button from the
// flags; the result of the pressed button. An empty title shows the
// application's name.
std::int32_t MsgBox(const QString& prompt, std::int32_t buttons = vbOKOnly, const QString& title = {});

// Replaces the box (tests answer it); an empty hook restores the QMessageBox.
// Returns the previous hook.
using MsgBoxHook = std::function<std::int32_t(const QString& prompt, std::int32_t buttons, const QString& title)>;
MsgBoxHook SetMsgBoxHook(MsgBoxHook hook);

// The number at the start of a text as the run time reads it: blanks, tabs and
// line feeds anywhere are skipped; "&H" and "&O" start hexadecimal and octal
// integers; else an optional sign, digits, a decimal point and an exponent
// (E or D); reading stops at the first other character; 0 when none.
double Val(const QString& text);

// The text without its leading and trailing blanks (spaces only, not tabs).
QString Trim(const QString& text);

} // namespace ax
