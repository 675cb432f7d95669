// A control placed on a form: the container's side of it.
//
// The site holds the extender properties that the container adds to every
// control (Visible, Left, Top, Width, Height in the form's twips, Default,
// Tag) and hands the control the form's ambient properties.
#pragma once

#include "ax/Control.h"

#include <QString>

namespace ax {

class Form;

class Site {
public:
    Site(Control& control, Form& form);

    Control& Object() const { return m_control; }
    const Ambient& Ambients() const { return m_ambient; }
    void SetAmbientFont(ole::FontPtr font) { m_ambient.font = std::move(font); }

    bool Visible() const { return m_visible; }
    void SetVisible(bool visible);
    double Left() const { return m_left; }
    void SetLeft(double twips);
    double Top() const { return m_top; }
    void SetTop(double twips);
    double Width() const { return m_width; }
    void SetWidth(double twips);
    double Height() const { return m_height; }
    void SetHeight(double twips);
    // The form's default button: Enter on the form answers with its access key.
    // The change reaches the control as the ambient change "DisplayAsDefault".
    bool Default() const { return m_ambient.displayAsDefault; }
    void SetDefault(bool isDefault);
    QString Tag() const { return m_tag; }
    void SetTag(const QString& tag) { m_tag = tag; }

    // Enter on the control: the form's default button answers. False when the
    // form has none.
    bool RouteEnter();

    // Sets the ambient flag without touching the form (the form calls it).
    void ShowAsDefault(bool isDefault);

private:
    void Apply();

    Control& m_control;
    Form& m_form;
    Ambient m_ambient;
    bool m_visible = true;
    double m_left = 0, m_top = 0, m_width = 0, m_height = 0;
    QString m_tag;
};

} // namespace ax
