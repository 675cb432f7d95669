// ShellExecuteA for the verb "open".
//
// An executable file starts without a shell, its arguments split from the
// parameters by the Windows rules, in the given directory; a document goes to
// xdg-open by its absolute path; a bare name is searched as execvp searches.
// The result is above 32 when started (42), else SE_ERR_FNF (2),
// SE_ERR_PNF (3), SE_ERR_ACCESSDENIED (5) or SE_ERR_NOASSOC (31, no xdg-open
// or another verb). The show command has no effect.
#pragma once

#include "win/window.h"

#include <functional>
#include <string>
#include <vector>

struct HINSTANCE__;
using HINSTANCE = HINSTANCE__*;

constexpr int SE_ERR_FNF = 2;
constexpr int SE_ERR_PNF = 3;
constexpr int SE_ERR_ACCESSDENIED = 5;
constexpr int SE_ERR_NOASSOC = 31;
constexpr int SW_SHOWNORMAL = 1;

HINSTANCE ShellExecuteA(HWND hwnd, LPCSTR verb, LPCSTR file, LPCSTR parameters, LPCSTR directory, INT show);

namespace win {

// What is about to start: the program (absolute path), its argument vector
// (argv[0] included) and its working directory (empty: the caller's).
struct StartRequest {
    std::string program;
    std::vector<std::string> argv;
    std::string directory;
};

// A test hook that replaces the start: it returns 0 for started or an errno
// value. An empty function removes it.
void SetStartHook(std::function<int(const StartRequest&)> hook);

} // namespace win
