// pcsc-lite, reached through dlopen as the dynamic loader finds
// libpcsclite.so.1. Its headers stay in Pcsc.cpp (their DWORD is 64 bits wide).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace diaginfo::pcsc {

// The library file the loader took, with its folder resolved
// (/usr/lib/x86_64-linux-gnu/libpcsclite.so.1); empty when it does not load.
std::filesystem::path LibraryPath();

// The version of the pcsc-lite headers the library was built with.
std::string HeaderVersion();

struct Reader {
    std::string name;
    std::uint32_t state = 0;
    std::vector<std::uint8_t> atr;
    // Answers of the reader's driver through a direct connection, when it gives them.
    std::optional<std::string> vendor;
    std::optional<std::string> ifdVersion;
    std::optional<std::string> serial;
    std::optional<std::uint32_t> channel;
};

struct Snapshot {
    bool answers = false;   // pcscd gave a context
    std::string error;      // why not, or why listing failed
    std::vector<Reader> readers;
};

// pcscd's readers in its order, their states and ATRs; with attributes asks
// each reader's driver for vendor, version, serial number and channel.
Snapshot Take(bool attributes);

// Words for a reader state ("present powered"), without separators.
std::string StateWords(std::uint32_t state);

} // namespace diaginfo::pcsc
