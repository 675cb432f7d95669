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

#include "qtapp/Secret.h"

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

    // The place within the container, in twips: the values set are kept as
    // numbers and shown at the nearest pixel (a widget moved by other means
    // reads back its pixels in twips).
    double Left() const;
    double Top() const;
    double Width() const;
    double Height() const;
    void SetLeft(double twips);
    void SetTop(double twips);
    // A negative size is error 380.
    void SetWidth(double twips);
    void SetHeight(double twips);
    void Move(double left, double top, double width, double height);

    QWidget& Widget() const { return m_self; }

    // What an element of a control array takes from its template when it is
    // created: place, size, Enabled, ToolTipText, Tag and font.
    void CopySettingsFrom(const StdControl& from);

private:
    void Place();

    QWidget& m_self;
    QString m_tag;
    double m_left = 0, m_top = 0, m_width = 0, m_height = 0;
    bool m_placed = false; // the four numbers were set through this class
};

// With a PasswordChar the text is secret: it lives in a wiping buffer
// (Secret()), the line edit holds only masks (qtapp::SecretLineEdit).
class TextBox : public qtapp::SecretLineEdit, public StdControl {
    Q_OBJECT
public:
    explicit TextBox(QWidget* parent = nullptr);

    // Text() and SetText() are SecretLineEdit's: a copy of a secret text is
    // the caller's to wipe (qtapp::Wipe); text() gives the masks.
    // 0: no limit.
    int MaxLength() const { return m_maxLength; }
    void SetMaxLength(int length);
    // "" shows the text; any other character is shown in place of each character of it.
    QString PasswordChar() const { return m_passwordChar; }
    void SetPasswordChar(const QString& c);
    bool Locked() const { return isReadOnly(); }
    void SetLocked(bool locked) { setReadOnly(locked); }

signals:
    // Every change of the text, by the user or by code.
    void Change();
    // A typed character (its code, 8 backspace, 13 Enter); 0 drops it, another code replaces it.
    // Also 9 for Tab (the focus moves on unless it is dropped) and 3, 22 and 24
    // for Ctrl+C, Ctrl+V and Ctrl+X (copy, paste and cut unless dropped).
    void KeyPress(std::int16_t& KeyAscii);
    // The focus went to another control of the same window (not when the
    // window itself loses the activation or a popup menu opens).
    void LostFocus();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool event(QEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    int m_maxLength = 0;
    QString m_passwordChar;
    QStyle* m_passwordStyle = nullptr; // shows PasswordChar (shared by the boxes of that character)
};

// A caption wider than the room beside the box wraps between words (so does
// an option button's).
class CheckBox : public QCheckBox, public StdControl {
    Q_OBJECT
    Q_PROPERTY(bool wordWrap READ WordWrap)
public:
    bool WordWrap() const { return true; }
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
    void paintEvent(QPaintEvent* event) override;
};

class OptionButton : public QRadioButton, public StdControl {
    Q_OBJECT
    Q_PROPERTY(bool wordWrap READ WordWrap)
public:
    bool WordWrap() const { return true; }
    explicit OptionButton(QWidget* parent = nullptr);
    QString Caption() const { return text(); }
    void SetCaption(const QString& caption) { setText(caption); }
    bool Value() const { return isChecked(); }
    void SetValue(bool value) { setChecked(value); }
signals:
    // The button became selected, by the user or by code.
    void Click();

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A caption wider than the button wraps between words onto the lines its
// height holds.
class CommandButton : public QPushButton, public StdControl {
    Q_OBJECT
    Q_PROPERTY(bool wordWrap READ WordWrap)
public:
    explicit CommandButton(QWidget* parent = nullptr);
    QString Caption() const { return text(); }
    void SetCaption(const QString& caption) { setText(caption); }
    bool WordWrap() const { return true; }
signals:
    void Click();

protected:
    void paintEvent(QPaintEvent* event) override;
};

class Label : public QLabel, public StdControl {
    Q_OBJECT
public:
    enum AlignmentConstants : std::int16_t { vbLeftJustify = 0, vbRightJustify = 1, vbCenter = 2 };
    enum BackStyleConstants : std::int16_t { vbTransparent = 0, vbOpaque = 1 };

    explicit Label(QWidget* parent = nullptr);
    QString Caption() const { return text(); }
    // With AutoSize on, the label takes the size of its text (left and top stay).
    void SetCaption(const QString& caption);
    std::int16_t Alignment() const { return m_alignment; }
    void SetAlignment(std::int16_t alignment);
    // Turning it on sizes the label to its text at once; turning it off keeps the size.
    bool AutoSize() const { return m_autoSize; }
    void SetAutoSize(bool autoSize);
    // Transparent shows what lies under the label; set opaque, the label fills
    // its box with its window colour (a new label draws no background).
    std::int16_t BackStyle() const { return m_backStyle; }
    void SetBackStyle(std::int16_t style);
    // OLE colours.
    std::uint32_t ForeColor() const { return m_foreColor; }
    void SetForeColor(std::uint32_t colour);
    void SetFont(const QFont& font);
    // Caption, Alignment, AutoSize, BackStyle and ForeColor besides the common settings.
    void CopySettingsFrom(const Label& from);

private:
    void FitText();

    std::int16_t m_alignment = vbLeftJustify;
    bool m_autoSize = false;
    std::int16_t m_backStyle = vbOpaque;
    std::uint32_t m_foreColor = 0x80000012;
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

// By default never drawn: it keeps its place, its Tag and its Visible flag.
// A drawn shape (SetDrawn(true)) is a rectangle that shows while Visible,
// filled with FillColor under FillStyle solid and outlined in BorderColor
// under BorderStyle solid.
class Shape : public QWidget, public StdControl {
    Q_OBJECT
public:
    enum FillStyleConstants : std::int16_t { vbFSSolid = 0, vbFSTransparent = 1 };
    enum BorderStyleConstants : std::int16_t { vbTransparentBorder = 0, vbBSSolid = 1 };

    explicit Shape(QWidget* parent = nullptr);
    bool Visible() const override { return m_visible; }
    void SetVisible(bool visible) override;
    bool Drawn() const { return m_drawn; }
    void SetDrawn(bool drawn);
    // OLE colours.
    std::uint32_t FillColor() const { return m_fillColor; }
    void SetFillColor(std::uint32_t colour);
    std::int16_t FillStyle() const { return m_fillStyle; }
    void SetFillStyle(std::int16_t style);
    std::uint32_t BorderColor() const { return m_borderColor; }
    void SetBorderColor(std::uint32_t colour);
    std::int16_t BorderStyle() const { return m_borderStyle; }
    void SetBorderStyle(std::int16_t style);
    // Drawn, the colours and styles besides the common settings.
    void CopySettingsFrom(const Shape& from);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_visible = true;
    bool m_drawn = false;
    std::uint32_t m_fillColor = 0;
    std::int16_t m_fillStyle = vbFSTransparent;
    std::uint32_t m_borderColor = 0x80000008;
    std::int16_t m_borderStyle = vbBSSolid;
};

} // namespace ax
