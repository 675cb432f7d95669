/*
 * Gives Qt widgets the properties, methods and events of form controls, with positions and sizes
 * in twips. Each control derives from a Qt widget and from StdControl, which reaches that widget
 * through m_self. The position setters end in Move, which stores the twips and has Place round
 * them to pixels; the getters hand the stored twips back while the pixels still agree. Setters
 * with a limited range raise a RuntimeError before they change anything. Qt's signals are passed
 * on as Change and Click, while KeyPress goes out ahead of the edit so that a handler can alter or
 * drop the key.
 */
#include "ax/StdControls.h"

#include "Colour.h"

#include "ax/Convert.h"
#include "ax/Error.h"
#include "gdi/window.h"
#include "ole/ole.h"

#include <QCoreApplication>
#include <QHash>
#include <QKeyEvent>
#include <QPainter>
#include <QPointer>
#include <QProxyStyle>
#include <QStyleOptionButton>
#include <QStylePainter>

#include <cmath>

namespace ax {
namespace {

// Rounds to the nearest pixel. Place and the getters must share this rounding, or the getters
// would take a widget that never moved for one that did.
int ToPixels(double twips)
{
    return static_cast<int>(std::lround(TwipsToPixels(twips)));
}

// The style of a password box: each character shows as the box's PasswordChar, at once.
class PasswordStyle : public QProxyStyle {
public:
    // The owner becomes the parent and deletes the style, since QWidget::setStyle does not take
    // ownership.
    PasswordStyle(QChar shown, QObject* owner) : m_shown(shown) { setParent(owner); }
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* data) const override
    {
        if (hint == SH_LineEdit_PasswordCharacter)
            return m_shown.unicode();
        if (hint == SH_LineEdit_PasswordMaskDelay)
            return 0;
        return QProxyStyle::styleHint(hint, option, widget, data);
    }

private:
    QChar m_shown;
};

// One style for the password boxes of each character, owned by the application
// (a style of its own for each box would build a base style for each).
QStyle* PasswordStyleFor(QChar shown)
{
    // The map outlives the application that owns the styles. QPointer turns null when a style is
    // deleted, so a later call builds a new one; a character not yet in the map starts as null
    // too.
    static QHash<QChar, QPointer<QStyle>> styles;
    QPointer<QStyle>& style = styles[shown];
    if (!style)
        style = new PasswordStyle(shown, QCoreApplication::instance());
    return style;
}

} // namespace

void StdControl::SetName(const QString& name, int index)
{
    // Joined, not formatted: arg() scans for markers and goes through the locale.
    m_self.setObjectName(index < 0 ? name : name + u'(' + QString::number(index) + u')');
}

// The numbers set are kept while the widget stands where they put it.
void StdControl::Place()
{
    m_self.setGeometry(ToPixels(m_left), ToPixels(m_top), ToPixels(m_width), ToPixels(m_height));
    m_placed = true;
}

// At 15 twips a pixel, SetLeft(100) puts the widget at x = 7, and this returns 100 rather than 105
// while x stays 7. Once something else moves the widget to x = 8, the answer is 120. Each getter
// tests only its own coordinate.
double StdControl::Left() const
{
    return m_placed && m_self.x() == ToPixels(m_left) ? m_left : PixelsToTwips(m_self.x());
}

double StdControl::Top() const
{
    return m_placed && m_self.y() == ToPixels(m_top) ? m_top : PixelsToTwips(m_self.y());
}

double StdControl::Width() const
{
    return m_placed && m_self.width() == ToPixels(m_width) ? m_width : PixelsToTwips(m_self.width());
}

double StdControl::Height() const
{
    return m_placed && m_self.height() == ToPixels(m_height) ? m_height : PixelsToTwips(m_self.height());
}

// The other three values come from the getters, not the fields, so a widget that Qt has moved or
// resized meanwhile is not pulled back.
void StdControl::SetLeft(double twips)
{
    Move(twips, Top(), Width(), Height());
}

void StdControl::SetTop(double twips)
{
    Move(Left(), twips, Width(), Height());
}

void StdControl::SetWidth(double twips)
{
    // Written as a negation so that NaN, which fails every comparison, is refused along with
    // negative numbers; zero passes.
    if (!(twips >= 0))
        throw RuntimeError(errInvalidPropertyValue);
    Move(Left(), Top(), twips, Height());
}

void StdControl::SetHeight(double twips)
{
    if (!(twips >= 0))
        throw RuntimeError(errInvalidPropertyValue);
    Move(Left(), Top(), Width(), twips);
}

void StdControl::Move(double left, double top, double width, double height)
{
    m_left = left;
    m_top = top;
    m_width = width;
    m_height = height;
    Place();
}

void StdControl::CopySettingsFrom(const StdControl& from)
{
    Move(from.Left(), from.Top(), from.Width(), from.Height());
    SetEnabled(from.Enabled());
    SetToolTipText(from.ToolTipText());
    SetTag(from.Tag());
    m_self.setFont(from.m_self.font());
}

TextBox::TextBox(QWidget* parent) : SecretLineEdit(parent, false), StdControl(static_cast<QLineEdit&>(*this))
{
    connect(this, &QLineEdit::textChanged, this, [this] { emit Change(); });
}

void TextBox::SetMaxLength(int length)
{
    // Zero or less means no limit of the caller's own: the field keeps the number given, the
    // widget gets QLineEdit's default of 32767.
    m_maxLength = length;
    setMaxLength(length > 0 ? length : 32767);
}

void TextBox::SetPasswordChar(const QString& c)
{
    m_passwordChar = c.left(1);
    if (!m_passwordChar.isEmpty()) {
        m_passwordStyle = PasswordStyleFor(m_passwordChar[0]);
        setStyle(m_passwordStyle);
    }
    setEchoMode(m_passwordChar.isEmpty() ? QLineEdit::Normal : QLineEdit::Password);
    SetSecret(!m_passwordChar.isEmpty());
}

// Works out a character code for the key, offers it to KeyPress by reference and acts on what
// comes back: 0 drops the key, the same code passes the event on, another code goes out as a new
// key event. Typing a (97) with a handler that writes 65 enters A. Keys without a code, such as
// the arrows, stay at -1 and skip KeyPress.
void TextBox::keyPressEvent(QKeyEvent* event)
{
    QString text = event->text();
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    std::int16_t code = -1;
    if (modifiers & Qt::ControlModifier && !(modifiers & Qt::AltModifier)) {
        // The editing keys the run time hands to KeyPress as control codes.
        switch (event->key()) {
        case Qt::Key_C: code = 3; break;
        case Qt::Key_V: code = 22; break;
        case Qt::Key_X: code = 24; break;
        default: break;
        }
    } else if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        code = 13;
    } else if (event->key() == Qt::Key_Backspace) {
        code = 8;
    } else if (text.size() == 1 && !(modifiers & (Qt::ControlModifier | Qt::AltModifier)) &&
               text[0].unicode() >= 32) {
        code = static_cast<std::int16_t>(text[0].unicode());
    }
    if (code < 0) {
        SecretLineEdit::keyPressEvent(event);
        return;
    }
    std::int16_t keyAscii = code;
    emit KeyPress(keyAscii);
    if (keyAscii == 0)
        return;
    // The original event keeps its key and modifiers, which the line edit needs to recognise
    // Ctrl+C, Ctrl+V and Ctrl+X.
    if (keyAscii == code) {
        SecretLineEdit::keyPressEvent(event);
        return;
    }
    // The line edit inserts printable text but deletes by key, so code 8 has to travel as
    // Key_Backspace. Modifiers are dropped, or a character replacing Ctrl+V would still look like
    // a shortcut.
    QKeyEvent replaced(event->type(), keyAscii == 8 ? Qt::Key_Backspace : Qt::Key_unknown, Qt::NoModifier,
                       QString(QChar(static_cast<char16_t>(keyAscii))));
    SecretLineEdit::keyPressEvent(&replaced);
}

// QWidget::event moves the focus on Tab before keyPressEvent would see the key, so it is caught
// here. Only 0 has an effect; with any other value Tab still moves the focus.
bool TextBox::event(QEvent* event)
{
    // Tab reaches KeyPress as 9 before it moves the focus; dropped, it stays.
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Tab && !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier |
                                                                 Qt::ShiftModifier))) {
            std::int16_t keyAscii = 9;
            emit KeyPress(keyAscii);
            if (keyAscii == 0) {
                event->accept();
                return true;
            }
        }
    }
    return SecretLineEdit::event(event);
}

void TextBox::focusOutEvent(QFocusEvent* event)
{
    QLineEdit::focusOutEvent(event);
    // Switching windows or opening a popup, such as the context menu, takes the focus only for a
    // while and does not count as leaving the box.
    if (event->reason() != Qt::ActiveWindowFocusReason && event->reason() != Qt::PopupFocusReason)
        emit LostFocus();
}

CheckBox::CheckBox(QWidget* parent) : QCheckBox(parent), StdControl(static_cast<QCheckBox&>(*this))
{
    // stateChanged also fires when SetValue changes the state, so a change by code raises Click
    // too.
    connect(this, &QCheckBox::stateChanged, this, [this] { emit Click(); });
}

std::int16_t CheckBox::Value() const
{
    Qt::CheckState state = checkState();
    return state == Qt::Checked ? 1 : state == Qt::PartiallyChecked ? 2 : 0;
}

void CheckBox::SetValue(std::int16_t value)
{
    if (value < 0 || value > 2)
        throw RuntimeError(errInvalidPropertyValue);
    setTristate(value == 2 || isTristate());
    setCheckState(value == 1 ? Qt::Checked : value == 2 ? Qt::PartiallyChecked : Qt::Unchecked);
}

// Replaces Qt's cycle, which in a tristate box passes through the partial state. A click turns 0
// or 2 into 1, and 1 into 0.
void CheckBox::nextCheckState()
{
    setCheckState(checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
}

OptionButton::OptionButton(QWidget* parent) : QRadioButton(parent), StdControl(static_cast<QRadioButton&>(*this))
{
    // toggled also fires on the button that goes off when another is chosen; only the one going on
    // raises Click.
    connect(this, &QRadioButton::toggled, this, [this](bool on) {
        if (on)
            emit Click();
    });
}

CommandButton::CommandButton(QWidget* parent) : QPushButton(parent), StdControl(static_cast<QPushButton&>(*this))
{
    connect(this, &QPushButton::clicked, this, [this] { emit Click(); });
}

namespace {

// Paints a check box or option button whose caption is wider than the room
// beside its indicator: the indicator, then the caption wrapped between words
// and centred on the height. False when the caption fits as Qt draws it.
bool PaintWrapped(QAbstractButton& button, QStyleOptionButton& option, QStyle::ControlElement element,
                  QStyle::SubElement contents)
{
    const QRect room = button.style()->subElementRect(contents, &option, &button);
    const int flags = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextShowMnemonic;
    // Measured without word wrap, so this is the width before wrapping: a caption of 120 pixels in
    // 80 of room wraps, one of exactly 80 does not.
    if (option.text.isEmpty() || !option.icon.isNull() ||
        button.fontMetrics().boundingRect(room, flags, option.text).width() <= room.width())
        return false;
    // Created only once wrapping is certain: after a false return Qt's paintEvent opens its own
    // painter, and a widget can have only one active at a time.
    QStylePainter painter(&button);
    const QString caption = option.text;
    option.text.clear();
    painter.drawControl(element, option);
    button.style()->drawItemText(&painter, room, flags | Qt::TextWordWrap, option.palette, button.isEnabled(),
                                 caption, QPalette::WindowText);
    return true;
}

} // namespace

void CheckBox::paintEvent(QPaintEvent* event)
{
    QStyleOptionButton option;
    initStyleOption(&option);
    if (!PaintWrapped(*this, option, QStyle::CE_CheckBox, QStyle::SE_CheckBoxContents))
        QCheckBox::paintEvent(event);
}

void OptionButton::paintEvent(QPaintEvent* event)
{
    QStyleOptionButton option;
    initStyleOption(&option);
    if (!PaintWrapped(*this, option, QStyle::CE_RadioButton, QStyle::SE_RadioButtonContents))
        QRadioButton::paintEvent(event);
}

void CommandButton::paintEvent(QPaintEvent* event)
{
    QStyleOptionButton option;
    initStyleOption(&option);
    const QRect room = style()->subElementRect(QStyle::SE_PushButtonContents, &option, this);
    const int flags = Qt::AlignCenter | Qt::TextShowMnemonic;
    if (option.text.isEmpty() || !option.icon.isNull() ||
        fontMetrics().boundingRect(room, flags, option.text).width() <= room.width()) {
        QPushButton::paintEvent(event);
        return;
    }
    QStylePainter painter(this);
    const QString caption = option.text;
    option.text.clear();
    painter.drawControl(QStyle::CE_PushButton, option);
    painter.setFont(font());
    style()->drawItemText(&painter, room, flags | Qt::TextWordWrap, option.palette, isEnabled(), caption,
                          QPalette::ButtonText);
}

Label::Label(QWidget* parent) : QLabel(parent), StdControl(static_cast<QLabel&>(*this))
{
    setWordWrap(true);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

void Label::SetCaption(const QString& caption)
{
    setText(caption);
    if (m_autoSize)
        FitText();
}

void Label::SetAlignment(std::int16_t alignment)
{
    if (alignment < vbLeftJustify || alignment > vbCenter)
        throw RuntimeError(errInvalidPropertyValue);
    m_alignment = alignment;
    const Qt::Alignment horizontal = alignment == vbRightJustify ? Qt::AlignRight
                                     : alignment == vbCenter     ? Qt::AlignHCenter
                                                                 : Qt::AlignLeft;
    setAlignment(horizontal | Qt::AlignTop);
}

// While the text sets the size, wrapping is off, as it would depend on the width being worked out.
// Turning the automatic size off keeps the last fitted size.
void Label::SetAutoSize(bool autoSize)
{
    m_autoSize = autoSize;
    setWordWrap(!autoSize);
    if (autoSize)
        FitText();
}

void Label::SetBackStyle(std::int16_t style)
{
    if (style != vbTransparent && style != vbOpaque)
        throw RuntimeError(errInvalidPropertyValue);
    m_backStyle = style;
    setAutoFillBackground(style == vbOpaque);
}

void Label::SetForeColor(std::uint32_t colour)
{
    // Resolved before the field is set, so an error raised here would leave the old colour in
    // place.
    const QColor resolved = ColourOf(colour);
    m_foreColor = colour;
    QPalette palette = this->palette();
    palette.setColor(QPalette::WindowText, resolved);
    setPalette(palette);
}

void Label::SetFont(const QFont& font)
{
    setFont(font);
    if (m_autoSize)
        FitText();
}

// The text's width and height at the label's font, in whole pixels.
void Label::FitText()
{
    const QFontMetrics metrics(font());
    // Width is that of the widest line, height the line count times the font height: three lines
    // of 15 pixels give 45. An empty text still splits into one empty line, so the label becomes 0
    // wide and one line high.
    const QStringList lines = text().split(u'\n');
    int width = 0;
    for (const QString& line : lines)
        width = std::max(width, metrics.horizontalAdvance(line));
    const int height = metrics.height() * static_cast<int>(lines.size());
    Move(Left(), Top(), PixelsToTwips(width), PixelsToTwips(height));
}

void Label::CopySettingsFrom(const Label& from)
{
    StdControl::CopySettingsFrom(from);
    SetAlignment(from.m_alignment);
    SetBackStyle(from.m_backStyle);
    SetForeColor(from.m_foreColor);
    // Set directly, not through SetAutoSize, which would fit the label to its old text. The size
    // has already come over with the base settings.
    m_autoSize = from.m_autoSize;
    setWordWrap(from.wordWrap());
    setText(from.text());
}

Frame::Frame(QWidget* parent) : QGroupBox(parent), StdControl(static_cast<QGroupBox&>(*this)) {}

ListBox::ListBox(QWidget* parent) : QListWidget(parent), StdControl(static_cast<QListWidget&>(*this))
{
    // Row -1 means that no row is current and raises no Click. A row newly chosen through
    // SetListIndex does raise it.
    connect(this, &QListWidget::currentRowChanged, this, [this](int row) {
        if (row >= 0)
            emit Click();
    });
}

void ListBox::AddItem(const QString& item, int index)
{
    if (index < -1 || index > count())
        throw RuntimeError(errInvalidCall);
    insertItem(index < 0 ? count() : index, item);
}

void ListBox::RemoveItem(int index)
{
    if (index < 0 || index >= count())
        throw RuntimeError(errInvalidCall);
    // takeItem hands the entry over to the caller, so it has to be deleted here.
    delete takeItem(index);
}

// Unlike in RemoveItem, an index outside the list is no error and gives an empty string.
QString ListBox::List(int index) const
{
    const QListWidgetItem* entry = index >= 0 ? item(index) : nullptr;
    return entry ? entry->text() : QString();
}

void ListBox::SetListIndex(int index)
{
    if (index < -1 || index >= count())
        throw RuntimeError(errInvalidPropertyValue);
    setCurrentRow(index);
}

ComboBox::ComboBox(QWidget* parent) : QComboBox(parent), StdControl(static_cast<QComboBox&>(*this))
{
    setEditable(true);
    setInsertPolicy(QComboBox::NoInsert);
}

void ComboBox::AddItem(const QString& item, int index)
{
    if (index < -1 || index > count())
        throw RuntimeError(errInvalidCall);
    insertItem(index < 0 ? count() : index, item);
}

void ComboBox::SetListIndex(int index)
{
    if (index < -1 || index >= count())
        throw RuntimeError(errInvalidPropertyValue);
    setCurrentIndex(index);
}

Shape::Shape(QWidget* parent) : QWidget(parent), StdControl(static_cast<QWidget&>(*this))
{
    QWidget::setVisible(false);
}

// While the shape is not drawn only the wish is stored; SetDrawn applies it later, as the widget
// shows only when both flags are set.
void Shape::SetVisible(bool visible)
{
    m_visible = visible;
    if (m_drawn)
        QWidget::setVisible(visible);
}

void Shape::SetDrawn(bool drawn)
{
    m_drawn = drawn;
    QWidget::setVisible(drawn && m_visible);
}

void Shape::SetFillColor(std::uint32_t colour)
{
    m_fillColor = colour;
    update();
}

void Shape::SetFillStyle(std::int16_t style)
{
    if (style != vbFSSolid && style != vbFSTransparent)
        throw RuntimeError(errInvalidPropertyValue);
    m_fillStyle = style;
    update();
}

void Shape::SetBorderColor(std::uint32_t colour)
{
    m_borderColor = colour;
    update();
}

void Shape::SetBorderStyle(std::int16_t style)
{
    if (style != vbTransparentBorder && style != vbBSSolid)
        throw RuntimeError(errInvalidPropertyValue);
    m_borderStyle = style;
    update();
}

void Shape::CopySettingsFrom(const Shape& from)
{
    StdControl::CopySettingsFrom(from);
    m_fillColor = from.m_fillColor;
    m_fillStyle = from.m_fillStyle;
    m_borderColor = from.m_borderColor;
    m_borderStyle = from.m_borderStyle;
    m_drawn = from.m_drawn;
    update();
}

void Shape::paintEvent(QPaintEvent*)
{
    if (!m_drawn)
        return;
    QPainter painter(this);
    if (m_fillStyle == vbFSSolid)
        painter.fillRect(rect(), ColourOf(m_fillColor));
    if (m_borderStyle == vbBSSolid) {
        painter.setPen(ColourOf(m_borderColor));
        painter.setBrush(Qt::NoBrush);
        // A one-pixel pen draws its right and bottom lines at x + width and y + height. For a 60 x
        // 40 shape the rectangle is therefore 59 x 39, which keeps those lines on column 59 and
        // row 39.
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }
}

} // namespace ax
