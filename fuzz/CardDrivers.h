// The card library calls that the card-answers target drives, shared with
// the seed writer, which records a simulated card's answers to them.
#pragma once

namespace cci {
class CCard;
}

namespace fuzz {

constexpr const char* kFuzzedReader = "Videvov Fuzzed Reader";
constexpr int kDrivers = 4;

// Adds the reader to the simulated readers; its connections are made by the
// program's own iop::detail::ConnectEmbedded. Installs the suite's GSC-IS
// proxy library under the root, so that the native format's GSC-IS edge is
// reached.
void AddFuzzedReader();

// Reads what a card holds: each container's key pairs with their
// certificate (its value decoded, its attributes), public key value and
// private key, and the certificates of the public zone. Each read may be
// refused.
void ReadObjects(cci::CCard& card);

// Driver 0: cci::Connect through every on-card format, then ReadObjects;
// 1: the native edge probe; 2: the ISO layer's commands; 3: the card I/O
// layer's role commands.
void Drive(int driver);

} // namespace fuzz
