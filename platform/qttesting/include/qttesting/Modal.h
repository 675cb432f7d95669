// Answering a modal dialog that a test is about to start.
#pragma once

#include <functional>

class QWidget;

namespace qttesting {

// Runs action on the application's modal widget once one shows; the caller
// then starts the dialog (its exec() runs the event loop that calls action).
void WhenModal(std::function<void(QWidget*)> action);

} // namespace qttesting
