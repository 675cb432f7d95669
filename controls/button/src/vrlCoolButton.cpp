/*
 * Draws and runs a push button with a caption, a picture and an optional drop-down part. Changes
 * to settings, focus or mouse state are stored first and, where they show, lead to DrawButton,
 * which repaints the whole image from them, leaves the text to DrawCaption and shows the result.
 * While the pointer is over the button a timer polls for its departure, because mouse moves may
 * stop arriving once it has left. ReadProperties and WriteProperties carry the settings from and
 * to the host's bag, and AxCreateControl creates the control by name.
 */
#include "vrlCB/vrlCoolButton.h"

#include "Errors.h"
#include "ax/PropertyBag.h"
#include "ax/Site.h"
#include "vrlCB/Clspnttl.h"

#include <QFontMetricsF>
#include <QPainter>

namespace vrlCB {
namespace {

// DrawButton and DrawCaption both take this off the face width. The hit tests in OnMouseDown and
// OnMouseUp use their own numbers, 11 and 10, so a new width must be carried over there.
constexpr int kDropDownWidth = 10;
constexpr int kPictureMargin = 3;
constexpr ole::OLE_COLOR kButtonFace = 0x8000000F;
constexpr ole::OLE_COLOR kButtonText = 0x80000012;
constexpr ole::OLE_COLOR kDarkShadow = 0x80000015;
constexpr ole::OLE_COLOR kHighlight = 0x80000014;
constexpr ole::OLE_COLOR kShadow = 0x80000010;
constexpr ole::OLE_COLOR kGrayText = 0x80000011;
constexpr const char* kDefaultCaption = "&CoolButton1";

// The drawing's integer arithmetic: 16-bit face values, 32-bit rectangles,
// both with overflow checks.
std::int16_t I16(double value) { return ax::ToInt16(value); }
std::int32_t I32(double value) { return ax::ToInt32(value); }
std::int32_t Nearest(double value) { return I32(ax::Round(value)); }

void DrawFrame(gdi::HDC dc, const QRect& r, bool pushed)
{
    gdi::RECT rect{r.left(), r.top(), r.right(), r.bottom()};
    gdi::DrawFrameControl(dc, &rect, gdi::DFC_BUTTON,
                          gdi::DFCS_BUTTONPUSH | (pushed ? gdi::DFCS_PUSHED : 0));
}

// A horizontal line from x0 towards x1, x1 itself left out.
void HorizontalLine(QImage& image, int x0, int x1, int y, QRgb colour)
{
    for (int x = x0; x < x1; ++x)
        if (image.rect().contains(x, y))
            image.setPixel(x, y, colour);
}

} // namespace

// QRect holds (left, top, right, bottom) here as plain numbers: right and
// bottom are the Windows-style edges, so the rectangles are built with
// QRect(QPoint(l, t), QPoint(r, b)).

CoolButton::CoolButton(QWidget* parent) : Control("CoolButton", parent) {}

CoolButton::~CoolButton() = default;

ax::DispTable CoolButton::Dispids() const
{
    using E = ax::DispEntry;
    static const E table[] = {
        {0x68030011, E::Property, "BackColor"},     {0x68030010, E::Property, "ForeColor"},
        {0x6803000F, E::Property, "DropDown"},      {0x6803000E, E::Property, "Enabled"},
        {-512, E::Property, "Font"},                {0x60030013, E::Method, "Refresh"},
        {0x6803000D, E::Property, "Caption"},       {0x6803000C, E::Property, "CaptionHAlign"},
        {0x6803000B, E::Property, "CaptionVAlign"}, {0x6803000A, E::Property, "hdc"},
        {0x68030009, E::Property, "hwnd"},          {0x68030008, E::Property, "MaskColor"},
        {0x68030007, E::Property, "MouseIcon"},     {0x68030006, E::Property, "MousePointer"},
        {0x68030005, E::Property, "Picture"},       {0x68030004, E::Property, "PictureHAlign"},
        {0x68030003, E::Property, "PictureVAlign"}, {0x68030002, E::Property, "style"},
        {0x68030001, E::Property, "TextHOffset"},   {0x68030000, E::Property, "TextVOffset"},
        {1, E::Event, "Click"},                     {2, E::Event, "DblClick"},
        {3, E::Event, "DropDownClick"},             {4, E::Event, "KeyDown"},
        {5, E::Event, "KeyPress"},                  {6, E::Event, "KeyUp"},
        {7, E::Event, "MouseDown"},                 {8, E::Event, "MouseMove"},
        {9, E::Event, "MouseUp"},                   {10, E::Event, "MouseEnter"},
        {11, E::Event, "MouseExit"},
    };
    return table;
}

// Persistence.

void CoolButton::InitProperties()
{
    try {
        SetHostFont(std::make_shared<ole::Font>(Ambients().font->Value()));
    } catch (const ax::RuntimeError&) {
        // the host keeps its font
    }
    m_Picture = std::make_shared<ole::Picture>();
    m_Caption = kDefaultCaption;
    m_CaptionHAlign = envHAlign::vbCenter;
    m_CaptionVAlign = envVAlign::vbBottom;
    m_PictureHAlign = envHAlign::vbCenter;
    m_PictureVAlign = envVAlign::vbTop;
    m_Style = vbuStyle::vbuSoftButton;
    m_DropDown = false;
    m_TextHOffset = 0;
    m_TextVOffset = 0;
    m_state.PressedPart = -1;
}

void CoolButton::ReadProperties(const ax::PropertyBag& bag)
{
    using namespace ax;
    auto colour = [&](const char* key, ole::OLE_COLOR fallback) {
        // The bag holds colours as signed 32-bit numbers: 0x8000000F is stored as -2147483633, and
        // the cast back restores the same bits.
        return static_cast<ole::OLE_COLOR>(ToLong(bag.ReadProperty(key, static_cast<std::int32_t>(fallback))));
    };
    auto picture = [&](const char* key) { return bag.ReadProperty(key).value<ole::PicturePtr>(); };
    auto number = [&](const char* key, std::int32_t fallback) { return ToLong(bag.ReadProperty(key, fallback)); };

    SetHostBackColor(colour("BackColor", kButtonFace));
    SetHostForeColor(colour("ForeColor", kButtonText));
    SetHostMaskColor(colour("MaskColor", kButtonFace));
    SetHostMousePointer(ToInteger(bag.ReadProperty("MousePointer", 0)));
    setEnabled(ToBoolean(bag.ReadProperty("Enabled", true)));
    SetHostFont(std::make_shared<ole::Font>(bag.ReadProperty("Font", Ambients().font->Value()).value<QFont>()));
    SetMouseIcon(picture("MouseIcon"));
    // From here on the fields are set directly, since each of their setters would notify the host
    // and redraw; one SetAccessKey and one DrawButton at the end cover them all.
    m_Picture = picture("Picture");
    m_Caption = ToText(bag.ReadProperty("Caption", QString(kDefaultCaption)));
    m_CaptionHAlign = number("CaptionHAlign", envHAlign::vbCenter);
    m_CaptionVAlign = number("CaptionVAlign", envVAlign::vbBottom);
    m_PictureHAlign = number("PictureHAlign", envHAlign::vbCenter);
    m_PictureVAlign = number("PictureVAlign", envVAlign::vbTop);
    m_Style = number("Style", vbuStyle::vbuSoftButton);
    m_DropDown = ToBoolean(bag.ReadProperty("DropDown", false));
    m_TextHOffset = number("TextHOffset", 0);
    m_TextVOffset = number("TextVOffset", 0);
    SetAccessKey();
    m_state.PressedPart = -1;
    DrawButton();
}

void CoolButton::WriteProperties(ax::PropertyBag& bag) const
{
    auto colour = [](ole::OLE_COLOR c) { return static_cast<std::int32_t>(c); };
    // Each default must equal the fallback ReadProperties uses for that key, so that a value the
    // bag leaves out as default is read back unchanged.
    bag.WriteProperty("BackColor", colour(HostBackColor()), colour(kButtonFace));
    bag.WriteProperty("ForeColor", colour(HostForeColor()), colour(kButtonText));
    bag.WriteProperty("Enabled", Enabled(), true);
    bag.WriteProperty("MaskColor", colour(HostMaskColor()), colour(kButtonFace));
    bag.WriteProperty("MousePointer", HostMousePointer(), 0);
    bag.WriteProperty("Font", HostFont()->Value(), Ambients().font->Value());
    bag.WriteProperty("MouseIcon", QVariant::fromValue(MouseIcon()), QVariant());
    bag.WriteProperty("Picture", QVariant::fromValue(m_Picture), QVariant());
    bag.WriteProperty("Caption", m_Caption, QString(kDefaultCaption));
    bag.WriteProperty("CaptionHAlign", m_CaptionHAlign, envHAlign::vbCenter);
    bag.WriteProperty("CaptionVAlign", m_CaptionVAlign, envVAlign::vbBottom);
    bag.WriteProperty("PictureHAlign", m_PictureHAlign, envHAlign::vbCenter);
    bag.WriteProperty("PictureVAlign", m_PictureVAlign, envVAlign::vbTop);
    bag.WriteProperty("Style", m_Style, vbuStyle::vbuSoftButton);
    bag.WriteProperty("DropDown", m_DropDown, false);
    bag.WriteProperty("TextHOffset", m_TextHOffset, 0);
    bag.WriteProperty("TextVOffset", m_TextVOffset, 0);
}

// Properties: store, notify under the bag key, then redraw where it shows.

void CoolButton::SetBackColor(ole::OLE_COLOR colour)
{
    SetHostBackColor(colour);
    PropertyChanged("BackColor");
}

void CoolButton::SetForeColor(ole::OLE_COLOR colour)
{
    SetHostForeColor(colour);
    PropertyChanged("ForeColor");
    DrawButton();
}

void CoolButton::SetDropDown(bool dropDown)
{
    m_DropDown = dropDown;
    PropertyChanged("DropDown");
    DrawButton();
}

// Qt sets WA_ForceDisabled when the widget itself is disabled, not when just a parent is, so the
// saved property and the drawing follow the button's own setting.
bool CoolButton::Enabled() const { return !testAttribute(Qt::WA_ForceDisabled); }

void CoolButton::SetEnabled(bool enabled)
{
    setEnabled(enabled);
    PropertyChanged("Enabled");
    DrawButton();
}

void CoolButton::SetFont(ole::FontPtr font)
{
    SetHostFont(std::move(font));
    PropertyChanged("Font");
    DrawButton();
}

void CoolButton::SetCaption(const QString& caption)
{
    m_Caption = caption;
    PropertyChanged("Caption");
    // The key comes from the caption text, so it is looked up again here; ReadProperties fills
    // m_Caption directly and therefore calls this itself.
    SetAccessKey();
    DrawButton();
}

void CoolButton::SetCaptionHAlign(std::int32_t align)
{
    m_CaptionHAlign = align;
    PropertyChanged("CaptionHAlign");
    DrawButton();
}

void CoolButton::SetCaptionVAlign(std::int32_t align)
{
    m_CaptionVAlign = align;
    PropertyChanged("CaptionVAlign");
    DrawButton();
}

void CoolButton::SetMaskColor(ole::OLE_COLOR colour)
{
    SetHostMaskColor(colour);
    PropertyChanged("MaskColor");
    DrawButton();
}

void CoolButton::SetMouseIcon(ole::PicturePtr icon)
{
    SetHostMouseIcon(std::move(icon));
    PropertyChanged("MouseIcon");
}

void CoolButton::SetMousePointer(std::int32_t pointer)
{
    // The conversion comes first: 40000 does not fit 16 bits, so it raises an overflow before
    // anything is stored or the host is notified.
    SetHostMousePointer(ax::ToInt16(pointer));
    PropertyChanged("MousePointer");
}

void CoolButton::SetPicture(ole::PicturePtr picture)
{
    m_Picture = std::move(picture);
    PropertyChanged("Picture");
    DrawButton();
}

void CoolButton::SetPictureHAlign(std::int32_t align)
{
    m_PictureHAlign = align;
    PropertyChanged("PictureHAlign");
    DrawButton();
}

void CoolButton::SetPictureVAlign(std::int32_t align)
{
    m_PictureVAlign = align;
    PropertyChanged("PictureVAlign");
    DrawButton();
}

void CoolButton::SetButtonStyle(std::int32_t style)
{
    m_Style = style;
    PropertyChanged("Style");
    DrawButton();
}

void CoolButton::SetTextHOffset(std::int32_t offset)
{
    m_TextHOffset = offset;
    PropertyChanged("TextHOffset");
    DrawButton();
}

void CoolButton::SetTextVOffset(std::int32_t offset)
{
    m_TextVOffset = offset;
    PropertyChanged("TextVOffset");
    DrawButton();
}

// DrawButton ends with this call, so it must not redraw by itself or the two would call each other
// without end.
void CoolButton::Refresh() { RefreshImage(); }

// The first "&" names the access key; "&&" is an escaped ampersand and a
// trailing "&" empties the keys.
void CoolButton::SetAccessKey()
{
    qsizetype at = m_Caption.indexOf(u'&');
    if (at < 0)
        return;
    QString next = m_Caption.mid(at + 1, 1);
    if (next == "&")
        return;
    SetAccessKeys(next.toLower());
}

// Drawing: one full pass into the persistent image.

void CoolButton::DrawButton()
{
    errortrap::Scope scope("CoolButton.DrawButton");
    const int SW = ScaleWidth(), SH = ScaleHeight();
    gdi::HDC dc = ImageDC();
    QImage& image = Image();

    Cls();                                                                    // 1
    // A button 100 wide with a drop-down has a face of 90. The 16-bit conversion raises an
    // overflow for a face above 32767, which ends the pass before any part is painted.
    std::int16_t FaceWidth = I16(m_DropDown ? SW - kDropDownWidth : SW);      // 2
    std::int16_t FaceHeight = I16(SH);
    std::int16_t FrameInset = 0;
    // A soft button shows no focus border. For the other styles the border takes one pixel all
    // round, and FrameInset moves the frames inside it.
    if (m_state.HasFocus && m_Style != vbuStyle::vbuSoftButton) {            // 3
        FrameInset = 1;
        // The painter lives only in this block, so it has finished with the image before the GDI
        // calls that follow.
        QPainter painter(&image);
        painter.setPen(gdi::ToQColor(Translate(kDarkShadow)));
        painter.drawRect(0, 0, SW - 1, SH - 1);
    }
    // With width 100, height 30, a drop-down and inset 1 this is (1, 1) to (89, 29); the drop-down
    // part below then takes (89, 1) to (99, 29).
    QRect FocusRect(QPoint(FrameInset, FrameInset),                           // 4
                    QPoint(I32(FaceWidth - FrameInset), I32(FaceHeight - FrameInset)));
    // A soft button stays flat until the pointer is over it or a press has begun; other styles are
    // framed in each pass.
    bool framed = m_Style != vbuStyle::vbuSoftButton || m_state.MouseOver || m_state.PressedPart != -1;
    std::int16_t ContentOffset = 0;
    if (framed) {                                                             // 5
        DrawFrame(dc, FocusRect, m_state.MainPressed);
        ContentOffset = m_state.MainPressed ? 1 : 0;
    }
    if (m_DropDown) {
        FocusRect = QRect(QPoint(I32(FaceWidth - FrameInset), FrameInset),    // 6
                          QPoint(I32(FaceWidth + kDropDownWidth - FrameInset), I32(FaceHeight - FrameInset)));
        if (framed) {
            DrawFrame(dc, FocusRect, m_state.DropDownPressed);
            // Pressing the drop-down part leaves the picture and caption of the main face where
            // they are.
            if (m_state.DropDownPressed)
                ContentOffset = 0;
        }
        int mid = Nearest(SH / 2.0);                                          // 7
        // The arrow is three rows of 5, 3 and 1 pixels: face width 90 and inset 0 give ArrowX 91,
        // so the rows cover 92 to 96, 93 to 95 and 94.
        int ArrowX = I32(FaceWidth + 1 - FrameInset);
        QRgb black = qRgb(0, 0, 0);
        HorizontalLine(image, ArrowX + 1, ArrowX + 6, mid, black);
        HorizontalLine(image, ArrowX + 2, ArrowX + 5, mid + 1, black);
        HorizontalLine(image, ArrowX + 3, ArrowX + 4, mid + 2, black);
    }
    std::unique_ptr<PaintEffects> effects;
    if (ole::HasImage(m_Picture)) {                                           // 8
        std::int16_t width = I16(ax::Round(ole::HimetricToPixels(m_Picture->Width())));
        std::int16_t height = I16(ax::Round(ole::HimetricToPixels(m_Picture->Height())));
        // On a face of 90 a picture 16 wide starts at 3, 37 or 71 for left, centre and right. One
        // wider than the face gets a negative start when centred: 100 gives -5. An unknown
        // alignment starts at 0.
        std::int16_t x = m_PictureHAlign == envHAlign::vbLeft     ? kPictureMargin
                         : m_PictureHAlign == envHAlign::vbCenter ? I16(ax::Round((FaceWidth - width) / 2.0))
                         : m_PictureHAlign == envHAlign::vbRight  ? I16(FaceWidth - width - kPictureMargin)
                                                                  : 0;
        std::int16_t y = m_PictureVAlign == envVAlign::vbTop      ? kPictureMargin
                         : m_PictureVAlign == envVAlign::vbCenter ? I16(ax::Round((FaceHeight - height) / 2.0))
                         : m_PictureVAlign == envVAlign::vbBottom ? I16(FaceHeight - height - kPictureMargin)
                                                                  : 0;
        x = I16(x + ContentOffset);
        y = I16(y + ContentOffset);
        effects = std::make_unique<PaintEffects>();
        if (Enabled())
            effects->PaintTransparentStdPic(dc, x, y, width, height, m_Picture, 0, 0, HostMaskColor(), 0);
        else
            effects->PaintDisabledStdPic(dc, x, y, width, height, m_Picture, 0, 0, HostMaskColor(),
                                         kHighlight, kShadow, 0);
    }
    // Drawn after the picture so that the text lies on top. FocusRect goes in as the last frame
    // rectangle and comes back as the caption's focus rectangle.
    DrawCaption(ContentOffset, FocusRect);                                    // 9 to 14
    Refresh();                                                                // 15
}                                                                             // 16: effects released

// The text and its focus rectangle are placed separately: the format flags let DrawTextA align the
// text inside TextRect, while left, right, top and bottom are worked out from the measured size
// and serve just the focus rectangle. O is the offset of a pressed face, 0 or 1.
void CoolButton::DrawCaption(std::int32_t O, QRect& FocusRect)
{
    const int FaceWidth = m_DropDown ? ScaleWidth() - kDropDownWidth : ScaleWidth();
    const int FaceHeight = ScaleHeight();
    QFontMetricsF metrics(HostFont()->Value());
    std::int16_t tw = I16(ax::Round(metrics.size(0, m_Caption).width()));     // 9
    std::int16_t th = I16(ax::Round(metrics.size(0, m_Caption).height()));

    UINT format = 0;                                                          // 10
    std::int32_t left = 0, right = 0, top = 0, bottom = 0;
    switch (m_CaptionHAlign) {
    case envHAlign::vbLeft:
        format = gdi::DT_LEFT;
        left = I32(2 - O);
        right = I32(tw + 1 - O);
        break;
    case envHAlign::vbCenter:
        format = gdi::DT_CENTER;
        // Face 90 and text 40 give 23 here and 65 on the right; the focus rectangle later adds 5,
        // so it ends at 70.
        left = Nearest((FaceWidth - tw) / 2.0 - 2 - O);
        right = I32(static_cast<double>(left) + tw + 2 - O);
        break;
    case envHAlign::vbRight:
        format = gdi::DT_RIGHT;
        left = I32(FaceWidth - tw - 4 - O);
        right = I32(FaceWidth - 2 - O);
        break;
    default: // the rectangle of the last frame stays
        left = FocusRect.left();
        right = FocusRect.right();
    }
    switch (m_CaptionVAlign) {                                                // 11
    case envVAlign::vbTop:
        top = I32(2 - O);
        bottom = I32(th + 6 - O);
        break;
    case envVAlign::vbCenter:
        // DT_VCENTER works in DrawText only together with DT_SINGLELINE, as does DT_BOTTOM below,
        // so line breaks in the caption take no effect in these two cases.
        format |= gdi::DT_VCENTER | gdi::DT_SINGLELINE;
        top = Nearest((FaceHeight - th) / 2.0 - 3 - O);
        bottom = I32(static_cast<double>(top) + th + 4 - O);
        break;
    case envVAlign::vbBottom:
        format |= gdi::DT_BOTTOM | gdi::DT_SINGLELINE;
        top = I32(FaceHeight - th - 6 - O);
        bottom = I32(FaceHeight - 4 - O);
        break;
    default:
        top = FocusRect.top();
        bottom = FocusRect.bottom();
    }
    // O moves both edges alike, so the text shifts without losing room: face 90 and no text offset
    // give 3 to 84, pressed 4 to 85.
    gdi::RECT TextRect{I32(static_cast<double>(O) + 3 + m_TextHOffset),       // 12
                       I32(static_cast<double>(O) + 3 + m_TextVOffset),
                       I32(static_cast<double>(FaceWidth) - 6 + O + m_TextHOffset),
                       I32(static_cast<double>(FaceHeight) - 6 + O + m_TextVOffset)};

    QByteArray ansi = m_Caption.toUtf8();                                     // 13
    // Grey is set for this one call and then taken back, so the colour that WriteProperties saves
    // stays the one that was chosen.
    ole::OLE_COLOR saved = HostForeColor();
    if (!Enabled())
        SetHostForeColor(kGrayText);
    gdi::DrawTextA(ImageDC(), ansi.constData(), static_cast<int>(ansi.size()), &TextRect, format);
    SetHostForeColor(saved);

    gdi::RECT focus{I32(static_cast<double>(left) + m_TextHOffset),           // 14
                    I32(static_cast<double>(top) + m_TextVOffset),
                    I32(static_cast<double>(right) + m_TextHOffset + 5),
                    I32(static_cast<double>(bottom) + m_TextVOffset)};
    FocusRect = QRect(QPoint(focus.left, focus.top), QPoint(focus.right, focus.bottom));
    // DrawFocusRect inverts pixels, so a second call on the same rectangle would wipe it out; each
    // pass starts with Cls and draws it once at the most.
    if (m_state.HasFocus && !m_Caption.isEmpty())
        gdi::DrawFocusRect(ImageDC(), &focus);
}

// Container notifications that only redraw.

void CoolButton::OnResize() { DrawButton(); }

void CoolButton::OnAmbientChanged(const QString& name)
{
    if (name == "DisplayAsDefault")
        DrawButton();
}

// Input.

bool CoolButton::Inside(float x, float y) const
{
    return x >= 0 && y >= 0 && x < ScaleWidth() && y < ScaleHeight();
}

bool CoolButton::UnderMouse()
{
    gdi::POINT cursor;
    // Asks the system rather than using event coordinates, so it also works from the timer tick
    // and reports false when another window covers the button at that point.
    gdi::GetCursorPos(&cursor);
    return gdi::WindowFromPoint(cursor) == WindowHandle();
}

void CoolButton::OnMouseDown(std::int16_t button, std::int16_t shift, float x, float y)
{
    // PressedPart records where the press began, 1 for the drop-down and 0 for the face, and -1
    // means none; the two flags control the pushed look. On a width of 100 the drop-down begins
    // above x = 89.
    if (m_DropDown && x > ScaleWidth() - 11) {
        m_state.DropDownPressed = true;
        m_state.PressedPart = 1;
    } else {
        m_state.MainPressed = true;
        m_state.PressedPart = 0;
    }
    DrawButton();
    emit MouseDown(button, shift, x, y);
}

void CoolButton::OnMouseMove(std::int16_t button, std::int16_t shift, float x, float y)
{
    if (button == 1) {
        (m_state.PressedPart == 0 ? m_state.MainPressed : m_state.DropDownPressed) = Inside(x, y);
        DrawButton();
    }
    if (m_state.MouseOver) {
        if (!UnderMouse())
            Leave();
    } else if (UnderMouse()) {
        m_state.MouseOver = true;
        emit MouseEnter();
        DrawButton();
        m_ExitTimer = objTimer::Create();
        connect(m_ExitTimer.get(), &objTimer::Timer, this,
                [this] { Trapped("ExitTimer_Timer", [this] { ExitTimer_Timer(); }); });
        m_ExitTimer->SetInterval(50);
        // The interval is set before starting. If the system grants no timer, SetEnabled returns
        // quietly and the departure is noticed only at a later mouse move.
        m_ExitTimer->SetEnabled(true);
    }
    emit MouseMove(button, shift, x, y);
}

void CoolButton::OnMouseUp(std::int16_t button, std::int16_t shift, float x, float y)
{
    emit MouseUp(button, shift, x, y);
    const int SW = ScaleWidth();
    // Click needs both press and release on the face. On a width of 100 with a drop-down, a press
    // on the face released at 50 raises Click, while one released at 95 does not.
    if (m_state.PressedPart == 0) {
        if (Inside(x, y) && (!m_DropDown || x < SW - 10))
            emit Click();
    } else if (m_DropDown && Inside(x, y) && x > SW - 10) {
        emit DropDownClick();
    }
    m_state.PressedPart = -1;
    m_state.MainPressed = false;
    m_state.DropDownPressed = false;
    DrawButton();
}

void CoolButton::OnDblClick() { emit DblClick(); }

void CoolButton::OnKeyDown(std::int16_t& keyCode, std::int16_t& shift) { emit KeyDown(keyCode, shift); }

void CoolButton::OnKeyPress(std::int16_t& keyAscii)
{
    // The space bar clicks. Click goes out first and is decided before a KeyPress handler can
    // change keyAscii through the reference.
    if (keyAscii == 32)
        emit Click();
    emit KeyPress(keyAscii);
}

void CoolButton::OnKeyUp(std::int16_t& keyCode, std::int16_t& shift) { emit KeyUp(keyCode, shift); }

void CoolButton::OnAccessKeyPress(std::int16_t) { emit Click(); }

void CoolButton::OnEnterFocus()
{
    m_state.HasFocus = true;
    DrawButton();
}

void CoolButton::OnExitFocus()
{
    m_state.HasFocus = false;
    DrawButton();
}

void CoolButton::OnLostFocus() { OnExitFocus(); }

void CoolButton::ExitTimer_Timer()
{
    // Leave releases the timer whose tick is running; the reference held in Tick keeps it alive
    // until this returns.
    if (!UnderMouse())
        Leave();
}

// Reached from a mouse move or from the timer, whichever notices first. Clearing PressedPart
// abandons a press in progress, so letting go of the mouse button later raises no Click without a
// new press on the face.
void CoolButton::Leave()
{
    m_state.MouseOver = false;
    // Dropping the last reference stops the timer through its destructor, which also takes it out
    // of the registry.
    m_ExitTimer.reset();
    m_state.MainPressed = false;
    m_state.DropDownPressed = false;
    m_state.PressedPart = -1;
    DrawButton();
    emit MouseExit();
}

} // namespace vrlCB

extern "C" ax::Control* AxCreateControl(const char* progId, QWidget* parent)
{
    // progId must not be null, as string_view reads it up to its terminator. With a parent, Qt
    // deletes the new control along with it; without one, the caller has to.
    if (std::string_view(progId) == vrlCB::CoolButton::kProgId)
        return new vrlCB::CoolButton(parent);
    return nullptr;
}
