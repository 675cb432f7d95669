// Which card edge a card answers to, found by selections only.
#pragma once

#include "iop/SmartCard.h"

#include "scu/Strings.h"

namespace cci {

// Edge types: 1 file system, 2 and 3 the crypto applet (by its name or its
// AID), 4 and 5 GSC-IS (one or both AIDs), 6 and 7 GSC-IS (never probed).
enum EdgeType : int {
    etNone = 0,
    etFileSystem = 1,
    etAppletByName = 2,
    etAppletByAid = 3,
    etGscis = 4,
    etGscisBoth = 5,
    etGscis6 = 6,
    etGscis7 = 7,
};

// The crypto applet's AID: the maker's registered provider id and the name.
extern const scu::Blob kAppletAid;
extern const scu::Blob kAppletName; // "VOZEZUZIR"

// Every selection that fails counts as absent; no failure leaves the probe.
EdgeType ProbeEdgeType(iop::CSmartCard& card);

// 1 file system, 2 applet, 3 GSC-IS; another type raises ccNoCardFormat.
int EdgeFamily(int edgeType);

} // namespace cci
