// The program start of the diagnostic utility.
#pragma once

#include "win/types.h"

namespace diag {

inline constexpr const char* kInstanceMessageName = "VorlentDiagEvents_DDF342F1-F246-486f-B2BE-04674726E218";
inline constexpr const char* kInstanceMutex = "VORLENT_DIAG_UniqueInstance_Mutex";

// The program: 1 when another instance runs (after telling it), else the event loop's result.
int Run(int argc, char** argv, UINT instanceMessage);

} // namespace diag
