// The simulated file-system card in a reader: in process, or through pcscd
// and its virtual reader (fed by the card bridge program).
#pragma once

#include "Hex.h"

#include "cardsim/CardModel.h"
#include "iop/SmartCard.h"

#include <memory>
#include <ostream>
#include <string>

namespace iso::test {

enum class Backend { Embedded, Pcsc };

std::string BackendName(Backend backend);
inline void PrintTo(Backend backend, std::ostream* out) { *out << BackendName(backend); }

// A connected card; the reader goes when the connection does.
class Connection {
public:
    virtual ~Connection() = default;
    iop::CSmartCard* Card() const { return m_card.get(); }

protected:
    std::unique_ptr<iop::CSmartCard> m_card;
};

// The card in a reader of the backend, connected; null when the backend is
// not available on this machine (SkipReason says why).
std::unique_ptr<Connection> Connect(Backend backend, const cardsim::CCardModel& card);
std::string SkipReason(Backend backend);

// The bytes as the simulated card takes them.
inline cardsim::Bytes Plain(const Bytes& bytes) { return cardsim::Bytes(bytes.begin(), bytes.end()); }

} // namespace iso::test
