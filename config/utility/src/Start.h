// The program start of the configuration utility.
#pragma once

#include "win/types.h"

class QWidget;

namespace config {

inline constexpr const char* kInstanceMessageName = "VorlentConfigEvents_DDF342F1-F246-486f-B2BE-04674726E218";
inline constexpr const char* kInstanceMutex = "VORLENT_CONFIG_UniqueInstance_Mutex";

// The program's pictures, served by name (vrlAbout.png, vrlConfig.png).
void InitImages();

// Moves a window to the middle of the whole desktop (all screens together).
void CentreOnDesktop(QWidget& window);

// The program: 1 when another instance runs (after telling it), else the event loop's result.
int Run(int argc, char** argv, UINT instanceMessage);

} // namespace config
