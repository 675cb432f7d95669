// The provider's own PIN entry, for when no host hook answers: a modal box
// when a QApplication runs, else a no-echo "PIN: " prompt on the terminal.
#pragma once

#include "scu/SecureArray.h"

#include <string>

namespace cardcsp {

// False when the user cancels (an empty answer is one), or when there is
// neither an application nor a terminal (standard input and /dev/tty) to ask on.
bool AskPin(const std::string& reader, scu::SecureBytes& pin);

// The modal box itself, on the application's thread (the call waits for it
// from any other thread); OK is disabled while the field is empty. False on Cancel.
bool AskPinInBox(const std::string& reader, scu::SecureBytes& pin);

// The terminal prompt: "PIN: " on /dev/tty, the line read without echo; an
// empty line or the end of input is a cancel. The terminal's modes come back
// on every way out, a signal that ends the program included.
bool AskPinOnTerminal(scu::SecureBytes& pin);

} // namespace cardcsp
