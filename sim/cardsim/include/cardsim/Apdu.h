// Command and response APDUs as the simulated cards see them (short APDUs).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace cardsim {

using Bytes = std::vector<std::uint8_t>;

// Commands carry PINs and keys, and the simulated card may play in the host's
// own process: the buffers that held them are zeroed before they go.

// Zeroes the whole of bytes' storage, its spare capacity included.
void WipeBytes(Bytes& bytes);
// Appends more to to; storage that to outgrows is zeroed first.
void AppendWiping(Bytes& to, const Bytes& more);

// Zeroes a buffer when the scope ends.
class CWipeOnExit {
public:
    explicit CWipeOnExit(Bytes& bytes) : m_bytes(bytes) {}
    CWipeOnExit(const CWipeOnExit&) = delete;
    CWipeOnExit& operator=(const CWipeOnExit&) = delete;
    ~CWipeOnExit() { WipeBytes(m_bytes); }

private:
    Bytes& m_bytes;
};

// Status words the simulated cards answer.
enum StatusWord : std::uint16_t {
    swOk = 0x9000,
    swBytesRemaining = 0x6100,  // | count
    swEndOfFile = 0x6282,
    swVerifyFailed = 0x63C0,    // | tries left
    swMemoryFailure = 0x6581,
    swWrongLength = 0x6700,
    swSecureMessagingUnsupported = 0x6882,
    swLastCommandExpected = 0x6883,
    swFileIncompatible = 0x6981,
    swSecurityNotSatisfied = 0x6982,
    swAuthenticationBlocked = 0x6983,
    swConditionsNotSatisfied = 0x6985,
    swCommandNotAllowed = 0x6986,
    swWrongData = 0x6A80,
    swFunctionNotSupported = 0x6A81,
    swFileNotFound = 0x6A82,
    swNotEnoughMemory = 0x6A84,
    swWrongParameters = 0x6A86,
    swDataNotFound = 0x6A88,
    swWrongOffset = 0x6B00,
    swInsNotSupported = 0x6D00,
    swClaNotSupported = 0x6E00,
};

struct CommandApdu {
    std::uint8_t cla = 0;
    std::uint8_t ins = 0;
    std::uint8_t p1 = 0;
    std::uint8_t p2 = 0;
    Bytes data;
    // Expected response length: 0 when the command carries no Le byte,
    // 1..256 otherwise (an Le byte of 00 is 256).
    std::size_t ne = 0;

    // Short APDUs of cases 1 to 4; anything else is not a command.
    static std::optional<CommandApdu> Parse(const std::uint8_t* bytes, std::size_t size);
};

struct ResponseApdu {
    Bytes data;
    std::uint16_t sw = swOk;

    ResponseApdu() = default;
    ResponseApdu(std::uint16_t status) : sw(status) {}  // NOLINT: a bare status is a response
    ResponseApdu(Bytes bytes, std::uint16_t status = swOk) : data(std::move(bytes)), sw(status) {}

    // data || SW1 SW2
    Bytes Encode() const;
};

} // namespace cardsim
