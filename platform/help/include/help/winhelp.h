// WinHelp over the help viewer client: a help file is a Qt help collection.
#pragma once

#include "win/window.h"

#include <cstdint>

constexpr UINT HELP_CONTEXT = 0x0001;
constexpr UINT HELP_QUIT = 0x0002;

// HELP_CONTEXT opens the collection helpFile at its start page in the viewer
// (one viewer per file, started once; the context id is not used); HELP_QUIT
// closes that file's viewer. FALSE with ERROR_FILE_NOT_FOUND for HELP_CONTEXT
// when the file or the viewer (FindAssistant) is missing, with
// ERROR_INVALID_PARAMETER for another command or no file. Needs the
// QCoreApplication, on its thread.
BOOL WinHelpA(HWND window, LPCSTR helpFile, UINT command, std::uintptr_t data);
