// CoolButton ("vrlCoolButtons.CoolButton"): an owner-drawn push button with a
// caption, a picture, an optional drop-down part and hover tracking, in a
// soft (flat) or a normal (raised) look.
#pragma once

#include "ax/Control.h"
#include "vrlCB/Timer.h"

namespace vrlCB {

// The enumerations of the type library.
struct envHAlign {
    // Both alignment structs have a vbCenter, so each enum sits in a struct of its own. Being
    // unscoped, the constants still convert to the std::int32_t the setters take:
    // SetCaptionHAlign(envHAlign::vbCenter) passes 1.
    enum : std::int32_t { vbLeft = 0, vbCenter = 1, vbRight = 2 };
};
struct envVAlign {
    enum : std::int32_t { vbTop = 0, vbCenter = 1, vbBottom = 2 };
};
struct vbuStyle {
    enum : std::int32_t { vbuSoftButton = 0, vbuNormalButton = 1 };
};

// Colours, font, mouse icon and pointer are read through the Host functions of ax::Control, while
// caption, picture, alignments, offsets and style are fields here. Input comes in through the On
// overrides, and the signals carry events out to the container.
class CoolButton : public ax::Control {
    Q_OBJECT
    Q_PROPERTY(uint BackColor READ BackColor WRITE SetBackColor)
    Q_PROPERTY(uint ForeColor READ ForeColor WRITE SetForeColor)
    Q_PROPERTY(bool DropDown READ DropDown WRITE SetDropDown)
    Q_PROPERTY(bool Enabled READ Enabled WRITE SetEnabled)
    Q_PROPERTY(ole::FontPtr Font READ Font WRITE SetFont)
    Q_PROPERTY(QString Caption READ Caption WRITE SetCaption)
    Q_PROPERTY(int CaptionHAlign READ CaptionHAlign WRITE SetCaptionHAlign)
    Q_PROPERTY(int CaptionVAlign READ CaptionVAlign WRITE SetCaptionVAlign)
    Q_PROPERTY(int hdc READ hdc)
    Q_PROPERTY(int hwnd READ hwnd)
    Q_PROPERTY(uint MaskColor READ MaskColor WRITE SetMaskColor)
    Q_PROPERTY(ole::PicturePtr MouseIcon READ MouseIcon WRITE SetMouseIcon)
    Q_PROPERTY(int MousePointer READ MousePointer WRITE SetMousePointer)
    Q_PROPERTY(ole::PicturePtr Picture READ Picture WRITE SetPicture)
    Q_PROPERTY(int PictureHAlign READ PictureHAlign WRITE SetPictureHAlign)
    Q_PROPERTY(int PictureVAlign READ PictureVAlign WRITE SetPictureVAlign)
    Q_PROPERTY(int style READ ButtonStyle WRITE SetButtonStyle)
    Q_PROPERTY(int TextHOffset READ TextHOffset WRITE SetTextHOffset)
    Q_PROPERTY(int TextVOffset READ TextVOffset WRITE SetTextVOffset)

public:
    static constexpr const char* kProgId = "vrlCoolButtons.CoolButton";

    explicit CoolButton(QWidget* parent = nullptr);
    ~CoolButton() override;

    ax::DispTable Dispids() const override;

    void InitProperties() override;
    void ReadProperties(const ax::PropertyBag& bag) override;
    void WriteProperties(ax::PropertyBag& bag) const override;

    // An OLE_COLOR is not always an RGB value: with the high bit set, as in 0x80000010, it names a
    // system colour. It has to go through OleTranslateColor before GDI can draw with it.
    ole::OLE_COLOR BackColor() const { return HostBackColor(); }
    void SetBackColor(ole::OLE_COLOR colour);
    ole::OLE_COLOR ForeColor() const { return HostForeColor(); }
    void SetForeColor(ole::OLE_COLOR colour);
    bool DropDown() const { return m_DropDown; }
    void SetDropDown(bool dropDown);
    bool Enabled() const;
    void SetEnabled(bool enabled);
    ole::FontPtr Font() const { return HostFont(); }
    void SetFont(ole::FontPtr font);
    QString Caption() const { return m_Caption; }
    void SetCaption(const QString& caption);
    std::int32_t CaptionHAlign() const { return m_CaptionHAlign; }
    void SetCaptionHAlign(std::int32_t align);
    std::int32_t CaptionVAlign() const { return m_CaptionVAlign; }
    void SetCaptionVAlign(std::int32_t align);
    // Neither handle has a setter; both properties are read-only and pass on what the base class
    // supplies, as 32-bit integers.
    std::int32_t hdc() { return ImageDC(); }
    std::int32_t hwnd() { return WindowHandle(); }
    ole::OLE_COLOR MaskColor() const { return HostMaskColor(); }
    void SetMaskColor(ole::OLE_COLOR colour);
    ole::PicturePtr MouseIcon() const { return HostMouseIcon(); }
    void SetMouseIcon(ole::PicturePtr icon);
    std::int32_t MousePointer() const { return HostMousePointer(); }
    void SetMousePointer(std::int32_t pointer);
    ole::PicturePtr Picture() const { return m_Picture; }
    void SetPicture(ole::PicturePtr picture);
    std::int32_t PictureHAlign() const { return m_PictureHAlign; }
    void SetPictureHAlign(std::int32_t align);
    std::int32_t PictureVAlign() const { return m_PictureVAlign; }
    void SetPictureVAlign(std::int32_t align);
    // Published as the property style, with the vbuStyle values.
    std::int32_t ButtonStyle() const { return m_Style; }
    void SetButtonStyle(std::int32_t style);
    std::int32_t TextHOffset() const { return m_TextHOffset; }
    void SetTextHOffset(std::int32_t offset);
    std::int32_t TextVOffset() const { return m_TextVOffset; }
    void SetTextVOffset(std::int32_t offset);

    // Runtime state, for the drawing and the tests.
    struct State {
        bool MainPressed = false;
        bool DropDownPressed = false;
        bool HasFocus = false;
        bool MouseOver = false;
        std::int16_t PressedPart = 0;
    };
    // Gives a reference to the live state, not a snapshot: a caller comparing before and after an
    // event must copy the struct first.
    const State& RuntimeState() const { return m_state; }
    // Tells only whether a timer object is held, not whether it is enabled or running.
    bool HasExitTimer() const { return m_ExitTimer != nullptr; }

public slots:
    void Refresh();

signals:
    void Click();
    void DblClick();
    void DropDownClick();
    void KeyDown(short& KeyCode, short& Shift);
    // The argument is a reference, so a directly connected handler can change it in place, for
    // instance set KeyAscii to 0, and the emitting code sees the new value once the emit returns.
    // OnKeyPress takes its key by reference too, so the change can travel on to its caller.
    void KeyPress(short& KeyAscii);
    void KeyUp(short& KeyCode, short& Shift);
    // The mouse overrides take their arguments by value, unlike the key ones. What a handler
    // writes into x or Button can reach the emitting method but not the caller of that method.
    void MouseDown(short& Button, short& Shift, float& x, float& y);
    void MouseMove(short& Button, short& Shift, float& x, float& y);
    void MouseUp(short& Button, short& Shift, float& x, float& y);
    void MouseEnter();
    void MouseExit();

protected:
    void OnResize() override;
    void OnAmbientChanged(const QString& name) override;
    void OnAccessKeyPress(std::int16_t keyAscii) override;
    void OnMouseDown(std::int16_t button, std::int16_t shift, float x, float y) override;
    void OnMouseMove(std::int16_t button, std::int16_t shift, float x, float y) override;
    void OnMouseUp(std::int16_t button, std::int16_t shift, float x, float y) override;
    void OnDblClick() override;
    void OnKeyDown(std::int16_t& keyCode, std::int16_t& shift) override;
    void OnKeyPress(std::int16_t& keyAscii) override;
    void OnKeyUp(std::int16_t& keyCode, std::int16_t& shift) override;
    void OnEnterFocus() override;
    void OnExitFocus() override;
    void OnLostFocus() override;

private:
    void SetAccessKey();
    void DrawButton();
    // focusRect is a non-const reference, through which a rectangle can be handed back to the
    // caller.
    void DrawCaption(std::int32_t offset, QRect& focusRect);
    bool Inside(float x, float y) const;
    bool UnderMouse();
    void Leave();
    void ExitTimer_Timer();

    QString m_Caption;
    // The zero defaults are real settings: vbLeft and vbTop for caption and picture, and
    // vbuSoftButton for m_Style. Renumbering the enumerations would change how a new button
    // starts.
    std::int32_t m_CaptionHAlign = 0;
    std::int32_t m_CaptionVAlign = 0;
    std::int32_t m_PictureHAlign = 0;
    std::int32_t m_PictureVAlign = 0;
    bool m_DropDown = false;
    std::int32_t m_Style = 0;
    std::int32_t m_TextHOffset = 0;
    std::int32_t m_TextVOffset = 0;
    ole::PicturePtr m_Picture;
    State m_state;
    // Null until a timer is made. The constructor of objTimer is private, so one comes from
    // objTimer::Create, as a shared_ptr that lets the object outlive a handler dropping this
    // reference.
    std::shared_ptr<objTimer> m_ExitTimer;
};

} // namespace vrlCB
