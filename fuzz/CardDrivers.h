// The card library calls that the card-answers target drives, shared with
// the seed writer, which records a simulated card's answers to them.
#pragma once

namespace fuzz {

constexpr const char* kFuzzedReader = "Videvov Fuzzed Reader";
constexpr int kDrivers = 4;

// Adds the reader to the simulated readers; its connections are made by the
// program's own iop::detail::ConnectEmbedded.
void AddFuzzedReader();

// Driver 0: cci::Connect through every on-card format; 1: the native edge
// probe; 2: the ISO layer's commands; 3: the card I/O layer's role commands.
void Drive(int driver);

} // namespace fuzz
