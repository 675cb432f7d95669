/*
 * Ties the cause codes to numbered text entries and hands that table to the shared lookup for
 * narrow and wide text.
 */
#include "iso/Errors.h"

#include <iterator>

namespace iso {

const CauseDescriptionEntry kCauseTexts[] = {
    {ccInvalidState, 33001},
    {ccInvalidParameter, 33002},
    {ccBadData, 33003},
    {ccNotTransparentFile, 33004},
    {ccCause4, 33005},
    {ccFileTooSmall, 33007},
    {ccNotSupported, 33006},
    {ccUnsupportedVersion, 33008},
    {ccSecureMessagingError, 33009},
};
// Taken from the array, so a new row needs no second change.
const std::size_t kCauseTextCount = std::size(kCauseTexts);

const char* DescribeCauseA(CauseCode cause)
{
    return LookupCauseDescriptionA(cause, kCauseTexts, kCauseTextCount);
}

const WCHAR* DescribeCauseW(CauseCode cause)
{
    return LookupCauseDescriptionW(cause, kCauseTexts, kCauseTextCount);
}

} // namespace iso
