// Things other than a regular file that someone may place where a program
// keeps a file, and a bounded call for code that might block on one.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

namespace videvov::testing {

enum class Planted { Fifo, Folder, Socket, Device, Link };

inline constexpr Planted kEveryPlanted[] = {Planted::Fifo, Planted::Folder, Planted::Socket, Planted::Device,
                                            Planted::Link};

const char* NameOf(Planted kind);

// Puts a thing of that kind at path, replacing what is there: a FIFO, an empty
// folder, a bound Unix socket, a character device like /dev/null (root only),
// or a symbolic link to `target`. Empty when done, else why not (for a skip).
std::string Plant(Planted kind, const std::filesystem::path& path, const std::filesystem::path& target = {});

// Runs body in a thread and tells whether it returned within `limit`. When it
// has not, the FIFO at `fifo` (if any) is opened from this side, so that a body
// blocked opening it goes on and the test ends; the call still counts as hung.
bool ReturnsWithin(std::chrono::milliseconds limit, const std::function<void()>& body,
                   const std::filesystem::path& fifo = {});

} // namespace videvov::testing
