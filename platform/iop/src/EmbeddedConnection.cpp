// The embedded simulated reader: the card simulator in process, one
// simulated card per image and process, shared by the process's connections.
#include "Connections.h"
#include "ReaderState.h"
#include "ScardCodes.h"

#include "cardsim/SimulatedCard.h"
#include "iop/Errors.h"
#include "iop/SimulatedReaders.h"
#include "scu/OsException.h"

#include <map>
#include <mutex>

namespace iop::detail {
namespace {

// A card image played in this process.
struct CPlayedCard {
    std::mutex mutex;
    std::unique_ptr<cardsim::CSimulatedCard> card;
    std::uint32_t resetsSeen = 0;  // the reader's reset count when the card was last reset here
    std::uint32_t eventsSeen = 0;
};

std::shared_ptr<CPlayedCard> Played(const std::filesystem::path& image)
{
    // Never destroyed: a connection made by a thread that still runs at exit finds them.
    static std::mutex& mutex = *new std::mutex;
    static auto& cards = *new std::map<std::string, std::weak_ptr<CPlayedCard>>;
    std::lock_guard<std::mutex> hold(mutex);
    auto& slot = cards[image.string()];
    auto played = slot.lock();
    if (!played) {
        played = std::make_shared<CPlayedCard>();
        try {
            played->card = std::make_unique<cardsim::CSimulatedCard>(image);
        } catch (const cardsim::ImageError& error) {
            throw Exception(ccCardImage, error.what());
        }
        slot = played;
    }
    return played;
}

template <class F>
auto Simulate(F&& body)
{
    try {
        return body();
    } catch (const cardsim::ImageError& error) {
        throw Exception(ccCardImage, error.what());
    }
}

class CEmbeddedConnection : public CConnection {
public:
    CEmbeddedConnection(std::string reader, bool exclusive)
        : m_reader(std::move(reader)), m_state(CReaderState::For(m_reader))
    {
        Attach();
        if (exclusive)
            BeginTransaction();
        m_exclusive = exclusive;
    }

    ~CEmbeddedConnection() override
    {
        if (m_held)
            m_lock->Unlock();
    }

    scu::Blob Transmit(const scu::Blob& apdu) override
    {
        CheckCard();
        Hold hold(*this);
        std::lock_guard<std::mutex> guard(m_played->mutex);
        auto result = Simulate([&] { return m_played->card->Transmit(apdu.data(), apdu.size()); });
        switch (result.outcome) {
        case cardsim::CSimulatedCard::Outcome::Silence:
            throw scu::OsException(scard::kNotTransacted);
        case cardsim::CSimulatedCard::Outcome::PowerLost:
            m_state.SetPresent(false);
            throw scu::OsException(scard::kRemovedCard);
        default:
            return scu::Blob(result.response.begin(), result.response.end());
        }
    }

    void Reset() override
    {
        CheckCard();
        Hold hold(*this);
        std::lock_guard<std::mutex> guard(m_played->mutex);
        Simulate([&] { m_played->card->Reset(); return 0; });
        m_state.NoteCardChanged();
        m_played->resetsSeen = m_resets = m_state.Counter(3);
    }

    void Reconnect() override
    {
        if (!m_state.Present())
            throw scu::OsException(scard::kNoSmartcard);
        Attach();
    }

    void BeginTransaction() override
    {
        if (m_exclusive)
            return;
        Simulate([&] { m_lock->Lock(); return 0; });
        m_held = true;
    }

    void EndTransaction() override
    {
        if (m_exclusive)
            return;
        m_held = false;
        m_lock->Unlock();
    }

    scu::Blob Atr() override
    {
        CheckCard();
        std::lock_guard<std::mutex> guard(m_played->mutex);
        auto atr = Simulate([&] { return m_played->card->Atr(); });
        return scu::Blob(atr.begin(), atr.end());
    }

    void Status(std::uint32_t& state, std::uint32_t& protocol) override
    {
        CheckCard();
        state = 6;
        protocol = 2;
    }

    std::uint32_t CardEvents() override { return m_state.CardEvents(); }

private:
    // The image lock for one exchange, unless a transaction holds it.
    struct Hold {
        explicit Hold(CEmbeddedConnection& c) : connection(c), taken(!c.m_held)
        {
            if (taken)
                Simulate([&] { c.m_lock->Lock(); return 0; });
        }
        ~Hold()
        {
            if (taken)
                connection.m_lock->Unlock();
        }
        CEmbeddedConnection& connection;
        bool taken;
    };

    // Binds the connection to the reader's current card.
    void Attach()
    {
        auto image = CSimulatedReaders::ImageOf(m_reader);
        if (!image)
            throw scu::OsException(scard::kUnknownReader);
        if (!m_state.Present())
            throw scu::OsException(scard::kNoSmartcard);
        bool held = m_held;
        if (held)
            m_lock->Unlock();
        m_played = Played(*image);
        m_lock = Simulate([&] { return std::make_unique<cardsim::CImageLock>(*image); });
        if (held)
            m_lock->Lock();
        m_events = m_state.CardEvents();
        m_resets = m_state.Counter(3);
        std::lock_guard<std::mutex> guard(m_played->mutex);
        if (m_played->resetsSeen != m_resets || m_played->eventsSeen != m_events) {
            // The card was reset or reinserted since this process last saw it.
            if (m_played->resetsSeen || m_played->eventsSeen)
                Simulate([&] { m_played->card->Reset(); return 0; });
            m_played->resetsSeen = m_resets;
            m_played->eventsSeen = m_events;
        }
    }

    // Removal and resets since the connection was made.
    void CheckCard()
    {
        if (!m_state.Present() || m_state.CardEvents() != m_events)
            throw scu::OsException(scard::kRemovedCard);
        if (m_state.Counter(3) != m_resets)
            throw scu::OsException(scard::kResetCard);
    }

    std::string m_reader;
    CReaderState& m_state;
    std::shared_ptr<CPlayedCard> m_played;
    std::unique_ptr<cardsim::CImageLock> m_lock;
    bool m_held = false;
    bool m_exclusive = false;
    std::uint32_t m_events = 0;
    std::uint32_t m_resets = 0;
};

} // namespace

std::unique_ptr<CConnection> ConnectEmbedded(const std::string& reader, bool exclusive)
{
    return std::make_unique<CEmbeddedConnection>(reader, exclusive);
}

} // namespace iop::detail
