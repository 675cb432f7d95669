// Test support: a simulated reader with a file-system card, in one line.
//
//   auto card = iop::testing::ConnectFileSystemCard();   // a connected iop::CSmartCard
//
// The reader and its card image live under the test's VIDEVOV_ROOT.
#pragma once

#include "cardsim/FileSystemCard.h"
#include "iop/IOP.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

namespace iop::testing {

constexpr const char* kReader = "Videvov Simulated Reader 0";

// PIN blocks of the standard card: 8 bytes, the digits padded with FF.
extern const cardsim::Bytes kChv1;         // "1234"
extern const cardsim::Bytes kUnblockKey1;  // "87654321"
extern const cardsim::Bytes kTransportKey; // 01 02 .. 08
extern const cardsim::Bytes kSerialNumber; // 8 bytes

// The standard file-system card (see platform/iop/README.md for its files).
cardsim::CFileSystemCard StandardFileSystemCard();

// Writes the card as an image under VIDEVOV_ROOT and adds a simulated reader
// playing it; returns the image file.
std::filesystem::path AddSimulatedCard(const cardsim::CCardModel& card = StandardFileSystemCard(),
                                       const std::string& reader = kReader);

// AddSimulatedCard, then CIOP::Connect.
std::unique_ptr<CSmartCard> ConnectFileSystemCard(const cardsim::CCardModel& card = StandardFileSystemCard(),
                                                  const std::string& reader = kReader);

// Whether another holder can take the simulated reader's card lock (the
// transaction of CLockWrap) within the limit: polls a lock of its own on the
// image's lock file, as a second process does (flock is per open file, so a
// holder in this process counts as well). A reader without an image is free.
bool IsReaderLockFreeWithin(const std::string& reader = kReader,
                            std::chrono::milliseconds limit = std::chrono::seconds(1));

} // namespace iop::testing
