// A typed PIN in a wiping buffer, and the wiping of the texts that carry one.
#pragma once

#include "scu/SecureArray.h"

#include <QString>

namespace ax {
class TextBox;
}

namespace vrlZeph {

using SecurePin = scu::SecureArray<char16_t>;

SecurePin SecurePinOf(const QString& text);
// A text of the PIN for one call to the card; wipe it afterwards.
QString PinText(const SecurePin& pin);
// Overwrites the text's characters, then empties it.
void WipeText(QString& text);
// Takes the box's text into a wiping buffer and empties the box.
SecurePin TakePin(ax::TextBox& box);

} // namespace vrlZeph
