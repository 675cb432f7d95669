// Answering a modal dialog that a test is about to start.
#pragma once

#include <functional>

class QFileDialog;
class QString;
class QWidget;

namespace qttesting {

// Runs action on the application's modal widget once one shows; the caller
// then starts the dialog (its exec() runs the event loop that calls action).
void WhenModal(std::function<void(QWidget*)> action);

// Puts the file into the dialog's name box, as QFileDialog::selectFile does,
// whether or not the box has the keyboard focus yet.
void SelectFile(QFileDialog* dialog, const QString& file);

} // namespace qttesting
