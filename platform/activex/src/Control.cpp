/*
 * Base behaviour of a control drawn into an off-screen image: Qt's events become On...
 * notifications with numeric button, shift and key codes, and painting copies the image to the
 * widget. The notifications run through Trapped, under the name of the event. A resize only marks
 * the image as pending; ImageDC, Image or the end of the last ImageHold then makes it at the new
 * size. With key preview on, the control also filters the application's events to see its
 * descendants' keys first.
 */
#include "ax/Control.h"
#include "ax/Runtime.h"

#include "ax/Error.h"
#include "ax/Site.h"
#include "gdi/window.h"
#include "qtapp/Font.h"

#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QShortcut>

namespace ax {
namespace {

// One bit per button, so a move with left and right held gives 1 + 2 = 3. Press and release pass
// the single button that changed; a move passes those held.
std::int16_t ButtonCode(Qt::MouseButtons buttons)
{
    return static_cast<std::int16_t>(((buttons & Qt::LeftButton) ? 1 : 0) |
                                     ((buttons & Qt::RightButton) ? 2 : 0) |
                                     ((buttons & Qt::MiddleButton) ? 4 : 0));
}

} // namespace

std::int16_t ShiftCodeOf(Qt::KeyboardModifiers modifiers)
{
    return static_cast<std::int16_t>(((modifiers & Qt::ShiftModifier) ? 1 : 0) |
                                     ((modifiers & Qt::ControlModifier) ? 2 : 0) |
                                     ((modifiers & Qt::AltModifier) ? 4 : 0));
}

// Qt's values for A to Z, 0 to 9 and space are already the codes wanted (65 for A) and pass
// unchanged. Function keys are shifted to start at 0x70: F5 gives 0x70 + 4 = 116. A key not listed
// gives 0.
std::int16_t KeyCodeOf(int key)
{
    if ((key >= Qt::Key_A && key <= Qt::Key_Z) || (key >= Qt::Key_0 && key <= Qt::Key_9) ||
        key == Qt::Key_Space)
        return static_cast<std::int16_t>(key);
    if (key >= Qt::Key_F1 && key <= Qt::Key_F24)
        return static_cast<std::int16_t>(0x70 + key - Qt::Key_F1);
    switch (key) {
    case Qt::Key_Backspace: return 8;
    case Qt::Key_Tab: return 9;
    case Qt::Key_Return:
    case Qt::Key_Enter: return 13;
    case Qt::Key_Shift: return 16;
    case Qt::Key_Control: return 17;
    case Qt::Key_Alt: return 18;
    case Qt::Key_Escape: return 27;
    case Qt::Key_PageUp: return 33;
    case Qt::Key_PageDown: return 34;
    case Qt::Key_End: return 35;
    case Qt::Key_Home: return 36;
    case Qt::Key_Left: return 37;
    case Qt::Key_Up: return 38;
    case Qt::Key_Right: return 39;
    case Qt::Key_Down: return 40;
    case Qt::Key_Insert: return 45;
    case Qt::Key_Delete: return 46;
    default: return 0;
    }
}

Control::Control(const char* className, QWidget* parent)
    : QWidget(parent), m_className(className),
      m_font(std::make_shared<ole::Font>(qtapp::FormFont()))
{
    setFont(m_font->Value());
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    // paintEvent covers the widget with the image, so Qt need not erase the background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    gdi::HDC screen = gdi::GetDC(0);
    m_imageDC = gdi::CreateCompatibleDC(screen);
    // A placeholder: the first resize event, which comes before any paint, makes
    // the image at the control's size and clears it.
    m_imageBitmap = gdi::CreateCompatibleBitmap(screen, 1, 1);
    gdi::ReleaseDC(0, screen);
    // The bitmap the DC came with is kept for the destructor, which selects it back so that the
    // image's bitmap is out of the DC when it is deleted.
    m_stockBitmap = gdi::SelectObject(m_imageDC, m_imageBitmap);
    gdi::SetBkMode(m_imageDC, gdi::TRANSPARENT);
}

Control::~Control()
{
    gdi::SelectObject(m_imageDC, m_stockBitmap);
    gdi::DeleteObject(m_imageBitmap);
    gdi::DeleteDC(m_imageDC);
}

const Ambient& Control::Ambients() const
{
    if (!m_site)
        throw RuntimeError(errNoSite, m_className);
    return m_site->Ambients();
}

void Control::SetHostMousePointer(std::int16_t pointer)
{
    m_mousePointer = pointer;
    ApplyCursor();
}

void Control::SetHostMouseIcon(ole::PicturePtr icon)
{
    m_mouseIcon = std::move(icon);
    ApplyCursor();
}

// Run after a change of pointer or icon, so the two can be set in either order. Pointer 99 shows
// the icon; without an image it falls back, like 0, to the cursor inherited from the parent
// widget.
void Control::ApplyCursor()
{
    switch (m_mousePointer) {
    case 0: unsetCursor(); break;
    case 99:
        if (ole::HasImage(m_mouseIcon))
            setCursor(QCursor(QPixmap::fromImage(m_mouseIcon->Image())));
        else
            unsetCursor();
        break;
    default: setCursor(PointerShape(m_mousePointer)); break;
    }
}

// Each character becomes an Alt shortcut that works wherever the focus is in the window: "S" gives
// Alt+S, and the handler gets the character's own code, 83. The shortcuts of the previous call are
// deleted first, or their keys would keep firing.
void Control::SetAccessKeys(const QString& keys)
{
    m_accessKeys = keys;
    for (QShortcut* shortcut : m_shortcuts)
        delete shortcut;
    m_shortcuts.clear();
    for (QChar key : keys) {
        auto* shortcut = new QShortcut(QKeySequence(Qt::ALT | QKeySequence(QString(key))[0].key()), this);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this,
                [this, key] { NotifyAccessKey(static_cast<std::int16_t>(key.unicode())); });
        m_shortcuts.push_back(shortcut);
    }
}

// Font and text colour are set again on each call, so a change of either takes effect the next
// time the DC is fetched.
gdi::HDC Control::ImageDC()
{
    MakePendingImage();
    gdi::SetFont(m_imageDC, m_font->Value());
    gdi::SetTextColor(m_imageDC, Translate(m_foreColor));
    return m_imageDC;
}

QImage& Control::Image()
{
    MakePendingImage();
    return *gdi::ImageOf(m_imageDC);
}

void Control::MakePendingImage()
{
    if (!m_imagePending)
        return;
    m_imagePending = false;
    gdi::HDC screen = gdi::GetDC(0);
    gdi::HBITMAP bitmap = gdi::CreateCompatibleBitmap(screen, m_imageSize.width(), m_imageSize.height());
    gdi::ReleaseDC(0, screen);
    // The new bitmap goes into the DC first, so that the old one is no longer selected when it is
    // deleted.
    gdi::SelectObject(m_imageDC, bitmap);
    gdi::DeleteObject(std::exchange(m_imageBitmap, bitmap));
    // m_imageClear was fixed when the resize arrived, so a back colour set within the Resize
    // handler does not change this fill.
    gdi::ImageOf(m_imageDC)->fill(gdi::ToQColor(m_imageClear));
}

// Holds nest: a Resize handler that resizes the control enters resizeEvent again, and the inner
// hold ends with the count above 0. Only the outer one makes the image, once, at the final size.
Control::ImageHold::~ImageHold()
{
    if (--m_control.m_imageHolds == 0)
        m_control.MakePendingImage();
}

gdi::COLORREF Control::Translate(ole::OLE_COLOR colour) const
{
    gdi::COLORREF rgb = 0;
    ole::OleTranslateColor(colour, 0, &rgb);
    return rgb;
}

void Control::Cls()
{
    Image().fill(gdi::ToQColor(Translate(m_backColor)));
}

void Control::NotifyAmbientChanged(const QString& name)
{
    Trapped("AmbientChanged", [&] { OnAmbientChanged(name); });
}

void Control::NotifyAccessKey(std::int16_t keyAscii)
{
    Trapped("AccessKeyPress", [&] { OnAccessKeyPress(keyAscii); });
}

// Must be called while an exception is being handled, as the bare throw needs one to rethrow. A
// RuntimeError keeps its number and source; another std::exception becomes errInternal with the
// procedure's name in front of its text, as in "Resize: ...".
void Control::TrapCurrentError(const char* procedure)
{
    try {
        throw;
    } catch (const RuntimeError& error) {
        Trap(error);
    } catch (const std::exception& error) {
        Trap(RuntimeError(errInternal, m_className, std::string(procedure) + ": " + error.what()));
    }
}

void Control::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.drawImage(0, 0, Image());
}

// Qt repeats resize events for hidden widgets; the control hears of real changes only.
// The new image, cleared, is made once the Resize notification ends (a Resize
// that resizes the control again would make it for nothing), or at its first
// use within it.
void Control::resizeEvent(QResizeEvent*)
{
    if (size() == m_imageSize)
        return;
    // Stored before OnResize runs, so that a further event with the same size ends at the check
    // above.
    m_imageSize = size();
    m_imagePending = true;
    m_imageClear = Translate(m_backColor);
    {
        ImageHold hold(*this);
        Trapped("Resize", [&] { OnResize(); });
    }
}

void Control::mousePressEvent(QMouseEvent* event)
{
    Trapped("MouseDown", [&] {
        OnMouseDown(ButtonCode(event->button()), ShiftCodeOf(event->modifiers()),
                    static_cast<float>(event->position().x()), static_cast<float>(event->position().y()));
    });
}

void Control::mouseMoveEvent(QMouseEvent* event)
{
    Trapped("MouseMove", [&] {
        OnMouseMove(ButtonCode(event->buttons()), ShiftCodeOf(event->modifiers()),
                    static_cast<float>(event->position().x()), static_cast<float>(event->position().y()));
    });
}

void Control::mouseReleaseEvent(QMouseEvent* event)
{
    Trapped("MouseUp", [&] {
        OnMouseUp(ButtonCode(event->button()), ShiftCodeOf(event->modifiers()),
                  static_cast<float>(event->position().x()), static_cast<float>(event->position().y()));
    });
}

// The double click replaces the second press.
void Control::mouseDoubleClickEvent(QMouseEvent*)
{
    Trapped("DblClick", [&] { OnDblClick(); });
}

// Enter is offered to the site first, and when the site takes it no key notification follows. The
// early returns leave the event accepted, so it does not travel on to the parent.
void Control::keyPressEvent(QKeyEvent* event)
{
    bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter && m_site && m_site->RouteEnter())
        return;
    if (Previewed())
        return;
    Trapped("KeyDown", [&] {
        std::int16_t keyCode = KeyCodeOf(event->key()), shift = ShiftCodeOf(event->modifiers());
        OnKeyDown(keyCode, shift);
    });
    // KeyPress needs text of a single UTF-8 byte: "a" gives 97, while "é" has two bytes and an
    // arrow key has no text, so neither raises it.
    QByteArray ansi = event->text().toUtf8();
    if (ansi.size() == 1 && !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier)))
        Trapped("KeyPress", [&] {
            std::int16_t keyAscii = static_cast<unsigned char>(ansi[0]);
            OnKeyPress(keyAscii);
        });
}

// A held key sends repeated releases; dropping those leaves one KeyUp, when the key is really let
// go.
void Control::keyReleaseEvent(QKeyEvent* event)
{
    if (event->isAutoRepeat() || Previewed())
        return;
    Trapped("KeyUp", [&] {
        std::int16_t keyCode = KeyCodeOf(event->key()), shift = ShiftCodeOf(event->modifiers());
        OnKeyUp(keyCode, shift);
    });
}

void Control::SetKeyPreview(bool preview)
{
    if (preview == m_keyPreview)
        return;
    m_keyPreview = preview;
    if (preview)
        qApp->installEventFilter(this);
    else
        qApp->removeEventFilter(this);
}

// A key of a child that key preview has already handed over, travelling up.
bool Control::Previewed() const
{
    QWidget* focus = QApplication::focusWidget();
    return m_keyPreview && focus && focus != this && isAncestorOf(focus);
}

bool Control::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease)
        return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    // A key event travels up the parents: only the focus widget's own copy counts.
    if (!widget || widget == this || widget != QApplication::focusWidget() || !isAncestorOf(widget))
        return false;
    auto* key = static_cast<QKeyEvent*>(event);
    std::int16_t keyCode = KeyCodeOf(key->key()), shift = ShiftCodeOf(key->modifiers());
    if (event->type() == QEvent::KeyRelease) {
        if (!key->isAutoRepeat())
            Trapped("KeyUp", [&] { OnKeyUp(keyCode, shift); });
        return false;
    }
    Trapped("KeyDown", [&] { OnKeyDown(keyCode, shift); });
    QByteArray ansi = key->text().toUtf8();
    if (ansi.size() != 1 || (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier)))
        return false;
    std::int16_t keyAscii = static_cast<unsigned char>(ansi[0]);
    Trapped("KeyPress", [&] { OnKeyPress(keyAscii); });
    // A handler that sets keyAscii to 0 swallows the key: returning true stops the event before
    // the child sees it.
    return keyAscii == 0;
}

void Control::focusInEvent(QFocusEvent*)
{
    Trapped("EnterFocus", [&] { OnEnterFocus(); });
}

void Control::focusOutEvent(QFocusEvent*)
{
    Trapped("ExitFocus", [&] { OnExitFocus(); });
    Trapped("LostFocus", [&] { OnLostFocus(); });
}

} // namespace ax
