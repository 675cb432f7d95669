/*
 * Builds and runs the message box window. The constructor creates the label, icons, check box and
 * buttons once; ShowMessage fills them through SetMessage and SetButton, lays them out with
 * ResizeMsgbox and waits in ShowModal until a click or a close hides the form. The places of
 * label, check box and button row are kept in twips in m_lblText, m_chk and m_container and reach
 * the widgets through Apply, so a change to these records needs an Apply after it. ResizeMsgbox
 * depends on the text size and the button count and therefore comes last.
 */
#include "vrlCMB/frmMsgBox.h"

#include "Artwork.h"
#include "ax/Convert.h"
#include "ax/Error.h"
#include "ax/PropertyBag.h"
#include "ax/StdControls.h"
#include "vrlCMB/ksmCustomMsgBox.h"
#include "qtapp/Font.h"

#include <QCheckBox>

#include <algorithm>
#include <QFontMetricsF>
#include <QLabel>

namespace vrlCMB {
namespace {

// In twips, like the four lengths below. Used between neighbouring buttons and also between the
// text and whatever stands under it.
constexpr double kButtonGap = 210;
constexpr double kRightMargin = 240;
constexpr double kCheckSquare = 300;
constexpr double kCheckGap = 40;
constexpr double kBottomMargin = 45;
// Lies outside the indices 0 to 2 of m_picButton, so SetButton takes its other branch and gives
// the button an empty picture.
constexpr int kNoPicture = 99;

// The design-time settings of the three buttons.
ax::PropertyBag ButtonDesign(const QFont& font)
{
    ax::PropertyBag bag;
    bag.WriteProperty("MousePointer", 99);
    bag.WriteProperty("Font", font);
    // Stays on the buttons a style leaves unused, because SetButton is not called for them.
    bag.WriteProperty("Caption", QString("Command"));
    bag.WriteProperty("CaptionVAlign", 1);
    bag.WriteProperty("PictureHAlign", 0);
    bag.WriteProperty("PictureVAlign", 1);
    bag.WriteProperty("TextHOffset", 20);
    bag.WriteProperty("TextVOffset", 2);
    return bag;
}

// One button of a style: caption, picture, result.
struct ButtonSpec {
    const char* caption;
    int picture;
    std::int32_t tag;
};

} // namespace

frmMsgBox::frmMsgBox()
{
    QFont arial("Arial");
    arial.setPointSizeF(8.25);
    setFont(qtapp::FitFont(arial));
    setWindowTitle("Message Box");

    m_lblLabel = new QLabel(this);
    m_lblLabel->setAttribute(Qt::WA_TranslucentBackground);
    m_lblLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Starting places only: ShowMessage moves the icon it shows to 120, 120.
    const double iconTops[] = {120, 630, 1200, 1740};
    for (int i = 0; i < 4; ++i) {
        m_picIcon[i] = new QLabel(this);
        m_picIcon[i]->setPixmap(QPixmap::fromImage(artwork::MessageIcon(i)));
        ax::SetTwipsGeometry(*m_picIcon[i], 120, iconTops[i], 480, 480);
        m_picIcon[i]->hide();
    }
    m_chkMessage = new ax::CheckBox(this);
    m_chkMessage->hide();
    m_picBtnContainer = new QWidget(this);

    ax::PropertyBag design = ButtonDesign(arial);
    for (int i = 0; i < 3; ++i) {
        m_cmdButton[i] = new vrlCB::CoolButton;
        // The step of 1425 is the button width 1215 plus the gap of 210, the same spacing
        // ResizeMsgbox works out later.
        m_cmdButtonSite[i] = &Place(*m_cmdButton[i], i * 1425, 0, 1215, 405, m_picBtnContainer, &design);
        // i is captured by value, so each button reports its own index.
        connect(m_cmdButton[i], &vrlCB::CoolButton::Click, this, [this, i] { cmdButton_Click(i); });
    }
    setTabOrder(m_cmdButton[0], m_cmdButton[1]);
    setTabOrder(m_cmdButton[1], m_cmdButton[2]);
    setTabOrder(m_cmdButton[2], m_chkMessage);
    // The order matters: the picture numbers in kStyles are indices into this array.
    m_picButton = {ole::Picture::FromIcon(artwork::Tick()), ole::Picture::FromIcon(artwork::NoEntry()),
                   ole::Picture::FromBitmap(artwork::Cross())};
    resize(6120 / ax::kTwipsPerPixel, 2265 / ax::kTwipsPerPixel);
    Apply();
}

frmMsgBox::~frmMsgBox() = default;

int frmMsgBox::ShownIcon() const
{
    // isHidden looks at the icon's own flag, so the answer also holds while the form is not on
    // screen, when isVisible would be false for every icon. The result is -1 when no icon was
    // shown.
    for (int i = 0; i < 4; ++i)
        if (!m_picIcon[i]->isHidden())
            return i;
    return -1;
}

std::int32_t frmMsgBox::ShowMessage(const QString& Message, std::int32_t icon, std::int32_t style,
                                    std::int32_t defaultbutton, const QString& Title)
{
    // Turns the icon value into an index of m_picIcon: 16 gives 0, 32 gives 1, 48 gives 2 and 64
    // gives 3. The division is in floating point and ToInt16 rounds halves to the even number, so
    // 24 gives 0.5 and then 0, while 40 gives 1.5 and then 2. A result beyond 16 bits throws here,
    // before the form is changed.
    std::int16_t index = icon == MessageIcon::miNone ? 0 : ax::ToInt16(icon / 16.0 - 1);   // 1
    // Marks the buttons as not yet set up; ResizeMsgbox returns at once while this is -1.
    m_buttonCount = -1;                                                                   // 2
    SetMessage(Message);                                                                  // 3

    using R = MessageResults;
    // Indexed by the style value, so the rows must keep the order of MessageStyle, and kCounts
    // must give the number of buttons in each row. The unused entries of shorter rows are zeroed
    // and have a null caption, so the loop below must not go past the count.
    static const ButtonSpec kStyles[][3] = {
        {{"&OK", 0, R::mrOK}},
        {{"&OK", 0, R::mrOK}, {"&Cancel", 2, R::mrCancel}},
        {{"&Abort", kNoPicture, R::mrAbort}, {"&Retry", kNoPicture, R::mrRetry}, {"&Ignore", kNoPicture, R::mrIgnore}},
        {{"&Yes", 0, R::mrYes}, {"&No", 1, R::mrNo}, {"&Cancel", 2, R::mrCancel}},
        {{"&Yes", 0, R::mrYes}, {"&No", 1, R::mrNo}},
        {{"&Retry", kNoPicture, R::mrRetry}, {"&Cancel", 2, R::mrCancel}},
    };
    static const std::int16_t kCounts[] = {1, 2, 3, 3, 2, 2};
    // A style the control does not know shows the OK box: no box without a
    // button that answers, nor buttons of the design ("Command") answering 0.
    if (style < MessageStyle::msOk || style > MessageStyle::msRetryCancel)
        style = MessageStyle::msOk;
    {                                                                                     // 4
        std::int16_t count = kCounts[style];
        int defaultIndex = 0;
        // With two buttons any value but 0 picks the second, even 512.
        if (count == 2)
            defaultIndex = defaultbutton != MessageDefaultButton::mdbDefaultButton1 ? 1 : 0;
        else if (count == 3) // any other value than the second and third button's: the first
            defaultIndex = defaultbutton == MessageDefaultButton::mdbDefaultButton2   ? 1
                           : defaultbutton == MessageDefaultButton::mdbDefaultButton3 ? 2
                                                                                      : 0;
        for (int i = 0; i < count; ++i) {
            const ButtonSpec& spec = kStyles[style][i];
            SetButton(i, spec.caption, true, i == defaultIndex, spec.picture, spec.tag);
        }
        // The buttons the style does not use lie beyond the row: hidden, so
        // that neither the tab key nor an access key reaches them.
        for (int i = count; i < 3; ++i)
            m_cmdButtonSite[i]->SetVisible(false);
        m_buttonCount = count;
    }
    setWindowTitle(Title.isEmpty() ? QString(" ") : Title);                               // 5
    if (icon != 0) {                                                                      // 6
        // Rounding can land outside the four icons, as when 72 gives 3.5 and then 4. The throw
        // comes before ShowModal, so no box appears.
        if (index < 0 || index > 3)
            throw ax::RuntimeError(ax::errSubscript, "frmMsgBox");
        m_picIcon[index]->show();
        ax::SetTwipsGeometry(*m_picIcon[index], 120, 120, 480, 480);
    }
    ResizeMsgbox(icon != 0);                                                              // 7
    // The first button gets the focus even when defaultbutton marks another one as the default.
    m_cmdButton[0]->setFocus();
    ShowModal();                                                                          // 8
    // cmdButton_Click stores the result. A box closed in another way leaves m_result as it was,
    // and the tests expect 0 then.
    return m_result;                                                                      // 9
}

double frmMsgBox::TextHeight(const QString& text) const
{
    // Counts line feeds: a text with one of them gets two line heights, and an empty text still
    // gets one.
    return ax::PixelsToTwips(QFontMetricsF(font()).height() * (text.count(u'\n') + 1));
}

void frmMsgBox::SetMessage(const QString& MessageText)
{
    m_lblLabel->setText(MessageText);
    m_lblLabel->setWordWrap(false);
    m_lblText.width = TextWidth(MessageText);
    m_lblText.height = TextHeight(MessageText);
    double half = ScreenWidth() / 2;
    if (half < m_lblText.width) {
        double oneHeight = m_lblText.height;
        m_lblText.width = half;
        m_lblLabel->setWordWrap(true);
        // Estimates the wrapped height from how many half screens the text would fill, plus two. A
        // text 19200 wide on a half screen of 7680 gives 2.5 + 2 = 4.5 times the unwrapped height.
        // The text is measured again because m_lblText.width already holds the half.
        m_lblText.height = (TextWidth(MessageText) / m_lblText.width + 2) * oneHeight;
    }
    Apply();
}

void frmMsgBox::SetButton(int ButtonIndex, const QString& bCaption, bool cVisible, bool bDefault,
                          int iconIndex, std::int32_t buttonTag)
{
    vrlCB::CoolButton& button = *m_cmdButton[ButtonIndex];
    ax::Site& site = *m_cmdButtonSite[ButtonIndex];
    site.SetVisible(cVisible);
    button.SetCaption(bCaption);
    site.SetDefault(bDefault);
    // kNoPicture assigns an empty Picture object, not a null pointer, so callers can still ask
    // Picture() for its type. Any other index outside 0 to 2 leaves the picture as it is.
    if (iconIndex >= 0 && iconIndex <= 2)
        button.SetPicture(m_picButton[iconIndex]);
    else if (iconIndex == kNoPicture)
        button.SetPicture(std::make_shared<ole::Picture>());
    // The tag carries the result as text; cmdButton_Click turns it back into a number.
    site.SetTag(QString::number(buttonTag));
}

void frmMsgBox::ResizeMsgbox(bool icon)
{
    if (m_buttonCount == -1)                                                              // 1
        return;
    std::int32_t btnWidth = static_cast<std::int32_t>(ax::Round(m_cmdButtonSite[0]->Width())); // 2
    // There is one gap fewer than there are buttons: three buttons of 1215 give 3645 + 420 = 4065.
    std::int32_t rowWidth = m_buttonCount * btnWidth + (m_buttonCount - 1) * 210;
    // The icon ends at 120 + 480 = 600, so 870 leaves 270 between it and the text.
    m_lblText.left = icon ? 870 : 120;                                                    // 3
    // Keeps the form from becoming narrower than its row of buttons.
    if (m_lblText.width < rowWidth)                                                       // 4
        m_lblText.width = rowWidth;
    std::int32_t lblBottom = static_cast<std::int32_t>(ax::Round(m_lblText.top + m_lblText.height)); // 5
    double formWidth = m_lblText.left + m_lblText.width + kRightMargin;                   // 6
    m_container.width = rowWidth;
    m_container.left = (formWidth - rowWidth) / 2;
    // 600 is the bottom edge of the icon. Text that ends no lower leaves the next row at 640, just
    // under the icon; longer text pushes it down.
    double below = icon && lblBottom <= 600 ? 640 : lblBottom + kButtonGap;
    // Decided by the text, not by whether the check box is visible, so the text has to be set
    // before ShowMessage is called.
    if (!m_chkMessage->text().isEmpty()) {                                                // 7
        QString caption = m_chkMessage->text();
        m_chk.left = m_container.left;
        // At least the room the check box itself asks for its caption on one
        // line: its indicator and spacing differ with the style and the font.
        m_chk.width = std::max(TextWidth(caption) + kCheckSquare,
                               ax::PixelsToTwips(m_chkMessage->QCheckBox::sizeHint().width()));
        if (m_chk.left + m_chk.width > formWidth) {
            double half = ScreenWidth() / 2;
            if (m_chk.width > half) {
                m_chk.width = half;
                m_chk.height = (TextWidth(caption) / m_chk.width + 2) * m_chk.height;
            }
            // The form grows to the right edge of the check box, then both the check box and the
            // button row are centred again. With a row of 1215 starting at 180 and a check box
            // 2000 wide, the form becomes 2180, the row moves to 482.5 and the check box to 90.
            formWidth = m_chk.left + m_chk.width;
            m_container.left = (formWidth - rowWidth) / 2;
            m_chk.left = (formWidth - m_chk.width) / 2;
        }
        m_chk.top = below;
        m_container.top = m_chk.top + m_chk.height + kCheckGap;
    } else {                                                                              // 8
        m_container.top = below;
    }
    SetWidth(formWidth);
    // Height() - ScaleHeight() is what the window's frame takes up. Adding it puts the bottom
    // margin inside the frame.
    SetHeight(m_container.top + m_container.height + (Height() - ScaleHeight()) + kBottomMargin); // 9
    if (m_buttonCount >= 2)                                                               // 10
        m_cmdButtonSite[1]->SetLeft(btnWidth + kButtonGap);
    // Measured from the second button, so this has to follow its SetLeft.
    if (m_buttonCount == 3)
        m_cmdButtonSite[2]->SetLeft(m_cmdButtonSite[1]->Left() + btnWidth + kButtonGap);
    Apply();
}

void frmMsgBox::Apply()
{
    ax::SetTwipsGeometry(*m_lblLabel, m_lblText.left, m_lblText.top, m_lblText.width, m_lblText.height);
    ax::SetTwipsGeometry(*m_chkMessage, m_chk.left, m_chk.top, m_chk.width, m_chk.height);
    ax::SetTwipsGeometry(*m_picBtnContainer, m_container.left, m_container.top, m_container.width,
                         m_container.height);
}

void frmMsgBox::cmdButton_Click(int Index)
{
    // Stored before hiding, because hiding the form ends the wait in ShowMessage, which then
    // returns this value.
    m_result = m_cmdButtonSite[Index]->Tag().toInt();
    hide();
}

void frmMsgBox::QueryUnload(int& cancel, int mode)
{
    // The unload is cancelled and the form only hidden, so that MessageBox can still read the
    // check box from it before destroying it.
    if (mode == 0) {
        cancel = 1;
        hide();
    }
}

} // namespace vrlCMB
