/*
 * Identifies the card by trying to select known applets and files and treating a successful
 * selection as the answer. The resulting type is then reduced to a family number from 1 to 3.
 */
#include "cci/EdgeProbe.h"

#include "cci/Errors.h"

#include "iop/VisaOP.h"

namespace cci {

const scu::Blob kAppletName = scu::AsBlob("VOZEZUZIR");
// Five prefix bytes plus the nine of the name give 14. The name must stay defined above, since
// this constant is built from it at start-up.
const scu::Blob kAppletAid = scu::Blob{0xA0, 0x00, 0x00, 0x01, 0x16} + kAppletName;

namespace {

const scu::Blob kGscisAid = {0xA0, 0x00, 0x00, 0x01, 0x16, 0xDB, 0x00};
const scu::Blob kGscisSecondAid = {0xA0, 0x00, 0x00, 0x01, 0x16, 0xA0, 0x00};

template <typename Selection> bool Selects(Selection select) {
    try {
        select();
        return true;
    } catch (const scu::Exception&) {
        // Only library exceptions count as "not there"; others pass through to the caller.
        return false;
    }
}

bool SelectsAid(iop::CSmartCard& card, const scu::Blob& aid) {
    return Selects([&] { card.VisaOP().SelectAID(aid.data(), static_cast<BYTE>(aid.size())); });
}

bool SelectsFile(iop::CSmartCard& card, const char* path) {
    return Selects([&] { card.SelectFile(path); });
}

} // namespace

// The first match wins, so the order of the tests decides the type for a card that answers to
// several. Probing also changes what is selected on the card.
EdgeType ProbeEdgeType(iop::CSmartCard& card) {
    if (SelectsAid(card, kGscisAid))
        return SelectsAid(card, kGscisSecondAid) ? etGscisBoth : etGscis;
    if (SelectsAid(card, kAppletAid))
        return etAppletByAid;
    if (SelectsAid(card, kAppletName))
        return etAppletByName;
    if (SelectsFile(card, "/3F00/0000") && SelectsFile(card, "/3F00/3F11/0020") &&
        SelectsFile(card, "/3F00/3F11/0030"))
        return etFileSystem;
    return etNone;
}

int EdgeFamily(int edgeType) {
    if (edgeType == etFileSystem)
        return 1;
    if (edgeType == etAppletByName || edgeType == etAppletByAid)
        return 2;
    // Relies on the enumerators from etGscis to etGscis7 being consecutive values of this family.
    if (edgeType >= etGscis && edgeType <= etGscis7)
        return 3;
    throw Exception(ccNoCardFormat);
}

} // namespace cci
