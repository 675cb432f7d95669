// The few pcsc-lite calls the layer makes, behind types of our own: every
// pcsc-lite header stays in PcscApi.cpp (its DWORD is 64 bits wide here).
// Each call returns the PC/SC status as a 32-bit value.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace iop::pcsc {

struct Card;  // an SCARDHANDLE with its context
struct CardDeleter {
    void operator()(Card* card) const;
};
using CardPtr = std::unique_ptr<Card, CardDeleter>;

std::uint32_t ListReaders(std::vector<std::string>& readers);
std::uint32_t Connect(const std::string& reader, bool exclusive, CardPtr& card);
std::uint32_t Transmit(Card& card, const std::uint8_t* apdu, std::size_t size, std::uint8_t* reply,
                       std::size_t& replyLength);
// How: 0 leave the card, 1 reset it.
std::uint32_t Reconnect(Card& card, int how);
std::uint32_t BeginTransaction(Card& card);
std::uint32_t EndTransaction(Card& card);
std::uint32_t Status(Card& card, std::vector<std::uint8_t>& atr, std::uint32_t& state, std::uint32_t& protocol);
// The reader's count of card insertions and removals, without a card handle.
std::uint32_t EventCount(const std::string& reader, std::uint32_t& count);
// Whether the reader holds a card, without a card handle.
std::uint32_t CardPresent(const std::string& reader, bool& present);

} // namespace iop::pcsc
