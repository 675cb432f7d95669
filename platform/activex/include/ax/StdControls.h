// The standard controls of the run time's forms over Qt widgets: text box,
// check box, option button, command button, label, frame, list box, combo box
// and shape.
//
// Every one has the properties that the run time gives all controls of a form
// (StdControl): Visible and Enabled as the control's own flags (a hidden or
// disabled container does not change them), ToolTipText, Tag, and its place
// in twips within its container. Events are Qt signals, arguments by reference.
// A control array is a std::vector of pointers; Name() gives "name(i)".
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>

#include <cstdint>

namespace ax {

class StdControl {
public:
    explicit StdControl(QWidget& self) : m_self(self) {}
    virtual ~StdControl() = default;

    // The object name, "name" or "name(i)" for an element of a control array.
    QString Name() const { return m_self.objectName(); }
    void SetName(const QString& name, int index = -1);

    virtual bool Visible() const { return !m_self.isHidden(); }
    virtual void SetVisible(bool visible) { m_self.setVisible(visible); }
    bool Enabled() const { return !m_self.testAttribute(Qt::WA_ForceDisabled); }
    void SetEnabled(bool enabled) { m_self.setEnabled(enabled); }
    QString ToolTipText() const { return m_self.toolTip(); }
    void SetToolTipText(const QString& text) { m_self.setToolTip(text); }
    QString Tag() const { return m_tag; }
    void SetTag(const QString& tag) { m_tag = tag; }

    // The place within the container, in twips.
    double Left() const;
    double Top() const;
    double Width() const;
    double Height() const;
    void SetLeft(double twips);
    void SetTop(double twips);
    void Move(double left, double top, double width, double height);

    QWidget& Widget() const { return m_self; }

private:
    QWidget& m_self;
    QString m_tag;
};

class TextBox : public QLineEdit, public StdControl {
    Q_OBJECT
public:
    explicit TextBox(QWidget* parent = nullptr);

    QString Text() const { return text(); }
    void SetText(const QString& value) { setText(value); }
    // 0: no limit.
    int MaxLength() const { return m_maxLength; }
    void SetMaxLength(int length);
    // "" shows the text, any other character hides it.
    QString PasswordChar() const { return m_passwordChar; }
    void SetPasswordChar(const QString& c);
    bool Locked() const { return isReadOnly(); }
    void SetLocked(bool locked) { setReadOnly(locked); }

signals:
    // Every change of the text, by the user or by code.
    void Change();
    // A typed character (its code, 8 backspace, 13 Enter); 0 drops it, another code replaces it.
    void KeyPress(std::int16_t& KeyAscii);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    int m_maxLength = 0;
    QString m_passwordChar;
};

class CheckBox : public QCheckBox, public StdControl {
    Q_OBJECT
public:
    explicit CheckBox(QWidget* parent = nullptr);
    QString Caption() const { return text(); }
    void SetCaption(const QString& caption) { setText(caption); }
    // 0 unchecked, 1 checked, 2 grayed; any other value is error 380.
    std::int16_t Value() const;
    void SetValue(std::int16_t value);
signals:
    // Every change of the value, by the user or by code.
    void Click();

protected:
    // A click checks an unchecked or grayed box and clears a checked one:
    // only code makes it grayed.
    void nextCheckState() override;
};

class OptionButton : public QRadioButton, public StdControl {
    Q_OBJECT
public:
    explicit OptionButton(QWidget* parent = nullptr);
    QString Caption() const { return text(); }
    void SetCaption(const QString& caption) { setText(caption); }
    bool Value() const { return isChecked(); }
    void SetValue(bool value) { setChecked(value); }
signals:
    // The button became selected, by the user or by code.
    void Click();
};

class CommandButton : public QPushButton, public StdControl {
    Q_OBJECT
public:
    explicit CommandButton(QWidget* parent = nullptr);
    QString Caption() const { return text(); }
    void SetCaption(const QString& caption) { setText(caption); }
signals:
    void Click();
};

class Label : public QLabel, public StdControl {
    Q_OBJECT
public:
    explicit Label(QWidget* parent = nullptr);
    QString Caption() const { return text(); }
    void SetCaption(const QString& caption) { setText(caption); }
};

// Its children are placed in twips from its own top left corner.
class Frame : public QGroupBox, public StdControl {
    Q_OBJECT
public:
    explicit Frame(QWidget* parent = nullptr);
    QString Caption() const { return title(); }
    void SetCaption(const QString& caption) { setTitle(caption); }
};

class ListBox : public QListWidget, public StdControl {
    Q_OBJECT
public:
    explicit ListBox(QWidget* parent = nullptr);
    // At index (the end when -1); error 5 for an index beyond the count.
    void AddItem(const QString& item, int index = -1);
    // Error 5 for an index outside the list.
    void RemoveItem(int index);
    QString List(int index) const;
    int ListCount() const { return count(); }
    // -1: no selection; error 380 outside -1 to count - 1.
    int ListIndex() const { return currentRow(); }
    void SetListIndex(int index);
    void Clear() { clear(); }
signals:
    void Click();
};

// An editable combo box; its window handle is gdi::HwndOf of the widget.
class ComboBox : public QComboBox, public StdControl {
    Q_OBJECT
public:
    explicit ComboBox(QWidget* parent = nullptr);
    QString Text() const { return currentText(); }
    void SetText(const QString& value) { setEditText(value); }
    void AddItem(const QString& item, int index = -1);
    int ListCount() const { return count(); }
    int ListIndex() const { return currentIndex(); }
    void SetListIndex(int index);
    void Clear() { clear(); }
};

// Never drawn: it keeps its place, its Tag and its Visible flag.
class Shape : public QWidget, public StdControl {
    Q_OBJECT
public:
    explicit Shape(QWidget* parent = nullptr);
    bool Visible() const override { return m_visible; }
    void SetVisible(bool visible) override { m_visible = visible; }
private:
    bool m_visible = true;
};

} // namespace ax
