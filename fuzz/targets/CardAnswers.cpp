// A card whose every answer comes from the fuzzer, under the card libraries
// (CardDrivers.h): the probe of every on-card format through cci::Connect
// and the objects read from the card found, the native edge probe, the ISO
// layer and the card I/O layer.
//
// Input: a byte that picks the driver, the ATR as a length byte and its
// bytes, then the answers to the commands in order, each a 16-bit big-endian
// length and its bytes (data and status word). When the answers run out the
// card repeats its last answer for ever (a card that never gave one is
// gone), so that a loop that trusts the card to stop is found.
//
// The target is its own reader back-end in place of the card simulator: it
// defines iop::detail::ConnectEmbedded for the simulated reader it adds.
#include "../CardConnection.h"
#include "../CardDrivers.h"
#include "../Fuzz.h"

#include "Connections.h"
#include "ScardCodes.h"

#include "scu/OsException.h"

namespace {

fuzz::CInput* g_input = nullptr;

class CFuzzedConnection : public fuzz::CCardConnection {
public:
    explicit CFuzzedConnection(fuzz::CInput& input) : m_input(input), m_atr(input.Chunk()) {}

    scu::Blob Transmit(const scu::Blob&) override
    {
        if (!m_input.Empty())
            m_last = m_input.LongChunk();
        else if (!m_answered)
            throw scu::OsException(iop::scard::kRemovedCard);
        m_answered = true;
        return m_last;
    }
    scu::Blob Atr() override { return m_atr; }

private:
    fuzz::CInput& m_input;
    scu::Blob m_atr;
    scu::Blob m_last;
    bool m_answered = false;
};

} // namespace

namespace iop::detail {

std::unique_ptr<CConnection> ConnectEmbedded(const std::string&, bool)
{
    return std::make_unique<CFuzzedConnection>(*g_input);
}

} // namespace iop::detail

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::UsePrivateRoot();
    fuzz::AddFuzzedReader();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::CInput input(data, size);
    g_input = &input;
    fuzz::Drive(input.Byte() % fuzz::kDrivers);
    g_input = nullptr;
    return 0;
}
