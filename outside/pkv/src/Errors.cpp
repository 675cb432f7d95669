/*
 * Pairs each cause code with a number in one table and passes it to the shared lookup, so the
 * narrow and wide functions describe a cause from the same entries.
 */
#include "pkv/pkv.h"

#include "scu/CauseLookup.h"

#include <iterator>

namespace pkv {
namespace {

const CauseDescriptionEntry kCauseTexts[] = {
    {pcNotConnected, 34001},
    {pcNoSuchObject, 34002},
    {pcBadKeySpec, 34003},
    {pcBadPinType, 34004},
    {pcPukNotInitialized, 34501},
};

} // namespace

const char* DescribeCauseA(CauseCode cause)
{
    return LookupCauseDescriptionA(cause, kCauseTexts, std::size(kCauseTexts));
}

const WCHAR* DescribeCauseW(CauseCode cause)
{
    return LookupCauseDescriptionW(cause, kCauseTexts, std::size(kCauseTexts));
}

} // namespace pkv
