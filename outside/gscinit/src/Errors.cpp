/*
 * Ties each cause code to a number, such as ccNotBound to 35002, in one table that both the narrow
 * and the wide lookup search, so a new cause is added only once.
 */
#include "gscinit/Errors.h"

#include <iterator>

namespace gscinit {

const CauseDescriptionEntry kCauseTexts[] = {
    {ccNotBound, 35002},        {ccBadKeyLength, 35003}, {ccUnreadableFile, 35004}, {ccWrongMasterKeys, 35005},
    {ccMissingLoadFile, 35006}, {ccRsaFromFile, 35007},  {ccBadProfile, 35008},     {ccCancelled, 35022},
};
const std::size_t kCauseTextCount = std::size(kCauseTexts);

const char* DescribeCauseA(CauseCode cause) { return LookupCauseDescriptionA(cause, kCauseTexts, kCauseTextCount); }

const WCHAR* DescribeCauseW(CauseCode cause) { return LookupCauseDescriptionW(cause, kCauseTexts, kCauseTextCount); }

} // namespace gscinit
