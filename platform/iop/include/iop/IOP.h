// The card I/O layer: readers and card connections.
//
// Two reader back-ends: the simulated readers configured under VIDEVOV_ROOT
// (SimulatedReaders.h), served in process, and every PC/SC reader of pcscd.
// A name of a simulated reader wins over a PC/SC reader of the same name.
#pragma once

#include "iop/CardProperties.h"
#include "iop/SmartCard.h"

#include <memory>
#include <string>
#include <vector>

namespace iop {

class CIOP {
public:
    // Connects the card in a reader; the card is the caller's. Failures
    // raise scu::OsException with the PC/SC code (SCARD_E_UNKNOWN_READER,
    // SCARD_E_NO_SMARTCARD, ...) or iop::Exception.
    static std::unique_ptr<CSmartCard> Connect(const std::string& reader, bool exclusive = false);

    // Simulated readers first, then those of pcscd (none when pcscd is not running).
    static std::vector<std::string> ListReaders();

    // The reader names, each ended by a NUL, the list ended by an empty name.
    // A null buffer sets length to the size in bytes; a buffer shorter than
    // length raises iop::Exception(ccBufferTooSmall).
    static void ListReaders(char* buffer, DWORD& length);

    // The names of the card models the layer knows, in the same form.
    static void ListKnownCards(char* buffer, DWORD& length);

    // One record per known card model, in the order of ListKnownCards.
    static std::vector<CCardProperties> EnumCardProperties();

    // Whether the reader holds a card; any failure (no such reader, no
    // resource manager) is false.
    static bool isCardPresentInReader(const std::string& reader);
};

} // namespace iop
