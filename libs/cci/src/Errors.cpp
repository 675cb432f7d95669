/*
 * Finds the text for a cause code in tables that pair codes with text numbers. DescribeCauseA and
 * DescribeCauseW search the general table for narrow and wide text, while CZoneTooSmall brings a
 * table of its own.
 */
#include "cci/Errors.h"

#include <iterator>

namespace cci {

// The numbers run from 23001 to 23035 and then jump to 23065, so a number cannot be worked out
// from an entry's position.
const CauseDescriptionEntry kCauseTexts[] = {
    {ccBadValue, 23001},
    {ccBadObjectKind, 23002},
    {ccWrongObjectType, 23003},
    {ccBadIndex, 23004},
    {ccBadLength, 23005},
    {ccReserved5, 23006},
    {ccPinOperationUnavailable, 23007},
    {ccBadCommand, 23008},
    {ccUnrecognizedCard, 23009},
    {ccCorruptValue, 23010},
    {ccInvalidArgument, 23011},
    {ccKeyNotFound, 23012},
    {ccObjectNotFound, 23013},
    {ccNotSupported, 23014},
    {ccNoCardFormat, 23015},
    {ccNoKeySlot, 23016},
    {ccCardFull, 23017},
    {ccDirectoryFull, 23018},
    {ccLabelTooLong, 23019},
    {ccNoSuchObject, 23020},
    {ccObjectCorrupt, 23021},
    {ccCompactionFailed, 23022},
    {ccValueNotCached, 23023},
    {ccTooShort, 23024},
    {ccTooLong, 23025},
    {ccBadPinCharacter, 23026},
    {ccPinRejected6404, 23027},
    {ccPinRejected6405, 23028},
    {ccPinRejected6406, 23029},
    {ccPinExpired, 23030},
    {ccNoPin, 23031},
    {ccPinOperationDisabled, 23032},
    {ccUnknownAlgorithm, 23033},
    {ccReadOnly, 23034},
    {ccKeyFunctionNotPermitted, 23035},
    {ccBadData, 23065},
};
// Counted by the compiler, so a new row is searched without further change.
const std::size_t kCauseTextCount = std::size(kCauseTexts);

namespace {

// Gives ccCardFull the number 23066 for this exception class, where the general table has 23017.
const CauseDescriptionEntry kZoneTooSmallText[] = {{ccCardFull, 23066}};

} // namespace

const char* CZoneTooSmall::DescriptionA() const
{
    return LookupCauseDescriptionA(ccCardFull, kZoneTooSmallText, std::size(kZoneTooSmallText));
}

const WCHAR* CZoneTooSmall::DescriptionW() const
{
    return LookupCauseDescriptionW(ccCardFull, kZoneTooSmallText, std::size(kZoneTooSmallText));
}

const char* DescribeCauseA(CauseCode cause)
{
    return LookupCauseDescriptionA(cause, kCauseTexts, kCauseTextCount);
}

const WCHAR* DescribeCauseW(CauseCode cause)
{
    return LookupCauseDescriptionW(cause, kCauseTexts, kCauseTextCount);
}

} // namespace cci
