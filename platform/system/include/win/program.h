// The running program's own folder.
#pragma once

#include <string>

namespace win {

// The folder of the running program's file (GetModuleFileNameA), without a
// closing "/" ("/" for a program in the root); empty when the path cannot be
// read.
std::string ProgramFolder();

} // namespace win
