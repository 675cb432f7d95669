/*
 * Pairs each cause code listed here with a numeric description identifier and hands that table to
 * the narrow and wide lookup functions, so both text forms draw on the same entries.
 */
#include "pki/Errors.h"

#include <iterator>

namespace pki {

const CauseDescriptionEntry kCauseTexts[] = {
    {ccOperationFailed, 16017},
    {ccInvalidParameter, 16001},
    {ccTypeMismatch, 16002},
    {ccDataTooLong, 16018},
    {ccBadDataLength, 16019},
    {ccBadPadding, 16020},
    {ccValueTooLarge, 16003},
    {ccEmptyValue, 16004},
    {ccTruncated, 16005},
    {ccOidArcTooLarge, 16006},
    {ccTagNumberTooLarge, 16007},
    {ccIncompleteEncoding, 16008},
    {ccIndefiniteLength, 16009},
    {ccBadTagClass, 16010},
    {ccInvalidOperation, 16011},
    {ccPrimitiveIndefinite, 16012},
    {ccBadOidText, 16013},
    {ccMissingComponent, 16014},
    {ccExtensionMissing, 16015},
    {ccBadCertificate, 16016},
    {ccTooManyNodes, 16032},
};
// Derived from the array, so a new row is picked up by both lookups without a separate count to
// maintain.
const std::size_t kCauseTextCount = std::size(kCauseTexts);

const char* DescribeCauseA(CauseCode cause)
{
    return LookupCauseDescriptionA(cause, kCauseTexts, kCauseTextCount);
}

const WCHAR* DescribeCauseW(CauseCode cause)
{
    return LookupCauseDescriptionW(cause, kCauseTexts, kCauseTextCount);
}

} // namespace pki
