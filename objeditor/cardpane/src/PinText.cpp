#include "vrlZeph/PinText.h"

#include "ax/StdControls.h"

namespace vrlZeph {

SecurePin TakePin(ax::TextBox& box)
{
    SecurePin pin = box.Secret();
    box.clear();
    return pin;
}

} // namespace vrlZeph
