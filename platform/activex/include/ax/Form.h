// A form of the run time: a window laid out in twips that contains controls.
#pragma once

#include "ax/PropertyBag.h"
#include "ax/Site.h"

#include <QAbstractButton>
#include <QDialog>
#include <QPointer>

#include <memory>
#include <vector>

namespace ax {

class Form : public QDialog {
    Q_OBJECT

public:
    explicit Form(QWidget* parent = nullptr);
    ~Form() override;

    // Puts a control on the form (inside `container`, the form itself by
    // default) at a place in twips, as the run time does: site it, load its
    // saved state (ReadProperties) or set up a new instance (InitProperties),
    // then size it, which draws it. The site lives as long as the form.
    Site& Place(Control& control, double left, double top, double width, double height,
                QWidget* container = nullptr, const PropertyBag* saved = nullptr);
    Site* SiteOf(const Control& control) const;
    Site* DefaultSite() const { return m_default; }
    void SetDefaultSite(Site* site);
    // Enter: the default button's access key. False without a default button.
    bool PressDefault();
    // Standard buttons in the default role (Enter, when no control site has
    // it) and the cancel role (Esc); null clears the role.
    void SetDefaultButton(QAbstractButton* button) { m_defaultButton = button; }
    void SetCancelButton(QAbstractButton* button) { m_cancelButton = button; }

    // The outer size in twips (borders and caption included) and the inner height.
    double Width() const;
    void SetWidth(double twips);
    double Height() const;
    void SetHeight(double twips);
    double ScaleHeight() const;

    // Width of a text in the form's font, in twips.
    double TextWidth(const QString& text) const;
    // Width of the screen in twips.
    static double ScreenWidth();

    // Shows the form modally; returns when it is hidden.
    void ShowModal();

    // The unload request (mode 0: the user closes the window); a non-zero
    // cancel keeps the form loaded.
    virtual void QueryUnload(int& cancel, int mode);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    QSize Frame() const;
    std::vector<std::unique_ptr<Site>> m_sites;
    Site* m_default = nullptr;
    QPointer<QAbstractButton> m_defaultButton, m_cancelButton;
};

// Places and sizes an ordinary widget in twips.
void SetTwipsGeometry(QWidget& widget, double left, double top, double width, double height);

} // namespace ax
