// The outside GSC-IS proxy library, loaded on first use and kept for the
// process, and the proxy card objects it makes.
#pragma once

#include "cci/CardEdge.h"

#include "gsc/ProxyCard.h"

#include <memory>

namespace cci {

// The card-edge applet and the access-control applet.
extern const scu::Blob kGscisEdgeAid;
extern const scu::Blob kGscisAccessControlAid;

// Loads the library and looks up its entry point, each once; a failure
// raises scu::OsException with the system's error.
void LoadGscProxy();
// The entry point's new object; without the library scu::OsException(126),
// without the entry point scu::OsException(127).
gsc::IProxyCard* NewGscProxyCard();
// Frees the library; the next use loads it again.
void UnloadGscProxy();

struct CGscProxyDeleter {
    void operator()(gsc::IProxyCard* card) const { delete card; }
};
using CGscProxyCardPtr = std::unique_ptr<gsc::IProxyCard, CGscProxyDeleter>;

// A proxy operation; the card's refusals become the library's causes.
template <class Operation>
auto GscisCall(Operation operation) -> decltype(operation())
{
    try {
        return operation();
    } catch (const iop::CSmartCard::Exception& error) {
        ThrowFromStatusWord(error);
    }
}

// A proxy card object of its own, initialised with the card (shared with the
// card's other proxy objects).
CGscProxyCardPtr MakeGscProxyCard(iop::CSmartCard& card);

} // namespace cci
