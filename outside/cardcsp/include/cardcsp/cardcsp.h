// The card provider library vrlCsp: its name, and the PIN prompt hook that
// hosts set through GetProcAddress(module, "CardCspSetPinPrompt").
#pragma once

#include "win/types.h"

inline constexpr char kCardProviderName[] = "Vorlent Cryptographic Service Provider";
// The library name its registration's "Image Path" holds.
inline constexpr char kCardProviderLibrary[] = "vrlCsp";

extern "C" {

// Asked for the user PIN of the card in `reader` when the PIN cache has none:
// writes at most *pinLength bytes to pin and sets *pinLength; FALSE cancels.
using CardCspPinPrompt = BOOL (*)(void* context, const char* reader, char* pin, DWORD* pinLength);

// Null removes the hook.
using CardCspSetPinPromptFn = void (*)(CardCspPinPrompt prompt, void* context);

} // extern "C"
