// A reader of pcscd, through the calls of PcscApi.h.
#include "Connections.h"
#include "PcscApi.h"
#include "ReaderState.h"
#include "ScardCodes.h"

#include "scu/OsException.h"

namespace iop::detail {
namespace {

void Check(std::uint32_t rv)
{
    if (rv != scard::kSuccess)
        throw scu::OsException(rv);
}

// A pcscd connection whose handle may be opened late. The calls that need the card go through
// Card(), which connects on first use.
class CPcscConnection : public CConnection {
public:
    CPcscConnection(std::string reader, bool exclusive, bool deferred)
        : m_reader(std::move(reader)), m_exclusive(exclusive)
    {
        // Opening here lets a failure reach the caller of the constructor; a deferred connection
        // reports it at its first card command.
        if (!deferred)
            Card();
    }

    scu::Blob Transmit(const scu::Blob& apdu) override
    {
        std::uint8_t reply[258 + 2];
        std::size_t length = sizeof reply;
        std::uint32_t rv = pcsc::Transmit(Card(), apdu.data(), apdu.size(), reply, length);
        // Must come before Check, which throws on this status: the markers have to move although
        // the command failed.
        if (rv == scard::kResetCard)  // reset by another client, perhaps not of this layer
            CReaderState::For(m_reader).NoteCardChanged();
        Check(rv);
        return scu::Blob(reply, length);
    }

    // The change is noted only after the reset succeeded; Reconnect leaves the card alone and
    // moves no marker.
    void Reset() override
    {
        Check(pcsc::Reconnect(Card(), 1));
        CReaderState::For(m_reader).NoteCardChanged();
    }
    void Reconnect() override { Check(pcsc::Reconnect(Card(), 0)); }
    void BeginTransaction() override { Check(pcsc::BeginTransaction(Card())); }
    void EndTransaction() override { Check(pcsc::EndTransaction(Card())); }

    scu::Blob Atr() override
    {
        std::vector<std::uint8_t> atr;
        std::uint32_t state = 0, protocol = 0;
        Check(pcsc::Status(Card(), atr, state, protocol));
        return scu::Blob(atr.begin(), atr.end());
    }

    void Status(std::uint32_t& state, std::uint32_t& protocol) override
    {
        std::vector<std::uint8_t> atr;
        Check(pcsc::Status(Card(), atr, state, protocol));
    }

    // Asks by reader name, so a deferred connection can answer without opening its handle.
    std::uint32_t CardEvents() override
    {
        std::uint32_t count = 0;
        Check(pcsc::EventCount(m_reader, count));
        return count;
    }

private:
    pcsc::Card& Card()
    {
        // A failed connect leaves m_card empty, so the next command tries again.
        if (!m_card)
            Check(pcsc::Connect(m_reader, m_exclusive, m_card));
        return *m_card;
    }

    std::string m_reader;
    bool m_exclusive;
    pcsc::CardPtr m_card;
};

} // namespace

std::unique_ptr<CConnection> ConnectPcsc(const std::string& reader, bool exclusive, bool deferred)
{
    return std::make_unique<CPcscConnection>(reader, exclusive, deferred);
}

} // namespace iop::detail
