// The fuzz programs' own reader back-end: each program defines
// iop::detail::ConnectEmbedded for the reader of CardDrivers.h and returns
// one of these. The card is always present and ready, a transaction is
// always granted.
#pragma once

#include "Connection.h"

#include "cardsim/CardModel.h"

namespace fuzz {

class CCardConnection : public iop::detail::CConnection {
public:
    void Reset() override {}
    void Reconnect() override {}
    void BeginTransaction() override {}
    void EndTransaction() override {}
    void Status(std::uint32_t& state, std::uint32_t& protocol) override
    {
        state = 6;    // specific: ready for commands
        protocol = 2; // T=1
    }
    std::uint32_t CardEvents() override { return 0; }
};

// A card model of this process answers.
class CModelConnection : public CCardConnection {
public:
    explicit CModelConnection(cardsim::CCardModel& model) : m_model(model) {}

    scu::Blob Transmit(const scu::Blob& apdu) override;
    void Reset() override { m_model.Reset(); }
    scu::Blob Atr() override { return scu::Blob(m_model.Atr().begin(), m_model.Atr().end()); }

private:
    cardsim::CCardModel& m_model;
};

} // namespace fuzz
