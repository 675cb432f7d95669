// pcsc-lite, reached through dlopen so that its entry points, whose names the
// library's own exports share, never bind to ours. Its headers stay in
// Pcsc.cpp: their DWORD is 64 bits wide here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace winscard::pcsc {

using Context = std::int64_t;

struct ReaderState {
    std::string reader;
    std::uint32_t current = 0;
    std::uint32_t event = 0;
    std::vector<std::uint8_t> atr;
};

// Whether pcscd accepts connections now.
bool Running();
std::uint32_t Establish(Context& context);
void Release(Context context);
std::uint32_t Cancel(Context context);
std::uint32_t ListReaders(Context context, std::vector<std::string>& readers);
// The readers' states now (every current state taken as unaware).
std::uint32_t States(Context context, std::vector<ReaderState>& states);

} // namespace winscard::pcsc
