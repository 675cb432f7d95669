// The help-desk unblock of the PIN page: its question and result boxes, and
// what the program keeps of it (the card-module record, the session, the two
// code objects).
#pragma once

#include <QMessageBox>
#include <QString>

#include <functional>

namespace unblock {
class CCardModule;
class CUnblockCode;
}

// A box of the help-desk unblock: plain Qt message boxes.
struct HelpDeskBox {
    QString caption;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons = QMessageBox::Ok;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
    QWidget* parent = nullptr;
};

// The button pressed; a hook replaces the box (tests answer them).
QMessageBox::StandardButton ShowHelpDeskBox(const HelpDeskBox& box);
using HelpDeskBoxHook = std::function<QMessageBox::StandardButton(const HelpDeskBox& box)>;
void SetHelpDeskBoxHook(HelpDeskBoxHook hook);

// The program's card module, loaded at the first help-desk unblock and kept
// to the end of the run; null before.
unblock::CCardModule* HelpDeskCardModule();
