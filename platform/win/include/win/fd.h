// Writing to POSIX file descriptors.
#pragma once

#include <string_view>

namespace win {

// Writes all of text to fd, going on after interrupted and partial writes; false on an error.
bool WriteAll(int fd, std::string_view text);

} // namespace win
