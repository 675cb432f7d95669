/*
 * Turns two kinds of failure into the store's own causes: status words from the card, which are
 * raised at once, and card-library cause numbers, which are returned for the caller to raise. A
 * table ties the causes to the numbers their texts are looked up by, for narrow and wide text
 * alike.
 */
#include "gina/StoreErrors.h"

#include <iterator>

namespace gina {

const CauseDescriptionEntry kCauseTexts[] = {
    {ccCause1, 28001},       {ccNoStore, 28002},    {ccFileNotFound, 28003}, {ccUserListFileMissing, 28004},
    {ccPasswordFileMissing, 28005}, {ccCause6, 28007}, {ccCause7, 28008},    {ccCause8, 28009},
    {ccWrongPin, 28010},     {ccPinBlocked, 28011}, {ccAccessDenied, 28012}, {ccBadArgument, 28013},
    {ccNoCard, 28014},       {ccUnknown, 28015},
};
const std::size_t kCauseTextCount = std::size(kCauseTexts);

const char* DescribeCauseA(CauseCode cause) { return LookupCauseDescriptionA(cause, kCauseTexts, kCauseTextCount); }

const WCHAR* DescribeCauseW(CauseCode cause) { return LookupCauseDescriptionW(cause, kCauseTexts, kCauseTextCount); }

void RaiseFromStatusWord(WORD status) {
    // 63C2 and 63C0 both have the high byte 63 and end as ccWrongPin. The tries in the low digit
    // are lost here, so a caller that wants them must note them first.
    if ((status >> 8) == 0x63)
        throw Exception(ccWrongPin);
    switch (status) {
    case 0x6408: throw Exception(ccCause8);
    case 0x6700:
    case 0x6986:
    case 0x6A86:
    case 0x6D00:
    case 0x6E00: throw Exception(ccNoStore);
    case 0x6982:
    case 0x6985: throw Exception(ccAccessDenied);
    case 0x6983: throw Exception(ccPinBlocked);
    case 0x6A82: throw Exception(ccFileNotFound);
    default: throw Exception(ccUnknown);
    }
}

CauseCode CauseFromCardLibraryCause(unsigned long cause) {
    static const struct {
        unsigned long from;
        CauseCode to;
    } kPairs[] = {{0, ccUnknown},  {4, ccBadArgument},  {18, ccBadArgument}, {23, ccWrongPin}, {24, ccWrongPin},
                  {25, ccWrongPin}, {26, ccWrongPin},   {27, ccWrongPin},    {14, ccNoStore},  {13, ccNoStore},
                  {31, ccCause1},  {5, ccBadArgument},  {29, ccCause8},      {30, ccNoCard}};
    // 31 gives ccCause1, while 0 and a number not listed both give ccUnknown.
    for (const auto& pair : kPairs)
        if (pair.from == cause)
            return pair.to;
    return ccUnknown;
}

} // namespace gina
