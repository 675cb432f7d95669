#include "ax/StdControls.h"

#include "ax/Convert.h"
#include "ax/Error.h"

#include <QKeyEvent>

#include <cmath>

namespace ax {
namespace {

int ToPixels(double twips)
{
    return static_cast<int>(std::lround(TwipsToPixels(twips)));
}

} // namespace

void StdControl::SetName(const QString& name, int index)
{
    m_self.setObjectName(index < 0 ? name : QString("%1(%2)").arg(name).arg(index));
}

double StdControl::Left() const { return PixelsToTwips(m_self.x()); }
double StdControl::Top() const { return PixelsToTwips(m_self.y()); }
double StdControl::Width() const { return PixelsToTwips(m_self.width()); }
double StdControl::Height() const { return PixelsToTwips(m_self.height()); }

void StdControl::SetLeft(double twips)
{
    m_self.move(ToPixels(twips), m_self.y());
}

void StdControl::SetTop(double twips)
{
    m_self.move(m_self.x(), ToPixels(twips));
}

void StdControl::Move(double left, double top, double width, double height)
{
    m_self.setGeometry(ToPixels(left), ToPixels(top), ToPixels(width), ToPixels(height));
}

TextBox::TextBox(QWidget* parent) : QLineEdit(parent), StdControl(static_cast<QLineEdit&>(*this))
{
    connect(this, &QLineEdit::textChanged, this, [this] { emit Change(); });
}

void TextBox::SetMaxLength(int length)
{
    m_maxLength = length;
    setMaxLength(length > 0 ? length : 32767);
}

void TextBox::SetPasswordChar(const QString& c)
{
    m_passwordChar = c.left(1);
    setEchoMode(m_passwordChar.isEmpty() ? QLineEdit::Normal : QLineEdit::Password);
}

void TextBox::keyPressEvent(QKeyEvent* event)
{
    QString text = event->text();
    bool typed = text.size() == 1 && !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier)) &&
                 (text[0].unicode() >= 32 || text[0] == '\b' || text[0] == '\r');
    if (!typed) {
        QLineEdit::keyPressEvent(event);
        return;
    }
    auto code = static_cast<std::int16_t>(text[0].unicode());
    std::int16_t keyAscii = code;
    emit KeyPress(keyAscii);
    if (keyAscii == 0)
        return;
    if (keyAscii == code) {
        QLineEdit::keyPressEvent(event);
        return;
    }
    QKeyEvent replaced(event->type(), keyAscii == 8 ? Qt::Key_Backspace : Qt::Key_unknown, event->modifiers(),
                       QString(QChar(static_cast<char16_t>(keyAscii))));
    QLineEdit::keyPressEvent(&replaced);
}

CheckBox::CheckBox(QWidget* parent) : QCheckBox(parent), StdControl(static_cast<QCheckBox&>(*this))
{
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
        throw RuntimeError(errInvalidPropertyValue, "", "Invalid property value");
    setTristate(value == 2 || isTristate());
    setCheckState(value == 1 ? Qt::Checked : value == 2 ? Qt::PartiallyChecked : Qt::Unchecked);
}

void CheckBox::nextCheckState()
{
    setCheckState(checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
}

OptionButton::OptionButton(QWidget* parent) : QRadioButton(parent), StdControl(static_cast<QRadioButton&>(*this))
{
    connect(this, &QRadioButton::toggled, this, [this](bool on) {
        if (on)
            emit Click();
    });
}

CommandButton::CommandButton(QWidget* parent) : QPushButton(parent), StdControl(static_cast<QPushButton&>(*this))
{
    connect(this, &QPushButton::clicked, this, [this] { emit Click(); });
}

Label::Label(QWidget* parent) : QLabel(parent), StdControl(static_cast<QLabel&>(*this))
{
    setWordWrap(true);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

Frame::Frame(QWidget* parent) : QGroupBox(parent), StdControl(static_cast<QGroupBox&>(*this)) {}

ListBox::ListBox(QWidget* parent) : QListWidget(parent), StdControl(static_cast<QListWidget&>(*this))
{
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
    delete takeItem(index);
}

QString ListBox::List(int index) const
{
    const QListWidgetItem* entry = index >= 0 ? item(index) : nullptr;
    return entry ? entry->text() : QString();
}

void ListBox::SetListIndex(int index)
{
    if (index < -1 || index >= count())
        throw RuntimeError(errInvalidPropertyValue, "", "Invalid property value");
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
        throw RuntimeError(errInvalidPropertyValue, "", "Invalid property value");
    setCurrentIndex(index);
}

Shape::Shape(QWidget* parent) : QWidget(parent), StdControl(static_cast<QWidget&>(*this))
{
    QWidget::setVisible(false);
}

} // namespace ax
