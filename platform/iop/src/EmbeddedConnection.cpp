// The embedded simulated reader: the card simulator in process, one
// simulated card per image and process, shared by the process's connections.
#include "Connections.h"
#include "ReaderState.h"
#include "ScardCodes.h"

#include "cardsim/SimulatedCard.h"
#include "iop/Errors.h"
#include "iop/SimulatedReaders.h"
#include "scu/OsException.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <thread>
#include <unistd.h>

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

// A transaction on a simulated reader: an open-file-description lock on one
// byte of the image's lock file, the byte of the reader's card-event count.
// A removal moves the count, so the transaction ends with the card as under
// pcscd: a process that connects to the card put back locks another byte.
// (The whole-file flock of CImageLock, which serialises single exchanges
// with every player of the image, is a separate lock.)
class CTransactionLock {
public:
    explicit CTransactionLock(const std::filesystem::path& image)
    {
        auto file = image;
        file += ".lock";
        m_fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (m_fd < 0)
            throw Exception(ccCardImage, "card image " + image.string() + ": lock file cannot be opened (" +
                                             std::strerror(errno) + ")");
    }
    ~CTransactionLock() { ::close(m_fd); }
    CTransactionLock(const CTransactionLock&) = delete;
    CTransactionLock& operator=(const CTransactionLock&) = delete;

    // Waits for the insertion's byte; `removed` tells whether the card went
    // meanwhile (then it raises SCARD_W_REMOVED_CARD, as pcscd does).
    template <class Removed>
    void Lock(std::uint32_t insertion, Removed&& removed)
    {
        auto pause = std::chrono::milliseconds(1);
        while (!Set(F_WRLCK, insertion)) {
            if (errno != EAGAIN && errno != EACCES && errno != EINTR)
                throw Exception(ccCardImage, std::string("card image lock failed: ") + std::strerror(errno));
            if (removed())
                throw scu::OsException(scard::kRemovedCard);
            std::this_thread::sleep_for(pause);
            pause = std::min(pause * 2, std::chrono::milliseconds(20));
        }
    }
    void Unlock(std::uint32_t insertion) { Set(F_UNLCK, insertion); }

private:
    bool Set(short type, std::uint32_t insertion)
    {
        struct flock range {};
        range.l_type = type;
        range.l_whence = SEEK_SET;
        range.l_start = static_cast<off_t>(insertion);
        range.l_len = 1;
        return ::fcntl(m_fd, F_OFD_SETLK, &range) == 0;
    }

    int m_fd;
};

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
            m_transaction->Unlock(m_heldInsertion);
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
        m_transaction->Lock(m_events, [this] { return Removed(); });
        m_held = true;
        m_heldInsertion = m_events;
    }

    void EndTransaction() override
    {
        if (m_exclusive)
            return;
        m_held = false;
        m_transaction->Unlock(m_heldInsertion);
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
    // One exchange: the image lock, and the transaction for the exchange
    // unless one is held.
    struct Hold {
        explicit Hold(CEmbeddedConnection& c) : connection(c), taken(!c.m_held)
        {
            if (taken)
                c.m_transaction->Lock(c.m_events, [&c] { return c.Removed(); });
            try {
                Simulate([&] { c.m_lock->Lock(); return 0; });
            } catch (...) {
                if (taken)
                    c.m_transaction->Unlock(c.m_events);
                throw;
            }
        }
        ~Hold()
        {
            connection.m_lock->Unlock();
            if (taken)
                connection.m_transaction->Unlock(connection.m_events);
        }
        CEmbeddedConnection& connection;
        bool taken;
    };

    bool Removed() const { return !m_state.Present() || m_state.CardEvents() != m_events; }

    // Binds the connection to the reader's current card.
    void Attach()
    {
        auto image = CSimulatedReaders::ImageOf(m_reader);
        if (!image)
            throw scu::OsException(scard::kUnknownReader);
        if (!m_state.Present())
            throw scu::OsException(scard::kNoSmartcard);
        // A transaction held across a reconnection stays with this connection,
        // on the card now in the reader.
        if (m_held)
            m_transaction->Unlock(m_heldInsertion);
        m_played = Played(*image);
        m_lock = Simulate([&] { return std::make_unique<cardsim::CImageLock>(*image); });
        m_transaction = std::make_unique<CTransactionLock>(*image);
        m_events = m_state.CardEvents();
        if (m_held) {
            m_held = false;
            m_transaction->Lock(m_events, [this] { return Removed(); });
            m_held = true;
            m_heldInsertion = m_events;
        }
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
        if (Removed())
            throw scu::OsException(scard::kRemovedCard);
        if (m_state.Counter(3) != m_resets)
            throw scu::OsException(scard::kResetCard);
    }

    std::string m_reader;
    CReaderState& m_state;
    std::shared_ptr<CPlayedCard> m_played;
    std::unique_ptr<cardsim::CImageLock> m_lock;
    std::unique_ptr<CTransactionLock> m_transaction;
    bool m_held = false;
    std::uint32_t m_heldInsertion = 0;  // the byte the held transaction locks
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
