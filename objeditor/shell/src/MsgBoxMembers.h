// What the editor's messages share: the message box control's members by
// dispatch identifier (it is bound late), its icon values, and the title of the
// personalization's messages.
#pragma once

#include "ax/Dispatch.h"

#include <cstdint>

namespace vrlZeph {

inline constexpr ax::DISPID kCheckboxValue = 0x68030000;
inline constexpr ax::DISPID kCheckboxText = 0x68030001;
inline constexpr ax::DISPID kMessageBox = 0x60030002;
inline constexpr ax::DISPID kCloseWindow = 0x60030007;

inline constexpr std::int32_t kCritical = 16, kExclamation = 48, kInformation = 64;

inline constexpr const char* kPersonalizeTitle = "Zeph -Personalize Card";

} // namespace vrlZeph
