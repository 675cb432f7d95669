/*
 * Lays controls out on a fixed-size dialog in twips and sends Enter and Escape to the right button
 * or control. Form::Place ties each control to a Site that the form owns; the site keeps the
 * position in twips and sets the widget's pixel geometry anew at each change. The form records one
 * default site, and changing it tells the old and the new control through their ambient
 * properties. Enter, from the form's key handler or a site's RouteEnter, ends in PressDefault.
 */
#include "ax/Form.h"

#include "ax/Convert.h"
#include "qtapp/Font.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QResizeEvent>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>

namespace ax {
namespace {

int Pixels(double twips) { return static_cast<int>(Round(TwipsToPixels(twips))); }

} // namespace

void SetTwipsGeometry(QWidget& widget, double left, double top, double width, double height)
{
    widget.setGeometry(Pixels(left), Pixels(top), Pixels(width), Pixels(height));
}

Site::Site(Control& control, Form& form) : m_control(control), m_form(form)
{
    // A font object of the site's own, built from the form's font at the moment of placing.
    m_ambient.font = std::make_shared<ole::Font>(form.font());
}

// A hidden widget hears of its new size only when shown; a control hears at once.
void Site::Apply()
{
    QSize before = m_control.size();
    SetTwipsGeometry(m_control, m_left, m_top, m_width, m_height);
    if (!m_control.isVisible() && m_control.size() != before) {
        QResizeEvent event(m_control.size(), before);
        QCoreApplication::sendEvent(&m_control, &event);
    }
}

void Site::SetVisible(bool visible)
{
    m_visible = visible;
    m_control.setVisible(visible);
}

void Site::SetLeft(double twips) { m_left = twips; Apply(); }
void Site::SetTop(double twips) { m_top = twips; Apply(); }
void Site::SetWidth(double twips) { m_width = twips; Apply(); }
void Site::SetHeight(double twips) { m_height = twips; Apply(); }

void Site::SetDefault(bool isDefault)
{
    // Clearing acts only if this site is the default, so a control that gives up the role cannot
    // take it from another.
    if (isDefault)
        m_form.SetDefaultSite(this);
    else if (m_form.DefaultSite() == this)
        m_form.SetDefaultSite(nullptr);
}

bool Site::RouteEnter() { return m_form.PressDefault(); }

void Site::ShowAsDefault(bool isDefault)
{
    if (m_ambient.displayAsDefault == isDefault)
        return;
    // Changed before the notice, so a control that reads the ambient while being notified finds
    // the new value.
    m_ambient.displayAsDefault = isDefault;
    m_control.NotifyAmbientChanged("DisplayAsDefault");
}

Form::Form(QWidget* parent) : QDialog(parent)
{
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::CustomizeWindowHint);
    // Comes before any placing, because Site's constructor reads the form's font.
    setFont(qtapp::FormFont());
    create(); // the platform's frame is known from here on
}

Form::~Form() = default;

Site& Form::Place(Control& control, double left, double top, double width, double height,
                  QWidget* container, const PropertyBag* saved)
{
    // setParent hides the widget, hence the show() further down.
    control.setParent(container ? container : this);
    Control::ImageHold hold(control); // the four settings below resize it up to four times
    auto site = std::make_unique<Site>(control, *this);
    // The site is attached before the properties are read or initialised, so the control can
    // already reach it then. SiteOf does not find it until the end of Place.
    control.SetSite(site.get());
    if (saved)
        control.ReadProperties(*saved);
    else
        control.InitProperties();
    site->SetLeft(left);
    site->SetTop(top);
    site->SetWidth(width);
    site->SetHeight(height);
    control.show();
    m_sites.push_back(std::move(site));
    // The reference outlives growth of m_sites: the vector moves its pointers, not the sites.
    return *m_sites.back();
}

Site* Form::SiteOf(const Control& control) const
{
    for (const auto& site : m_sites)
        if (&site->Object() == &control)
            return site.get();
    return nullptr;
}

void Form::SetDefaultSite(Site* site)
{
    if (m_default == site)
        return;
    // The old default is told before the new one, so two controls are not shown as default at
    // once.
    if (m_default)
        m_default->ShowAsDefault(false);
    m_default = site;
    if (m_default)
        m_default->ShowAsDefault(true);
}

bool Form::PressDefault()
{
    // The plain button counts only while no site is the default. A disabled default site gives
    // false and does not fall back to the button.
    if (!m_default && m_defaultButton) {
        if (!m_defaultButton->isEnabled())
            return false;
        m_defaultButton->click();
        return true;
    }
    if (!m_default || !m_default->Object().isEnabled())
        return false;
    // 13 is the carriage return character, standing for Enter.
    m_default->Object().NotifyAccessKey(13);
    return true;
}

QSize Form::Frame() const { return frameGeometry().size() - geometry().size(); }

double Form::Width() const { return PixelsToTwips(width() + Frame().width()); }

// Width and height include the window frame, while resize() takes the inner size. With 15 twips to
// the pixel and a frame 16 pixels wide in all, 3000 twips make 200 pixels outside and 184 inside.
void Form::SetWidth(double twips) { resize(Pixels(twips) - Frame().width(), height()); }

double Form::Height() const { return PixelsToTwips(height() + Frame().height()); }

void Form::SetHeight(double twips) { resize(width(), Pixels(twips) - Frame().height()); }

double Form::ScaleHeight() const { return PixelsToTwips(height()); }

double Form::TextWidth(const QString& text) const
{
    double widest = 0;
    for (const QString& line : text.split(u'\n'))
        widest = std::max(widest, QFontMetricsF(font()).horizontalAdvance(line));
    return PixelsToTwips(widest);
}

double Form::ScreenWidth()
{
    QScreen* screen = QGuiApplication::primaryScreen();
    return PixelsToTwips(screen ? screen->geometry().width() : 1024);
}

void Form::ShowModal()
{
    setWindowModality(Qt::ApplicationModal);
    exec();
}

// Leaves the first argument alone, so closeEvent's cancel stays 0 and the close goes ahead.
void Form::QueryUnload(int&, int) {}

void Form::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // The key is used up even if nothing was pressed, so QDialog's own choice of a default
        // button does not come into play.
        PressDefault();
        return;
    case Qt::Key_Escape:
        // Without an enabled cancel button Escape does nothing, where QDialog would reject the
        // dialog.
        if (m_cancelButton && m_cancelButton->isEnabled())
            m_cancelButton->click();
        return;
    default:
        QDialog::keyPressEvent(event);
    }
}

void Form::closeEvent(QCloseEvent* event)
{
    int cancel = 0;
    QueryUnload(cancel, 0);
    if (cancel)
        event->ignore();
    else
        QDialog::closeEvent(event);
}

} // namespace ax
