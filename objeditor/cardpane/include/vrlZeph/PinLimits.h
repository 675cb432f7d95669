// The maximum PIN lengths of the last personalised card that was connected,
// shared by every editor of the program and applied by the PIN dialogs.
#pragma once

#include <cstdint>

namespace vrlZeph {

extern std::int16_t g_iMaxUserPINLen;
extern std::int16_t g_iMaxUnblockPINLen;

} // namespace vrlZeph
