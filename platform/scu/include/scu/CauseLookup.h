// The shared lookup from a facility's cause to its localized text.
#pragma once

#include "win/types.h"

#include <cstddef>

struct CauseDescriptionEntry {
    unsigned long cause;
    unsigned int textId;
};

// The text of the first row whose cause matches, or null when no row does.
const char* LookupCauseDescriptionA(unsigned long cause, const CauseDescriptionEntry* table,
                                    std::size_t count);
const WCHAR* LookupCauseDescriptionW(unsigned long cause, const CauseDescriptionEntry* table,
                                     std::size_t count);

// The text id of a cause in a table, or 0 when no row matches.
unsigned int LookupCauseTextId(unsigned long cause, const CauseDescriptionEntry* table,
                               std::size_t count);
