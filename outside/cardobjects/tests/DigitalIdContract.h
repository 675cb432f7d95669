// The contract of the digital-ID objects, one check each, run on the fake and
// on the real objects (in process and through pcscd).
#pragma once

#include "cardobjects/RUDEdi.h"

#include <functional>

namespace digitalid_testing {

struct Subject {
    RUDEdi::CardPtr card;                              // connected, user PIN verified
    std::function<RUDEdi::CardPtr()> fresh;            // another connection to the same card
    std::function<void(const QString&)> addElsewhere;  // adds a container through another connection
};

void ItemTakesANumberOrDecimalText(Subject& s);
void ContainersAndTheirPairs(Subject& s);
void HomelessListsHoldWhatNoPairRefersTo(Subject& s);
void LabelsSetByNameReadBackOnAFreshConnection(Subject& s);
void DeleteByName(Subject& s);
void MovingTheDefault(Subject& s);
void ClearEmptiesTheCard(Subject& s);
void RefreshSeesAnotherConnectionsContainer(Subject& s);
void DecodedCertificatesAnswerTheStoreMembers(Subject& s);

} // namespace digitalid_testing
