// Placing a standard control of the editor's form.
#pragma once

#include "FormLayout.h"

#include <QString>
#include <QWidget>

namespace vrlZeph {

// Places a standard control in twips inside parent, under its form name.
template <class T>
T* Place(QWidget* parent, const QString& name, int index, double left, double top, double width, double height,
         const QString& caption = {})
{
    T* control = new T(parent);
    control->SetName(name, index);
    control->Move(left, top, width, height);
    if constexpr (requires { control->SetCaption(caption); })
        control->SetCaption(caption);
    return control;
}

// Places a control of the form at its row of FormLayout().
template <class T>
T* PlaceOnForm(QWidget* parent, const QString& name, int index, const QString& caption = {})
{
    const ControlPlace& at = FormPlace(name, index, caption);
    return Place<T>(parent, name, index, at.left, at.top, at.width, at.height, caption);
}

} // namespace vrlZeph
