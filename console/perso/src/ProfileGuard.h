// Runs operations of the profile library from slots: Qt's event loop does not
// let exceptions pass, so a failure shows its description instead.
#pragma once

#include "Helpers.h"

#include "scu/Exception.h"

#include <QCoreApplication>
#include <QString>

#include <exception>

namespace perso {

// False when the operation threw; the description then shows in a critical
// box over the parent.
template <class Operation>
bool Guarded(QWidget* parent, Operation operation)
{
    QString text;
    try {
        operation();
        return true;
    } catch (const scu::Exception& error) {
        const char* description = error.DescriptionA();
        text = description && *description ? QString::fromLocal8Bit(description)
                                           : QCoreApplication::translate("PersoWizard", "Error 0x%1")
                                                 .arg(static_cast<qulonglong>(error.Error()), 8, 16, QChar('0'));
    } catch (const std::exception& error) {
        text = QString::fromLocal8Bit(error.what());
    }
    ShowErrMsgBox(text, mkCritical, parent);
    return false;
}

} // namespace perso
