/*
 * Pairs eleven causes with the numbers of their descriptions and looks a cause up for narrow or
 * wide callers; both lookups read the same table, so one new row here serves both.
 */
#include "cam/Errors.h"

#include <iterator>

namespace cam {

const CauseDescriptionEntry kCauseTexts[] = {
    {ccBadPinType, 24001},
    {ccServiceRefused, 24002},
    {ccBadSetting, 24003},
    {ccCause3, 24004},
    {ccCause4, 24005},
    {ccMissingField, 24006},
    {ccMalformedRecord, 24007},
    {ccCause7, 24008},
    {ccBadTimeStamp, 24009},
    {ccSealBroken, 24010},
    {ccWorkerFailed, 24011},
};
const std::size_t kCauseTextCount = std::size(kCauseTexts);

const char* DescribeCauseA(CauseCode cause)
{
    return LookupCauseDescriptionA(cause, kCauseTexts, kCauseTextCount);
}

const WCHAR* DescribeCauseW(CauseCode cause)
{
    return LookupCauseDescriptionW(cause, kCauseTexts, kCauseTextCount);
}

} // namespace cam
