// A library that makes events with its own copy of the stand-in, as a
// library loaded at run time does.
#include "win/sync.h"

extern "C" HANDLE MakeModuleEvent() { return CreateEventW(nullptr, TRUE, FALSE, nullptr); }
extern "C" BOOL SetModuleEvent(HANDLE event) { return SetEvent(event); }
