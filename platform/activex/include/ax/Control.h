// The host object of an ActiveX control ("UserControl"), as a QWidget.
//
// A control derives from Control, declares its properties as Q_PROPERTYs, its
// methods as public slots and its events as signals (arguments by reference),
// and lists all three in its dispatch table. Control supplies what the run
// time gives every control: the persistent image and its device context, the
// host's colours, font, mouse pointer and access keys, the property-changed
// notification, the ambient properties and the extender of its site, and the
// container's notifications as virtual functions, each run under the error
// trap.
#pragma once

#include "ax/Dispatch.h"
#include "errortrap/ErrorTrap.h"
#include "gdi/window.h"
#include "ole/ole.h"

#include <QWidget>

#include <memory>
#include <vector>

class QShortcut;

namespace ax {

class PropertyBag;
class Site;

// Ambient properties: what the container tells its controls about itself.
struct Ambient {
    ole::FontPtr font;
    bool displayAsDefault = false;
};

class Control : public QWidget {
    Q_OBJECT

public:
    explicit Control(const char* className, QWidget* parent = nullptr);
    ~Control() override;

    virtual DispTable Dispids() const = 0;
    const char* ClassName() const { return m_className; }

    // The container's life-cycle calls: a new instance, a loaded one, a save.
    virtual void InitProperties() {}
    virtual void ReadProperties(const PropertyBag&) {}
    virtual void WriteProperties(PropertyBag&) const {}

    // The site that the container gave the control, or null.
    Site* ControlSite() const { return m_site; }
    void SetSite(Site* site) { m_site = site; }
    // The container's ambient properties; error 398 without a site.
    const Ambient& Ambients() const;

    // Host object state.
    ole::OLE_COLOR HostBackColor() const { return m_backColor; }
    void SetHostBackColor(ole::OLE_COLOR colour) { m_backColor = colour; }
    ole::OLE_COLOR HostForeColor() const { return m_foreColor; }
    void SetHostForeColor(ole::OLE_COLOR colour) { m_foreColor = colour; }
    ole::OLE_COLOR HostMaskColor() const { return m_maskColor; }
    void SetHostMaskColor(ole::OLE_COLOR colour) { m_maskColor = colour; }
    const ole::FontPtr& HostFont() const { return m_font; }
    void SetHostFont(ole::FontPtr font) { m_font = std::move(font); }
    std::int16_t HostMousePointer() const { return m_mousePointer; }
    void SetHostMousePointer(std::int16_t pointer);
    const ole::PicturePtr& HostMouseIcon() const { return m_mouseIcon; }
    void SetHostMouseIcon(ole::PicturePtr icon);
    QString AccessKeys() const { return m_accessKeys; }
    void SetAccessKeys(const QString& keys);

    // The persistent image: its DC, cleared to the background colour (Cls),
    // shown by Refresh. The DC's font and text colour are the host's at the
    // time of asking.
    gdi::HDC ImageDC();
    QImage& Image();
    void Cls();
    // While one lives, the resizes of the control make its image once, at the
    // size it has when the last hold ends or when the image is first used.
    class ImageHold {
    public:
        explicit ImageHold(Control& control) : m_control(control) { ++m_control.m_imageHolds; }
        ~ImageHold();
        ImageHold(const ImageHold&) = delete;
        ImageHold& operator=(const ImageHold&) = delete;

    private:
        Control& m_control;
    };
    void RefreshImage() { update(); }
    gdi::HWND WindowHandle() { return gdi::HwndOf(this); }
    int ScaleWidth() const { return width(); }
    int ScaleHeight() const { return height(); }

    // The ambient property name changed (the container calls it).
    void NotifyAmbientChanged(const QString& name);
    // The container routes an access key (or the default button's Enter) here.
    void NotifyAccessKey(std::int16_t keyAscii);

    // Key preview: the control's key notifications see every key of its
    // child widgets before they do; a KeyPress answered with 0 drops the key.
    bool KeyPreview() const { return m_keyPreview; }
    void SetKeyPreview(bool preview);

    // The colour a value names, resolved now.
    gdi::COLORREF Translate(ole::OLE_COLOR colour) const;

signals:
    // The saved state is out of date: the property with this bag key changed.
    void propertyChanged(const QString& key);

protected:
    void PropertyChanged(const QString& key) { emit propertyChanged(key); }

    // The container's notifications; mouse buttons 1 left, 2 right, 4 middle;
    // shift 1 Shift, 2 Ctrl, 4 Alt; x, y in pixels.
    virtual void OnResize() {}
    virtual void OnAmbientChanged(const QString&) {}
    virtual void OnAccessKeyPress(std::int16_t) {}
    virtual void OnMouseDown(std::int16_t, std::int16_t, float, float) {}
    virtual void OnMouseMove(std::int16_t, std::int16_t, float, float) {}
    virtual void OnMouseUp(std::int16_t, std::int16_t, float, float) {}
    virtual void OnDblClick() {}
    virtual void OnKeyDown(std::int16_t&, std::int16_t&) {}
    virtual void OnKeyPress(std::int16_t&) {}
    virtual void OnKeyUp(std::int16_t&, std::int16_t&) {}
    virtual void OnEnterFocus() {}
    virtual void OnExitFocus() {}
    virtual void OnLostFocus() {}

    // Runs one notification under the error trap: a run-time error goes to
    // the kit and ends the notification.
    template <class F>
    void Trapped(const char* procedure, F&& body);

    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool Previewed() const;
    void MakePendingImage();
    void ApplyCursor();
    void TrapCurrentError(const char* procedure);

    const char* m_className;
    Site* m_site = nullptr;
    ole::OLE_COLOR m_backColor = 0x8000000F;
    ole::OLE_COLOR m_foreColor = 0x80000012;
    ole::OLE_COLOR m_maskColor = 0x8000000F;
    ole::FontPtr m_font;
    std::int16_t m_mousePointer = 0;
    ole::PicturePtr m_mouseIcon;
    QString m_accessKeys;
    std::vector<QShortcut*> m_shortcuts;
    gdi::HDC m_imageDC = 0;
    gdi::HBITMAP m_imageBitmap = 0;
    gdi::HGDIOBJ m_stockBitmap = 0;
    QSize m_imageSize;
    // A resize asked for a new image of m_imageSize cleared to this colour;
    // it is made when first used, or when the resize and the holds end.
    bool m_imagePending = false;
    gdi::COLORREF m_imageClear = 0;
    int m_imageHolds = 0;
    bool m_keyPreview = false;
};

template <class F>
void Control::Trapped(const char* procedure, F&& body)
{
    try {
        errortrap::Scope scope(std::string(m_className) + "." + procedure);
        body();
    } catch (...) {
        TrapCurrentError(procedure);
    }
}

// Key codes of the container's key notifications (the virtual-key codes).
std::int16_t KeyCodeOf(int qtKey);
// The Shift argument of key and mouse notifications: 1 Shift, 2 Ctrl, 4 Alt.
std::int16_t ShiftCodeOf(Qt::KeyboardModifiers modifiers);

} // namespace ax
