// A typed PIN in a wiping buffer (the wipes of the texts that carry one are
// qtapp's: qtapp/Secret.h).
#pragma once

#include "qtapp/Secret.h"

namespace ax {
class TextBox;
}

namespace vrlZeph {

using SecurePin = qtapp::SecretText;

// Takes the box's text into a wiping buffer and empties the box.
SecurePin TakePin(ax::TextBox& box);

} // namespace vrlZeph
