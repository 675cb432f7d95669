/*
 * Opens card connections and answers which readers exist and which hold a card, for simulated
 * readers and pcscd readers alike. Connecting and the presence query look for a simulated image
 * first and turn to pcscd only without one. The listing joins both sets, simulated names first.
 */
#include "iop/IOP.h"

#include "Connections.h"
#include "PcscApi.h"
#include "ScardCodes.h"

#include "iop/SimulatedReaders.h"
#include "scu/OsException.h"

namespace iop {

// An exclusive request is not deferred: it goes to pcscd at once even when this thread already
// holds the reader.
std::unique_ptr<CSmartCard> CIOP::Connect(const std::string& reader, bool exclusive)
{
    // While this thread holds the reader, the holding connection carries the
    // new card's commands; its own connection to pcscd waits until then.
    auto connection = CSimulatedReaders::ImageOf(reader)
                          ? detail::ConnectEmbedded(reader, exclusive)
                          : detail::ConnectPcsc(reader, exclusive, !exclusive && detail::HeldByThisThread(reader));
    return std::unique_ptr<CSmartCard>(new CSmartCard(reader, std::move(connection)));
}

std::vector<std::string> CIOP::ListReaders()
{
    std::vector<std::string> readers;
    for (const auto& [name, image] : CSimulatedReaders::List())
        readers.push_back(name);
    std::vector<std::string> pcscReaders;
    std::uint32_t rv = pcsc::ListReaders(pcscReaders);
    // No readers and no running service count as an empty pcscd list, so the simulated names are
    // still returned.
    if (rv != scard::kSuccess && rv != scard::kNoReadersAvailable && rv != scard::kNoService)
        throw scu::OsException(rv);
    for (const auto& name : pcscReaders)
        readers.push_back(name);
    return readers;
}

bool CIOP::isCardPresentInReader(const std::string& reader)
{
    // An exception from the image lookup also reads as "no card", so callers cannot tell a failed
    // query from an empty reader.
    try {
        if (CSimulatedReaders::ImageOf(reader))
            return CSimulatedReaders::IsCardPresent(reader);
        bool present = false;
        return pcsc::CardPresent(reader, present) == scard::kSuccess && present;
    } catch (...) {
        return false;
    }
}

} // namespace iop
