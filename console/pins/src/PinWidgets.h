// The labels and buttons of the PIN page and the help-desk dialog, made with
// their object names.
#pragma once

#include <QLabel>
#include <QPushButton>

inline QLabel* Label(QWidget* parent, const char* name)
{
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    return label;
}

inline QPushButton* Button(QWidget* parent, const char* name)
{
    auto* button = new QPushButton(parent);
    button->setObjectName(name);
    button->setAutoDefault(false);
    return button;
}
