// A widget made with its object name, for the pages and dialogs built in code.
#pragma once

template <class T>
T* Named(T* widget, const char* name)
{
    widget->setObjectName(name);
    return widget;
}
