/*
 * Connects tests to a simulated card, either inside the process or through pcscd's virtual reader.
 * Connect picks the backend and returns null when the virtual reader is not listed, for which
 * SkipReason supplies the text.
 */
#include "SimulatedCardBackends.h"

#include "Processes.h"

#include "cardsim/SimulatedCard.h"
#include "iop/IOP.h"
#include "iop/testing/SimulatedCard.h"
#include "iop/testing/VirtualReader.h"
#include "win/root.h"

#include <algorithm>

namespace iso::test {

namespace {

using iop::testing::kVirtualReader;

bool WaitForReader(const char* state)
{
    return iop::testing::Run({VRL_PCSC_WAIT, kVirtualReader, state, "10"}) == 0;
}

class EmbeddedConnection : public Connection {
public:
    explicit EmbeddedConnection(const cardsim::CCardModel& card)
    {
        m_card = iop::testing::ConnectFileSystemCard(card);
    }
};

// The bridge plays the card image in pcscd's virtual reader while it runs;
// the reader is this process's alone meanwhile.
class PcscConnection : public Connection {
public:
    explicit PcscConnection(const cardsim::CCardModel& card)
    {
        // The reader lock, a member, is already held here. Waiting for an empty reader first keeps
        // a card left by another program from being taken for this one.
        if (!WaitForReader("absent"))
            throw std::runtime_error("another card program holds the virtual reader");
        auto image = videvov::RootDir() / "pcsc.card";
        cardsim::CSimulatedCard::Create(image, card);
        m_bridge = std::make_unique<iop::testing::CProcess>(
            std::vector<std::string>{VRL_CARD_BRIDGE, "--image", image});
        // Both must hold before connecting: the bridge has announced the card, and the wait
        // program has seen it present.
        if (m_bridge->ReadLine() != "inserted" || !WaitForReader("present"))
            throw std::runtime_error("the card bridge did not insert the card");
        m_card = iop::CIOP::Connect(kVirtualReader);
    }

    ~PcscConnection() override
    {
        // The order matters: disconnect, stop the bridge, then wait until the reader is empty. The
        // lock is released only after this body, so the next holder finds no leftover card. m_card
        // belongs to the base class and would otherwise outlive the bridge.
        m_card.reset();
        m_bridge.reset();
        WaitForReader("absent");
    }

private:
    iop::testing::CVirtualReaderLock m_claim;
    std::unique_ptr<iop::testing::CProcess> m_bridge;
};

bool PcscAvailable()
{
    auto readers = iop::CIOP::ListReaders();
    return std::find(readers.begin(), readers.end(), kVirtualReader) != readers.end();
}

} // namespace

std::string BackendName(Backend backend)
{
    return backend == Backend::Embedded ? "Embedded" : "Pcsc";
}

std::unique_ptr<Connection> Connect(Backend backend, const cardsim::CCardModel& card)
{
    if (backend == Backend::Embedded)
        return std::make_unique<EmbeddedConnection>(card);
    if (!PcscAvailable())
        return nullptr;
    return std::make_unique<PcscConnection>(card);
}

std::string SkipReason(Backend backend)
{
    if (backend == Backend::Embedded)
        return {};
    return std::string("pcscd with the virtual reader \"") + kVirtualReader +
           "\" is not running (it needs root; the test fixture pcscd starts it)";
}

} // namespace iso::test
